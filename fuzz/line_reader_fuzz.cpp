// Fuzzes the line reader (readLineWithoutRaising, takeHostText) against a
// reference model that reads the same bytes the way the reader is described:
// chunks of at most 255 bytes that end after a line feed, each cut at its
// first NUL; a block of the first chunk's exact size, grown to twice its size
// (or, where that fails, with half the room to spare, and so on down to the
// exact size) when a chunk does not fit, and cut to the text's exact size
// when the line is taken; a failed read dropping the rest of its line. A text of the module's own memory asks the host for
// nothing until it is taken, and then for one block of its exact size. Line
// after line until the input ends, the same lengths, texts, failures and
// allocation requests (kinds and sizes) must come out. And the search for a
// line's end (LineEndSearch), fed the input a byte at a time, must find it
// exactly where a read of the first line ends, or nowhere when that read
// runs to the input's end.
//
// Input: a locale selector byte (C, UTF-8, Shift_JIS); a byte whose low
// bits give the allocation request to fail (0: none, else 1 to 7 counted
// from the start of the input), whose bit 3 puts a text into the slot
// before the first line and whose bit 4 reads into the module's own memory;
// then the stream's bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_locale.h"
#include "host_interface/vantrel_host.h"
#include "input/line_reader.h"
#include "standin/standin.h"

namespace {

struct Request {
    standin::AllocationRecord::Kind kind;
    size_t size;
};

struct ModelLine {
    int32_t length;
    ReadStatus status;
    bool hasText;
    std::string text;  // the block's bytes before its NUL
};

struct Model {
    std::string input;
    size_t at = 0;
    long failingRequest;  // 0: none
    bool ownMemory;
    std::vector<Request> requests;

    // What fgets(256) takes: up to 255 bytes, through a line feed at most.
    std::string chunk()
    {
        size_t end = at;
        while (end < input.size() && end - at < 255 && input[end++] != '\n') {
        }
        std::string taken = input.substr(at, end - at);
        at = end;
        return taken;
    }
    // Counts a request; false if it is the one to fail.
    bool request(standin::AllocationRecord::Kind kind, size_t size)
    {
        requests.push_back({kind, size});
        return (long)requests.size() != failingRequest;
    }
    // A request of the text's memory: the host's is counted, the module's
    // own never fails.
    bool grow(bool first, size_t size)
    {
        return ownMemory ||
               request(first ? standin::AllocationRecord::calloc : standin::AllocationRecord::realloc, size);
    }
    // A failed read drops the rest of its line: chunks up to one that ends
    // with a line feed (NUL bytes before it or not), or the input's end.
    void dropRestOfLine(const std::string &failedChunk)
    {
        for (std::string taken = failedChunk; !taken.empty() && taken.back() != '\n';)
            taken = chunk();
    }
    // Room for needed bytes in a block of capacity bytes; false if none. A
    // failed request for a block with room to spare is followed by one with
    // half that room, and so on, the room dropped once under a chunk's size.
    bool makeRoom(bool first, size_t needed, size_t *capacity)
    {
        if (needed <= *capacity)
            return true;
        size_t asked = first ? needed : std::max(needed, 2 * *capacity);
        while (!grow(first, asked)) {
            if (asked == needed)
                return false;
            size_t room = (asked - needed) / 2;
            asked = needed + (room >= 256 ? room : 0);
        }
        *capacity = asked;
        return true;
    }
    ModelLine line(bool hasText, std::string text, size_t *capacity)
    {
        ModelLine result{0, readOk, hasText, text};
        for (std::string taken; !(taken = chunk()).empty();) {
            std::string added = taken.substr(0, taken.find('\0'));
            bool first = !result.hasText;
            if (!makeRoom(first, result.text.size() + added.size() + 1, capacity)) {
                result.status = first ? readAllocationFailed : readReallocationFailed;
                dropRestOfLine(taken);
                return result;
            }
            result.hasText = true;
            result.text += added;
            if (result.text.empty()) {
                result.status = readGaveZeroLength;
                result.length = 0;
                dropRestOfLine(taken);
                return result;
            }
            result.length = (int32_t)result.text.size();
            if (result.text.back() == '\n')
                return result;
        }
        return result;
    }
    // Taking the line: a host text is cut to its exact size, an own one
    // copied into a host block of that size. False if the host has none.
    bool take(const ModelLine &line, size_t capacity)
    {
        size_t exact = line.text.size() + 1;
        if (!line.hasText)
            return true;
        if (ownMemory)
            return request(standin::AllocationRecord::calloc, exact);
        if (capacity > exact)
            request(standin::AllocationRecord::realloc, exact);  // a failure keeps the block
        return true;
    }
};

void check(bool holds)
{
    if (!holds)
        abort();
}

// The search finds a line's end where a read of the first line ends.
void checkTheSearch(std::string input)
{
    if (input.empty())
        return;
    FILE *stream = fmemopen(&input[0], input.size(), "r");
    check(stream != nullptr);
    LineText line = ownLineText();
    ReadStatus status;
    readLineWithoutRaising(stream, &line, &status);
    releaseLineText(&line);
    bool ranToTheEnd = feof(stream) != 0;
    size_t taken = (size_t)ftell(stream);
    fclose(stream);
    LineEndSearch search;
    startLineEndSearch(&search);
    size_t foundAt = 0;
    for (size_t i = 0; i < input.size() && foundAt == 0; ++i)
        if (searchForLineEnd(&search, &input[i], 1))
            foundAt = i + 1;
    check(ranToTheEnd ? foundAt == 0 : foundAt == taken);
    startLineEndSearch(&search);
    check(searchForLineEnd(&search, input.data(), input.size()) == !ranToTheEnd);
    check(ranToTheEnd || search.seen == taken);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    useLocaleFor(data[0]);
    const long failing = data[1] & 7;
    const bool startWithText = (data[1] & 8) != 0;
    const bool ownMemory = (data[1] & 16) != 0;
    std::string input(reinterpret_cast<const char *>(data + 2), size - 2);
    checkTheSearch(input);
    Model model{input, 0, failing, ownMemory, {}};

    standin::resetSeams();
    standin::becomeHostThread();
    standin::setAllocationLogging(true);
    standin::failAllocationRequest(failing);
    std::string startText;
    char *held = nullptr;
    if (startWithText && !ownMemory) {
        model.request(standin::AllocationRecord::calloc, 5);
        held = static_cast<char *>(qyCalloc(5, 1));
        if (held != nullptr) {
            memcpy(held, "held", 4);
            startText = "held";
        }
    }

    FILE *stream = fmemopen(&input[0], input.size(), "r");
    check(stream != nullptr);
    for (int lines = 0; lines < 100000; ++lines) {
        size_t capacity = startText.empty() ? 0 : startText.size() + 1;
        ModelLine expected = model.line(held != nullptr, startText, &capacity);
        bool hostTextMade = model.take(expected, capacity);
        LineText line = ownMemory ? ownLineText() : hostLineText(held);
        ReadStatus status;
        int32_t length = readLineWithoutRaising(stream, &line, &status);
        check(length == expected.length && status == expected.status);
        check((line.bytes != nullptr) == expected.hasText);
        char *text = takeHostText(&line);
        check((text != nullptr) == (expected.hasText && hostTextMade));
        if (text != nullptr)
            check(strlen(text) == expected.text.size() &&
                  memcmp(text, expected.text.c_str(), expected.text.size() + 1) == 0);
        qyFree(text);
        held = nullptr;
        startText.clear();
        if (length == 0 && status == readOk)
            break;  // the end of the input
    }
    fclose(stream);

    std::vector<standin::AllocationRecord> log = standin::allocationLog();
    check(log.size() == model.requests.size());
    for (size_t i = 0; i < log.size(); ++i)
        check(log[i].kind == model.requests[i].kind && log[i].size == model.requests[i].size);
    check(standin::liveBlocks() == 0);
    standin::resetSeams();
    return 0;
}
