// Running vantrel-host for one case of the shared table on the system that
// the table runner is built for: table_run_posix.cpp on Linux,
// table_run_windows.cpp under Wine.
#ifndef VANTREL_TESTS_SUPPORT_TABLE_RUN_H
#define VANTREL_TESTS_SUPPORT_TABLE_RUN_H

#include <string>

#include "tests/support/case_table.h"

// The system whose expected outputs the runner checks.
TableSystem runnerSystem();

// Runs the program at the path host with the case's arguments, its standard
// input a pipe that holds the case's input and then closes. A run that has
// not ended after a minute is ended.
CaseRun runCase(const std::string &host, const TableCase &c);

#endif
