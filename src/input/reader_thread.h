// The reader thread: while the host's event loop runs on the host's thread,
// a thread of the module's own watches standard input and breaks that loop
// once a line is there to take. How a call and its reader hand the line over
// is told at the top of reader_thread.cpp.
#ifndef VANTREL_INPUT_READER_THREAD_H
#define VANTREL_INPUT_READER_THREAD_H

#include <stdint.h>

// Waits for one line from standard input on a reader thread while the host's
// event loop runs on this thread, and takes it. Returns false, having done
// nothing, when no reader can be started. Otherwise stores the host's text
// (null if the input yielded nothing) and its length; a failure of the read
// is raised here, with the text already released.
bool readLineWhileHostRuns(char **text, int32_t *length);

#endif
