// Calls of the vantrel entry in process, on every system: the call with a
// prompt, and its outcome as one line of text that a test can compare.
#ifndef VANTREL_TESTS_INVOCATION_H
#define VANTREL_TESTS_INVOCATION_H

#include <string>

#include "host_interface/vantrel_host.h"
#include "standin/standin.h"

// A call of entry (the module's, linked in, unless another is given) with
// the one input prompt and one output.
inline standin::Outcome callWithPrompt(const std::string &prompt, standin::ZubEntry entry = zubFunction)
{
    standin::Value input = standin::makeCharArray(prompt);
    return standin::invoke(entry, 1, {input.get()});
}

// "'text'" or "[](0x0)" for a result, "error IDENTIFIER: TEXT" for an error.
inline std::string described(const standin::Outcome &outcome)
{
    if (outcome.failed)
        return "error " + outcome.error.identifier + ": " + outcome.error.text;
    return standin::formatValue(outcome.outputs.at(0).get());
}

#endif
