// The reader thread and a call's wait for it (see reader_thread.h).
//
// A call reads standard input itself, on the host's thread, whatever is
// there without waiting (line_reader.cpp). Only when nothing is there does it
// wait, and then it runs the host's loop and leaves the waiting to the
// reader, which sleeps until standard input has something and breaks the
// loop. The reader takes nothing from the input, so no line is lost whatever
// ends the wait; what a call has read is kept (kept_input.h). Only where the
// input gives nothing without a read that waits (a console, where a pending
// read is what echoes what is typed) does the reader read, for the call, into
// the request, and the call takes the bytes once it is back from the loop;
// bytes that a read gave after its call had ended are the next call's.
//
// The calls and the reader share two counters, what the latest wait asks
// for and the reader's read. There is no lock: each field is one atomic
// word, the read's bytes belong to whoever the read's state says, and the
// calls' own fields are only ever written on the host's thread.
//
//   waiting      what it means                        who moves it, to what
//   noReader     no reader runs                       a call: 1, starting one
//   0            a reader runs, idle                  a call: 1; the reader: noReader after idleMs
//   n > 0        n calls wait in the loop, nested     a call: n + 1 entering, n - 1 leaving
//
//   answers      how often a waiting call came back from the loop: the
//                call adds one as it leaves its wait, however it leaves
//
//   read         what it means                        who moves it, to what
//   idle         no read, or its bytes taken          the reader: reading, once a wait asks for one
//   reading      the reader is in its read            the reader: done
//   done         the read's bytes and outcome wait    a call: idle, having taken them
//
// The reader, while waiting > 0, is in one of two states of its own:
//   looking  it sleeps until there is something for the call (standard
//            input has something, the wait's time has come, its read is
//            done) or a call wakes it; then it breaks the loop and notes
//            answers: now broken
//   broken   answers is still what it noted: no call has come back from the
//            loop since the break, which a loop that the host ran nested in
//            the call's (an event's own wait, say) may have taken, so it
//            breaks again, less and less often; once answers moves, looking
//
// A call's wait: set what it asks for (breakDueUs, breakFor), enter
// (waiting + 1, a compare-and-swap, since the idle reader may be retiring),
// wake the reader, run the loop, and leave, however the loop ended: the old
// ask back, answers + 1, waiting - 1, and wake the reader, unless no call is
// left waiting and the reader sleeps until an answer comes (awaitsAnswer),
// from which it then goes idle by itself. A call made from a host event
// while another waits (the host nests its loops) enters and leaves within
// the other's wait, and puts that one's ask back as it leaves; the break that
// it takes may be the one made for the outer call, which then gets another
// once the inner call has answered and there is something for it again.
//
// The reader retires after idleMs with waiting at 0, by moving it to
// noReader; a call that finds noReader starts a new reader. A host that ends
// a call by a jump that runs nothing of the module (longjmp on POSIX) leaves
// that call counted in waiting: the reader then goes on breaking the loop
// whenever standard input has something, a return of the loop that no call
// asked for, which hosts tolerate, until the module is unloaded. Unloading
// stops the reader and waits for it to end (endReadRequest).
#include "input/reader_thread.h"

#include <limits.h>

#include "host_interface/vantrel_host.h"

const int64_t neverUs = INT64_MAX;

// How long an idle reader waits for the next call before it ends.
enum { idleMs = 250 };

// How often the reader breaks the loop again while no call answers: after
// the first pause, each twice as long, up to the last.
enum { firstRebreakMs = 10, lastRebreakMs = 1000 };

// --- on the reader ---------------------------------------------------------------

static int millisecondsUntil(int64_t dueUs)
{
    if (dueUs == neverUs)
        return -1;
    int64_t left = dueUs - osNowMicroseconds();
    if (left <= 0)
        return 0;
    int64_t milliseconds = (left + 999) / 1000;
    return milliseconds > INT_MAX ? INT_MAX : (int)milliseconds;
}

static int breakFor(ReadRequest *request) { return request->breakFor.load(std::memory_order_acquire); }

static bool somethingForTheCall(ReadRequest *request)
{
    if (request->read.load(std::memory_order_acquire) == readerReadDone)
        return true;
    if (osNowMicroseconds() >= request->breakDueUs.load(std::memory_order_acquire))
        return true;
    return breakFor(request) == waitForInput && osStdinHasSomething(request->stdinPlace);
}

// The read that a wait asks for, once the bytes of the one before are taken.
static bool readWanted(ReadRequest *request)
{
    return breakFor(request) == waitForReadersRead &&
           request->read.load(std::memory_order_acquire) == readerReadIdle;
}

// Reads for the call, waiting in the read; the bytes are the call's once the
// read is done. A call's wake before the read has begun ends it with
// nothing, and the reader looks at its state again.
static void readForTheCall(ReadRequest *request)
{
    request->read.store(readerReading, std::memory_order_relaxed);
    OsRead read = osReadStdinWaiting(request->stdinPlace, &request->wake, request->readBytes,
                                     sizeof request->readBytes);
    request->readCount = read.count;
    request->readOutcome = read.outcome;
    request->read.store(read.outcome == osReadNothingYet ? readerReadIdle : readerReadDone,
                        std::memory_order_release);
}

// Sleeps until there may be something for the call; true if standard input
// has something, which the wait asked for.
static bool look(ReadRequest *request)
{
    int milliseconds = millisecondsUntil(request->breakDueUs.load(std::memory_order_acquire));
    if (breakFor(request) == waitForInput)
        return osSleepUntilStdinOrWoken(&request->wake, request->stdinPlace, milliseconds);
    osSleepUntilWoken(&request->wake, milliseconds);
    return false;
}

// The reader's sleep while its break waits for an answer. A call that leaves
// its wait with no call left waiting need not wake it from this one: once it
// is over the reader finds no call waiting and is idle.
static bool sleepAwaitingAnswer(ReadRequest *request, int milliseconds)
{
    request->awaitsAnswer.store(true, std::memory_order_release);
    bool woken = osSleepUntilWoken(&request->wake, milliseconds);
    request->awaitsAnswer.store(false, std::memory_order_release);
    return woken;
}

// An idle reader ends unless a call enters meanwhile.
static bool retire(ReadRequest *request)
{
    int idle = 0;
    return request->waiting.compare_exchange_strong(idle, noReader, std::memory_order_acq_rel);
}

static OsThreadResult OS_THREAD_CALL readerThreadMain(void *argument)
{
    ReadRequest *request = static_cast<ReadRequest *>(argument);
    bool broken = false, inputSeen = false;
    uint32_t brokenAt = 0;
    int pauseMs = firstRebreakMs;
    while (!request->stopping.load(std::memory_order_acquire)) {
        if (request->waiting.load(std::memory_order_acquire) == 0) {
            broken = false;
            if (!osSleepUntilWoken(&request->wake, idleMs) && retire(request))
                break;
            continue;
        }
        uint32_t answers = request->answers.load(std::memory_order_acquire);
        if (broken && answers == brokenAt) {
            if (!sleepAwaitingAnswer(request, pauseMs) &&
                request->answers.load(std::memory_order_acquire) == brokenAt &&
                request->waiting.load(std::memory_order_acquire) > 0) {
                tlk_break_event_loop();
                pauseMs = pauseMs < lastRebreakMs / 2 ? 2 * pauseMs : lastRebreakMs;
            }
            continue;
        }
        broken = false;
        pauseMs = firstRebreakMs;
        if (readWanted(request)) {
            readForTheCall(request);
            continue;
        }
        // A look that woke for standard input has seen it: no second look.
        bool something = inputSeen || somethingForTheCall(request);
        inputSeen = false;
        if (something && request->waiting.load(std::memory_order_acquire) > 0) {
            tlk_break_event_loop();
            broken = true;
            brokenAt = answers;
        } else {
            inputSeen = look(request);
        }
    }
    return osEndThread();
}

// --- on the host's thread -----------------------------------------------------------

void openReadRequest(ReadRequest *request, OsStdin *stdinPlace)
{
    request->waiting.store(noReader, std::memory_order_relaxed);
    request->answers.store(0, std::memory_order_relaxed);
    request->breakDueUs.store(neverUs, std::memory_order_relaxed);
    request->breakFor.store(waitForTime, std::memory_order_relaxed);
    request->read.store(readerReadIdle, std::memory_order_relaxed);
    request->readCount = 0;
    request->readOutcome = osReadTheEnd;
    request->stopping.store(false, std::memory_order_relaxed);
    request->awaitsAnswer.store(false, std::memory_order_relaxed);
    request->wakeOpened = false;
    request->thread = OsThread();
    request->stdinPlace = stdinPlace;
}

void endReadRequest(ReadRequest *request)
{
    request->stopping.store(true, std::memory_order_release);
    if (request->wakeOpened)
        osWake(&request->wake);
    osJoinThread(&request->thread);
    if (request->wakeOpened)
        osCloseWake(&request->wake);
    request->wakeOpened = false;
}

// With no reader running, only this thread touches waiting. The reader that
// retired last is joined first; the wake, once made, is kept for the readers
// to come.
static bool startReader(ReadRequest *request)
{
    osJoinThread(&request->thread);
    if (!request->wakeOpened) {
        osOpenWake(&request->wake);
        request->wakeOpened = true;
    }
    request->waiting.store(1, std::memory_order_release);
    if (osStartThread(readerThreadMain, request, &request->thread))
        return true;
    request->waiting.store(noReader, std::memory_order_release);
    return false;
}

static bool enterWait(ReadRequest *request)
{
    int waiting = request->waiting.load(std::memory_order_acquire);
    for (;;) {
        if (waiting == noReader)
            return startReader(request);
        if (request->waiting.compare_exchange_weak(waiting, waiting + 1, std::memory_order_acq_rel))
            return true;
    }
}

// One wait: the request, and what the wait around it (if any) asked for,
// which it puts back as it leaves.
struct LoopWait {
    ReadRequest *request;
    int64_t outerDueUs;
    int outerFor;
};

static void leaveWait(void *argument)
{
    LoopWait *wait = static_cast<LoopWait *>(argument);
    ReadRequest *request = wait->request;
    request->breakDueUs.store(wait->outerDueUs, std::memory_order_release);
    request->breakFor.store(wait->outerFor, std::memory_order_release);
    request->answers.fetch_add(1, std::memory_order_acq_rel);
    int left = request->waiting.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left > 0 || !request->awaitsAnswer.load(std::memory_order_acquire))
        osWake(&request->wake);
}

static void *runHostLoop(void *)
{
    tlk_process_events();
    return nullptr;
}

bool waitInHostLoop(ReadRequest *request, int64_t dueUs, WaitFor what)
{
    LoopWait wait = {request, request->breakDueUs.load(std::memory_order_relaxed),
                     request->breakFor.load(std::memory_order_relaxed)};
    request->breakDueUs.store(dueUs, std::memory_order_release);
    request->breakFor.store(what, std::memory_order_release);
    if (!enterWait(request)) {
        request->breakDueUs.store(wait.outerDueUs, std::memory_order_release);
        request->breakFor.store(wait.outerFor, std::memory_order_release);
        return false;
    }
    osWake(&request->wake);
    osRunGuarded(runHostLoop, leaveWait, &wait);
    leaveWait(&wait);
    return true;
}

bool readersReadIsDone(ReadRequest *request)
{
    return request->read.load(std::memory_order_acquire) == readerReadDone;
}

void readTaken(ReadRequest *request)
{
    request->read.store(readerReadIdle, std::memory_order_release);
    if (request->wakeOpened)
        osWake(&request->wake);
}
