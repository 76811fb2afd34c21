// The stand-in host's seam for thread starts on Windows. A module calls
// CreateThread through its own import address table, so once the module is
// loaded the host points that table's CreateThread entry at the seam here:
// when a test has asked for it the start fails, as CreateThread does when the
// system has no thread to give, and otherwise it goes on to the system's and
// is counted once made.
#include <string.h>
#include <windows.h>

#include "standin/internal.h"
#include "standin/standin.h"

namespace {

HANDLE WINAPI seamCreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                               LPTHREAD_START_ROUTINE entry, LPVOID argument, DWORD flags, LPDWORD identifier)
{
    if (standin::threadStartMustFail()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HANDLE thread = CreateThread(attributes, stackSize, entry, argument, flags, identifier);
    if (thread != nullptr)
        standin::countThreadStart();
    return thread;
}

template <typename T>
T *at(HMODULE module, DWORD offset)
{
    return reinterpret_cast<T *>(reinterpret_cast<BYTE *>(module) + offset);
}

bool patchSlot(ULONG_PTR *slot, ULONG_PTR value)
{
    DWORD previous = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &previous))
        return false;
    *slot = value;
    VirtualProtect(slot, sizeof *slot, previous, &previous);
    FlushInstructionCache(GetCurrentProcess(), slot, sizeof *slot);
    return true;
}

// Redirects every CreateThread imported by name from KERNEL32.dll.
int patchImports(HMODULE module, const IMAGE_IMPORT_DESCRIPTOR *library)
{
    if (_stricmp(at<const char>(module, library->Name), "kernel32.dll") != 0 ||
        library->OriginalFirstThunk == 0)
        return 0;
    const IMAGE_THUNK_DATA *names = at<const IMAGE_THUNK_DATA>(module, library->OriginalFirstThunk);
    IMAGE_THUNK_DATA *slots = at<IMAGE_THUNK_DATA>(module, library->FirstThunk);
    int patched = 0;
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
            continue;
        const IMAGE_IMPORT_BY_NAME *import =
            at<const IMAGE_IMPORT_BY_NAME>(module, (DWORD)names->u1.AddressOfData);
        if (strcmp(reinterpret_cast<const char *>(import->Name), "CreateThread") == 0 &&
            patchSlot(&slots->u1.Function, reinterpret_cast<ULONG_PTR>(&seamCreateThread)))
            ++patched;
    }
    return patched;
}

}  // namespace

bool standin::passThreadStartsThroughSeam(void *loadedModule)
{
    HMODULE module = static_cast<HMODULE>(loadedModule);
    const IMAGE_DOS_HEADER *dos = at<const IMAGE_DOS_HEADER>(module, 0);
    const IMAGE_NT_HEADERS *nt = at<const IMAGE_NT_HEADERS>(module, (DWORD)dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return false;
    int patched = 0;
    for (const IMAGE_IMPORT_DESCRIPTOR *library =
             at<const IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress);
         library->Name != 0; ++library)
        patched += patchImports(module, library);
    return patched > 0;
}
