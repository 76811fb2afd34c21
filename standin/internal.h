// What the parts of the stand-in host share among themselves, not with tests.
#ifndef VANTREL_STANDIN_INTERNAL_H
#define VANTREL_STANDIN_INTERNAL_H

#include <stddef.h>

namespace standin {

// A new string block of the allocator holding length bytes and a NUL; null
// when the request fails. Counted as a request like qyCalloc's.
char *allocateString(const char *bytes, size_t length);

// Stops with a message if the calling thread is not the host's; what kind
// of call it was goes into the message.
void requireHostThread(const char *call);

// True if the thread start being made must fail, as a test asked.
bool threadStartMustFail();

// Raises HOST:outOfMemory ("Out of memory.") as a host error without
// allocating, for a host that has no memory left to build its error with.
[[noreturn]] void raiseOutOfMemory();

void resetAllocatorSeams();
void resetLoopSeams();
void resetDiary();
void resetThreadSeams();
void resetValueSeams();
void resetWarnings();

}  // namespace standin

#endif
