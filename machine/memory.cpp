/*
 * Hands out memory from two pools that share one record: ranges of a static first megabyte,
 * tracked by offset, and heap blocks charged against a size limit. A general request tries the
 * conventional pool first and falls back to the extended one. Only conventional blocks can be
 * released singly; heap blocks live until the record is replaced.
 */
#include "machine/memory.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace machine::memory {

namespace {

struct Block {
    uint32_t offset;
    uint32_t size;
};

// The blocks come from aligned_alloc, so they must go back through free, not delete.
struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
};

// The extended blocks go with the record, when it is reset or at process end.
struct MemoryRecord {
    uint32_t conventionalLimit = conventionalEnd;
    uint64_t extendedSize = uint64_t{defaultExtendedKb} * 1024;
    uint64_t extendedUsed = 0;
    uint8_t fill = 0;
    std::vector<Block> conventional;  // sorted by offset
    std::vector<std::unique_ptr<void, FreeBlock>> extended;
    std::vector<uint64_t> extendedSizes;  // of the blocks above, rounded
};

// Page alignment makes an aligned offset an aligned pointer too, for alignments up to 4096.
alignas(4096) uint8_t lowMemoryArray[lowMemorySize];
MemoryRecord state;

// Works for powers of two only: 10064h with alignment 64 gives 10080h.
uint32_t alignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// First fit between the blocks in use.
void* takeConventional(uint32_t size, uint32_t alignment) {
    if (alignment < 16 || (alignment & (alignment - 1)) != 0) return nullptr;
    if (size == 0) size = 1;
    uint32_t candidate = alignUp(conventionalFirst, alignment);
    size_t at = 0;
    // The last pass, with at equal to the block count, tests the gap up to the limit. With one
    // block of 100 bytes at 10000h, the next candidate at alignment 64 is 10080h.
    for (; at <= state.conventional.size(); ++at) {
        uint32_t gapEnd = at < state.conventional.size() ? state.conventional[at].offset : state.conventionalLimit;
        // Aligning can push the candidate past the gap's end, where the unsigned difference would
        // wrap to a huge size; hence the comparison first.
        if (candidate <= gapEnd && gapEnd - candidate >= size) break;
        if (at == state.conventional.size()) return nullptr;
        const Block& b = state.conventional[at];
        candidate = alignUp(b.offset + b.size, alignment);
    }
    // Inserting at the gap's index keeps the list sorted, which the search relies on.
    state.conventional.insert(state.conventional.begin() + static_cast<std::ptrdiff_t>(at), Block{candidate, size});
    std::memset(lowMemoryArray + candidate, state.fill, size);
    return lowMemoryArray + candidate;
}

// General blocks start on a cache line (more than the 32 bytes promised): the frames are copied
// into the page-aligned video window, and block copies between buffers aligned differently run
// several times slower on some processors.
constexpr uint32_t blockAlignment = 64;

void* takeExtended(uint32_t size) {
    // The sum is 64-bit, so sizes near 4 GB do not wrap. A request for 100 bytes is charged as
    // 128.
    uint64_t rounded = (uint64_t{size} + blockAlignment - 1) & ~uint64_t{blockAlignment - 1};
    if (rounded == 0) rounded = blockAlignment;
    if (rounded > state.extendedSize - state.extendedUsed) return nullptr;
    void* block = std::aligned_alloc(blockAlignment, rounded);
    if (!block) return nullptr;
    std::memset(block, state.fill, rounded);
    state.extendedUsed += rounded;
    state.extended.emplace_back(block);
    state.extendedSizes.push_back(rounded);
    return block;
}

}  // namespace

uint8_t* lowMemory() { return lowMemoryArray; }

// Replacing the record frees the extended blocks, so pointers to them become invalid. The fill
// byte is carried over, and the first megabyte keeps its contents.
void configure(uint32_t conventionalBytes, uint64_t extendedBytes) {
    const uint8_t fill = state.fill;
    state = MemoryRecord{};
    state.fill = fill;
    uint32_t room = conventionalEnd - conventionalFirst;
    state.conventionalLimit = conventionalFirst + (conventionalBytes < room ? conventionalBytes : room);
    state.extendedSize = extendedBytes;
    state.extendedUsed = 0;
}

void setFillByte(uint8_t value) { state.fill = value; }

void reset() {
    state = MemoryRecord{};
    std::memset(lowMemoryArray, 0, lowMemorySize);
}

// Alignment gaps count as free, so a single request for this amount can still fail.
uint32_t conventionalFree() {
    uint32_t used = 0;
    for (const Block& b : state.conventional) used += b.size;
    return state.conventionalLimit - conventionalFirst - used;
}

uint64_t extendedFree() { return state.extendedSize - state.extendedUsed; }

void blocksInUse(std::vector<Region>& out) {
    for (const Block& b : state.conventional) out.push_back({lowMemoryArray + b.offset, b.size});
    for (size_t i = 0; i < state.extended.size(); ++i)
        out.push_back({static_cast<uint8_t*>(state.extended[i].get()), state.extendedSizes[i]});
}

}  // namespace machine::memory

namespace platform {

using namespace machine::memory;

void* allocate(uint32_t size) {
    if (void* block = takeConventional(size, blockAlignment)) return block;
    return takeExtended(size);
}

void* allocateExtended(uint32_t size) { return takeExtended(size); }

void* allocateConventional(uint32_t size, uint32_t alignment) { return takeConventional(size, alignment); }

// Pointers outside the first megabyte, or not at the start of a block, are ignored.
void releaseConventional(void* block) {
    auto* p = static_cast<uint8_t*>(block);
    if (p < lowMemoryArray || p >= lowMemoryArray + lowMemorySize) return;
    uint32_t offset = static_cast<uint32_t>(p - lowMemoryArray);
    for (auto it = state.conventional.begin(); it != state.conventional.end(); ++it) {
        if (it->offset == offset) {
            state.conventional.erase(it);
            return;
        }
    }
}

uint32_t physicalAddress(const void* conventional) {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(conventional) - lowMemoryArray);
}

void* physicalPointer(uint32_t physical) {
    return physical < lowMemorySize ? lowMemoryArray + physical : nullptr;
}

}  // namespace platform
