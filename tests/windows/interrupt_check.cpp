// vantrel-host.exe's console control handler, handed events directly in a
// process built like vantrel-host's: one Ctrl-C that reaches the handler
// twice within a few milliseconds is one interrupt, and does not end the
// next wait as well; a Ctrl-C after that time interrupts again; events that
// are not Ctrl-C or Ctrl-Break are left to the system. Prints each failed
// check; the status is the count.
#include <stdio.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "standin/program/system.h"
#include "standin/standin.h"
#include "tests/windows/check_program.h"

namespace {

using Clock = std::chrono::steady_clock;

// What ends a run of the host's loop: the error it raises, or "" if none
// comes within limitMs.
std::string loopEnding(int limitMs)
{
    standin::raiseFromLoopAfter(limitMs, "CHECK:noInterrupt", "No interrupt came.");
    try {
        tlk_process_events();
    } catch (const standin::HostError &error) {
        return error.identifier == "CHECK:noInterrupt" ? "" : error.identifier;
    }
    return "a return without a break";
}

}  // namespace

int main()
{
    standin::becomeHostThread();
    Clock::time_point first = Clock::now();
    check(interruptHostOnConsoleEvent(CTRL_C_EVENT) == TRUE, "Ctrl-C is handled");
    check(loopEnding(5000) == "HOST:interrupted", "Ctrl-C ends the wait");
    // The same key press once more, at once: the next wait goes on.
    interruptHostOnConsoleEvent(CTRL_C_EVENT);
    bool withinWindow = Clock::now() - first < std::chrono::milliseconds(40);
    std::string next = loopEnding(300);
    if (withinWindow)
        check(next == "", "a repeat of the event ends no second wait, got " + next);
    else
        fprintf(stderr, "the repeat came too late to tell: the check of it is skipped\n");

    Sleep(200);
    check(interruptHostOnConsoleEvent(CTRL_BREAK_EVENT) == TRUE, "Ctrl-Break is handled");
    check(loopEnding(5000) == "HOST:interrupted", "a later Ctrl-Break interrupts again");
    check(interruptHostOnConsoleEvent(CTRL_CLOSE_EVENT) == FALSE,
          "closing the console is left to the system");
    check(!standin::takeInterrupt(), "and requests no interrupt");
    return failedChecks;
}
