// A line that the stream's buffer holds whole is read at once on the host's
// thread, with no reader thread and no run of the host's loop, and gives
// what the line reader gives. Anything else, a whole line in the pipe behind
// the buffer included, goes through the reader thread's wait, in which the
// host's loop runs: so the host's events, and a pending interrupt, have their
// turn once a buffer's worth of lines. Part of a line is waited for so too.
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

// A line in the buffer is read without the loop: an event posted before the
// call is still waiting after it. The next line, in the pipe, is read once
// the loop has run, and the event has run in that wait.
TEST_F(WholeLine, ALineInTheBufferIsReadAtOnceAndOneInThePipeAfterTheLoopHasRun)
{
    bufferAfterFirstLine("second\n");
    feed.write("third\n");
    feed.waitUntilWritten();
    std::atomic<int> ran{0};
    standin::postEvent([&] { ++ran; });
    EXPECT_EQ("'second'", described(callWithPrompt("q: ")));
    EXPECT_EQ(0, ran.load());
    EXPECT_EQ("'third'", described(callWithPrompt("r: ")));
    EXPECT_EQ(1, ran.load());
}

// An interrupt that comes while lines are read from the buffer ends the
// first call that runs the loop, before it has read anything: the line it
// waited for stays for the next call.
TEST_F(WholeLine, AnInterruptEndsTheFirstCallThatRunsTheLoopAndLeavesItsLine)
{
    bufferAfterFirstLine("second\n");
    feed.write("third\n");
    feed.waitUntilWritten();
    standin::requestInterrupt();
    EXPECT_EQ("'second'", described(callWithPrompt("q: ")));
    EXPECT_EQ("error HOST:interrupted: Interrupted.", described(callWithPrompt("r: ")));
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

// A line read from the buffer is read with the line reader: its results and
// its errors are the reader thread's, and the input goes on at the same
// place after them.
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
        standin::failAllocationRequests(c.failedRequests);
        EXPECT_EQ(c.result, described(callWithPrompt("q: ")));
        EXPECT_EQ(0, standin::loopRuns()) << "the line was not read from the buffer at once";
        EXPECT_EQ(c.next, described(callWithPrompt("r: ")));
        EXPECT_TRUE(eventually([] { return standin::liveBlocks() == 0; }));
    }
    standin::resetSeams();
}

}  // namespace
