#include "machine/gf1.h"

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "machine/cpu.h"
#include "machine/dma.h"
#include "machine/pic.h"

namespace machine::gf1 {

Gf1State state;

static_assert(std::endian::native == std::endian::little, "card memory is read as host 16-bit samples");

namespace {

alignas(64) uint8_t dramArray[dramSize];
uint8_t uploadScratch[0x20000];  // the most one 8237 count can move (64 K words)

constexpr int irqLines[8] = {-1, 2, 5, 3, 7, 11, 12, 15};
constexpr int dmaChannels[8] = {-1, 1, 3, 5, 6, 7, -1, -1};

// Gain below the ramp end: 6 dB per 256 steps of the 12-bit volume.
struct GainTable {
    float gain[4096];
    GainTable() {
        for (int k = 0; k < 4096; ++k) gain[k] = static_cast<float>(std::exp2(-k / 256.0));
    }
};
const GainTable gains;

// A sample through a gain below 1, rounded to nearest, ties to even. In the browser std::lrint is
// a library call; its rint is one instruction, and the product always fits in 32 bits.
inline int32_t scaleSample(int32_t s, float gain) {
#if defined(__wasm__)
    return static_cast<int32_t>(std::rint(s * gain));
#else
    return static_cast<int32_t>(std::lrint(s * gain));
#endif
}

uint32_t byteAddress16(uint32_t a) { return (a & 0xC0000u) | ((a & 0x1FFFFu) << 1); }

bool sourcesPending() { return ((state.reset & 0x04) && state.voicePending) || state.tcPending; }

// The line is edge-triggered: it goes up when the first source becomes pending and can go up again
// only after every source has been cleared.
void updateLine() {
    bool now = sourcesPending();
    if (now && !state.lineHigh) {
        int line = irqLine();
        if (line >= 0) pic::raise(line);
    }
    state.lineHigh = now;
}

int activeCount() {
    int n = (state.activeVoices & 0x1F) + 1;
    return n < 14 ? 14 : n;
}

void updateRunning() {
    uint32_t mask = 0;
    int n = activeCount();
    for (int v = 0; v < n; ++v) {
        if ((state.voices[v].control & 0x03) == 0) mask |= 1u << v;
    }
    state.running = mask;
}

bool rampRuns(const Voice& v) { return (v.rampControl & 0x03) == 0; }

// One frame of one voice: its sample through the volume, then the ramp and the address move on.
int32_t stepVoice(int number, Voice& v) {
    uint32_t a = (v.position >> 10) & (dramSize - 1);
    int32_t s;
    if (v.control & 0x04) {
        uint32_t b = byteAddress16(a);
        s = static_cast<int16_t>(dramArray[b] | (dramArray[(b + 1) & (dramSize - 1)] << 8));
    } else {
        s = static_cast<int8_t>(dramArray[a]) * 256;
    }
    int level = v.volume >> 4;
    int top = v.rampEnd << 4;
    if (level < top) s = scaleSample(s, gains.gain[top - level]);

    if (rampRuns(v) && v.rampCountdown-- == 0) {
        static constexpr uint16_t periods[4] = {1, 8, 64, 512};
        v.rampCountdown = static_cast<uint16_t>(periods[v.rampRate >> 6] - 1);
        int step = v.rampRate & 0x3F;
        if (v.rampControl & 0x40) {
            int floor = v.rampStart << 4;
            level = level - step <= floor ? floor : level - step;
            if (level == floor) v.rampControl |= 0x01;
        } else {
            level = level + step >= top ? top : level + step;
            if (level == top) v.rampControl |= 0x01;
        }
        v.volume = static_cast<uint16_t>(level << 4);
    }

    uint32_t next = v.position + v.frequency;
    uint32_t endNext = (v.end + 1) << 10;
    // Having played the sample at the end address, the voice interrupts and rolls over, loops or stops.
    if (v.position < endNext && next >= endNext) {
        if (v.control & 0x20) {
            v.control |= 0x80;
            state.voicePending |= 1u << number;
            updateLine();
        }
        if (v.rampControl & 0x04) {
            // roll-over: plays on past the end
        } else if (v.control & 0x08) {
            next = (v.start << 10) + (next - endNext);
        } else {
            v.control |= 0x01;
            state.running &= ~(1u << number);
        }
    }
    v.position = next & ((dramSize << 10) - 1);
    return s;
}

int16_t stepFrame() {
    int32_t mix = 0;
    for (uint32_t m = state.running; m; m &= m - 1) {
        int v = __builtin_ctz(m);
        mix += stepVoice(v, state.voices[v]);
    }
    ++state.framesPlayed;
    if ((state.reset & 0x03) != 0x03 || (state.mixControl & 0x02)) return 0;
    return static_cast<int16_t>(mix > 32767 ? 32767 : mix < -32768 ? -32768 : mix);
}

// XORs the bytes with the pattern, repeated from the first byte on; eight at a time.
void flipSignBits(uint8_t* bytes, size_t count, uint64_t pattern) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t w;
        std::memcpy(&w, bytes + i, 8);
        w ^= pattern;
        std::memcpy(bytes + i, &w, 8);
    }
    for (; i < count; ++i) bytes[i] ^= static_cast<uint8_t>(pattern >> (8 * (i & 7)));
}

void startUpload() {
    int channel = dmaChannel();
    if (channel < 0) return;  // not connected: the upload never ends
    bool terminal = false;
    size_t moved = dma::readToDevice(channel, uploadScratch, sizeof uploadScratch, terminal);
    uint32_t at = uint32_t{state.dmaStart} << 4;
    if (state.dmaControl & 0x04) at = byteAddress16(at);
    const bool invert = state.dmaControl & 0x80;
    const bool wide = state.dmaControl & 0x40;
    // Inverting flips the sign bit of every sample: each byte, or each high byte of 16-bit words.
    if (invert) flipSignBits(uploadScratch, moved, wide ? 0x8000800080008000ull : 0x8080808080808080ull);
    // In at most two runs: up to the top of the card's memory, then from its bottom.
    at &= dramSize - 1;
    const size_t first = std::min<size_t>(moved, dramSize - at);
    std::memcpy(dramArray + at, uploadScratch, first);
    std::memcpy(dramArray, uploadScratch + first, moved - first);
    if (terminal) {
        state.dmaControl &= static_cast<uint8_t>(~0x01);
        state.uploadDone = true;
        ++state.uploads;
    }
}

void reportUploads() {
    if (!state.uploadDone) return;
    state.uploadDone = false;
    if (state.dmaControl & 0x20) {
        state.tcPending = true;
        updateLine();
    }
}

// Address registers: high = A bits 19-7 in bits 12-0, low = A bits 6-0 in bits 15-9.
uint32_t withHigh(uint32_t a, uint16_t value) { return ((value & 0x1FFFu) << 7) | (a & 0x7Fu); }
uint32_t withLow(uint32_t a, uint16_t value) { return (a & ~0x7Fu) | ((value >> 9) & 0x7Fu); }

bool isWide(uint8_t reg) {
    switch (reg & 0x7F) {
        case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x09: case 0x0A: case 0x0B:
        case 0x42: case 0x43:
            return true;
        default:
            return false;
    }
}

void writeRegister(uint8_t reg, uint16_t value) {
    Voice& v = state.voices[state.voiceSelect & 0x1F];
    uint8_t b = static_cast<uint8_t>(value >> 8);  // 8-bit registers sit in the high data byte
    switch (reg) {
        case 0x00:
            v.control = static_cast<uint8_t>((b & 0x7F) | (v.control & 0x80));
            updateRunning();
            break;
        case 0x01: v.frequency = value; break;
        case 0x02: v.start = withHigh(v.start, value); break;
        case 0x03: v.start = withLow(v.start, value); break;
        case 0x04: v.end = withHigh(v.end, value); break;
        case 0x05: v.end = withLow(v.end, value); break;
        case 0x06: v.rampRate = b; break;
        case 0x07: v.rampStart = b; break;
        case 0x08: v.rampEnd = b; break;
        case 0x09: v.volume = value & 0xFFF0; break;
        case 0x0A: {
            uint32_t a = withHigh(v.position >> 10, value);
            v.position = (a << 10) | (v.position & 0x3FF);
            break;
        }
        case 0x0B: {
            uint32_t a = withLow(v.position >> 10, value);
            v.position = (a << 10) | (((value >> 5) & 0x0Fu) << 6);
            break;
        }
        case 0x0C: v.pan = b; break;
        case 0x0D:
            v.rampControl = b;
            v.rampCountdown = 0;
            break;
        case 0x0E:
            state.activeVoices = b;
            updateRunning();
            break;
        case 0x41:
            state.dmaControl = b;
            if (b & 0x01) startUpload();
            break;
        case 0x42: state.dmaStart = value; break;
        case 0x43: state.dramAddress = (state.dramAddress & 0xF0000u) | value; break;
        case 0x44: state.dramAddress = (state.dramAddress & 0xFFFFu) | (uint32_t{b & 0x0Fu} << 16); break;
        case 0x45: state.timerControl = b; break;
        case 0x49: state.samplingControl = b; break;
        case 0x4C:
            state.reset = b;
            if (!(b & 0x01)) {  // held in reset: nothing stays pending
                state.voicePending = 0;
                for (Voice& each : state.voices) each.control &= 0x7F;
                state.tcPending = false;
                state.uploadDone = false;
                state.dmaControl = 0;
            }
            updateLine();
            break;
        default: break;
    }
}

uint16_t readRegister(uint8_t reg) {
    Voice& v = state.voices[state.voiceSelect & 0x1F];
    auto high = [](uint8_t b) { return static_cast<uint16_t>(b << 8); };
    switch (reg) {
        case 0x41: {
            uint8_t r = state.tcPending ? 0x40 : 0x00;
            state.tcPending = false;
            updateLine();
            return high(r);
        }
        case 0x49: return high(state.samplingControl & 0xBF);
        case 0x4C: return high(state.reset);
        case 0x8F: {
            if (!state.voicePending) return high(0xC0);
            int n = __builtin_ctz(state.voicePending);
            state.voicePending &= ~(1u << n);
            state.voices[n].control &= 0x7F;
            updateLine();
            return high(static_cast<uint8_t>(0x40 | n));  // bit 7 clear: a wavetable interrupt
        }
        case 0x80: return high(v.control);
        case 0x81: return v.frequency;
        case 0x82: return static_cast<uint16_t>((v.start >> 7) & 0x1FFF);
        case 0x83: return static_cast<uint16_t>((v.start & 0x7F) << 9);
        case 0x84: return static_cast<uint16_t>((v.end >> 7) & 0x1FFF);
        case 0x85: return static_cast<uint16_t>((v.end & 0x7F) << 9);
        case 0x86: return high(v.rampRate);
        case 0x87: return high(v.rampStart);
        case 0x88: return high(v.rampEnd);
        case 0x89: return v.volume;
        case 0x8A: return static_cast<uint16_t>((v.position >> 17) & 0x1FFF);
        case 0x8B: return static_cast<uint16_t>(((v.position >> 10) & 0x7F) << 9 | ((v.position >> 6) & 0x0F) << 5);
        case 0x8C: return high(v.pan);
        case 0x8D: return high(v.rampControl);
        case 0x8E: return high(state.activeVoices);
        default: return 0xFFFF;
    }
}

uint8_t statusBits() {
    return static_cast<uint8_t>((state.voicePending ? 0x20 : 0) | (state.tcPending ? 0x80 : 0));
}

uint8_t portIn(void*, uint16_t port) {
    switch (port - state.base) {
        case 0x006: return statusBits();
        case 0x102: return state.voiceSelect;
        case 0x103: return state.registerSelect;
        case 0x104: return static_cast<uint8_t>(readRegister(state.registerSelect));
        case 0x105: return static_cast<uint8_t>(readRegister(state.registerSelect) >> 8);
        case 0x107: return dramArray[state.dramAddress & (dramSize - 1)];
        default: return 0xFF;
    }
}

void portOut(void*, uint16_t port, uint8_t value) {
    switch (port - state.base) {
        case 0x000: state.mixControl = value; break;
        case 0x00B:
            if (state.mixControl & 0x40) {
                state.irqLatch = value;
            } else {
                state.dmaLatch = value;
            }
            break;
        case 0x00F: state.registerControl = value; break;
        case 0x100: state.midiControl = value; break;
        case 0x102: state.voiceSelect = value & 0x1F; break;
        case 0x103: state.registerSelect = value; break;
        case 0x104:
            if (isWide(state.registerSelect)) {
                state.lowByte = value;
            } else {
                writeRegister(state.registerSelect, static_cast<uint16_t>(value));
            }
            break;
        case 0x105:
            writeRegister(state.registerSelect, static_cast<uint16_t>(value << 8 | state.lowByte));
            break;
        case 0x107: dramArray[state.dramAddress & (dramSize - 1)] = value; break;
        default: break;
    }
}

uint16_t portIn16(void* device, uint16_t port) {
    if (port - state.base == 0x104) return readRegister(state.registerSelect);
    return static_cast<uint16_t>(portIn(device, port) | portIn(device, static_cast<uint16_t>(port + 1)) << 8);
}

void portOut16(void* device, uint16_t port, uint16_t value) {
    if (port - state.base == 0x104) {
        writeRegister(state.registerSelect, value);
        return;
    }
    portOut(device, port, static_cast<uint8_t>(value));
    portOut(device, static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

const bus::PortDevice device{portIn, portOut, portIn16, portOut16, nullptr};

void clockPointLocked() {
    reportUploads();
    if (pic::hasRequests()) pic::deliver();
}

// One host frame as the card plays it, after the clock point at its start.
void playFrame(int16_t* out, uint32_t rate) {
    // The card runs at its own rate; the host takes the latest of its frames.
    if (state.reset & 0x01) {
        state.rateAccumulator += rate;
        while (state.rateAccumulator >= hostRate) {
            state.rateAccumulator -= hostRate;
            state.lastOutput = stepFrame();
        }
    } else {
        state.lastOutput = 0;
    }
    *out = state.lastOutput;
}

// How many frames from now on the card only plays, as many as frames at most: nothing to report
// or deliver at their clock points, one card frame to each host frame, and no running voice that
// moves its volume ramp, reaches its end address or wraps at the top of memory. Then no clock
// point among them has anything to do, and each voice's address only adds its frequency.
int quietFrames(int frames, uint32_t rate) {
    if (state.uploadDone || pic::hasRequests() || !(state.reset & 0x01)) return 0;
    if (rate != hostRate || state.rateAccumulator >= hostRate) return 0;
    uint32_t k = static_cast<uint32_t>(frames);
    for (uint32_t m = state.running; m; m &= m - 1) {
        const Voice& v = state.voices[__builtin_ctz(m)];
        if (rampRuns(v)) return 0;
        if (v.frequency == 0) continue;
        // After k frames the address is position + k x frequency: below the top, and below the end
        // when it starts below it (the frame that reaches the end is not a quiet one).
        uint32_t limit = (dramSize << 10) - 1 - v.position;
        const uint32_t endNext = (v.end + 1) << 10;
        if (v.position < endNext) limit = std::min(limit, endNext - 1 - v.position);
        k = std::min(k, limit / v.frequency);
    }
    return static_cast<int>(k);
}

// The mix limited to 16 bits.
void clipMix(const int32_t* mix, int16_t* out, int n) {
    int j = 0;
#if defined(__SSE2__)
    for (; j + 8 <= n; j += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mix + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mix + j + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packs_epi32(a, b));  // saturating
    }
#endif
    for (; j < n; ++j) out[j] = static_cast<int16_t>(mix[j] > 32767 ? 32767 : mix[j] < -32768 ? -32768 : mix[j]);
}

// k quiet frames: each running voice's samples through its fixed volume, summed in the voices'
// order, clipped, and the last one kept as the card's output.
void playQuiet(int16_t* out, int k) {
    constexpr int chunk = 256;
    int32_t mix[chunk];
    const bool muted = (state.reset & 0x03) != 0x03 || (state.mixControl & 0x02);
    for (int at = 0; at < k; at += chunk) {
        const int n = std::min(chunk, k - at);
        std::fill(mix, mix + n, 0);
        for (uint32_t m = state.running; m; m &= m - 1) {
            Voice& v = state.voices[__builtin_ctz(m)];
            const int level = v.volume >> 4;
            const int top = v.rampEnd << 4;
            const bool scaled = level < top;
            const float gain = scaled ? gains.gain[top - level] : 1.0f;
            const bool wide = v.control & 0x04;
            uint32_t position = v.position;
            const uint32_t first = (position >> 10) & (dramSize - 1);
            if (wide && !scaled && v.frequency == 0x400 && (first & 0x1FFFFu) + static_cast<uint32_t>(n) <= 0x20000u) {
                // A sample a frame, and all of them in a row in memory: the common case, as a copy
                // (the card's memory holds little-endian samples, as the host does).
                const uint8_t* p = dramArray + byteAddress16(first);
                for (int j = 0; j < n; ++j) {
                    int16_t sample;
                    std::memcpy(&sample, p + 2 * j, 2);
                    mix[j] += sample;
                }
                v.position = position + static_cast<uint32_t>(n) * 0x400u;
                continue;
            }
            for (int j = 0; j < n; ++j, position += v.frequency) {
                const uint32_t a = (position >> 10) & (dramSize - 1);
                int32_t s;
                if (wide) {
                    const uint32_t b = byteAddress16(a);
                    s = static_cast<int16_t>(dramArray[b] | (dramArray[(b + 1) & (dramSize - 1)] << 8));
                } else {
                    s = static_cast<int8_t>(dramArray[a]) * 256;
                }
                if (scaled) s = scaleSample(s, gain);
                mix[j] += s;
            }
            v.position = position;
        }
        if (muted) {
            std::fill(out + at, out + at + n, int16_t{0});
        } else {
            clipMix(mix, out + at, n);
        }
        state.framesPlayed += static_cast<uint64_t>(n);
    }
    state.lastOutput = out[k - 1];
}

}  // namespace

uint8_t* dram() { return dramArray; }

void install(uint16_t base) {
    cpu::DeviceLock lock;
    if (state.present) remove();
    state = {};
    state.base = base;
    state.present = true;
    std::memset(dramArray, 0, sizeof dramArray);
    bus::map(base, static_cast<uint16_t>(base + 0x00F), &device);
    bus::map(static_cast<uint16_t>(base + 0x100), static_cast<uint16_t>(base + 0x107), &device);
}

void remove() {
    cpu::DeviceLock lock;
    if (!state.present) return;
    bus::unmap(state.base, static_cast<uint16_t>(state.base + 0x00F));
    bus::unmap(static_cast<uint16_t>(state.base + 0x100), static_cast<uint16_t>(state.base + 0x107));
    state.present = false;
}

void reset() {
    remove();
    state = {};
    std::memset(dramArray, 0, sizeof dramArray);
}

const bus::PortDevice& portDevice() { return device; }

int irqLine() { return irqLines[state.irqLatch & 0x07]; }
int dmaChannel() { return dmaChannels[state.dmaLatch & 0x07]; }


void play(int16_t* out, int frames) {
    cpu::DeviceLock lock;
    uint32_t rate = 617400u / static_cast<uint32_t>(activeCount());
    for (int i = 0; i < frames;) {
        clockPointLocked();
        // The quiet frames' clock points would find nothing to do, so they are passed over.
        const int k = quietFrames(frames - i, rate);
        if (k > 0) {
            playQuiet(out + i, k);
            i += k;
        } else {
            playFrame(out + i, rate);
            i += 1;
        }
    }
    clockPointLocked();
}

void playEachFrame(int16_t* out, int frames) {
    cpu::DeviceLock lock;
    uint32_t rate = 617400u / static_cast<uint32_t>(activeCount());
    for (int i = 0; i < frames; ++i) {
        clockPointLocked();
        playFrame(out + i, rate);
    }
    clockPointLocked();
}

void clockPoint() {
    cpu::DeviceLock lock;
    clockPointLocked();
}

}  // namespace machine::gf1
