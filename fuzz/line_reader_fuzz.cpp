// Fuzzes the line reader (readLineWithoutRaising) against a reference model that
// reads the same bytes the way the reader is described: chunks of at most
// 255 bytes that end after a line feed, each cut at its first NUL, a block
// allocated for the first chunk and reallocated to the exact new size for
// every further one, and a failed read dropping the rest of its line. Line
// after line until the input ends, the same lengths, texts, failures and
// allocation requests (kinds and sizes) must come out.
//
// Input: a locale selector byte (C, UTF-8, Shift_JIS); a byte whose low
// bits give the allocation request to fail (0: none, else 1 to 7 counted
// from the start of the input) and whose bit 3 puts a text into the slot
// before the first line; then the stream's bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
    // A failed read drops the rest of its line: chunks up to one that ends
    // with a line feed (NUL bytes before it or not), or the input's end.
    void dropRestOfLine(const std::string &failedChunk)
    {
        for (std::string taken = failedChunk; !taken.empty() && taken.back() != '\n';)
            taken = chunk();
    }
    ModelLine line(bool hasText, std::string text)
    {
        ModelLine result{0, readOk, hasText, text};
        for (std::string taken; !(taken = chunk()).empty();) {
            std::string added = taken.substr(0, taken.find('\0'));
            bool first = !result.hasText;
            if (!request(first ? standin::AllocationRecord::calloc : standin::AllocationRecord::realloc,
                         result.text.size() + added.size() + 1)) {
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
};

void check(bool holds)
{
    if (!holds)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    useLocaleFor(data[0]);
    const long failing = data[1] & 7;
    const bool startWithText = (data[1] & 8) != 0;
    std::string input(reinterpret_cast<const char *>(data + 2), size - 2);
    Model model{input, 0, failing, {}};

    standin::resetSeams();
    standin::becomeHostThread();
    standin::setAllocationLogging(true);
    standin::failAllocationRequest(failing);
    std::string startText = startWithText ? "held" : "";
    char *text = nullptr;
    if (startWithText) {
        model.request(standin::AllocationRecord::calloc, 5);
        text = static_cast<char *>(qyCalloc(5, 1));
        if (text != nullptr)
            memcpy(text, "held", 4);
    }
    bool modelHasText = text != nullptr;

    FILE *stream = fmemopen(&input[0], input.size(), "r");
    check(stream != nullptr);
    for (int lines = 0; lines < 100000; ++lines) {
        ModelLine expected = model.line(modelHasText, modelHasText ? startText : "");
        ReadStatus status;
        int32_t length = readLineWithoutRaising(stream, &text, &status);
        check(length == expected.length && status == expected.status);
        check((text != nullptr) == expected.hasText);
        if (text != nullptr)
            check(strlen(text) == expected.text.size() &&
                  memcmp(text, expected.text.c_str(), expected.text.size() + 1) == 0);
        qyFree(text);
        text = nullptr;
        modelHasText = false;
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
