// Structured exceptions are Windows' own: on POSIX systems the stand-in host
// has no such style (see host_errors.cpp).
#include <stdlib.h>

#include "standin/internal.h"

bool standin::structuredErrorsAvailable() { return false; }

void standin::raiseStructuredError() { abort(); }

bool standin::callEntryCatchingStructured(EntryCall) { abort(); }
