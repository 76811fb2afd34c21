// The platform layer: the few system services whose calls differ between
// Windows and POSIX systems. The command and input code call only these;
// each system has one source file here that implements them (posix.cpp,
// windows.cpp), and the build compiles the one that fits.
#ifndef VANTREL_PLATFORM_PLATFORM_H
#define VANTREL_PLATFORM_PLATFORM_H

#include <stdint.h>
#include <stdio.h>

#if defined(_WIN32)
typedef unsigned long ThreadExitCode;
#define THREAD_ENTRY __stdcall
typedef void *ThreadHandle;
#else
#include <pthread.h>
typedef void *ThreadExitCode;
#define THREAD_ENTRY
typedef pthread_t ThreadHandle;
#endif

// A function that a new thread runs; it returns 0 as its exit code.
typedef ThreadExitCode(THREAD_ENTRY *ThreadEntry)(void *argument);

// Starts a thread on entry(argument) at once, with the default stack size
// and no attributes. Returns false, with nothing started, when no thread can
// be had.
bool startThread(ThreadEntry entry, void *argument, ThreadHandle *thread);

// Gives up the handle of a started thread without waiting for it: the thread
// runs to its end on its own and leaves nothing behind.
void closeThreadHandle(ThreadHandle thread);

// A wake-up signal: one thread raises it, once, to end another thread's
// waitForInput early. On Linux it is an eventfd; elsewhere there is none,
// and waitForInput does not wait at all.
//
// waitForInput waits until input is there on stream (bytes in the stream's
// buffer or in its file, or its end or an error to report), and then returns
// true, or until wake is raised, and then returns false. Where that cannot be
// told it returns true at once, so that a read simply goes ahead. It consumes
// nothing.
//
// lockStream and unlockStream hold the stream for one thread across several
// reads, so that no other thread's read comes between them.
#if defined(_WIN32)
typedef void *WakeSignal;
inline WakeSignal openWakeSignal(void) { return nullptr; }
inline void raiseWakeSignal(WakeSignal) {}
inline void closeWakeSignal(WakeSignal) {}
// Windows offers no wait that fits a console and a pipe alike.
inline bool waitForInput(FILE *, WakeSignal) { return true; }
inline void lockStream(FILE *stream) { _lock_file(stream); }
inline void unlockStream(FILE *stream) { _unlock_file(stream); }
#else
typedef int WakeSignal;  // a file descriptor, or -1 for none
WakeSignal openWakeSignal(void);
void raiseWakeSignal(WakeSignal wake);
void closeWakeSignal(WakeSignal wake);
bool waitForInput(FILE *stream, WakeSignal wake);
inline void lockStream(FILE *stream) { flockfile(stream); }
inline void unlockStream(FILE *stream) { funlockfile(stream); }
#endif

// What readConsoleKey returns besides a key code (0 to 255).
enum { consoleKeyNoConsole = -1, consoleKeyReadFailed = -2 };

// Waits for one key press at the console, with no echo and no line editing,
// and returns the low byte of its code. One call consumes one code.
int readConsoleKey(void);

#endif
