// The reader of the shared case table (tests/support/case_table.h), which the
// table runner uses on Linux and under Wine: the rule by which each system
// picks its expected output, the CR LF of Windows's text-mode streams, and
// the tables that it refuses. The rows themselves are tests of their own,
// "table: " and the case's name (tests/support/case_table.cmake).
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/case_table.h"

namespace {

// A refused table fails the test without stopping it, and whatever cases were read are still
// returned. The result may therefore be empty, so callers check its size or index it with at(0),
// which throws instead of reading past the end.
std::vector<TableCase> casesOf(const std::string &table, TableSystem system)
{
    std::istringstream text(table);
    std::vector<TableCase> cases;
    std::string error;
    EXPECT_TRUE(readCaseTable(text, system, &cases, &error)) << error;
    return cases;
}

// The counterpart of casesOf: the table must be refused, and the reader's message is returned for
// comparison. It reads as Linux only.
std::string refusal(const std::string &table)
{
    std::istringstream text(table);
    std::vector<TableCase> cases;
    std::string error;
    EXPECT_FALSE(readCaseTable(text, TableSystem::Linux, &cases, &error)) << table;
    return error;
}

TEST(CaseTable, EachSystemsOwnStdoutReplacesStdoutWhereverItStands)
{
    // The two orders together rule out a reader in which position decides: if the last field won,
    // ownFirst would give "S", and if the first won, ownLast would.
    const std::string ownFirst = "case: c\nstatus: 0\nlinux-stdout: L\nwindows-stdout: W\nstdout: S\n";
    const std::string ownLast = "case: c\nstatus: 0\nstdout: S\nwindows-stdout: W\nlinux-stdout: L\n";
    const std::string neither = "case: c\nstatus: 0\nstdout: S\n";
    const struct {
        std::string table;
        TableSystem system;
        std::string expected;
    } rows[] = {
        {ownFirst, TableSystem::Linux, "L"},   {ownLast, TableSystem::Linux, "L"},
        {ownFirst, TableSystem::Windows, "W"}, {ownLast, TableSystem::Windows, "W"},
        {neither, TableSystem::Linux, "S"},    {neither, TableSystem::Windows, "S"},
    };
    for (const auto &row : rows) {
        std::vector<TableCase> cases = casesOf(row.table, row.system);
        ASSERT_EQ(1u, cases.size()) << row.table;
        // The "(none)" keeps a missing expectation apart from one that is present but empty.
        EXPECT_EQ(row.expected, cases[0].stdoutText.value_or("(none)"))
            << row.table << (row.system == TableSystem::Windows ? "under Windows" : "on Linux");
    }
}

TEST(CaseTable, UnderWindowsTheExpectedOutputsCarryEachLineFeedAsCrLf)
{
    // A doubled backslash reaches the reader as an escape for it to decode, while a plain \n ends
    // the field's line.
    const std::string table = "case: c\nstdin: a\\nb\\r\\n\narg: x\\n\nstatus: 1\n"
                              "windows-stdout: o\\r\\n\\n\nstderr: e\\n\nstderr-has: h\\n\n";
    TableCase c = casesOf(table, TableSystem::Windows).at(0);
    // The field decodes to o, CR, LF, LF. Each LF gains a CR even where one already precedes it,
    // hence two CRs before the first LF.
    EXPECT_EQ("o\r\r\n\r\n", c.stdoutText.value_or("(none)"));
    EXPECT_EQ("e\r\n", c.stderrText.value_or("(none)"));
    EXPECT_EQ("h\r\n", c.stderrHas.value_or("(none)"));
    // What the program is given stays as written.
    EXPECT_EQ("a\nb\r\n", c.stdinData);
    EXPECT_EQ(std::vector<std::string>{"x\n"}, c.arguments);

    TableCase onLinux = casesOf(table, TableSystem::Linux).at(0);
    EXPECT_FALSE(onLinux.stdoutText.has_value()) << "windows-stdout is no stdout on Linux";
    EXPECT_EQ("e\n", onLinux.stderrText.value_or("(none)"));
}

TEST(CaseTable, ATableThatBreaksItsFormatIsRefusedAtItsLine)
{
    // Comment and blank lines count towards the line number. An unknown or repeated field is
    // reported where it stands, but a missing or unreadable status at its case's own "case:" line,
    // since only the whole case shows the lack.
    const struct {
        int line;
        std::string why, table;
    } rows[] = {
        {3, "an unknown field \"stdot\"", "case: a\nstatus: 0\nstdot: x\n"},
        {8, "a second \"stdout\" in one case",
         "case: a\nstatus: 0\nstdout: x\n\ncase: b\nstatus: 0\nstdout: y\nstdout: z\n"},
        {4, "a second \"linux-stdout\" in one case",
         "case: a\nstatus: 0\nlinux-stdout: x\nlinux-stdout: y\n"},
        {2, "the case \"a\" has no status", "# a comment\ncase: a\nstdout: x\n"},
        {1, "the case \"a\" has no status", "case: a\nstatus: zero\n"},
        {1, "a case without its name", "status: 0\nstdout: x\n"},
        {2, "a case without its name", "# a comment\ncase:\nstatus: 0\n"},
        {4, "a second case named \"a\"", "case: a\nstatus: 0\n\ncase: a\nstatus: 1\n"},
        {1, "not a line \"field: value\"", "case:a\nstatus: 0\n"},
        {2, "not a line \"field: value\"", "case: a\nstatus 0\n"},
    };
    for (const auto &row : rows)
        EXPECT_EQ("line " + std::to_string(row.line) + ": " + row.why, refusal(row.table)) << row.table;
}

TEST(CaseTable, ARunIsCheckedOnlyWhereItsCaseLooks)
{
    TableCase c = casesOf("case: c\nstatus: 2\nstderr-has: usage\n", TableSystem::Linux).at(0);
    // The case names no stdout, so "anything" passes, and stderr-has needs only a part of the
    // text.
    EXPECT_TRUE(mismatches(c, {2, "anything", "... usage: ..."}).empty());
    std::vector<std::string> found = mismatches(c, {0, "", "oops\r\n"});
    // One mismatch does not hide the next, and the actual stderr follows the failed search with
    // its control characters escaped.
    EXPECT_EQ((std::vector<std::string>{"status 0, not 2", "stderr does not hold 'usage'",
                                        "stderr is 'oops\\r\\n'"}),
              found);

    // A "stderr:" without a value demands empty output, unlike leaving the field out, which checks
    // nothing.
    TableCase whole = casesOf("case: w\nstatus: 0\nstdout: a\\n\nstderr:\n", TableSystem::Linux).at(0);
    EXPECT_EQ((std::vector<std::string>{"stdout is 'a\\r\\n', not 'a\\n'", "stderr is 'x', not ''"}),
              mismatches(whole, {0, "a\r\n", "x"}));
}

}  // namespace
