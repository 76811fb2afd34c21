// The console key on POSIX systems (see platform.h): one key press from the
// controlling terminal.
//
// The key read puts the terminal into a mode without echo, line buffering,
// signal keys or CR-to-LF translation, so a key arrives as the console's own
// code: Enter as 13, Ctrl-C as 3. The settings it restores on every way out
// are the ones the terminal has once the host may change it, in the
// foreground: a host started in the background is stopped (SIGTTOU) before
// the settings are taken, since until then they are the shell's. While it
// waits it looks at the terminal at a short interval and puts its mode back
// if it was changed under it: a shell that stopped the host and let it go on
// again has put its own line mode back by then. A signal that the host
// handles ends neither the wait nor the read.
//
// One key press is one call's key: the rest of a multibyte character of the
// locale, and the rest of an escape sequence that arrives with its ESC (by
// the sequence's grammar, Alt before it too), are read with it, so that none
// of it reaches a later read. Bytes after that are typeahead and stay in the
// terminal, but for one that breaks the key press off: it has been read to
// find that out, and a terminal cannot take it back, so the key press that it
// begins is read whole at once and kept, in the module's record, for the next
// key read (OsKeptKeys); one that breaks that one off begins the next, and so
// on, as many as the record keeps.
#include "platform/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

#include "platform/posix/internal.h"

// How long the bytes of one key press (an escape sequence, a character of
// several bytes) may take to follow its first: a terminal sends them in one
// write, a remote one in packets a few milliseconds apart.
enum { sameKeyMs = 50 };

// Failures that mean there is no terminal, as against one that failed.
static bool noTerminal(int error)
{
    return error == ENXIO || error == ENOTTY || error == ENOENT || error == ENODEV;
}

static int failureOfKeyRead(int error) { return noTerminal(error) ? osKeyNoConsole : osKeyReadFailed; }

// True while another process group than the host's has the terminal: a
// shell that started the host as a job in the background, say.
static bool inTheBackground(int terminal)
{
    pid_t foreground = tcgetpgrp(terminal);
    return foreground > 0 && foreground != getpgrp();
}

// True when a change of the terminal from the background stops the process
// (SIGTTOU with its default action, not blocked on this thread). Where the
// host has blocked, ignored or handled the signal, the kernel lets the
// change through, or leaves it to the host's handler.
static bool terminalChangesStopTheProcess(void)
{
    sigset_t blocked;
    struct sigaction action;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigaction(SIGTTOU, nullptr, &action) != 0)
        return false;
    return !sigismember(&blocked, SIGTTOU) && (action.sa_flags & SA_SIGINFO) == 0 &&
           action.sa_handler == SIG_DFL;
}

// The settings to put back after the key: the terminal's once the host may
// change it. In the background the terminal is the shell's, in the mode of
// the shell's own line editor, which is not the host's. tcdrain there is a
// change that alters nothing: the kernel stops the job with SIGTTOU before
// it, and once the shell has continued the job in the foreground, in the
// mode it runs commands in, the settings are taken again.
static bool takeSettingsOnceTheTerminalIsTheHosts(int terminal, struct termios *settings)
{
    for (;;) {
        if (tcgetattr(terminal, settings) != 0)
            return false;
        if (!inTheBackground(terminal) || !terminalChangesStopTheProcess())
            return true;
        // Fails only where the job's group is orphaned (EIO), and no one can
        // continue it; the change would fail the same way.
        if (tcdrain(terminal) != 0 && errno != EINTR)
            return false;
    }
}

static int setTerminal(int terminal, const struct termios *settings)
{
    int failed;
    while ((failed = tcsetattr(terminal, TCSANOW, settings)) != 0 && errno == EINTR) {
    }
    return failed;
}

static struct termios keyModeOf(const struct termios *settings)
{
    struct termios keyMode = *settings;
    keyMode.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ISIG | IEXTEN);
    keyMode.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR | IXON);
    keyMode.c_cc[VMIN] = 1;
    keyMode.c_cc[VTIME] = 0;
    return keyMode;
}

static bool inKeyMode(int terminal, const struct termios *keyMode)
{
    struct termios now;
    return tcgetattr(terminal, &now) == 0 && now.c_lflag == keyMode->c_lflag &&
           now.c_iflag == keyMode->c_iflag && now.c_cc[VMIN] == keyMode->c_cc[VMIN] &&
           now.c_cc[VTIME] == keyMode->c_cc[VTIME];
}

// Waits until a key is there, putting key mode back whenever it was changed
// under the wait. A signal that the host handles is no failure: the wait
// goes on. False when the terminal cannot be watched.
static bool waitForKey(int terminal, const struct termios *keyMode)
{
    struct pollfd watched = {terminal, POLLIN, 0};
    for (;;) {
        int ready = poll(&watched, 1, lookAgainMs);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        if (!inKeyMode(terminal, keyMode))
            setTerminal(terminal, keyMode);
    }
}

static bool readByte(int terminal, char *byte)
{
    ssize_t got;
    while ((got = read(terminal, byte, 1)) < 0 && errno == EINTR) {
    }
    return got == 1;
}

// The next byte, if it comes within the moment that the bytes of one key
// press take to arrive; false, with nothing read, if none does.
static bool readByteOfTheSameKey(int terminal, char *byte)
{
    struct pollfd watched = {terminal, POLLIN, 0};
    return pollRetrying(&watched, 1, sameKeyMs) > 0 && (watched.revents & POLLIN) && readByte(terminal, byte);
}

// The reading of a key press returns the byte that ended it without
// belonging to it (0 to 255), which has been read all the same, or this when
// the key press ended without one: complete, at its bound, or with nothing
// more within the moment of one key press.
enum { noByteReadPast = -1 };

// Reads the rest of the multibyte character (of the locale's LC_CTYPE) that
// begins with the *length bytes of text, into text (room for
// osLongestKeyText) and *length. A byte that cannot go on the character ends
// it and is returned: the bytes before it are the key's text as far as they
// go, a lead byte alone, say.
static int readRestOfCharacter(int terminal, char *text, int *length)
{
    mbstate_t state = {};
    size_t told = mbrlen(text, (size_t)*length, &state);
    char byte;
    while (told == (size_t)-2 && *length < (int)osLongestKeyText && readByteOfTheSameKey(terminal, &byte)) {
        told = mbrlen(&byte, 1, &state);
        if (told == (size_t)-1)
            return (unsigned char)byte;
        text[(*length)++] = byte;
    }
    return noByteReadPast;
}

static bool isParameterByte(char byte) { return byte >= 0x30 && byte <= 0x3F; }
static bool isIntermediateByte(char byte) { return byte >= 0x20 && byte <= 0x2F; }
static bool isFinalByte(char byte) { return byte >= 0x40 && byte <= 0x7E; }

// The bytes of a control sequence after its introducer, from the first of
// them, which has been read: parameter bytes, then intermediate bytes, then
// one final byte. A byte that fits none of these where it comes ends the
// sequence and is returned. Bounded far beyond any key or report that a
// terminal sends, so that text pasted after a lone introducer is not taken
// for parameters without end.
static int consumeSequenceBody(int terminal, char byte)
{
    enum { longestBody = 256 };
    bool pastParameters = false;
    for (int taken = 1;; ++taken) {
        if (isFinalByte(byte))
            return noByteReadPast;
        if (isIntermediateByte(byte))
            pastParameters = true;
        else if (pastParameters || !isParameterByte(byte))
            return (unsigned char)byte;
        if (taken == longestBody || !readByteOfTheSameKey(terminal, &byte))
            return noByteReadPast;
    }
}

// Bytes that go with a key press whatever they are: a mouse report's.
static void consumeRawBytes(int terminal, int count)
{
    char byte;
    for (int taken = 0; taken < count && readByteOfTheSameKey(terminal, &byte); ++taken) {
    }
}

// After CSI (ESC [): a control sequence; the Linux console's function keys
// (ESC [ [ and a letter); or an X10 mouse report (ESC [ M and three raw
// bytes: button, column and row, each its value plus 32).
static int consumeRestOfControlSequence(int terminal)
{
    enum { mouseReportBytes = 3 };
    char byte;
    if (!readByteOfTheSameKey(terminal, &byte))
        return noByteReadPast;
    if (byte == '[') {
        readByteOfTheSameKey(terminal, &byte);
        return noByteReadPast;
    }
    if (byte == 'M') {
        consumeRawBytes(terminal, mouseReportBytes);
        return noByteReadPast;
    }
    return consumeSequenceBody(terminal, byte);
}

// What a terminal sends after ESC for one key press: CSI (ESC [) or SS3
// (ESC O) and a sequence, or one character with Alt (ESC and the character).
// Alt with a key that is itself an escape sequence (Alt-Up: ESC ESC [ A) is
// ESC before all of it, where altMayFollow allows it.
static int consumeRestOfEscapeSequence(int terminal, bool altMayFollow)
{
    char text[osLongestKeyText];
    if (!readByteOfTheSameKey(terminal, &text[0]))
        return noByteReadPast;
    if (text[0] == '\033' && altMayFollow)
        return consumeRestOfEscapeSequence(terminal, false);
    if (text[0] == '[')
        return consumeRestOfControlSequence(terminal);
    if (text[0] == 'O')
        return readByteOfTheSameKey(terminal, &text[0]) ? consumeSequenceBody(terminal, text[0])
                                                        : noByteReadPast;
    int length = 1;
    return readRestOfCharacter(terminal, text, &length);
}

// Reads the rest of the key press whose first byte is text[0]: a character
// of the locale, whole, or an escape sequence, of which text keeps its first
// code, ESC. Stores the text's length into *length.
static int readRestOfKeyPress(int terminal, char *text, int *length)
{
    *length = 1;
    if (text[0] == '\033')
        return consumeRestOfEscapeSequence(terminal, true);
    return readRestOfCharacter(terminal, text, length);
}

// Reads the key presses that a byte read past a key press begins, each
// whole, and keeps their texts for the next key reads. A key press kept may
// end in such a byte again (a run of broken characters, pasted), so the run
// is bounded by what the record keeps; a byte that breaks off the last is
// lost.
static void keepKeyPressesBegunBy(int terminal, int byte, OsKeptKeys *kept)
{
    while (byte != noByteReadPast && kept->count < osKeptKeysMost) {
        char *text = kept->text[kept->count];
        text[0] = (char)byte;
        byte = readRestOfKeyPress(terminal, text, &kept->length[kept->count]);
        ++kept->count;
    }
}

// One key press: a character of the locale, whole; for an escape sequence
// its first code, ESC, with the rest of the sequence consumed. Bytes that
// come after the key press (a paste, keys typed ahead) stay for later reads,
// and a key press begun by a byte that came with it and broke it off is kept
// for the next key.
static int readKeyText(int terminal, const struct termios *keyMode, char *text, OsKeptKeys *kept)
{
    if (!waitForKey(terminal, keyMode) || !readByte(terminal, &text[0]))
        return osKeyReadFailed;
    int length;
    keepKeyPressesBegunBy(terminal, readRestOfKeyPress(terminal, text, &length), kept);
    return length;
}

// The first key press that an earlier read kept, taken out of the record.
static int takeKeptKey(char *text, OsKeptKeys *kept)
{
    int length = kept->length[0];
    memcpy(text, kept->text[0], (size_t)length);
    --kept->count;
    memmove(kept->text[0], kept->text[1], (size_t)kept->count * sizeof kept->text[0]);
    memmove(&kept->length[0], &kept->length[1], (size_t)kept->count * sizeof kept->length[0]);
    return length;
}

static int readKeyInKeyMode(int terminal, const struct termios *settings, char *text, OsKeptKeys *kept)
{
    struct termios keyMode = keyModeOf(settings);
    if (setTerminal(terminal, &keyMode) != 0)
        return osKeyReadFailed;
    int length = readKeyText(terminal, &keyMode, text, kept);
    setTerminal(terminal, settings);
    return length;
}

int osReadConsoleKey(char *text, OsKeptKeys *kept, OsStdin *)
{
    if (kept->count > 0)
        return takeKeptKey(text, kept);
    int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0)
        return failureOfKeyRead(errno);
    struct termios settings;
    int length;
    if (takeSettingsOnceTheTerminalIsTheHosts(terminal, &settings))
        length = readKeyInKeyMode(terminal, &settings, text, kept);
    else
        length = failureOfKeyRead(errno);
    close(terminal);
    return length;
}
