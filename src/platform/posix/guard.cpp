// The ways a host ends an invocation, on POSIX systems (see platform.h): a
// host error unwinds as an exception; a jump past the module (longjmp) runs
// nothing here, and POSIX offers no hook for one.
#include "platform/platform.h"

void *osRunGuarded(void *(*body)(void *context), void (*onEnded)(void *context), void *context)
{
    try {
        return body(context);
    } catch (...) {
        onEnded(context);
        throw;
    }
}
