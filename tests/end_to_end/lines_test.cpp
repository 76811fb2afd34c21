// vantrel-host end to end: the line that comes back, of any length and any
// bytes, read on a reader thread or directly, from standard input that is
// garbage, closed, no source, non-blocking, or failing in the middle of a
// line.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <unistd.h>

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

TEST(ProgramLines, LinesOfAnyLengthComeBackWhole)
{
    const std::pair<std::string, std::string> cases[] = {
        {std::string(255, 'a') + "\n", std::string(255, 'a')},
        {std::string(256, 'b') + "\n", std::string(256, 'b')},
        {std::string(600, 'c') + "\n", std::string(600, 'c')},
        {std::string(5 << 20, 'd') + "\n", std::string(5 << 20, 'd')},
    };
    for (const auto &c : cases) {
        ProgramRun run = runHost({"x = vantrel('')"}, piped(c.first));
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_TRUE(run.out == "x = '" + c.second + "'\n") << run.out.substr(0, 40);
    }
}

TEST(ProgramLines, WithoutThreadsTheLineIsStillRead)
{
    ProgramRun run =
        runHost({"--no-threads", "x = vantrel('p: ')", "y = vantrel('q: ')"}, piped("first\nsecond\n"));
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("p: x = 'first'\nq: y = 'second'\n", run.out);
}

// Random bytes, NULs and carriage returns among them: every call gives a
// line or the error for a chunk that begins with NUL, and nothing is left.
TEST(ProgramLines, BinaryGarbageOnStandardInput)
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

TEST(ProgramLines, StandardInputClosedOrNotReadable)
{
    std::string diary = temporaryPath("closed-diary");
    const struct {
        std::vector<std::string> options;
        bool closed;
        std::string from;
    } cases[] = {
        {{}, true, ""},                  // <&-
        {{"--diary", diary}, true, ""},  // <&-, and a diary, which never takes file 0
        {{"--no-threads"}, true, ""},
        {{}, false, "/"},  // a directory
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

TEST(ProgramLines, StandardInputThatIsNoSourceEndsTheReadAtOnce)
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

TEST(ProgramLines, ANonBlockingPipeGivesTheLineWholeWhenItComesInPieces)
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

// A read that fails takes the rest of its line with it: the next call gets
// the next line. Here a 32 MB line whose text cannot grow in a small address
// space, read from a file and from a pipe, with a reader thread and without.
// Sanitizers and valgrind need an address space of their own, so the case
// runs only on the plain build.
TEST(ProgramLines, AfterAReadFailsTheNextCallGetsTheNextLine)
{
    if (VANTREL_TESTS_SANITIZED || getenv("VANTREL_HOST_WRAPPER") != nullptr)
        GTEST_SKIP() << "needs the plain build, without a sanitizer or valgrind";
    const std::string reallocate = "error: TOVRIK:vantrel:failedToAllocateInputString: VANTREL failed to "
                                   "reallocate input string.\n";
    std::string lineFile = temporaryPath("line-too-long");
    {
        std::ofstream file(lineFile, std::ios::binary);
        file << std::string(32 << 20, 'y') << "\nsecond\n";
    }
    for (bool fromFile : {true, false}) {
        for (bool direct : {false, true}) {
            SCOPED_TRACE(std::string(fromFile ? "file" : "pipe") + (direct ? ", direct" : ", threaded"));
            ProgramInput input;
            if (fromFile)
                input.stdinFrom = lineFile;
            else
                input.data = std::string(32 << 20, 'y') + "\nsecond\n";
            input.addressSpaceKb = 24 * 1024;
            ProgramRun run = runHost(
                with(direct ? std::vector<std::string>{"--no-threads"} : std::vector<std::string>{},
                     {"--keep-going", "x = vantrel('p: ')", "y = vantrel('q: ')", "z = vantrel('r: ')"}),
                input);
            EXPECT_EQ(1, run.status);
            EXPECT_EQ(reallocate, run.err);
            EXPECT_EQ("p: q: y = 'second'\nr: z = [](0x0)\n", run.out);
        }
    }
    unlink(lineFile.c_str());
}

}  // namespace
