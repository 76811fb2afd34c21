// vantrel-host's own line read at its prompt (hostline), end to end: a line
// ends at its first carriage return or line feed, from a pipe, at the end of
// the input and at a terminal, which it holds in a line editor's mode for
// the read and leaves as it was; and it reads no byte past its line.
#include <gtest/gtest.h>

#include <pty.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/program_run.h"

namespace {

// From a pipe: each read takes the bytes up to its first CR or LF, so a
// CR LF is two ends; bytes before the end of the input are a line, and the
// end itself gives the empty double. The module's read after a hostline
// finds the rest of the pipe, which hostline leaves there.
TEST(ProgramHostLine, ALineEndsAtItsFirstCarriageReturnOrLineFeed)
{
    const struct {
        const char *name;
        std::string input;
        std::vector<std::string> statements;
        std::string out;
    } cases[] = {
        {"CR, then LF", "one\rtwo\n", {"x = hostline", "y = hostline"}, "x = 'one'\ny = 'two'\n"},
        {"CR LF",
         "one\r\ntwo\n",
         {"x = hostline", "y = hostline", "z = hostline"},
         "x = 'one'\ny = ''\nz = 'two'\n"},
        {"the end after bytes", "abc", {"x = hostline", "y = hostline"}, "x = 'abc'\ny = [](0x0)\n"},
        {"no input", "", {"hostline"}, "ans = [](0x0)\n"},
        {"a prompt", "it's\n", {"x = hostline('>> ')"}, ">> x = 'it''s'\n"},
        {"then the module", "one\ntwo\n", {"x = hostline", "y = vantrel('')"}, "x = 'one'\ny = 'two'\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run = runHost(c.statements, piped(c.input));
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ(c.out, run.out);
        EXPECT_EQ("", run.err);
    }
}

// A host event may read the host's line as well (here once the statements
// have run, as at the host's prompt); a hostline that cannot be parsed is
// misuse.
TEST(ProgramHostLine, AnEventMayReadTheHostsLineAndAMalformedOneIsMisuse)
{
    ProgramInput input = piped("typed\n");
    input.writeAfterMs = 300;
    ProgramRun run = runHost({"--event-after", "100", "h = hostline('? ')", "pause(0.5)"}, input);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("? h = 'typed'\n", run.out);

    for (const char *malformed : {"[a, b] = hostline", "x = hostline(1)", "x = hostline('a', 'b')"}) {
        SCOPED_TRACE(malformed);
        ProgramRun refused = runHost({malformed}, piped(""));
        EXPECT_EQ(2, refused.status);
        EXPECT_NE(std::string::npos, refused.err.find("usage: vantrel-host")) << refused.err;
    }
}

// The settings that a new pseudo-terminal has, as the program's has before
// anything changes them.
bool newTerminalSettings(struct termios *settings)
{
    int controller = -1, terminal = -1;
    if (openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0)
        return false;
    bool got = tcgetattr(terminal, settings) == 0;
    close(terminal);
    close(controller);
    return got;
}

bool sameSettings(const struct termios &a, const struct termios &b)
{
    return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
           memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// At a terminal the read is raw: an erase key is a byte of the line, nothing
// is echoed, and the CR of Enter ends it. Its settings are back as they were
// once the line is read (checked while the next statement runs).
TEST(ProgramHostLine, AtATerminalTheLineIsReadRawAndTheSettingsRestored)
{
    struct termios before;
    ASSERT_TRUE(newTerminalSettings(&before));
    bool editing = false, restored = false;
    ProgramRun run = runHostOnTerminalSession({"x = hostline('> ')", "pause(0.5)"},
                                              {{"> ",
                                                "ab\x7f"
                                                "c\r",
                                                [&](int, int terminal) {
                                                    struct termios during;
                                                    editing = waitForLineEditingMode(terminal, &during);
                                                }},
                                               {"x = ", "", [&](int, int terminal) {
                                                    struct termios after;
                                                    restored = tcgetattr(terminal, &after) == 0 &&
                                                               sameSettings(before, after);
                                                }}});
    EXPECT_TRUE(editing) << "the terminal was never in a line editor's mode";
    EXPECT_TRUE(restored) << "the terminal's settings were not restored";
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("> x = 'ab\x7f"
                                              "c'\r\n"))
        << run.out;
}

}  // namespace
