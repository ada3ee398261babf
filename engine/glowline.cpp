#include "engine/glowline.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/simd.h"
#include "video/video.h"

namespace engine {

namespace {

constexpr int pixel = video::pixelBytes;
constexpr int stride = video::frameStride;

// The adds of the stamps: min((c & 0xFE) + v, 254) per byte, as addSaturatedPixel and
// addEvenBytes give, for values that are even or 255, as the brush values and their saturated
// sums are. Then the lowest bit of c only adds 1 below the bit that the result clears, and a
// byte that saturates at 255 ends at 254 all the same, so c needs no mask before the add.
inline void addToPixel(uint8_t* p, uint32_t v) {
#if defined(__SSE2__)
    int32_t d;
    std::memcpy(&d, p, 4);
    d = _mm_cvtsi128_si32(_mm_and_si128(_mm_adds_epu8(_mm_cvtsi32_si128(d), _mm_cvtsi32_si128(int32_t(v))),
                                        _mm_set1_epi8(char(0xFE))));
    std::memcpy(p, &d, 4);
#else
    addSaturatedPixel(p, v);
#endif
}

inline u8x16 addToBytes(u8x16 d, u8x16 v) { return addSaturated(d, v) & splat8(0xFE); }

// addToPixel with the value in the first lane of v, which stays in the vector unit; the other
// lanes only reach bytes that are not stored.
inline void addLowWord(uint8_t* p, u8x16 v) {
    uint32_t d;
    std::memcpy(&d, p, 4);
    d = u32x4(addToBytes(u8x16(u32x4{d, 0, 0, 0}), v))[0];
    std::memcpy(p, &d, 4);
}
// Lane i of v moved to the first lane.
template <int i>
inline u8x16 lane(u8x16 v) {
    return u8x16(__builtin_shufflevector(u32x4(v), u32x4(v), i, i, i, i));
}

// The bytes of v moved n places up or down, zeros shifted in.
template <int n>
inline u8x16 shiftBytesUp(u8x16 v) {
#if defined(__SSE2__)
    return u8x16(_mm_slli_si128(__m128i(v), n));
#else
    u8x16 r{};
    for (int i = n; i < 16; ++i) r[i] = v[i - n];
    return r;
#endif
}
template <int n>
inline u8x16 shiftBytesDown(u8x16 v) {
#if defined(__SSE2__)
    return u8x16(_mm_srli_si128(__m128i(v), n));
#else
    u8x16 r{};
    for (int i = 0; i + n < 16; ++i) r[i] = v[i + n];
    return r;
#endif
}

// The row strip's six pixel values as frame bytes, its first 16 and the rest, zeros after them:
// in 3-byte frames packed, with a zero byte behind them (the byte after the last pixel loses its
// lowest bit). Made in the registers: built in memory, its word stores would hold up the wide
// loads of it at the line's first stamps.
struct RowStrip {
    u8x16 lo, hi;
    static constexpr int count = pixel == 4 ? 24 : 19;
};

RowStrip packRowStrip(const uint32_t* profile) {
    const u8x16 a = load16(profile), b = u8x16(load8(profile + 4));  // pixels 0 to 3, 4 and 5
    if constexpr (pixel == 4) {
        return {a, b};
    } else {
        const u8x16 first = u8x16(u32x4{~0u, 0, 0, 0});
        const u8x16 p5 = lane<1>(b) & first;
        const u8x16 lo = (a & first) | shiftBytesUp<3>(lane<1>(a) & first) | shiftBytesUp<6>(lane<2>(a) & first) |
                         shiftBytesUp<9>(lane<3>(a) & first) | shiftBytesUp<12>(b & first) | shiftBytesUp<15>(p5);
        return {lo, shiftBytesDown<1>(p5)};
    }
}

// A row strip added at p, with the old column's words that lie in it: foldLo its first 16 bytes,
// foldHi those after them. In 3-byte frames its last three bytes go as one word whose fourth
// byte is kept as it is, instead of byte by byte.
__attribute__((always_inline)) inline void addRowStrip(uint8_t* p, const RowStrip& strip, u8x16 foldLo, u8x16 foldHi) {
    if constexpr (pixel == 4) {
        store16(p, addToBytes(load16(p), addSaturated(strip.lo, foldLo)));
        const u8x16 tail = addSaturated(strip.hi, foldHi);
        store8(p + 16, u64x2(addToBytes(u8x16(load8(p + 16)), tail)));
    } else {
        const u8x16 s = addSaturated(strip.lo, foldLo);
        store16(p, addToBytes(load16(p), s));
        uint32_t d;
        std::memcpy(&d, p + 16, 4);
        const u8x16 t = addSaturated(strip.hi, foldHi);  // the fourth byte is 0
        const u32x4 sum = u32x4(addSaturated(u8x16(u32x4{d, 0, 0, 0}), t));
        d = sum[0] & 0xFFFEFEFEu;
        std::memcpy(p + 16, &d, 4);
    }
}

// The column strip's six values held apart from the frame, so that they stay in registers across
// the frame writes of a line.
struct ColumnStrip {
    uint32_t v0, v1, v2, v3, v4, v5;
    explicit ColumnStrip(const uint32_t* p) : v0(p[0]), v1(p[1]), v2(p[2]), v3(p[3]), v4(p[4]), v5(p[5]) {}
};

// The column strips of a line that runs down the picture, held back in registers: lane i the
// sum so far for row y + i of the column. Adds onto one byte combine, as the result is
// min((c & 0xFE) + the sum of the values, 254) whatever their order; writing a row only once it
// has all of them keeps each frame word from being read back right after a store into it, which
// stalls the load. A row is written as the stamps leave it behind, the whole column when the
// line moves to the next one or ends.
//
// On a move to the next column, the old column's rows y + 3 and y + 4 (y the new stamp's row)
// lie inside the row strips of this stamp and the next: they are added into those strips in the
// registers, as a frame load right after a store into the same bytes waits for it. The old
// column is sign (the line's step across) pixels back, so the word of row y + 3 lies 3 - sign
// pixels into this stamp's strip, and that of row y + 4 as far into the next stamp's, or
// 3 - 2 sign pixels if that one moves on again.
template <int sign>
class ColumnRun {
public:
    explicit ColumnRun(const uint32_t* profile)
        : low_(u8x16(u32x4{profile[0], profile[1], profile[2], profile[3]})),
          high_(u8x16(u32x4{profile[4], profile[5], 0, 0})) {}
    // The column strip of the first stamp in column x, with corner (x, y). Add the stamp's row
    // strip after it, with foldLo_ and foldHi_.
    __attribute__((always_inline)) void addFirst(uint8_t* frame, int32_t x, int32_t y) {
        if (at_) {
            addWord(at_, sum0_, sign < 0 && covered_ > 0);
            addWord(at_ + stride, lane<1>(sum0_), sign > 0 || covered_ > 1);
            addWord(at_ + 2 * stride, lane<2>(sum0_), sign > 0 || covered_ > 2);
            addWord(at_ + 3 * stride, lane<3>(sum0_), sign > 0 || covered_ > 3);
            const u8x16 row3 = sum1_ & u8x16(u32x4{~0u, 0, 0, 0});
            foldLo_ = addSaturated(intoStrip<again>(waiting_), intoStrip<same>(row3));
            foldHi_ = addSaturated(pastStrip<again>(waiting_), pastStrip<same>(row3));
            waiting_ = lane1Alone(sum1_);
            waitingAt_ = at_ + 5 * stride;
            sum0_ = sum1_ = u8x16{};
            covered_ = 5;  // the old column's last stamp reaches five rows down from y
        } else {
            foldLo_ = foldHi_ = u8x16{};
        }
        at_ = frame + y * stride + (x + 3) * pixel;
        sum0_ = addSaturated(sum0_, low_);
        sum1_ = addSaturated(sum1_, high_);
    }
    // The column strip of the stamp one row down in the same column; its row strip after it.
    __attribute__((always_inline)) void addNext() {
        foldLo_ = intoStrip<same>(waiting_);
        foldHi_ = pastStrip<same>(waiting_);
        waiting_ = u8x16{};
        waitingAt_ = nullptr;
        addWord(at_, sum0_, sign < 0 && covered_ > 0);
        if (sign < 0 && covered_ > 0) --covered_;
        at_ += stride;
        shiftUp(sum0_, sum1_);
        sum0_ = addSaturated(sum0_, low_);
        sum1_ = addSaturated(sum1_, high_);
    }
    // Writes the six rows of the last stamp, and what waits.
    __attribute__((always_inline)) void finish() {
        if (!at_) return;
        if (waitingAt_) addLowWord(waitingAt_, waiting_);
        addLowWord(at_, sum0_);
        addLowWord(at_ + stride, lane<1>(sum0_));
        addLowWord(at_ + 2 * stride, lane<2>(sum0_));
        addLowWord(at_ + 3 * stride, lane<3>(sum0_));
        addLowWord(at_ + 4 * stride, sum1_);
        addLowWord(at_ + 5 * stride, lane<1>(sum1_));
    }

    // The old columns' words to add with this stamp's row strip: its first 16 bytes, and the
    // bytes after them.
    u8x16 foldLo_{}, foldHi_{};

private:
    static constexpr int same = (3 - sign) * pixel, again = (3 - 2 * sign) * pixel;  // bytes in

    // A word of the column. In 3-byte frames its fourth byte is the next column's first: when
    // that column's word on the row is added too (shared), which clears the byte's lowest bit all
    // the same, only the three colour bytes are stored. Words of columns side by side then never
    // overlap, and a word's load need not wait for the store of the one before it on the row,
    // which a 4-byte load overlapping it by one byte would. Lines to the left load from the byte
    // before the word, as the word before it on the row lies after it.
    __attribute__((always_inline)) static void addWord(uint8_t* p, u8x16 v, bool shared) {
        if (pixel == 4 || !shared) {
            addLowWord(p, v);
        } else if constexpr (sign > 0) {
            uint32_t d;
            std::memcpy(&d, p, 4);
            d = u32x4(addToBytes(u8x16(u32x4{d, 0, 0, 0}), v))[0];
            storeColourBytes(p, d);
        } else {
            uint32_t d;
            std::memcpy(&d, p - 1, 4);
            d = u32x4(addToBytes(u8x16(u32x4{d, 0, 0, 0}), shiftBytesUp<1>(v)))[0];
            storeColourBytes(p, d >> 8);
        }
    }
    static void storeColourBytes(uint8_t* p, uint32_t d) {
        const uint16_t low = uint16_t(d);
        std::memcpy(p, &low, 2);
        p[2] = uint8_t(d >> 16);
    }

    // A word, alone in the first lane of v, at byte o of the strip: its part in the first 16
    // bytes and its part after them.
    template <int o>
    static u8x16 intoStrip(u8x16 v) {
        if constexpr (o >= 16)
            return u8x16{};
        else
            return shiftBytesUp<o>(v);
    }
    template <int o>
    static u8x16 pastStrip(u8x16 v) {
        if constexpr (o + 3 <= 16)  // the word's fourth byte is 0
            return u8x16{};
        else if constexpr (o >= 16)
            return shiftBytesUp<o - 16>(v);
        else
            return shiftBytesDown<16 - o>(v);
    }
    static u8x16 lane1Alone(u8x16 v) { return shiftBytesDown<4>(v); }  // lanes 2 and 3 are 0
    // The six lanes of lo and hi one lane down, a zero lane after them. The compilers make some
    // seven moves and shuffles of the plain form; SSE2 does it in three.
    static void shiftUp(u8x16& lo, u8x16& hi) {
#if defined(__SSE2__)
        const __m128 t = _mm_move_ss(_mm_castsi128_ps(__m128i(lo)), _mm_castsi128_ps(__m128i(hi)));  // hi0 lo1 lo2 lo3
        lo = u8x16(_mm_shuffle_epi32(_mm_castps_si128(t), _MM_SHUFFLE(0, 3, 2, 1)));
        hi = u8x16(_mm_srli_si128(__m128i(hi), 4));
#else
        const u32x4 zero{};
        lo = u8x16(__builtin_shufflevector(u32x4(lo), u32x4(hi), 1, 2, 3, 4));
        hi = u8x16(__builtin_shufflevector(u32x4(hi), zero, 1, 2, 3, 4));
#endif
    }

    u8x16 low_, high_;
    u8x16 sum0_{}, sum1_{};
    uint8_t* at_ = nullptr;  // none before the first stamp
    // The old column's row under the next stamp's row strip, alone in the first lane (0 if
    // none), and its place in the frame.
    u8x16 waiting_{};
    uint8_t* waitingAt_ = nullptr;
    // Lines to the left: how many rows from at_ on the column before this one reaches, whose
    // words there take this column's fourth bytes.
    int covered_ = 0;
};

// The row strips of a line that runs across the picture, held back the same way: a window of
// 48 bytes of sums from byte start of row y + 3 on, which a stamp's strip (with the column
// strip's value on that row folded in) is added to at its place. Its first 16 bytes are written
// once the stamps have passed them, the rest when the line moves to the next row or ends.
//
// The strip is kept in a buffer of the caller's: with an array inside, the object would live in
// memory, and its sums were stored back at every stamp.
class RowRun {
public:
    // The strip after 16 zero bytes: a load 16 - k bytes in gives it moved by k bytes (k < 16,
    // so no load reaches past its 64 bytes). Written as whole blocks, so that the loads of the
    // first stamp are taken from the stores.
    struct Padded {
        alignas(16) uint8_t bytes[64];
    };
    static void pad(uint8_t* padded, const RowStrip& row, uint32_t crossValue) {
        const u8x16 middle = shiftBytesUp<3 * pixel>(u8x16(u32x4{crossValue, 0, 0, 0}));
        store16(padded, u8x16{});
        store16(padded + 16, addSaturated(row.lo, middle));
        store16(padded + 32, row.hi);
        store16(padded + 48, u8x16{});
    }
    explicit RowRun(const uint8_t* padded) : padded_(padded) {}
    // The row strip of the first stamp on row y, with corner (x, y).
    __attribute__((always_inline)) void addFirst(uint8_t* frame, int32_t x, int32_t y) {
        finish();
        row_ = frame + (y + 3) * stride;
        start_ = x * pixel;
        offset_ = 0;
        y_ = y;
        sum0_ = load16(padded_ + 16);  // the sums are 0 after finish
        sum1_ = load16(padded_ + 32);
        sum2_ = load16(padded_ + 48);
    }
    // The row strip of the stamp one column on along the row.
    __attribute__((always_inline)) void addNext() {
        offset_ += pixel;
        if (offset_ >= 16) {  // the stamps have passed the window's first 16 bytes
            uint8_t* p = row_ + start_;
            store16(p, firstBlock(load16(p)));
            sum0_ = sum1_;
            sum1_ = sum2_;
            sum2_ = u8x16{};
            start_ += 16;
            offset_ -= 16;
        }
        const uint8_t* strip = padded_ + 16 - offset_;
        sum0_ = addSaturated(sum0_, load16(strip));
        sum1_ = addSaturated(sum1_, load16(strip + 16));
        sum2_ = addSaturated(sum2_, load16(strip + 32));
    }
    uint8_t* row() const { return row_; }  // row y + 3 of the last stamp
    bool movesRow(int32_t y) const { return y != y_; }
    // In 3-byte frames, the first stamp on a new row: the window begins lead bytes before its
    // strip, with fold in its first block; firstKeep masks that block's sum (0xFF keeps a byte
    // that nothing is added to, 0xFE elsewhere).
    __attribute__((always_inline)) void addOnNewRow(uint8_t* frame, int32_t x, int32_t y, int lead, u8x16 fold,
                                                    u8x16 firstKeep) {
        finish();
        row_ = frame + (y + 3) * stride;
        start_ = x * pixel - lead;
        y_ = y;
        firstKeep_ = firstKeep;
        offset_ = lead;
        const uint8_t* strip = padded_ + 16 - lead;
        sum0_ = addSaturated(fold, load16(strip));
        sum1_ = load16(strip + 16);
        sum2_ = load16(strip + 32);
    }
    // The window holds 19 to 39 bytes from start on, and zero sums after them: its last two
    // blocks are written whole, the bytes past its end as they were read.
    __attribute__((always_inline)) void finish() {
        if (!row_) return;
        uint8_t* p = row_ + start_;
        const int count = offset_ + RowStrip::count;  // from start to the last strip's end
        store16(p, firstBlock(load16(p)));
        store16(p + 16, addSaturated(load16(p + 16), sum1_) & load16(keep + 48 - (count - 16)));
        if (count > 32) store16(p + 32, addSaturated(load16(p + 32), sum2_) & load16(keep + 48 - (count - 32)));
        sum0_ = sum1_ = sum2_ = u8x16{};
        row_ = nullptr;
        y_ = INT32_MIN;
    }

private:
    u8x16 firstBlock(u8x16 frameBytes) {
        if constexpr (pixel == 3) {
            const u8x16 r = addSaturated(frameBytes, sum0_) & firstKeep_;
            firstKeep_ = splat8(0xFE);
            return r;
        } else {
            return addToBytes(frameBytes, sum0_);
        }
    }
    // 0xFE, then 0xFF from 48 on: a load k bytes before 48 clears the lowest bit of the first
    // k bytes only (all 16 for k of 16 to 48).
    alignas(16) static constexpr uint8_t keep[64] = {
        0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE,
        0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE,
        0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    };
    const uint8_t* padded_;
    int offset_ = 0;  // the last stamp's strip's place in the window, in bytes from start
    u8x16 sum0_{}, sum1_{}, sum2_{};
    u8x16 firstKeep_ = splat8(0xFE);
    uint8_t* row_ = nullptr;  // none before the first stamp
    int start_ = 0;
    int32_t y_ = INT32_MIN;  // no row yet
};

// The column strips of a shallow line across 3-byte frames. While the line stays on a row, its
// stamps' column words lie side by side on each of their rows (all but the middle one, which is
// folded into the row strip), so each row's words are added as one 16-byte write once the line
// moves to the next row, has filled the 16 bytes or ends, instead of a 3-byte write per word.
// Bytes past the run are written back as they were read; the byte after it, which the last word
// reaches into, loses its lowest bit, as the words' adds leave it. (In 4-byte frames the word
// writes measured faster: there the 16-byte loads wait on the stores before them.)
class ColumnRows {
public:
    static constexpr int runPixels = 5;  // 15 bytes and the byte after
    explicit ColumnRows(const uint32_t* cross)
        : row0_(repeat(cross[0])), row1_(repeat(cross[1])), row2_(repeat(cross[2])), row4_(repeat(cross[4])),
          row5_(repeat(cross[5])) {}
    // The column strip of the stamp with corner (x, y); corners follow each other along the row
    // while y stays.
    __attribute__((always_inline)) void add(uint8_t* frame, int32_t x, int32_t y) {
        if (y != y_ || count_ == runPixels) {
            finish();
            at_ = frame + y * stride + (x + 3) * pixel;
            y_ = y;
        }
        ++count_;
    }
    __attribute__((always_inline)) void finish() {
        if (count_ == 0) return;
        // The values go to the run's colour bytes, the lowest bit is cleared up to the byte
        // after them.
        const u8x16 take = load16(masks + 16 - count_ * pixel);
        const u8x16 keep = load16(masks + 48 - (count_ * pixel + 1));
        addRun(at_, row0_ & take, keep);
        addRun(at_ + stride, row1_ & take, keep);
        addRun(at_ + 2 * stride, row2_ & take, keep);
        addRun(at_ + 4 * stride, row4_ & take, keep);
        addRun(at_ + 5 * stride, row5_ & take, keep);
        count_ = 0;
    }

private:
    // runPixels copies of the value, and a zero byte, made in the registers: built in memory,
    // the word stores would hold up the wide load.
    static u8x16 repeat(uint32_t value) {
        const u8x16 v = u8x16(u32x4{value, 0, 0, 0});
        return v | shiftBytesUp<3>(v) | shiftBytesUp<6>(v) | shiftBytesUp<9>(v) | shiftBytesUp<12>(v);
    }
    static void addRun(uint8_t* p, u8x16 v, u8x16 keep) { store16(p, addSaturated(load16(p), v) & keep); }
    // From 16 on: 0xFF then 0; from 48 on: 0xFE then 0xFF. A load k bytes before either gives
    // the mask for a run of k bytes.
    alignas(16) static constexpr uint8_t masks[64] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    };
    u8x16 row0_, row1_, row2_, row4_, row5_;  // runPixels words of each row's value
    uint8_t* at_ = nullptr;
    int count_ = 0;            // stamps in the run
    int32_t y_ = INT32_MIN;  // no row yet
};

// The column strips of a steep line across 3-byte frames. A row takes one column word from
// each stamp whose strip reaches it, at columns side by side; they are gathered in the registers
// and written once the row has all of them (or four), so that each frame byte is loaded and
// stored about once. Written a run at a time, the 16-byte writes of the neighbouring rows' runs
// and windows overlapped each other at 3-byte offsets, and each load waited for the stores before
// it. The row that the next stamps' row window takes (y + 4, or y + 2 when the line runs up) is
// added into that window instead.
//
// The rows by age: age 0 is the row that the stamps on a new row reach first (y + 5, or y when the
// line runs up), age 4 the one they finish (y, or y + 5). Each row's words sit at bytes 9 to 11 for the last stamp's column x + 3, the older ones below,
// three bytes a word, zeros elsewhere; count is how many. Written from column x of the last
// stamp, they never reach before the frame.
template <int sign>
class ColumnSegments {
public:
    explicit ColumnSegments(const uint32_t* cross)
        : value0_(placed(cross[rows[0]])), value1_(placed(cross[rows[1]])), value2_(placed(cross[rows[2]])),
          value3_(placed(cross[rows[3]])), value4_(placed(cross[rows[4]])) {}
    // The row window's first stamp on a new row y, with the words that the window takes.
    __attribute__((always_inline)) void moveRow(uint8_t* frame, int32_t x, int32_t y, RowRun& window) {
        if (!last_) {
            window.addOnNewRow(frame, x, y, 0, u8x16{}, splat8(0xFE));
            return;
        }
        writeRow(last_ + rows[4] * stride - 9, age4_);
        // The window begins a column early: its bytes 9 to 11 are then column x + 2, the last
        // word's place. Its first three bytes are kept unless a word lies there.
        const Words& taken = windowAge == 1 ? age1_ : age2_;
        window.addOnNewRow(frame, x, y, 3, taken.words, load16(keepFirst + (taken.count == 4 ? 16 : 13)));
        age4_ = age3_;
        if constexpr (windowAge == 1) {
            age3_ = age2_;
            age2_ = Words{};
        } else {
            age3_ = Words{};
            age2_ = age1_;
        }
        age1_ = age0_;
        age0_ = Words{};
    }
    // The column strip of the stamp at p (column x + 3 of its row y).
    __attribute__((always_inline)) void add(uint8_t* p) {
        step(age0_, value0_, p + rows[0] * stride);
        step(age1_, value1_, p + rows[1] * stride);
        step(age2_, value2_, p + rows[2] * stride);
        step(age3_, value3_, p + rows[3] * stride);
        step(age4_, value4_, p + rows[4] * stride);
        last_ = p;
    }
    __attribute__((always_inline)) void finish() {
        if (!last_) return;
        writeRow(last_ + rows[0] * stride - 9, age0_);
        writeRow(last_ + rows[1] * stride - 9, age1_);
        writeRow(last_ + rows[2] * stride - 9, age2_);
        writeRow(last_ + rows[3] * stride - 9, age3_);
        writeRow(last_ + rows[4] * stride - 9, age4_);
    }

private:
    struct Words {
        u8x16 words{};
        int count = 0;
    };
    static constexpr int rows[5] = {sign > 0 ? 5 : 0, sign > 0 ? 4 : 1, 2, sign > 0 ? 1 : 4, sign > 0 ? 0 : 5};
    static constexpr int windowAge = sign > 0 ? 1 : 2;  // the row that the next window takes

    static u8x16 placed(uint32_t value) { return shiftBytesUp<1>(u8x16(u32x4{0, 0, value, 0})); }  // at 9 to 11
    // A row's word for the stamp at p, its column x + 3 on the row.
    __attribute__((always_inline)) static void step(Words& w, u8x16 value, uint8_t* p) {
        if (w.count == 4) {  // four words up to column x + 2; the next one clears the byte after
            uint8_t* q = p - 12;
            store16(q, addSaturated(load16(q), w.words) & u8x16(u32x4{0xFEFEFEFEu, 0xFEFEFEFEu, 0xFEFEFEFEu, ~0u}));
            w.words = u8x16{};
            w.count = 0;
        }
        w.words = shiftBytesDown<3>(w.words) | value;
        ++w.count;
    }
    // A finished row: its words up to byte 11 from q, and the lowest bit of byte 12, the one
    // after them, cleared.
    static void writeRow(uint8_t* q, const Words& w) {
        const u8x16 keep = load16(keepFirst + 4 + 3 * w.count) | u8x16(u32x4{0, 0, 0, 0x01010100u});
        store16(q, addSaturated(load16(q), w.words) & keep);
    }
    // 0xFF, then 0xFE from 16 on: a load k bytes before 16 keeps the first k bytes.
    alignas(16) static constexpr uint8_t keepFirst[32] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE,
    };
    u8x16 value0_, value1_, value2_, value3_, value4_;  // each row's value at bytes 9 to 11
    Words age0_, age1_, age2_, age3_, age4_;
    uint8_t* last_ = nullptr;
};

// Where a line's drawer takes its strips from: a pen.
struct PenStrips {
    const GlowPen& pen;
    const uint32_t* profile(int p) const { return pen.brush.profile[p]; }
    const uint8_t* rowStrip(int p, RowRun::Padded&) const { return pen.rowStrips[p]; }
    RowStrip crossStrip() const { return {load16(pen.crossStrip), load16(pen.crossStrip + 16)}; }
};

// One line along its major axis: n stamps from (a, b), a growing by one per step, b moving by
// sign whenever the error term e turns non-negative (e += minorDelta; then -= major).
struct Walk {
    int32_t a, b, n, e;
    int32_t major, minorDelta, sign;

    // k >= 1 steps at once, as many as the stepping would make. Once e lies in [-major, 0), or
    // from its start value -floor(major / 2) with more than one stamp, the minor steps taken are
    // floor((e + k minorDelta) / major) + 1.
    void skip(int64_t k) {
        int64_t t = int64_t(e) + k * minorDelta;
        int64_t m = (t >= 0 ? t / major : -((-t + major - 1) / major)) + 1;
        e = int32_t(t - m * major);
        a += int32_t(k);
        b += sign * int32_t(m);
        n -= int32_t(k);
    }
};

// The clipped stepping skips what cannot be drawn: a and b are monotonic, so the stamps inside
// the limits are one unbroken run; the steps before it are jumped over and the line ends when a
// coordinate has passed its far limit.
// False when no stamp is left.
template <bool clipped>
bool clip(Walk& w, int32_t aLimit, int32_t bLimit) {
    if constexpr (clipped) {
        if (w.a < 0) {
            if (-int64_t(w.a) >= w.n) return false;
            w.skip(-int64_t(w.a));
        }
        bool before = w.sign > 0 ? w.b < 0 : w.b >= bLimit;
        bool after = w.sign > 0 ? w.b >= bLimit : w.b < 0;
        if (after) return false;
        if (before) {
            if (w.minorDelta == 0) return false;
            int64_t m = w.sign > 0 ? -int64_t(w.b) : int64_t(w.b) - (bLimit - 1);  // minor steps to enter
            int64_t k = ((m - 1) * w.major - w.e + w.minorDelta - 1) / w.minorDelta;
            if (k < 1) k = 1;
            if (k >= w.n) return false;
            w.skip(k);
        }
        // The run ends where a reaches its limit or b has taken the minor steps that leave.
        if (w.a >= aLimit) return false;
        if (aLimit - w.a < w.n) w.n = aLimit - w.a;
        if (w.minorDelta != 0) {
            int64_t m = w.sign > 0 ? int64_t(bLimit) - w.b : int64_t(w.b) + 1;  // minor steps to leave
            int64_t k = ((m - 1) * w.major - w.e + w.minorDelta - 1) / w.minorDelta;
            if (k < 1) k = 1;  // a one-stamp line's e may start at 0; its stamp lies inside
            if (k < w.n) w.n = int32_t(k);
        }
    }
    return w.n > 0;
}

// The stamps in turn: first(a, b) for the first stamp at each minor position, next(a, b) for
// each one after it there, a step on along the major axis. Telling them apart here spares the stamps
// a test of their own for a move.
//
// With the column words of 3-byte frames gathered, the registers are too few for the two loops:
// the one-loop form below keeps them. Not so in the browser, where V8 spills and shuffles more
// around the one loop's test for a move than it does across two loops.
template <bool clipped, typename First, typename Next>
void walk(Walk start, int32_t aLimit, int32_t bLimit, First first, Next next) {
    if (!clip<clipped>(start, aLimit, bLimit)) return;
    Walk w = start;  // a copy whose address is not taken: clang keeps the start in memory once clip has it
    for (;;) {
        first(w.a, w.b);
        for (;;) {
            if (--w.n == 0) return;
            ++w.a;
            w.e += w.minorDelta;
            if (w.e >= 0) break;
            next(w.a, w.b);
        }
        w.b += w.sign;
        w.e -= w.major;
    }
}

template <bool clipped, typename Stamp>
void walk(Walk start, int32_t aLimit, int32_t bLimit, Stamp stamp) {
    if (!clip<clipped>(start, aLimit, bLimit)) return;
    Walk w = start;  // in registers, as above
    for (; w.n > 0; --w.n) {
        stamp(w.a, w.b);
        w.e += w.minorDelta;
        if (w.e >= 0) {
            w.b += w.sign;
            w.e -= w.major;
        }
        ++w.a;
    }
}

// The two directions in functions of their own, so that the registers of one loop are not
// given up to the other. x0 < x1; sign the direction of the line down (3-byte frames only, where
// it fixes the rows of the column words).
template <bool clipped, int sign, typename Strips>
__attribute__((noinline)) void drawAcross(Strips strips, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t dx,
                                          int32_t dy) {
    const uint32_t* cross = strips.profile(crossProfile);
    uint8_t* frame = video::WorkBuffer;
    RowRun::Padded padded;
    RowRun slope(strips.rowStrip(int(int64_t(16) * dy / dx), padded));
    Walk w{x0, y0, x1 - x0, -(dx / 2), dx, dy, y1 >= y0 ? 1 : -1};
    // The row strip before the column words: on a move to the next row the old row's window
    // is written first, and the words of this stamp that lie in it load from inside its
    // stores; the other way round, its wide load would wait for their narrower stores.
    // In 4-byte frames the words go out one by one: the frame loads only ever take them from
    // inside a store. (Holding back the words under the coming windows measured slower, and
    // leaving those rows out altogether gained some 3%.)
    if constexpr (pixel == 4) {
        const ColumnStrip across(cross);
        auto words = [&](int32_t x) {
            uint8_t* p = slope.row() - 3 * stride + (x + 3) * pixel;
            addToPixel(p, across.v0);
            addToPixel(p + stride, across.v1);
            addToPixel(p + 2 * stride, across.v2);
            addToPixel(p + 4 * stride, across.v4);
            addToPixel(p + 5 * stride, across.v5);
        };
        walk<clipped>(
            w, stampColumns, stampRows,
            [&](int32_t x, int32_t y) {
                slope.addFirst(frame, x, y);
                words(x);
            },
            [&](int32_t x, int32_t) {
                slope.addNext();
                words(x);
            });
    } else {
        // Steep lines move to the next row within a few stamps, and their rows' runs overlap
        // most; a shallow line's runs fill their writes, as many as the gathering makes.
        if (3 * dy >= dx) {
            ColumnSegments<sign> across(cross);
#if defined(__wasm_simd128__)
            walk<clipped>(
                w, stampColumns, stampRows,
                [&](int32_t x, int32_t y) {
                    across.moveRow(frame, x, y, slope);
                    across.add(frame + y * stride + (x + 3) * pixel);
                },
                [&](int32_t x, int32_t y) {
                    slope.addNext();
                    across.add(frame + y * stride + (x + 3) * pixel);
                });
#else
            walk<clipped>(w, stampColumns, stampRows, [&](int32_t x, int32_t y) {
                if (slope.movesRow(y))
                    across.moveRow(frame, x, y, slope);
                else
                    slope.addNext();
                across.add(frame + y * stride + (x + 3) * pixel);
            });
#endif
            across.finish();
        } else {
            ColumnRows across(cross);
#if defined(__wasm_simd128__)
            walk<clipped>(
                w, stampColumns, stampRows,
                [&](int32_t x, int32_t y) {
                    slope.addFirst(frame, x, y);
                    across.add(frame, x, y);
                },
                [&](int32_t x, int32_t y) {
                    slope.addNext();
                    across.add(frame, x, y);
                });
#else
            walk<clipped>(w, stampColumns, stampRows, [&](int32_t x, int32_t y) {
                if (slope.movesRow(y))
                    slope.addFirst(frame, x, y);
                else
                    slope.addNext();
                across.add(frame, x, y);
            });
#endif
            across.finish();
        }
    }
    slope.finish();
}

template <bool clipped, typename Strips>
void drawAcrossFrom(Strips strips, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t dx, int32_t dy) {
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    if (pixel == 4 || y1 >= y0)
        drawAcross<clipped, 1>(strips, x0, y0, x1, y1, dx, dy);
    else
        drawAcross<clipped, -1>(strips, x0, y0, x1, y1, dx, dy);
}

// y0 < y1, and sign the direction of the line across.
template <bool clipped, int sign, typename Strips>
__attribute__((noinline)) void drawDown(Strips strips, int32_t x0, int32_t y0, int32_t y1, int32_t dx, int32_t dy) {
    uint8_t* frame = video::WorkBuffer;
    ColumnRun<sign> slope(strips.profile(int(int64_t(16) * dx / dy)));
    const RowStrip across = strips.crossStrip();
    Walk w{y0, x0, y1 - y0, -(dy / 2), dy, dx, sign};
    walk<clipped>(
        w, stampRows, stampColumns,
        [&](int32_t y, int32_t x) {
            slope.addFirst(frame, x, y);
            addRowStrip(frame + (y + 3) * stride + x * pixel, across, slope.foldLo_, slope.foldHi_);
        },
        [&](int32_t y, int32_t x) {
            slope.addNext();
            addRowStrip(frame + (y + 3) * stride + x * pixel, across, slope.foldLo_, slope.foldHi_);
        });
    slope.finish();
}

template <bool clipped, typename Strips>
void drawDownFrom(Strips strips, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t dx, int32_t dy) {
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    if (dy == 0) return;
    if (x1 >= x0)
        drawDown<clipped, 1>(strips, x0, y0, y1, dx, dy);
    else
        drawDown<clipped, -1>(strips, x0, y0, y1, dx, dy);
}

template <bool clipped, typename Strips>
void drawLine(Strips strips, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int32_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    if (dx > dy)
        drawAcrossFrom<clipped>(strips, x0, y0, x1, y1, dx, dy);
    else
        drawDownFrom<clipped>(strips, x0, y0, x1, y1, dx, dy);
}

// Every stamp lies in the box of the two end points, so testing them keeps a caller's slip
// from writing outside the frame; a line that breaks the rule is drawn clipped.
template <typename Strips>
void drawInside(Strips strips, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    bool inside = uint32_t(x0) < uint32_t(stampColumns) && uint32_t(y0) < uint32_t(stampRows) &&
                  uint32_t(x1) < uint32_t(stampColumns) && uint32_t(y1) < uint32_t(stampRows);
    if (inside)
        drawLine<false>(strips, x0, y0, x1, y1);
    else
        drawLine<true>(strips, x0, y0, x1, y1);
}

}  // namespace

void prepareGlowPen(GlowPen& pen, const GlowBrush& brush) {
    pen.brush = brush;
    for (int p = 0; p < 17; ++p)
        RowRun::pad(pen.rowStrips[p], packRowStrip(brush.profile[p]), brush.profile[crossProfile][3]);
    const RowStrip cross = packRowStrip(brush.profile[crossProfile]);
    store16(pen.crossStrip, cross.lo);
    store16(pen.crossStrip + 16, cross.hi);
}

void drawGlowLine(const GlowBrush& brush, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    GlowPen pen;
    prepareGlowPen(pen, brush);
    drawGlowLine(pen, x0, y0, x1, y1);
}

void drawGlowLineClipped(const GlowBrush& brush, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    GlowPen pen;
    prepareGlowPen(pen, brush);
    drawGlowLineClipped(pen, x0, y0, x1, y1);
}

void drawGlowLine(const GlowPen& pen, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    drawInside(PenStrips{pen}, x0, y0, x1, y1);
}

void drawGlowLineClipped(const GlowPen& pen, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    drawLine<true>(PenStrips{pen}, x0, y0, x1, y1);
}

}  // namespace engine
