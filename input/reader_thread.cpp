// The reader thread and the entry's wait for it (see reader_thread.h).
//
// The hand-off, with no lock: the state is the one word that both sides
// change, each side exactly once, and whoever changes it second owns the
// request from then on.
//  - The reader stores the text, length and failure, then moves the state
//    to done; that is its last touch of the request. If the entry is still
//    waiting it then breaks the host's loop; if the entry has given up, the
//    request is the reader's to release.
//  - The entry runs the host's loop at least once and again after every
//    return until the state is done, so a break made before the loop was
//    entered still ends the wait (the host remembers it), and a return of
//    the loop that the reader did not cause does not. Once it sees done the
//    request is the entry's, so every block is released before the entry
//    returns.
//  - An error raised from inside the loop moves the state to abandoned on
//    its way out; if the reader had already finished, the entry releases
//    the request there, and otherwise the reader does when it ends.
// A return of the loop that falls between the reader's done and its break
// can leave that break behind for the host's next loop run; the entry's own
// wait tolerates such a return, as it tolerates any other.
//
// Input that arrives after an abandonment belongs to the calls that come
// after it, so the reader does not begin its read until input is there: it
// sleeps until standard input has something to read or the entry, giving
// up, raises the request's wake-up signal. An abandoned reader that has not
// begun its read ends without touching standard input, and the line goes to
// the next call's reader. Once input has arrived and the entry is still
// waiting, the reader reads its whole line holding standard input, so that
// no other reader's read comes between its chunks; a line that had begun to
// arrive before an abandonment is then read to its end and released with
// the request. The entry raises the signal before it moves the state, while
// the request is still surely there; a reader woken a moment before the
// state moves simply looks again.
#include "input/reader_thread.h"

#include <new>
#include <stdio.h>

#include "host/vantrel_host.h"

static ReadRequest *newReadRequest(void)
{
    void *block = qyCalloc(1, sizeof(ReadRequest));
    if (block == nullptr)
        return nullptr;
    ReadRequest *request = new (block) ReadRequest;
    request->text = nullptr;
    request->length = 0;
    request->failure = readSucceeded;
    request->state.store(readerReading, std::memory_order_relaxed);
    request->abandoned = openWakeSignal();
    return request;
}

static void freeReadRequest(ReadRequest *request)
{
    qyFree(request->text);
    closeWakeSignal(request->abandoned);
    request->~ReadRequest();
    qyFree(request);
}

// Waits until input is there; false if the entry gave up first.
static bool inputArrivedWhileWanted(ReadRequest *request)
{
    for (;;) {
        bool input = waitForInput(stdin, request->abandoned);
        if (request->state.load(std::memory_order_acquire) == readerAbandoned)
            return false;
        if (input)
            return true;
    }
}

ThreadExitCode THREAD_ENTRY readerThreadMain(void *argument)
{
    ReadRequest *request = static_cast<ReadRequest *>(argument);
    if (!inputArrivedWhileWanted(request)) {
        freeReadRequest(request);
        return 0;
    }
    lockStream(stdin);
    request->length = readLineReporting(stdin, &request->text, &request->failure);
    unlockStream(stdin);
    if (request->state.exchange(readerDone, std::memory_order_acq_rel) == readerAbandoned)
        freeReadRequest(request);
    else
        tlk_break_event_loop();
    return 0;
}

static void waitForReader(ReadRequest *request)
{
    try {
        do
            tlk_process_events();
        while (request->state.load(std::memory_order_acquire) != readerDone);
    } catch (...) {
        raiseWakeSignal(request->abandoned);
        if (request->state.exchange(readerAbandoned, std::memory_order_acq_rel) == readerDone)
            freeReadRequest(request);
        throw;
    }
}

bool readLineWhileHostRuns(char **text, int32_t *length)
{
    ReadRequest *request = newReadRequest();
    if (request == nullptr)
        return false;
    ThreadHandle thread;
    if (!startThread(readerThreadMain, request, &thread)) {
        freeReadRequest(request);
        return false;
    }
    closeThreadHandle(thread);
    waitForReader(request);
    *text = request->text;
    *length = request->length;
    ReadFailure failure = request->failure;
    request->text = nullptr;
    freeReadRequest(request);
    if (failure != readSucceeded) {
        qyFree(*text);
        *text = nullptr;
        raiseReadFailure(failure);
    }
    return true;
}
