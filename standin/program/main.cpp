// vantrel-host: loads the vantrel module file and runs calls of vantrel the
// way the host would, on the stand-in host. What it does for the user (its
// statements, options, output and exit statuses) is told once, in the
// README's "vantrel-host" section; usage below is the synopsis that it
// prints when it is misused. This file parses the options, runs the
// statements in turn and tells what became of them.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <clocale>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "standin/program/statements.h"
#include "standin/program/system.h"
#include "standin/standin.h"

namespace {

// The exit status of a run whose only fault is blocks left live at its end:
// one that no C runtime or system gives a crashed process (on Windows
// abort() exits with 3, a signal ends a process here with 128 + N).
const int liveBlocksStatus = 70;

// A statement that a host event runs, once, this long after the start.
struct TimedStatement {
    int afterMs;
    Statement statement;
};

struct Options {
    std::string diary;
    std::string module;
    int tickMs = 0;
    int interruptAfterMs = 0;
    long interruptRun = 0;
    std::vector<long> failAlloc;
    standin::ValueFailure failValue = standin::ValueFailure::none;
    bool noThreads = false;
    bool keepGoing = false;
    bool countRequests = false;
    bool countThreadStarts = false;
    bool reclaimBlocks = false;
    bool hostCallsFromAnyThread = false;
    bool moveBlocks = false;
    standin::HostErrorStyle hostErrors = standin::HostErrorStyle::exception;
    enum class Resizes { unhandled, restartCalls, interruptCalls } resizes = Resizes::unhandled;
    std::vector<Statement> statements;
    std::vector<TimedStatement> events;
};

const char usage[] =
    "usage: vantrel-host [--version] [--diary FILE] [--tick MS] [--interrupt-after MS]\n"
    "                    [--interrupt-in-run N] [--fail-alloc N[,N...]] [--fail-value null|raise] "
    "[--no-threads]\n"
    "                    [--keep-going] [--count-requests] [--count-thread-starts] [--reclaim-blocks]\n"
    "                    [--host-calls-from-any-thread] [--move-blocks] [--event-after MS STATEMENT]...\n"
    "                    [--host-errors exception|seh|jump] [--resize-handler restart|interrupt]\n"
    "                    [--module PATH] STATEMENT...\n"
    "A statement is vantrel, vantrel() or vantrel(ARG, ...), optionally assigned:\n"
    "x = vantrel(...) or [a, b] = vantrel(...). An ARG is 'text' (a quote inside\n"
    "doubled), a decimal number, or []. clear vantrel unloads the module;\n"
    "pause(SECONDS) waits; x = hostline or x = hostline('PROMPT') reads a line\n"
    "as the host's own prompt does. --event-after runs its statement from a host\n"
    "event, in the host's loop, MS ms after the start.\n";

// Ends the process with status once standard output and error are flushed.
[[noreturn]] void endProcess(int status)
{
    fflush(stdout);
    fflush(stderr);
    exit(status);
}

[[noreturn]] void misuse(const std::string &reason)
{
    fprintf(stderr, "vantrel-host: %s\n%s", reason.c_str(), usage);
    endProcess(2);
}

long positiveNumber(const char *option, const char *text)
{
    char *end = nullptr;
    long value = text == nullptr ? 0 : strtol(text, &end, 10);
    if (text == nullptr || *text == '\0' || *end != '\0' || value <= 0 || value > 1000000000L)
        misuse(std::string(option) + " needs a positive whole number");
    return value;
}

// Positive whole numbers separated by commas: "3" or "3,4".
std::vector<long> requestNumbers(const char *option, const char *text)
{
    std::vector<long> numbers;
    std::string rest = text;
    for (size_t comma; !rest.empty(); rest = comma == std::string::npos ? "" : rest.substr(comma + 1)) {
        comma = rest.find(',');
        numbers.push_back(positiveNumber(option, rest.substr(0, comma).c_str()));
        if (comma == rest.size() - 1)
            misuse(std::string(option) + " needs positive whole numbers, separated by commas");
    }
    if (numbers.empty())
        misuse(std::string(option) + " needs positive whole numbers, separated by commas");
    return numbers;
}

standin::ValueFailure valueFailure(const char *text)
{
    if (strcmp(text, "null") == 0)
        return standin::ValueFailure::returnNull;
    if (strcmp(text, "raise") == 0)
        return standin::ValueFailure::raiseError;
    misuse("--fail-value needs null or raise");
}

standin::HostErrorStyle hostErrorStyleOption(const char *name)
{
    standin::HostErrorStyle style;
    if (!standin::hostErrorStyleNamed(name, &style))
        misuse("--host-errors takes exception, seh or jump");
    return style;
}

Options::Resizes resizeHandlerOption(const char *text)
{
    if (strcmp(text, "restart") == 0)
        return Options::Resizes::restartCalls;
    if (strcmp(text, "interrupt") == 0)
        return Options::Resizes::interruptCalls;
    misuse("--resize-handler needs restart or interrupt");
}

[[noreturn]] void printVersionAndEnd()
{
    fprintf(stdout, "vantrel-host %s\n", VANTREL_VERSION);
    endProcess(0);
}

const char *valueOf(int argc, char **argv, int *at)
{
    if (*at + 1 >= argc)
        misuse(std::string(argv[*at]) + " needs a value");
    return argv[++*at];
}

Statement statementOf(const char *source)
{
    Statement statement;
    std::string error;
    if (!parseStatement(source, &statement, &error))
        misuse("cannot parse \"" + std::string(source) + "\": " + error);
    return statement;
}

// An event runs while a call of the module may be under way on the stack
// below it, so it may not unload the module.
TimedStatement timedStatementOf(int argc, char **argv, int *at)
{
    if (*at + 2 >= argc)
        misuse("--event-after needs MS and a statement");
    int afterMs = (int)positiveNumber("--event-after", valueOf(argc, argv, at));
    Statement statement = statementOf(valueOf(argc, argv, at));
    if (statement.kind == Statement::clearModule)
        misuse("--event-after cannot clear vantrel: a call of it may be running");
    return {afterMs, statement};
}

Options parseOptions(int argc, char **argv)
{
    Options options;
    int at = 1;
    for (; at < argc && strncmp(argv[at], "--", 2) == 0; ++at) {
        std::string option = argv[at];
        if (option == "--diary")
            options.diary = valueOf(argc, argv, &at);
        else if (option == "--module")
            options.module = valueOf(argc, argv, &at);
        else if (option == "--tick")
            options.tickMs = (int)positiveNumber("--tick", valueOf(argc, argv, &at));
        else if (option == "--interrupt-after")
            options.interruptAfterMs = (int)positiveNumber("--interrupt-after", valueOf(argc, argv, &at));
        else if (option == "--interrupt-in-run")
            options.interruptRun = positiveNumber("--interrupt-in-run", valueOf(argc, argv, &at));
        else if (option == "--fail-alloc")
            options.failAlloc = requestNumbers("--fail-alloc", valueOf(argc, argv, &at));
        else if (option == "--fail-value")
            options.failValue = valueFailure(valueOf(argc, argv, &at));
        else if (option == "--no-threads")
            options.noThreads = true;
        else if (option == "--keep-going")
            options.keepGoing = true;
        else if (option == "--count-requests")
            options.countRequests = true;
        else if (option == "--count-thread-starts")
            options.countThreadStarts = true;
        else if (option == "--reclaim-blocks")
            options.reclaimBlocks = true;
        else if (option == "--host-calls-from-any-thread")
            options.hostCallsFromAnyThread = true;
        else if (option == "--move-blocks")
            options.moveBlocks = true;
        else if (option == "--event-after")
            options.events.push_back(timedStatementOf(argc, argv, &at));
        else if (option == "--host-errors")
            options.hostErrors = hostErrorStyleOption(valueOf(argc, argv, &at));
        else if (option == "--resize-handler")
            options.resizes = resizeHandlerOption(valueOf(argc, argv, &at));
        else if (option == "--version")
            printVersionAndEnd();
        else
            misuse("unknown option " + option);
    }
    if (at == argc)
        misuse("no statement to run");
    for (; at < argc; ++at)
        options.statements.push_back(statementOf(argv[at]));
    return options;
}

std::vector<standin::Value> makeInputs(const Statement &statement)
{
    std::vector<standin::Value> inputs;
    for (const Argument &argument : statement.arguments) {
        if (argument.kind == Argument::text)
            inputs.push_back(standin::makeCharArray(argument.bytes));
        else if (argument.kind == Argument::number)
            inputs.push_back(standin::makeDouble(argument.value));
        else
            inputs.push_back(standin::makeEmptyDouble());
    }
    return inputs;
}

void printError(const standin::HostError &error)
{
    fprintf(stderr, "error: %s: %s\n", error.identifier.c_str(), error.text.c_str());
}

// The reason (errno) of the first write to standard output that failed. The
// stream keeps only the fact that a write failed, not why, and the bytes of
// a failed flush are gone, so a later flush may well succeed.
int standardOutputFailure = 0;

// Flushes standard output and notes why, if it or a write since errno was
// last cleared failed. A C runtime may write through at once (msvcrt does to
// a device) and tell a failed write by the error indicator alone.
void checkStandardOutput()
{
    if ((fflush(stdout) != 0 || ferror(stdout)) && standardOutputFailure == 0)
        standardOutputFailure = errno != 0 ? errno : EIO;
}

// A stream whose error indicator is set may drop later writes unseen
// (msvcrt does), so an indicator set by the module's prompt is taken first
// and cleared, and the result's own writes tell the reason.
void printResult(const Statement &statement, const qyArray *value)
{
    bool promptLost = ferror(stdout) != 0;
    clearerr(stdout);
    errno = 0;
    std::string name = statement.names.empty() ? "ans" : statement.names[0];
    fprintf(stdout, "%s = ", name.c_str());
    standin::writeValue(stdout, value);
    fputc('\n', stdout);
    checkStandardOutput();
    if (promptLost && standardOutputFailure == 0)
        standardOutputFailure = EIO;
}

// Runs one call of vantrel; false if it ended in an error.
bool runCall(standin::ZubEntry entry, const Statement &statement)
{
    standin::Outcome outcome =
        standin::invokeWithValues(entry, (int)statement.names.size(), makeInputs(statement));
    if (outcome.failed) {
        printError(outcome.error);
        return false;
    }
    if (outcome.outputs[0] == nullptr) {
        printError({"HOST:noResult", "The command returned no result."});
        return false;
    }
    printResult(statement, outcome.outputs[0].get());
    if (standin::takeInterrupt()) {
        printError({"HOST:interrupted", "Interrupted."});
        return false;
    }
    return true;
}

// The host's own read of a line at its prompt: the prompt shown at once, then
// the line, or the empty double at the end of the input. No loop runs and the
// module is not called, so nothing but that read can take the keys typed.
void runHostLine(const Statement &statement)
{
    if (!statement.arguments.empty()) {
        const std::string &prompt = statement.arguments[0].bytes;
        errno = 0;
        fwrite(prompt.data(), 1, prompt.size(), stdout);
        checkStandardOutput();
    }
    std::string line;
    standin::Value value =
        readHostLine(&line) ? standin::makeCharArray(std::move(line)) : standin::makeEmptyDouble();
    printResult(statement, value.get());
}

// Runs one statement, loading the module first where an earlier statement
// cleared it; false if it ended in an error.
bool runStatement(const std::string &path, LoadedModule *module, const Statement &statement)
{
    if (statement.kind == Statement::clearModule) {
        unloadModule(module);
        return true;
    }
    if (statement.kind == Statement::pause) {
        std::this_thread::sleep_for(std::chrono::duration<double>(statement.arguments[0].value));
        return true;
    }
    if (statement.kind == Statement::hostLine) {
        runHostLine(statement);
        return true;
    }
    std::string error;
    if (module->entry == nullptr && !loadModule(path, module, &error)) {
        printError({"HOST:cannotLoadModule", "Cannot load the module " + path + ": " + error});
        return false;
    }
    return runCall(module->entry, statement);
}

// The same, where the host itself running out of memory (for the inputs'
// values, the output slots) ends the statement as an error too.
bool run(const std::string &path, LoadedModule *module, const Statement &statement)
{
    try {
        return runStatement(path, module, statement);
    } catch (const std::bad_alloc &) {
        fputs("error: HOST:outOfMemory: Out of memory.\n", stderr);
        return false;
    }
}

// Whether everything written to standard output and to the diary file so
// far has reached them, the buffered rest flushed; if not, says so once.
// A failed write of the module's prompt counts as well as one of ours.
bool outputWritten(const std::string &diaryPath)
{
    errno = 0;
    checkStandardOutput();
    if (standardOutputFailure != 0 || ferror(stdout)) {
        int failure = standardOutputFailure != 0 ? standardOutputFailure : EIO;
        fprintf(stderr, "vantrel-host: cannot write standard output: %s\n", strerror(failure));
        return false;
    }
    if (int failure = standin::diaryError()) {
        fprintf(stderr, "vantrel-host: cannot write the diary %s: %s\n", diaryPath.c_str(),
                strerror(failure));
        return false;
    }
    return true;
}

// The module file and what the host's events made of their statements.
struct Session {
    std::string path;
    LoadedModule module;
    bool eventFailed = false;
};

// Posts each timed statement as a host event. The event's call is an
// invocation of its own, nested in the call that waits in the loop when it
// falls due; its error is told and counted, as a host tells its callbacks'
// errors, and goes no further.
void postEvents(const std::vector<TimedStatement> &events, Session *session)
{
    for (const TimedStatement &event : events) {
        const Statement statement = event.statement;
        standin::postEventAfter(event.afterMs, [session, statement] {
            if (!run(session->path, &session->module, statement))
                session->eventFailed = true;
        });
    }
}

// Runs the statements in turn; the status they end with, and whether
// output was lost (the reason already told).
int runStatements(const Options &options, Session *session, bool *outputLost)
{
    int status = 0;
    for (const Statement &statement : options.statements) {
        bool succeeded = run(session->path, &session->module, statement);
        *outputLost = !outputWritten(options.diary);
        if (!succeeded || *outputLost) {
            status = 1;
            if (!options.keepGoing || *outputLost)
                return status;
        }
    }
    return status;
}

// The events that have not run by the end of the statements run then, as
// at the host's prompt; a Ctrl-C ends the wait for them. False if it did.
bool runEventsLeft()
{
    if (standin::idleUntilTimedEventsRan())
        return true;
    standin::takeInterrupt();
    printError({"HOST:interrupted", "Interrupted."});
    return false;
}

// The live blocks at the end. A reader thread that its call gave up on may
// be releasing its request just now, so the count gets a moment to settle;
// a block that stays live after that is reported.
long liveBlocksOnceReadersSettle()
{
    long live = standin::liveBlocks();
    for (int waited = 0; live != 0 && waited < 50; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        live = standin::liveBlocks();
    }
    return live;
}

}  // namespace

int main(int argc, char **argv)
{
    failWritesToAPipeWithoutReader();
    setlocale(LC_ALL, "");
    // Numbers in statements and results are written as the host's language
    // writes them, with a decimal point, whatever the user's locale.
    setlocale(LC_NUMERIC, "C");
    Options options = parseOptions(argc, argv);
    routeInterruptsToHost();
    Session session;
    session.path = options.module.empty() ? defaultModulePath() : options.module;
    std::string error;
    if (!loadModule(session.path, &session.module, &error)) {
        fprintf(stderr, "vantrel-host: cannot load the module %s: %s\n", session.path.c_str(), error.c_str());
        endProcess(2);
    }
    // vantrel-host shows the diary through its file alone.
    standin::setDiaryCapture(false);
    std::string reason;
    if (!options.diary.empty() && !standin::setDiaryFile(options.diary, &reason)) {
        fprintf(stderr, "vantrel-host: cannot open the diary %s: %s\n", options.diary.c_str(),
                reason.c_str());
        endProcess(2);
    }
    standin::setTimerInterval(options.tickMs);
    standin::setInterruptAfter(options.interruptAfterMs);
    standin::interruptInRun(options.interruptRun);
    if (options.noThreads)
        standin::failThreadStarts(-1);
    if (!options.failAlloc.empty())
        standin::failAllocationRequests(options.failAlloc);
    if (options.reclaimBlocks)
        standin::setBlockLifetime(standin::BlockLifetime::invocation);
    standin::confineHostCallsToHostThread(!options.hostCallsFromAnyThread);
    standin::setEveryReallocationMoves(options.moveBlocks);
    standin::failValueCreation(options.failValue);
    if (!standin::setHostErrorStyle(options.hostErrors))
        misuse("--host-errors seh is a style of Windows hosts only");
    if (options.resizes != Options::Resizes::unhandled &&
        !handleResizes(options.resizes == Options::Resizes::restartCalls))
        misuse("--resize-handler needs a system whose terminals signal a resize");

    postEvents(options.events, &session);
    // The program's own threads (the interrupt watcher) have started by now;
    // every later start is the module's.
    long threadStartsBefore = standin::threadStarts();

    bool outputLost = false;
    int status = runStatements(options, &session, &outputLost);
    if (!options.events.empty() && (status == 0 || options.keepGoing) && !outputLost) {
        if (!runEventsLeft())
            status = 1;
        outputLost = !outputWritten(options.diary);
    }
    if (session.eventFailed || outputLost)
        status = 1;
    if (options.tickMs > 0) {
        fprintf(stderr, "timer events: %ld\n", standin::timerEventsRun());
        fprintf(stderr, "timer lateness: %.3f ms\n", standin::latestTimerLatenessMs());
    }
    if (options.countRequests)
        fprintf(stderr, "allocation requests: %ld\n", standin::allocationRequests());
    if (options.countThreadStarts)
        fprintf(stderr, "thread starts: %ld\n", standin::threadStarts() - threadStartsBefore);
    if (long reclaimed = standin::blocksReclaimed())
        fprintf(stderr, "host: %ld %s when %s ended\n", reclaimed,
                reclaimed == 1 ? "block reclaimed" : "blocks reclaimed",
                reclaimed == 1 ? "its call" : "their calls");
    if (options.resizes != Options::Resizes::unhandled)
        fprintf(stderr, "resize signals: %ld\n", resizesHandled());
    long live = liveBlocksOnceReadersSettle();
    if (live != 0) {
        fprintf(stderr, "host: %ld %s still allocated\n", live, live == 1 ? "block" : "blocks");
        if (status == 0)
            status = liveBlocksStatus;
    }
    standin::setDiaryFile("");
    if (!outputLost && !outputWritten(options.diary))
        status = 1;
    // Nothing more can be told when standard error itself failed.
    if (fflush(stderr) != 0 || ferror(stderr))
        status = 1;
    endProcess(status);
}
