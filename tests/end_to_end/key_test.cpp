// vantrel-host's single key on a pseudo-terminal: the key that comes back,
// no echo, keys of several bytes, the terminal left as it was, a key wait
// that a shell stops and continues or that starts in the background, and the
// call without a console.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

void setLineMode(int terminal)
{
    struct termios settings;
    tcgetattr(terminal, &settings);
    settings.c_lflag |= ICANON | ECHO | ISIG;
    settings.c_iflag |= ICRNL;
    tcsetattr(terminal, TCSANOW, &settings);
}

TEST(ProgramKey, ReturnsTheOneKeyPressedWithoutEcho)
{
    // clang-format off
    const std::pair<std::string, std::string> cases[] = {
        {"y", "k = 'y'"},
        {"\r", "k = '\r'"},       // Enter
        {"\n", "k = ''"},         // a line feed is removed like a line's
        {"\x03", "k = '\x03'"},   // Ctrl-C is a key here, as on the console
        {"ab", "k = 'a'"},        // one key per call
    };
    // clang-format on
    for (const auto &c : cases) {
        bool restored = false;
        ProgramRun run = runHostOnTerminal({"k = vantrel"}, c.first, &restored);
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_EQ(c.second + "\r\n", run.out);
        EXPECT_TRUE(restored);
    }
}

TEST(ProgramKey, ConsecutiveCallsTakeConsecutiveKeys)
{
    bool restored = false;
    ProgramRun run = runHostOnTerminal({"a = vantrel", "b = vantrel()"}, "xy", &restored);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("a = 'x'\r\nb = 'y'\r\n", run.out);
    EXPECT_TRUE(restored);
}

// One key press that the terminal sends as several bytes is one call's
// key, and none of its bytes reaches the next read: a character of the
// locale comes back whole, an escape sequence as its first code (ESC), as
// the console gives a prefix code for such keys. Keys typed after it in the
// same burst are typeahead and stay, without echo, for the line read. A lead
// byte that the next byte cannot continue is a key of its own; that next
// byte, read to find it out, cannot go back, so the key press that it begins
// is read whole and kept for the next key, never left in pieces for the line.
TEST(ProgramKey, AKeyOfSeveralBytesIsOneKeyAndLeavesNothingBehind)
{
    const std::string utf8 = "LC_ALL=de_DE.UTF-8";
    const std::string shiftJis = "LC_ALL=ja_JP.SJIS";
    const struct {
        std::string locale;
        std::string typed;
        std::string key;
        std::string line;
    } cases[] = {
        {utf8, "\033[A", "\033", "abc"},      // Up
        {utf8, "\033OA", "\033", "abc"},      // Up, in the cursor keys' application mode
        {utf8, "\033[15~", "\033", "abc"},    // F5
        {utf8, "\033[1;5C", "\033", "abc"},   // Ctrl-Right
        {utf8, "\033[[A", "\033", "abc"},     // F1 on the Linux console
        {utf8, "\033x", "\033", "abc"},       // Alt-x
        {utf8, "\033", "\033", "abc"},        // Esc alone
        {utf8, "\033[Ay", "\033", "yabc"},    // a key typed after Up stays
        {utf8, "\033\033[A", "\033", "abc"},  // Alt-Up
        {utf8, "\033[" + std::string(40, '0') + "1~", "\033", "abc"},  // 41 parameter bytes
        {utf8, "\033[M \303\251", "\033", "abc"},         // a mouse report: three raw bytes, here like an é
        {utf8, "\303\251", "\303\251", "abc"},            // é
        {utf8, "\342\202\254y", "\342\202\254", "yabc"},  // €, then y
        {utf8, "\360\237\230\200", "\360\237\230\200", "abc"},  // a four-byte character
        {utf8, "\303a", "\303", "abc"},               // a lead byte that a cannot continue: the a is kept
        {utf8, "\303\033[A", "\303", "abc"},          // ... for the next key, an Up whole
        {shiftJis, "\x95\x5c", "\x95\x5c", "abc"},    // 表, whose second byte is a backslash
        {"LC_ALL=C", "\303\251", "\303", "\251abc"},  // in the C locale each byte is a character
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale + " " + c.typed);
        TerminalSetup setup;
        setup.environment = {"LOCPATH=" + shiftJisLocaleDirectory(), c.locale};
        ProgramRun run = runHostOnTerminalSession(
            {"k = vantrel", "x = vantrel('p: ')"},
            {{"", c.typed, [](int, int terminal) { ASSERT_TRUE(waitForKeyMode(terminal)); }},
             {"p: ", "abc\n"},
             {"x = ", ""}},
            setup);
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_NE(std::string::npos, run.out.find("k = '" + c.key + "'\r\np: abc\r\nx = '" + c.line + "'"))
            << run.out;
    }
}

// A shell that stops the host during a key wait takes the terminal back in
// its own line mode; once the host goes on, the wait is in key mode again.
TEST(ProgramKey, AKeyWaitStoppedAndContinuedIsInKeyModeAgain)
{
    auto stopAsAShellDoes = [](int child, int terminal) {
        ASSERT_TRUE(waitForKeyMode(terminal));
        kill(child, SIGSTOP);
        int waited = 0;
        waitpid(child, &waited, WUNTRACED);
        setLineMode(terminal);
        kill(child, SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    };
    ProgramRun run =
        runHostOnTerminalSession({"k = vantrel"}, {{"", "", stopAsAShellDoes}, {"", "y"}, {"k = ", ""}});
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_TRUE(shows(run, "k = 'y'")) << run.out;
}

// A key call made while the host is a job in the background: the terminal
// is the shell's then, in its line editor's mode. The module's first change
// of the terminal stops the job (SIGTTOU); once the shell has continued it in
// the foreground, in the mode it runs commands in, the key is read, and that
// mode, not the editor's, is what the next line read finds: it echoes, and
// Enter ends it.
TEST(ProgramKey, AKeyCallStartedInTheBackgroundLeavesTheTerminalAsTheHostHasIt)
{
    if (getenv("VANTREL_HOST_WRAPPER") != nullptr)
        GTEST_SKIP() << "job control under a wrapper is the wrapper's";
    std::string stops;
    ProgramRun run = runHostAsJobOfALineEditingShell(
        {"k = vantrel", "x = vantrel('p: ')"},
        {{"", "y", [](int, int terminal) { ASSERT_TRUE(waitForKeyMode(terminal)); }},
         {"p: ", "abc\r"},
         {"x = ", ""}},
        &stops);
    EXPECT_EQ("O", stops);
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_TRUE(shows(run, "k = 'y'\r\np: abc\r\nx = 'abc'")) << run.out;
}

TEST(ProgramKey, WithoutAConsoleTheCallEndsWithAnError)
{
    ProgramInput input;
    input.noTerminal = true;
    ProgramRun run = runHost({"k = vantrel"}, input);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("error: TOVRIK:vantrel:noConsole: There is no console to read a key from.\n", run.err);
}

TEST(ProgramKey, AKeyBufferThatCannotBeAllocatedIsAnError)
{
    bool restored = false;
    ProgramRun run = runHostOnTerminal({"--fail-alloc", "1", "k = vantrel"}, "", &restored);
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos,
              run.out.find(
                  "error: TOVRIK:vantrel:failedToAllocateKeyBuffer: VANTREL failed to allocate key buffer."));
    EXPECT_TRUE(restored);
}

// The key's one-character string that the host cannot make: its text is
// released all the same, and the call ends with the host's error or, where
// the host only returns null, with the module's.
TEST(ProgramKey, AKeyWhoseValueTheHostCannotMakeEndsTheCallWithNothingLeft)
{
    const std::pair<const char *, const char *> cases[] = {
        {"null", "error: TOVRIK:vantrel:failedToCreateResult: VANTREL failed to create the result."},
        {"raise", "error: HOST:outOfMemory: Out of memory."},
    };
    for (const auto &c : cases) {
        bool restored = false;
        ProgramRun run = runHostOnTerminal({"--fail-value", c.first, "k = vantrel"}, "y", &restored);
        EXPECT_EQ(1, run.status) << run.out;
        EXPECT_NE(std::string::npos, run.out.find(c.second)) << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("still allocated")) << run.out;
        EXPECT_TRUE(restored);
    }
}

}  // namespace
