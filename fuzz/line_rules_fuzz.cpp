// Fuzzes the rules of a line (line_rules.h) against a reference that walks
// the same bytes one at a time, the way a line is described: chunks of at
// most 255 bytes that end after a line's end, each cut at its first NUL; a
// line whose first chunk keeps nothing failing once the rest of it, to any
// line end, is dropped; at a terminal a CR ending a line as a line feed
// does, with a line feed right after it part of the same end; and a failure
// of the text's growth at a given byte dropping the line from there. Line
// after line until the input ends, in pieces of the sizes that the input
// chooses, the search (lineEndWithin, on a copy of the rules) and the
// gathering (gatherLine, in place) must agree with each other and with the
// reference.
//
// Input: a byte whose bit 0 makes the bytes a terminal's, whose bits 1 to 3
// choose how the pieces are cut, and whose bit 4 fails the first line's
// growth at the byte that the next byte gives (counted from the input's
// start); that byte; then the bytes of standard input.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "input/line_rules.h"

namespace {

void check(bool holds)
{
    if (!holds)
        abort();
}

const char zeroLengthMark[] = "(zero length)", growthMark[] = "(reallocate)";

// The lines that the reference reads, each its text, or the mark of its
// failure, until the input ends.
std::vector<std::string> referenceLines(const std::string &input, bool terminal, size_t failAt)
{
    std::vector<std::string> lines;
    size_t at = 0;
    bool lineFeedAfterCr = false;
    for (;;) {
        if (lineFeedAfterCr && at < input.size() && input[at] == '\n')
            ++at;
        lineFeedAfterCr = false;
        if (at >= input.size())
            return lines;
        std::string text, failure;
        size_t inChunk = 0;
        bool nul = false, keptAny = false, seenAny = false, dropping = false, ended = false;
        for (; at < input.size() && !ended; ++at) {
            char byte = input[at];
            bool lineEnd = byte == '\n' || (terminal && byte == '\r');
            if (at == failAt && !dropping && lines.empty()) {
                failure = growthMark;
                text.clear();
                dropping = true;
            }
            if (dropping) {
                ended = lineEnd;
            } else {
                seenAny = true;
                nul = nul || byte == '\0';
                if (!nul) {
                    text += lineEnd ? '\n' : byte;
                    keptAny = true;
                }
                if (lineEnd || ++inChunk == 255) {
                    if (!keptAny) {
                        failure = zeroLengthMark;
                        ended = lineEnd;
                        dropping = !lineEnd;
                    } else {
                        ended = lineEnd && !nul;
                    }
                    inChunk = 0;
                    nul = false;
                }
            }
            lineFeedAfterCr = ended && byte == '\r';
        }
        if (!ended && !dropping && seenAny && !keptAny)
            failure = zeroLengthMark;
        lines.push_back(failure.empty() ? text : failure);
    }
}

// The pieces' sizes, from the input's choice: one byte, small, a chunk's
// size and about it, or large.
size_t pieceSize(unsigned choice, size_t round)
{
    static const size_t sizes[] = {1, 2, 7, 254, 255, 256, 1000, 5000};
    return choice == 7 ? sizes[round % 8] : sizes[choice];
}

std::vector<std::string> gatheredLines(const std::string &input, bool terminal, unsigned cut, size_t failAt)
{
    std::vector<std::string> lines;
    LineRules rules = LineRules();
    rules.crEndsLines = terminal;
    size_t at = 0, round = 0;
    while (at < input.size()) {
        startLine(&rules);
        LineText text = LineText();
        while (!rules.ended && at < input.size()) {
            if (at == failAt && lines.empty() && !rules.dropping)
                failLine(&rules, &text, readReallocationFailed);
            size_t count = pieceSize(cut, round++);
            count = count < input.size() - at ? count : input.size() - at;
            if (lines.empty() && at < failAt && failAt - at < count)
                count = failAt - at;
            LineRules search = rules;
            size_t seen = lineEndWithin(&search, input.data() + at, count);
            size_t taken;
            if (rules.dropping) {
                taken = gatherLine(&rules, &text, input.data() + at, count);
            } else {
                check(makeRoom(&text, count));
                memcpy(text.bytes + text.length, input.data() + at, count);
                taken = gatherLine(&rules, &text, nullptr, count);
            }
            check(seen == taken && search.ended == rules.ended);
            check(taken == count || rules.ended);
            at += taken;
        }
        if (!rules.ended)
            endLineAtEndOfInput(&rules);
        std::string line(text.bytes == nullptr ? "" : text.bytes, text.length);
        releaseLineText(&text);
        if (rules.failure == readGaveZeroLength)
            line = zeroLengthMark;
        else if (rules.failure == readReallocationFailed)
            line = growthMark;
        // A line feed that ended a CR's line was all that was left.
        if (line.empty() && rules.failure == readOk)
            return lines;
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const bool terminal = (data[0] & 1) != 0;
    const unsigned cut = (data[0] >> 1) & 7;
    const size_t failAt = (data[0] & 16) != 0 ? data[1] : (size_t)-1;
    std::string input(reinterpret_cast<const char *>(data + 2), size - 2);
    check(gatheredLines(input, terminal, cut, failAt) == referenceLines(input, terminal, failAt));
    return 0;
}
