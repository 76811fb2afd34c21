// The reader thread: while a call waits for input with the host's event loop
// running on the host's thread, a thread of the module's own waits for
// standard input and breaks that loop once there is something to read. It
// reads nothing itself, but where the input gives nothing without a read
// that waits (a console, say): there it reads for the call, into its own
// memory. One reader is kept between calls and serves every call that
// waits, nested ones too. How the two meet is told at the top of
// reader_thread.cpp.
#ifndef VANTREL_INPUT_READER_THREAD_H
#define VANTREL_INPUT_READER_THREAD_H

#include <atomic>
#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

// What a wait asks the reader to break the loop for, besides its time.
enum WaitFor {
    waitForTime,         // its time alone
    waitForInput,        // standard input has something
    waitForReadersRead,  // the reader has read for the call, in a read that waits
};

// The reader's read for a call: the reader moves it from idle to reading and
// to done, the call from done back to idle once it has taken the bytes.
enum ReadersRead { readerReadIdle, readerReading, readerReadDone };

// The bytes that one read of the reader takes at most: enough that a long
// line from input that only a read that waits can give (a Unix pipe under
// Wine) takes few turns through the host's loop.
enum { readerReadBytes = 65536 };

// What the calls share with the reader. The calls all run on the host's
// thread; the reader reads every field but thread, and owns the read's
// bytes and outcome while it is reading.
struct ReadRequest {
    std::atomic<int> waiting;         // calls in the host's loop for input, or noReader
    std::atomic<uint32_t> answers;    // returns of those calls from the loop, so far
    std::atomic<int64_t> breakDueUs;  // the loop is broken once this time has come
    std::atomic<int> breakFor;        // and once this has come (WaitFor)
    std::atomic<int> read;            // the reader's read for a call (ReadersRead)
    char readBytes[readerReadBytes];  // what it read
    size_t readCount;
    OsReadOutcome readOutcome;
    std::atomic<bool> stopping;      // the module is being unloaded
    std::atomic<bool> awaitsAnswer;  // the reader sleeps until a call answers its break
    OsWake wake;                     // how a call ends the reader's sleeps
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
// once dueUs has come (osNowMicroseconds) or what it waits for has, starting
// the reader if none runs. A host error that ends the loop ends the wait on
// its way. Returns false, having run no loop, when no reader thread can be
// had.
bool waitInHostLoop(ReadRequest *request, int64_t dueUs, WaitFor what);

// On the host's thread: true where the reader has read for a call, its
// bytes and outcome in the request for the caller to take; readTaken then
// lets the reader read again.
bool readersReadIsDone(ReadRequest *request);
void readTaken(ReadRequest *request);

#endif
