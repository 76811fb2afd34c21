// vantrel-host end to end: the host's loop keeps its turn while a call reads
// a long line. Its timer events run and its interrupt is honoured during the
// read of a 100 MB line from a file, and a call that a host event makes while
// another waits in the middle of a long line from a pipe takes that line.
#include <gtest/gtest.h>

#include <fstream>
#include <stdio.h>
#include <stdlib.h>

#include "tests/support/program_run.h"

namespace {

// A file of one 100 MB line, made once for the suite.
class ProgramLoopTurnsInAFile : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        longLine = new std::string(100 * 1000 * 1000, 'f');
        path = new std::string(temporaryPath("hundred-megabyte-line"));
        std::ofstream file(*path, std::ios::binary);
        file << *longLine << '\n';
    }
    static void TearDownTestSuite()
    {
        remove(path->c_str());
        delete path;
        delete longLine;
    }
    static ProgramInput fromTheFile()
    {
        ProgramInput input;
        input.stdinFrom = *path;
        input.limitSeconds = limitForAHang(20);
        return input;
    }
    static std::string *longLine;
    static std::string *path;
};

std::string *ProgramLoopTurnsInAFile::longLine = nullptr;
std::string *ProgramLoopTurnsInAFile::path = nullptr;

long timerEventsReported(const std::string &err)
{
    size_t at = err.find("timer events: ");
    return at == std::string::npos ? -1 : atol(err.c_str() + at + 14);
}

// The read takes many ticks of 10 ms; the loop runs during it, so a timer
// event that falls due then runs.
TEST_F(ProgramLoopTurnsInAFile, TimerEventsRunDuringTheReadOfALongLine)
{
    ProgramRun run = runHost({"--tick", "10", "x = vantrel('')"}, fromTheFile());
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(run.out == "x = '" + *longLine + "'\n") << run.out.size() << " bytes shown";
    EXPECT_GE(timerEventsReported(run.err), 1) << run.err;
}

// An interrupt in the loop's first run, a turn that the read gives it, ends
// the call during its read, and the next call gets the whole line, what the
// first had read of it too.
TEST_F(ProgramLoopTurnsInAFile, AnInterruptEndsTheReadOfALongLineAndTheNextCallGetsItWhole)
{
    ProgramRun run = runHost(
        {"--keep-going", "--interrupt-in-run", "1", "x = vantrel('')", "y = vantrel('')"}, fromTheFile());
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_EQ(0u, run.err.find("error: HOST:interrupted: Interrupted.\n")) << run.err;
    EXPECT_TRUE(run.out == "y = '" + *longLine + "'\n") << run.out.size() << " bytes shown";
}

// A 300 KB line comes into a pipe over half a second; 250 ms after the start,
// while the first call waits in the middle of it, a host event makes a call
// of its own, which takes that line, as a call from an event takes the first
// line. The writer answers each result: only once the event's call has
// returned does the next line come, for the waiting call, so a call that
// returns nothing until its input ends waits for ever.
TEST(ProgramLoopTurnsInAPipe, ACallFromAHostEventTakesTheLongLineAnotherWaitsInTheMiddleOf)
{
    const std::string longLine(300 * 1024, 'p');
    ProgramInput input;
    input.limitSeconds = limitForAHang(5);
    input.steps = {{"x: ", longLine + "\n", 4096, 6500}, {"y = '", "second\n"}};
    ProgramRun run = runHost({"--event-after", "250", "y = vantrel('y: ')", "x = vantrel('x: ')"}, input);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(run.out == "x: y: y = '" + longLine + "'\nx = 'second'\n")
        << run.out.size() << " bytes shown: " << run.out.substr(0, 20) << "...";
}

}  // namespace
