// The statements that vantrel-host runs: a call of vantrel, optionally
// assigned, with arguments written the way the host's language writes them.
//
//   vantrel            vantrel()            vantrel('Name: ', 2, [])
//   x = vantrel(...)   [a, b] = vantrel(...)
//   clear vantrel      unloads the module; the next call loads it again
//   pause(SECONDS)     waits that long, a decimal number of seconds
//   x = hostline('> ') the host's own read of a line at its prompt, as its
//                      line editor reads one: optionally assigned, with an
//                      optional prompt; no call of the module
//
// A character array is in single quotes, a quote inside doubled; a backslash
// is an ordinary character. A number is a decimal double; [] is an empty
// double.
#ifndef VANTREL_STANDIN_PROGRAM_STATEMENTS_H
#define VANTREL_STANDIN_PROGRAM_STATEMENTS_H

#include <string>
#include <vector>

struct Argument {
    enum Kind { text, number, empty } kind;
    std::string bytes;
    double value;
};

struct Statement {
    enum Kind { call, clearModule, pause, hostLine } kind = call;
    std::vector<std::string> names;   // the assigned names; the output count
    std::vector<Argument> arguments;  // a pause's one number, a hostline's prompt, too
};

// Parses one statement; false, with a reason in error, if it is not one.
bool parseStatement(const std::string &source, Statement *statement, std::string *error);

#endif
