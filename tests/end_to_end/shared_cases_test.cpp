// The end-to-end cases that the Linux and the Windows suites share, read from
// tests/end_to_end/shared_cases.table (its top says the format): each case runs
// vantrel-host with its arguments and standard input, and its status and
// output are checked.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/escapes.h"
#include "tests/support/program_run.h"

namespace {

// One case of the table, gathered field by field: readTable splits each line with splitField,
// hands the parts to takeField, and stores the case when its block ends; the test then runs each
// stored case. The check flags tell an output expected to be empty from one the table doesn't
// mention, which is not compared.
struct TableCase {
    std::string name;
    std::string stdinData;
    std::vector<std::string> arguments;
    int status = -1;
    bool checkStdout = false, checkStderr = false, linuxStdoutGiven = false;
    std::string stdoutText, stderrText, stderrHas;
};

// The field of a line "field: value", and its value.
bool splitField(const std::string &line, std::string *field, std::string *value)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    *field = line.substr(0, colon);
    // Only the first colon separates, and one space after it is dropped: "arg: a: b" gives the
    // field "arg" and the value "a: b", while a second space would stay in the value.
    size_t start = colon + 1 < line.size() && line[colon + 1] == ' ' ? colon + 2 : colon + 1;
    *value = unescaped(line.substr(start));
    return true;
}

void takeField(TableCase *c, const std::string &field, const std::string &value)
{
    if (field == "case")
        c->name = value;
    else if (field == "stdin")
        c->stdinData = value;
    else if (field == "arg")
        c->arguments.push_back(value);
    else if (field == "status")
        c->status = atoi(value.c_str());
    else if (field == "stdout" && !c->linuxStdoutGiven) {
        c->checkStdout = true;
        c->stdoutText = value;
    } else if (field == "linux-stdout") {
        // Replaces a "stdout" value read earlier and, through the flag, makes a later one fall to
        // the empty branch below, so the order of the two fields doesn't matter.
        c->checkStdout = c->linuxStdoutGiven = true;
        c->stdoutText = value;
    } else if (field == "stdout") {
    } else if (field == "stderr") {
        c->checkStderr = true;
        c->stderrText = value;
    } else if (field == "stderr-has")
        c->stderrHas = value;
    else if (field != "windows-stdout")
        ADD_FAILURE() << "an unknown field in the table: " << field;
}

std::vector<TableCase> readTable(const std::string &path)
{
    std::ifstream file(path);
    std::vector<TableCase> cases;
    TableCase current;
    bool open = false;
    std::string line, field, value;
    while (std::getline(file, line)) {
        if (!line.empty() && line[0] == '#')
            continue;
        // A blank line ends a case. Further blank lines add nothing, since open is false until the
        // next field.
        if (line.empty()) {
            if (open)
                cases.push_back(current);
            // Without a fresh case, arguments and check flags would carry over into the next one.
            current = TableCase();
            open = false;
            continue;
        }
        if (splitField(line, &field, &value)) {
            takeField(&current, field, value);
            open = true;
        }
    }
    // The last case may end with the file instead of a blank line.
    if (open)
        cases.push_back(current);
    return cases;
}

TEST(ProgramSharedCases, EachSharedCaseGivesItsStatusAndOutput)
{
    std::vector<TableCase> cases = readTable(VANTREL_PROGRAM_CASES);
    // A table that cannot be opened reads as no cases, and the loop would then pass without
    // checking anything.
    ASSERT_FALSE(cases.empty());
    for (const TableCase &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramInput input;
        input.data = c.stdinData;
        ProgramRun run = runHost(c.arguments, input);
        EXPECT_EQ(c.status, run.status) << run.err;
        if (c.checkStdout) {
            EXPECT_EQ(c.stdoutText, run.out);
        }
        if (c.checkStderr) {
            EXPECT_EQ(c.stderrText, run.err);
        }
        // Unlike the exact comparisons, this looks for a part of the text, and an empty value
        // means no check.
        if (!c.stderrHas.empty()) {
            EXPECT_NE(std::string::npos, run.err.find(c.stderrHas)) << run.err;
        }
    }
}

}  // namespace
