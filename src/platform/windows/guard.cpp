// The ways a host ends an invocation, on Windows (see platform.h).
//
// The guard: a host may end an invocation by a structured exception that it
// unwinds with RtlUnwind, or by the C runtime's longjmp, which unwinds the
// same way; neither runs a C++ catch. So osRunGuarded also links a handler
// frame of its own at the head of the thread's handler chain (fs:[0]); the
// system calls it as it unwinds past, and it runs onEnded. A C++ exception
// unwinds by its own tables and passes the frame by: there the catch unlinks
// the frame and runs onEnded before it rethrows.
#include "platform/platform.h"

#include <windows.h>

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
static EXCEPTION_DISPOSITION NTAPI runOnEndedWhenUnwound(EXCEPTION_RECORD *record, void *frame, CONTEXT *,
                                                         void *)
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
