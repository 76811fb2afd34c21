// The stand-in host's own behaviour that the module relies on: the
// remembered break, the multibyte search in the current locale, blocks that
// keep room behind their exact size (smaller room where the system has
// little), values shown without a copy, and the seam for value creation.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "standin/standin.h"
#include "tests/support/test_support.h"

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

std::string patternOfLength(size_t length)
{
    std::string text(length, ' ');
    for (size_t at = 0; at < length; ++at)
        text[at] = (char)('a' + (at * 7 + length) % 26);
    return text;
}

TEST(StandinAllocator, ABlockResizedStepByStepKeepsItsBytesAndLogsTheExactSizes)
{
    standin::resetSeams();
    const long live = standin::liveBlocks();
    standin::setAllocationLogging(true);
    char *text = static_cast<char *>(qyCalloc(2, 1));
    ASSERT_NE(nullptr, text);
    text[0] = 'q';
    std::string previous = "q";
    std::vector<size_t> sizes = {2};
    // Steps of a byte stay inside the block's room, the jumps leave it, and
    // the fall to 3 bytes gives most of the block back.
    for (size_t size : {3, 4, 5, 300, 301, 70000, 3, 4, 100000}) {
        text = static_cast<char *>(qyRealloc(text, size));
        ASSERT_NE(nullptr, text);
        size_t kept = std::min(previous.size(), size - 1);
        EXPECT_EQ(previous.substr(0, kept), std::string(text, kept)) << "resized to " << size;
        previous = patternOfLength(size - 1);
        memcpy(text, previous.c_str(), size);
        sizes.push_back(size);
    }
    standin::failAllocationRequest(1);
    EXPECT_EQ(nullptr, qyRealloc(text, 100001));
    EXPECT_EQ(previous, std::string(text)) << "a failed request leaves the block as it was";
    sizes.push_back(100001);
    std::vector<standin::AllocationRecord> log = standin::allocationLog();
    ASSERT_EQ(sizes.size(), log.size());
    for (size_t at = 0; at < sizes.size(); ++at)
        EXPECT_EQ(sizes[at], log[at].size) << "request " << at;
    EXPECT_EQ(live + 1, standin::liveBlocks());
    qyFree(text);
    EXPECT_EQ(live, standin::liveBlocks());
    standin::resetSeams();
}

// A text grown chunk by chunk where the system gives no block above 4 MiB,
// as in a 32-bit process whose address space is nearly full: the reserves
// shrink instead of falling to exact sizes, so the block is moved a few
// dozen times on its way to the limit, not once every few chunks; at the
// limit the request fails and leaves the block whole.
TEST(StandinAllocator, ABlockGrowsCheaplyUpToTheSystemsLimitAndThenFails)
{
    standin::resetSeams();
    const long live = standin::liveBlocks();
    const size_t limit = 4 << 20;
    standin::limitSystemBlocks(limit);
    auto byteAt = [](size_t at) { return (char)('a' + at % 23); };
    size_t size = 256;
    char *text = static_cast<char *>(qyCalloc(size, 1));
    ASSERT_NE(nullptr, text);
    for (size_t at = 0; at < size; ++at)
        text[at] = byteAt(at);
    for (;;) {
        char *grown = static_cast<char *>(qyRealloc(text, size + 255));
        if (grown == nullptr)
            break;
        text = grown;
        for (size_t at = size; at < size + 255; ++at)
            text[at] = byteAt(at);
        size += 255;
    }
    EXPECT_GT(size, limit - 1024) << "the last chunks still found room";
    EXPECT_LT(standin::systemResizes(), 60);
    EXPECT_EQ(nullptr, qyRealloc(text, size + 255)) << "and fail again";
    size_t wrong = 0;
    for (size_t at = 0; at < size; ++at)
        wrong += text[at] != byteAt(at);
    EXPECT_EQ(0u, wrong);
    qyFree(text);
    EXPECT_EQ(live, standin::liveBlocks());
    standin::resetSeams();
}

// The seam for value creation: the chosen one fails once, the way asked.
TEST(StandinValues, TheChosenValueCreationFailsOnceAsAsked)
{
    standin::resetSeams();
    standin::becomeHostThread();
    const int32_t empty[2] = {0, 0};
    standin::failValueCreation(standin::ValueFailure::returnNull, 2);
    standin::Value first(qyCreateString("one"));
    standin::Value second(qyCreateNumericArray_730(2, empty, qyDoubleClass, qyReal));
    standin::Value third(qyCreateString("three"));
    EXPECT_EQ("one", standin::charBytes(first.get()));
    EXPECT_EQ(nullptr, second.get());
    EXPECT_EQ("three", standin::charBytes(third.get()));

    standin::failValueCreation(standin::ValueFailure::raiseError);
    try {
        standin::Value never(qyCreateString("four"));
        ADD_FAILURE() << "no error raised";
    } catch (const standin::HostError &error) {
        EXPECT_EQ("HOST:outOfMemory", error.identifier);
        EXPECT_EQ("Out of memory.", error.text);
    }
    standin::failValueCreation(standin::ValueFailure::returnNull);
    standin::resetSeams();
    standin::Value after(qyCreateString("five"));
    EXPECT_NE(nullptr, after.get()) << "the reset lifts the seam";
}

TEST(StandinValues, AValueWrittenToAStreamIsTheTextThatFormatValueGives)
{
    std::vector<standin::Value> values;
    for (const char *text : {"", "plain", "'", "it's", "'quoted'", "a''b'"})
        values.push_back(standin::makeCharArray(text));
    values.push_back(standin::makeDouble(2.5));
    values.push_back(standin::makeEmptyDouble());
    for (const standin::Value &value : values) {
        char *written = nullptr;
        size_t length = 0;
        FILE *stream = open_memstream(&written, &length);
        ASSERT_NE(nullptr, stream);
        standin::writeValue(stream, value.get());
        fclose(stream);
        EXPECT_EQ(standin::formatValue(value.get()), std::string(written, length));
        free(written);
    }
    EXPECT_EQ("'a''''b'''", standin::formatValue(values[5].get()));
    EXPECT_EQ("''''", standin::formatValue(values[2].get()));
}

}  // namespace
