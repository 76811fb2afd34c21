// vantrel-host end to end: what the module's reader does between calls. One
// reader, kept from call to call, serves a script that reads line after
// line, not one reader a call; and once a call has ended, interrupted in the
// middle of a line, no reader of the module reads standard input: the keys
// typed at the host's own prompt afterwards are the host's.
#include <gtest/gtest.h>

#include <functional>
#include <stdlib.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "tests/support/program_run.h"

namespace {

long threadStartsReported(const std::string &err)
{
    size_t at = err.find("thread starts: ");
    return at == std::string::npos ? -1 : atol(err.c_str() + at + 15);
}

// Fifty lines one at a time: the writer writes each only once the result of
// the one before shows, so every call waits for its line.
TEST(ProgramReaderBetweenCalls, OneReaderServesLineAfterLine)
{
    const int lines = 50;
    std::vector<std::string> arguments = {"--count-thread-starts"};
    ProgramInput input;
    input.limitSeconds = limitForAHang(20);
    std::string expected;
    for (int i = 1; i <= lines; ++i) {
        std::string line = "line" + std::to_string(i);
        arguments.push_back("x = vantrel('')");
        input.steps.push_back({i == 1 ? "" : "x = 'line" + std::to_string(i - 1) + "'\n", line + "\n"});
        expected += "x = '" + line + "'\n";
    }
    ProgramRun run = runHost(arguments, input);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(expected, run.out);
    long starts = threadStartsReported(run.err);
    EXPECT_GE(starts, 0) << run.err;
    EXPECT_LE(starts, 2) << run.err;
}

// Once the host reads its keys in its line editor's mode, types them one at
// a time, as a person does, each read before the next comes.
std::function<void(int, int)> typedAtTheHostsPrompt(const std::string &keys)
{
    return [keys](int, int terminal) {
        struct termios seen;
        EXPECT_TRUE(waitForLineEditingMode(terminal, &seen));
        for (char key : keys) {
            EXPECT_EQ(1, write(terminal, &key, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
}

void withoutLineMode(struct termios *settings)
{
    settings->c_lflag &= ~(tcflag_t)ICANON;
    settings->c_cc[VMIN] = 1;
    settings->c_cc[VTIME] = 0;
}

// "abc" typed into a call's wait (its echo awaited), then Ctrl-C, which ends
// the call, and then
// two command lines typed at the host's own prompt: the host reads both,
// exactly. At a
// terminal in line mode Ctrl-C comes a moment after "abc", which the module
// cannot see in a line not yet ended, and the terminal drops it; without line
// mode it comes once the module has read "abc", which it may keep for its
// next call. Either way "abc" is not the host's.
TEST(ProgramReaderBetweenCalls, KeysTypedAtTheHostsPromptAfterAnInterruptedCallAreTheHosts)
{
    const struct {
        const char *name;
        void (*adjustSettings)(struct termios *);
        std::function<void(int, int)> beforeCtrlC;
    } terminals[] = {
        {"in line mode", nullptr,
         [](int, int) { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }},
        {"without line mode", withoutLineMode,
         [](int, int terminal) { EXPECT_TRUE(waitUntilTypedBytesAreRead(terminal)); }},
    };
    for (const auto &terminal : terminals) {
        SCOPED_TRACE(terminal.name);
        TerminalSetup setup;
        setup.adjustSettings = terminal.adjustSettings;
        ProgramRun run =
            runHostOnTerminalSession({"--keep-going", "x = vantrel('a: ')", "y = hostline", "z = hostline"},
                                     {{"a: ", "abc"},
                                      {"abc", "\x03", terminal.beforeCtrlC},
                                      {"Interrupted.", "", typedAtTheHostsPrompt("cmd1\r")},
                                      {"y = ", "", typedAtTheHostsPrompt("cmd2\r")}},
                                     setup);
        EXPECT_EQ(1, run.status) << run.out;
        EXPECT_TRUE(shows(run, "y = 'cmd1'\r\n")) << run.out;
        EXPECT_TRUE(shows(run, "z = 'cmd2'\r\n")) << run.out;
    }
}

}  // namespace
