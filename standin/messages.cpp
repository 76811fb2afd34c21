// The stand-in host's errors and warnings, and the check that they, and in
// some hosts every host call, come from the host's own thread.
//
// Errors, warnings and the loop are the host thread's in every host. Some
// hosts file each block of their allocator, and each value, under the
// extension call that is current on the host's thread, so that a call of
// theirs from another thread corrupts them. The stand-in behaves so unless
// it is told otherwise (confineHostCallsToHostThread): every host call but
// tlk_break_event_loop checks the thread that it is made from, so a test
// meets such a call at once rather than as corruption later.
//
// Raising an error copies its identifier and text (host_errors.cpp); a
// warning that cannot be recorded for tests is still shown.
#include <atomic>
#include <mutex>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <thread>

#include "standin/internal.h"
#include "standin/standin.h"

namespace {

std::atomic<std::thread::id> hostThread{};
std::atomic<bool> hostCallsConfined{true};
std::mutex warningLock;
std::vector<standin::Warning> raisedWarnings;

}  // namespace

void standin::becomeHostThread() { hostThread = std::this_thread::get_id(); }

void standin::requireHostThread(const char *call)
{
    if (hostThread.load() != std::this_thread::get_id()) {
        fprintf(stderr, "host: %s called off the host's thread\n", call);
        abort();
    }
}

void standin::confineHostCallsToHostThread(bool confined) { hostCallsConfined = confined; }

void standin::requireHostThreadWhenConfined(const char *call)
{
    if (hostCallsConfined.load())
        requireHostThread(call);
}

void standin::resetHostThreadChecks() { hostCallsConfined = true; }

std::vector<standin::Warning> standin::warnings()
{
    std::lock_guard<std::mutex> hold(warningLock);
    return raisedWarnings;
}

void standin::resetWarnings()
{
    std::lock_guard<std::mutex> hold(warningLock);
    raisedWarnings.clear();
}

extern "C" void zubErrMsgIdAndTxt(const char *identifier, const char *text)
{
    standin::requireHostThread("zubErrMsgIdAndTxt");
    standin::setPendingError(identifier, text);
    standin::raisePendingError();
}

extern "C" void zubWarnMsgIdAndTxt(const char *identifier, const char *text)
{
    standin::requireHostThread("zubWarnMsgIdAndTxt");
    fprintf(stderr, "warning: %s: %s\n", identifier, text);
    std::lock_guard<std::mutex> hold(warningLock);
    try {
        raisedWarnings.push_back({identifier, text});
    } catch (const std::bad_alloc &) {
        // Shown all the same; only the record that tests read is lost.
    }
}
