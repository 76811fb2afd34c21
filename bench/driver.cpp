// The benchmark driver: runs every row of the benchmark against its baseline
// in the same run and prints one Markdown table, each row with our figure,
// the baseline's, their ratio and the goal. Progress goes to standard error.
//
//   vantrel_bench [--quick] [--wine-host EXE]
//
// --quick: fewer runs, for a smoke test. --wine-host: vantrel-host.exe of the
// 32-bit Windows build, run under Wine (WINEPREFIX as the caller set it) for
// the rows of section 6.
//
// 1. A long line through vantrel-host, 1, 10 and 100 MB, against getline()
//    and python3's input(): time, growth with the length, peak memory; and
//    the 100 MB line in a host whose allocator moves every block that it
//    resizes (--move-blocks), against the same host without.
// 2. 10,000 calls in one process, each a short line from a pipe, against a
//    thread started, fgets and joined per line, and python3's input() loop;
//    5,000 short lines from a file, each whole in the stream's buffer at its
//    call, against the same calls with --no-threads; and timer events with
//    --tick 1 over 20,000 such calls, against a bare timer loop.
// 3. Wake-up latency, write to return, in process (vantrel_bench_wakeup);
//    and through vantrel-host, lines fed one at a time, each once its call
//    waits, against the same calls with --no-threads: latency and CPU time
//    per line (vantrel_bench_one_at_a_time).
// 4. CPU time of a call that waits 2 s for its line, no timer.
// 5. Timer events run with --tick 10 during that wait, and their lateness.
// 6. Under Wine, 32-bit: the longest line that the process can return, found
//    by bisection, its time per MB against a 100 MB line's, and the time
//    that a line past that limit takes to end in the allocation error (a
//    line in a file is made at once at its size).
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

namespace {

const std::string host = VANTREL_HOST_PROGRAM;
const std::string baselines = VANTREL_BENCH_BASELINES;
const std::string wakeup = VANTREL_BENCH_WAKEUP;
const std::string oneAtATime = VANTREL_BENCH_ONE_AT_A_TIME;
const std::string aCall = "x = vantrel('')";
const double megabyte = 1024.0 * 1024.0;

struct Row {
    std::string measure;
    std::string ours;
    std::string baseline;
    std::string ratio;
    std::string goal;
    std::string met;
};

std::vector<Row> table;

void progress(const std::string &what) { fprintf(stderr, "vantrel_bench: %s\n", what.c_str()); }

std::string figure(double value, int decimals)
{
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string ratioOf(double ours, double baseline)
{
    return baseline > 0 ? figure(ours / baseline, 2) + "×" : "–";
}

std::string verdict(bool met) { return met ? "yes" : "**no**"; }

std::string counted(int count, const std::string &thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// The number that follows label and a space in a program's report.
double valueAfter(const std::string &text, const std::string &label)
{
    size_t at = text.find(label + " ");
    if (at == std::string::npos) {
        fprintf(stderr, "vantrel_bench: no %s in\n%s", label.c_str(), text.c_str());
        exit(1);
    }
    return atof(text.c_str() + at + label.size() + 1);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// --- 1. a long line --------------------------------------------------------

struct LineFigures {
    double oursMs, getlineMs, copyMs, streamsMs, pythonMs;
    double oursMb, getlineMb, pythonMb;
};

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

LineFigures measureLine(const std::string &path, int runs)
{
    const std::vector<std::string> ours = {host, aCall};
    const std::vector<std::string> getline = {baselines, "getline"};
    const std::vector<std::string> copy = {baselines, "getline-copy"};
    const std::vector<std::string> streams = {baselines, "std-getline"};
    const std::vector<std::string> python = {"python3", "-c", "import sys; sys.stdout.write(input())"};
    Input input;
    input.file = path;
    std::vector<double> oursMs, getlineMs, copyMs, streamsMs, pythonMs;
    for (int run = 0; run < runs; ++run) {
        oursMs.push_back(runProgram(ours, input).wallMs);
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
            peakMemoryKb(python, input) / 1024.0};
}

const int lineSizes[] = {1, 10, 100};  // MB
const int sizeCount = 3;

void lineTimeRows(const LineFigures *figures)
{
    for (int at = 0; at < sizeCount; ++at) {
        const LineFigures &f = figures[at];
        bool last = at == sizeCount - 1;
        table.push_back({"1. " + std::to_string(lineSizes[at]) + " MB line, ms, vs getline()",
                         figure(f.oursMs, 1), figure(f.getlineMs, 1), ratioOf(f.oursMs, f.getlineMs),
                         last ? "≤ 1.25×" : "", last ? verdict(f.oursMs <= 1.25 * f.getlineMs) : ""});
    }
    const LineFigures &big = figures[sizeCount - 1];
    table.push_back({"1. 100 MB line, ms, vs getline() + copy into a value", figure(big.oursMs, 1),
                     figure(big.copyMs, 1), ratioOf(big.oursMs, big.copyMs), "(reference)", ""});
    table.push_back({"1. 100 MB line, ms, vs std::getline() on std::cin", figure(big.oursMs, 1),
                     figure(big.streamsMs, 1), ratioOf(big.oursMs, big.streamsMs), "(reference)", ""});
    for (int at = 0; at < sizeCount; ++at)
        table.push_back({"1. " + std::to_string(lineSizes[at]) + " MB line, ms, vs python3 input()",
                         figure(figures[at].oursMs, 1), figure(figures[at].pythonMs, 1),
                         ratioOf(figures[at].oursMs, figures[at].pythonMs), "< 1×",
                         verdict(figures[at].oursMs < figures[at].pythonMs)});
}

// Each size is ten times the one before, so linear time grows tenfold.
void lineGrowthRows(const LineFigures *figures)
{
    for (int at = 1; at < sizeCount; ++at) {
        double ours = figures[at].oursMs / figures[at - 1].oursMs;
        double base = figures[at].getlineMs / figures[at - 1].getlineMs;
        table.push_back({"1. growth " + std::to_string(lineSizes[at - 1]) + " → " +
                             std::to_string(lineSizes[at]) + " MB (length ×10), time ×, vs getline()",
                         figure(ours, 1), figure(base, 1), ratioOf(ours, base), "≈ 10× (linear), ≤ 12×",
                         verdict(ours <= 12.0)});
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
        table.push_back({"1. " + std::to_string(lineSizes[at]) +
                             " MB line, peak MB, vs getline(); ours ÷ line " + figure(f.oursMb / lineMb, 2) +
                             ", above an empty line's " + figure(emptyLineMb, 1) + " MB ÷ line " +
                             figure(forLine, 2),
                         figure(f.oursMb, 1), figure(f.getlineMb, 1), ratioOf(f.oursMb, f.getlineMb),
                         "ours ≤ 2.2× line", verdict(forLine <= 2.2)});
    }
    const LineFigures &big = figures[sizeCount - 1];
    table.push_back({"1. 100 MB line, peak MB, vs python3 input()", figure(big.oursMb, 1),
                     figure(big.pythonMb, 1), ratioOf(big.oursMb, big.pythonMb), "", ""});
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
    table.push_back(
        {"1. 100 MB line, ms, in a host that moves every block it resizes (--move-blocks), vs one "
         "that keeps room behind a growing block",
         figure(m, 1), figure(k, 1), ratioOf(m, k), "≤ 1.5×", verdict(m <= 1.5 * k)});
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
    std::vector<double> oursUs, floorUs, pythonUs;
    for (int run = 0; run < (quick ? 1 : 7); ++run) {
        oursUs.push_back(runProgram(ours, input).wallMs * 1000 / calls);
        floorUs.push_back(runProgram(floor, input).wallMs * 1000 / calls);
        pythonUs.push_back(runProgram(python, input).wallMs * 1000 / calls);
    }
    double o = median(oursUs), f = median(floorUs), p = median(pythonUs);
    table.push_back({"2. 10,000 calls, µs per call, vs thread + fgets + join", figure(o, 1), figure(f, 1),
                     ratioOf(o, f), "≤ 1.5×", verdict(o <= 1.5 * f)});
    table.push_back({"2. 10,000 calls, µs per call, vs python3 input() loop", figure(o, 1), figure(p, 1),
                     ratioOf(o, p), "", ""});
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
    Input nothing;
    nothing.file = "/dev/null";
    std::vector<double> oursUs, directUs;
    long fewestEvents = -1;
    double lateMs = 0, floorLateMs = 0;
    for (int run = 0; run < (quick ? 1 : 7); ++run) {
        oursUs.push_back(runProgram(ours, fromFile).wallMs * 1000 / calls);
        directUs.push_back(runProgram(direct, fromFile).wallMs * 1000 / calls);
        Finished ticked = runProgram(ticking, fromFile);
        Finished floored =
            runProgram({baselines, "timer-floor", "1", std::to_string((int)ticked.wallMs)}, nothing);
        long events = (long)valueAfter(ticked.err, "timer events:");
        fewestEvents = fewestEvents < 0 ? events : std::min(fewestEvents, events);
        lateMs = std::max(lateMs, valueAfter(ticked.err, "timer lateness:"));
        floorLateMs = std::max(floorLateMs, valueAfter(floored.err, "timer lateness:"));
    }
    double o = median(oursUs), d = median(directUs);
    table.push_back({"2. 5,000 calls, short lines from a file, µs per call, vs the same with --no-threads",
                     figure(o, 1), figure(d, 1), ratioOf(o, d), "≤ 1.5×", verdict(o <= 1.5 * d)});
    // An event due while the host was busy between calls runs at the next
    // call, late by as long as the host was away: the lateness shows that no
    // call kept the timer waiting.
    table.push_back(
        {"2. 20,000 calls from a file with --tick 1: latest timer event's lateness, ms, vs a bare 1 ms "
         "timer loop (worst run; the fewest events in a run: " +
             std::to_string(fewestEvents) + ")",
         figure(lateMs, 2), figure(floorLateMs, 2), ratioOf(lateMs, floorLateMs), "≤ 5 ms",
         verdict(fewestEvents > 0 && lateMs <= 5)});
}

// --- 3. wake-up latency ------------------------------------------------------

// Rounds of the harness, each a process of its own; the median round's
// figures are kept, so that one burst of noise on a shared machine does
// not decide the row.
void wakeUpRows(bool quick)
{
    const int calls = quick ? 200 : 1000, rounds = quick ? 1 : 3;
    progress("wake-up latency, " + counted(rounds, "round") + " of " + counted(calls, "call") + " of each");
    Input nothing;
    nothing.file = "/dev/null";
    std::vector<double> oursMedian, oursP99, floorMedian, floorP99;
    for (int round = 0; round < rounds; ++round) {
        std::string out = runProgram({wakeup, std::to_string(calls), "1000"}, nothing, true).out;
        oursMedian.push_back(valueAfter(out, "ours_median_us"));
        oursP99.push_back(valueAfter(out, "ours_p99_us"));
        floorMedian.push_back(valueAfter(out, "floor_median_us"));
        floorP99.push_back(valueAfter(out, "floor_p99_us"));
    }
    std::string calledFor = " (median of " + counted(rounds, "round") + " of " + counted(calls, "call") +
                            "), vs thread + fgets + join";
    double om = median(oursMedian), op = median(oursP99), fm = median(floorMedian), fp = median(floorP99);
    table.push_back({"3. wake-up, write → return, median µs" + calledFor, figure(om, 1), figure(fm, 1),
                     ratioOf(om, fm), "", ""});
    table.push_back({"3. wake-up, write → return, p99 µs" + calledFor, figure(op, 1), figure(fp, 1),
                     ratioOf(op, fp), "< 1000 µs", verdict(op < 1000)});
}

// Lines one at a time through vantrel-host, each once its call waits,
// against the same with --no-threads, whose call waits in the read itself:
// rounds of the two interleaved, the median round kept.
void oneAtATimeRows(bool quick)
{
    const int lines = quick ? 200 : 2000, rounds = quick ? 1 : 3;
    progress("lines one at a time, " + counted(rounds, "round") + " of " + counted(lines, "line") +
             " of each");
    Input nothing;
    nothing.file = "/dev/null";
    std::vector<double> oursMedian, oursCpu, directMedian, directCpu;
    for (int round = 0; round < rounds; ++round) {
        std::string ours = runProgram({oneAtATime, host, std::to_string(lines)}, nothing, true).out;
        std::string direct =
            runProgram({oneAtATime, host, std::to_string(lines), "--no-threads"}, nothing, true).out;
        oursMedian.push_back(valueAfter(ours, "median_us"));
        oursCpu.push_back(valueAfter(ours, "cpu_us_per_line"));
        directMedian.push_back(valueAfter(direct, "median_us"));
        directCpu.push_back(valueAfter(direct, "cpu_us_per_line"));
    }
    std::string ofRounds =
        " (median of " + counted(rounds, "round") + " of " + counted(lines, "line") + "), vs --no-threads";
    double om = median(oursMedian), oc = median(oursCpu), dm = median(directMedian), dc = median(directCpu);
    table.push_back({"3. lines one at a time through vantrel-host, write → result, median µs" + ofRounds,
                     figure(om, 1), figure(dm, 1), ratioOf(om, dm), "", ""});
    table.push_back({"3. lines one at a time through vantrel-host, CPU µs per line" + ofRounds, figure(oc, 1),
                     figure(dc, 1), ratioOf(oc, dc), "", ""});
}

// --- 4 and 5. a 2 s wait -----------------------------------------------------

struct WaitFigures {
    double idleCpuMs = 0, promptCpuMs = 0;
    double waitShareMs = -1e9;  // the waiting run's CPU less that of the run without the wait
    long oursEvents = -1, floorEvents = -1;
    double oursLateMs = 0, floorLateMs = 0;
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
    table.push_back({"4. CPU ms of a process waiting 2 s, no timer, vs the same with its line at once" +
                         ofRounds + "; the wait's own share " + figure(worst.waitShareMs, 2) + " ms",
                     figure(worst.idleCpuMs, 2), figure(worst.promptCpuMs, 2),
                     ratioOf(worst.idleCpuMs, worst.promptCpuMs), "wait's share < 5 ms",
                     verdict(worst.waitShareMs < 5)});
    table.push_back({"5. timer events in a 2 s wait, --tick 10, vs a bare timer loop" + ofRounds,
                     std::to_string(worst.oursEvents), std::to_string(worst.floorEvents),
                     ratioOf((double)worst.oursEvents, (double)worst.floorEvents),
                     "≥ 95% of " + std::to_string(scheduled),
                     verdict(worst.oursEvents * 100 >= scheduled * 95)});
    table.push_back({"5. latest timer event's lateness, ms, vs a bare timer loop" + ofRounds,
                     figure(worst.oursLateMs, 2), figure(worst.floorLateMs, 2),
                     ratioOf(worst.oursLateMs, worst.floorLateMs), "≤ 5 ms", verdict(worst.oursLateMs <= 5)});
}

// --- 6. the longest line in a 32-bit process, under Wine -----------------------

// A file of one line of megabytes MB and its line feed, written in pieces. A
// line of n bytes is its last n + 1 bytes, so every length bisected for
// reads the same file from an offset.
std::string writeLongLineFile(const std::string &directory, int megabytes)
{
    std::string path = directory + "/longest-line";
    std::ofstream file(path, std::ios::binary);
    const std::string piece((size_t)megabyte, 'g');
    for (int at = 0; at < megabytes; ++at)
        file << piece;
    file << '\n';
    return path;
}

struct WineLine {
    std::string exe, file;
    long long fileBytes;

    Finished run(long long lineBytes) const
    {
        Input input;
        input.file = file;
        input.offset = fileBytes - lineBytes - 1;
        return runProgram({"wine", exe, aCall}, input, false, true);
    }
};

double medianWallMs(const WineLine &wine, long long lineBytes, int runs, bool mustSucceed)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        Finished finished = wine.run(lineBytes);
        if (mustSucceed && finished.status != 0) {
            fprintf(stderr, "vantrel_bench: a %lld-byte line under Wine failed: %s", lineBytes,
                    finished.err.c_str());
            exit(1);
        }
        times.push_back(finished.wallMs);
    }
    return median(times);
}

// The longest line, to stepMb, between one that is returned and one that is not.
int longestLineMb(const WineLine &wine, int returnedMb, int refusedMb, int stepMb)
{
    while (refusedMb - returnedMb > stepMb) {
        int middle = (returnedMb + refusedMb) / 2;
        progress("  a line of " + std::to_string(middle) + " MB under Wine");
        if (wine.run((long long)middle * (long long)megabyte).status == 0)
            returnedMb = middle;
        else
            refusedMb = middle;
    }
    return returnedMb;
}

void wineLineRows(const std::string &directory, const std::string &exe, bool quick)
{
    const int fileMb = 768, referenceMb = 100, runs = quick ? 1 : 3;
    progress("the longest line under Wine: writing " + std::to_string(fileMb) + " MB");
    WineLine wine{exe, writeLongLineFile(directory, fileMb), (long long)fileMb * (long long)megabyte + 1};
    medianWallMs(wine, 0, 1, true);  // boots the prefix, which is no part of a run's time
    double startMs = medianWallMs(wine, 0, runs, true);
    double referenceMs = medianWallMs(wine, (long long)referenceMb * (long long)megabyte, runs, true);
    if (wine.run((long long)fileMb * (long long)megabyte).status == 0) {
        fprintf(stderr, "vantrel_bench: a %d MB line fits under Wine: no limit found\n", fileMb);
        exit(1);
    }
    int longestMb = longestLineMb(wine, referenceMb, fileMb, quick ? 64 : 8);
    double longestMs = medianWallMs(wine, (long long)longestMb * (long long)megabyte, runs, true);
    double pastMs = medianWallMs(wine, (long long)fileMb * (long long)megabyte, runs, false);
    unlink(wine.file.c_str());
    double perMb = (longestMs - startMs) / longestMb, referencePerMb = (referenceMs - startMs) / referenceMb;
    table.push_back({"6. Wine, 32-bit: the longest line returned, " + std::to_string(longestMb) + " MB (to " +
                         std::to_string(quick ? 64 : 8) + " MB), in " + figure(longestMs / 1000, 1) +
                         " s; ms per MB past the start-up (" + figure(startMs, 0) + " ms), vs a " +
                         std::to_string(referenceMb) + " MB line",
                     figure(perMb, 2), figure(referencePerMb, 2), ratioOf(perMb, referencePerMb),
                     "≤ 1.5× (linear)", verdict(perMb <= 1.5 * referencePerMb)});
    table.push_back({"6. Wine, 32-bit: a " + std::to_string(fileMb) +
                         " MB line, past the limit: s until the allocation error, vs the longest line's s",
                     figure(pastMs / 1000, 1), figure(longestMs / 1000, 1), ratioOf(pastMs, longestMs),
                     "≤ 1.5× (ends at once)", verdict(pastMs <= 1.5 * longestMs)});
}

// --- the table -----------------------------------------------------------------

int coresAvailable()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return (int)sysconf(_SC_NPROCESSORS_ONLN);
    return CPU_COUNT(&set);
}

void printTable()
{
    char date[64];
    time_t now = time(nullptr);
    strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", gmtime(&now));
    printf("vantrel benchmarks, %s, %d cores (nproc)\n\n", date, coresAvailable());
    printf("| measure | ours | baseline | ratio | goal | met |\n");
    printf("|---|---:|---:|---:|---|---|\n");
    for (const Row &row : table)
        printf("| %s | %s | %s | %s | %s | %s |\n", row.measure.c_str(), row.ours.c_str(),
               row.baseline.c_str(), row.ratio.c_str(), row.goal.c_str(), row.met.c_str());
    printf("\nTimes are medians of several runs, interleaved; ratio is ours ÷ baseline.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    bool quick = false;
    std::string wineHost;
    for (int at = 1; at < argc; ++at) {
        if (strcmp(argv[at], "--quick") == 0) {
            quick = true;
        } else if (strcmp(argv[at], "--wine-host") == 0 && at + 1 < argc) {
            wineHost = argv[++at];
        } else {
            fprintf(stderr, "usage: vantrel_bench [--quick] [--wine-host EXE]\n");
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    std::string directory = makeScratchDirectory();
    longLineRows(directory, quick);
    manyCallRows(quick);
    bufferedCallRows(directory, quick);
    wakeUpRows(quick);
    oneAtATimeRows(quick);
    waitRows(quick);
    if (!wineHost.empty())
        wineLineRows(directory, wineHost, quick);
    removeScratchDirectory(directory);
    printTable();
    return 0;
}
