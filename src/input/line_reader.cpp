// The line reader (see line_reader.h).
//
// Each round reads what standard input holds into the line's own text, at
// the text's end, and gathers it there by the line's rules (line_rules.h);
// what a read took past the line's end is kept for the next line. A read
// grows with the line, from 4 KiB to 1 MiB, so a short line costs a short
// read and a long one few. The time that reads take is counted across calls
// until the host's loop runs, and past a millisecond the call gives the loop
// a turn before it reads on, so that neither one long line nor a script that
// reads many short ones at once holds the host's events for long.
#include "input/line_reader.h"

#include <stdlib.h>
#include <string.h>

#include "host_interface/vantrel_host.h"
#include "input/kept_input.h"
#include "input/line_rules.h"

enum { smallestRead = 4096, largestRead = 1 << 20, lastRoom = 256 };

// Bytes that a line whose text cannot grow is read into and dropped.
enum { dropBytes = 4096 };

// How long reads may hold the host's loop, how long the call waits for input
// itself before it runs the loop, and how soon it looks again at a stream
// that another thread holds.
enum { longestReadWithoutTurnUs = 1000, momentForInputUs = 200, heldElsewhereMs = 10 };

static size_t readRoom(const LineText *line)
{
    if (line->length < (size_t)smallestRead)
        return smallestRead;
    return line->length > (size_t)largestRead ? (size_t)largestRead : line->length;
}

// The room that the next read has: the text's spare block where it holds a
// read's worth, else what the text can grow by; short of memory, whatever is
// left, down to a chunk; 0 when not even that can be had.
static size_t roomForARead(LineText *line)
{
    size_t spare = line->capacity > line->length + 1 ? line->capacity - line->length - 1 : 0;
    size_t room = readRoom(line);
    if (spare >= (size_t)smallestRead)
        return spare < room ? spare : room;
    if (makeRoom(line, room))
        return room;
    if (spare >= (size_t)lastRoom)
        return spare;
    return makeRoom(line, lastRoom) ? (size_t)lastRoom : 0;
}

static size_t findLineEnd(void *search, const char *bytes, size_t count, bool *ended)
{
    LineRules *rules = static_cast<LineRules *>(search);
    size_t taken = rules->ended ? 0 : lineEndWithin(rules, bytes, count);
    *ended = rules->ended;
    return taken;
}

static ReadStatus growthFailure(const LineText *line)
{
    return line->bytes == nullptr ? readAllocationFailed : readReallocationFailed;
}

// Keeps bytes read that the line has not taken, after any the record keeps
// already: what a read took past the line's end, what a read that waits gave.
// Where no memory is left for them they are lost.
static void keepLeftover(KeptInput *kept, const char *bytes, size_t count)
{
    LineText *leftover = &kept->leftover;
    if (!makeRoom(leftover, count))
        return;
    memcpy(leftover->bytes + leftover->length, bytes, count);
    leftover->length += count;
}

// A read that waited: its bytes are kept for the line, and the end that it
// met is the next round's.
static void keepWaitingRead(KeptInput *kept, const char *bytes, OsRead read)
{
    if (read.outcome == osReadSome)
        keepLeftover(kept, bytes, read.count);
    else if (read.outcome == osReadTheEnd)
        kept->endMet = true;
}

// The reader's read for a call, done while a call waited, or after.
static void takeReadersRead(KeptInput *kept)
{
    ReadRequest *request = &kept->request;
    if (!readersReadIsDone(request))
        return;
    keepWaitingRead(kept, request->readBytes, {request->readOutcome, request->readCount});
    readTaken(request);
}

// The bytes kept from an earlier read begin the line.
static void takeLeftover(KeptInput *kept)
{
    LineText *leftover = &kept->leftover;
    if (leftover->length == 0)
        return;
    if (!kept->rules.dropping && !makeRoom(&kept->line, leftover->length))
        failLine(&kept->rules, &kept->line, growthFailure(&kept->line));
    size_t taken = gatherLine(&kept->rules, &kept->line, leftover->bytes, leftover->length);
    memmove(leftover->bytes, leftover->bytes + taken, leftover->length - taken);
    leftover->length -= taken;
    if (leftover->length == 0)
        releaseLineText(leftover);
}

// A datagram larger than the read's room, read into a block of its own size.
static OsRead readWhole(KeptInput *kept, size_t size, LineRules *search, char **block)
{
    *block = static_cast<char *>(malloc(size));
    if (*block == nullptr)
        return {osReadNothingYet, 0};
    return osReadStdinNow(&kept->stdinPlace, *block, size, findLineEnd, search);
}

// One read of what standard input holds, gathered into the line; what the
// record kept comes first.
static OsReadOutcome readSome(KeptInput *kept)
{
    LineRules *rules = &kept->rules;
    LineText *line = &kept->line;
    takeReadersRead(kept);
    if (kept->leftover.length > 0) {
        takeLeftover(kept);
        return osReadSome;
    }
    if (kept->endMet) {
        kept->endMet = false;
        return osReadTheEnd;
    }
    rules->crEndsLines = osStdinIsATerminal();
    size_t room = rules->dropping ? 0 : roomForARead(line);
    if (!rules->dropping && room == 0)
        failLine(rules, line, growthFailure(line));
    char dropped[dropBytes];
    char *into = rules->dropping ? dropped : line->bytes + line->length;
    room = rules->dropping ? sizeof dropped : room;
    LineRules search = *rules;
    OsRead read = osReadStdinNow(&kept->stdinPlace, into, room, findLineEnd, &search);
    char *block = nullptr;
    if (read.outcome == osReadNeedsRoom) {
        if (!rules->dropping && !makeRoom(line, read.count))
            failLine(rules, line, growthFailure(line));
        if (rules->dropping) {
            read = readWhole(kept, read.count, &search, &block);
            into = block;
        } else {
            into = line->bytes + line->length;
            read = osReadStdinNow(&kept->stdinPlace, into, read.count, findLineEnd, &search);
        }
    }
    if (read.outcome == osReadSome) {
        bool inPlace = into == line->bytes + line->length && line->bytes != nullptr;
        size_t taken = gatherLine(rules, line, inPlace ? nullptr : into, read.count);
        if (taken < read.count)
            keepLeftover(kept, into + taken, read.count - taken);
    }
    free(block);
    return read.outcome;
}

// The host's loop runs until the reader has something for the call, or
// dueUs comes; with no reader to be had, the call waits itself, with no loop:
// for the input, or in the read that the input needs, or for the time. The
// time that a wait takes is no reading time.
// Input that comes within a moment is waited for on the host's thread, as a
// direct read would, within what reads may still hold the loop: a line that
// its writer sends as soon as the last result is out, or the next piece of a
// long line from a fast writer, then costs no wake of the reader and of the
// host's loop. Anything slower is the reader's to wait for, with the loop
// running.
static bool inputCameSoon(KeptInput *kept, const int64_t *started)
{
    int64_t left = longestReadWithoutTurnUs - kept->readingUs - (osNowMicroseconds() - *started);
    int64_t moment = left < (int64_t)momentForInputUs ? left : (int64_t)momentForInputUs;
    return moment > 0 && osWaitForStdinFor(&kept->stdinPlace, moment);
}

static void wait(KeptInput *kept, int64_t *started, int64_t dueUs, WaitFor what)
{
    if (what == waitForInput && inputCameSoon(kept, started))
        return;
    kept->readingUs += osNowMicroseconds() - *started;
    if (waitInHostLoop(&kept->request, dueUs, what)) {
        kept->readingUs = 0;
    } else if (what == waitForInput) {
        osWaitForStdin(&kept->stdinPlace);
    } else if (what == waitForReadersRead) {
        // No reader runs, so the request's bytes are free for this read.
        char *bytes = kept->request.readBytes;
        keepWaitingRead(kept, bytes, osReadStdinWaiting(&kept->stdinPlace, nullptr, bytes, readerReadBytes));
    } else {
        osPause(heldElsewhereMs);
    }
    *started = osNowMicroseconds();
}

// Reads have held the loop long enough since it last ran: it has its turn,
// if there is a reader to end it.
static void giveTheLoopItsTurnWhenDue(KeptInput *kept, int64_t *started)
{
    int64_t now = osNowMicroseconds();
    if (kept->readingUs + (now - *started) < longestReadWithoutTurnUs)
        return;
    waitInHostLoop(&kept->request, now, waitForTime);
    kept->readingUs = 0;
    *started = osNowMicroseconds();
}

[[noreturn]] static void raiseReadFailure(ReadStatus failure)
{
    const char *allocationIdentifier = "TOVRIK:vantrel:failedToAllocateInputString";
    if (failure == readAllocationFailed)
        zubErrMsgIdAndTxt(allocationIdentifier, "VANTREL failed to allocate input string.");
    if (failure == readReallocationFailed)
        zubErrMsgIdAndTxt(allocationIdentifier, "VANTREL failed to reallocate input string.");
    zubErrMsgIdAndTxt("TOVRIK:vantrel:zeroLengthOutputBuffer",
                      "VANTREL internal error: zero length output buffer");
}

// The line is over: the record lets go of it and is ready for the next.
static int32_t finishLine(KeptInput *kept, char **text)
{
    ReadStatus failure = kept->rules.failure;
    LineText line = kept->line;
    kept->line = LineText();
    startLine(&kept->rules);
    *text = nullptr;
    if (failure != readOk || line.length == 0) {
        releaseLineText(&line);
        if (failure != readOk)
            raiseReadFailure(failure);
        return 0;
    }
    line.bytes[line.length] = '\0';
    kept->returning = line.bytes;
    *text = line.bytes;
    return (int32_t)line.length;
}

void releaseReturnedLine(void)
{
    KeptInput *kept = keptInput();
    free(kept->returning);
    kept->returning = nullptr;
}

int32_t readInputLine(char **text)
{
    KeptInput *kept = keptInput();
    releaseReturnedLine();
    int64_t started = osNowMicroseconds();
    takeLeftover(kept);
    while (!kept->rules.ended) {
        switch (readSome(kept)) {
        case osReadSome:
            giveTheLoopItsTurnWhenDue(kept, &started);
            break;
        case osReadTheEnd:
            endLineAtEndOfInput(&kept->rules);
            break;
        case osReadNothingYet:
        case osReadNeedsRoom:
            wait(kept, &started, neverUs, waitForInput);
            break;
        case osReadOnlyByWaiting:
            wait(kept, &started, neverUs, waitForReadersRead);
            break;
        case osReadHeldElsewhere:
            wait(kept, &started, osNowMicroseconds() + heldElsewhereMs * 1000, waitForTime);
            break;
        }
    }
    kept->readingUs += osNowMicroseconds() - started;
    return finishLine(kept, text);
}
