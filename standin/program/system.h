// What vantrel-host needs of the system, one source file per system:
// loading the module file and finding its entry, and turning the user's
// Ctrl-C into the host's interrupt.
#ifndef VANTREL_STANDIN_PROGRAM_SYSTEM_H
#define VANTREL_STANDIN_PROGRAM_SYSTEM_H

#include <string>

#include "standin/standin.h"

// The vantrel module beside the running program.
std::string defaultModulePath();

// Loads the module file and finds zubFunction in it; null, with a reason in
// error, if either fails. The module stays loaded until the process ends.
standin::ZubEntry loadModuleEntry(const std::string &path, std::string *error);

// From now on Ctrl-C requests the host's interrupt instead of ending the
// process. Call before any other thread starts.
void routeInterruptsToHost();

#if defined(_WIN32)
// The console control handler that routeInterruptsToHost registers; a
// console event within a few milliseconds of the last interrupt is dropped.
// Declared for the Windows suite, which hands it events of its own.
int __stdcall interruptHostOnConsoleEvent(unsigned long event);
#endif

// Ends the process with status after flushing standard output and error.
[[noreturn]] void endProcess(int status);

#endif
