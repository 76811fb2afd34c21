// The stand-in host's seam for thread starts on POSIX systems. The host
// library defines pthread_create, which comes before the C library's in the
// process's symbol lookup, so a module's thread start passes through here;
// when a test has asked for it, the start fails as it would when the system
// has no thread to give, and otherwise goes on to the C library and is
// counted once made.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include "standin/internal.h"
#include "standin/standin.h"

namespace {

using PthreadCreate = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

}  // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*entry)(void *),
                              void *argument)
{
    if (standin::threadStartMustFail())
        return EAGAIN;
    static const PthreadCreate next = (PthreadCreate)dlsym(RTLD_NEXT, "pthread_create");
    int started = next(thread, attributes, entry, argument);
    if (started == 0)
        standin::countThreadStart();
    return started;
}
