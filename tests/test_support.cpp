// Helpers shared by the tests (see test_support.h).
#include "tests/test_support.h"

#include <chrono>
#include <clocale>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <unistd.h>
#include <fcntl.h>
#include <signal.h>

std::string bytes(const char *data, size_t length) { return std::string(data, length); }

// Polls up to 2000 times, 10 ms apart, so it gives up after roughly 20 seconds. The condition is
// evaluated once more for the result, even after it has held, so it must be repeatable and stay
// true.
bool eventually(const std::function<bool()> &done)
{
    for (int waited = 0; waited < 2000 && !done(); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

std::string shiftJisLocaleDirectory() { return VANTREL_TEST_LOCALES; }

bool useShiftJisLocale()
{
    // Set before setlocale, because the C library consults LOCPATH when it loads the locale.
    setenv("LOCPATH", VANTREL_TEST_LOCALES, 1);
    return setlocale(LC_CTYPE, "ja_JP.SJIS") != nullptr;
}

void restoreCLocale()
{
    setlocale(LC_CTYPE, "C");
    unsetenv("LOCPATH");
}

// A pipe may take only part of the data per call, so this loops until all is written; an error
// silently drops the rest.
static void writeAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
        if (wrote <= 0)
            return;
        done += (size_t)wrote;
    }
}

// Writes to a closed pipe come back as errors, not as SIGPIPE.
static const bool pipeSignalIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

int replaceStdinWithPipe()
{
    (void)pipeSignalIgnored;
    int ends[2];
    if (pipe(ends) != 0)
        abort();
    dup2(ends[0], 0);
    ::close(ends[0]);
    // Bytes buffered from the previous standard input would otherwise be read ahead of the pipe's.
    __fpurge(stdin);
    clearerr(stdin);
    return ends[1];
}

void detachStdinFromPipe()
{
    int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, 0);
    ::close(nothing);
}

StdinFeed::StdinFeed() : writeEnd_(replaceStdinWithPipe()) {}

StdinFeed::~StdinFeed()
{
    // Nothing may be left to block on: standard input lets go of the pipe
    // first, so a writer that still has bytes to write gets an error.
    detachStdinFromPipe();
    close();
    if (writer_.joinable())
        writer_.join();
}

// Each new thread owns the one before and joins it before its own step, so steps run in call order
// and joining the last one waits for the whole chain. A step's delay therefore starts only when
// the previous step has ended.
void StdinFeed::then(std::function<void()> step)
{
    std::thread previous = std::move(writer_);
    writer_ = std::thread([previous = std::move(previous), step]() mutable {
        if (previous.joinable())
            previous.join();
        step();
    });
}

void StdinFeed::write(const std::string &data)
{
    int fd = writeEnd_;
    then([fd, data] { writeAll(fd, data); });
}

void StdinFeed::writeLater(int milliseconds, const std::string &data)
{
    int fd = writeEnd_;
    then([fd, data, milliseconds] {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        writeAll(fd, data);
    });
}

void StdinFeed::closeLater(int milliseconds)
{
    int fd = writeEnd_;
    // Cleared at once, not when the step runs: a second close queues nothing, while writes already
    // queued keep their own copy of the descriptor.
    writeEnd_ = -1;
    if (fd >= 0)
        then([fd, milliseconds] {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            ::close(fd);
        });
}

void StdinFeed::close() { closeLater(0); }
