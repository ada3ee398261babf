/*
 * Turns the font art and page lines into byte tables at compile time, then animates the text over
 * a ripple each frame. A frame step swaps the two height fields, computes the new heights into one
 * and adds their light to the frame. The revealed text is then added to both the frame and the
 * newest field, so later steps spread its ink as waves. Text events are taken last and move the
 * page start or the revealed count. The field pointers must come from a successful initTextWriter
 * before the first frame.
 */
#include "effects/textwriter.h"

#include <array>
#include <cmath>
#include <cstring>

#include "effects/ripplestep.h"
#include "engine/simd.h"
#include "platform/platform.h"
#include "synth/sync.h"
#include "video/video.h"

namespace effects {

TextWriterRecord TextWriter;

namespace {

constexpr int pixel = video::pixelBytes;
constexpr int stride = video::frameStride;

// --- The font: text art turned into ink values at compile time. ---

constexpr char fontArt[] =
#include "effects/content/font.inc"
    ;
// The subtracted byte is the literal's terminating zero. A missing or extra character in the art
// would shift all later glyphs.
static_assert(sizeof(fontArt) - 1 == glyphCount * glyphBytes, "48 glyphs of 16 x 16");

// drawPageText visits just these rows, so ink outside them would never show; buildFont rejects it.
constexpr int inkTop = 1, inkBottom = 13;  // the glyph rows that may hold ink

// A throw reached during constant evaluation stops the build, so bad art cannot reach a running
// program.
constexpr std::array<uint8_t, glyphCount * glyphBytes> buildFont() {
    std::array<uint8_t, glyphCount * glyphBytes> ink{};
    for (int i = 0; i < glyphCount * glyphBytes; ++i) {
        switch (fontArt[i]) {
            case ' ': ink[i] = 0; break;
            case '.': ink[i] = 1; break;
            case '+': ink[i] = 2; break;
            case '#': ink[i] = 3; break;
            default: throw "font art holds only ' ' . + #";
        }
        // The ink of every glyph stays within its rows 1..13 and columns 1..14.
        int row = (i / glyphSize) % glyphSize, column = i % glyphSize;
        // Index 300, for example, is glyph 1, row 300 / 16 % 16 = 2, column 300 % 16 = 12, and may
        // hold ink.
        if (ink[i] && (row < inkTop || row > inkBottom || column < 1 || column > 14)) throw "glyph ink outside its box";
    }
    return ink;
}
constexpr auto fontBytes = buildFont();

constexpr bool blankGlyph(int code) {
    for (int i = 0; i < glyphBytes; ++i)
        if (fontBytes[(code - 48) * glyphBytes + i]) return false;
    return true;
}
// codeOf maps the space to 95 and yields none of the other five codes.
static_assert(blankGlyph(63) && blankGlyph(91) && blankGlyph(92) && blankGlyph(93) && blankGlyph(94) &&
              blankGlyph(95));

// Looked up once per character by drawPageText, instead of scanning 256 ink bytes each time.
constexpr auto blankCodes = [] {
    std::array<bool, glyphCount> blank{};
    for (int i = 0; i < glyphCount; ++i) blank[i] = blankGlyph(48 + i);
    return blank;
}();

// --- The pages: readable lines turned into page records at compile time. ---

struct PageLine {
    int column, row;
    const char* text;
};

#include "effects/content/pages.inc"

struct PageList {
    const PageLine* lines;
    int count;
    int expectedLines;
};
constexpr PageList pageList[textPageCount] = {
    {page1, int(std::size(page1)), 3}, {page2, int(std::size(page2)), 7}, {page3, int(std::size(page3)), 5},
    {page4, int(std::size(page4)), 4}, {page5, int(std::size(page5)), 9}, {page6, int(std::size(page6)), 10},
};

// Lower case folds to upper case. The full stop and underscore leave their ASCII places for 60 and
// 62, because codes start at 48 and 95 is taken by the space.
constexpr uint8_t codeOf(char c) {
    if (c >= 'A' && c <= 'Z') return uint8_t(c);
    if (c >= 'a' && c <= 'z') return uint8_t(c - 'a' + 'A');
    if (c >= '0' && c <= '9') return uint8_t(c);
    switch (c) {
        case ' ': return blankCode;
        case ':': return 58;
        case ';': return 59;
        case '.': return 60;
        case '=': return 61;
        case '_': return 62;
        case '@': return 64;
    }
    throw "character without a glyph";
}

struct EncodedPages {
    uint8_t bytes[1024] = {};
    int size = 0;
};

// Each line becomes a position record followed by its codes: "Ab" at column 2, row 3 gives 2, 2,
// 3, 65, 66. One end marker follows each page's last line. Outgrowing the 1024 bytes also fails
// the build, as an index out of range is no constant expression.
constexpr EncodedPages encodePages() {
    EncodedPages e;
    for (const PageList& page : pageList) {
        if (page.count != page.expectedLines) throw "wrong number of lines on a page";
        for (int l = 0; l < page.count; ++l) {
            const PageLine& line = page.lines[l];
            int length = 0;
            while (line.text[length]) ++length;
            // Every glyph inside columns 16..303 and rows 16..191 of the frame.
            if (line.column < 1 || line.column > 13 || line.row < 1 || line.row > 11) throw "line outside the page";
            // Column 13 leaves room for 6 characters: 13 + 6 = 19, and 19 x 16 = 304 is the first
            // pixel column not used.
            if (length < 1 || length > 18 || line.column + length > 19) throw "line too long";
            e.bytes[e.size++] = pagePosition;
            e.bytes[e.size++] = uint8_t(line.column);
            e.bytes[e.size++] = uint8_t(line.row);
            for (int i = 0; i < length; ++i) e.bytes[e.size++] = codeOf(line.text[i]);
        }
        e.bytes[e.size++] = pageEnd;
    }
    return e;
}
constexpr EncodedPages encodedPages = encodePages();

template <int n>
constexpr std::array<uint8_t, n> pageArray() {
    std::array<uint8_t, n> a{};
    for (int i = 0; i < n - 1; ++i) a[i] = encodedPages.bytes[i];
    a[n - 1] = pageEnd;  // the guard
    return a;
}
constexpr auto pageBytes = pageArray<encodedPages.size + 1>();

}  // namespace

const uint8_t* const GlyphFont = fontBytes.data();
const uint8_t* const TextPages = pageBytes.data();
const int textPagesSize = encodedPages.size;

// One allocation holds both fields, the second starting rippleCells bytes in, so only field[0] is
// the address of the block. On failure the record is left as it was.
bool initTextWriter() {
    auto* block = static_cast<uint8_t*>(platform::allocate(rippleFieldBytes));
    if (!block) return false;
    std::memset(block, 0, rippleFieldBytes);
    TextWriter = {};
    TextWriter.field[0] = block;
    TextWriter.field[1] = block + rippleCells;
    return true;
}

RippleFields startRippleStep(RippleSums& sums) {
    // The newest field becomes the old one; the other, two steps old, takes the new step.
    const uint8_t* old = TextWriter.field[TextWriter.current];
    // The old field's pointer has to be taken before this switch, which makes the other field the
    // target.
    TextWriter.current ^= 1;
    // Primes the sums of rows 0 and 1, since stepRipple begins at row 1.
    for (int r = 0; r < 2; ++r) {
        storeRowSums(old + r * rippleWidth, 0, sums.row[r]);
        for (int c = 16; c < rippleWidth - 16; c += 16) storeRowSums(old + r * rippleWidth, c, sums.row[r]);
        storeRowSums(old + r * rippleWidth, rippleWidth - 16, sums.row[r]);
    }
    return {old, TextWriter.field[TextWriter.current]};
}

void stepRipple(uint8_t* frame) {
    RippleSums sums;
    const RippleFields f = startRippleStep(sums);
    for (int y = 1; y < rippleHeight - 1; ++y) {
        const RippleRow r = rippleRow(sums, f, y);
        uint8_t* p = frame + y * stride;
        // The border columns on their own, which leaves the loop between them without tests for them.
        addRipple(p, ripplePixels(rippleHeights(r, 0)));
        // Blocks start at columns 16 to 288, 18 of them; the two border blocks bring the row to 20
        // x 16 = 320 cells.
        for (int c = 16; c < rippleWidth - 16; c += 16) addRipple(p + c * pixel, ripplePixels(rippleHeights(r, c)));
        const int last = rippleWidth - 16;
        addRipple(p + last * pixel, ripplePixels(rippleHeights(r, last)));
    }
}

// Starts again at the page start every frame and redraws all revealed characters, so no pen
// position is kept between frames. It stops at the page end even if the count is larger.
int32_t drawPageText(uint8_t* frame) {
    int32_t at = TextWriter.pageStart;
    int32_t k = TextWriter.revealedCount;
    int px = 0, py = 0;
    uint8_t* field = TextWriter.field[TextWriter.current];
    while (k > 0) {
        uint8_t code = TextPages[at];
        if (code == pageEnd) break;
        if (code == pagePosition) {
            px = TextPages[at + 1] * glyphSize;
            py = TextPages[at + 2] * glyphSize;
            // A position record uses up none of the revealed count.
            at += 3;
            continue;
        }
        --k;
        ++at;
        // A blank glyph and the rows outside every glyph's ink add 0 to frame and field alike.
        if (blankCodes[code - 48]) {
            // The count was already lowered, so a space takes its turn in the reveal like a
            // letter.
            px += glyphSize;
            continue;
        }
        const uint8_t* glyph = GlyphFont + (code - 48) * glyphBytes;
        for (int i = inkTop; i <= inkBottom; ++i) {
            // A glyph row at once: 64 x ink on the three colour bytes (adding 0 where there is no
            // ink changes nothing), 8 x ink into the cells.
            using namespace engine;
            uint8_t* p = frame + (py + i) * stride + px * pixel;
            // The cells lie one row down and one column right of the pixels. With the pen at (16,
            // 16), glyph row 1 lights frame row 17 and raises field row 18 from column 17.
            uint8_t* cell = field + (py + i + 1) * rippleWidth + px + 1;
            const u8x16 ink = load16(glyph + i * glyphSize);
            // Ink 3 adds 24; even a cell at rippleLimit then holds 191 + 24 = 215, which fits a
            // byte.
            store16(cell, load16(cell) + (ink << 3));
            // Ink 3 becomes 192, the largest that two bits shifted by six can give; the saturating
            // additions below stop at 255 instead of wrapping to dark.
            const u8x16 light = ink << 6;
            if constexpr (pixel == 4) {
                // Doubling the bytes and then the pairs gives four copies of each light value, one
                // per byte of its pixel; the mask clears the fourth.
                const u16x8 a = u16x8(zipLo8(light, light)), b = u16x8(zipHi8(light, light));
                const u8x16 colour = u8x16(u32x4{} + 0x00FFFFFFu);
                store16(p, addSaturated(load16(p), u8x16(zipLo16(a, a)) & colour));
                store16(p + 16, addSaturated(load16(p + 16), u8x16(zipHi16(a, a)) & colour));
                store16(p + 32, addSaturated(load16(p + 32), u8x16(zipLo16(b, b)) & colour));
                store16(p + 48, addSaturated(load16(p + 48), u8x16(zipHi16(b, b)) & colour));
            } else {
                const Spread3 add = spreadTriples3(light);
                store16(p, addSaturated(load16(p), add.a));
                store16(p + 16, addSaturated(load16(p + 16), add.b));
                store16(p + 32, addSaturated(load16(p + 32), add.c));
            }
        }
        px += glyphSize;
    }
    return at;
}

// A negative event total turns the page; any other total is the number of further characters to
// reveal.
void takeTextEvents(int32_t readingPosition) {
    int32_t e = int32_t(std::lrint(synth::takeTextEvents()));
    if (e < 0) {
        // Next page: past the first end marker from where the drawing stopped. The guard marker
        // behind the last page is never passed.
        int32_t at = readingPosition;
        while (TextPages[at] != pageEnd) at += TextPages[at] == pagePosition ? 3 : 1;
        // Turning the last page moves the start to textPagesSize, the guard; further turns leave
        // it there.
        TextWriter.pageStart = at < textPagesSize ? at + 1 : at;
        TextWriter.revealedCount = 0;
    } else {
        TextWriter.revealedCount += e;
    }
}

void drawRippleText() {
    uint8_t* frame = video::WorkBuffer;
    stepRipple(frame);
    // The ripple step must come first, as it chooses the field the text goes into. New events show
    // from the next frame on.
    takeTextEvents(drawPageText(frame));
}

}  // namespace effects
