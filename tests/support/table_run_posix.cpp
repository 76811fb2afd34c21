// A case of the shared table run on Linux, by the end-to-end suite's own
// runner of vantrel-host (program_run.h), so that a case runs as every other
// end-to-end test does, under VANTREL_HOST_WRAPPER too.
#include "tests/support/program_run.h"
#include "tests/support/table_run.h"

TableSystem runnerSystem() { return TableSystem::Linux; }

CaseRun runCase(const std::string &host, const TableCase &c)
{
    ProgramRun run = runProgram(host, c.arguments, piped(c.stdinData));
    return {run.status, run.out, run.err};
}
