// What the parts of the stand-in host share among themselves, not with tests.
#ifndef VANTREL_STANDIN_INTERNAL_H
#define VANTREL_STANDIN_INTERNAL_H

#include <stddef.h>
#include <stdio.h>

#include "standin/standin.h"

namespace standin {

// A new string block of the allocator holding length bytes and a NUL; null
// when the request fails. Counted as a request like qyCalloc's.
char *allocateString(const char *bytes, size_t length);

// The invocation whose blocks the allocator hands out from now on begins;
// returns the one that ran before (0 for none), which endInvocationBlocks
// takes back once the invocation has ended, releasing its live blocks if they
// live for an invocation.
long beginInvocationBlocks();
void endInvocationBlocks(long outer);

// Opens the diary file at path for appending, never on descriptors 0 to 2;
// null, with errno set, when it cannot be opened (files_SYSTEM.cpp).
FILE *openDiaryForAppending(const char *path);

// Stops with a message if the calling thread is not the host's; what kind
// of call it was goes into the message.
void requireHostThread(const char *call);
// The same, for the calls that only a host confined to its thread checks
// (confineHostCallsToHostThread).
void requireHostThreadWhenConfined(const char *call);

// True if the thread start being made must fail, as a test asked.
bool threadStartMustFail();
// A thread start that the system made, for threadStarts().
void countThreadStart();

// One call of a module's entry, as invoke() makes it.
struct EntryCall {
    ZubEntry entry;
    int outputCount;
    qyArray **outputs;
    int inputCount;
    const qyArray **inputs;
};

// Calls the entry in the chosen style of host errors; false if the call
// ended with a host error, which takePendingError then gives.
bool callEntry(EntryCall call);

// Raising a host error: the error waits in one place of the host's thread
// (setPendingError), then leaves in the chosen style (raisePendingError).
// Where its strings cannot be copied for lack of memory, HOST:outOfMemory
// waits in its place.
void setPendingError(const HostError &error);
void setPendingError(const char *identifier, const char *text);
HostError takePendingError();
[[noreturn]] void raisePendingError();

// The structured-exception style, where the system has one.
bool structuredErrorsAvailable();
[[noreturn]] void raiseStructuredError();
bool callEntryCatchingStructured(EntryCall call);

void resetAllocatorSeams();
void resetHostErrorStyle();
void resetHostThreadChecks();
void resetLoopSeams();
void resetDiary();
void resetThreadSeams();
void resetValueSeams();
void resetWarnings();

}  // namespace standin

#endif
