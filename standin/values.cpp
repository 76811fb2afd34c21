// The stand-in host's values: character arrays (bytes in a row) and double
// arrays, and the calls that convert and create them.
//
// Creating a value allocates (the value and a copy of its text or numbers).
// When that fails, the creation raises HOST:outOfMemory through
// zubErrMsgIdAndTxt, as a host does when it runs out of memory; a test can
// make one creation return null or raise instead (failValueCreation).
#include <mutex>
#include <new>
#include <stdexcept>
#include <stdio.h>
#include <string.h>

#include "standin/internal.h"
#include "standin/standin.h"

struct qyArray {
    int32_t classCode;
    int32_t rows;
    int32_t columns;
    std::string bytes;            // character arrays
    std::vector<double> numbers;  // double arrays
};

namespace {

std::mutex creationLock;   // guards the count and the failing creation
long creations = 0;        // value creations so far
long failingCreation = 0;  // the number of the one that must fail
standin::ValueFailure failingHow = standin::ValueFailure::none;

// Counts one value creation; how it must fail, as a test asked.
standin::ValueFailure failureOfNextCreation()
{
    std::lock_guard<std::mutex> hold(creationLock);
    ++creations;
    if (failingHow == standin::ValueFailure::none || creations != failingCreation)
        return standin::ValueFailure::none;
    standin::ValueFailure how = failingHow;
    failingHow = standin::ValueFailure::none;
    return how;
}

// The value that make creates, or the failure: null when a test asks for
// it, and otherwise HOST:outOfMemory raised. The error is raised outside the
// handler that caught the allocation's failure, so a host error that leaves
// by other means than an exception leaves nothing of it behind.
template <typename Make>
qyArray *createValue(Make make)
{
    standin::ValueFailure failure = failureOfNextCreation();
    if (failure == standin::ValueFailure::returnNull)
        return nullptr;
    qyArray *value = nullptr;
    if (failure == standin::ValueFailure::none) {
        try {
            value = make();
        } catch (const std::bad_alloc &) {
        } catch (const std::length_error &) {
        }
    }
    if (value == nullptr)
        zubErrMsgIdAndTxt("HOST:outOfMemory", "Out of memory.");
    return value;
}

}  // namespace

namespace standin {

void failValueCreation(ValueFailure how, long nth)
{
    std::lock_guard<std::mutex> hold(creationLock);
    failingHow = nth > 0 ? how : ValueFailure::none;
    failingCreation = creations + nth;
}

void resetValueSeams() { failValueCreation(ValueFailure::none); }

void destroyValue(qyArray *value) { delete value; }

Value makeCharArray(std::string bytes)
{
    int32_t columns = (int32_t)bytes.size();
    return Value(new qyArray{qyCharClass, columns == 0 ? 0 : 1, columns, std::move(bytes), {}});
}

Value makeDouble(double number) { return Value(new qyArray{qyDoubleClass, 1, 1, {}, {number}}); }

Value makeEmptyDouble() { return Value(new qyArray{qyDoubleClass, 0, 0, {}, {}}); }

std::string charBytes(const qyArray *value) { return value->bytes; }

namespace {

// Hands the value's text to sink piece by piece, so that a long character
// array is shown without being copied whole.
template <typename Sink>
void formatPieces(const qyArray *value, Sink sink)
{
    if (value->classCode == qyCharClass) {
        const std::string &text = value->bytes;
        sink("'", 1);
        size_t start = 0;
        for (size_t quote; (quote = text.find('\'', start)) != std::string::npos; start = quote + 1) {
            sink(text.data() + start, quote + 1 - start);
            sink("'", 1);
        }
        sink(text.data() + start, text.size() - start);
        sink("'", 1);
        return;
    }
    std::string shown;
    if (value->numbers.size() == 1) {
        char number[32];
        snprintf(number, sizeof number, "%.17g", value->numbers[0]);
        shown = number;
    } else {
        shown = "[](" + std::to_string(value->rows) + "x" + std::to_string(value->columns) + ")";
    }
    sink(shown.data(), shown.size());
}

}  // namespace

std::string formatValue(const qyArray *value)
{
    std::string shown;
    formatPieces(value, [&shown](const char *piece, size_t length) { shown.append(piece, length); });
    return shown;
}

void writeValue(FILE *stream, const qyArray *value)
{
    formatPieces(value, [stream](const char *piece, size_t length) { fwrite(piece, 1, length, stream); });
}

}  // namespace standin

extern "C" int32_t qyGetClassCode(const qyArray *value)
{
    standin::requireHostThreadWhenConfined("qyGetClassCode");
    return value->classCode;
}

extern "C" char *qyArrayToString(const qyArray *value)
{
    standin::requireHostThreadWhenConfined("qyArrayToString");
    if (value->classCode != qyCharClass)
        return nullptr;
    return standin::allocateString(value->bytes.data(), value->bytes.size());
}

extern "C" qyArray *qyCreateString(const char *text)
{
    standin::requireHostThreadWhenConfined("qyCreateString");
    return createValue([text] { return standin::makeCharArray(std::string(text)).release(); });
}

extern "C" qyArray *qyCreateNumericArray_730(int32_t dimensionCount, const int32_t *dimensions,
                                             int32_t classCode, int32_t complexity)
{
    standin::requireHostThreadWhenConfined("qyCreateNumericArray_730");
    if (dimensionCount != 2 || classCode != qyDoubleClass || complexity != qyReal || dimensions[0] < 0 ||
        dimensions[1] < 0) {
        fprintf(stderr, "host: only 2-dimensional real double arrays are made here\n");
        return nullptr;
    }
    return createValue([dimensions] {
        size_t elements = (size_t)dimensions[0] * (size_t)dimensions[1];
        return new qyArray{qyDoubleClass, dimensions[0], dimensions[1], {}, std::vector<double>(elements)};
    });
}
