// Read failure: a stream whose nth read of its file fails. The line ends
// there: nothing read gives length 0 (the empty double), something read
// gives that text; no block is left, and what the stream delivered before
// the failure is not lost (the next read goes on after it).
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "input/line_reader.h"
#include "standin/standin.h"
#include "tests/support/invocation.h"

namespace {

// A stream over data that hands out at most piece bytes per read of its
// "file", and whose read number failingRead fails with EIO.
struct FailingSource {
    std::string data;
    size_t piece;
    int failingRead;
    int reads = 0;
    size_t at = 0;
};

ssize_t readPiece(void *cookie, char *buffer, size_t size)
{
    FailingSource *source = static_cast<FailingSource *>(cookie);
    if (++source->reads == source->failingRead) {
        errno = EIO;
        return -1;
    }
    size_t count = std::min({size, source->piece, source->data.size() - source->at});
    memcpy(buffer, source->data.data() + source->at, count);
    source->at += count;
    return (ssize_t)count;
}

FILE *openFailing(FailingSource *source)
{
    cookie_io_functions_t functions = {readPiece, nullptr, nullptr, nullptr};
    return fopencookie(source, "r", functions);
}

class ReadFailure : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin::resetSeams();
        standin::becomeHostThread();
    }
    void TearDown() override
    {
        EXPECT_EQ(0, standin::liveBlocks());
        standin::resetSeams();
    }
    // The line, then what the next read of the same stream gets.
    std::pair<std::string, std::string> readTwice(FailingSource *source, int32_t *length)
    {
        FILE *stream = openFailing(source);
        LineText line = hostLineText(nullptr);
        ReadStatus status;
        *length = readLineWithoutRaising(stream, &line, &status);
        EXPECT_EQ(readOk, status);
        std::string first = line.bytes == nullptr ? "(null)" : line.bytes;
        releaseLineText(&line);
        readLineWithoutRaising(stream, &line, &status);
        std::string rest = line.bytes == nullptr ? "" : line.bytes;
        releaseLineText(&line);
        fclose(stream);
        return {first, rest};
    }
};

// Reads of 255 bytes fill one chunk each, so read n is chunk n.
TEST_F(ReadFailure, AFailingChunkEndsTheLineWithWhatCameBefore)
{
    const std::string line = std::string(1000, 'a') + "\n";  // chunks 255, 255, 255, 236
    for (int failing = 1; failing <= 5; ++failing) {
        SCOPED_TRACE(failing);
        FailingSource source{line, 255, failing};
        int32_t length = -1;
        std::pair<std::string, std::string> got = readTwice(&source, &length);
        size_t before = failing <= 4 ? (size_t)(failing - 1) * 255 : line.size();
        EXPECT_EQ((int32_t)before, length);
        EXPECT_EQ(before == 0 ? "(null)" : line.substr(0, before), got.first);
        if (failing <= 4) {
            EXPECT_EQ(line.substr(before), got.second);  // nothing lost
        }
    }
}

// fgets gives nothing back from a call that met a read error, so the bytes
// that call had gathered from earlier reads of the file are gone with it:
// here reads of 100 bytes, the second one failing inside the first chunk.
TEST_F(ReadFailure, AFailureInsideAChunkLosesWhatThatChunkHadGathered)
{
    const std::string line = std::string(600, 'b') + "\n";
    FailingSource source{line, 100, 2};
    int32_t length = -1;
    std::pair<std::string, std::string> got = readTwice(&source, &length);
    EXPECT_EQ(0, length);
    EXPECT_EQ("(null)", got.first);
    EXPECT_EQ(line.substr(100), got.second);
}

// The same through the entry, on the reader thread and on the direct path,
// with the failing stream as standard input.
TEST_F(ReadFailure, TheEntryReturnsWhatCameBeforeTheFailure)
{
    const std::string line = std::string(600, 'c') + "\n";  // chunks 255, 255, 91
    const struct {
        int failingRead;
        std::string first, second;
    } cases[] = {
        {1, "[](0x0)", "'" + line.substr(0, 600) + "'"},
        {2, "'" + line.substr(0, 255) + "'", "'" + line.substr(255, 345) + "'"},
        {3, "'" + line.substr(0, 510) + "'", "'" + line.substr(510, 90) + "'"},
        {4, "'" + line.substr(0, 600) + "'", "[](0x0)"},
    };
    FILE *savedStdin = stdin;
    for (bool direct : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(c.failingRead) + (direct ? " direct" : " threaded"));
            standin::resetSeams();
            standin::failThreadStarts(direct ? -1 : 0);
            FailingSource source{line, 255, c.failingRead};
            stdin = openFailing(&source);
            EXPECT_EQ(c.first, described(callWithPrompt("")));
            EXPECT_EQ(c.second, described(callWithPrompt("")));
            EXPECT_EQ(0, standin::liveBlocks());
            fclose(stdin);
            stdin = savedStdin;
        }
    }
}

}  // namespace
