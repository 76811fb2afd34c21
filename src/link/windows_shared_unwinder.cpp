// A link-time shim of the Windows DLL, not a service of the platform layer:
// it stands in for the C++ unwinder's entry points that the statically
// linked C++ runtime calls, and passes each call on to the process's own
// unwinder, found at run time. cmake/windows.cmake links it into the module.
//
// A host that ends an invocation with a C++ exception throws it from the
// host and unwinds it through the module's frames (host_interface/vantrel_host.h); the
// module catches it on the way to release what it holds and rethrows it.
// With DWARF-2 unwinding each copy of the compiler's unwinder knows only the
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
// start-up code makes its own, with GetModuleHandle and GetProcAddress, at
// the call.
//
// Nothing else in the module needs an unwinder: it throws nothing of its own,
// and hosts that end an invocation with a structured exception or a longjmp
// unwind it through the system's handler chain (platform/windows/guard.cpp). In a
// process without the shared unwinder the module's frames are registered
// nowhere, so no unwinder ever enters them and none of these is called: such
// a host needs no unwinder for the module. Should one be called all the same,
// it answers as an unwinder does that finds no frame to unwind into (and the
// C++ runtime then ends the process, as it would there); only _Unwind_Resume,
// which must not return, ends it here.
#include <stdlib.h>
#include <unwind.h>
#include <windows.h>

static FARPROC processUnwinderEntry(const char *name)
{
    HMODULE unwinder = GetModuleHandleA("libgcc_s_dw2-1.dll");
    return unwinder == nullptr ? nullptr : GetProcAddress(unwinder, name);
}

// The process's entry of the same name and type as the function that the
// macro is used in; null without the shared unwinder.
#define PROCESS_UNWINDER(function) \
    reinterpret_cast<decltype(&function)>(reinterpret_cast<void *>(processUnwinderEntry(#function)))

// Calls the process's entry of the function's name with the arguments, or
// gives back fallback without it.
#define CALL_PROCESS_UNWINDER(function, fallback, ...) \
    do { \
        auto entry = PROCESS_UNWINDER(function); \
        return entry != nullptr ? entry(__VA_ARGS__) : (fallback); \
    } while (0)

#define PASS_TO_PROCESS_UNWINDER(function, ...) \
    do { \
        auto entry = PROCESS_UNWINDER(function); \
        if (entry != nullptr) \
            entry(__VA_ARGS__); \
    } while (0)

extern "C" {

_Unwind_Reason_Code _Unwind_RaiseException(struct _Unwind_Exception *exception)
{
    CALL_PROCESS_UNWINDER(_Unwind_RaiseException, _URC_END_OF_STACK, exception);
}

_Unwind_Reason_Code _Unwind_ForcedUnwind(struct _Unwind_Exception *exception, _Unwind_Stop_Fn stop,
                                         void *argument)
{
    CALL_PROCESS_UNWINDER(_Unwind_ForcedUnwind, _URC_END_OF_STACK, exception, stop, argument);
}

void _Unwind_Resume(struct _Unwind_Exception *exception)
{
    PASS_TO_PROCESS_UNWINDER(_Unwind_Resume, exception);
    abort();  // the unwinder never comes back here
}

_Unwind_Reason_Code _Unwind_Resume_or_Rethrow(struct _Unwind_Exception *exception)
{
    CALL_PROCESS_UNWINDER(_Unwind_Resume_or_Rethrow, _URC_END_OF_STACK, exception);
}

void _Unwind_DeleteException(struct _Unwind_Exception *exception)
{
    PASS_TO_PROCESS_UNWINDER(_Unwind_DeleteException, exception);
}

_Unwind_Reason_Code _Unwind_Backtrace(_Unwind_Trace_Fn trace, void *argument)
{
    CALL_PROCESS_UNWINDER(_Unwind_Backtrace, _URC_END_OF_STACK, trace, argument);
}

_Unwind_Word _Unwind_GetGR(struct _Unwind_Context *context, int index)
{
    CALL_PROCESS_UNWINDER(_Unwind_GetGR, 0, context, index);
}

void _Unwind_SetGR(struct _Unwind_Context *context, int index, _Unwind_Word value)
{
    PASS_TO_PROCESS_UNWINDER(_Unwind_SetGR, context, index, value);
}

_Unwind_Ptr _Unwind_GetIP(struct _Unwind_Context *context)
{
    CALL_PROCESS_UNWINDER(_Unwind_GetIP, 0, context);
}

_Unwind_Ptr _Unwind_GetIPInfo(struct _Unwind_Context *context, int *beforeInstruction)
{
    CALL_PROCESS_UNWINDER(_Unwind_GetIPInfo, 0, context, beforeInstruction);
}

void _Unwind_SetIP(struct _Unwind_Context *context, _Unwind_Ptr instruction)
{
    PASS_TO_PROCESS_UNWINDER(_Unwind_SetIP, context, instruction);
}

_Unwind_Word _Unwind_GetCFA(struct _Unwind_Context *context)
{
    CALL_PROCESS_UNWINDER(_Unwind_GetCFA, 0, context);
}

void *_Unwind_GetLanguageSpecificData(struct _Unwind_Context *context)
{
    CALL_PROCESS_UNWINDER(_Unwind_GetLanguageSpecificData, nullptr, context);
}

_Unwind_Ptr _Unwind_GetRegionStart(struct _Unwind_Context *context)
{
    CALL_PROCESS_UNWINDER(_Unwind_GetRegionStart, 0, context);
}

_Unwind_Ptr _Unwind_GetDataRelBase(struct _Unwind_Context *context)
{
    CALL_PROCESS_UNWINDER(_Unwind_GetDataRelBase, 0, context);
}

_Unwind_Ptr _Unwind_GetTextRelBase(struct _Unwind_Context *context)
{
    CALL_PROCESS_UNWINDER(_Unwind_GetTextRelBase, 0, context);
}

void *_Unwind_FindEnclosingFunction(void *instruction)
{
    CALL_PROCESS_UNWINDER(_Unwind_FindEnclosingFunction, nullptr, instruction);
}

}  // extern "C"
