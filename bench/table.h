// The benchmark's tables and figures: each section of the driver adds a
// table of its own, with the columns that it compares, and the driver prints
// them all at the end as Markdown. Also the small helpers that every section
// uses to turn measurements into cells.
#ifndef VANTREL_BENCH_TABLE_H
#define VANTREL_BENCH_TABLE_H

#include <string>
#include <vector>

struct Table {
    std::string title;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::string note;  // a line under the table, if any
};

// A new table, printed after those made before it.
Table &newTable(const std::string &title, const std::vector<std::string> &columns);

// Every table, each under its title.
void printTables();

// The programs measured: this tree's vantrel-host, and the earlier
// revision's, where the run has one (old empty otherwise).
struct Builds {
    std::string ours;
    std::string old;
    std::string oldName;  // "rev 781f4a1"
};
extern Builds builds;

void progress(const std::string &what);
std::string figure(double value, int decimals);
std::string ratioOf(double ours, double baseline);  // "1.23×", or "–" without a baseline
std::string verdict(bool met);                      // "yes" or "**no**"
std::string counted(int count, const std::string &thing);

// The number that follows label and a space in a program's report; stops the
// benchmark if there is none.
double valueAfter(const std::string &text, const std::string &label);

double median(std::vector<double> values);

#endif
