// The hand-off between a call and its reader under stress: thousands of
// invocations in one process, each with a random mix of the stand-in host's
// seams (the reader's break before the loop is entered, early returns of the
// loop, input that comes in pieces, no thread to be had, an error raised
// from inside the loop while the reader waits, with part of the line there
// or none of it).
//
// Every line written to standard input must come back, whole and in order,
// from exactly one call: a call that an error ends takes no line, and the
// line that it waited for goes to the next call. Every error must be the one
// raised. In the end no block is left.
//
// VANTREL_STRESS_INVOCATIONS sets the number of rounds (2000 by default;
// a round before an interrupt also takes back the lines still pending, so
// there are more invocations than rounds) and VANTREL_STRESS_SEED the random
// seed (20261224 by default, so that a run can be repeated); the test prints
// both, the invocations made and the time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <stdio_ext.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

#include "standin/standin.h"
#include "tests/support/invocation.h"
#include "tests/support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

long fromEnvironment(const char *name, long otherwise)
{
    const char *value = getenv(name);
    return value == nullptr || *value == '\0' ? otherwise : atol(value);
}

// Takes one call's result off the pending lines; false if it is not the
// oldest of them.
bool account(std::deque<std::string> *pending, const std::string &result)
{
    if (pending->empty() || "'" + pending->front() + "'" != result)
        return false;
    pending->pop_front();
    return true;
}

std::string pendingList(const std::deque<std::string> &pending)
{
    std::string list = "\npending:";
    for (const std::string &line : pending)
        list += " [" + line.substr(0, line.find(' ', 5)) + "]";
    return list;
}

const char raisedIdentifier[] = "HOST:stress";
const char raisedText[] = "Raised from inside the loop while the reader was still at work.";

TEST(HandOffStress, ThousandsOfInvocationsWithARandomMixOfSeams)
{
    const long invocations = fromEnvironment("VANTREL_STRESS_INVOCATIONS", 2000);
    const unsigned seed = (unsigned)fromEnvironment("VANTREL_STRESS_SEED", 20261224);
    std::mt19937 random(seed);
    auto chance = [&](int percent) { return (int)(random() % 100) < percent; };
    auto upTo = [&](int most) { return (int)(random() % (unsigned)(most + 1)); };

    standin::resetSeams();
    StdinFeed input;
    std::deque<std::string> pending;
    long raised = 0, direct = 0, partial = 0, calls = 0;
    auto call = [&calls] {
        ++calls;
        return callWithPrompt("");
    };
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < invocations; ++i) {
        standin::resetSeams();
        std::string line = "line " + std::to_string(i) + " " + std::string((size_t)upTo(700), 'x');
        const bool noThread = chance(10);
        const bool interrupt = !noThread && chance(25);
        const bool partlyBefore = interrupt && chance(50);
        if (chance(30))
            standin::delayLoopEntry(upTo(2));
        if (chance(30))
            standin::returnLoopEarly(1 + upTo(2));
        if (interrupt) {
            // First the lines still to come back, so that the error meets a
            // call with nothing to take yet, or only the start of its line.
            while (!pending.empty()) {
                std::string result = described(call());
                ASSERT_TRUE(account(&pending, result)) << i << ": " << result << pendingList(pending);
            }
            // Nothing, or the start of the line, before the error; the rest
            // after. The call takes no line, and the line goes to the next.
            size_t head = partlyBefore ? 1 + (size_t)upTo((int)line.size() - 1) : 0;
            if (head > 0)
                input.write(line.substr(0, head));
            standin::raiseFromLoopAfter(1 + upTo(2), raisedIdentifier, raisedText);
            standin::Outcome outcome = call();
            input.writeLater(upTo(1), line.substr(head) + "\n");
            pending.push_back(line);
            if (outcome.failed) {
                ASSERT_EQ(std::string(raisedIdentifier) + " " + raisedText,
                          outcome.error.identifier + " " + outcome.error.text);
                ++raised;
                partial += partlyBefore;
                continue;
            }
            // A line came before the error: one still pending from an
            // earlier round, since this round's was not whole yet.
            ASSERT_TRUE(account(&pending, described(outcome)))
                << i << ": " << described(outcome) << pendingList(pending);
            continue;
        }
        if (noThread || chance(40)) {
            input.write(line + "\n");  // waiting before the call begins
            input.waitUntilWritten();
        } else {
            // A slow reader: the line in up to three pieces, a little apart.
            size_t cut1 = (size_t)upTo((int)line.size()),
                   cut2 = cut1 + (size_t)upTo((int)(line.size() - cut1));
            input.writeLater(upTo(2), line.substr(0, cut1));
            input.writeLater(upTo(2), line.substr(cut1, cut2 - cut1));
            input.writeLater(upTo(2), line.substr(cut2) + "\n");
        }
        if (noThread) {
            ++direct;
            standin::failThreadStarts(1);
        }
        pending.push_back(line);
        standin::Outcome outcome = call();
        ASSERT_FALSE(outcome.failed) << i << ": " << described(outcome);
        ASSERT_TRUE(account(&pending, described(outcome)))
            << i << ": " << described(outcome) << pendingList(pending);
    }
    // What is still to come, then the end of the input.
    standin::resetSeams();
    input.close();
    for (std::string result; (result = described(call())) != "[](0x0)";)
        ASSERT_TRUE(account(&pending, result)) << result << pendingList(pending);
    EXPECT_TRUE(pending.empty()) << "lost:" << pendingList(pending);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_TRUE(eventually([] { return standin::liveBlocks() == 0; })) << standin::liveBlocks();
    printf("%ld rounds, %ld invocations in %.2f s (seed %u): %ld errors raised from the loop (%ld of them "
           "while a line had begun), %ld direct reads\n",
           invocations, calls, seconds, seed, raised, partial, direct);
    standin::resetSeams();
}

}  // namespace
