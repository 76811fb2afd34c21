// The Windows platform layer in process, linked from the module's own code:
// the hold on standard input against the C runtime's own fgets and against a
// later reader's wait, the guard against every way that the stand-in host
// ends an invocation, and the wait for input on a Windows pipe given up on at
// every moment. Standard input is a pipe of this
// program's own. Prints each failed check; the status is the count.
#include <fcntl.h>
#include <io.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "standin/standin.h"
#include "tests/windows/check_program.h"

namespace {


// While this thread holds standard input, another thread's fgets of a line
// that is there waits, and gets it once the hold is let go.
void anotherThreadsReadWaitsForTheLock()
{
    writeToStdin("held\n");
    osLockStream(stdin);
    std::atomic<bool> returned{false};
    std::string got;
    std::thread other([&] {
        char line[16] = "";
        if (fgets(line, sizeof line, stdin) != nullptr)
            got = line;
        returned = true;
    });
    Sleep(300);
    check(!returned, "another thread's fgets went ahead while standard input was held");
    osUnlockStream(stdin);
    other.join();
    check(got == "held\n", "the other thread's fgets after the hold got \"" + got + "\"");
}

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
        check(endedCount == 1, std::string(style.first) + ": onEnded ran " + std::to_string(endedCount) + " times");
        check(handlerChainHead() == before, std::string(style.first) + ": the handler chain was left changed");
    }
    standin::setHostErrorStyle(standin::HostErrorStyle::exception);

    endedCount = 0;
    EXCEPTION_REGISTRATION_RECORD *before = handlerChainHead();
    int value = 7;
    check(osRunGuarded(returnNormally, countEnded, &value) == &value, "the body's result comes back");
    check(endedCount == 0, "onEnded ran after a normal return");
    check(handlerChainHead() == before, "a normal return left the handler chain changed");
}

// --- the wait ----------------------------------------------------------------------

struct WaitRound {
    OsWake wake;
    std::atomic<int> result{-1};  // -1 while waiting, then 0 or 1
};

DWORD WINAPI waitForInputOn(void *argument)
{
    WaitRound *round = static_cast<WaitRound *>(argument);
    round->result = osWaitForInput(stdin, &round->wake) ? 1 : 0;
    return 0;
}

// The call gives up at every moment of its reader's wait on an empty pipe:
// before the reader looks, while it enters its zero-byte read, and inside it.
// Every wait ends, and says that it was given up on.
void aWaitGivenUpOnAtAnyMomentEnds()
{
    int hung = 0, ready = 0;
    for (int i = 0; i < 300; ++i) {
        WaitRound round;
        osOpenWake(&round.wake);
        HANDLE reader = CreateThread(nullptr, 0, waitForInputOn, &round, 0, nullptr);
        if (i % 3 == 1)
            SwitchToThread();
        else if (i % 3 == 2)
            Sleep(i % 7);
        osAbandonWait(&round.wake);
        if (WaitForSingleObject(reader, 10000) != WAIT_OBJECT_0) {
            ++hung;
            TerminateThread(reader, 0);
        } else if (round.result == 1) {
            ++ready;
        }
        CloseHandle(reader);
        osCloseWake(&round.wake);
    }
    check(hung == 0, std::to_string(hung) + " waits went on after their call gave up");
    check(ready == 0, std::to_string(ready) + " waits given up on said that input was there");
}

// A reader in the middle of a read holds standard input: a later reader's
// wait waits for that hold, and ends when its call gives up, without it.
void aWaitForAHeldStreamEndsWhenGivenUp()
{
    WaitRound holder;
    osOpenWake(&holder.wake);
    writeToStdin("x\n");
    check(osWaitForInput(stdin, &holder.wake), "a line there ends the wait");
    osLockStream(stdin);

    WaitRound later;
    osOpenWake(&later.wake);
    HANDLE reader = CreateThread(nullptr, 0, waitForInputOn, &later, 0, nullptr);
    Sleep(100);
    check(later.result == -1, "a wait went on while another reader held standard input");
    osAbandonWait(&later.wake);
    check(WaitForSingleObject(reader, 10000) == WAIT_OBJECT_0 && later.result == 0,
          "a wait for a held stream did not end when its call gave up");
    CloseHandle(reader);
    osCloseWake(&later.wake);

    char line[16] = "";
    check(fgets(line, sizeof line, stdin) != nullptr && strcmp(line, "x\n") == 0, "the holder reads its line");
    osUnlockStream(stdin);
    osCloseWake(&holder.wake);
}

// A line in the pipe ends the wait without being read; so does the writer
// closing the pipe.
void aWaitEndsForALineAndForTheEnd()
{
    WaitRound round;
    osOpenWake(&round.wake);
    HANDLE reader = CreateThread(nullptr, 0, waitForInputOn, &round, 0, nullptr);
    Sleep(100);
    check(round.result == -1, "the wait ended on an empty pipe");
    writeToStdin("li");
    Sleep(100);
    check(round.result == -1, "the wait ended on part of a line");
    writeToStdin("ne\n");
    check(WaitForSingleObject(reader, 10000) == WAIT_OBJECT_0 && round.result == 1, "a line ended the wait");
    CloseHandle(reader);
    osCloseWake(&round.wake);
    char line[16] = "";
    check(fgets(line, sizeof line, stdin) != nullptr && strcmp(line, "line\n") == 0,
          "the wait left the line in the pipe");

    osOpenWake(&round.wake);
    round.result = -1;
    reader = CreateThread(nullptr, 0, waitForInputOn, &round, 0, nullptr);
    Sleep(100);
    _close(stdinPipe);
    check(WaitForSingleObject(reader, 10000) == WAIT_OBJECT_0 && round.result == 1, "the end of the pipe ended the wait");
    CloseHandle(reader);
    osCloseWake(&round.wake);
}

}  // namespace

int main()
{
    SetUnhandledExceptionFilter(failOnFault);
    if (!pipeIntoStdin()) {
        fprintf(stderr, "cannot pipe into standard input\n");
        return 100;
    }
    standin::becomeHostThread();
    anotherThreadsReadWaitsForTheLock();
    theGuardRunsOnEndedOnceInEveryStyle();
    aWaitGivenUpOnAtAnyMomentEnds();
    aWaitForAHeldStreamEndsWhenGivenUp();
    aWaitEndsForALineAndForTheEnd();
    return failedChecks;
}
