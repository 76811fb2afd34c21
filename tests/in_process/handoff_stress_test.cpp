// The hand-off between the entry and its reader under stress: thousands of
// invocations in one process, each with a random mix of the stand-in host's
// seams (the reader done before the loop is entered, early returns of the
// loop, a reader slowed by input that comes in pieces, no thread to be had,
// an error raised from inside the loop while the reader waits or reads).
//
// Every line written to standard input must come back, whole and in order,
// from exactly one call, except a line that had begun to arrive when a call
// was interrupted: that call's abandoned reader may have taken it. A line
// that arrives only after the interrupt is never taken so. Every error must
// be the one raised. In the end no block is left.
//
// VANTREL_STRESS_INVOCATIONS sets the number of rounds (2000 by default;
// a round before an interrupt also takes back the lines still pending, so
// there are more invocations than rounds) and VANTREL_STRESS_SEED the random
// seed; the test prints both, the invocations made and the time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <stdio_ext.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

#include "standin/standin.h"
#include "tests/support/invocation.h"
#include "tests/support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;


long fromEnvironment(const char *name, long otherwise)
{
    const char *value = getenv(name);
    return value == nullptr || *value == '\0' ? otherwise : atol(value);
}

struct PendingLine {
    std::string text;  // without its line feed
    bool inDoubt;      // begun to arrive when its call was interrupted
};

long linesTaken = 0;  // by abandoned readers, as the results showed

// Takes one call's result off the pending lines; false if it is not theirs.
bool account(std::deque<PendingLine> *pending, const std::string &result)
{
    for (size_t skipped = 0; skipped < pending->size(); ++skipped) {
        if ("'" + (*pending)[skipped].text + "'" == result) {
            pending->erase(pending->begin(), pending->begin() + (long)skipped + 1);
            linesTaken += (long)skipped;
            return true;
        }
        if (!(*pending)[skipped].inDoubt)
            return false;
    }
    return false;
}

std::string pendingList(const std::deque<PendingLine> &pending)
{
    std::string list = "\npending:";
    for (const PendingLine &line : pending)
        list += " [" + line.text.substr(0, line.text.find(' ', 5)) + (line.inDoubt ? "?]" : "]");
    return list;
}

const char raisedIdentifier[] = "HOST:stress";
const char raisedText[] = "Raised from inside the loop while the reader was still at work.";

TEST(HandOffStress, ThousandsOfInvocationsWithARandomMixOfSeams)
{
    const long invocations = fromEnvironment("VANTREL_STRESS_INVOCATIONS", 2000);
    const unsigned seed = (unsigned)fromEnvironment("VANTREL_STRESS_SEED", (long)time(nullptr));
    std::mt19937 random(seed);
    auto chance = [&](int percent) { return (int)(random() % 100) < percent; };
    auto upTo = [&](int most) { return (int)(random() % (unsigned)(most + 1)); };

    standin::resetSeams();
    StdinFeed input;
    std::deque<PendingLine> pending;
    long raised = 0, direct = 0, doubtful = 0, calls = 0;
    auto call = [&calls] {
        ++calls;
        return callWithPrompt("");
    };
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < invocations; ++i) {
        standin::resetSeams();
        std::string line = "line " + std::to_string(i) + " " + std::string((size_t)upTo(700), 'x');
        const bool noThread = chance(10);
        const bool interrupt = !noThread && chance(25);
        const bool partlyBefore = interrupt && chance(50);
        if (chance(30))
            standin::delayLoopEntry(upTo(2));
        if (chance(30))
            standin::returnLoopEarly(1 + upTo(2));
        if (interrupt) {
            // First the lines still to come back, so that the error meets a
            // reader with nothing to read yet, or only the start of its line.
            // Lines that abandoned readers may have taken are left once no
            // other is behind them, as a call for them might wait for ever.
            while (std::any_of(pending.begin(), pending.end(),
                               [](const PendingLine &waiting) { return !waiting.inDoubt; })) {
                std::string result = described(call());
                ASSERT_TRUE(account(&pending, result)) << i << ": " << result << pendingList(pending);
            }
            // Nothing, or the start of the line, before the error; the rest after.
            size_t head = partlyBefore ? 1 + (size_t)upTo((int)line.size() - 1) : 0;
            if (head > 0)
                input.write(line.substr(0, head));
            standin::raiseFromLoopAfter(1 + upTo(2), raisedIdentifier, raisedText);
            standin::Outcome outcome = call();
            input.writeLater(upTo(1), line.substr(head) + "\n");
            if (outcome.failed) {
                ASSERT_EQ(std::string(raisedIdentifier) + " " + raisedText,
                          outcome.error.identifier + " " + outcome.error.text);
                // The abandoned reader may have taken the line it would have
                // returned, if that line had begun to arrive: the first one
                // pending that no earlier abandoned reader may have taken,
                // else the start of its own line.
                ++raised;
                auto taken = std::find_if(pending.begin(), pending.end(),
                                          [](const PendingLine &waiting) { return !waiting.inDoubt; });
                bool earlierLine = taken != pending.end();
                if (earlierLine)
                    taken->inDoubt = true;
                pending.push_back({line, !earlierLine && partlyBefore});
                doubtful += earlierLine || partlyBefore;
                continue;
            }
            // The line came before the error: an earlier one, since the
            // call's own line was not complete until the call had returned.
            pending.push_back({line, false});
            ASSERT_TRUE(account(&pending, described(outcome))) << i << ": " << described(outcome)
                                                               << pendingList(pending);
            continue;
        }
        if (noThread || chance(40)) {
            input.write(line + "\n");  // waiting before the call begins
            input.waitUntilWritten();
        } else {
            // A slow reader: the line in up to three pieces, a little apart.
            size_t cut1 = (size_t)upTo((int)line.size()), cut2 = cut1 + (size_t)upTo((int)(line.size() - cut1));
            input.writeLater(upTo(2), line.substr(0, cut1));
            input.writeLater(upTo(2), line.substr(cut1, cut2 - cut1));
            input.writeLater(upTo(2), line.substr(cut2) + "\n");
        }
        if (noThread) {
            ++direct;
            standin::failThreadStarts(1);
        }
        pending.push_back({line, false});
        standin::Outcome outcome = call();
        ASSERT_FALSE(outcome.failed) << i << ": " << described(outcome);
        ASSERT_TRUE(account(&pending, described(outcome))) << i << ": " << described(outcome)
                                                           << pendingList(pending);
    }
    // What is still to come, then the end of the input.
    standin::resetSeams();
    input.close();
    for (std::string result; (result = described(call())) != "[](0x0)";)
        ASSERT_TRUE(account(&pending, result)) << result << pendingList(pending);
    for (const PendingLine &left : pending)
        EXPECT_TRUE(left.inDoubt) << "lost: " << left.text.substr(0, 20);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_TRUE(eventually([] { return standin::liveBlocks() == 0; })) << standin::liveBlocks();
    printf("%ld rounds, %ld invocations in %.2f s (seed %u): %ld errors raised from the loop (%ld of them "
           "while a line had begun), %ld direct reads, %ld lines taken by abandoned readers\n",
           invocations, calls, seconds, seed, raised, doubtful, direct, linesTaken + (long)pending.size());
    standin::resetSeams();
}

}  // namespace
