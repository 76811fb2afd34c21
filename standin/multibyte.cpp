// The stand-in host's multibyte search: steps through a text character by
// character with the C library's multibyte functions in the current
// LC_CTYPE locale, so that in a double-byte encoding the second byte of a
// character is never taken for a character of its own.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "host_interface/vantrel_host.h"
#include "standin/internal.h"

extern "C" char *keMultiByteStrChr(const char *text, int character)
{
    standin::requireHostThreadWhenConfined("keMultiByteStrChr");
    const char target = (char)character;
    mbstate_t state;
    memset(&state, 0, sizeof state);
    const char *at = text;
    while (*at != '\0') {
        if (*at == target)
            return const_cast<char *>(at);
        size_t length = mbrlen(at, MB_LEN_MAX, &state);
        if (length == (size_t)-1 || length == (size_t)-2 || length == 0) {
            // Not a whole valid character: take the byte alone and start over.
            memset(&state, 0, sizeof state);
            length = 1;
        }
        at += length;
    }
    return target == '\0' ? const_cast<char *>(at) : nullptr;
}
