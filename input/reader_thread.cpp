// The reader thread and the entry's wait for it (see reader_thread.h).
//
// The hand-off, with no lock: the state is the one word that both sides
// change, each side exactly once, and whoever changes it second owns the
// request from then on.
//  - The reader stores the text, length and status, then moves the state
//    to done; that is its last touch of the request. If the entry is still
//    waiting it then breaks the host's loop; if the entry has given up, the
//    request is the reader's to release.
//  - The entry runs the host's loop at least once and again after every
//    return until the state is done, so a break made before the loop was
//    entered still ends the wait (the host remembers it), and a return of
//    the loop that the reader did not cause does not. Once it sees done the
//    request is the entry's, so every block is released before the entry
//    returns.
//  - When the host ends the invocation from inside the loop (an error, or
//    a jump that the system unwinds), the entry moves the state to abandoned
//    on its way out (osRunGuarded); if the reader had already finished, the
//    entry releases the request there, and otherwise the reader does when it
//    ends. A jump that runs nothing on its way (longjmp on POSIX) leaves the
//    state as it was: the reader then takes its line, breaks a loop that
//    waits for nobody, and its request stays allocated.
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

#include <atomic>
#include <new>
#include <stdio.h>

#include "host/vantrel_host.h"
#include "input/line_reader.h"
#include "platform/platform.h"

// Where a reader stands, as the entry and the reader see it. Reading covers
// the reader's wait for input as well as the read itself.
enum ReaderState { readerReading = 0, readerDone, readerAbandoned };

// What the waiting invocation and its reader thread share. It lives in the
// host allocator, not on the entry's stack, because an error from inside the
// host's loop can end the invocation while the reader still reads: then the
// reader finishes alone and releases the request and its text.
//
// While state is readerReading the reader owns text, length and status,
// and the entry touches only state and wake; once the reader has moved state
// on, the side that moves it second (the entry to take the result, or the
// reader after the entry gave up) owns the whole request and releases it.
struct ReadRequest {
    char *text;
    int32_t length;
    ReadStatus status;
    std::atomic<int> state;
    OsWake wake;  // how the entry, giving up, ends the reader's wait
};

static ReadRequest *newReadRequest(void)
{
    void *block = qyCalloc(1, sizeof(ReadRequest));
    if (block == nullptr)
        return nullptr;
    ReadRequest *request = new (block) ReadRequest;
    request->text = nullptr;
    request->length = 0;
    request->status = readOk;
    request->state.store(readerReading, std::memory_order_relaxed);
    osOpenWake(&request->wake);
    return request;
}

static void freeReadRequest(ReadRequest *request)
{
    qyFree(request->text);
    osCloseWake(&request->wake);
    request->~ReadRequest();
    qyFree(request);
}

// Waits until input is there; false if the entry gave up first.
static bool inputArrivedWhileWanted(ReadRequest *request)
{
    for (;;) {
        bool input = osWaitForInput(stdin, &request->wake);
        if (request->state.load(std::memory_order_acquire) == readerAbandoned)
            return false;
        if (input)
            return true;
    }
}

static OsThreadResult OS_THREAD_CALL readerThreadMain(void *argument)
{
    ReadRequest *request = static_cast<ReadRequest *>(argument);
    if (!inputArrivedWhileWanted(request)) {
        freeReadRequest(request);
        return osEndThread();
    }
    osLockStream(stdin);
    request->length = readLineWithoutRaising(stdin, &request->text, &request->status);
    osUnlockStream(stdin);
    if (request->state.exchange(readerDone, std::memory_order_acq_rel) == readerAbandoned)
        freeReadRequest(request);
    else
        tlk_break_event_loop();
    return osEndThread();
}

static void *runHostLoopUntilDone(void *argument)
{
    ReadRequest *request = static_cast<ReadRequest *>(argument);
    do
        tlk_process_events();
    while (request->state.load(std::memory_order_acquire) != readerDone);
    return nullptr;
}

// The entry gives up: the reader is woken, and whichever side comes second
// releases the request.
static void abandonRequest(void *argument)
{
    ReadRequest *request = static_cast<ReadRequest *>(argument);
    osAbandonWait(&request->wake);
    if (request->state.exchange(readerAbandoned, std::memory_order_acq_rel) == readerDone)
        freeReadRequest(request);
}

bool readLineWhileHostRuns(char **text, int32_t *length)
{
    ReadRequest *request = newReadRequest();
    if (request == nullptr)
        return false;
    if (!osStartThread(readerThreadMain, request)) {
        freeReadRequest(request);
        return false;
    }
    osRunGuarded(runHostLoopUntilDone, abandonRequest, request);
    *text = request->text;
    *length = request->length;
    ReadStatus status = request->status;
    request->text = nullptr;
    freeReadRequest(request);
    if (status != readOk)
        releaseTextAndRaise(text, status);
    return true;
}
