// The locale that a fuzz input asks for with its first byte: the C locale,
// UTF-8, or the tests' own Shift_JIS locale (built into the build tree).
#ifndef VANTREL_FUZZ_FUZZ_LOCALE_H
#define VANTREL_FUZZ_FUZZ_LOCALE_H

#include <clocale>
#include <stdint.h>
#include <stdlib.h>

inline void useLocaleFor(uint8_t selector)
{
    static int current = -1;
    int wanted = selector % 3;
    if (wanted == current)
        return;
    static const char *const names[] = {"C", "C.UTF-8", "ja_JP.SJIS"};
    setenv("LOCPATH", VANTREL_TEST_LOCALES, 1);
    if (setlocale(LC_CTYPE, names[wanted]) == nullptr)
        abort();  // a fuzz run in the wrong locale would prove nothing
    current = wanted;
}

#endif
