// The stand-in host's event loop. tlk_process_events runs timer events,
// events posted from other threads and events that fall due at a time until
// tlk_break_event_loop is called, sleeping on a condition variable while
// nothing is due. A break made while no loop runs is remembered, so the next
// loop run returns as soon as it has run what is due: each run of the loop,
// however short, gives the host's events their turn, as a host's own loop
// dispatches what is pending before it looks at its break. A pending
// interrupt is raised before a break is honoured, as the user asked for it
// first.
//
// The timer keeps one schedule for the process, from the moment its interval
// was set, as a host's timers do: an event that fell due while no loop ran
// runs, late, at the next loop run, and the ticks it missed are dropped.
//
// Errors that the host raises from inside the loop (an interrupt, or the
// error a test asks for) leave the loop like any host error.
//
// Runs nest, as in a host whose timer or figure callback runs a command
// while a script waits in the loop: an event that the loop runs may call
// tlk_process_events again. There is one pending break and one pending
// interrupt for the process, and the innermost run, the only one that is
// looking, takes them; a run further out goes on once the event that ran the
// inner one returns. Each run has its own deadlines (--interrupt-after, the
// error a test asks for), counted from its own entry, so one that passed
// while an inner run ran is met as soon as the outer run looks again.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "standin/internal.h"
#include "standin/standin.h"

namespace {

using Clock = std::chrono::steady_clock;

struct LoopState {
    std::mutex lock;
    std::condition_variable wake;
    bool breakPending = false;
    bool interruptPending = false;
    std::deque<std::function<void()>> posted;
    // By due time; events due at the same time in the order they were posted.
    std::multimap<Clock::time_point, std::function<void()>> timed;
    long runs = 0;
    int timerMs = 0;
    Clock::time_point timerDue = Clock::time_point::max();
    long timerRuns = 0;
    double latestLatenessMs = 0;
    int entryDelayMs = 0;
    int earlyReturns = 0;
    int interruptAfterMs = 0;
    long interruptRun = 0;  // the run of the loop that an interrupt meets; 0: none
    int errorExitMs = 0;
    bool errorArmed = false;
    long errorArming = 0;  // which arming it is: a run meets only the one it saw at its entry
    int errorAfterMs = 0;
    standin::HostError error;
};

// Never destroyed: a reader thread that has broken the loop may still be
// waking it while the process ends and runs its static destructors.
LoopState &loop = *new LoopState;

const standin::HostError interrupted{"HOST:interrupted", "Interrupted."};

Clock::time_point never() { return Clock::time_point::max(); }

Clock::time_point after(Clock::time_point start, int milliseconds)
{
    return milliseconds > 0 ? start + std::chrono::milliseconds(milliseconds) : never();
}

// The error is copied out before the loop's lock is let go, since another
// thread may change the loop's state from then on.
[[noreturn]] void raiseFromLoop(std::unique_lock<std::mutex> &held, const standin::HostError &error)
{
    standin::setPendingError(error);
    int exitMs = loop.errorExitMs;
    held.unlock();
    if (exitMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(exitMs));
    standin::raisePendingError();
}

// An event runs with the lock let go, since it may post events, break the
// loop or run the loop itself. It is taken off its queue first, so that a
// loop run nested inside it does not run it again.
void runUnlocked(std::unique_lock<std::mutex> &held, std::function<void()> event)
{
    held.unlock();
    event();
    held.lock();
}

void runPostedEvent(std::unique_lock<std::mutex> &held)
{
    std::function<void()> event = std::move(loop.posted.front());
    loop.posted.pop_front();
    runUnlocked(held, std::move(event));
}

Clock::time_point nextTimedDue() { return loop.timed.empty() ? never() : loop.timed.begin()->first; }

void runTimedEvent(std::unique_lock<std::mutex> &held)
{
    std::function<void()> event = std::move(loop.timed.begin()->second);
    loop.timed.erase(loop.timed.begin());
    runUnlocked(held, std::move(event));
}

void runTimerEvent(Clock::time_point now)
{
    double lateMs = std::chrono::duration<double, std::milli>(now - loop.timerDue).count();
    if (lateMs > loop.latestLatenessMs)
        loop.latestLatenessMs = lateMs;
    ++loop.timerRuns;
    const auto interval = std::chrono::milliseconds(loop.timerMs);
    do
        loop.timerDue += interval;
    while (loop.timerDue <= now);
}

// Runs one event that is due, if there is one: a timer tick first, then an
// event due at its time, then a posted event; false if none is due.
bool runOneDueEvent(std::unique_lock<std::mutex> &held)
{
    Clock::time_point now = Clock::now();
    if (now >= loop.timerDue)
        runTimerEvent(now);
    else if (now >= nextTimedDue())
        runTimedEvent(held);
    else if (!loop.posted.empty())
        runPostedEvent(held);
    else
        return false;
    return true;
}

}  // namespace

extern "C" void tlk_process_events(void)
{
    standin::requireHostThread("tlk_process_events");
    std::unique_lock<std::mutex> held(loop.lock);
    if (++loop.runs == loop.interruptRun)
        loop.interruptPending = true;
    if (loop.entryDelayMs > 0) {
        int delay = loop.entryDelayMs;
        held.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        held.lock();
    }
    if (loop.earlyReturns > 0) {
        --loop.earlyReturns;
        return;
    }
    const Clock::time_point entered = Clock::now();
    const Clock::time_point interruptDue = after(entered, loop.interruptAfterMs);
    const Clock::time_point errorDue = loop.errorArmed ? after(entered, loop.errorAfterMs) : never();
    const long errorArming = loop.errorArming;
    for (;;) {
        if (runOneDueEvent(held))
            continue;
        if (loop.interruptPending) {
            loop.interruptPending = false;
            raiseFromLoop(held, interrupted);
        }
        if (loop.breakPending) {
            loop.breakPending = false;
            return;
        }
        Clock::time_point now = Clock::now();
        if (now >= interruptDue)
            raiseFromLoop(held, interrupted);
        // An inner run may have raised the error already; this run then
        // waits for it no more.
        const bool errorStillDue = loop.errorArmed && loop.errorArming == errorArming;
        if (now >= errorDue && errorStillDue) {
            loop.errorArmed = false;
            raiseFromLoop(held, loop.error);
        }
        loop.wake.wait_until(held, std::min({loop.timerDue, nextTimedDue(), interruptDue,
                                             errorStillDue ? errorDue : never()}));
    }
}

extern "C" void tlk_break_event_loop(void)
{
    {
        std::lock_guard<std::mutex> held(loop.lock);
        loop.breakPending = true;
    }
    // Woken after the lock is let go, the loop need not wait for it again.
    loop.wake.notify_all();
}

namespace standin {

void setTimerInterval(int milliseconds)
{
    std::lock_guard<std::mutex> held(loop.lock);
    loop.timerMs = milliseconds;
    loop.timerDue = after(Clock::now(), milliseconds);
}

long timerEventsRun()
{
    std::lock_guard<std::mutex> held(loop.lock);
    return loop.timerRuns;
}

double latestTimerLatenessMs()
{
    std::lock_guard<std::mutex> held(loop.lock);
    return loop.latestLatenessMs;
}

void postEvent(std::function<void()> event)
{
    std::lock_guard<std::mutex> held(loop.lock);
    loop.posted.push_back(std::move(event));
    loop.wake.notify_all();
}

void postEventAfter(int milliseconds, std::function<void()> event)
{
    Clock::time_point due = Clock::now() + std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0);
    std::lock_guard<std::mutex> held(loop.lock);
    loop.timed.emplace(due, std::move(event));
    loop.wake.notify_all();
}

bool idleUntilTimedEventsRan()
{
    becomeHostThread();
    std::unique_lock<std::mutex> held(loop.lock);
    for (;;) {
        if (loop.timed.empty())
            return true;
        if (loop.interruptPending)
            return false;
        if (runOneDueEvent(held))
            continue;
        loop.wake.wait_until(held, std::min(loop.timerDue, nextTimedDue()));
    }
}

long loopRuns()
{
    std::lock_guard<std::mutex> held(loop.lock);
    return loop.runs;
}

bool breakPending()
{
    std::lock_guard<std::mutex> held(loop.lock);
    return loop.breakPending;
}

void delayLoopEntry(int milliseconds)
{
    std::lock_guard<std::mutex> held(loop.lock);
    loop.entryDelayMs = milliseconds;
}

void returnLoopEarly(int runs)
{
    std::lock_guard<std::mutex> held(loop.lock);
    loop.earlyReturns = runs;
}

void raiseFromLoopAfter(int milliseconds, const std::string &identifier, const std::string &text)
{
    std::lock_guard<std::mutex> held(loop.lock);
    loop.errorArmed = true;
    ++loop.errorArming;
    loop.errorAfterMs = milliseconds;
    loop.error = {identifier, text};
}

void setInterruptAfter(int milliseconds)
{
    std::lock_guard<std::mutex> held(loop.lock);
    loop.interruptAfterMs = milliseconds;
}

void interruptInRun(long run)
{
    std::lock_guard<std::mutex> held(loop.lock);
    loop.interruptRun = run;
}

void delayErrorsLeavingLoop(int milliseconds)
{
    std::lock_guard<std::mutex> held(loop.lock);
    loop.errorExitMs = milliseconds;
}

void requestInterrupt()
{
    std::lock_guard<std::mutex> held(loop.lock);
    loop.interruptPending = true;
    loop.wake.notify_all();
}

bool takeInterrupt()
{
    std::lock_guard<std::mutex> held(loop.lock);
    bool pending = loop.interruptPending;
    loop.interruptPending = false;
    return pending;
}

void resetLoopSeams()
{
    // The events dropped are destroyed once the lock is let go, as whatever
    // they hold may take time to let go of.
    std::deque<std::function<void()>> posted;
    std::multimap<Clock::time_point, std::function<void()>> timed;
    std::lock_guard<std::mutex> held(loop.lock);
    loop.posted.swap(posted);
    loop.timed.swap(timed);
    loop.breakPending = false;
    loop.interruptPending = false;
    loop.runs = 0;
    loop.timerMs = 0;
    loop.timerDue = never();
    loop.timerRuns = 0;
    loop.latestLatenessMs = 0;
    loop.entryDelayMs = 0;
    loop.earlyReturns = 0;
    loop.interruptAfterMs = 0;
    loop.interruptRun = 0;
    loop.errorExitMs = 0;
    loop.errorArmed = false;
}

}  // namespace standin
