// The platform layer on Windows (see platform.h): threads through
// CreateThread, the guard that the system's own unwinding runs, and the
// console key through the C runtime's _getch. The hold on a stream and the
// wait for input are in windows_wait.cpp.
//
// A reader thread keeps the module loaded while it runs: it may still be in
// the module's code when its call has given up and the host unloads the
// module. The reference is taken on the calling thread before the thread
// exists, so that no unload can come between the start and the reference,
// and the thread gives it back with FreeLibraryAndExitThread, which lets go
// of the module and ends the thread in one step that never returns into the
// module's code.
//
// The guard: a host may end an invocation by a structured exception that it
// unwinds with RtlUnwind, or by the C runtime's longjmp, which unwinds the
// same way; neither runs a C++ catch. So osRunGuarded also links a handler
// frame of its own at the head of the thread's handler chain (fs:[0]); the
// system calls it as it unwinds past, and it runs onEnded. A C++ exception
// unwinds by its own tables and passes the frame by: there the catch unlinks
// the frame and runs onEnded before it rethrows.
//
// _getch reads the console's own input buffer, never standard input, so a
// process without a console (standard handles redirected and no console
// attached) has nothing to read from: that is found out first, by opening
// the console's input and asking its mode, instead of leaving _getch to fail
// in its own way.
#include "platform/platform.h"

#include <conio.h>
#include <stdio.h>
#include <windows.h>

// A reader needs little stack: one 256-byte chunk and the C runtime's read.
enum { readerStackSize = 256 * 1024 };

// --- threads -----------------------------------------------------------------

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

// The C runtime's streams have no non-blocking mode.
void osWaitUntilReadable(FILE *) { Sleep(10); }

// --- the ways a host ends an invocation -----------------------------------

// A handler frame on the thread's handler chain. The system knows the first
// two fields; the rest is the guard's own.
struct GuardFrame {
    EXCEPTION_REGISTRATION_RECORD link;
    void (*onEnded)(void *context);
    void *context;
};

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

// --- standard output -----------------------------------------------------------

void osWriteToStdout(const char *text)
{
    fprintf(stdout, "%s", text);
    fflush(stdout);
}

// --- the console key -----------------------------------------------------------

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

int osReadConsoleKey(void)
{
    if (!haveConsoleInput())
        return osKeyNoConsole;
    int key = _getch();
    return key == EOF ? (int)osKeyReadFailed : key & 0xFF;
}
