// What vantrel-host needs of the system, one source file per system:
// finding the running program's file, loading the module file and finding its
// entry, turning the user's Ctrl-C into the host's interrupt, output to a
// pipe that no one reads as a failed write, and a handler of terminal resizes
// such as an interactive host has, and the host's own read of a line at its
// prompt.
#ifndef VANTREL_STANDIN_PROGRAM_SYSTEM_H
#define VANTREL_STANDIN_PROGRAM_SYSTEM_H

#include <string>

#include "standin/standin.h"

// The module that runs when --module names none (module_path.cpp): the one
// beside the running program, as in the build tree, or else the one where
// cmake --install puts it relative to the program.
std::string defaultModulePath();

// The running program's file, as an absolute path; empty if it cannot be told.
std::string runningProgramPath();

// A module file loaded by the program.
struct LoadedModule {
    void *handle = nullptr;
    standin::ZubEntry entry = nullptr;
};

// Loads the module file and finds zubFunction in it; false, with a reason in
// error, if either fails.
bool loadModule(const std::string &path, LoadedModule *module, std::string *error);

// Unloads the module, as a host's command that clears loaded modules does.
void unloadModule(LoadedModule *module);

// From now on Ctrl-C requests the host's interrupt instead of ending the
// process. Call before any other thread starts.
void routeInterruptsToHost();

// From now on a write to a pipe whose reader has gone fails (EPIPE), and the
// checks of the output tell the user so, instead of the write ending the
// process without a word (SIGPIPE). Where the system has no such signal a
// write fails so anyway.
void failWritesToAPipeWithoutReader();

// Installs a handler of terminal resizes (SIGWINCH) that counts them, as a
// host with a command window of its own has one. With restartCalls the
// system calls that a resize cuts short are restarted where the system can
// (SA_RESTART); otherwise they fail with EINTR. False where the system has
// no such signal.
bool handleResizes(bool restartCalls);

// How many resizes the handler has run for.
long resizesHandled();

// Reads one line of standard input the way a host's line editor reads its
// command prompt: from the descriptor or handle itself, past any buffer of
// the C library's, one byte at a time, up to and including the first
// carriage return or line feed, into line without that end. A terminal or
// console is put into a mode without line input or echo for the read (its
// interrupt key still interrupts) and set back as it was on every way out.
// False at the end of the input (or a failed read) before any byte; bytes
// read before such an end are the line.
bool readHostLine(std::string *line);

#if defined(_WIN32)
// The console control handler that routeInterruptsToHost registers; a
// console event within a few milliseconds of the last interrupt is dropped.
// Declared for the Windows suite, which hands it events of its own.
int __stdcall interruptHostOnConsoleEvent(unsigned long event);
#endif

#endif
