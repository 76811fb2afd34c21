// What vantrel-host needs of the system, one source file per system:
// finding the running program's file, loading the module file and finding its
// entry, and turning the user's Ctrl-C into the host's interrupt.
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

#if defined(_WIN32)
// The console control handler that routeInterruptsToHost registers; a
// console event within a few milliseconds of the last interrupt is dropped.
// Declared for the Windows suite, which hands it events of its own.
int __stdcall interruptHostOnConsoleEvent(unsigned long event);
#endif

#endif
