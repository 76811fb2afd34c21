// A line that a read can take whole without waiting. Standard input is looked
// at without being taken (the stream's buffer, then what its file holds) and
// a line is taken only where the look shows it whole: then its read cannot
// block, so it is made on the host's thread, by the call that returns it.
#ifndef VANTREL_INPUT_WHOLE_LINE_H
#define VANTREL_INPUT_WHOLE_LINE_H

#include <stdint.h>

#include "input/line_reader.h"

// What a look at standard input shows of its next line.
enum LineOutlook {
    lineIsWhole,  // a read of it would not wait: its end is there, or the input's end
    lineNotYet,   // part of it, or nothing; the look can tell when more comes
    lineUnseen,   // what a read would find cannot be seen without taking it: a
                  // terminal, a device, a line longer than its pipe holds
};

// Looks at standard input for its next line. The caller holds stdin. Where
// lineBytes is given it gets the bytes that a read of the line would take,
// where the look saw them all, and 0 otherwise; a file is then read ahead
// for them.
LineOutlook lookForLine(size_t *lineBytes);

// On the host's thread: if stdin can be had at once and the look shows its
// next line whole, reads it into line (status as readLineWithoutRaising
// gives it), its text made at once at the line's size where the look saw
// that, and returns true; false, having read nothing, otherwise. A text that
// cannot be made fails the read, and the line is dropped.
bool readLineIfWhole(LineText *line, int32_t *length, ReadStatus *status);

// At the start of a call, when the stream's buffer holds the next line whole:
// reads it at once, with no reader thread and no run of the host's loop,
// storing the host's text and its length and raising a failure of the read.
// Returns false, having read nothing, otherwise. The loop is not run here:
// a run with a break made beforehand could hold a call made from a host
// event, whose own loop would take that one pending break, and nothing
// would end this run. The host's events have their turn whenever a call
// reads from the file behind the buffer, which goes through the reader
// thread's wait: once a buffer's worth of lines.
bool readLineWholeInBuffer(char **text, int32_t *length);

#endif
