// Prompt escape translation (see prompt_escapes.h).
//
// The translation compacts the text with two cursors: bytes are copied down
// to the write position as the search moves on, so a prompt costs time in
// proportion to its length however many escapes it holds. Every search
// starts right after the last escape it handled, so a character that a
// translation produced never begins another escape: "\\n" becomes a
// backslash followed by n.
#include "command/prompt_escapes.h"

#include <string.h>

#include "host_interface/vantrel_host.h"

// Pairs of escape letter and the character it stands for, in lookup order,
// closed by an end marker whose letter and character are both NUL.
static const char escapeTable[][2] = {
    {'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'},
    {'t', '\t'}, {'v', '\v'}, {'0', '\0'}, {'\\', '\\'}, {'\0', '\0'},
};

bool lookupEscape(char letter, char *out)
{
    if (out == nullptr)
        return false;
    size_t entry = 0;
    while (escapeTable[entry][0] != letter && escapeTable[entry][0] != '\0')
        ++entry;
    if (escapeTable[entry][0] != letter)
        return false;
    *out = escapeTable[entry][1];
    return true;
}

void translatePromptEscapes(char *text)
{
    char *written = text;  // end of the translated part
    char *unread = text;   // start of the part still to be searched
    char *backslash;
    while ((backslash = keMultiByteStrChr(unread, '\\')) != nullptr) {
        size_t plain = (size_t)(backslash - unread);
        memmove(written, unread, plain);
        written += plain;
        char letter = backslash[1];
        char translated;
        if (lookupEscape(letter, &translated)) {
            *written++ = translated;
            // A NUL letter is the text's end: there is no letter to skip.
            unread = backslash + (letter == '\0' ? 1 : 2);
        } else {
            *written++ = '\\';
            unread = backslash + 1;
        }
    }
    memmove(written, unread, strlen(unread) + 1);
}
