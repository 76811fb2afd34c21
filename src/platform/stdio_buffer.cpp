// What a stdio stream's buffer holds (see stdio_buffer.h): one version per C
// library, chosen when the module is built.
//  - glibc: the read pointers of its public FILE. A byte pushed back with
//    ungetc lives in a save area of its own, which this cannot look into:
//    any save area makes the answer unknown, so that the wait's read goes
//    ahead and no read counts on finding a whole line there.
//  - musl: __freadptr, which the build finds (VANTREL_HAVE_FREADPTR), or
//    else __freadahead, whose count alone cannot tell a line from its part.
//  - msvcrt: the pointer and count of unread bytes in its public _iobuf.
#include "platform/stdio_buffer.h"

#include <string.h>
#if defined(VANTREL_HAVE_FREADAHEAD) || defined(VANTREL_HAVE_FREADPTR)
#include <stdio_ext.h>
#endif

#include "platform/platform.h"

static OsBufferedInput bufferedBytes(const char *bytes, size_t count)
{
    if (count == 0)
        return osBufferEmpty;
    return memchr(bytes, '\n', count) != nullptr ? osBufferHoldsALine : osBufferHoldsPartOfALine;
}

OsBufferedInput osBufferedInput(FILE *stream)
{
#if defined(__GLIBC__)
    if (stream->_IO_save_base != nullptr)
        return osBufferUnknown;
    const char *unread = stream->_IO_read_ptr;
    return unread < stream->_IO_read_end ? bufferedBytes(unread, (size_t)(stream->_IO_read_end - unread))
                                         : osBufferEmpty;
#elif defined(VANTREL_HAVE_FREADPTR)
    size_t count = 0;
    const char *unread = __freadptr(stream, &count);
    return unread == nullptr ? osBufferEmpty : bufferedBytes(unread, count);
#elif defined(VANTREL_HAVE_FREADAHEAD)
    return __freadahead(stream) > 0 ? osBufferUnknown : osBufferEmpty;
#elif defined(_WIN32) && !defined(_UCRT)
    return stream->_cnt > 0 ? bufferedBytes(stream->_ptr, (size_t)stream->_cnt) : osBufferEmpty;
#else
    (void)stream;
    (void)bufferedBytes;
    return osBufferUnknown;
#endif
}

bool osStreamBufferHoldsALine(FILE *stream) { return osBufferedInput(stream) == osBufferHoldsALine; }
