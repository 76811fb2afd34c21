// A whole line from standard input's buffer, read on the host's thread (see
// buffered_line.h).
//
// The loop runs before the read, not after it: an error that the host raises
// from the loop then finds the line still in the buffer, where the next call
// takes it, as it finds a line that a reader thread has not yet been let
// read. The buffer is looked at again once the loop has returned, holding the
// stream, since a reader that a jump left behind may have taken the line in
// the meantime; holding it keeps any other reader out until the line is in.
#include "input/buffered_line.h"

#include <stdio.h>

#include "host_interface/vantrel_host.h"
#include "input/line_reader.h"
#include "platform/platform.h"

// Holds standard input if it can be had at once and its buffer holds a
// whole line; false, holding nothing, otherwise.
static bool holdStdinWithALine(void)
{
    if (!osTryLockStream(stdin))
        return false;
    if (osStreamBufferHoldsALine(stdin))
        return true;
    osUnlockStream(stdin);
    return false;
}

static bool aWholeLineIsBuffered(void)
{
    if (!holdStdinWithALine())
        return false;
    osUnlockStream(stdin);
    return true;
}

bool readBufferedLine(char **text, int32_t *length)
{
    if (!aWholeLineIsBuffered())
        return false;
    tlk_break_event_loop();
    tlk_process_events();
    if (!holdStdinWithALine())
        return false;
    ReadStatus status;
    *length = readLineWithoutRaising(stdin, text, &status);
    osUnlockStream(stdin);
    if (status != readOk)
        releaseTextAndRaise(text, status);
    return true;
}
