// The platform layer: the few system services whose calls differ between
// Windows and POSIX systems, behind one interface of the module's own types.
// The command and input code call only these. Each system has a folder of
// its own, posix/ and windows/, with one source per concern, named as the
// sections below are (threads, stdin, wake, guard, stdout, key), and the
// build compiles the folder that fits; stdio_buffer.cpp looks into the C
// library's stream buffer for both.
//
// Every function here is prefixed os, so that a call into the platform layer
// reads as one wherever it is made.
#ifndef VANTREL_PLATFORM_PLATFORM_H
#define VANTREL_PLATFORM_PLATFORM_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// The records that callers keep, laid out by each system: OsThread, OsStdin,
// OsWake.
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

// Starts a thread on entry(argument) at once, with a small stack of its own
// and none of the host's asynchronous signals; false, with nothing started,
// when no thread can be had. Where the system lets a thread let go of the
// module in the step that ends it (Windows), the thread holds the module
// loaded until it ends and nothing is kept of it; elsewhere *thread is kept
// for osJoinThread, which the module's unloading waits in.
bool osStartThread(OsThreadEntry entry, void *argument, OsThread *thread);

// Waits until a thread that osStartThread started has ended, where it is
// kept; at once otherwise.
void osJoinThread(OsThread *thread);

// The last step of a thread started by osStartThread: its entry returns what
// this returns.
OsThreadResult osEndThread(void);

// --- stdin: reading standard input without waiting ---------------------------

// Given bytes that a read would take, in order, returns how many of them
// belong to the current line: up to and including the byte where it ends,
// setting *ended, or all of them. It may be given the bytes in pieces; once
// the line has ended, none belongs to it.
typedef size_t (*OsLineEnd)(void *search, const char *bytes, size_t count, bool *ended);

// How a read of standard input ended.
enum OsReadOutcome {
    osReadSome,           // count bytes, more may follow
    osReadTheEnd,         // the end of the input, or a read that failed: no bytes
    osReadNothingYet,     // nothing to read now; a read would wait
    osReadHeldElsewhere,  // another thread holds the stream: try again soon
    osReadNeedsRoom,      // what is there comes only whole, in count bytes at least
    osReadOnlyByWaiting,  // this input gives nothing without a read that waits (osReadStdinWaiting)
};

struct OsRead {
    OsReadOutcome outcome;
    size_t count;
};

// Makes stdin ready for reads (nothing is opened until a read needs it) and
// lets go of what it opened.
void osOpenStdin(OsStdin *stdinPlace);
void osCloseStdin(OsStdin *stdinPlace);

// True when standard input is a terminal, where a CR ends a line.
bool osStdinIsATerminal(void);

// Reads, without waiting, what standard input holds now into into (room
// bytes, 1 at least): first what the C library's stream buffer holds, then
// what its file holds, and never past the end of the current line, which
// lineEnd(search, ...) finds: what can be looked at before it is taken (a
// pipe, a stream socket, a file) is looked at first; what cannot is read a
// byte at a time (a terminal without line mode) or as it comes, a line of a
// terminal in line mode, a datagram or a device's read whole, the count then
// taking in what follows the line's end. Each system's source says what it
// looks into.
OsRead osReadStdinNow(OsStdin *stdinPlace, char *into, size_t room, OsLineEnd lineEnd, void *search);

// Reads standard input where osReadStdinNow said osReadOnlyByWaiting: waits
// in the read until the input gives something, its end or an error. Before
// the read begins, osWake on wake (given, or null) ends the wait with
// osReadNothingYet; a read that has begun is not ended. Windows only;
// elsewhere every input can be read without waiting.
OsRead osReadStdinWaiting(OsStdin *stdinPlace, OsWake *wake, char *into, size_t room);

// Waits until a read of standard input would find something, its end or an
// error: for a call that cannot have a reader thread.
void osWaitForStdin(OsStdin *stdinPlace);

// Waits up to microseconds for a read of standard input to find something;
// true if it would. Where the system cannot wait on the input so briefly,
// false at once.
bool osWaitForStdinFor(OsStdin *stdinPlace, int64_t microseconds);

// --- wake: the reader's sleeps and the call's wake ---------------------------

// Makes wake ready for a reader that sleeps on it, and lets go of it. Where
// the system cannot give what it needs (no descriptor is left, say), the
// sleeps still end, but at a short interval instead of when they should.
void osOpenWake(OsWake *wake);
void osCloseWake(OsWake *wake);

// Ends the reader's sleep, now or as soon as it next sleeps.
void osWake(OsWake *wake);

// Sleeps until osWake or until milliseconds pass (-1: no limit); true if
// woken. May return sooner.
bool osSleepUntilWoken(OsWake *wake, int milliseconds);

// Sleeps until a read of standard input would find something, or osWake, or
// milliseconds pass (-1: no limit); true if the input has something. May
// return sooner.
bool osSleepUntilStdinOrWoken(OsWake *wake, OsStdin *stdinPlace, int milliseconds);

// True if a read of standard input would find something now.
bool osStdinHasSomething(OsStdin *stdinPlace);

// A clock that only goes forward, in microseconds.
int64_t osNowMicroseconds(void);

// Sleeps for milliseconds.
void osPause(int milliseconds);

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

// Key presses that a key read had to read past its own, in order: each is
// the next key read's, which takes it without waiting. A byte that could not
// go on the key press before it begins one, which is read whole at once, so
// that none of it is left in the terminal for a line.
enum { osKeptKeysMost = 16 };
struct OsKeptKeys {
    char text[osKeptKeysMost][osLongestKeyText];
    int length[osKeptKeysMost];
    int count;
};

// Waits for one key press at the console, with no echo and no line editing,
// stores its text into text (room for osLongestKeyText bytes; no NUL is
// added) and returns the text's length, 1 at least. Each system's source
// says what the text of a key is; one call takes one key press: the first of
// kept, if it holds any, and key presses that this read has to read past its
// own are added to kept. Where standard input is the console that the key
// comes from, the reader's reads of it (osReadStdinWaiting on stdinPlace)
// and the key read never take each other's input.
int osReadConsoleKey(char *text, OsKeptKeys *kept, OsStdin *stdinPlace);

#endif
