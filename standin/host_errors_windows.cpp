// The structured-exception style of host errors on Windows (see
// host_errors.cpp). Not built yet: the style is refused.
#include <stdlib.h>

#include "standin/internal.h"

bool standin::structuredErrorsAvailable() { return false; }

void standin::raiseStructuredError() { abort(); }

bool standin::callEntryCatchingStructured(EntryCall) { abort(); }
