// Helpers shared by the tests on POSIX systems: bytes built from parts,
// standard input of the test process fed through a pipe, and the tests' own
// Shift_JIS locale; waiting for a condition is in eventually.h.
#ifndef VANTREL_TESTS_TEST_SUPPORT_H
#define VANTREL_TESTS_TEST_SUPPORT_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/eventually.h"

// A byte string that may hold NUL bytes: bytes("ab\0c", 4).
std::string bytes(const char *data, size_t length);

// Makes the tests' Shift_JIS locale the current LC_CTYPE; false if the
// locale cannot be had. restoreCLocale puts the C locale back.
bool useShiftJisLocale();
void restoreCLocale();
std::string shiftJisLocaleDirectory();

// Makes standard input of this process the read end of a new pipe, with
// stdin's buffer and flags cleared, and returns the write end.
int replaceStdinWithPipe();

// Bytes in standard input's pipe that no read has taken yet; -1 if it is no
// pipe.
int unreadInStdinPipe();

// The threads that this process has now.
int threadsOfThisProcess();

// Standard input of this process, replaced by a pipe that the test writes
// to. One thread of the feed's own, started with it, takes the steps in
// order (each after its delay), so a writer never blocks the test, and no
// thread is started per write: a test's failing thread start always meets
// the module's.
class StdinFeed {
public:
    StdinFeed();
    ~StdinFeed();
    void write(const std::string &data) { writeLater(0, data); }
    void writeLater(int milliseconds, const std::string &data);
    void close() { closeLater(0); }  // the end of the input
    void closeLater(int milliseconds);
    void waitUntilWritten();  // every step taken
    // Writes data once a read has taken all that the pipe held.
    void writeOnceTaken(const std::string &data);

private:
    struct Step {
        int delayMs;
        std::string data;
        bool close;
        bool onceTaken = false;
    };
    void push(Step step);
    void work();
    int writeEnd_ = -1;
    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::deque<Step> steps_;
    bool started_ = false;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

#endif
