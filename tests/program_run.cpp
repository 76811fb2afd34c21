// Running vantrel-host for the end-to-end tests (see program_run.h).
#include "tests/program_run.h"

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
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// The environment of the test process, which runHost copies so that it can add variables for the
// child without changing its own.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Builds the null-terminated pointer array that exec and posix_spawn expect, for arguments and
// environment alike. The pointers lead into the strings of words, so words must outlive the result
// and stay unchanged while it is in use.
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
std::vector<std::string> programWords(const std::vector<std::string> &arguments)
{
    std::vector<std::string> words;
    const char *wrapper = getenv("VANTREL_HOST_WRAPPER");
    // An unset variable reads as an empty stream and adds no words. Set to "valgrind -q" it gives
    // valgrind, -q, the program, then the arguments. There is no quoting, so a path with a space
    // in it would be split.
    std::istringstream wrapperWords(wrapper == nullptr ? "" : wrapper);
    for (std::string word; wrapperWords >> word;)
        words.push_back(word);
    words.push_back(VANTREL_HOST_PROGRAM);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

// Folds a wait status into one number the way shells do: exit(3) gives 3, and death by SIGKILL (9)
// gives 128 + 9 = 137.
int statusOf(int waited)
{
    if (WIFEXITED(waited))
        return WEXITSTATUS(waited);
    return 128 + WTERMSIG(waited);
}

// Set once the program has written to its standard output.
struct FirstOutput {
    // Guards happened and at, which drain sets through note() while the writer and interrupter
    // threads wait for them.
    std::mutex lock;
    std::condition_variable seen;
    bool happened = false;

    Clock::time_point at;  // when the first output came

    void note()
    {
        std::lock_guard<std::mutex> hold(lock);
        // Later output must not move the time, since sleepUntil measures from the first.
        if (!happened)
            at = Clock::now();
        happened = true;
        // Both the writer and the interrupter may be waiting, so one wake-up would not do.
        seen.notify_all();
    }
    // Sleeps until milliseconds after the first output, or after the deadline.
    void sleepPast(int milliseconds, Clock::time_point deadline)
    {
        {
            std::unique_lock<std::mutex> hold(lock);
            // Returns at once when the output has already come. If the deadline passes first, the
            // sleep below still takes place.
            seen.wait_until(hold, deadline, [this] { return happened; });
        }
        // The inner block has released the lock by now, so note() is not held up during the sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    // Sleeps until milliseconds after the first output came, if not past.
    void sleepUntil(int milliseconds, Clock::time_point deadline)
    {
        Clock::time_point since;
        {
            std::unique_lock<std::mutex> hold(lock);
            seen.wait_until(hold, deadline, [this] { return happened; });
            // Measures from the recorded time, not from the wake-up as sleepPast does. With 300 ms
            // asked for, a call 100 ms after the first output sleeps 200 ms, and one 400 ms after
            // it returns at once. Without output by the deadline the count starts now.
            since = happened ? at : Clock::now();
        }
        std::this_thread::sleep_until(since + std::chrono::milliseconds(milliseconds));
    }
};

// Loops because a pipe may take only part of the data at a time. An error ends it silently, as
// when the program has ended without reading its input; SIGPIPE has to be ignored for write to
// report that.
void writeAll(int descriptor, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t wrote = write(descriptor, data.data() + done, data.size() - done);
        if (wrote <= 0)
            return;
        done += (size_t)wrote;
    }
}

// Reads both pipes to their end, giving up after the deadline.
void drain(int out, int err, ProgramRun *run, Clock::time_point deadline, FirstOutput *first)
{
    // Both pipes are watched together: reading one to its end first could leave the program
    // blocked on the other once that is full.
    struct pollfd ends[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string *into[2] = {&run->out, &run->err};
    int open = 2;
    while (open > 0 && Clock::now() < deadline) {
        // The 100 ms limit brings the loop back to its deadline check even when the program is
        // silent. An interrupted poll is simply tried again.
        if (poll(ends, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a closed pipe may report only a hang-up,
            // and the read then returns 0.
            if (ends[i].fd < 0 || ends[i].revents == 0)
                continue;
            char buffer[65536];
            ssize_t got = read(ends[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, (size_t)got);
                if (i == 0)
                    first->note();
            } else {
                // poll skips negative descriptors, so a finished pipe no longer wakes the loop
                // while the other is still open.
                ends[i].fd = -1;
                --open;
            }
        }
    }
}

// Checks every 5 ms instead of blocking, so that a program that hangs can be killed at the
// deadline. It is then reaped too, and the result is 137. A deadline already past still allows one
// check, so a program that has ended keeps its own status.
int waitFor(pid_t child, Clock::time_point deadline)
{
    int waited = 0;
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

// Runs the program on pipes and returns its output and status. The calling thread reads the output
// while one thread feeds the input and another may send SIGINT; one deadline covers them all. If
// the pipes or the program cannot be set up, the result is a default ProgramRun.
ProgramRun runHost(const std::vector<std::string> &arguments, const ProgramInput &input)
{
    int in[2], out[2], err[2];
    // Close-on-exec leaves the child just the copies that dup2 makes at 0, 1 and 2. Were it to
    // inherit the write end of its own input, it would never see that input end.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The first matching choice wins: closed input goes before a file, and a file before sharing
    // the output pipe.
    if (input.stdinClosed)
        posix_spawn_file_actions_addclose(&actions, 0);
    else if (!input.stdinFrom.empty())
        posix_spawn_file_actions_addopen(&actions, 0, input.stdinFrom.c_str(), O_RDONLY, 0);
    else if (input.stdinIsStdout)
        posix_spawn_file_actions_adddup2(&actions, out[1], 0);
    else
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    // The flag belongs to the open pipe end, which the child's duplicate shares, so setting it
    // here takes effect there. The end the test writes to stays blocking.
    if (input.stdinNonBlocking)
        fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK);
    if (input.stdoutNonBlocking)
        fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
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
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A new session starts without a controlling terminal, so the program cannot reach the one the
    // tests were started from.
    if (input.noTerminal)
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    std::vector<std::string> environment;
    for (char **variable = environ; *variable != nullptr; ++variable)
        environment.push_back(*variable);
    environment.insert(environment.end(), input.environment.begin(), input.environment.end());
    std::vector<std::string> words = programWords(arguments);
    // The shell sets the limit, then exec puts the program in its place under the same process id,
    // so signals and status still concern the program. The word "sh" after the command fills $0;
    // what follows becomes "$@", including any wrapper.
    if (input.addressSpaceKb > 0)
        words.insert(words.begin(), {"/bin/sh", "-c",
                                     "ulimit -v " + std::to_string(input.addressSpaceKb) + " && exec \"$@\"",
                                     "sh"});
    std::vector<char *> argv = argvOf(words);
    std::vector<char *> envp = argvOf(environment);

    pid_t child = -1;
    // posix_spawnp returns an error number rather than -1, hence the test against 0 below.
    int spawned = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child has its own copies of these ends. Keeping out[1] or err[1] open here would stop
    // drain from ever seeing the end of the output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    ProgramRun run;
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return run;
    }
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(input.limitSeconds);
    FirstOutput first;
    // Writing needs its own thread: with large input the program may block on its output until
    // drain reads it. The lambda uses locals by reference, so the thread must be joined before
    // this function returns.
    std::thread writer([&] {
        if (input.writeAfterMs > 0)
            first.sleepPast(input.writeAfterMs, deadline);
        // Without this, writing to a program that has already ended would kill the test process
        // instead of returning an error. The setting applies to the whole process.
        signal(SIGPIPE, SIG_IGN);
        writeAll(in[1], input.data);
        for (const TimedWrite &later : input.laterWrites) {
            first.sleepUntil(later.afterMs, deadline);
            writeAll(in[1], later.data);
        }
        // Closing the pipe is what tells the program that its input has ended. With keepOpen it
        // stays open until the program is gone and is closed after the join.
        if (!input.keepOpen)
            close(in[1]);
    });
    std::thread interrupter;
    if (input.interruptAfterMs > 0)
        interrupter = std::thread([&] {
            first.sleepPast(input.interruptAfterMs, deadline);
            kill(child, SIGINT);
        });
    // Leaves the output unread for a while, so a program that writes more than the pipe holds has
    // to wait. The first output is noted in drain, so delays counted from it start after this
    // pause.
    if (input.readOutputAfterMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(input.readOutputAfterMs));
    drain(out[0], err[0], &run, deadline, &first);
    // Uses the same deadline as drain, so a program that outlasted the reading is killed at once.
    run.status = waitFor(child, deadline);
    writer.join();
    if (interrupter.joinable())
        interrupter.join();
    if (input.keepOpen)
        close(in[1]);
    close(out[0]);
    close(err[0]);
    return run;
}

// Starts vantrel-host on a new pseudo-terminal, its controlling terminal;
// the terminal's other side comes back through terminal. -1 on failure.
static pid_t spawnOnTerminal(const std::vector<std::string> &arguments, int *terminal)
{
    std::vector<std::string> words = programWords(arguments);
    // Prepared before the fork, so that the child has nothing left to do but exec.
    std::vector<char *> argv = argvOf(words);
    pid_t child = forkpty(terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        execvp(argv[0], argv.data());
        // _exit skips the exit handlers and buffered output copied from the test process. 127 is
        // the shell's status for a command that cannot be run.
        _exit(127);
    }
    return child;
}

// Waits up to five seconds for the program to switch off line mode (ICANON), reading the settings
// from the test's side of the terminal. The mode is read again after the loop, so true means key
// mode was on at that last look.
bool waitForKeyMode(int terminal)
{
    Clock::time_point giveUp = Clock::now() + std::chrono::seconds(5);
    struct termios now;
    while (tcgetattr(terminal, &now) == 0 && (now.c_lflag & ICANON) && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return tcgetattr(terminal, &now) == 0 && !(now.c_lflag & ICANON);
}

// Starts the program on a terminal, types keys once it is in key mode, and compares the terminal's
// settings before and after. Standard output and error both arrive in run.out, with line ends as
// "\r\n"; run.err holds only a failure to type. If the start fails, settingsRestored is left
// untouched.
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
    bool ended = false;
    struct termios now = before;
    while ((now.c_lflag & ICANON) && !ended && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A program may end without asking for a key, for instance with an error. This call then
        // reaps it, so its status has to be kept in waited: it cannot be waited for again.
        ended = waitpid(child, &waited, WNOHANG) == child;
        if (tcgetattr(terminal, &now) != 0)
            break;
    }
    if (!ended && write(terminal, keys.data(), keys.size()) < 0)
        run.err = "cannot type into the terminal";
    // What the program showed, until the terminal closes with its end.
    for (;;) {
        struct pollfd end = {terminal, POLLIN, 0};
        if (Clock::now() >= deadline || poll(&end, 1, 100) < 0)
            break;
        if (end.revents == 0)
            continue;
        char buffer[4096];
        ssize_t got = read(terminal, buffer, sizeof buffer);
        // On Linux, reading a terminal whose other side has closed fails with EIO instead of
        // returning 0, so both count as the end.
        if (got <= 0)
            break;
        run.out.append(buffer, (size_t)got);
    }
    run.status = ended ? statusOf(waited) : waitFor(child, deadline);
    // The settings can still be read after the program has ended. Local flags, input flags and
    // control characters are compared; if they cannot be read, the answer is false.
    struct termios after;
    *settingsRestored = tcgetattr(terminal, &after) == 0 &&
                        after.c_lflag == before.c_lflag && after.c_iflag == before.c_iflag &&
                        memcmp(after.c_cc, before.c_cc, sizeof before.c_cc) == 0;
    close(terminal);
    return run;
}

// Appends what the terminal shows within milliseconds; false once it closed.
static bool readTerminal(int terminal, int milliseconds, std::string *shown)
{
    struct pollfd end = {terminal, POLLIN, 0};
    // Silence, or a poll that failed, does not mean the terminal closed, so the caller may go on
    // trying.
    if (poll(&end, 1, milliseconds) <= 0)
        return true;
    char buffer[4096];
    ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    shown->append(buffer, (size_t)got);
    return true;
}

// Plays the steps in order: wait for a step's text, run its action, then type its keys. A text
// that does not appear within five seconds does not stop the session; the step goes ahead anyway.
ProgramRun runHostOnTerminalSession(const std::vector<std::string> &arguments,
                                    const std::vector<TerminalStep> &steps)
{
    int terminal = -1;
    pid_t child = spawnOnTerminal(arguments, &terminal);
    ProgramRun run;
    if (child < 0)
        return run;
    bool open = true;
    size_t seenUpTo = 0;
    for (const TerminalStep &step : steps) {
        Clock::time_point giveUp = Clock::now() + std::chrono::seconds(5);
        size_t found = std::string::npos;
        while (open && Clock::now() < giveUp &&
               (found = run.out.find(step.waitFor, seenUpTo)) == std::string::npos)
            open = readTerminal(terminal, 20, &run.out);
        // The next search starts behind this match, so a repeated prompt must appear anew. After
        // "k> " found at 0, seenUpTo is 3 and the same prompt is next looked for from there.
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
    // A terminal still open means the program outstayed its time, and it is killed at once. One
    // that has closed leaves the program five seconds to finish exiting.
    run.status = waitFor(child, Clock::now() + std::chrono::seconds(open ? 0 : 5));
    close(terminal);
    return run;
}

// The child of forkpty stands in for a shell with job control: it keeps the
// terminal for its own process group and starts the program in a group of
// its own, a job in the background. It reports on report: 'S' when the job
// is stopped by SIGTTIN, after which it hands the job the terminal and
// continues it once told to on handOver (as fg does); then 'E' and the
// job's exit status when the job ends.
[[noreturn]] static void runAsShellWithBackgroundJob(const std::vector<std::string> &arguments,
                                                     int report, int handOver)
{
    std::vector<std::string> words = programWords(arguments);
    std::vector<char *> argv = argvOf(words);
    // Holds the job back until its process group is set up. Nothing is written to this pipe: the
    // read ends when the last write end closes, which is why the job closes its own copy first.
    int ready[2];
    if (pipe(ready) != 0)
        _exit(126);
    pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        close(ready[1]);
        char go;
        while (read(ready[0], &go, 1) < 0 && errno == EINTR) {
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // Set on both sides, so the group exists before either process goes on, whichever runs first.
    setpgid(job, job);
    close(ready[1]);  // the job may start
    int waited = 0;
    // WUNTRACED makes waitpid return for a stopped job as well. Once the job has ended, the loop
    // stops with its final status in waited.
    while (waitpid(job, &waited, WUNTRACED) == job && WIFSTOPPED(waited)) {
        if (WSTOPSIG(waited) != SIGTTIN || write(report, "S", 1) != 1)
            break;
        char go;
        if (read(handOver, &go, 1) != 1)
            break;
        // The terminal must change hands before the job continues; otherwise its next read would
        // again come from the background and stop it once more.
        tcsetpgrp(0, job);
        kill(job, SIGCONT);
    }
    // The status travels as one byte and is read back as unsigned char, so 137 survives even where
    // char is signed. Written in one piece with the 'E', it cannot arrive apart from it.
    char ended[2] = {'E', (char)statusOf(waited)};
    if (write(report, ended, 2) != 2)
        _exit(125);
    _exit(0);
}

// Runs the program as a background job and types input while it is there. When the shell reports a
// stop by SIGTTIN, this side notes it and gives the word to continue. The status is the job's, or
// -1 if no report of its end came.
ProgramRun runHostInTheBackground(const std::vector<std::string> &arguments, const std::string &input,
                                  bool *stoppedForInput)
{
    *stoppedForInput = false;
    ProgramRun run;
    int report[2], handOver[2];
    if (pipe2(report, O_CLOEXEC) != 0 || pipe2(handOver, O_CLOEXEC) != 0)
        return run;
    int terminal = -1;
    pid_t shell = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (shell == 0)
        runAsShellWithBackgroundJob(arguments, report[1], handOver[0]);
    // With this copy closed, the read below sees the end of the reports if the shell dies without
    // sending an 'E'.
    close(report[1]);
    close(handOver[0]);
    if (shell < 0) {
        close(report[0]);
        close(handOver[1]);
        return run;
    }
    Clock::time_point giveUp = Clock::now() + std::chrono::seconds(10);
    bool open = true;
    // Waits for the job's first output before typing, so that the program is known to be running.
    // The ten seconds also cover the loop that follows.
    while (open && run.out.empty() && Clock::now() < giveUp)
        open = readTerminal(terminal, 20, &run.out);
    if (write(terminal, input.data(), input.size()) < 0)
        run.err = "cannot type into the terminal";
    // The shell's reports, while what the terminal shows is collected.
    std::string reported;
    while (reported.find('E') == std::string::npos && Clock::now() < giveUp) {
        // Reports and terminal are read side by side, so the job's output keeps being collected
        // while the shell waits for it.
        struct pollfd ends[2] = {{report[0], POLLIN, 0}, {terminal, POLLIN, 0}};
        if (poll(ends, 2, 50) <= 0)
            continue;
        char buffer[4096];
        ssize_t got;
        if (ends[0].revents != 0) {
            if ((got = read(report[0], buffer, sizeof buffer)) <= 0)
                break;
            reported.append(buffer, (size_t)got);
            if (reported.back() == 'S') {
                *stoppedForInput = true;
                if (write(handOver[1], "g", 1) != 1)
                    run.err = "cannot tell the shell to continue the job";
            }
        }
        if (ends[1].revents != 0 && (got = read(terminal, buffer, sizeof buffer)) > 0)
            run.out.append(buffer, (size_t)got);
    }
    giveUp = Clock::now() + std::chrono::seconds(5);
    // Output may still be in the terminal after the job's end was reported, so it is read until
    // the terminal closes or five seconds pass.
    while (open && Clock::now() < giveUp)
        open = readTerminal(terminal, 50, &run.out);
    size_t endAt = reported.find('E');
    run.status = endAt != std::string::npos && endAt + 1 < reported.size()
                     ? (unsigned char)reported[endAt + 1]
                     : -1;
    // Reaps the shell, or kills it if it lingers. Its own status says nothing about the job and is
    // dropped.
    waitFor(shell, Clock::now() + std::chrono::seconds(5));
    close(report[0]);
    close(handOver[1]);
    close(terminal);
    return run;
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, just as an empty
// file does.
std::string readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// Only forms the name and creates nothing. The process id keeps test programs running side by side
// apart: process 4242 and "in" give /tmp/vantrel-test-4242-in. Within one process the same name
// gives the same path.
std::string temporaryPath(const std::string &name)
{
    return "/tmp/vantrel-test-" + std::to_string(getpid()) + "-" + name;
}
