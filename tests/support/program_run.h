// Running vantrel-host as a user would, for the end-to-end tests: with
// piped standard input and output (or standard input another kind of
// stream, fed in pieces, on a schedule or in answer to what the program
// shows), or on a pseudo-terminal of its own.
#ifndef VANTREL_TESTS_PROGRAM_RUN_H
#define VANTREL_TESTS_PROGRAM_RUN_H

#include <functional>
#include <string>
#include <vector>

struct ProgramRun {
    int status = -1;  // the exit status, or 128 + signal
    std::string out;  // standard output (on a terminal: all it showed)
    std::string err;
    bool inputWritten = false;  // the writer wrote all of its input (piped runs)
};

// Bytes written to standard input once milliseconds have passed since the
// program's first output; then, where interruptAfterUs is not negative, a
// SIGINT that many microseconds after the write.
struct TimedWrite {
    int afterMs;
    std::string data;
    int interruptAfterUs = -1;
};

// What standard input is, where it is not a file or the terminal.
enum class StdinKind {
    pipe,             // an ordinary pipe
    packetPipe,       // a pipe in packet mode (pipe2 with O_DIRECT): each write is a packet of its own
    streamSocket,     // a Unix stream socket (socketpair)
    seqpacketSocket,  // a Unix socket of records (SOCK_SEQPACKET): each write a record
    datagramSocket,   // a Unix datagram socket (SOCK_DGRAM): each write a datagram
};

// Bytes written to standard input once standard output shows a text, in
// pieces, each its own write (a packet, a record, a datagram), an empty
// piece too: on a socket of records or datagrams that is an empty one.
struct InputStep {
    std::string waitFor;  // shown after what the earlier steps waited for; "" at once
    std::string data;
    size_t pieceBytes = 0;        // each piece at most this long; 0: data is one piece
    int pieceIntervalUs = 0;      // a pause after each piece
    int interruptAfterPiece = 0;  // a SIGINT once this many pieces of the step are written; 0: none
};

// The pieces of the data, each at most bytes long.
std::vector<std::string> piecesOf(const std::string &data, size_t bytes);

struct ProgramInput {
    std::string data;  // written to standard input
    // Delays count from the program's first output (its first prompt), so
    // that a slow start, under valgrind say, does not shift them.
    int writeAfterMs = 0;                  // ... this long after the first output
    std::vector<TimedWrite> laterWrites;   // ... then these, in order
    std::vector<InputStep> steps;          // ... then these, in order
    bool keepOpen = false;                 // ... and not closed afterwards
    int interruptAfterMs = 0;              // SIGINT this long after the first output
    std::vector<std::string> environment;  // NAME=VALUE added
    bool noTerminal = false;               // a session of its own, no controlling terminal
    int limitSeconds = 60;                 // the program is ended after this long
    bool stdinClosed = false;              // no standard input at all (<&-), data unused
    std::string stdinFrom;                 // a file opened as standard input, data unused
    bool stdinIsStdout = false;            // standard input is the output pipe (0>&1), data unused
    bool stdinNonBlocking = false;         // O_NONBLOCK on the input pipe
    bool stdoutNonBlocking = false;        // O_NONBLOCK on the output pipe
    int readOutputAfterMs = 0;             // standard output is not read before this
    bool stdoutClosed = false;             // no standard output (>&-), out stays empty
    std::string stdoutTo;                  // a file opened as standard output, out stays empty
    bool stdoutReaderGone = false;  // standard output a pipe that no one reads (| true), out stays empty
    bool stderrClosed = false;      // no standard error (2>&-), err stays empty
    long addressSpaceKb = 0;        // the program's address space limited (ulimit -v)
    // What carries data, the writes and the steps to the program.
    StdinKind stdinKind = StdinKind::pipe;
};

// Standard input that holds data, through a pipe that then closes.
ProgramInput piped(const std::string &data);

// The options of the two ways a line is read: on a reader thread, and
// directly (--no-threads).
extern const std::vector<std::vector<std::string>> bothReads;

// The options, then the statements: the arguments of one run.
std::vector<std::string> with(std::vector<std::string> options, const std::vector<std::string> &statements);

// True if the run's standard output holds text.
bool shows(const ProgramRun &run, const std::string &text);

// The limit for a run that a fault could hang but that ends well within
// seconds otherwise; a minute under a wrapper (VANTREL_HOST_WRAPPER: valgrind),
// which slows the program many times over.
int limitForAHang(int seconds);

// Runs vantrel-host with arguments; gives up on it after input.limitSeconds.
ProgramRun runHost(const std::vector<std::string> &arguments, const ProgramInput &input = {});

// The same with another build of the program, the one at the path program.
ProgramRun runProgram(const std::string &program, const std::vector<std::string> &arguments,
                      const ProgramInput &input = {});

// Runs vantrel-host on a new pseudo-terminal; once the program has put the
// terminal into its key mode, keys are typed into it.
ProgramRun runHostOnTerminal(const std::vector<std::string> &arguments, const std::string &keys,
                             bool *settingsRestored);

// One step of a session on a terminal: wait for text to appear in the output
// (after what the earlier steps waited for), then act on the program (its
// process and the terminal's other side), then type keys.
struct TerminalStep {
    std::string waitFor;
    std::string keys;
    std::function<void(int child, int terminal)> act = nullptr;
};

// Waits until the program has put its terminal into key mode (no line
// buffering and no signal keys, which a shell's line editor keeps); false if
// that does not happen within five seconds.
bool waitForKeyMode(int terminal);

// Waits until the terminal is in a line editor's mode: no line buffering,
// echo or CR-to-LF translation, but its signal keys on; seen gets the
// settings. False if that does not happen within five seconds.
bool waitForLineEditingMode(int terminal, struct termios *seen);

// Waits until the program has read every byte that its terminal has taken
// in, none left in the terminal's input queue; false if that does not
// happen within five seconds. The terminal takes typed bytes in a moment
// after they are written (their echo shows then), so wait for that first.
// Without line mode only: a terminal in line mode counts no byte of a line
// not yet ended.
bool waitUntilTypedBytesAreRead(int terminal);

// How the program's terminal and environment differ from the usual.
struct TerminalSetup {
    std::vector<std::string> environment;                // NAME=VALUE added
    void (*adjustSettings)(struct termios *) = nullptr;  // as a parent left the terminal
};

// Runs vantrel-host on a new pseudo-terminal in its ordinary line mode (or
// as setup adjusts it) and takes the steps in turn; a step whose text does
// not come within five seconds types its keys anyway. Then shows what the
// program writes until it ends, and ends it if it has not within five
// seconds more.
ProgramRun runHostOnTerminalSession(const std::vector<std::string> &arguments,
                                    const std::vector<TerminalStep> &steps, const TerminalSetup &setup = {});

// Runs vantrel-host on a new pseudo-terminal as a job in the background: a
// process group of the terminal's session other than the program's own has
// the terminal. Once the first output is there, input is typed. If the
// program is then stopped by SIGTTIN, it is brought to the foreground and
// continued, as a shell's fg does; stoppedForInput says whether it was.
ProgramRun runHostInTheBackground(const std::vector<std::string> &arguments, const std::string &input,
                                  bool *stoppedForInput);

// Runs vantrel-host on a new pseudo-terminal as a job started in the
// background of a shell with a line editor: while the shell has the
// terminal it holds it in its editing mode (no line buffering, echo or
// CR-to-LF translation). When the job is stopped for the terminal (SIGTTIN
// or SIGTTOU) the shell puts the terminal into the mode that it runs
// commands in, the terminal's first settings, hands it to the job and
// continues it at once, as fg does. The steps are taken as in a session;
// stops gets 'I' for each stop by SIGTTIN and 'O' for each by SIGTTOU.
ProgramRun runHostAsJobOfALineEditingShell(const std::vector<std::string> &arguments,
                                           const std::vector<TerminalStep> &steps, std::string *stops);

std::string readFile(const std::string &path);
std::string temporaryPath(const std::string &name);

#endif
