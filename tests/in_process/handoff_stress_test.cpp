// The calls and their reader under stress: thousands of invocations in one
// process, each with a random mix of the stand-in host's seams (the reader's
// break before the loop is entered, early returns of the loop, input that
// comes in pieces, lines long enough to take many reads, no thread to be
// had, an error raised from inside the loop with part of the line read or
// none of it, in either style that Linux hosts use, a call made from a host
// event while another waits, the module's record ended as an unload ends it).
//
// Every line written to standard input must come back, whole and in order,
// from exactly one call: whichever call completes next takes the oldest line
// not yet returned, a call that an error ends takes none, and what it had
// read goes on in the next call. Every error must be the one raised. In the
// end no block is left.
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

#include "input/kept_input.h"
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

// The results of calls in the order that they completed: a call nested in
// another's wait, made by a host event, completes first.
struct Completed {
    std::vector<std::string> results;
    long calls = 0;
};

standin::Outcome completedCall(Completed *completed)
{
    ++completed->calls;
    standin::Outcome outcome = callWithPrompt("");
    completed->results.push_back(described(outcome));
    return outcome;
}

// Takes the results that completed off the pending lines, in their order;
// an error must be the one raised. False, naming the first that does not
// fit, if one takes any line but the oldest.
bool accountAll(Completed *completed, std::deque<std::string> *pending, std::string *misfit)
{
    for (const std::string &result : completed->results) {
        if (result.rfind("error ", 0) == 0) {
            if (result != std::string("error ") + raisedIdentifier + ": " + raisedText) {
                *misfit = result;
                return false;
            }
            continue;
        }
        if (!account(pending, result)) {
            *misfit = result;
            return false;
        }
    }
    completed->results.clear();
    return true;
}

TEST(HandOffStress, ThousandsOfInvocationsWithARandomMixOfSeams)
{
    const long invocations = fromEnvironment("VANTREL_STRESS_INVOCATIONS", 2000);
    const unsigned seed = (unsigned)fromEnvironment("VANTREL_STRESS_SEED", 20261224);
    std::mt19937 random(seed);
    auto chance = [&](int percent) { return (int)(random() % 100) < percent; };
    auto upTo = [&](int most) { return (int)(random() % (unsigned)(most + 1)); };

    standin::resetSeams();
    endKeptInput();
    StdinFeed input;
    std::deque<std::string> pending;
    Completed completed;
    long raised = 0, direct = 0, partial = 0, nested = 0, jumps = 0;
    // Events posted whose calls have not begun: each takes a pending line
    // whenever it runs, maybe within a call that drains the lines.
    long eventsNotRun = 0;
    std::string misfit;
    auto accounted = [&](long round) {
        bool fits = accountAll(&completed, &pending, &misfit);
        EXPECT_TRUE(fits) << round << ": " << misfit << pendingList(pending);
        return fits;
    };
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < invocations; ++i) {
        standin::resetSeams();
        const bool jump = chance(20);
        jumps += jump;
        standin::setHostErrorStyle(jump ? standin::HostErrorStyle::jump : standin::HostErrorStyle::exception);
        size_t length = chance(5) ? 20000 + (size_t)upTo(200000) : (size_t)upTo(700);
        std::string line = "line " + std::to_string(i) + " " + std::string(length, 'x');
        const bool noThread = chance(10);
        const bool interrupt = !noThread && chance(25);
        const bool partlyBefore = interrupt && chance(50);
        if (chance(30))
            standin::delayLoopEntry(upTo(2));
        if (chance(30))
            standin::returnLoopEarly(1 + upTo(2));
        if (!noThread && chance(10)) {
            // A host event's call while this one waits: one line more for it.
            std::string itsLine = "event " + std::to_string(i);
            ++nested;
            ++eventsNotRun;
            standin::postEventAfter(upTo(2), [&completed, &eventsNotRun] {
                --eventsNotRun;
                completedCall(&completed);
            });
            input.write(itsLine + "\n");
            pending.push_back(itsLine);
        }
        if (interrupt) {
            // First the lines still to come back, but those that events not
            // yet run will take, so that the error meets a call with nothing
            // to take yet, or only the start of its line.
            while ((long)pending.size() > eventsNotRun) {
                completedCall(&completed);
                ASSERT_TRUE(accounted(i));
            }
            // The rest comes a moment after the error is due; an event's call
            // left from an earlier round may meet the error instead, and this
            // call then gets the line.
            size_t head = partlyBefore ? 1 + (size_t)upTo((int)line.size() - 1) : 0;
            if (head > 0)
                input.write(line.substr(0, head));
            standin::raiseFromLoopAfter(1 + upTo(2), raisedIdentifier, raisedText);
            input.writeLater(4 + upTo(2), line.substr(head) + "\n");
            pending.push_back(line);
            standin::Outcome outcome = completedCall(&completed);
            raised += outcome.failed;
            partial += outcome.failed && partlyBefore;
            ASSERT_TRUE(accounted(i));
            continue;
        }
        if (noThread || chance(40)) {
            // Waiting before the call begins, as far as the pipe holds it,
            // once the lines still to come back have, but those of events.
            while ((long)pending.size() > eventsNotRun) {
                completedCall(&completed);
                ASSERT_TRUE(accounted(i));
            }
            input.write(line + "\n");
            if (pending.empty() && line.size() < 32768)
                input.waitUntilWritten();
        } else {
            // A slow writer: the line in up to three pieces, a little apart.
            size_t cut1 = (size_t)upTo((int)line.size()),
                   cut2 = cut1 + (size_t)upTo((int)(line.size() - cut1));
            input.writeLater(upTo(2), line.substr(0, cut1));
            input.writeLater(upTo(2), line.substr(cut1, cut2 - cut1));
            input.writeLater(upTo(2), line.substr(cut2) + "\n");
        }
        if (noThread) {
            // With the record ended, no reader runs, and none can start.
            endKeptInput();
            ++direct;
            standin::failThreadStarts(1);
        }
        pending.push_back(line);
        standin::Outcome outcome = completedCall(&completed);
        ASSERT_FALSE(outcome.failed) << i << ": " << described(outcome);
        ASSERT_TRUE(accounted(i));
    }
    // What is still to come, then the end of the input; events not yet run
    // run as at the host's prompt.
    standin::resetSeams();
    standin::setHostErrorStyle(standin::HostErrorStyle::exception);
    input.close();
    while (completedCall(&completed), completed.results.back() != "[](0x0)") {
        ASSERT_TRUE(accounted(-1));
    }
    completed.results.pop_back();
    standin::idleUntilTimedEventsRan();
    completed.results.erase(std::remove(completed.results.begin(), completed.results.end(), "[](0x0)"),
                            completed.results.end());
    ASSERT_TRUE(accounted(-1));
    EXPECT_TRUE(pending.empty()) << "lost:" << pendingList(pending);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(0, standin::liveBlocks());
    endKeptInput();
    printf("%ld rounds, %ld invocations in %.2f s (seed %u): %ld errors raised from the loop (%ld of them "
           "while a line had begun), %ld direct reads, %ld calls from host events, %ld rounds with jumps\n",
           invocations, completed.calls, seconds, seed, raised, partial, direct, nested, jumps);
    standin::resetSeams();
}

}  // namespace
