#include <cmath>

#include "synth/state.h"
#include "synth/sync.h"

namespace synth {

SequencerState sequencer;

namespace {

SequencerState& q = sequencer;

// The sequencer is the block's only writer, so a load and a store make the increment.
void addClock(int part, double ticks) {
    std::atomic<float>& c = SyncBlock.partClock[part];
    c.store(static_cast<float>(c.load(std::memory_order_relaxed) + ticks));
}

void showPart(float part) { SyncBlock.currentPart.store(part); }

void add(float& v, double n) { v = static_cast<float>(v + n); }

// stepTicks + 1, then its exit test; every threshold is strictly greater than.
bool countTicksBeyond(double limit) {
    add(q.stepTicks, 1.0);
    return q.stepTicks > limit;
}

// Restart the chord riff and the song at bar 80, drums on.
void restartSong() {
    chord.chordRow = 0.0f;
    chord.chordRowPhase = 0.0f;
    drums.drumVolume = 0.5f;
    pattern.songPosition = 80.0f;
    pattern.row = 0.0f;
    pattern.rowPhase = 0.0f;
}

// Steps 5 and 7: part 0 with the plucked chords.
void chordPassage() {
    addClock(0, 2.0);
    addClock(3, 1.0);
    SyncBlock.sparkleEnable.store(1.0f);
    add(q.stepTicks, 1.0);
    showPart(0.0f);
    renderer.activeVoice = 1.0f;
}

// Steps 23 and 25: a page of text is complete; the page turns after 200 ticks.
bool textPause() {
    addClock(2, 1.0);
    addClock(1, 1.0);
    if (!countTicksBeyond(200.0)) return false;
    q.stepTicks = 0.0f;
    turnTextPage();
    q.beatCount = 0.0f;
    return true;
}

// One step's body. True when the step has ended: its successor runs from the next tick on.
bool runStep(int step) {
    switch (step) {
        case 0:
            chord.chordCutoff = 0.07f;
            chord.chordDamping = 0.3f;
            chord.chordDrive = 100.0f;
            pattern.tempo = 130.0f;
            return true;
        case 1: {
            // The pad swells in while the first page of text is written; the exit is tested
            // only at a beat.
            renderer.activeVoice = 0.0f;
            if (pad.padLevel <= 0.2) add(pad.padLevel, 0.001);
            pad.padRate = 0.004f;
            pad.padCutoffDecay = 0.999f;
            showPart(1.0f);
            addClock(1, 1.0);
            if (countBeat() && q.beatCount > 34.0f) {
                q.stepTicks = 0.0f;
                return true;
            }
            return false;
        }
        case 2:
            addClock(1, 1.0);
            if (!countTicksBeyond(200.0)) return false;
            turnTextPage();
            q.stepTicks = 0.0f;
            return true;
        case 3:
            addClock(1, 1.0);
            if (!countTicksBeyond(200.0)) return false;
            q.stepTicks = 0.0f;
            showPart(3.0f);
            return true;
        case 4:
            addClock(3, 1.0);
            if (!countTicksBeyond(888.0)) return false;
            q.stepTicks = 0.0f;
            restartSong();
            return true;
        case 5:
            chordPassage();
            if (!(q.stepTicks > 444.0f)) return false;
            q.stepTicks = 0.0f;
            drums.drumVolume = 0.0f;
            return true;
        case 6:
            // The part-0 clock stands still while part 3 is back.
            addClock(0, 0.0);
            addClock(3, 1.0);
            SyncBlock.sparkleEnable.store(1.0f);
            add(q.stepTicks, 1.0);
            showPart(3.0f);
            renderer.activeVoice = 0.0f;
            if (!(q.stepTicks > 444.0f)) return false;
            q.stepTicks = 0.0f;
            restartSong();
            chord.flangerFeedback = 0.7f;
            chord.chordLevel = 20000.0f;
            return true;
        case 7:
            chordPassage();
            if (!(q.stepTicks > 444.0f)) return false;
            q.stepTicks = 0.0f;
            return true;
        case 8:
            // stepTicks is left at 401, so step 9 ends at its first tick.
            addClock(0, 2.0);
            if (!countTicksBeyond(400.0)) return false;
            SyncBlock.sparkleEnable.store(1.0f);
            showPart(0.0f);
            return true;
        case 9:
            // Stop the riff and hold the chord for about 6.8 s.
            if (!countTicksBeyond(320.0)) return false;
            q.beatCount = 0.0f;
            chord.chordTempo = 0.0f;
            chord.strumHold = 300.0f;
            return true;
        case 10:
            // The held chord howls with rising feedback.
            showPart(1.0f);
            addClock(1, 1.0);
            countBeat();
            add(chord.chordFeedback, 0.01);
            if (!(chord.chordFeedback > 1.5f)) return false;
            q.stepTicks = 0.0f;
            return true;
        case 11:
            addClock(1, 1.0);
            countBeat();
            chord.chordDrive = static_cast<float>(chord.chordDrive * 0.99);
            return q.beatCount > 75.0f;
        case 12:
            addClock(1, 1.0);
            add(q.stepTicks, 1.0);
            chord.chordDrive = static_cast<float>(chord.chordDrive * 0.99);
            if (!(q.stepTicks > 200.0f)) return false;
            q.stepTicks = 0.0f;
            turnTextPage();
            q.beatCount = 0.0f;
            return true;
        case 13:
            addClock(1, 1.0);
            countBeat();
            add(q.stepTicks, 1.0);
            if (!(q.beatCount > 32.0f)) return false;
            q.stepTicks = 0.0f;
            return true;
        case 14:
            // The drums fade out beat by beat. The last beat and the page turn share a tick; the
            // page turn overwrites the increment.
            addClock(1, 1.0);
            if (countBeat()) {
                add(drums.drumVolume, -0.02);
                if (drums.drumVolume <= 0.0f) drums.drumVolume = 0.0f;
            }
            add(q.stepTicks, 1.0);
            if (!(q.beatCount > 64.0f)) return false;
            q.stepTicks = 0.0f;
            turnTextPage();
            return true;
        case 15:
            // The bass line at tempo 160, the song from bar 0, drums silenced until their next hit.
            pattern.songPosition = 0.0f;
            pattern.row = 0.0f;
            drums.kickPosition = 8000.0f;
            drums.snarePosition = 8000.0f;
            drums.hatPosition = 8000.0f;
            drums.drumVolume = 0.5f;
            pattern.tempo = 160.0f;
            bass.bassClock = 0.0f;
            bass.sweepClock = 0.0f;
            renderer.activeVoice = 2.0f;
            return true;
        case 16:
            add(bass.bassClock, 1.0);
            addClock(1, 1.0);
            if (!countTicksBeyond(1200.0)) return false;
            q.stepTicks = 0.0f;
            return true;
        case 17:
            showPart(4.0f);
            add(bass.bassClock, 1.0);
            addClock(4, 1.0);
            if (!countTicksBeyond(600.0)) return false;
            q.stepTicks = 0.0f;
            q.beatCount = 0.0f;
            showPart(1.0f);
            return true;
        case 18:
            add(bass.bassClock, 1.0);
            addClock(1, 1.0);
            countBeat();
            add(q.stepTicks, 1.0);
            if (!(q.beatCount > 70.0f)) return false;
            q.beatCount = 0.0f;
            q.stepTicks = 0.0f;
            return true;
        case 19:
            add(bass.bassClock, 1.0);
            addClock(1, 1.0);
            if (!countTicksBeyond(200.0)) return false;
            q.stepTicks = 0.0f;
            turnTextPage();
            return true;
        case 20:
            add(bass.bassClock, 1.0);
            addClock(1, 1.0);
            if (!countTicksBeyond(200.0)) return false;
            q.stepTicks = 0.0f;
            showPart(2.0f);
            return true;
        case 21:
            // The bass gets its hall.
            renderer.activeVoice = 3.0f;
            add(bass.bassClock, 1.0);
            add(bass.sweepClock, 1.0);
            addClock(2, 1.0);
            if (!countTicksBeyond(2400.0)) return false;
            q.stepTicks = 0.0f;
            q.beatCount = 0.0f;
            return true;
        case 22:
            addClock(2, 1.0);
            showPart(1.0f);
            add(bass.bassClock, 1.0);
            addClock(1, 1.0);
            countBeat();
            add(q.stepTicks, 1.0);
            if (!(q.beatCount > 58.0f)) return false;
            q.beatCount = 0.0f;
            q.stepTicks = 0.0f;
            return true;
        case 23:
        case 25:
            return textPause();
        case 24:
            addClock(2, 1.0);
            add(bass.bassClock, 1.0);
            addClock(1, 1.0);
            countBeat();
            add(q.stepTicks, 1.0);
            if (!(q.beatCount > 64.0f)) return false;
            q.beatCount = 0.0f;
            q.stepTicks = 0.0f;
            return true;
        case 26:
            addClock(2, 1.0);
            addClock(1, 1.0);
            if (!countTicksBeyond(200.0)) return false;
            q.stepTicks = 0.0f;
            return true;
        case 27:
            showPart(2.0f);
            add(bass.bassClock, 1.0);
            add(bass.sweepClock, 1.0);
            addClock(2, 1.0);
            if (!countTicksBeyond(2400.0)) return false;
            q.stepTicks = 0.0f;
            return true;
        default:
            // The finale: no more rows, the clock of part 2 runs on, and 100 ticks later the end.
            SyncBlock.finaleFlag.store(1.0f);
            pattern.tempo = 0.0f;
            add(bass.bassClock, 1.0);
            add(bass.sweepClock, 1.0);
            addClock(2, 1.0);
            if (countTicksBeyond(100.0)) SyncBlock.endFlag.store(1.0f);
            return false;
    }
}

}  // namespace

bool countBeat() {
    q.beatPhase = static_cast<float>(static_cast<double>(q.beatPhase) + beatStep);
    if (!(q.beatPhase > 1.0f)) return false;
    q.beatPhase = 0.0f;  // not reduced by one: a beat every 12th tick
    addTextEvent();
    add(q.beatCount, 1.0);
    return true;
}

void sequencerTick() {
    advanceRowClock();

    add(q.brightnessPhase, 0.03);
    SyncBlock.logoBrightness.store(static_cast<float>(64.0 * (dsin(q.brightnessPhase) + 1.0) + 50.0));

    add(sequencer.flangerPhase, 0.007);
    chord.flangerLength = static_cast<float>(std::nearbyint(20.0 * (dsin(q.flangerPhase) + 1.0) + 20.0));

    if (runStep(q.currentStep) && q.currentStep < lastStep) ++q.currentStep;
}

}  // namespace synth
