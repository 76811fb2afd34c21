// The stand-in host's seam for thread starts on POSIX systems. The host
// library defines pthread_create, which comes before the C library's in the
// process's symbol lookup, so a module's thread start passes through here;
// when a test has asked for it, the start fails as it would when the system
// has no thread to give, and otherwise goes on to the C library.
#include <atomic>
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include "standin/internal.h"
#include "standin/standin.h"

namespace {

std::atomic<long> failingStarts{0};

using PthreadCreate = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

bool startMustFail()
{
    long left = failingStarts.load();
    while (left != 0) {
        if (left < 0 || failingStarts.compare_exchange_weak(left, left - 1))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                              void *(*entry)(void *), void *argument)
{
    if (startMustFail())
        return EAGAIN;
    static const PthreadCreate next = (PthreadCreate)dlsym(RTLD_NEXT, "pthread_create");
    return next(thread, attributes, entry, argument);
}

void standin::failThreadStarts(long count) { failingStarts = count; }

void standin::resetThreadSeams() { failingStarts = 0; }
