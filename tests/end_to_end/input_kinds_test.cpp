// vantrel-host end to end with standard input of each kind of stream that
// a user may hand it besides a pipe, a file and a terminal: a Unix stream
// socket, a socket of records, a datagram socket and a pipe in packet mode,
// each fed in small pieces. No kind hangs: every call returns its line
// whole, the writer is never left waiting on a reader that only looks, and
// what ends the input on each kind ends the reading.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/program_run.h"

namespace {

const std::vector<std::string> threeCalls = {"x = vantrel('')", "y = vantrel('')", "z = vantrel('')"};

// Every write on such a stream is a unit of its own that takes room in the
// kernel's queue of the reader's side well beyond its bytes (a socket's
// buffer in each send, a pipe's page in each packet), so the writer blocks
// once a few of them wait (16 packets of a pipe, some 280 sends on a stream
// socket), long before the line is through: only a reader that takes them
// lets the line's end arrive. A 2,000-byte line fits in fewer sends of 10
// bytes than that, so those carry a longer one.
TEST(ProgramInputKinds, ALineSentInSmallPiecesComesBackWholeOnEveryKind)
{
    const struct {
        const char *name;
        StdinKind kind;
        size_t lineBytes;
        size_t pieceBytes;
    } cases[] = {
        {"a stream socket, a byte a send", StdinKind::streamSocket, 2000, 1},
        {"a stream socket, 10 bytes a send", StdinKind::streamSocket, 20000, 10},
        {"a pipe in packet mode, 10 bytes a packet", StdinKind::packetPipe, 2000, 10},
        {"a socket of records, a byte a record", StdinKind::seqpacketSocket, 2000, 1},
        {"a datagram socket, 10 bytes a datagram", StdinKind::datagramSocket, 2000, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Packets are Linux's, and read on Linux's own path: the portable
        // one reads a pipe a byte at a time, which drops a packet's rest.
        if (c.kind == StdinKind::packetPipe && VANTREL_TESTS_PORTABLE_POSIX)
            continue;
        const std::string line(c.lineBytes, 'k');
        ProgramInput input;
        input.stdinKind = c.kind;
        input.limitSeconds = limitForAHang(3);
        input.steps = {{"", line, c.pieceBytes}, {"", "\n"}, {"", "second\n"}, {"", "third\n"}};
        ProgramRun run = runHost(threeCalls, input);
        EXPECT_TRUE(run.inputWritten) << "the writer was left waiting";
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_TRUE(run.out == "x = '" + line + "'\ny = 'second'\nz = 'third'\n")
            << run.out.size() << " bytes shown, ending: "
            << run.out.substr(run.out.size() - std::min<size_t>(80, run.out.size()));
    }
}

// On a socket of records or datagrams each line comes as one; a read that
// gives no byte, an empty record or datagram or the close of the peer of a
// socket of records, is the end of the input. (The close of a datagram
// socket's peer shows nothing on the reader's side: no read ends, nothing
// polls ready; its end can only be an empty datagram.)
TEST(ProgramInputKinds, AnEmptyRecordOrThePeersCloseEndsTheInput)
{
    const struct {
        const char *name;
        StdinKind kind;
        bool emptyRecord;
    } cases[] = {
        {"a socket of records, an empty record", StdinKind::seqpacketSocket, true},
        {"a socket of records, the peer's close", StdinKind::seqpacketSocket, false},
        {"a datagram socket, an empty datagram", StdinKind::datagramSocket, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramInput input;
        input.stdinKind = c.kind;
        input.limitSeconds = limitForAHang(3);
        input.steps = {{"", "one\n"}, {"", "two\n"}};
        if (c.emptyRecord)
            input.steps.push_back({"", ""});
        input.keepOpen = c.emptyRecord;
        ProgramRun run = runHost(threeCalls, input);
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ("x = 'one'\ny = 'two'\nz = [](0x0)\n", run.out);
    }
}

}  // namespace
