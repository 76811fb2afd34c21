// vantrel-host end to end: where a line ends. At a terminal a carriage
// return ends a line as a line feed does, even one that the terminal does
// not turn into a line feed (stty -icrnl), and a line feed right after it is
// part of the same end; from a pipe a carriage return is a byte of the line.
#include <gtest/gtest.h>

#include <termios.h>

#include "tests/support/program_run.h"

namespace {

void keepCarriageReturns(struct termios *settings) { settings->c_iflag &= ~(tcflag_t)ICRNL; }

// The terminal hands the two lines over as one of its own, ended by the
// line feed. A key typed once the second prompt shows ends a second call
// that finds nothing left of what was typed.
TEST(ProgramLineEnds, AtATerminalACarriageReturnEndsALine)
{
    const struct {
        const char *typed;
        const char *first;
        const char *second;
    } cases[] = {
        {"Bob\rnext\n", "Bob", "next"},
        {"one\r\ntwo\n", "one", "two"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        TerminalSetup setup;
        setup.adjustSettings = keepCarriageReturns;
        ProgramRun run = runHostOnTerminalSession({"x = vantrel('a: ')", "y = vantrel('b: ')"},
                                                  {{"a: ", c.typed}, {"b: ", "end\n"}, {"y = ", ""}}, setup);
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_TRUE(shows(run, "x = '" + std::string(c.first) + "'\r\n")) << run.out;
        EXPECT_TRUE(shows(run, "y = '" + std::string(c.second) + "'\r\n")) << run.out;
    }
}

TEST(ProgramLineEnds, FromAPipeACarriageReturnIsAByteOfTheLine)
{
    ProgramRun run = runHost({"x = vantrel('')", "y = vantrel('')"}, piped("one\r\ntwo\n"));
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("x = 'one\r'\ny = 'two'\n", run.out);
}

}  // namespace
