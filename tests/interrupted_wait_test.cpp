// What the next call receives after an error from inside the host's loop
// ended a wait, when lines arrive on a pipe only afterwards: the reader left
// behind by the interrupted call must not take the next call's line.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/ioctl.h>
#include <thread>

#include "tests/module_call_test.h"

namespace {

using InterruptedWait = ModuleCallTest;

TEST_F(InterruptedWait, LinesThatArriveAfterTheInterruptGoToTheNextCalls)
{
    standin::raiseFromLoopAfter(50, "HOST:interrupted", "Interrupted.");
    EXPECT_EQ("error HOST:interrupted: Interrupted.", described(callWithPrompt("p: ")));
    feed.writeLater(50, "first after\n");
    feed.writeLater(50, "second after\n");
    feed.closeLater(50);
    EXPECT_EQ("'first after'", described(callWithPrompt("q: ")));
    EXPECT_EQ("'second after'", described(callWithPrompt("r: ")));
    EXPECT_EQ("[](0x0)", described(callWithPrompt("s: ")));
}

TEST_F(InterruptedWait, SeveralInterruptedCallsInARowLoseNothingEither)
{
    for (int i = 0; i < 5; ++i) {
        standin::raiseFromLoopAfter(20, "HOST:interrupted", "Interrupted.");
        EXPECT_EQ("error HOST:interrupted: Interrupted.", described(callWithPrompt("p: ")));
    }
    feed.writeLater(30, "kept\n");
    EXPECT_EQ("'kept'", described(callWithPrompt("q: ")));
}

// Bytes in standard input's pipe that no read has taken yet.
int unreadInPipe()
{
    int count = -1;
    return ioctl(0, FIONREAD, &count) == 0 ? count : -1;
}

// The abandoned reader had begun a long line: it takes all of that line, and
// the next call's reader none of it. The line is long so that the reader lets
// go of standard input many times if it lets go between its chunks.
TEST_F(InterruptedWait, ALineThatHadBegunGoesWholeWithTheAbandonedReader)
{
    const std::string line(200000, 'w');
    feed.write(line.substr(0, 300));
    std::thread interrupter([] {
        eventually([] { return unreadInPipe() == 0; });  // the reader has it
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        standin::requestInterrupt();
    });
    EXPECT_EQ("error HOST:interrupted: Interrupted.", described(callWithPrompt("p: ")));
    interrupter.join();
    feed.write(line.substr(300) + "\n" + "next\n");
    EXPECT_EQ("'next'", described(callWithPrompt("q: ")));
}

// While the reader of an interrupted call is in the middle of a line, holding
// standard input, a later call interrupted too leaves no reader behind.
TEST_F(InterruptedWait, ReadersGivenUpOnDoNotQueueBehindOneInTheMiddleOfALine)
{
    feed.write("par");
    std::thread interrupter([] {
        eventually([] { return unreadInPipe() == 0; });  // the first reader has it
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        standin::requestInterrupt();
    });
    EXPECT_EQ("error HOST:interrupted: Interrupted.", described(callWithPrompt("p: ")));
    interrupter.join();
    for (int i = 0; i < 3; ++i) {
        standin::raiseFromLoopAfter(20, "HOST:interrupted", "Interrupted.");
        EXPECT_EQ("error HOST:interrupted: Interrupted.", described(callWithPrompt("q: ")));
    }
    EXPECT_TRUE(eventually([] { return standin::liveBlocks() == 1; })) << standin::liveBlocks();
    feed.write("tial\nnext\n");
    EXPECT_EQ("'next'", described(callWithPrompt("r: ")));
}

// A line already waiting in standard input's buffer when the call begins
// (two lines came in one read) is taken at once, not waited for again.
TEST_F(InterruptedWait, ALineAlreadyBufferedIsReadWithoutWaiting)
{
    feed.write("one\ntwo\n");
    EXPECT_EQ("'one'", described(callWithPrompt("p: ")));
    standin::raiseFromLoopAfter(2000, "HOST:interrupted", "Interrupted.");
    EXPECT_EQ("'two'", described(callWithPrompt("q: ")));
}

}  // namespace
