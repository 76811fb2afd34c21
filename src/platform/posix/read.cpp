// What the line reader meets on POSIX systems (see platform.h): a file in
// non-blocking mode that has nothing yet, and a terminal without line mode
// whose read gives no bytes before its timer ends.
#include "platform/platform.h"

#include <termios.h>

#include "platform/posix/internal.h"

void osWaitUntilReadable(FILE *stream)
{
    struct pollfd watched = {fileno(stream), POLLIN, 0};
    if (watched.fd >= 0)
        pollRetrying(&watched, 1, -1);
}

// A terminal without line mode gives no bytes from a read when none have
// come before its timer (MIN 0) ends; there is no end of input in that mode,
// where Ctrl-D is a key like another. A hangup shows in poll.
bool osEmptyReadWasAPause(FILE *stream)
{
    int descriptor = fileno(stream);
    struct termios settings;
    if (descriptor < 0 || tcgetattr(descriptor, &settings) != 0 || (settings.c_lflag & ICANON) != 0)
        return false;
    struct pollfd watched = {descriptor, POLLIN, 0};
    return pollRetrying(&watched, 1, -1) > 0 && (watched.revents & POLLIN) != 0 &&
           (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}
