// Reading standard input without waiting on POSIX systems (see platform.h).
//
// A read takes what the C library's stream buffer holds first (bytes that an
// earlier stdio read left unused), then what the descriptor holds, by its
// kind, and never what follows the current line where it can help it, since
// whoever reads standard input next (the host's own prompt, say) is owed
// those bytes:
//  - a pipe or FIFO is looked into with tee(2), which copies its bytes into
//    a pipe of the module's own without taking them; the line's bytes are
//    then taken from the pipe by splicing them into /dev/null. A pipe whose
//    writer writes packets (O_DIRECT) gives only whole packets to a read, so
//    there the packets that hold the line are read whole. Without tee (a
//    system other than Linux, or a build that asks for the portable paths)
//    a pipe is read a byte at a time;
//  - a stream socket is looked into with MSG_PEEK;
//  - a regular file is read ahead, and what a read took past the line's end
//    is given back with lseek;
//  - a terminal in line mode is read once it has a line, which its read never
//    goes past; one without line mode a byte at a time;
//  - a datagram socket and a device are read as they give: a datagram whole,
//    a device 4 KiB at a time.
// Every read is made only once poll says that it will not wait, since the
// descriptor's blocking mode belongs to whoever shares it. The stream's lock
// is held throughout, so that no other thread's stdio read comes between.
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/internal.h"
#include "platform/stdio_buffer.h"

#if defined(__linux__) && !defined(VANTREL_PORTABLE_POSIX)
#define VANTREL_HAVE_TEE 1
#endif

// What one read of a device takes at most.
enum { deviceReadBytes = 4096 };

// The most bytes that one read takes a byte at a time before it lets its
// caller look at the time.
enum { bytesReadOneByOne = 1024 };

// The largest packet that a pipe's writer makes: a write larger than this is
// split into packets of it.
enum { largestPacket = 4096 };

// The most that one look into a pipe takes in. A look that empties a full
// pipe at once makes its writer and the call take turns, each waiting for
// the other; a smaller one leaves the writer room to go on while the call
// reads, and a long line from a pipe then comes as fast as a plain read's.
enum { pipeLookBytes = 16 * 1024 };

// --- the stream's lock -------------------------------------------------------

// The thread sanitizer does not see the C library's stream locks, so it
// would take the buffer's bytes, read under the lock and written by another
// thread's read under it, for a race; the annotations tell it what the lock
// orders.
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

static bool tryLockStream(FILE *stream)
{
    if (ftrylockfile(stream) != 0)
        return false;
#if defined(VANTREL_THREAD_SANITIZER)
    __tsan_acquire(stream);
#endif
    return true;
}

static void unlockStream(FILE *stream)
{
#if defined(VANTREL_THREAD_SANITIZER)
    __tsan_release(stream);
#endif
    funlockfile(stream);
}

// --- what the descriptor is ---------------------------------------------------

enum InputKind {
    closedInput,
    fileInput,
    pipeInput,
    streamSocketInput,
    packetSocketInput,
    lineTerminal,
    keyTerminal,
    deviceInput
};

static InputKind socketKind(int descriptor)
{
    int type = 0;
    socklen_t size = sizeof type;
    if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &size) != 0)
        return deviceInput;
    return type == SOCK_STREAM ? streamSocketInput : packetSocketInput;
}

static InputKind terminalKind(int descriptor)
{
    struct termios settings;
    if (tcgetattr(descriptor, &settings) != 0)
        return deviceInput;
    return (settings.c_lflag & ICANON) != 0 ? lineTerminal : keyTerminal;
}

// A descriptor open for writing only fails every read at once, as does one
// that is not open: both are the end.
static InputKind kindOf(int descriptor)
{
    struct stat file;
    int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY || fstat(descriptor, &file) != 0)
        return closedInput;
    if (S_ISREG(file.st_mode) || S_ISBLK(file.st_mode) || S_ISDIR(file.st_mode))
        return fileInput;
    if (S_ISFIFO(file.st_mode))
        return pipeInput;
    if (S_ISSOCK(file.st_mode))
        return socketKind(descriptor);
    if (S_ISCHR(file.st_mode))
        return terminalKind(descriptor);
    return deviceInput;
}

bool osStdinIsATerminal(void)
{
    struct termios settings;
    return tcgetattr(STDIN_FILENO, &settings) == 0;
}

// --- reads ----------------------------------------------------------------------

static OsRead readOf(OsReadOutcome outcome, size_t count) { return {outcome, count}; }

// What a read that gave got says: bytes, the end, or nothing yet (a
// non-blocking descriptor, or a signal that the host handles).
static OsRead outcomeOf(ssize_t got)
{
    if (got > 0)
        return readOf(osReadSome, (size_t)got);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return readOf(osReadNothingYet, 0);
    return readOf(osReadTheEnd, 0);
}

static ssize_t readRetrying(int descriptor, char *into, size_t count)
{
    ssize_t got;
    while ((got = read(descriptor, into, count)) < 0 && errno == EINTR) {
    }
    return got;
}

// True when a read of the descriptor would not wait: it has bytes, its end or
// an error.
static bool readable(int descriptor)
{
    struct pollfd watched = {descriptor, POLLIN, 0};
    return pollRetrying(&watched, 1, 0) > 0;
}

static int bytesWaiting(int descriptor)
{
    int count = 0;
    return ioctl(descriptor, FIONREAD, &count) == 0 && count > 0 ? count : 0;
}

// Reads a byte at a time while a byte is there, up to the line's end.
static OsRead readByteByByte(int descriptor, char *into, size_t room, OsLineEnd lineEnd, void *search)
{
    size_t count = 0;
    size_t most = room < (size_t)bytesReadOneByOne ? room : (size_t)bytesReadOneByOne;
    bool ended = false;
    while (!ended && count < most && readable(descriptor)) {
        ssize_t got = readRetrying(descriptor, into + count, 1);
        if (got != 1)
            return count > 0 ? readOf(osReadSome, count) : outcomeOf(got);
        lineEnd(search, into + count++, 1, &ended);
    }
    return count > 0 ? readOf(osReadSome, count) : readOf(osReadNothingYet, 0);
}

static OsRead readFile(int descriptor, char *into, size_t room, OsLineEnd lineEnd, void *search)
{
    OsRead read = outcomeOf(readRetrying(descriptor, into, room));
    if (read.outcome != osReadSome)
        return read;
    bool ended = false;
    size_t line = lineEnd(search, into, read.count, &ended);
    // A file that cannot be sought keeps what was read past the line in the
    // count, for the caller to keep.
    if (line < read.count && lseek(descriptor, -(off_t)(read.count - line), SEEK_CUR) >= 0)
        read.count = line;
    return read;
}

static OsRead readStreamSocket(int descriptor, char *into, size_t room, OsLineEnd lineEnd, void *search)
{
    ssize_t peeked;
    while ((peeked = recv(descriptor, into, room, MSG_PEEK | MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    if (peeked <= 0)
        return outcomeOf(peeked);
    bool ended = false;
    size_t line = lineEnd(search, into, (size_t)peeked, &ended);
    ssize_t got;
    while ((got = recv(descriptor, into, line, MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    return outcomeOf(got);
}

// A datagram comes whole or not at all; one larger than room asks for room.
static OsRead readPacketSocket(int descriptor, char *into, size_t room)
{
    ssize_t size;
    while ((size = recv(descriptor, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    if (size > (ssize_t)room)
        return readOf(osReadNeedsRoom, (size_t)size);
    ssize_t got;
    while ((got = recv(descriptor, into, room, MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    return outcomeOf(got);
}

static OsRead readTerminal(int descriptor, InputKind kind, char *into, size_t room, OsLineEnd lineEnd,
                           void *search)
{
    if (!readable(descriptor))
        return readOf(osReadNothingYet, 0);
    if (kind == keyTerminal)
        return readByteByByte(descriptor, into, room, lineEnd, search);
    OsRead read = outcomeOf(readRetrying(descriptor, into, room));
    return read;
}

static OsRead readDevice(int descriptor, char *into, size_t room)
{
    if (!readable(descriptor))
        return readOf(osReadNothingYet, 0);
    size_t most = room < (size_t)deviceReadBytes ? room : (size_t)deviceReadBytes;
    return outcomeOf(readRetrying(descriptor, into, most));
}

// --- a pipe ---------------------------------------------------------------------

#if defined(VANTREL_HAVE_TEE)
// Kept clear of the standard streams' descriptors: with standard input
// closed, a new descriptor would otherwise become file 0 and stand in for it.
static int clearOfStandardStreams(int descriptor)
{
    if (descriptor < 0 || descriptor > 2)
        return descriptor;
    int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    close(descriptor);
    return moved;
}

// The module's own pipe, as large as standard input's so that a look takes
// in all that it holds, and /dev/null; false where the pipe cannot be had.
static bool openCopy(OsStdin *place, int input)
{
    if (place->copy[0] < 0) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        place->copy[0] = clearOfStandardStreams(ends[0]);
        place->copy[1] = clearOfStandardStreams(ends[1]);
        place->sink = clearOfStandardStreams(open("/dev/null", O_WRONLY | O_CLOEXEC));
    }
    int size = fcntl(input, F_GETPIPE_SZ), copySize = fcntl(place->copy[1], F_GETPIPE_SZ);
    if (size > copySize)
        fcntl(place->copy[1], F_SETPIPE_SZ, size);
    return place->copy[0] >= 0 && place->copy[1] >= 0;
}

// Takes count bytes that a look has seen from the pipe: into /dev/null, or
// read again over the copy where there is no sink. Returns how many it took,
// count unless the pipe gave out first.
static size_t takeFromPipe(OsStdin *place, int pipe, char *into, size_t count)
{
    size_t taken = 0;
    while (taken < count) {
        size_t left = count - taken;
        ssize_t moved = place->sink >= 0
                            ? splice(pipe, nullptr, place->sink, nullptr, left, SPLICE_F_NONBLOCK)
                            : readRetrying(pipe, into + taken, left);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0)
            break;
        taken += (size_t)moved;
    }
    return taken;
}

// A writer of packets: the packets that hold the line are read whole, each
// read giving one, and what the last holds past the line's end is in the
// count.
static OsRead readPackets(int pipe, char *into, size_t room, OsLineEnd lineEnd, void *search)
{
    size_t count = 0;
    bool ended = false;
    while (!ended && room - count >= (size_t)largestPacket && bytesWaiting(pipe) > 0) {
        ssize_t got = readRetrying(pipe, into + count, room - count);
        if (got <= 0)
            break;
        lineEnd(search, into + count, (size_t)got, &ended);
        count += (size_t)got;
    }
    return count > 0 ? readOf(osReadSome, count) : readOf(osReadNothingYet, 0);
}

// Empties the module's pipe after a look.
static void emptyCopy(OsStdin *place, char *into, size_t room)
{
    while (bytesWaiting(place->copy[0]) > 0 && readRetrying(place->copy[0], into, room) > 0) {
    }
}

// Looks into the pipe through the copy; where the copy's read gives less than
// it holds, the writer writes packets.
static OsRead lookIntoPipe(OsStdin *place, int pipe, size_t waiting, char *into, size_t room,
                           OsLineEnd lineEnd, void *search)
{
    size_t wanted = waiting < room ? waiting : room;
    wanted = wanted < (size_t)pipeLookBytes ? wanted : (size_t)pipeLookBytes;
    ssize_t teed = tee(pipe, place->copy[1], wanted, SPLICE_F_NONBLOCK);
    if (teed <= 0)
        return readByteByByte(pipe, into, room, lineEnd, search);
    ssize_t got = readRetrying(place->copy[0], into, (size_t)teed);
    bool packets = got >= 0 && got < teed;
    emptyCopy(place, into, room);
    if (got <= 0)
        return readOf(osReadNothingYet, 0);
    if (packets)
        return readPackets(pipe, into, room, lineEnd, search);
    bool ended = false;
    size_t taken = takeFromPipe(place, pipe, into, lineEnd(search, into, (size_t)got, &ended));
    return taken > 0 ? readOf(osReadSome, taken) : readOf(osReadNothingYet, 0);
}
#endif

static OsRead readPipe(OsStdin *place, int pipe, char *into, size_t room, OsLineEnd lineEnd, void *search)
{
    size_t waiting = (size_t)bytesWaiting(pipe);
    // An empty pipe is readable once its writer has gone, and its read then
    // gives the end; a byte that came in the meantime is taken alone.
    if (waiting == 0)
        return readable(pipe) ? outcomeOf(readRetrying(pipe, into, 1)) : readOf(osReadNothingYet, 0);
#if defined(VANTREL_HAVE_TEE)
    if (openCopy(place, pipe))
        return lookIntoPipe(place, pipe, waiting, into, room, lineEnd, search);
#else
    (void)place;
#endif
    return readByteByByte(pipe, into, room, lineEnd, search);
}

// --- the stream's buffer ----------------------------------------------------------

// The bytes that the stream's buffer holds, up to the line's end, which a
// read takes without asking the file for more; a byte that cannot be seen in
// a piece is taken on its own.
static size_t takeBuffered(FILE *stream, char *into, size_t room, OsLineEnd lineEnd, void *search)
{
    size_t count = 0;
    bool ended = false;
    while (!ended && count < room && osBufferedCount(stream) > 0) {
        const char *piece;
        size_t seen = osBufferedPiece(stream, &piece);
        if (seen == 0) {
            int byte = getc_unlocked(stream);
            if (byte == EOF)
                break;
            into[count] = (char)byte;
            lineEnd(search, into + count++, 1, &ended);
            continue;
        }
        if (seen > room - count)
            seen = room - count;
        size_t wanted = lineEnd(search, piece, seen, &ended);
        count += fread_unlocked(into + count, 1, wanted, stream);
    }
    return count;
}

// --- the read -------------------------------------------------------------------

void osOpenStdin(OsStdin *place)
{
    place->copy[0] = place->copy[1] = -1;
    place->sink = -1;
    place->opened = true;
}

void osCloseStdin(OsStdin *place)
{
    const int opened[] = {place->copy[0], place->copy[1], place->sink};
    for (int descriptor : opened)
        if (descriptor >= 0)
            close(descriptor);
    osOpenStdin(place);
    place->opened = false;
}

static OsRead readDescriptor(OsStdin *place, char *into, size_t room, OsLineEnd lineEnd, void *search)
{
    int descriptor = fileno(stdin);
    InputKind kind = descriptor < 0 ? closedInput : kindOf(descriptor);
    switch (kind) {
    case closedInput:
        return readOf(osReadTheEnd, 0);
    case fileInput:
        return readFile(descriptor, into, room, lineEnd, search);
    case pipeInput:
        return readPipe(place, descriptor, into, room, lineEnd, search);
    case streamSocketInput:
        return readStreamSocket(descriptor, into, room, lineEnd, search);
    case packetSocketInput:
        return readPacketSocket(descriptor, into, room);
    case lineTerminal:
    case keyTerminal:
        return readTerminal(descriptor, kind, into, room, lineEnd, search);
    case deviceInput:
        break;
    }
    return readDevice(descriptor, into, room);
}

OsRead osReadStdinNow(OsStdin *place, char *into, size_t room, OsLineEnd lineEnd, void *search)
{
    if (!tryLockStream(stdin))
        return readOf(osReadHeldElsewhere, 0);
    size_t buffered = takeBuffered(stdin, into, room, lineEnd, search);
    OsRead read =
        buffered > 0 ? readOf(osReadSome, buffered) : readDescriptor(place, into, room, lineEnd, search);
    unlockStream(stdin);
    return read;
}

OsRead osReadStdinWaiting(OsStdin *, OsWake *, char *, size_t) { return readOf(osReadTheEnd, 0); }

bool osWaitForStdinFor(OsStdin *, int64_t microseconds)
{
    struct pollfd watched = {fileno(stdin), POLLIN, 0};
    if (watched.fd < 0)
        return true;
#if defined(__linux__) && !defined(VANTREL_PORTABLE_POSIX)
    struct timespec timeout = {(time_t)(microseconds / 1000000), (long)(microseconds % 1000000) * 1000};
    int ready;
    while ((ready = ppoll(&watched, 1, &timeout, nullptr)) < 0 && errno == EINTR) {
    }
    return ready > 0;
#else
    return pollRetrying(&watched, 1, (int)((microseconds + 999) / 1000)) > 0;
#endif
}

void osWaitForStdin(OsStdin *)
{
    struct pollfd watched = {fileno(stdin), POLLIN, 0};
    if (watched.fd >= 0)
        pollRetrying(&watched, 1, -1);
}
