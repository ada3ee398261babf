#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "engine/glowline.h"
#include "video/video.h"

using namespace engine;

namespace {

constexpr int guard = 4096;

// A frame with guard bytes on both sides, installed as the work buffer.
struct Frame {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(video::frameBytes + 2 * guard, 0);
    Frame() { video::WorkBuffer = bytes.data() + guard; }
    uint8_t* at(int x, int y) { return video::WorkBuffer + y * video::frameStride + x * video::pixelBytes; }
    uint8_t blue(int x, int y) { return at(x, y)[0]; }
    uint8_t green(int x, int y) { return at(x, y)[1]; }
    uint8_t red(int x, int y) { return at(x, y)[2]; }
    bool blank() {
        for (uint8_t b : bytes) if (b) return false;
        return true;
    }
    bool guardsClean() {
        for (int i = 0; i < guard; ++i)
            if (bytes[i] || bytes[bytes.size() - 1 - i]) return false;
        return true;
    }
};

// Cross profile: blue 2. Slope profile k: green 2, and red 2 for profile 16 only.
GlowBrush markerBrush() {
    GlowBrush b{};
    for (int i = 0; i < 6; ++i) {
        b.profile[crossProfile][i] = 0x000002;
        for (int k = 0; k <= 16; ++k) b.profile[k][i] = k == 16 ? 0x020000 : 0x000200;
    }
    return b;
}

}  // namespace

TEST(GlowLine, HorizontalLineStampsFiveTimesWithProfileZero) {
    Frame f;
    GlowBrush b = markerBrush();
    drawGlowLine(b, 10, 20, 15, 20);
    // Row strips on row 23 overlap: stamps at x = 10..14 cover columns x..x + 5.
    const int overlap[] = {1, 2, 3, 4, 5, 5, 4, 3, 2, 1};
    for (int c = 0; c < 320; ++c) {
        int expected = c >= 10 && c < 20 ? 2 * overlap[c - 10] : 0;
        EXPECT_EQ(f.green(c, 23), expected) << "column " << c;
    }
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            bool columnStrip = x >= 13 && x <= 17 && y >= 20 && y <= 25;
            ASSERT_EQ(f.blue(x, y), columnStrip ? 2 : 0) << x << "," << y;
            if (y != 23) {
                ASSERT_EQ(f.green(x, y), 0) << x << "," << y;
            }
        }
}

TEST(GlowLine, ProfilePositionsRunDownAndRight) {
    Frame f;
    GlowBrush b{};
    for (int i = 0; i < 6; ++i) {
        b.profile[crossProfile][i] = uint32_t(2 * (i + 1));    // blue
        b.profile[0][i] = uint32_t(2 * (i + 1)) << 8;          // green
    }
    drawGlowLine(b, 100, 50, 101, 50);  // one stamp
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(f.blue(103, 50 + i), 2 * (i + 1));
        EXPECT_EQ(f.green(100 + i, 53), 2 * (i + 1));
    }
}

TEST(GlowLine, DiagonalRunsAlongYWithProfileSixteen) {
    Frame f;
    GlowBrush b = markerBrush();
    drawGlowLine(b, 0, 0, 4, 4);
    std::set<std::pair<int, int>> expected;
    for (int s = 0; s < 4; ++s)
        for (int j = 0; j < 6; ++j) expected.insert({s + 3, s + j});
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            bool hit = f.red(x, y) != 0;
            EXPECT_EQ(hit, expected.count({x, y}) == 1) << x << "," << y;
        }
    // Along y the cross profile goes on the row strips.
    EXPECT_EQ(f.blue(0, 3), 2);
    EXPECT_EQ(f.green(5, 5), 0);
}

TEST(GlowLine, EndPointOrderDoesNotMatter) {
    GlowBrush b = markerBrush();
    const int lines[][4] = {{10, 20, 40, 27}, {200, 30, 150, 90}, {5, 200, 9, 100}, {300, 10, 20, 11},
                            {50, 50, 80, 20}, {60, 60, 61, 140}, {-20, 100, 330, 120}, {100, -30, 90, 250}};
    for (auto& l : lines) {
        Frame a;
        drawGlowLineClipped(b, l[0], l[1], l[2], l[3]);
        std::vector<uint8_t> forward = a.bytes;
        Frame c;
        drawGlowLineClipped(b, l[2], l[3], l[0], l[1]);
        EXPECT_EQ(forward, c.bytes) << l[0] << "," << l[1] << " to " << l[2] << "," << l[3];
    }
}

TEST(GlowLine, NothingForEqualEndPoints) {
    Frame f;
    GlowBrush b = markerBrush();
    drawGlowLine(b, 77, 88, 77, 88);
    drawGlowLineClipped(b, 77, 88, 77, 88);
    EXPECT_TRUE(f.blank());
}

TEST(GlowLine, ClippedStampLimits) {
    GlowBrush b = markerBrush();
    const struct { int x, y; bool drawn; } cases[] = {
        {313, 100, true}, {100, 233, true}, {314, 100, false}, {100, 234, false},
        {-1, 100, false}, {100, -1, false}, {0, 0, true}, {313, 233, true},
    };
    for (auto c : cases) {
        Frame f;
        drawGlowLineClipped(b, c.x, c.y, c.x + 1, c.y);  // a single stamp at the corner
        EXPECT_EQ(!f.blank(), c.drawn) << c.x << "," << c.y;
        EXPECT_TRUE(f.guardsClean());
    }
}

TEST(GlowLine, UnclippedLineOutsideTheFrameStaysInside) {
    Frame f;
    GlowBrush b = markerBrush();
    drawGlowLine(b, -50, -40, 400, 300);
    EXPECT_TRUE(f.guardsClean());
    EXPECT_FALSE(f.blank());
}

TEST(GlowLine, SaturatingAddOfWholePixel) {
    const struct { uint8_t channel, add, result; } cases[] = {{200, 100, 254}, {201, 40, 240}, {0, 46, 46},
                                                             {255, 0, 254}, {128, 128, 254}, {127, 126, 252}};
    for (auto c : cases) {
        uint8_t px[8] = {c.channel, c.channel, c.channel, 0xFF, 0xFF, 0, 0, 0};
        addSaturatedPixel(px, uint32_t(c.add) * 0x010101u);
        EXPECT_EQ(px[0], c.result);
        EXPECT_EQ(px[1], c.result);
        EXPECT_EQ(px[2], c.result);
        EXPECT_EQ(px[3], 0xFE);  // the byte after the colour bytes loses its lowest bit only
        EXPECT_EQ(px[4], 0xFF);
    }
}

// The word form that builds without a vector unit use gives what the vector unit's add gives, for
// added bytes that are even, odd or saturated at 255 (the lines add sums that saturate).
TEST(GlowLine, PortableWordAddEqualsTheVectorAdd) {
    std::mt19937 rng(3);
    const uint8_t picks[] = {0, 2, 126, 254, 255, 1, 127, 253};
    for (int n = 0; n < 20000; ++n) {
        const uint32_t d = uint32_t(rng());
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b) v |= uint32_t(n % 2 ? picks[rng() % 8] : uint8_t(rng())) << (8 * b);
        uint8_t px[4];
        std::memcpy(px, &d, 4);
        addSaturatedPixel(px, v);
        uint32_t vector;
        std::memcpy(&vector, px, 4);
        ASSERT_EQ(addSaturatedWord(d, v), vector) << std::hex << d << " + " << v;
    }
}

// The row strip of a stamp with corner (147, 97) ends at pixel (152, 100); the word written there
// also clears the lowest bit of the byte after it: the fourth byte in 4-byte frames, the blue of the
// pixel to the right in 3-byte frames. Nothing beyond that byte changes.
TEST(GlowLine, ByteAfterThePixelLosesItsLowestBit) {
    Frame f;
    for (int i = 0; i < 8; ++i) f.at(152, 100)[i] = 0x55;
    GlowBrush b{};
    b.profile[0][5] = 0x020202;  // only the last pixel of the row strip
    drawGlowLine(b, 147, 97, 148, 97);
    EXPECT_EQ(f.blue(152, 100), 0x56);
    EXPECT_EQ(f.red(152, 100), 0x56);
    EXPECT_EQ(f.at(152, 100)[3], 0x54);
    EXPECT_EQ(f.at(152, 100)[4], 0x55);
    EXPECT_EQ(f.blue(153, 100), video::pixelBytes == 3 ? 0x54 : 0x55);
}

namespace {

// The stepping and the stamp exactly as described, pixel by pixel, as a reference.
void referenceLine(const GlowBrush& b, int x0, int y0, int x1, int y1, bool clipped) {
    auto px = [](int x, int y) { return video::WorkBuffer + y * video::frameStride + x * video::pixelBytes; };
    auto stampAt = [&](int x, int y, const uint32_t* column, const uint32_t* row) {
        if (clipped && !(x >= 0 && x < 314 && y >= 0 && y < 234)) return;
        for (int i = 0; i < 6; ++i) addSaturatedPixel(px(x + 3, y + i), column[i]);
        for (int i = 0; i < 6; ++i) addSaturatedPixel(px(x + i, y + 3), row[i]);
    };
    int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    if (dx > dy) {
        if (x0 > x1) std::swap(x0, x1), std::swap(y0, y1);
        int minor = y1 >= y0 ? 1 : -1, e = -(dx / 2), y = y0;
        for (int x = x0; x < x1; ++x) {
            stampAt(x, y, b.profile[crossProfile], b.profile[16 * dy / dx]);
            e += dy;
            if (e >= 0) y += minor, e -= dx;
        }
    } else {
        if (y0 > y1) std::swap(x0, x1), std::swap(y0, y1);
        int minor = x1 >= x0 ? 1 : -1, e = -(dy / 2), x = x0;
        for (int y = y0; y < y1; ++y) {
            stampAt(x, y, b.profile[dy ? 16 * dx / dy : 0], b.profile[crossProfile]);
            e += dx;
            if (e >= 0) x += minor, e -= dy;
        }
    }
}

}  // namespace

// Random lines, most of them reaching far outside, drawn on a random picture: the drawers give
// the reference's bytes, with the brush and with it prepared as a pen, and nothing outside the
// frame changes.
TEST(GlowLine, MatchesTheStampByStampReference) {
    GlowBrush b{};
    uint32_t seed = 12345;
    auto next = [&](int range) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(range));
    };
    for (int p = 0; p < 32; ++p)
        for (int i = 0; i < 6; ++i) b.profile[p][i] = uint32_t(next(1 << 24)) & 0xFEFEFEu;
    // Zero profiles, as the brushes' flattest one is: an add of zero still clears the lowest bits.
    for (int p = 0; p < 31; p += 5)
        for (int i = 0; i < 6; ++i) b.profile[p][i] = 0;
    GlowPen pen;
    prepareGlowPen(pen, b);
    Frame got, want, penGot;
    uint8_t* gotFrame = got.bytes.data() + guard;
    uint8_t* wantFrame = want.bytes.data() + guard;
    uint8_t* penFrame = penGot.bytes.data() + guard;
    for (int i = 0; i < video::frameBytes; ++i) gotFrame[i] = wantFrame[i] = penFrame[i] = uint8_t(next(256));
    // Long lines, then short ones as the objects' nets and waves have them (a few to some 40
    // stamps, every slope), inside and across the stamp limits.
    for (int l = 0; l < 6000; ++l) {
        bool clipped = l % 4 != 0;
        int span = clipped ? 1400 : 0;
        int x0, y0, x1, y1;
        if (l >= 3000) {
            const int length = 1 + next(l % 3 == 0 ? 40 : 12);
            x0 = next(340) - 13, y0 = next(260) - 13;
            x1 = x0 + next(2 * length + 1) - length, y1 = y0 + next(2 * length + 1) - length;
            const bool inside = x0 >= 0 && x0 < 314 && x1 >= 0 && x1 < 314 && y0 >= 0 && y0 < 234 && y1 >= 0 &&
                                y1 < 234;
            clipped = clipped || !inside;
        } else if (clipped) {
            x0 = next(span) - 500, y0 = next(span) - 500, x1 = next(span) - 500, y1 = next(span) - 500;
            if (l % 7 == 0) y1 = y0 + next(3) - 1;  // nearly flat
            if (l % 11 == 0) x1 = x0 + next(3) - 1;  // nearly upright
            if (l % 13 == 0) x1 = x0 + (y1 - y0);    // diagonal
        } else {
            x0 = next(314), y0 = next(234), x1 = next(314), y1 = next(234);
        }
        video::WorkBuffer = wantFrame;
        referenceLine(b, x0, y0, x1, y1, clipped);
        video::WorkBuffer = gotFrame;
        if (clipped)
            drawGlowLineClipped(b, x0, y0, x1, y1);
        else
            drawGlowLine(b, x0, y0, x1, y1);
        video::WorkBuffer = penFrame;
        if (clipped)
            drawGlowLineClipped(pen, x0, y0, x1, y1);
        else
            drawGlowLine(pen, x0, y0, x1, y1);
        if (got.bytes != want.bytes) {
            for (size_t i = 0; i < got.bytes.size(); ++i)
                if (got.bytes[i] != want.bytes[i]) {
                    long o = long(i) - guard;
                    ADD_FAILURE() << "first difference at pixel " << (o % video::frameStride) / video::pixelBytes << ","
                                  << o / video::frameStride << " byte " << o % video::pixelBytes << ": "
                                  << int(got.bytes[i]) << " instead of " << int(want.bytes[i]);
                    break;
                }
        }
        ASSERT_EQ(got.bytes, want.bytes) << "line " << l << ": " << x0 << "," << y0 << " to " << x1 << "," << y1;
        ASSERT_EQ(penGot.bytes, want.bytes)
            << "pen, line " << l << ": " << x0 << "," << y0 << " to " << x1 << "," << y1;
    }
    EXPECT_TRUE(got.guardsClean());
    EXPECT_TRUE(penGot.guardsClean());
}

// One-step diagonals from a corner on the last column or row inside: their one stamp is drawn
// although the line leaves at once (its error term starts at 0, not below it).
TEST(GlowLine, ClippedOneStepDiagonalsAtTheLimits) {
    GlowBrush b = markerBrush();
    const int lines[][4] = {{313, 100, 314, 101}, {0, 100, -1, 101},  {313, 233, 314, 234},
                            {100, 233, 101, 234}, {314, 101, 313, 100}, {-1, 234, 0, 233}};
    for (auto& l : lines) {
        Frame got, want;
        video::WorkBuffer = want.bytes.data() + guard;
        referenceLine(b, l[0], l[1], l[2], l[3], true);
        EXPECT_FALSE(want.blank());
        video::WorkBuffer = got.bytes.data() + guard;
        drawGlowLineClipped(b, l[0], l[1], l[2], l[3]);
        EXPECT_EQ(got.bytes, want.bytes) << l[0] << "," << l[1] << " to " << l[2] << "," << l[3];
    }
}

// Lines across the picture whose rows gather one to many column words (runs of 1 to 9 stamps on
// a row, up and down), from the corners and edges of the stamp limits, on a random picture and
// with a different value for every row of the brush: the drawers give the reference's bytes.
TEST(GlowLine, AcrossLinesOfEveryRunLengthMatchTheReference) {
    GlowBrush b{};
    for (int p = 0; p < 32; ++p)
        for (int i = 0; i < 6; ++i) b.profile[p][i] = uint32_t(0x0A0806 + 0x100E02 * i + 0x020404 * (p % 7)) & 0xFEFEFEu;
    const int starts[][2] = {{0, 0}, {0, 233}, {313, 0}, {313, 233}, {150, 117}, {1, 5}};
    uint32_t seed = 99;
    for (int run = 1; run <= 9; ++run)
        for (int sign : {1, -1})
            for (auto& s : starts)
                for (int length : {1, run, 3 * run + 1, 40}) {
                    // A line of slope 1 / run from the start point, into the picture.
                    const int dx = s[0] < 157 ? length : -length;
                    const int dy = (s[1] < 117 ? 1 : -1) * sign * ((length + run - 1) / run);
                    if (std::abs(dy) >= std::abs(dx) && length > 1) continue;
                    Frame got, want;
                    for (size_t i = guard; i + guard < got.bytes.size(); ++i) {
                        seed = seed * 1103515245u + 12345u;
                        got.bytes[i] = want.bytes[i] = uint8_t(seed >> 24);
                    }
                    video::WorkBuffer = want.bytes.data() + guard;
                    referenceLine(b, s[0], s[1], s[0] + dx, s[1] + dy, true);
                    video::WorkBuffer = got.bytes.data() + guard;
                    drawGlowLineClipped(b, s[0], s[1], s[0] + dx, s[1] + dy);
                    ASSERT_EQ(got.bytes, want.bytes)
                        << s[0] << "," << s[1] << " by " << dx << "," << dy << " (runs of " << run << ")";
                }
}

// Lines down the picture with columns of 1 to 9 stamps, left and right, short and long, from the
// corners and edges of the stamp limits: the words that columns side by side add on one row (each
// one's fourth byte the next column's first) give the reference's bytes, with a brush and a pen.
TEST(GlowLine, DownLinesOfEveryColumnLengthMatchTheReference) {
    GlowBrush b{};
    for (int p = 0; p < 32; ++p)
        for (int i = 0; i < 6; ++i) b.profile[p][i] = uint32_t(0x0A0806 + 0x100E02 * i + 0x020404 * (p % 7)) & 0xFEFEFEu;
    GlowPen pen;
    prepareGlowPen(pen, b);
    const int starts[][2] = {{0, 0}, {0, 233}, {313, 0}, {313, 233}, {150, 117}, {5, 1}};
    uint32_t seed = 77;
    for (int run = 1; run <= 9; ++run)
        for (int sign : {1, -1})
            for (auto& s : starts)
                for (int length : {2, 3, run, 2 * run + 1, 40}) {
                    const int dy = s[1] < 117 ? length : -length;
                    const int dx = (s[0] < 157 ? 1 : -1) * sign * ((length + run - 1) / run);
                    if (std::abs(dx) > std::abs(dy)) continue;
                    const int x1 = s[0] + dx, y1 = s[1] + dy;
                    const bool inside = x1 >= 0 && x1 < stampColumns && y1 >= 0 && y1 < stampRows;
                    Frame got, want, penGot;
                    for (size_t i = guard; i + guard < got.bytes.size(); ++i) {
                        seed = seed * 1103515245u + 12345u;
                        got.bytes[i] = want.bytes[i] = penGot.bytes[i] = uint8_t(seed >> 24);
                    }
                    video::WorkBuffer = want.bytes.data() + guard;
                    referenceLine(b, s[0], s[1], x1, y1, !inside);
                    video::WorkBuffer = got.bytes.data() + guard;
                    drawGlowLineClipped(b, s[0], s[1], x1, y1);
                    video::WorkBuffer = penGot.bytes.data() + guard;
                    drawGlowLine(pen, s[0], s[1], x1, y1);
                    ASSERT_EQ(got.bytes, want.bytes)
                        << s[0] << "," << s[1] << " by " << dx << "," << dy << " (columns of " << run << ")";
                    ASSERT_EQ(penGot.bytes, want.bytes)
                        << "pen, " << s[0] << "," << s[1] << " by " << dx << "," << dy << " (columns of " << run << ")";
                }
}
