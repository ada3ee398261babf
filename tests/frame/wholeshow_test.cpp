// The whole show in one process on the offline clock at 60 fps: every frame and every sample the
// card plays, hashed and held to the figures of the program as it stands. Run twice, with the one
// reset of the machine and of the show between, it gives the same figures.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/main.h"
#include "machine/dos.h"
#include "machine/machine.h"
#include "machine/output.h"
#include "tests/support/hash.h"
#include "video/video.h"

namespace {

struct Hash {
    uint64_t value = 0xcbf29ce484222325ull;
    void add(const uint8_t* bytes, size_t size) { value = support::hashBytes(bytes, size, value); }
};

struct Figures {
    uint64_t frames = 0, samples = 0;
    uint64_t pictures = 0, sound = 0;
    int status = -1;
};

struct Recorder : machine::Output {
    Hash pictures, heard;
    uint64_t frames = 0, samples = 0;
    void frame(const machine::Frame& f) override {
        const machine::vesa::Display& d = f.display();
        const size_t row = size_t(d.width) * size_t(d.bitsPerPixel / 8);
        for (int y = 0; y < d.height; ++y) pictures.add(d.pixels + size_t(y) * d.bytesPerLine, row);
        ++frames;
    }
    void sound(const int16_t* s, int count) override {
        heard.add(reinterpret_cast<const uint8_t*>(s), sizeof(int16_t) * size_t(count));
        samples += uint64_t(count);
    }
};

Figures runWholeShow() {
    machine::buildTestMachine();
    frame::resetShow();
    Recorder recorder;
    machine::addOutput(&recorder);
    Figures f;
    try {
        frame::runShow();
    } catch (const machine::dos::ExitCalled& e) {
        f.status = e.status;
    }
    f.frames = recorder.frames;
    f.samples = recorder.samples;
    f.pictures = recorder.pictures.value;
    f.sound = recorder.heard.value;
    return f;
}

}  // namespace

TEST(WholeShow, EveryFrameAndSampleAndASecondRunTheSame) {
    machine::dos::setExitHandler(machine::dos::throwingExitHandler);
    const Figures first = runWholeShow();
    const Figures second = runWholeShow();
    machine::dos::setExitHandler(nullptr);
    machine::resetMachine();

    EXPECT_EQ(first.status, 0);
    // The frame that sees the end flag is the last: 256.5 s of frames of 735 samples.
    EXPECT_EQ(first.frames, 15390u);
    EXPECT_EQ(first.samples, 15390u * 735);
    const uint64_t pictures = video::pixelBytes == 4 ? 0x6ee81471a154d1e9ull : 0x2ad20121619b832aull;
    EXPECT_EQ(first.pictures, pictures) << std::hex << first.pictures;
    EXPECT_EQ(first.sound, 0xc7c3caab95677b23ull) << std::hex << first.sound;

    EXPECT_EQ(second.status, first.status);
    EXPECT_EQ(second.frames, first.frames);
    EXPECT_EQ(second.samples, first.samples);
    EXPECT_EQ(second.pictures, first.pictures) << "a second run in one process draws other pictures";
    EXPECT_EQ(second.sound, first.sound) << "a second run in one process plays other sound";
}
