// The rules of a line over raw bytes: chunks, NUL bytes, the zero-length
// error, a terminal's CR, what a failure drops, and that the search and the
// gathering agree however the bytes are split into reads.
#include <gtest/gtest.h>

#include <string.h>

#include "input/line_rules.h"
#include "tests/support/test_support.h"

namespace {

// A line gathered from input split at the given places, as reads would
// deliver it: its text (with a marker for its failure) and the bytes that
// were left for the next line.
struct Gathered {
    std::string text;
    std::string rest;
    bool operator==(const Gathered &other) const { return text == other.text && rest == other.rest; }
};

std::ostream &operator<<(std::ostream &out, const Gathered &gathered)
{
    return out << "text '" << gathered.text << "' rest '" << gathered.rest << "'";
}

std::string failureName(ReadStatus status)
{
    switch (status) {
    case readAllocationFailed:
        return "(allocate)";
    case readReallocationFailed:
        return "(reallocate)";
    case readGaveZeroLength:
        return "(zero length)";
    case readOk:
        break;
    }
    return "";
}

// Reads of the input in pieces of at most piece bytes, each first searched on
// a copy of the rules, then gathered in place as a read puts it there; at the
// end of the input the line ends there. What the line's last piece held past
// its end is taken from where it was read, as the line reader keeps it.
Gathered gather(LineRules *rules, const std::string &input, size_t piece)
{
    LineText text = LineText();
    std::string rest;
    size_t at = 0;
    while (!rules->ended && at < input.size()) {
        size_t count = std::min(piece, input.size() - at);
        LineRules search = *rules;
        size_t seen = lineEndWithin(&search, input.data() + at, count);
        EXPECT_TRUE(makeRoom(&text, count));
        char *into = text.bytes + text.length;
        memcpy(into, input.data() + at, count);
        size_t taken = gatherLine(rules, &text, nullptr, count);
        EXPECT_EQ(seen, taken) << "search and gathering differ at " << at;
        EXPECT_EQ(search.ended, rules->ended);
        rest = std::string(into + taken, count - taken);
        at += count;
    }
    if (!rules->ended)
        endLineAtEndOfInput(rules);
    Gathered gathered = {std::string(text.bytes == nullptr ? "" : text.bytes, text.length) +
                             failureName(rules->failure),
                         rest + input.substr(at)};
    releaseLineText(&text);
    return gathered;
}

Gathered gatherFresh(const std::string &input, size_t piece, bool terminal)
{
    LineRules rules = LineRules();
    rules.crEndsLines = terminal;
    startLine(&rules);
    return gather(&rules, input, piece);
}

const std::string zeroLength = "(zero length)";

TEST(LineRules, ALineIsWhatItsChunksKeepWhateverPiecesItComesIn)
{
    const std::string x255(255, 'x'), a100(100, 'a'), b300(300, 'b');
    const struct {
        std::string input;
        bool terminal;
        Gathered expected;
    } cases[] = {
        {"hello\n", false, {"hello\n", ""}},
        {std::string(600, 'x') + "\n", false, {std::string(600, 'x') + "\n", ""}},
        {x255 + "\n", false, {x255 + "\n", ""}},
        {std::string(254, 'x') + "\n", false, {std::string(254, 'x') + "\n", ""}},
        {"\n", false, {"\n", ""}},
        {"", false, {"", ""}},
        {"abc", false, {"abc", ""}},
        {"first\nsecond\n", false, {"first\n", "second\n"}},
        {"abc\r\n", false, {"abc\r\n", ""}},
        // The rest of a chunk behind a NUL is dropped, its line feed too.
        {bytes("ab\0cd\nef\n", 9), false, {"abef\n", ""}},
        {bytes("ab\0cd\n", 6), false, {"ab", ""}},
        {a100 + '\0' + b300 + "\n", false, {a100 + std::string(146, 'b') + "\n", ""}},
        // A chunk that begins with a NUL after a first chunk keeps nothing.
        {x255 + '\0' + "yz\n", false, {x255, ""}},
        {x255 + '\0' + "yz\nmore\n", false, {x255 + "more\n", ""}},
        // A first chunk that keeps nothing is the error, once the rest of the
        // line, to any line feed, is dropped.
        {bytes("\0abc\nnext\n", 10), false, {zeroLength, "next\n"}},
        {'\0' + b300 + "\nnext\n", false, {zeroLength, "next\n"}},
        {'\0' + std::string(600, 'c') + '\0' + "\nnext\n", false, {zeroLength, "next\n"}},
        {bytes("\0", 1), false, {zeroLength, ""}},
        // At a terminal a CR ends a line as a line feed does.
        {"Bob\rnext\n", true, {"Bob\n", "next\n"}},
        {"Bob\rnext\n", false, {"Bob\rnext\n", ""}},
        {"a\r\rb\n", true, {"a\n", "\rb\n"}},
        {bytes("ab\0c\rd\n", 7), true, {"abd\n", ""}},
    };
    for (const auto &c : cases) {
        for (size_t piece : {(size_t)1, (size_t)7, (size_t)255, (size_t)256, c.input.size() + 1}) {
            SCOPED_TRACE(c.input.substr(0, 16) + ", pieces of " + std::to_string(piece));
            EXPECT_EQ(c.expected, gatherFresh(c.input, piece, c.terminal));
        }
    }
}

// A CR LF from a terminal is one line's end, whether the line feed comes in
// the same read, in a later one or in the next call's: the next line does not
// begin with it, but a line feed after anything else is a line of its own.
TEST(LineRules, ATerminalsCrLineFeedIsOneEnd)
{
    for (size_t piece : {(size_t)1, (size_t)3, (size_t)100}) {
        SCOPED_TRACE(piece);
        LineRules rules = LineRules();
        rules.crEndsLines = true;
        startLine(&rules);
        EXPECT_EQ((Gathered{"one\n", "\ntwo\n\n"}), gather(&rules, "one\r\ntwo\n\n", piece));
        startLine(&rules);
        EXPECT_EQ((Gathered{"two\n", "\n"}), gather(&rules, "\ntwo\n\n", piece));
        startLine(&rules);
        EXPECT_EQ((Gathered{"\n", ""}), gather(&rules, "\n", piece));
    }
}

// A failure in the middle of a line drops the rest of it up to any line feed,
// NUL bytes or not, but at most 1 GiB of it: the rest is the next line's.
TEST(LineRules, AFailedLineDropsItsRestBoundedAndEndsWithItsFailure)
{
    LineRules rules = LineRules();
    startLine(&rules);
    LineText text = LineText();
    ASSERT_TRUE(makeRoom(&text, 3));
    memcpy(text.bytes, "abc", 3);
    gatherLine(&rules, &text, nullptr, 3);
    failLine(&rules, &text, readReallocationFailed);
    EXPECT_EQ(nullptr, text.bytes);
    EXPECT_EQ((Gathered{"(reallocate)", "next\n"}), gather(&rules, bytes("de\0f\nnext\n", 10), 4));

    startLine(&rules);
    failLine(&rules, &text, readAllocationFailed);
    const std::string mebibyte(1 << 20, 'e');
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(mebibyte.size(), lineEndWithin(&rules, mebibyte.data(), mebibyte.size())) << i;
        ASSERT_EQ(i == 1023, rules.ended) << i;
    }
    startLine(&rules);
    EXPECT_EQ((Gathered{"e\n", ""}), gather(&rules, "e\n", 2));
}

TEST(LineRules, NoTextGrowsPastWhatASigned32BitLengthDescribes)
{
    LineText text = LineText();
    EXPECT_FALSE(makeRoom(&text, largestLine));
    EXPECT_FALSE(makeRoom(&text, (size_t)-1));
    ASSERT_TRUE(makeRoom(&text, 10));
    EXPECT_GE(text.capacity, (size_t)11);
    EXPECT_EQ('\0', text.bytes[0]);
    releaseLineText(&text);
}

}  // namespace
