// Runs one program the way the benchmark measures it: standard input from a
// file or from a pipe that a thread of ours feeds (at once, after a delay,
// or in pieces on a schedule), standard output and error into files or
// /dev/null, and the wall time, CPU time and peak memory of the whole
// process. And a busy loop on every core, for the rows measured under load.
#ifndef VANTREL_BENCH_PROCESS_H
#define VANTREL_BENCH_PROCESS_H

#include <string>
#include <vector>

struct Input {
    std::string file;  // read from this file, if given, from this offset on;
    long long offset = 0;
    bool fileThroughPipe = false;  // the file's bytes from the offset on come through a pipe
    std::string data;              // else these bytes come through a pipe,
    int delayMs = 0;               // written this long after the start, then the pipe closes;
    size_t pieceBytes = 0;         // in pieces of this many bytes where not 0,
    int pieceIntervalUs = 0;       // each this long after the one before (on one schedule)
};

struct Finished {
    double wallMs = 0;
    double cpuMs = 0;  // user and system time
    long peakKb = 0;   // the largest resident set
    int status = -1;   // the exit status, or -1
    std::string out;   // standard output, when kept
    std::string err;   // standard error
};

// Runs argv[0] (looked up in PATH) with input; keepOutput keeps standard
// output, which otherwise goes to /dev/null. Stops the benchmark with a
// message when the program cannot be run, or fails unless mayFail.
Finished runProgram(const std::vector<std::string> &argv, const Input &input, bool keepOutput = false,
                    bool mayFail = false);

// The process's peak memory in kB as /usr/bin/time -v reports it.
long peakMemoryKb(const std::vector<std::string> &argv, const Input &input);

// A busy loop on every core (a child process each, at the usual priority)
// while it lives, so that the programs measured meanwhile share every core.
class CoresBusy {
public:
    CoresBusy();
    ~CoresBusy();
    CoresBusy(const CoresBusy &) = delete;
    CoresBusy &operator=(const CoresBusy &) = delete;

private:
    std::vector<int> spinners;
};

// The cores this process may run on.
int coresAvailable();

// A fresh directory of ours for the benchmark's files, and its removal.
std::string makeScratchDirectory();
void removeScratchDirectory(const std::string &path);

#endif
