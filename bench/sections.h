// The driver's sections, each of which measures and adds its table (see
// driver.cpp for the order and table.h for the tables).
#ifndef VANTREL_BENCH_SECTIONS_H
#define VANTREL_BENCH_SECTIONS_H

#include <string>

#include "process.h"

extern const std::string aCall;  // x = vantrel('')
extern const double megabyte;

// A file of one line of megabytes MB of words and its line feed.
std::string writeLineFile(const std::string &directory, int megabytes);

// Input that reads nothing: /dev/null.
Input noInput();

// The reads of the new design against a direct read and the earlier
// revision (reads_rows.cpp): lines one at a time, their system calls and
// thread starts, the 100 MB line from a file and a pipe, and the host's
// loop during a long line.
void oneAtATimeRows(bool quick);
void systemCallRows(bool quick);
void hundredMegabyteRows(const std::string &directory, bool quick);
void loopDuringLongLineRows(const std::string &directory, bool quick);

// The longest line in the 32-bit process under Wine (wine_rows.cpp).
void wineLineRows(const std::string &directory, const std::string &exe, bool quick);

#endif
