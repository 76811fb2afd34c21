// What the module keeps between calls: the one record that outlives a call.
// It holds the input that the module has read and no call has returned yet
// (the part of a line that a call read before the host ended it, the bytes
// that a read had to take past a line's end, key presses that a key read had
// to read past its own), and the reader
// thread kept between calls with what a call shares with it. Everything in
// it is the module's own memory, never the host allocator's, since it
// outlives the invocation that made it. Unloading the module ends it.
#ifndef VANTREL_INPUT_KEPT_INPUT_H
#define VANTREL_INPUT_KEPT_INPUT_H

#include <stddef.h>
#include <stdint.h>

#include "input/line_rules.h"
#include "input/reader_thread.h"
#include "platform/platform.h"

struct KeptInput {
    LineText line;        // the line read so far, which no call has returned
    LineRules rules;      // where the line's rules stand in it
    LineText leftover;    // bytes read that no line has taken: the next line's first
    bool endMet;          // the end that a read that waited met: the next line's
    char *returning;      // a line on its way into a value, freed once it is made
    OsKeptKeys keys;      // key presses that a key read had to read past its own
    int64_t readingUs;    // time spent reading since the host's loop last ran
    ReadRequest request;  // the reader thread and what a call shares with it
    OsStdin stdinPlace;   // what reads of standard input keep
    bool ready;           // made ready, and not ended since
};

// The module's record, made ready at its first use.
KeptInput *keptInput(void);

// Ends the record as the module's unloading does: its reader stopped and
// waited for, what it holds released; the next use makes it ready again.
void endKeptInput(void);

#endif
