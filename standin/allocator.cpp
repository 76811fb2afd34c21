// The stand-in host's allocator: malloc with a header that keeps the block's
// size and a mark, counted and, on request, logged or made to fail.
//
// Like the size classes of any real allocator, a block may have more room
// behind it than was asked for: a block that must grow gets half as much
// again as it had, so a text grown a little at a time by exact-size
// reallocations is moved a few dozen times rather than once per step. The
// caller sees, and the log records, only the exact sizes it asked for.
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
};

const size_t largestBlock = (size_t)-1 - sizeof(BlockHeader);

std::atomic<long> live{0};
std::atomic<long> requests{0};
std::atomic<bool> logging{false};
std::mutex logLock;  // guards the log and the failing requests
std::vector<standin::AllocationRecord> log;
std::vector<long> failingRequests;  // request numbers, counted from the start

// Counts one request; true if it is one that must fail.
bool countRequest(standin::AllocationRecord::Kind kind, size_t size)
{
    long number = ++requests;
    std::lock_guard<std::mutex> hold(logLock);
    if (logging)
        log.push_back({kind, size});
    for (long failing : failingRequests)
        if (failing == number)
            return true;
    return false;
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

void *blockOf(BlockHeader *header, size_t size, size_t capacity)
{
    header->size = size;
    header->capacity = capacity;
    header->mark = blockMark;
    return header + 1;
}

// The room for a block of capacity that must now hold size (more than its
// capacity): half as much again, or size itself if that is more.
size_t grownCapacity(size_t capacity, size_t size)
{
    size_t generous = capacity <= largestBlock / 3 * 2 ? capacity + capacity / 2 : largestBlock;
    return generous > size ? generous : size;
}

// A live block resized to hold size bytes. It stays where it is while it has
// the room and would not waste more than half of it.
void *resized(BlockHeader *old, size_t size)
{
    if (size <= old->capacity && size >= old->capacity / 2) {
        old->size = size;
        return old + 1;
    }
    size_t capacity = size > old->capacity ? grownCapacity(old->capacity, size) : size;
    void *header = realloc(old, sizeof(BlockHeader) + capacity);
    if (header == nullptr && capacity > size) {
        capacity = size;
        header = realloc(old, sizeof(BlockHeader) + capacity);
    }
    if (header == nullptr)
        return nullptr;
    return blockOf(static_cast<BlockHeader *>(header), size, capacity);
}

}  // namespace

namespace standin {

long liveBlocks() { return live; }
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
    void *header = malloc(sizeof(BlockHeader) + length + 1);
    if (header == nullptr)
        return nullptr;
    ++live;
    char *text = static_cast<char *>(blockOf(static_cast<BlockHeader *>(header), length + 1, length + 1));
    memcpy(text, bytes, length);
    text[length] = '\0';
    return text;
}

}  // namespace standin

extern "C" void *qyCalloc(size_t count, size_t size)
{
    size_t total = count * size;
    bool overflows = size != 0 && total / size != count;
    if (countRequest(standin::AllocationRecord::calloc, total) || overflows ||
        total > largestBlock)
        return nullptr;
    void *header = calloc(1, sizeof(BlockHeader) + total);
    if (header == nullptr)
        return nullptr;
    ++live;
    return blockOf(static_cast<BlockHeader *>(header), total, total);
}

extern "C" void *qyRealloc(void *block, size_t size)
{
    if (countRequest(standin::AllocationRecord::realloc, size) || size > largestBlock)
        return nullptr;
    if (block != nullptr)
        return resized(headerOf(block), size);
    void *header = malloc(sizeof(BlockHeader) + size);
    if (header == nullptr)
        return nullptr;
    ++live;
    return blockOf(static_cast<BlockHeader *>(header), size, size);
}

extern "C" void qyFree(void *block)
{
    if (block == nullptr)
        return;
    BlockHeader *header = headerOf(block);
    header->mark = 0;
    --live;
    free(header);
}

void standin::resetAllocatorSeams()
{
    failAllocationRequest(0);
    setAllocationLogging(false);
}
