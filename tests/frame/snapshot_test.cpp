// Snapshots of the machine and the show on the offline clock: taken at a frame, run on, restored
// and run again, they give the same frames and samples; seeks through the clock land on the frame
// of a straight run; the store keeps within its budget.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "frame/main.h"
#include "machine/clock.h"
#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/output.h"
#include "machine/snapshot.h"
#include "platform/platform.h"
#include "tests/support/hash.h"
#include "video/video.h"

namespace {

using support::hashBytes;

uint64_t pictureHash(const machine::Frame& f) {
    const machine::vesa::Display& d = f.display();
    const size_t row = size_t(d.width) * size_t(d.bitsPerPixel / 8);
    uint64_t h = 0xcbf29ce484222325ull;
    for (int y = 0; y < d.height; ++y) h = hashBytes(d.pixels + size_t(y) * d.bytesPerLine, row, h);
    return h;
}

// Per frame number: the picture and the sound the card played for it.
struct Seen {
    uint64_t picture = 0;
    uint64_t sound = 0;
    bool operator==(const Seen&) const = default;
};

// Records what the offline clock shows, and runs `step` after every frame (at the frame's end,
// inside displayFrame: where snapshots are taken and restored).
struct Watcher : machine::Output {
    std::function<void(uint64_t frames)> step;
    std::function<void(uint64_t number, const Seen&)> seen;
    uint64_t number = 0;
    Seen current;
    void frame(const machine::Frame& f) override {
        number = f.number;
        current.picture = pictureHash(f);
    }
    void sound(const int16_t* s, int count) override {
        current.sound = hashBytes(reinterpret_cast<const uint8_t*>(s), sizeof(int16_t) * size_t(count));
        if (seen) seen(number, current);
    }
    void advanced(uint64_t frames, double) override {
        if (step) step(frames);
    }
};

// The show on the offline clock with the watcher, until it leaves.
void runShow(Watcher& watcher, bool snapshots, uint64_t budget = machine::snapshot::defaultBudget) {
    machine::dos::setExitHandler(machine::dos::throwingExitHandler);
    machine::buildTestMachine();
    frame::resetShow();
    if (snapshots) machine::snapshot::enable(budget);
    machine::addOutput(&watcher);
    try {
        frame::runShow();
    } catch (const machine::dos::ExitCalled& e) {
        EXPECT_EQ(e.status, 0);
    }
    machine::dos::setExitHandler(nullptr);
}

}  // namespace

// At moments in every part (the order the soundtrack plays them: part 1, 3, 0, 3, 0, 1, 4, 1, 2,
// 1, 2), the frame count chosen so that the runs straddle part changes too: a snapshot, N frames,
// the restore, the same N frames again.
TEST(Snapshot, RestoredAndRunOnGivesTheSameFramesAndSamples) {
    struct Moment {
        double seconds;
        int frames;
    };
    const Moment moments[] = {
        {0.05, 20},    {5.0, 40},    {13.5, 30},  {20.0, 25},  {28.4, 30},  {40.0, 60},  {57.4, 20},
        {108.9, 30},   {112.0, 40},  {139.9, 20}, {160.0, 45}, {179.9, 30}, {214.8, 25}, {255.0, 60},
    };
    size_t next = 0;
    machine::snapshot::Handle saved;
    std::vector<Seen> first, second;
    bool again = false;
    uint64_t from = 0;
    int compared = 0;
    Watcher w;
    w.seen = [&](uint64_t, const Seen& s) {
        if (saved) (again ? second : first).push_back(s);
    };
    w.step = [&](uint64_t frames) {
        if (!saved) {
            if (next < std::size(moments) && frames == uint64_t(moments[next].seconds * 60)) {
                saved = machine::snapshot::take();
                from = frames;
                first.clear();
                second.clear();
                again = false;
            }
            return;
        }
        if (frames != from + uint64_t(moments[next].frames)) return;
        if (!again) {
            machine::snapshot::restore(*saved);
            EXPECT_EQ(machine::clock::framesDisplayed(), from);
            again = true;
            return;
        }
        EXPECT_EQ(first.size(), size_t(moments[next].frames));
        EXPECT_TRUE(first == second) << "at " << moments[next].seconds << " s";
        ++compared;
        saved.reset();
        ++next;
    };
    runShow(w, false);
    EXPECT_EQ(compared, int(std::size(moments)));
    machine::resetMachine();
}

// Seeks through the clock, as the window asks for them: back to a stored moment, forward to one
// stored while passing, past everything stored, and a short way on from where the show is. The
// frames after each are those of a straight run at the same numbers.
TEST(Snapshot, SeeksLandOnTheFramesOfAStraightRun) {
    std::map<uint64_t, Seen> straight;
    {
        Watcher w;
        w.seen = [&](uint64_t n, const Seen& s) {
            if (n >= 1200) straight[n] = s;
        };
        w.step = [](uint64_t frames) {
            if (frames == 4500) machine::keyboard::pressEsc();
        };
        runShow(w, false);
    }

    struct Seek {
        uint64_t atFrame;  // asked for after this frame
        double to;
        uint64_t lands;    // the first frame shown after it
    };
    const Seek seeks[] = {{3600, 20.5, 1230}, {1500, 40.25, 2415}, {2500, 70.0, 4200}, {4230, 70.9, 4254}};
    size_t next = 0;
    int landing = 0;  // frames seen until the one a seek lands on: the one shown before it is served
    std::vector<uint64_t> landed;
    size_t compared = 0;
    Watcher w;
    w.seen = [&](uint64_t n, const Seen& s) {
        if (landing > 0 && --landing == 0) landed.push_back(n);
        if (n < 1200) return;
        ASSERT_TRUE(straight.count(n)) << n;
        EXPECT_TRUE(straight[n] == s) << "frame " << n;
        ++compared;
    };
    w.step = [&](uint64_t frames) {
        if (next < std::size(seeks) && frames == seeks[next].atFrame + 1 && landing == 0) {
            machine::clock::requestSeek(seeks[next].to);
            landing = 2;
            ++next;
        } else if (next == std::size(seeks) && landing == 0 && frames > 4300) {
            machine::keyboard::pressEsc();
        }
    };
    runShow(w, true);
    ASSERT_EQ(landed.size(), std::size(seeks));
    for (size_t i = 0; i < std::size(seeks); ++i) EXPECT_EQ(landed[i], seeks[i].lands) << "seek " << i;
    EXPECT_EQ(machine::clock::seekFigures().seeks, std::size(seeks));
    EXPECT_GT(compared, 2800u);
    machine::resetMachine();
}

// A budget that holds a few snapshots thins them out to a wider spacing and then drops the
// oldest; one too small for any stores nothing. Either way the show plays on to its end.
TEST(Snapshot, StoreKeepsWithinItsBudget) {
    for (uint64_t budget : {uint64_t{24} << 20, uint64_t{1} << 20}) {
        SCOPED_TRACE(budget);
        uint64_t frames = 0;
        Watcher w;
        w.step = [&](uint64_t n) {
            frames = n;
            const machine::snapshot::Figures f = machine::snapshot::figures();
            ASSERT_LE(f.bytes, budget + 8 * machine::snapshot::pageBytes) << "at frame " << n;
        };
        runShow(w, true, budget);
        EXPECT_EQ(frames, 15390u);
        const machine::snapshot::Figures f = machine::snapshot::figures();
        EXPECT_GT(f.taken, 0u);
        EXPECT_GT(f.dropped, 0u);
        if (budget > (uint64_t{8} << 20)) {
            EXPECT_GE(f.stored, 2u);
            EXPECT_GT(f.spacing, machine::snapshot::firstSpacing);
        }
        machine::resetMachine();
    }
}

// The part schedule the show gives the window is the one its soundtrack plays.
TEST(Snapshot, PartScheduleIsTheSoundtracks) {
    std::vector<platform::PartStart> changes;
    frame::runTimeline(
        [](const frame::TimelineTick& t, void* context) {
            auto& list = *static_cast<std::vector<platform::PartStart>*>(context);
            const int part = int(t.currentPart);
            if (list.empty() || list.back().part != part) list.push_back({double(t.sample) / 44100, part});
            return true;
        },
        &changes);
    // The single tick of part 0 at the very start is no part of its own.
    ASSERT_GT(changes.size(), 2u);
    ASSERT_LT(changes[1].seconds, 0.1);
    changes.erase(changes.begin());
    changes.front().seconds = 0.0;
    int count = 0;
    const platform::PartStart* schedule = platform::partSchedule(count);
    ASSERT_EQ(size_t(count), changes.size());
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(schedule[i].part, changes[size_t(i)].part) << i;
        EXPECT_DOUBLE_EQ(schedule[i].seconds, changes[size_t(i)].seconds) << i;
    }
    frame::resetShow();
}
