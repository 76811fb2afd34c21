// The stand-in host's files on POSIX: the diary is opened on a descriptor
// above standard error's, so that with a standard descriptor closed it never
// takes that descriptor's place.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "standin/internal.h"

namespace standin {

FILE *openDiaryForAppending(const char *path)
{
    int opened = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (opened >= 0 && opened <= 2) {
        int moved = fcntl(opened, F_DUPFD_CLOEXEC, 3);
        int failure = errno;
        close(opened);
        errno = failure;
        opened = moved;
    }
    if (opened < 0)
        return nullptr;
    FILE *file = fdopen(opened, "a");
    if (file == nullptr) {
        int failure = errno;
        close(opened);
        errno = failure;
    }
    return file;
}

}  // namespace standin
