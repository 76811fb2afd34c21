// vantrel-host given what a user might throw at it: statements that do not
// parse, huge and odd arguments, garbage or no usable standard input, and the
// lines typed after an interrupted wait on a terminal. Each run ends with a
// clear message or a right result, never a crash or a hang.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <unistd.h>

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

// The module file itself, every request of a prompted long line in turn, in
// a host that keeps blocks until they are freed and in one that reclaims them.
TEST(ProgramFaults, APromptedLineUnderEveryAllocationFailure)
{
    const std::string line(600, 'q');
    const std::string result = "x = '" + line + "'\n";
    const std::string allocationError = "error: TOVRIK:vantrel:failedToAllocateInputString: ";
    for (const char *blocks : {"--count-requests", "--reclaim-blocks"}) {
        SCOPED_TRACE(blocks);
        std::vector<std::string> outcomes;
        for (long failing = 1; failing <= 20; ++failing) {
            ProgramInput input;
            input.data = line + "\n";
            ProgramRun run = runHost(
                {"--count-requests", blocks, "--fail-alloc", std::to_string(failing), "x = vantrel('p: ')"}, input);
            EXPECT_EQ(std::string::npos, run.err.find("host:")) << run.err;
            std::string firstError = run.err.substr(0, run.err.find('\n'));
            outcomes.push_back(std::to_string(run.status) + " " + run.out + firstError);
            if (requestsReported(run.err) < failing)
                break;
        }
        EXPECT_EQ((std::vector<std::string>{
                      "0 " + result +
                          "warning: TOVRIK:vantrel:argErr: Input prompt not displayed due to qyArrayToString failure",
                      "1 p: " + allocationError + "VANTREL failed to allocate input string.",
                      "1 p: " + allocationError + "VANTREL failed to reallocate input string.",
                      "1 p: " + allocationError + "VANTREL failed to reallocate input string.",
                      "0 p: " + result + "allocation requests: 4",
                  }),
                  outcomes);
    }
}

TEST(ProgramFaults, MalformedStatementsAreRefusedWithTheReason)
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
TEST(ProgramFaults, NumbersMeanTheSameInEveryLocale)
{
    ProgramInput input = piped("ok\n");
    input.environment = {"LOCPATH=" + shiftJisLocaleDirectory(), "LC_ALL=de_DE.UTF-8"};
    ProgramRun run = runHost({"x = vantrel('p: ', 1.5)", "vantrel(2.5)"}, input);
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_EQ("p: x = 'ok'\n", run.out);
    EXPECT_EQ("error: TOVRIK:vantrel:promptMustBeString: Prompt must be a string.\n", run.err);
}

// One argument may hold up to 128 KiB here, all of them together some MiB.
TEST(ProgramFaults, HugePromptsAreShownWhole)
{
    std::vector<std::string> statements;
    std::string lines, expected;
    for (int i = 0; i < 14; ++i) {
        std::string prompt(130000, (char)('a' + i));
        statements.push_back("x = vantrel('" + prompt + "\\n')");
        lines += std::to_string(i) + "\n";
        expected += prompt + "\nx = '" + std::to_string(i) + "'\n";
    }
    std::string diary = temporaryPath("huge-diary");
    unlink(diary.c_str());
    statements.insert(statements.begin(), {"--diary", diary});
    ProgramRun run = runHost(statements, piped(lines));
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(expected == run.out) << run.out.size() << " bytes shown";
    EXPECT_EQ(14u * 130002u, readFile(diary).size());
    unlink(diary.c_str());
}

TEST(ProgramFaults, PromptsOfBackslashesOnlyAndOfFormatDirectives)
{
    const std::pair<std::string, std::string> cases[] = {
        {"\\", ""},  // a final backslash stands for nothing
        {"\\\\", "\\"},
        {"\\\\\\", "\\"},
        {std::string(1000, '\\'), std::string(500, '\\')},
        {std::string(1001, '\\'), std::string(500, '\\')},
        {"%s%n%n%p%x%%%", "%s%n%n%p%x%%%"},
        {"%s\\0%n", "%s"},
    };
    for (const auto &c : cases) {
        std::string diary = temporaryPath("odd-diary");
        unlink(diary.c_str());
        ProgramRun run = runHost({"--diary", diary, "x = vantrel('" + c.first + "')"}, piped("ok\n"));
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ(c.second + "x = 'ok'\n", run.out) << c.first.substr(0, 20);
        EXPECT_EQ(c.second + "\n", readFile(diary));
        unlink(diary.c_str());
    }
}

// Random bytes, NULs and carriage returns among them: every call gives a
// line or the error for a chunk that begins with NUL, and nothing is left.
TEST(ProgramFaults, BinaryGarbageOnStandardInput)
{
    std::mt19937 random(20261222);
    std::string garbage;
    for (int i = 0; i < 64 * 1024; ++i)
        garbage += (char)(random() % 256);
    std::vector<std::string> arguments{"--keep-going"};
    const int calls = 60;
    for (int i = 0; i < calls; ++i)
        arguments.push_back("x = vantrel('')");
    ProgramRun run = runHost(arguments, piped(garbage));
    EXPECT_LE(run.status, 1) << run.err.substr(0, 300);
    EXPECT_EQ(std::string::npos, run.err.find("still allocated"));
    size_t results = 0, errors = 0;
    for (size_t at = 0; (at = run.out.find("x = ", at)) != std::string::npos; at += 4)
        ++results;
    const std::string zeroLength =
        "error: TOVRIK:vantrel:zeroLengthOutputBuffer: VANTREL internal error: zero length output buffer\n";
    for (size_t at = 0; (at = run.err.find(zeroLength, at)) != std::string::npos; at += zeroLength.size())
        ++errors;
    EXPECT_EQ((size_t)calls, results + errors) << run.err.substr(0, 300);
    EXPECT_EQ(errors * zeroLength.size(), run.err.size()) << run.err.substr(0, 300);
}

TEST(ProgramFaults, StandardInputClosedOrNotReadable)
{
    std::string diary = temporaryPath("closed-diary");
    const struct {
        std::vector<std::string> options;
        bool closed;
        std::string from;
    } cases[] = {
        {{}, true, ""},                       // <&-
        {{"--diary", diary}, true, ""},       // <&-, and a diary, which never takes file 0
        {{"--no-threads"}, true, ""},
        {{}, false, "/"},                     // a directory
        {{"--no-threads"}, false, "/"},
        {{}, false, "/dev/null"},
    };
    for (const auto &c : cases) {
        ProgramInput input;
        input.stdinClosed = c.closed;
        input.stdinFrom = c.from;
        std::vector<std::string> arguments = c.options;
        arguments.push_back("x = vantrel('p: ')");
        arguments.push_back("y = vantrel('q: ')");
        ProgramRun run = runHost(arguments, input);
        EXPECT_EQ(0, run.status) << c.from << " " << run.err;
        EXPECT_EQ("p: x = [](0x0)\nq: y = [](0x0)\n", run.out) << c.from;
        unlink(diary.c_str());
    }
}

// Output that is lost ends the run at once, with one message that says why,
// even with --keep-going: standard output full or closed, a full diary.
TEST(ProgramFaults, OutputThatCannotBeWrittenEndsTheRunWithOneMessage)
{
    std::string diary = temporaryPath("lost-output-diary");
    const struct {
        std::string name;
        std::string stdoutTo;
        bool stdoutClosed;
        std::string diary;
        std::string out;
        std::string err;
    } cases[] = {
        {"a full standard output", "/dev/full", false, diary, "",
         "vantrel-host: cannot write standard output: No space left on device\n"},
        {"a closed standard output", "", true, diary, "",
         "vantrel-host: cannot write standard output: Bad file descriptor\n"},
        {"a full diary", "", false, "/dev/full", "p: x = 'one'\n",
         "vantrel-host: cannot write the diary /dev/full: No space left on device\n"},
    };
    for (const auto &c : cases) {
        unlink(diary.c_str());
        ProgramInput input = piped("one\ntwo\n");
        input.stdoutTo = c.stdoutTo;
        input.stdoutClosed = c.stdoutClosed;
        ProgramRun run = runHost({"--keep-going", "--diary", c.diary, "x = vantrel('p: ')", "y = vantrel('q: ')"},
                                 input);
        EXPECT_EQ(1, run.status) << c.name;
        EXPECT_EQ(c.out, run.out) << c.name;
        EXPECT_EQ(c.err, run.err) << c.name;
        if (c.diary == diary) {
            EXPECT_EQ("p: \n", readFile(diary)) << c.name << ": the second call never ran";
        }
    }
    unlink(diary.c_str());
}

// With standard output or error closed, the diary is still a file of its
// own: neither results nor errors go into it. (valgrind, when it runs the
// program, cannot start without standard error.)
TEST(ProgramFaults, TheDiaryNeverTakesAStandardDescriptor)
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
        EXPECT_EQ("p: \n", readFile(diary)) << (stdoutClosed ? "standard output" : "standard error") << " closed";
    }
    unlink(diary.c_str());
}

TEST(ProgramFaults, ADiaryThatCannotBeOpenedSaysWhy)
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

// A 32 MB line under a range of address-space limits: the line is read and
// returned, or its text cannot grow (the module's error), or its value
// cannot be made (the host's error), and the process never dies of it.
// Sanitizers and valgrind need an address space of their own, so the case
// runs only on the plain build.
TEST(ProgramFaults, AValueThatDoesNotFitInMemoryIsAnErrorNotACrash)
{
    if (VANTREL_TESTS_SANITIZED || getenv("VANTREL_HOST_WRAPPER") != nullptr)
        GTEST_SKIP() << "needs the plain build, without a sanitizer or valgrind";
    std::string lineFile = temporaryPath("long-line");
    {
        std::ofstream file(lineFile, std::ios::binary);
        file << std::string(32 << 20, 'm') << '\n';
    }
    const std::string outOfMemory = "error: HOST:outOfMemory: Out of memory.\n";
    const std::string noRoom =
        "error: TOVRIK:vantrel:failedToAllocateInputString: VANTREL failed to reallocate input string.\n";
    int valuesRefused = 0, linesReturned = 0;
    for (long limitMb = 24; limitMb <= 320; limitMb += 8) {
        ProgramInput input;
        input.stdinFrom = lineFile;
        input.stdoutTo = "/dev/null";
        input.addressSpaceKb = limitMb * 1024;
        ProgramRun run = runHost({"x = vantrel('')"}, input);
        std::string firstError = run.err.substr(0, run.err.find('\n') + 1);
        if (run.status == 0) {
            EXPECT_EQ("", run.err) << limitMb << " MB";
            ++linesReturned;
        } else {
            EXPECT_EQ(1, run.status) << limitMb << " MB: " << run.err;
            EXPECT_TRUE(firstError == outOfMemory || firstError == noRoom) << limitMb << " MB: " << run.err;
            valuesRefused += firstError == outOfMemory;
        }
    }
    unlink(lineFile.c_str());
    EXPECT_GT(valuesRefused, 0) << "no limit left room for the text but not for its value";
    EXPECT_GT(linesReturned, 0);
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
