// The stand-in host's own behaviour that the module relies on: the
// remembered break, and the multibyte search in the current locale.
#include <gtest/gtest.h>

#include "standin/standin.h"
#include "tests/test_support.h"

namespace {

TEST(StandinLoop, ABreakMadeBeforeTheLoopRunsIsRememberedOnce)
{
    standin::resetSeams();
    standin::becomeHostThread();
    tlk_break_event_loop();
    EXPECT_TRUE(standin::breakPending());
    tlk_process_events();
    EXPECT_FALSE(standin::breakPending());
    standin::resetSeams();
}

TEST(StandinMultiByte, FindsSingleByteCharactersOnlyAtCharacterStarts)
{
    const char sjis[] = "\x95\x5c" "a\\b";  // 表, a, backslash, b
    ASSERT_TRUE(useShiftJisLocale());
    EXPECT_EQ(sjis + 3, keMultiByteStrChr(sjis, '\\'));
    EXPECT_EQ(nullptr, keMultiByteStrChr("\x95\x5c", '\\'));
    restoreCLocale();
    EXPECT_EQ(sjis + 1, keMultiByteStrChr(sjis, '\\'));
    EXPECT_EQ(nullptr, keMultiByteStrChr("abc", '\\'));
}

}  // namespace
