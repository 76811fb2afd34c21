// The rows that set the call's reads against a direct read (--no-threads, the
// same build, no thread and no loop) and against the earlier revision's
// build, each measured in the same run, interleaved:
//  - lines one at a time through vantrel-host (vantrel_bench_one_at_a_time),
//    on a pipe and on a pseudo-terminal, each line written at once after
//    the last result or a moment after the call's prompt, with the cores
//    idle and with every core busy: latency from the write to the result and
//    CPU time per line;
//  - the system calls per line of the same runs, counted by strace -f -c as
//    the difference between a run of 2N lines and one of N, so that the
//    start-up drops out, and the thread starts;
//  - the 100 MB line from a file and from a pipe, against getline() and one
//    copy into a block of its size (what a host's value of the text costs);
//  - the host's loop while a long line is read: a 1 MB line arriving into a
//    pipe over about a third of a second with every core busy, and a long
//    line from a file, both with a timer event due every 10 ms.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "sections.h"
#include "table.h"

namespace {

const std::string oneAtATime = VANTREL_BENCH_ONE_AT_A_TIME;
const std::string baselines = VANTREL_BENCH_BASELINES;
const std::string strace = "/usr/bin/strace";

// One build read one way: ours, ours with --no-threads, the earlier
// revision's (which lacks --count-thread-starts); and for the lines one at a
// time, a plain getline() loop that shows what vantrel-host shows, the floor
// of a direct read that no change of the module moves.
struct Variant {
    std::string host;
    std::vector<std::string> options;
};

std::vector<Variant> variants()
{
    std::vector<Variant> all = {{builds.ours, {"--count-thread-starts"}},
                                {builds.ours, {"--no-threads", "--count-thread-starts"}}};
    if (!builds.old.empty())
        all.push_back({builds.old, {}});
    return all;
}

const Variant plainLoop = {baselines, {"prompt-loop"}};

const std::vector<std::string> variantNames = {"ours", "--no-threads", "old"};

struct StdinKind {
    std::string name;
    std::vector<std::string> flags;
};
const StdinKind stdinKinds[] = {{"pipe", {}}, {"terminal", {"--terminal"}}};

struct Arrival {
    std::string name;
    std::vector<std::string> flags;
    double latencyGoal;  // ours ÷ --no-threads
};
const Arrival arrivals[] = {{"at once", {"--at-once"}, 1.3},
                            {"1 ms after the prompt", {"--after-prompt-us", "1000"}, 1.6}};

std::vector<std::string> concatenated(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const std::vector<std::string> &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::string oldCell(const std::vector<double> &figures, size_t at, int decimals)
{
    return figures.size() > at ? figure(figures[at], decimals) : "–";
}

// --- lines one at a time -----------------------------------------------------

struct LineFigures {
    double medianUs = 0, p99Us = 0, cpuUs = 0;
    double threadStarts = -1;  // in the whole run; -1 where not counted
};

LineFigures runLines(const StdinKind &kind, const Arrival &arrival, const Variant &variant, int lines)
{
    std::vector<std::string> argv = concatenated(
        {{oneAtATime}, kind.flags, arrival.flags, {variant.host, std::to_string(lines)}, variant.options});
    Finished run = runProgram(argv, noInput(), true);
    LineFigures figures;
    figures.medianUs = valueAfter(run.out, "median_us");
    figures.p99Us = valueAfter(run.out, "p99_us");
    figures.cpuUs = valueAfter(run.out, "cpu_us_per_line");
    if (run.err.find("thread starts:") != std::string::npos)
        figures.threadStarts = valueAfter(run.err, "thread starts:");
    return figures;
}

// Rounds of every variant, interleaved; each figure the median of its rounds.
std::vector<LineFigures> measureLines(const StdinKind &kind, const Arrival &arrival, int lines, int rounds)
{
    std::vector<Variant> all = variants();
    all.push_back(plainLoop);
    std::vector<std::vector<LineFigures>> byVariant(all.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t at = 0; at < all.size(); ++at)
            byVariant[at].push_back(runLines(kind, arrival, all[at], lines));
    std::vector<LineFigures> medians;
    for (const std::vector<LineFigures> &runs : byVariant) {
        std::vector<double> medianUs, p99Us, cpuUs;
        for (const LineFigures &run : runs) {
            medianUs.push_back(run.medianUs);
            p99Us.push_back(run.p99Us);
            cpuUs.push_back(run.cpuUs);
        }
        medians.push_back({median(medianUs), median(p99Us), median(cpuUs), runs.back().threadStarts});
    }
    return medians;
}

struct LinesCase {
    const StdinKind *kind;
    const Arrival *arrival;
    std::vector<LineFigures> idle, loaded;
};

std::vector<LinesCase> linesCases;  // kept for the thread starts of the system call table
int timedLines = 0;                 // the lines of each of their runs

std::vector<double> pick(const std::vector<LineFigures> &figures, double LineFigures::*which)
{
    std::vector<double> picked;
    for (const LineFigures &f : figures)
        picked.push_back(f.*which);
    return picked;
}

// The rows of one measure of one case: unloaded against --no-threads, loaded
// against ours unloaded.
void lineRows(Table &table, const LinesCase &c, const std::string &measure, double LineFigures::*which,
              double idleGoal)
{
    for (bool loaded : {false, true}) {
        std::vector<double> f = pick(loaded ? c.loaded : c.idle, which);
        double ours = f[0], direct = f[1], oursIdle = pick(c.idle, which)[0];
        std::string goal, met;
        if (!loaded && idleGoal > 0) {
            goal = "≤ " + figure(idleGoal, 1) + "×";
            met = verdict(ours <= idleGoal * direct);
        } else if (loaded && idleGoal > 0) {
            goal = "≤ 2× unloaded: " + ratioOf(ours, oursIdle);
            met = verdict(ours <= 2 * oursIdle);
        }
        bool withOld = f.size() > 3;
        table.rows.push_back({c.kind->name, c.arrival->name, loaded ? "all busy" : "idle", measure,
                              figure(ours, 1), figure(direct, 1), withOld ? figure(f[2], 1) : "–",
                              figure(f.back(), 1), ratioOf(ours, direct), goal, met});
    }
}

// --- system calls per line -----------------------------------------------------

// strace -c's table: calls by system call.
std::map<std::string, double> systemCallsIn(const std::string &path)
{
    std::map<std::string, double> calls;
    std::ifstream report(path);
    for (std::string line; std::getline(report, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back(word);
        if (words.size() < 5 || !isdigit((unsigned char)words[0][0]) || words.back() == "total")
            continue;
        calls[words.back()] += atof(words[3].c_str());
    }
    return calls;
}

std::map<std::string, double> systemCallsOfRun(const StdinKind &kind, const Arrival &arrival,
                                               const Variant &variant, int lines, const std::string &report)
{
    std::vector<std::string> argv =
        concatenated({{oneAtATime},
                      kind.flags,
                      arrival.flags,
                      {strace, std::to_string(lines), "-f", "-c", "-o", report, "--", variant.host},
                      variant.options});
    runProgram(argv, noInput(), true);
    std::map<std::string, double> calls = systemCallsIn(report);
    unlink(report.c_str());
    return calls;
}

// Per line: a run of 2N lines less a run of N, divided by N.
std::map<std::string, double> systemCallsPerLine(const StdinKind &kind, const Arrival &arrival,
                                                 const Variant &variant, int lines, const std::string &report)
{
    std::map<std::string, double> shorter = systemCallsOfRun(kind, arrival, variant, lines, report);
    std::map<std::string, double> longer = systemCallsOfRun(kind, arrival, variant, 2 * lines, report);
    std::map<std::string, double> perLine;
    for (const auto &entry : longer)
        perLine[entry.first] = (entry.second - shorter[entry.first]) / lines;
    for (const auto &entry : shorter)
        if (longer.count(entry.first) == 0)
            perLine[entry.first] = -entry.second / lines;
    return perLine;
}

// "futex 7.4, poll 5.5, ...": the calls a line makes, most first.
std::string breakdown(const std::map<std::string, double> &perLine, double *total)
{
    std::vector<std::pair<double, std::string>> sorted;
    *total = 0;
    for (const auto &entry : perLine) {
        *total += entry.second;
        if (entry.second >= 0.05)
            sorted.push_back({entry.second, entry.first});
    }
    std::sort(sorted.rbegin(), sorted.rend());
    std::string text;
    for (const auto &call : sorted)
        text += (text.empty() ? "" : ", ") + call.second + " " + figure(call.first, 1);
    return text;
}

std::string threadStartsCell(const LinesCase &c, size_t variant, const std::map<std::string, double> &perLine,
                             int lines)
{
    double clones = 0;
    for (const char *call : {"clone", "clone3"})
        if (perLine.count(call) != 0)
            clones += perLine.at(call);
    std::string underStrace = figure(clones, 2) + " a line under strace";
    double counted = c.idle[variant].threadStarts;
    if (counted < 0)
        return underStrace;
    return figure(counted, 0) + " in " + std::to_string(lines) + " lines; " + underStrace;
}

}  // namespace

void oneAtATimeRows(bool quick)
{
    const int lines = quick ? 200 : 2000, rounds = quick ? 1 : 3;
    Table &table = newTable("Lines one at a time through vantrel-host (medians of " +
                                counted(rounds, "round") + " of " + counted(lines, "line") + ")",
                            {"stdin", "the line comes", "cores", "measure", "ours", "--no-threads",
                             builds.oldName, "getline() loop", "ours ÷ --no-threads", "goal", "met"});
    linesCases.clear();
    timedLines = lines;
    for (const StdinKind &kind : stdinKinds)
        for (const Arrival &arrival : arrivals) {
            progress("lines one at a time, " + kind.name + ", " + arrival.name);
            linesCases.push_back({&kind, &arrival, measureLines(kind, arrival, lines, rounds), {}});
        }
    {
        CoresBusy busy;
        for (LinesCase &c : linesCases) {
            progress("lines one at a time, " + c.kind->name + ", " + c.arrival->name + ", every core busy");
            c.loaded = measureLines(*c.kind, *c.arrival, lines, rounds);
        }
    }
    for (const LinesCase &c : linesCases) {
        lineRows(table, c, "write → result, median µs", &LineFigures::medianUs, c.arrival->latencyGoal);
        lineRows(table, c, "write → result, p99 µs", &LineFigures::p99Us, 0);
        lineRows(table, c, "CPU µs per line", &LineFigures::cpuUs, 2.0);
    }
    table.note = "\"all busy\": a busy loop on each of the " + std::to_string(coresAvailable()) +
                 " cores meanwhile; its goal sets ours against ours idle.";
}

void systemCallRows(bool quick)
{
    if (access(strace.c_str(), X_OK) != 0) {
        progress("no strace: the system calls per line are left out");
        return;
    }
    const int lines = quick ? 50 : 200;
    Table &table =
        newTable("System calls per line (strace -f -c, " + std::to_string(2 * lines) + " lines less " +
                     std::to_string(lines) + ") and thread starts",
                 {"stdin", "the line comes", "build", "calls a line", "thread starts", "of which"});
    std::string report = "/tmp/vantrel-bench-strace-" + std::to_string(getpid());
    std::vector<Variant> all = variants();
    for (const LinesCase &c : linesCases) {
        progress("system calls per line, " + c.kind->name + ", " + c.arrival->name);
        for (size_t at = 0; at < all.size(); ++at) {
            std::map<std::string, double> perLine =
                systemCallsPerLine(*c.kind, *c.arrival, all[at], lines, report);
            double total = 0;
            std::string calls = breakdown(perLine, &total);
            std::string name = at == 2 ? builds.oldName : variantNames[at];
            table.rows.push_back({c.kind->name, c.arrival->name, name, figure(total, 1),
                                  threadStartsCell(c, at, perLine, timedLines), calls});
        }
    }
    table.note = "Thread starts: vantrel-host --count-thread-starts over the timed runs above (" +
                 builds.oldName + " has no such option), and clone calls per line under strace.";
}

// --- the 100 MB line ---------------------------------------------------------------

void hundredMegabyteRows(const std::string &directory, bool quick)
{
    const int runs = quick ? 1 : 7;
    progress("the 100 MB line, from a file and from a pipe");
    std::string path = writeLineFile(directory, 100);
    std::vector<std::vector<std::string>> programs = {
        {builds.ours, aCall}, {builds.ours, "--no-threads", aCall}, {baselines, "getline-copy"}};
    if (!builds.old.empty())
        programs.push_back({builds.old, aCall});
    Table &table = newTable("The 100 MB line (medians of " + counted(runs, "run") + ", interleaved)",
                            {"stdin", "measure", "ours", "--no-threads", builds.oldName,
                             "getline() + copy into a value", "ours ÷ getline() + copy", "goal", "met"});
    for (bool piped : {false, true}) {
        Input input;
        input.file = path;
        input.fileThroughPipe = piped;
        std::vector<std::vector<double>> ms(programs.size());
        for (int run = 0; run < runs; ++run)
            for (size_t at = 0; at < programs.size(); ++at)
                ms[at].push_back(runProgram(programs[at], input).wallMs);
        std::vector<double> peakMb;
        for (const std::vector<std::string> &program : programs)
            peakMb.push_back(peakMemoryKb(program, input) / 1024.0);
        double ours = median(ms[0]), reference = median(ms[2]);
        std::string old = programs.size() > 3 ? figure(median(ms[3]), 1) : "–";
        table.rows.push_back({piped ? "pipe" : "file", "ms", figure(ours, 1), figure(median(ms[1]), 1), old,
                              figure(reference, 1), ratioOf(ours, reference), piped ? "≤ 1.1×" : "",
                              piped ? verdict(ours <= 1.1 * reference) : ""});
        table.rows.push_back({piped ? "pipe" : "file", "peak MB", figure(peakMb[0], 1), figure(peakMb[1], 1),
                              oldCell(peakMb, 3, 1), figure(peakMb[2], 1), ratioOf(peakMb[0], peakMb[2]),
                              "≤ 2.2× the line", verdict(peakMb[0] <= 220)});
    }
    unlink(path.c_str());
}

// --- the host's loop during a long line ------------------------------------------------

namespace {

struct TickedRun {
    double lateMs, events, wallMs;
};

TickedRun tickedRun(const std::vector<std::string> &argv, const Input &input)
{
    Finished run = runProgram(argv, input);
    return {valueAfter(run.err, "timer lateness:"), valueAfter(run.err, "timer events:"), run.wallMs};
}

struct TickedFigures {
    double worstLateMs = 0, fewestEvents = 1e18;
    std::vector<double> wallMs;
};

void note(TickedFigures *figures, const TickedRun &run)
{
    figures->worstLateMs = std::max(figures->worstLateMs, run.lateMs);
    figures->fewestEvents = std::min(figures->fewestEvents, run.events);
    figures->wallMs.push_back(run.wallMs);
}

// The lateness means nothing where no event ran.
std::string latenessCell(const TickedFigures &figures)
{
    return figures.fewestEvents > 0 ? figure(figures.worstLateMs, 1) : "no event ran";
}

std::vector<std::vector<std::string>> tickedPrograms(const std::vector<std::string> &tick)
{
    std::vector<std::vector<std::string>> programs = {
        concatenated({{builds.ours}, tick, {aCall}}),
        concatenated({{builds.ours, "--no-threads"}, tick, {aCall}})};
    if (!builds.old.empty())
        programs.push_back(concatenated({{builds.old}, tick, {aCall}}));
    return programs;
}

std::string cellOf(const std::vector<TickedFigures> &figures, size_t at,
                   std::string (*cell)(const TickedFigures &))
{
    return figures.size() > at ? cell(figures[at]) : "–";
}

// A 1 MB line arriving into a pipe in 330 pieces a millisecond apart, every
// core busy: the worst lateness of the 10 ms timer over the runs.
void arrivingLineRows(Table &table, int rounds)
{
    const int pieces = 330;
    Input input;
    input.data = std::string((size_t)megabyte - 1, 'a') + "\n";
    input.pieceBytes = (input.data.size() + pieces - 1) / pieces;
    input.pieceIntervalUs = 1000;
    std::vector<std::vector<std::string>> programs = tickedPrograms({"--tick", "10"});
    std::vector<TickedFigures> figures(programs.size());
    TickedFigures bare;
    {
        CoresBusy busy;
        for (int round = 0; round < rounds; ++round) {
            for (size_t at = 0; at < programs.size(); ++at)
                note(&figures[at], tickedRun(programs[at], input));
            Finished floor = runProgram({baselines, "timer-floor", "10", "400"}, noInput());
            note(&bare,
                 {valueAfter(floor.err, "timer lateness:"), valueAfter(floor.err, "timer events:"), 0});
        }
    }
    const std::string line = "1 MB into a pipe over 0.33 s, all cores busy";
    table.rows.push_back({line, "worst timer lateness, ms", latenessCell(figures[0]),
                          latenessCell(figures[1]), cellOf(figures, 2, latenessCell), latenessCell(bare),
                          "≤ 20 ms", verdict(figures[0].fewestEvents > 0 && figures[0].worstLateMs <= 20)});
    auto events = [](const TickedFigures &f) { return figure(f.fewestEvents, 0); };
    table.rows.push_back({line, "timer events, fewest in a run", events(figures[0]), events(figures[1]),
                          cellOf(figures, 2, events), events(bare) + " in 0.4 s", "", ""});
    auto seconds = [](const TickedFigures &f) { return figure(median(f.wallMs) / 1000, 2); };
    table.rows.push_back({line, "the run, s (median)", seconds(figures[0]), seconds(figures[1]),
                          cellOf(figures, 2, seconds), "", "", ""});
}

// A long line from a file, read with the timer due every 10 ms: the events
// that ran during its read, their worst lateness, and the run's time.
void fileLineRows(Table &table, const std::string &directory, int megabytes, int rounds)
{
    Input input;
    input.file = writeLineFile(directory, megabytes);
    std::vector<std::vector<std::string>> programs = tickedPrograms({"--tick", "10"});
    std::vector<TickedFigures> figures(programs.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t at = 0; at < programs.size(); ++at)
            note(&figures[at], tickedRun(programs[at], input));
    unlink(input.file.c_str());
    const std::string line = std::to_string(megabytes) + " MB from a file, cores idle";
    auto events = [](const TickedFigures &f) { return figure(f.fewestEvents, 0); };
    table.rows.push_back({line, "timer events, fewest in a run", events(figures[0]), events(figures[1]),
                          cellOf(figures, 2, events), "", "> 0", verdict(figures[0].fewestEvents > 0)});
    table.rows.push_back({line, "worst timer lateness, ms", latenessCell(figures[0]),
                          latenessCell(figures[1]), cellOf(figures, 2, latenessCell), "", "≤ 20 ms",
                          verdict(figures[0].fewestEvents > 0 && figures[0].worstLateMs <= 20)});
    auto seconds = [](const TickedFigures &f) { return figure(median(f.wallMs) / 1000, 2); };
    table.rows.push_back({line, "the run, s (median): the call and the value's output", seconds(figures[0]),
                          seconds(figures[1]), cellOf(figures, 2, seconds), "", "", ""});
}

}  // namespace

void loopDuringLongLineRows(const std::string &directory, bool quick)
{
    const int rounds = quick ? 1 : 5;
    Table &table = newTable(
        "The host's loop during a long line, --tick 10 (" + counted(rounds, "run") + " of each, interleaved)",
        {"line", "measure", "ours", "--no-threads", builds.oldName, "bare timer loop", "goal", "met"});
    progress("a 1 MB line arriving into a pipe, every core busy, --tick 10");
    arrivingLineRows(table, rounds);
    progress("a 500 MB line from a file, --tick 10");
    fileLineRows(table, directory, quick ? 100 : 500, quick ? 1 : 3);
}
