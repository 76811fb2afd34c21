// The stand-in host's diary: kept in memory for tests, and appended to a
// file when one is set.
//
// Writing to the file allocates nothing of ours, so no prompt is ever lost
// for want of memory; a write or close that fails is kept as an error
// number for the host program to tell its user, since voDiaryPrintf has no
// way to report it to the module, and the module could do nothing with it.
// The file is opened on a descriptor above standard error's, so that with a
// standard descriptor closed it never takes that descriptor's place: each
// system's way is in files_posix.cpp and files_windows.cpp.
#include <errno.h>
#include <mutex>
#include <new>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "standin/internal.h"
#include "standin/standin.h"

namespace {

std::mutex diaryLock;
std::string captured;
bool capturing = true;
FILE *diaryFile = nullptr;
int firstError = 0;

void noteError(int number)
{
    if (firstError == 0)
        firstError = number != 0 ? number : EIO;
}

void closeDiaryFile()
{
    errno = 0;
    if (diaryFile != nullptr && fclose(diaryFile) != 0)
        noteError(errno);
    diaryFile = nullptr;
}

// Appends the formatted text to the captured diary, or notes that it could
// not be kept.
void capture(const char *format, va_list arguments)
{
    va_list measuring;
    va_copy(measuring, arguments);
    int length = vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length <= 0)
        return;
    size_t end = captured.size();
    try {
        captured.resize(end + (size_t)length);
    } catch (const std::bad_alloc &) {
        noteError(ENOMEM);
        return;
    }
    // vsnprintf's NUL lands on the string's own terminator.
    vsnprintf(&captured[end], (size_t)length + 1, format, arguments);
}

}  // namespace

bool standin::setDiaryFile(const std::string &path, std::string *reason)
{
    std::lock_guard<std::mutex> hold(diaryLock);
    closeDiaryFile();
    if (path.empty())
        return true;
    firstError = 0;
    diaryFile = openDiaryForAppending(path.c_str());
    if (diaryFile == nullptr && reason != nullptr)
        *reason = strerror(errno);
    return diaryFile != nullptr;
}

int standin::diaryError()
{
    std::lock_guard<std::mutex> hold(diaryLock);
    return firstError;
}

void standin::setDiaryCapture(bool on)
{
    std::lock_guard<std::mutex> hold(diaryLock);
    capturing = on;
    if (!on)
        std::string().swap(captured);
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
    capturing = true;
    firstError = 0;
}

extern "C" void voDiaryPrintf(const char *format, ...)
{
    standin::requireHostThreadWhenConfined("voDiaryPrintf");
    va_list arguments;
    va_start(arguments, format);
    std::lock_guard<std::mutex> hold(diaryLock);
    if (diaryFile != nullptr) {
        // A C runtime may write through at once (msvcrt does to a device)
        // and tell a failed write by the error indicator alone.
        va_list writing;
        va_copy(writing, arguments);
        errno = 0;
        int wrote = vfprintf(diaryFile, format, writing);
        if (wrote < 0 || fflush(diaryFile) != 0 || ferror(diaryFile))
            noteError(errno);
        va_end(writing);
    }
    if (capturing)
        capture(format, arguments);
    va_end(arguments);
}
