// The stand-in host: a small implementation of every host operation that
// the vantrel module calls (host_interface/vantrel_host.h), for the vantrel-host
// program and for the tests, with seams that let a test steer the host.
//
// Its behaviour, where a real host's would be richer:
//  - zubErrMsgIdAndTxt ends the invocation back in invoke(), by default by
//    throwing HostError, or in one of the other ways that hosts use; errors
//    and warnings raised off the host's thread abort the process, since a
//    module must never do that.
//  - The allocator wraps malloc, counts live blocks and requests, can log
//    every request and can be told to fail one. Its blocks live until they
//    are freed, or until the end of the invocation that they were handed
//    out in, as a test chooses. A block that grows keeps
//    room behind the exact size it was given, as real allocators do, and
//    smaller room where the address space is tight; or, as a test chooses,
//    every reallocation moves the block to one of exactly its new size.
//  - Values are character arrays and double arrays. A value that cannot be
//    made for lack of memory raises HOST:outOfMemory, as a real host does.
//  - No host operation lets std::bad_alloc out: each one that allocates
//    reports the failure the way its contract says (null, or a host error).
//  - The event loop runs timer events, events posted from other threads and
//    events due at a time until it is broken; it sleeps on a condition
//    variable while nothing is due. A break made while no loop runs is
//    remembered. An event may run the loop again, nested; the innermost run
//    takes the one pending break (or interrupt), and the outer run goes on
//    waiting once the event returns.
//  - The diary is captured in memory and appended to a file when one is set;
//    a write to the file that fails is kept for the host to tell.
#ifndef VANTREL_STANDIN_STANDIN_H
#define VANTREL_STANDIN_STANDIN_H

#include <functional>
#include <memory>
#include <stddef.h>
#include <stdio.h>
#include <string>
#include <vector>

#include "host_interface/vantrel_host.h"

namespace standin {

struct HostError {
    std::string identifier;
    std::string text;
};

struct Warning {
    std::string identifier;
    std::string text;
};

// --- invocations -----------------------------------------------------------

using ZubEntry = void (*)(int, qyArray *[], int, const qyArray *[]);

void destroyValue(qyArray *value);
struct ValueDeleter {
    void operator()(qyArray *value) const { destroyValue(value); }
};
using Value = std::unique_ptr<qyArray, ValueDeleter>;

struct Outcome {
    bool failed = false;
    HostError error;             // when failed
    std::vector<Value> outputs;  // the output slots, when not failed
};

// Calls entry the way the host does, on the calling thread, which becomes
// the host's thread. Errors come back in the outcome.
Outcome invoke(ZubEntry entry, int outputCount, const std::vector<const qyArray *> &inputs);
// The same with the input values themselves, which stay the caller's.
Outcome invokeWithValues(ZubEntry entry, int outputCount, const std::vector<Value> &inputs);

// How a host error ends an invocation (host_errors.cpp): a C++ exception (the
// default), a structured exception (Windows only), or a longjmp of the C
// runtime. False, with nothing changed, for a style this system lacks.
enum class HostErrorStyle { exception, seh, jump };
bool setHostErrorStyle(HostErrorStyle style);
// The style of that name ("exception", "seh", "jump"); false for another.
bool hostErrorStyleNamed(const std::string &name, HostErrorStyle *style);

// Makes the calling thread the host's: the one thread allowed to raise
// errors and warnings and to run the event loop. invoke() does this itself.
void becomeHostThread();
// While confined (so at the start), every host call but
// tlk_break_event_loop stops the process with "host: CALL called off the
// host's thread" when another thread makes it, as in hosts that file each
// block and value under the call current on their thread: the allocator's
// three calls, qyArrayToString, qyCreateString, qyCreateNumericArray_730,
// qyGetClassCode, voDiaryPrintf and keMultiByteStrChr, besides the errors,
// the warnings and tlk_process_events, which check in every host. Not
// confined, the host is one whose allocator, values, diary and search any
// thread may call. Before any thread has become the host's, every thread is
// off it.
void confineHostCallsToHostThread(bool confined);

// Warnings raised so far, oldest first; each is also printed on standard
// error as "warning: IDENTIFIER: TEXT".
std::vector<Warning> warnings();

// --- values ----------------------------------------------------------------

Value makeCharArray(std::string bytes);
Value makeDouble(double number);
Value makeEmptyDouble();
std::string charBytes(const qyArray *value);
enum class ValueFailure { none, returnNull, raiseError };
// The nth value creation (qyCreateString or qyCreateNumericArray_730) from now on (1 is the next)
// fails once: it returns null, or raises HOST:outOfMemory "Out of memory." through zubErrMsgIdAndTxt.
void failValueCreation(ValueFailure how, long nth = 1);
// 'text' with each quote doubled, [](RxC) for an empty double, or the number.
std::string formatValue(const qyArray *value);
// The same text written to stream, without building it first.
void writeValue(FILE *stream, const qyArray *value);

// --- allocator ---------------------------------------------------------------

struct AllocationRecord {
    enum Kind { calloc, realloc, string } kind;
    size_t size;
};

long liveBlocks();
long allocationRequests();
// The nth request to the allocator from now on (1 is the next) fails once;
// 0 fails none.
void failAllocationRequest(long nth);
// The same for several requests at once ({1, 3}: the next and the third).
void failAllocationRequests(const std::vector<long> &nths);
void setAllocationLogging(bool on);
std::vector<AllocationRecord> allocationLog();
// From now on the system gives the allocator no block larger than bytes
// (its header included), as in a process whose address space is nearly
// full; 0 lifts the limit.
void limitSystemBlocks(size_t bytes);
// How often the allocator has had the system resize or move a block.
long systemResizes();
// From now on (off at the start) every reallocation of a live block to
// another size moves it, as some allocators (the address sanitizer's among
// them) do: a new block of exactly that size, no room behind it, takes the
// bytes that both sizes hold, and the old block is scribbled over and freed,
// so the address returned always differs from the old one. A reallocation
// to the same size leaves the block where it is; one that fails leaves it as
// it was. Each move counts as a system resize.
void setEveryReallocationMoves(bool on);
// How long a block lives: until it is freed (the start), or at most until
// the end of the invocation during which it was handed out, from whichever
// thread it was asked for: invoke() releases every such block still live
// when the entry returns or ends with an error, as hosts that keep a list of
// an invocation's blocks do. blocksReclaimed counts the blocks released so.
enum class BlockLifetime { untilFreed, invocation };
void setBlockLifetime(BlockLifetime lifetime);
long blocksReclaimed();

// --- diary -------------------------------------------------------------------

// The diary is appended to the file at path from now on; empty: to no file.
// The file never takes standard input's, output's or error's descriptor.
// False, with the system's reason in reason, if it cannot be opened.
bool setDiaryFile(const std::string &path, std::string *reason = nullptr);
// The system's error number (errno) of the first write or close of the
// diary file that failed since the file was set, or ENOMEM if the captured
// diary could not take a text; 0 if none did.
int diaryError();
void setDiaryCapture(bool on);  // on at the start; off, diary() stays empty
std::string diary();

// --- event loop --------------------------------------------------------------

void setTimerInterval(int milliseconds);  // 0: no timer events
long timerEventsRun();
double latestTimerLatenessMs();               // the most that a timer event ran late
void postEvent(std::function<void()> event);  // from any thread
// From any thread: the event runs once, on the host's thread, in the first
// loop run at or after milliseconds from now (0: at once), or, if it falls
// due while no loop runs, in the next run, before that run looks at a
// break. An event may run a statement of its own, an invocation nested in
// the one that waits in the loop, as a host's timer or figure callback does;
// events due at the same time run in the order they were posted.
void postEventAfter(int milliseconds, std::function<void()> event);
// Runs the events that fall due, as a host idle at its prompt does, until
// none posted with postEventAfter is left (timer ticks and posted events run
// meanwhile too); the calling thread becomes the host's. A break is left
// pending for the next loop run, and so is an interrupt, which ends the
// wait: false if one did. No host error leaves.
bool idleUntilTimedEventsRan();
long loopRuns();
bool breakPending();
void delayLoopEntry(int milliseconds);  // every loop run sleeps first
void returnLoopEarly(int runs);         // the next runs return at once, unbroken
// Once, the next loop run that lasts this long raises the error.
void raiseFromLoopAfter(int milliseconds, const std::string &identifier, const std::string &text);
// An error raised from inside the loop takes this long to leave it, as a
// host's first exception of a process may take to unwind.
void delayErrorsLeavingLoop(int milliseconds);  // 0: at once
// Every loop run that lasts this long raises HOST:interrupted.
void setInterruptAfter(int milliseconds);  // 0: never
// The run of the loop with this number, counted from the last reset (1 is
// the first), raises HOST:interrupted, as a Ctrl-C pressed just before it.
void interruptInRun(long run);  // 0: none
// An interrupt (Ctrl-C) from any thread: the running loop, or the next one,
// raises HOST:interrupted. takeInterrupt reports and clears a pending one.
void requestInterrupt();
bool takeInterrupt();

// --- threads -----------------------------------------------------------------

// The next count thread starts in the process fail; -1 makes all of them fail.
void failThreadStarts(long count);
// The thread starts that the seam let through to the system and that the
// system made, since the start or the last resetSeams. On POSIX systems the
// seam sees every start in the process, the host's own too; on Windows only
// those of a module passed through it.
long threadStarts();
#if defined(_WIN32)
// On Windows the seam covers the thread starts of a module that has been
// passed here once, after loading it (an HMODULE); false if the module
// imports no CreateThread.
bool passThreadStartsThroughSeam(void *loadedModule);
#endif

// Puts every seam and counter back as at the start, the captured diary and
// the warnings included. The live-block count is left alone.
void resetSeams();

}  // namespace standin

#endif
