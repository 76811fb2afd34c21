// A line that a read can take whole without waiting (see whole_line.h).
//
// The look follows the line reader's own chunks through the bytes that it
// is shown (searchForLineEnd), so a NUL byte that drops a line feed with its
// chunk makes that line feed no end here either. The stream is held from the
// look to the end of the read, so that no other reader of it comes between.
// The look also tells how long the line is, so its text is made once at that
// size: however an allocator resizes a block, one that moves every block it
// resizes included, a line that shows whole is then moved never.
#include "input/whole_line.h"

#include <stdio.h>

#include "platform/platform.h"

LineOutlook lookForLine(size_t *lineBytes)
{
    LineEndSearch search;
    startLineEndSearch(&search);
    if (lineBytes != nullptr)
        *lineBytes = 0;
    switch (osLookAtInput(stdin, searchForLineEnd, &search, lineBytes != nullptr)) {
    case osLookScanStopped:
    case osLookThenTheEnd:
        if (lineBytes != nullptr)
            *lineBytes = search.seen;
        return lineIsWhole;
    case osLookNeverBlocks:
        return lineIsWhole;
    case osLookThenMore:
        return lineNotYet;
    case osLookFull:
    case osLookCannot:
        break;
    }
    return lineUnseen;
}

bool readLineIfWhole(LineText *line, int32_t *length, ReadStatus *status)
{
    OsStreamHold hold;
    if (!osTryLockStream(stdin, &hold))
        return false;
    size_t lineBytes;
    bool whole = lookForLine(&lineBytes) == lineIsWhole;
    if (whole && lineBytes > 0 && !reserveLineText(line, lineBytes)) {
        *status = line->bytes == nullptr ? readAllocationFailed : readReallocationFailed;
        *length = 0;
        readAndDropLine(stdin);
    } else if (whole) {
        *length = readLineWithoutRaising(stdin, line, status);
    }
    osUnlockStream(stdin, &hold);
    return whole;
}

static bool lineWholeInBuffer(void)
{
    OsStreamHold hold;
    if (!osTryLockStream(stdin, &hold))
        return false;
    LineEndSearch search;
    startLineEndSearch(&search);
    bool whole = osLookAtBuffer(stdin, searchForLineEnd, &search) == osLookScanStopped;
    osUnlockStream(stdin, &hold);
    return whole;
}

bool readLineWholeInBuffer(char **text, int32_t *length)
{
    if (!lineWholeInBuffer())
        return false;
    LineText line = hostLineText(nullptr);
    ReadStatus status;
    if (!readLineIfWhole(&line, length, &status))
        return false;
    takeLineOrRaise(&line, *length, status, text);
    return true;
}
