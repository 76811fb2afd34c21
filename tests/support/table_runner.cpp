// vantrel_table_runner: runs the cases of the shared case table
// (tests/end_to_end/shared_cases.table) against a vantrel-host program, on
// Linux and, cross-built, under Wine, so that both suites read the table by
// one parser and check it by one rule (case_table.h).
//
//   vantrel_table_runner TABLE HOST [CASE]
//
// With CASE it runs the case of that name: the test of each row
// (support/case_table.cmake) is such a run. Without, it runs every case in
// turn. A case that fails is told on standard error with what differed. The
// status is 0 if every case run passed, 1 if one failed, and 2 for misuse, a
// table that breaks its format, or a case that it does not hold.
#include <stdio.h>

#include <fstream>

#include "tests/support/case_table.h"
#include "tests/support/table_run.h"

namespace {

bool passes(const TableCase &c, const std::string &host)
{
    std::vector<std::string> found = mismatches(c, runCase(host, c));
    for (const std::string &mismatch : found)
        fprintf(stderr, "FAILED [%s] %s\n", c.name.c_str(), mismatch.c_str());
    return found.empty();
}

const TableCase *caseNamed(const std::vector<TableCase> &cases, const std::string &name)
{
    for (const TableCase &c : cases)
        if (c.name == name)
            return &c;
    return nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: vantrel_table_runner TABLE HOST [CASE]\n");
        return 2;
    }
    const std::string tablePath = argv[1], host = argv[2];
    std::ifstream table(tablePath, std::ios::binary);
    std::vector<TableCase> cases;
    std::string error = "cannot be read";
    if (!table || !readCaseTable(table, runnerSystem(), &cases, &error)) {
        fprintf(stderr, "vantrel_table_runner: %s: %s\n", tablePath.c_str(), error.c_str());
        return 2;
    }
    if (argc == 4) {
        const TableCase *c = caseNamed(cases, argv[3]);
        if (c == nullptr) {
            fprintf(stderr, "vantrel_table_runner: %s holds no case \"%s\"\n", tablePath.c_str(), argv[3]);
            return 2;
        }
        return passes(*c, host) ? 0 : 1;
    }
    unsigned long failed = 0;
    for (const TableCase &c : cases)
        failed += passes(c, host) ? 0 : 1;
    printf("%lu of %lu cases passed\n", (unsigned long)cases.size() - failed, (unsigned long)cases.size());
    return failed == 0 ? 0 : 1;
}
