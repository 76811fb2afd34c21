// vantrel-host end to end: what the module has read is never dropped. A call
// that an interrupt ends keeps what it had read of its line for the next
// call, and a key call keeps the bytes after its key: a long line arriving in
// a pipe across interrupts, in each style of host error; the part of a line
// typed before Ctrl-C at a terminal without line mode; and a key whose next
// byte cannot continue it.
#include <gtest/gtest.h>

#include <termios.h>

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

const char interruptedLine[] = "error: HOST:interrupted: Interrupted.";

// The texts that the calls returned, in order; the empty doubles left out.
std::vector<std::string> linesReturned(const std::string &out)
{
    std::vector<std::string> lines;
    for (size_t at = out.find("x = '"); at != std::string::npos; at = out.find("x = '", at)) {
        size_t end = out.find("'\n", at + 5);
        if (end == std::string::npos)
            break;
        lines.push_back(out.substr(at + 5, end - at - 5));
        at = end;
    }
    return lines;
}

std::string summary(const std::vector<std::string> &lines)
{
    std::string told = std::to_string(lines.size()) + " lines:";
    for (const std::string &line : lines)
        told += " " + std::to_string(line.size()) + " bytes '" + line.substr(0, 12) + "'";
    return told;
}

// A 200 KB line, longer than a pipe holds, comes in 4 KB pieces a
// millisecond apart while the host interrupts the calls that wait for it
// (any run of the loop that lasts 30 ms, or once, by Ctrl-C, in the middle
// of the line). The calls go on after each interrupt: the first that
// returns a line returns all of it, and the next the line after.
TEST(ProgramNothingDropped, ALongLineArrivingAcrossInterruptsComesWhole)
{
    const std::string longLine(200 * 1024, 'l');
    const struct {
        const char *name;
        std::vector<std::string> options;
        int interruptAfterPiece;
    } interruptions[] = {
        {"every 30 ms of a wait", {"--interrupt-after", "30"}, 0},
        {"Ctrl-C in the middle of the line", {}, 20},
    };
    for (const char *style : {"exception", "jump"}) {
        for (const auto &interruption : interruptions) {
            SCOPED_TRACE(std::string(style) + ", " + interruption.name);
            std::vector<std::string> arguments = {"--host-errors", style, "--keep-going"};
            arguments.insert(arguments.end(), interruption.options.begin(), interruption.options.end());
            arguments.insert(arguments.end(), 30, "x = vantrel('')");
            ProgramInput input;
            input.limitSeconds = limitForAHang(10);
            input.steps = {{"", longLine + "\nafter\n", 4096, 1000, interruption.interruptAfterPiece}};
            ProgramRun run = runHost(arguments, input);
            std::vector<std::string> lines = linesReturned(run.out);
            EXPECT_TRUE(lines == (std::vector<std::string>{longLine, "after"})) << summary(lines);
            if (interruption.interruptAfterPiece > 0) {
                EXPECT_NE(std::string::npos, run.err.find(interruptedLine)) << "Ctrl-C interrupted nothing";
            }
            EXPECT_EQ(std::string::npos, run.err.find("host:")) << run.err;
        }
    }
}

void withoutLineMode(struct termios *settings)
{
    settings->c_lflag &= ~(tcflag_t)ICANON;
    settings->c_cc[VMIN] = 1;
    settings->c_cc[VTIME] = 0;
}

// At a terminal without line mode (stty -icanon, its signal keys on) the
// keys typed come to the module as they are typed. Ctrl-C ends the call
// once it has read "abc" of its line (its echo shown, the terminal holds
// none of it); the next call's line begins with it. A
// line typed once "next" shows ends a second call that has lost the line.
TEST(ProgramNothingDropped, WhatWasTypedBeforeCtrlCBeginsTheNextCallsLine)
{
    TerminalSetup setup;
    setup.adjustSettings = withoutLineMode;
    ProgramRun run = runHostOnTerminalSession(
        {"--keep-going", "x = vantrel('a: ')", "y = vantrel('b: ')"},
        {{"a: ", "abc"},
         {"abc", "\x03", [](int, int terminal) { EXPECT_TRUE(waitUntilTypedBytesAreRead(terminal)); }},
         {"b: ", "next\r"},
         {"next", "after\r"},
         {"y = ", ""}},
        setup);
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_TRUE(shows(run, interruptedLine)) << run.out;
    EXPECT_TRUE(shows(run, "y = 'abcnext'")) << run.out;
}

// A lead byte of the locale's characters and a byte that cannot continue it,
// arriving together, are two key presses: the lead byte is the first call's
// key, and the byte read after it, to tell, is the next call's. A key typed
// once the first result shows ends a second call that finds nothing kept.
TEST(ProgramNothingDropped, ALeadByteAndAByteThatCannotContinueItAreTwoKeys)
{
    const struct {
        std::string typed;
        std::string second;
    } cases[] = {
        {"\303a", "a"}, {"\303\303\251", "\303\251"},  // a lead byte, then a whole é
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.second);
        TerminalSetup setup;
        setup.environment = {"LOCPATH=" + shiftJisLocaleDirectory(), "LC_ALL=de_DE.UTF-8"};
        ProgramRun run = runHostOnTerminalSession(
            {"k1 = vantrel", "k2 = vantrel"},
            {{"", c.typed, [](int, int terminal) { ASSERT_TRUE(waitForKeyMode(terminal)); }},
             {"k1 = ", "z"},
             {"k2 = ", ""}},
            setup);
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_TRUE(shows(run, "k1 = '\303'\r\n")) << run.out;
        EXPECT_TRUE(shows(run, "k2 = '" + c.second + "'\r\n")) << run.out;
    }
}

}  // namespace
