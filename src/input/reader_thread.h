// The reader thread: reads one line from standard input on a thread of its
// own while the host's event loop runs on the host's thread, and breaks that
// loop once the line is in. How the entry and its reader hand the line over
// is told at the top of reader_thread.cpp.
#ifndef VANTREL_INPUT_READER_THREAD_H
#define VANTREL_INPUT_READER_THREAD_H

#include <stdint.h>

// Reads one line from standard input on a reader thread while the host's
// event loop runs on this thread. Returns false, having done nothing, when no
// reader can be started. Otherwise stores the text (null if the input
// yielded nothing) and its length; a failure of the read is raised here,
// with the text already released.
bool readLineWhileHostRuns(char **text, int32_t *length);

#endif
