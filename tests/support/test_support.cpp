// Helpers shared by the tests (see test_support.h).
#include "tests/support/test_support.h"

#include "standin/standin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <unistd.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>

// The tests' own thread is the host's, as a host's commands run on its
// thread: the stand-in stops any other thread's call of it.
class TheTestsThreadIsTheHosts : public ::testing::Environment {
    void SetUp() override { standin::becomeHostThread(); }
};
static ::testing::Environment *const hostThread =
    ::testing::AddGlobalTestEnvironment(new TheTestsThreadIsTheHosts);

std::string bytes(const char *data, size_t length) { return std::string(data, length); }

std::string shiftJisLocaleDirectory() { return VANTREL_TEST_LOCALES; }

bool useShiftJisLocale()
{
    setenv("LOCPATH", VANTREL_TEST_LOCALES, 1);
    return setlocale(LC_CTYPE, "ja_JP.SJIS") != nullptr;
}

void restoreCLocale()
{
    setlocale(LC_CTYPE, "C");
    unsetenv("LOCPATH");
}

static void writeAll(int fd, const std::string &data)
{
    if (fd < 0)
        return;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
        if (wrote <= 0)
            return;
        done += (size_t)wrote;
    }
}

int unreadInStdinPipe()
{
    int count = -1;
    return ioctl(0, FIONREAD, &count) == 0 ? count : -1;
}

int threadsOfThisProcess()
{
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    int count = 0;
    while (struct dirent *entry = readdir(tasks))
        count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

void StdinFeed::writeOnceTaken(const std::string &data) { push({0, data, false, true}); }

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
    __fpurge(stdin);
    clearerr(stdin);
    return ends[1];
}

// Makes standard input /dev/null, so that the pipe has no reader left.
static void detachStdinFromPipe()
{
    int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, 0);
    ::close(nothing);
}

// The worker is running once the feed is made, so nothing of its start
// (a sanitizer's checks of it, say) falls into what the test does next.
StdinFeed::StdinFeed() : writeEnd_(replaceStdinWithPipe())
{
    worker_ = std::thread([this] { work(); });
    std::unique_lock<std::mutex> hold(lock_);
    idle_.wait(hold, [this] { return started_; });
}

StdinFeed::~StdinFeed()
{
    // Nothing may be left to block on: standard input lets go of the pipe
    // first, so a writer that still has bytes to write gets an error.
    detachStdinFromPipe();
    close();
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        wake_.notify_all();
    }
    worker_.join();
}

void StdinFeed::push(Step step)
{
    std::lock_guard<std::mutex> hold(lock_);
    steps_.push_back(std::move(step));
    wake_.notify_all();
}

void StdinFeed::writeLater(int milliseconds, const std::string &data) { push({milliseconds, data, false}); }

void StdinFeed::closeLater(int milliseconds) { push({milliseconds, "", true}); }

void StdinFeed::waitUntilWritten()
{
    std::unique_lock<std::mutex> hold(lock_);
    idle_.wait(hold, [this] { return steps_.empty() && !busy_; });
}

void StdinFeed::work()
{
    std::unique_lock<std::mutex> hold(lock_);
    started_ = true;
    idle_.notify_all();
    for (;;) {
        wake_.wait(hold, [this] { return !steps_.empty() || stopping_; });
        if (steps_.empty())
            return;
        Step step = std::move(steps_.front());
        steps_.pop_front();
        busy_ = true;
        hold.unlock();
        if (step.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
        if (step.onceTaken)
            eventually([] { return unreadInStdinPipe() == 0; });
        if (!step.close) {
            writeAll(writeEnd_, step.data);
        } else if (writeEnd_ >= 0) {
            ::close(writeEnd_);
            writeEnd_ = -1;
        }
        hold.lock();
        busy_ = false;
        idle_.notify_all();
    }
}
