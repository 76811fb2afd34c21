// vantrel_feed.exe: starts a program with a Windows pipe for its standard
// input and writes lines into that pipe on a schedule. Under Wine a pipe from
// the shell is a Unix pipe, which the module's wait cannot watch, so the
// suite feeds vantrel-host.exe through this program to test the wait on a
// real Windows pipe.
//
//   vantrel_feed.exe [--stdin NUL | --pipe-size BYTES] STEP... -- PROGRAM ARGUMENT...
//
// The program's standard output and error are relayed to this program's own,
// byte for byte. The steps run in order:
//   write:TEXT   writes TEXT into the pipe (escapes as tests/support/escapes.h)
//   repeat:N:TEXT  writes TEXT N times in one write, for a text longer than
//                a command line can hold
//   sleep:MS     sleeps MS milliseconds
//   out:TEXT     waits until the program's standard output holds TEXT
//   err:TEXT     the same on its standard error
//   drained      waits until the program has taken in all that was written
//   interrupt    requests the host's interrupt, as Ctrl-C does, and waits
//                until the program has requested it (through the events that
//                vantrel-host.exe watches and sets, VANTREL_INTERRUPT_EVENT)
//   close        closes the pipe: the program's reads find its end
// After the last step the pipe is closed, and the program's exit status is
// this program's. With --stdin NUL the program reads the NUL device instead
// and write and close do nothing; --pipe-size asks for a pipe that holds
// BYTES (the system's default otherwise). A wait of more than 60 s for a text fails
// the run with status 99, so that a hang ends.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/escapes.h"
#include "tests/support/windows_process.h"

namespace {

// What the program has written to one of its streams so far: the last
// keptRelayed bytes of it, so that a program that writes a line of hundreds
// of megabytes can be fed too.
const size_t keptRelayed = 1 << 20;
struct Relayed {
    std::mutex lock;
    std::string bytes;
};

Relayed relayedOut, relayedErr;

[[noreturn]] void giveUp(const std::string &why)
{
    fprintf(stderr, "vantrel_feed: %s\n", why.c_str());
    fflush(stderr);
    ExitProcess(99);
}

// Copies what the program writes to from into to, and keeps it in relayed.
void relay(HANDLE from, HANDLE to, Relayed *relayed)
{
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        DWORD wrote = 0;
        WriteFile(to, buffer, got, &wrote, nullptr);
        std::lock_guard<std::mutex> hold(relayed->lock);
        relayed->bytes.append(buffer, got);
        if (relayed->bytes.size() > 2 * keptRelayed)
            relayed->bytes.erase(0, relayed->bytes.size() - keptRelayed);
    }
    CloseHandle(from);
}

void waitUntilRelayed(Relayed *relayed, const std::string &text)
{
    for (int waited = 0; waited < 6000; ++waited) {
        {
            std::lock_guard<std::mutex> hold(relayed->lock);
            if (relayed->bytes.find(text) != std::string::npos)
                return;
        }
        Sleep(10);
    }
    giveUp("the program never wrote \"" + text + "\"");
}

// A pipe whose one end the program inherits.
void makePipe(HANDLE *readEnd, HANDLE *writeEnd, bool programReads)
{
    if (!makeInheritedPipe(readEnd, writeEnd, programReads))
        giveUp("cannot make a pipe");
}

struct Program {
    HANDLE process;
    HANDLE input;      // the pipe's write end; null once closed or with NUL
    HANDLE inputPeek;  // the pipe's read end, to see what is still in it
};

// The event that the program watches for interrupts: named after this
// process, so that runs at the same time do not meet.
std::string interruptEventName() { return "vantrel-feed-" + std::to_string(GetCurrentProcessId()); }

// The program's input pipe, of the size asked for.
void makeInputPipe(HANDLE *readEnd, HANDLE *writeEnd, DWORD size)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    if (!CreatePipe(readEnd, writeEnd, &inheritable, size))
        giveUp("cannot make a pipe");
    SetHandleInformation(*writeEnd, HANDLE_FLAG_INHERIT, 0);
}

Program start(const std::vector<std::string> &arguments, bool fromNul, DWORD pipeSize,
              std::vector<std::thread> *relays)
{
    HANDLE inputRead = nullptr, inputWrite = nullptr;
    if (fromNul) {
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        inputRead = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                OPEN_EXISTING, 0, nullptr);
    } else {
        makeInputPipe(&inputRead, &inputWrite, pipeSize);
    }
    HANDLE outRead, outWrite, errRead, errWrite;
    makePipe(&outRead, &outWrite, false);
    makePipe(&errRead, &errWrite, false);

    SetEnvironmentVariableA("VANTREL_INTERRUPT_EVENT", interruptEventName().c_str());

    std::string line = commandLine(arguments);
    HANDLE process = startProcess(line, inputRead, outWrite, errWrite);
    if (process == nullptr)
        giveUp("cannot start " + line);
    HANDLE inputPeek = nullptr;
    if (!fromNul)
        DuplicateHandle(GetCurrentProcess(), inputRead, GetCurrentProcess(), &inputPeek, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    CloseHandle(inputRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    relays->emplace_back(relay, outRead, GetStdHandle(STD_OUTPUT_HANDLE), &relayedOut);
    relays->emplace_back(relay, errRead, GetStdHandle(STD_ERROR_HANDLE), &relayedErr);
    return {process, inputWrite, inputPeek};
}

void waitUntilDrained(const Program &program)
{
    for (int waited = 0; waited < 6000; ++waited) {
        DWORD available = 0;
        if (program.inputPeek == nullptr ||
            !PeekNamedPipe(program.inputPeek, nullptr, 0, nullptr, &available, nullptr) || available == 0)
            return;
        Sleep(10);
    }
    giveUp("the program never took in what was written");
}

void closeInput(Program *program)
{
    if (program->input != nullptr)
        CloseHandle(program->input);
    program->input = nullptr;
}

// The event that asks the program for an interrupt, and the one that it
// sets once it has requested it.
struct InterruptEvents {
    HANDLE asked;
    HANDLE taken;
};

void interrupt(const InterruptEvents &events)
{
    SetEvent(events.asked);
    if (WaitForSingleObject(events.taken, 60000) != WAIT_OBJECT_0)
        giveUp("the program never took the interrupt");
}

void runStep(const std::string &step, Program *program, const InterruptEvents &events)
{
    std::string verb = step.substr(0, step.find(':'));
    std::string text = step.find(':') == std::string::npos ? "" : unescaped(step.substr(step.find(':') + 1));
    if (verb == "repeat") {
        size_t count = (size_t)atol(text.c_str());
        std::string once = text.substr(text.find(':') + 1), repeated;
        for (size_t i = 0; i < count; ++i)
            repeated += once;
        text = repeated;
        verb = "write";
    }
    if (verb == "write") {
        DWORD wrote = 0;
        if (program->input != nullptr &&
            (!WriteFile(program->input, text.data(), (DWORD)text.size(), &wrote, nullptr) ||
             wrote != text.size()))
            giveUp("cannot write into the pipe");
    } else if (verb == "sleep") {
        Sleep((DWORD)atol(text.c_str()));
    } else if (verb == "out") {
        waitUntilRelayed(&relayedOut, text);
    } else if (verb == "err") {
        waitUntilRelayed(&relayedErr, text);
    } else if (verb == "drained") {
        waitUntilDrained(*program);
    } else if (verb == "interrupt") {
        interrupt(events);
    } else if (verb == "close") {
        closeInput(program);
    } else {
        giveUp("unknown step " + step);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    int at = 1;
    bool fromNul = false;
    DWORD pipeSize = 0;
    if (at + 1 < argc && strcmp(argv[at], "--stdin") == 0 && strcmp(argv[at + 1], "NUL") == 0) {
        fromNul = true;
        at += 2;
    } else if (at + 1 < argc && strcmp(argv[at], "--pipe-size") == 0) {
        pipeSize = (DWORD)atol(argv[at + 1]);
        at += 2;
    }
    std::vector<std::string> steps;
    for (; at < argc && strcmp(argv[at], "--") != 0; ++at)
        steps.push_back(argv[at]);
    if (at + 1 >= argc)
        giveUp("usage: vantrel_feed.exe [--stdin NUL | --pipe-size BYTES] STEP... -- PROGRAM ARGUMENT...");

    InterruptEvents events = {CreateEventA(nullptr, FALSE, FALSE, interruptEventName().c_str()),
                              CreateEventA(nullptr, FALSE, FALSE, (interruptEventName() + "-taken").c_str())};
    if (events.asked == nullptr || events.taken == nullptr)
        giveUp("cannot make the interrupt events");

    std::vector<std::thread> relays;
    Program program = start(std::vector<std::string>(argv + at + 1, argv + argc), fromNul, pipeSize, &relays);
    for (const std::string &step : steps)
        runStep(step, &program, events);
    closeInput(&program);
    WaitForSingleObject(program.process, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(program.process, &status);
    for (std::thread &relaying : relays)
        relaying.join();
    return (int)status;
}
