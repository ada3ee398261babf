/*
 * Turns sequencer ticks into pattern rows for the drums and the bass. Each tick adds the tempo to
 * a phase, and when that passes 900 one row is played: drum positions are reset on hits, the bass
 * gets its pitch and flags, and row and bar move on. The tables are built at compile time and
 * indexed by row (0 to 15) or bar (0 to 111).
 */
#include <array>
#include <cmath>

#include "synth/state.h"

namespace synth {

PatternState pattern;

namespace {

// Four 16-row variants per drum; 'x' is a hit (entry 0: the position is multiplied by it).
constexpr std::array<float, 64> triggerTable(const char (&hits)[65]) {
    // The 65 in the parameter type is 64 rows plus the terminator, so a pattern of the wrong
    // length does not compile.
    std::array<float, 64> t{};
    for (int i = 0; i < 64; ++i) t[i] = hits[i] == 'x' ? 0.0f : 1.0f;
    return t;
}

constexpr auto kickTrigger = triggerTable(
    "................" "x.......x......." "x.......x..x...." "x..x..x...x..x..");
constexpr auto snareTrigger = triggerTable(
    "................" "....x.......x..." "....x.......x..x" "....x.......x..x");
constexpr auto hatTrigger = triggerTable(
    "..x...x...x...x." "..xx..xx..xx..xx" "x..xx.xx.x.xx.xx" "x.xx.x..x.xx.x..");

// First trigger entry of the variant for each bar, for bars 0-3, 4-11, 12-15, 16-79, 80-111.
constexpr std::array<float, 112> variantTable(float a, float b, float c, float d, float e) {
    std::array<float, 112> t{};
    for (int i = 0; i < 112; ++i) t[i] = i < 4 ? a : i < 12 ? b : i < 16 ? c : i < 80 ? d : e;
    return t;
}

// Offsets into the 64 trigger entries, in multiples of 16; offset 0 is the silent variant for kick
// and snare.
constexpr auto kickVariant = variantTable(0, 0, 32, 32, 48);
constexpr auto snareVariant = variantTable(0, 0, 16, 32, 48);
constexpr auto hatVariant = variantTable(0, 16, 16, 32, 48);

constexpr float bassNotes[16] = {1.0f, 2.0f, 1.0f,       2.0f,       1.0f, 1.0f, 1.0594600f, 2.1189301f,
                                 3.0f, 3.0f, 4.0f, 0.0f, 1.0f, 0.0f, 2.0f, 0.0f};
constexpr float bassFullLevel[16] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Bars 20-23, 36-39 and 52-55 play the bass two semitones lower.
constexpr std::array<float, 112> keyShiftTable() {
    std::array<float, 112> t{};
    for (int i = 0; i < 112; ++i)
        t[i] = (i >= 20 && i <= 23) || (i >= 36 && i <= 39) || (i >= 52 && i <= 55) ? 1.0f : 0.0f;
    return t;
}
constexpr auto keyShift = keyShiftTable();

void trigger(float& position, const std::array<float, 64>& hits, const std::array<float, 112>& variant,
             int row, int bar) {
    // For example, the snare in bar 12 has offset 16, so row 4 reads entry 20, a hit, and its
    // position becomes 0.
    const float entry = hits[roundIndex(static_cast<double>(row) + variant[bar])];
    position = static_cast<float>(static_cast<double>(position) * entry);
}

}  // namespace

void advanceRowClock() {
    PatternState& p = pattern;
    // At tempo 130 the seventh tick reaches 910 and leaves 10 over, so rows average 900 / 130,
    // about 6.9 ticks. Tempo 0 stops the rows.
    p.rowPhase = static_cast<float>(static_cast<double>(p.rowPhase) + p.tempo);
    if (!(p.rowPhase > 900.0f)) return;
    p.rowPhase = static_cast<float>(p.rowPhase - 900.0);

    const int row = roundIndex(p.row);
    const int bar = roundIndex(p.songPosition);
    trigger(drums.kickPosition, kickTrigger, kickVariant, row, bar);
    trigger(drums.snarePosition, snareTrigger, snareVariant, row, bar);
    trigger(drums.hatPosition, hatTrigger, hatVariant, row, bar);

    bass.bassPitch = bassNotes[row];
    if (keyShift[bar] > 0.0f) bass.bassPitch = static_cast<float>(bass.bassPitch * 0.8908990);
    bass.bassFullRow = bassFullLevel[row];
    bass.bassNoteOn = 1.0f;

    p.row = static_cast<float>(remainderOf(p.row + 1.0, 16.0));
    // Row 15 wraps to 0 and starts the next bar. The window below ends at 65 so that a jump to bar
    // 80 is not pulled back into the loop.
    if (p.row <= 0.5f) p.songPosition = static_cast<float>(p.songPosition + 1.0);
    // The song loops over bars 32 to 63; bar 64 is never played.
    if (p.songPosition > 63.0f && p.songPosition <= 65.0f) p.songPosition = 32.0f;
}

}  // namespace synth
