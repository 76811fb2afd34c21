// vantrel-host end to end: each style in which a host ends an invocation,
// a module that cannot be loaded, and the module unloaded while a reader that
// its call gave up on still reads.
#include <gtest/gtest.h>

#include "tests/support/program_run.h"

namespace {

// The host's errors ended as C++ exceptions or as long jumps of the C
// runtime. A jump runs nothing of the module on its way, so a wait that it
// ends leaves its reader uninformed; that reader reads nothing all the same,
// since no call lets it, and the next call gets the line that comes.
TEST(ProgramHostErrors, EachStyleOfHostErrorEndsTheCall)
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
            std::vector<std::string> arguments = {"--host-errors", style, "--keep-going",
                                                  "x = vantrel('p: ')", "y = vantrel('q: ')"};
            if (reclaimed)
                arguments.insert(arguments.begin(), "--reclaim-blocks");
            ProgramRun interrupted = runHost(arguments, input);
            EXPECT_EQ(1, interrupted.status);
            EXPECT_EQ("error: HOST:interrupted: Interrupted.\n", interrupted.err);
            EXPECT_EQ("p: q: y = 'one'\n", interrupted.out);
        }
    }
}

// The host unloads the module after an interrupted call had read part of a
// long line: unloading ends the reader and what the module kept, that part
// of the line with it, and the module, loaded again, reads the rest of that
// line and then the next.
TEST(ProgramHostErrors, TheModuleUnloadedAfterAnInterruptedCallAndLoadedAgain)
{
    ProgramInput input;
    input.data = std::string(40000, 'p');
    input.interruptAfterMs = 200;
    input.laterWrites = {{500, "artial\n"}, {1300, "next\n"}};
    ProgramRun run = runHost(
        {"--keep-going", "x = vantrel('p: ')", "clear vantrel", "pause(0.6)", "y = vantrel('q: ')"}, input);
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_EQ("error: HOST:interrupted: Interrupted.\n", run.err);
    EXPECT_EQ("p: q: y = 'artial'\n", run.out);
}

TEST(ProgramHostErrors, AModuleThatCannotBeLoadedIsReported)
{
    ProgramRun run = runHost({"--module", "/nonexistent/vantrel.so", "vantrel"});
    EXPECT_EQ(2, run.status);
    EXPECT_NE(std::string::npos, run.err.find("cannot load the module"));
}

}  // namespace
