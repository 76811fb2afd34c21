// Threads on Windows (see platform.h): CreateThread, and a reader that keeps
// the module loaded while it runs.
//
// A reader thread keeps the module loaded while it runs: it may be waiting
// in a read when the host unloads the module, and a read that has begun
// cannot be ended. So nothing is kept of a thread and nothing waits for it
// to end: the module is unloaded once the reader has ended. The reference is taken on the calling thread before the thread
// exists, so that no unload can come between the start and the reference,
// and the thread gives it back with FreeLibraryAndExitThread, which lets go
// of the module and ends the thread in one step that never returns into the
// module's code.
#include "platform/platform.h"

#include <windows.h>

// A reader needs little stack: its reads go into the request, not onto it.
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

bool osStartThread(OsThreadEntry entry, void *argument, OsThread *)
{
    HMODULE self = referenceThisModule();
    if (self == nullptr)
        return false;
    HANDLE started =
        CreateThread(nullptr, readerStackSize, entry, argument, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (started == nullptr) {
        FreeLibrary(self);
        return false;
    }
    CloseHandle(started);
    return true;
}

void osJoinThread(OsThread *) {}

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
