// The parser of vantrel-host's statements (see statements.h): a hand-written
// recursive descent over the statement's bytes.
#include "standin/program/statements.h"

#include <ctype.h>
#include <stdlib.h>

namespace {

// Turns one statement's bytes into a Statement, or into a reason with a column. parseStatement
// tries the host commands first, then an optional assignment, a command name and optional
// arguments, and last insists that nothing is left over. The helpers share one Cursor: each moves
// its offset past what it accepts and returns false on a mismatch. An empty error with a false
// return means "not this form, try another"; a filled one ends the parse. A helper that only looks
// ahead must therefore put the offset back and clear the error.
struct Cursor {
    // A reference, so the string must outlive the cursor.
    const std::string &source;
    size_t at;
    std::string error;
};

void skipSpaces(Cursor &cursor)
{
    while (cursor.at < cursor.source.size() && isspace((unsigned char)cursor.source[cursor.at]))
        ++cursor.at;
}

// Blanks are skipped even when the byte does not match, so an error raised next points at the
// offending byte: "vantrel(1 2)" reports column 11, the 2, not the blank before it.
bool take(Cursor &cursor, char expected)
{
    skipSpaces(cursor);
    if (cursor.at < cursor.source.size() && cursor.source[cursor.at] == expected) {
        ++cursor.at;
        return true;
    }
    return false;
}

bool fail(Cursor &cursor, const std::string &reason)
{
    // The first reason wins, so a caller may add a general one after a more exact one from deeper
    // down. Offsets start at 0, columns at 1.
    if (cursor.error.empty())
        cursor.error = reason + " at column " + std::to_string(cursor.at + 1);
    return false;
}

bool parseName(Cursor &cursor, std::string *name)
{
    skipSpaces(cursor);
    size_t start = cursor.at;
    const std::string &s = cursor.source;
    if (start >= s.size() || !isalpha((unsigned char)s[start]))
        return fail(cursor, "expected a name");
    while (cursor.at < s.size() && (isalnum((unsigned char)s[cursor.at]) || s[cursor.at] == '_'))
        ++cursor.at;
    *name = s.substr(start, cursor.at - start);
    return true;
}

bool parseQuoted(Cursor &cursor, std::string *bytes)
{
    const std::string &s = cursor.source;
    // The caller has already seen the quote here, so it is stepped over unchecked.
    ++cursor.at;  // the opening quote
    for (;;) {
        if (cursor.at >= s.size())
            return fail(cursor, "unterminated character array");
        char byte = s[cursor.at++];
        // A quote ends the array unless another follows directly: 'it''s' gives it's.
        if (byte != '\'') {
            *bytes += byte;
        } else if (cursor.at < s.size() && s[cursor.at] == '\'') {
            *bytes += '\'';
            ++cursor.at;
        } else {
            return true;
        }
    }
}

bool parseNumber(Cursor &cursor, double *value)
{
    const char *start = cursor.source.c_str() + cursor.at;
    char *end = nullptr;
    *value = strtod(start, &end);
    // strtod also accepts inf, nan and hexadecimal, so the first byte and then each consumed byte
    // are checked: 0x10 is refused at its x, -inf at its i. The cursor has not moved by then, so
    // the column is the argument's start.
    bool decimal =
        end != start && (isdigit((unsigned char)*start) || *start == '-' || *start == '+' || *start == '.');
    for (const char *p = start; p < end; ++p)
        decimal = decimal && (isdigit((unsigned char)*p) || *p == '.' || *p == 'e' || *p == 'E' ||
                              *p == '-' || *p == '+');
    if (!decimal)
        return fail(cursor, "expected an argument");
    cursor.at += (size_t)(end - start);
    return true;
}

bool parseArgument(Cursor &cursor, Argument *argument)
{
    skipSpaces(cursor);
    const std::string &s = cursor.source;
    if (cursor.at < s.size() && s[cursor.at] == '\'') {
        *argument = {Argument::text, {}, 0};
        return parseQuoted(cursor, &argument->bytes);
    }
    if (cursor.at < s.size() && s[cursor.at] == '[') {
        ++cursor.at;
        *argument = {Argument::empty, {}, 0};
        return take(cursor, ']') || fail(cursor, "expected ]");
    }
    *argument = {Argument::number, {}, 0};
    return parseNumber(cursor, &argument->value);
}

bool parseArguments(Cursor &cursor, std::vector<Argument> *arguments)
{
    // Without a parenthesis there are no arguments, the same result as "()"; text such as the 5 in
    // "vantrel 5" is left for parseStatement to refuse.
    if (!take(cursor, '('))
        return true;
    if (take(cursor, ')'))
        return true;
    do {
        Argument argument;
        if (!parseArgument(cursor, &argument))
            return false;
        arguments->push_back(argument);
    } while (take(cursor, ','));
    return take(cursor, ')') || fail(cursor, "expected , or )");
}

bool parseNames(Cursor &cursor, std::vector<std::string> *names)
{
    do {
        std::string name;
        if (!parseName(cursor, &name))
            return false;
        names->push_back(name);
    } while (take(cursor, ','));
    return take(cursor, ']') || fail(cursor, "expected , or ]");
}

// The assigned names, if the statement begins with an assignment.
bool parseAssignment(Cursor &cursor, std::vector<std::string> *names)
{
    size_t start = cursor.at;
    // A bracket can only open an assignment here, so there is no going back: errors from this
    // branch stand.
    if (take(cursor, '[')) {
        return parseNames(cursor, names) && (take(cursor, '=') || fail(cursor, "expected ="));
    }
    std::string name;
    if (parseName(cursor, &name) && take(cursor, '=')) {
        names->push_back(name);
        return true;
    }
    // In "vantrel(1)" the name is read but no = follows, so the name is given back to be read
    // again as the command.
    cursor.at = start;
    cursor.error.clear();
    return true;
}

}  // namespace

// True, with the cursor after it, if the statement begins with command.
bool beginsWith(Cursor &cursor, const std::string &command)
{
    std::string name;
    size_t start = cursor.at;
    // The whole word is compared, so "pause2" is not taken for pause.
    if (parseName(cursor, &name) && name == command)
        return true;
    cursor.at = start;
    cursor.error.clear();
    return false;
}

// "clear vantrel", the one thing that clear takes here, or "pause(SECONDS)".
bool parseHostCommand(Cursor &cursor, Statement *statement)
{
    if (beginsWith(cursor, "clear")) {
        std::string name;
        if (!parseName(cursor, &name) || name != "vantrel")
            return fail(cursor, "clear takes vantrel only");
        statement->kind = Statement::clearModule;
        return true;
    }
    if (beginsWith(cursor, "pause")) {
        statement->kind = Statement::pause;
        if (!parseArguments(cursor, &statement->arguments))
            return false;
        // The negated test accepts 0, refuses negative numbers and would refuse a NaN too.
        if (statement->arguments.size() != 1 || statement->arguments[0].kind != Argument::number ||
            !(statement->arguments[0].value >= 0))
            return fail(cursor, "pause takes a number of seconds");
        return true;
    }
    // False with no error set tells parseStatement to go on with the other forms.
    return false;
}

// The host's line read gives one value and takes at most a prompt.
static bool checkHostLine(Cursor &cursor, const Statement &statement)
{
    if (statement.names.size() > 1)
        return fail(cursor, "hostline gives one value");
    if (statement.arguments.size() > 1 ||
        (statement.arguments.size() == 1 && statement.arguments[0].kind != Argument::text))
        return fail(cursor, "hostline takes a prompt only");
    return true;
}

bool parseStatement(const std::string &source, Statement *statement, std::string *error)
{
    Cursor cursor{source, 0, {}};
    *statement = Statement();
    // The second test catches a host command that was recognised but malformed, which must not be
    // parsed again as a call.
    if (parseHostCommand(cursor, statement) || !cursor.error.empty()) {
        skipSpaces(cursor);
        bool parsed = cursor.error.empty() && (cursor.at == source.size() || fail(cursor, "unexpected text"));
        if (!parsed)
            *error = cursor.error;
        return parsed;
    }
    bool parsed = parseAssignment(cursor, &statement->names);
    std::string command;
    parsed = parsed && parseName(cursor, &command);
    // The kind is already call from the reset above, so vantrel needs no branch of its own.
    if (parsed && command == "hostline")
        statement->kind = Statement::hostLine;
    else if (parsed && command != "vantrel")
        parsed = fail(cursor, "unknown command '" + command + "'");
    parsed = parsed && parseArguments(cursor, &statement->arguments);
    if (parsed && statement->kind == Statement::hostLine)
        parsed = checkHostLine(cursor, *statement);
    skipSpaces(cursor);
    if (parsed && cursor.at != source.size())
        parsed = fail(cursor, "unexpected text");
    if (!parsed)
        *error = cursor.error;
    return parsed;
}
