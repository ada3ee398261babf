/*
 * Checks the text pages and the font, the arithmetic of the ripple field and the reveal of text by
 * events. The tests that draw first build the shared globals through Scene2dSetup, then call
 * stepRipple alone where the field's numbers matter, or drawRippleText for a whole frame with its
 * pending textEvents. A step leaves its result in field[current], so the index has to be looked up
 * again after it. A positive event count reveals characters, a negative one turns the page.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "scene2d_setup.h"

using namespace effects;

namespace {

// Both helpers read current at the call, so fetch the pointer again after a step instead of
// keeping it.
uint8_t* oldField() { return TextWriter.field[TextWriter.current]; }  // before a step: the newest
uint8_t* olderField() { return TextWriter.field[TextWriter.current ^ 1]; }

// Finds a page by walking over the ones before it, as they differ in length. A position mark takes
// its column and row along, three entries in all, and a glyph takes one; a page of 3 lines and 20
// glyphs is 3 * 3 + 20 + 1 = 30 entries with its end mark.
int32_t pageOffset(int page) {
    int32_t at = 0;
    for (int p = 0; p < page; ++p) {
        while (TextPages[at] != pageEnd) at += TextPages[at] == pagePosition ? 3 : 1;
        ++at;
    }
    return at;
}

// Leaves out position marks, because revealedCount counts glyphs only.
int charactersOnPage(int page) {
    int n = 0;
    for (int32_t at = pageOffset(page); TextPages[at] != pageEnd;) {
        if (TextPages[at] == pagePosition) {
            at += 3;
        } else {
            ++n;
            ++at;
        }
    }
    return n;
}

}  // namespace

TEST(TextWriter, PagesAndFont) {
    EXPECT_EQ(TextPages[textPagesSize], pageEnd);  // the guard
    const int lines[textPageCount] = {3, 7, 5, 4, 9, 10};
    for (int p = 0; p < textPageCount; ++p) {
        int32_t at = pageOffset(p);
        ASSERT_EQ(TextPages[at], pagePosition) << "page " << p;
        int n = 0, column = 0, row = 0;
        for (; TextPages[at] != pageEnd;) {
            if (TextPages[at] == pagePosition) {
                column = TextPages[at + 1], row = TextPages[at + 2];
                EXPECT_TRUE(column >= 1 && column <= 13 && row >= 1 && row <= 11);
                ++n;
                at += 3;
            } else {
                EXPECT_TRUE(TextPages[at] >= 48 && TextPages[at] <= 95);
                // The column is that of this glyph, so 18 is the last one that passes: (18 + 1) *
                // 16 = 304.
                EXPECT_LE((column + 1) * 16, 304) << "glyph inside columns 16..303";
                ++column;
                ++at;
            }
        }
        EXPECT_EQ(n, lines[p]) << "page " << p;
    }
    // The walk past the last page must land on the guard, or the pages and textPagesSize disagree.
    EXPECT_EQ(pageOffset(textPageCount), textPagesSize);
    // Glyph values end at 3 so that the red drawn from them, 64 * 3 = 192, fits a byte.
    for (int i = 0; i < glyphCount * glyphBytes; ++i) ASSERT_LE(GlyphFont[i], 3);
}

TEST(TextWriter, FlatFieldStaysFlat) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    // With both fields equal the difference is 0 and the step must give h back. 1 would show a
    // loss in rounding, and 191 is the highest value a cell may hold.
    for (int h : {1, 100, 191}) {
        std::fill_n(TextWriter.field[0], rippleCells, h);
        std::fill_n(TextWriter.field[1], rippleCells, h);
        stepRipple(s.frame);
        const uint8_t* n = TextWriter.field[TextWriter.current];
        for (int y = 1; y < 239; ++y)
            for (int x = 1; x < 319; ++x) ASSERT_EQ(n[y * 320 + x], h) << h << ": " << x << "," << y;
    }
}

// 191 over 0 is the difference byte 191, which counts as -65: 191 - 65 = 126 on a field of 191s.
TEST(TextWriter, DifferenceIsASignedByte) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    std::fill_n(oldField(), rippleCells, 191);
    std::fill_n(olderField(), rippleCells, 0);
    stepRipple(s.frame);
    EXPECT_EQ(TextWriter.field[TextWriter.current][100 * 320 + 100], 126);
    EXPECT_EQ(s.at(100, 100)[0], 126);  // added to blue and green, not red
    EXPECT_EQ(s.at(100, 100)[1], 126);
    EXPECT_EQ(s.at(100, 100)[2], 0);
    // Negative sums end at 0, and the blue and green saturate at 255.
    std::fill_n(s.frame, video::frameBytes, 200);
    std::fill_n(oldField(), rippleCells, 0);
    std::fill_n(olderField(), rippleCells, 100);
    stepRipple(s.frame);
    EXPECT_EQ(TextWriter.field[TextWriter.current][50 * 320 + 50], 0);
    // 120 is still positive as a signed byte, so the sum is 120 + 120 = 240, cut to 191. The frame
    // holds 200 here, and 200 + 191 passes 255.
    std::fill_n(oldField(), rippleCells, 120);
    std::fill_n(olderField(), rippleCells, 0);
    stepRipple(s.frame);
    EXPECT_EQ(TextWriter.field[TextWriter.current][50 * 320 + 50], 191);
    EXPECT_EQ(s.at(50, 50)[0], 255);
}

TEST(TextWriter, BorderCellsNeverChangeNorReachTheFrame) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    for (int i = 0; i < rippleCells; ++i) TextWriter.field[0][i] = uint8_t(i * 7 % 192);
    // One copy takes in both fields, which lie one after the other, so cell i of field k is found
    // at k * rippleCells + i.
    std::vector<uint8_t> before(TextWriter.field[0], TextWriter.field[0] + 2 * rippleCells);
    for (int f = 0; f < 6; ++f) stepRipple(s.frame);
    for (int k = 0; k < 2; ++k)
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                if (x != 0 && x != 319 && y != 0 && y != 239) continue;
                ASSERT_EQ(TextWriter.field[k][y * 320 + x], before[k * rippleCells + y * 320 + x]);
                ASSERT_EQ(s.at(x, y)[0], 0) << x << "," << y;
            }
    EXPECT_TRUE(s.guardsHold());
}

TEST(TextWriter, RevealedTextIsDrawnAndDroppedEveryFrame) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    TextWriter.revealedCount = 1;  // the first glyph of the first page
    // The first page opens with a position mark at entry 0, which puts its column at 1, its row at
    // 2 and the first glyph code at 3.
    const int px = TextPages[1] * 16, py = TextPages[2] * 16;
    const uint8_t* glyph = GlyphFont + (TextPages[3] - 48) * glyphBytes;
    drawRippleText();
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            int v = glyph[i * 16 + j];
            // The field gets the glyph one cell further right and down than the picture does, and
            // weaker: a glyph value of 3 is 24 in the cell and 192 in red.
            uint8_t cell = TextWriter.field[TextWriter.current][(py + i + 1) * 320 + px + j + 1];
            ASSERT_EQ(cell, 8 * v) << i << "," << j;
            ASSERT_EQ(s.at(px + j, py + i)[2], 64 * v);
        }
    // No events: the same text again, dropped again into the new field.
    std::vector<uint8_t> first = s.snapshot();
    std::fill_n(s.frame, video::frameBytes, 0);
    drawRippleText();
    EXPECT_EQ(TextWriter.revealedCount, 1);
    // The ripple adds to blue and green only, so red pixels count the text alone, however far the
    // waves have spread.
    int red = 0;
    for (int i = 0; i < video::frameBytes; i += video::pixelBytes) red += s.frame[i + 2] != 0;
    int redBefore = 0;
    for (int i = 0; i < video::frameBytes; i += video::pixelBytes) redBefore += first[i + 2] != 0;
    EXPECT_EQ(red, redBefore);
}

TEST(TextWriter, EventsRevealTurnPagesAndStopAtTheEnd) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    // More characters than the page holds: drawing stops at its end marker.
    synth::SyncBlock.textEvents.store(1000.0f);
    drawRippleText();
    EXPECT_EQ(TextWriter.revealedCount, 1000);
    EXPECT_EQ(synth::SyncBlock.textEvents.load(), 0.0f);
    // The returned offset is where drawing stopped, here the end mark just before the second page.
    int32_t end = drawPageText(s.frame);
    EXPECT_EQ(TextPages[end], pageEnd);
    EXPECT_EQ(end, pageOffset(1) - 1);
    // A page turn half way through the second page skips the rest of it.
    synth::SyncBlock.textEvents.store(-1.0f);
    drawRippleText();
    EXPECT_EQ(TextWriter.pageStart, pageOffset(1));
    EXPECT_EQ(TextWriter.revealedCount, 0);
    synth::SyncBlock.textEvents.store(float(charactersOnPage(1) / 2));
    drawRippleText();
    synth::SyncBlock.textEvents.store(-1.0f);
    drawRippleText();
    EXPECT_EQ(TextWriter.pageStart, pageOffset(2));
    // After the sixth turn nothing is drawn any more, and further turns stay on the guard.
    for (int p = 2; p <= textPageCount; ++p) {
        // Five turns starting from page index 2: the fourth reaches textPagesSize, and the fifth
        // finds the guard there and must not move on.
        synth::SyncBlock.textEvents.store(-1.0f);
        drawRippleText();
    }
    EXPECT_EQ(TextWriter.pageStart, textPagesSize);
    synth::SyncBlock.textEvents.store(50.0f);
    drawRippleText();
    // Earlier text has left waves behind. Without clearing the picture and both fields, they would
    // light pixels that are not text.
    std::fill_n(s.frame, video::frameBytes, 0);
    std::fill_n(TextWriter.field[0], 2 * rippleCells, 0);
    drawRippleText();
    for (int i = 0; i < video::frameBytes; ++i) ASSERT_EQ(s.frame[i], 0) << i;
    EXPECT_TRUE(s.guardsHold());
}
