// Allocation failure, every request in turn: for each scenario the 1st, 2nd,
// 3rd ... request to the host allocator fails, until a run meets no injected
// failure. Every run must end as its failing request calls for (a warning
// and a read without a prompt, or the right result) with no block left and
// no break left over, the same whether the host keeps blocks until they are
// freed or reclaims what a call left. A line's text is the module's own
// memory, so only the prompt asks the host allocator for a block: however
// long the line, however it comes, the sweep ends after the same requests.
#include <gtest/gtest.h>

#include <stdio_ext.h>

#include "input/kept_input.h"
#include "standin/standin.h"
#include "tests/support/invocation.h"
#include "tests/support/test_support.h"

namespace {

struct Scenario {
    std::string prompt;
    std::string input;
    bool noThreads;
    std::vector<long> alsoFailing;  // failed in every run besides the swept one
    size_t partBefore;              // 0: all of the input is there at the call; else
                                    // this much, and the rest once a read has taken it
};

struct Run {
    std::string outcome;  // "warned, 'text'" and the like
    long requests;        // what the run asked of the allocator
};

Run runOnce(const Scenario &scenario, standin::BlockLifetime lifetime, long failing,
            const std::string &expectedDiary)
{
    standin::resetSeams();
    standin::setBlockLifetime(lifetime);
    StdinFeed feed;
    if (scenario.partBefore == 0) {
        feed.write(scenario.input);
        feed.close();
        feed.waitUntilWritten();
    } else {
        feed.write(scenario.input.substr(0, scenario.partBefore));
        feed.waitUntilWritten();
        feed.writeOnceTaken(scenario.input.substr(scenario.partBefore));
    }
    if (scenario.noThreads)
        standin::failThreadStarts(-1);
    std::vector<long> failingRequests = scenario.alsoFailing;
    failingRequests.push_back(failing);
    long before = standin::allocationRequests();
    standin::failAllocationRequests(failingRequests);
    standin::Outcome outcome = callWithPrompt(scenario.prompt);
    Run run{"", standin::allocationRequests() - before};
    endKeptInput();  // each run starts with no reader, as in a new process

    bool warned = !standin::warnings().empty();
    if (warned)
        run.outcome += "warned, ";
    // Whether a threaded call ran the loop depends on when the rest of its
    // line came; a direct read never does.
    if (scenario.noThreads) {
        EXPECT_EQ(0, standin::loopRuns()) << "request " << failing;
    }
    run.outcome += described(outcome);
    EXPECT_EQ(warned ? "" : expectedDiary, standin::diary()) << "request " << failing;
    EXPECT_EQ(0, standin::liveBlocks()) << "request " << failing;
    EXPECT_EQ(0, standin::blocksReclaimed()) << "request " << failing;
    EXPECT_FALSE(standin::breakPending()) << "request " << failing;
    __fpurge(stdin);
    return run;
}

std::vector<std::string> sweepIn(standin::BlockLifetime lifetime, const Scenario &scenario,
                                 const std::string &expectedDiary)
{
    std::vector<std::string> outcomes;
    for (long failing = 1; failing <= 50; ++failing) {
        Run run = runOnce(scenario, lifetime, failing, expectedDiary);
        outcomes.push_back(run.outcome);
        if (run.requests < failing)
            break;
    }
    return outcomes;
}

std::vector<std::string> sweep(const Scenario &scenario, const std::string &expectedDiary)
{
    std::vector<std::string> kept = sweepIn(standin::BlockLifetime::untilFreed, scenario, expectedDiary);
    EXPECT_EQ(kept, sweepIn(standin::BlockLifetime::invocation, scenario, expectedDiary))
        << "blocks reclaimed";
    return kept;
}

// A scenario, and how its runs end: one with the 1st request failing, one
// with the 2nd, and so on, the last one meeting no injected failure.
struct Sweep {
    std::string name;
    Scenario scenario;
    std::string expectedDiary;
    std::vector<std::string> outcomes;
};

// gtest names the scenario where a run differs, not its bytes.
void PrintTo(const Sweep &swept, std::ostream *out) { *out << swept.name; }

std::vector<Sweep> sweeps()
{
    const std::string sixHundred(600, 'x'), thousand(1000, 'y'), threeHundred(300, 'z');
    const auto quoted = [](const std::string &line) { return "'" + line + "'"; };
    return {
        {"APromptAndAShortLine",
         {"Name:\\t", "hello\n", false, {}, 0},
         "Name:\t\n",
         {
             "warned, 'hello'",  // the prompt's conversion
             "'hello'",          // no failure met
         }},
        {"ALineOfSixHundredBytes",
         {"> ", sixHundred + "\n", false, {}, 0},
         "> \n",
         {"warned, " + quoted(sixHundred), quoted(sixHundred)}},
        {"ALineOfSeveralChunksInPieces",
         {"> ", thousand + "\n", false, {}, 300},
         "> \n",
         {"warned, " + quoted(thousand), quoted(thousand)}},
        {"ALineOfSeveralChunksReadDirectly",
         {"> ", thousand + "\n", true, {}, 300},
         "> \n",
         {"warned, " + quoted(thousand), quoted(thousand)}},
        // The swept request 1 is the conversion itself, failed twice over.
        {"APromptWhoseConversionFailsAndEveryLaterRequest",
         {"100%s%n\\n", threeHundred + "\n", false, {1}, 0},
         "",
         {"warned, " + quoted(threeHundred), "warned, " + quoted(threeHundred)}},
    };
}

class AllocationSweep : public testing::TestWithParam<Sweep> {};

TEST_P(AllocationSweep, EachRequestInTurnEndsTheCallAsItCallsFor)
{
    const Sweep &expected = GetParam();
    EXPECT_EQ(expected.outcomes, sweep(expected.scenario, expected.expectedDiary));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, AllocationSweep, testing::ValuesIn(sweeps()),
                         [](const testing::TestParamInfo<Sweep> &info) { return info.param.name; });

}  // namespace
