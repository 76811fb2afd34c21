// The platform layer's records on Windows (see platform.h), which its callers
// keep and only the sources in windows/ look into. Handles and the calls
// looked up at run time are kept as void pointers, which is what a HANDLE
// is, so that the callers need no <windows.h>.
#ifndef VANTREL_PLATFORM_PLATFORM_WINDOWS_H
#define VANTREL_PLATFORM_PLATFORM_WINDOWS_H

#include <atomic>

// Nothing is kept of a thread: a reader holds the module loaded until it
// ends and lets go of it in the step that ends it (threads.cpp).
struct OsThread {};

// What reads of standard input keep between calls (stdin.cpp, key.cpp).
struct OsStdin {
    // msvcrt.dll's own stream lock and its record of descriptor 0
    // (__pioinfo), and ntdll's NtQueryInformationFile, looked up once; null
    // where the system has none.
    void *lockFile;
    void *unlockFile;
    void *descriptorTable;
    void *queryFile;
    // Standard input is in the runtime's text mode, as the last read found
    // it: the reader's look at a pipe asks it too.
    std::atomic<bool> textMode;
    // A read that waited ended in a CR whose next byte it could not see (a
    // Unix pipe): the CR is the next waiting read's first byte.
    std::atomic<bool> heldCr;
    // The last read of the console ended inside a line, whose rest the
    // console holds and gives the next read at once.
    bool consoleLineOpen;
    // The handle on which a Ctrl-Z ended the input for good; null for none.
    // The reader's reads set it, and the call's reads put it into the
    // runtime's record, which only the host's thread touches.
    std::atomic<void *> endedOn;
    // Who takes input from the console: no one, the reader (in its read, or
    // taking out records that mean nothing), or a key read (ConsoleUse in
    // windows/internal.h), so that neither takes the other's keys.
    std::atomic<int> consoleUse;
    bool opened;
};

// A reader's wake: an event that the call sets, and what the call needs to
// cancel the reader's zero-byte read of an empty pipe.
struct OsWake {
    void *wokenEvent;                  // null if none could be made
    std::atomic<void *> readerThread;  // the reader, for cancelling its read; null until its first
    unsigned long readerThreadId;      // whose handle readerThread is; the reader's alone
    std::atomic<long> inPipeRead;      // 1 while the reader is in, or about to enter, its zero-byte read
};

#endif
