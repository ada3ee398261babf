// The ffmpeg encoder fed from a synthetic picture and sound source, read back with ffprobe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "host/encoder.h"
#include "tests/capture/helpers.h"

using namespace host::encoder;
using capture::run;
using capture::TempDir;

namespace {

// A frame that moves: a 1-pixel white column at x = 100 + k on black, the rest a colour ramp.
std::vector<uint8_t> frame(int k, int width, int height, int bytes, uint32_t stride) {
    // Every byte starts as 0xEE and the loops write only width * bytes of each row, so the gap up
    // to stride keeps that value. A reader that took the rows as packed would pull the filler into
    // the picture and shift the later rows.
    std::vector<uint8_t> p(static_cast<size_t>(stride) * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &p[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bytes];
            bool line = x == 100 + k;
            // The black band spans x = 90 to 129. Up to k = 29 the white column lies inside it;
            // from k = 30 it crosses the ramp and still shows, because line is tested before
            // black.
            bool black = x >= 90 && x < 130;
            // The casts wrap at 256, so on a 320-pixel row green restarts from 0 at x = 256.
            px[0] = line ? 255 : black ? 0 : static_cast<uint8_t>(y);  // blue
            px[1] = line ? 255 : black ? 0 : static_cast<uint8_t>(x);  // green
            px[2] = line ? 255 : black ? 0 : 128;                      // red
            if (bytes == 4) px[3] = 0;
        }
    return p;
}

std::vector<int16_t> tone(size_t count) {
    std::vector<int16_t> s(count);
    // The sine repeats about every 200 samples, near 220 Hz at 44100 samples a second. The i % 7
    // term adds 0 to 18, so the low bits change from sample to sample, and the peak of about 12018
    // stays well within int16_t.
    for (size_t i = 0; i < count; ++i)
        s[i] = static_cast<int16_t>(std::lrint(12000.0 * std::sin(i * 0.0314) + (i % 7) * 3));
    return s;
}

// One row of the container table. The codec names are compared with ffprobe's text, so they must
// be spelled as ffprobe prints them.
struct Case {
    const char* name;
    int bytes;
    int scale;
    const char* videoCodec;
    const char* audioCodec;
};

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(Encoder, ContainerFromExtension) {
    // The refused names cover an unknown extension, an extension with no stem before it and a bare
    // word without a dot; "dir/A.MKV" covers upper case behind a folder. The container is compared
    // only for accepted names.
    struct {
        const char* name;
        bool ok;
        Container c;
    } table[] = {{"a.mp4", true, Container::mp4},  {"dir/A.MKV", true, Container::mkv},
                 {"x.webm", true, Container::webm}, {"x.avi", false, {}},
                 {".mp4", false, {}},              {"mp4", false, {}}};
    for (auto& t : table) {
        Container c{};
        EXPECT_EQ(containerFor(t.name, c), t.ok) << t.name;
        if (t.ok) {
            EXPECT_EQ(c, t.c) << t.name;
        }
    }
}

// Each container: stream kinds, size after --scale, frame rate, frame count, duration, sound format.
TEST(Encoder, FramesAndSoundReadBackWithFfprobe) {
    if (findFfmpeg().empty()) GTEST_SKIP() << "no ffmpeg";
    TempDir dir;
    const Case cases[] = {{"clip.mkv", 4, 1, "h264", "flac"},
                          {"clip.mp4", 3, 2, "h264", "aac"},
                          {"clip.webm", 4, 1, "vp9", "opus"}};
    // 45 frames at 30 a second last 1.5 s, and each frame goes with 44100 / 30 = 1470 samples. A
    // change of fps must also change the 1470 in the loop and the expected 30/1 and 1.5 below.
    const int fps = 30, frames = 45, width = 320, height = 240;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.path = dir.path + "/" + c.name;
        s.fps = fps;
        s.scale = c.scale;
        Encoder e;
        ASSERT_TRUE(e.start(s, width, height, c.bytes)) << e.error();
        // At 4 bytes a pixel this is 1280 + 64 = 1344, at 3 bytes 960 + 64 = 1024.
        const uint32_t stride = width * c.bytes + 64;  // rows with a gap, as a logical scan line can have
        auto sound = tone(static_cast<size_t>(frames) * machine::clock::sampleRate / fps);
        for (int k = 0; k < frames; ++k) {
            auto f = frame(k, width, height, c.bytes, stride);
            ASSERT_TRUE(e.writeFrame(f.data(), stride));
            ASSERT_TRUE(e.writeSound(sound.data() + k * 1470, 1470));
        }
        ASSERT_TRUE(e.finish()) << e.error();
        EXPECT_FALSE(exists(s.path + ".part"));

        // With -count_frames ffprobe decodes the stream and counts what comes out, rather than
        // relying on a count in the container's header.
        std::string v = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of csv=p=0 '" +
                            s.path + "'");
        EXPECT_EQ(v, std::string(c.videoCodec) + "," + std::to_string(width * c.scale) + "," +
                         std::to_string(height * c.scale) + ",30/1," + std::to_string(frames) + "\n");
        std::string a = run("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
                            "-of csv=p=0 '" + s.path + "'");
        std::string rate = c.audioCodec == std::string("opus") ? "48000" : "44100";  // opus runs at 48 kHz
        EXPECT_EQ(a, std::string(c.audioCodec) + "," + rate + ",1\n");
        double duration = std::atof(run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + s.path + "'").c_str());
        EXPECT_NEAR(duration, 1.5, 0.03);
    }
}

// The lossless container carries exactly the samples the card played, from the first one.
TEST(Encoder, MatroskaSoundIsBitExact) {
    if (findFfmpeg().empty()) GTEST_SKIP() << "no ffmpeg";
    TempDir dir;
    Settings s;
    s.path = dir.path + "/exact.mkv";
    s.fps = 60;
    Encoder e;
    ASSERT_TRUE(e.start(s, 32, 24, 4));
    // 735 samples are one frame's share at 60 fps, so the 20 frames carry 14700 samples.
    auto sound = tone(735 * 20);
    std::vector<uint8_t> black(32 * 24 * 4, 0);
    for (int k = 0; k < 20; ++k) {
        ASSERT_TRUE(e.writeFrame(black.data(), 32 * 4));
        ASSERT_TRUE(e.writeSound(sound.data() + k * 735, 735));
    }
    ASSERT_TRUE(e.finish()) << e.error();
    std::string raw = dir.path + "/back.raw";
    run("ffmpeg -v error -i '" + s.path + "' -f s16le -c:a pcm_s16le '" + raw + "'");
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> back((std::istreambuf_iterator<char>(in)), {});
    // The sizes must agree before memcmp, which reads back.size() bytes from both buffers.
    ASSERT_EQ(back.size(), sound.size() * 2);
    EXPECT_EQ(0, std::memcmp(back.data(), sound.data(), back.size()));
}

// A 1-pixel column enlarged by 3 stays a sharp 3-pixel column: blocks, not blur.
TEST(Encoder, ScaleIsNearestNeighbour) {
    if (findFfmpeg().empty()) GTEST_SKIP() << "no ffmpeg";
    TempDir dir;
    Settings s;
    s.path = dir.path + "/scaled.mkv";
    s.fps = 10;
    s.scale = 3;
    Encoder e;
    ASSERT_TRUE(e.start(s, 320, 240, 4));
    auto f = frame(0, 320, 240, 4, 1280);
    // At 10 fps a frame's share of sound is 4410 samples.
    std::vector<int16_t> quiet(4410, 0);
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(e.writeFrame(f.data(), 1280));
        ASSERT_TRUE(e.writeSound(quiet.data(), 4410));
    }
    ASSERT_TRUE(e.finish()) << e.error();
    std::string gray = dir.path + "/f.gray";
    run("ffmpeg -v error -i '" + s.path + "' -frames:v 1 -f rawvideo -pix_fmt gray '" + gray + "'");
    std::ifstream in(gray, std::ios::binary);
    std::vector<unsigned char> y((std::istreambuf_iterator<char>(in)), {});
    // One gray byte a pixel at 320 * 3 by 240 * 3. Asserting it first keeps the row pointer below
    // inside the buffer.
    ASSERT_EQ(y.size(), 960u * 720u);
    // Output row 360 comes from source row 120.
    const unsigned char* row = &y[360 * 960];
    // Source column 100 becomes output columns 300 to 302. The black band becomes 270 to 389, so
    // the dark pixels checked next lie inside it on both sides.
    for (int x = 300; x < 303; ++x) EXPECT_GT(row[x], 200) << x;
    for (int x : {296, 297, 298, 304, 305, 306}) EXPECT_LT(row[x], 50) << x;
}

// An ffmpeg that fails: its own message reaches standard error, the encoder reports failure,
// and neither the partial nor the final file is left.
TEST(Encoder, FailingFfmpegLeavesNoFile) {
    TempDir dir;
    // In the second script the loop leaves the last argument in out, which it takes as the output
    // path. It then drains descriptors 3 and 4 to their end, so its failure comes only after all
    // input has been taken.
    struct {
        const char* script;
    } fakes[] = {
        // Gives up at once without reading.
        {"#!/bin/sh\necho 'fake ffmpeg: cannot open encoder' >&2\nexit 1\n"},
        // Takes everything, writes a partial file, then fails at the end.
        {"#!/bin/sh\nfor a; do out=$a; done\necho partial > \"$out\"\ncat <&3 >/dev/null & cat <&4 >/dev/null\n"
         "wait\necho 'fake ffmpeg: disk full' >&2\nexit 3\n"},
    };
    for (auto& f : fakes) {
        std::string program = dir.path + "/ffmpeg";
        {
            // The inner block closes the file before it is run: the text must be flushed, and
            // Linux refuses to execute a file still open for writing.
            std::ofstream out(program);
            out << f.script;
        }
        ::chmod(program.c_str(), 0755);
        Settings s;
        s.path = dir.path + "/out.mp4";
        s.ffmpeg = program;
        s.fps = 60;
        Encoder e;
        ASSERT_TRUE(e.start(s, 320, 240, 4));
        std::vector<uint8_t> black(320 * 240 * 4, 0);
        std::vector<int16_t> quiet(735, 0);
        // The failure may surface in a write or only in finish(), and either is accepted. After a
        // failed write finish() is not called, so the checks below also require the failing write
        // to have cleaned up.
        bool ok = true;
        for (int k = 0; k < 60 && ok; ++k) ok = e.writeFrame(black.data(), 1280) && e.writeSound(quiet.data(), 735);
        if (ok) ok = e.finish();
        EXPECT_FALSE(ok);
        EXPECT_NE(e.error().find("ffmpeg"), std::string::npos) << e.error();
        EXPECT_FALSE(exists(s.path));
        EXPECT_FALSE(exists(s.path + ".part"));
        EXPECT_FALSE(e.running());
    }
}

TEST(Encoder, WithoutFfmpegOnPathTheCheckExitsTwo) {
    TempDir dir;
    // The value is copied because setenv may invalidate the pointer getenv returned. PATH belongs
    // to the whole process, so it is put back before the expectations on the result.
    std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", dir.path.c_str(), 1);
    EXPECT_EQ(findFfmpeg(), "");
    Settings s;
    s.path = dir.path + "/x.mp4";
    testing::internal::CaptureStderr();
    int status = check(s);
    std::string err = testing::internal::GetCapturedStderr();
    ::setenv("PATH", old.c_str(), 1);
    EXPECT_EQ(status, 2);
    EXPECT_NE(err.find("ffmpeg"), std::string::npos);
    // One newline means the message is exactly one line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

    s.path = dir.path + "/x.gif";
    // Captured and dropped, so the expected message does not clutter the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(check(s), 2);
    testing::internal::GetCapturedStderr();
}
