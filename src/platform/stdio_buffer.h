// What a stdio stream's buffer holds of its input: bytes that an earlier read
// took from the file but left unused, which a read of the file itself would
// pass over. Only the C library knows its buffer, so stdio_buffer.cpp has one
// version per C library, and on any other the answer is that it holds none.
//
// Part of the platform layer, for its reads of standard input; the rest of
// the module never looks into a stream. The caller holds the stream's lock,
// or no other thread reads it.
#ifndef VANTREL_PLATFORM_STDIO_BUFFER_H
#define VANTREL_PLATFORM_STDIO_BUFFER_H

#include <stddef.h>
#include <stdio.h>

// How many unread bytes the stream's buffer holds in all, a byte pushed
// back with ungetc included; a read of at most that many takes nothing from
// the file.
size_t osBufferedCount(FILE *stream);

// Points bytes at the unread bytes that the buffer holds next, in one piece,
// and returns their count; 0, with bytes null, where there are none or they
// cannot be seen in one piece (a byte pushed back, say), which a read takes
// one at a time then.
size_t osBufferedPiece(FILE *stream, const char **bytes);

#endif
