// The escape table and the in-place translation of a prompt's escapes.
#include <gtest/gtest.h>

#include <string.h>

#include "command/prompt_escapes.h"
#include "tests/support/test_support.h"

namespace {

// The visible prompt after translation: the bytes up to its NUL.
std::string translated(const std::string &prompt)
{
    std::string buffer = prompt;
    translatePromptEscapes(&buffer[0]);
    return buffer.c_str();
}

// Every byte as the letter after a backslash. The escape letters give what
// the same escape means in C, as the compiler makes it here, and the NUL
// letter (a backslash that ends the text) gives NUL; every other byte gives
// nothing and leaves out as it was.
TEST(LookupEscape, EachByteGivesTheCharacterOfItsEscapeOrNothing)
{
    const std::string letters("abfnrtv0\\\0", 10);
    const std::string meanings("\a\b\f\n\r\t\v\0\\\0", 10);
    for (int byte = 0; byte < 256; ++byte) {
        const char letter = (char)byte, untouched = (char)~byte;  // never the letter itself
        char out = untouched;
        size_t escape = letters.find(letter);
        if (escape == std::string::npos) {
            EXPECT_FALSE(lookupEscape(letter, &out)) << byte;
            EXPECT_EQ(untouched, out) << byte;
        } else {
            EXPECT_TRUE(lookupEscape(letter, &out)) << byte;
            EXPECT_EQ(meanings[escape], out) << byte;
        }
    }
}

TEST(LookupEscape, ANullOutTakesNothing) { EXPECT_FALSE(lookupEscape('n', nullptr)); }

TEST(TranslatePromptEscapes, TranslatesEscapesInPlace)
{
    const struct {
        std::string prompt, expected;
    } cases[] = {
        {"a\\tb", "a\tb"},
        {"\\\\n", "\\n"},  // a backslash pair, then a plain n
        {"Done\\n", "Done\n"},
        {"plain text, 100%", "plain text, 100%"},
        {"\\\\\\t", "\\\t"},   // three backslashes and t
        {"\\\\\\\\", "\\\\"},  // four backslashes become two
        {"\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v"},
        {"\\q and \\N stay", "\\q and \\N stay"},
        {"\\\\\\q", "\\\\q"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, translated(c.prompt)) << c.prompt;
}

TEST(TranslatePromptEscapes, TrailingBackslashBecomesTheEnd)
{
    char text[] = "end\\";
    translatePromptEscapes(text);
    EXPECT_STREQ("end", text);
}

TEST(TranslatePromptEscapes, BackslashZeroEndsTheVisiblePromptButScanningGoesOn)
{
    char text[] = "ab\\0c\\td";
    translatePromptEscapes(text);
    EXPECT_STREQ("ab", text);
    EXPECT_EQ(0, memcmp("ab\0c\td", text, 7));
}

TEST(TranslatePromptEscapes, ManyEscapesInALongPromptStayLinear)
{
    // Half a million escapes: a shift of the tail per escape would take
    // minutes here; the compacting pass takes milliseconds.
    std::string prompt;
    for (int i = 0; i < 500000; ++i)
        prompt += "\\\\";
    EXPECT_EQ(std::string(500000, '\\'), translated(prompt));
}

TEST(TranslatePromptEscapes, ASecondByte5CInShiftJisIsNoBackslash)
{
    // 表 is 0x95 0x5C in Shift_JIS.
    const std::string hyou = "\x95\x5c";
    ASSERT_TRUE(useShiftJisLocale()) << "the Shift_JIS locale in " << shiftJisLocaleDirectory();
    EXPECT_EQ(hyou + "n", translated(hyou + "n"));
    EXPECT_EQ(hyou + "\n", translated(hyou + "\\n"));
    EXPECT_EQ("\\" + hyou, translated("\\\\" + hyou));
    restoreCLocale();
    // In the C locale every byte is a character of its own.
    EXPECT_EQ("\x95\n", translated(hyou + "n"));
}

}  // namespace
