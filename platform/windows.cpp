// The platform layer on Windows (see platform.h): threads through
// CreateThread and CloseHandle, and the console key through the C runtime's
// _getch.
//
// _getch reads the console's own input buffer, never standard input, so a
// process without a console (standard handles redirected and no console
// attached) has nothing to read from: that is found out first, by opening
// the console's input and asking its mode, instead of leaving _getch to fail
// in its own way.
#include "platform/platform.h"

#include <conio.h>
#include <stdio.h>
#include <windows.h>

bool osStartThread(OsThreadEntry entry, void *argument)
{
    HANDLE started = CreateThread(nullptr, 0, entry, argument, 0, nullptr);
    if (started == nullptr)
        return false;
    CloseHandle(started);
    return true;
}

OsThreadResult osEndThread(void) { return 0; }

// --- waiting for input ---------------------------------------------------------

// Windows offers no wait here yet: a read simply goes ahead.
void osOpenWake(OsWake *) {}
void osCloseWake(OsWake *) {}
bool osWaitForInput(FILE *, OsWake *) { return true; }
void osAbandonWait(OsWake *) {}

void osLockStream(FILE *stream) { _lock_file(stream); }
void osUnlockStream(FILE *stream) { _unlock_file(stream); }

// The C runtime's streams have no non-blocking mode.
void osWaitUntilReadable(FILE *) { Sleep(10); }

// --- the ways a host ends an invocation -----------------------------------

void *osRunGuarded(void *(*body)(void *context), void (*onEnded)(void *context), void *context)
{
    try {
        return body(context);
    } catch (...) {
        onEnded(context);
        throw;
    }
}

// --- standard output -----------------------------------------------------------

void osWriteToStdout(const char *text)
{
    fprintf(stdout, "%s", text);
    fflush(stdout);
}

// --- the console key -----------------------------------------------------------

static bool haveConsoleInput(void)
{
    HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
    if (input == INVALID_HANDLE_VALUE)
        return false;
    DWORD mode = 0;
    BOOL isConsole = GetConsoleMode(input, &mode);
    CloseHandle(input);
    return isConsole != FALSE;
}

int osReadConsoleKey(void)
{
    if (!haveConsoleInput())
        return osKeyNoConsole;
    int key = _getch();
    return key == EOF ? (int)osKeyReadFailed : key & 0xFF;
}
