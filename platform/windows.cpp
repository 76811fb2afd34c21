// The platform layer on Windows: threads through CreateThread and
// CloseHandle, and the console key through the C runtime's _getch.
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

bool startThread(ThreadEntry entry, void *argument, ThreadHandle *thread)
{
    HANDLE started = CreateThread(nullptr, 0, entry, argument, 0, nullptr);
    if (started == nullptr)
        return false;
    *thread = started;
    return true;
}

void closeThreadHandle(ThreadHandle thread)
{
    CloseHandle(thread);
}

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

int readConsoleKey(void)
{
    if (!haveConsoleInput())
        return consoleKeyNoConsole;
    int key = _getch();
    return key == EOF ? (int)consoleKeyReadFailed : key & 0xFF;
}
