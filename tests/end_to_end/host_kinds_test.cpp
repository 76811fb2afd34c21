// vantrel-host behaving as other kinds of host: one whose timer runs a
// statement from an event of its loop (--event-after), one whose calls are
// the host thread's alone (the default) or any thread's
// (--host-calls-from-any-thread), one whose allocator moves every block
// that it reallocates (--move-blocks), and one that counts the threads
// started in it (--count-thread-starts).
#include <gtest/gtest.h>

#include <stdlib.h>

#include "tests/support/program_run.h"

namespace {

const char badInputs[] = "error: TOVRIK:vantrel:invalidNumberOfInputs: Zero, one or two inputs only.\n";
const char badPrompt[] = "error: TOVRIK:vantrel:promptMustBeString: Prompt must be a string.\n";
const char interruptedLine[] = "error: HOST:interrupted: Interrupted.\n";

// The events fall due while the call waits in the loop and run there, each
// an invocation of its own, in the order they fall due. Their errors are
// told and end nothing else: the call goes on waiting and gets its line, or
// is ended by the host's interrupt, in each style of host error (a jump
// back to the nested invocation gives the outer one its own target back).
TEST(ProgramHostKinds, EventsRunTheirStatementsInTheLoopWhereACallWaits)
{
    ProgramInput line;
    line.laterWrites = {{1000, "one\n"}};
    ProgramInput silent;
    silent.keepOpen = true;
    const struct {
        const char *name;
        std::vector<std::string> options;
        ProgramInput input;
        std::string out, err;
    } endings[] = {
        {"the line comes", {}, line, "outer: y = 'one'\n", ""},
        {"the host interrupts", {"--interrupt-after", "600"}, silent, "outer: ", interruptedLine},
    };
    for (const char *style : {"exception", "jump"}) {
        for (const auto &ending : endings) {
            SCOPED_TRACE(std::string(style) + ", " + ending.name);
            std::vector<std::string> options = {
                "--host-errors", style,           "--event-after", "200",
                "vantrel(1)",    "--event-after", "100",           "x = vantrel('a', 'b', 'c')"};
            options.insert(options.end(), ending.options.begin(), ending.options.end());
            ProgramRun run = runHost(with(options, {"y = vantrel('outer: ')"}), ending.input);
            EXPECT_EQ(1, run.status);
            EXPECT_EQ(ending.out, run.out);
            EXPECT_EQ(std::string(badInputs) + badPrompt + ending.err, run.err);
        }
    }
}

// A call made from a host event while another waits: the inner call gets the
// first line and the outer the next, whether the lines come together or
// apart, on a pipe, where the look shows each line, and at a terminal, where
// each call's reader reads. The break of the outer call's reader, which the
// inner call's loop takes, reaches the outer call once its loop runs again.
TEST(ProgramHostKinds, ACallFromAHostEventWhileAnotherWaitsTakesTheFirstLine)
{
    const std::vector<std::string> calls = {"--event-after", "200", "y = vantrel('inner: ')",
                                            "x = vantrel('outer: ')"};
    const struct {
        const char *name;
        std::vector<TimedWrite> writes;
    } arrivals[] = {
        {"together", {{1000, "one\ntwo\n"}}},
        {"apart", {{1000, "one\n"}, {1600, "two\n"}}},
    };
    for (const auto &arrival : arrivals) {
        SCOPED_TRACE(arrival.name);
        ProgramInput input;
        input.laterWrites = arrival.writes;
        ProgramRun run = runHost(calls, input);
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ("outer: inner: y = 'one'\nx = 'two'\n", run.out);
    }
    ProgramRun typed = runHostOnTerminalSession(calls, {{"inner: ", "one\n"}, {"y = 'one'", "two\n"}});
    EXPECT_EQ(0, typed.status) << typed.out;
    EXPECT_NE(std::string::npos, typed.out.find("x = 'two'")) << typed.out;
}

// Both lines whole in the pipe when the call begins, and an event already
// due: the call reads its line at once, running no loop, and the event runs
// once the statements have run, as at the host's prompt, and takes the next;
// or, where the read has taken long enough to give the loop a turn (a slow
// machine, valgrind), the event runs in that turn, nested, and takes the
// first. Either way nothing waits for a break that another loop took.
TEST(ProgramHostKinds, AnEventDueWhenACallBeginsTakesALineAndNothingWaits)
{
    ProgramInput both = piped("one\ntwo\n");
    both.limitSeconds = 20;
    ProgramRun run = runHost(
        {"--event-after", "100", "y = vantrel('inner: ')", "pause(0.3)", "x = vantrel('outer: ')"}, both);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(run.out == "outer: x = 'one'\ninner: y = 'two'\n" ||
                run.out == "outer: inner: y = 'one'\nx = 'two'\n")
        << run.out;
}

// No call waits in the loop here: the event runs once the statements have
// run, as at the host's prompt, loading the module again if it was cleared;
// an error that ends the run first leaves it unrun, and so does a Ctrl-C
// while the host waits for it (well after the call has had its line).
TEST(ProgramHostKinds, AnEventLeftAtTheEndRunsThenUnlessTheRunEnds)
{
    const struct {
        const char *eventAfterMs;
        std::vector<std::string> statements;
        int interruptAfterMs;
        int status;
        std::string out, err;
    } cases[] = {
        {"100", {"clear vantrel"}, 0, 0, "inner: y = 'one'\n", ""},
        {"100", {"--keep-going", "x = vantrel('a', 'b', 'c')"}, 0, 1, "inner: y = 'one'\n", badInputs},
        {"100", {"x = vantrel('a', 'b', 'c')"}, 0, 1, "", badInputs},
        {"60000", {"x = vantrel('p: ')"}, 1000, 1, "p: x = 'one'\n", interruptedLine},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.statements.back());
        ProgramInput input = piped("one\n");
        input.interruptAfterMs = c.interruptAfterMs;
        ProgramRun run =
            runHost(with({"--event-after", c.eventAfterMs, "y = vantrel('inner: ')"}, c.statements), input);
        EXPECT_EQ(c.status, run.status);
        EXPECT_EQ(c.out, run.out);
        EXPECT_EQ(c.err, run.err);
    }
}

TEST(ProgramHostKinds, AnEventThatCannotBeRunIsMisuse)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--event-after", "100", "vantrel(", "x = vantrel"}, "cannot parse \"vantrel(\""},
        {{"--event-after", "100", "clear vantrel", "x = vantrel"}, "--event-after cannot clear vantrel"},
        {{"--event-after", "0", "x = vantrel", "y = vantrel"}, "--event-after needs a positive whole number"},
        {{"--event-after", "100"}, "--event-after needs MS and a statement"},
    };
    for (const auto &c : cases) {
        ProgramRun run = runHost(c.first, piped(""));
        EXPECT_EQ(2, run.status) << c.second;
        EXPECT_NE(std::string::npos, run.err.find(c.second)) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("usage: vantrel-host")) << run.err;
        EXPECT_EQ("", run.out);
    }
}

// Every host call but the reader's break is made on the host's thread: a
// line that comes while the call waits, a line too long to look into, which
// the reader reads itself, and a line read directly come back in a host that
// stops at any other call from another thread, and in one that lets any
// thread call it.
TEST(ProgramHostKinds, LinesReadInAHostConfinedToItsThreadOrNot)
{
    const std::string tooLongToSee(100000, 't');
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{}, {"--no-threads"}, {"--host-calls-from-any-thread"}}) {
        SCOPED_TRACE(options.empty() ? "confined" : options[0]);
        ProgramInput input = piped("ok\n" + tooLongToSee + "\n");
        input.writeAfterMs = 200;
        ProgramRun run = runHost(with(options, {"x = vantrel('p: ')", "y = vantrel('q: ')"}), input);
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ("p: x = 'ok'\nq: y = '" + tooLongToSee + "'\n", run.out);
    }
}

// Lines long enough to grow many times come back whole from blocks that
// moved at every growth, in a host that keeps the blocks of a call and in
// one that reclaims them when it ends.
TEST(ProgramHostKinds, LinesReadInAHostThatMovesEveryBlock)
{
    const std::string longLine(100000, 'm');
    ProgramInput input = piped(longLine + "\n" + longLine + "\nshort\n");
    input.writeAfterMs = 200;
    for (const char *blocks : {"--count-requests", "--reclaim-blocks"}) {
        SCOPED_TRACE(blocks);
        ProgramRun run = runHost(
            {"--move-blocks", blocks, "x = vantrel('p: ')", "y = vantrel('q: ')", "z = vantrel('r: ')"},
            input);
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ("p: x = '" + longLine + "'\nq: y = '" + longLine + "'\nr: z = 'short'\n", run.out);
        EXPECT_EQ(std::string::npos, run.err.find("host:")) << run.err;
    }
}

// The count that --count-thread-starts reported; -1 if none.
long threadStartsReported(const std::string &err)
{
    size_t at = err.find("thread starts: ");
    return at == std::string::npos ? -1 : atol(err.c_str() + at + 15);
}

// Only the threads that the module started are counted: none for statements
// that do not call it, though the program starts a thread of its own for
// Ctrl-C, and none where the host refuses every start (--no-threads); a call
// that waits with no input at all starts its reader. Without the option
// nothing is said.
TEST(ProgramHostKinds, AHostThatCountsTheThreadsTheModuleStarts)
{
    ProgramInput late = piped("one\n");
    late.writeAfterMs = 200;
    ProgramInput silent;
    silent.keepOpen = true;
    const struct {
        const char *name;
        std::vector<std::string> arguments;
        ProgramInput input;
        int status;
        long fewest, most;
    } cases[] = {
        {"no call", {"--count-thread-starts", "x = hostline"}, piped("typed\n"), 0, 0, 0},
        {"no threads", {"--count-thread-starts", "--no-threads", "x = vantrel('p: ')"}, late, 0, 0, 0},
        {"a wait",
         {"--count-thread-starts", "--interrupt-after", "200", "x = vantrel('p: ')"},
         silent,
         1,
         1,
         1},
        {"not asked", {"x = vantrel('p: ')"}, late, 0, -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run = runHost(c.arguments, c.input);
        EXPECT_EQ(c.status, run.status) << run.err;
        long starts = threadStartsReported(run.err);
        EXPECT_GE(starts, c.fewest) << run.err;
        EXPECT_LE(starts, c.most) << run.err;
    }
}

}  // namespace
