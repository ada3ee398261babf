// Snapshots of the whole machine and the show, taken and restored at a frame boundary (inside
// displayFrame, where the show's call stack is the same every frame): the memory in use (the
// allocator's blocks, the video window, the video memory the mode shows), every device the show
// drives, the card's DRAM, the show's own records and the clock's counts. Restoring one and
// running on gives exactly the frames and samples of a run that never left it.
//
// Memory is kept in 4 KB pages; a page equal to the same page of the snapshot before is shared
// with it rather than copied, so the tables that never change after start-up are held once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace machine::snapshot {

constexpr uint32_t pageBytes = 4096;
constexpr uint64_t defaultBudget = uint64_t{128} << 20;
// The spacing of stored snapshots starts here and doubles as the budget fills, up to the last;
// from there on the oldest make room.
constexpr double firstSpacing = 1.0;
constexpr double widestSpacing = 16.0;

struct Snapshot;
using Handle = std::shared_ptr<const Snapshot>;

// The state now, at a frame boundary (takes the interrupt lock). Pages equal to those of `like`
// are shared with it. Throws std::bad_alloc when memory runs out.
Handle take(const Snapshot* like = nullptr);
// Puts the state back, with the interrupt lock held. A realtime caller holds the card first.
void restore(const Snapshot& snapshot);
// The show time of the frame it was taken at, and that frame's number.
double seconds(const Snapshot& snapshot);
uint64_t frame(const Snapshot& snapshot);

// The store the clock keeps while the show plays or runs ahead (off until enabled).
void enable(uint64_t budget = defaultBudget);
bool enabled();
// At the start of displayFrame: keeps a snapshot of this frame when the spacing says one is due.
void atFrame();
// The stored snapshot latest at or before `seconds` (within a tolerance), or the earliest one
// when `orEarliest`; nullptr when there is none.
Handle latestAtOrBefore(double seconds, bool orEarliest = false);
// The restore of a stored snapshot: the next one taken shares its pages.
void restoreStored(const Handle& snapshot);

struct Figures {
    size_t stored = 0;
    uint64_t bytes = 0;    // pages and records held by every snapshot alive
    uint64_t budget = 0;
    double spacing = 0.0;  // seconds between stored snapshots
    uint64_t taken = 0;
    uint64_t dropped = 0;  // thinned out, or the oldest making room
    double lastTakeMs = 0.0;
    double longestTakeMs = 0.0;
    double totalTakeMs = 0.0;
};
Figures figures();

// Off, nothing stored: the load state.
void reset();

}  // namespace machine::snapshot
