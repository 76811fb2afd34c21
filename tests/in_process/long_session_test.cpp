// The entry in process over what a long session does to standard input and
// to the process: a non-blocking pipe that delivers a line in pieces, and no
// descriptor left for the wait or the key read. Each case runs on the reader
// thread and on the direct read where both apply.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "host_interface/vantrel_host.h"
#include "tests/support/module_call_test.h"

namespace {

class LongSession : public ModuleCallTest {
protected:
    void TearDown() override
    {
        giveDescriptorsBack();
        ModuleCallTest::TearDown();
    }
    // Takes every descriptor that is left, under a limit lowered for it.
    void takeEveryDescriptor()
    {
        getrlimit(RLIMIT_NOFILE, &savedLimit);
        struct rlimit lowered = savedLimit;
        lowered.rlim_cur = 256;
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int taken; (taken = dup(0)) >= 0;)
            taken_.push_back(taken);
    }
    void giveDescriptorsBack()
    {
        for (int descriptor : taken_)
            close(descriptor);
        if (!taken_.empty())
            setrlimit(RLIMIT_NOFILE, &savedLimit);
        taken_.clear();
    }
    struct rlimit savedLimit;
    std::vector<int> taken_;
};

TEST_F(LongSession, ANonBlockingPipeThatHasNothingYetIsWaitedForOnBothPaths)
{
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct" : "threaded");
        endKeptInput();  // no reader kept from before
        standin::failThreadStarts(direct ? -1 : 0);
        feed.writeLater(50, "hel");
        feed.writeLater(100, "lo\n");
        EXPECT_EQ("'hello'", described(callWithPrompt("p: ")));
    }
    standin::failThreadStarts(0);
}

TEST_F(LongSession, WithNoDescriptorLeftTheKeyReadFailsRatherThanFindingNoConsole)
{
    takeEveryDescriptor();
    standin::Outcome outcome = standin::invoke(zubFunction, 1, {});
    giveDescriptorsBack();
    EXPECT_EQ("error TOVRIK:vantrel:keyReadFailed: The key could not be read from the console.",
              described(outcome));
}

// With no descriptor left for the reader's wake or for the look into a pipe,
// the reader looks at its state at an interval and the pipe is read a byte at
// a time: an interrupted wait still loses no line.
TEST_F(LongSession, WithNoDescriptorLeftAnInterruptedWaitStillLosesNoLine)
{
    feed.writeLater(400, "first\n");
    feed.writeLater(50, "second\n");
    takeEveryDescriptor();
    standin::raiseFromLoopAfter(50, "HOST:interrupted", "Interrupted.");
    EXPECT_EQ("error HOST:interrupted: Interrupted.", described(callWithPrompt("p: ")));
    EXPECT_EQ("'first'", described(callWithPrompt("q: ")));
    EXPECT_EQ("'second'", described(callWithPrompt("r: ")));
}

}  // namespace
