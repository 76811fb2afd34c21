// What the Windows suite's own programs share. They run under Wine without a
// test framework: each failed check is printed, and the program's exit
// status is the count of them. A fault on any thread ends the run as a
// failure instead of leaving it to the system's debugger, standard input can
// be made a pipe that the program writes to itself, and the module is loaded
// from beside the program, as vantrel-host loads it.
#ifndef VANTREL_TESTS_WINDOWS_CHECK_PROGRAM_H
#define VANTREL_TESTS_WINDOWS_CHECK_PROGRAM_H

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <string>

#include "standin/program/system.h"

inline int failedChecks = 0;

inline void check(bool holds, const std::string &what)
{
    if (!holds) {
        ++failedChecks;
        fprintf(stderr, "FAILED: %s\n", what.c_str());
    }
}

inline LONG WINAPI failOnFault(EXCEPTION_POINTERS *fault)
{
    fprintf(stderr, "FAILED: fault %#lx at %p\n", fault->ExceptionRecord->ExceptionCode,
            fault->ExceptionRecord->ExceptionAddress);
    fflush(stderr);
    ExitProcess(99);
}

// The write end of the pipe that pipeIntoStdin made standard input; -1 before.
inline int stdinPipe = -1;

// Standard input of this process becomes a pipe; false if it cannot.
inline bool pipeIntoStdin()
{
    int ends[2];
    if (_pipe(ends, 1 << 16, _O_BINARY) != 0)
        return false;
    // Where the process came without a standard input, the pipe's read
    // end may already be descriptor 0.
    if (ends[0] != 0) {
        if (_dup2(ends[0], 0) != 0)
            return false;
        _close(ends[0]);
    }
    stdinPipe = ends[1];
    return true;
}

inline void writeToStdin(const std::string &data)
{
    check(_write(stdinPipe, data.data(), (unsigned)data.size()) == (int)data.size(), "writing the input");
}

// Loads the module beside the program, as vantrel-host does; false, having
// said why, if it cannot.
inline bool loadModuleBeside(LoadedModule *module)
{
    std::string error;
    if (loadModule(defaultModulePath(), module, &error))
        return true;
    fprintf(stderr, "cannot load the module: %s\n", error.c_str());
    return false;
}

#endif
