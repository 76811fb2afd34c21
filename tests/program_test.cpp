// vantrel-host end to end, with piped standard input: what a user sees on
// standard output and error, the diary file, exit statuses, the options,
// long lines, Shift_JIS prompts and interrupts.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/program_run.h"
#include "tests/test_support.h"

namespace {

// The table of shared cases (program_table_test.cpp) checks what standard
// output and error hold; the diary is a file of its own.
TEST(Program, TheDiaryHoldsThePromptAlone)
{
    std::string diary = temporaryPath("diary");
    unlink(diary.c_str());
    ProgramRun run = runHost({"--diary", diary, "name = vantrel('Name: ')"}, piped("Bob\n"));
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("Name: name = 'Bob'\n", run.out);
    EXPECT_EQ("", run.err);
    EXPECT_EQ("Name: \n", readFile(diary));
    unlink(diary.c_str());
}

TEST(Program, LinesOfAnyLengthComeBackWhole)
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

TEST(Program, VersionIsPrintedAndNothingRuns)
{
    const std::vector<std::string> cases[] = {{"--version"}, {"--version", "x = vantrel('never shown')"}};
    for (const auto &arguments : cases) {
        ProgramRun run = runHost(arguments, piped("x\n"));
        EXPECT_EQ(0, run.status) << arguments.size();
        EXPECT_EQ("vantrel-host " VANTREL_VERSION "\n", run.out);
        EXPECT_EQ("", run.err);
    }
}

TEST(Program, WithoutThreadsTheLineIsStillRead)
{
    ProgramRun run = runHost({"--no-threads", "x = vantrel('p: ')", "y = vantrel('q: ')"},
                             piped("first\nsecond\n"));
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("p: x = 'first'\nq: y = 'second'\n", run.out);
}

TEST(Program, TimerEventsRunWhileTheCallWaits)
{
    ProgramInput input = piped("late\n");
    input.writeAfterMs = 300;
    ProgramRun run = runHost({"--tick", "10", "x = vantrel('p: ')"}, input);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("p: x = 'late'\n", run.out);
    long events = -1;
    double lateMs = -1;
    ASSERT_EQ(2, sscanf(run.err.c_str(), "timer events: %ld\ntimer lateness: %lf ms\n", &events, &lateMs))
        << run.err;
    EXPECT_GT(events, 0);
    EXPECT_GE(lateMs, 0);
}

TEST(Program, AnInterruptEndsTheWaitWithTheHostsError)
{
    ProgramInput silent = piped("");
    silent.keepOpen = true;
    ProgramRun timed = runHost({"--interrupt-after", "100", "x = vantrel('p: ')", "y = vantrel('q: ')"},
                               silent);
    EXPECT_EQ(1, timed.status);
    EXPECT_EQ("p: ", timed.out);
    EXPECT_EQ(0u, timed.err.find("error: HOST:interrupted: Interrupted.\n")) << timed.err;

    ProgramInput keyboard = silent;
    keyboard.interruptAfterMs = 200;
    ProgramRun ctrlC = runHost({"x = vantrel('p: ')"}, keyboard);
    EXPECT_EQ(1, ctrlC.status);
    EXPECT_EQ(0u, ctrlC.err.find("error: HOST:interrupted: Interrupted.\n")) << ctrlC.err;
}

TEST(Program, AShiftJisPromptKeepsItsDoubleByteCharacters)
{
    // 表 (0x95 0x5C) followed by n is text; the escape after it is a line feed.
    ProgramInput input = piped("ok\n");
    input.environment = {"LOCPATH=" + shiftJisLocaleDirectory(), "LC_ALL=ja_JP.SJIS"};
    ProgramRun run = runHost({"vantrel('\x95\x5cn\\n')"}, input);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("\x95\x5cn\nans = 'ok'\n", run.out);
}

// Blocks still live at the end are counted in words and get a status of
// their own, which no crash gives (on Windows abort() exits with 3).
TEST(Program, BlocksLeftLiveAreReportedWithAStatusOfTheirOwn)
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
    ProgramRun failed = runHost({"--module", VANTREL_LEAKY_MODULE_FILE, "--fail-value", "null", "x = vantrel"});
    EXPECT_EQ(1, failed.status) << failed.err;
    EXPECT_EQ("error: HOST:noResult: The command returned no result.\nhost: 1 block still allocated\n", failed.err);
    // A host that reclaims what each call left has nothing left at the end;
    // it tells how much it reclaimed, and the status is the run's own.
    ProgramRun reclaimed =
        runHost({"--reclaim-blocks", "--module", VANTREL_LEAKY_MODULE_FILE, "x = vantrel", "y = vantrel"});
    EXPECT_EQ(0, reclaimed.status) << reclaimed.err;
    EXPECT_EQ("host: 2 blocks reclaimed when their calls ended\n", reclaimed.err);
}

TEST(Program, AModuleThatCannotBeLoadedIsReported)
{
    ProgramRun run = runHost({"--module", "/nonexistent/vantrel.so", "vantrel"});
    EXPECT_EQ(2, run.status);
    EXPECT_NE(std::string::npos, run.err.find("cannot load the module"));
}

}  // namespace
