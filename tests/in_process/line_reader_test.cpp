// The line reader over streams made in the test: chunks, the growth of the
// text and its exact size at the end, NUL bytes, the end of the stream,
// allocation failures and what they leave of their line, an end of input that
// is not the end of the stream, and the search for where a read will end.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include "input/line_reader.h"
#include "standin/standin.h"
#include "tests/support/test_support.h"

namespace {

class LineReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin::resetSeams();
        standin::becomeHostThread();
        standin::setAllocationLogging(true);
    }
    void TearDown() override
    {
        qyFree(text);
        releaseLineText(&line);
        if (stream != nullptr)
            fclose(stream);
        EXPECT_EQ(0, standin::liveBlocks());
        standin::resetSeams();
    }
    FILE *open(const std::string &data)
    {
        if (stream != nullptr)
            fclose(stream);
        input = data;
        stream = fmemopen(&input[0], input.size(), "r");
        return stream;
    }
    std::vector<size_t> blockSizes()
    {
        std::vector<size_t> sizes;
        for (const standin::AllocationRecord &record : standin::allocationLog())
            sizes.push_back(record.size);
        return sizes;
    }
    // The text of the line read so far, and the line emptied.
    std::string taken()
    {
        std::string read = line.bytes == nullptr ? "(null)" : std::string(line.bytes, line.length);
        releaseLineText(&line);
        return read;
    }
    std::string input = std::string(1, '\0');
    FILE *stream = nullptr;
    char *text = nullptr;
    LineText line = hostLineText(nullptr);
    ReadStatus status = readOk;
};

// The host's text of a line that takes several chunks: twice the block when
// a chunk does not fit, then exactly the line and its NUL at the end.
TEST_F(LineReader, ReadsOneLineInChunksAndEndsWithTheTextsExactSize)
{
    const struct {
        std::string input;
        int32_t length;
        std::string text;
        std::vector<size_t> blocks;
    } cases[] = {
        {"hello\n", 6, "hello\n", {7}},
        {std::string(600, 'x') + "\n", 601, std::string(600, 'x') + "\n", {256, 512, 1024, 602}},
        {std::string(255, 'x') + "\n", 256, std::string(255, 'x') + "\n", {256, 512, 257}},
        {std::string(254, 'x') + "\n", 255, std::string(254, 'x') + "\n", {256}},
        {"\n", 1, "\n", {2}},
        {"abc", 3, "abc", {4}},
        {"abc\r\n", 5, "abc\r\n", {6}},
        // The rest of a chunk behind a NUL is dropped, its line feed too.
        {bytes("ab\0cd\nef\n", 9), 5, "abef\n", {3, 6}},
        {bytes("ab\0cd\n", 6), 2, "ab", {3}},
        {std::string(100, 'a') + '\0' + std::string(300, 'b') + "\n",
         247,
         std::string(100, 'a') + std::string(146, 'b') + "\n",
         {101, 248}},
        // A chunk that begins with a NUL after a first chunk adds nothing.
        {std::string(255, 'x') + '\0' + "yz\n", 255, std::string(255, 'x'), {256}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input.substr(0, 20));
        standin::setAllocationLogging(true);
        EXPECT_EQ(c.length, readInputLine(open(c.input), &text));
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(c.text, std::string(text));
        EXPECT_EQ(c.blocks, blockSizes());
        qyFree(text);
        text = nullptr;
    }
}

// A text of the module's own memory asks nothing of the host while the line
// is read; the host's text is made once, at its exact size, when it is taken.
TEST_F(LineReader, ATextInItsOwnMemoryBecomesOneHostBlockOfItsExactSize)
{
    const std::string longLine = std::string(100000, 'o') + "\n";
    line = ownLineText();
    EXPECT_EQ((int32_t)longLine.size(), readLineWithoutRaising(open(longLine + "next\n"), &line, &status));
    EXPECT_EQ(readOk, status);
    EXPECT_TRUE(blockSizes().empty());
    EXPECT_EQ(0, standin::liveBlocks());
    char *hostText = takeHostText(&line);
    ASSERT_NE(nullptr, hostText);
    EXPECT_EQ(longLine, std::string(hostText));
    EXPECT_EQ(std::vector<size_t>{longLine.size() + 1}, blockSizes());
    qyFree(hostText);

    // No host block for it: the line goes, and taking it says allocate.
    line = ownLineText();
    readLineWithoutRaising(stream, &line, &status);
    standin::failAllocationRequest(1);
    try {
        takeLineOrRaise(&line, 5, status, &text);
        ADD_FAILURE() << "no error";
    } catch (const standin::HostError &error) {
        EXPECT_EQ("VANTREL failed to allocate input string.", error.text);
    }
    EXPECT_EQ(nullptr, text);
}

TEST_F(LineReader, StreamAtItsEndGivesZeroAndLeavesTheSlot)
{
    EXPECT_EQ(0, readInputLine(open(""), &text));
    EXPECT_EQ(nullptr, text);
    EXPECT_TRUE(blockSizes().empty());
}

TEST_F(LineReader, LeavesTheNextLineInTheStream)
{
    FILE *lines = open("first\nsecond\n");
    EXPECT_EQ(6, readInputLine(lines, &text));
    EXPECT_STREQ("first\n", text);
    qyFree(text);
    text = nullptr;
    EXPECT_EQ(7, readInputLine(lines, &text));
    EXPECT_STREQ("second\n", text);
}

TEST_F(LineReader, AppendsToTextAlreadyInTheSlot)
{
    text = (char *)qyCalloc(4, 1);
    memcpy(text, "xyz", 3);
    standin::setAllocationLogging(true);
    EXPECT_EQ(6, readInputLine(open("ab\n"), &text));
    EXPECT_STREQ("xyzab\n", text);
    EXPECT_EQ((std::vector<size_t>{8, 7}), blockSizes());
    // At the end of the stream the result is 0 and the text stays.
    EXPECT_EQ(0, readInputLine(stream, &text));
    EXPECT_STREQ("xyzab\n", text);
}

TEST_F(LineReader, MissingStreamOrSlotGivesMinusOne)
{
    EXPECT_EQ(-1, readLineWithoutRaising(nullptr, &line, &status));
    EXPECT_EQ(-1, readLineWithoutRaising(open("a\n"), nullptr, &status));
    EXPECT_EQ(-1, readInputLine(nullptr, &text));
    EXPECT_EQ(-1, readInputLine(stream, nullptr));
    EXPECT_EQ(nullptr, text);
}

TEST_F(LineReader, ReportsFailuresWithoutRaisingAndKeepsWhatWasRead)
{
    standin::failAllocationRequest(1);
    EXPECT_EQ(0, readLineWithoutRaising(open("hello\n"), &line, &status));
    EXPECT_EQ(readAllocationFailed, status);
    EXPECT_EQ("(null)", taken());

    standin::failAllocationRequests({2, 3});  // twice the block, then the exact size
    readLineWithoutRaising(open(std::string(600, 'x') + "\n"), &line, &status);
    EXPECT_EQ(readReallocationFailed, status);
    EXPECT_EQ(std::string(255, 'x'), taken());

    EXPECT_EQ(0, readLineWithoutRaising(open(bytes("\0abc\n", 5)), &line, &status));
    EXPECT_EQ(readGaveZeroLength, status);
}

// Twice the block cannot be had where the address space is nearly full: the
// exact size is asked for before the read fails.
TEST_F(LineReader, AGrowthThatCannotDoubleTakesTheExactSize)
{
    standin::failAllocationRequest(3);  // 256, 512, then 1024 fails
    EXPECT_EQ(601, readLineWithoutRaising(open(std::string(600, 'x') + "\n"), &line, &status));
    EXPECT_EQ(readOk, status);
    EXPECT_EQ((std::vector<size_t>{256, 512, 1024, 602}), blockSizes());
}

TEST_F(LineReader, RaisesFailuresWithTheirIdentifiersAndReleasesTheText)
{
    const struct {
        std::string input;
        std::vector<long> failingRequests;
        std::string identifier, message;
    } cases[] = {
        {"hello\n",
         {1},
         "TOVRIK:vantrel:failedToAllocateInputString",
         "VANTREL failed to allocate input string."},
        {std::string(600, 'x') + "\n",
         {3, 4},
         "TOVRIK:vantrel:failedToAllocateInputString",
         "VANTREL failed to reallocate input string."},
        {bytes("\0abc\n", 5),
         {},
         "TOVRIK:vantrel:zeroLengthOutputBuffer",
         "VANTREL internal error: zero length output buffer"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        standin::failAllocationRequests(c.failingRequests);
        try {
            readInputLine(open(c.input), &text);
            ADD_FAILURE() << "no error";
        } catch (const standin::HostError &error) {
            EXPECT_EQ(c.identifier, error.identifier);
            EXPECT_EQ(c.message, error.text);
        }
        EXPECT_EQ(nullptr, text);
        EXPECT_EQ(0, standin::liveBlocks());
    }
}

// A failed read takes the rest of its line with it and nothing of the next:
// the line ends where its line feed truly is, a NUL byte before it or not.
TEST_F(LineReader, AFailedReadDropsTheRestOfItsLineAndNoMore)
{
    const std::string longLine = std::string(600, 'x') + "\n";  // chunks of 255, 255, 91
    const struct {
        std::string input;
        std::vector<long> failingRequests;
        ReadStatus status;
        std::string next;
    } cases[] = {
        {"hello\nnext\n", {1}, readAllocationFailed, "next\n"},
        {longLine + "next\n", {2, 3}, readReallocationFailed, "next\n"},
        {longLine + "next\n", {3, 4}, readReallocationFailed, "next\n"},
        {bytes("x\0y\nnext\n", 9), {1}, readAllocationFailed, "next\n"},
        {bytes("\0abc\nnext\n", 10), {}, readGaveZeroLength, "next\n"},
        {std::string(600, 'x'), {2, 3}, readReallocationFailed, "(null)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input.substr(0, 12) + " failing " + std::to_string(c.failingRequests.size()));
        standin::failAllocationRequests(c.failingRequests);
        FILE *lines = open(c.input);
        readLineWithoutRaising(lines, &line, &status);
        EXPECT_EQ(c.status, status);
        releaseLineText(&line);
        readLineWithoutRaising(lines, &line, &status);
        EXPECT_EQ(readOk, status);
        EXPECT_EQ(c.next, taken());
    }
}

// A read that its caller stops wanting keeps nothing more and drops the rest
// of its line, so that the next read begins with the next line.
TEST_F(LineReader, AReadNoLongerWantedDropsTheRestOfItsLine)
{
    int chunksWanted = 2;
    auto wanted = [](void *left) { return --*static_cast<int *>(left) >= 0; };
    line = ownLineText();
    EXPECT_EQ(510, readLineWhileWanted(open(std::string(2000, 'w') + "\nnext\n"), &line, &status, wanted,
                                       &chunksWanted));
    EXPECT_EQ(readGivenUp, status);
    EXPECT_EQ(std::string(510, 'w'), taken());
    line = ownLineText();
    readLineWithoutRaising(stream, &line, &status);
    EXPECT_EQ("next\n", taken());
}

// A source whose reads give its pieces in turn; an empty piece is an end of
// input that the next read goes on after, as Ctrl-D on a terminal is.
struct PieceSource {
    std::vector<std::string> pieces;
    size_t next = 0;
    unsigned long long endless = 0;  // with no pieces: bytes of 'x' given so far
};

ssize_t readNextPiece(void *cookie, char *buffer, size_t size)
{
    PieceSource *source = static_cast<PieceSource *>(cookie);
    if (source->pieces.empty()) {
        memset(buffer, 'x', size);
        source->endless += size;
        return (ssize_t)size;
    }
    if (source->next >= source->pieces.size())
        return 0;
    const std::string &piece = source->pieces[source->next++];
    size_t count = std::min(size, piece.size());
    memcpy(buffer, piece.data(), count);
    return (ssize_t)count;
}

FILE *openPieces(PieceSource *source)
{
    cookie_io_functions_t functions = {readNextPiece, nullptr, nullptr, nullptr};
    return fopencookie(source, "r", functions);
}

TEST_F(LineReader, AnEndOfInputEndsOneReadOnly)
{
    PieceSource source{{"one\n", "", "two\n", "abc", "", ""}};
    stream = openPieces(&source);
    std::vector<std::string> lines;
    for (int read = 0; read < 5; ++read) {
        int32_t length = readInputLine(stream, &text);
        lines.push_back(length == 0 ? "(end)" : std::string(text));
        qyFree(text);
        text = nullptr;
    }
    EXPECT_EQ((std::vector<std::string>{"one\n", "(end)", "two\n", "abc", "(end)"}), lines);
}

// A line that never ends cannot turn a failed read into one that never ends:
// what is dropped of it is bounded.
TEST_F(LineReader, WhatAFailedReadDropsOfAnEndlessLineIsBounded)
{
    PieceSource source;
    stream = openPieces(&source);
    setvbuf(stream, nullptr, _IOFBF, 1 << 16);
    standin::failAllocationRequest(1);
    EXPECT_EQ(0, readLineWithoutRaising(stream, &line, &status));
    EXPECT_EQ(readAllocationFailed, status);
    const unsigned long long gibibyte = 1ULL << 30;
    EXPECT_GE(source.endless, gibibyte);
    EXPECT_LE(source.endless, gibibyte + (1 << 17));
}

// Where the search says a read ends, for every prefix of an input: found
// exactly once the prefix holds all that a read of the whole input takes,
// unless that read ran to the input's end, which the search cannot see.
void expectSearchAgreesWithTheReader(const std::string &data)
{
    std::string copy = data.empty() ? std::string(1, '\0') : data;
    FILE *stream = fmemopen(&copy[0], data.size(), "r");
    LineText line = ownLineText();
    ReadStatus status;
    readLineWithoutRaising(stream, &line, &status);
    releaseLineText(&line);
    bool ranToTheEnd = feof(stream) != 0;
    size_t taken = (size_t)ftell(stream);
    fclose(stream);
    for (size_t prefix = 0; prefix <= data.size(); ++prefix) {
        LineEndSearch search;
        startLineEndSearch(&search);
        // Fed in two pieces, split anywhere, as a look takes them.
        size_t split = prefix / 3;
        bool found = searchForLineEnd(&search, data.data(), split) ||
                     searchForLineEnd(&search, data.data() + split, prefix - split);
        ASSERT_EQ(!ranToTheEnd && taken <= prefix, found) << "prefix " << prefix << " of " << data.size();
        if (found) {
            ASSERT_EQ(taken, search.seen) << "prefix " << prefix;
        }
    }
}

TEST(LineEndSearch, FindsWhereAReadOfTheLineReaderEnds)
{
    const std::string cases[] = {
        "abc\n",
        "abc",
        bytes("ab\0cd\nef\n", 9),  // the NUL drops the first line feed
        bytes("\0abc\nx\n", 8),    // a first chunk that begins with NUL ends at any line feed
        bytes("x\n\0y\n", 5),      // a second line that would, but is not this read's
        std::string(254, 'a') + "\n",
        std::string(255, 'a') + "\n",          // the line feed alone in the second chunk
        std::string(255, 'a') + '\0' + "b\n",  // a NUL that begins the second chunk
        std::string(100, 'a') + '\0' + std::string(300, 'b') + "\n",
        std::string(300, 'a') + '\0' + "\n" + std::string(10, 'c') + "\n",
        bytes("\0\0\0", 3),
    };
    for (const std::string &data : cases) {
        SCOPED_TRACE(data.substr(0, 12));
        expectSearchAgreesWithTheReader(data);
    }
    // And inputs made of the bytes that matter, from a fixed seed.
    unsigned seed = 12345;
    for (int round = 0; round < 200; ++round) {
        std::string data;
        size_t length = (seed = seed * 1103515245 + 12345) % 700;
        for (size_t i = 0; i < length; ++i) {
            seed = seed * 1103515245 + 12345;
            unsigned pick = (seed >> 16) % 100;
            data += pick < 3 ? '\0' : pick < 5 ? '\n' : 'x';
        }
        SCOPED_TRACE(round);
        expectSearchAgreesWithTheReader(data);
    }
}

}  // namespace
