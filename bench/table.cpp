// The benchmark's tables and figures (see table.h).
#include "table.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <deque>

// Collects tables in one process-wide list and writes them to standard output as Markdown in the
// order they were made. newTable returns a reference through which the caller adds rows and a
// note, so printTables has to run after that filling. The other functions turn measurements into
// cell text, or take numbers out of a program's report.
Builds builds;

namespace {

// A deque keeps every table where it is while more are added.
std::deque<Table> tables;

void printRow(const std::vector<std::string> &cells)
{
    printf("|");
    for (const std::string &cell : cells)
        printf(" %s |", cell.c_str());
    printf("\n");
}

}  // namespace

Table &newTable(const std::string &title, const std::vector<std::string> &columns)
{
    tables.push_back({title, columns, {}, ""});
    return tables.back();
}

void printTables()
{
    for (const Table &table : tables) {
        // A table that got no rows is dropped along with its title and note.
        if (table.rows.empty())
            continue;
        printf("\n%s\n\n", table.title.c_str());
        printRow(table.columns);
        std::vector<std::string> rule(table.columns.size(), "---");
        printRow(rule);
        for (const std::vector<std::string> &row : table.rows)
            printRow(row);
        if (!table.note.empty())
            printf("\n%s\n", table.note.c_str());
    }
}

void progress(const std::string &what) { fprintf(stderr, "vantrel_bench: %s\n", what.c_str()); }

std::string figure(double value, int decimals)
{
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string ratioOf(double ours, double baseline)
{
    // 3 against 2 gives "1.50×"; a zero or negative baseline gives the dash instead of a division.
    return baseline > 0 ? figure(ours / baseline, 2) + "×" : "–";
}

std::string verdict(bool met) { return met ? "yes" : "**no**"; }

std::string counted(int count, const std::string &thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

double valueAfter(const std::string &text, const std::string &label)
{
    size_t at = text.find(label + " ");
    if (at == std::string::npos) {
        fprintf(stderr, "vantrel_bench: no %s in\n%s", label.c_str(), text.c_str());
        exit(1);
    }
    // The added 1 skips the space; atof stops at the first character past the number.
    return atof(text.c_str() + at + label.size() + 1);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // An even count takes the upper middle value: 1, 2, 3, 4 gives 3. The list must not be empty.
    return values[values.size() / 2];
}
