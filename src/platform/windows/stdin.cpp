// Reading standard input on Windows (see platform.h).
//
// A read takes what the C runtime's stream buffer holds first (msvcrt's
// _ptr and _cnt, stdio_buffer.cpp), then what the runtime keeps of
// descriptor 0 besides it, then what the handle holds, by its kind, told
// anew at every read with GetFileType and GetConsoleMode. It never takes
// what follows the current line where it can look before it takes, since
// whoever reads standard input next (the host's own prompt, say) is owed
// those bytes:
//  - a disk file is read ahead, and what follows the line's end is given
//    back by moving the file pointer back;
//  - a Windows pipe is looked into with PeekNamedPipe, and exactly the raw
//    bytes of the line are then taken with ReadFile;
//  - a console, a pipe that PeekNamedPipe cannot look into (a Unix pipe
//    under Wine, a socket) and any other device give nothing without a read
//    that waits: osReadStdinNow says so (osReadOnlyByWaiting) and the reader
//    makes that read, osReadStdinWaiting.
// The handle is read past the runtime, so the runtime's text-mode rules are
// applied here as its reads apply them: a CR LF is an LF, a CR whose next
// byte has not come is held until it comes (or the writer has closed), and
// a Ctrl-Z ends the input: for good from a file or a pipe, where the runtime
// keeps that in its record, and for that read alone from a device.
//
// The runtime's record of descriptor 0: msvcrt keeps one per descriptor in a
// table of its own, __pioinfo, an export of the DLL: the record's handle,
// then a byte of flags, whose bits say whether the descriptor is in text mode
// and whether a Ctrl-Z has ended its input (every read gives the end at once
// after that), then the byte that a text-mode read of a pipe or a device
// took after a CR and kept for the next read (an LF when there is none).
// Only descriptor 0's record is found without knowing the record's size,
// which runtimes differ in: it is the first of the table. The record is
// believed only while its handle is the descriptor's.
//
// osReadStdinNow holds the stream with msvcrt.dll's own _lock_file, the lock
// that fgets takes: the DLL's export, since the import library's _lock_file
// is an emulation that takes a lock by one runtime's numbering (under Wine,
// the _popen lock). It never waits in a read while it holds it. The reader's
// reads that wait take no lock: they read the handle, never the stream.
#include "platform/platform.h"

#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <winternl.h>

#include "platform/stdio_buffer.h"
#include "platform/windows/internal.h"

static OsRead readOf(OsReadOutcome outcome, size_t count) { return {outcome, count}; }

// The most that one ReadFile or look asks for.
static DWORD dwordRoom(size_t room) { return room > (size_t)(1u << 30) ? (DWORD)(1u << 30) : (DWORD)room; }

HANDLE stdinHandle(void)
{
    int descriptor = _fileno(stdin);
    intptr_t handle = descriptor < 0 ? -1 : _get_osfhandle(descriptor);
    return handle == -1 || handle == -2 ? nullptr : reinterpret_cast<HANDLE>(handle);
}

// --- the runtime ------------------------------------------------------------------

enum { runtimeTextMode = 0x80, runtimeAtEnd = 0x02 };

// The runtime's kept byte when it keeps none.
const char noKeptByte = '\n';

// A Ctrl-Z ends a text-mode stream's input where it stands.
const char endOfTextInput = 26;

typedef void(__cdecl *StreamCall)(FILE *stream);

static void *runtimeExport(HMODULE runtime, const char *name)
{
    return runtime == nullptr ? nullptr : reinterpret_cast<void *>(GetProcAddress(runtime, name));
}

// Descriptor 0's record, or null where it is not the record of input.
static char *runtimeRecordOf(OsStdin *place, HANDLE input)
{
    char **table = static_cast<char **>(place->descriptorTable);
    if (_fileno(stdin) != 0 || table == nullptr || table[0] == nullptr)
        return nullptr;
    char *record = table[0];
    if (*reinterpret_cast<const intptr_t *>(record) != reinterpret_cast<intptr_t>(input))
        return nullptr;
    return record;
}

static unsigned char *flagsOf(char *record)
{
    return reinterpret_cast<unsigned char *>(record + sizeof(intptr_t));
}
static char *keptByteOf(char *record) { return record + sizeof(intptr_t) + 1; }

static bool inTextMode(char *record)
{
    return record == nullptr || (*flagsOf(record) & runtimeTextMode) != 0;
}

// A Ctrl-Z ended the input: the runtime's own reads, the host's, find the
// end from now on too. On the host's thread.
static void endInputForGood(OsStdin *place, char *record, HANDLE input)
{
    if (record != nullptr)
        *flagsOf(record) = (unsigned char)(*flagsOf(record) | runtimeAtEnd);
    place->endedOn.store(input, std::memory_order_relaxed);
}

// The end for good, in the runtime's record or met by a read of the
// reader's, which the record is then told of.
static bool endedForGood(OsStdin *place, char *record, HANDLE input)
{
    if (place->endedOn.load(std::memory_order_relaxed) == input) {
        endInputForGood(place, record, input);
        return true;
    }
    return record != nullptr && (*flagsOf(record) & runtimeAtEnd) != 0;
}

static void lockStdin(OsStdin *place) { reinterpret_cast<StreamCall>(place->lockFile)(stdin); }
static void unlockStdin(OsStdin *place) { reinterpret_cast<StreamCall>(place->unlockFile)(stdin); }

// --- text mode --------------------------------------------------------------------

// Why a translation stopped short of its bytes.
enum TextStop { textAll, textAtCtrlZ, textAtHeldCr };

struct Translated {
    size_t count;   // bytes of the line, translated, at the front of the block
    size_t raw;     // the raw bytes that they took, and a Ctrl-Z that ended the input
    TextStop stop;  // what stopped it, where the line did not end first
};

// The raw bytes of count that give the first wanted translated bytes.
static size_t rawBytesOf(const char *bytes, size_t count, size_t wanted)
{
    size_t raw = 0;
    for (size_t given = 0; given < wanted; ++given)
        raw += bytes[raw] == '\r' && raw + 1 < count && bytes[raw + 1] == '\n' ? 2 : 1;
    return raw;
}

// Translates count raw bytes in place as the runtime's text-mode reads do,
// up to the end of the line that lineEnd(search, ...) finds (every byte when
// lineEnd is null). A CR last among them is held, unless lastCrIsLone says
// that no LF can follow it. Each piece is translated into a block of its own
// before the line's end is looked for in it, and written back behind what is
// already translated, which never reaches the raw bytes still to come.
static Translated translateText(char *bytes, size_t count, bool lastCrIsLone, OsLineEnd lineEnd, void *search)
{
    char piece[1024];
    Translated done = {0, 0, textAll};
    while (done.raw < count) {
        size_t start = done.raw, inPiece = 0;
        TextStop stop = textAll;
        while (done.raw < count && inPiece < sizeof piece && stop == textAll) {
            char next = bytes[done.raw];
            bool last = done.raw + 1 == count;
            if (next == endOfTextInput) {
                stop = textAtCtrlZ;
            } else if (next == '\r' && !last && bytes[done.raw + 1] == '\n') {
                piece[inPiece++] = '\n';
                done.raw += 2;
            } else if (next == '\r' && last && !lastCrIsLone) {
                stop = textAtHeldCr;
            } else {
                piece[inPiece++] = next;
                ++done.raw;
            }
        }
        bool ended = false;
        size_t taken = lineEnd == nullptr ? inPiece : lineEnd(search, piece, inPiece, &ended);
        if (taken < inPiece)
            done.raw = start + rawBytesOf(bytes + start, count - start, taken);
        memcpy(bytes + done.count, piece, taken);
        done.count += taken;
        if (ended || taken < inPiece)
            return done;
        if (stop != textAll) {
            done.stop = stop;
            done.raw += stop == textAtCtrlZ ? 1 : 0;
            return done;
        }
    }
    return done;
}

// Binary mode: the line's bytes as they are.
static Translated untranslated(char *bytes, size_t count, OsLineEnd lineEnd, void *search)
{
    bool ended = false;
    size_t taken = lineEnd == nullptr ? count : lineEnd(search, bytes, count, &ended);
    return {taken, taken, textAll};
}

static Translated translated(char *bytes, size_t count, bool textMode, bool lastCrIsLone, OsLineEnd lineEnd,
                             void *search)
{
    return textMode ? translateText(bytes, count, lastCrIsLone, lineEnd, search)
                    : untranslated(bytes, count, lineEnd, search);
}

// --- what the handle is -------------------------------------------------------------

InputKind kindOf(HANDLE input)
{
    if (input == nullptr)
        return closedInput;
    DWORD mode = 0, available = 0;
    SetLastError(NO_ERROR);
    switch (GetFileType(input)) {
    case FILE_TYPE_DISK:
        return fileInput;
    case FILE_TYPE_PIPE:
        if (PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) ||
            GetLastError() == ERROR_BROKEN_PIPE)
            return windowsPipe;
        return unlookedPipe;
    case FILE_TYPE_CHAR:
        return GetConsoleMode(input, &mode) ? consoleInput : deviceInput;
    default:
        return GetLastError() == NO_ERROR ? deviceInput : closedInput;
    }
}

bool osStdinIsATerminal(void)
{
    DWORD mode = 0;
    HANDLE input = stdinHandle();
    return input != nullptr && GetConsoleMode(input, &mode);
}

// --- a disk file ----------------------------------------------------------------------

static bool moveFilePointer(HANDLE file, LONGLONG by)
{
    LARGE_INTEGER distance;
    distance.QuadPart = by;
    return SetFilePointerEx(file, distance, nullptr, FILE_CURRENT) != 0;
}

// True when the byte after the file's pointer is an LF; the pointer stays.
static bool lineFeedFollows(HANDLE file)
{
    char next = 0;
    DWORD got = 0;
    if (!ReadFile(file, &next, 1, &got, nullptr) || got == 0)
        return false;
    moveFilePointer(file, -1);
    return next == '\n';
}

// Read ahead, from the file pointer, which is where the runtime's reads
// have got to behind its buffer; what follows the line is given back.
static OsRead readFile(OsStdin *place, HANDLE file, char *record, char *into, size_t room, OsLineEnd lineEnd,
                       void *search)
{
    DWORD got = 0;
    if (!ReadFile(file, into, dwordRoom(room), &got, nullptr) || got == 0)
        return readOf(osReadTheEnd, 0);
    bool textMode = inTextMode(record);
    bool lastCrIsLone = !(textMode && into[got - 1] == '\r' && lineFeedFollows(file));
    Translated line = translated(into, got, textMode, lastCrIsLone, lineEnd, search);
    if (line.raw < got)
        moveFilePointer(file, -(LONGLONG)(got - line.raw));
    if (line.stop == textAtCtrlZ)
        endInputForGood(place, record, file);
    if (line.count > 0)
        return readOf(osReadSome, line.count);
    if (line.stop == textAtHeldCr)
        return readOf(osReadNeedsRoom, 2);
    return readOf(osReadTheEnd, 0);
}

// --- a Windows pipe ---------------------------------------------------------------------

// The state that the system gives a pipe whose other end has closed while
// what that end wrote is still to be read.
enum { pipeClosingState = 4 };

struct PipeLocalInformation {
    ULONG type, configuration, maximumInstances, currentInstances, inboundQuota, readDataAvailable,
        outboundQuota, writeQuotaAvailable, state, end;
};
typedef LONG(NTAPI *QueryFileInformation)(HANDLE, IO_STATUS_BLOCK *, void *, ULONG, int);
enum { filePipeLocalInformation = 24 };

static bool writerHasClosed(OsStdin *place, HANDLE pipe)
{
    QueryFileInformation query = reinterpret_cast<QueryFileInformation>(place->queryFile);
    IO_STATUS_BLOCK status;
    PipeLocalInformation information;
    return query != nullptr &&
           query(pipe, &status, &information, sizeof information, filePipeLocalInformation) >= 0 &&
           information.state == pipeClosingState;
}

PipeState pipeState(OsStdin *place, HANDLE pipe)
{
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
        return {0, true};
    return {available, available > 0 && writerHasClosed(place, pipe)};
}

bool pipeHasNothingYet(OsStdin *place, HANDLE pipe)
{
    char raw[3];
    size_t count = 0;
    char *record = runtimeRecordOf(place, pipe);
    if (record != nullptr && *keptByteOf(record) != noKeptByte)
        raw[count++] = *keptByteOf(record);
    DWORD peeked = 0, available = 0;
    if (!PeekNamedPipe(pipe, raw + count, 2, &peeked, &available, nullptr))
        return false;  // its end, or a failure: a read finds either at once
    count += peeked;
    bool onlyAHeldCr = count == 1 && raw[0] == '\r' && place->textMode.load(std::memory_order_relaxed);
    return (count == 0 || onlyAHeldCr) && !writerHasClosed(place, pipe);
}

// Takes count bytes that a look has seen from the pipe.
static bool takeFromPipe(HANDLE pipe, char *into, size_t count)
{
    while (count > 0) {
        DWORD got = 0;
        BOOL read = ReadFile(pipe, into, dwordRoom(count), &got, nullptr);
        if ((!read && GetLastError() != ERROR_MORE_DATA) || got == 0)
            return false;
        into += got;
        count -= got;
    }
    return true;
}

// Looks at the runtime's kept byte and what the pipe holds as the runtime
// would read them, then takes the raw bytes that the line takes and
// translates them again where they were read: the same bytes, since no one
// else reads the pipe while the stream is held.
static OsRead readWindowsPipe(OsStdin *place, HANDLE pipe, char *record, char *into, size_t room,
                              OsLineEnd lineEnd, void *search)
{
    bool textMode = inTextMode(record);
    size_t kept = record != nullptr && *keptByteOf(record) != noKeptByte ? 1 : 0;
    if (kept > 0)
        into[0] = *keptByteOf(record);
    DWORD peeked = 0, available = 0;
    // A pipe whose writer has gone and that holds nothing fails the look.
    bool broken = !PeekNamedPipe(pipe, into + kept, dwordRoom(room - kept), &peeked, &available, nullptr);
    if (broken && kept == 0)
        return readOf(osReadTheEnd, 0);
    size_t raw = kept + peeked;
    if (raw == 0)
        return readOf(writerHasClosed(place, pipe) ? osReadTheEnd : osReadNothingYet, 0);
    // A CR last in all that the pipe holds is followed by nothing once the
    // writer has closed.
    bool lastCrIsLone = !textMode || into[raw - 1] != '\r' ||
                        (peeked == available && (broken || writerHasClosed(place, pipe)));
    Translated line = translated(into, raw, textMode, lastCrIsLone, lineEnd, search);
    if (line.raw == 0)
        return readOf(peeked < available ? osReadNeedsRoom : osReadNothingYet, raw + 1);
    if (kept > 0)
        *keptByteOf(record) = noKeptByte;
    if (!takeFromPipe(pipe, into + kept, line.raw - kept))
        return readOf(osReadTheEnd, 0);
    line.count = translated(into, line.raw, textMode, true, nullptr, nullptr).count;
    if (line.stop == textAtCtrlZ)
        endInputForGood(place, record, pipe);
    return line.count > 0 ? readOf(osReadSome, line.count) : readOf(osReadTheEnd, 0);
}

// --- the stream's buffer ------------------------------------------------------------------

// The bytes that the stream's buffer holds, up to the line's end, which a
// read takes without asking the handle for more; the runtime has translated
// them as it read them. A byte that cannot be seen in a piece is taken on
// its own.
static size_t takeBuffered(FILE *stream, char *into, size_t room, OsLineEnd lineEnd, void *search)
{
    size_t count = 0;
    bool ended = false;
    while (!ended && count < room && osBufferedCount(stream) > 0) {
        const char *piece;
        size_t seen = osBufferedPiece(stream, &piece);
        if (seen == 0) {
            int taken = getc(stream);
            if (taken == EOF)
                break;
            into[count] = (char)taken;
            lineEnd(search, into + count++, 1, &ended);
            continue;
        }
        if (seen > room - count)
            seen = room - count;
        size_t wanted = lineEnd(search, piece, seen, &ended);
        count += fread(into + count, 1, wanted, stream);
    }
    return count;
}

// --- the read ---------------------------------------------------------------------------

void osOpenStdin(OsStdin *place)
{
    HMODULE runtime = GetModuleHandleA("msvcrt.dll");
    void *lockFile = runtimeExport(runtime, "_lock_file"),
         *unlockFile = runtimeExport(runtime, "_unlock_file");
    // Where the DLL lacks them, the ones that the module was linked with.
    place->lockFile = lockFile != nullptr ? lockFile : reinterpret_cast<void *>(&_lock_file);
    place->unlockFile = unlockFile != nullptr ? unlockFile : reinterpret_cast<void *>(&_unlock_file);
    place->descriptorTable = runtimeExport(runtime, "__pioinfo");
    place->queryFile = runtimeExport(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile");
    place->textMode.store(true, std::memory_order_relaxed);
    place->heldCr.store(false, std::memory_order_relaxed);
    place->consoleLineOpen = false;
    place->endedOn.store(nullptr, std::memory_order_relaxed);
    place->consoleUse.store(consoleFree, std::memory_order_relaxed);
    place->opened = true;
}

void osCloseStdin(OsStdin *place) { place->opened = false; }

// A byte that the runtime kept after a CR, on input that cannot be looked
// into: a CR is held for the waiting read, which learns what follows it;
// any other byte is the read's.
static OsRead takeKeptByte(OsStdin *place, char *record, char *into)
{
    char kept = *keptByteOf(record);
    *keptByteOf(record) = noKeptByte;
    if (kept == '\r') {
        place->heldCr.store(true, std::memory_order_relaxed);
        return readOf(osReadOnlyByWaiting, 0);
    }
    into[0] = kept;
    return readOf(osReadSome, 1);
}

static OsRead readHandle(OsStdin *place, char *into, size_t room, OsLineEnd lineEnd, void *search)
{
    HANDLE input = stdinHandle();
    InputKind kind = kindOf(input);
    if (kind == closedInput)
        return readOf(osReadTheEnd, 0);
    char *record = runtimeRecordOf(place, input);
    place->textMode.store(inTextMode(record), std::memory_order_relaxed);
    if (endedForGood(place, record, input))
        return readOf(osReadTheEnd, 0);
    if (kind == fileInput)
        return readFile(place, input, record, into, room, lineEnd, search);
    if (kind == windowsPipe)
        return readWindowsPipe(place, input, record, into, room, lineEnd, search);
    if (record != nullptr && *keptByteOf(record) != noKeptByte)
        return takeKeptByte(place, record, into);
    return readOf(osReadOnlyByWaiting, 0);
}

OsRead osReadStdinNow(OsStdin *place, char *into, size_t room, OsLineEnd lineEnd, void *search)
{
    lockStdin(place);
    size_t buffered = takeBuffered(stdin, into, room, lineEnd, search);
    OsRead read =
        buffered > 0 ? readOf(osReadSome, buffered) : readHandle(place, into, room, lineEnd, search);
    unlockStdin(place);
    return read;
}

// --- the reads that wait ------------------------------------------------------------------

// True once wake (if given) has been raised, which it takes down.
static bool woken(OsWake *wake)
{
    return wake != nullptr && wake->wokenEvent != nullptr &&
           WaitForSingleObject(wake->wokenEvent, 0) == WAIT_OBJECT_0;
}

// Sleeps until wake or milliseconds pass; true if woken.
static bool sleepUnlessWoken(OsWake *wake, DWORD milliseconds)
{
    if (wake == nullptr || wake->wokenEvent == nullptr) {
        Sleep(milliseconds == INFINITE ? (DWORD)lookAgainMs : milliseconds);
        return false;
    }
    return WaitForSingleObject(wake->wokenEvent, milliseconds) == WAIT_OBJECT_0;
}

// Translates what a read that waited gave: a CR last is held for the next
// one, where the input can have more; a Ctrl-Z ends the input, for good
// unless the input is a device or the console.
static OsRead translateWaitingRead(OsStdin *place, HANDLE input, char *into, size_t raw, bool device,
                                   bool canHoldCr)
{
    if (!place->textMode.load(std::memory_order_relaxed))
        return readOf(osReadSome, raw);
    Translated text = translateText(into, raw, !canHoldCr, nullptr, nullptr);
    place->heldCr.store(text.stop == textAtHeldCr, std::memory_order_relaxed);
    if (text.stop == textAtCtrlZ && !device)
        place->endedOn.store(input, std::memory_order_relaxed);
    if (text.count > 0)
        return readOf(osReadSome, text.count);
    return readOf(text.stop == textAtHeldCr ? osReadNothingYet : osReadTheEnd, 0);
}

// A pipe that cannot be looked into, or a device: one ReadFile, which waits
// for what it gives. A CR held from the read before comes first.
static OsRead readHandleWaiting(OsStdin *place, OsWake *wake, HANDLE input, bool device, char *into,
                                size_t room)
{
    if (woken(wake))
        return readOf(osReadNothingYet, 0);
    size_t held = place->heldCr.load(std::memory_order_relaxed) ? 1 : 0;
    if (held > 0)
        into[0] = '\r';
    DWORD got = 0;
    bool read = room > held && ReadFile(input, into + held, dwordRoom(room - held), &got, nullptr);
    if (!read || got == 0) {
        place->heldCr.store(false, std::memory_order_relaxed);
        return held > 0 ? readOf(osReadSome, 1) : readOf(osReadTheEnd, 0);
    }
    return translateWaitingRead(place, input, into, held + got, device, true);
}

// Records that carry a character, which a read of a line takes.
static bool givesACharacter(const INPUT_RECORD &record)
{
    return record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
           record.Event.KeyEvent.uChar.UnicodeChar != 0;
}

// Records that no read of a line or a key ever delivers, and that nobody
// else can want: key releases, and the focus and menu records that Windows
// documents as its own. They keep the console's handle signalled: the
// release of the Enter that ended the line before is there after every read.
static bool meansNothing(const INPUT_RECORD &record)
{
    return (record.EventType == KEY_EVENT && !record.Event.KeyEvent.bKeyDown) ||
           record.EventType == FOCUS_EVENT || record.EventType == MENU_EVENT;
}

// What the console's records hold, once those that mean nothing are taken
// out of their front.
enum ConsoleHolds { consoleHoldsNothing, consoleHoldsNoCharacter, consoleHoldsACharacter };

// Every record is looked at, however many a mouse left; where they cannot
// be looked at, the read finds out what is wrong.
static ConsoleHolds lookAtConsoleRecords(HANDLE console)
{
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(console, &waiting))
        return consoleHoldsACharacter;
    if (waiting == 0)
        return consoleHoldsNothing;
    INPUT_RECORD *records = static_cast<INPUT_RECORD *>(malloc(waiting * sizeof *records));
    DWORD looked = 0;
    if (records == nullptr || !PeekConsoleInputW(console, records, waiting, &looked)) {
        free(records);
        return consoleHoldsACharacter;
    }
    DWORD leading = 0;
    while (leading < looked && meansNothing(records[leading]))
        ++leading;
    ConsoleHolds holds = leading == looked ? consoleHoldsNothing : consoleHoldsNoCharacter;
    for (DWORD at = leading; at < looked && holds != consoleHoldsACharacter; ++at)
        if (givesACharacter(records[at]))
            holds = consoleHoldsACharacter;
    DWORD dropped = 0;
    if (leading > 0)
        ReadConsoleInputW(console, records, leading, &dropped);
    free(records);
    return holds;
}

static bool takeConsole(OsStdin *place)
{
    int free = consoleFree;
    return place->consoleUse.compare_exchange_strong(free, consoleReader, std::memory_order_acq_rel);
}

static void letGoOfConsole(OsStdin *place)
{
    place->consoleUse.store(consoleFree, std::memory_order_release);
}

// Waits, holding nothing of the console, until a key press that gives a
// character is among its records, and returns holding it for the read;
// false, holding nothing, if woken first. The records that mean nothing are
// taken out of its front meanwhile, while no key read runs.
static bool waitForACharacter(OsStdin *place, OsWake *wake, HANDLE console)
{
    for (;;) {
        if (woken(wake))
            return false;
        if (!takeConsole(place)) {
            if (sleepUnlessWoken(wake, lookAgainMs))
                return false;
            continue;
        }
        ConsoleHolds holds = lookAtConsoleRecords(console);
        if (holds == consoleHoldsACharacter)
            return true;
        letGoOfConsole(place);
        if (holds == consoleHoldsNoCharacter) {
            if (sleepUnlessWoken(wake, lookAgainMs))
                return false;
        } else if (wake == nullptr || wake->wokenEvent == nullptr) {
            WaitForSingleObject(console, wake == nullptr ? INFINITE : (DWORD)lookAgainMs);
        } else {
            HANDLE watched[2] = {wake->wokenEvent, console};
            if (WaitForMultipleObjects(2, watched, FALSE, INFINITE) == WAIT_OBJECT_0)
                return false;
        }
    }
}

// A console: once a character has been typed, one read of its line, which
// echoes and edits what is typed until Enter. A read whose line is longer
// than its room leaves the rest in the console, which gives it to the next
// read at once. A read that Ctrl-C ends gives nothing.
static OsRead readConsoleWaiting(OsStdin *place, OsWake *wake, HANDLE console, char *into, size_t room)
{
    if (!place->consoleLineOpen && !waitForACharacter(place, wake, console))
        return readOf(osReadNothingYet, 0);
    if (place->consoleLineOpen) {
        while (!takeConsole(place))
            Sleep(lookAgainMs);
    }
    DWORD mode = 0;
    GetConsoleMode(console, &mode);
    DWORD got = 0;
    BOOL read = ReadFile(console, into, dwordRoom(room), &got, nullptr);
    letGoOfConsole(place);
    place->consoleLineOpen =
        read && (mode & ENABLE_LINE_INPUT) != 0 && got == dwordRoom(room) && into[got - 1] != '\n';
    if (!read && GetLastError() != ERROR_OPERATION_ABORTED)
        return readOf(osReadTheEnd, 0);
    if (got == 0)
        return readOf(osReadNothingYet, 0);
    return translateWaitingRead(place, console, into, got, true, false);
}

OsRead osReadStdinWaiting(OsStdin *place, OsWake *wake, char *into, size_t room)
{
    HANDLE input = stdinHandle();
    switch (kindOf(input)) {
    case closedInput:
        return readOf(osReadTheEnd, 0);
    case consoleInput:
        return readConsoleWaiting(place, wake, input, into, room);
    case deviceInput:
        return readHandleWaiting(place, wake, input, true, into, room);
    default:
        return readHandleWaiting(place, wake, input, false, into, room);
    }
}

// A pipe's handle cannot be waited on for its bytes for a moment (only a
// zero-byte read waits, and nothing ends it but a cancel from another
// thread), and the console's records say nothing of a line yet: the call
// leaves every wait to the reader. Looking at a pipe again and again for
// the moment cost a server call each time under Wine and gained nothing: a
// long line through a pipe of a few KiB took as long, bound by the pipe.
bool osWaitForStdinFor(OsStdin *, int64_t) { return false; }

// Only a Windows pipe is waited on so: every other input is read at once or
// in a read that waits. An empty pipe is waited on in a zero-byte ReadFile,
// which takes nothing; a pipe that holds only a CR whose next byte has not
// come is looked at again at an interval.

void osWaitForStdin(OsStdin *place)
{
    HANDLE input = stdinHandle();
    if (kindOf(input) != windowsPipe)
        return;
    while (pipeHasNothingYet(place, input)) {
        char none = 0;
        DWORD got = 0;
        if (pipeState(place, input).available > 0 || !ReadFile(input, &none, 0, &got, nullptr))
            Sleep(lookAgainMs);
    }
}
