// The platform layer: the few system services whose calls differ between
// Windows and POSIX systems, behind one interface of the module's own types.
// The command and input code call only these. Each system has its own source
// file (posix.cpp, windows.cpp) and the build compiles the one that fits;
// stdio_buffer.cpp looks into the C library's stream buffer for both.
//
// Every function here is prefixed os, so that a call into the platform layer
// reads as one wherever it is made.
#ifndef VANTREL_PLATFORM_PLATFORM_H
#define VANTREL_PLATFORM_PLATFORM_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// --- threads -----------------------------------------------------------------

// What a thread's entry returns, and how the system calls it.
#if defined(_WIN32)
typedef unsigned long OsThreadResult;
#define OS_THREAD_CALL __stdcall
#else
typedef void *OsThreadResult;
#define OS_THREAD_CALL
#endif
typedef OsThreadResult(OS_THREAD_CALL *OsThreadEntry)(void *argument);

// Starts a thread on entry(argument) at once and lets it run to its end on
// its own: nothing is kept of it. Returns false, with nothing started, when
// no thread can be had. The thread has a small stack of its own, none of the
// host's asynchronous signals, and keeps the module loaded until it ends.
bool osStartThread(OsThreadEntry entry, void *argument);

// The last step of a thread started by osStartThread: its entry returns what
// this returns. Where the thread holds the module loaded it lets go of it
// here, in the same step as the thread ends, and does not come back.
OsThreadResult osEndThread(void);

// --- waiting for input ---------------------------------------------------------

// What an entry and its reader share so that the entry, giving up, can end
// the reader's wait for input. Each system's source lays out the storage.
typedef struct OsWake {
    alignas(8) unsigned char storage[32];
} OsWake;

// Makes wake ready for one wait. Where the system cannot give what it needs
// (no descriptor is left, say), the wait still works, but looks at its
// request at a short interval instead of being woken.
void osOpenWake(OsWake *wake);
void osCloseWake(OsWake *wake);

// On the reader: waits until a read of stream would not block on input that
// belongs to a later call (bytes are in the stream's buffer or its file, or
// its end or an error is there to be found), and returns true; or until the
// entry calls osAbandonWait, or the interval passes, and returns false.
// Where the wait cannot watch stream it returns true at once, so that the
// read goes ahead. It consumes nothing.
bool osWaitForInput(FILE *stream, OsWake *wake);

// On the entry, as it gives up: ends the reader's wait on wake, now or as
// soon as the reader comes to it. The reader may have left its wait already.
void osAbandonWait(OsWake *wake);

// On the reader, once its wait for input is over: sleeps until the entry
// calls osWake or osAbandonWait, or the interval passes. May return sooner.
void osSleepUntilWoken(OsWake *wake);

// On the entry: ends the reader's osSleepUntilWoken, now or as soon as the
// reader comes to it.
void osWake(OsWake *wake);

// Lets other threads run, for a wait of a few instructions on another thread.
void osYield(void);

// Holds stream for one thread across several reads, so that no other
// thread's read of it comes between them.
void osLockStream(FILE *stream);
void osUnlockStream(FILE *stream);

// Holds stream for this thread, as osLockStream does, if it can be had at
// once; false, holding nothing, otherwise.
bool osTryLockStream(FILE *stream);

// True if the stream's buffer holds a whole line, whose read then cannot
// block; false also wherever the buffer cannot be looked into. The caller
// holds the stream.
bool osStreamBufferHoldsALine(FILE *stream);

// Waits until stream's file has something to read; for a read that found
// nothing yet on a file in non-blocking mode.
void osWaitUntilReadable(FILE *stream);

// For a read of stream that met the end of its file: true when that was no
// end but a terminal without line mode that had no byte yet (its read then
// gives none), once the terminal has one; false for an end, a terminal that
// hung up included.
bool osEmptyReadWasAPause(FILE *stream);

// --- the ways a host ends an invocation -----------------------------------

// Runs body(context) and returns what it returns. If the host ends the
// invocation while body runs (a host error that unwinds the stack, or a jump
// past it that the system unwinds), onEnded(context) runs on the way out.
// Where the system offers no hook for a jump, nothing runs for it.
void *osRunGuarded(void *(*body)(void *context), void (*onEnded)(void *context), void *context);

// --- standard output -----------------------------------------------------------

// Writes text whole to standard output and flushes it, waiting where the
// output takes it only a piece at a time.
void osWriteToStdout(const char *text);

// --- the console key -----------------------------------------------------------

// The most bytes that one key's text takes: one multibyte character.
enum { osLongestKeyText = MB_LEN_MAX };

// What osReadConsoleKey returns besides a key's length.
enum { osKeyNoConsole = -1, osKeyReadFailed = -2 };

// Waits for one key press at the console, with no echo and no line editing,
// stores its text into text (room for osLongestKeyText bytes; no NUL is
// added) and returns the text's length, 1 at least. Each system's source
// says what the text of a key is; one call takes one key press.
int osReadConsoleKey(char *text);

#endif
