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
// nothing on the stack that a jump skips has to be destroyed. Where its
// strings cannot be copied for lack of memory, HOST:outOfMemory stands in
// for it; thrown as an exception, that one is made at load time and thrown
// without a copy, so raising it needs no string of its own.
//
// An invocation may nest inside another (a statement run from an event of
// the loop that the outer one waits in). Each style then ends the innermost
// one: the exception meets the nearest catch, the structured exception the
// handler registered last, and the jump the target of the invocation that
// runs, which gives the outer one's back when it ends.
#include <exception>
#include <new>
#include <setjmp.h>

#include "standin/internal.h"
#include "standin/standin.h"

namespace {

standin::HostErrorStyle style = standin::HostErrorStyle::exception;
standin::HostError pendingError;
bool pendingOutOfMemory = false;  // in place of pendingError
jmp_buf *jumpTarget = nullptr;

const std::exception_ptr outOfMemory =
    std::make_exception_ptr(standin::HostError{"HOST:outOfMemory", "Out of memory."});

// Calls entry; false if it ended by a jump back here. An invocation run
// from an event while another waits in the loop nests inside it, so the
// target of the one further out is put back however this one ends.
bool callEntryJumpingBack(standin::EntryCall call)
{
    jmp_buf target;
    jmp_buf *const outer = jumpTarget;
    jumpTarget = &target;
    if (setjmp(target) != 0) {
        jumpTarget = outer;
        return false;
    }
    call.entry(call.outputCount, call.outputs, call.inputCount, call.inputs);
    jumpTarget = outer;
    return true;
}

bool callEntryCatching(standin::EntryCall call)
{
    try {
        call.entry(call.outputCount, call.outputs, call.inputCount, call.inputs);
        return true;
    } catch (const standin::HostError &error) {
        standin::setPendingError(error);  // a copy: the out-of-memory error is shared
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

bool hostErrorStyleNamed(const std::string &name, HostErrorStyle *named)
{
    const std::pair<const char *, HostErrorStyle> styles[] = {
        {"exception", HostErrorStyle::exception},
        {"seh", HostErrorStyle::seh},
        {"jump", HostErrorStyle::jump},
    };
    for (const auto &known : styles)
        if (name == known.first) {
            *named = known.second;
            return true;
        }
    return false;
}

void setPendingError(const HostError &error)
{
    setPendingError(error.identifier.c_str(), error.text.c_str());
}

void setPendingError(const char *identifier, const char *text)
{
    try {
        pendingError.identifier = identifier;
        pendingError.text = text;
        pendingOutOfMemory = false;
    } catch (const std::bad_alloc &) {
        pendingOutOfMemory = true;
    }
}

HostError takePendingError()
{
    if (!pendingOutOfMemory)
        return std::move(pendingError);
    pendingOutOfMemory = false;
    return {"HOST:outOfMemory", "Out of memory."};
}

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
    if (pendingOutOfMemory) {
        pendingOutOfMemory = false;
        std::rethrow_exception(outOfMemory);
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
