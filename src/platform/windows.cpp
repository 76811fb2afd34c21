// The platform layer on Windows (see platform.h). Its sections, in the order
// of a call's story:
//   threads   a reader thread, which keeps the module loaded while it runs
//   hold      how a read holds standard input
//   wake      what an entry and its reader share during one wait
//   pipe      the wait on a Windows pipe
//   console   the wait on a console
//   wait      osWaitForInput: what a read would find, by kind of input; the
//             hold taken in a way that the call can end
//   guard     osRunGuarded: the host's errors that the system unwinds
//   stdout    the prompt
//   key       the console key, through the C runtime's _getch
// Each section's comment says why it is as it is.
#include "platform/platform.h"

#include <atomic>
#include <conio.h>
#include <io.h>
#include <new>
#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <winternl.h>

#include "platform/stdio_buffer.h"

// How often a wait that cannot sleep until input comes looks again.
enum { lookAgainMs = 50 };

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

// A read holds the stream with the C runtime's own _lock_file, the lock that
// fgets takes: msvcrt.dll's export, looked up at every hold, since the import
// library's _lock_file is an emulation for old runtimes that takes a lock by
// one runtime's numbering, and under Wine that is the _popen lock. A read may
// block while it holds the stream: on a stream that the wait cannot watch, or
// on the rest of a line that had begun. Every later reader would then block
// on that lock before its wait could see that its call had given up, and
// such readers, one per interrupted call, would use up the process's threads.
// So the module's holds first take a mutex of the stream's own, named after
// the process and the stream, which a wait takes in a way that its call can
// end. Each request keeps the mutex open from its reader's first wait to its
// end, so it exists while a reader may hold it, and no longer. The host's own
// reads of the stream take the C runtime's lock alone.

typedef void(__cdecl *StreamLockCall)(FILE *stream);

// The C runtime DLL that the module imports its stdio from.
static const char runtimeDll[] = "msvcrt.dll";

// Makes the stream call of that name in the C runtime DLL, or, where that DLL
// lacks it, the one the module was linked with.
static void callInRuntime(const char *name, StreamLockCall linked, FILE *stream)
{
    HMODULE runtime = GetModuleHandleA(runtimeDll);
    StreamLockCall call = runtime == nullptr ? nullptr
                                             : reinterpret_cast<StreamLockCall>(
                                                   reinterpret_cast<void *>(GetProcAddress(runtime, name)));
    (call != nullptr ? call : linked)(stream);
}

static void lockInRuntime(FILE *stream) { callInRuntime("_lock_file", _lock_file, stream); }
static void unlockInRuntime(FILE *stream) { callInRuntime("_unlock_file", _unlock_file, stream); }

enum { holdNameSize = 80 };

static void streamHoldName(FILE *stream, char *name)
{
    snprintf(name, holdNameSize, "Local\\vantrel-stream-hold-%lu-%p", GetCurrentProcessId(),
             static_cast<void *>(stream));
}

// The stream's mutex, made if no request has it open; null if it cannot be
// had, and the holds then take the C runtime's lock alone.
static HANDLE openStreamHold(FILE *stream)
{
    char name[holdNameSize];
    streamHoldName(stream, name);
    return CreateMutexA(nullptr, FALSE, name);
}

// A mutex left by a thread that ended while it held it is taken all the
// same (WAIT_ABANDONED): the C runtime's lock is what guards the stream.
void osLockStream(FILE *stream)
{
    HANDLE hold = openStreamHold(stream);
    if (hold != nullptr) {
        WaitForSingleObject(hold, INFINITE);
        CloseHandle(hold);  // the requests' own handles keep the mutex while it is held
    }
    lockInRuntime(stream);
}

void osUnlockStream(FILE *stream)
{
    unlockInRuntime(stream);
    char name[holdNameSize];
    streamHoldName(stream, name);
    HANDLE hold = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name);
    if (hold != nullptr) {
        ReleaseMutex(hold);
        CloseHandle(hold);
    }
}

// Without the stream's mutex no hold is sure to keep other readers out, so
// the answer is then false.
bool osTryLockStream(FILE *stream)
{
    HANDLE hold = openStreamHold(stream);
    if (hold == nullptr)
        return false;
    DWORD taken = WaitForSingleObject(hold, 0);
    CloseHandle(hold);
    if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED)
        return false;
    lockInRuntime(stream);
    return true;
}

// --- wake -----------------------------------------------------------------------

// The entry and its reader share two events and a few words for one wait
// (the OsWake storage): the entry sets the wake when it lets the reader read
// and the given-up event when it gives up, and it cancels the reader's
// zero-byte pipe read through the reader's thread handle.
struct WindowsWake {
    HANDLE givenUpEvent;               // set when the entry gives up; null if none could be made
    HANDLE wokenEvent;                 // set by osWake and when the entry gives up; null if none
    std::atomic<HANDLE> readerThread;  // the reader, for cancelling its read; null until its first
    std::atomic<long> givenUp;         // 1 once the entry gave up
    std::atomic<long> inPipeRead;      // 1 while the reader is in, or about to enter, its zero-byte read
    HANDLE streamHold;                 // the stream's mutex, opened at the reader's first wait
};
static_assert(sizeof(WindowsWake) <= sizeof(OsWake::storage), "the wake storage holds the wait's state");
static_assert(alignof(WindowsWake) <= alignof(OsWake), "the wake storage is aligned for it");

static WindowsWake *windowsWake(OsWake *wake) { return reinterpret_cast<WindowsWake *>(wake->storage); }

void osOpenWake(OsWake *wake)
{
    WindowsWake *shared = new (wake->storage) WindowsWake;
    shared->givenUpEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    shared->wokenEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    shared->readerThread.store(nullptr);
    shared->givenUp.store(0);
    shared->inPipeRead.store(0);
    shared->streamHold = nullptr;
}

void osCloseWake(OsWake *wake)
{
    WindowsWake *shared = windowsWake(wake);
    if (shared->givenUpEvent != nullptr)
        CloseHandle(shared->givenUpEvent);
    if (shared->wokenEvent != nullptr)
        CloseHandle(shared->wokenEvent);
    if (shared->streamHold != nullptr)
        CloseHandle(shared->streamHold);
    if (shared->readerThread.load() != nullptr)
        CloseHandle(shared->readerThread.load());
    shared->~WindowsWake();
}

// Cancels the reader's zero-byte read until the reader is out of it. A
// cancel fails with ERROR_NOT_FOUND while the reader is not yet inside
// ReadFile (or is leaving it); any other failure means that this system
// cannot cancel it, and the reader then stays in its read until input comes,
// and ends without reading.
static void cancelPipeReadUntilLeft(WindowsWake *shared)
{
    while (shared->inPipeRead.load() != 0) {
        if (!CancelSynchronousIo(shared->readerThread.load()) && GetLastError() != ERROR_NOT_FOUND)
            return;
        if (!SwitchToThread())
            Sleep(1);
    }
}

void osAbandonWait(OsWake *wake)
{
    WindowsWake *shared = windowsWake(wake);
    shared->givenUp.store(1);
    if (shared->givenUpEvent != nullptr)
        SetEvent(shared->givenUpEvent);
    osWake(wake);
    cancelPipeReadUntilLeft(shared);
}

void osWake(OsWake *wake)
{
    WindowsWake *shared = windowsWake(wake);
    if (shared->wokenEvent != nullptr)
        SetEvent(shared->wokenEvent);
}

void osSleepUntilWoken(OsWake *wake)
{
    WindowsWake *shared = windowsWake(wake);
    if (shared->wokenEvent != nullptr)
        WaitForSingleObject(shared->wokenEvent, INFINITE);
    else
        Sleep(lookAgainMs);
}

void osYield(void)
{
    if (!SwitchToThread())
        Sleep(0);
}

static bool callGaveUp(WindowsWake *shared) { return shared->givenUp.load() != 0; }

// Sleeps for milliseconds, or until the call gives up.
static void pauseUnlessGivenUp(WindowsWake *shared, DWORD milliseconds)
{
    if (shared->givenUpEvent != nullptr)
        WaitForSingleObject(shared->givenUpEvent, milliseconds);
    else
        Sleep(milliseconds);
}

// --- pipe -----------------------------------------------------------------------

// A pipe is ready with a whole line in it, or once its writer has closed it,
// with whatever it still holds (the read then finds the rest and the end). An empty pipe is waited on with a
// ReadFile of zero bytes, which blocks until data arrives and takes none;
// the entry, giving up, cancels that read on the reader's thread
// (CancelSynchronousIo), and does so again until the reader has left the
// read, since a cancel that comes before the reader is inside ReadFile
// does nothing. Part of a line is looked at again every lookAgainMs,
// unless it fills the pipe or a look (the writer may be blocked on the
// rest), when the read goes ahead. A pipe that PeekNamedPipe cannot look
// into (under Wine, a Unix pipe) is read at once, as is one whose zero-byte
// read does not block.

// The most that one look into a pipe, or into the console's input, takes in.
// A longer part of a line is read at once.
enum { pipeLookBytes = 4096, consoleLookRecords = 512 };

// A Ctrl-Z ends a text-mode stream's input where it stands.
const char endOfTextInput = 26;

static bool holdsLineEnd(const char *bytes, size_t count)
{
    return memchr(bytes, '\n', count) != nullptr || memchr(bytes, endOfTextInput, count) != nullptr;
}

enum PipeContent { pipeEmpty, pipeHoldsPartOfALine, pipeReady };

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

static PipeContent lookIntoPipe(HANDLE pipe)
{
    char bytes[pipeLookBytes];
    DWORD looked = 0;
    DWORD available = 0;
    // Broken (the read finds the end), or a pipe that cannot be looked into.
    if (!PeekNamedPipe(pipe, bytes, sizeof bytes, &looked, &available, nullptr))
        return pipeReady;
    if (available == 0)
        return pipeEmpty;
    if (holdsLineEnd(bytes, looked) || available >= pipeFillsAt(pipe) || writerHasClosed(pipe))
        return pipeReady;
    return pipeHoldsPartOfALine;
}

// The reader's own thread, where the entry can reach it to cancel its read.
static bool readerThreadKnown(WindowsWake *shared)
{
    if (shared->readerThread.load() != nullptr)
        return true;
    HANDLE self = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                         THREAD_TERMINATE, FALSE, 0))
        return false;
    shared->readerThread.store(self);
    return true;
}

enum ZeroByteRead { zeroReadCameBack, zeroReadFailed };

// Blocks until the pipe has data, breaks or fails, or the entry cancels the
// read. The reader says that it is in the read before it looks whether the
// call gave up, and the entry says that it gave up before it looks whether
// the reader is in the read: so either the reader sees it and stays out, or
// the entry sees the reader and cancels until it is out.
static ZeroByteRead readZeroBytes(HANDLE pipe, WindowsWake *shared)
{
    shared->inPipeRead.store(1);
    if (callGaveUp(shared)) {
        shared->inPipeRead.store(0);
        return zeroReadCameBack;
    }
    char none = 0;
    DWORD got = 0;
    BOOL read = ReadFile(pipe, &none, 0, &got, nullptr);
    DWORD failure = read ? ERROR_SUCCESS : GetLastError();
    shared->inPipeRead.store(0);
    return read || failure == ERROR_OPERATION_ABORTED ? zeroReadCameBack : zeroReadFailed;
}

static bool waitOnPipe(HANDLE pipe, WindowsWake *shared)
{
    bool zeroReadReturned = false;
    while (!callGaveUp(shared)) {
        switch (lookIntoPipe(pipe)) {
        case pipeReady:
            return true;
        case pipeHoldsPartOfALine:
            zeroReadReturned = false;
            pauseUnlessGivenUp(shared, lookAgainMs);
            break;
        case pipeEmpty:
            // A zero-byte read that came back on an empty pipe does not wait.
            if (zeroReadReturned)
                return true;
            if (!readerThreadKnown(shared)) {
                pauseUnlessGivenUp(shared, lookAgainMs);
                break;
            }
            if (readZeroBytes(pipe, shared) == zeroReadFailed)
                return true;  // broken, or failed: the read finds out
            zeroReadReturned = !callGaveUp(shared);
            break;
        }
    }
    return false;
}

// --- console --------------------------------------------------------------------

// A console is ready with a whole line typed: a key press of Enter in
// line-input mode, any character otherwise. The reader sleeps on the
// entry's event (first, so that it wins when both are set) and the console
// input. Records at the front that no read ever delivers (key releases,
// focus and menu records) are taken out, since they keep the input
// signalled: the release of the Enter that ended the line before is there
// after every read. Other records without a character (mouse, size) and a
// line typed without Enter keep it signalled too, and are looked at again
// every lookAgainMs. A console read is never cancelled: under Wine that
// hangs every later console read, and Windows 8 and later throw away the
// next line typed.

enum ConsoleContent { consoleEmpty, consoleHoldsNoLine, consoleReady };

static bool endsTypedLine(const KEY_EVENT_RECORD &key, bool lineInput)
{
    if (!key.bKeyDown || key.uChar.UnicodeChar == 0)
        return false;
    return !lineInput || key.wVirtualKeyCode == VK_RETURN || key.uChar.UnicodeChar == L'\r' ||
           key.uChar.UnicodeChar == L'\n';
}

// Records that no read of a line or a key ever delivers, and that nobody
// else can want: key releases, and the focus and menu records that Windows
// documents as its own.
static bool meansNothing(const INPUT_RECORD &record)
{
    return (record.EventType == KEY_EVENT && !record.Event.KeyEvent.bKeyDown) ||
           record.EventType == FOCUS_EVENT || record.EventType == MENU_EVENT;
}

// Takes the records that mean nothing out of the front of the console's
// input, where they would keep it signalled: the release of the Enter that
// ended the line before stays there after every read. Returns how many.
static DWORD dropLeadingNothing(HANDLE console, const INPUT_RECORD *records, DWORD looked)
{
    DWORD leading = 0;
    while (leading < looked && meansNothing(records[leading]))
        ++leading;
    INPUT_RECORD dropped[consoleLookRecords];
    DWORD read = 0;
    if (leading > 0 && !ReadConsoleInputW(console, dropped, leading, &read))
        return 0;
    return read;
}

static ConsoleContent lookIntoConsole(HANDLE console, DWORD mode)
{
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(console, &waiting))
        return consoleReady;  // the read finds out
    if (waiting == 0)
        return consoleEmpty;
    INPUT_RECORD records[consoleLookRecords];
    DWORD looked = 0;
    if (!PeekConsoleInputW(console, records, consoleLookRecords, &looked))
        return consoleReady;
    DWORD first = dropLeadingNothing(console, records, looked);
    if (first == looked)
        return looked < consoleLookRecords ? consoleEmpty : consoleHoldsNoLine;
    bool lineInput = (mode & ENABLE_LINE_INPUT) != 0;
    for (DWORD i = first; i < looked; ++i)
        if (records[i].EventType == KEY_EVENT && endsTypedLine(records[i].Event.KeyEvent, lineInput))
            return consoleReady;
    return looked == consoleLookRecords ? consoleReady : consoleHoldsNoLine;
}

// Sleeps until the console has input records or the call gives up.
static void sleepUntilConsoleInput(HANDLE console, WindowsWake *shared)
{
    if (shared->givenUpEvent == nullptr) {
        WaitForSingleObject(console, lookAgainMs);
        return;
    }
    HANDLE watched[2] = {shared->givenUpEvent, console};
    WaitForMultipleObjects(2, watched, FALSE, INFINITE);
}

static bool waitOnConsole(HANDLE console, DWORD mode, WindowsWake *shared)
{
    while (!callGaveUp(shared)) {
        switch (lookIntoConsole(console, mode)) {
        case consoleReady:
            return true;
        case consoleHoldsNoLine:
            pauseUnlessGivenUp(shared, lookAgainMs);
            break;
        case consoleEmpty:
            sleepUntilConsoleInput(console, shared);
            break;
        }
    }
    return false;
}

// --- wait -----------------------------------------------------------------------

// The wait: a reader does not begin a read that would block on input
// belonging to a later call. It waits until its read would find input, or
// until its call gives up, and what a read would find depends on the kind of
// standard input, told anew on every wait by GetFileType and GetConsoleMode:
//  - A whole line that an earlier read left in the C runtime's buffer is
//    input, and the handle is not looked at then: with its bytes in the
//    buffer a pipe looks empty. Part of a line there waits, with the handle,
//    for its rest.
//  - A pipe and a console are waited on as their sections tell.
//  - A file, NUL or anything else is read at once: a read never blocks
//    there, or it fails.
// The wait takes the stream's hold to look into the buffer, in a way that
// its call can end.
// Whatever the wait sees last, the reader's state word decides (see
// reader_thread.cpp); a wait that ends because its call gave up returns false.

enum HoldTaken { holdGivenUp, holdTaken, holdNotTaken };

// Takes the stream's mutex unless the call gives up first.
static HoldTaken holdUnlessGivenUp(HANDLE hold, WindowsWake *shared)
{
    if (hold == nullptr)
        return holdNotTaken;
    for (;;) {
        DWORD woken;
        if (shared->givenUpEvent != nullptr) {
            HANDLE watched[2] = {shared->givenUpEvent, hold};
            woken = WaitForMultipleObjects(2, watched, FALSE, INFINITE);
            if (woken == WAIT_OBJECT_0)
                return holdGivenUp;
            if (woken == WAIT_OBJECT_0 + 1 || woken == WAIT_ABANDONED_0 + 1)
                return holdTaken;
        } else {
            woken = WaitForSingleObject(hold, lookAgainMs);
            if (woken == WAIT_OBJECT_0 || woken == WAIT_ABANDONED)
                return holdTaken;
            if (callGaveUp(shared))
                return holdGivenUp;
            if (woken == WAIT_TIMEOUT)
                continue;
        }
        return holdNotTaken;  // the wait failed: go on as without a mutex
    }
}

static HANDLE handleOf(FILE *stream)
{
    int descriptor = _fileno(stream);
    intptr_t handle = descriptor < 0 ? -1 : _get_osfhandle(descriptor);
    return handle == -1 || handle == -2 ? nullptr : reinterpret_cast<HANDLE>(handle);
}

static OsBufferedInput bufferedInputOf(FILE *stream)
{
    lockInRuntime(stream);
    OsBufferedInput buffered = osBufferedInput(stream);
    unlockInRuntime(stream);
    return buffered;
}

bool osWaitForInput(FILE *stream, OsWake *wake)
{
    WindowsWake *shared = windowsWake(wake);
    if (callGaveUp(shared)) {
        SwitchToThread();  // the entry is about to move the state
        return false;
    }
    HANDLE input = handleOf(stream);
    if (input == nullptr)
        return true;
    if (shared->streamHold == nullptr)
        shared->streamHold = openStreamHold(stream);
    HoldTaken held = holdUnlessGivenUp(shared->streamHold, shared);
    if (held == holdGivenUp)
        return false;
    OsBufferedInput buffered = bufferedInputOf(stream);
    if (held == holdTaken)
        ReleaseMutex(shared->streamHold);
    // Part of a line in the buffer waits, with the handle, for its rest.
    if (buffered == osBufferHoldsALine || buffered == osBufferUnknown)
        return true;
    DWORD consoleMode = 0;
    switch (GetFileType(input)) {
    case FILE_TYPE_PIPE:
        return waitOnPipe(input, shared);
    case FILE_TYPE_CHAR:
        if (GetConsoleMode(input, &consoleMode))
            return waitOnConsole(input, consoleMode, shared);
        return true;
    default:
        return true;
    }
}

// The C runtime's streams have no non-blocking mode.
void osWaitUntilReadable(FILE *) { Sleep(10); }

// A console without line input waits in its read for a key, and a pipe or a
// file gives no bytes only at its end: no read here pauses with nothing.
bool osEmptyReadWasAPause(FILE *) { return false; }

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
