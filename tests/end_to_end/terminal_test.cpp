// vantrel-host at a terminal in a long session: an end of input typed, a host
// put in the background, the terminal resized during a wait or left by its
// parent without a minimum read. Each case runs with a reader thread and,
// where it applies, with the direct read (--no-threads).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

void resizeRepeatedly(int terminal)
{
    for (unsigned short columns = 81; columns <= 86; ++columns) {
        struct winsize size = {};
        size.ws_row = 24;
        size.ws_col = columns;
        ioctl(terminal, TIOCSWINSZ, &size);  // SIGWINCH to the program
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void setNoMinimumRead(struct termios *settings)
{
    settings->c_lflag &= ~(tcflag_t)ICANON;
    settings->c_cc[VMIN] = 0;
    settings->c_cc[VTIME] = 0;
}

// Ctrl-D ends the read it is typed into, and the next call waits again.
TEST(ProgramTerminal, OneEndOfInputOnATerminalEndsOneRead)
{
    for (const auto &options : bothReads) {
        SCOPED_TRACE(options.empty() ? "threaded" : "direct");
        ProgramRun run = runHostOnTerminalSession(
            with(options, {"x = vantrel('One: ')", "y = vantrel('Two: ')", "z = vantrel('Three: ')"}),
            {{"One: ", "\x04"}, {"Two: ", "abc\x04\x04"}, {"Three: ", "three\n"}, {"z = ", ""}});
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_TRUE(shows(run, "x = [](0x0)")) << run.out;
        EXPECT_TRUE(shows(run, "y = 'abc'")) << run.out;
        EXPECT_TRUE(shows(run, "z = 'three'")) << run.out;
    }
}

// A job in the background that reads the terminal is stopped until it is in
// the foreground again, and then reads its line.
TEST(ProgramTerminal, AHostInTheBackgroundIsStoppedUntilItIsInTheForeground)
{
    // valgrind catches every signal itself, and a read of the terminal from
    // the background then fails with EIO, with or without a reader thread.
    if (getenv("VANTREL_HOST_WRAPPER") != nullptr)
        GTEST_SKIP() << "job control under a wrapper is the wrapper's";
    for (const auto &options : bothReads) {
        SCOPED_TRACE(options.empty() ? "threaded" : "direct");
        bool stopped = false;
        ProgramRun run = runHostInTheBackground(with(options, {"x = vantrel('P: ')"}), "line\n", &stopped);
        EXPECT_TRUE(stopped) << run.out;
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_TRUE(shows(run, "x = 'line'")) << run.out;
    }
}

// A host that handles resizes, its terminal resized during the wait: a
// handled signal ends neither the key wait (poll is never restarted, even
// with SA_RESTART) nor the direct read of a line (the read is, without it).
TEST(ProgramTerminal, ATerminalResizedDuringAWaitDoesNotEndIt)
{
    const struct {
        std::vector<std::string> arguments;
        const char *typed;
        const char *result;
    } cases[] = {
        {{"--resize-handler", "restart", "k = vantrel"}, "y", "k = 'y'"},
        {{"--resize-handler", "interrupt", "k = vantrel"}, "y", "k = 'y'"},
        {{"--resize-handler", "interrupt", "x = vantrel('p: ')"}, "abc\n", "x = 'abc'"},
        {{"--resize-handler", "interrupt", "--no-threads", "x = vantrel('p: ')"}, "abc\n", "x = 'abc'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments[1] + " " + c.arguments.back());
        bool key = c.arguments.back() == "k = vantrel";
        ProgramRun run = runHostOnTerminalSession(
            c.arguments, {{key ? "" : "p: ", c.typed,
                           [key](int, int terminal) {
                               if (key)
                                   ASSERT_TRUE(waitForKeyMode(terminal));
                               else
                                   std::this_thread::sleep_for(std::chrono::milliseconds(100));
                               resizeRepeatedly(terminal);
                           }},
                          {"resize signals: ", ""}});
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_TRUE(shows(run, c.result)) << run.out;
        EXPECT_FALSE(shows(run, "resize signals: 0")) << run.out;
    }
}

// A terminal that its parent left without line mode and with no minimum
// read (stty -icanon min 0 time 0): a read that finds nothing yet returns no
// bytes, which is no end of input. Both reads wait for the line.
TEST(ProgramTerminal, ATerminalWithoutAMinimumReadWaitsForTheLine)
{
    for (const auto &options : bothReads) {
        SCOPED_TRACE(options.empty() ? "threaded" : "direct");
        TerminalSetup setup;
        setup.adjustSettings = setNoMinimumRead;
        ProgramRun run = runHostOnTerminalSession(
            with(options, {"x = vantrel('p: ')"}),
            {{"p: ", "h"},
             {"h", "ello\n", [](int, int) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }},
             {"x = ", ""}},
            setup);
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_TRUE(shows(run, "x = 'hello'")) << run.out;
    }
}

}  // namespace
