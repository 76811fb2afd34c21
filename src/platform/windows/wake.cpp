// The reader's sleeps and the call's wake on Windows (see platform.h).
//
// The reader sleeps on the wake's event, an auto-reset one that the call
// sets, so a wake that comes before the sleep is not lost. Standard input is
// waited on only where the call found a Windows pipe with nothing to read
// (every other input is read at once, or in the reader's read that waits).
// An empty pipe cannot be waited on with the event: the reader waits in a
// ReadFile of zero bytes, which blocks until data arrives and takes none,
// and the call, waking it, cancels that read on the reader's thread
// (CancelSynchronousIo), again and again until the reader has left it, since
// a cancel that comes before the reader is inside ReadFile does nothing. A
// pipe that holds only a CR whose next byte has not come is looked at again
// every lookAgainMs: no wait ends when more comes to what is there.
#include "platform/platform.h"

#include <windows.h>

#include "platform/windows/internal.h"

void osOpenWake(OsWake *wake)
{
    wake->wokenEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    wake->readerThread.store(nullptr);
    wake->readerThreadId = 0;
    wake->inPipeRead.store(0);
}

void osCloseWake(OsWake *wake)
{
    if (wake->wokenEvent != nullptr)
        CloseHandle(wake->wokenEvent);
    HANDLE reader = wake->readerThread.exchange(nullptr);
    if (reader != nullptr)
        CloseHandle(reader);
    wake->wokenEvent = nullptr;
}

// Cancels the reader's zero-byte read until the reader is out of it. A
// cancel fails with ERROR_NOT_FOUND while the reader is not yet inside
// ReadFile (or is leaving it); any other failure means that this system
// cannot cancel it, and the reader then stays in its read until input comes.
// A reader that has ended (the process is exiting, its threads gone) never
// leaves it.
static void cancelPipeReadUntilLeft(OsWake *wake)
{
    while (wake->inPipeRead.load() != 0) {
        HANDLE reader = wake->readerThread.load();
        if (reader == nullptr || WaitForSingleObject(reader, 0) == WAIT_OBJECT_0)
            return;
        if (!CancelSynchronousIo(reader) && GetLastError() != ERROR_NOT_FOUND)
            return;
        if (!SwitchToThread())
            Sleep(1);
    }
}

// The event is set before the reader's read is looked for, and the reader
// says that it is in the read before it looks at the event: so either the
// reader finds the event set and stays out, or the call finds the reader in
// the read and cancels it.
void osWake(OsWake *wake)
{
    if (wake->wokenEvent != nullptr)
        SetEvent(wake->wokenEvent);
    cancelPipeReadUntilLeft(wake);
}

static bool sleepUnlessWoken(OsWake *wake, DWORD milliseconds)
{
    if (wake->wokenEvent != nullptr)
        return WaitForSingleObject(wake->wokenEvent, milliseconds) == WAIT_OBJECT_0;
    Sleep(milliseconds == INFINITE || milliseconds > (DWORD)lookAgainMs ? (DWORD)lookAgainMs : milliseconds);
    return false;
}

static DWORD timeoutOf(int milliseconds) { return milliseconds < 0 ? INFINITE : (DWORD)milliseconds; }

bool osSleepUntilWoken(OsWake *wake, int milliseconds)
{
    return sleepUnlessWoken(wake, timeoutOf(milliseconds));
}

// The reader's own thread, where the call can reach it to cancel its read:
// a handle of each reader in turn, made at its first sleep on a pipe.
static bool readerThreadKnown(OsWake *wake)
{
    if (wake->readerThreadId == GetCurrentThreadId() && wake->readerThread.load() != nullptr)
        return true;
    HANDLE self = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return false;
    HANDLE before = wake->readerThread.exchange(self);
    if (before != nullptr)
        CloseHandle(before);
    wake->readerThreadId = GetCurrentThreadId();
    return true;
}

// Blocks until the empty pipe has data, breaks or fails, or the call wakes
// the reader; true if woken.
static bool readZeroBytes(HANDLE pipe, OsWake *wake)
{
    wake->inPipeRead.store(1);
    if (wake->wokenEvent != nullptr && WaitForSingleObject(wake->wokenEvent, 0) == WAIT_OBJECT_0) {
        wake->inPipeRead.store(0);
        return true;
    }
    char none = 0;
    DWORD got = 0;
    bool cancelled = !ReadFile(pipe, &none, 0, &got, nullptr) && GetLastError() == ERROR_OPERATION_ABORTED;
    wake->inPipeRead.store(0);
    return cancelled;
}

// An empty pipe, with no time set, is slept on in its zero-byte read, and a
// wake ends the sleep at once; a zero-byte read that came back unwoken with
// the pipe still holding nothing does not block in it, and the sleep then
// waits out the interval, as it does on a pipe that holds only a CR whose
// next byte has not come.
bool osSleepUntilStdinOrWoken(OsWake *wake, OsStdin *stdinPlace, int milliseconds)
{
    HANDLE input = stdinHandle();
    if (kindOf(input) != windowsPipe) {
        sleepUnlessWoken(wake, timeoutOf(milliseconds));
        return osStdinHasSomething(stdinPlace);
    }
    if (!pipeHasNothingYet(stdinPlace, input))
        return true;
    // What came since the look above ends a zero-byte read at once, and the
    // look again before the interval.
    bool empty = pipeState(stdinPlace, input).available == 0;
    if (milliseconds < 0 && empty && wake->wokenEvent != nullptr && readerThreadKnown(wake)) {
        bool woken = readZeroBytes(input, wake);
        bool something = !pipeHasNothingYet(stdinPlace, input);
        if (woken || something)
            return something;
    } else if (!pipeHasNothingYet(stdinPlace, input)) {
        return true;
    }
    DWORD interval =
        milliseconds < 0 || milliseconds > lookAgainMs ? (DWORD)lookAgainMs : (DWORD)milliseconds;
    sleepUnlessWoken(wake, interval);
    return !pipeHasNothingYet(stdinPlace, input);
}

bool osStdinHasSomething(OsStdin *stdinPlace)
{
    HANDLE input = stdinHandle();
    return kindOf(input) != windowsPipe || !pipeHasNothingYet(stdinPlace, input);
}

int64_t osNowMicroseconds(void)
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    int64_t seconds = count.QuadPart / frequency.QuadPart, rest = count.QuadPart % frequency.QuadPart;
    return seconds * 1000000 + rest * 1000000 / frequency.QuadPart;
}

void osPause(int milliseconds) { Sleep((DWORD)milliseconds); }
