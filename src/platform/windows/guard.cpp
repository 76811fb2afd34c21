// The ways a host ends an invocation, on Windows (see platform.h).
//
// A host may end an invocation by a structured exception that it unwinds
// with RtlUnwind, or by the C runtime's longjmp, which unwinds the same way;
// neither runs anything of the C++ unwinder. So osRunGuarded links a handler
// frame of its own at the head of the thread's handler chain (fs:[0]); the
// system calls it as it unwinds past, and it runs onEnded. A C++ exception
// unwinds by its own tables and passes the frame by: there a cleanup of the
// guard's local record, which the unwinder runs on its way through, unlinks
// the frame and runs onEnded.
//
// A cleanup and not a catch: a catch (even one that only rethrows) makes the
// C++ runtime linked into the module keep the exception's state for the
// thread, in thread-local storage of its own that nothing frees when the
// module is unloaded, a TLS index and some handles for every unload. A
// cleanup is run by the unwinder and the module's personality routine alone,
// and the runtime keeps nothing.
#include "platform/platform.h"

#include <windows.h>

// A handler frame on the thread's handler chain. The system knows the first
// two fields; the rest is the guard's own.
struct GuardFrame {
    EXCEPTION_REGISTRATION_RECORD link;
    void (*onEnded)(void *context);
    void *context;
    bool over;  // the body returned, or onEnded has run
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
// past the frame. Only an unwind ends the body; the system unlinks the frame.
static EXCEPTION_DISPOSITION NTAPI runOnEndedWhenUnwound(EXCEPTION_RECORD *record, void *frame, CONTEXT *,
                                                         void *)
{
    GuardFrame *guard = static_cast<GuardFrame *>(frame);
    if (IS_UNWINDING(record->ExceptionFlags) && !guard->over) {
        guard->over = true;
        guard->onEnded(guard->context);
    }
    return ExceptionContinueSearch;
}

// The cleanup of the guard's record, when it goes out of scope: on the
// body's return, with nothing left to do, or as a C++ exception unwinds it.
static void endUnlessOver(GuardFrame *guard)
{
    if (guard->over)
        return;
    guard->over = true;
    setHandlerChainHead(guard->link.Next);
    guard->onEnded(guard->context);
}

void *osRunGuarded(void *(*body)(void *context), void (*onEnded)(void *context), void *context)
{
    __attribute__((cleanup(endUnlessOver))) GuardFrame guard;
    guard.link.Handler = runOnEndedWhenUnwound;
    guard.link.Next = handlerChainHead();
    guard.onEnded = onEnded;
    guard.context = context;
    guard.over = false;
    setHandlerChainHead(&guard.link);
    void *result = body(context);
    setHandlerChainHead(guard.link.Next);
    guard.over = true;
    return result;
}
