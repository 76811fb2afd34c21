// Running vantrel-host for the end-to-end tests (see program_run.h).
#include "tests/support/program_run.h"

#include <chrono>
#include <condition_variable>
#include <errno.h>
#include <mutex>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sstream>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// Starts a child process on pipes or on a pseudo-terminal, feeds it input on a schedule, collects
// what it shows, and returns that with its exit status in a ProgramRun. In runProgram, drain reads
// the output and signals a shared FirstOutput, from which the writer and interrupter threads time
// their actions; both threads are joined before the locals they use go away. The terminal runs
// poll and type from a single thread. For the background-job runs a forked process plays the shell
// and reports over a pipe in single letters that watchJob collects. Deadlines bound the waits for
// output, and waitFor kills a child that outlasts its own.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// The pointers refer into words, so words must outlive the result and stay unchanged until the
// exec or spawn. An empty word still gives a valid pointer, to its terminating null. The closing
// null pointer is the end mark that exec expects of both argv and envp, and this serves for both.
std::vector<char *> argvOf(std::vector<std::string> &words)
{
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    return argv;
}

// VANTREL_HOST_WRAPPER (words split at spaces) goes in front of the program,
// so the same tests can run it under valgrind.
std::vector<std::string> programWords(const std::string &program, const std::vector<std::string> &arguments)
{
    std::vector<std::string> words;
    const char *wrapper = getenv("VANTREL_HOST_WRAPPER");
    std::istringstream wrapperWords(wrapper == nullptr ? "" : wrapper);
    // Extraction skips runs of white space and knows no quotes, so "valgrind -q" gives two words
    // in front of the program, and a wrapper argument cannot itself contain a space. An unset or
    // blank variable adds nothing.
    for (std::string word; wrapperWords >> word;)
        words.push_back(word);
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

// Folds a wait status into one number as a shell does: an exit with 3 gives 3, an end by SIGINT
// (2) gives 130, and the SIGKILL that waitFor sends gives 137.
int statusOf(int waited)
{
    if (WIFEXITED(waited))
        return WEXITSTATUS(waited);
    return 128 + WTERMSIG(waited);
}

// What the program has written to its standard output so far, for the
// writer of its input to wait on: its first output, and a text in it.
struct FirstOutput {
    std::mutex lock;
    std::condition_variable seen;
    bool happened = false;
    bool ended = false;            // standard output is closed, or no longer read
    std::string *shown = nullptr;  // all of it, the run's out

    Clock::time_point at;  // when the first output came

    void note(const char *bytes, size_t length)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!happened)
            at = Clock::now();
        happened = true;
        shown->append(bytes, length);
        seen.notify_all();
    }
    void noteEnd()
    {
        std::lock_guard<std::mutex> hold(lock);
        ended = true;
        seen.notify_all();
    }
    // Waits until the output shows text at or after *from, and moves *from
    // past it; false if the output ends or the deadline passes first.
    bool waitForText(const std::string &text, size_t *from, Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> hold(lock);
        size_t found = std::string::npos;
        seen.wait_until(hold, deadline, [&] {
            found = shown->find(text, *from);
            return found != std::string::npos || ended;
        });
        if (found == std::string::npos)
            return false;
        *from = found + text.size();
        return true;
    }
    // Sleeps until milliseconds after the first output, or after the deadline.
    void sleepPast(int milliseconds, Clock::time_point deadline)
    {
        {
            std::unique_lock<std::mutex> hold(lock);
            seen.wait_until(hold, deadline, [this] { return happened; });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    // Sleeps until milliseconds after the first output came, if not past.
    void sleepUntil(int milliseconds, Clock::time_point deadline)
    {
        Clock::time_point since;
        {
            std::unique_lock<std::mutex> hold(lock);
            seen.wait_until(hold, deadline, [this] { return happened; });
            since = happened ? at : Clock::now();
        }
        std::this_thread::sleep_until(since + std::chrono::milliseconds(milliseconds));
    }
};

// One write of the piece, which a socket of records or datagrams sends as
// one, an empty one too; false once the reader has gone.
bool writePiece(int descriptor, bool socket, const std::string &piece)
{
    if (socket && piece.empty())
        return send(descriptor, "", 0, MSG_NOSIGNAL) == 0;
    size_t done = 0;
    while (done < piece.size()) {
        ssize_t wrote = socket ? send(descriptor, piece.data() + done, piece.size() - done, MSG_NOSIGNAL)
                               : write(descriptor, piece.data() + done, piece.size() - done);
        if (wrote <= 0)
            return false;
        done += (size_t)wrote;
    }
    return true;
}

// Takes the steps in turn; false, after the first whose text never shows or
// whose reader has gone, if not all were taken.
bool takeSteps(const std::vector<InputStep> &steps, int descriptor, bool socket, pid_t child,
               FirstOutput *output, Clock::time_point deadline)
{
    size_t seenUpTo = 0;
    for (const InputStep &step : steps) {
        if (!step.waitFor.empty() && !output->waitForText(step.waitFor, &seenUpTo, deadline))
            return false;
        std::vector<std::string> pieces =
            step.pieceBytes == 0 ? std::vector<std::string>{step.data} : piecesOf(step.data, step.pieceBytes);
        int written = 0;
        for (const std::string &piece : pieces) {
            if (!writePiece(descriptor, socket, piece))
                return false;
            if (++written == step.interruptAfterPiece)
                kill(child, SIGINT);
            if (step.pieceIntervalUs > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(step.pieceIntervalUs));
        }
    }
    return true;
}

// Reads both pipes to their end, giving up after the deadline; -1 for a
// pipe that is not there.
void drain(int out, int err, ProgramRun *run, Clock::time_point deadline, FirstOutput *first)
{
    struct pollfd ends[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string *into[2] = {&run->out, &run->err};
    int open = (out >= 0) + (err >= 0);
    while (open > 0 && Clock::now() < deadline) {
        if (poll(ends, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (ends[i].fd < 0 || ends[i].revents == 0)
                continue;
            char buffer[65536];
            ssize_t got = read(ends[i].fd, buffer, sizeof buffer);
            if (got > 0 && i == 0) {
                first->note(buffer, (size_t)got);
            } else if (got > 0) {
                into[i]->append(buffer, (size_t)got);
            } else {
                ends[i].fd = -1;
                --open;
            }
        }
    }
    first->noteEnd();
}

// The ends of the stream that carries standard input: [0] the program's,
// [1] the writer's; false if it cannot be made.
bool makeStdinStream(StdinKind kind, int ends[2])
{
    switch (kind) {
    case StdinKind::pipe:
        return pipe2(ends, O_CLOEXEC) == 0;
    case StdinKind::packetPipe:
        return pipe2(ends, O_CLOEXEC | O_DIRECT) == 0;
    case StdinKind::streamSocket:
        return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
    case StdinKind::seqpacketSocket:
        return socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0;
    case StdinKind::datagramSocket:
        return socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends) == 0;
    }
    return false;
}

bool isSocket(StdinKind kind)
{
    return kind == StdinKind::streamSocket || kind == StdinKind::seqpacketSocket ||
           kind == StdinKind::datagramSocket;
}

int waitFor(pid_t child, Clock::time_point deadline)
{
    int waited = 0;
    // Polls instead of blocking, so that the deadline can be enforced. After SIGKILL the blocking
    // wait reaps the child, which leaves no zombie and fills in the status. A deadline already
    // past still allows one check, so a child that has ended by then keeps its own status.
    while (waitpid(child, &waited, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(child, SIGKILL);
            waitpid(child, &waited, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return statusOf(waited);
}

}  // namespace

// A const object at namespace scope would be local to this file; the extern declaration in the
// header is what lets the tests link to it. The empty first entry stands for the default way of
// reading.
const std::vector<std::vector<std::string>> bothReads = {{}, {"--no-threads"}};

// options is taken by value, so extending it leaves the caller's list, such as an entry of
// bothReads, as it was.
std::vector<std::string> with(std::vector<std::string> options, const std::vector<std::string> &statements)
{
    options.insert(options.end(), statements.begin(), statements.end());
    return options;
}

bool shows(const ProgramRun &run, const std::string &text) { return run.out.find(text) != std::string::npos; }

int limitForAHang(int seconds) { return getenv("VANTREL_HOST_WRAPPER") != nullptr ? 60 : seconds; }

std::vector<std::string> piecesOf(const std::string &data, size_t bytes)
{
    std::vector<std::string> pieces;
    for (size_t at = 0; at < data.size(); at += bytes)
        pieces.push_back(data.substr(at, bytes));
    return pieces;
}

ProgramInput piped(const std::string &data)
{
    ProgramInput input;
    input.data = data;
    return input;
}

ProgramRun runHost(const std::vector<std::string> &arguments, const ProgramInput &input)
{
    return runProgram(VANTREL_HOST_PROGRAM, arguments, input);
}

ProgramRun runProgram(const std::string &program, const std::vector<std::string> &arguments,
                      const ProgramInput &input)
{
    int in[2], out[2], err[2];
    if (!makeStdinStream(input.stdinKind, in) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input.stdinClosed)
        posix_spawn_file_actions_addclose(&actions, 0);
    else if (!input.stdinFrom.empty())
        posix_spawn_file_actions_addopen(&actions, 0, input.stdinFrom.c_str(), O_RDONLY, 0);
    else if (input.stdinIsStdout)
        posix_spawn_file_actions_adddup2(&actions, out[1], 0);
    else
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (input.stdinNonBlocking)
        fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK);
    if (input.stdoutNonBlocking)
        fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
    // Closed before the program starts, so its first write finds no reader.
    if (input.stdoutReaderGone) {
        close(out[0]);
        out[0] = -1;
    }
    if (input.stdoutClosed)
        posix_spawn_file_actions_addclose(&actions, 1);
    else if (!input.stdoutTo.empty())
        posix_spawn_file_actions_addopen(&actions, 1, input.stdoutTo.c_str(), O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (input.stderrClosed)
        posix_spawn_file_actions_addclose(&actions, 2);
    else
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The program starts with SIGPIPE's default action, as a shell starts
    // it: this process ignores the signal, and an ignored one stays ignored
    // across exec.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaulted;
    sigemptyset(&defaulted);
    sigaddset(&defaulted, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaulted);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (input.noTerminal)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);

    std::vector<std::string> environment;
    for (char **variable = environ; *variable != nullptr; ++variable)
        environment.push_back(*variable);
    environment.insert(environment.end(), input.environment.begin(), input.environment.end());
    std::vector<std::string> words = programWords(program, arguments);
    if (input.addressSpaceKb > 0)
        words.insert(
            words.begin(),
            {"/bin/sh", "-c", "ulimit -v " + std::to_string(input.addressSpaceKb) + " && exec \"$@\"", "sh"});
    std::vector<char *> argv = argvOf(words);
    std::vector<char *> envp = argvOf(environment);

    pid_t child = -1;
    int spawned = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    ProgramRun run;
    if (spawned != 0) {
        close(in[1]);
        if (out[0] >= 0)
            close(out[0]);
        close(err[0]);
        return run;
    }
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(input.limitSeconds);
    FirstOutput first;
    first.shown = &run.out;
    if (out[0] < 0)
        first.noteEnd();
    std::thread writer([&] {
        if (input.writeAfterMs > 0)
            first.sleepPast(input.writeAfterMs, deadline);
        signal(SIGPIPE, SIG_IGN);
        bool socket = isSocket(input.stdinKind);
        bool written = input.data.empty() || writePiece(in[1], socket, input.data);
        for (const TimedWrite &later : input.laterWrites) {
            first.sleepUntil(later.afterMs, deadline);
            written = writePiece(in[1], socket, later.data) && written;
            if (later.interruptAfterUs >= 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(later.interruptAfterUs));
                kill(child, SIGINT);
            }
        }
        run.inputWritten = takeSteps(input.steps, in[1], socket, child, &first, deadline) && written;
        if (!input.keepOpen)
            close(in[1]);
    });
    std::thread interrupter;
    if (input.interruptAfterMs > 0)
        interrupter = std::thread([&] {
            first.sleepPast(input.interruptAfterMs, deadline);
            kill(child, SIGINT);
        });
    if (input.readOutputAfterMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(input.readOutputAfterMs));
    drain(out[0], err[0], &run, deadline, &first);
    run.status = waitFor(child, deadline);
    writer.join();
    if (interrupter.joinable())
        interrupter.join();
    if (input.keepOpen)
        close(in[1]);
    if (out[0] >= 0)
        close(out[0]);
    close(err[0]);
    return run;
}

// The environment with each NAME=VALUE of added in place of the variable of
// that name.
static std::vector<std::string> environmentWith(const std::vector<std::string> &added)
{
    std::vector<std::string> environment;
    for (char **variable = environ; *variable != nullptr; ++variable) {
        std::string entry = *variable;
        bool replaced = false;
        // The comparison includes the "=", so that only the whole name matches: "TERM=dumb"
        // compares five characters and replaces "TERM=xterm" but not "TERMINFO=/x". Each addition
        // must contain a "=", since without one the compared length would be 0 and every variable
        // would match.
        for (const std::string &addition : added)
            replaced = replaced ||
                       entry.compare(0, addition.find('=') + 1, addition, 0, addition.find('=') + 1) == 0;
        if (!replaced)
            environment.push_back(entry);
    }
    environment.insert(environment.end(), added.begin(), added.end());
    return environment;
}

// Starts vantrel-host on a new pseudo-terminal, its controlling terminal;
// the terminal's other side comes back through terminal. -1 on failure.
static pid_t spawnOnTerminal(const std::vector<std::string> &arguments, int *terminal,
                             const TerminalSetup &setup = {})
{
    // The words and the environment are built before the fork, so that the child has little left
    // to do before its exec. The vectors stay alive in this scope, as argvOf requires.
    std::vector<std::string> words = programWords(VANTREL_HOST_PROGRAM, arguments);
    std::vector<char *> argv = argvOf(words);
    std::vector<std::string> environment = environmentWith(setup.environment);
    std::vector<char *> envp = argvOf(environment);
    pid_t child = forkpty(terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        struct termios settings;
        // In the child, forkpty has made the terminal descriptor 0. Adjusting it before the exec
        // means that the program finds these settings from its very first look.
        if (setup.adjustSettings != nullptr && tcgetattr(0, &settings) == 0) {
            setup.adjustSettings(&settings);
            tcsetattr(0, TCSANOW, &settings);
        }
        execvpe(argv[0], argv.data(), envp.data());
        // _exit skips the exit handlers and buffered streams that the child copied from the test
        // process. 127 is the status that a shell gives for a command it cannot run.
        _exit(127);
    }
    return child;
}

bool waitForKeyMode(int terminal)
{
    Clock::time_point giveUp = Clock::now() + std::chrono::seconds(5);
    struct termios now;
    // The mask is nonzero while either flag is set, so both must be off. A line editor's mode,
    // with ICANON off but ISIG on, therefore does not count. The settings are read from the master
    // side, which on Linux shows those of the program's side.
    while (tcgetattr(terminal, &now) == 0 && (now.c_lflag & (ICANON | ISIG)) && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return tcgetattr(terminal, &now) == 0 && !(now.c_lflag & (ICANON | ISIG));
}

bool waitForLineEditingMode(int terminal, struct termios *seen)
{
    Clock::time_point giveUp = Clock::now() + std::chrono::seconds(5);
    auto editing = [](const struct termios &s) {
        return !(s.c_lflag & (ICANON | ECHO)) && (s.c_lflag & ISIG) && !(s.c_iflag & ICRNL);
    };
    while (tcgetattr(terminal, seen) == 0 && !editing(*seen) && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return tcgetattr(terminal, seen) == 0 && editing(*seen);
}

// The terminal's input queue is counted on the program's side of it, which
// the test opens once more for the count (as no controlling terminal).
bool waitUntilTypedBytesAreRead(int terminal)
{
    const char *name = ptsname(terminal);
    int programSide = name == nullptr ? -1 : open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (programSide < 0)
        return false;
    Clock::time_point giveUp = Clock::now() + std::chrono::seconds(5);
    int unread = -1;
    while (ioctl(programSide, FIONREAD, &unread) == 0 && unread > 0 && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    close(programSide);
    return unread == 0;
}

ProgramRun runHostOnTerminal(const std::vector<std::string> &arguments, const std::string &keys,
                             bool *settingsRestored)
{
    int terminal = -1;
    pid_t child = spawnOnTerminal(arguments, &terminal);
    ProgramRun run;
    if (child < 0)
        return run;
    struct termios before;
    tcgetattr(terminal, &before);
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    // The program is ready for its key once the terminal is in key mode.
    int waited = 0;
    // Remembers that waitpid has already reaped the child here; its status can be had only once,
    // so the end of the function must use waited and not wait again.
    bool ended = false;
    struct termios now = before;
    while ((now.c_lflag & ICANON) && !ended && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ended = waitpid(child, &waited, WNOHANG) == child;
        if (tcgetattr(terminal, &now) != 0)
            break;
    }
    if (!ended && write(terminal, keys.data(), keys.size()) < 0)
        run.err = "cannot type into the terminal";
    // What the program showed, until the terminal closes with its end.
    for (;;) {
        // On Linux, reading the master side fails once the program's side is closed everywhere, so
        // a result of 0 or less is the normal end of the output. The timeout of poll keeps the
        // deadline check running.
        struct pollfd end = {terminal, POLLIN, 0};
        if (Clock::now() >= deadline || poll(&end, 1, 100) < 0)
            break;
        if (end.revents == 0)
            continue;
        char buffer[4096];
        ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0)
            break;
        run.out.append(buffer, (size_t)got);
    }
    run.status = ended ? statusOf(waited) : waitFor(child, deadline);
    // Compares the local flags, input flags and control characters with the snapshot from the
    // start. The master side is still open, so the settings can be read after the program has
    // ended.
    struct termios after;
    *settingsRestored = tcgetattr(terminal, &after) == 0 && after.c_lflag == before.c_lflag &&
                        after.c_iflag == before.c_iflag &&
                        memcmp(after.c_cc, before.c_cc, sizeof before.c_cc) == 0;
    close(terminal);
    return run;
}

// Appends what the terminal shows within milliseconds; false once it closed.
static bool readTerminal(int terminal, int milliseconds, std::string *shown)
{
    struct pollfd end = {terminal, POLLIN, 0};
    // Nothing to read in time counts as still open, so callers can repeat the call until their own
    // deadline.
    if (poll(&end, 1, milliseconds) <= 0)
        return true;
    char buffer[4096];
    ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    shown->append(buffer, (size_t)got);
    return true;
}

ProgramRun runHostOnTerminalSession(const std::vector<std::string> &arguments,
                                    const std::vector<TerminalStep> &steps, const TerminalSetup &setup)
{
    int terminal = -1;
    pid_t child = spawnOnTerminal(arguments, &terminal, setup);
    ProgramRun run;
    if (child < 0)
        return run;
    bool open = true;
    // Each search begins behind the previous match, so the same prompt can be waited for
    // repeatedly. With "> a\r\n> " shown, a first wait for "> " matches at 0 and moves this to 2;
    // a second matches at 5 and moves it to 7. A step whose text never came leaves it in place.
    size_t seenUpTo = 0;
    for (const TerminalStep &step : steps) {
        Clock::time_point giveUp = Clock::now() + std::chrono::seconds(5);
        size_t found = std::string::npos;
        while (open && Clock::now() < giveUp &&
               (found = run.out.find(step.waitFor, seenUpTo)) == std::string::npos)
            open = readTerminal(terminal, 20, &run.out);
        if (found != std::string::npos)
            seenUpTo = found + step.waitFor.size();
        if (open && step.act)
            step.act(child, terminal);
        if (open && write(terminal, step.keys.data(), step.keys.size()) < 0)
            run.err = "cannot type into the terminal";
    }
    Clock::time_point giveUp = Clock::now() + std::chrono::seconds(5);
    while (open && Clock::now() < giveUp)
        open = readTerminal(terminal, 20, &run.out);
    // A terminal that is still open has already had its five seconds, so the deadline is now and a
    // running program is killed at once, giving 137. A closed one means the program is ending, and
    // it gets a little time to be reaped.
    run.status = waitFor(child, Clock::now() + std::chrono::seconds(open ? 0 : 5));
    close(terminal);
    return run;
}

// The shell's line editor's mode: keys one by one, without echo, and Enter
// as the carriage return that the editor itself turns into a line's end.
static void setLineEditingMode(int terminal)
{
    struct termios editing;
    if (tcgetattr(terminal, &editing) != 0)
        return;
    // ISIG is left on, which is what tells this mode from the key mode that waitForKeyMode looks
    // for. With VMIN 1 and VTIME 0 a read returns as soon as one byte is there.
    editing.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    editing.c_iflag &= ~(tcflag_t)(ICRNL | INLCR);
    editing.c_cc[VMIN] = 1;
    editing.c_cc[VTIME] = 0;
    tcsetattr(terminal, TCSANOW, &editing);
}

// The child of forkpty stands in for a shell with job control: it keeps the
// terminal for its own process group and starts the program in a group of
// its own, a job in the background. With lineEditing it holds the terminal
// in its editing mode meanwhile. It reports on report: 'I' when the job is
// stopped by SIGTTIN, 'O' when by SIGTTOU, after which it hands the job the
// terminal, in the mode it had at first, and continues it (as fg does): at
// once with lineEditing, otherwise once told to on handOver; then 'E' and the
// job's exit status when the job ends.
[[noreturn]] static void runAsShellWithBackgroundJob(const std::vector<std::string> &arguments, int report,
                                                     int handOver, bool lineEditing)
{
    std::vector<std::string> words = programWords(VANTREL_HOST_PROGRAM, arguments);
    std::vector<char *> argv = argvOf(words);
    // Taken before the editing mode is set, since these are the settings that the job is to get
    // along with the terminal.
    struct termios commandMode;
    if (tcgetattr(0, &commandMode) != 0)
        _exit(126);
    if (lineEditing)
        setLineEditingMode(0);
    // Nothing is ever written to this pipe; its closing is the signal. The job waits in read until
    // the shell side closes ready[1], and must first close its own copy, or the end would never
    // come.
    int ready[2];
    if (pipe(ready) != 0)
        _exit(126);
    pid_t job = fork();
    if (job == 0) {
        // Both processes set the group, so it is in place whichever of them runs first, and before
        // the program starts.
        setpgid(0, 0);
        close(ready[1]);
        char go;
        while (read(ready[0], &go, 1) < 0 && errno == EINTR) {
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    setpgid(job, job);
    close(ready[1]);  // the job may start
    int waited = 0;
    // WUNTRACED makes waitpid return for stops as well as for the end. The loop handles one stop
    // per round and leaves when the job has exited or was killed.
    while (waitpid(job, &waited, WUNTRACED) == job && WIFSTOPPED(waited)) {
        int stop = WSTOPSIG(waited);
        if ((stop != SIGTTIN && stop != SIGTTOU) || write(report, stop == SIGTTIN ? "I" : "O", 1) != 1)
            break;
        char go;
        if (!lineEditing && read(handOver, &go, 1) != 1)
            break;
        // The order matters. Changing the settings from a background group would raise SIGTTOU, so
        // it is done while the shell still has the terminal. The job is continued last, because if
        // it ran before it had the terminal, its next access would stop it again.
        tcsetattr(0, TCSANOW, &commandMode);
        tcsetpgrp(0, job);
        kill(job, SIGCONT);
    }
    // The status fits in one byte, and jobStatus reads it back as unsigned, so 130 survives even
    // where char is signed. Both bytes go out in one small write, which a pipe keeps together.
    char ended[2] = {'E', (char)statusOf(waited)};
    if (write(report, ended, 2) != 2)
        _exit(125);
    _exit(0);
}

// A shell with a background job on a pseudo-terminal, as the test sees it.
struct ShellWithJob {
    pid_t shell = -1;
    int terminal = -1;
    int report = -1;    // the shell's reports
    int handOver = -1;  // tells the shell to continue the stopped job
    std::string reported;
};

static bool startShellWithJob(const std::vector<std::string> &arguments, bool lineEditing, ShellWithJob *job)
{
    int report[2], handOver[2];
    // Close-on-exec matters for the job: it must not keep the report pipe open, so that the pipe
    // ends with the shell.
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;
    if (pipe2(handOver, O_CLOEXEC) != 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    job->shell = forkpty(&job->terminal, nullptr, nullptr, nullptr);
    // This call does not return, so the child never runs on into the test's own code.
    if (job->shell == 0)
        runAsShellWithBackgroundJob(arguments, report[1], handOver[0], lineEditing);
    // With the shell left as the only writer, a read of the report returns 0 once the shell has
    // gone, even if it died without reporting 'E'.
    close(report[1]);
    close(handOver[0]);
    job->report = report[0];
    job->handOver = handOver[1];
    return job->shell > 0;
}

static bool jobEnded(const ShellWithJob &job) { return job.reported.find('E') != std::string::npos; }

static int jobStatus(const ShellWithJob &job)
{
    // Only 'I' and 'O' can come before the first 'E', so the byte after it is the status, even
    // when that byte happens to be a letter too. Without a complete report the result is -1.
    size_t endAt = job.reported.find('E');
    return endAt != std::string::npos && endAt + 1 < job.reported.size()
               ? (unsigned char)job.reported[endAt + 1]
               : -1;
}

// Collects what the terminal shows and the shell's reports for up to
// milliseconds; with handOverStops the shell is told to continue a job that
// it reports stopped. False once the shell has no more to report.
static bool watchJob(ShellWithJob *job, ProgramRun *run, int milliseconds, bool handOverStops)
{
    struct pollfd ends[2] = {{job->report, POLLIN, 0}, {job->terminal, POLLIN, 0}};
    if (poll(ends, 2, milliseconds) <= 0)
        return true;
    char buffer[4096];
    ssize_t got;
    // A failed read of the terminal is passed over, since the shell may still have the job's
    // status to report; only the end of the report pipe makes this return false.
    if (ends[1].revents != 0 && (got = read(job->terminal, buffer, sizeof buffer)) > 0)
        run->out.append(buffer, (size_t)got);
    if (ends[0].revents == 0)
        return true;
    if ((got = read(job->report, buffer, sizeof buffer)) <= 0)
        return false;
    job->reported.append(buffer, (size_t)got);
    char last = job->reported.back();
    // The check for the job's end comes before the letter is trusted: an exit status of 73 is the
    // same byte as 'I', and 79 the same as 'O'.
    if (handOverStops && !jobEnded(*job) && (last == 'I' || last == 'O') && write(job->handOver, "g", 1) != 1)
        run->err = "cannot tell the shell to continue the job";
    return true;
}

// Reads what is left to show, waits for the shell and closes the ends.
static void finishShellWithJob(ShellWithJob *job, ProgramRun *run)
{
    Clock::time_point giveUp = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < giveUp && readTerminal(job->terminal, 50, &run->out)) {
    }
    // The run's status is the job's, taken from the report. The shell's own status is dropped; it
    // is waited for only to be reaped, and killed if it lingers.
    run->status = jobStatus(*job);
    waitFor(job->shell, Clock::now() + std::chrono::seconds(5));
    close(job->report);
    close(job->handOver);
    close(job->terminal);
}

ProgramRun runHostInTheBackground(const std::vector<std::string> &arguments, const std::string &input,
                                  bool *stoppedForInput)
{
    *stoppedForInput = false;
    ProgramRun run;
    ShellWithJob job;
    if (!startShellWithJob(arguments, false, &job))
        return run;
    // One limit of ten seconds covers both the wait for the first output and the watching of the
    // job.
    Clock::time_point giveUp = Clock::now() + std::chrono::seconds(10);
    while (run.out.empty() && Clock::now() < giveUp && readTerminal(job.terminal, 20, &run.out)) {
    }
    if (write(job.terminal, input.data(), input.size()) < 0)
        run.err = "cannot type into the terminal";
    // The shell was started without line editing, so it blocks on handOver at each stop; passing
    // true here makes watchJob send the byte that lets it continue the job.
    while (!jobEnded(job) && Clock::now() < giveUp && watchJob(&job, &run, 50, true)) {
    }
    *stoppedForInput = job.reported.find('I') != std::string::npos;
    finishShellWithJob(&job, &run);
    return run;
}

ProgramRun runHostAsJobOfALineEditingShell(const std::vector<std::string> &arguments,
                                           const std::vector<TerminalStep> &steps, std::string *stops)
{
    ProgramRun run;
    ShellWithJob job;
    if (!startShellWithJob(arguments, true, &job))
        return run;
    size_t seenUpTo = 0;
    bool open = true;
    for (const TerminalStep &step : steps) {
        Clock::time_point giveUp = Clock::now() + std::chrono::seconds(5);
        size_t found = std::string::npos;
        while (open && Clock::now() < giveUp &&
               (found = run.out.find(step.waitFor, seenUpTo)) == std::string::npos)
            open = watchJob(&job, &run, 20, false);
        if (found != std::string::npos)
            seenUpTo = found + step.waitFor.size();
        // act gets the process id of the shell, not of the program as in runHostOnTerminalSession;
        // the program is the shell's child.
        if (step.act)
            step.act(job.shell, job.terminal);
        if (write(job.terminal, step.keys.data(), step.keys.size()) < 0)
            run.err = "cannot type into the terminal";
    }
    Clock::time_point giveUp = Clock::now() + std::chrono::seconds(5);
    // Stops at 'E' without waiting for the terminal to close; finishShellWithJob reads the rest.
    // The letters before 'E' are then the stops in the order they came, or all the letters if the
    // job never ended.
    while (open && !jobEnded(job) && Clock::now() < giveUp)
        open = watchJob(&job, &run, 20, false);
    *stops = job.reported.substr(0, job.reported.find('E'));
    finishShellWithJob(&job, &run);
    return run;
}

std::string readFile(const std::string &path)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
    // the same as an empty file.
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

std::string temporaryPath(const std::string &name)
{
    // Only builds the name and creates nothing. The process id keeps test processes that run at
    // the same time apart, but within one process the same name gives the same path: process 42
    // and "out" give /tmp/vantrel-test-42-out.
    return "/tmp/vantrel-test-" + std::to_string(getpid()) + "-" + name;
}
