// Looking at input on POSIX systems (see platform.h): what the next reads of
// a stream would take, without taking any of it. The stream's buffer first,
// since bytes that an earlier read took from the file but left unused are
// out of sight of any look at the file (stdio_buffer.cpp); then the file:
// a pipe or FIFO through tee(2), a stream socket with MSG_PEEK, and a regular
// file, which never keeps a read waiting, with pread where its bytes are
// asked for. Anything else (a terminal, a device) cannot be looked at without
// reading it.
#include "platform/platform.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/internal.h"
#include "platform/stdio_buffer.h"

// A look takes in at most this much of what a descriptor holds at once.
enum { lookBytes = 64 * 1024, lookPiece = 4096 };

// False for a descriptor that poll cannot watch for input: one open for
// writing only never becomes readable, though a read of it fails at once.
static bool watchableForInput(int descriptor)
{
    int flags = fcntl(descriptor, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_WRONLY;
}

// True once every writer of a pipe, or the peer of a socket, has gone: what
// the descriptor holds is then all that it will hold.
static bool writerHasGone(int descriptor)
{
    short gone = POLLHUP | POLLERR;
#if defined(POLLRDHUP)
    gone |= POLLRDHUP;
#endif
    struct pollfd watched = {descriptor, (short)(POLLIN | gone), 0};
    return pollRetrying(&watched, 1, 0) > 0 && (watched.revents & gone) != 0;
}

static int unreadBytes(int descriptor)
{
    int count = 0;
    return ioctl(descriptor, FIONREAD, &count) == 0 && count >= 0 ? count : -1;
}

// What a descriptor that holds bytes has for a read, once the scan has had
// looked of its available bytes and not stopped: fullAt is where a writer
// may be kept waiting for the rest of a line that it cannot write. A writer
// that has gone leaves nothing to wait for, seen or not.
static OsLook afterTheBytes(int descriptor, size_t looked, size_t available, size_t fullAt)
{
    if (writerHasGone(descriptor))
        return osLookThenTheEnd;
    return looked < available || available >= fullAt ? osLookFull : osLookThenMore;
}

// A pipe or a FIFO: tee(2) copies what it holds into a private pipe without
// taking it, and the copy is read and thrown away. A pipe counts as full at
// a quarter of its capacity: the kernel keeps a pipe's bytes in pages, one
// write or more to a page, so a writer can be kept waiting when the pipe
// holds little more than half of what it could.
static OsLook lookIntoPipe(int pipe, int available, OsScan scan, void *scanner)
{
#if defined(__linux__)
    int copy[2];
    if (pipe2(copy, O_CLOEXEC | O_NONBLOCK) != 0)
        return osLookCannot;
    ssize_t teed = tee(pipe, copy[1], (size_t)available, SPLICE_F_NONBLOCK);
    bool stopped = false;
    char piece[lookPiece];
    ssize_t got;
    size_t looked = 0;
    while (!stopped && teed > 0 && (got = read(copy[0], piece, sizeof piece)) > 0) {
        looked += (size_t)got;
        stopped = scan(scanner, piece, (size_t)got);
    }
    close(copy[0]);
    close(copy[1]);
    if (stopped)
        return osLookScanStopped;
    if (teed < 0)
        return osLookCannot;
    int capacity = fcntl(pipe, F_GETPIPE_SZ);
    size_t fullAt = capacity > 0 ? (size_t)capacity / 4 : (size_t)lookBytes / 4;
    return afterTheBytes(pipe, looked, (size_t)available, fullAt);
#else
    (void)pipe, (void)available, (void)scan, (void)scanner;
    return osLookCannot;
#endif
}

// A stream socket: recv with MSG_PEEK, into a block of the module's own.
// Full at a quarter of its receive buffer, which the kernel counts with its
// own overhead.
static OsLook lookIntoSocket(int socket, int available, OsScan scan, void *scanner)
{
    int type = 0, receiveBuffer = 0;
    socklen_t size = sizeof type;
    if (getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM)
        return osLookCannot;
    size = sizeof receiveBuffer;
    if (getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &size) != 0)
        receiveBuffer = lookBytes;
    size_t wanted = (size_t)available < (size_t)lookBytes ? (size_t)available : (size_t)lookBytes;
    char *bytes = static_cast<char *>(malloc(wanted));
    if (bytes == nullptr)
        return osLookCannot;
    ssize_t got = recv(socket, bytes, wanted, MSG_PEEK | MSG_DONTWAIT);
    bool stopped = got > 0 && scan(scanner, bytes, (size_t)got);
    free(bytes);
    if (stopped)
        return osLookScanStopped;
    if (got < 0)
        return osLookCannot;
    return afterTheBytes(socket, (size_t)got, (size_t)available, (size_t)receiveBuffer / 4);
}

// What the descriptor behind the stream's buffer holds: a file never keeps a
// read waiting (nor does one that fails at once), a pipe and a stream socket
// are looked into, and anything else cannot be.
static OsLook lookIntoDescriptor(int descriptor, const struct stat &file, OsScan scan, void *scanner)
{
    bool pipe = S_ISFIFO(file.st_mode), socket = S_ISSOCK(file.st_mode);
    if (!pipe && !socket)
        return osLookCannot;
    int available = unreadBytes(descriptor);
    if (available < 0)
        return osLookCannot;
    if (available == 0)
        return writerHasGone(descriptor) ? osLookThenTheEnd : osLookThenMore;
    return pipe ? lookIntoPipe(descriptor, available, scan, scanner)
                : lookIntoSocket(descriptor, available, scan, scanner);
}

// True if a read of the descriptor returns at once; file is what fstat told,
// or of no type where the read fails at once.
static bool readNeverWaits(int descriptor, struct stat *file)
{
    if (descriptor < 0 || !watchableForInput(descriptor) || fstat(descriptor, file) != 0) {
        file->st_mode = 0;
        return true;
    }
    return S_ISREG(file->st_mode) || S_ISBLK(file->st_mode) || S_ISDIR(file->st_mode);
}

// A regular file's bytes from where the stream's reads have got to, behind
// its buffer, read with pread, which moves nothing.
static OsLook lookAheadInFile(int descriptor, OsScan scan, void *scanner)
{
    off_t at = lseek(descriptor, 0, SEEK_CUR);
    char piece[lookBytes];
    ssize_t got;
    while (at >= 0 && (got = pread(descriptor, piece, sizeof piece, at)) > 0) {
        if (scan(scanner, piece, (size_t)got))
            return osLookScanStopped;
        at += got;
    }
    return at < 0 ? osLookNeverBlocks : osLookThenTheEnd;
}

OsLook osLookAtInput(FILE *stream, OsScan scan, void *scanner, bool readAheadInFiles)
{
    int descriptor = fileno(stream);
    struct stat file;
    bool neverWaits = readNeverWaits(descriptor, &file);
    if (neverWaits && !(readAheadInFiles && descriptor >= 0 && S_ISREG(file.st_mode)))
        return osLookNeverBlocks;
    const char *buffered;
    size_t count;
    if (!osBufferedBytes(stream, &buffered, &count))
        return neverWaits ? osLookNeverBlocks : osLookCannot;
    if (count > 0 && scan(scanner, buffered, count))
        return osLookScanStopped;
    if (neverWaits)
        return lookAheadInFile(descriptor, scan, scanner);
    return lookIntoDescriptor(descriptor, file, scan, scanner);
}

bool osInputIsThere(FILE *stream)
{
    const char *buffered;
    size_t count;
    if (!osBufferedBytes(stream, &buffered, &count) || count > 0)
        return true;
    struct pollfd watched = {fileno(stream), POLLIN, 0};
    return watched.fd < 0 || pollRetrying(&watched, 1, 0) != 0;
}
