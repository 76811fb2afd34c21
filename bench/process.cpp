// Running the measured programs (see process.h). Programs are started with
// posix_spawnp and reaped with wait4, whose resource usage gives the CPU time
// of the child alone.
#include "process.h"

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

// Starts each measured program with its three standard streams redirected, waits for it and
// collects its times, status and captured text. Data for a pipe is written by a second thread, so
// the caller can sit in wait4 meanwhile. makeScratchDirectory has to run first, since it sets the
// directory under which runProgram and peakMemoryKb build their file names. Both number those
// files from one shared counter. Failures that would spoil a measurement end the whole benchmark
// through giveUp.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string scratch;               // where the captured output goes
std::atomic<long> runsStarted{0};  // gives each run files of its own

[[noreturn]] void giveUp(const std::string &why)
{
    fprintf(stderr, "vantrel_bench: %s\n", why.c_str());
    exit(1);
}

std::string readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t wrote = write(fd, data.data() + done, data.size() - done);
        if (wrote <= 0)
            return;  // the reader is gone: nothing more to feed
        done += (size_t)wrote;
    }
}

// The data in pieces, each on its own schedule from the first.
void writeInPieces(int fd, const std::string &data, size_t pieceBytes, int intervalUs)
{
    // Due times are added up from the first one, so a slow write doesn't push back the later
    // pieces: with 1000 µs between them, the 330th is due 329 ms after the first however long the
    // writes took.
    Clock::time_point due = Clock::now();
    for (size_t at = 0; at < data.size(); at += pieceBytes) {
        std::this_thread::sleep_until(due);
        writeAll(fd, data.substr(at, pieceBytes));
        due += std::chrono::microseconds(intervalUs);
    }
}

// The file's bytes from the offset on, a MiB at a time.
void copyFile(int fd, const Input &input)
{
    std::ifstream file(input.file, std::ios::binary);
    file.seekg(input.offset);
    std::string chunk(1 << 20, '\0');
    // The last, short read sets the stream's fail state but still leaves bytes, hence the gcount
    // test: 2.5 MiB gives two full chunks, then half a MiB, then a count of 0 that ends the loop.
    while (file.read(&chunk[0], (std::streamsize)chunk.size()) || file.gcount() > 0) {
        size_t got = (size_t)file.gcount();
        writeAll(fd, got == chunk.size() ? chunk : chunk.substr(0, got));
    }
}

void feedPipe(int fd, const Input &input, Clock::time_point start)
{
    // The delay counts from the moment before the spawn, so the time taken to start the program is
    // part of it.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(input.delayMs));
    if (input.fileThroughPipe)
        copyFile(fd, input);
    else if (input.pieceBytes > 0)
        writeInPieces(fd, input.data, input.pieceBytes, input.pieceIntervalUs);
    else
        writeAll(fd, input.data);
    // Closing gives the child its end of input; a child that reads to the end would otherwise
    // never exit, nor wait4 return.
    close(fd);
}

double milliseconds(const struct timeval &time)
{
    return (double)time.tv_sec * 1e3 + (double)time.tv_usec / 1e3;
}

std::string describe(const std::vector<std::string> &argv)
{
    std::string text;
    for (const std::string &word : argv)
        text += (text.empty() ? "" : " ") + (word.size() > 40 ? word.substr(0, 40) + "..." : word);
    return text;
}

// The file opened and moved to the offset, for the child's standard input.
int openAtOffset(const Input &input)
{
    int file = open(input.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0 || lseek(file, (off_t)input.offset, SEEK_SET) != (off_t)input.offset)
        giveUp("cannot read " + input.file);
    return file;
}

}  // namespace

Finished runProgram(const std::vector<std::string> &argv, const Input &input, bool keepOutput, bool mayFail)
{
    std::string run = std::to_string(++runsStarted);
    std::string outPath = scratch + "/out-" + run;
    std::string errPath = scratch + "/err-" + run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int feed[2] = {-1, -1};
    int atOffset = -1;
    if (!input.file.empty() && !input.fileThroughPipe && input.offset > 0) {
        atOffset = openAtOffset(input);
        posix_spawn_file_actions_adddup2(&actions, atOffset, 0);
    } else if (!input.file.empty() && !input.fileThroughPipe) {
        posix_spawn_file_actions_addopen(&actions, 0, input.file.c_str(), O_RDONLY, 0);
    } else {
        // Close-on-exec keeps both original ends out of the child, which holds only the copy on
        // descriptor 0. If it inherited the write end, it would never see end of input.
        if (pipe2(feed, O_CLOEXEC) != 0)
            giveUp("no pipe");
        posix_spawn_file_actions_adddup2(&actions, feed[0], 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, keepOutput ? outPath.c_str() : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char *> words;
    // The pointers refer to the caller's strings, which outlive the spawn; the list must end in a
    // null pointer.
    for (const std::string &word : argv)
        words.push_back(const_cast<char *>(word.c_str()));
    words.push_back(nullptr);

    Finished finished;
    Clock::time_point start = Clock::now();
    pid_t child = 0;
    int failed = posix_spawnp(&child, words[0], &actions, nullptr, words.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (atOffset >= 0)
        close(atOffset);
    // posix_spawnp returns the error number itself, so strerror gets that and not errno.
    if (failed != 0)
        giveUp("cannot run " + argv[0] + ": " + strerror(failed));
    std::thread feeder;
    if (feed[0] >= 0) {
        // With our copy of the read end still open, a child that exits early would leave the
        // feeder blocked on a full pipe, and the join below would hang.
        close(feed[0]);
        int writeEnd = feed[1];
        // The thread holds input by reference, which is valid because it is joined before this
        // function returns.
        feeder = std::thread([writeEnd, start, &input] { feedPipe(writeEnd, input, start); });
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child)
        giveUp("lost the child running " + argv[0]);
    // Taken before the join, so time the feeder still needs after the child's exit isn't counted.
    finished.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (feeder.joinable())
        feeder.join();
    finished.cpuMs = milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
    finished.peakKb = usage.ru_maxrss;
    // A program killed by a signal gets -1, which also counts as a failure below.
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    finished.err = readFile(errPath);
    unlink(errPath.c_str());
    if (keepOutput) {
        finished.out = readFile(outPath);
        unlink(outPath.c_str());
    }
    if (finished.status != 0 && !mayFail)
        giveUp(describe(argv) + " failed with status " + std::to_string(finished.status) + ": " +
               finished.err);
    return finished;
}

long peakMemoryKb(const std::vector<std::string> &argv, const Input &input)
{
    std::string report = scratch + "/time-report-" + std::to_string(++runsStarted);
    std::vector<std::string> timed = {"/usr/bin/time", "-v", "-o", report};
    timed.insert(timed.end(), argv.begin(), argv.end());
    // A run of its own, separate from any timed one, with the program as a child of time.
    runProgram(timed, input);
    std::string text = readFile(report);
    const char label[] = "Maximum resident set size (kbytes):";
    size_t at = text.find(label);
    if (at == std::string::npos)
        giveUp("no peak memory in the report of /usr/bin/time -v");
    unlink(report.c_str());
    // sizeof counts the closing null, so one less lands just past the colon; atol skips the space
    // before the number.
    return atol(text.c_str() + at + sizeof label - 1);
}

CoresBusy::CoresBusy()
{
    for (int core = 0; core < coresAvailable(); ++core) {
        pid_t spinner = fork();
        if (spinner == 0) {
            // The child never leaves this loop, so it never forks further; volatile keeps the
            // compiler from dropping the count.
            for (volatile unsigned long turns = 0;; turns = turns + 1) {
            }
        }
        // A failed fork must not be stored: kill with -1 would signal every process we may signal.
        if (spinner > 0)
            spinners.push_back(spinner);
    }
}

CoresBusy::~CoresBusy()
{
    for (int spinner : spinners)
        kill(spinner, SIGKILL);
    // All are killed before the first is waited for, and reaping them leaves no zombies behind.
    for (int spinner : spinners)
        waitpid(spinner, nullptr, 0);
}

int coresAvailable()
{
    cpu_set_t set;
    // The affinity mask respects a restricted run: bound to 4 of 16 cores, it gives 4.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return (int)sysconf(_SC_NPROCESSORS_ONLN);
    return CPU_COUNT(&set);
}

std::string makeScratchDirectory()
{
    const char *base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vantrel-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (mkdtemp(path.data()) == nullptr)
        giveUp("cannot make a scratch directory");
    scratch = path.data();
    return scratch;
}

void removeScratchDirectory(const std::string &path)
{
    DIR *directory = opendir(path.c_str());
    if (directory == nullptr)
        return;
    // Only entries directly inside are unlinked, which suits the flat files written here; rmdir
    // succeeds only once the directory is empty.
    while (struct dirent *entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            unlink((path + "/" + name).c_str());
    }
    closedir(directory);
    rmdir(path.c_str());
}
