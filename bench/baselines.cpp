// The peers that the benchmark measures vantrel against, one program with a
// mode per peer:
//
//   getline              reads one line with getline() and writes it out
//   getline-copy         the same, but first copies the line into a block of
//                        its exact size, as a host makes a value of a text
//   std-getline          reads one line with std::getline from std::cin (not
//                        synchronised with stdio) and writes it to std::cout
//   thread-floor N       N times: starts a thread that reads one short line
//                        with fgets, and joins it
//   timer-floor TICK MS  runs a bare timer loop (a condition variable's timed
//                        wait) every TICK ms for MS ms, then prints
//                        "timer events: N" and "timer lateness: X ms"
//   prompt-loop ARG...   for each argument (the statements that
//                        vantrel_bench_one_at_a_time passes): shows "> ",
//                        reads a line with getline() and shows "x = 'LINE'",
//                        as vantrel-host does; the plainest direct read
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

namespace {

int lineThrough(bool copy)
{
    char *line = nullptr;
    size_t room = 0;
    ssize_t length = getline(&line, &room, stdin);
    if (length > 0 && copy) {
        std::string value(line);
        free(line);
        line = nullptr;
        fwrite(value.data(), 1, value.size(), stdout);
    } else if (length > 0) {
        fwrite(line, 1, (size_t)length, stdout);
    }
    free(line);
    return length > 0 ? 0 : 1;
}

int lineThroughStreams()
{
    std::ios::sync_with_stdio(false);
    std::string line;
    if (!std::getline(std::cin, line))
        return 1;
    std::cout << line << '\n';
    return 0;
}

void *readShortLine(void *)
{
    char line[256];
    return fgets(line, sizeof line, stdin);
}

int threadFloor(long calls)
{
    long lines = 0;
    for (long call = 0; call < calls; ++call) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, readShortLine, nullptr) != 0)
            return 1;
        void *got = nullptr;
        pthread_join(thread, &got);
        lines += got != nullptr;
    }
    return lines == calls ? 0 : 1;
}

int timerFloor(int tickMs, int durationMs)
{
    using Clock = std::chrono::steady_clock;
    std::mutex lock;
    std::condition_variable never;
    std::unique_lock<std::mutex> held(lock);
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::milliseconds(durationMs);
    Clock::time_point due = start + std::chrono::milliseconds(tickMs);
    long events = 0;
    double latestMs = 0;
    while (due <= end) {
        while (Clock::now() < due)
            never.wait_until(held, due);
        double lateMs = std::chrono::duration<double, std::milli>(Clock::now() - due).count();
        latestMs = lateMs > latestMs ? lateMs : latestMs;
        ++events;
        due += std::chrono::milliseconds(tickMs);
    }
    fprintf(stderr, "timer events: %ld\ntimer lateness: %.3f ms\n", events, latestMs);
    return 0;
}

// What vantrel-host shows of a call, with no module, no host and no loop: the
// floor that a direct read's cost is measured against.
int promptLoop(int calls)
{
    char *line = nullptr;
    size_t room = 0;
    for (int call = 0; call < calls; ++call) {
        fputs("> ", stdout);
        fflush(stdout);
        ssize_t length = getline(&line, &room, stdin);
        if (length <= 0)
            break;
        if (line[length - 1] == '\n')
            line[--length] = '\0';
        printf("x = '%s'\n", line);
        fflush(stdout);
    }
    free(line);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "getline" || mode == "getline-copy")
        return lineThrough(mode == "getline-copy");
    if (mode == "std-getline")
        return lineThroughStreams();
    if (mode == "thread-floor" && argc == 3)
        return threadFloor(atol(argv[2]));
    if (mode == "timer-floor" && argc == 4)
        return timerFloor(atoi(argv[2]), atoi(argv[3]));
    if (mode == "prompt-loop")
        return promptLoop(argc - 2);
    fprintf(stderr, "usage: vantrel_bench_baselines getline | getline-copy | std-getline | thread-floor N |"
                    " timer-floor TICK_MS DURATION_MS | prompt-loop ARG...\n");
    return 2;
}
