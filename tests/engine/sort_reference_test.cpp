// The depth sort against the scanning quicksort it must match exchange for exchange: equal keys
// end in the order the scans leave them, which the translucent triangles show.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <random>
#include <vector>

#include "../effects/trail_ring_setup.h"
#include "effects/scenes.h"
#include "engine/transform.h"

using namespace engine;

namespace {

void plainSort(FaceEntry* e, int lo, int hi) {
    int i = lo, j = hi;
    const int32_t pivot = e[(lo + hi) / 2].key;
    do {
        while (e[i].key < pivot) ++i;
        while (e[j].key > pivot) --j;
        if (i <= j) {
            if (i < j) std::swap(e[i], e[j]);
            ++i;
            --j;
        }
    } while (i <= j);
    if (lo < j) plainSort(e, lo, j);
    if (i < hi) plainSort(e, i, hi);
}

MeshFace faceRecords[4096];

// Sorts entries lo..hi of the list both ways; every entry, those outside the range too, must agree.
::testing::AssertionResult sortsAlike(const std::vector<FaceEntry>& list, int lo, int hi) {
    std::vector<FaceEntry> want = list, got = list;
    plainSort(want.data(), lo, hi);
    sortFaces(got.data(), lo, hi);
    for (size_t k = 0; k < list.size(); ++k)
        if (got[k].face != want[k].face || got[k].key != want[k].key)
            return ::testing::AssertionFailure() << "entry " << k << " of " << list.size() << ": face "
                                                 << got[k].face - faceRecords << " key " << got[k].key
                                                 << ", want face " << want[k].face - faceRecords << " key "
                                                 << want[k].key;
    return ::testing::AssertionSuccess();
}

enum class Keys { distinct, fewTies, manyTies, twoValues, allTied, ascending, descending, ascendingTies, extremes };

std::vector<FaceEntry> makeList(int n, Keys kind, std::mt19937& rng) {
    std::vector<FaceEntry> list(static_cast<size_t>(n));
    auto draw = [&](int64_t lo, int64_t hi) { return int32_t(std::uniform_int_distribution<int64_t>(lo, hi)(rng)); };
    for (int k = 0; k < n; ++k) {
        int32_t key = 0;
        switch (kind) {
            case Keys::distinct: key = draw(INT32_MIN, INT32_MAX); break;
            case Keys::fewTies: key = draw(0, 8 * n) << 8 | 4; break;  // as the scenes' lists: a tie here and there
            case Keys::manyTies: key = draw(0, n / 4) << 8; break;
            case Keys::twoValues: key = draw(0, 1) ? 0x1000 : 0x1010; break;
            case Keys::allTied: key = 0x7700; break;
            case Keys::ascending: key = k * 256; break;
            case Keys::descending: key = (n - k) * 256; break;
            case Keys::ascendingTies: key = k / 3 * 256; break;
            case Keys::extremes: key = std::array<int32_t, 5>{INT32_MIN, INT32_MIN + 1, 0, INT32_MAX - 1, INT32_MAX}[rng() % 5]; break;
        }
        list[size_t(k)] = {&faceRecords[k], key};
    }
    return list;
}

// Random lists of every size class, with the small sizes the recursion ends in and the sizes about
// a multiple of the compare width, from no ties to all keys tied.
TEST(SortReference, RandomListsOfEverySizeAndTieRate) {
    std::mt19937 rng(41);
    const int sizes[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,   12,  15,  16,  17,  18,  30,  31,   32,   33,  62,
                         63, 64, 65, 66, 67, 126, 127, 128, 129, 130, 200, 511, 817, 1000, 1500, 2047, 2048};
    const Keys kinds[] = {Keys::distinct,  Keys::fewTies,   Keys::manyTies,   Keys::twoValues,    Keys::allTied,
                          Keys::ascending, Keys::descending, Keys::ascendingTies, Keys::extremes};
    for (int n : sizes)
        for (Keys kind : kinds)
            for (int round = 0; round < (n < 100 ? 40 : 4); ++round)
                ASSERT_TRUE(sortsAlike(makeList(n, kind, rng), 0, n - 1)) << n << " keys, kind " << int(kind);
    // Sizes at random, and ranges that start inside the list.
    for (int round = 0; round < 600; ++round) {
        const int n = 1 + int(rng() % 2048);
        const std::vector<FaceEntry> list = makeList(n, kinds[rng() % std::size(kinds)], rng);
        const int lo = int(rng() % uint32_t(n)), hi = lo + int(rng() % uint32_t(n - lo));
        ASSERT_TRUE(sortsAlike(list, lo, hi)) << lo << ".." << hi << " of " << n;
    }
}

// Longer than the face list: the scanning form itself.
TEST(SortReference, ListsLongerThanTheFaceList) {
    std::mt19937 rng(5);
    for (Keys kind : {Keys::fewTies, Keys::allTied}) {
        const std::vector<FaceEntry> list = makeList(faceListCapacity + 300, kind, rng);
        EXPECT_TRUE(sortsAlike(list, 0, faceListCapacity + 299));
    }
}

// The face lists of the two objects' scenes, as they collect them over their parts.
TEST(SortReference, TheScenesOwnLists) {
    SceneSetup setup;
    ASSERT_TRUE(setup.ok);
    synth::SyncBlock.finaleFlag.store(0.0f);
    int tied = 0;
    for (bool rings : {false, true}) {
        for (int n = 0; n < 24; ++n) {
            frame::partTime = rings ? n * 600 / 24 : 300 + n * 6600 / 24;
            if (rings) {
                effects::drawRingScene();
                beginFaceList(effects::RingScene.ring[0]);
                for (int v = 1; v < 3; ++v) collectFaces(effects::RingScene.ring[v]);
            } else {
                effects::drawTrailScene();
                beginFaceList(effects::TrailScene.torus);
                collectFaces(effects::TrailScene.blob);
            }
            const std::vector<FaceEntry> list(FaceList.entries, FaceList.entries + FaceList.count);
            FaceList.count = 0;
            ASSERT_GT(list.size(), 300u) << n;
            std::vector<int32_t> keys;
            for (const FaceEntry& e : list) keys.push_back(e.key);
            std::sort(keys.begin(), keys.end());
            tied += std::adjacent_find(keys.begin(), keys.end()) != keys.end();
            ASSERT_TRUE(sortsAlike(list, 0, int(list.size()) - 1)) << (rings ? "rings " : "trail ") << n;
        }
    }
    EXPECT_GT(tied, 24);  // most lists hold equal keys
}

}  // namespace
