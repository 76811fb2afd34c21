// The stand-in host's call of a module entry, and the reset of its seams.
#include "standin/internal.h"
#include "standin/standin.h"

// Calls a module entry and turns what comes back into an Outcome, holding either the output values
// or the pending error. invokeWithValues only lends the raw handles of its Values to invoke, so
// the inputs stay the caller's. The calling thread becomes the host's thread on each call, before
// the entry runs.
standin::Outcome standin::invoke(ZubEntry entry, int outputCount, const std::vector<const qyArray *> &inputs)
{
    becomeHostThread();
    // An output count of 0 still gets one slot, so an unassigned result has somewhere to go; 3
    // gives three slots.
    std::vector<qyArray *> slots(outputCount > 1 ? (size_t)outputCount : 1, nullptr);
    std::vector<const qyArray *> arguments(inputs);
    Outcome outcome;
    // The outer block scope is kept and restored, on success and failure alike, because calls can
    // nest.
    long outer = beginInvocationBlocks();
    bool returned = callEntry({entry, outputCount, slots.data(), (int)arguments.size(), arguments.data()});
    endInvocationBlocks(outer);
    if (!returned) {
        outcome.failed = true;
        outcome.error = takePendingError();
        // The Outcome never receives slots filled before the error, so they are destroyed here.
        for (qyArray *value : slots)
            destroyValue(value);
        return outcome;
    }
    for (qyArray *value : slots)
        outcome.outputs.emplace_back(value);
    return outcome;
}

void standin::resetSeams()
{
    resetAllocatorSeams();
    resetLoopSeams();
    resetDiary();
    resetThreadSeams();
    resetValueSeams();
    resetWarnings();
    resetHostErrorStyle();
    resetHostThreadChecks();
}

standin::Outcome standin::invokeWithValues(ZubEntry entry, int outputCount, const std::vector<Value> &inputs)
{
    std::vector<const qyArray *> handles;
    for (const Value &input : inputs)
        handles.push_back(input.get());
    return invoke(entry, outputCount, handles);
}
