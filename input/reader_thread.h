// The reader thread: reads one line from standard input on a thread of its
// own while the host's event loop runs on the host's thread, and breaks that
// loop once the line is in.
#ifndef VANTREL_INPUT_READER_THREAD_H
#define VANTREL_INPUT_READER_THREAD_H

#include <atomic>
#include <stdint.h>

#include "input/line_reader.h"
#include "platform/platform.h"

// Where a reader stands, as the entry and the reader see it. Reading covers
// the reader's wait for input as well as the read itself.
enum ReaderState { readerReading = 0, readerDone, readerAbandoned };

// What the waiting invocation and its reader thread share. It lives in the
// host allocator, not on the entry's stack, because an error from inside the
// host's loop can end the invocation while the reader still reads: then the
// reader finishes alone and releases the request and its text.
//
// While state is readerReading only the reader touches the request; once
// the reader has moved it on, the side that moves it second (the entry to
// take the result, or the reader after the entry gave up) owns the request
// and releases it.
struct ReadRequest {
    char *text;
    int32_t length;
    ReadFailure failure;
    std::atomic<int> state;
    WakeSignal abandoned;  // raised by the entry when it gives up
};

// Runs the line read for one ReadRequest on a thread of its own.
ThreadExitCode THREAD_ENTRY readerThreadMain(void *request);

// Reads one line from standard input on a reader thread while the host's
// event loop runs on this thread. Returns false, having done nothing, when no
// reader can be started. Otherwise stores the text (null if the input
// yielded nothing) and its length; a failure of the read is raised here,
// with the text already released.
bool readLineWhileHostRuns(char **text, int32_t *length);

#endif
