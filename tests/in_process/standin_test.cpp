// The stand-in host's own behaviour that the module relies on: the
// remembered break, events due at a time, loop runs and invocations nested
// in an event, the multibyte search in the current locale, blocks that keep
// room behind their exact size (smaller room where the system has little)
// or move at every reallocation, host calls confined to the host's thread,
// values shown without a copy, and the seam for value creation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <thread>

#include "standin/standin.h"
#include "tests/support/test_support.h"

namespace {

TEST(StandinLoop, ABreakMadeBeforeTheLoopRunsIsRememberedOnce)
{
    standin::resetSeams();
    standin::becomeHostThread();
    tlk_break_event_loop();
    EXPECT_TRUE(standin::breakPending());
    tlk_process_events();
    EXPECT_FALSE(standin::breakPending());
    standin::resetSeams();
}

TEST(StandinLoop, AnEventDueAtATimeRunsOnceInTheFirstLoopRunFromThen)
{
    standin::resetSeams();
    standin::becomeHostThread();
    std::vector<std::string> ran;
    standin::postEventAfter(60000, [&ran] { ran.push_back("in a minute"); });
    standin::postEventAfter(0, [&ran] { ran.push_back("first"); });
    standin::postEventAfter(0, [&ran] { ran.push_back("second"); });
    EXPECT_TRUE(ran.empty()) << "due while no loop runs, they wait for the next run";
    tlk_break_event_loop();
    tlk_process_events();
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), ran) << "run before the break is taken";
    tlk_break_event_loop();
    tlk_process_events();
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), ran) << "each once";
    standin::resetSeams();
}

// As in a host whose timer callback runs a command while a script waits in
// the loop: an event of the outer run runs the loop again. What falls on
// the loop while both runs run is the inner run's alone; the outer run,
// once the event returns, goes on running its events (its timer ticks) and
// waiting until a break of its own, and it keeps its own deadline.
TEST(StandinLoop, ARunNestedInAnEventTakesWhatComesWhileBothRun)
{
    auto fromAnotherThread = [](void (*call)()) {
        std::thread other(call);
        other.join();
    };
    const struct {
        const char *name;
        std::function<void()> beforeTheRuns;
        std::function<void()> whileBothRun;
        std::vector<std::string> story;
    } cases[] = {
        {"a break",
         [] {},
         [&] { fromAnotherThread([] { tlk_break_event_loop(); }); },
         {"inner returned", "outer waited, its timer ticking", "outer returned"}},
        {"an interrupt",
         [] {},
         [&] { fromAnotherThread(standin::requestInterrupt); },
         {"inner raised HOST:interrupted", "outer waited, its timer ticking", "outer returned"}},
        {"the error asked for once",
         [] { standin::raiseFromLoopAfter(50, "TEST:once", "Once."); },
         [] {},
         {"inner raised TEST:once", "outer waited, its timer ticking", "outer returned"}},
        // The outer run's deadline passed while the inner run ran.
        {"an interrupt after 50 ms of each run",
         [] { standin::setInterruptAfter(50); },
         [] {},
         {"inner raised HOST:interrupted", "outer raised HOST:interrupted"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        standin::resetSeams();
        standin::becomeHostThread();
        standin::setTimerInterval(5);
        std::vector<std::string> story;
        auto runTheLoop = [&story](const char *run) {
            try {
                tlk_process_events();
                story.push_back(std::string(run) + " returned");
            } catch (const standin::HostError &error) {
                story.push_back(std::string(run) + " raised " + error.identifier);
            }
        };
        standin::postEvent([&] {
            standin::postEvent(c.whileBothRun);
            runTheLoop("inner");
            long ticks = standin::timerEventsRun();
            standin::postEventAfter(30, [&story, ticks, fromAnotherThread] {
                story.push_back(standin::timerEventsRun() > ticks ? "outer waited, its timer ticking"
                                                                  : "outer waited, its timer stopped");
                fromAnotherThread([] { tlk_break_event_loop(); });
            });
        });
        c.beforeTheRuns();
        runTheLoop("outer");
        EXPECT_EQ(c.story, story);
        EXPECT_FALSE(standin::breakPending());
        EXPECT_FALSE(standin::takeInterrupt());
        EXPECT_EQ(2, standin::loopRuns());
        standin::resetSeams();
    }
}

void entryThatFails(int, qyArray *[], int, const qyArray *[])
{
    zubErrMsgIdAndTxt("TEST:inner", "The inner call failed.");
}

void entryThatWaitsThenFails(int, qyArray *[], int, const qyArray *[])
{
    tlk_process_events();
    zubErrMsgIdAndTxt("TEST:outer", "The outer call failed.");
}

// An invocation that an event runs while another waits in the loop ends
// alone with its error, in each style: the outer one, back from the loop,
// then ends with its own.
TEST(StandinHostErrors, AnInvocationNestedInAnEventEndsAloneInEachStyle)
{
    for (standin::HostErrorStyle style :
         {standin::HostErrorStyle::exception, standin::HostErrorStyle::jump}) {
        SCOPED_TRACE(style == standin::HostErrorStyle::jump ? "jump" : "exception");
        standin::resetSeams();
        ASSERT_TRUE(standin::setHostErrorStyle(style));
        standin::Outcome inner;
        standin::postEvent([&inner] { inner = standin::invoke(entryThatFails, 0, {}); });
        standin::postEvent(tlk_break_event_loop);
        standin::Outcome outer = standin::invoke(entryThatWaitsThenFails, 0, {});
        EXPECT_TRUE(inner.failed);
        EXPECT_EQ("TEST:inner", inner.error.identifier);
        EXPECT_TRUE(outer.failed);
        EXPECT_EQ("TEST:outer", outer.error.identifier);
        EXPECT_EQ("The outer call failed.", outer.error.text);
    }
    standin::resetSeams();
}

TEST(StandinMultiByte, FindsSingleByteCharactersOnlyAtCharacterStarts)
{
    const char sjis[] = "\x95\x5c"
                        "a\\b";  // 表, a, backslash, b
    ASSERT_TRUE(useShiftJisLocale());
    EXPECT_EQ(sjis + 3, keMultiByteStrChr(sjis, '\\'));
    EXPECT_EQ(nullptr, keMultiByteStrChr("\x95\x5c", '\\'));
    restoreCLocale();
    EXPECT_EQ(sjis + 1, keMultiByteStrChr(sjis, '\\'));
    EXPECT_EQ(nullptr, keMultiByteStrChr("abc", '\\'));
}

std::string patternOfLength(size_t length)
{
    std::string text(length, ' ');
    for (size_t at = 0; at < length; ++at)
        text[at] = (char)('a' + (at * 7 + length) % 26);
    return text;
}

TEST(StandinAllocator, ABlockResizedStepByStepKeepsItsBytesAndLogsTheExactSizes)
{
    standin::resetSeams();
    const long live = standin::liveBlocks();
    standin::setAllocationLogging(true);
    char *text = static_cast<char *>(qyCalloc(2, 1));
    ASSERT_NE(nullptr, text);
    text[0] = 'q';
    std::string previous = "q";
    std::vector<size_t> sizes = {2};
    // Steps of a byte stay inside the block's room, the jumps leave it, and
    // the fall to 3 bytes gives most of the block back.
    for (size_t size : {3, 4, 5, 300, 301, 70000, 3, 4, 100000}) {
        text = static_cast<char *>(qyRealloc(text, size));
        ASSERT_NE(nullptr, text);
        size_t kept = std::min(previous.size(), size - 1);
        EXPECT_EQ(previous.substr(0, kept), std::string(text, kept)) << "resized to " << size;
        previous = patternOfLength(size - 1);
        memcpy(text, previous.c_str(), size);
        sizes.push_back(size);
    }
    standin::failAllocationRequest(1);
    EXPECT_EQ(nullptr, qyRealloc(text, 100001));
    EXPECT_EQ(previous, std::string(text)) << "a failed request leaves the block as it was";
    sizes.push_back(100001);
    std::vector<standin::AllocationRecord> log = standin::allocationLog();
    ASSERT_EQ(sizes.size(), log.size());
    for (size_t at = 0; at < sizes.size(); ++at)
        EXPECT_EQ(sizes[at], log[at].size) << "request " << at;
    EXPECT_EQ(live + 1, standin::liveBlocks());
    qyFree(text);
    EXPECT_EQ(live, standin::liveBlocks());
    standin::resetSeams();
}

// A text grown chunk by chunk where the system gives no block above 4 MiB,
// as in a 32-bit process whose address space is nearly full: the reserves
// shrink instead of falling to exact sizes, so the block is moved a few
// dozen times on its way to the limit, not once every few chunks; at the
// limit the request fails and leaves the block whole.
TEST(StandinAllocator, ABlockGrowsCheaplyUpToTheSystemsLimitAndThenFails)
{
    standin::resetSeams();
    const long live = standin::liveBlocks();
    const size_t limit = 4 << 20;
    standin::limitSystemBlocks(limit);
    auto byteAt = [](size_t at) { return (char)('a' + at % 23); };
    size_t size = 256;
    char *text = static_cast<char *>(qyCalloc(size, 1));
    ASSERT_NE(nullptr, text);
    for (size_t at = 0; at < size; ++at)
        text[at] = byteAt(at);
    for (;;) {
        char *grown = static_cast<char *>(qyRealloc(text, size + 255));
        if (grown == nullptr)
            break;
        text = grown;
        for (size_t at = size; at < size + 255; ++at)
            text[at] = byteAt(at);
        size += 255;
    }
    EXPECT_GT(size, limit - 1024) << "the last chunks still found room";
    EXPECT_LT(standin::systemResizes(), 60);
    EXPECT_EQ(nullptr, qyRealloc(text, size + 255)) << "and fail again";
    size_t wrong = 0;
    for (size_t at = 0; at < size; ++at)
        wrong += text[at] != byteAt(at);
    EXPECT_EQ(0u, wrong);
    qyFree(text);
    EXPECT_EQ(live, standin::liveBlocks());
    standin::resetSeams();
}

// Where every reallocation moves, a text grown by exact sizes 255 bytes at
// a time moves at every step and keeps its bytes; the log and the counts
// see the exact sizes, a step to the same size stays, a shrink moves too,
// and a request that fails, asked to or for want of memory, moves nothing.
TEST(StandinAllocator, WhereEveryReallocationMovesABlockOfAnotherSizeMovesEachTime)
{
    standin::resetSeams();
    const long live = standin::liveBlocks();
    standin::setEveryReallocationMoves(true);
    standin::setAllocationLogging(true);
    auto byteAt = [](size_t at) { return (char)('a' + at % 23); };
    size_t size = 255;
    char *text = static_cast<char *>(qyCalloc(size, 1));
    ASSERT_NE(nullptr, text);
    std::fill(text, text + size, 'a');
    long steps = 0;
    size_t stayedPut = 0;
    for (; size < (1 << 20); size += 255, ++steps) {
        char *grown = static_cast<char *>(qyRealloc(text, size + 255));
        ASSERT_NE(nullptr, grown);
        stayedPut += grown == text;
        text = grown;
        for (size_t at = size; at < size + 255; ++at)
            text[at] = byteAt(at);
    }
    EXPECT_EQ(0u, stayedPut);
    EXPECT_EQ(steps, standin::systemResizes()) << "one move, one copy, per step";
    EXPECT_EQ((size_t)steps + 1, standin::allocationLog().size());
    EXPECT_EQ(size, standin::allocationLog().back().size);
    size_t wrong = std::count(text, text + 255, 'a') != 255;
    for (size_t at = 255; at < size; ++at)
        wrong += text[at] != byteAt(at);
    EXPECT_EQ(0u, wrong);

    EXPECT_EQ(text, qyRealloc(text, size)) << "the same size stays";
    char *shrunk = static_cast<char *>(qyRealloc(text, 300));
    ASSERT_NE(nullptr, shrunk);
    EXPECT_NE(text, shrunk);
    EXPECT_EQ(std::string(255, 'a') + std::string(shrunk + 255, 45), std::string(shrunk, 300));
    text = shrunk;
    const long moves = standin::systemResizes();
    standin::failAllocationRequest(1);
    EXPECT_EQ(nullptr, qyRealloc(text, 600));
    standin::limitSystemBlocks(512);
    EXPECT_EQ(nullptr, qyRealloc(text, 600));
    EXPECT_EQ(moves, standin::systemResizes());
    EXPECT_EQ(std::string(255, 'a'), std::string(text, 255)) << "a failed request leaves the block as it was";
    EXPECT_EQ(live + 1, standin::liveBlocks());
    qyFree(text);
    EXPECT_EQ(live, standin::liveBlocks());
    standin::resetSeams();
}

char *blockFromBefore = nullptr;  // handed out between invocations

// Leaves a block of its own live, and grows the one it was handed.
void entryThatReallocatesBlocks(int, qyArray *[], int, const qyArray *[])
{
    char *own = static_cast<char *>(qyCalloc(10, 1));
    qyRealloc(own, 20);
    blockFromBefore = static_cast<char *>(qyRealloc(blockFromBefore, 4000));
}

// A block keeps the invocation it was handed out in, however it is resized:
// the invocation's own block is reclaimed when it ends, the one handed out
// before it stays.
TEST(StandinAllocator, AResizedBlockKeepsItsInvocation)
{
    for (bool moves : {false, true}) {
        SCOPED_TRACE(moves ? "every reallocation moves" : "blocks keep room");
        standin::resetSeams();
        const long live = standin::liveBlocks();
        standin::setEveryReallocationMoves(moves);
        standin::setBlockLifetime(standin::BlockLifetime::invocation);
        blockFromBefore = static_cast<char *>(qyCalloc(3, 1));
        ASSERT_NE(nullptr, blockFromBefore);
        memcpy(blockFromBefore, "ok", 3);
        standin::Outcome outcome = standin::invoke(entryThatReallocatesBlocks, 0, {});
        EXPECT_FALSE(outcome.failed);
        EXPECT_EQ(1, standin::blocksReclaimed());
        EXPECT_EQ(live + 1, standin::liveBlocks());
        EXPECT_STREQ("ok", blockFromBefore);
        qyFree(blockFromBefore);
        EXPECT_EQ(live, standin::liveBlocks());
    }
    standin::resetSeams();
}

// A host confined to its thread stops the process at each host call made
// from another thread, naming the call.
TEST(StandinHostThreadDeathTest, EachHostCallOffTheHostsThreadStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const int32_t oneByOne[2] = {1, 1};
    const std::pair<const char *, void (*)()> calls[] = {
        {"qyCalloc", [] { qyCalloc(1, 1); }},
        {"qyRealloc", [] { qyRealloc(nullptr, 1); }},
        {"qyFree", [] { qyFree(nullptr); }},
        {"qyArrayToString", [] { qyArrayToString(standin::makeCharArray("a").get()); }},
        {"qyCreateString", [] { qyCreateString("a"); }},
        {"qyCreateNumericArray_730", [] { qyCreateNumericArray_730(2, oneByOne, qyDoubleClass, qyReal); }},
        {"qyGetClassCode", [] { qyGetClassCode(standin::makeDouble(1).get()); }},
        {"voDiaryPrintf", [] { voDiaryPrintf("%s", "a"); }},
        {"keMultiByteStrChr", [] { keMultiByteStrChr("a", 'a'); }},
        {"tlk_process_events", [] { tlk_process_events(); }},
        {"zubErrMsgIdAndTxt", [] { zubErrMsgIdAndTxt("TEST:off", "Off the thread."); }},
        {"zubWarnMsgIdAndTxt", [] { zubWarnMsgIdAndTxt("TEST:off", "Off the thread."); }},
    };
    for (const auto &call : calls) {
        EXPECT_DEATH(
            {
                standin::becomeHostThread();
                standin::confineHostCallsToHostThread(true);
                std::thread other(call.second);
                other.join();
            },
            std::string("host: ") + call.first + " called off the host's thread")
            << call.first;
    }
}

// Confined (as at the start), the host's thread makes its calls as before,
// and a break comes from any thread, as a reader's does; unconfined, any
// thread allocates.
TEST(StandinHostThread, ConfinedTheHostsThreadCallsAsBeforeAndBreaksComeFromAnyThread)
{
    standin::resetSeams();
    const long live = standin::liveBlocks();
    standin::becomeHostThread();
    standin::confineHostCallsToHostThread(true);
    qyFree(qyRealloc(qyCalloc(4, 1), 8));
    standin::Value text(qyCreateString("a\\b"));
    EXPECT_EQ(qyCharClass, qyGetClassCode(text.get()));
    char *bytes = qyArrayToString(text.get());
    EXPECT_EQ(bytes + 1, keMultiByteStrChr(bytes, '\\'));
    qyFree(bytes);
    std::thread breaker([] {
        EXPECT_TRUE(eventually([] { return standin::loopRuns() == 1; }));
        tlk_break_event_loop();
    });
    tlk_process_events();
    breaker.join();
    EXPECT_FALSE(standin::breakPending());

    standin::resetSeams();
    standin::confineHostCallsToHostThread(false);
    std::thread other([] { qyFree(qyCalloc(4, 1)); });
    other.join();
    EXPECT_EQ(live, standin::liveBlocks());
    standin::resetSeams();
}

// The seam for value creation: the chosen one fails once, the way asked.
TEST(StandinValues, TheChosenValueCreationFailsOnceAsAsked)
{
    standin::resetSeams();
    standin::becomeHostThread();
    const int32_t empty[2] = {0, 0};
    standin::failValueCreation(standin::ValueFailure::returnNull, 2);
    standin::Value first(qyCreateString("one"));
    standin::Value second(qyCreateNumericArray_730(2, empty, qyDoubleClass, qyReal));
    standin::Value third(qyCreateString("three"));
    EXPECT_EQ("one", standin::charBytes(first.get()));
    EXPECT_EQ(nullptr, second.get());
    EXPECT_EQ("three", standin::charBytes(third.get()));

    standin::failValueCreation(standin::ValueFailure::raiseError);
    try {
        standin::Value never(qyCreateString("four"));
        ADD_FAILURE() << "no error raised";
    } catch (const standin::HostError &error) {
        EXPECT_EQ("HOST:outOfMemory", error.identifier);
        EXPECT_EQ("Out of memory.", error.text);
    }
    standin::failValueCreation(standin::ValueFailure::returnNull);
    standin::resetSeams();
    standin::Value after(qyCreateString("five"));
    EXPECT_NE(nullptr, after.get()) << "the reset lifts the seam";
}

TEST(StandinValues, AValueWrittenToAStreamIsTheTextThatFormatValueGives)
{
    std::vector<standin::Value> values;
    for (const char *text : {"", "plain", "'", "it's", "'quoted'", "a''b'"})
        values.push_back(standin::makeCharArray(text));
    values.push_back(standin::makeDouble(2.5));
    values.push_back(standin::makeEmptyDouble());
    for (const standin::Value &value : values) {
        char *written = nullptr;
        size_t length = 0;
        FILE *stream = open_memstream(&written, &length);
        ASSERT_NE(nullptr, stream);
        standin::writeValue(stream, value.get());
        fclose(stream);
        EXPECT_EQ(standin::formatValue(value.get()), std::string(written, length));
        free(written);
    }
    EXPECT_EQ("'a''''b'''", standin::formatValue(values[5].get()));
    EXPECT_EQ("''''", standin::formatValue(values[2].get()));
}

}  // namespace
