// Reads of standard input without waiting, by kind of input: what one read
// takes, that it never takes what follows the line where the input can be
// looked at before it is taken, and what it does where it cannot. Standard
// input of the test process is replaced by each kind in turn.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <stdio_ext.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

// The search that a read is given: the line ends at its first line feed.
size_t toLineFeed(void *, const char *bytes, size_t count, bool *ended)
{
    const void *found = memchr(bytes, '\n', count);
    *ended = found != nullptr;
    return found == nullptr ? count : (size_t)(static_cast<const char *>(found) - bytes) + 1;
}

struct Read {
    OsReadOutcome outcome;
    std::string bytes;
};

class StdinReads : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedStdin = dup(0);
        osOpenStdin(&place);
    }
    void TearDown() override
    {
        osCloseStdin(&place);
        for (int descriptor : opened)
            close(descriptor);
        dup2(savedStdin, 0);
        close(savedStdin);
        __fpurge(stdin);
        clearerr(stdin);
    }
    // Makes descriptor standard input; it is closed at the end.
    void becomeStdin(int descriptor)
    {
        dup2(descriptor, 0);
        opened.push_back(descriptor);
        __fpurge(stdin);
        clearerr(stdin);
    }
    Read readNow(size_t room = 4096)
    {
        std::string into(room, '\0');
        OsRead read = osReadStdinNow(&place, &into[0], room, toLineFeed, nullptr);
        return {read.outcome, into.substr(0, read.count)};
    }
    int writeEnd(int ends[2])
    {
        becomeStdin(ends[0]);
        opened.push_back(ends[1]);
        return ends[1];
    }
    OsStdin place;
    int savedStdin = -1;
    std::vector<int> opened;
};

void writeAll(int descriptor, const std::string &bytes)
{
    ASSERT_EQ((ssize_t)bytes.size(), write(descriptor, bytes.data(), bytes.size()));
}

// A pipe, a stream socket and a file are looked into before they are read:
// a read takes the line and leaves the next where it was, and one that finds
// no line's end takes all that is there.
TEST_F(StdinReads, WhatCanBeLookedIntoIsReadToTheLinesEndAndNoFurther)
{
    for (const char *kind : {"pipe", "socket"}) {
        SCOPED_TRACE(kind);
        int ends[2];
        ASSERT_EQ(0, std::string(kind) == "pipe" ? pipe(ends) : socketpair(AF_UNIX, SOCK_STREAM, 0, ends));
        int writer = writeEnd(ends);
        EXPECT_EQ(osReadNothingYet, readNow().outcome);
        writeAll(writer, "first\nsecond\npart");
        EXPECT_EQ("first\n", readNow().bytes);
        EXPECT_EQ("second\n", readNow().bytes);
        EXPECT_EQ("pa", readNow(2).bytes);
        EXPECT_EQ("rt", readNow().bytes);
        EXPECT_EQ(osReadNothingYet, readNow().outcome);
        close(writer);
        opened.pop_back();
        EXPECT_EQ(osReadTheEnd, readNow().outcome);
    }
    FILE *file = tmpfile();
    fputs("one\ntwo\n", file);
    fflush(file);
    becomeStdin(dup(fileno(file)));
    lseek(0, 0, SEEK_SET);
    EXPECT_EQ("one\n", readNow().bytes);
    EXPECT_EQ(4, lseek(0, 0, SEEK_CUR));
    EXPECT_EQ("two\n", readNow().bytes);
    EXPECT_EQ(osReadTheEnd, readNow().outcome);
    fclose(file);
}

// Bytes that an earlier stdio read left in standard input's buffer come
// first, and a line whole there is taken without a read of the descriptor.
TEST_F(StdinReads, TheStreamsBufferComesFirst)
{
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    int writer = writeEnd(ends);
    writeAll(writer, "one\ntwo\n");
    char line[16];
    ASSERT_NE(nullptr, fgets(line, sizeof line, stdin));
    EXPECT_STREQ("one\n", line);
    writeAll(writer, "three\n");
    EXPECT_EQ("two\n", readNow().bytes);
    EXPECT_EQ(6, unreadInStdinPipe());
    ungetc('x', stdin);
    std::string first = readNow().bytes;
    EXPECT_EQ("xthree\n", first + readNow().bytes);
}

// A writer of packets (a pipe opened with O_DIRECT) gives only whole packets
// to a read, and each byte a send to a datagram socket: the read takes the
// packets that hold the line whole, and the caller keeps what follows it.
TEST_F(StdinReads, PacketsAndDatagramsAreTakenWhole)
{
    int ends[2];
    // Packets are Linux's, and read on Linux's own path: the portable one
    // reads a pipe a byte at a time, which drops a packet's rest.
    if (!VANTREL_TESTS_PORTABLE_POSIX) {
        ASSERT_EQ(0, pipe2(ends, O_DIRECT));
        int writer = writeEnd(ends);
        writeAll(writer, "on");
        writeAll(writer, "e\ntw");
        writeAll(writer, "o\n");
        EXPECT_EQ("one\ntw", readNow(8192).bytes);
        EXPECT_EQ("o\n", readNow().bytes);
    }

    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, ends));
    int writer = writeEnd(ends);
    writeAll(writer, "a\nb\n");
    writeAll(writer, std::string(5000, 'c'));
    writeAll(writer, "");
    EXPECT_EQ("a\nb\n", readNow().bytes);
    Read tooLarge = readNow();
    EXPECT_EQ(osReadNeedsRoom, tooLarge.outcome);
    EXPECT_EQ(std::string(5000, 'c'), readNow(8000).bytes);
    EXPECT_EQ(osReadTheEnd, readNow().outcome);  // the empty datagram
}

// A terminal in line mode is read once it has a line, which its read never
// goes past; one without line mode a byte at a time, to the line's end.
TEST_F(StdinReads, ATerminalIsReadALineOrAByteAtATime)
{
    int controller, terminal;
    ASSERT_EQ(0, openpty(&controller, &terminal, nullptr, nullptr, nullptr));
    opened.push_back(controller);
    becomeStdin(terminal);
    EXPECT_TRUE(osStdinIsATerminal());
    // The terminal takes in what is written to it a moment later: reads until
    // one takes a line feed, or for ten seconds.
    auto readsUntilALineFeed = [&] {
        std::string got;
        for (int round = 0; round < 1000 && got.find('\n') == std::string::npos; ++round) {
            got += readNow().bytes;
            usleep(10000);
        }
        return got;
    };
    writeAll(controller, "part");
    EXPECT_EQ(osReadNothingYet, readNow().outcome);
    writeAll(controller, "ial\nnext\n");
    EXPECT_EQ("partial\n", readsUntilALineFeed());
    EXPECT_EQ("next\n", readNow().bytes);

    struct termios settings;
    tcgetattr(0, &settings);
    settings.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    tcsetattr(0, TCSANOW, &settings);
    writeAll(controller, "ab\ncd");
    EXPECT_EQ("ab\n", readsUntilALineFeed());
    EXPECT_EQ("cd", readNow().bytes);
    EXPECT_EQ(osReadNothingYet, readNow().outcome);
}

TEST_F(StdinReads, StandardInputClosedOrForWritingOnlyIsTheEnd)
{
    becomeStdin(open("/dev/null", O_WRONLY));
    EXPECT_EQ(osReadTheEnd, readNow().outcome);
    EXPECT_FALSE(osStdinIsATerminal());
    close(0);
    EXPECT_EQ(osReadTheEnd, readNow().outcome);
}

}  // namespace
