#include "machine/snapshot.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/dma.h"
#include "machine/gf1.h"
#include "machine/memory.h"
#include "machine/pic.h"
#include "machine/vesa.h"
#include "platform/platform.h"

namespace machine::snapshot {

namespace {

// The show's records, as it declared them.
struct ShowState {
    const platform::StateRegion* regions = nullptr;
    int count = 0;
};
ShowState showState;

// Bytes of every page alive, whichever snapshots share it.
std::atomic<uint64_t> pageBytesHeld{0};

struct Page {
    uint8_t bytes[pageBytes];
    Page() { pageBytesHeld.fetch_add(pageBytes); }
    ~Page() { pageBytesHeld.fetch_sub(pageBytes); }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
};

// One stretch of memory, page by page.
struct Area {
    uint8_t* address = nullptr;
    uint64_t bytes = 0;
    std::vector<std::shared_ptr<const Page>> pages;
};

struct Stretch {
    uint8_t* address;
    uint64_t bytes;
    bool shared;  // the interrupt context writes it: copied with the interrupt lock held
};

// What a snapshot copies as memory, in a fixed order: the allocator's blocks, the card's windows
// and shown video memory, the sound card's DRAM, the show's records.
void collect(std::vector<Stretch>& out) {
    out.clear();
    static std::vector<memory::Region> blocks;
    blocks.clear();
    memory::blocksInUse(blocks);
    // The interrupt context writes conventional memory (the DMA buffer), never extended memory,
    // which holds most of what the frames draw.
    const uint8_t* low = memory::lowMemory();
    for (const memory::Region& r : blocks)
        out.push_back({r.address, r.bytes, r.address >= low && r.address < low + memory::lowMemorySize});
    static std::vector<vesa::Span> video;
    video.clear();
    vesa::memoryInUse(video);
    for (const vesa::Span& s : video) out.push_back({s.address, s.bytes, false});
    out.push_back({gf1::dram(), gf1::dramSize, true});
    for (int i = 0; i < showState.count; ++i)
        out.push_back({static_cast<uint8_t*>(showState.regions[i].address), showState.regions[i].bytes, true});
}

}  // namespace

struct Snapshot {
    double seconds = 0.0;
    uint64_t frame = 0;
    std::vector<Area> areas;
    gf1::Gf1State gf1;
    pic::PicState pic;
    dma::DmaState dma;
    vesa::Registers vesa;
    clock::Position clock;
};

namespace {

using Steady = std::chrono::steady_clock;

struct StoreRecord {
    bool on = false;
    uint64_t budget = defaultBudget;
    double spacing = firstSpacing;
    std::vector<Handle> list;  // by show time
    std::weak_ptr<const Snapshot> like;  // the last taken or restored: the next one shares its pages
    double lastTry = -1.0;  // a snapshot that found no room is not tried again for a spacing
    uint64_t taken = 0;
    uint64_t dropped = 0;
    double lastTakeMs = 0.0;
    double longestTakeMs = 0.0;
    double totalTakeMs = 0.0;
};

StoreRecord store;

// Two stored moments closer than this are one (a frame at 1,000 fps is 1 ms).
constexpr double sameMoment = 0.0005;

// Records of a snapshot besides its pages.
uint64_t recordBytes(const Snapshot& s) {
    uint64_t bytes = sizeof s;
    for (const Area& a : s.areas) bytes += sizeof a + a.pages.size() * sizeof(a.pages[0]);
    return bytes;
}

uint64_t heldBytes() {
    uint64_t bytes = pageBytesHeld.load();
    for (const Handle& h : store.list) bytes += recordBytes(*h);
    return bytes;
}

// Every second snapshot goes and the spacing doubles; false when that cannot help any more.
bool thin() {
    if (store.list.size() <= 2 || store.spacing >= widestSpacing) return false;
    store.spacing *= 2.0;
    std::vector<Handle> kept;
    for (const Handle& h : store.list) {
        // Snapshots are taken a spacing apart at least; a frame's worth of tolerance keeps realtime
        // moments, which fall between frames of the offline grid, on the new grid.
        if (kept.empty() || h->seconds - kept.back()->seconds >= store.spacing - 0.05) kept.push_back(h);
        else ++store.dropped;
    }
    store.list.swap(kept);
    return true;
}

// Within the budget again: thinner, then without the oldest.
void fit() {
    while (!store.list.empty() && heldBytes() > store.budget) {
        if (thin()) continue;
        store.list.erase(store.list.begin());
        ++store.dropped;
    }
}

}  // namespace

namespace {

void copyArea(Area& a, const Stretch& from, const Area* before) {
    a.address = from.address;
    a.bytes = from.bytes;
    const size_t count = static_cast<size_t>((a.bytes + pageBytes - 1) / pageBytes);
    a.pages.resize(count);
    if (before && (before->address != a.address || before->bytes != a.bytes)) before = nullptr;
    for (size_t p = 0; p < count; ++p) {
        const uint8_t* bytes = a.address + p * pageBytes;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(pageBytes, a.bytes - p * pageBytes));
        if (before && std::memcmp(before->pages[p]->bytes, bytes, n) == 0) {
            a.pages[p] = before->pages[p];
            continue;
        }
        auto page = std::make_shared<Page>();
        std::memcpy(page->bytes, bytes, n);
        a.pages[p] = std::move(page);
    }
}

}  // namespace

Handle take(const Snapshot* like) {
    static std::vector<Stretch> stretches;
    collect(stretches);
    auto s = std::make_shared<Snapshot>();
    s->areas.resize(stretches.size());
    auto before = [&](size_t i) { return like && i < like->areas.size() ? &like->areas[i] : nullptr; };
    // The foreground's own memory first, then what the interrupt context shares, under its lock
    // (the realtime audio thread waits only for that part).
    for (size_t i = 0; i < stretches.size(); ++i)
        if (!stretches[i].shared) copyArea(s->areas[i], stretches[i], before(i));
    cpu::DeviceLock lock;
    for (size_t i = 0; i < stretches.size(); ++i)
        if (stretches[i].shared) copyArea(s->areas[i], stretches[i], before(i));
    s->seconds = clock::showTime();
    s->frame = clock::framesDisplayed();
    s->gf1 = gf1::state;
    s->pic = pic::state;
    s->dma = dma::state;
    s->vesa = vesa::registers();
    s->clock = clock::position();
    return s;
}

void restore(const Snapshot& s) {
    cpu::DeviceLock lock;
    // Blocks are never given back during a run: every address still belongs to the show.
    for (const Area& a : s.areas)
        for (size_t p = 0; p < a.pages.size(); ++p)
            std::memcpy(a.address + p * pageBytes, a.pages[p]->bytes,
                        static_cast<size_t>(std::min<uint64_t>(pageBytes, a.bytes - p * pageBytes)));
    gf1::state = s.gf1;
    pic::state = s.pic;
    dma::state = s.dma;
    vesa::setRegisters(s.vesa);
    clock::setPosition(s.clock);
}

double seconds(const Snapshot& s) { return s.seconds; }
uint64_t frame(const Snapshot& s) { return s.frame; }

void enable(uint64_t budget) {
    store.on = true;
    store.budget = budget;
    fit();
}

bool enabled() { return store.on; }

void atFrame() {
    if (!store.on) return;
    const double now = clock::showTime();
    auto after = std::upper_bound(store.list.begin(), store.list.end(), now + sameMoment,
                                  [](double t, const Handle& h) { return t < h->seconds; });
    if (after != store.list.begin() && now - (*std::prev(after))->seconds < store.spacing - sameMoment) return;
    if (store.lastTry >= 0.0 && now >= store.lastTry && now - store.lastTry < store.spacing - sameMoment) return;
    store.lastTry = now;
    const auto begun = Steady::now();
    try {
        const Handle like = store.like.lock();
        Handle s = take(like.get());
        store.list.insert(after, s);
        store.like = s;
        ++store.taken;
    } catch (const std::bad_alloc&) {
        // No room for it at all: the oldest make room for the next one; the show goes on.
        if (!store.list.empty()) {
            store.list.erase(store.list.begin());
            ++store.dropped;
        }
    }
    fit();
    store.lastTakeMs = std::chrono::duration<double, std::milli>(Steady::now() - begun).count();
    store.longestTakeMs = std::max(store.longestTakeMs, store.lastTakeMs);
    store.totalTakeMs += store.lastTakeMs;
}

Handle latestAtOrBefore(double seconds, bool orEarliest) {
    Handle best;
    for (const Handle& h : store.list) {
        if (h->seconds > seconds + sameMoment) break;
        best = h;
    }
    if (!best && orEarliest && !store.list.empty()) best = store.list.front();
    return best;
}

void restoreStored(const Handle& snapshot) {
    restore(*snapshot);
    store.like = snapshot;
}

Figures figures() {
    Figures f;
    f.stored = store.list.size();
    f.bytes = heldBytes();
    f.budget = store.budget;
    f.spacing = store.spacing;
    f.taken = store.taken;
    f.dropped = store.dropped;
    f.lastTakeMs = store.lastTakeMs;
    f.longestTakeMs = store.longestTakeMs;
    f.totalTakeMs = store.totalTakeMs;
    return f;
}

void reset() {
    store = StoreRecord{};
    showState = ShowState{};
}

}  // namespace machine::snapshot

void platform::declareShowState(const StateRegion* regions, int count) {
    machine::snapshot::showState = {regions, count};
}
