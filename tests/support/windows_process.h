// Starting a program under Windows with pipes for its standard streams, for
// the helper programs of the suite under Wine: the feeder
// (windows/feed.cpp) and the table runner (support/table_run_windows.cpp).
#ifndef VANTREL_TESTS_SUPPORT_WINDOWS_PROCESS_H
#define VANTREL_TESTS_SUPPORT_WINDOWS_PROCESS_H

#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

// A pipe whose one end a program started later inherits: the read end if
// the program reads, otherwise the write end. False if none could be made.
inline bool makeInheritedPipe(HANDLE *readEnd, HANDLE *writeEnd, bool programReads)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    if (!CreatePipe(readEnd, writeEnd, &inheritable, 0))
        return false;
    SetHandleInformation(programReads ? *writeEnd : *readEnd, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// The command line from which the C runtime gives a program these words as
// its arguments: each quoted, a quote in it escaped, and the backslashes
// before a quote (its own or the closing one) doubled.
inline std::string commandLine(const std::vector<std::string> &words)
{
    std::string line;
    for (const std::string &word : words) {
        if (!line.empty())
            line += ' ';
        line += '"';
        size_t backslashes = 0;
        for (char c : word) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        line.append(2 * backslashes, '\\');
        line += '"';
    }
    return line;
}

// Starts the command line with these as its standard input, output and
// error, which it inherits. Its process, or null if it could not start.
inline HANDLE startProcess(std::string line, HANDLE input, HANDLE output, HANDLE error)
{
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION started;
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started))
        return nullptr;
    CloseHandle(started.hThread);
    return started.hProcess;
}

#endif
