// The rules by which the bytes of standard input make a line, and the text
// that a line is gathered into.
//
// A line is read as it always was, in chunks of at most 255 bytes, each
// ending early after a line feed: the bytes of a chunk from its first NUL on
// are dropped, its line feed too, so a NUL before a line feed makes that
// line feed no end and the line goes on; a line whose first chunk keeps
// nothing (it begins with a NUL) is an error, raised once the rest of the
// line is dropped. At a terminal a carriage return ends a line as a line
// feed does, and a line feed right after it belongs to the same end.
//
// The rules walk raw bytes as they were read, in any pieces, and keep their
// place in LineRules between pieces and between calls. lineEndWithin only
// finds where a line would end in bytes that have not been taken yet;
// gatherLine takes bytes that have been read into the line's own text, in
// place, and says what they did to the line.
#ifndef VANTREL_INPUT_LINE_RULES_H
#define VANTREL_INPUT_LINE_RULES_H

#include <stddef.h>
#include <stdint.h>

// A line's text in the module's own memory: length bytes in a block of
// capacity bytes, which always has room for a NUL behind them (bytes is null
// until the first growth). The room behind the text is the reads': a read
// puts its bytes there before they are gathered.
struct LineText {
    char *bytes;
    size_t length;
    size_t capacity;
};

// How a line's reading failed, or readOk. The first two are the allocation
// errors, the third the error of a line whose first chunk kept nothing.
enum ReadStatus { readOk = 0, readAllocationFailed, readReallocationFailed, readGaveZeroLength };

// Where the rules stand in a line that is being read.
struct LineRules {
    size_t inChunk;        // bytes of the current chunk so far
    bool nulInChunk;       // a NUL among them: the rest of the chunk goes
    bool keptAny;          // the line has kept a byte
    bool seenAny;          // the line has met a byte, kept or not
    bool crEndsLines;      // the bytes come from a terminal
    bool lineFeedAfterCr;  // the last line ended at a CR: a line feed next is part of that end
    bool dropping;         // the rest of the line is dropped, after a failure
    uint64_t dropped;      // how much of it so far
    ReadStatus failure;    // the failure that the line ends with, once it ends
    bool ended;            // the line has ended
};

// The most that a failed read drops of the rest of its line: a line that
// never ends cannot keep the read that failed going for ever.
extern const uint64_t largestDrop;

// The largest text that a signed 32-bit length can describe.
extern const size_t largestLine;

// Rules at the start of a line; lineFeedAfterCr carries over from the line
// before, and so does crEndsLines until the next read says otherwise.
void startLine(LineRules *rules);

// Feeds count bytes that have not been taken to a copy of the rules: the
// number of them up to and including the byte where the line would end, or
// count if it would not end within them. Changes only *search.
size_t lineEndWithin(LineRules *search, const char *bytes, size_t count);

// Takes count bytes that were read to the end of the text's bytes (they
// stand at text->bytes + text->length, read into its spare capacity, or
// are given at from when from is not null), keeping in place what the rules
// keep. Returns how many of the bytes it took: all of them, or fewer when
// the line ended within them, the rest being the next line's, which stay
// where they were read until the caller moves them.
size_t gatherLine(LineRules *rules, LineText *text, const char *from, size_t count);

// The line has met the end of the input: what it holds is the line, unless
// it met bytes and kept none, which is the zero-length error.
void endLineAtEndOfInput(LineRules *rules);

// Starts dropping the rest of the line after a failure of its reading; the
// text is released.
void failLine(LineRules *rules, LineText *text, ReadStatus failure);

// Makes room in the text for count more bytes and a NUL, growing it to twice
// its size or to what it needs, and where that cannot be had to less, down to
// the exact need; false, with the text as it was, if not even that can be
// had. Past largestLine it fails too.
bool makeRoom(LineText *text, size_t count);

// Releases the text and empties it.
void releaseLineText(LineText *text);

#endif
