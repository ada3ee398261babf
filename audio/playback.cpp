/*
 * Keeps voice 0 supplied with rendered sound. startPlayback needs initCard and allocateDmaBuffer
 * to have run; it fills both halves, waiting for each upload, and then starts the voice. From
 * there serviceInterrupt drives everything: a voice interrupt leads to switchHalf and on to
 * refillHalf, an upload interrupt clears dmaBusy. Between interrupts filledHalf names the half
 * filled last, which is the one the voice enters next.
 */
#include "audio/playback.h"

#include "audio/card.h"
#include "platform/platform.h"
#include "synth/synth.h"

namespace audio {

PlaybackState playbackState;

namespace {

// The two priming waits end in the interrupt handler; a card that never reports an upload finished
// is not connected as the environment says.
bool waitForUpload() {
    const uint32_t begin = platform::millisecondClock();
    // Only serviceInterrupt clears the flag, so interrupts must be on here.
    while (playbackState.dmaBusy.load()) {
        if (platform::millisecondClock() - begin > uploadTimeoutMs) return false;
        platform::idle();
    }
    return true;
}

void selectVoice0() { platform::outPort8(cardState.ports.voiceSelect, 0); }

}  // namespace

void resetPlayback() { playbackState = {}; }

bool startPlayback() {
    if (!cardState.hostHalf[0]) return false;
    // With interrupts off, nothing the handler selects can come between a register number and its value.
    bool was = platform::saveAndDisableInterrupts();
    selectVoice0();
    writeRegister8(reg::voiceControl, 3);
    writeRegister8(reg::rampControl, 3);
    settleDelay();
    writeRegister16(reg::frequency, 0x0400);
    writeRegister8(reg::rampRate, 0x01);
    writeRegister8(reg::rampStart, 0x04);
    writeRegister8(reg::rampEnd, 0xFC);
    writeRegister16(reg::volume, 0);
    writeRegister8(reg::pan, 7);
    writeAddress(reg::startHigh, 0);
    writeAddress(reg::endHigh, HalfTable[0].endAddress);
    writeAddress(reg::currentHigh, 0);
    platform::restoreInterrupts(was);

    // refillHalf flips this first, so the two calls fill half 0, then half 1, and leave 1 for the
    // first switchHalf.
    playbackState.filledHalf = 1;
    refillHalf();
    // Both uploads use the same DMA channel, so the first must end before the second reprograms
    // it.
    if (!waitForUpload()) return false;
    refillHalf();
    if (!waitForUpload()) return false;

    was = platform::saveAndDisableInterrupts();
    selectVoice0();
    writeRegister8(reg::voiceControl, HalfTable[0].voiceControl);
    writeRegister8(reg::rampControl, HalfTable[0].rampControl);
    platform::restoreInterrupts(was);
    return true;
}

void refillHalf() {
    playbackState.filledHalf ^= 1;
    const HalfRow& row = HalfTable[playbackState.filledHalf];
    uint8_t* half = cardState.hostHalf[playbackState.filledHalf];
    uint32_t samples[halfSamples];
    synth::renderSamples(samples, halfSamples);
    for (int i = 0; i < halfSamples; ++i) {
        const uint32_t sample = samples[i];
        // Low byte first, and only the low 16 bits: 0x12345 is stored as 0x45, 0x23.
        half[2 * i] = static_cast<uint8_t>(sample);
        half[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
    }
    // The PC's channel must be ready before the card starts asking for data. The upload goes on
    // after the return.
    programDmaChannel(half, 2 * halfSamples, 0x58, cardState.config.playDma);
    startCardDma(row.cardAddress, 0xE0);
}

// The voice is already running towards its next end, so its registers are set before the slow
// rendering. The row is read before refillHalf flips filledHalf.
void switchHalf() {
    const HalfRow& row = HalfTable[playbackState.filledHalf];
    selectVoice0();
    writeAddress(reg::endHigh, row.endAddress);
    writeRegister8(reg::rampControl, row.rampControl);
    writeRegister8(reg::voiceControl, row.voiceControl);
    refillHalf();
}

void serviceInterrupt() {
    platform::disableInterrupts();
    // The synthesizer starts from the initial floating-point state whatever the foreground was doing.
    std::fegetenv(&playbackState.fpuSaveArea);
    std::fesetenv(FE_DFL_ENV);
    // A nested entry does no work; the outer loop rereads the status and finds its request.
    if (!playbackState.inHandler) {
        playbackState.inHandler = 1;
        platform::outPort8(0x20, 0x20);
        if (cardState.config.cardIrq >= 8) platform::outPort8(0xA0, 0x20);
        // Leaves only on status 0: a request still pending would hold the edge-triggered line up,
        // and no new interrupt would come.
        for (;;) {
            playbackState.irqStatus = platform::inPort8(cardState.ports.irqStatus);
            if (playbackState.irqStatus == 0) break;
            if (playbackState.irqStatus & 0x80) {
                while (readRegister8(reg::dmaControl) & 0x40) playbackState.dmaBusy.store(0);
            }
            if (playbackState.irqStatus & 0x20) {
                playbackState.seenVoices = 0;
                for (;;) {
                    const uint8_t source = readRegister8(reg::irqSource);
                    if ((source & 0xC0) == 0xC0) break;
                    const uint32_t voice = source & 0x1F;
                    // A repeated report of voice 0 must not switch halves twice, or filledHalf
                    // would fall out of step with the voice.
                    if (playbackState.seenVoices & (1u << voice)) continue;
                    playbackState.seenVoices |= 1u << voice;
                    if (voice == 0) {
                        selectVoice0();
                        switchHalf();
                    }
                }
            }
        }
        playbackState.inHandler = 0;
    }
    std::fesetenv(&playbackState.fpuSaveArea);
}

void stopPlayback() {
    // A voice interrupt between the voice select and the write would send the write elsewhere.
    bool was = platform::saveAndDisableInterrupts();
    // Only the voice stops; an upload under way and the installed handler are left alone.
    selectVoice0();
    writeRegister8(reg::voiceControl, 3);
    platform::restoreInterrupts(was);
}

}  // namespace audio
