// What the next calls receive after an error from inside the host's loop
// ended a wait: every line goes to them, whole and in order, a line that had
// begun before the interrupt too, and nothing of the module's is left in the
// host allocator. Each case runs
// with both kinds of host allocator: one whose blocks live until they are
// freed, and one that releases every block an invocation left live when the
// invocation ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "input/kept_input.h"
#include "tests/support/module_call_test.h"

namespace {

class InterruptedWait : public ModuleCallTest, public ::testing::WithParamInterface<standin::BlockLifetime> {
protected:
    void SetUp() override
    {
        ModuleCallTest::SetUp();
        standin::setBlockLifetime(GetParam());
    }
    // The module leaves the host nothing to reclaim, on any way out.
    void checkAtTheEnd() override { EXPECT_EQ(0, standin::blocksReclaimed()); }
};

const char interrupted[] = "error HOST:interrupted: Interrupted.";

standin::Outcome interruptedAfter(int milliseconds, const std::string &prompt = "p: ")
{
    standin::raiseFromLoopAfter(milliseconds, "HOST:interrupted", "Interrupted.");
    return callWithPrompt(prompt);
}

TEST_P(InterruptedWait, LinesThatArriveAfterTheInterruptGoToTheNextCalls)
{
    EXPECT_EQ(interrupted, described(interruptedAfter(50)));
    feed.writeLater(50, "first after\n");
    feed.writeLater(50, "second after\n");
    feed.closeLater(50);
    EXPECT_EQ("'first after'", described(callWithPrompt("q: ")));
    EXPECT_EQ("'second after'", described(callWithPrompt("r: ")));
    EXPECT_EQ("[](0x0)", described(callWithPrompt("s: ")));
}

TEST_P(InterruptedWait, TwoHundredInterruptedCallsInARowLoseNothingEither)
{
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(interrupted, described(interruptedAfter(1 + i % 3))) << i;
    feed.writeLater(30, "kept\n");
    EXPECT_EQ("'kept'", described(callWithPrompt("q: ")));
}

// A line that arrives while the host's error is still on its way out of the
// loop belongs to the next call: the reader of a call that is ending does not
// read it.
TEST_P(InterruptedWait, ALineThatArrivesWhileTheErrorLeavesTheLoopGoesToTheNextCall)
{
    standin::delayErrorsLeavingLoop(300);
    feed.writeLater(100, "arrived as the error left\n");
    feed.close();
    EXPECT_EQ(interrupted, described(interruptedAfter(50)));
    standin::delayErrorsLeavingLoop(0);
    EXPECT_EQ("'arrived as the error left'", described(callWithPrompt("q: ")));
}

// A line whose first part came before the interrupt arrives whole at the
// next call that waits, however many calls the interrupts end meanwhile.
TEST_P(InterruptedWait, ALineInPiecesAroundInterruptsArrivesWhole)
{
    const std::string longLine(2000, 'w');
    feed.write("par");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(interrupted, described(interruptedAfter(20, "q: ")));
    feed.write("tial\n" + longLine.substr(0, 700));
    EXPECT_EQ("'partial'", described(callWithPrompt("r: ")));
    EXPECT_EQ(interrupted, described(interruptedAfter(20, "q: ")));
    feed.write(longLine.substr(700) + "\nnext\n");
    EXPECT_EQ("'" + longLine + "'", described(callWithPrompt("s: ")));
    EXPECT_EQ("'next'", described(callWithPrompt("t: ")));
}

// An interrupt once the call has taken what the pipe held.
std::thread interruptOnceTaken()
{
    return std::thread([] {
        eventually([] { return unreadInStdinPipe() == 0; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        standin::requestInterrupt();
    });
}

// A long line that the calls read as it arrives, interrupted again and again
// in the middle of it: what a call had read is kept, and the next call goes
// on with it, so the line arrives whole and the one after it follows.
TEST_P(InterruptedWait, ALongLineReadAsItArrivesIsKeptWholeAcrossInterrupts)
{
    const std::string line(200000, 'w');
    for (size_t at = 0; at < 120000; at += 40000) {
        feed.write(line.substr(at, 40000));
        std::thread interrupter = interruptOnceTaken();
        EXPECT_EQ(interrupted, described(callWithPrompt("p: ")));
        interrupter.join();
        EXPECT_EQ(0, standin::liveBlocks());
    }
    feed.write(line.substr(120000) + "\n" + "next\n");
    EXPECT_EQ("'" + line + "'", described(callWithPrompt("r: ")));
    EXPECT_EQ("'next'", described(callWithPrompt("s: ")));
}

// A line already waiting in standard input's buffer when the call begins
// (two lines came in one read) is taken at once, not waited for again.
TEST_P(InterruptedWait, ALineAlreadyBufferedIsReadWithoutWaiting)
{
    feed.write("one\ntwo\n");
    EXPECT_EQ("'one'", described(callWithPrompt("p: ")));
    standin::raiseFromLoopAfter(2000, "HOST:interrupted", "Interrupted.");
    EXPECT_EQ("'two'", described(callWithPrompt("q: ")));
}

// Part of a line that an earlier read left in the buffer is no line yet: the
// reader waits for the rest before it reads, so an interrupt in between leaves
// the whole line to the next call.
TEST_P(InterruptedWait, PartOfALineInTheBufferAtAnInterruptGoesWholeToTheNextCall)
{
    feed.write("one\npar");
    EXPECT_EQ("'one'", described(callWithPrompt("p: ")));
    EXPECT_EQ(interrupted, described(interruptedAfter(50, "q: ")));
    feed.write("tial\nnext\n");
    feed.close();
    EXPECT_EQ("'partial'", described(callWithPrompt("r: ")));
    EXPECT_EQ("'next'", described(callWithPrompt("s: ")));
}

// A line that shows as the host's error comes: every run of the loop is held
// at its entry, the line comes during the first, and Ctrl-C during the
// second, which a reader that read the line in between would have made. The
// line must reach a call, whichever way host errors end calls.
TEST(InterruptedWaitStyles, ALineThatShowsAsTheErrorComesReachesACall)
{
    for (standin::HostErrorStyle style :
         {standin::HostErrorStyle::exception, standin::HostErrorStyle::jump}) {
        SCOPED_TRACE(style == standin::HostErrorStyle::jump ? "jump" : "exception");
        standin::resetSeams();
        StdinFeed feed;
        ASSERT_TRUE(standin::setHostErrorStyle(style));
        standin::delayLoopEntry(200);
        feed.writeLater(50, "one\n");
        std::thread interrupter([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            standin::requestInterrupt();
        });
        std::vector<std::string> results = {described(callWithPrompt("p: "))};
        interrupter.join();
        standin::delayLoopEntry(0);
        feed.close();
        while (results.back() != "[](0x0)")
            results.push_back(described(callWithPrompt("q: ")));
        EXPECT_EQ(1, std::count(results.begin(), results.end(), "'one'"));
        EXPECT_EQ(0, standin::liveBlocks());
        endKeptInput();  // a jump leaves its call counted as waiting
    }
    standin::resetSeams();
}

INSTANTIATE_TEST_SUITE_P(BlocksLive, InterruptedWait,
                         ::testing::Values(standin::BlockLifetime::untilFreed,
                                           standin::BlockLifetime::invocation),
                         [](const ::testing::TestParamInfo<standin::BlockLifetime> &info) {
                             return info.param == standin::BlockLifetime::untilFreed ? "UntilFreed"
                                                                                     : "ForTheirInvocation";
                         });

}  // namespace
