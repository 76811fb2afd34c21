// vantrel-host end to end when memory runs out: every request of the host
// allocator failing in turn, for the key and for a prompted line, and a line
// whose value does not fit in the address space. Each run ends with the
// error and leaves nothing behind, never with a crash.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

// The allocator's request count that --count-requests reported; -1 if none.
long requestsReported(const std::string &output)
{
    size_t at = output.find("allocation requests: ");
    return at == std::string::npos ? -1 : atol(output.c_str() + at + 21);
}

// Every allocator request of the single key in turn, on a terminal.
TEST(ProgramMemory, TheSingleKeyUnderEveryAllocationFailure)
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
TEST(ProgramMemory, APromptedLineUnderEveryAllocationFailure)
{
    const std::string line(600, 'q');
    const std::string result = "x = '" + line + "'\n";
    for (const char *blocks : {"--count-requests", "--reclaim-blocks"}) {
        SCOPED_TRACE(blocks);
        std::vector<std::string> outcomes;
        for (long failing = 1; failing <= 20; ++failing) {
            ProgramInput input;
            input.data = line + "\n";
            ProgramRun run = runHost(
                {"--count-requests", blocks, "--fail-alloc", std::to_string(failing), "x = vantrel('p: ')"},
                input);
            EXPECT_EQ(std::string::npos, run.err.find("host:")) << run.err;
            std::string firstError = run.err.substr(0, run.err.find('\n'));
            outcomes.push_back(std::to_string(run.status) + " " + run.out + firstError);
            if (requestsReported(run.err) < failing)
                break;
        }
        // The line's text is the module's own memory: only the prompt asks
        // the host allocator for a block.
        EXPECT_EQ((std::vector<std::string>{
                      "0 " + result +
                          "warning: TOVRIK:vantrel:argErr: Input prompt not displayed due to qyArrayToString "
                          "failure",
                      "0 p: " + result + "allocation requests: 1",
                  }),
                  outcomes);
    }
}

// A 32 MB line under a range of address-space limits: the line is read and
// returned, or its text cannot grow (the module's error), or its value cannot
// be made (the host's error), and the process never dies of it.
// Sanitizers and valgrind need an address space of their own, so the case
// runs only on the plain build.
TEST(ProgramMemory, AValueThatDoesNotFitInMemoryIsAnErrorNotACrash)
{
    if (VANTREL_TESTS_SANITIZED || getenv("VANTREL_HOST_WRAPPER") != nullptr)
        GTEST_SKIP() << "needs the plain build, without a sanitizer or valgrind";
    std::string lineFile = temporaryPath("long-line");
    {
        std::ofstream file(lineFile, std::ios::binary);
        file << std::string(32 << 20, 'm') << '\n';
    }
    const std::string outOfMemory = "error: HOST:outOfMemory: Out of memory.\n";
    const std::string noRoom = "error: TOVRIK:vantrel:failedToAllocateInputString: VANTREL failed to "
                               "reallocate input string.\n";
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

}  // namespace
