// Holding a stream on Windows (see platform.h): a mutex of the stream's own,
// tried once, then the C runtime's own lock; and the runtime and handle
// behind a stream, which the other Windows sources look into.
//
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
#include "platform/platform.h"

#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "platform/windows/internal.h"

typedef void(__cdecl *StreamLockCall)(FILE *stream);

// The C runtime DLL that the module imports its stdio from.
static const char runtimeDll[] = "msvcrt.dll";

void *runtimeExport(const char *name)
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

HANDLE handleOf(FILE *stream)
{
    int descriptor = _fileno(stream);
    intptr_t handle = descriptor < 0 ? -1 : _get_osfhandle(descriptor);
    return handle == -1 || handle == -2 ? nullptr : reinterpret_cast<HANDLE>(handle);
}
