// A case of the shared table run under Windows: vantrel-host.exe with a
// Windows pipe for its standard input, written from a thread and closed
// (a pipe from the shell would be a Unix pipe under Wine), and pipes for
// its output and error, read as they come so that neither fills.
#include <windows.h>

#include <thread>

#include "tests/support/table_run.h"
#include "tests/support/windows_process.h"

namespace {

const DWORD runLimitMs = 60000;

void writeAndClose(HANDLE pipe, const std::string &data)
{
    // A program that ends without reading all of it makes the write fail,
    // which is no fault of the case's.
    DWORD wrote = 0;
    if (!data.empty())
        WriteFile(pipe, data.data(), (DWORD)data.size(), &wrote, nullptr);
    CloseHandle(pipe);
}

void readToEnd(HANDLE pipe, std::string *into)
{
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        into->append(buffer, got);
    CloseHandle(pipe);
}

}  // namespace

TableSystem runnerSystem() { return TableSystem::Windows; }

CaseRun runCase(const std::string &host, const TableCase &c)
{
    CaseRun run;
    HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (!makeInheritedPipe(&inRead, &inWrite, true) || !makeInheritedPipe(&outRead, &outWrite, false) ||
        !makeInheritedPipe(&errRead, &errWrite, false)) {
        run.err = "cannot make the pipes";
        return run;
    }
    std::vector<std::string> words = {host};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    HANDLE process = startProcess(commandLine(words), inRead, outWrite, errWrite);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (process == nullptr) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        CloseHandle(errRead);
        run.err = "cannot start " + host;
        return run;
    }
    std::thread writer(writeAndClose, inWrite, c.stdinData);
    std::thread outReader(readToEnd, outRead, &run.out), errReader(readToEnd, errRead, &run.err);
    bool ended = WaitForSingleObject(process, runLimitMs) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(process, (UINT)-1);
    DWORD status = (DWORD)-1;
    GetExitCodeProcess(process, &status);
    CloseHandle(process);
    writer.join();
    outReader.join();
    errReader.join();
    run.status = ended ? (int)status : -1;
    if (!ended)
        run.err += "(the runner ended the program after a minute)";
    return run;
}
