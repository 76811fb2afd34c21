// Host errors across the DLL boundary, in the process of a stand-in host as
// vantrel-host runs it: vantrel.dll loaded with LoadLibrary, the host's
// errors raised by vantrel-standin.dll through the module's frames in one
// style of host errors (exception, seh or jump), and standard input a Windows
// pipe that this program writes to.
//
//   vantrel_handoff_check.exe STYLE [reclaimed]
//
// With reclaimed, the host allocator releases every block that a call left
// live when the call ends, as some hosts do; either way the module must leave
// it none.
// Covers an error that the module raises, the two edges of the wait, errors
// raised from inside the host's loop while a reader waits (the call leaves
// its wait on the way out, whatever the style, and the lines that come later
// go to the next calls), lines partly written at the interrupt, which the
// call had partly read and which arrive whole, a line that fills the pipe
// too, a host allocator that fails, which no read of a line asks, and the
// module unloaded while the reader kept between calls holds it, and so
// while what the module read is still kept, and once it is truly gone. Each
// check also wants no block of the host allocator left and no break left for
// the next loop.
// Prints each failed check; the status is the count.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "standin/program/system.h"
#include "standin/standin.h"
#include "tests/support/eventually.h"
#include "tests/support/invocation.h"
#include "tests/windows/check_program.h"

namespace {

// A call with inputCount prompts and one output.
standin::Outcome call(standin::ZubEntry entry, int inputCount = 1)
{
    std::vector<standin::Value> inputs;
    for (int i = 0; i < inputCount; ++i)
        inputs.push_back(standin::makeCharArray("p: "));
    return standin::invokeWithValues(entry, 1, inputs);
}

void expectResult(const standin::Outcome &outcome, const std::string &expected, const std::string &what)
{
    check(described(outcome) == expected, what + ": got \"" + described(outcome) + "\"");
}

void expectOutcome(const standin::Outcome &outcome, const std::string &expected, const std::string &what)
{
    expectResult(outcome, expected, what);
    check(eventually([] { return standin::liveBlocks() == 0; }), what + ": blocks left behind");
    check(standin::blocksReclaimed() == 0, what + ": blocks left for the host to reclaim");
    check(!standin::breakPending(), what + ": a break was left for the next loop");
}

const char interrupted[] = "error HOST:interrupted: Interrupted.";

// Bytes in standard input's pipe that no read has taken yet.
DWORD unreadInPipe()
{
    DWORD available = 0;
    PeekNamedPipe(reinterpret_cast<HANDLE>(_get_osfhandle(0)), nullptr, 0, nullptr, &available, nullptr);
    return available;
}

// Calls the entry while another thread requests the host's interrupt once
// ready() holds.
template <typename Ready>
standin::Outcome callInterruptedOnce(standin::ZubEntry entry, Ready ready)
{
    std::thread interrupter([ready] {
        eventually(ready);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        standin::requestInterrupt();
    });
    standin::Outcome outcome = call(entry);
    interrupter.join();
    return outcome;
}

void theEdgesOfTheWait(standin::ZubEntry entry)
{
    // The reader's break comes before the loop is entered, and the loop
    // returns unbroken before the reader's line is in: both waits end with
    // the line, on real Windows threads.
    standin::delayLoopEntry(300);
    std::thread early([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        writeToStdin("early\n");
    });
    expectOutcome(call(entry), "'early'", "a break before the loop");
    early.join();
    standin::delayLoopEntry(0);
    standin::returnLoopEarly(3);
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        writeToStdin("patient\n");
    });
    expectOutcome(call(entry), "'patient'", "unbroken returns of the loop");
    later.join();
}

void errorsFromTheLoopWhileAReaderWaits(standin::ZubEntry entry)
{
    standin::raiseFromLoopAfter(100, "HOST:fromTheLoop", "Raised inside the loop.");
    expectOutcome(call(entry), "error HOST:fromTheLoop: Raised inside the loop.", "an error from the loop");
    writeToStdin("late\n");
    expectOutcome(call(entry), "'late'", "the line after an error from the loop");

    expectOutcome(callInterruptedOnce(entry, [] { return true; }), interrupted, "an interrupted wait");
    for (int i = 0; i < 5; ++i) {
        standin::raiseFromLoopAfter(20, "HOST:interrupted", "Interrupted.");
        expectOutcome(call(entry), interrupted, "one of several interrupts in a row");
    }
    writeToStdin("kept\n");
    expectOutcome(call(entry), "'kept'", "the line after several interrupts");

    // A line that arrives while the error is still on its way out of the
    // loop goes to the next call. The reader that found it had broken the
    // loop for its call already: that break is left to the next loop run.
    standin::delayErrorsLeavingLoop(300);
    standin::raiseFromLoopAfter(50, "HOST:interrupted", "Interrupted.");
    std::thread writer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        writeToStdin("as the error left\n");
    });
    expectResult(call(entry), interrupted, "an error slow to leave the loop");
    writer.join();
    standin::delayErrorsLeavingLoop(0);
    // The next call reads that line at once, running no loop, so the break
    // is still there; the call after it, which waits, takes it in its stride.
    expectResult(call(entry), "'as the error left'", "the line that came as the error left");
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        writeToStdin("after the break\n");
    });
    expectOutcome(call(entry), "'after the break'", "a wait after a break that no loop took");
    later.join();
}

// A line that fills standard input's pipe.
const std::string fillingLine(1 << 16, 'w');

void linesAtTheInterrupt(standin::ZubEntry entry)
{
    // What the call had read of a line when the interrupt came is kept, so
    // the next call gets the whole line, a long one too.
    writeToStdin("par");
    expectOutcome(callInterruptedOnce(entry, [] { return unreadInPipe() == 0; }), interrupted,
                  "an interrupt in a partly written line");
    writeToStdin("tial\n");
    expectOutcome(call(entry), "'partial'", "the partly written line");
    const std::string line(20000, 'l');
    writeToStdin(line.substr(0, 5000));
    expectOutcome(callInterruptedOnce(entry, [] { return unreadInPipe() == 0; }), interrupted,
                  "an interrupt in a long line");
    writeToStdin(line.substr(5000) + "\n");
    expectOutcome(call(entry), "'" + line + "'", "the long line");
    writeToStdin(fillingLine);
    expectOutcome(callInterruptedOnce(entry, [] { return unreadInPipe() == 0; }), interrupted,
                  "an interrupt in a line that fills the pipe");
    writeToStdin("rest\n"
                 "next\n");
    expectOutcome(call(entry), "'" + fillingLine + "rest'", "the line that filled the pipe");
    expectOutcome(call(entry), "'next'", "the line after the line that filled the pipe");
}

// The line's text is the module's own memory: a host allocator that fails
// ends no read, of one chunk or of several.
void aFailingAllocatorEndsNoRead(standin::ZubEntry entry)
{
    const std::string several(300, 'r');
    writeToStdin("first\n" + several + "\n");
    standin::failAllocationRequests({2, 3});  // the prompt's text is the first
    expectOutcome(call(entry), "'first'", "a line while the allocator fails");
    standin::failAllocationRequests({2, 3});
    expectOutcome(call(entry), "'" + several + "'", "a line of several chunks while the allocator fails");
    standin::failAllocationRequest(0);
}

bool moduleLoaded() { return GetModuleHandleA("vantrel.dll") != nullptr; }

// The host unloads the module after an interrupted call had read part of a
// line. The reader kept between calls holds the module until it has been
// idle a moment: loaded again before that, the module still has what the
// call read, and the next call gets the whole line; unloaded for good, it
// has let go of that part with everything else, and the next call gets the
// rest. Loaded again, the module reads on.
void unloadingAfterAnInterrupt(LoadedModule *module)
{
    const std::string part(5000, 'u');
    for (bool waitForTheUnload : {false, true}) {
        std::string when = waitForTheUnload ? " once unloaded" : " loaded again at once";
        writeToStdin(part);
        expectResult(callInterruptedOnce(module->entry, [] { return unreadInPipe() == 0; }), interrupted,
                     "an interrupt before the module is unloaded");
        unloadModule(module);
        check(moduleLoaded(), "the reader keeps the module loaded");
        if (waitForTheUnload)
            check(eventually([] { return !moduleLoaded(); }),
                  "the module is unloaded once its reader has ended");
        if (!loadModuleBeside(module)) {
            check(false, "loading the module again");
            return;
        }
        writeToStdin("rest\n"
                     "reloaded\n");
        expectOutcome(call(module->entry), waitForTheUnload ? "'rest'" : "'" + part + "rest'",
                      "the line after the unload" + when);
        expectOutcome(call(module->entry), "'reloaded'", "a call after the module was loaded again" + when);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    SetUnhandledExceptionFilter(failOnFault);
    standin::HostErrorStyle style;
    bool reclaimed = argc == 3 && strcmp(argv[2], "reclaimed") == 0;
    if (argc < 2 || argc > 3 || (argc == 3 && !reclaimed) || !standin::hostErrorStyleNamed(argv[1], &style) ||
        !standin::setHostErrorStyle(style)) {
        fprintf(stderr, "usage: vantrel_handoff_check.exe exception|seh|jump [reclaimed]\n");
        return 100;
    }
    if (reclaimed)
        standin::setBlockLifetime(standin::BlockLifetime::invocation);
    LoadedModule module;
    if (!loadModuleBeside(&module))
        return 100;
    if (!pipeIntoStdin()) {
        fprintf(stderr, "cannot pipe into standard input\n");
        return 100;
    }

    expectOutcome(call(module.entry, 3),
                  "error TOVRIK:vantrel:invalidNumberOfInputs: Zero, one or two inputs only.",
                  "an error of the module");
    theEdgesOfTheWait(module.entry);
    errorsFromTheLoopWhileAReaderWaits(module.entry);
    linesAtTheInterrupt(module.entry);
    aFailingAllocatorEndsNoRead(module.entry);
    unloadingAfterAnInterrupt(&module);
    _close(stdinPipe);
    expectOutcome(call(module.entry), "[](0x0)", "the end of the input");
    return failedChecks;
}
