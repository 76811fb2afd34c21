// The console key on Windows (see platform.h), through the C runtime's
// _getch.
//
// _getch reads the console's own input buffer, never standard input, so a
// process without a console (standard handles redirected and no console
// attached) has nothing to read from: that is found out first, by opening
// the console's input and asking its mode, instead of leaving _getch to fail
// in its own way.
#include "platform/platform.h"

#include <conio.h>
#include <windows.h>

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

// Once a console is known to be there, whatever _getch returns is a key:
// msvcrt's _getch hands the console's byte on as a signed char, so 0xFF
// comes back as -1 (EOF's value) and \xE9 as -23. The low byte is the key.
int osReadConsoleKey(char *text)
{
    if (!haveConsoleInput())
        return osKeyNoConsole;
    text[0] = (char)(_getch() & 0xFF);
    return 1;
}
