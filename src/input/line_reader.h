// The line reader: reads one line of any length from a stdio stream into a
// string of the host allocator, 255 bytes at a time, growing the string to
// exactly its content and NUL after every chunk.
#ifndef VANTREL_INPUT_LINE_READER_H
#define VANTREL_INPUT_LINE_READER_H

#include <stdint.h>
#include <stdio.h>

// How a read ended. Anything but readOk is an error of the command.
enum ReadStatus {
    readOk = 0,
    readAllocationFailed,
    readReallocationFailed,
    readGaveZeroLength,
    readGivenUp,  // the text was taken away in the middle of the line (readLineSharingText)
};

// Reads up to and including the next line feed, or to the end of the stream,
// appending to *textSlot (null, or a string of the host allocator). Returns
// the text's length in bytes; 0 if the stream yielded nothing, with the slot
// left as it was; -1 if stream or textSlot is null, with nothing done. An end
// of the stream or an error that an earlier read met does not count: the
// read looks again.
//
// Raises nothing, so it may run on any thread: how the read ended is stored
// through status, and after a failure the slot holds whatever text had been
// read, for the caller to release (releaseTextAndRaise). A read that fails
// in the middle of a line first reads and drops the rest of that line (at
// most 1 GiB of it), so that the next read begins with the next line.
int32_t readLineWithoutRaising(FILE *stream, char **textSlot, ReadStatus *status);

// The same read of a text that another thread may take away between chunks.
// Before the read touches the slot or the text for a chunk it calls
// takeText(owner), and once that chunk is in, giveTextBack(owner). When
// takeText returns false the text is no longer the read's (its owner has
// released it and cleared the slot): the read touches the slot no more,
// reads and drops the rest of its line as a failed read does, and ends with
// readGivenUp.
int32_t readLineSharingText(FILE *stream, char **textSlot, ReadStatus *status,
                            bool (*takeText)(void *owner), void (*giveTextBack)(void *owner),
                            void *owner);

// The same read on the host's thread, raising its failure: the slot's text
// is released and the slot set to null first.
int32_t readInputLine(FILE *stream, char **textSlot);

// Releases the slot's text, sets the slot to null and raises the error that
// stands for status (a failure, not readOk); never returns.
[[noreturn]] void releaseTextAndRaise(char **textSlot, ReadStatus status);

#endif
