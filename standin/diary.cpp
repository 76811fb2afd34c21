// The stand-in host's diary: kept in memory for tests, and appended to a
// file when one is set.
#include <mutex>
#include <stdarg.h>
#include <stdio.h>

#include "standin/internal.h"
#include "standin/standin.h"

namespace {

std::mutex diaryLock;
std::string captured;
FILE *diaryFile = nullptr;

}  // namespace

void standin::setDiaryFile(const std::string &path)
{
    std::lock_guard<std::mutex> hold(diaryLock);
    if (diaryFile != nullptr)
        fclose(diaryFile);
    diaryFile = path.empty() ? nullptr : fopen(path.c_str(), "ab");
    if (!path.empty() && diaryFile == nullptr)
        fprintf(stderr, "host: cannot open the diary %s\n", path.c_str());
}

std::string standin::diary()
{
    std::lock_guard<std::mutex> hold(diaryLock);
    return captured;
}

void standin::resetDiary()
{
    std::lock_guard<std::mutex> hold(diaryLock);
    captured.clear();
}

extern "C" void voDiaryPrintf(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    int length = vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(length > 0 ? (size_t)length : 0, '\0');
    if (length > 0)
        vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    std::lock_guard<std::mutex> hold(diaryLock);
    captured += text;
    if (diaryFile != nullptr) {
        fwrite(text.data(), 1, text.size(), diaryFile);
        fflush(diaryFile);
    }
}
