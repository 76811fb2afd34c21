// Standard output on POSIX systems (see platform.h): the prompt, written
// whole, on a descriptor in non-blocking mode too.
#include "platform/platform.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "platform/posix/internal.h"

static bool nonBlocking(int descriptor)
{
    int flags = fcntl(descriptor, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

static void waitUntilWritable(int descriptor)
{
    struct pollfd watched = {descriptor, POLLOUT, 0};
    pollRetrying(&watched, 1, -1);
}

// Writes all of bytes, waiting whenever the descriptor has no room; stops
// at the first other failure, as a failed stdio write would.
static void writeAllWaiting(int descriptor, const char *bytes, size_t length)
{
    while (length > 0) {
        ssize_t wrote = write(descriptor, bytes, length);
        if (wrote > 0) {
            bytes += wrote;
            length -= (size_t)wrote;
        } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitUntilWritable(descriptor);
        } else if (wrote < 0 && errno != EINTR) {
            return;
        }
    }
}

// On a descriptor in non-blocking mode stdio drops what the file has no room
// for, so the text goes to the descriptor itself, after what stdio holds.
void osWriteToStdout(const char *text)
{
    int descriptor = fileno(stdout);
    if (descriptor < 0 || !nonBlocking(descriptor)) {
        fprintf(stdout, "%s", text);
        fflush(stdout);
        return;
    }
    waitUntilWritable(descriptor);
    fflush(stdout);
    writeAllWaiting(descriptor, text, strlen(text));
}
