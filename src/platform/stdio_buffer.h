// What a stdio stream's buffer holds of its input: bytes that an earlier read
// took from the file but left unused, out of sight of any look at the file.
// Only the C library knows its buffer, so stdio_buffer.cpp has one version
// per C library, and on any other the answer is that it cannot tell.
//
// Part of the platform layer, for its looks; the rest of the module never
// looks into a stream.
#ifndef VANTREL_PLATFORM_STDIO_BUFFER_H
#define VANTREL_PLATFORM_STDIO_BUFFER_H

#include <stddef.h>
#include <stdio.h>

// Points bytes at the unread bytes of the stream's buffer and stores their
// count (0 for none); false where they cannot be known. The caller holds the
// stream (osLockStream), or no other thread reads it.
bool osBufferedBytes(FILE *stream, const char **bytes, size_t *count);

#endif
