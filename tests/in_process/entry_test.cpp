// The entry in process, on the stand-in host, with standard input fed
// through a pipe: the call checks, the prompt and the diary, the result, the
// hand-off with the host's event loop at its edges, errors of the reader
// thread, allocation failures and the direct read without a thread.
#include <gtest/gtest.h>

#include <atomic>
#include <stdio_ext.h>

#include "host_interface/vantrel_host.h"
#include "tests/support/module_call_test.h"

namespace {

class Entry : public ModuleCallTest {
protected:
    void checkAtTheEnd() override
    {
        EXPECT_FALSE(standin::breakPending()) << "a break was left for the next loop";
    }

    standin::Outcome call(const std::vector<standin::Value> &inputs, int outputCount = 1)
    {
        return standin::invokeWithValues(zubFunction, outputCount, inputs);
    }
    standin::Outcome prompted(const std::string &prompt = "> ") { return callWithPrompt(prompt); }
    static std::string result(const standin::Outcome &outcome) { return described(outcome); }
};

std::vector<standin::Value> values(int count)
{
    std::vector<standin::Value> inputs;
    for (int i = 0; i < count; ++i)
        inputs.push_back(standin::makeCharArray("p"));
    return inputs;
}

TEST_F(Entry, RejectsCallsOfTheWrongShapeInputCountFirst)
{
    const struct {
        int inputs, outputs;
        std::string expected;
    } cases[] = {
        {3, 1, "error TOVRIK:vantrel:invalidNumberOfInputs: Zero, one or two inputs only."},
        {3, 2, "error TOVRIK:vantrel:invalidNumberOfInputs: Zero, one or two inputs only."},
        {1, 2, "error TOVRIK:vantrel:invalidNumberOfOutputs: Too many output arguments."},
        {0, 2, "error TOVRIK:vantrel:invalidNumberOfOutputs: Too many output arguments."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, result(call(values(c.inputs), c.outputs))) << c.inputs << c.outputs;

    std::vector<standin::Value> numeric;
    numeric.push_back(standin::makeDouble(3));
    EXPECT_EQ("error TOVRIK:vantrel:promptMustBeString: Prompt must be a string.",
              result(call(std::move(numeric))));
    EXPECT_EQ("", standin::diary());
}

TEST_F(Entry, ShowsThePromptInTheDiaryAndReturnsTheLine)
{
    feed.write("Bob\n");
    EXPECT_EQ("'Bob'", result(prompted("Name: ")));
    EXPECT_EQ("Name: \n", standin::diary());
    EXPECT_TRUE(standin::warnings().empty());
}

TEST_F(Entry, ReturnsWhatTheLineHeldWithoutItsLineFeed)
{
    feed.write(std::string("\n") + "abc\r\n" + "it's\n" + std::string(600, 'x') + "\n" + "last");
    feed.close();
    EXPECT_EQ("''", result(prompted()));
    EXPECT_EQ("'abc\r'", result(prompted()));
    EXPECT_EQ("'it''s'", result(prompted()));
    EXPECT_EQ("'" + std::string(600, 'x') + "'", result(prompted()));
    EXPECT_EQ("'last'", result(prompted()));
    EXPECT_EQ("[](0x0)", result(prompted()));
    EXPECT_EQ("[](0x0)", result(prompted()));
}

TEST_F(Entry, TheSecondInputIsNeverLookedAt)
{
    feed.write("yes\n");
    std::vector<standin::Value> inputs;
    inputs.push_back(standin::makeCharArray("? "));
    inputs.push_back(standin::makeDouble(42));
    EXPECT_EQ("'yes'", result(call(std::move(inputs))));
}

TEST_F(Entry, TheDiaryGetsTheTranslatedPromptAndNothingElse)
{
    feed.write("one\ntwo\nthree\n");
    prompted("100%");
    prompted("Done\\n");
    prompted("");
    EXPECT_EQ("100%\nDone\n\n\n", standin::diary());
}

TEST_F(Entry, APromptThatCannotBeConvertedIsWarnedAboutAndTheLineStillRead)
{
    feed.write("quiet\n");
    standin::failAllocationRequest(1);  // the prompt's conversion
    EXPECT_EQ("'quiet'", result(prompted("unseen")));
    ASSERT_EQ(1u, standin::warnings().size());
    EXPECT_EQ("TOVRIK:vantrel:argErr", standin::warnings()[0].identifier);
    EXPECT_EQ("Input prompt not displayed due to qyArrayToString failure", standin::warnings()[0].text);
    EXPECT_EQ("", standin::diary());
}

TEST_F(Entry, TheHostLoopRunsEventsWhileTheReaderWaits)
{
    std::atomic<int> ran{0};
    std::thread poster([&] {
        for (int i = 0; i < 5; ++i)
            standin::postEvent([&] { ++ran; });
        eventually([&] { return ran == 5; });
        feed.write("late\n");
    });
    EXPECT_EQ("'late'", result(prompted()));
    poster.join();
    EXPECT_EQ(5, ran.load());
    EXPECT_GE(standin::loopRuns(), 1);
}

// The reader that a wait started is kept for the calls after it
// (ProgramReaderBetweenCalls counts the starts), and ends by itself once no
// call has waited for a moment: no unload is needed for the module to leave
// no thread behind.
TEST_F(Entry, TheReaderKeptBetweenCallsEndsOnceTheModuleIsIdle)
{
    for (const char *line : {"first", "second", "third"}) {
        feed.writeLater(20, std::string(line) + "\n");
        EXPECT_EQ("'" + std::string(line) + "'", result(prompted()));
    }
    EXPECT_TRUE(eventually([&] { return threadsOfThisProcess() == threadsBefore; }))
        << "the reader is still there";
    feed.writeLater(20, "after\n");
    EXPECT_EQ("'after'", result(prompted()));
}

// The line comes after the call has looked and before it enters the loop:
// the reader's break, made first, still ends the wait.
TEST_F(Entry, AReaderThatFindsInputBeforeTheLoopIsEnteredStillEndsTheWait)
{
    feed.writeLater(20, "early\n");
    standin::delayLoopEntry(200);
    EXPECT_EQ("'early'", result(prompted()));
}

TEST_F(Entry, ReturnsOfTheLoopBeforeTheReadersBreakDoNotEndTheWait)
{
    standin::returnLoopEarly(3);
    feed.writeLater(100, "patient\n");
    EXPECT_EQ("'patient'", result(prompted()));
}

TEST_F(Entry, AnErrorFromInsideTheLoopEndsTheCallAndTheNextCallGetsTheLine)
{
    standin::raiseFromLoopAfter(50, "HOST:interrupted", "Interrupted.");
    EXPECT_EQ("error HOST:interrupted: Interrupted.", result(prompted()));
    feed.write(std::string(1000, 'z') + "\n");
    EXPECT_EQ("'" + std::string(1000, 'z') + "'", result(prompted()));
}

// A read's failure reaches the caller unchanged, whichever way its line
// came: whole in the pipe when the call began, or in pieces after it began,
// once the rest of the line has been dropped; the next call gets the next
// line.
TEST_F(Entry, ErrorsOfTheReadReachTheCallerUnchanged)
{
    const std::string zeroLength =
        "error TOVRIK:vantrel:zeroLengthOutputBuffer: VANTREL internal error: zero length output buffer";
    const std::string longLine(40000, 'L');
    const struct {
        std::string input;
        bool arrivesLater;
    } cases[] = {
        {bytes("\0abc\n", 5), false},
        {bytes("\0abc\n", 5), true},
        {'\0' + longLine + "\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.input.size()) + (c.arrivesLater ? ", later" : ", at once"));
        if (c.arrivesLater) {
            feed.writeLater(30, c.input.substr(0, 3));
            feed.writeLater(30, c.input.substr(3));
        } else {
            feed.write(c.input);
            feed.waitUntilWritten();
        }
        EXPECT_EQ(zeroLength, result(prompted()));
        feed.write("after\n");
        EXPECT_EQ("'after'", result(prompted()));
    }
}

TEST_F(Entry, WithoutThreadsTheLineIsReadDirectlyWithNoEventsRun)
{
    ASSERT_TRUE(eventually([] { return standin::liveBlocks() == 0; }));  // nothing in flight
    standin::failThreadStarts(-1);
    // Each line's rest comes only once the read has taken its first part:
    // no whole line is there to be seen when the call begins.
    feed.write("dir");
    feed.waitUntilWritten();
    feed.writeOnceTaken("ect\n");
    EXPECT_EQ("'direct'", result(prompted()));
    feed.write(std::string(300, 'y'));
    feed.waitUntilWritten();
    feed.writeOnceTaken(std::string(300, 'y') + "\n");
    EXPECT_EQ("'" + std::string(600, 'y') + "'", result(prompted()));
    standin::failThreadStarts(0);
    EXPECT_EQ(0, standin::loopRuns());
    EXPECT_TRUE(standin::warnings().empty());
}

// A result value that the host cannot make, a line's string or the empty
// double at the end of the input, whether the host returns null or raises:
// the text goes, the call ends with an error, and the next call reads on.
TEST_F(Entry, AResultTheHostCannotMakeReleasesTheTextAndEndsTheCall)
{
    const std::string notMade =
        "error TOVRIK:vantrel:failedToCreateResult: VANTREL failed to create the result.";
    const std::string outOfMemory = "error HOST:outOfMemory: Out of memory.";
    const struct {
        std::string line;  // empty: the end of the input
        standin::ValueFailure how;
        std::string expected;
    } cases[] = {
        {"one\n", standin::ValueFailure::returnNull, notMade},
        {"two\n", standin::ValueFailure::raiseError, outOfMemory},
        {"", standin::ValueFailure::returnNull, notMade},
        {"", standin::ValueFailure::raiseError, outOfMemory},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line + c.expected);
        if (c.line.empty())
            feed.close();
        else
            feed.write(c.line);
        standin::failValueCreation(c.how);
        EXPECT_EQ(c.expected, result(prompted()));
        EXPECT_EQ(0, standin::liveBlocks());
    }
    EXPECT_EQ("[](0x0)", result(prompted()));
}

}  // namespace
