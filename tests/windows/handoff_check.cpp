// Host errors across the DLL boundary, in the process of a stand-in host as
// vantrel-host runs it: vantrel.dll loaded with LoadLibrary, the host's
// errors thrown by vantrel-standin.dll through the module's frames. Covers an
// error that the module raises, an error raised from inside the host's loop
// while a reader waits (the module catches it, hands the request over to its
// reader and rethrows; the reader releases everything once its line is in),
// failures of the reader thread, and the two edges of the wait. Standard
// input is a pipe that this program writes to. Prints each failed check; the
// status is the count.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "standin/program/system.h"
#include "standin/standin.h"

namespace {

int failures = 0;

void check(bool holds, const std::string &what)
{
    if (!holds) {
        ++failures;
        fprintf(stderr, "FAILED: %s\n", what.c_str());
    }
}

bool eventually(bool (*done)())
{
    for (int i = 0; i < 2000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

bool nothingLive() { return standin::liveBlocks() == 0; }

std::string described(const standin::Outcome &outcome)
{
    if (outcome.failed)
        return outcome.error.identifier + ": " + outcome.error.text;
    return standin::formatValue(outcome.outputs.at(0).get());
}

standin::Outcome call(standin::ZubEntry entry, int inputCount)
{
    std::vector<standin::Value> inputs;
    for (int i = 0; i < inputCount; ++i)
        inputs.push_back(standin::makeCharArray("p: "));
    std::vector<const qyArray *> handles;
    for (const standin::Value &input : inputs)
        handles.push_back(input.get());
    return standin::invoke(entry, 1, handles);
}

void expectOutcome(const standin::Outcome &outcome, const std::string &expected, const std::string &what)
{
    check(described(outcome) == expected, what + ": got \"" + described(outcome) + "\"");
    check(eventually(nothingLive), what + ": blocks left behind");
    check(!standin::breakPending(), what + ": a break was left for the next loop");
}

// Standard input of this process becomes a pipe; returns its write end.
int pipeIntoStdin()
{
    int ends[2];
    if (_pipe(ends, 1 << 16, _O_BINARY) != 0)
        return -1;
    // Where the process came without a standard input, the pipe's read
    // end may already be descriptor 0.
    if (ends[0] != 0) {
        if (_dup2(ends[0], 0) != 0)
            return -1;
        _close(ends[0]);
    }
    return ends[1];
}

void writeAll(int to, const std::string &data)
{
    check(_write(to, data.data(), (unsigned)data.size()) == (int)data.size(), "writing the input");
}

}  // namespace

int main()
{
    std::string error;
    LoadedModule module;
    if (!loadModule(defaultModulePath(), &module, &error)) {
        fprintf(stderr, "cannot load the module: %s\n", error.c_str());
        return 100;
    }
    standin::ZubEntry entry = module.entry;
    int input = pipeIntoStdin();
    if (input < 0) {
        fprintf(stderr, "cannot pipe into standard input\n");
        return 100;
    }

    expectOutcome(call(entry, 3), "TOVRIK:vantrel:invalidNumberOfInputs: Zero, one or two inputs only.",
                  "an error of the module");

    // The reader's break comes before the loop is entered, and the loop
    // returns unbroken before the reader's line is in: both waits end with
    // the line, on real Windows threads.
    writeAll(input, "early\n");
    standin::delayLoopEntry(200);
    expectOutcome(call(entry, 1), "'early'", "a break before the loop");
    standin::delayLoopEntry(0);
    standin::returnLoopEarly(3);
    std::thread later([input] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        writeAll(input, "patient\n");
    });
    long runsBefore = standin::loopRuns();
    expectOutcome(call(entry, 1), "'patient'", "unbroken returns of the loop");
    check(standin::loopRuns() - runsBefore >= 4, "the wait ran the loop again after each unbroken return");
    later.join();

    // The loop raises while the reader still waits; its line comes later.
    standin::raiseFromLoopAfter(100, "HOST:fromTheLoop", "Raised inside the loop.");
    standin::Outcome raised = call(entry, 1);
    check(standin::liveBlocks() > 0, "the waiting reader still holds its request");
    writeAll(input, "late\n");
    expectOutcome(raised, "HOST:fromTheLoop: Raised inside the loop.", "an error from the loop");

    // The reader's first allocation, then a reallocation, fail.
    writeAll(input, "first\n" + std::string(300, 'r') + "\n");
    standin::failAllocationRequest(3);  // prompt, request, the reader's first chunk
    expectOutcome(call(entry, 1),
                  "TOVRIK:vantrel:failedToAllocateInputString: VANTREL failed to allocate input string.",
                  "a failed allocation on the reader thread");
    standin::failAllocationRequest(4);
    expectOutcome(call(entry, 1),
                  "TOVRIK:vantrel:failedToAllocateInputString: VANTREL failed to reallocate input string.",
                  "a failed reallocation on the reader thread");

    // Afterwards the module reads on as before. The chunk whose allocation
    // failed had been read already, so nothing of the long line is left.
    writeAll(input, "after\n");
    expectOutcome(call(entry, 1), "'after'", "a read after the errors");
    _close(input);
    expectOutcome(call(entry, 1), "[](0x0)", "the end of the input");
    return failures;
}
