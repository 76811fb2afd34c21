// The reader thread: while a call waits for input with the host's event loop
// running on the host's thread, a thread of the module's own waits for
// standard input and breaks that loop once there is something to read. It
// reads nothing itself; the call reads, back from the loop. One reader is
// kept between calls and serves every call that waits, nested ones too. How
// the two meet is told at the top of reader_thread.cpp.
#ifndef VANTREL_INPUT_READER_THREAD_H
#define VANTREL_INPUT_READER_THREAD_H

#include <atomic>
#include <stdint.h>

#include "platform/platform.h"

// What the calls share with the reader. The calls all run on the host's
// thread; the reader reads every field but thread.
struct ReadRequest {
    std::atomic<int> waiting;         // calls in the host's loop for input, or noReader
    std::atomic<uint32_t> answers;    // returns of those calls from the loop, so far
    std::atomic<int64_t> breakDueUs;  // the loop is broken once this time has come
    std::atomic<bool> breakOnInput;   // and once standard input has something
    std::atomic<bool> stopping;       // the module is being unloaded
    OsWake wake;                      // how a call ends the reader's sleeps
    bool wakeOpened;
    OsThread thread;  // kept for its join, where the system needs one
    OsStdin *stdinPlace;
};

// No reader thread runs: the next wait starts one.
enum { noReader = -1 };

// The time that never comes.
extern const int64_t neverUs;

// Makes the request ready, with no reader running; and ends it, with the
// reader if one runs: what the module's unloading does.
void openReadRequest(ReadRequest *request, OsStdin *stdinPlace);
void endReadRequest(ReadRequest *request);

// On the host's thread: runs the host's loop until the reader breaks it,
// once dueUs has come (osNowMicroseconds) or, where onInput, once standard
// input has something, starting the reader if none runs. A host error that
// ends the loop ends the wait on its way. Returns false, having run no loop,
// when no reader thread can be had.
bool waitInHostLoop(ReadRequest *request, int64_t dueUs, bool onInput);

#endif
