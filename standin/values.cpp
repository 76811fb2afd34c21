// The stand-in host's values: character arrays (bytes in a row) and double
// arrays, and the calls that convert and create them.
#include <stdio.h>
#include <string.h>

#include "standin/internal.h"
#include "standin/standin.h"

struct qyArray {
    int32_t classCode;
    int32_t rows;
    int32_t columns;
    std::string bytes;             // character arrays
    std::vector<double> numbers;   // double arrays
};

namespace standin {

void destroyValue(qyArray *value) { delete value; }

Value makeCharArray(const std::string &bytes)
{
    int32_t columns = (int32_t)bytes.size();
    return Value(new qyArray{qyCharClass, columns == 0 ? 0 : 1, columns, bytes, {}});
}

Value makeDouble(double number)
{
    return Value(new qyArray{qyDoubleClass, 1, 1, {}, {number}});
}

Value makeEmptyDouble()
{
    return Value(new qyArray{qyDoubleClass, 0, 0, {}, {}});
}

int32_t classCode(const qyArray *value) { return value->classCode; }

bool isEmptyDouble(const qyArray *value)
{
    return value->classCode == qyDoubleClass && value->rows == 0 && value->columns == 0;
}

std::string charBytes(const qyArray *value) { return value->bytes; }

std::string formatValue(const qyArray *value)
{
    if (value->classCode == qyCharClass) {
        std::string quoted = "'";
        for (char byte : value->bytes) {
            quoted += byte;
            if (byte == '\'')
                quoted += '\'';
        }
        return quoted + "'";
    }
    if (value->numbers.size() == 1) {
        char number[32];
        snprintf(number, sizeof number, "%.17g", value->numbers[0]);
        return number;
    }
    return "[](" + std::to_string(value->rows) + "x" + std::to_string(value->columns) + ")";
}

}  // namespace standin

extern "C" int32_t qyGetClassCode(const qyArray *value) { return value->classCode; }

extern "C" char *qyArrayToString(const qyArray *value)
{
    if (value->classCode != qyCharClass)
        return nullptr;
    return standin::allocateString(value->bytes.data(), value->bytes.size());
}

extern "C" qyArray *qyCreateString(const char *text)
{
    return standin::makeCharArray(text).release();
}

extern "C" qyArray *qyCreateNumericArray_730(int32_t dimensionCount, const int32_t *dimensions,
                                             int32_t classCode, int32_t complexity)
{
    if (dimensionCount != 2 || classCode != qyDoubleClass || complexity != qyReal) {
        fprintf(stderr, "host: only 2-dimensional real double arrays are made here\n");
        return nullptr;
    }
    size_t elements = (size_t)dimensions[0] * (size_t)dimensions[1];
    return new qyArray{qyDoubleClass, dimensions[0], dimensions[1], {}, std::vector<double>(elements)};
}
