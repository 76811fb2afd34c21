// vantrel-host given what a user might throw at it: statements that do not
// parse, huge and odd arguments, garbage or no usable standard input, and the
// lines typed after an interrupted wait on a terminal. Each run ends with a
// clear message or a right result, never a crash or a hang.
#include <gtest/gtest.h>

#include "tests/program_run.h"
#include "tests/test_support.h"

namespace {

// The allocator's request count that --count-requests reported; -1 if none.
long requestsReported(const std::string &output)
{
    size_t at = output.find("allocation requests: ");
    return at == std::string::npos ? -1 : atol(output.c_str() + at + 21);
}

// Every allocator request of the single key in turn, on a terminal.
TEST(ProgramFaults, TheSingleKeyUnderEveryAllocationFailure)
{
    std::vector<std::string> outcomes;
    for (long failing = 1; failing <= 10; ++failing) {
        bool restored = false;
        ProgramRun run = runHostOnTerminal(
            {"--count-requests", "--fail-alloc", std::to_string(failing), "k = vantrel"}, "y", &restored);
        EXPECT_TRUE(restored);
        EXPECT_EQ(std::string::npos, run.out.find("still allocated")) << run.out;
        outcomes.push_back(std::to_string(run.status) + " " + run.out.substr(0, run.out.find("\r\n")));
        if (requestsReported(run.out) < failing)
            break;
    }
    EXPECT_EQ((std::vector<std::string>{
                  "1 error: TOVRIK:vantrel:failedToAllocateKeyBuffer: VANTREL failed to allocate key buffer.",
                  "0 k = 'y'",
              }),
              outcomes);
}

// The module file itself, every request of a prompted long line in turn.
TEST(ProgramFaults, APromptedLineUnderEveryAllocationFailure)
{
    const std::string line(600, 'q');
    std::vector<std::string> outcomes;
    for (long failing = 1; failing <= 20; ++failing) {
        ProgramInput input;
        input.data = line + "\n";
        ProgramRun run = runHost({"--count-requests", "--fail-alloc", std::to_string(failing), "x = vantrel('p: ')"},
                                 input);
        EXPECT_EQ(std::string::npos, run.err.find("still allocated")) << run.err;
        std::string firstError = run.err.substr(0, run.err.find('\n'));
        outcomes.push_back(std::to_string(run.status) + " " + run.out + firstError);
        if (requestsReported(run.err) < failing)
            break;
    }
    const std::string result = "x = '" + line + "'\n";
    const std::string allocationError = "error: TOVRIK:vantrel:failedToAllocateInputString: ";
    EXPECT_EQ((std::vector<std::string>{
                  "0 " + result +
                      "warning: TOVRIK:vantrel:argErr: Input prompt not displayed due to qyArrayToString failure",
                  "0 p: " + result + "allocation requests: 5",
                  "1 p: " + allocationError + "VANTREL failed to allocate input string.",
                  "1 p: " + allocationError + "VANTREL failed to reallocate input string.",
                  "1 p: " + allocationError + "VANTREL failed to reallocate input string.",
                  "0 p: " + result + "allocation requests: 5",
              }),
              outcomes);
}

// After Ctrl-C has ended a wait, the lines typed next go to the next calls.
TEST(ProgramFaults, LinesTypedAfterAnInterruptOnATerminalGoToTheNextCalls)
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
