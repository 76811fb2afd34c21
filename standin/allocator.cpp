// The stand-in host's allocator: malloc with a header that keeps the block's
// size and a mark, counted and, on request, logged or made to fail.
//
// Like the size classes of any real allocator, a block may have more room
// behind it than was asked for: a block that must grow gets half as much
// again as it had, so a text grown a little at a time by exact-size
// reallocations is moved a few dozen times rather than once per step. The
// caller sees, and the log records, only the exact sizes it asked for.
//
// Where the address space is nearly full (a 32-bit process holding a line
// of hundreds of megabytes), half as much again may not be had. The block
// then asks for ever smaller reserves, halving down to about one chunk of a
// line, before the exact size: each reserve it gets still spares it many
// moves, whereas exact sizes alone would move the whole text every few
// chunks. A request that not even the exact size can meet fails at once.
//
// Some allocators (and the address sanitizer's) move every block that a
// reallocation resizes. In that mode (setEveryReallocationMoves) a live
// block resized to another size gets a new block of exactly that size, with
// no room behind it; the bytes that both sizes hold are copied, and the old
// block is scribbled over and freed, so that a caller still holding the old
// address reads garbage and, freeing it, meets the mark check. The new block
// takes the old one's place among the live blocks, invocation and all.
//
// Blocks live until they are freed, or, as in hosts that keep a list of what
// each invocation was handed, until the end of the invocation during which
// they were handed out (BlockLifetime::invocation): invoke() then releases
// every block of that invocation still live, whichever thread asked for it.
// Every live block is on one list, with the invocation it belongs to (0 for
// none: handed out between invocations), so that the list can be swept. A
// block released so is scribbled over before it goes, so that a module still
// holding it reads garbage and, freeing it, meets the mark check.
#include <atomic>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "standin/internal.h"
#include "standin/standin.h"

namespace {

// Tells a live block of ours; cut to 32 bits where size_t has no more.
const size_t blockMark = (size_t)0x76616e7472656cULL;

struct alignas(alignof(max_align_t)) BlockHeader {
    size_t size;      // as asked for
    size_t capacity;  // as allocated; at least size
    size_t mark;
    long invocation;               // the invocation it was handed out in; 0 for none
    BlockHeader *previous, *next;  // on the list of live blocks
};

const size_t largestBlock = (size_t)-1 - sizeof(BlockHeader);

// The smallest reserve worth asking for before the exact size: about one
// 255-byte chunk of a line read.
const size_t smallestReserve = 256;

std::atomic<long> live{0};
std::atomic<long> requests{0};
std::atomic<bool> logging{false};
std::mutex logLock;  // guards the log and the failing requests
std::vector<standin::AllocationRecord> log;
std::vector<long> failingRequests;   // request numbers, counted from the start
std::atomic<size_t> systemLimit{0};  // the largest block the system gives; 0: no limit
std::atomic<long> systemResizeCount{0};
std::atomic<bool> everyReallocationMoves{false};

// What a block that is released before its time is scribbled over with.
const int scribble = 0xdb;

// The live blocks, and what decides how long they live.
std::mutex liveLock;  // guards the list, the invocation and the counts below
BlockHeader *liveList = nullptr;
standin::BlockLifetime lifetime = standin::BlockLifetime::untilFreed;
long currentInvocation = 0;  // 0: none runs
long invocationsBegun = 0;
long reclaimedCount = 0;

void *blockOf(BlockHeader *header, size_t size, size_t capacity)
{
    header->size = size;
    header->capacity = capacity;
    header->mark = blockMark;
    return header + 1;
}

// A block put on the list, for the invocation that runs now, and counted.
void *newBlock(void *system, size_t size, size_t capacity)
{
    BlockHeader *header = static_cast<BlockHeader *>(system);
    std::lock_guard<std::mutex> hold(liveLock);
    header->invocation = currentInvocation;
    header->previous = nullptr;
    header->next = liveList;
    if (liveList != nullptr)
        liveList->previous = header;
    liveList = header;
    ++live;
    return blockOf(header, size, capacity);
}

void unlinkHeld(BlockHeader *header)
{
    if (header->previous != nullptr)
        header->previous->next = header->next;
    else
        liveList = header->next;
    if (header->next != nullptr)
        header->next->previous = header->previous;
}

// A block whose header has moved takes its old place on the list: the
// neighbours that its header names point at it.
void relinkHeld(BlockHeader *header)
{
    if (header->previous != nullptr)
        header->previous->next = header;
    else
        liveList = header;
    if (header->next != nullptr)
        header->next->previous = header;
}

// The block is no longer live: off the list, uncounted, marked, freed.
void releaseHeld(BlockHeader *header)
{
    unlinkHeld(header);
    header->mark = 0;
    --live;
    free(header);
}

// Counts one request; true if it is one that must fail. A request that
// cannot be logged fails too, as a request the allocator has no memory for.
bool countRequest(standin::AllocationRecord::Kind kind, size_t size)
{
    long number = ++requests;
    std::lock_guard<std::mutex> hold(logLock);
    if (logging) {
        try {
            log.push_back({kind, size});
        } catch (const std::bad_alloc &) {
            return true;
        }
    }
    for (long failing : failingRequests)
        if (failing == number)
            return true;
    return false;
}

bool systemRefuses(size_t bytes)
{
    size_t limit = systemLimit;
    return limit != 0 && bytes > limit;
}

// The system's own calls, under the limit that a test may set.
void *systemAllocate(size_t bytes, bool zeroed)
{
    if (systemRefuses(bytes))
        return nullptr;
    return zeroed ? calloc(1, bytes) : malloc(bytes);
}

// A block that the system moves takes its old place on the list; the list's
// lock is held across the move, so no other thread meets the old address.
void *systemResize(void *header, size_t bytes)
{
    if (systemRefuses(bytes))
        return nullptr;
    std::lock_guard<std::mutex> hold(liveLock);
    void *resized = realloc(header, bytes);
    if (resized == nullptr)
        return nullptr;
    ++systemResizeCount;
    relinkHeld(static_cast<BlockHeader *>(resized));
    return resized;
}

BlockHeader *headerOf(void *block)
{
    BlockHeader *header = static_cast<BlockHeader *>(block) - 1;
    if (header->mark != blockMark) {
        fprintf(stderr, "host: %p is not a live block of the host allocator\n", block);
        abort();
    }
    return header;
}

// A live block grown to hold size bytes, more than its capacity: with a
// reserve of half its capacity behind size, or, where that cannot be had, of
// a quarter, an eighth and so on down to smallestReserve, and last with none.
// Null, with the block as it was, if not even size can be had.
void *grown(BlockHeader *old, size_t size)
{
    size_t reserve = old->capacity / 2;
    for (;;) {
        size_t capacity = reserve <= largestBlock - size ? size + reserve : largestBlock;
        void *header = systemResize(old, sizeof(BlockHeader) + capacity);
        if (header != nullptr)
            return blockOf(static_cast<BlockHeader *>(header), size, capacity);
        if (reserve == 0)
            return nullptr;
        reserve = reserve / 2 >= smallestReserve ? reserve / 2 : 0;
    }
}

// A live block moved to a new one of exactly size bytes. The new block is
// had before the list's lock is taken; the copy and the swap on the list are
// made under it, so that a sweep of the list meets either block whole.
// Null, with the block as it was, if the new one cannot be had.
void *moved(BlockHeader *old, size_t size)
{
    void *system = systemAllocate(sizeof(BlockHeader) + size, false);
    if (system == nullptr)
        return nullptr;
    BlockHeader *header = static_cast<BlockHeader *>(system);
    std::lock_guard<std::mutex> hold(liveLock);
    memcpy(header + 1, old + 1, size < old->size ? size : old->size);
    header->invocation = old->invocation;
    header->previous = old->previous;
    header->next = old->next;
    relinkHeld(header);
    ++systemResizeCount;
    memset(old + 1, scribble, old->size);
    old->mark = 0;
    free(old);
    return blockOf(header, size, size);
}

// A live block resized to hold size bytes. It stays where it is while it has
// the room and would not waste more than half of it; a block that shrinks
// further gives the rest back, or keeps it if the system cannot move it.
// Where every reallocation moves, a block of another size always moves.
void *resized(BlockHeader *old, size_t size)
{
    if (everyReallocationMoves)
        return size == old->size ? old + 1 : moved(old, size);
    if (size > old->capacity)
        return grown(old, size);
    if (size < old->capacity / 2) {
        void *header = systemResize(old, sizeof(BlockHeader) + size);
        if (header != nullptr)
            return blockOf(static_cast<BlockHeader *>(header), size, size);
    }
    old->size = size;
    return old + 1;
}

}  // namespace

namespace standin {

long liveBlocks() { return live; }

void setBlockLifetime(BlockLifetime chosen)
{
    std::lock_guard<std::mutex> hold(liveLock);
    lifetime = chosen;
}

long blocksReclaimed()
{
    std::lock_guard<std::mutex> hold(liveLock);
    return reclaimedCount;
}

long beginInvocationBlocks()
{
    std::lock_guard<std::mutex> hold(liveLock);
    long outer = currentInvocation;
    currentInvocation = ++invocationsBegun;
    return outer;
}

void endInvocationBlocks(long outer)
{
    std::lock_guard<std::mutex> hold(liveLock);
    long ending = currentInvocation;
    currentInvocation = outer;
    if (lifetime != BlockLifetime::invocation)
        return;
    for (BlockHeader *header = liveList, *next; header != nullptr; header = next) {
        next = header->next;
        if (header->invocation != ending)
            continue;
        memset(header + 1, scribble, header->size);
        releaseHeld(header);
        ++reclaimedCount;
    }
}
long allocationRequests() { return requests; }

void failAllocationRequest(long nth)
{
    failAllocationRequests(nth == 0 ? std::vector<long>{} : std::vector<long>{nth});
}

void failAllocationRequests(const std::vector<long> &nths)
{
    std::lock_guard<std::mutex> hold(logLock);
    failingRequests.clear();
    for (long nth : nths)
        failingRequests.push_back(requests + nth);
}

void limitSystemBlocks(size_t bytes) { systemLimit = bytes; }
void setEveryReallocationMoves(bool on) { everyReallocationMoves = on; }
long systemResizes() { return systemResizeCount; }

void setAllocationLogging(bool on)
{
    std::lock_guard<std::mutex> hold(logLock);
    log.clear();
    logging = on;
}

std::vector<AllocationRecord> allocationLog()
{
    std::lock_guard<std::mutex> hold(logLock);
    return log;
}

char *allocateString(const char *bytes, size_t length)
{
    if (countRequest(AllocationRecord::string, length + 1))
        return nullptr;
    void *header = systemAllocate(sizeof(BlockHeader) + length + 1, false);
    if (header == nullptr)
        return nullptr;
    char *text = static_cast<char *>(newBlock(header, length + 1, length + 1));
    memcpy(text, bytes, length);
    text[length] = '\0';
    return text;
}

}  // namespace standin

extern "C" void *qyCalloc(size_t count, size_t size)
{
    standin::requireHostThreadWhenConfined("qyCalloc");
    size_t total = count * size;
    bool overflows = size != 0 && total / size != count;
    if (countRequest(standin::AllocationRecord::calloc, total) || overflows || total > largestBlock)
        return nullptr;
    void *header = systemAllocate(sizeof(BlockHeader) + total, true);
    if (header == nullptr)
        return nullptr;
    return newBlock(header, total, total);
}

extern "C" void *qyRealloc(void *block, size_t size)
{
    standin::requireHostThreadWhenConfined("qyRealloc");
    if (countRequest(standin::AllocationRecord::realloc, size) || size > largestBlock)
        return nullptr;
    if (block != nullptr)
        return resized(headerOf(block), size);
    void *header = systemAllocate(sizeof(BlockHeader) + size, false);
    if (header == nullptr)
        return nullptr;
    return newBlock(header, size, size);
}

extern "C" void qyFree(void *block)
{
    standin::requireHostThreadWhenConfined("qyFree");
    if (block == nullptr)
        return;
    BlockHeader *header = headerOf(block);
    std::lock_guard<std::mutex> hold(liveLock);
    releaseHeld(header);
}

void standin::resetAllocatorSeams()
{
    failAllocationRequest(0);
    setAllocationLogging(false);
    limitSystemBlocks(0);
    setEveryReallocationMoves(false);
    systemResizeCount = 0;
    std::lock_guard<std::mutex> hold(liveLock);
    lifetime = BlockLifetime::untilFreed;
    reclaimedCount = 0;
}
