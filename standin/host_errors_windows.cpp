// The structured-exception style of host errors on Windows (see
// host_errors.cpp), the way hosts built with the system's own compilers end
// an invocation: zubErrMsgIdAndTxt raises a structured exception with
// RaiseException, and invoke() catches it with a handler that it registers at
// the head of the thread's handler chain. The handler unwinds the stack with
// RtlUnwind, which calls every handler registered after it (the module's
// among them) to say that its frame is going, and then resumes invoke() after
// the entry's call.
//
// This compiler (i686 mingw) has no __try, so the registration record is
// linked into the chain at fs:[0] by hand, and the resumption is a jump back
// to a point that invoke() set before the call (__builtin_setjmp: it saves no
// handler chain and unwinds nothing itself).
#include <stdlib.h>
#include <windows.h>

#include "standin/internal.h"

namespace {

// A code of the customer range (bit 29 set), severity error: "HOS".
const DWORD hostErrorCode = 0xE0484F53;

// The system knows the first two fields; the rest is the catcher's own.
struct Catcher {
    EXCEPTION_REGISTRATION_RECORD link;
    void *resumeAt[5];
};

// The module's platform layer has the same two accessors: the stand-in host
// includes nothing of the module, which is the host's to load, not to share.
EXCEPTION_REGISTRATION_RECORD *handlerChainHead()
{
    EXCEPTION_REGISTRATION_RECORD *head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head) : : "memory");
    return head;
}

void setHandlerChainHead(EXCEPTION_REGISTRATION_RECORD *head)
{
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// RtlUnwind, with the registers that older systems' RtlUnwind did not keep
// saved around it.
void unwindTo(EXCEPTION_REGISTRATION_RECORD *frame, EXCEPTION_RECORD *record)
{
    __asm__ __volatile__("pushl %%ebp\n\t"
                         "pushl %%ebx\n\t"
                         "pushl %%esi\n\t"
                         "pushl %%edi\n\t"
                         "pushl $0\n\t"
                         "pushl %1\n\t"
                         "pushl $0\n\t"
                         "pushl %0\n\t"
                         "call *%2\n\t"
                         "popl %%edi\n\t"
                         "popl %%esi\n\t"
                         "popl %%ebx\n\t"
                         "popl %%ebp"
                         :
                         : "r"(frame), "r"(record), "r"(&RtlUnwind)
                         : "eax", "ecx", "edx", "memory", "cc");
}

EXCEPTION_DISPOSITION NTAPI catchHostError(EXCEPTION_RECORD *record, void *frame, CONTEXT *, void *)
{
    if (IS_UNWINDING(record->ExceptionFlags) || record->ExceptionCode != hostErrorCode)
        return ExceptionContinueSearch;
    Catcher *catcher = static_cast<Catcher *>(frame);
    unwindTo(&catcher->link, record);
    __builtin_longjmp(catcher->resumeAt, 1);
}

}  // namespace

bool standin::structuredErrorsAvailable() { return true; }

void standin::raiseStructuredError()
{
    RaiseException(hostErrorCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    abort();  // never reached: nothing continues a noncontinuable exception
}

bool standin::callEntryCatchingStructured(EntryCall call)
{
    Catcher catcher;
    catcher.link.Handler = catchHostError;
    catcher.link.Next = handlerChainHead();
    if (__builtin_setjmp(catcher.resumeAt) != 0) {
        setHandlerChainHead(catcher.link.Next);
        return false;
    }
    setHandlerChainHead(&catcher.link);
    call.entry(call.outputCount, call.outputs, call.inputCount, call.inputs);
    setHandlerChainHead(catcher.link.Next);
    return true;
}
