// vantrel-host's system layer on Windows (see system.h).
//
// Ctrl-C: the console calls the handler registered here on a thread of its
// own, which requests the host's interrupt and tells the console that the
// event is handled, so the process goes on. Events that come within
// interruptWindowMs of the last one that interrupted are the same Ctrl-C
// once more and are dropped: a console that hands one key press over twice
// would otherwise end the next wait too, since an interrupt that comes while
// no loop runs is kept for the next one. No person presses Ctrl-C twice
// within that time and means two.
//
// Under Wine a test cannot send a console's Ctrl-C to a program that it
// starts, so a test may also name an event in VANTREL_INTERRUPT_EVENT: each
// time that event is set, a thread of the program requests the interrupt
// (every time: a test's events are meant one by one), and then sets the
// event of the same name with "-taken" added, if there is one.
//
// The host's line: a console is held without line input and echo for the
// read by an object whose destructor sets its mode back, so that every way
// out of the read restores it.
#include <atomic>
#include <chrono>
#include <windows.h>

#include "standin/program/system.h"

std::string runningProgramPath()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

static std::string systemMessage(DWORD code)
{
    char *message = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<char *>(&message), 0, nullptr);
    std::string text = length > 0 ? std::string(message, length) : "error " + std::to_string(code);
    LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

bool loadModule(const std::string &path, LoadedModule *module, std::string *error)
{
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr) {
        *error = systemMessage(GetLastError());
        return false;
    }
    FARPROC entry = GetProcAddress(handle, "zubFunction");
    if (entry == nullptr) {
        *error = path + " has no zubFunction";
        FreeLibrary(handle);
        return false;
    }
    standin::passThreadStartsThroughSeam(handle);
    module->handle = handle;
    module->entry = reinterpret_cast<standin::ZubEntry>(reinterpret_cast<void *>(entry));
    return true;
}

void unloadModule(LoadedModule *module)
{
    if (module->handle != nullptr)
        FreeLibrary(static_cast<HMODULE>(module->handle));
    *module = LoadedModule();
}

static const long long interruptWindowMs = 50;

// True if a control event now is a new interrupt, not a repeat of the last.
static bool startsNewInterrupt()
{
    static std::atomic<long long> lastInterruptMs{-interruptWindowMs};
    long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    long long last = lastInterruptMs.load();
    do {
        if (now - last < interruptWindowMs)
            return false;
    } while (!lastInterruptMs.compare_exchange_weak(last, now));
    return true;
}

BOOL WINAPI interruptHostOnConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (startsNewInterrupt())
        standin::requestInterrupt();
    return TRUE;
}

// The event that asks for an interrupt, and the one that the program sets
// once it has requested it (named as the first, with "-taken" added).
struct InterruptEvents {
    HANDLE asked;
    HANDLE taken;
};

static DWORD WINAPI interruptOnEvent(void *argument)
{
    InterruptEvents *events = static_cast<InterruptEvents *>(argument);
    while (WaitForSingleObject(events->asked, INFINITE) == WAIT_OBJECT_0) {
        standin::requestInterrupt();
        if (events->taken != nullptr)
            SetEvent(events->taken);
    }
    return 0;
}

static void watchInterruptEvent()
{
    char name[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("VANTREL_INTERRUPT_EVENT", name, sizeof name - 8);
    if (length == 0 || length >= sizeof name - 8)
        return;
    // Lives as long as the watcher, which is as long as the process.
    static InterruptEvents events;
    events.asked = OpenEventA(SYNCHRONIZE, FALSE, name);
    if (events.asked == nullptr)
        return;
    events.taken = OpenEventA(EVENT_MODIFY_STATE, FALSE, (std::string(name) + "-taken").c_str());
    HANDLE watcher = CreateThread(nullptr, 0, interruptOnEvent, &events, 0, nullptr);
    if (watcher != nullptr)
        CloseHandle(watcher);
}

void routeInterruptsToHost()
{
    SetConsoleCtrlHandler(interruptHostOnConsoleEvent, TRUE);
    watchInterruptEvent();
}

// Windows has no SIGPIPE: a write to a pipe whose reader has gone simply
// fails, with the runtime's errno for it.
void failWritesToAPipeWithoutReader() {}

// A console's size changes come as input records, not as a signal.
bool handleResizes(bool) { return false; }

long resizesHandled() { return 0; }

namespace {

// Standard input's console without line input or echo while this lives, so
// that each read gives the keys as they come; Ctrl-C stays processed, an
// interrupt. Nothing for another kind of input.
class LineEditingMode {
public:
    explicit LineEditingMode(HANDLE input) : input_(input), held_(GetConsoleMode(input, &before_) != 0)
    {
        if (held_)
            SetConsoleMode(input_, before_ & ~(DWORD)(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    }
    ~LineEditingMode()
    {
        if (held_)
            SetConsoleMode(input_, before_);
    }
    LineEditingMode(const LineEditingMode &) = delete;
    LineEditingMode &operator=(const LineEditingMode &) = delete;

private:
    HANDLE input_;
    DWORD before_ = 0;
    bool held_;
};

}  // namespace

bool readHostLine(std::string *line)
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    line->clear();
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
        return false;
    LineEditingMode mode(input);
    bool any = false;
    char byte;
    DWORD got = 0;
    while (ReadFile(input, &byte, 1, &got, nullptr) && got == 1) {
        any = true;
        if (byte == '\r' || byte == '\n')
            return true;
        *line += byte;
    }
    return any;
}
