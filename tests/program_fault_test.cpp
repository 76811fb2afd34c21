// vantrel-host given what a user might throw at it: statements that do not
// parse, huge and odd arguments, garbage or no usable standard input, and the
// lines typed after an interrupted wait on a terminal. Each run ends with a
// clear message or a right result, never a crash or a hang.
#include <gtest/gtest.h>

#include "tests/program_run.h"
#include "tests/test_support.h"

namespace {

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
