// Looking at input on Windows (see platform.h): what the next reads of a
// stream would take, without taking any of it. Its sections: what the C
// runtime keeps of standard input besides its buffer; a Windows pipe, looked
// into with PeekNamedPipe; the console's records; and the look itself, by
// kind of input.
#include "platform/platform.h"

#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <winternl.h>

#include "platform/stdio_buffer.h"
#include "platform/windows/internal.h"

// --- runtime --------------------------------------------------------------------

// msvcrt keeps a record of each descriptor in a table of its own, __pioinfo,
// an export of the DLL: the record's handle, then a byte of flags, whose
// bits say whether the descriptor is in text mode and whether a Ctrl-Z has
// ended its input, after which every read gives the end at once; then the
// byte that a text-mode read of a pipe took after a CR and kept for the next
// read (a line feed when there is none). Only descriptor 0's record is found
// without knowing the record's size, which runtimes differ in: it is the
// first of the table. The record is believed only while its handle is the
// descriptor's.
//
// The runtime fills its buffer with one read of the pipe, of as much as the
// buffer holds, and in text mode a fill whose last byte is a CR reads one more
// byte to see whether a line feed follows.

enum { runtimeTextMode = 0x80, runtimeAtEnd = 0x02, runtimeBufferBytes = 4096 };

struct RuntimeState {
    bool textMode;
    bool atEnd;
    int keptByte;  // -1 for none
};

static RuntimeState runtimeStateOf(FILE *stream, HANDLE handle)
{
    RuntimeState unknown = {true, false, -1};
    char **table = static_cast<char **>(runtimeExport("__pioinfo"));
    if (_fileno(stream) != 0 || table == nullptr || table[0] == nullptr)
        return unknown;
    const char *record = table[0];
    if (*reinterpret_cast<const intptr_t *>(record) != reinterpret_cast<intptr_t>(handle))
        return unknown;
    unsigned char flags = static_cast<unsigned char>(record[sizeof(intptr_t)]);
    char kept = record[sizeof(intptr_t) + 1];
    return {(flags & runtimeTextMode) != 0, (flags & runtimeAtEnd) != 0,
            kept == '\n' ? -1 : (unsigned char)kept};
}

// The bytes that one fill of the stream's buffer reads.
static size_t fillBytesOf(FILE *stream)
{
    return stream->_bufsiz > 0 ? (size_t)stream->_bufsiz : (size_t)runtimeBufferBytes;
}

// --- pipe -----------------------------------------------------------------------

// A pipe is looked into with PeekNamedPipe, which takes nothing, and its bytes
// are shown to the scan as the runtime's text-mode reads deliver them: CR LF
// as LF, and a Ctrl-Z as the end of the input. A CR that is the last byte the
// pipe holds is shown to no one, and while the writer is there no line shows
// whole that a fill reaching that CR would be read in: that fill waits for
// the byte after it. A pipe that PeekNamedPipe cannot look into (under Wine,
// a Unix pipe) cannot be looked at.

// The most that one look takes in of a pipe.
enum { pipeLookBytes = 64 * 1024 };

// A Ctrl-Z ends a text-mode stream's input where it stands.
const char endOfTextInput = 26;

// What the pipe's bytes showed the scan.
enum Shown { shownUntilStopped, shownAll, shownToTheEnd, shownAllButALastCr };

// Shows the scan, in pieces, what the runtime's reads make of count bytes;
// where the scan stops, stores the place of the pipe's byte it stopped at.
// A piece ends at every line feed, where a scan for a line's end stops.
static Shown showAsTheRuntimeReads(const char *bytes, size_t count, bool textMode, OsScan scan, void *scanner,
                                   size_t *stoppedAt)
{
    char piece[1024];
    size_t inPiece = 0;
    Shown shown = shownAll;
    for (size_t at = 0; at < count && shown == shownAll; ++at) {
        if (textMode && bytes[at] == endOfTextInput)
            shown = shownToTheEnd;
        else if (textMode && bytes[at] == '\r' && at + 1 == count)
            shown = shownAllButALastCr;
        else if (!(textMode && bytes[at] == '\r' && bytes[at + 1] == '\n'))
            piece[inPiece++] = bytes[at];
        bool flush = inPiece == sizeof piece || bytes[at] == '\n' || shown != shownAll || at + 1 == count;
        if (flush && inPiece > 0) {
            *stoppedAt = at;
            if (scan(scanner, piece, inPiece))
                return shownUntilStopped;
            inPiece = 0;
        }
    }
    return shown;
}

// What fills the pipe: the writer waits once this much is in it.
static DWORD pipeFillsAt(HANDLE pipe)
{
    DWORD inputBytes = 0;
    if (!GetNamedPipeInfo(pipe, nullptr, nullptr, &inputBytes, nullptr) || inputBytes == 0 ||
        inputBytes > pipeLookBytes)
        return pipeLookBytes;
    return inputBytes;
}

// The state that the system gives for a pipe whose other end has closed,
// while what that end wrote is still to be read.
enum { pipeClosingState = 4 };

struct PipeLocalInformation {
    ULONG type, configuration, maximumInstances, currentInstances, inboundQuota, readDataAvailable,
        outboundQuota, writeQuotaAvailable, state, end;
};
typedef LONG(NTAPI *QueryFileInformation)(HANDLE, IO_STATUS_BLOCK *, void *, ULONG, int);
enum { filePipeLocalInformation = 24 };

// True once the writer has closed the pipe: what it holds is all it will hold.
static bool writerHasClosed(HANDLE pipe)
{
    QueryFileInformation query = reinterpret_cast<QueryFileInformation>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
    IO_STATUS_BLOCK status;
    PipeLocalInformation information;
    return query != nullptr &&
           query(pipe, &status, &information, sizeof information, filePipeLocalInformation) >= 0 &&
           information.state == pipeClosingState;
}

// The bytes that the pipe holds, or -1 where it cannot be looked into; a
// pipe whose writer has gone and that holds nothing more is broken.
long bytesInPipe(HANDLE pipe, bool *broken)
{
    DWORD available = 0;
    *broken = false;
    if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
        return (long)available;
    *broken = GetLastError() == ERROR_BROKEN_PIPE;
    return *broken ? 0 : -1;
}

// True when the fill that reads the pipe's byte at `at` also reads the
// pipe's last byte, a CR, and so waits for the byte after it.
static bool fillWaitsOnALastCr(size_t at, size_t available, size_t fillBytes, bool lastIsCr)
{
    return lastIsCr && (at / fillBytes + 1) * fillBytes >= available;
}

static OsLook lookIntoPipe(HANDLE pipe, const RuntimeState &runtime, size_t fillBytes, OsScan scan,
                           void *scanner)
{
    bool broken;
    long available = bytesInPipe(pipe, &broken);
    if (available < 0)
        return osLookCannot;
    if (available == 0)
        return broken || writerHasClosed(pipe) ? osLookThenTheEnd : osLookThenMore;
    DWORD wanted = available < pipeLookBytes ? (DWORD)available : (DWORD)pipeLookBytes;
    char *bytes = static_cast<char *>(malloc(wanted));
    DWORD looked = 0;
    if (bytes == nullptr || !PeekNamedPipe(pipe, bytes, wanted, &looked, nullptr, nullptr) || looked == 0) {
        free(bytes);
        return osLookCannot;
    }
    bool lastIsCr = runtime.textMode && looked == (DWORD)available && bytes[looked - 1] == '\r';
    size_t stoppedAt = 0;
    Shown shown = showAsTheRuntimeReads(bytes, looked, runtime.textMode, scan, scanner, &stoppedAt);
    free(bytes);
    if (shown == shownToTheEnd || (shown != shownUntilStopped && writerHasClosed(pipe)))
        return osLookThenTheEnd;
    if (shown == shownUntilStopped)
        return fillWaitsOnALastCr(stoppedAt, (size_t)available, fillBytes, lastIsCr) && !writerHasClosed(pipe)
                   ? osLookThenMore
                   : osLookScanStopped;
    return looked < (DWORD)available || (DWORD)available >= pipeFillsAt(pipe) ? osLookFull : osLookThenMore;
}

// --- console --------------------------------------------------------------------

// In line-input mode the console's read gives a line once Enter is typed, so
// the records that it holds show a whole line when a key press of Enter is
// among them: the scan is shown a line feed for it, and another byte for each
// character typed before it, which counts them into the line reader's
// chunks. Without line input, a read waits in the console for the rest of its
// line: that cannot be looked at. Every record is looked at,
// however many a mouse or a resize left. Records at the front that no read
// ever delivers (key releases, focus and menu records) are taken out, since
// they keep the input signalled: the release of the Enter that ended the line
// before is there after every read. A console read is never cancelled: under
// Wine that hangs every later console read, and Windows 8 and later throw
// away the next line typed.

static bool endsTypedLine(const KEY_EVENT_RECORD &key)
{
    return key.bKeyDown && (key.wVirtualKeyCode == VK_RETURN || key.uChar.UnicodeChar == L'\r' ||
                            key.uChar.UnicodeChar == L'\n');
}

static bool givesACharacter(const INPUT_RECORD &record)
{
    return record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
           record.Event.KeyEvent.uChar.UnicodeChar != 0;
}

// Records that no read of a line or a key ever delivers, and that nobody
// else can want: key releases, and the focus and menu records that Windows
// documents as its own.
static bool meansNothing(const INPUT_RECORD &record)
{
    return (record.EventType == KEY_EVENT && !record.Event.KeyEvent.bKeyDown) ||
           record.EventType == FOCUS_EVENT || record.EventType == MENU_EVENT;
}

// The records that the console holds, in a block of the module's own that
// the caller frees, with those that mean nothing taken out of its front;
// null, with count 0, when it holds none or cannot be looked into.
static INPUT_RECORD *consoleRecords(HANDLE console, DWORD *count, bool *cannot)
{
    DWORD waiting = 0;
    *count = 0;
    *cannot = !GetNumberOfConsoleInputEvents(console, &waiting);
    if (*cannot || waiting == 0)
        return nullptr;
    INPUT_RECORD *records = static_cast<INPUT_RECORD *>(malloc(waiting * sizeof *records));
    DWORD looked = 0;
    if (records == nullptr || !PeekConsoleInputW(console, records, waiting, &looked)) {
        free(records);
        *cannot = true;
        return nullptr;
    }
    DWORD leading = 0;
    while (leading < looked && meansNothing(records[leading]))
        ++leading;
    DWORD dropped = 0;
    if (leading > 0 && ReadConsoleInputW(console, records, leading, &dropped))
        memmove(records, records + dropped, (looked - dropped) * sizeof *records);
    *count = looked - dropped;
    return records;
}

static OsLook lookIntoConsole(HANDLE console, DWORD mode, OsScan scan, void *scanner)
{
    if ((mode & ENABLE_LINE_INPUT) == 0)
        return osLookCannot;
    DWORD count;
    bool cannot;
    INPUT_RECORD *records = consoleRecords(console, &count, &cannot);
    bool stopped = false;
    for (DWORD i = 0; i < count && !stopped; ++i) {
        if (!givesACharacter(records[i]))
            continue;
        char shown = endsTypedLine(records[i].Event.KeyEvent) ? '\n' : 'x';
        stopped = scan(scanner, &shown, 1);
    }
    free(records);
    return cannot ? osLookCannot : stopped ? osLookScanStopped : osLookThenMore;
}

// True if a read of the console would find a key press that gives a character.
static bool consoleHasACharacter(HANDLE console)
{
    DWORD count;
    bool cannot;
    INPUT_RECORD *records = consoleRecords(console, &count, &cannot);
    bool found = cannot;
    for (DWORD i = 0; i < count && !found; ++i)
        found = givesACharacter(records[i]);
    free(records);
    return found;
}

// --- look -----------------------------------------------------------------------

// What a read would find depends on the kind of standard input, told anew
// at every look by GetFileType and GetConsoleMode. A file never keeps a read
// waiting; a pipe and a console are looked into as their sections tell;
// anything else (NUL, a serial port) cannot be looked at. First come the
// bytes that an earlier read left in the C runtime's buffer, then, once the
// runtime has met a Ctrl-Z, the end.

// A file's bytes from where the stream's reads have got to, behind its
// buffer, shown as the runtime's reads take them. ReadFile moves the file's
// pointer, which is put back: the caller holds the stream, and the runtime
// reads it through that pointer alone.
static OsLook lookAheadInFile(HANDLE file, bool textMode, OsScan scan, void *scanner)
{
    LARGE_INTEGER none = {}, at;
    if (!SetFilePointerEx(file, none, &at, FILE_CURRENT))
        return osLookNeverBlocks;
    char *piece = static_cast<char *>(malloc(pipeLookBytes));
    OsLook looked = piece == nullptr ? osLookNeverBlocks : osLookThenTheEnd;
    DWORD got = 0;
    size_t stoppedAt;
    while (looked == osLookThenTheEnd && ReadFile(file, piece, pipeLookBytes, &got, nullptr) && got > 0) {
        // A CR last in a piece is shown with the next, as the runtime reads
        // the byte after it before it delivers either.
        DWORD shownBytes = textMode && piece[got - 1] == '\r' && got > 1 ? got - 1 : got;
        Shown shown = showAsTheRuntimeReads(piece, shownBytes, textMode, scan, scanner, &stoppedAt);
        if (shown == shownUntilStopped)
            looked = osLookScanStopped;
        else if (shown != shownAll)
            break;
        else if (shownBytes < got) {
            LARGE_INTEGER back;
            back.QuadPart = -1;
            SetFilePointerEx(file, back, nullptr, FILE_CURRENT);
        }
    }
    free(piece);
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    return looked;
}

OsLook osLookAtInput(FILE *stream, OsScan scan, void *scanner, bool readAheadInFiles)
{
    HANDLE input = handleOf(stream);
    DWORD type = input == nullptr ? FILE_TYPE_UNKNOWN : GetFileType(input);
    if (input == nullptr || (type == FILE_TYPE_DISK && !readAheadInFiles))
        return osLookNeverBlocks;  // a read of no handle fails at once
    const char *buffered;
    size_t count;
    if (!osBufferedBytes(stream, &buffered, &count))
        return osLookCannot;
    if (count > 0 && scan(scanner, buffered, count))
        return osLookScanStopped;
    RuntimeState runtime = runtimeStateOf(stream, input);
    if (runtime.atEnd)
        return osLookThenTheEnd;
    char kept = (char)runtime.keptByte;
    if (runtime.keptByte >= 0 && scan(scanner, &kept, 1))
        return osLookScanStopped;
    if (type == FILE_TYPE_DISK)
        return lookAheadInFile(input, runtime.textMode, scan, scanner);
    DWORD mode = 0;
    if (type == FILE_TYPE_PIPE)
        return lookIntoPipe(input, runtime, fillBytesOf(stream), scan, scanner);
    if (type == FILE_TYPE_CHAR && GetConsoleMode(input, &mode))
        return lookIntoConsole(input, mode, scan, scanner);
    return osLookCannot;
}

bool osInputIsThere(FILE *stream)
{
    HANDLE input = handleOf(stream);
    const char *buffered;
    size_t count;
    if (input == nullptr || !osBufferedBytes(stream, &buffered, &count) || count > 0 ||
        runtimeStateOf(stream, input).atEnd)
        return true;
    DWORD mode = 0;
    bool broken;
    switch (GetFileType(input)) {
    case FILE_TYPE_PIPE:
        return bytesInPipe(input, &broken) != 0;
    case FILE_TYPE_CHAR:
        return !GetConsoleMode(input, &mode) || consoleHasACharacter(input);
    default:
        return true;
    }
}
