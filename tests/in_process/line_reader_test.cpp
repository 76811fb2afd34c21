// The line reader over streams made in the test: chunks, exact-size growth,
// NUL bytes, the end of the stream, allocation failures and what they leave
// of their line, and an end of input that is not the end of the stream.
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
        if (stream != nullptr)
            fclose(stream);
        EXPECT_EQ(0, standin::liveBlocks());
        standin::resetSeams();
    }
    FILE *open(const std::string &data)
    {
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
    std::string input = std::string(1, '\0');
    FILE *stream = nullptr;
    char *text = nullptr;
    ReadStatus status = readOk;
};

TEST_F(LineReader, ReadsOneLineInChunksGrowingToExactSize)
{
    const struct {
        std::string input;
        int32_t length;
        std::string text;
        std::vector<size_t> blocks;
    } cases[] = {
        {"hello\n", 6, "hello\n", {7}},
        {std::string(600, 'x') + "\n", 601, std::string(600, 'x') + "\n", {256, 511, 602}},
        {std::string(255, 'x') + "\n", 256, std::string(255, 'x') + "\n", {256, 257}},
        {std::string(254, 'x') + "\n", 255, std::string(254, 'x') + "\n", {256}},
        {"\n", 1, "\n", {2}},
        {"abc", 3, "abc", {4}},
        {"abc\r\n", 5, "abc\r\n", {6}},
        // The rest of a chunk behind a NUL is dropped, its line feed too.
        {bytes("ab\0cd\nef\n", 9), 5, "abef\n", {3, 6}},
        {bytes("ab\0cd\n", 6), 2, "ab", {3}},
        {std::string(100, 'a') + '\0' + std::string(300, 'b') + "\n", 247,
         std::string(100, 'a') + std::string(146, 'b') + "\n", {101, 248}},
        // A chunk that begins with a NUL after a first chunk: same size again.
        {std::string(255, 'x') + '\0' + "yz\n", 255, std::string(255, 'x'), {256, 256}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input.substr(0, 20));
        standin::setAllocationLogging(true);
        EXPECT_EQ(c.length, readLineWithoutRaising(open(c.input), &text, &status));
        EXPECT_EQ(readOk, status);
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(c.text, std::string(text));
        EXPECT_EQ(c.blocks, blockSizes());
        qyFree(text);
        text = nullptr;
        fclose(stream);
        stream = nullptr;
    }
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
    EXPECT_EQ(std::vector<size_t>{7}, blockSizes());
    // At the end of the stream the result is 0 and the text stays.
    EXPECT_EQ(0, readInputLine(stream, &text));
    EXPECT_STREQ("xyzab\n", text);
}

TEST_F(LineReader, MissingStreamOrSlotGivesMinusOne)
{
    EXPECT_EQ(-1, readLineWithoutRaising(nullptr, &text, &status));
    EXPECT_EQ(-1, readLineWithoutRaising(open("a\n"), nullptr, &status));
    EXPECT_EQ(-1, readInputLine(nullptr, &text));
    EXPECT_EQ(nullptr, text);
}

TEST_F(LineReader, ReportsFailuresWithoutRaisingAndKeepsWhatWasRead)
{
    standin::failAllocationRequest(1);
    EXPECT_EQ(0, readLineWithoutRaising(open("hello\n"), &text, &status));
    EXPECT_EQ(readAllocationFailed, status);
    EXPECT_EQ(nullptr, text);
    fclose(stream);

    standin::failAllocationRequest(2);
    readLineWithoutRaising(open(std::string(600, 'x') + "\n"), &text, &status);
    EXPECT_EQ(readReallocationFailed, status);
    EXPECT_EQ(std::string(255, 'x'), std::string(text));
    qyFree(text);
    text = nullptr;
    fclose(stream);

    EXPECT_EQ(0, readLineWithoutRaising(open(bytes("\0abc\n", 5)), &text, &status));
    EXPECT_EQ(readGaveZeroLength, status);
}

TEST_F(LineReader, RaisesFailuresWithTheirIdentifiersAndReleasesTheText)
{
    const struct {
        std::string input;
        long failingRequest;
        std::string identifier, message;
    } cases[] = {
        {"hello\n", 1, "TOVRIK:vantrel:failedToAllocateInputString",
         "VANTREL failed to allocate input string."},
        {std::string(600, 'x') + "\n", 3, "TOVRIK:vantrel:failedToAllocateInputString",
         "VANTREL failed to reallocate input string."},
        {bytes("\0abc\n", 5), 0, "TOVRIK:vantrel:zeroLengthOutputBuffer",
         "VANTREL internal error: zero length output buffer"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        standin::failAllocationRequest(c.failingRequest);
        try {
            readInputLine(open(c.input), &text);
            ADD_FAILURE() << "no error";
        } catch (const standin::HostError &error) {
            EXPECT_EQ(c.identifier, error.identifier);
            EXPECT_EQ(c.message, error.text);
        }
        EXPECT_EQ(nullptr, text);
        EXPECT_EQ(0, standin::liveBlocks());
        fclose(stream);
        stream = nullptr;
    }
}

// A failed read takes the rest of its line with it and nothing of the next:
// the line ends where its line feed truly is, a NUL byte before it or not.
TEST_F(LineReader, AFailedReadDropsTheRestOfItsLineAndNoMore)
{
    const std::string longLine = std::string(600, 'x') + "\n";  // chunks of 255, 255, 91
    const struct {
        std::string input;
        long failingRequest;
        ReadStatus status;
        std::string next;
    } cases[] = {
        {"hello\nnext\n", 1, readAllocationFailed, "next\n"},
        {longLine + "next\n", 2, readReallocationFailed, "next\n"},
        {longLine + "next\n", 3, readReallocationFailed, "next\n"},
        {bytes("x\0y\nnext\n", 9), 1, readAllocationFailed, "next\n"},
        {bytes("\0abc\nnext\n", 10), 0, readGaveZeroLength, "next\n"},
        {std::string(600, 'x'), 2, readReallocationFailed, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input.substr(0, 12) + " failing " + std::to_string(c.failingRequest));
        standin::failAllocationRequest(c.failingRequest);
        FILE *lines = open(c.input);
        readLineWithoutRaising(lines, &text, &status);
        EXPECT_EQ(c.status, status);
        qyFree(text);
        text = nullptr;
        readLineWithoutRaising(lines, &text, &status);
        EXPECT_EQ(readOk, status);
        EXPECT_EQ(c.next, text == nullptr ? "" : std::string(text));
        qyFree(text);
        text = nullptr;
        fclose(stream);
        stream = nullptr;
    }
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
    EXPECT_EQ(0, readLineWithoutRaising(stream, &text, &status));
    EXPECT_EQ(readAllocationFailed, status);
    const unsigned long long gibibyte = 1ULL << 30;
    EXPECT_GE(source.endless, gibibyte);
    EXPECT_LE(source.endless, gibibyte + (1 << 17));
}

}  // namespace
