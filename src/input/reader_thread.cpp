// The reader thread and the entry's wait for it (see reader_thread.h).
//
// The hand-off. The request is the one record that the entry and its reader
// share. It is the module's own memory, not the host's: a host may release
// every block of its allocator that an invocation left live when the
// invocation ends, and a reader can outlive its invocation. Only the line's
// text lives in the host allocator, and only while the entry can still take
// it.
//
// Both sides move one state word; there is no lock. The reader consumes
// input only while its call can still take the line, so that a line that
// arrives after an interrupt goes to the next calls:
//   waiting     the reader waits for input and touches nothing of the host.
//   foundInput  input is there. The reader has broken the host's loop and
//               sleeps; it does not read for a call that may be on its way
//               out of the loop with an error.
//   mayRead     the entry, back from the loop by a normal return, lets it
//               read. A call that is ending never does.
//   reading     the reader holds standard input and reads its line into the
//               text, chunk by chunk; it moves to this state only once it
//               holds the stream, so a reader whose call gave up while it
//               queued for the stream ends without reading.
//   growing     the reader is growing the text in the host allocator and
//               copying a chunk into it; back to reading after each chunk.
//   done        text, length and status are stored: the reader's last touch
//               of the request, after which it breaks the host's loop. The
//               entry takes the text and releases the request.
//   givingUp    the entry, giving up on a reader that is reading, takes the
//               text out of the request and releases it;
//   abandoned   the entry has given up, and touches the request no more.
//
// The entry runs the host's loop at least once, and again after every return
// until the state is done: a break made before the loop was entered still ends
// the wait (the host remembers it), and a return that the reader did not cause
// ends nothing. When the host ends the invocation from inside the loop (an
// error, or a jump that the system unwinds), the entry gives up on its way out
// (osRunGuarded). It first raises the request's wake, which ends the reader's
// wait for input or for leave to read, then moves the state:
//   - from waiting, foundInput or mayRead to abandoned: the reader ends
//     without reading and releases the request;
//   - from done: the entry releases the request and the text itself;
//   - from reading, through givingUp: it releases the text and clears the slot
//     before the invocation ends, then moves to abandoned. While the reader is
//     growing, it waits for that one allocation to end. The reader, refused
//     the text at its next chunk, reads and drops the rest of its line without
//     the host allocator, waits out givingUp, and releases the request.
// So from the moment the entry gives up, the reader holds no block of the host
// allocator and allocates none. Whoever moves the state last of the two sides
// releases the request.
//
// A jump that runs nothing of the module on its way (longjmp on POSIX) leaves
// the state as it was. A reader still waiting then holds nothing of the host,
// finds input, breaks a loop that waits for nobody and sleeps for leave to
// read that never comes; its thread and request stay until the process ends.
// A reader in the middle of its line goes on growing its text, which a host
// that releases an invocation's blocks has released: the README says what
// such a host risks.
//
// A return of the loop that falls between the reader's break and the entry's
// look at the state can leave that break behind for the host's next loop run;
// the entry's own wait tolerates such a return, as it tolerates any other.
//
// What this costs a call: the reader's break for the input it found, one more
// return of the loop, and the reader's wake, about 20 us on Linux here. A line
// that is already whole in the stream's buffer pays none of it: the entry
// reads that line on its own thread after one run of the loop
// (buffered_line.cpp), and no reader is started.
#include "input/reader_thread.h"

#include <atomic>
#include <new>
#include <stdio.h>

#include "host_interface/vantrel_host.h"
#include "input/line_reader.h"
#include "platform/platform.h"

enum ReaderState {
    readerWaiting,
    readerFoundInput,
    readerMayRead,
    readerReading,
    readerGrowing,
    readerDone,
    readerGivingUp,
    readerAbandoned,
};

// What the waiting invocation and its reader thread share. While the state
// is before done, the reader owns text, length and status, apart from the
// text's release when the entry gives up; the entry touches only state and
// wake until then.
struct ReadRequest {
    char *text;
    int32_t length;
    ReadStatus status;
    std::atomic<int> state;
    OsWake wake;  // how the entry ends the reader's waits
};

static ReadRequest *newReadRequest(void)
{
    ReadRequest *request = new (std::nothrow) ReadRequest;
    if (request == nullptr)
        return nullptr;
    request->text = nullptr;
    request->length = 0;
    request->status = readOk;
    request->state.store(readerWaiting, std::memory_order_relaxed);
    osOpenWake(&request->wake);
    return request;
}

// A reader that its call gave up on comes here with no text: it makes no call
// of the host's at all.
static void freeReadRequest(ReadRequest *request)
{
    if (request->text != nullptr)
        qyFree(request->text);
    osCloseWake(&request->wake);
    delete request;
}

static int stateOf(ReadRequest *request) { return request->state.load(std::memory_order_acquire); }

static bool moveState(ReadRequest *request, int from, int to)
{
    return request->state.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

// --- on the reader ---------------------------------------------------------------

enum { answerLooks = 200 };

// Waits until input is there and the entry lets the reader read it; false if
// the entry gave up first.
static bool inputThereAndMayRead(ReadRequest *request)
{
    while (!osWaitForInput(stdin, &request->wake)) {
        if (stateOf(request) == readerAbandoned)
            return false;
    }
    if (!moveState(request, readerWaiting, readerFoundInput))
        return false;
    tlk_break_event_loop();
    // The entry answers within microseconds when the host's loop is not busy:
    // the reader looks for the answer a while before it sleeps for it.
    for (int looks = 0;; ++looks) {
        int state = stateOf(request);
        if (state == readerMayRead)
            return true;
        if (state == readerAbandoned)
            return false;
        if (looks < answerLooks)
            osYield();
        else
            osSleepUntilWoken(&request->wake);
    }
}

static bool takeText(void *owner)
{
    return moveState(static_cast<ReadRequest *>(owner), readerReading, readerGrowing);
}

static void giveTextBack(void *owner)
{
    static_cast<ReadRequest *>(owner)->state.store(readerReading, std::memory_order_release);
}

// The end of a reader whose call gave up: once the entry is through with the
// text, the request is the reader's to release.
static OsThreadResult endGivenUp(ReadRequest *request)
{
    while (stateOf(request) == readerGivingUp)
        osYield();
    freeReadRequest(request);
    return osEndThread();
}

static OsThreadResult OS_THREAD_CALL readerThreadMain(void *argument)
{
    ReadRequest *request = static_cast<ReadRequest *>(argument);
    if (!inputThereAndMayRead(request))
        return endGivenUp(request);
    osLockStream(stdin);
    if (!moveState(request, readerMayRead, readerReading)) {
        osUnlockStream(stdin);
        return endGivenUp(request);
    }
    ReadStatus status;
    int32_t length = readLineSharingText(stdin, &request->text, &status, takeText, giveTextBack, request);
    osUnlockStream(stdin);
    request->length = length;
    request->status = status;
    if (!moveState(request, readerReading, readerDone))
        return endGivenUp(request);
    tlk_break_event_loop();
    return osEndThread();
}

// --- on the entry ------------------------------------------------------------------

static void *runHostLoopUntilDone(void *argument)
{
    ReadRequest *request = static_cast<ReadRequest *>(argument);
    for (;;) {
        tlk_process_events();
        int state = stateOf(request);
        if (state == readerDone)
            return nullptr;
        if (state == readerFoundInput) {
            request->state.store(readerMayRead, std::memory_order_release);
            osWake(&request->wake);
        }
    }
}

// Takes the text away from a reader in the middle of its line and releases
// it; false if the reader moved on first.
static bool takeTextFromReader(ReadRequest *request)
{
    if (!moveState(request, readerReading, readerGivingUp))
        return false;
    qyFree(request->text);
    request->text = nullptr;
    request->state.store(readerAbandoned, std::memory_order_release);
    return true;
}

// The entry gives up: the reader is woken, and the state moved so that the
// reader touches no block of the host from now on.
static void abandonRequest(void *argument)
{
    ReadRequest *request = static_cast<ReadRequest *>(argument);
    osAbandonWait(&request->wake);
    for (;;) {
        int state = stateOf(request);
        switch (state) {
        case readerDone:
            freeReadRequest(request);
            return;
        case readerGrowing:
            osYield();  // one allocation and one copy
            break;
        case readerReading:
            if (takeTextFromReader(request))
                return;
            break;
        default:
            if (moveState(request, state, readerAbandoned))
                return;
            break;
        }
    }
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
