// A line that standard input shows whole, in the stream's buffer or in the
// pipe behind it, is read on the host's thread, with no reader thread, after
// one run of the host's loop: the host's events still have their turn, the
// read gives what the line reader gives, and an interrupt in that loop run
// leaves the line for the next call. Anything short of a whole line is waited
// for with a reader thread while the loop runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/module_call_test.h"

namespace {

// The first call takes the first line, and the stream's buffer is left
// holding the rest of what was written at once; the seams and counters start
// afresh after it.
void bufferAfterFirstLine(StdinFeed &feed, const std::string &rest)
{
    feed.write("first\n" + rest);
    ASSERT_EQ("'first'", described(callWithPrompt("p: ")));
    ASSERT_TRUE(eventually([] { return standin::liveBlocks() == 0; }));
    standin::resetSeams();
}

class WholeLine : public ModuleCallTest {
protected:
    void bufferAfterFirstLine(const std::string &rest) { ::bufferAfterFirstLine(feed, rest); }
};

TEST_F(WholeLine, AWholeLineIsReadOnTheHostsThreadAfterOneLoopRunWithItsEvents)
{
    bufferAfterFirstLine("second\n");
    standin::failThreadStarts(-1);  // a reader could not be had
    std::atomic<int> ran{0};
    standin::postEvent([&] { ++ran; });
    EXPECT_EQ("'second'", described(callWithPrompt("q: ")));
    EXPECT_EQ(1, standin::loopRuns());
    EXPECT_EQ(1, ran.load());
}

// The same for a line that is still in the pipe, which no read has touched.
TEST_F(WholeLine, AWholeLineInThePipeIsReadTheSameWay)
{
    feed.write("in the pipe\n");
    feed.waitUntilWritten();
    standin::failThreadStarts(-1);
    EXPECT_EQ("'in the pipe'", described(callWithPrompt("p: ")));
    EXPECT_EQ(1, standin::loopRuns());
}

// A timer event that fell due while the host was busy outside its loop runs
// in the next call, though that call's loop run returns at once.
TEST_F(WholeLine, ATimerEventDueRunsInTheCall)
{
    bufferAfterFirstLine("second\n");
    standin::setTimerInterval(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ("'second'", described(callWithPrompt("q: ")));
    EXPECT_EQ(1, standin::timerEventsRun());
}

TEST_F(WholeLine, AnInterruptInItsLoopRunLeavesTheLineForTheNextCall)
{
    bufferAfterFirstLine("second\nthird\n");
    standin::requestInterrupt();
    EXPECT_EQ("error HOST:interrupted: Interrupted.", described(callWithPrompt("q: ")));
    EXPECT_EQ("'second'", described(callWithPrompt("r: ")));
    EXPECT_EQ("'third'", described(callWithPrompt("s: ")));
}

// Part of a line is waited for by a reader while the host's loop runs: an
// event posted during the wait runs before the rest of the line is written.
// A line feed that a NUL before it drops is no line's end.
TEST(WholeLineWait, PartOfALineIsWaitedForWithTheLoopRunning)
{
    const struct {
        std::string part, rest, line;
    } cases[] = {
        {"par", "tial\n", "'partial'"},
        {std::string("ab\0cd\n", 6), "ef\n", "'abef'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        standin::resetSeams();
        StdinFeed feed;
        bufferAfterFirstLine(feed, c.part);
        std::atomic<int> ran{0};
        std::thread writer([&] {
            standin::postEvent([&] { ++ran; });
            EXPECT_TRUE(eventually([&] { return ran == 1; }));
            feed.write(c.rest);
        });
        EXPECT_EQ(c.line, described(callWithPrompt("q: ")));
        writer.join();
        EXPECT_TRUE(eventually([] { return standin::liveBlocks() == 0; }));
    }
    standin::resetSeams();
}

// The fast path reads with the line reader: its results and its errors are
// the reader thread's, and the input goes on at the same place after them.
TEST(WholeLineRead, ItsResultsAndErrorsAreTheLineReaders)
{
    const std::string calloc =
        "error TOVRIK:vantrel:failedToAllocateInputString: VANTREL failed to allocate input string.";
    const struct {
        std::string buffered;
        std::vector<long> failedRequests;  // 1 is the prompt's conversion
        std::string result;
        std::string next;  // what the call after it gets
    } cases[] = {
        {std::string("ab\0cd\nef\nnext\n", 14), {}, "'abef'", "'next'"},  // a NUL ends its chunk
        {"second\n", {}, "'second'", "[](0x0)"},                          // then the end of the input
        {"second\n" + std::string("abc"), {}, "'second'", "'abc'"},       // a last line without its line feed
        {"x\nnext\n", {2}, calloc, "'next'"},
        {std::string(600, 'y') + "\nnext\n", {2}, calloc, "'next'"},  // its 602 bytes, made at once
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result + " then " + c.next);
        standin::resetSeams();
        StdinFeed feed;
        bufferAfterFirstLine(feed, c.buffered);
        feed.close();
        standin::failThreadStarts(-1);  // the fast path, or the direct read: no reader
        standin::failAllocationRequests(c.failedRequests);
        EXPECT_EQ(c.result, described(callWithPrompt("q: ")));
        EXPECT_EQ(1, standin::loopRuns()) << "the line was not read on the fast path";
        EXPECT_EQ(c.next, described(callWithPrompt("r: ")));
        EXPECT_TRUE(eventually([] { return standin::liveBlocks() == 0; }));
    }
    standin::resetSeams();
}

}  // namespace
