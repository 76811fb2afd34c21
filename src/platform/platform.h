// The platform layer: the few system services whose calls differ between
// Windows and POSIX systems, behind one interface of the module's own types.
// The command and input code call only these. Each system has a folder of
// its own, posix/ and windows/, with one source per concern, named as the
// sections below are (threads, hold, look, wake, read, guard, stdout, key),
// and the build compiles the folder that fits; stdio_buffer.cpp looks into
// the C library's stream buffer for both.
//
// Every function here is prefixed os, so that a call into the platform layer
// reads as one wherever it is made.
#ifndef VANTREL_PLATFORM_PLATFORM_H
#define VANTREL_PLATFORM_PLATFORM_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// The records that callers keep, laid out by each system: OsWake, OsStreamHold.
#if defined(_WIN32)
#include "platform/platform_windows.h"
#else
#include "platform/platform_posix.h"
#endif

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

// --- hold: holding a stream --------------------------------------------------

// Holds stream for this thread, so that no other thread's read of it comes
// between this thread's looks and reads, if it can be had at once; false,
// holding nothing, otherwise. osUnlockStream lets go of a hold, whose record
// the caller keeps until then.
bool osTryLockStream(FILE *stream, OsStreamHold *hold);
void osUnlockStream(FILE *stream, OsStreamHold *hold);

// --- look: looking at input --------------------------------------------------

// Fed the bytes that the next read of a stream would take, in order and in
// pieces; returns true to stop the look.
typedef bool (*OsScan)(void *scanner, const char *bytes, size_t count);

// What a look at a stream's input found.
enum OsLook {
    osLookNeverBlocks,  // a read does not wait here, whatever it finds: a file, or one that fails at once
    osLookScanStopped,  // the scan stopped within the bytes it was given
    osLookThenTheEnd,   // the scan had every byte there is, and the input ends after them
    osLookThenMore,     // the scan had every byte there is so far; more may come
    osLookFull,         // the same, but what holds them is full: more comes only once they are read
    osLookCannot,       // what a read would find cannot be seen without taking it (a terminal, say)
};

// Looks at what the next reads of stream would take, without taking any of
// it: the bytes in the stream's buffer, then those that its file holds, as
// the C library's reads would deliver them, until the scan stops. A file,
// whose reads never wait, is read ahead only where readAheadInFiles asks for
// its bytes, and is osLookScanStopped or osLookThenTheEnd then. The caller
// holds the stream. Each system's source says what it can look into.
OsLook osLookAtInput(FILE *stream, OsScan scan, void *scanner, bool readAheadInFiles);

// Looks at the bytes of the stream's buffer alone, which a read takes without
// asking its file for more: osLookScanStopped where the scan stopped within
// them, osLookThenMore where it had them all (none, maybe), osLookCannot
// where the buffer cannot be looked into. The caller holds the stream.
// (stdio_buffer.cpp, for both systems.)
OsLook osLookAtBuffer(FILE *stream, OsScan scan, void *scanner);

// True if a read of stream would find something at once: a byte, its end or
// an error. The caller holds the stream.
bool osInputIsThere(FILE *stream);

// --- wake: waiting for input -------------------------------------------------

// OsWake is what a call and its reader share so that the reader can sleep
// until its input changes and the call can wake it.

// Makes wake ready for a reader of stream. Where the system cannot give what
// it needs (no descriptor is left, say), the sleeps still end, but at a short
// interval instead of when they should.
void osOpenWake(OsWake *wake, FILE *stream);
void osCloseWake(OsWake *wake);

// On the call: ends the reader's sleep, now or as soon as it next sleeps.
void osWake(OsWake *wake);

// On the reader, before it looks at stream's input: the changes made so far
// are the look's to see, and osSleepUntilInputChanges waits for later ones.
void osForgetInputChanges(FILE *stream, OsWake *wake);

// On the reader: sleeps until stream's input may have changed since the
// last osForgetInputChanges (more bytes came, or its writer went), or until
// osWake. May return sooner.
void osSleepUntilInputChanges(FILE *stream, OsWake *wake);

// On the reader: sleeps until osInputIsThere(stream) would be true, or until
// osWake. May return sooner.
void osSleepUntilInputIsThere(FILE *stream, OsWake *wake);

// On the reader: sleeps until osWake, or until milliseconds pass (-1: no
// limit). May return sooner.
void osSleepUntilWoken(OsWake *wake, int milliseconds);

// Lets other threads run, for a wait of a few instructions on another thread.
void osYield(void);

// Sleeps for milliseconds.
void osPause(int milliseconds);

// --- read: what the line reader meets ----------------------------------------

// Waits until stream's file has something to read; for a read that found
// nothing yet on a file in non-blocking mode.
void osWaitUntilReadable(FILE *stream);

// For a read of stream that met the end of its file: true when that was no
// end but a terminal without line mode that had no byte yet (its read then
// gives none), once the terminal has one; false for an end, a terminal that
// hung up included.
bool osEmptyReadWasAPause(FILE *stream);

// --- guard: the ways a host ends an invocation -------------------------------

// Runs body(context) and returns what it returns. If the host ends the
// invocation while body runs (a host error that unwinds the stack, or a jump
// past it that the system unwinds), onEnded(context) runs on the way out.
// Where the system offers no hook for a jump, nothing runs for it.
void *osRunGuarded(void *(*body)(void *context), void (*onEnded)(void *context), void *context);

// --- stdout: standard output -------------------------------------------------

// Writes text whole to standard output and flushes it, waiting where the
// output takes it only a piece at a time.
void osWriteToStdout(const char *text);

// --- key: the console key ----------------------------------------------------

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
