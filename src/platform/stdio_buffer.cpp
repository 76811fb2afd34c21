// What a stdio stream's buffer holds (see stdio_buffer.h): one version per C
// library, chosen when the module is built.
//  - glibc: the read pointers of its public FILE. A byte pushed back with
//    ungetc beyond what the buffer held puts the stream into a backup area,
//    behind which the rest of the main area waits: both are counted.
//  - musl: __freadahead for the count and __freadptr for the piece, which the
//    build finds (VANTREL_HAVE_FREADAHEAD, VANTREL_HAVE_FREADPTR).
//  - msvcrt: the pointer and count of unread bytes in its public _iobuf.
#include "platform/stdio_buffer.h"

#if defined(VANTREL_HAVE_FREADAHEAD) || defined(VANTREL_HAVE_FREADPTR)
#include <stdio_ext.h>
#endif

size_t osBufferedCount(FILE *stream)
{
#if defined(__GLIBC__)
    size_t count = stream->_IO_read_ptr < stream->_IO_read_end
                       ? (size_t)(stream->_IO_read_end - stream->_IO_read_ptr)
                       : 0;
    // _IO_IN_BACKUP: the main area's rest lies in the save pointers.
    if ((stream->_flags & 0x100) != 0 && stream->_IO_save_end > stream->_IO_save_base)
        count += (size_t)(stream->_IO_save_end - stream->_IO_save_base);
    return count;
#elif defined(VANTREL_HAVE_FREADAHEAD)
    return __freadahead(stream);
#elif defined(_WIN32) && !defined(_UCRT)
    return stream->_cnt > 0 ? (size_t)stream->_cnt : 0;
#else
    (void)stream;
    return 0;
#endif
}

size_t osBufferedPiece(FILE *stream, const char **bytes)
{
    *bytes = nullptr;
#if defined(__GLIBC__)
    if (stream->_IO_read_ptr >= stream->_IO_read_end)
        return 0;
    *bytes = stream->_IO_read_ptr;
    return (size_t)(stream->_IO_read_end - stream->_IO_read_ptr);
#elif defined(VANTREL_HAVE_FREADPTR)
    size_t count = 0;
    *bytes = __freadptr(stream, &count);
    if (*bytes == nullptr)
        count = 0;
    return count;
#elif defined(_WIN32) && !defined(_UCRT)
    if (stream->_cnt <= 0)
        return 0;
    *bytes = stream->_ptr;
    return (size_t)stream->_cnt;
#else
    (void)stream;
    return 0;
#endif
}
