// vantrel-host end to end: what a line costs the host allocator. The module
// keeps a line's text in its own memory and hands it to the host's string
// maker as it is, so a call that reads a line from a pipe, of one byte or of
// 100 KB, as it comes, asks the allocator for no more than a call that meets
// the end of the input: the prompt's text alone. On a reader thread and read
// directly (--no-threads).
#include <gtest/gtest.h>

#include <stdlib.h>

#include "tests/support/program_run.h"

namespace {

long requestsReported(const std::string &err)
{
    size_t at = err.find("allocation requests: ");
    return at == std::string::npos ? -1 : atol(err.c_str() + at + 21);
}

// The requests of one call that reads what comes into a pipe after its
// prompt, in 4 KB pieces 2 ms apart, and then the end of the input.
long requestsOfACallThatReads(const std::string &input, const std::string &result,
                              const std::vector<std::string> &options)
{
    ProgramInput piecemeal;
    piecemeal.limitSeconds = limitForAHang(10);
    piecemeal.steps = {{"p: ", input, 4096, 2000}};
    ProgramRun run = runHost(with(options, {"--count-requests", "x = vantrel('p: ')"}), piecemeal);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(run.out == "p: x = " + result + "\n") << run.out.size() << " bytes shown";
    return requestsReported(run.err);
}

TEST(ProgramHostAllocator, ALineCostsTheHostAllocatorNoRequestOfItsOwn)
{
    const std::string longLine(100 * 1024, 'r');
    for (const auto &options : bothReads) {
        SCOPED_TRACE(options.empty() ? "threaded" : "direct");
        long atTheEnd = requestsOfACallThatReads("", "[](0x0)", options);
        EXPECT_GE(atTheEnd, 0);
        EXPECT_EQ(atTheEnd, requestsOfACallThatReads("r\n", "'r'", options)) << "a line of one byte";
        EXPECT_EQ(atTheEnd, requestsOfACallThatReads(longLine + "\n", "'" + longLine + "'", options))
            << "a line of 100 KB";
    }
}

}  // namespace
