// The platform layer on Windows (see platform.h). Its sections, in the order
// of a call's story:
//   threads   a reader thread, which keeps the module loaded while it runs
//   hold      how a look and a read hold standard input
//   runtime   what the C runtime keeps of standard input besides its buffer
//   pipe      looking into a Windows pipe without taking its bytes
//   console   looking into the console's input without taking its records
//   look      osLookAtInput and osInputIsThere, by kind of input
//   wake      the reader's sleeps, and how its call ends them
//   guard     osRunGuarded: the host's errors that the system unwinds
//   stdout    the prompt
//   key       the console key, through the C runtime's _getch
// Each section's comment says why it is as it is.
#include "platform/platform.h"

#include <atomic>
#include <conio.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <winternl.h>

#include "platform/stdio_buffer.h"

// --- threads --------------------------------------------------------------------

// A reader thread keeps the module loaded while it runs: it may still be in
// the module's code when its call has given up and the host unloads the
// module. The reference is taken on the calling thread before the thread
// exists, so that no unload can come between the start and the reference,
// and the thread gives it back with FreeLibraryAndExitThread, which lets go
// of the module and ends the thread in one step that never returns into the
// module's code.

// A reader needs little stack: one 256-byte chunk and the C runtime's read.
enum { readerStackSize = 256 * 1024 };

// This module, with one more reference on it; null if it cannot be had.
static HMODULE referenceThisModule(void)
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCSTR>(&referenceThisModule), &self))
        return nullptr;
    return self;
}

bool osStartThread(OsThreadEntry entry, void *argument)
{
    HMODULE self = referenceThisModule();
    if (self == nullptr)
        return false;
    HANDLE started = CreateThread(nullptr, readerStackSize, entry, argument,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (started == nullptr) {
        FreeLibrary(self);
        return false;
    }
    CloseHandle(started);
    return true;
}

// Gives back the reference that osStartThread took for this thread.
OsThreadResult osEndThread(void)
{
    HMODULE self = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&osEndThread), &self))
        FreeLibraryAndExitThread(self, 0);
    ExitThread(0);  // the module then stays loaded, which is safe
}

// --- hold -----------------------------------------------------------------------

// A hold takes the C runtime's own _lock_file, the lock that fgets takes:
// msvcrt.dll's export, looked up at every hold, since the import library's
// _lock_file is an emulation for old runtimes that takes a lock by one
// runtime's numbering, and under Wine that is the _popen lock. That lock
// offers no try, and a read may block while it holds the stream (a reader in
// the middle of a line too long to look into), so a hold first takes a mutex
// of the stream's own, named after the process and the stream, at once or
// not at all. The hold keeps its handle open until it lets go, so the mutex
// exists while it is held and no longer. The host's own reads of the stream
// take the C runtime's lock alone.

typedef void(__cdecl *StreamLockCall)(FILE *stream);

// The C runtime DLL that the module imports its stdio from.
static const char runtimeDll[] = "msvcrt.dll";

static void *runtimeExport(const char *name)
{
    HMODULE runtime = GetModuleHandleA(runtimeDll);
    return runtime == nullptr ? nullptr : reinterpret_cast<void *>(GetProcAddress(runtime, name));
}

// Makes the stream call of that name in the C runtime DLL, or, where that DLL
// lacks it, the one the module was linked with.
static void callInRuntime(const char *name, StreamLockCall linked, FILE *stream)
{
    StreamLockCall call = reinterpret_cast<StreamLockCall>(runtimeExport(name));
    (call != nullptr ? call : linked)(stream);
}

static void lockInRuntime(FILE *stream) { callInRuntime("_lock_file", _lock_file, stream); }
static void unlockInRuntime(FILE *stream) { callInRuntime("_unlock_file", _unlock_file, stream); }

enum { holdNameSize = 80 };

// The stream's mutex, made if no hold has it open; null if it cannot be had.
static HANDLE openStreamMutex(FILE *stream)
{
    char name[holdNameSize];
    snprintf(name, holdNameSize, "Local\\vantrel-stream-hold-%lu-%p", GetCurrentProcessId(),
             static_cast<void *>(stream));
    return CreateMutexA(nullptr, FALSE, name);
}

// A mutex left by a thread that ended while it held it is taken all the
// same (WAIT_ABANDONED): the C runtime's lock is what guards the stream.
bool osTryLockStream(FILE *stream, OsStreamHold *hold)
{
    HANDLE mutex = openStreamMutex(stream);
    if (mutex == nullptr)
        return false;
    DWORD taken = WaitForSingleObject(mutex, 0);
    if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return false;
    }
    hold->mutex = mutex;
    lockInRuntime(stream);
    return true;
}

void osUnlockStream(FILE *stream, OsStreamHold *hold)
{
    unlockInRuntime(stream);
    ReleaseMutex(hold->mutex);
    CloseHandle(hold->mutex);
    hold->mutex = nullptr;
}

// --- runtime --------------------------------------------------------------------

// msvcrt keeps a record of each descriptor in a table of its own, __pioinfo,
// an export of the DLL: the record's handle, then a byte of flags, whose
// bits say whether the descriptor is in text mode and whether a Ctrl-Z has
// ended its input, after which every read gives the end at once; then the
// byte that a text-mode read of a pipe took after a CR and kept for the next
// read (a line feed when there is none). Only descriptor 0's record is found
// without knowing the record's size, which runtimes differ in: it is the
// first of the table. The record is believed only while its handle is the
// descriptor's.
//
// The runtime fills its buffer with one read of the pipe, of as much as the
// buffer holds, and in text mode a fill whose last byte is a CR reads one more
// byte to see whether a line feed follows.

enum { runtimeTextMode = 0x80, runtimeAtEnd = 0x02, runtimeBufferBytes = 4096 };

struct RuntimeState {
    bool textMode;
    bool atEnd;
    int keptByte;  // -1 for none
};

static RuntimeState runtimeStateOf(FILE *stream, HANDLE handle)
{
    RuntimeState unknown = {true, false, -1};
    char **table = static_cast<char **>(runtimeExport("__pioinfo"));
    if (_fileno(stream) != 0 || table == nullptr || table[0] == nullptr)
        return unknown;
    const char *record = table[0];
    if (*reinterpret_cast<const intptr_t *>(record) != reinterpret_cast<intptr_t>(handle))
        return unknown;
    unsigned char flags = static_cast<unsigned char>(record[sizeof(intptr_t)]);
    char kept = record[sizeof(intptr_t) + 1];
    return {(flags & runtimeTextMode) != 0, (flags & runtimeAtEnd) != 0, kept == '\n' ? -1 : (unsigned char)kept};
}

// The bytes that one fill of the stream's buffer reads.
static size_t fillBytesOf(FILE *stream)
{
    return stream->_bufsiz > 0 ? (size_t)stream->_bufsiz : (size_t)runtimeBufferBytes;
}

// --- pipe -----------------------------------------------------------------------

// A pipe is looked into with PeekNamedPipe, which takes nothing, and its bytes
// are shown to the scan as the runtime's text-mode reads deliver them: CR LF
// as LF, and a Ctrl-Z as the end of the input. A CR that is the last byte the
// pipe holds is shown to no one, and while the writer is there no line shows
// whole that a fill reaching that CR would be read in: that fill waits for
// the byte after it. A pipe that PeekNamedPipe cannot look into (under Wine,
// a Unix pipe) cannot be looked at.

// The most that one look takes in of a pipe.
enum { pipeLookBytes = 64 * 1024 };

// A Ctrl-Z ends a text-mode stream's input where it stands.
const char endOfTextInput = 26;

// What the pipe's bytes showed the scan.
enum Shown { shownUntilStopped, shownAll, shownToTheEnd, shownAllButALastCr };

// Shows the scan, in pieces, what the runtime's reads make of count bytes;
// where the scan stops, stores the place of the pipe's byte it stopped at.
// A piece ends at every line feed, where a scan for a line's end stops.
static Shown showAsTheRuntimeReads(const char *bytes, size_t count, bool textMode, OsScan scan, void *scanner,
                                   size_t *stoppedAt)
{
    char piece[1024];
    size_t inPiece = 0;
    Shown shown = shownAll;
    for (size_t at = 0; at < count && shown == shownAll; ++at) {
        if (textMode && bytes[at] == endOfTextInput)
            shown = shownToTheEnd;
        else if (textMode && bytes[at] == '\r' && at + 1 == count)
            shown = shownAllButALastCr;
        else if (!(textMode && bytes[at] == '\r' && bytes[at + 1] == '\n'))
            piece[inPiece++] = bytes[at];
        bool flush = inPiece == sizeof piece || bytes[at] == '\n' || shown != shownAll || at + 1 == count;
        if (flush && inPiece > 0) {
            *stoppedAt = at;
            if (scan(scanner, piece, inPiece))
                return shownUntilStopped;
            inPiece = 0;
        }
    }
    return shown;
}

// What fills the pipe: the writer waits once this much is in it.
static DWORD pipeFillsAt(HANDLE pipe)
{
    DWORD inputBytes = 0;
    if (!GetNamedPipeInfo(pipe, nullptr, nullptr, &inputBytes, nullptr) || inputBytes == 0 ||
        inputBytes > pipeLookBytes)
        return pipeLookBytes;
    return inputBytes;
}

// The state that the system gives for a pipe whose other end has closed,
// while what that end wrote is still to be read.
enum { pipeClosingState = 4 };

struct PipeLocalInformation {
    ULONG type, configuration, maximumInstances, currentInstances, inboundQuota, readDataAvailable,
        outboundQuota, writeQuotaAvailable, state, end;
};
typedef LONG(NTAPI *QueryFileInformation)(HANDLE, IO_STATUS_BLOCK *, void *, ULONG, int);
enum { filePipeLocalInformation = 24 };

// True once the writer has closed the pipe: what it holds is all it will hold.
static bool writerHasClosed(HANDLE pipe)
{
    QueryFileInformation query = reinterpret_cast<QueryFileInformation>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
    IO_STATUS_BLOCK status;
    PipeLocalInformation information;
    return query != nullptr &&
           query(pipe, &status, &information, sizeof information, filePipeLocalInformation) >= 0 &&
           information.state == pipeClosingState;
}

// The bytes that the pipe holds, or -1 where it cannot be looked into; a
// pipe whose writer has gone and that holds nothing more is broken.
static long bytesInPipe(HANDLE pipe, bool *broken)
{
    DWORD available = 0;
    *broken = false;
    if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
        return (long)available;
    *broken = GetLastError() == ERROR_BROKEN_PIPE;
    return *broken ? 0 : -1;
}

// True when the fill that reads the pipe's byte at `at` also reads the
// pipe's last byte, a CR, and so waits for the byte after it.
static bool fillWaitsOnALastCr(size_t at, size_t available, size_t fillBytes, bool lastIsCr)
{
    return lastIsCr && (at / fillBytes + 1) * fillBytes >= available;
}

static OsLook lookIntoPipe(HANDLE pipe, const RuntimeState &runtime, size_t fillBytes, OsScan scan,
                           void *scanner)
{
    bool broken;
    long available = bytesInPipe(pipe, &broken);
    if (available < 0)
        return osLookCannot;
    if (available == 0)
        return broken || writerHasClosed(pipe) ? osLookThenTheEnd : osLookThenMore;
    DWORD wanted = available < pipeLookBytes ? (DWORD)available : (DWORD)pipeLookBytes;
    char *bytes = static_cast<char *>(malloc(wanted));
    DWORD looked = 0;
    if (bytes == nullptr || !PeekNamedPipe(pipe, bytes, wanted, &looked, nullptr, nullptr) || looked == 0) {
        free(bytes);
        return osLookCannot;
    }
    bool lastIsCr = runtime.textMode && looked == (DWORD)available && bytes[looked - 1] == '\r';
    size_t stoppedAt = 0;
    Shown shown = showAsTheRuntimeReads(bytes, looked, runtime.textMode, scan, scanner, &stoppedAt);
    free(bytes);
    if (shown == shownToTheEnd || (shown != shownUntilStopped && writerHasClosed(pipe)))
        return osLookThenTheEnd;
    if (shown == shownUntilStopped)
        return fillWaitsOnALastCr(stoppedAt, (size_t)available, fillBytes, lastIsCr) && !writerHasClosed(pipe)
                   ? osLookThenMore
                   : osLookScanStopped;
    return looked < (DWORD)available || (DWORD)available >= pipeFillsAt(pipe) ? osLookFull : osLookThenMore;
}

// --- console --------------------------------------------------------------------

// In line-input mode the console's read gives a line once Enter is typed, so
// the records that it holds show a whole line when a key press of Enter is
// among them: the scan is shown a line feed for it, and another byte for each
// character typed before it, which counts them into the line reader's chunks. Without line input, a read waits in the console for
// the rest of its line: that cannot be looked at. Every record is looked at,
// however many a mouse or a resize left. Records at the front that no read
// ever delivers (key releases, focus and menu records) are taken out, since
// they keep the input signalled: the release of the Enter that ended the line
// before is there after every read. A console read is never cancelled: under
// Wine that hangs every later console read, and Windows 8 and later throw
// away the next line typed.

static bool endsTypedLine(const KEY_EVENT_RECORD &key)
{
    return key.bKeyDown && (key.wVirtualKeyCode == VK_RETURN || key.uChar.UnicodeChar == L'\r' ||
                            key.uChar.UnicodeChar == L'\n');
}

static bool givesACharacter(const INPUT_RECORD &record)
{
    return record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
           record.Event.KeyEvent.uChar.UnicodeChar != 0;
}

// Records that no read of a line or a key ever delivers, and that nobody
// else can want: key releases, and the focus and menu records that Windows
// documents as its own.
static bool meansNothing(const INPUT_RECORD &record)
{
    return (record.EventType == KEY_EVENT && !record.Event.KeyEvent.bKeyDown) ||
           record.EventType == FOCUS_EVENT || record.EventType == MENU_EVENT;
}

// The records that the console holds, in a block of the module's own that
// the caller frees, with those that mean nothing taken out of its front;
// null, with count 0, when it holds none or cannot be looked into.
static INPUT_RECORD *consoleRecords(HANDLE console, DWORD *count, bool *cannot)
{
    DWORD waiting = 0;
    *count = 0;
    *cannot = !GetNumberOfConsoleInputEvents(console, &waiting);
    if (*cannot || waiting == 0)
        return nullptr;
    INPUT_RECORD *records = static_cast<INPUT_RECORD *>(malloc(waiting * sizeof *records));
    DWORD looked = 0;
    if (records == nullptr || !PeekConsoleInputW(console, records, waiting, &looked)) {
        free(records);
        *cannot = true;
        return nullptr;
    }
    DWORD leading = 0;
    while (leading < looked && meansNothing(records[leading]))
        ++leading;
    DWORD dropped = 0;
    if (leading > 0 && ReadConsoleInputW(console, records, leading, &dropped))
        memmove(records, records + dropped, (looked - dropped) * sizeof *records);
    *count = looked - dropped;
    return records;
}

static OsLook lookIntoConsole(HANDLE console, DWORD mode, OsScan scan, void *scanner)
{
    if ((mode & ENABLE_LINE_INPUT) == 0)
        return osLookCannot;
    DWORD count;
    bool cannot;
    INPUT_RECORD *records = consoleRecords(console, &count, &cannot);
    bool stopped = false;
    for (DWORD i = 0; i < count && !stopped; ++i) {
        if (!givesACharacter(records[i]))
            continue;
        char shown = endsTypedLine(records[i].Event.KeyEvent) ? '\n' : 'x';
        stopped = scan(scanner, &shown, 1);
    }
    free(records);
    return cannot ? osLookCannot : stopped ? osLookScanStopped : osLookThenMore;
}

// True if a read of the console would find a key press that gives a character.
static bool consoleHasACharacter(HANDLE console)
{
    DWORD count;
    bool cannot;
    INPUT_RECORD *records = consoleRecords(console, &count, &cannot);
    bool found = cannot;
    for (DWORD i = 0; i < count && !found; ++i)
        found = givesACharacter(records[i]);
    free(records);
    return found;
}

// --- look -----------------------------------------------------------------------

// What a read would find depends on the kind of standard input, told anew
// at every look by GetFileType and GetConsoleMode. A file never keeps a read
// waiting; a pipe and a console are looked into as their sections tell;
// anything else (NUL, a serial port) cannot be looked at. First come the
// bytes that an earlier read left in the C runtime's buffer, then, once the
// runtime has met a Ctrl-Z, the end.

static HANDLE handleOf(FILE *stream)
{
    int descriptor = _fileno(stream);
    intptr_t handle = descriptor < 0 ? -1 : _get_osfhandle(descriptor);
    return handle == -1 || handle == -2 ? nullptr : reinterpret_cast<HANDLE>(handle);
}

// A file's bytes from where the stream's reads have got to, behind its
// buffer, shown as the runtime's reads take them. ReadFile moves the file's
// pointer, which is put back: the caller holds the stream, and the runtime
// reads it through that pointer alone.
static OsLook lookAheadInFile(HANDLE file, bool textMode, OsScan scan, void *scanner)
{
    LARGE_INTEGER none = {}, at;
    if (!SetFilePointerEx(file, none, &at, FILE_CURRENT))
        return osLookNeverBlocks;
    char *piece = static_cast<char *>(malloc(pipeLookBytes));
    OsLook looked = piece == nullptr ? osLookNeverBlocks : osLookThenTheEnd;
    DWORD got = 0;
    size_t stoppedAt;
    while (looked == osLookThenTheEnd && ReadFile(file, piece, pipeLookBytes, &got, nullptr) && got > 0) {
        // A CR last in a piece is shown with the next, as the runtime reads
        // the byte after it before it delivers either.
        DWORD shownBytes = textMode && piece[got - 1] == '\r' && got > 1 ? got - 1 : got;
        Shown shown = showAsTheRuntimeReads(piece, shownBytes, textMode, scan, scanner, &stoppedAt);
        if (shown == shownUntilStopped)
            looked = osLookScanStopped;
        else if (shown != shownAll)
            break;
        else if (shownBytes < got) {
            LARGE_INTEGER back;
            back.QuadPart = -1;
            SetFilePointerEx(file, back, nullptr, FILE_CURRENT);
        }
    }
    free(piece);
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    return looked;
}

OsLook osLookAtInput(FILE *stream, OsScan scan, void *scanner, bool readAheadInFiles)
{
    HANDLE input = handleOf(stream);
    DWORD type = input == nullptr ? FILE_TYPE_UNKNOWN : GetFileType(input);
    if (input == nullptr || (type == FILE_TYPE_DISK && !readAheadInFiles))
        return osLookNeverBlocks;  // a read of no handle fails at once
    const char *buffered;
    size_t count;
    if (!osBufferedBytes(stream, &buffered, &count))
        return osLookCannot;
    if (count > 0 && scan(scanner, buffered, count))
        return osLookScanStopped;
    RuntimeState runtime = runtimeStateOf(stream, input);
    if (runtime.atEnd)
        return osLookThenTheEnd;
    char kept = (char)runtime.keptByte;
    if (runtime.keptByte >= 0 && scan(scanner, &kept, 1))
        return osLookScanStopped;
    if (type == FILE_TYPE_DISK)
        return lookAheadInFile(input, runtime.textMode, scan, scanner);
    DWORD mode = 0;
    if (type == FILE_TYPE_PIPE)
        return lookIntoPipe(input, runtime, fillBytesOf(stream), scan, scanner);
    if (type == FILE_TYPE_CHAR && GetConsoleMode(input, &mode))
        return lookIntoConsole(input, mode, scan, scanner);
    return osLookCannot;
}

bool osInputIsThere(FILE *stream)
{
    HANDLE input = handleOf(stream);
    const char *buffered;
    size_t count;
    if (input == nullptr || !osBufferedBytes(stream, &buffered, &count) || count > 0 ||
        runtimeStateOf(stream, input).atEnd)
        return true;
    DWORD mode = 0;
    bool broken;
    switch (GetFileType(input)) {
    case FILE_TYPE_PIPE:
        return bytesInPipe(input, &broken) != 0;
    case FILE_TYPE_CHAR:
        return !GetConsoleMode(input, &mode) || consoleHasACharacter(input);
    default:
        return true;
    }
}

// The C runtime's streams have no non-blocking mode.
void osWaitUntilReadable(FILE *) { Sleep(10); }

// A console without line input waits in its read for a key, and a pipe or a
// file gives no bytes only at its end: no read here pauses with nothing.
bool osEmptyReadWasAPause(FILE *) { return false; }

// --- wake -----------------------------------------------------------------------

// The reader sleeps on the wake's event, which the call sets, beside its
// input where the system can wait on that: a console's handle while it holds
// no records. An empty pipe cannot be waited on so; the reader waits in a
// ReadFile of zero bytes, which blocks until data arrives and takes none, and
// the call, waking it, cancels that read on the reader's thread
// (CancelSynchronousIo), again and again until the reader has left it, since
// a cancel that comes before the reader is inside ReadFile does nothing. A
// pipe or a console that holds part of a line is looked at again every
// lookAgainMs: no wait ends when more comes to what is already there.

// How often a wait that cannot sleep until its input changes looks again.
enum { lookAgainMs = 50 };

void osOpenWake(OsWake *wake, FILE *)
{
    wake->wokenEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    wake->readerThread.store(nullptr);
    wake->inPipeRead.store(0);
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

// Sleeps until the event is set (taking it down) or milliseconds pass.
static void sleepUnlessWoken(OsWake *wake, DWORD milliseconds)
{
    if (wake->wokenEvent != nullptr)
        WaitForSingleObject(wake->wokenEvent, milliseconds);
    else
        Sleep(milliseconds == INFINITE ? (DWORD)lookAgainMs : milliseconds);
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

// A console that holds no records is slept on with the event; one that holds
// records without a line is looked at again at the interval.
static void sleepOnConsole(HANDLE console, OsWake *wake)
{
    DWORD waiting = 0;
    if (wake->wokenEvent == nullptr || !GetNumberOfConsoleInputEvents(console, &waiting) || waiting > 0) {
        sleepUnlessWoken(wake, lookAgainMs);
        return;
    }
    HANDLE watched[2] = {wake->wokenEvent, console};
    WaitForMultipleObjects(2, watched, FALSE, INFINITE);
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

void osForgetInputChanges(OsWake *) {}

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

// --- guard ----------------------------------------------------------------------

// The guard: a host may end an invocation by a structured exception that it
// unwinds with RtlUnwind, or by the C runtime's longjmp, which unwinds the
// same way; neither runs a C++ catch. So osRunGuarded also links a handler
// frame of its own at the head of the thread's handler chain (fs:[0]); the
// system calls it as it unwinds past, and it runs onEnded. A C++ exception
// unwinds by its own tables and passes the frame by: there the catch unlinks
// the frame and runs onEnded before it rethrows.

// A handler frame on the thread's handler chain. The system knows the first
// two fields; the rest is the guard's own.
struct GuardFrame {
    EXCEPTION_REGISTRATION_RECORD link;
    void (*onEnded)(void *context);
    void *context;
};

// The stand-in host (standin/host_errors_windows.cpp) and the platform check
// (tests/windows/platform_check.cpp) have their own copies of these two
// accessors: the module includes nothing of either, and neither may reach into
// the module's platform layer for what is not its interface.
static EXCEPTION_REGISTRATION_RECORD *handlerChainHead(void)
{
    EXCEPTION_REGISTRATION_RECORD *head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head) : : "memory");
    return head;
}

static void setHandlerChainHead(EXCEPTION_REGISTRATION_RECORD *head)
{
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// Called by the system for every exception that is dispatched or unwound
// past the frame. Only an unwind ends the body; the frame then goes with it.
static EXCEPTION_DISPOSITION NTAPI runOnEndedWhenUnwound(EXCEPTION_RECORD *record, void *frame,
                                                         CONTEXT *, void *)
{
    if (IS_UNWINDING(record->ExceptionFlags)) {
        GuardFrame *guard = static_cast<GuardFrame *>(frame);
        guard->onEnded(guard->context);
    }
    return ExceptionContinueSearch;
}

void *osRunGuarded(void *(*body)(void *context), void (*onEnded)(void *context), void *context)
{
    GuardFrame guard;
    guard.link.Handler = runOnEndedWhenUnwound;
    guard.link.Next = handlerChainHead();
    guard.onEnded = onEnded;
    guard.context = context;
    setHandlerChainHead(&guard.link);
    void *result;
    try {
        result = body(context);
    } catch (...) {
        setHandlerChainHead(guard.link.Next);
        onEnded(context);
        throw;
    }
    setHandlerChainHead(guard.link.Next);
    return result;
}

// --- stdout ---------------------------------------------------------------------

void osWriteToStdout(const char *text)
{
    fprintf(stdout, "%s", text);
    fflush(stdout);
}

// --- key ------------------------------------------------------------------------

// _getch reads the console's own input buffer, never standard input, so a
// process without a console (standard handles redirected and no console
// attached) has nothing to read from: that is found out first, by opening
// the console's input and asking its mode, instead of leaving _getch to fail
// in its own way.

static bool haveConsoleInput(void)
{
    HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
    if (input == INVALID_HANDLE_VALUE)
        return false;
    DWORD mode = 0;
    BOOL isConsole = GetConsoleMode(input, &mode);
    CloseHandle(input);
    return isConsole != FALSE;
}

// Once a console is known to be there, whatever _getch returns is a key:
// msvcrt's _getch hands the console's byte on as a signed char, so 0xFF
// comes back as -1 (EOF's value) and \xE9 as -23. The low byte is the key.
int osReadConsoleKey(char *text)
{
    if (!haveConsoleInput())
        return osKeyNoConsole;
    text[0] = (char)(_getch() & 0xFF);
    return 1;
}
