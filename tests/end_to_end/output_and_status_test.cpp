// vantrel-host end to end: what it says and the status it ends with: the
// version, statements refused with the reason, numbers in any locale, blocks
// left live, output that cannot be written (full, closed, or a pipe no one
// reads), and the diary file.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

TEST(ProgramOutputAndStatus, VersionIsPrintedAndNothingRuns)
{
    const std::vector<std::string> cases[] = {{"--version"}, {"--version", "x = vantrel('never shown')"}};
    for (const auto &arguments : cases) {
        ProgramRun run = runHost(arguments, piped("x\n"));
        EXPECT_EQ(0, run.status) << arguments.size();
        EXPECT_EQ("vantrel-host " VANTREL_VERSION "\n", run.out);
        EXPECT_EQ("", run.err);
    }
}

TEST(ProgramOutputAndStatus, MalformedStatementsAreRefusedWithTheReason)
{
    const std::pair<std::string, std::string> cases[] = {
        {"vantrel(", "expected an argument at column 9"},
        {"vantrel('a',)", "expected an argument at column 13"},
        {"vantrel)", "unexpected text at column 8"},
        {"x = = vantrel", "expected a name at column 5"},
        {"[a,] = vantrel", "expected a name at column 4"},
        {"[] = vantrel", "expected a name at column 2"},
        {"vantrel('a' 'b')", "expected , or ) at column 13"},
        {"vantrel([)", "expected ] at column 10"},
        {"vantrel(nan)", "expected an argument at column 9"},
        {"", "expected a name at column 1"},
        {"\xff\xfe\x01", "expected a name at column 1"},
        {"VANTREL", "unknown command 'VANTREL' at column 8"},
        {"vantrel('" + std::string(120000, 'u'), "unterminated character array at column 120010"},
    };
    for (const auto &c : cases) {
        ProgramRun run = runHost({"x = vantrel('fine')", c.first}, piped("x\n"));
        EXPECT_EQ(2, run.status) << c.first.substr(0, 20);
        EXPECT_NE(std::string::npos, run.err.find(": " + c.second + "\n")) << run.err.substr(0, 200);
        EXPECT_NE(std::string::npos, run.err.find("usage: vantrel-host"));
        EXPECT_EQ("", run.out);  // nothing runs
    }
}

// A locale with a decimal comma changes nothing in statements or results.
TEST(ProgramOutputAndStatus, NumbersMeanTheSameInEveryLocale)
{
    ProgramInput input = piped("ok\n");
    input.environment = {"LOCPATH=" + shiftJisLocaleDirectory(), "LC_ALL=de_DE.UTF-8"};
    ProgramRun run = runHost({"x = vantrel('p: ', 1.5)", "vantrel(2.5)"}, input);
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_EQ("p: x = 'ok'\n", run.out);
    EXPECT_EQ("error: TOVRIK:vantrel:promptMustBeString: Prompt must be a string.\n", run.err);
}

// Blocks still live at the end are counted in words and get a status of
// their own, which no crash gives (on Windows abort() exits with 3).
TEST(ProgramOutputAndStatus, BlocksLeftLiveAreReportedWithAStatusOfTheirOwn)
{
    const struct {
        std::vector<std::string> statements;
        std::string report;
    } cases[] = {
        {{"x = vantrel"}, "host: 1 block still allocated\n"},
        {{"x = vantrel", "y = vantrel"}, "host: 2 blocks still allocated\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> arguments{"--module", VANTREL_LEAKY_MODULE_FILE};
        arguments.insert(arguments.end(), c.statements.begin(), c.statements.end());
        ProgramRun run = runHost(arguments, piped(""));
        EXPECT_EQ(70, run.status) << run.err;
        EXPECT_EQ(c.report, run.err);
    }
    // The call fails (its value cannot be made) and leaves its block: the
    // error's status stays.
    ProgramRun failed =
        runHost({"--module", VANTREL_LEAKY_MODULE_FILE, "--fail-value", "null", "x = vantrel"});
    EXPECT_EQ(1, failed.status) << failed.err;
    EXPECT_EQ("error: HOST:noResult: The command returned no result.\nhost: 1 block still allocated\n",
              failed.err);
    // A host that reclaims what each call left has nothing left at the end;
    // it tells how much it reclaimed, and the status is the run's own.
    ProgramRun reclaimed =
        runHost({"--reclaim-blocks", "--module", VANTREL_LEAKY_MODULE_FILE, "x = vantrel", "y = vantrel"});
    EXPECT_EQ(0, reclaimed.status) << reclaimed.err;
    EXPECT_EQ("host: 2 blocks reclaimed when their calls ended\n", reclaimed.err);
}

// Output that is lost ends the run at once, with one message that says why,
// even with --keep-going: standard output full or closed, a full diary.
TEST(ProgramOutputAndStatus, OutputThatCannotBeWrittenEndsTheRunWithOneMessage)
{
    std::string diary = temporaryPath("lost-output-diary");
    const struct {
        std::string name;
        std::string stdoutTo;
        bool stdoutClosed;
        std::string diary;
        std::string out;
        std::string err;
        bool stdoutReaderGone = false;
    } cases[] = {
        {"a full standard output", "/dev/full", false, diary, "",
         "vantrel-host: cannot write standard output: No space left on device\n"},
        {"a closed standard output", "", true, diary, "",
         "vantrel-host: cannot write standard output: Bad file descriptor\n"},
        {"a standard output that no one reads", "", false, diary, "",
         "vantrel-host: cannot write standard output: Broken pipe\n", true},
        {"a full diary", "", false, "/dev/full", "p: x = 'one'\n",
         "vantrel-host: cannot write the diary /dev/full: No space left on device\n"},
    };
    for (const auto &c : cases) {
        unlink(diary.c_str());
        ProgramInput input = piped("one\ntwo\n");
        input.stdoutTo = c.stdoutTo;
        input.stdoutClosed = c.stdoutClosed;
        input.stdoutReaderGone = c.stdoutReaderGone;
        ProgramRun run =
            runHost({"--keep-going", "--diary", c.diary, "x = vantrel('p: ')", "y = vantrel('q: ')"}, input);
        EXPECT_EQ(1, run.status) << c.name;
        EXPECT_EQ(c.out, run.out) << c.name;
        EXPECT_EQ(c.err, run.err) << c.name;
        if (c.diary == diary) {
            EXPECT_EQ("p: \n", readFile(diary)) << c.name << ": the second call never ran";
        }
    }
    unlink(diary.c_str());
}

// Reads a named pipe until text has come through it, or its writer has
// gone, or as long as a run may take.
void readPipeUntil(int descriptor, const std::string &text)
{
    std::string got;
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
        // Until a writer opens the pipe, poll tells nothing.
        struct pollfd readable = {descriptor, POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0)
            continue;
        char buffer[256];
        ssize_t length = read(descriptor, buffer, sizeof buffer);
        if (length <= 0)
            return;
        got.append(buffer, (size_t)length);
    }
}

// A diary that is a named pipe whose reader goes away between two prompts
// is a diary that cannot be written. The reader leaves once it has the
// first prompt, and only then does the first line come, so the second
// prompt finds no one to read it.
TEST(ProgramOutputAndStatus, ADiaryPipeWhoseReaderHasGoneEndsTheRunWithOneMessage)
{
    std::string diary = temporaryPath("gone-reader-diary");
    std::string lines = temporaryPath("gone-reader-lines");
    unlink(diary.c_str());
    unlink(lines.c_str());
    ASSERT_EQ(0, mkfifo(diary.c_str(), 0600));
    ASSERT_EQ(0, mkfifo(lines.c_str(), 0600));
    // Neither open waits: the diary's has no writer yet, the lines' is both.
    int diaryReader = open(diary.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int linesWriter = open(lines.c_str(), O_RDWR | O_CLOEXEC);
    std::thread reader([&] {
        readPipeUntil(diaryReader, "p: \n");
        close(diaryReader);
        EXPECT_EQ(4, write(linesWriter, "one\n", 4));
        close(linesWriter);
    });
    ProgramInput input;
    input.stdinFrom = lines;
    ProgramRun run =
        runHost({"--diary", diary, "x = vantrel('p: ')", "y = vantrel('q: ')", "z = vantrel('r: ')"}, input);
    reader.join();
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("p: x = 'one'\nq: y = [](0x0)\n", run.out) << "the third call never ran";
    EXPECT_EQ("vantrel-host: cannot write the diary " + diary + ": Broken pipe\n", run.err);
    unlink(diary.c_str());
    unlink(lines.c_str());
}

// With standard output or error closed, the diary is still a file of its
// own: neither results nor errors go into it. (valgrind, when it runs the
// program, cannot start without standard error.)
TEST(ProgramOutputAndStatus, TheDiaryNeverTakesAStandardDescriptor)
{
    std::string diary = temporaryPath("descriptor-diary");
    for (bool stdoutClosed : {true, false}) {
        if (!stdoutClosed && getenv("VANTREL_HOST_WRAPPER") != nullptr)
            continue;
        unlink(diary.c_str());
        ProgramInput input = piped("one\n");
        input.stdoutClosed = stdoutClosed;
        input.stderrClosed = !stdoutClosed;
        ProgramRun run = runHost({"--diary", diary, "x = vantrel('p: ')", "vantrel(1)"}, input);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ("p: \n", readFile(diary))
            << (stdoutClosed ? "standard output" : "standard error") << " closed";
    }
    unlink(diary.c_str());
}

TEST(ProgramOutputAndStatus, ADiaryThatCannotBeOpenedSaysWhy)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent-folder/diary", "No such file or directory"},
        {"/", "Is a directory"},
    };
    for (const auto &c : cases) {
        ProgramRun run = runHost({"--diary", c.first, "x = vantrel('p: ')"}, piped("one\n"));
        EXPECT_EQ(2, run.status);
        EXPECT_EQ("", run.out) << "nothing runs";
        EXPECT_EQ("vantrel-host: cannot open the diary " + c.first + ": " + c.second + "\n", run.err);
    }
}

}  // namespace
