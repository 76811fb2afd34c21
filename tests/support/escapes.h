// The escapes in which the tests write bytes as text: \n \r \t \\, \0 (a NUL
// byte), \xHH, and \{N}c for N times the byte c; any other escaped byte
// stands for itself. The shared case table (end_to_end/shared_cases.table)
// and the Windows feeder's steps (windows/feed.cpp) are written in them, and
// the table runner shows what a program wrote in them.
#ifndef VANTREL_TESTS_SUPPORT_ESCAPES_H
#define VANTREL_TESTS_SUPPORT_ESCAPES_H

#include <stdlib.h>

#include <string>

inline std::string unescaped(const std::string &text)
{
    std::string bytes;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\' || at + 1 == text.size()) {
            bytes += text[at];
            continue;
        }
        char escape = text[++at];
        size_t close;
        if (escape == 'n') {
            bytes += '\n';
        } else if (escape == 'r') {
            bytes += '\r';
        } else if (escape == 't') {
            bytes += '\t';
        } else if (escape == '0') {
            bytes += '\0';
        } else if (escape == 'x' && at + 2 < text.size()) {
            bytes += (char)strtol(text.substr(at + 1, 2).c_str(), nullptr, 16);
            at += 2;
        } else if (escape == '{' && (close = text.find('}', at)) != std::string::npos &&
                   close + 1 < text.size()) {
            bytes.append((size_t)strtol(text.c_str() + at + 1, nullptr, 10), text[close + 1]);
            at = close + 1;
        } else {
            bytes += escape;
        }
    }
    return bytes;
}

// The bytes written in those escapes, for a message: every byte that is not
// printable ASCII escaped, so that a CR or a NUL shows where it is.
inline std::string escaped(const std::string &bytes)
{
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (char c : bytes) {
        unsigned char byte = (unsigned char)c;
        if (byte == '\n')
            text += "\\n";
        else if (byte == '\r')
            text += "\\r";
        else if (byte == '\t')
            text += "\\t";
        else if (byte == '\\')
            text += "\\\\";
        else if (byte >= 0x20 && byte < 0x7f)
            text += c;
        else
            text += std::string("\\x") + hex[byte >> 4] + hex[byte & 15];
    }
    return text;
}

#endif
