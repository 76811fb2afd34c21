// The console key on Windows (see platform.h), through the C runtime's
// _getch.
//
// _getch reads the console's own input buffer, never standard input, so a
// process without a console (standard handles redirected and no console
// attached) has nothing to read from: that is found out first, by opening
// the console's input and asking its mode, instead of leaving _getch to fail
// in its own way.
//
// Where standard input is that console, a reader may be reading a line from
// it for a call that waits (a key call made from a host event): the key read
// takes the console from the reader (OsStdin's consoleUse), waiting while the
// reader is in its read, and the reader takes nothing from the console while
// the key read runs, so neither gets the other's keys.
//
// _getch keeps the second code of a function or arrow key for the next
// _getch itself, so no key press is ever kept here (OsKeptKeys stays empty).
#include "platform/platform.h"

#include <conio.h>
#include <windows.h>

#include "platform/windows/internal.h"

static bool haveConsoleInput(void)
{
    HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE)
        return false;
    DWORD mode = 0;
    BOOL isConsole = GetConsoleMode(input, &mode);
    CloseHandle(input);
    return isConsole != FALSE;
}

// Waits until the reader is out of the console, then holds it.
static void takeConsoleFromTheReader(OsStdin *stdinPlace)
{
    int free = consoleFree;
    while (!stdinPlace->consoleUse.compare_exchange_strong(free, consoleKeyRead, std::memory_order_acq_rel)) {
        free = consoleFree;
        Sleep(lookAgainMs);
    }
}

// Once a console is known to be there, whatever _getch returns is a key:
// msvcrt's _getch hands the console's byte on as a signed char, so 0xFF
// comes back as -1 (EOF's value) and \xE9 as -23. The low byte is the key.
int osReadConsoleKey(char *text, OsKeptKeys *, OsStdin *stdinPlace)
{
    if (!haveConsoleInput())
        return osKeyNoConsole;
    takeConsoleFromTheReader(stdinPlace);
    int key = _getch();
    stdinPlace->consoleUse.store(consoleFree, std::memory_order_release);
    text[0] = (char)(key & 0xFF);
    return 1;
}
