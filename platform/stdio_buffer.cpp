// What a stdio stream's buffer holds (see stdio_buffer.h): one version per C
// library, chosen when the module is built.
//  - glibc: the read pointers of its public FILE. A byte pushed back with
//    ungetc lives in a save area of its own; any save area counts as input,
//    to be on the safe side.
//  - musl: its __freadahead, which the build finds (VANTREL_HAVE_FREADAHEAD).
//  - msvcrt: the count of unread bytes in its public _iobuf.
#include "platform/stdio_buffer.h"

#if defined(VANTREL_HAVE_FREADAHEAD)
#include <stdio_ext.h>
#endif

OsBufferedInput osBufferedInput(FILE *stream)
{
#if defined(__GLIBC__)
    bool holds = stream->_IO_read_ptr < stream->_IO_read_end || stream->_IO_save_base != nullptr;
    return holds ? osBufferHoldsInput : osBufferEmpty;
#elif defined(VANTREL_HAVE_FREADAHEAD)
    return __freadahead(stream) > 0 ? osBufferHoldsInput : osBufferEmpty;
#elif defined(_WIN32) && !defined(_UCRT)
    return stream->_cnt > 0 ? osBufferHoldsInput : osBufferEmpty;
#else
    (void)stream;
    return osBufferUnknown;
#endif
}
