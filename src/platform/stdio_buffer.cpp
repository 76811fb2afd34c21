// What a stdio stream's buffer holds (see stdio_buffer.h): one version per C
// library, chosen when the module is built.
//  - glibc: the read pointers of its public FILE. A byte pushed back with
//    ungetc lives in a save area of its own, which this cannot look into:
//    any save area makes the bytes unknown, so that no look counts on them.
//  - musl: __freadptr, which the build finds (VANTREL_HAVE_FREADPTR), or
//    else __freadahead, whose count alone cannot show the bytes.
//  - msvcrt: the pointer and count of unread bytes in its public _iobuf.
#include "platform/stdio_buffer.h"

#include "platform/platform.h"

#if defined(VANTREL_HAVE_FREADAHEAD) || defined(VANTREL_HAVE_FREADPTR)
#include <stdio_ext.h>
#endif

bool osBufferedBytes(FILE *stream, const char **bytes, size_t *count)
{
    *bytes = nullptr;
    *count = 0;
#if defined(__GLIBC__)
    if (stream->_IO_save_base != nullptr)
        return false;
    if (stream->_IO_read_ptr < stream->_IO_read_end) {
        *bytes = stream->_IO_read_ptr;
        *count = (size_t)(stream->_IO_read_end - stream->_IO_read_ptr);
    }
    return true;
#elif defined(VANTREL_HAVE_FREADPTR)
    *bytes = __freadptr(stream, count);
    if (*bytes == nullptr)
        *count = 0;
    return true;
#elif defined(VANTREL_HAVE_FREADAHEAD)
    return __freadahead(stream) == 0;
#elif defined(_WIN32) && !defined(_UCRT)
    if (stream->_cnt > 0) {
        *bytes = stream->_ptr;
        *count = (size_t)stream->_cnt;
    }
    return true;
#else
    (void)stream;
    return false;
#endif
}

OsLook osLookAtBuffer(FILE *stream, OsScan scan, void *scanner)
{
    const char *buffered;
    size_t count;
    if (!osBufferedBytes(stream, &buffered, &count))
        return osLookCannot;
    return count > 0 && scan(scanner, buffered, count) ? osLookScanStopped : osLookThenMore;
}
