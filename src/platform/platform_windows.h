// The platform layer's records on Windows (see platform.h), which its callers
// keep and only the sources in windows/ look into. Handles are kept as void
// pointers, which is what a HANDLE is, so that the callers need no
// <windows.h>.
#ifndef VANTREL_PLATFORM_PLATFORM_WINDOWS_H
#define VANTREL_PLATFORM_PLATFORM_WINDOWS_H

#include <atomic>

// A reader's wake: an event that the call sets, what the call needs to
// cancel the reader's zero-byte read of a pipe, and the reader's mark of a
// console's input.
struct OsWake {
    void *wokenEvent;                  // null if none could be made
    std::atomic<void *> readerThread;  // the reader, for cancelling its read; null until its first
    std::atomic<long> inPipeRead;      // 1 while the reader is in, or about to enter, its zero-byte read
    unsigned long consoleRecords;      // the console's count of records before the reader's last look
};

// A hold of a stream: the stream's mutex, open while it is held, beside the
// C runtime's lock.
struct OsStreamHold {
    void *mutex;
};

#endif
