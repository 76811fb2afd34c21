// The wake-up latency of a call of vantrel, in process: the module's code on
// the stand-in host, with standard input replaced by a pipe. For every call a
// writer thread waits until the call has had time to start its reader and
// block, notes the time, and writes one short line; the latency is the time
// from that write to the return of the call. The floor is the same with a
// bare thread that reads the line with fgets and is joined. Calls of the two
// alternate, so both see the same noise.
//
//   vantrel_bench_wakeup CALLS GAP_US
//
// Prints "ours_median_us X", "ours_p99_us X", "floor_median_us X" and
// "floor_p99_us X", one a line.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_interface/vantrel_host.h"
#include "standin/standin.h"

namespace {

using Clock = std::chrono::steady_clock;

// Writes one line into the pipe each time it is asked to, gapUs after the
// request, and keeps the time of the write.
struct Writer {
    int pipeEnd = -1;
    int gapUs = 0;
    std::mutex lock;
    std::condition_variable asked;
    long requested = 0;
    bool stopping = false;
    std::atomic<Clock::rep> writtenAt{0};

    void run()
    {
        long served = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> held(lock);
                asked.wait(held, [&] { return stopping || requested > served; });
                if (requested == served)
                    return;
            }
            ++served;
            std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
            writtenAt = Clock::now().time_since_epoch().count();
            if (write(pipeEnd, "wake up\n", 8) != 8)
                abort();
        }
    }

    void ask()
    {
        std::lock_guard<std::mutex> held(lock);
        ++requested;
        asked.notify_one();
    }

    void stop()
    {
        std::lock_guard<std::mutex> held(lock);
        stopping = true;
        asked.notify_one();
    }

    double microsecondsSinceWrite() const
    {
        Clock::duration since = Clock::now().time_since_epoch() - Clock::duration(writtenAt.load());
        return std::chrono::duration<double, std::micro>(since).count();
    }
};

int stdinFromPipe()
{
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[0], 0) != 0)
        abort();
    close(ends[0]);
    clearerr(stdin);
    return ends[1];
}

double oursOnce(Writer &writer, const qyArray *prompt)
{
    writer.ask();
    standin::Outcome outcome = standin::invoke(zubFunction, 1, {prompt});
    double latency = writer.microsecondsSinceWrite();
    if (outcome.failed || standin::charBytes(outcome.outputs.at(0).get()) != "wake up") {
        fprintf(stderr, "vantrel_bench_wakeup: the call did not return the line\n");
        exit(1);
    }
    return latency;
}

void *readShortLine(void *)
{
    char line[256];
    return fgets(line, sizeof line, stdin);
}

double floorOnce(Writer &writer)
{
    writer.ask();
    pthread_t thread;
    if (pthread_create(&thread, nullptr, readShortLine, nullptr) != 0)
        abort();
    void *got = nullptr;
    pthread_join(thread, &got);
    double latency = writer.microsecondsSinceWrite();
    if (got == nullptr)
        abort();
    return latency;
}

void printPercentiles(const char *name, std::vector<double> latencies)
{
    std::sort(latencies.begin(), latencies.end());
    size_t count = latencies.size();
    size_t p99 = (count * 99 + 99) / 100 - 1;
    printf("%s_median_us %.1f\n%s_p99_us %.1f\n", name, latencies[count / 2], name, latencies[p99]);
}

}  // namespace

int main(int argc, char **argv)
{
    long calls = argc > 1 ? atol(argv[1]) : 1000;
    int gapUs = argc > 2 ? atoi(argv[2]) : 1000;
    Writer writer;
    writer.pipeEnd = stdinFromPipe();
    writer.gapUs = gapUs;
    std::thread writing([&writer] { writer.run(); });
    standin::Value prompt = standin::makeCharArray("");
    std::vector<double> ours;
    std::vector<double> floor;
    for (long call = 0; call < calls; ++call) {
        ours.push_back(oursOnce(writer, prompt.get()));
        floor.push_back(floorOnce(writer));
    }
    writer.stop();
    writing.join();
    printPercentiles("ours", ours);
    printPercentiles("floor", floor);
    return 0;
}
