// The card's play against its frame-by-frame form: the same frames out, the same voices, pending
// interrupts and deliveries after them, for random voices and for the show's own stream.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fixture.h"

using namespace audiotest;

namespace {

using machine::gf1::Gf1State;
using machine::gf1::Voice;

void expectSameVoice(const Voice& a, const Voice& b, int number) {
    SCOPED_TRACE(number);
    EXPECT_EQ(a.control, b.control);
    EXPECT_EQ(a.volume, b.volume);
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.rampControl, b.rampControl);
    EXPECT_EQ(a.rampCountdown, b.rampCountdown);
}

void expectSameCard(const Gf1State& a, const Gf1State& b) {
    EXPECT_EQ(a.voicePending, b.voicePending);
    EXPECT_EQ(a.running, b.running);
    EXPECT_EQ(a.lineHigh, b.lineHigh);
    EXPECT_EQ(a.rateAccumulator, b.rateAccumulator);
    EXPECT_EQ(a.lastOutput, b.lastOutput);
    EXPECT_EQ(a.framesPlayed, b.framesPlayed);
    EXPECT_EQ(a.tcPending, b.tcPending);
    EXPECT_EQ(a.uploadDone, b.uploadDone);
    for (int v = 0; v < 32; ++v) expectSameVoice(a.voices[v], b.voices[v], v);
}

// Plays n frames in pieces of random size, with play or with its plain form.
std::vector<int16_t> playPieces(size_t n, bool plain, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> piece(1, 1500);
    std::vector<int16_t> out(n);
    for (size_t at = 0; at < n;) {
        const int count = static_cast<int>(std::min<size_t>(static_cast<size_t>(piece(rng)), n - at));
        if (plain) {
            machine::gf1::playEachFrame(out.data() + at, count);
        } else {
            machine::gf1::play(out.data() + at, count);
        }
        at += static_cast<size_t>(count);
    }
    return out;
}

// The card's handler in short: takes every voice interrupt, then ends the interrupt.
int handled = 0;
void countDelivery() {
    ++handled;
    platform::outPort8(0x220 + 0x103, 0x8F);
    while ((platform::inPort8(0x220 + 0x105) & 0xC0) != 0xC0) {
    }
    platform::outPort8(0x20, 0x20);
}

// Random voices: 8- and 16-bit, looping, rolling over or stopping at ends near and far, ramps
// running or stopped, volumes below the ramp end, a few voices at once, the output muted or not,
// other voice counts; the card's line delivered to a handler that counts.
TEST(CardPlay, RandomVoicesPlayAsFrameByFrame) {
    std::mt19937 rng(2016);
    auto any = [&](uint32_t top) { return std::uniform_int_distribution<uint32_t>(0, top)(rng); };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        buildMachine();
        platform::setInterruptHandler(5, countDelivery);
        platform::setInterruptMask(5, false);
        platform::enableInterrupts();
        Gf1State& s = machine::gf1::state;
        s.irqLatch = 2;  // line 5
        s.reset = any(3) == 0 ? 0x05 : 0x07;
        s.mixControl = any(3) == 0 ? 0x0B : 0x09;
        s.activeVoices = any(2) == 0 ? static_cast<uint8_t>(0xC0 | any(31)) : 0xCD;
        s.rateAccumulator = any(44099);
        for (uint32_t i = 0; i < 0x40000; ++i) machine::gf1::dram()[i] = static_cast<uint8_t>(any(255));
        const int voices = 1 + static_cast<int>(any(3));
        for (int k = 0; k < voices; ++k) {
            Voice& v = s.voices[any(13)];
            v.control = static_cast<uint8_t>((any(1) ? 0x04 : 0) | (any(1) ? 0x08 : 0) | (any(1) ? 0x20 : 0));
            v.frequency = static_cast<uint16_t>(any(2) == 0 ? any(0x3000) : 0x0400);
            v.start = any(0x1FFFF);
            v.end = any(1) ? v.start + any(3000) : any(0xFFFFF);
            v.position = (any(1) ? v.start << 10 : any((1u << 30) - 1)) & ((1u << 30) - 1);
            v.rampRate = static_cast<uint8_t>(any(255));
            v.rampStart = static_cast<uint8_t>(any(0x80));
            v.rampEnd = static_cast<uint8_t>(0x80 + any(0x7F));
            v.volume = static_cast<uint16_t>(any(0xFFF) << 4);
            v.rampControl = static_cast<uint8_t>(any(2) == 0 ? (any(1) ? 0x00 : 0x40) : 0x03 | (any(1) ? 0x04 : 0));
        }
        // The running set as a control write leaves it.
        const int active = std::max(14, (s.activeVoices & 0x1F) + 1);
        s.running = 0;
        for (int v = 0; v < active; ++v)
            if ((s.voices[v].control & 0x03) == 0) s.running |= 1u << v;
        const Gf1State start = s;
        const machine::pic::PicState picStart = machine::pic::state;

        const size_t frames = 20000;
        handled = 0;
        const std::vector<int16_t> plain = playPieces(frames, true, static_cast<uint32_t>(round));
        const Gf1State plainState = s;
        const int plainHandled = handled;
        const machine::pic::PicState plainPic = machine::pic::state;

        s = start;
        machine::pic::state = picStart;
        handled = 0;
        const std::vector<int16_t> fast = playPieces(frames, false, static_cast<uint32_t>(round) + 1000);
        ASSERT_EQ(fast, plain);
        expectSameCard(s, plainState);
        EXPECT_EQ(handled, plainHandled);
        EXPECT_EQ(machine::pic::state.master.request, plainPic.master.request);
        EXPECT_EQ(machine::pic::state.master.inService, plainPic.master.inService);
    }
}

// The show's stream through the handler's refills, as the offline clock plays it.
TEST(CardPlay, TheShowsStreamPlaysAsFrameByFrame) {
    const size_t n = 6 * 44100;
    std::vector<int16_t> out[2];
    uint32_t uploads[2];
    for (int plain = 0; plain < 2; ++plain) {
        buildMachine();
        ASSERT_TRUE(startStream());
        synth::precomputeInstruments();
        machine::clock::setCardOutput(plain ? machine::gf1::playEachFrame : machine::gf1::play);
        out[plain] = play(n);
        uploads[plain] = machine::gf1::state.uploads;
    }
    EXPECT_EQ(out[0], out[1]);
    EXPECT_EQ(uploads[0], uploads[1]);
}

}  // namespace
