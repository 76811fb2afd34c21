// The Windows platform layer in process, linked from the module's own code:
// the hold on standard input against the C runtime's own fgets and against
// another thread's hold, the guard against every way that the stand-in host
// ends an invocation, the look at a Windows pipe in text mode as the C
// runtime's reads would take its bytes, and the reader's sleep on an empty
// pipe woken at every moment. Standard input is a pipe of this program's own.
// With the argument console, the check of the look at a console alone, in the
// console it runs in. Prints each failed check; the status is the count.
#include <fcntl.h>
#include <io.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "input/whole_line.h"
#include "platform/platform.h"
#include "standin/standin.h"
#include "tests/windows/check_program.h"

namespace {

// While this thread holds standard input, another thread's fgets of a line
// that is there waits, and gets it once the hold is let go; another thread's
// hold fails meanwhile, and is had once the hold is let go.
void aHoldKeepsOtherReadsAndHoldsOut()
{
    writeToStdin("held\n");
    OsStreamHold hold;
    check(osTryLockStream(stdin, &hold), "standard input could not be held");
    std::atomic<bool> returned{false};
    std::string got;
    std::thread other([&] {
        OsStreamHold second;
        check(!osTryLockStream(stdin, &second), "a second hold was had while the first was held");
        char line[16] = "";
        if (fgets(line, sizeof line, stdin) != nullptr)
            got = line;
        returned = true;
    });
    Sleep(300);
    check(!returned, "another thread's fgets went ahead while standard input was held");
    osUnlockStream(stdin, &hold);
    other.join();
    check(got == "held\n", "the other thread's fgets after the hold got \"" + got + "\"");
    std::thread after([] {
        OsStreamHold later;
        check(osTryLockStream(stdin, &later), "a hold could not be had once the first was let go");
        osUnlockStream(stdin, &later);
    });
    after.join();
}

// --- the guard -------------------------------------------------------------------

int endedCount = 0;
void countEnded(void *) { ++endedCount; }
void *raiseHostError(void *) { zubErrMsgIdAndTxt("CHECK:raised", "Raised inside the guard."); }
void *returnNormally(void *context) { return context; }

void guardedEntry(int, qyArray *[], int, const qyArray *[])
{
    osRunGuarded(raiseHostError, countEnded, nullptr);
}

// A copy of the platform layer's own accessor, which is not part of its
// interface: the check looks at the chain from outside.
EXCEPTION_REGISTRATION_RECORD *handlerChainHead()
{
    EXCEPTION_REGISTRATION_RECORD *head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head) : : "memory");
    return head;
}

// In every style the host error ends the body, onEnded runs once, and the
// handler chain is as it was before.
void theGuardRunsOnEndedOnceInEveryStyle()
{
    const std::pair<const char *, standin::HostErrorStyle> styles[] = {
        {"exception", standin::HostErrorStyle::exception},
        {"seh", standin::HostErrorStyle::seh},
        {"jump", standin::HostErrorStyle::jump},
    };
    for (const auto &style : styles) {
        check(standin::setHostErrorStyle(style.second), std::string("the style ") + style.first);
        endedCount = 0;
        EXCEPTION_REGISTRATION_RECORD *before = handlerChainHead();
        standin::Outcome outcome = standin::invoke(guardedEntry, 1, {});
        check(outcome.failed && outcome.error.identifier == "CHECK:raised",
              std::string(style.first) + ": the error reached invoke()");
        check(endedCount == 1,
              std::string(style.first) + ": onEnded ran " + std::to_string(endedCount) + " times");
        check(handlerChainHead() == before,
              std::string(style.first) + ": the handler chain was left changed");
    }
    standin::setHostErrorStyle(standin::HostErrorStyle::exception);

    endedCount = 0;
    EXCEPTION_REGISTRATION_RECORD *before = handlerChainHead();
    int value = 7;
    check(osRunGuarded(returnNormally, countEnded, &value) == &value, "the body's result comes back");
    check(endedCount == 0, "onEnded ran after a normal return");
    check(handlerChainHead() == before, "a normal return left the handler chain changed");
}

// --- the look ----------------------------------------------------------------------

const char *outlookName(LineOutlook outlook)
{
    return outlook == lineIsWhole ? "whole" : outlook == lineNotYet ? "not yet" : "unseen";
}

LineOutlook lookedAt()
{
    OsStreamHold hold;
    if (!osTryLockStream(stdin, &hold))
        return lineUnseen;
    LineOutlook outlook = lookForLine(nullptr);
    osUnlockStream(stdin, &hold);
    return outlook;
}

std::string lineRead()
{
    char line[64] = "";
    return fgets(line, sizeof line, stdin) == nullptr ? "(end)" : line;
}

// The look at a text-mode pipe, step by step: what is written, what the look
// then shows, and the line read where one shows whole. A CR that is the last
// byte in the pipe keeps the line before it from showing whole, since the
// runtime's read waits for the byte after it; a Ctrl-Z is the end, in the
// pipe and once the runtime has met it.
void theLookSeesWhatTheRuntimesReadWouldTake()
{
    _setmode(0, _O_TEXT);
    const struct {
        const char *written;
        LineOutlook expected;
        const char *read;  // null: nothing read
    } steps[] = {
        {"", lineNotYet, nullptr},
        {"li", lineNotYet, nullptr},
        {"ne\r\n", lineIsWhole, "line\n"},
        {"first\r\nsecond\r", lineNotYet, nullptr},
        {"\n", lineIsWhole, "first\n"},
        {"", lineIsWhole, "second\n"},
        {"lone\rcr\r\n", lineIsWhole, "lone\rcr\n"},
        {"x\n\x1a", lineIsWhole, "x\n"},
        {"", lineIsWhole, "(end)"},
    };
    for (const auto &step : steps) {
        if (*step.written != '\0')
            writeToStdin(step.written);
        LineOutlook outlook = lookedAt();
        check(outlook == step.expected, std::string("after \"") + step.written + "\" the look showed " +
                                            outlookName(outlook) + ", not " + outlookName(step.expected));
        if (step.read != nullptr && outlook == lineIsWhole) {
            std::string got = lineRead();
            check(got == step.read, "read \"" + got + "\", not \"" + step.read + "\"");
        }
    }
    clearerr(stdin);
    _setmode(0, _O_BINARY);
}

// Console input records: a mouse move, and a key press with its character.
INPUT_RECORD mouseMove(SHORT x)
{
    INPUT_RECORD record = {};
    record.EventType = MOUSE_EVENT;
    record.Event.MouseEvent.dwMousePosition = {x, 1};
    record.Event.MouseEvent.dwEventFlags = MOUSE_MOVED;
    return record;
}

INPUT_RECORD keyPress(WCHAR character, WORD virtualKey, BOOL down)
{
    INPUT_RECORD record = {};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
    record.Event.KeyEvent.uChar.UnicodeChar = character;
    return record;
}

// Key presses with their releases, written into the console's input.
void typeIntoConsole(HANDLE console, const wchar_t *keys)
{
    std::vector<INPUT_RECORD> records;
    for (const wchar_t *key = keys; *key != L'\0'; ++key) {
        WORD virtualKey = *key == L'\r' ? VK_RETURN : 0;
        records.push_back(keyPress(*key, virtualKey, TRUE));
        records.push_back(keyPress(*key, virtualKey, FALSE));
    }
    DWORD written = 0;
    WriteConsoleInputW(console, records.data(), (DWORD)records.size(), &written);
}

// A console whose input holds more records that are no key than any one
// look could take in at a time shows no line, and a line typed after them
// shows whole. The check writes the records into the console that it runs
// in, which becomes its standard input (the console cases run it so, in a
// terminal).
void aConsoleFullOfMouseRecordsShowsOnlyTheLineTypedAfterThem()
{
    HANDLE console = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    int descriptor =
        console == INVALID_HANDLE_VALUE ? -1 : _open_osfhandle(reinterpret_cast<intptr_t>(console), _O_TEXT);
    if (!GetConsoleMode(console, &mode) || descriptor < 0 || _dup2(descriptor, 0) != 0) {
        check(false, "the console could not become standard input");
        return;
    }
    FlushConsoleInputBuffer(console);
    clearerr(stdin);
    std::vector<INPUT_RECORD> records;
    for (SHORT x = 0; x < 600; ++x)
        records.push_back(mouseMove(x));
    DWORD written = 0;
    WriteConsoleInputW(console, records.data(), (DWORD)records.size(), &written);
    check(lookedAt() == lineNotYet, "600 mouse records showed a line");
    typeIntoConsole(console, L"hi\r");
    check(lookedAt() == lineIsWhole, "the line typed after 600 mouse records did not show");
    check(lineRead() == "hi\n", "the line typed after the mouse records was read wrong");
}

// --- the sleep ---------------------------------------------------------------------

struct SleepRound {
    OsWake wake;
    std::atomic<bool> returned{false};
};

DWORD WINAPI sleepUntilInputChanges(void *argument)
{
    SleepRound *round = static_cast<SleepRound *>(argument);
    osSleepUntilInputChanges(stdin, &round->wake);
    round->returned = true;
    return 0;
}

// The call wakes its reader at every moment of the reader's sleep on an
// empty pipe: before the reader sleeps, while it enters its zero-byte read,
// and inside it. Every sleep ends.
void aSleepWokenAtAnyMomentEnds()
{
    int hung = 0;
    for (int i = 0; i < 300; ++i) {
        SleepRound round;
        osOpenWake(&round.wake, stdin);
        HANDLE reader = CreateThread(nullptr, 0, sleepUntilInputChanges, &round, 0, nullptr);
        if (i % 3 == 1)
            SwitchToThread();
        else if (i % 3 == 2)
            Sleep(i % 7);
        osWake(&round.wake);
        if (WaitForSingleObject(reader, 10000) != WAIT_OBJECT_0) {
            ++hung;
            TerminateThread(reader, 0);
        }
        CloseHandle(reader);
        osCloseWake(&round.wake);
    }
    check(hung == 0, std::to_string(hung) + " sleeps went on after their call woke them");
}

// Data in the empty pipe ends the sleep, and takes nothing: the line is
// still there to read.
void aSleepEndsWhenInputComes()
{
    SleepRound round;
    osOpenWake(&round.wake, stdin);
    HANDLE reader = CreateThread(nullptr, 0, sleepUntilInputChanges, &round, 0, nullptr);
    Sleep(100);
    check(!round.returned, "the sleep ended on an empty pipe");
    writeToStdin("line\n");
    check(WaitForSingleObject(reader, 10000) == WAIT_OBJECT_0, "data in the pipe did not end the sleep");
    CloseHandle(reader);
    osCloseWake(&round.wake);
    check(lineRead() == "line\n", "the sleep took the line");
}

// A sleep after a look at part of a line on the console ends when more keys
// come, those typed before the sleep began too, and not before. Standard
// input is the console, as the check above leaves it.
void aConsoleSleepEndsForKeysTypedAfterItsLook()
{
    HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(0));
    for (bool typedBeforeTheSleep : {false, true}) {
        std::string when = typedBeforeTheSleep ? " typed before the sleep began" : " typed during the sleep";
        FlushConsoleInputBuffer(console);
        clearerr(stdin);
        typeIntoConsole(console, L"li");
        SleepRound sleep;
        osOpenWake(&sleep.wake, stdin);
        osForgetInputChanges(stdin, &sleep.wake);
        check(lookedAt() == lineNotYet, "part of a line on the console showed whole");
        if (typedBeforeTheSleep)
            typeIntoConsole(console, L"ne\r");
        HANDLE sleeper = CreateThread(nullptr, 0, sleepUntilInputChanges, &sleep, 0, nullptr);
        if (!typedBeforeTheSleep) {
            Sleep(200);
            check(!sleep.returned, "the sleep on part of a line ended with no key typed");
            typeIntoConsole(console, L"ne\r");
        }
        bool ended = WaitForSingleObject(sleeper, 10000) == WAIT_OBJECT_0;
        check(ended, "the sleep on part of a line went on after the rest of the line was" + when);
        if (!ended) {
            osWake(&sleep.wake);
            WaitForSingleObject(sleeper, INFINITE);
        }
        CloseHandle(sleeper);
        osCloseWake(&sleep.wake);
        check(lookedAt() == lineIsWhole, "the line" + when + " did not show");
        check(lineRead() == "line\n", "the line" + when + " was read wrong");
    }
}

}  // namespace

int main(int argc, char **argv)
{
    SetUnhandledExceptionFilter(failOnFault);
    if (argc == 2 && strcmp(argv[1], "console") == 0) {
        aConsoleFullOfMouseRecordsShowsOnlyTheLineTypedAfterThem();
        aConsoleSleepEndsForKeysTypedAfterItsLook();
        return failedChecks;
    }
    if (!pipeIntoStdin()) {
        fprintf(stderr, "cannot pipe into standard input\n");
        return 100;
    }
    standin::becomeHostThread();
    aHoldKeepsOtherReadsAndHoldsOut();
    theGuardRunsOnEndedOnceInEveryStyle();
    aSleepWokenAtAnyMomentEnds();
    aSleepEndsWhenInputComes();
    theLookSeesWhatTheRuntimesReadWouldTake();
    return failedChecks;
}
