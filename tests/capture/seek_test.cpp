// The programs' offline outputs with --start and --end: a window of the show is the same window of
// a full render, byte for byte, because everything before the start runs unseen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

// The same window as a video: picture and sound start together at the window's start.
TEST(Seek, VideoOfAWindow) {
    if (host::encoder::findFfmpeg().empty()) GTEST_SKIP() << "no ffmpeg";
    TempDir dir;
    int status = -1;
    std::string err = run(intro(32) + " --video " + dir.path + "/w.mkv --start 10 --end 12 --fps 30 2>&1", &status);
    ASSERT_EQ(status, 0) << err;
    EXPECT_EQ(err, "");  // no progress line when standard error is not a terminal
    std::string v = run("ffprobe -v error -count_frames -select_streams v -show_entries "
                        "stream=codec_type,r_frame_rate,nb_read_frames -of csv=p=0 " + dir.path + "/w.mkv");
    EXPECT_EQ(v, "video,30/1,60\n");
    std::string a = run("ffprobe -v error -select_streams a -show_entries stream=codec_type,sample_rate -of csv=p=0 " +
                        dir.path + "/w.mkv");
    EXPECT_EQ(a, "audio,44100\n");
    // The sound of the window equals that window of the WAV render, sample for sample.
    run(intro(32) + " --wav " + dir.path + "/w.wav --start 10 --end 12 --fps 30", &status);
    run("ffmpeg -v error -i " + dir.path + "/w.mkv -f s16le " + dir.path + "/w.raw");
    EXPECT_EQ(slurp(dir.path + "/w.raw"), wavData(dir.path + "/w.wav"));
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
