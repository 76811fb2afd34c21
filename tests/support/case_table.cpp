// Reading the shared case table, and checking a run against one of its cases
// (see case_table.h; the format is told at the top of the table).
#include "tests/support/case_table.h"

#include <stdlib.h>

#include <map>
#include <set>

#include "tests/support/escapes.h"

namespace {

// A case's fields as written, before a system picks the outputs it expects.
struct WrittenCase {
    int firstLine = 0;
    std::map<std::string, std::string> fields;  // each field but arg, once
    std::vector<std::string> arguments;         // arg, in order, unescaped
};

const std::set<std::string> fieldsGivenOnce = {"case",   "stdin",      "status",       "stdout",
                                               "stderr", "stderr-has", "linux-stdout", "windows-stdout"};

bool failAt(int line, const std::string &why, std::string *error)
{
    *error = "line " + std::to_string(line) + ": " + why;
    return false;
}

// Splits "field: value", or "field:" with an empty value; false for a line
// of any other form.
bool splitField(const std::string &line, std::string *field, std::string *value)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || (colon + 1 < line.size() && line[colon + 1] != ' '))
        return false;
    *field = line.substr(0, colon);
    *value = colon + 1 < line.size() ? line.substr(colon + 2) : "";
    return true;
}

bool addField(const std::string &field, const std::string &value, int line, WrittenCase *written,
              std::string *error)
{
    if (field == "arg") {
        written->arguments.push_back(unescaped(value));
        return true;
    }
    if (fieldsGivenOnce.count(field) == 0)
        return failAt(line, "an unknown field \"" + field + "\"", error);
    if (!written->fields.emplace(field, value).second)
        return failAt(line, "a second \"" + field + "\" in one case", error);
    return true;
}

// What a stream of system carries of text written to it: under Windows a
// text-mode stream writes each line feed as CR LF.
std::string asCarried(const std::string &text, TableSystem system)
{
    if (system == TableSystem::Linux)
        return text;
    std::string carried;
    for (char c : text) {
        if (c == '\n')
            carried += '\r';
        carried += c;
    }
    return carried;
}

std::optional<std::string> expectedOutput(const WrittenCase &written, const std::string &field,
                                          TableSystem system)
{
    auto given = written.fields.find(field);
    if (given == written.fields.end())
        return std::nullopt;
    return asCarried(unescaped(given->second), system);
}

// The field that replaces stdout on system, wherever it stands in a case.
std::string ownStdoutField(TableSystem system)
{
    return system == TableSystem::Windows ? "windows-stdout" : "linux-stdout";
}

bool wholeNumber(const std::string &text, int *number)
{
    char *end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    *number = (int)value;
    return !text.empty() && *end == '\0';
}

// The case as it runs on system; false if it has no name or no status.
bool resolved(const WrittenCase &written, TableSystem system, TableCase *c, std::string *error)
{
    const std::map<std::string, std::string> &fields = written.fields;
    // A case without a name would have no test: the tests are named from
    // the table's "case: " lines.
    auto name = fields.find("case");
    if (name == fields.end() || name->second.empty())
        return failAt(written.firstLine, "a case without its name", error);
    c->name = name->second;
    auto status = fields.find("status");
    if (status == fields.end() || !wholeNumber(status->second, &c->status))
        return failAt(written.firstLine, "the case \"" + c->name + "\" has no status", error);
    auto input = fields.find("stdin");
    c->stdinData = input == fields.end() ? "" : unescaped(input->second);
    c->arguments = written.arguments;
    std::string stdoutField = fields.count(ownStdoutField(system)) ? ownStdoutField(system) : "stdout";
    c->stdoutText = expectedOutput(written, stdoutField, system);
    c->stderrText = expectedOutput(written, "stderr", system);
    c->stderrHas = expectedOutput(written, "stderr-has", system);
    return true;
}

// Reads the table line by line, a case ending at a blank line.
class TableReader {
public:
    TableReader(TableSystem system, std::vector<TableCase> *cases, std::string *error)
        : system_(system), cases_(cases), error_(error)
    {
    }

    bool take(const std::string &line)
    {
        ++lineNumber_;
        if (!line.empty() && line[0] == '#')
            return true;
        if (line.empty())
            return endCase();
        std::string field, value;
        if (!splitField(line, &field, &value))
            return failAt(lineNumber_, "not a line \"field: value\"", error_);
        if (!open_)
            current_.firstLine = lineNumber_;
        open_ = true;
        return addField(field, value, lineNumber_, &current_, error_);
    }

    bool endCase()
    {
        if (!open_)
            return true;
        TableCase c;
        if (!resolved(current_, system_, &c, error_))
            return false;
        if (!names_.insert(c.name).second)
            return failAt(current_.firstLine, "a second case named \"" + c.name + "\"", error_);
        cases_->push_back(c);
        current_ = WrittenCase();
        open_ = false;
        return true;
    }

private:
    TableSystem system_;
    std::vector<TableCase> *cases_;
    std::string *error_;
    int lineNumber_ = 0;
    WrittenCase current_;
    bool open_ = false;
    std::set<std::string> names_;
};

// A line telling how a stream differs from what was expected of it.
std::string streamMismatch(const char *stream, const std::string &got, const std::string &expected)
{
    return std::string(stream) + " is '" + escaped(got) + "', not '" + escaped(expected) + "'";
}

}  // namespace

bool readCaseTable(std::istream &table, TableSystem system, std::vector<TableCase> *cases, std::string *error)
{
    TableReader reader(system, cases, error);
    std::string line;
    while (std::getline(table, line))
        if (!reader.take(line))
            return false;
    return reader.endCase();
}

std::vector<std::string> mismatches(const TableCase &expected, const CaseRun &run)
{
    std::vector<std::string> found;
    if (run.status != expected.status)
        found.push_back("status " + std::to_string(run.status) + ", not " + std::to_string(expected.status));
    if (expected.stdoutText && run.out != *expected.stdoutText)
        found.push_back(streamMismatch("stdout", run.out, *expected.stdoutText));
    bool stderrShown = expected.stderrText && run.err != *expected.stderrText;
    if (stderrShown)
        found.push_back(streamMismatch("stderr", run.err, *expected.stderrText));
    if (expected.stderrHas && run.err.find(*expected.stderrHas) == std::string::npos)
        found.push_back("stderr does not hold '" + escaped(*expected.stderrHas) + "'");
    // What the program said helps with any fault, a wrong status first.
    if (!found.empty() && !stderrShown)
        found.push_back("stderr is '" + escaped(run.err) + "'");
    return found;
}
