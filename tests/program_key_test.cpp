// vantrel-host's single key on a pseudo-terminal: the key that comes back,
// no echo, the terminal left as it was, and the call without a console.
#include <gtest/gtest.h>

#include "tests/program_run.h"

namespace {

TEST(ProgramKey, ReturnsTheOneKeyPressedWithoutEcho)
{
    const std::pair<std::string, std::string> cases[] = {
        {"y", "k = 'y'"},
        {"\r", "k = '\r'"},       // Enter
        {"\n", "k = ''"},         // a line feed is removed like a line's
        {"\x03", "k = '\x03'"},   // Ctrl-C is a key here, as on the console
        {"ab", "k = 'a'"},        // one key per call
    };
    for (const auto &c : cases) {
        bool restored = false;
        ProgramRun run = runHostOnTerminal({"k = vantrel"}, c.first, &restored);
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_EQ(c.second + "\r\n", run.out);
        EXPECT_TRUE(restored);
    }
}

TEST(ProgramKey, ConsecutiveCallsTakeConsecutiveKeys)
{
    bool restored = false;
    ProgramRun run = runHostOnTerminal({"a = vantrel", "b = vantrel()"}, "xy", &restored);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("a = 'x'\r\nb = 'y'\r\n", run.out);
    EXPECT_TRUE(restored);
}

TEST(ProgramKey, WithoutAConsoleTheCallEndsWithAnError)
{
    ProgramInput input;
    input.noTerminal = true;
    ProgramRun run = runHost({"k = vantrel"}, input);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("error: TOVRIK:vantrel:noConsole: There is no console to read a key from.\n", run.err);
}

TEST(ProgramKey, AKeyBufferThatCannotBeAllocatedIsAnError)
{
    bool restored = false;
    ProgramRun run = runHostOnTerminal({"--fail-alloc", "1", "k = vantrel"}, "", &restored);
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos,
              run.out.find("error: TOVRIK:vantrel:failedToAllocateKeyBuffer: VANTREL failed to allocate key buffer."));
    EXPECT_TRUE(restored);
}

// The key's one-character string that the host cannot make: its text is
// released all the same, and the call ends with the host's error or, where
// the host only returns null, with the module's.
TEST(ProgramKey, AKeyWhoseValueTheHostCannotMakeEndsTheCallWithNothingLeft)
{
    const std::pair<const char *, const char *> cases[] = {
        {"null", "error: TOVRIK:vantrel:failedToCreateResult: VANTREL failed to create the result."},
        {"raise", "error: HOST:outOfMemory: Out of memory."},
    };
    for (const auto &c : cases) {
        bool restored = false;
        ProgramRun run = runHostOnTerminal({"--fail-value", c.first, "k = vantrel"}, "y", &restored);
        EXPECT_EQ(1, run.status) << run.out;
        EXPECT_NE(std::string::npos, run.out.find(c.second)) << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("still allocated")) << run.out;
        EXPECT_TRUE(restored);
    }
}

}  // namespace
