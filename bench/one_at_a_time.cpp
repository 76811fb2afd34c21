// Lines that arrive one at a time, through vantrel-host as a user runs it:
// the program makes LINES calls of vantrel, and for each we write one short
// line and time the write until its result has come back on standard
// output. The line is written either at once, as soon as the last result is
// out (the next call may not have begun: a producer that answers each
// result), or a while after the call's prompt has been shown, so that the
// call waits for it. Standard input is a pipe, or with --terminal a
// pseudo-terminal in its usual line mode that is standard output too, as
// at a user's terminal (its echo and line ends then show in the output).
// The CPU time is the whole process's (user and system, from wait4) divided
// by the lines, so the start-up's share is the same for every build.
//
//   vantrel_bench_one_at_a_time [--terminal] [--at-once | --after-prompt-us US] HOST LINES [OPTION...]
//
// HOST is run with the options before its statements (--no-threads, say,
// or a wrapper's own: HOST may be strace, the options its and then the
// program's). The default is --after-prompt-us 1000. Prints "median_us X",
// "p99_us X" and "cpu_us_per_line X", one a line.
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

const char theLine[] = "a short line\n";
const char prompt[] = "> ";

struct Options {
    bool terminal = false;
    int afterPromptUs = 1000;  // negative: at once
    std::vector<std::string> words;
    int lines = 0;
};

// The host's ends: where we write its input and read its output.
struct Ends {
    int input = -1, output = -1;
    std::string resultEnd;  // what ends a result: its quote and line end
};

[[noreturn]] void usage()
{
    fprintf(stderr, "usage: vantrel_bench_one_at_a_time [--terminal] [--at-once | --after-prompt-us US] "
                    "HOST LINES [OPTION...]\n");
    exit(2);
}

Options parse(int argc, char **argv)
{
    Options options;
    int at = 1;
    for (; at < argc && strncmp(argv[at], "--", 2) == 0; ++at) {
        if (strcmp(argv[at], "--terminal") == 0)
            options.terminal = true;
        else if (strcmp(argv[at], "--at-once") == 0)
            options.afterPromptUs = -1;
        else if (strcmp(argv[at], "--after-prompt-us") == 0 && at + 1 < argc)
            options.afterPromptUs = atoi(argv[++at]);
        else
            usage();
    }
    if (argc - at < 2)
        usage();
    options.lines = atoi(argv[at + 1]);
    if (options.lines < 1)
        usage();
    options.words.push_back(argv[at]);
    options.words.insert(options.words.end(), argv + at + 2, argv + argc);
    options.words.insert(options.words.end(), (size_t)options.lines, "x = vantrel('> ')");
    return options;
}

// Reads the program's output until it holds text after at; false at its end
// (a terminal whose other side has closed gives EIO).
bool readUntil(int output, std::string *shown, size_t at, const std::string &text)
{
    char chunk[4096];
    while (shown->find(text, at) == std::string::npos) {
        ssize_t got = read(output, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        shown->append(chunk, (size_t)got);
    }
    return true;
}

pid_t spawnHost(const std::vector<std::string> &words, int in, int out)
{
    std::vector<char *> argv;
    for (const std::string &word : words)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// The program on two pipes of ours.
pid_t startOnPipes(const Options &options, Ends *ends)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return -1;
    pid_t child = spawnHost(options.words, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    *ends = {in[1], out[0], "'\n"};
    return child;
}

// The program on a pseudo-terminal, standard input and output both, in the
// terminal's usual settings: line mode, echo, a line feed shown as CR LF.
pid_t startOnTerminal(const Options &options, Ends *ends)
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return -1;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    pid_t child = spawnHost(options.words, slave, slave);
    close(slave);
    *ends = {master, master, "'\r\n"};
    return child;
}

double elapsedUs(Clock::time_point since)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

// Feeds the lines and times each from its write to its result; false if the
// program ended first.
bool feedLines(const Options &options, const Ends &ends, std::vector<double> *latencyUs)
{
    std::string shown;
    size_t at = 0;
    for (int line = 0; line < options.lines; ++line) {
        if (line == 0 || options.afterPromptUs >= 0) {
            if (!readUntil(ends.output, &shown, at, prompt))
                return false;
            at = shown.find(prompt, at) + strlen(prompt);
            if (options.afterPromptUs > 0)
                usleep((useconds_t)options.afterPromptUs);
        }
        Clock::time_point written = Clock::now();
        if (write(ends.input, theLine, strlen(theLine)) != (ssize_t)strlen(theLine) ||
            !readUntil(ends.output, &shown, at, ends.resultEnd))
            return false;
        latencyUs->push_back(elapsedUs(written));
        at = shown.find(ends.resultEnd, at) + ends.resultEnd.size();
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options = parse(argc, argv);
    Ends ends;
    pid_t child = options.terminal ? startOnTerminal(options, &ends) : startOnPipes(options, &ends);
    if (child < 0)
        return 1;
    std::vector<double> latencyUs;
    bool fed = feedLines(options, ends, &latencyUs);
    if (!options.terminal)
        close(ends.input);
    std::string rest;
    while (readUntil(ends.output, &rest, 0, "never")) {
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fed)
        return 1;
    std::sort(latencyUs.begin(), latencyUs.end());
    double cpuUs = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                   (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    printf("median_us %.1f\np99_us %.1f\ncpu_us_per_line %.1f\n", latencyUs[latencyUs.size() / 2],
           latencyUs[latencyUs.size() * 99 / 100], cpuUs / options.lines);
    return 0;
}
