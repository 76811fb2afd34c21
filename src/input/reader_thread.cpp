// The reader thread and the call's wait for it (see reader_thread.h).
//
// A line is taken only by a call that can still return it. So the reader
// does not read: it looks at standard input without taking any of it
// (whole_line.h) and sleeps until the input changes. Once a whole line shows,
// it breaks the host's loop, and the call, back from the loop by a normal
// return, takes the line itself, on the host's thread, with no run of the
// loop between its look and its read: an error that the host raises from the
// loop (an interrupt) ends the call before anything is read, and the line
// stays for the next call. The reader reads only where no look can see a
// line's end (a terminal, a device, a line longer than its pipe holds), and
// then only once its call lets it; the call then waits a moment for that
// read without running the loop, since a read of a terminal's line is over
// at once. The reader calls nothing of the host's but tlk_break_event_loop:
// what it reads goes into the module's own memory, and the call makes the
// host's text of it.
//
// The request is the one record that the call and its reader share: the
// module's own memory, not the host's, since the reader can outlive its
// call. The two move one state word; there is no lock.
//
//   state        what it means                          who moves it, to what
//   waiting      the reader looks, and sleeps until     reader: lineThere, inputThere
//                its input changes                      call: ended
//   lineThere    a whole line shows; the reader has     call: takingLine, ended
//                broken the loop                        reader: waiting (it has gone)
//   takingLine   the call holds stdin and reads the     call: ended (read), waiting (gone)
//                line if it is still whole
//   inputThere   input shows whose line's end no look   call: mayRead, ended
//                can see; the loop is broken            reader: waiting (it has gone)
//   mayRead      the reader may read it; the call       reader: reading, waiting (gone)
//                waits a moment without its loop        call: mayReadInLoop, ended
//   reading      the reader holds stdin and reads into  reader: done
//                its own memory; the call waits         call: readingInLoop, ended
//   mayReadInLoop, readingInLoop
//                the same, with the call back in its    reader: readingInLoop, waiting;
//                loop                                   doneInLoop; call: ended
//   done         line, length and status are stored     call: taken, ended
//   doneInLoop   the same; the loop is broken           call: taken, ended
//   taken        the call took the reader's line        (last)
//   ended        the call wants nothing more            (last)
//
// Every move is a compare-and-swap from the state its mover saw, and the call
// wakes the reader after each of its own. taken and ended are the call's
// last moves. The call wakes the reader after them too, and only then marks
// itself through with the request (callIsThrough); the reader, seeing taken
// or ended, waits for that mark, which is a few instructions away, and
// releases the request (and, after ended, the line it holds). So a started
// reader always releases its request, and never while the call may still
// touch it; the call releases the request only when no reader could be
// started. A call gives up on its way out of the
// host's loop (osRunGuarded) by moving any state but its last two to ended;
// a reader that is reading then drops the rest of its line, which is lost.
//
// The reader breaks the loop again until its call answers, less and less
// often: a call made from a host event while this one waits runs a loop of
// its own, nested in this call's, and the one pending break that a host keeps
// goes to the innermost loop. That call takes the line first, as it should,
// and this reader's break must still reach its own call once that call's loop
// runs again. For a line or input that it found, the reader stops breaking
// once what it found has gone (a nested call took it) and looks again.
//
// A jump that runs nothing of the module on its way (longjmp on POSIX)
// leaves the state as it was. A reader that was looking goes on looking and
// never reads a line that shows whole; it breaks the loop when one comes,
// until a later call takes that line. A reader that was let read takes its
// line, which is lost, and keeps its thread, its request and that line until
// the process ends; the README says what such a host risks.
//
// A break that falls between a return of the loop and the call's look at
// the state is left for the host's next loop run; a call tolerates any
// return of the loop that no reader of its own asked for.
#include "input/reader_thread.h"

#include <atomic>
#include <new>
#include <stdio.h>

#include "host_interface/vantrel_host.h"
#include "input/whole_line.h"
#include "platform/platform.h"

enum ReaderState {
    readerWaiting,
    readerLineThere,
    readerTakingLine,
    readerInputThere,
    readerMayRead,
    readerReading,
    readerDone,
    readerMayReadInLoop,
    readerReadingInLoop,
    readerDoneInLoop,
    readerTaken,
    readerEnded,
};

// The states of a read that the call let go, as they are while the call
// waits for it without its loop, and the same once it is back in the loop,
// where the reader's line must break the loop.
static int inLoop(int state) { return state + (readerMayReadInLoop - readerMayRead); }
static bool readLetGo(int state) { return state == readerMayRead || state == readerMayReadInLoop; }
static bool beingRead(int state) { return state == readerReading || state == readerReadingInLoop; }

// How often the reader breaks the loop again for an answer: after the first
// pause, each twice as long, up to the last.
enum { firstRebreakMs = 10, lastRebreakMs = 1000 };

// How long a reader that finds stdin held by another thread sleeps before it
// tries again.
enum { heldElsewhereMs = 10 };

// How long a call that let its reader read waits for the line without running
// the host's loop: a read of a line that a terminal holds is over within
// microseconds, and one that takes longer is waited for with the loop.
enum { readerAnswerLooks = 200, readWithoutLoopMs = 20 };

// What the call and its reader share. The reader owns line, length and
// status until done; the call takes them then.
struct ReadRequest {
    std::atomic<int> state;
    std::atomic<bool> callIsThrough;  // the call touches the request no more
    LineText line;                    // in the module's own memory
    int32_t length;
    ReadStatus status;
    OsWake wake;  // how the call ends the reader's sleeps
};

static ReadRequest *newReadRequest(void)
{
    ReadRequest *request = new (std::nothrow) ReadRequest;
    if (request == nullptr)
        return nullptr;
    request->state.store(readerWaiting, std::memory_order_relaxed);
    request->callIsThrough.store(false, std::memory_order_relaxed);
    request->line = ownLineText();
    request->length = 0;
    request->status = readOk;
    osOpenWake(&request->wake, stdin);
    return request;
}

static void freeReadRequest(ReadRequest *request)
{
    releaseLineText(&request->line);
    osCloseWake(&request->wake);
    delete request;
}

static int stateOf(ReadRequest *request) { return request->state.load(std::memory_order_acquire); }

static bool moveState(ReadRequest *request, int from, int to)
{
    return request->state.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

static bool callHasLetGo(int state) { return state == readerTaken || state == readerEnded; }

// --- on the reader ---------------------------------------------------------------

static void announce(ReadRequest *request, int found)
{
    if (moveState(request, readerWaiting, found))
        tlk_break_event_loop();
}

// Looks at the input once and sleeps until it changes; announces a whole
// line, or input whose line's end cannot be seen. Changes that come during
// the look end the sleep that follows it.
static void lookForInput(ReadRequest *request)
{
    osForgetInputChanges(stdin, &request->wake);
    // Another thread reads stdin: the host's own, or a reader its call gave
    // up on, in the middle of its line.
    OsStreamHold hold;
    if (!osTryLockStream(stdin, &hold)) {
        osSleepUntilWoken(&request->wake, heldElsewhereMs);
        return;
    }
    LineOutlook outlook = lookForLine(nullptr);
    bool unseenInputThere = outlook == lineUnseen && osInputIsThere(stdin);
    osUnlockStream(stdin, &hold);
    if (outlook == lineIsWhole)
        announce(request, readerLineThere);
    else if (unseenInputThere)
        announce(request, readerInputThere);
    else if (outlook == lineUnseen)
        osSleepUntilInputIsThere(stdin, &request->wake);
    else
        osSleepUntilInputChanges(stdin, &request->wake);
}

// True if the next line is one whose end no look can see, and input of it
// is there: what the reader announces as inputThere, and the one kind of
// line that it may read. The caller holds stdin.
static bool unseenLineThere(void) { return lookForLine(nullptr) == lineUnseen && osInputIsThere(stdin); }

// True while what the reader announced is still what stdin shows: a whole
// line for lineThere; for inputThere, input whose line's end no look can see
// (a nested call may have taken that line, and the next may show whole,
// which is the call's to read). True also when stdin is held elsewhere and
// cannot be looked at.
static bool foundInputStillThere(int found)
{
    OsStreamHold hold;
    if (!osTryLockStream(stdin, &hold))
        return true;
    bool there = found == readerLineThere ? lookForLine(nullptr) == lineIsWhole : unseenLineThere();
    osUnlockStream(stdin, &hold);
    return there;
}

// Breaks the loop again until the call answers the state found; for input
// found, stops once it has gone, and looks again.
static void breakUntilAnswered(ReadRequest *request, int found)
{
    for (int pauseMs = firstRebreakMs; stateOf(request) == found;) {
        osSleepUntilWoken(&request->wake, pauseMs);
        if (stateOf(request) != found)
            return;
        if (found != readerDoneInLoop && !foundInputStillThere(found)) {
            moveState(request, found, readerWaiting);
            return;
        }
        tlk_break_event_loop();
        pauseMs = pauseMs < lastRebreakMs / 2 ? pauseMs * 2 : lastRebreakMs;
    }
}

// Moves a read that the call let go from one of its states to another, as
// it is while the call waits without its loop or, keeping that, once the
// call is back in it; returns the state moved to, or -1 once the state is
// neither (the call ended).
static int advanceRead(ReadRequest *request, int from, int to)
{
    int toInLoop = to == readerWaiting ? to : inLoop(to);
    for (;;) {
        if (moveState(request, from, to))
            return to;
        if (moveState(request, inLoop(from), toInLoop))
            return toInLoop;
        int state = stateOf(request);
        if (state != from && state != inLoop(from))
            return -1;
    }
}

// Holds stdin for a read the call let go; false, holding nothing, once the
// state has moved on.
static bool holdStdinWhileMayRead(ReadRequest *request, OsStreamHold *hold)
{
    while (!osTryLockStream(stdin, hold)) {
        if (!readLetGo(stateOf(request)))
            return false;
        osSleepUntilWoken(&request->wake, heldElsewhereMs);
    }
    return true;
}

static bool callStillWaits(void *owner) { return beingRead(stateOf(static_cast<ReadRequest *>(owner))); }

// Reads the line whose end no look could see, into the reader's own memory,
// if it is still the next line: once it has gone (a nested call took it, or
// the call let this reader read and then left by a jump, and the next call
// took it) the reader looks again, and never reads a line that shows whole.
// A call back in its loop has its loop broken for the line.
static void readTheLine(ReadRequest *request)
{
    OsStreamHold hold;
    if (!holdStdinWhileMayRead(request, &hold))
        return;
    if (!unseenLineThere()) {
        osUnlockStream(stdin, &hold);
        advanceRead(request, readerMayRead, readerWaiting);
        return;
    }
    if (advanceRead(request, readerMayRead, readerReading) < 0) {
        osUnlockStream(stdin, &hold);
        return;
    }
    ReadStatus status;
    int32_t length = readLineWhileWanted(stdin, &request->line, &status, callStillWaits, request);
    osUnlockStream(stdin, &hold);
    request->length = length;
    request->status = status;
    if (advanceRead(request, readerReading, readerDone) == readerDoneInLoop)
        tlk_break_event_loop();
}

static OsThreadResult OS_THREAD_CALL readerThreadMain(void *argument)
{
    ReadRequest *request = static_cast<ReadRequest *>(argument);
    for (int state; !callHasLetGo(state = stateOf(request));) {
        switch (state) {
        case readerWaiting:
            lookForInput(request);
            break;
        case readerLineThere:
        case readerInputThere:
        case readerDoneInLoop:
            breakUntilAnswered(request, state);
            break;
        case readerMayRead:
        case readerMayReadInLoop:
            readTheLine(request);
            break;
        default:  // the call's to move
            osSleepUntilWoken(&request->wake, -1);
            break;
        }
    }
    while (!request->callIsThrough.load(std::memory_order_acquire))
        osYield();  // the call's wake, then its mark
    freeReadRequest(request);
    return osEndThread();
}

// --- on the call ---------------------------------------------------------------------

// The call's side of one wait: its request, and the line once it has it.
struct LineWait {
    ReadRequest *request;
    LineText line;
    int32_t length;
    ReadStatus status;
};

// After the call's last move: the reader, woken, releases the request once
// the call is marked through with it.
static void beThroughWith(ReadRequest *request)
{
    osWake(&request->wake);
    request->callIsThrough.store(true, std::memory_order_release);
}

// Takes the line that the reader found whole, if it still is; otherwise the
// reader looks again.
static bool takeWholeLine(LineWait *wait)
{
    ReadRequest *request = wait->request;
    if (!moveState(request, readerLineThere, readerTakingLine))
        return false;
    bool taken = readLineIfWhole(&wait->line, &wait->length, &wait->status);
    request->state.store(taken ? readerEnded : readerWaiting, std::memory_order_release);
    if (taken)
        beThroughWith(request);
    else
        osWake(&request->wake);
    return taken;
}

static void takeReadersLine(LineWait *wait)
{
    ReadRequest *request = wait->request;
    wait->line = request->line;
    wait->length = request->length;
    wait->status = request->status;
    request->line = ownLineText();
    request->state.store(readerTaken, std::memory_order_release);
    beThroughWith(request);
}

// Lets the reader read the input it could not see the end of, and waits a
// moment for its line without running the loop; false if it is not in yet.
static bool letReaderRead(LineWait *wait)
{
    ReadRequest *request = wait->request;
    if (!moveState(request, readerInputThere, readerMayRead))
        return false;
    osWake(&request->wake);
    for (int looks = 0; looks < readerAnswerLooks + readWithoutLoopMs; ++looks) {
        int state = stateOf(request);
        if (state != readerMayRead && state != readerReading)
            break;
        if (looks < readerAnswerLooks)
            osYield();
        else
            osPause(1);
    }
    // Back to the loop, unless the line came in the meantime: from now on
    // the reader breaks the loop for it.
    if (!moveState(request, readerMayRead, readerMayReadInLoop) &&
        !moveState(request, readerReading, readerReadingInLoop) && stateOf(request) == readerDone) {
        takeReadersLine(wait);
        return true;
    }
    return false;
}

static void *runHostLoopUntilLine(void *argument)
{
    LineWait *wait = static_cast<LineWait *>(argument);
    for (;;) {
        tlk_process_events();
        switch (stateOf(wait->request)) {
        case readerLineThere:
            if (takeWholeLine(wait))
                return nullptr;
            break;
        case readerInputThere:
            if (letReaderRead(wait))
                return nullptr;
            break;
        case readerDone:
        case readerDoneInLoop:
            takeReadersLine(wait);
            return nullptr;
        default:  // a return that no break of the reader's asked for
            break;
        }
    }
}

// The call gives up on its way out of the loop: whatever the state, it is
// the reader's to end with.
static void giveUp(void *argument)
{
    LineWait *wait = static_cast<LineWait *>(argument);
    for (int state = stateOf(wait->request); !moveState(wait->request, state, readerEnded);)
        state = stateOf(wait->request);
    releaseLineText(&wait->line);
    beThroughWith(wait->request);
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
    LineWait wait = {request, hostLineText(nullptr), 0, readOk};
    osRunGuarded(runHostLoopUntilLine, giveUp, &wait);
    *length = takeLineOrRaise(&wait.line, wait.length, wait.status, text);
    return true;
}
