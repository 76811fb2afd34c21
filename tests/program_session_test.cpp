// vantrel-host in a long session, as a user at a terminal and the tools
// around the host meet it: an end of input typed on a terminal, a host put
// in the background, standard input that is non-blocking, write-only or
// fails in the middle of a line, a key wait that a shell stops and continues
// or that starts in the background, a terminal resized during a wait or left
// without a minimum read, a non-blocking standard output, and the module
// unloaded while a reader it gave up on still reads. Each case runs with a
// reader thread and, where it applies, with the direct read (--no-threads).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>

#include "tests/program_run.h"
#include "tests/test_support.h"

namespace {

const std::vector<std::vector<std::string>> bothReads = {{}, {"--no-threads"}};

std::vector<std::string> with(std::vector<std::string> options, const std::vector<std::string> &statements)
{
    options.insert(options.end(), statements.begin(), statements.end());
    return options;
}

bool shows(const ProgramRun &run, const std::string &text) { return run.out.find(text) != std::string::npos; }

// Ctrl-D ends the read it is typed into, and the next call waits again.
TEST(ProgramSession, OneEndOfInputOnATerminalEndsOneRead)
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
TEST(ProgramSession, AHostInTheBackgroundIsStoppedUntilItIsInTheForeground)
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

TEST(ProgramSession, StandardInputThatIsNoSourceEndsTheReadAtOnce)
{
    for (const auto &options : bothReads) {
        SCOPED_TRACE(options.empty() ? "threaded" : "direct");
        ProgramInput input;
        input.stdinIsStdout = true;  // open for writing only
        input.limitSeconds = 20;
        ProgramRun run = runHost(with(options, {"x = vantrel('p: ')"}), input);
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ("p: x = [](0x0)\n", run.out);
    }
}

TEST(ProgramSession, ANonBlockingPipeGivesTheLineWholeWhenItComesInPieces)
{
    for (const auto &options : bothReads) {
        SCOPED_TRACE(options.empty() ? "threaded" : "direct");
        ProgramInput input;
        input.stdinNonBlocking = true;
        input.data = "hel";
        input.laterWrites = {{300, "lo\n"}};
        ProgramRun run = runHost(with(options, {"x = vantrel('p: ')", "y = vantrel('q: ')"}), input);
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ("p: x = 'hello'\nq: y = [](0x0)\n", run.out);
    }
}

// A read that fails in the middle of a line takes the rest of that line with
// it: the next call gets the next line.
TEST(ProgramSession, AfterAReadFailsMidLineTheNextCallGetsTheNextLine)
{
    for (const auto &options : bothReads) {
        SCOPED_TRACE(options.empty() ? "threaded" : "direct");
        ProgramInput input;
        input.data = std::string(1000, 'y') + "\nsecond\n";
        // Requests: the prompt, 256 bytes, then 511.
        ProgramRun run = runHost(with(options, {"--keep-going", "--fail-alloc", "3",
                                                  "x = vantrel('p: ')", "y = vantrel('q: ')",
                                                  "z = vantrel('r: ')"}),
                                 input);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ("error: TOVRIK:vantrel:failedToAllocateInputString: VANTREL failed to reallocate input string.\n",
                  run.err);
        EXPECT_EQ("p: q: y = 'second'\nr: z = [](0x0)\n", run.out);
    }
}

void setLineMode(int terminal)
{
    struct termios settings;
    tcgetattr(terminal, &settings);
    settings.c_lflag |= ICANON | ECHO | ISIG;
    settings.c_iflag |= ICRNL;
    tcsetattr(terminal, TCSANOW, &settings);
}

// A shell that stops the host during a key wait takes the terminal back in
// its own line mode; once the host goes on, the wait is in key mode again.
TEST(ProgramSession, AKeyWaitStoppedAndContinuedIsInKeyModeAgain)
{
    ProgramRun run = runHostOnTerminalSession(
        {"k = vantrel"},
        {{"", "", [](int child, int terminal) {
              ASSERT_TRUE(waitForKeyMode(terminal));
              kill(child, SIGSTOP);
              int waited = 0;
              waitpid(child, &waited, WUNTRACED);
              setLineMode(terminal);
              kill(child, SIGCONT);
              std::this_thread::sleep_for(std::chrono::milliseconds(500));
          }},
         {"", "y"},
         {"k = ", ""}});
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_TRUE(shows(run, "k = 'y'")) << run.out;
}

// A key call made while the host is a job in the background: the terminal
// is the shell's then, in its line editor's mode. The module's first change
// of the terminal stops the job (SIGTTOU); once the shell has continued it in
// the foreground, in the mode it runs commands in, the key is read, and that
// mode, not the editor's, is what the next line read finds: it echoes, and
// Enter ends it.
TEST(ProgramSession, AKeyCallStartedInTheBackgroundLeavesTheTerminalAsTheHostHasIt)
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

// A host that handles resizes, its terminal resized during the wait: a
// handled signal ends neither the key wait (poll is never restarted, even
// with SA_RESTART) nor the direct read of a line (the read is, without it).
TEST(ProgramSession, ATerminalResizedDuringAWaitDoesNotEndIt)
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
            c.arguments, {{key ? "" : "p: ", c.typed, [key](int, int terminal) {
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

void setNoMinimumRead(struct termios *settings)
{
    settings->c_lflag &= ~(tcflag_t)ICANON;
    settings->c_cc[VMIN] = 0;
    settings->c_cc[VTIME] = 0;
}

// A terminal that its parent left without line mode and with no minimum
// read (stty -icanon min 0 time 0): a read that finds nothing yet returns no
// bytes, which is no end of input. Both reads wait for the line.
TEST(ProgramSession, ATerminalWithoutAMinimumReadWaitsForTheLine)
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

// The prompt is the module's output: on a non-blocking pipe that the reader
// empties only later, all of it arrives.
TEST(ProgramSession, APromptOnANonBlockingOutputArrivesWhole)
{
    const std::string prompt(100000, 'a');
    ProgramInput input;
    input.data = "ok\n";
    input.stdoutNonBlocking = true;
    input.readOutputAfterMs = 500;
    ProgramRun run = runHost({"x = vantrel('" + prompt + "')"}, input);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(prompt + "x = 'ok'\n", run.out);
}

// The host unloads the module while the reader of an interrupted call is in
// the middle of a line; that reader finishes, and the module, loaded again,
// reads the next line.
TEST(ProgramSession, TheModuleUnloadedWhileAnAbandonedReaderReadsAndLoadedAgain)
{
    ProgramInput input;
    input.data = "par";
    input.interruptAfterMs = 200;
    input.laterWrites = {{500, "tial\n"}, {1300, "next\n"}};
    ProgramRun run = runHost(
        {"--keep-going", "x = vantrel('p: ')", "clear vantrel", "pause(0.6)", "y = vantrel('q: ')"}, input);
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_EQ("error: HOST:interrupted: Interrupted.\n", run.err);
    EXPECT_EQ("p: q: y = 'next'\n", run.out);
}

// The host's errors ended as C++ exceptions or as long jumps of the C
// runtime. A jump runs nothing of the module on its way, so a wait that it
// ends leaves its reader uninformed; that reader reads nothing all the same,
// since no call lets it, and the next call gets the line that comes.
TEST(ProgramSession, EachStyleOfHostErrorEndsTheCall)
{
    for (const char *style : {"exception", "jump"}) {
        SCOPED_TRACE(style);
        ProgramInput line;
        line.data = "a\n";
        ProgramRun run =
            runHost({"--host-errors", style, "--keep-going", "vantrel(1)", "x = vantrel('p: ')"}, line);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ("error: TOVRIK:vantrel:promptMustBeString: Prompt must be a string.\n", run.err);
        EXPECT_EQ("p: x = 'a'\n", run.out);

        ProgramInput input;
        input.interruptAfterMs = 200;
        input.laterWrites = {{500, "one\n"}};
        for (bool reclaimed : {false, true}) {
            SCOPED_TRACE(reclaimed ? "blocks reclaimed" : "blocks kept");
            std::vector<std::string> arguments = {"--host-errors", style, "--keep-going", "x = vantrel('p: ')",
                                                  "y = vantrel('q: ')"};
            if (reclaimed)
                arguments.insert(arguments.begin(), "--reclaim-blocks");
            ProgramRun interrupted = runHost(arguments, input);
            EXPECT_EQ(1, interrupted.status);
            EXPECT_EQ("error: HOST:interrupted: Interrupted.\n", interrupted.err);
            EXPECT_EQ("p: q: y = 'one'\n", interrupted.out);
        }
    }
}

}  // namespace
