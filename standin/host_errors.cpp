// How the stand-in host ends an invocation with an error, in each of the ways
// that hosts do it, and how invoke() gets control back:
//  - exception: zubErrMsgIdAndTxt throws HostError, a C++ exception of the
//    process's one runtime, and invoke() catches it.
//  - jump: the C runtime's setjmp in invoke() and longjmp back to it. On
//    Windows msvcrt's longjmp unwinds the structured handlers registered in
//    between; glibc's runs nothing on its way.
//  - seh (Windows only, host_errors_windows.cpp): a structured exception
//    raised with RaiseException, caught by a handler that invoke() registers
//    and that unwinds the stack with RtlUnwind.
// The error being raised waits in one place of the host's thread, so that
// nothing on the stack that a jump skips has to be destroyed.
#include <setjmp.h>

#include "standin/internal.h"
#include "standin/standin.h"

namespace {

standin::HostErrorStyle style = standin::HostErrorStyle::exception;
standin::HostError pendingError;
jmp_buf *jumpTarget = nullptr;

// Calls entry; false if it ended by a jump back here.
bool callEntryJumpingBack(standin::EntryCall call)
{
    jmp_buf target;
    jumpTarget = &target;
    if (setjmp(target) != 0) {
        jumpTarget = nullptr;
        return false;
    }
    call.entry(call.outputCount, call.outputs, call.inputCount, call.inputs);
    jumpTarget = nullptr;
    return true;
}

bool callEntryCatching(standin::EntryCall call)
{
    try {
        call.entry(call.outputCount, call.outputs, call.inputCount, call.inputs);
        return true;
    } catch (standin::HostError &error) {
        pendingError = std::move(error);
        return false;
    }
}

}  // namespace

namespace standin {

bool setHostErrorStyle(HostErrorStyle chosen)
{
    if (chosen == HostErrorStyle::seh && !structuredErrorsAvailable())
        return false;
    style = chosen;
    return true;
}

HostErrorStyle hostErrorStyle() { return style; }

void setPendingError(const HostError &error) { pendingError = error; }

HostError takePendingError() { return std::move(pendingError); }

void raisePendingError()
{
    switch (style) {
    case HostErrorStyle::jump:
        longjmp(*jumpTarget, 1);
    case HostErrorStyle::seh:
        raiseStructuredError();
    case HostErrorStyle::exception:
        break;
    }
    throw takePendingError();
}

bool callEntry(EntryCall call)
{
    switch (style) {
    case HostErrorStyle::jump:
        return callEntryJumpingBack(call);
    case HostErrorStyle::seh:
        return callEntryCatchingStructured(call);
    case HostErrorStyle::exception:
        break;
    }
    return callEntryCatching(call);
}

void resetHostErrorStyle() { style = HostErrorStyle::exception; }

}  // namespace standin
