// The memory of the virtual PC: the first megabyte as one array (conventional memory below 640 KB,
// the video window at A000h) and extended memory as aligned heap blocks, both with a size.
#pragma once

#include <cstdint>
#include <vector>

namespace machine::memory {

constexpr uint32_t lowMemorySize = 0x100000;
// Free conventional memory: what DOS and the loaded program leave of the first 640 KB.
constexpr uint32_t conventionalFirst = 0x10000;
constexpr uint32_t conventionalEnd = 0xA0000;
constexpr uint32_t defaultExtendedKb = 64 * 1024;

// The first megabyte; physical address p is lowMemory()[p].
uint8_t* lowMemory();

// Sizes of the two pools; forgets every block handed out (start-up and tests).
void configure(uint32_t conventionalBytes, uint64_t extendedBytes);
// What new blocks are filled with (their contents are undefined to the show; tests fill them with
// a pattern to see what the show clears itself).
void setFillByte(uint8_t value);

// No blocks, default sizes, the first megabyte zeroed: the load state.
void reset();

uint32_t conventionalFree();

// A stretch of memory the show has been given: the blocks of both pools, in the order taken.
struct Region {
    uint8_t* address;
    uint64_t bytes;
};
// Blocks are never given back during a run (only the DMA buffer at its exit), so the list only grows.
void blocksInUse(std::vector<Region>& out);
uint64_t extendedFree();

}  // namespace machine::memory
