// The line reader (see line_reader.h).
//
// The text is kept as a pointer and a running length, so each chunk costs
// time in proportion to its own size: nothing rescans or recopies the text
// already read, apart from what the allocator itself does to grow a block.
//
// fgets stops at a line feed or after 255 bytes and gives no count, so a
// chunk's length is the length up to its first NUL: bytes behind a NUL in the
// input are dropped with the rest of their chunk, line feed included. Where
// the reader must know where the line truly ends (to throw away the rest of
// a line whose read failed), it fills the chunk with a byte other than NUL
// before the read: the NUL that fgets puts behind what it stored is then the
// chunk's last NUL.
//
// A read starts afresh: the end of the input, or an error, that an earlier
// read met is forgotten, so that on a terminal one end of input (Ctrl-D) ends
// one read. A file in non-blocking mode that has nothing yet is no end: the
// read waits until it has, and goes on with the same line; so does a
// terminal without line mode whose read gave no bytes (the platform tells
// such a pause from an end). A read that a handled signal cut short (EINTR)
// is tried again. What the C library had already taken of the chunk when the
// signal came is lost with the failed fgets, which stores no end for it; a
// terminal in line mode hands a line over in one read, so that happens only
// where a line arrives in pieces.
#include "input/line_reader.h"

#include <errno.h>
#include <string.h>

#include "host_interface/vantrel_host.h"
#include "platform/platform.h"

enum { chunkSize = 256 };

// The largest text that a signed 32-bit length can describe, with its NUL.
static const size_t largestBlock = (size_t)INT32_MAX;

// The most that a failed read throws away of the rest of its line, so that
// a line that never ends cannot make the read that failed go on for ever.
static const size_t largestDiscard = (size_t)1 << 30;

static bool nothingThereYet(FILE *stream)
{
    return ferror(stream) && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// A signal that the host handles cut the read short: no failure, no end.
static bool interrupted(FILE *stream) { return ferror(stream) && errno == EINTR; }

// One fgets of at most 255 bytes into chunk. Returns how many bytes fgets
// stored, NUL bytes included (at least 1), or 0 at the end of the input or
// on a read error.
static size_t readChunk(FILE *stream, char *chunk)
{
    for (;;) {
        memset(chunk, '\n', chunkSize);
        errno = 0;
        if (fgets(chunk, chunkSize, stream) != nullptr) {
            size_t stored = chunkSize - 1;
            while (chunk[stored] != '\0')
                --stored;
            return stored;
        }
        if (interrupted(stream)) {
            clearerr(stream);
        } else if (nothingThereYet(stream)) {
            clearerr(stream);
            osWaitUntilReadable(stream);
        } else if (feof(stream) && osEmptyReadWasAPause(stream)) {
            clearerr(stream);
        } else {
            return 0;
        }
    }
}

static bool endsLine(const char *chunk, size_t stored)
{
    return chunk[stored - 1] == '\n';
}

// Reads and drops the rest of a line, up to and including its line feed or
// to the end of the input, but no more than largestDiscard bytes.
static void discardRestOfLine(FILE *stream)
{
    char chunk[chunkSize];
    size_t discarded = 0;
    size_t stored;
    while (discarded < largestDiscard && (stored = readChunk(stream, chunk)) > 0 &&
           !endsLine(chunk, stored))
        discarded += stored;
}

static char *growText(char *text, size_t length, size_t added)
{
    if (text == nullptr)
        return (char *)qyCalloc(added + 1, 1);
    if (added + 1 > largestBlock - length)
        return nullptr;
    return (char *)qyRealloc(text, length + added + 1);
}

// Ends a read that failed after its chunk was read: what is left of the line
// goes, so that the next read begins with the next line.
static int32_t failRead(FILE *stream, const char *chunk, size_t stored, ReadStatus failure,
                        ReadStatus *status, int32_t result)
{
    if (!endsLine(chunk, stored))
        discardRestOfLine(stream);
    *status = failure;
    return result;
}

// Appends chunk (added bytes up to its first NUL) to the text; false, with
// the text as it was, when it cannot grow.
static bool appendChunk(char **textSlot, size_t length, const char *chunk, size_t added)
{
    char *grown = growText(*textSlot, length, added);
    if (grown == nullptr)
        return false;
    *textSlot = grown;
    memcpy(grown + length, chunk, added + 1);
    return true;
}

static ReadStatus growthFailure(char *const *textSlot)
{
    return *textSlot == nullptr ? readAllocationFailed : readReallocationFailed;
}

int32_t readLineSharingText(FILE *stream, char **textSlot, ReadStatus *status,
                            bool (*takeText)(void *owner), void (*giveTextBack)(void *owner),
                            void *owner)
{
    *status = readOk;
    if (stream == nullptr || textSlot == nullptr)
        return -1;
    clearerr(stream);
    // The slot is looked at only while the text is taken: its length is
    // measured with the first chunk.
    size_t length = 0;
    bool measured = false;
    int32_t result = 0;
    char chunk[chunkSize];
    size_t stored;
    while ((stored = readChunk(stream, chunk)) > 0) {
        size_t added = strlen(chunk);
        if (takeText != nullptr && !takeText(owner))
            return failRead(stream, chunk, stored, readGivenUp, status, 0);
        if (!measured) {
            length = *textSlot == nullptr ? 0 : strlen(*textSlot);
            measured = true;
        }
        bool appended = appendChunk(textSlot, length, chunk, added);
        ReadStatus failure = appended ? readOk : growthFailure(textSlot);
        if (giveTextBack != nullptr)
            giveTextBack(owner);
        if (!appended)
            return failRead(stream, chunk, stored, failure, status, result);
        length += added;
        if (length == 0)
            return failRead(stream, chunk, stored, readGaveZeroLength, status, 0);
        result = (int32_t)length;
        if (added > 0 && chunk[added - 1] == '\n')
            return result;
    }
    return result;
}

int32_t readLineWithoutRaising(FILE *stream, char **textSlot, ReadStatus *status)
{
    return readLineSharingText(stream, textSlot, status, nullptr, nullptr, nullptr);
}

void releaseTextAndRaise(char **textSlot, ReadStatus status)
{
    qyFree(*textSlot);
    *textSlot = nullptr;
    const char *allocationIdentifier = "TOVRIK:vantrel:failedToAllocateInputString";
    switch (status) {
    case readAllocationFailed:
        zubErrMsgIdAndTxt(allocationIdentifier, "VANTREL failed to allocate input string.");
    case readReallocationFailed:
        zubErrMsgIdAndTxt(allocationIdentifier, "VANTREL failed to reallocate input string.");
    case readGaveZeroLength:
    case readGivenUp:
    case readOk:
        break;
    }
    zubErrMsgIdAndTxt("TOVRIK:vantrel:zeroLengthOutputBuffer",
                      "VANTREL internal error: zero length output buffer");
}

int32_t readInputLine(FILE *stream, char **textSlot)
{
    ReadStatus status;
    int32_t length = readLineWithoutRaising(stream, textSlot, &status);
    if (status != readOk)
        releaseTextAndRaise(textSlot, status);
    return length;
}
