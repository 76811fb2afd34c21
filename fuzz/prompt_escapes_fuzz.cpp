// Fuzzes translatePromptEscapes against a reference model that carries out
// the translation step by step as described for it: find a backslash
// character by character in the text's encoding, overwrite it with the
// escape's character, move everything behind the letter one place to the
// left, and search again from the letter's position. Same bytes out, same
// length, no allocation.
//
// Input: a locale selector byte (C, UTF-8, Shift_JIS), then the prompt; the
// prompt ends at its first NUL, as a converted prompt does.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "command/prompt_escapes.h"
#include "fuzz/fuzz_locale.h"
#include "standin/standin.h"

namespace {

// Position of the first backslash from start on, stepping through whole
// characters of the current locale; an invalid or incomplete sequence counts
// as one byte and starts the stepping afresh. npos at the terminating NUL.
size_t findBackslash(const std::string &text, size_t start)
{
    mbstate_t state{};
    size_t at = start;
    while (text[at] != '\0') {
        if (text[at] == '\\')
            return at;
        size_t length = mbrlen(&text[at], text.size() - at, &state);
        if (length == (size_t)-1 || length == (size_t)-2 || length == 0) {
            state = mbstate_t{};
            length = 1;
        }
        at += length;
    }
    return std::string::npos;
}

bool escapeFor(char letter, char *character)
{
    const char *letters = "abfnrtv0\\";
    const char characters[] = {'\a', '\b', '\f', '\n', '\r', '\t', '\v', '\0', '\\'};
    if (letter == '\0') {
        *character = '\0';  // the end marker: a backslash at the very end
        return true;
    }
    const char *found = strchr(letters, letter);
    if (found == nullptr)
        return false;
    *character = characters[found - letters];
    return true;
}

// The text with its terminating NUL, translated.
std::string translatedByModel(std::string text)
{
    size_t backslash = findBackslash(text, 0);
    while (backslash != std::string::npos) {
        size_t letterAt = backslash + 1;
        char letter = text[letterAt];
        char character;
        if (escapeFor(letter, &character)) {
            text[backslash] = character;
            if (letter != '\0')
                text.erase(letterAt, 1);
        }
        backslash = letterAt < text.size() ? findBackslash(text, letterAt) : std::string::npos;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    standin::becomeHostThread();  // the multibyte search is the host's
    useLocaleFor(data[0]);
    std::string prompt(reinterpret_cast<const char *>(data + 1), size - 1);
    prompt = prompt.substr(0, prompt.find('\0'));
    std::string expected = translatedByModel(prompt + '\0');

    // The prompt in a block of its exact size, so a read or write past its
    // end is caught.
    char *text = static_cast<char *>(malloc(prompt.size() + 1));
    memcpy(text, prompt.c_str(), prompt.size() + 1);
    long requests = standin::allocationRequests();
    translatePromptEscapes(text);
    if (standin::allocationRequests() != requests)
        abort();
    // The model's text ends where the translation's final NUL must be.
    if (memcmp(text, expected.data(), expected.size()) != 0)
        abort();
    free(text);
    return 0;
}
