// The stand-in host's allocator: malloc with a header that keeps the block's
// size and a mark, counted and, on request, logged or made to fail.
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
    size_t size;
    size_t mark;
};

std::atomic<long> live{0};
std::atomic<long> requests{0};
std::atomic<long> failingRequest{0};
std::atomic<bool> logging{false};
std::mutex logLock;
std::vector<standin::AllocationRecord> log;

// Counts one request; true if it is the one that must fail.
bool countRequest(standin::AllocationRecord::Kind kind, size_t size)
{
    long number = ++requests;
    if (logging) {
        std::lock_guard<std::mutex> hold(logLock);
        log.push_back({kind, size});
    }
    long failing = failingRequest;
    return failing != 0 && number == failing;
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

void *blockOf(BlockHeader *header, size_t size)
{
    header->size = size;
    header->mark = blockMark;
    return header + 1;
}

}  // namespace

namespace standin {

long liveBlocks() { return live; }
long allocationRequests() { return requests; }

void failAllocationRequest(long nth)
{
    failingRequest = nth == 0 ? 0 : requests + nth;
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
    char *text = static_cast<char *>(blockOf(static_cast<BlockHeader *>(header), length + 1));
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
        total > (size_t)-1 - sizeof(BlockHeader))
        return nullptr;
    void *header = calloc(1, sizeof(BlockHeader) + total);
    if (header == nullptr)
        return nullptr;
    ++live;
    return blockOf(static_cast<BlockHeader *>(header), total);
}

extern "C" void *qyRealloc(void *block, size_t size)
{
    if (countRequest(standin::AllocationRecord::realloc, size) ||
        size > (size_t)-1 - sizeof(BlockHeader))
        return nullptr;
    BlockHeader *old = block == nullptr ? nullptr : headerOf(block);
    void *header = realloc(old, sizeof(BlockHeader) + size);
    if (header == nullptr)
        return nullptr;
    if (old == nullptr)
        ++live;
    return blockOf(static_cast<BlockHeader *>(header), size);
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
    failingRequest = 0;
    setAllocationLogging(false);
}
