// The programs' offline outputs with --start and --end: a window of the show is the same window of
// a full render, byte for byte, because everything before the start runs unseen.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/encoder.h"
#include "tests/capture/helpers.h"

namespace fs = std::filesystem;
using capture::run;
using capture::TempDir;

namespace {

std::vector<char> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string intro(int bits) { return std::string(INTRO_BIN_DIR) + "/intro" + std::to_string(bits); }

// The samples of a 16-bit mono WAV file (its data chunk).
std::vector<char> wavData(const fs::path& path) {
    std::vector<char> b = slurp(path);
    for (size_t i = 12; i + 8 <= b.size();) {
        uint32_t size = static_cast<uint8_t>(b[i + 4]) | static_cast<uint8_t>(b[i + 5]) << 8 |
                        static_cast<uint8_t>(b[i + 6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[i + 7])) << 24;
        if (std::string(&b[i], 4) == "data") return std::vector<char>(b.begin() + i + 8, b.begin() + i + 8 + size);
        i += 8 + size + (size & 1);
    }
    return {};
}

}  // namespace

// Frames 150..209 (2.5 s to 3.5 s at 60 fps) and their sound, rendered as a window and as part of
// a render from the start. Both deliverables; a window that starts inside a scene's feedback.
TEST(Seek, WindowEqualsTheSameWindowOfAFullRender) {
    for (int bits : {32, 24}) {
        SCOPED_TRACE(bits);
        TempDir dir;
        int status = -1;
        run(intro(bits) + " --frames " + dir.path + "/full --wav " + dir.path + "/full.wav --end 3.5 2>&1", &status);
        ASSERT_EQ(status, 0);
        run(intro(bits) + " --frames " + dir.path + "/part --wav " + dir.path + "/part.wav --start 2.5 --end 3.5 2>&1",
            &status);
        ASSERT_EQ(status, 0);

        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir.path + "/part"))
            if (e.path().extension() == ".png") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        ASSERT_EQ(names.size(), 60u);
        EXPECT_EQ(names.front(), "000150.png");
        EXPECT_EQ(names.back(), "000209.png");
        for (const std::string& n : names)
            ASSERT_EQ(slurp(dir.path + "/part/" + n), slurp(dir.path + "/full/" + n)) << n;

        std::vector<char> full = wavData(dir.path + "/full.wav"), part = wavData(dir.path + "/part.wav");
        ASSERT_EQ(full.size(), 3.5 * 44100 * 2);
        ASSERT_EQ(part.size(), 1.0 * 44100 * 2);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), full.begin() + 2.5 * 44100 * 2));
    }
}

namespace {

std::vector<int16_t> samplesOf(const std::vector<char>& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// The lag (in samples, within +-range) at which b best matches a, by cross-correlation.
int bestLag(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int range) {
    int best = 0;
    double bestSum = -1e300;
    const size_t from = size_t(range), to = std::min(a.size(), b.size()) - size_t(range);
    for (int lag = -range; lag <= range; ++lag) {
        double sum = 0;
        for (size_t i = from; i < to; ++i) sum += double(a[i]) * b[size_t(std::ptrdiff_t(i) + lag)];
        if (sum > bestSum) bestSum = sum, best = lag;
    }
    return best;
}

}  // namespace

// A window of the show as a video: the streams and their format, frame k at k / fps, and the sound
// of the window from its first sample (exact in .mkv; .mp4 carries AAC, whose encoder delay must
// not shift it against the picture).
TEST(Seek, VideoOfAWindow) {
    if (host::encoder::findFfmpeg().empty()) GTEST_SKIP() << "no ffmpeg";
    TempDir dir;
    int status = -1;
    run(intro(32) + " --wav " + dir.path + "/w.wav --start 10 --end 12 --fps 30", &status);
    ASSERT_EQ(status, 0);
    const std::vector<char> wav = wavData(dir.path + "/w.wav");
    ASSERT_EQ(wav.size(), 2u * 44100 * 2);
    const struct {
        const char* name;
        const char* scale;
        const char* video;
        const char* audio;
    } cases[] = {
        {"w.mkv", "", "h264,video,320,240,30/1,60\n", "flac,audio,44100,1\n"},
        {"w.mp4", " --scale 2", "h264,video,640,480,30/1,60\n", "aac,audio,44100,1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.path + "/" + c.name;
        std::string err = run(intro(32) + " --video " + file + c.scale + " --start 10 --end 12 --fps 30 2>&1", &status);
        ASSERT_EQ(status, 0) << err;
        EXPECT_EQ(err, "");  // no progress line when standard error is not a terminal
        EXPECT_EQ(run("ffprobe -v error -count_frames -select_streams v -show_entries "
                      "stream=codec_type,codec_name,width,height,r_frame_rate,nb_read_frames -of csv=p=0 " + file),
                  c.video);
        EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=codec_type,codec_name,sample_rate,channels "
                      "-of csv=p=0 " + file),
                  c.audio);
        EXPECT_NEAR(std::atof(run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + file).c_str()), 2.0,
                    0.03);
        EXPECT_DOUBLE_EQ(std::atof(run("ffprobe -v error -select_streams a -show_entries stream=start_time -of csv=p=0 " +
                                       file).c_str()),
                         0.0);
        // Every frame's presentation time, in order: frame k at k / 30 (Matroska keeps milliseconds).
        std::istringstream times(run("ffprobe -v error -select_streams v -show_entries frame=pts_time -of "
                                     "default=nw=1:nk=1 " + file));
        std::vector<double> pts;
        for (double t; times >> t;) pts.push_back(t);
        std::sort(pts.begin(), pts.end());
        ASSERT_EQ(pts.size(), 60u);
        for (size_t k = 0; k < pts.size(); ++k) EXPECT_NEAR(pts[k], double(k) / 30, 6e-4) << k;

        run("ffmpeg -v error -i " + file + " -f s16le -ac 1 -ar 44100 " + file + ".raw");
        const std::vector<char> sound = slurp(file + ".raw");
        if (std::string(c.name).ends_with(".mkv")) {
            EXPECT_EQ(sound, wav);
        } else {
            ASSERT_GE(sound.size(), wav.size());
            EXPECT_EQ(bestLag(samplesOf(wav), samplesOf(sound), 1200), 0);
        }
    }
}

// A video file that cannot be made: bad names and a missing ffmpeg exit 2 with one line before
// anything is created; an ffmpeg that fails leaves no file and a non-zero status.
TEST(Seek, VideoFailures) {
    TempDir dir;
    int status = -1;
    std::string err = run(intro(32) + " --video " + dir.path + "/x.gif 2>&1", &status);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    err = run("PATH=" + dir.path + " " + intro(32) + " --video " + dir.path + "/x.mp4 --wav " + dir.path +
                  "/x.wav 2>&1",
              &status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(err.find("ffmpeg"), std::string::npos);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(dir.path + "/x.wav"));

    {
        std::ofstream fake(dir.path + "/ffmpeg");
        fake << "#!/bin/sh\necho 'fake ffmpeg: Invalid argument' >&2\nexit 1\n";
    }
    fs::permissions(dir.path + "/ffmpeg", fs::perms::owner_all);
    err = run("PATH=" + dir.path + ":/usr/bin:/bin " + intro(32) + " --video " + dir.path + "/x.mp4 --end 5 2>&1",
              &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(err.find("fake ffmpeg: Invalid argument"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir.path + "/x.mp4"));
    EXPECT_FALSE(fs::exists(dir.path + "/x.mp4.part"));
}
