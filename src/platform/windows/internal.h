// What the Windows sources of the platform layer share among themselves, not
// with its callers: the handle behind standard input, what kind of input it
// is, the bytes that a Windows pipe holds, and who takes input from the
// console.
#ifndef VANTREL_PLATFORM_WINDOWS_INTERNAL_H
#define VANTREL_PLATFORM_WINDOWS_INTERNAL_H

#include <windows.h>

#include "platform/platform.h"

// How often a wait that nothing can end at the right moment looks again: a
// pipe that holds only a CR whose next byte has not come, a console that
// holds records but no key, a key read waiting for the reader's console read.
enum { lookAgainMs = 20 };

// Standard input's handle, behind the C runtime's descriptor; null if it
// has none (stdin.cpp).
HANDLE stdinHandle(void);

// The kinds of standard input, told anew at every read.
enum InputKind {
    closedInput,   // no handle: every read finds the end
    fileInput,     // a disk file
    windowsPipe,   // a pipe that PeekNamedPipe can look into
    unlookedPipe,  // one that it cannot: a Unix pipe under Wine, a socket
    consoleInput,  // a console's input
    deviceInput    // anything else: NUL, a serial port
};
InputKind kindOf(HANDLE input);

// What a look at a Windows pipe found: the bytes it holds, and whether its
// writer has closed it (it then holds all that it ever will).
struct PipeState {
    DWORD available;
    bool closed;
};
PipeState pipeState(OsStdin *stdinPlace, HANDLE pipe);

// True when the pipe holds nothing that a read would take now: it is empty
// and open, or it holds only a CR, in text mode, whose next byte has not
// come, which the runtime's reads would wait for.
bool pipeHasNothingYet(OsStdin *stdinPlace, HANDLE pipe);

// Who takes input from the console (OsStdin's consoleUse). The reader moves
// it from free to reader and back around its every take; a key read from
// free to keyRead and back around its _getch, waiting while the reader holds
// it. Each move from free is a compare-and-swap.
enum ConsoleUse { consoleFree, consoleReader, consoleKeyRead };

#endif
