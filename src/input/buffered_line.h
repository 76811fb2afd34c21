// A line that standard input's buffer already holds whole is read on the
// host's thread, where its read cannot block, and no reader thread is
// started for it: a script that reads a file line by line pays a thread
// start for no line.
#ifndef VANTREL_INPUT_BUFFERED_LINE_H
#define VANTREL_INPUT_BUFFERED_LINE_H

#include <stdint.h>

// When standard input's buffer holds a whole line: runs the host's loop once,
// with a break already made, so that the host's events have their turn in
// this call as in any other, then reads the line with the line reader and
// stores the text and its length, raising a failure of the read as the reader
// thread's read does. Returns false, having read nothing, when the buffer
// holds no whole line or cannot be looked into, before the loop runs or once
// it has. An error that the host raises from its loop ends the call before
// anything is read: the line stays for the next call.
bool readBufferedLine(char **text, int32_t *length);

#endif
