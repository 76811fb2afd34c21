// vantrel-host's waits, end to end: the host's timer events run while a call
// waits, and an interrupt ends the wait with the host's error. The waits ended
// by an interrupt run in both kinds of host: one whose allocator keeps blocks
// until they are freed, and one that releases every block a call left live
// when the call ends (--reclaim-blocks). A reader outlives its call in each
// such case; none may crash the host, leave it a block to reclaim or keep, or
// take a line that belongs to a later call, on a pipe or at a terminal.
#include <gtest/gtest.h>

#include "tests/support/program_run.h"

namespace {

const char interruptedLine[] = "error: HOST:interrupted: Interrupted.\n";

// The arguments, after --reclaim-blocks where the host reclaims.
std::vector<std::string> inHost(bool reclaims, std::vector<std::string> arguments)
{
    if (reclaims)
        arguments.insert(arguments.begin(), "--reclaim-blocks");
    return arguments;
}

size_t count(const std::string &text, const std::string &part)
{
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

struct Scenario {
    const char *name;
    ProgramInput input;
    std::vector<std::string> arguments;
    std::string out;
};

ProgramInput silentUntil(int interruptAfterMs, std::vector<TimedWrite> writes, std::string data = "")
{
    ProgramInput input;
    input.data = std::move(data);
    input.interruptAfterMs = interruptAfterMs;
    input.laterWrites = std::move(writes);
    return input;
}

TEST(ProgramInterruptedWait, TimerEventsRunWhileTheCallWaits)
{
    ProgramInput input = piped("late\n");
    input.writeAfterMs = 300;
    ProgramRun run = runHost({"--tick", "10", "x = vantrel('p: ')"}, input);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("p: x = 'late'\n", run.out);
    long events = -1;
    double lateMs = -1;
    ASSERT_EQ(2, sscanf(run.err.c_str(), "timer events: %ld\ntimer lateness: %lf ms\n", &events, &lateMs))
        << run.err;
    EXPECT_GT(events, 0);
    EXPECT_GE(lateMs, 0);
}

TEST(ProgramInterruptedWait, AnInterruptEndsTheWaitWithTheHostsError)
{
    ProgramInput silent = piped("");
    silent.keepOpen = true;
    ProgramRun timed =
        runHost({"--interrupt-after", "100", "x = vantrel('p: ')", "y = vantrel('q: ')"}, silent);
    EXPECT_EQ(1, timed.status);
    EXPECT_EQ("p: ", timed.out);
    EXPECT_EQ(0u, timed.err.find("error: HOST:interrupted: Interrupted.\n")) << timed.err;

    ProgramInput keyboard = silent;
    keyboard.interruptAfterMs = 200;
    ProgramRun ctrlC = runHost({"x = vantrel('p: ')"}, keyboard);
    EXPECT_EQ(1, ctrlC.status);
    EXPECT_EQ(0u, ctrlC.err.find("error: HOST:interrupted: Interrupted.\n")) << ctrlC.err;
}

// Every way a reader outlives its call that the module can know of: the
// host's error unwinds through it, as a C++ exception.
TEST(ProgramInterruptedWait, AReaderThatOutlivesItsCallTouchesNothingOfTheHost)
{
    const std::vector<Scenario> scenarios = {
        {"before any input",
         silentUntil(200, {{500, "one\n"}}),
         {"--keep-going", "x = vantrel('p: ')", "y = vantrel('q: ')"},
         "p: q: y = 'one'\n"},
        {"in the middle of a line",
         silentUntil(200, {{500, "tial\nnext\n"}}, "par"),
         {"--keep-going", "x = vantrel('p: ')", "y = vantrel('q: ')"},
         "p: q: y = 'partial'\n"},
        // Unloading ends what the module keeps: what the call had read of
        // its line goes with it.
        {"and the module cleared",
         silentUntil(200, {{500, "tial\n"}, {1300, "next\n"}}, "par"),
         {"--keep-going", "x = vantrel('p: ')", "clear vantrel", "pause(0.6)", "y = vantrel('q: ')"},
         "p: q: y = 'tial'\n"},
        {"and the host ending", silentUntil(200, {}, "par"), {"x = vantrel('p: ')"}, "p: "},
    };
    for (bool reclaims : {false, true}) {
        for (const Scenario &scenario : scenarios) {
            SCOPED_TRACE(std::string(scenario.name) + (reclaims ? ", blocks reclaimed" : ", blocks kept"));
            ProgramInput input = scenario.input;
            input.keepOpen = scenario.input.laterWrites.empty();
            ProgramRun run = runHost(inHost(reclaims, scenario.arguments), input);
            EXPECT_EQ(1, run.status) << run.err;
            EXPECT_EQ(interruptedLine, run.err);
            EXPECT_EQ(scenario.out, run.out);
        }
    }
}

TEST(ProgramInterruptedWait, TwoHundredInterruptedCallsInARow)
{
    std::vector<std::string> calls = {"--keep-going", "--interrupt-after", "1"};
    calls.insert(calls.end(), 200, "x = vantrel('')");
    ProgramInput silent;
    silent.keepOpen = true;
    for (bool reclaims : {false, true}) {
        SCOPED_TRACE(reclaims ? "blocks reclaimed" : "blocks kept");
        ProgramRun run = runHost(inHost(reclaims, calls), silent);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(200u, count(run.err, interruptedLine));
        EXPECT_EQ(std::string::npos, run.err.find("host:")) << run.err;
    }
}

// A long jump runs nothing of the module: a reader that had not begun to read
// never reads for its call, since no call lets it, and holds nothing of the
// host. The next call gets the line.
TEST(ProgramInterruptedWait, AJumpBeforeAnyInputLeavesTheNextLineToTheNextCall)
{
    for (bool reclaims : {false, true}) {
        SCOPED_TRACE(reclaims ? "blocks reclaimed" : "blocks kept");
        ProgramRun run = runHost(inHost(reclaims, {"--host-errors", "jump", "--keep-going",
                                                   "x = vantrel('p: ')", "y = vantrel('q: ')"}),
                                 silentUntil(200, {{500, "one\n"}}));
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(interruptedLine, run.err);
        EXPECT_EQ("p: q: y = 'one'\n", run.out);
    }
}

// Lines written just before Ctrl-C, each a little before its own: the
// interrupt ends a call, which then returns nothing, so every line must reach
// some call, once and in order, in each style of host error.
TEST(ProgramInterruptedWait, LinesWrittenJustBeforeCtrlCAllReachACall)
{
    const int rounds = 100;
    ProgramInput input;
    std::string expected;
    for (int i = 1; i <= rounds; ++i) {
        input.laterWrites.push_back({100 + 3 * i, "line" + std::to_string(i) + "\n", (i * 37) % 300});
        expected += "x = 'line" + std::to_string(i) + "'\n";
    }
    for (const char *style : {"exception", "jump"}) {
        SCOPED_TRACE(style);
        std::vector<std::string> calls = {"--host-errors", style, "--keep-going"};
        calls.insert(calls.end(), 2 * rounds + 2, "x = vantrel('> ')");
        ProgramRun run = runHost(calls, input);
        std::string taken;
        for (size_t at = run.out.find("x = 'line"), end; at != std::string::npos;
             at = run.out.find("x = 'line", end)) {
            end = run.out.find('\n', at) + 1;
            taken += run.out.substr(at, end - at);
        }
        EXPECT_EQ(expected, taken);
        EXPECT_NE(std::string::npos, run.out.find("x = [](0x0)")) << "the calls ran out";
        EXPECT_EQ(std::string::npos, run.err.find("host:")) << run.err;
    }
}

// After Ctrl-C has ended a wait, the lines typed next go to the next calls.
TEST(ProgramInterruptedWait, LinesTypedAfterAnInterruptOnATerminalGoToTheNextCalls)
{
    ProgramRun run = runHostOnTerminalSession(
        {"--keep-going", "x = vantrel('p: ')", "y = vantrel('q: ')", "z = vantrel('r: ')"},
        {{"p: ", "\x03"}, {"q: ", "one\n"}, {"y = ", "two\n"}, {"z = ", ""}});
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("error: HOST:interrupted: Interrupted."));
    EXPECT_NE(std::string::npos, run.out.find("y = 'one'")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("z = 'two'")) << run.out;
}

}  // namespace
