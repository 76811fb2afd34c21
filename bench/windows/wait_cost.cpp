// What a reader that waits for its line costs a Windows process: vantrel.dll
// loaded as vantrel-host loads it, one call of vantrel whose line comes only
// after SECONDS, and the CPU time (user and kernel, GetProcessTimes) that the
// process spends meanwhile.
//
//   vantrel_wait_cost.exe idle|pipe|pipe-part|console|console-held|console-typing SECONDS
//
//   idle            no call: the process only sleeps, for the baseline
//   pipe            standard input is a Windows pipe, written to at the end
//   pipe-part       the same, with the line's first characters written from
//                   the start and the rest at the end
//   console         standard input is the console (run it in a terminal),
//                   its line put into the console's input at the end
//   console-held    the same, with a key release left in the console's input
//                   from the start, as the Enter of the line before leaves it
//   console-typing  the same, with the line's first characters typed from
//                   the start and the rest at the end: the reader's read of
//                   the console has begun
//
// Prints "MODE: CPU ms over SECONDS s".
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <thread>

#include "standin/program/system.h"
#include "standin/standin.h"
#include "tests/windows/check_program.h"

namespace {

double processCpuMs()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ticks = [](FILETIME time) {
        return ((unsigned long long)time.dwHighDateTime << 32) | time.dwLowDateTime;
    };
    return (double)(ticks(kernel) + ticks(user)) / 10000.0;
}

INPUT_RECORD keyRecord(WCHAR character, WORD virtualKey, BOOL down)
{
    INPUT_RECORD record;
    memset(&record, 0, sizeof record);
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
    record.Event.KeyEvent.uChar.UnicodeChar = character;
    return record;
}

void typeIntoConsole(const char *text)
{
    HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
    DWORD written = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        WORD key = *c == '\r' ? VK_RETURN : (WORD)toupper((unsigned char)*c);
        INPUT_RECORD press[2] = {keyRecord((WCHAR)*c, key, TRUE), keyRecord((WCHAR)*c, key, FALSE)};
        WriteConsoleInputW(console, press, 2, &written);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(
            stderr,
            "usage: vantrel_wait_cost.exe idle|pipe|pipe-part|console|console-held|console-typing SECONDS\n");
        return 100;
    }
    std::string mode = argv[1];
    DWORD waitMs = (DWORD)(atof(argv[2]) * 1000);
    LoadedModule module;
    if (!loadModuleBeside(&module))
        return 100;
    if ((mode == "pipe" || mode == "pipe-part") && !pipeIntoStdin()) {
        fprintf(stderr, "cannot pipe into standard input\n");
        return 100;
    }
    if (mode == "console-held") {
        INPUT_RECORD release = keyRecord(L'\r', VK_RETURN, FALSE);
        DWORD written = 0;
        WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), &release, 1, &written);
    }
    if (mode == "console-typing")
        typeIntoConsole("li");
    if (mode == "pipe-part")
        _write(stdinPipe, "li", 2);

    standin::Value prompt = standin::makeCharArray("");
    double before = processCpuMs();
    if (mode == "idle") {
        Sleep(waitMs);
    } else {
        std::thread writer([&] {
            Sleep(waitMs);
            if (mode == "pipe-part")
                _write(stdinPipe, "ne\n", 3);
            else if (stdinPipe >= 0)
                _write(stdinPipe, "line\n", 5);
            else
                typeIntoConsole(mode == "console-typing" ? "ne\r" : "line\r");
        });
        standin::Outcome outcome = standin::invoke(module.entry, 1, {prompt.get()});
        writer.join();
        if (outcome.failed || standin::formatValue(outcome.outputs[0].get()) != "'line'") {
            fprintf(stderr, "the call did not get its line\n");
            return 1;
        }
    }
    double spent = processCpuMs() - before;
    printf("%s: %.1f CPU ms over %.1f s\n", mode.c_str(), spent, waitMs / 1000.0);
    return 0;
}
