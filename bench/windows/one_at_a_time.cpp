// Lines that arrive one at a time, through vantrel-host.exe as a user runs it
// under Wine, on a Windows pipe: the program makes LINES calls of vantrel,
// and for each this program writes one short line a millisecond after the
// call's prompt has been shown, so that the call waits for it (or at once,
// with "now"), and times the write until its result has come back on
// standard output. The CPU time is the program's own (GetProcessTimes, which
// Wine counts in 10 ms steps) over all the lines, divided by them.
//
//   vantrel_bench_one_at_a_time.exe HOST LINES later|now [OPTION...]
//
// The options go to vantrel-host.exe before its statements (--no-threads, or
// --module PATH). Prints "median_us X", "p99_us X" and "cpu_us_per_line X";
// with VANTREL_BENCH_EACH set, each line's latency too, on standard error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/windows_process.h"

namespace {

double nowUs()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return (double)count.QuadPart * 1e6 / (double)frequency.QuadPart;
}

// Reads the program's output until it holds text after at; false at its end.
bool readUntil(HANDLE output, std::string *shown, size_t at, const std::string &text)
{
    char chunk[4096];
    while (shown->find(text, at) == std::string::npos) {
        DWORD got = 0;
        if (!ReadFile(output, chunk, sizeof chunk, &got, nullptr) || got == 0)
            return false;
        shown->append(chunk, got);
    }
    return true;
}

double cpuUsOf(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(process, &created, &exited, &kernel, &user);
    auto ticks = [](FILETIME time) {
        return ((unsigned long long)time.dwHighDateTime << 32) | time.dwLowDateTime;
    };
    return (double)(ticks(kernel) + ticks(user)) / 10.0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: vantrel_bench_one_at_a_time.exe HOST LINES later|now [OPTION...]\n");
        return 2;
    }
    const int lines = atoi(argv[2]);
    const bool later = strcmp(argv[3], "later") == 0;
    std::vector<std::string> words = {argv[1]};
    words.insert(words.end(), argv + 4, argv + argc);
    words.insert(words.end(), (size_t)lines, "x = vantrel('> ')");
    HANDLE inRead, inWrite, outRead, outWrite;
    if (!makeInheritedPipe(&inRead, &inWrite, true) || !makeInheritedPipe(&outRead, &outWrite, false))
        return 1;
    HANDLE process = startProcess(commandLine(words), inRead, outWrite, GetStdHandle(STD_ERROR_HANDLE));
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (process == nullptr)
        return 1;
    std::string shown;
    std::vector<double> latencyUs;
    size_t at = 0;
    for (int line = 0; line < lines; ++line) {
        if (!readUntil(outRead, &shown, at, "> "))
            return 1;
        at = shown.find("> ", at) + 2;
        if (later)
            Sleep(1);
        double written = nowUs();
        DWORD wrote = 0;
        if (!WriteFile(inWrite, "a short line\n", 13, &wrote, nullptr) || wrote != 13 ||
            !readUntil(outRead, &shown, at, "'\r\n"))
            return 1;
        latencyUs.push_back(nowUs() - written);
        if (getenv("VANTREL_BENCH_EACH") != nullptr)
            fprintf(stderr, "%d %.0f\n", line, latencyUs.back());
        at = shown.find("'\r\n", at) + 3;
    }
    CloseHandle(inWrite);
    WaitForSingleObject(process, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process, &status);
    if (status != 0)
        return 1;
    std::sort(latencyUs.begin(), latencyUs.end());
    printf("median_us %.1f\np99_us %.1f\ncpu_us_per_line %.1f\n", latencyUs[latencyUs.size() / 2],
           latencyUs[latencyUs.size() * 99 / 100], cpuUsOf(process) / lines);
    return 0;
}
