// The Windows platform layer in process, linked from the module's own code:
// the guard against every way that the stand-in host ends an invocation; the
// reads of a Windows pipe and of a file in text mode, which take what the C
// runtime's reads would, never past the line, and leave the rest to the
// runtime's own reads; and the reader's sleep on an empty pipe, woken at
// every moment. Standard input is a pipe of this program's own, or a file.
// With the argument console, the reads of the console that it runs in (the
// console cases run it in a terminal). Prints each failed check; the status
// is the count.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "standin/standin.h"
#include "tests/support/eventually.h"
#include "tests/windows/check_program.h"

namespace {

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

// --- reads -----------------------------------------------------------------------

// A line ends after its first line feed, as the module's line rules end one
// with no NUL in it.
size_t endAtLineFeed(void *search, const char *bytes, size_t count, bool *ended)
{
    bool *lineEnded = static_cast<bool *>(search);
    const void *found = *lineEnded ? bytes : memchr(bytes, '\n', count);
    *lineEnded = *lineEnded || found != nullptr;
    *ended = *lineEnded;
    return found == nullptr ? count
                            : (size_t)(static_cast<const char *>(found) - bytes) + (*lineEnded ? 1 : 0);
}

const char *outcomeName(OsReadOutcome outcome)
{
    const char *names[] = {"some",           "the end",    "nothing yet",
                           "held elsewhere", "needs room", "only by waiting"};
    return names[outcome];
}

// One read of the current line, as the line reader makes it: "the end",
// "nothing yet", ..., or the bytes that it gave.
std::string readNow(OsStdin *place)
{
    char bytes[256];
    bool ended = false;
    OsRead read = osReadStdinNow(place, bytes, sizeof bytes, endAtLineFeed, &ended);
    return read.outcome == osReadSome ? std::string(bytes, read.count) : outcomeName(read.outcome);
}

std::string runtimeLine()
{
    char line[64] = "";
    return fgets(line, sizeof line, stdin) == nullptr ? "(end)" : line;
}

// A text-mode pipe, step by step: what is written, what one read then gives,
// and what the C runtime's own read after it gives (null: none is made). A
// CR that is the last byte in the pipe is held until the byte after it comes;
// a read takes its line and nothing after it, which the runtime's fgets then
// finds; a Ctrl-Z is the end, for good.
void aPipeIsReadAsTheRuntimeReadsIt()
{
    _setmode(0, _O_TEXT);
    OsStdin place;
    osOpenStdin(&place);
    const struct {
        const char *written;
        const char *read;
        const char *runtime;
    } steps[] = {
        {"", "nothing yet", nullptr},
        {"li", "li", nullptr},
        {"ne\r\n", "ne\n", nullptr},
        {"first\r\nsecond\r", "first\n", nullptr},
        {"", "second", nullptr},
        {"", "nothing yet", nullptr},
        {"\n", "\n", nullptr},
        {"lone\rcr\r\nafter\r\n", "lone\rcr\n", "after\n"},
        {"a\r", "a", nullptr},
        {"\rb\n", "\r\rb\n", nullptr},
        {"x\n\x1arest\n", "x\n", nullptr},
        {"", "the end", "(end)"},
        {"more\n", "the end", "(end)"},
    };
    for (const auto &step : steps) {
        if (*step.written != '\0')
            writeToStdin(step.written);
        std::string got = readNow(&place);
        check(got == step.read, std::string("after \"") + step.written + "\" a read gave \"" + got +
                                    "\", not \"" + step.read + "\"");
        if (step.runtime != nullptr) {
            std::string runtime = runtimeLine();
            check(runtime == step.runtime, "the runtime's read then gave \"" + runtime + "\"");
        }
    }
    osCloseStdin(&place);
}

// A file in text mode: a read takes its line and gives back what follows,
// which the runtime's own read then finds (the stream unbuffered, so that
// the runtime reads no further than its line); a CR LF that a read's room
// splits is one line end; a Ctrl-Z ends the input for good, for the
// runtime's reads too.
void aFileIsReadUpToItsLineAndGivenBack()
{
    char path[MAX_PATH];
    GetTempPathA(MAX_PATH, path);
    std::string file = std::string(path) + "vantrel-platform-check-" + std::to_string(GetCurrentProcessId());
    const std::string longLine(254, 'f');
    FILE *out = fopen(file.c_str(), "wb");
    fprintf(out,
            "zero\r\none\r\n%s\r\nlast\x1a"
            "after\n",
            longLine.c_str());
    fclose(out);
    if (freopen(file.c_str(), "rt", stdin) == nullptr) {
        check(false, "the file could not become standard input");
        return;
    }
    setvbuf(stdin, nullptr, _IONBF, 0);
    OsStdin place;
    osOpenStdin(&place);
    check(readNow(&place) == "zero\n", "the file's first line");
    check(runtimeLine() == "one\n", "the runtime's read after the module's");
    char bytes[255];  // the long line's bytes and its CR, without the LF
    bool ended = false;
    OsRead read = osReadStdinNow(&place, bytes, sizeof bytes, endAtLineFeed, &ended);
    check(read.outcome == osReadSome && std::string(bytes, read.count) == longLine,
          "a read whose room ends between a CR and its LF");
    std::string rest = readNow(&place);
    check(rest == "\n", "the CR LF split by a read's room gave \"" + rest + "\"");
    check(readNow(&place) == "last", "the bytes before a Ctrl-Z");
    check(readNow(&place) == "the end", "a Ctrl-Z ends the input");
    check(runtimeLine() == "(end)", "the runtime finds the end after a Ctrl-Z");
    osCloseStdin(&place);
    fclose(stdin);
    DeleteFileA(file.c_str());
}

// --- the sleep ---------------------------------------------------------------------

struct SleepRound {
    OsWake wake;
    OsStdin place;
    std::atomic<bool> returned{false};
};

// One sleep, as the reader's look makes it.
DWORD WINAPI sleepOnce(void *argument)
{
    SleepRound *round = static_cast<SleepRound *>(argument);
    osSleepUntilStdinOrWoken(&round->wake, &round->place, -1);
    round->returned = true;
    return 0;
}

// Sleeps, as the reader's looks do one after another, until the input has
// something.
DWORD WINAPI sleepUntilStdin(void *argument)
{
    SleepRound *round = static_cast<SleepRound *>(argument);
    while (!osSleepUntilStdinOrWoken(&round->wake, &round->place, -1)) {
    }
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
        osOpenStdin(&round.place);
        osOpenWake(&round.wake);
        HANDLE reader = CreateThread(nullptr, 0, sleepOnce, &round, 0, nullptr);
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

// Data in the empty pipe ends the sleep and takes nothing: the line is still
// there to read. A pipe that holds only a CR, whose next byte has not come,
// has nothing for a read, and its sleep ends once that byte comes.
void aSleepEndsWhenInputComes()
{
    _setmode(0, _O_TEXT);
    for (const char *first : {"", "\r"}) {
        std::string what = *first == '\0' ? "an empty pipe" : "a pipe holding a CR";
        SleepRound round;
        osOpenStdin(&round.place);
        osOpenWake(&round.wake);
        writeToStdin(first);
        check(!osStdinHasSomething(&round.place), what + " had something for a read");
        HANDLE reader = CreateThread(nullptr, 0, sleepUntilStdin, &round, 0, nullptr);
        Sleep(150);
        check(!round.returned, "the sleep on " + what + " ended with nothing written");
        writeToStdin("\nline\n");
        check(WaitForSingleObject(reader, 10000) == WAIT_OBJECT_0,
              "data in " + what + " did not end the sleep");
        CloseHandle(reader);
        osCloseWake(&round.wake);
        check(osStdinHasSomething(&round.place), what + ": the line did not show");
        check(readNow(&round.place) == "\n", what + ": the sleep took some of the line");
        check(readNow(&round.place) == "line\n", what + ": the line after it");
        osCloseStdin(&round.place);
    }
}

// --- the console -----------------------------------------------------------------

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

DWORD recordsIn(HANDLE console)
{
    DWORD waiting = 0;
    GetNumberOfConsoleInputEvents(console, &waiting);
    return waiting;
}

struct ConsoleRead {
    OsStdin *place;
    OsWake *wake;
    OsRead read;
    char bytes[256];
    std::atomic<bool> returned{false};
};

DWORD WINAPI readConsoleWaiting(void *argument)
{
    ConsoleRead *round = static_cast<ConsoleRead *>(argument);
    round->read = osReadStdinWaiting(round->place, round->wake, round->bytes, sizeof round->bytes);
    round->returned = true;
    return 0;
}

struct KeyRead {
    OsStdin *place;
    char text[osLongestKeyText];
    int length;
};

DWORD WINAPI readKey(void *argument)
{
    KeyRead *key = static_cast<KeyRead *>(argument);
    OsKeptKeys kept = {};
    key->length = osReadConsoleKey(key->text, &kept, key->place);
    return 0;
}

// The console's read that waits, on a thread of its own as the reader makes
// it: it takes nothing while the console holds no character (600 mouse
// records, more than any one look takes in, and a key release, which it
// takes out of the front), and a wake before it begins ends it. While a key
// read waits, it takes nothing, and the key read gets the first key typed;
// then, once a character is there, its read begins and takes what is typed
// before Enter (what echoes and edits it on a console), and gives the line
// once Enter comes.
void theConsoleIsReadOnceACharacterIsTyped()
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
    OsStdin place;
    osOpenStdin(&place);
    OsWake wake;
    osOpenWake(&wake);
    check(readNow(&place) == "only by waiting", "the console is read only by a read that waits");

    std::vector<INPUT_RECORD> records;
    records.push_back(keyPress(L'\r', VK_RETURN, FALSE));
    for (SHORT x = 0; x < 600; ++x)
        records.push_back(mouseMove(x));
    DWORD written = 0;
    WriteConsoleInputW(console, records.data(), (DWORD)records.size(), &written);
    ConsoleRead round{&place, &wake, {}, {}};
    HANDLE reader = CreateThread(nullptr, 0, readConsoleWaiting, &round, 0, nullptr);
    Sleep(300);
    check(!round.returned && recordsIn(console) == 600, "the wait took " +
                                                            std::to_string(601 - recordsIn(console)) +
                                                            " records, not the key release alone");
    osWake(&wake);
    check(WaitForSingleObject(reader, 10000) == WAIT_OBJECT_0 && round.read.outcome == osReadNothingYet,
          "a wake before the read began did not end it with nothing");
    CloseHandle(reader);
    FlushConsoleInputBuffer(console);

    KeyRead key = {&place, {}, 0};
    HANDLE keyReader = CreateThread(nullptr, 0, readKey, &key, 0, nullptr);
    Sleep(200);
    round.returned = false;
    reader = CreateThread(nullptr, 0, readConsoleWaiting, &round, 0, nullptr);
    Sleep(200);
    typeIntoConsole(console, L"hi");
    check(WaitForSingleObject(keyReader, 10000) == WAIT_OBJECT_0, "the key read got no key");
    CloseHandle(keyReader);
    check(key.length == 1 && key.text[0] == 'h', "the key read did not get the first key");
    check(eventually([&] { return recordsIn(console) == 0; }),
          "the read did not begin once a character was there");
    check(!round.returned, "the read ended before Enter");
    typeIntoConsole(console, L"!\r");
    check(WaitForSingleObject(reader, 10000) == WAIT_OBJECT_0, "Enter did not end the read");
    CloseHandle(reader);
    std::string line = round.read.outcome == osReadSome ? std::string(round.bytes, round.read.count) : "";
    check(line == "i!\n", "the console's line was \"" + line + "\"");
    osCloseWake(&wake);
    osCloseStdin(&place);
}

}  // namespace

int main(int argc, char **argv)
{
    SetUnhandledExceptionFilter(failOnFault);
    if (argc == 2 && strcmp(argv[1], "console") == 0) {
        theConsoleIsReadOnceACharacterIsTyped();
        return failedChecks;
    }
    if (!pipeIntoStdin()) {
        fprintf(stderr, "cannot pipe into standard input\n");
        return 100;
    }
    standin::becomeHostThread();
    theGuardRunsOnEndedOnceInEveryStyle();
    aSleepWokenAtAnyMomentEnds();
    aSleepEndsWhenInputComes();
    aPipeIsReadAsTheRuntimeReadsIt();
    aFileIsReadUpToItsLineAndGivenBack();
    return failedChecks;
}
