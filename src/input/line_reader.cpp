// The line reader (see line_reader.h).
//
// The text is kept as a pointer, a running length and its block's capacity,
// so each chunk costs time in proportion to its own size: nothing rescans
// the text already read, and the block grows to twice its size when a chunk
// does not fit, so that however the allocator resizes it (some move every
// block they resize), the bytes moved stay a small multiple of the line's.
// A text in host memory is cut to its exact size when the line is in
// (takeHostText), a text in the module's own memory copied into a host
// string of its exact size.
//
// fgets stops at a line feed or after 255 bytes and gives no count, so a
// chunk's length is the length up to its first NUL: bytes behind a NUL in the
// input are dropped with the rest of their chunk, line feed included. Where
// the reader must know where the line truly ends (to throw away the rest of
// a line whose read failed), it fills the chunk with a byte other than NUL
// before the read: the NUL that fgets puts behind what it stored is then the
// chunk's last NUL. LineEndSearch, at the bottom, follows the same chunks
// through bytes not yet read.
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
#include <stdlib.h>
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

static bool endsLine(const char *chunk, size_t stored) { return chunk[stored - 1] == '\n'; }

// Reads and drops the rest of a line, up to and including its line feed or
// to the end of the input, but no more than largestDiscard bytes.
static void discardRestOfLine(FILE *stream)
{
    char chunk[chunkSize];
    size_t discarded = 0;
    size_t stored;
    while (discarded < largestDiscard && (stored = readChunk(stream, chunk)) > 0 && !endsLine(chunk, stored))
        discarded += stored;
}

LineText hostLineText(char *existing)
{
    size_t length = existing == nullptr ? 0 : strlen(existing);
    return {existing, length, existing == nullptr ? 0 : length + 1, inHostMemory};
}

LineText ownLineText(void) { return {nullptr, 0, 0, inOwnMemory}; }

void releaseLineText(LineText *line)
{
    if (line->memory == inHostMemory)
        qyFree(line->bytes);
    else
        free(line->bytes);
    line->bytes = nullptr;
    line->length = 0;
    line->capacity = 0;
}

static void *resizeBlock(LineMemory memory, void *block, size_t size)
{
    if (memory == inOwnMemory)
        return realloc(block, size);
    return block == nullptr ? qyCalloc(size, 1) : qyRealloc(block, size);
}

// The capacity to grow to for needed bytes: the first chunk's exact size,
// then twice the block, but never past the largest block.
static size_t grownCapacity(const LineText *line, size_t needed)
{
    if (line->bytes == nullptr || line->capacity > largestBlock / 2)
        return needed;
    return needed > 2 * line->capacity ? needed : 2 * line->capacity;
}

// The smallest room worth keeping behind the text: about one chunk.
static const size_t smallestReserve = chunkSize;

// Grows the block to hold needed bytes, with a reserve behind them of at
// most capacity - needed: where that cannot be had (the address space is
// nearly full), half the reserve is asked for, and so on down to none,
// before giving up, so that the text keeps some room near the limit rather
// than asking for more at every chunk. False, with the text as it was, if
// not even needed can be had.
static bool growTo(LineText *line, size_t needed, size_t capacity)
{
    void *grown;
    while ((grown = resizeBlock(line->memory, line->bytes, capacity)) == nullptr && capacity > needed) {
        size_t reserve = (capacity - needed) / 2;
        capacity = needed + (reserve >= smallestReserve ? reserve : 0);
    }
    if (grown == nullptr)
        return false;
    bool first = line->bytes == nullptr;
    line->bytes = static_cast<char *>(grown);
    line->capacity = capacity;
    if (first)
        line->bytes[0] = '\0';
    return true;
}

// Makes room for added more bytes and the NUL; false, with the text as it
// was, when there is none.
static bool makeRoom(LineText *line, size_t added)
{
    if (added + 1 > largestBlock - line->length)
        return false;
    size_t needed = line->length + added + 1;
    return needed <= line->capacity || growTo(line, needed, grownCapacity(line, needed));
}

void readAndDropLine(FILE *stream)
{
    clearerr(stream);
    discardRestOfLine(stream);
}

bool reserveLineText(LineText *line, size_t bytes)
{
    if (bytes + 1 > largestBlock - line->length)
        return false;
    size_t needed = line->length + bytes + 1;
    return needed <= line->capacity || growTo(line, needed, needed);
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
static bool appendChunk(LineText *line, const char *chunk, size_t added)
{
    if (!makeRoom(line, added))
        return false;
    memcpy(line->bytes + line->length, chunk, added + 1);
    line->length += added;
    return true;
}

static ReadStatus growthFailure(const LineText *line)
{
    return line->bytes == nullptr ? readAllocationFailed : readReallocationFailed;
}

int32_t readLineWhileWanted(FILE *stream, LineText *line, ReadStatus *status, bool (*wanted)(void *owner),
                            void *owner)
{
    *status = readOk;
    if (stream == nullptr || line == nullptr)
        return -1;
    clearerr(stream);
    int32_t result = 0;
    char chunk[chunkSize];
    size_t stored;
    while ((stored = readChunk(stream, chunk)) > 0) {
        if (wanted != nullptr && !wanted(owner))
            return failRead(stream, chunk, stored, readGivenUp, status, result);
        size_t added = strlen(chunk);
        if (!appendChunk(line, chunk, added))
            return failRead(stream, chunk, stored, growthFailure(line), status, result);
        if (line->length == 0)
            return failRead(stream, chunk, stored, readGaveZeroLength, status, 0);
        result = (int32_t)line->length;
        if (added > 0 && chunk[added - 1] == '\n')
            return result;
    }
    return result;
}

int32_t readLineWithoutRaising(FILE *stream, LineText *line, ReadStatus *status)
{
    return readLineWhileWanted(stream, line, status, nullptr, nullptr);
}

char *takeHostText(LineText *line)
{
    char *text;
    if (line->memory == inHostMemory) {
        text = line->bytes;
        void *exact = line->capacity > line->length + 1 ? qyRealloc(text, line->length + 1) : nullptr;
        if (exact != nullptr)
            text = static_cast<char *>(exact);
    } else {
        text = line->bytes == nullptr ? nullptr : static_cast<char *>(qyCalloc(line->length + 1, 1));
        if (text != nullptr)
            memcpy(text, line->bytes, line->length);
        free(line->bytes);
    }
    line->bytes = nullptr;
    line->length = 0;
    line->capacity = 0;
    return text;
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

int32_t takeLineOrRaise(LineText *line, int32_t length, ReadStatus status, char **text)
{
    *text = takeHostText(line);
    if (status == readOk && *text == nullptr && length > 0)
        status = readAllocationFailed;
    if (status != readOk)
        releaseTextAndRaise(text, status);
    return length;
}

int32_t readInputLine(FILE *stream, char **textSlot)
{
    if (textSlot == nullptr)
        return -1;
    LineText line = hostLineText(*textSlot);
    ReadStatus status;
    int32_t length = readLineWithoutRaising(stream, &line, &status);
    if (length < 0)
        return length;
    return takeLineOrRaise(&line, length, status, textSlot);
}

// --- where a read ends ---------------------------------------------------------

void startLineEndSearch(LineEndSearch *search)
{
    search->inChunk = 0;
    search->nulInChunk = false;
    search->firstChunk = true;
    search->toAnyLineFeed = false;
    search->found = false;
    search->seen = 0;
}

static void startNextChunk(LineEndSearch *search)
{
    search->inChunk = 0;
    search->nulInChunk = false;
    search->firstChunk = false;
}

// Ordinary bytes, neither a NUL nor a line feed, only fill chunks.
static void passOrdinaryBytes(LineEndSearch *search, size_t count)
{
    const size_t chunkBytes = chunkSize - 1;
    if (count < chunkBytes - search->inChunk) {
        search->inChunk += count;
        return;
    }
    count -= chunkBytes - search->inChunk;
    startNextChunk(search);
    search->inChunk = count % chunkBytes;
}

static void passByte(LineEndSearch *search, char byte)
{
    if (byte == '\0') {
        if (search->firstChunk && search->inChunk == 0)
            search->toAnyLineFeed = true;
        search->nulInChunk = true;
    }
    ++search->inChunk;
    if (byte == '\n')
        search->found = search->toAnyLineFeed || !search->nulInChunk;
    if (!search->found && (byte == '\n' || search->inChunk == chunkSize - 1))
        startNextChunk(search);
}

// The place of the next byte at or after from in bytes, or count if none.
static size_t nextOf(const char *bytes, size_t from, size_t count, char wanted)
{
    const void *found = memchr(bytes + from, wanted, count - from);
    return found == nullptr ? count : (size_t)(static_cast<const char *>(found) - bytes);
}

// Runs of ordinary bytes are passed at once, between the NULs and line feeds
// that memchr finds; the next of each is looked for again only once passed.
bool searchForLineEnd(void *searched, const char *bytes, size_t count)
{
    LineEndSearch *search = static_cast<LineEndSearch *>(searched);
    size_t nextNul = nextOf(bytes, 0, count, '\0'), nextLineFeed = nextOf(bytes, 0, count, '\n');
    for (size_t at = 0; at < count && !search->found;) {
        size_t special = nextNul < nextLineFeed ? nextNul : nextLineFeed;
        passOrdinaryBytes(search, special - at);
        search->seen += special - at;
        if (special == count)
            break;
        passByte(search, bytes[special]);
        ++search->seen;
        at = special + 1;
        if (nextNul < at)
            nextNul = nextOf(bytes, at, count, '\0');
        if (nextLineFeed < at)
            nextLineFeed = nextOf(bytes, at, count, '\n');
    }
    return search->found;
}
