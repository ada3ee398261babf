// The browser application: the page drives the show one frame per call on the offline clock and
// takes each frame (as RGBA for a canvas) and its samples from one output. The show's exit
// unwinds the call back to the page, which keeps the module for another run.
#include <emscripten.h>
#include <emscripten/heap.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/main.h"
#include "host/benchmark.h"
#include "machine/clock.h"
#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/output.h"
#include "machine/snapshot.h"
#include "platform/platform.h"
#include "tests/support/hash.h"

// A thrown JavaScript value leaves the wasm stack without unwinding it; the page restores the
// stack pointer and reads the status.
EM_JS(void, web_leave, (int status), { throw { introExit: status }; });

namespace web {

namespace {

[[noreturn]] void leave(int status) {
    web_leave(status);
    __builtin_unreachable();
}

// The latest frame in RGBA (alpha 255) and the samples not taken yet.
class PageOutput : public machine::Output {
public:
    void frame(const machine::Frame& frame) override {
        const machine::vesa::Display& d = frame.display();
        // The first frame after a seek: what came before it is the old moment's.
        const uint64_t seeks = machine::clock::seekFigures().seeks;
        if (seeks != seeksSeen) pending.clear(), seeksSeen = seeks;
        ++count;
        number = frame.number;
        seconds = frame.seconds;
        part = platform::framePart();
        width = d.width;
        height = d.height;
        if (hashing) {
            // As the native whole-show test hashes them: each row's pixels, in video memory's order.
            const size_t row = size_t(d.width) * size_t(d.bitsPerPixel / 8);
            for (int y = 0; y < d.height; ++y) pictures = support::hashBytes(d.pixels + size_t(y) * d.bytesPerLine, row, pictures);
        }
        rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = d.pixels + static_cast<size_t>(y) * d.bytesPerLine;
            uint32_t* out = rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
            if (d.bitsPerPixel == 32) {
                // Video memory is B, G, R, X; the canvas wants R, G, B, A in memory order.
                const auto* in = reinterpret_cast<const uint32_t*>(row);
                for (int x = 0; x < width; ++x) {
                    const uint32_t p = in[x];
                    out[x] = 0xFF000000u | (p & 0x0000FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
                }
            } else {
                for (int x = 0; x < width; ++x, row += 3) {
                    out[x] = 0xFF000000u | uint32_t{row[2]} | (uint32_t{row[1]} << 8) | (uint32_t{row[0]} << 16);
                }
            }
        }
    }
    void sound(const int16_t* samples, int n) override {
        pending.insert(pending.end(), samples, samples + n);
        if (hashing) heard = support::hashBytes(reinterpret_cast<const uint8_t*>(samples), sizeof(int16_t) * size_t(n), heard);
    }
    void advanced(uint64_t, double time) override { showTime = time; }

    // Test mode: every picture and sample of the run hashed.
    bool hashing = false;
    uint64_t pictures = 0xcbf29ce484222325ull, heard = 0xcbf29ce484222325ull;
    uint64_t seeksSeen = 0;
    uint32_t count = 0;  // frames received this run
    uint64_t number = 0;
    double seconds = 0.0;
    int part = 0;
    int width = 0;
    int height = 0;
    double showTime = 0.0;
    std::vector<uint32_t> rgba;
    std::vector<int16_t> pending;
};

PageOutput page;
host::benchmark::BenchmarkOutput bench;

machine::Setup setupFor(double start, double end, int vesa) {
    machine::Setup setup;
    setup.offer320 = (vesa & 1) != 0;
    setup.offer640 = (vesa & 2) != 0;
    setup.mode = machine::clock::Mode::offline;
    setup.clock.fps = 60;
    setup.clock.start = start;
    setup.clock.end = end;
    return setup;
}

void build(double start, double end, int vesa) {
    // A second run in the page equals the first: the show and the machine back to load state.
    frame::resetShow();
    machine::createMachine(setupFor(start, end, vesa));
    machine::dos::setExitHandler(leave);
    page = PageOutput{};
}

// The page keeps snapshots for its seek keys and bar, in half the window's budget: the browser's
// memory is the tab's.
constexpr uint64_t pageBudget = machine::snapshot::defaultBudget / 2;

}  // namespace

extern "C" {

// vesa: bit 0 offers 320 x 240, bit 1 640 x 480.
EMSCRIPTEN_KEEPALIVE void web_configure(double start, double end, int vesa) {
    build(start, end, vesa);
    machine::snapshot::enable(pageBudget);
    machine::addOutput(&page);
}

// Seeks, served by the next steps: the frame a seek lands on is the first output after
// web_seeksServed() has gone up.
EMSCRIPTEN_KEEPALIVE void web_seek(double seconds) { machine::clock::requestSeek(seconds); }
EMSCRIPTEN_KEEPALIVE void web_stepFrames(int frames) { machine::clock::requestStep(frames); }
EMSCRIPTEN_KEEPALIVE double web_seeksServed() { return static_cast<double>(machine::clock::seekFigures().seeks); }
EMSCRIPTEN_KEEPALIVE double web_seekBase() { return machine::clock::seekBase(); }
EMSCRIPTEN_KEEPALIVE int web_partCount() {
    int count = 0;
    platform::partSchedule(count);
    return count;
}
EMSCRIPTEN_KEEPALIVE double web_partStart(int i) {
    int count = 0;
    const platform::PartStart* parts = platform::partSchedule(count);
    return i >= 0 && i < count ? parts[i].seconds : 0.0;
}

// The benchmark: the same run with the timing output in place of the page's.
EMSCRIPTEN_KEEPALIVE void web_benchmark(double start, double end, int vesa, const char* program, const char* browser) {
    build(start, end, vesa);
    bench.start(std::string(program) + " --benchmark, 60 fps, " + browser);
    machine::addOutput(&bench);
}

EMSCRIPTEN_KEEPALIVE void web_startUp() { frame::startUp(); }

EMSCRIPTEN_KEEPALIVE void web_step() {
    if (!frame::frameStep()) frame::normalExit();
}

// A PC scan code: make codes go down, make + 80h come up.
EMSCRIPTEN_KEEPALIVE void web_key(int code) {
    if (code & 0x80) machine::keyboard::keyUp(static_cast<uint8_t>(code));
    else machine::keyboard::keyDown(static_cast<uint8_t>(code));
}

EMSCRIPTEN_KEEPALIVE double web_showTime() { return page.showTime; }
EMSCRIPTEN_KEEPALIVE const char* web_partName(int part) { return platform::partName(part); }

EMSCRIPTEN_KEEPALIVE uint32_t web_frameCount() { return page.count; }
EMSCRIPTEN_KEEPALIVE double web_frameNumber() { return static_cast<double>(page.number); }
EMSCRIPTEN_KEEPALIVE double web_frameSeconds() { return page.seconds; }
EMSCRIPTEN_KEEPALIVE int web_framePart() { return page.part; }
EMSCRIPTEN_KEEPALIVE int web_frameWidth() { return page.width; }
EMSCRIPTEN_KEEPALIVE int web_frameHeight() { return page.height; }
EMSCRIPTEN_KEEPALIVE const uint32_t* web_framePixels() { return page.rgba.data(); }

// Test mode: hash every picture and sample from here on; the hashes as "pictures sound" in hex.
EMSCRIPTEN_KEEPALIVE void web_hashAll() { page.hashing = true; }
EMSCRIPTEN_KEEPALIVE const char* web_hashes() {
    static char text[40];
    std::snprintf(text, sizeof text, "%016llx %016llx", static_cast<unsigned long long>(page.pictures),
                  static_cast<unsigned long long>(page.heard));
    return text;
}

EMSCRIPTEN_KEEPALIVE int web_sampleCount() { return static_cast<int>(page.pending.size()); }
EMSCRIPTEN_KEEPALIVE const int16_t* web_samples() { return page.pending.data(); }
EMSCRIPTEN_KEEPALIVE void web_takeSamples() { page.pending.clear(); }

// The benchmark's peak memory: WebAssembly memory only grows, so its size now is its peak.
// (Linked with --wrap=getrusage; the browser has no process figures.)
int __wrap_getrusage(int, struct rusage* usage) {
    *usage = {};
    usage->ru_maxrss = static_cast<long>(emscripten_get_heap_size() / 1024);
    return 0;
}

}  // extern "C"

}  // namespace web
