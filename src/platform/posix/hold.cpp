// Holding a stream on POSIX systems (see platform.h): the C library's own
// stream lock, tried once.
//
// The thread sanitizer does not see the C library's stream locks, so it
// would take the buffer's bytes, read under the lock and written by another
// thread's read under it, for a race; the annotations tell it what the lock
// orders.
#include "platform/platform.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTREL_THREAD_SANITIZER 1
#endif
#elif defined(__SANITIZE_THREAD__)
#define VANTREL_THREAD_SANITIZER 1
#endif
#if defined(VANTREL_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

static void streamLockTaken(FILE *stream)
{
#if defined(VANTREL_THREAD_SANITIZER)
    __tsan_acquire(stream);
#else
    (void)stream;
#endif
}

static void streamLockReleasing(FILE *stream)
{
#if defined(VANTREL_THREAD_SANITIZER)
    __tsan_release(stream);
#else
    (void)stream;
#endif
}

bool osTryLockStream(FILE *stream, OsStreamHold *)
{
    if (ftrylockfile(stream) != 0)
        return false;
    streamLockTaken(stream);
    return true;
}

void osUnlockStream(FILE *stream, OsStreamHold *)
{
    streamLockReleasing(stream);
    funlockfile(stream);
}
