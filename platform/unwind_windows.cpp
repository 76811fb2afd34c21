// The module's C++ unwinder on Windows: the process's own, found at run time.
//
// A host error reaches the host as a C++ exception thrown by the host and
// unwound through the module's frames (host/vantrel_host.h); the module
// catches it on the way to release what it holds and rethrows it. With
// DWARF-2 unwinding each copy of the compiler's unwinder knows only the
// frames registered with it, and the module's start-up code registers the
// module's frames with the process's shared unwinder (libgcc_s_dw2-1.dll)
// whenever that is loaded, which it is in a host that throws C++ exceptions
// from a DLL. A static unwinder inside the module would then know no frame
// at all, neither the module's nor the host's, so a rethrow or the resumption
// after a cleanup would end the process.
//
// So the module links the C++ runtime statically but carries no unwinder of
// its own: these definitions stand in for the unwinder's entry points and pass
// every call on to the process's shared one, the copy that knows every frame
// between the host's throw and the host's catch. The module's import table
// stays free of compiler runtime DLLs; the binding is made the way the
// start-up code makes its own, with GetModuleHandle and GetProcAddress.
#include <stdio.h>
#include <stdlib.h>
#include <unwind.h>
#include <windows.h>

static FARPROC processUnwinderEntry(const char *name)
{
    HMODULE unwinder = GetModuleHandleA("libgcc_s_dw2-1.dll");
    FARPROC entry = unwinder == nullptr ? nullptr : GetProcAddress(unwinder, name);
    if (entry == nullptr) {
        fprintf(stderr, "vantrel: the host process has no C++ unwinder (%s)\n", name);
        abort();
    }
    return entry;
}

// Finds the process's entry of the same name and type as the function that
// the macro is used in.
#define PROCESS_UNWINDER(function) \
    reinterpret_cast<decltype(&function)>(reinterpret_cast<void *>(processUnwinderEntry(#function)))

extern "C" {

_Unwind_Reason_Code _Unwind_RaiseException(struct _Unwind_Exception *exception)
{
    return PROCESS_UNWINDER(_Unwind_RaiseException)(exception);
}

_Unwind_Reason_Code _Unwind_ForcedUnwind(struct _Unwind_Exception *exception, _Unwind_Stop_Fn stop,
                                         void *argument)
{
    return PROCESS_UNWINDER(_Unwind_ForcedUnwind)(exception, stop, argument);
}

void _Unwind_Resume(struct _Unwind_Exception *exception)
{
    PROCESS_UNWINDER(_Unwind_Resume)(exception);
    abort();  // the unwinder never comes back here
}

_Unwind_Reason_Code _Unwind_Resume_or_Rethrow(struct _Unwind_Exception *exception)
{
    return PROCESS_UNWINDER(_Unwind_Resume_or_Rethrow)(exception);
}

void _Unwind_DeleteException(struct _Unwind_Exception *exception)
{
    PROCESS_UNWINDER(_Unwind_DeleteException)(exception);
}

_Unwind_Reason_Code _Unwind_Backtrace(_Unwind_Trace_Fn trace, void *argument)
{
    return PROCESS_UNWINDER(_Unwind_Backtrace)(trace, argument);
}

_Unwind_Word _Unwind_GetGR(struct _Unwind_Context *context, int index)
{
    return PROCESS_UNWINDER(_Unwind_GetGR)(context, index);
}

void _Unwind_SetGR(struct _Unwind_Context *context, int index, _Unwind_Word value)
{
    PROCESS_UNWINDER(_Unwind_SetGR)(context, index, value);
}

_Unwind_Ptr _Unwind_GetIP(struct _Unwind_Context *context)
{
    return PROCESS_UNWINDER(_Unwind_GetIP)(context);
}

_Unwind_Ptr _Unwind_GetIPInfo(struct _Unwind_Context *context, int *beforeInstruction)
{
    return PROCESS_UNWINDER(_Unwind_GetIPInfo)(context, beforeInstruction);
}

void _Unwind_SetIP(struct _Unwind_Context *context, _Unwind_Ptr instruction)
{
    PROCESS_UNWINDER(_Unwind_SetIP)(context, instruction);
}

_Unwind_Word _Unwind_GetCFA(struct _Unwind_Context *context)
{
    return PROCESS_UNWINDER(_Unwind_GetCFA)(context);
}

void *_Unwind_GetLanguageSpecificData(struct _Unwind_Context *context)
{
    return PROCESS_UNWINDER(_Unwind_GetLanguageSpecificData)(context);
}

_Unwind_Ptr _Unwind_GetRegionStart(struct _Unwind_Context *context)
{
    return PROCESS_UNWINDER(_Unwind_GetRegionStart)(context);
}

_Unwind_Ptr _Unwind_GetDataRelBase(struct _Unwind_Context *context)
{
    return PROCESS_UNWINDER(_Unwind_GetDataRelBase)(context);
}

_Unwind_Ptr _Unwind_GetTextRelBase(struct _Unwind_Context *context)
{
    return PROCESS_UNWINDER(_Unwind_GetTextRelBase)(context);
}

void *_Unwind_FindEnclosingFunction(void *instruction)
{
    return PROCESS_UNWINDER(_Unwind_FindEnclosingFunction)(instruction);
}

}  // extern "C"
