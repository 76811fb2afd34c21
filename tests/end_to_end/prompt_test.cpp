// vantrel-host end to end: the prompt as the user sees it and as the diary
// keeps it, in a double-byte locale, huge, odd, and on a non-blocking output.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

// The shared case table (shared_cases.table) checks what standard
// output and error hold; the diary is a file of its own.
TEST(ProgramPrompt, TheDiaryHoldsThePromptAlone)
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

TEST(ProgramPrompt, AShiftJisPromptKeepsItsDoubleByteCharacters)
{
    // 表 (0x95 0x5C) followed by n is text; the escape after it is a line feed.
    ProgramInput input = piped("ok\n");
    input.environment = {"LOCPATH=" + shiftJisLocaleDirectory(), "LC_ALL=ja_JP.SJIS"};
    ProgramRun run = runHost({"vantrel('\x95\x5cn\\n')"}, input);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("\x95\x5cn\nans = 'ok'\n", run.out);
}

// One argument may hold up to 128 KiB here, all of them together some MiB.
TEST(ProgramPrompt, HugePromptsAreShownWhole)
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

TEST(ProgramPrompt, PromptsOfBackslashesOnlyAndOfFormatDirectives)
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

// The prompt is the module's output: on a non-blocking pipe that the reader
// empties only later, all of it arrives.
TEST(ProgramPrompt, APromptOnANonBlockingOutputArrivesWhole)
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

}  // namespace
