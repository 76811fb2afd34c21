// What readers that their calls gave up on cost a Windows process, and how
// many of them it can hold: vantrel.dll loaded as vantrel-host loads it, and
// calls of vantrel whose waits are each ended by an interrupt 1 ms after the
// host's loop is entered, on a standard input that never brings a line.
//
//   vantrel_parked_readers.exe [CALLS] [pipe]
//
// With "pipe", standard input becomes a Windows pipe of this process that is
// never written to; otherwise it is what the process was given (under Wine, a
// Unix pipe from the shell, which the wait cannot watch). Every 1,000 calls,
// and at the end, it prints the calls made, the threads of the process and
// the address space reserved or committed. It ends after CALLS calls (20,000
// by default), or once no call has ended for 3 s: the reader of that call
// could not be started, so the call reads directly and waits for its line.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "standin/program/system.h"
#include "standin/standin.h"
#include "tests/windows/check_program.h"

namespace {

std::atomic<long> callsEnded{0};

long threadsOfThisProcess()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    long count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++count;
    CloseHandle(snapshot);
    return count;
}

// Bytes of the address space that are reserved or committed.
double usedAddressSpaceMb()
{
    MEMORY_BASIC_INFORMATION region;
    unsigned long long used = 0;
    for (char *at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;) {
        if (region.State != MEM_FREE)
            used += region.RegionSize;
        char *next = static_cast<char *>(region.BaseAddress) + region.RegionSize;
        if (next <= at)
            break;
        at = next;
    }
    return (double)used / (1024.0 * 1024.0);
}

void report(const char *when)
{
    printf("%s: calls %ld, threads %ld, address space %.0f MB, live blocks %ld\n", when, callsEnded.load(),
           threadsOfThisProcess(), usedAddressSpaceMb(), standin::liveBlocks());
    fflush(stdout);
}

// Ends the process once no call has ended for 3 s.
void watchForAStall()
{
    long seen = -1;
    int stalledChecks = 0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        long now = callsEnded.load();
        stalledChecks = now == seen ? stalledChecks + 1 : 0;
        seen = now;
        if (stalledChecks == 6) {
            report("stalled (a reader could not be started)");
            fflush(stdout);
            ExitProcess(0);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    long calls = argc > 1 ? atol(argv[1]) : 20000;
    // The pipe's write end stays open and silent.
    if (argc > 2 && strcmp(argv[2], "pipe") == 0 && !pipeIntoStdin()) {
        fprintf(stderr, "cannot pipe into standard input\n");
        return 100;
    }
    LoadedModule module;
    if (!loadModuleBeside(&module))
        return 100;
    std::thread(watchForAStall).detach();
    report("before");
    standin::setInterruptAfter(1);
    standin::Value prompt = standin::makeCharArray("");
    for (long i = 0; i < calls; ++i) {
        standin::invoke(module.entry, 1, {prompt.get()});
        if (++callsEnded % 1000 == 0)
            report("so far");
    }
    report("done");
    ExitProcess(0);
}
