// The line reader: one line of any length from standard input, for a call of
// the command, read on the host's thread.
//
// The call reads whatever standard input holds, as it comes, without ever
// waiting in a read, and never past the end of its line where the input lets
// it look before it takes (platform.h, osReadStdinNow). While nothing is
// there it runs the host's loop and the reader thread waits for input
// (reader_thread.h); a long read gives the loop its turn every millisecond
// or so. When no reader thread can be had it waits for the input itself,
// running no loop. What it has read of a line stays in the module's record
// (kept_input.h) until a call returns that line, so a host error or a jump
// that ends the call loses none of it: the next call goes on with it.
#ifndef VANTREL_INPUT_LINE_READER_H
#define VANTREL_INPUT_LINE_READER_H

#include <stdint.h>

// Reads one line from standard input: returns its length in bytes, its final
// line feed included, and stores its text (NUL-terminated, in the module's
// own memory) in *text; 0, with *text null, when the input gave nothing (its
// end, or a read that failed, before the first byte). A line whose reading
// failed raises its error, once the rest of that line has been dropped.
// The text stays the module's: releaseReturnedLine releases it once its
// value has been made.
int32_t readInputLine(char **text);

// Releases the text that readInputLine returned last; a call that a jump
// ended before it did so has its text released by the next call.
void releaseReturnedLine(void);

#endif
