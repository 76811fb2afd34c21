// The rules of a line (see line_rules.h).
//
// One walk serves both the search and the gathering: it passes runs of
// ordinary bytes (neither a NUL nor a line's end) at once, between the
// special bytes that memchr finds, and steps through each special byte on
// its own. Gathering keeps bytes by moving them down over the ones that a
// NUL dropped, so a line is written where it was read and never copied
// again; a line with no NUL moves nothing.
#include "input/line_rules.h"

#include <stdlib.h>
#include <string.h>

enum { chunkBytes = 255 };

const uint64_t largestDrop = (uint64_t)1 << 30;

// With its NUL, the largest block that a signed 32-bit length describes.
const size_t largestLine = (size_t)INT32_MAX;

// The smallest block worth growing a text to: about one chunk.
enum { smallestBlock = 256 };

void startLine(LineRules *rules)
{
    bool crEndsLines = rules->crEndsLines, lineFeedAfterCr = rules->lineFeedAfterCr;
    *rules = LineRules();
    rules->crEndsLines = crEndsLines;
    rules->lineFeedAfterCr = lineFeedAfterCr;
}

static bool endsLine(const LineRules *rules, char byte)
{
    return byte == '\n' || (byte == '\r' && rules->crEndsLines);
}

// A chunk has ended, with its last byte or at its bound: a line whose first
// chunk kept nothing fails, at once if the chunk ended the line, else once
// the rest of the line is dropped; a line feed that the chunk kept ends the
// line.
static void endChunk(LineRules *rules, bool atLineEnd, bool lineEndKept)
{
    if (!rules->keptAny) {
        rules->failure = readGaveZeroLength;
        rules->ended = atLineEnd;
        rules->dropping = !atLineEnd;
    } else if (lineEndKept) {
        rules->ended = true;
    }
    rules->inChunk = 0;
    rules->nulInChunk = false;
}

// Where gathered bytes go: nowhere for a search.
struct Keeper {
    char *out;
    size_t kept;
};

static void keep(Keeper *keeper, const char *bytes, size_t count)
{
    if (keeper->out != nullptr && count > 0) {
        char *to = keeper->out + keeper->kept;
        if (to != bytes)
            memmove(to, bytes, count);
    }
    keeper->kept += count;
}

// Ordinary bytes while the rest of the line is dropped: the drop ends at its
// bound, and the bytes past it are the next line's. Returns how many it took.
static size_t dropOrdinaryBytes(LineRules *rules, size_t count)
{
    uint64_t room = largestDrop - rules->dropped;
    if (count < room) {
        rules->dropped += count;
        return count;
    }
    rules->dropped = largestDrop;
    rules->ended = true;
    return (size_t)room;
}

// A run of ordinary bytes: each chunk that it fills ends, and those of a
// chunk that met a NUL are dropped up to that chunk's end.
static size_t passOrdinaryBytes(LineRules *rules, Keeper *keeper, const char *bytes, size_t count)
{
    size_t taken = 0;
    while (taken < count && !rules->ended) {
        if (rules->dropping) {
            taken += dropOrdinaryBytes(rules, count - taken);
            break;
        }
        size_t left = count - taken;
        rules->seenAny = true;
        if (!rules->nulInChunk && rules->keptAny) {
            // Nothing but counting chunks until the next special byte.
            keep(keeper, bytes + taken, left);
            rules->inChunk = (rules->inChunk + left) % chunkBytes;
            taken = count;
            break;
        }
        size_t piece = chunkBytes - rules->inChunk < left ? chunkBytes - rules->inChunk : left;
        if (!rules->nulInChunk) {
            keep(keeper, bytes + taken, piece);
            rules->keptAny = true;
        }
        rules->inChunk += piece;
        taken += piece;
        if (rules->inChunk == chunkBytes)
            endChunk(rules, false, false);
    }
    return taken;
}

// A NUL or a line's end, of a line that is kept.
static void passByteOfTheLine(LineRules *rules, Keeper *keeper, const char *byte, bool lineEnd)
{
    rules->seenAny = true;
    if (*byte == '\0')
        rules->nulInChunk = true;
    bool kept = !rules->nulInChunk;
    if (kept) {
        keep(keeper, lineEnd ? "\n" : byte, 1);
        rules->keptAny = true;
    }
    ++rules->inChunk;
    if (lineEnd || rules->inChunk == chunkBytes)
        endChunk(rules, lineEnd, lineEnd && kept);
}

// One byte that is a NUL or ends a line.
static void passSpecialByte(LineRules *rules, Keeper *keeper, const char *byte)
{
    bool lineEnd = endsLine(rules, *byte), carriageReturn = *byte == '\r';
    if (rules->dropping) {
        if (lineEnd)
            rules->ended = true;
        else
            dropOrdinaryBytes(rules, 1);
    } else {
        passByteOfTheLine(rules, keeper, byte, lineEnd);
    }
    // A CR LF is one end: the line feed is the next line's to pass over. (A
    // kept CR is a line feed in the text by now.)
    rules->lineFeedAfterCr = rules->ended && carriageReturn;
}

// The place of the next byte at or after from that is wanted, or count.
static size_t nextOf(const char *bytes, size_t from, size_t count, char wanted)
{
    const void *found = memchr(bytes + from, wanted, count - from);
    return found == nullptr ? count : (size_t)(static_cast<const char *>(found) - bytes);
}

static size_t walk(LineRules *rules, const char *bytes, size_t count, Keeper *keeper)
{
    size_t at = 0;
    if (count > 0 && rules->lineFeedAfterCr && !rules->ended) {
        rules->lineFeedAfterCr = false;
        if (bytes[0] == '\n')
            at = 1;
    }
    size_t nextNul = nextOf(bytes, at, count, '\0'), nextLineFeed = nextOf(bytes, at, count, '\n');
    size_t nextCr = rules->crEndsLines ? nextOf(bytes, at, count, '\r') : count;
    while (at < count && !rules->ended) {
        size_t special = nextNul < nextLineFeed ? nextNul : nextLineFeed;
        special = nextCr < special ? nextCr : special;
        size_t passed = passOrdinaryBytes(rules, keeper, bytes + at, special - at);
        at += passed;
        if (rules->ended || special == count)
            break;
        passSpecialByte(rules, keeper, bytes + special);
        at = special + 1;
        if (nextNul < at)
            nextNul = nextOf(bytes, at, count, '\0');
        if (nextLineFeed < at)
            nextLineFeed = nextOf(bytes, at, count, '\n');
        if (nextCr < at)
            nextCr = nextOf(bytes, at, count, '\r');
    }
    return at;
}

size_t lineEndWithin(LineRules *search, const char *bytes, size_t count)
{
    Keeper nowhere = {nullptr, 0};
    return walk(search, bytes, count, &nowhere);
}

size_t gatherLine(LineRules *rules, LineText *text, const char *from, size_t count)
{
    if (rules->dropping || text->bytes == nullptr) {
        Keeper nowhere = {nullptr, 0};
        return walk(rules, from != nullptr ? from : text->bytes + text->length, count, &nowhere);
    }
    char *end = text->bytes + text->length;
    Keeper keeper = {end, 0};
    size_t taken = walk(rules, from != nullptr ? from : end, count, &keeper);
    text->length += keeper.kept;
    return taken;
}

void endLineAtEndOfInput(LineRules *rules)
{
    if (!rules->dropping && rules->seenAny && !rules->keptAny)
        rules->failure = readGaveZeroLength;
    rules->lineFeedAfterCr = false;
    rules->ended = true;
}

void failLine(LineRules *rules, LineText *text, ReadStatus failure)
{
    rules->failure = failure;
    rules->dropping = true;
    releaseLineText(text);
}

// Grows the block to at least needed bytes, and to capacity where it can:
// where capacity cannot be had (the address space is nearly full), half the
// reserve above needed is asked for, and so on down to none.
static bool growTo(LineText *text, size_t needed, size_t capacity)
{
    void *grown;
    while ((grown = realloc(text->bytes, capacity)) == nullptr && capacity > needed) {
        size_t reserve = (capacity - needed) / 2;
        capacity = needed + (reserve >= smallestBlock ? reserve : 0);
    }
    if (grown == nullptr)
        return false;
    bool first = text->bytes == nullptr;
    text->bytes = static_cast<char *>(grown);
    text->capacity = capacity;
    if (first)
        text->bytes[0] = '\0';
    return true;
}

bool makeRoom(LineText *text, size_t count)
{
    if (count >= largestLine - text->length)
        return false;
    size_t needed = text->length + count + 1;
    if (needed <= text->capacity)
        return true;
    size_t capacity = text->capacity > largestLine / 2 ? largestLine : 2 * text->capacity;
    if (capacity < needed)
        capacity = needed;
    if (capacity < (size_t)smallestBlock)
        capacity = smallestBlock;
    return growTo(text, needed, capacity);
}

void releaseLineText(LineText *text)
{
    free(text->bytes);
    text->bytes = nullptr;
    text->length = 0;
    text->capacity = 0;
}
