// The shared case table (tests/end_to_end/shared_cases.table, whose top
// comment gives the format): its cases read once, as they run on one
// system, and the check of a run of vantrel-host against a case. The table
// runner (table_runner.cpp) uses it on Linux and under Wine alike, so both
// suites read the table by one parser and one rule.
#ifndef VANTREL_TESTS_SUPPORT_CASE_TABLE_H
#define VANTREL_TESTS_SUPPORT_CASE_TABLE_H

#include <istream>
#include <optional>
#include <string>
#include <vector>

// Where the case runs: Windows has text-mode standard streams.
enum class TableSystem { Linux, Windows };

// One case, its expected outputs as that system's streams carry them.
struct TableCase {
    std::string name;  // as written after "case: ", the name of its test
    std::string stdinData;
    std::vector<std::string> arguments;
    int status = -1;
    std::optional<std::string> stdoutText, stderrText;  // the whole stream
    std::optional<std::string> stderrHas;               // somewhere in it
};

// Reads every case of the table for system. False, with the number of the
// line at fault and why in *error, for a table that breaks its format: an
// unknown field, a field other than arg given twice in a case, a case with
// an empty name or none, one without a status, two cases of one name.
bool readCaseTable(std::istream &table, TableSystem system, std::vector<TableCase> *cases,
                   std::string *error);

// What a run of vantrel-host gave.
struct CaseRun {
    int status = -1;
    std::string out, err;
};

// How run differs from what the case expects, a line each (its bytes shown
// in the table's escapes); none if it passes.
std::vector<std::string> mismatches(const TableCase &expected, const CaseRun &run);

#endif
