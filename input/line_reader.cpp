// The line reader (see line_reader.h).
//
// The text is kept as a pointer and a running length, so each chunk costs
// time in proportion to its own size: nothing rescans or recopies the text
// already read, apart from what the allocator itself does to grow a block.
//
// fgets stops at a line feed or after 255 bytes and gives no count, so a
// chunk's length is the length up to its first NUL: bytes behind a NUL in the
// input are dropped with the rest of their chunk, line feed included.
#include "input/line_reader.h"

#include <string.h>

#include "host/vantrel_host.h"

enum { chunkSize = 256 };

// The largest text that a signed 32-bit length can describe, with its NUL.
static const size_t largestBlock = (size_t)INT32_MAX;

static char *growText(char *text, size_t length, size_t added)
{
    if (text == nullptr)
        return (char *)qyCalloc(added + 1, 1);
    if (added + 1 > largestBlock - length)
        return nullptr;
    return (char *)qyRealloc(text, length + added + 1);
}

int32_t readLineReporting(FILE *stream, char **textSlot, ReadFailure *failure)
{
    *failure = readSucceeded;
    if (stream == nullptr || textSlot == nullptr)
        return -1;
    size_t length = *textSlot == nullptr ? 0 : strlen(*textSlot);
    int32_t result = 0;
    char chunk[chunkSize];
    while (fgets(chunk, chunkSize, stream) != nullptr) {
        size_t added = strlen(chunk);
        char *grown = growText(*textSlot, length, added);
        if (grown == nullptr) {
            *failure = *textSlot == nullptr ? readAllocationFailed : readReallocationFailed;
            return result;
        }
        *textSlot = grown;
        memcpy(grown + length, chunk, added + 1);
        length += added;
        if (length == 0) {
            *failure = readGaveZeroLength;
            return 0;
        }
        result = (int32_t)length;
        if (grown[length - 1] == '\n')
            return result;
    }
    return result;
}

void raiseReadFailure(ReadFailure failure)
{
    const char *allocationIdentifier = "TOVRIK:vantrel:failedToAllocateInputString";
    switch (failure) {
    case readAllocationFailed:
        zubErrMsgIdAndTxt(allocationIdentifier, "VANTREL failed to allocate input string.");
    case readReallocationFailed:
        zubErrMsgIdAndTxt(allocationIdentifier, "VANTREL failed to reallocate input string.");
    case readGaveZeroLength:
    case readSucceeded:
        break;
    }
    zubErrMsgIdAndTxt("TOVRIK:vantrel:zeroLengthOutputBuffer",
                      "VANTREL internal error: zero length output buffer");
}

int32_t readInputLine(FILE *stream, char **textSlot)
{
    ReadFailure failure;
    int32_t length = readLineReporting(stream, textSlot, &failure);
    if (failure != readSucceeded) {
        qyFree(*textSlot);
        *textSlot = nullptr;
        raiseReadFailure(failure);
    }
    return length;
}
