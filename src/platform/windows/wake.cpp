// Waiting for input on Windows (see platform.h): the reader's sleeps, and
// how its call ends them.
//
// The reader sleeps on the wake's event, which the call sets, beside its
// input where the system can wait on that: a console's handle while it holds
// no records. An empty pipe cannot be waited on so; the reader waits in a
// ReadFile of zero bytes, which blocks until data arrives and takes none, and
// the call, waking it, cancels that read on the reader's thread
// (CancelSynchronousIo), again and again until the reader has left it, since
// a cancel that comes before the reader is inside ReadFile does nothing. No
// wait ends when more comes to what is already there: a pipe that holds part
// of a line is looked at again every lookAgainMs, and a console that does
// once its count of records, asked for at that interval, differs from what
// it was before the reader's last look.
#include "platform/platform.h"

#include <stdio.h>
#include <windows.h>

#include "platform/windows/internal.h"

// How often a wait that cannot sleep until its input changes looks again.
enum { lookAgainMs = 50 };

void osOpenWake(OsWake *wake, FILE *)
{
    wake->wokenEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    wake->readerThread.store(nullptr);
    wake->inPipeRead.store(0);
    wake->consoleRecords = 0;
}

void osCloseWake(OsWake *wake)
{
    if (wake->wokenEvent != nullptr)
        CloseHandle(wake->wokenEvent);
    if (wake->readerThread.load() != nullptr)
        CloseHandle(wake->readerThread.load());
}

// Cancels the reader's zero-byte read until the reader is out of it. A
// cancel fails with ERROR_NOT_FOUND while the reader is not yet inside
// ReadFile (or is leaving it); any other failure means that this system
// cannot cancel it, and the reader then stays in its read until input comes.
static void cancelPipeReadUntilLeft(OsWake *wake)
{
    while (wake->inPipeRead.load() != 0) {
        if (!CancelSynchronousIo(wake->readerThread.load()) && GetLastError() != ERROR_NOT_FOUND)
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

// Sleeps until the event is set (taking it down) or milliseconds pass;
// true if the event ended the sleep.
static bool sleepUnlessWoken(OsWake *wake, DWORD milliseconds)
{
    if (wake->wokenEvent != nullptr)
        return WaitForSingleObject(wake->wokenEvent, milliseconds) == WAIT_OBJECT_0;
    Sleep(milliseconds == INFINITE ? (DWORD)lookAgainMs : milliseconds);
    return false;
}

// The reader's own thread, where the call can reach it to cancel its read.
static bool readerThreadKnown(OsWake *wake)
{
    if (wake->readerThread.load() != nullptr)
        return true;
    HANDLE self = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                         THREAD_TERMINATE, FALSE, 0))
        return false;
    wake->readerThread.store(self);
    return true;
}

// Blocks until the empty pipe has data, breaks or fails, or the call wakes
// the reader.
static void readZeroBytes(HANDLE pipe, OsWake *wake)
{
    wake->inPipeRead.store(1);
    if (wake->wokenEvent != nullptr && WaitForSingleObject(wake->wokenEvent, 0) == WAIT_OBJECT_0) {
        wake->inPipeRead.store(0);
        return;
    }
    char none = 0;
    DWORD got = 0;
    ReadFile(pipe, &none, 0, &got, nullptr);
    wake->inPipeRead.store(0);
}

// An empty pipe is slept on in its zero-byte read; one whose zero-byte read
// came back while it stayed empty does not block in it, and is looked at
// again at the interval, as is one that holds part of a line.
static void sleepOnPipe(HANDLE pipe, OsWake *wake)
{
    bool broken;
    if (bytesInPipe(pipe, &broken) != 0 || broken || !readerThreadKnown(wake)) {
        sleepUnlessWoken(wake, lookAgainMs);
        return;
    }
    readZeroBytes(pipe, wake);
    if (bytesInPipe(pipe, &broken) == 0 && !broken)
        sleepUnlessWoken(wake, lookAgainMs);
}

// A console that holds no records is slept on with the event. One that
// holds records without a line keeps its handle signalled, so its count of
// records is watched at the interval instead, until it differs from the
// count before the last look: a key typed adds records, and only a read
// takes them, which no one but this reader does while it waits (the look's
// own reads of records that mean nothing make one more look). The count is
// far cheaper to ask for than the records themselves.
static void sleepOnConsole(HANDLE console, OsWake *wake)
{
    DWORD waiting = 0;
    if (wake->wokenEvent == nullptr || !GetNumberOfConsoleInputEvents(console, &waiting)) {
        sleepUnlessWoken(wake, lookAgainMs);
        return;
    }
    if (waiting == 0) {
        HANDLE watched[2] = {wake->wokenEvent, console};
        WaitForMultipleObjects(2, watched, FALSE, INFINITE);
        return;
    }
    while (waiting == wake->consoleRecords && !sleepUnlessWoken(wake, lookAgainMs) &&
           GetNumberOfConsoleInputEvents(console, &waiting)) {
    }
}

static void sleepOnInput(FILE *stream, OsWake *wake)
{
    HANDLE input = handleOf(stream);
    DWORD mode = 0;
    DWORD type = input == nullptr ? FILE_TYPE_UNKNOWN : GetFileType(input);
    if (type == FILE_TYPE_PIPE)
        sleepOnPipe(input, wake);
    else if (type == FILE_TYPE_CHAR && GetConsoleMode(input, &mode))
        sleepOnConsole(input, wake);
    else
        sleepUnlessWoken(wake, lookAgainMs);
}

// The console's count of records, which its sleep watches; no other input
// needs a mark.
void osForgetInputChanges(FILE *stream, OsWake *wake)
{
    HANDLE input = handleOf(stream);
    DWORD mode = 0, waiting = 0;
    bool console = input != nullptr && GetFileType(input) == FILE_TYPE_CHAR && GetConsoleMode(input, &mode);
    wake->consoleRecords = console && GetNumberOfConsoleInputEvents(input, &waiting) ? waiting : 0;
}

void osSleepUntilInputChanges(FILE *stream, OsWake *wake) { sleepOnInput(stream, wake); }

void osSleepUntilInputIsThere(FILE *stream, OsWake *wake) { sleepOnInput(stream, wake); }

void osSleepUntilWoken(OsWake *wake, int milliseconds)
{
    sleepUnlessWoken(wake, milliseconds < 0 ? INFINITE : (DWORD)milliseconds);
}

void osYield(void)
{
    if (!SwitchToThread())
        Sleep(0);
}

void osPause(int milliseconds) { Sleep((DWORD)milliseconds); }
