// A line that standard input's buffer already holds whole is read on the
// host's thread, with no reader thread, after one run of the host's loop:
// the host's events still have their turn, the read gives what the reader
// thread's gives, and an interrupt in that loop run leaves the line for the
// next call. Anything short of a whole line goes to the reader thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/module_call_test.h"

namespace {

// The first call takes the first line with a reader, and the stream's
// buffer is left holding the rest of what was written at once; the seams
// and counters start afresh after it.
void bufferAfterFirstLine(StdinFeed &feed, const std::string &rest)
{
    feed.write("first\n" + rest);
    ASSERT_EQ("'first'", described(callWithPrompt("p: ")));
    ASSERT_TRUE(eventually([] { return standin::liveBlocks() == 0; }));
    standin::resetSeams();
}

class BufferedLine : public ModuleCallTest {
protected:
    void bufferAfterFirstLine(const std::string &rest) { ::bufferAfterFirstLine(feed, rest); }
};

TEST_F(BufferedLine, AWholeLineIsReadOnTheHostsThreadAfterOneLoopRunWithItsEvents)
{
    bufferAfterFirstLine("second\n");
    standin::failThreadStarts(-1);  // a reader could not be had
    std::atomic<int> ran{0};
    standin::postEvent([&] { ++ran; });
    EXPECT_EQ("'second'", described(callWithPrompt("q: ")));
    EXPECT_EQ(1, standin::loopRuns());
    EXPECT_EQ(1, ran.load());
}

// A timer event that fell due while the host was busy outside its loop runs
// in the next call, though that call's loop run returns at once.
TEST_F(BufferedLine, ATimerEventDueRunsInTheCall)
{
    bufferAfterFirstLine("second\n");
    standin::setTimerInterval(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ("'second'", described(callWithPrompt("q: ")));
    EXPECT_EQ(1, standin::timerEventsRun());
}

TEST_F(BufferedLine, AnInterruptInItsLoopRunLeavesTheLineForTheNextCall)
{
    bufferAfterFirstLine("second\nthird\n");
    standin::requestInterrupt();
    EXPECT_EQ("error HOST:interrupted: Interrupted.", described(callWithPrompt("q: ")));
    EXPECT_EQ("'second'", described(callWithPrompt("r: ")));
    EXPECT_EQ("'third'", described(callWithPrompt("s: ")));
}

// Part of a line is waited for by a reader while the host's loop runs: an
// event posted during the wait runs before the rest of the line is written.
TEST_F(BufferedLine, PartOfALineGoesToTheReaderThread)
{
    bufferAfterFirstLine("par");
    std::atomic<int> ran{0};
    std::thread writer([&] {
        standin::postEvent([&] { ++ran; });
        EXPECT_TRUE(eventually([&] { return ran == 1; }));
        feed.write("tial\n");
    });
    EXPECT_EQ("'partial'", described(callWithPrompt("q: ")));
    writer.join();
}

// The fast path reads with the line reader: its results and its errors are
// the reader thread's, and the input goes on at the same place after them.
TEST(BufferedLineRead, ItsResultsAndErrorsAreTheLineReaders)
{
    const std::string realloc =
        "error TOVRIK:vantrel:failedToAllocateInputString: VANTREL failed to reallocate input string.";
    const std::string calloc =
        "error TOVRIK:vantrel:failedToAllocateInputString: VANTREL failed to allocate input string.";
    const struct {
        std::string buffered;
        long failedRequest;  // 0: none; 1 is the prompt's conversion
        std::string result;
        std::string next;  // what the call after it gets
    } cases[] = {
        {std::string("ab\0cd\nef\nnext\n", 14), 0, "'abef'", "'next'"},  // a NUL ends its chunk
        {"second\n", 0, "'second'", "[](0x0)"},  // then the end of the input
        {"second\n" + std::string("abc"), 0, "'second'", "'abc'"},  // a last line without its line feed
        {"x\nnext\n", 2, calloc, "'next'"},
        {std::string(600, 'y') + "\nnext\n", 3, realloc, "'next'"},  // the prompt, 256, 511
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result + " then " + c.next);
        standin::resetSeams();
        StdinFeed feed;
        bufferAfterFirstLine(feed, c.buffered);
        feed.close();
        standin::failThreadStarts(-1);  // the fast path, or the direct read: no reader
        standin::failAllocationRequest(c.failedRequest);
        EXPECT_EQ(c.result, described(callWithPrompt("q: ")));
        EXPECT_EQ(1, standin::loopRuns()) << "the line was not read on the fast path";
        EXPECT_EQ(c.next, described(callWithPrompt("r: ")));
        EXPECT_TRUE(eventually([] { return standin::liveBlocks() == 0; }));
    }
    standin::resetSeams();
}

}  // namespace
