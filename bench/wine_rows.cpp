// The longest line in the 32-bit process, under Wine: vantrel-host.exe of the
// Windows build reads one line from a file and from a pipe (a file's bytes
// from an offset copied into it), and the longest length that it returns is
// found by bisection between a 100 MB line and a 768 MB one. Also its time
// per MB past Wine's start-up (the time of an empty line) against a 100 MB
// line's, whether a 600 MB line is returned, and the time that the 768 MB
// line, past the limit, takes to end in the allocation error.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "sections.h"
#include "table.h"

namespace {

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
    bool piped;

    Finished run(long long lineBytes) const
    {
        Input input;
        input.file = file;
        input.offset = fileBytes - lineBytes - 1;
        input.fileThroughPipe = piped;
        return runProgram({"wine", exe, aCall}, input, false, true);
    }
};

long long bytesOf(int megabytes) { return (long long)megabytes * (long long)megabyte; }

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
        if (wine.run(bytesOf(middle)).status == 0)
            returnedMb = middle;
        else
            refusedMb = middle;
    }
    return returnedMb;
}

// What a run that did not return the line ended in: its error's identifier
// ("error: IDENTIFIER: TEXT").
std::string endOf(const Finished &finished)
{
    if (finished.status == 0)
        return "returned";
    size_t at = finished.err.find("error: ");
    if (at == std::string::npos)
        return "status " + std::to_string(finished.status);
    size_t end = finished.err.find(": ", at + 7);
    return finished.err.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

void rowsOf(Table &table, const WineLine &wine, int fileMb, bool quick)
{
    const int referenceMb = 100, runs = quick ? 1 : 3, stepMb = quick ? 64 : 8;
    const std::string source = wine.piped ? "pipe" : "file";
    double startMs = medianWallMs(wine, 0, runs, true);
    double referenceMs = medianWallMs(wine, bytesOf(referenceMb), runs, true);
    Finished past = wine.run(bytesOf(fileMb));
    if (past.status == 0) {
        fprintf(stderr, "vantrel_bench: a %d MB line fits under Wine: no limit found\n", fileMb);
        exit(1);
    }
    int longestMb = longestLineMb(wine, referenceMb, fileMb, stepMb);
    double longestMs = medianWallMs(wine, bytesOf(longestMb), runs, true);
    double pastMs = medianWallMs(wine, bytesOf(fileMb), runs, false);
    double perMb = (longestMs - startMs) / longestMb, referencePerMb = (referenceMs - startMs) / referenceMb;
    table.rows.push_back({source,
                          "the longest line returned, " + std::to_string(longestMb) + " MB (to " +
                              std::to_string(stepMb) + " MB), in " + figure(longestMs / 1000, 1) +
                              " s; ms per MB past the start-up (" + figure(startMs, 0) + " ms), vs a " +
                              std::to_string(referenceMb) + " MB line",
                          figure(perMb, 2), figure(referencePerMb, 2), ratioOf(perMb, referencePerMb),
                          "≤ 1.5× (linear)", verdict(perMb <= 1.5 * referencePerMb)});
    table.rows.push_back({source, "a 600 MB line: how it ends", endOf(wine.run(bytesOf(600))), "", "",
                          "returned", verdict(longestMb >= 600)});
    table.rows.push_back({source,
                          "a " + std::to_string(fileMb) + " MB line, past the limit (" + endOf(past) +
                              "): s until the error, vs the longest line's s",
                          figure(pastMs / 1000, 1), figure(longestMs / 1000, 1), ratioOf(pastMs, longestMs),
                          "≤ 1.5× (ends at once)", verdict(pastMs <= 1.5 * longestMs)});
}

}  // namespace

void wineLineRows(const std::string &directory, const std::string &exe, bool quick)
{
    const int fileMb = 768;
    progress("the longest line under Wine: writing " + std::to_string(fileMb) + " MB");
    std::string file = writeLongLineFile(directory, fileMb);
    Table &table = newTable("Under Wine, the 32-bit build",
                            {"stdin", "measure", "ours", "baseline", "ratio", "goal", "met"});
    for (bool piped : {false, true}) {
        WineLine wine{exe, file, bytesOf(fileMb) + 1, piped};
        progress(std::string("the longest line under Wine, from a ") + (piped ? "pipe" : "file"));
        wine.run(0);  // boots the prefix, which is no part of a run's time
        rowsOf(table, wine, fileMb, quick);
    }
    unlink(file.c_str());
}
