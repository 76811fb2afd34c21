// The line reader: reads one line of any length from a stdio stream, 255
// bytes at a time, into a text that grows as the line does; and the rule of
// where such a read ends, for a look at input that must not take it.
#ifndef VANTREL_INPUT_LINE_READER_H
#define VANTREL_INPUT_LINE_READER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// How a read ended. Anything but readOk is an error of the command.
enum ReadStatus {
    readOk = 0,
    readAllocationFailed,
    readReallocationFailed,
    readGaveZeroLength,
    readGivenUp,  // its caller stopped wanting the line (readLineWhileWanted)
};

// Whose memory a line's text is in: the host allocator's, which only the
// host's thread may call, or the module's own, which any thread may.
enum LineMemory { inHostMemory, inOwnMemory };

// A line as a read gathers it: length bytes and a NUL in a block of capacity
// bytes (bytes is null until the first chunk). The first block is the first
// chunk's exact size; later ones grow geometrically, so that a long line
// costs time in proportion to its length whatever the allocator does with a
// block it resizes.
struct LineText {
    char *bytes;
    size_t length;
    size_t capacity;
    LineMemory memory;
};

// A text in the host allocator, appended to existing (null, or a string of
// the host allocator); for reads on the host's thread.
LineText hostLineText(char *existing);
// An empty text in the module's own memory, for reads on any thread.
LineText ownLineText(void);
// Releases the text's block, in whichever memory it is, and empties it.
void releaseLineText(LineText *line);

// Makes room for bytes more in the text's block at once, at exactly the size
// they take, for a line whose length is known before it is read; false,
// with the text as it was, if there is none.
bool reserveLineText(LineText *line, size_t bytes);

// Reads and drops one line, as a read that fails drops the rest of its line
// (at most 1 GiB of it).
void readAndDropLine(FILE *stream);

// Reads up to and including the next line feed, or to the end of the stream,
// appending to line. Returns the line's length in bytes; 0 if the stream
// yielded nothing, with line left as it was; -1 if stream or line is null,
// with nothing done. An end of the stream or an error that an earlier read
// met does not count: the read looks again.
//
// Raises nothing, and calls the host only to grow a text in host memory, so
// a text of the module's own memory may be read on any thread: how the read ended
// is stored through status, and after a failure line holds whatever had
// been read, for the caller to release. A read that fails in the middle of a
// line first reads and drops the rest of that line (at most 1 GiB of it), so
// that the next read begins with the next line.
int32_t readLineWithoutRaising(FILE *stream, LineText *line, ReadStatus *status);

// The same read, which asks wanted(owner) before each chunk: once it answers
// false the read keeps nothing more, reads and drops the rest of its line as
// a failed read does, and ends with readGivenUp.
int32_t readLineWhileWanted(FILE *stream, LineText *line, ReadStatus *status, bool (*wanted)(void *owner),
                            void *owner);

// The line as a string of the host allocator of exactly its length and NUL,
// taken out of line, which is left empty; null, with line released, if the
// host has no block for it. Call on the host's thread.
char *takeHostText(LineText *line);

// Ends a read on the host's thread: stores the line as the host's text of
// its exact size in *text (null if the read yielded nothing), or raises the
// read's failure, the text released. No host block for the text is the
// allocation failure. Returns length.
int32_t takeLineOrRaise(LineText *line, int32_t length, ReadStatus status, char **text);

// Reads one line on the host's thread into *textSlot (null, or a string of
// the host allocator that the line is appended to), raising its failure: the
// slot's text is released and the slot set to null first. Returns the
// length as readLineWithoutRaising does.
int32_t readInputLine(FILE *stream, char **textSlot);

// Releases the slot's text, sets the slot to null and raises the error that
// stands for status (a failure, not readOk); never returns.
[[noreturn]] void releaseTextAndRaise(char **textSlot, ReadStatus status);

// Where a read of the line reader ends, found in bytes that have not been
// read: fed the bytes that the next read would take, in order and in any
// pieces, the search says once a read of them would end within them. A read
// ends at the first chunk that ends with a line feed and holds no NUL byte,
// since a NUL drops the rest of its chunk, line feed included; or, when the
// line's first chunk begins with a NUL, at the first line feed at all, where
// the read ends with its error. The end of the input ends it too, which the
// caller knows and the search does not.
struct LineEndSearch {
    size_t inChunk;      // bytes of the current chunk seen so far
    bool nulInChunk;     // a NUL among them
    bool firstChunk;     // the current chunk is the line's first
    bool toAnyLineFeed;  // the first chunk began with a NUL
    bool found;
    size_t seen;  // bytes fed, up to and including the end once found
};

void startLineEndSearch(LineEndSearch *search);
// Feeds count more bytes; true once the read's end is among the bytes fed.
// Takes a void pointer to the search, so that it can be handed on as a
// callback.
bool searchForLineEnd(void *search, const char *bytes, size_t count);

#endif
