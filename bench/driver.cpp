// The benchmark driver: runs every row of the benchmark against its baseline
// in the same run and prints the tables in Markdown, each row with our
// figure, the baseline's, their ratio, the earlier revision's figure where
// the run has its build, and the goal. Progress goes to standard error.
//
//   vantrel_bench [--quick] [--old-host PATH --old-name NAME] [--wine-host EXE [--wine-only]]
//
// --quick: fewer runs, for a smoke test. --old-host: vantrel-host of the
// earlier revision's build, measured beside ours (bench/run.sh builds it);
// --old-name names it in the tables. --wine-host: vantrel-host.exe of the
// 32-bit Windows build, run under Wine (WINEPREFIX as the caller set it) for
// its rows; --wine-only: those rows alone.
//
// The reads (reads_rows.cpp): lines one at a time through vantrel-host, on a
// pipe and a terminal, at once and a moment after the prompt, cores idle and
// busy; their system calls per line and thread starts; the 100 MB line from a
// file and a pipe; the host's loop during a long line. Then the rest, here:
// 1. A long line through vantrel-host, 1, 10 and 100 MB, against getline()
//    and python3's input(): time, growth with the length, peak memory; and
//    the 100 MB line in a host whose allocator moves every block that it
//    resizes (--move-blocks), against the same host without.
// 2. 10,000 calls in one process, each a short line from a pipe, against a
//    thread started, fgets and joined per line, and python3's input() loop;
//    5,000 short lines from a file, against the same calls with
//    --no-threads; and timer events with --tick 1 over 20,000 such calls,
//    against a bare timer loop.
// 3. Wake-up latency, write to return, in process (vantrel_bench_wakeup).
// 4. CPU time of a call that waits 2 s for its line, no timer.
// 5. Timer events run with --tick 10 during that wait, and their lateness.
// Under Wine (wine_rows.cpp): the longest line that the 32-bit process can
// return, from a file and from a pipe.
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "process.h"
#include "sections.h"
#include "table.h"

const std::string aCall = "x = vantrel('')";
const double megabyte = 1024.0 * 1024.0;

Input noInput()
{
    Input nothing;
    nothing.file = "/dev/null";
    return nothing;
}

// A file of one line of words, megabytes MB with its line feed.
std::string writeLineFile(const std::string &directory, int megabytes)
{
    const std::string words = "the quick brown fox jumps over the lazy dog 0123456789 ";
    size_t length = (size_t)megabytes * (size_t)megabyte;
    std::string line;
    line.reserve(length);
    while (line.size() + words.size() < length)
        line += words;
    line.append(length - 1 - line.size(), 'x');
    line += '\n';
    std::string path = directory + "/line-" + std::to_string(megabytes) + "MB";
    std::ofstream(path, std::ios::binary) << line;
    return path;
}

namespace {

const std::string host = VANTREL_HOST_PROGRAM;
const std::string baselines = VANTREL_BENCH_BASELINES;
const std::string wakeup = VANTREL_BENCH_WAKEUP;

Table *others = nullptr;  // the rows of this file

void addRow(const std::string &measure, const std::string &ours, const std::string &baseline,
            const std::string &ratio, const std::string &old, const std::string &goal, const std::string &met)
{
    others->rows.push_back({measure, ours, baseline, ratio, old, goal, met});
}

// The earlier revision's run of the same program, or nothing.
std::vector<std::string> oldProgram(std::vector<std::string> argv)
{
    if (builds.old.empty())
        return {};
    argv[0] = builds.old;
    return argv;
}

std::string oldFigure(const std::vector<double> &values, int decimals)
{
    return values.empty() ? "–" : figure(median(values), decimals);
}

// --- 1. a long line --------------------------------------------------------

struct LineFigures {
    double oursMs, getlineMs, copyMs, streamsMs, pythonMs;
    double oursMb, getlineMb, pythonMb;
    std::vector<double> oldMs;  // the earlier revision's runs, if any
};

LineFigures measureLine(const std::string &path, int runs)
{
    const std::vector<std::string> ours = {host, aCall};
    const std::vector<std::string> getline = {baselines, "getline"};
    const std::vector<std::string> copy = {baselines, "getline-copy"};
    const std::vector<std::string> streams = {baselines, "std-getline"};
    const std::vector<std::string> python = {"python3", "-c", "import sys; sys.stdout.write(input())"};
    Input input;
    input.file = path;
    const std::vector<std::string> old = oldProgram(ours);
    std::vector<double> oursMs, getlineMs, copyMs, streamsMs, pythonMs, oldMs;
    for (int run = 0; run < runs; ++run) {
        oursMs.push_back(runProgram(ours, input).wallMs);
        if (!old.empty())
            oldMs.push_back(runProgram(old, input).wallMs);
        getlineMs.push_back(runProgram(getline, input).wallMs);
        copyMs.push_back(runProgram(copy, input).wallMs);
        streamsMs.push_back(runProgram(streams, input).wallMs);
        pythonMs.push_back(runProgram(python, input).wallMs);
    }
    return {median(oursMs),
            median(getlineMs),
            median(copyMs),
            median(streamsMs),
            median(pythonMs),
            peakMemoryKb(ours, input) / 1024.0,
            peakMemoryKb(getline, input) / 1024.0,
            peakMemoryKb(python, input) / 1024.0,
            oldMs};
}

const int lineSizes[] = {1, 10, 100};  // MB
const int sizeCount = 3;

void lineTimeRows(const LineFigures *figures)
{
    for (int at = 0; at < sizeCount; ++at) {
        const LineFigures &f = figures[at];
        bool last = at == sizeCount - 1;
        addRow("1. " + std::to_string(lineSizes[at]) + " MB line from a file, ms, vs getline()",
               figure(f.oursMs, 1), figure(f.getlineMs, 1), ratioOf(f.oursMs, f.getlineMs),
               oldFigure(f.oldMs, 1), last ? "≤ 1.25×" : "",
               last ? verdict(f.oursMs <= 1.25 * f.getlineMs) : "");
    }
    const LineFigures &big = figures[sizeCount - 1];
    addRow("1. 100 MB line, ms, vs getline() + copy into a value", figure(big.oursMs, 1),
           figure(big.copyMs, 1), ratioOf(big.oursMs, big.copyMs), oldFigure(big.oldMs, 1), "(reference)",
           "");
    addRow("1. 100 MB line, ms, vs std::getline() on std::cin", figure(big.oursMs, 1),
           figure(big.streamsMs, 1), ratioOf(big.oursMs, big.streamsMs), oldFigure(big.oldMs, 1),
           "(reference)", "");
    for (int at = 0; at < sizeCount; ++at)
        addRow("1. " + std::to_string(lineSizes[at]) + " MB line, ms, vs python3 input()",
               figure(figures[at].oursMs, 1), figure(figures[at].pythonMs, 1),
               ratioOf(figures[at].oursMs, figures[at].pythonMs), oldFigure(figures[at].oldMs, 1), "< 1×",
               verdict(figures[at].oursMs < figures[at].pythonMs));
}

// Each size is ten times the one before, so linear time grows tenfold.
void lineGrowthRows(const LineFigures *figures)
{
    for (int at = 1; at < sizeCount; ++at) {
        double ours = figures[at].oursMs / figures[at - 1].oursMs;
        double base = figures[at].getlineMs / figures[at - 1].getlineMs;
        addRow("1. growth " + std::to_string(lineSizes[at - 1]) + " → " + std::to_string(lineSizes[at]) +
                   " MB (length ×10), time ×, vs getline()",
               figure(ours, 1), figure(base, 1), ratioOf(ours, base), "–", "≈ 10× (linear), ≤ 12×",
               verdict(ours <= 12.0));
    }
}

// What the line itself costs in memory is the peak above that of the same
// call on an empty line, which is the process's own (libraries, stacks).
void lineMemoryRows(const LineFigures *figures, double emptyLineMb)
{
    for (int at = 1; at < sizeCount; ++at) {
        const LineFigures &f = figures[at];
        double lineMb = lineSizes[at];
        double forLine = (f.oursMb - emptyLineMb) / lineMb;
        addRow("1. " + std::to_string(lineSizes[at]) + " MB line, peak MB, vs getline(); ours ÷ line " +
                   figure(f.oursMb / lineMb, 2) + ", above an empty line's " + figure(emptyLineMb, 1) +
                   " MB ÷ line " + figure(forLine, 2),
               figure(f.oursMb, 1), figure(f.getlineMb, 1), ratioOf(f.oursMb, f.getlineMb), "–",
               "ours ≤ 2.2× line", verdict(forLine <= 2.2));
    }
    const LineFigures &big = figures[sizeCount - 1];
    addRow("1. 100 MB line, peak MB, vs python3 input()", figure(big.oursMb, 1), figure(big.pythonMb, 1),
           ratioOf(big.oursMb, big.pythonMb), "–", "", "");
}

// The 100 MB line in a host that moves every block it resizes, against the
// same host without, runs of the two interleaved.
void movingAllocatorRow(const std::string &path, int runs)
{
    const std::vector<std::string> moving = {host, "--move-blocks", aCall}, keeping = {host, aCall};
    Input input;
    input.file = path;
    std::vector<double> movingMs, keepingMs;
    for (int run = 0; run < runs; ++run) {
        movingMs.push_back(runProgram(moving, input).wallMs);
        keepingMs.push_back(runProgram(keeping, input).wallMs);
    }
    double m = median(movingMs), k = median(keepingMs);
    addRow("1. 100 MB line, ms, in a host that moves every block it resizes (--move-blocks), vs one "
           "that keeps room behind a growing block",
           figure(m, 1), figure(k, 1), ratioOf(m, k), "–", "≤ 1.5×", verdict(m <= 1.5 * k));
}

void longLineRows(const std::string &directory, bool quick)
{
    const int runs[sizeCount] = {quick ? 3 : 21, quick ? 3 : 11, quick ? 1 : 7};
    LineFigures figures[sizeCount];
    for (int at = 0; at < sizeCount; ++at) {
        progress("long line of " + std::to_string(lineSizes[at]) + " MB");
        std::string path = writeLineFile(directory, lineSizes[at]);
        figures[at] = measureLine(path, runs[at]);
        if (lineSizes[at] == 100) {
            progress("long line of 100 MB, every block moved");
            movingAllocatorRow(path, runs[at]);
        }
        unlink(path.c_str());
    }
    Input emptyLine;
    emptyLine.data = "\n";
    double emptyLineMb = peakMemoryKb({host, aCall}, emptyLine) / 1024.0;
    lineTimeRows(figures);
    lineGrowthRows(figures);
    lineMemoryRows(figures, emptyLineMb);
}

// --- 2. many calls -----------------------------------------------------------

// vantrel-host with options and calls of x = vantrel('').
std::vector<std::string> hostCalls(const std::vector<std::string> &options, int calls)
{
    std::vector<std::string> argv = {host};
    argv.insert(argv.end(), options.begin(), options.end());
    for (int call = 0; call < calls; ++call)
        argv.push_back(aCall);
    return argv;
}

void manyCallRows(bool quick)
{
    const int calls = 10000;
    progress("10,000 calls");
    const std::vector<std::string> ours = hostCalls({}, calls);
    const std::vector<std::string> floor = {baselines, "thread-floor", std::to_string(calls)};
    const std::vector<std::string> python = {"python3", "-c",
                                             "for _ in range(" + std::to_string(calls) + "): input()"};
    Input input;
    for (int call = 1; call <= calls; ++call) {
        char line[32];
        snprintf(line, sizeof line, "line %05d\n", call);
        input.data += line;
    }
    const std::vector<std::string> old = oldProgram(ours);
    std::vector<double> oursUs, floorUs, pythonUs, oldUs;
    for (int run = 0; run < (quick ? 1 : 7); ++run) {
        oursUs.push_back(runProgram(ours, input).wallMs * 1000 / calls);
        if (!old.empty())
            oldUs.push_back(runProgram(old, input).wallMs * 1000 / calls);
        floorUs.push_back(runProgram(floor, input).wallMs * 1000 / calls);
        pythonUs.push_back(runProgram(python, input).wallMs * 1000 / calls);
    }
    double o = median(oursUs), f = median(floorUs), p = median(pythonUs);
    addRow("2. 10,000 calls, short lines from a pipe, µs per call, vs thread + fgets + join", figure(o, 1),
           figure(f, 1), ratioOf(o, f), oldFigure(oldUs, 1), "≤ 1.5×", verdict(o <= 1.5 * f));
    addRow("2. 10,000 calls, µs per call, vs python3 input() loop", figure(o, 1), figure(p, 1), ratioOf(o, p),
           oldFigure(oldUs, 1), "", "");
}

// Short lines from a file: after the first read the stream's buffer holds the
// next lines whole, and each call reads its line on the host's thread.
std::string writeShortLinesFile(const std::string &directory, int lines)
{
    std::string path = directory + "/short-lines";
    std::ofstream file(path, std::ios::binary);
    for (int line = 1; line <= lines; ++line) {
        char text[32];
        snprintf(text, sizeof text, "line %05d\n", line);
        file << text;
    }
    return path;
}

void bufferedCallRows(const std::string &directory, bool quick)
{
    const int calls = 5000, tickedCalls = 20000;
    progress("5,000 calls from a file, and 20,000 with --tick 1");
    Input fromFile;
    fromFile.file = writeShortLinesFile(directory, tickedCalls);
    const std::vector<std::string> ours = hostCalls({}, calls), direct = hostCalls({"--no-threads"}, calls),
                                   ticking = hostCalls({"--tick", "1"}, tickedCalls);
    const std::vector<std::string> old = oldProgram(ours), oldTicking = oldProgram(ticking);
    std::vector<double> oursUs, directUs, oldUs;
    long fewestEvents = -1;
    double lateMs = 0, floorLateMs = 0, oldLateMs = 0;
    for (int run = 0; run < (quick ? 1 : 7); ++run) {
        oursUs.push_back(runProgram(ours, fromFile).wallMs * 1000 / calls);
        if (!old.empty()) {
            oldUs.push_back(runProgram(old, fromFile).wallMs * 1000 / calls);
            oldLateMs =
                std::max(oldLateMs, valueAfter(runProgram(oldTicking, fromFile).err, "timer lateness:"));
        }
        directUs.push_back(runProgram(direct, fromFile).wallMs * 1000 / calls);
        Finished ticked = runProgram(ticking, fromFile);
        Finished floored =
            runProgram({baselines, "timer-floor", "1", std::to_string((int)ticked.wallMs)}, noInput());
        long events = (long)valueAfter(ticked.err, "timer events:");
        fewestEvents = fewestEvents < 0 ? events : std::min(fewestEvents, events);
        lateMs = std::max(lateMs, valueAfter(ticked.err, "timer lateness:"));
        floorLateMs = std::max(floorLateMs, valueAfter(floored.err, "timer lateness:"));
    }
    double o = median(oursUs), d = median(directUs);
    addRow("2. 5,000 calls, short lines from a file, µs per call, vs the same with --no-threads",
           figure(o, 1), figure(d, 1), ratioOf(o, d), oldFigure(oldUs, 1), "≤ 1.5×", verdict(o <= 1.5 * d));
    // An event due while the host was busy between calls runs at the next
    // call, late by as long as the host was away: the lateness shows that no
    // call kept the timer waiting.
    addRow("2. 20,000 calls from a file with --tick 1: latest timer event's lateness, ms, vs a bare 1 ms "
           "timer loop (worst run; the fewest events in a run: " +
               std::to_string(fewestEvents) + ")",
           figure(lateMs, 2), figure(floorLateMs, 2), ratioOf(lateMs, floorLateMs),
           old.empty() ? "–" : figure(oldLateMs, 2), "≤ 5 ms", verdict(fewestEvents > 0 && lateMs <= 5));
}

// --- 3. wake-up latency ------------------------------------------------------

// Rounds of the harness, each a process of its own; the median round's
// figures are kept, so that one burst of noise on a shared machine does
// not decide the row.
void wakeUpRows(bool quick)
{
    const int calls = quick ? 200 : 1000, rounds = quick ? 1 : 3;
    progress("wake-up latency, " + counted(rounds, "round") + " of " + counted(calls, "call") + " of each");
    std::vector<double> oursMedian, oursP99, floorMedian, floorP99;
    for (int round = 0; round < rounds; ++round) {
        std::string out = runProgram({wakeup, std::to_string(calls), "1000"}, noInput(), true).out;
        oursMedian.push_back(valueAfter(out, "ours_median_us"));
        oursP99.push_back(valueAfter(out, "ours_p99_us"));
        floorMedian.push_back(valueAfter(out, "floor_median_us"));
        floorP99.push_back(valueAfter(out, "floor_p99_us"));
    }
    std::string calledFor = " (median of " + counted(rounds, "round") + " of " + counted(calls, "call") +
                            "), vs thread + fgets + join";
    double om = median(oursMedian), op = median(oursP99), fm = median(floorMedian), fp = median(floorP99);
    addRow("3. wake-up in process, write → return, median µs" + calledFor, figure(om, 1), figure(fm, 1),
           ratioOf(om, fm), "–", "", "");
    addRow("3. wake-up in process, write → return, p99 µs" + calledFor, figure(op, 1), figure(fp, 1),
           ratioOf(op, fp), "–", "< 1000 µs", verdict(op < 1000));
}

// --- 4 and 5. a 2 s wait -----------------------------------------------------

struct WaitFigures {
    double idleCpuMs = 0, promptCpuMs = 0;
    double waitShareMs = -1e9;  // the waiting run's CPU less that of the run without the wait
    long oursEvents = -1, floorEvents = -1;
    double oursLateMs = 0, floorLateMs = 0;
    long oldEvents = -1;  // the earlier revision's, where the run has it
    double oldLateMs = 0;
};

// One round: the waiting calls and the floors run side by side, since they
// mostly sleep. The worst of the rounds is kept.
void waitRound(WaitFigures *worst, int waitMs, int tickMs)
{
    Input late;
    late.data = "the line\n";
    late.delayMs = waitMs;
    Input atOnce;
    atOnce.data = late.data;
    auto idle = std::async(std::launch::async, [&] { return runProgram({host, aCall}, late); });
    auto ticking = std::async(std::launch::async, [&] {
        return runProgram({host, "--tick", std::to_string(tickMs), aCall}, late);
    });
    std::vector<std::string> oldTicking = oldProgram({host, "--tick", std::to_string(tickMs), aCall});
    auto oldTicked = std::async(
        std::launch::async, [&] { return oldTicking.empty() ? Finished() : runProgram(oldTicking, late); });
    auto floor = std::async(std::launch::async, [&] {
        return runProgram({baselines, "timer-floor", std::to_string(tickMs), std::to_string(waitMs)}, atOnce);
    });
    Finished prompt = runProgram({host, aCall}, atOnce);
    Finished idled = idle.get(), ticked = ticking.get(), floored = floor.get();
    worst->idleCpuMs = std::max(worst->idleCpuMs, idled.cpuMs);
    worst->promptCpuMs = std::max(worst->promptCpuMs, prompt.cpuMs);
    worst->waitShareMs = std::max(worst->waitShareMs, idled.cpuMs - prompt.cpuMs);
    long oursEvents = (long)valueAfter(ticked.err, "timer events:");
    long floorEvents = (long)valueAfter(floored.err, "timer events:");
    worst->oursEvents = worst->oursEvents < 0 ? oursEvents : std::min(worst->oursEvents, oursEvents);
    worst->floorEvents = worst->floorEvents < 0 ? floorEvents : std::min(worst->floorEvents, floorEvents);
    worst->oursLateMs = std::max(worst->oursLateMs, valueAfter(ticked.err, "timer lateness:"));
    worst->floorLateMs = std::max(worst->floorLateMs, valueAfter(floored.err, "timer lateness:"));
    Finished old = oldTicked.get();
    if (!oldTicking.empty()) {
        long oldEvents = (long)valueAfter(old.err, "timer events:");
        worst->oldEvents = worst->oldEvents < 0 ? oldEvents : std::min(worst->oldEvents, oldEvents);
        worst->oldLateMs = std::max(worst->oldLateMs, valueAfter(old.err, "timer lateness:"));
    }
}

void waitRows(bool quick)
{
    const int waitMs = 2000, tickMs = 10, rounds = quick ? 1 : 3;
    progress("2 s waits, " + counted(rounds, "round"));
    WaitFigures worst;
    for (int round = 0; round < rounds; ++round)
        waitRound(&worst, waitMs, tickMs);
    const long scheduled = waitMs / tickMs;
    std::string ofRounds = " (worst of " + std::to_string(rounds) + ")";
    bool withOld = worst.oldEvents >= 0;
    addRow("4. CPU ms of a process waiting 2 s, no timer, vs the same with its line at once" + ofRounds +
               "; the wait's own share " + figure(worst.waitShareMs, 2) + " ms",
           figure(worst.idleCpuMs, 2), figure(worst.promptCpuMs, 2),
           ratioOf(worst.idleCpuMs, worst.promptCpuMs), "–", "wait's share < 5 ms",
           verdict(worst.waitShareMs < 5));
    addRow("5. timer events in a 2 s wait, --tick 10, vs a bare timer loop" + ofRounds,
           std::to_string(worst.oursEvents), std::to_string(worst.floorEvents),
           ratioOf((double)worst.oursEvents, (double)worst.floorEvents),
           withOld ? std::to_string(worst.oldEvents) : "–", "≥ 95% of " + std::to_string(scheduled),
           verdict(worst.oursEvents * 100 >= scheduled * 95));
    addRow("5. latest timer event's lateness, ms, vs a bare timer loop" + ofRounds,
           figure(worst.oursLateMs, 2), figure(worst.floorLateMs, 2),
           ratioOf(worst.oursLateMs, worst.floorLateMs), withOld ? figure(worst.oldLateMs, 2) : "–", "≤ 5 ms",
           verdict(worst.oursLateMs <= 5));
}

}  // namespace

[[noreturn]] static void usage()
{
    fprintf(stderr, "usage: vantrel_bench [--quick] [--old-host PATH --old-name NAME] [--wine-host EXE "
                    "[--wine-only]]\n");
    exit(2);
}

static void linuxRows(const std::string &directory, bool quick)
{
    oneAtATimeRows(quick);
    systemCallRows(quick);
    hundredMegabyteRows(directory, quick);
    loopDuringLongLineRows(directory, quick);
    others = &newTable("Other measures (ratio: ours ÷ baseline)",
                       {"measure", "ours", "baseline", "ratio", builds.oldName, "goal", "met"});
    longLineRows(directory, quick);
    manyCallRows(quick);
    bufferedCallRows(directory, quick);
    wakeUpRows(quick);
    waitRows(quick);
}

// The load is the one before the run, since the rows measured with every
// core busy raise it themselves.
static void printHeading(time_t started, double loadBefore)
{
    char date[64];
    strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", gmtime(&started));
    printf("vantrel benchmarks, started %s, %d cores (nproc), load average before the run %.2f\n", date,
           coresAvailable(), loadBefore);
}

int main(int argc, char **argv)
{
    bool quick = false, wineOnly = false;
    std::string wineHost;
    builds.ours = host;
    builds.oldName = "earlier revision";
    for (int at = 1; at < argc; ++at) {
        std::string option = argv[at];
        bool valued = at + 1 < argc;
        if (option == "--quick")
            quick = true;
        else if (option == "--wine-only")
            wineOnly = true;
        else if (option == "--wine-host" && valued)
            wineHost = argv[++at];
        else if (option == "--old-host" && valued)
            builds.old = argv[++at];
        else if (option == "--old-name" && valued)
            builds.oldName = argv[++at];
        else
            usage();
    }
    if (wineOnly && wineHost.empty())
        usage();
    signal(SIGPIPE, SIG_IGN);
    time_t started = time(nullptr);
    double loadBefore = 0;
    getloadavg(&loadBefore, 1);
    std::string directory = makeScratchDirectory();
    if (!wineOnly)
        linuxRows(directory, quick);
    if (!wineHost.empty())
        wineLineRows(directory, wineHost, quick);
    removeScratchDirectory(directory);
    printHeading(started, loadBefore);
    printTables();
    return 0;
}
