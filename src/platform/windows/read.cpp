// What the line reader meets on Windows (see platform.h): the C runtime's
// streams have no non-blocking mode, and no read here pauses with nothing.
#include "platform/platform.h"

#include <windows.h>

// The C runtime's streams have no non-blocking mode.
void osWaitUntilReadable(FILE *) { Sleep(10); }

// A console without line input waits in its read for a key, and a pipe or a
// file gives no bytes only at its end: no read here pauses with nothing.
bool osEmptyReadWasAPause(FILE *) { return false; }
