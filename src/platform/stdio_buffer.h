// What a stdio stream's buffer holds of its input: bytes that an earlier read
// took from the file but left unused, out of sight of any wait on the file.
// Only the C library knows its buffer, so stdio_buffer.cpp has one version
// per C library, and on any other the answer is that it cannot tell.
//
// Part of the platform layer, for its waits; the rest of the module never
// looks into a stream.
#ifndef VANTREL_PLATFORM_STDIO_BUFFER_H
#define VANTREL_PLATFORM_STDIO_BUFFER_H

#include <stdio.h>

enum OsBufferedInput {
    osBufferEmpty,
    osBufferHoldsPartOfALine,  // bytes, but no line feed among them
    osBufferHoldsALine,        // a line feed among them
    osBufferUnknown,           // bytes it cannot look at, or no way to tell
};

// The caller holds the stream (osLockStream), or no other thread reads it.
OsBufferedInput osBufferedInput(FILE *stream);

#endif
