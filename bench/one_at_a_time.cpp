// Lines that arrive one at a time, through vantrel-host as a user runs it:
// the program makes LINES calls of vantrel on a pipe of ours, and for each we
// write one short line a millisecond after the call's prompt has been shown,
// so that the call waits for it, and time the write until its result has
// come back on standard output. The CPU time is
// the whole process's (user and system, from wait4) divided by the lines,
// so the start-up's share is the same for every option that is compared.
//
//   vantrel_bench_one_at_a_time HOST LINES [OPTION...]
//
// The options go to vantrel-host before its statements (--no-threads, or
// --module PATH). Prints "median_us X", "p99_us X" and "cpu_us_per_line X",
// one a line.
#include <fcntl.h>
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

// Reads the program's output until it holds text after at; false at its end.
bool readUntil(int output, std::string *shown, size_t at, const std::string &text)
{
    char chunk[4096];
    while (shown->find(text, at) == std::string::npos) {
        ssize_t got = read(output, chunk, sizeof chunk);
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

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: vantrel_bench_one_at_a_time HOST LINES [OPTION...]\n");
        return 2;
    }
    const int lines = atoi(argv[2]);
    std::vector<std::string> words = {argv[1]};
    words.insert(words.end(), argv + 3, argv + argc);
    words.insert(words.end(), (size_t)lines, "x = vantrel('> ')");
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return 1;
    pid_t child = spawnHost(words, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    if (child < 0)
        return 1;
    std::string shown;
    std::vector<double> latencyUs;
    size_t at = 0;
    for (int line = 0; line < lines; ++line) {
        if (!readUntil(out[0], &shown, at, "> "))
            return 1;
        at = shown.find("> ", at) + 2;
        usleep(1000);
        Clock::time_point written = Clock::now();
        if (write(in[1], "a short line\n", 13) != 13 || !readUntil(out[0], &shown, at, "'\n"))
            return 1;
        latencyUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - written).count());
        at = shown.find("'\n", at) + 2;
    }
    close(in[1]);
    while (readUntil(out[0], &shown, shown.size(), "never")) {
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    std::sort(latencyUs.begin(), latencyUs.end());
    double cpuUs = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                   (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    printf("median_us %.1f\np99_us %.1f\ncpu_us_per_line %.1f\n", latencyUs[latencyUs.size() / 2],
           latencyUs[latencyUs.size() * 99 / 100], cpuUs / lines);
    return 0;
}
