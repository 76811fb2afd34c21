// What unloading the module after a host error leaves behind, under Wine:
// cycles of loading vantrel.dll, one call that a host error ends, and
// unloading it again, as `clear vantrel` does, in one style of host errors.
// The handles of the process and the TLS indexes in use must stay flat.
//
//   vantrel_unload_cycles.exe STYLE MODE CYCLES
//
// MODE is how the call ends and what the unload does:
//   value     the line is there, and making its value raises HOST:outOfMemory:
//             no reader runs, and every cycle unloads the DLL
//   loaded    an interrupt ends the call's wait: the reader kept between calls
//             holds the module, so the unload leaves it loaded
//   unloaded  the same, and each cycle waits until the idle reader has ended
//             and the DLL is gone
// Standard input is a Windows pipe of the program's own. Prints the figures
// and each failed check; the status is the count.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "standin/program/system.h"
#include "standin/standin.h"
#include "tests/support/eventually.h"
#include "tests/support/invocation.h"
#include "tests/windows/check_program.h"

namespace {

// The lowest TLS index that is free: it rises by one for each index that is
// taken and never given back.
DWORD lowestFreeTlsIndex()
{
    DWORD index = TlsAlloc();
    if (index != TLS_OUT_OF_INDEXES)
        TlsFree(index);
    return index;
}

// The lowest handle value that is free, in handles: the system gives the
// lowest free slot of the process's table to a new handle (Wine gives no
// count of them), so it rises with each handle that is never closed.
DWORD lowestFreeHandle()
{
    HANDLE probe = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (probe == nullptr)
        return 0;
    CloseHandle(probe);
    return (DWORD)(reinterpret_cast<uintptr_t>(probe) / 4);
}

bool moduleLoaded() { return GetModuleHandleA("vantrel.dll") != nullptr; }

// One cycle: load, a call that a host error ends, unload. False, having
// said why, when the cycle did not go as it should.
bool cycle(const std::string &mode)
{
    LoadedModule module;
    if (!loadModuleBeside(&module))
        return false;
    std::string expected = "error HOST:interrupted: Interrupted.";
    if (mode == "value") {
        writeToStdin("v\n");
        standin::failValueCreation(standin::ValueFailure::raiseError);
        expected = "error HOST:outOfMemory: Out of memory.";
    } else {
        standin::raiseFromLoopAfter(1, "HOST:interrupted", "Interrupted.");
    }
    standin::Value prompt = standin::makeCharArray("");
    std::string got = described(standin::invoke(module.entry, 1, {prompt.get()}));
    unloadModule(&module);
    if (got != expected) {
        check(false, "a call ended with \"" + got + "\", not \"" + expected + "\"");
        return false;
    }
    if (mode != "loaded" && !eventually([] { return !moduleLoaded(); })) {
        check(false, "the module stayed loaded");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    SetUnhandledExceptionFilter(failOnFault);
    standin::HostErrorStyle style;
    std::string mode = argc == 4 ? argv[2] : "";
    long cycles = argc == 4 ? atol(argv[3]) : 0;
    if (argc != 4 || !standin::hostErrorStyleNamed(argv[1], &style) || !standin::setHostErrorStyle(style) ||
        (mode != "value" && mode != "loaded" && mode != "unloaded") || cycles <= 0) {
        fprintf(stderr, "usage: vantrel_unload_cycles.exe exception|seh|jump value|loaded|unloaded CYCLES\n");
        return 100;
    }
    if (!pipeIntoStdin()) {
        fprintf(stderr, "cannot pipe into standard input\n");
        return 100;
    }
    // The first cycles make what the process keeps for good: the runtime's
    // and Wine's own tables, a thread's first exception.
    enum { warmUpCycles = 20 };
    for (int i = 0; i < warmUpCycles; ++i)
        if (!cycle(mode))
            return failedChecks;
    DWORD handlesBefore = lowestFreeHandle(), tlsBefore = lowestFreeTlsIndex();
    for (long i = 0; i < cycles; ++i)
        if (!cycle(mode))
            return failedChecks;
    DWORD handlesAfter = lowestFreeHandle(), tlsAfter = lowestFreeTlsIndex();
    printf("%s %s, %ld cycles: lowest free handle %lu -> %lu, lowest free TLS index %lu -> %lu\n", argv[1],
           mode.c_str(), cycles, handlesBefore, handlesAfter, tlsBefore, tlsAfter);
    // A few handles come and go with Wine's own threads; a leak is one or
    // more a cycle.
    check(handlesAfter <= handlesBefore + 8, "handles in use grew from " + std::to_string(handlesBefore) +
                                                 " to " + std::to_string(handlesAfter));
    check(tlsAfter <= tlsBefore + 1,
          "TLS indexes in use grew from " + std::to_string(tlsBefore) + " to " + std::to_string(tlsAfter));
    check(standin::liveBlocks() == 0, "blocks left live");
    return failedChecks;
}
