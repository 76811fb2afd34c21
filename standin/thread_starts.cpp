// The stand-in host's count of thread starts that must fail, which each
// system's seam (threads_posix.cpp, threads_windows.cpp) asks before it lets
// a start go on to the system, and its count of the starts that the system
// then made.
#include <atomic>

#include "standin/internal.h"
#include "standin/standin.h"

namespace {

std::atomic<long> failingStarts{0};  // -1: every start fails
std::atomic<long> madeStarts{0};

}  // namespace

bool standin::threadStartMustFail()
{
    long left = failingStarts.load();
    while (left != 0) {
        if (left < 0 || failingStarts.compare_exchange_weak(left, left - 1))
            return true;
    }
    return false;
}

void standin::failThreadStarts(long count) { failingStarts = count; }

void standin::countThreadStart() { madeStarts.fetch_add(1); }

long standin::threadStarts() { return madeStarts.load(); }

void standin::resetThreadSeams()
{
    failingStarts = 0;
    madeStarts = 0;
}
