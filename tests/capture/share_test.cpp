// The captures as the programs make them: PNG frames on a pool, the video pipe, the sharing
// presets, clips, chapters and stems, read back with ffprobe and compared with the other outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/encoder.h"
#include "tests/capture/helpers.h"

namespace fs = std::filesystem;
using capture::fnv;
using capture::intro;
using capture::run;
using capture::slurpText;
using capture::TempDir;

namespace {

bool haveFfmpeg() { return !host::encoder::findFfmpeg().empty(); }

// A RIFF file's chunks by id (the first of each).
std::map<std::string, std::string> riffChunks(const std::string& b) {
    std::map<std::string, std::string> chunks;
    for (size_t i = 12; i + 8 <= b.size();) {
        uint32_t size;
        std::memcpy(&size, &b[i + 4], 4);
        const std::string id = b.substr(i, 4);
        if (!chunks.count(id)) chunks[id] = b.substr(i + 8, size);
        i += 8 + size + (size & 1);
    }
    return chunks;
}

// The part changes of a frames.csv: (seconds of the first frame showing it, part).
std::vector<std::pair<double, int>> partChanges(const std::string& csv) {
    std::vector<std::pair<double, int>> changes;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        long frame;
        double seconds;
        int part;
        if (std::sscanf(line.c_str(), "%ld,%lf,%d", &frame, &seconds, &part) != 3) continue;
        if (changes.empty() || changes.back().second != part) changes.push_back({seconds, part});
    }
    return changes;
}

std::vector<std::string> pngNames(const std::string& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A window of every part, both programs: the PNGs of eight encoders are the one encoder's byte
// for byte, and the list is the same, in frame order.
TEST(Pool, ThreadedPngsEqualOneThread) {
    TempDir dir;
    // Windows inside parts 1, 3, 0, 4 and 2; 15 fps keeps the run-ahead short.
    const double windows[][2] = {{5, 5.4}, {14, 14.4}, {30, 30.4}, {110, 110.4}, {141, 141.4}};
    for (int bits : {32, 24}) {
        for (const auto& w : windows) {
            if (bits == 24 && w[0] > 20) continue;  // the other program: two windows are enough
            const std::string tag = std::to_string(bits) + "-" + std::to_string(int(w[0]));
            SCOPED_TRACE(tag);
            std::string range = " --fps 15 --start " + std::to_string(w[0]) + " --end " + std::to_string(w[1]);
            int status = -1;
            for (const char* jobs : {"1", "8"}) {
                run(intro(bits) + " --frames " + dir.path + "/" + tag + "-" + jobs + " --jobs " + jobs + range + " 2>&1",
                    &status);
                ASSERT_EQ(status, 0);
            }
            const std::string one = dir.path + "/" + tag + "-1", many = dir.path + "/" + tag + "-8";
            const std::vector<std::string> names = pngNames(one);
            ASSERT_EQ(names.size(), 7u);  // six frames and the list
            EXPECT_EQ(pngNames(many), names);
            for (const std::string& n : names) EXPECT_EQ(slurpText(one + "/" + n), slurpText(many + "/" + n)) << n;
        }
    }
}

// A frame that cannot be written (its name taken by a folder) ends the run with the usual line;
// no temporary file stays and the list is not completed.
TEST(Pool, WriteFailureInAWorkerEndsTheRun) {
    TempDir dir;
    const std::string out = dir.path + "/f";
    fs::create_directories(out + "/000010.png");
    int status = -1;
    const std::string err = run(intro(32) + " --frames " + out + " --jobs 4 --end 2 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("--frames: cannot write " + out + "/000010.png: "), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    for (const std::string& n : pngNames(out)) {
        EXPECT_TRUE(n.size() == 10 && n.ends_with(".png")) << n;  // frames only: no temporary, no list
    }
}

// What goes through the pipes is exactly the frames of --frames and the sound of --wav: a stand-in
// ffmpeg keeps both streams, at an ordinary and a high frame rate, for both programs.
TEST(Pipe, StreamsEqualFramesAndWav) {
    if (!haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
    TempDir dir;
    const struct {
        int bits, fps;
    } cases[] = {{32, 60}, {24, 60}, {32, 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.fps) + " fps");
        // The stand-in: as the segment encoder (its output is standard output) it keeps the frames
        // and answers with one access unit delimiter a frame; as the muxer it keeps both streams.
        {
            const std::string d = dir.path, frameBytes = std::to_string(320 * 240 * (c.bits / 8));
            std::ofstream fake(d + "/ffmpeg");
            fake << "#!/bin/sh\nfor a; do out=$a; done\nif [ \"$out\" = pipe:1 ]; then\n"
                 << "printf '%s\\n' \"$@\" > " << d << "/args\ncat <&3 > " << d << "/video.raw\n"
                 << "n=$(( $(stat -c %s " << d << "/video.raw) / " << frameBytes << " )); i=0\n"
                 << "while [ $i -lt $n ]; do printf '\\000\\000\\000\\001\\011\\020'; i=$((i+1)); done\nexit 0\nfi\n"
                 << "cat <&3 > " << d << "/h264.raw &\ncat <&4 > " << d << "/sound.raw &\nwait\n: > \"${out#file:}\"\n";
        }
        fs::permissions(dir.path + "/ffmpeg", fs::perms::owner_all);
        const std::string range = " --fps " + std::to_string(c.fps) + " --start 20 --end 20.5";
        int status = -1;
        run("PATH=" + dir.path + ":/usr/bin:/bin " + intro(c.bits) + " --video " + dir.path + "/x.mkv --scale 3" +
                range + " 2>&1",
            &status);
        ASSERT_EQ(status, 0);
        fs::remove_all(dir.path + "/f");
        run(intro(c.bits) + " --frames " + dir.path + "/f --wav " + dir.path + "/w.wav" + range, &status);
        ASSERT_EQ(status, 0);
        // The frames as the PNGs hold them, in ffmpeg's raw form of the pipe's pixel format.
        const std::string format = c.bits == 32 ? "bgr0" : "bgr24";
        const long first = std::lrint(20.0 * c.fps);
        const std::string decoded = run("ffmpeg -v error -start_number " + std::to_string(first) + " -i " + dir.path +
                                         "/f/%06d.png -f rawvideo -pix_fmt " + format + " -");
        std::string video = slurpText(dir.path + "/video.raw"), expected = decoded;
        if (c.bits == 32)
            for (std::string* s : {&video, &expected})
                for (size_t i = 3; i < s->size(); i += 4) (*s)[i] = 0;  // the unused byte: not picture
        const size_t frameBytes = 320 * 240 * (c.bits / 8);
        EXPECT_EQ(video.size(), frameBytes * size_t(c.fps / 2));
        EXPECT_EQ(fnv(video), fnv(expected));
        const std::string wav = riffChunks(slurpText(dir.path + "/w.wav"))["data"];
        EXPECT_EQ(wav.size(), 22050u * 2);
        EXPECT_EQ(fnv(slurpText(dir.path + "/sound.raw")), fnv(wav));
        // Every frame's access unit reached the muxer.
        EXPECT_EQ(slurpText(dir.path + "/h264.raw").size(), 6 * size_t(c.fps / 2));
        // The stand-in saw the show's size: enlarging is ffmpeg's work.
        const std::string args = slurpText(dir.path + "/args");
        EXPECT_NE(args.find("320x240\n"), std::string::npos);
        EXPECT_NE(args.find("flags=neighbor"), std::string::npos);
    }
}

// Neither pipe waits for the other at any frame rate the command line takes, in any container
// (.mkv hung from about 190 fps, .mp4 and .webm at 500 and 1000).
TEST(Pipe, EveryFrameRateInEveryContainer) {
    if (!haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
    TempDir dir;
    for (const char* container : {"mkv", "mp4", "webm", "gif", "webp"}) {
        for (int fps : {1, 7, 60, 144, 189, 190, 200, 333, 500, 999, 1000}) {
            SCOPED_TRACE(std::string(container) + " at " + std::to_string(fps));
            const std::string file = dir.path + "/r" + std::to_string(fps) + "." + container;
            int status = -1;
            const std::string err = run("timeout -k 5 60 " + intro(32) + " --video " + file + " --fps " +
                                            std::to_string(fps) + " --end 0.4 2>&1",
                                        &status);
            ASSERT_EQ(status, 0) << err;  // 124: it hung
            EXPECT_TRUE(fs::exists(file));
            fs::remove(file);
        }
    }
}

// ffmpeg takes the name for a file, whatever it looks like: nothing read as an option or a
// protocol, nothing on standard output.
TEST(Pipe, NamesAreFileNames) {
    if (!haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
    TempDir dir;
    for (const char* name : {"-dash.mkv", "a:b.mkv", "file:x.mkv", "pipe:1.mkv", "with space.mp4"}) {
        SCOPED_TRACE(name);
        int status = -1;
        const std::string out =
            run("cd " + dir.path + " && " + intro(32) + " --video '" + name + "' --end 0.3 2>/dev/null", &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out, "");
        ASSERT_TRUE(fs::exists(dir.path + "/" + name));
        EXPECT_GT(fs::file_size(dir.path + "/" + name), 1000u);
        EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=width -of csv=p=0 'file:" + dir.path +
                      "/" + name + "'"),
                  "320\n");
    }
}

// Each preset: the frame size, the picture enlarged as far as the height allows and centred
// between black bars, the frame rate, and the colour format and tags.
TEST(Presets, SizeBarsAndRate) {
    if (!haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
    TempDir dir;
    const struct {
        const char* size;
        int width, height, scale;
    } presets[] = {{"1080p", 1920, 1080, 4}, {"1440p", 2560, 1440, 6}, {"2160p", 3840, 2160, 9}};
    for (const auto& p : presets) {
        SCOPED_TRACE(p.size);
        const std::string file = dir.path + "/" + p.size + ".mp4";
        int status = -1;
        // A moment with bright text near the picture's middle.
        run(intro(32) + " --video " + file + " --size " + p.size + " --start 60 --end 60.25 2>&1", &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries "
                      "stream=width,height,r_frame_rate,pix_fmt,color_range,color_space,color_primaries -of csv=p=0 " +
                      file),
                  std::to_string(p.width) + "," + std::to_string(p.height) + ",yuv420p,tv,bt709,bt709,60/1\n");
        const std::string gray = run("ffmpeg -v error -i " + file + " -vf 'select=eq(n\\,5)' -frames:v 1 -f rawvideo -pix_fmt gray -");
        ASSERT_EQ(gray.size(), size_t(p.width) * p.height);
        const int w = 320 * p.scale, h = 240 * p.scale, x0 = (p.width - w) / 2, y0 = (p.height - h) / 2;
        int brightestBar = 0, brightestPicture = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const int v = static_cast<unsigned char>(gray[size_t(y) * p.width + x]);
                const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
                // Compression may smear a few pixels across the picture's edge.
                const bool nearEdge = x >= x0 - 8 && x < x0 + w + 8 && y >= y0 - 8 && y < y0 + h + 8;
                if (inside) brightestPicture = std::max(brightestPicture, v);
                else if (!nearEdge) brightestBar = std::max(brightestBar, v);
            }
        EXPECT_LE(brightestBar, 17);  // video black is 16
        EXPECT_GT(brightestPicture, 100);
    }
}

// Clips: one palette for the clip, at the rate the format keeps (GIF in hundredths of a second:
// 50 fps from a 60 fps show, 25 from 30; WebP in milliseconds: the show's 60).
TEST(Clips, GifAndWebpFrameCounts) {
    if (!haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
    TempDir dir;
    const struct {
        const char* name;
        const char* options;
        int frames, width;
        const char* rate;
    } clips[] = {{"a.gif", "", 50, 320, "50/1"},
                 {"b.gif", " --fps 30 --scale 2", 25, 640, "25/1"},
                 {"c.webp", "", 60, 320, nullptr},
                 {"d.webp", " --scale 2", 60, 640, nullptr}};
    for (const auto& c : clips) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.path + "/" + c.name;
        int status = -1;
        const std::string err = run(intro(32) + " --video " + file + c.options + " --start 62 --end 63 2>&1", &status);
        ASSERT_EQ(status, 0) << err;
        if (c.rate) {
            EXPECT_EQ(run("ffprobe -v error -count_frames -show_entries stream=width,r_frame_rate,nb_read_frames -of "
                          "csv=p=0 " + file),
                      std::to_string(c.width) + "," + c.rate + "," + std::to_string(c.frames) + "\n");
        } else {
            // Animated WebP: one ANMF chunk a frame inside the RIFF form; the canvas in VP8X.
            const std::string b = slurpText(file);
            ASSERT_EQ(b.substr(0, 4), "RIFF");
            ASSERT_EQ(b.substr(8, 4), "WEBP");
            size_t count = 0;
            for (size_t at = b.find("ANMF"); at != std::string::npos; at = b.find("ANMF", at + 4)) ++count;
            EXPECT_EQ(count, size_t(c.frames));
            const std::string vp8x = riffChunks(b)["VP8X"];
            ASSERT_EQ(vp8x.size(), 10u);
            const int width = 1 + (uint8_t(vp8x[4]) | uint8_t(vp8x[5]) << 8 | uint8_t(vp8x[6]) << 16);
            EXPECT_EQ(width, c.width);
        }
    }
}

// Command lines that cannot make what they ask for: exit 2, one line, nothing written.
TEST(Clips, BadCommandLines) {
    TempDir dir;
    const struct {
        const char* options;
        const char* says;
    } cases[] = {
        {"--frames F --jobs 0", "--jobs"},
        {"--frames F --jobs 257", "--jobs"},
        {"--video F.mp4 --size 2160p --scale 3", "--size 2160p chooses the scale itself"},
        {"--video F.gif --size 1080p --end 1", "--size"},
        {"--video F.mp4 --size 720p", "--size"},
        {"--frames F --size 1080p", "--size"},
        {"--video F.gif", "give --end"},
        {"--video F.webp --start 10", "give --end"},
        {"--video F.gif --start 10 --end 40.5", "longer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        std::string options = c.options;
        options.replace(options.find('F'), 1, dir.path + "/out");
        int status = -1;
        const std::string err = run(intro(32) + " " + options + " 2>&1 >/dev/null", &status);
        EXPECT_EQ(status, 2);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_TRUE(fs::is_empty(dir.path));
    }
}

// Chapters at the part changes, named by the part, read back from both containers; each begins
// where the picture changes to its part, within a frame and the sound's lead.
TEST(Chapters, OneAtEveryPartChange) {
    if (!haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
    TempDir dir;
    const std::string range = " --fps 15 --start 10 --end 40";
    int status = -1;
    run(intro(32) + " --frames " + dir.path + "/f --video " + dir.path + "/c.mkv" + range + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    run(intro(32) + " --video " + dir.path + "/c.mp4" + range + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    const auto changes = partChanges(slurpText(dir.path + "/f/frames.csv"));
    ASSERT_EQ(changes.size(), 4u);  // parts 1, 3, 0, 3
    for (const char* name : {"c.mkv", "c.mp4"}) {
        SCOPED_TRACE(name);
        std::istringstream in(run("ffprobe -v error -show_chapters -show_entries chapter=start_time:chapter_tags=title "
                                  "-of csv=p=0 " + dir.path + "/" + name));
        std::vector<std::pair<double, std::string>> chapters;
        for (std::string line; std::getline(in, line);) {
            const size_t comma = line.find(',');
            std::string title = line.substr(comma + 1);
            if (title.size() >= 2 && title.front() == '"') title = title.substr(1, title.size() - 2);
            chapters.push_back({std::atof(line.c_str()), title});
        }
        ASSERT_EQ(chapters.size(), changes.size());
        for (size_t i = 0; i < chapters.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(chapters[i].second.rfind("part " + std::to_string(changes[i].second) + ", ", 0), 0u)
                << chapters[i].second;
            EXPECT_NEAR(chapters[i].first, changes[i].first - 10.0, 0.07);
        }
    }
}

namespace {

std::vector<float> floatWav(const std::string& path) {
    auto chunks = riffChunks(slurpText(path));
    const std::string& fmt = chunks["fmt "];
    uint16_t tag = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    if (fmt.size() >= 16) {
        std::memcpy(&tag, &fmt[0], 2);
        std::memcpy(&channels, &fmt[2], 2);
        std::memcpy(&rate, &fmt[4], 4);
        std::memcpy(&bits, &fmt[14], 2);
    }
    EXPECT_EQ(tag, 3) << path;  // IEEE float
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(bits, 32);
    std::vector<float> samples(chunks["data"].size() / 4);
    std::memcpy(samples.data(), chunks["data"].data(), samples.size() * 4);
    return samples;
}

}  // namespace

// The stems of a window add up to the mix within float rounding, and the mix, clipped and
// rounded as the card does, is the --wav of the same window (the card fades in over its first
// tenth of a second, so a window from the start compares after it).
TEST(Stems, SumToTheMixAndTheMixIsTheCard) {
    TempDir dir;
    const double windows[][2] = {{0, 1.5}, {100, 101}};
    for (const auto& w : windows) {
        SCOPED_TRACE(w[0]);
        const std::string range = " --start " + std::to_string(w[0]) + " --end " + std::to_string(w[1]);
        const std::string stems = dir.path + "/s" + std::to_string(int(w[0]));
        int status = -1;
        run(intro(32) + " --stems " + stems + range + " 2>&1", &status);
        ASSERT_EQ(status, 0);
        run(intro(32) + " --wav " + dir.path + "/w.wav" + range + " 2>&1", &status);
        ASSERT_EQ(status, 0);
        const std::string wavData = riffChunks(slurpText(dir.path + "/w.wav"))["data"];
        std::vector<int16_t> card(wavData.size() / 2);
        std::memcpy(card.data(), wavData.data(), card.size() * 2);

        std::vector<std::vector<float>> voices;
        for (const char* v : {"pad", "chord", "bass", "drums", "reverb"}) voices.push_back(floatWav(stems + "/" + v + ".wav"));
        const std::vector<float> mix = floatWav(stems + "/mix.wav");
        const size_t n = size_t(std::lrint((w[1] - w[0]) * 44100));
        ASSERT_EQ(mix.size(), n);
        ASSERT_EQ(card.size(), n);
        size_t sounding = 0;
        for (size_t i = 0; i < n; ++i) {
            double sum = 0, size = 0;
            for (const auto& v : voices) {
                ASSERT_EQ(v.size(), n);
                sum += v[i];
                size += std::fabs(v[i]);
            }
            ASSERT_NEAR(sum, mix[i], 1e-6 * (size + 1.0)) << i;
            if (std::fabs(mix[i]) > 1e-3) ++sounding;
            if (w[0] + double(i) / 44100 < 0.1) continue;
            const float offset = static_cast<float>(mix[i] * 32768.0f + 32768.0);
            const float clipped = std::min(65535.0f, std::max(0.0f, offset));
            ASSERT_EQ(static_cast<int>(std::nearbyint(clipped)) - 32768, card[i]) << i;
        }
        EXPECT_GT(sounding, n / 2);
    }
    int status = -1;
    const std::string err = run(intro(32) + " --stems /dev/null/x --end 1 2>&1", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("--stems: cannot write /dev/null/x"), std::string::npos) << err;
}
