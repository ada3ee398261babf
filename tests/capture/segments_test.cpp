// H.264 in segments: the stream cut at its access units, the share-out of encoders and memory,
// and whole runs through several encoders read back against the PNG frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/segments.h"
#include "tests/capture/helpers.h"

namespace fs = std::filesystem;
using namespace host::encoder;
using capture::intro;
using capture::run;
using capture::slurpText;
using capture::TempDir;

namespace {

// An Annex B stream of `units` access units: a delimiter (four- or three-byte start code), then a
// slice whose payload holds the bytes a careless search would take for a start (09, 01, 00 00 03).
std::vector<uint8_t> stream(int units, std::vector<size_t>& starts) {
    std::vector<uint8_t> s;
    for (int u = 0; u < units; ++u) {
        starts.push_back(s.size());
        if (u % 3 != 2) s.push_back(0);
        s.insert(s.end(), {0, 0, 1, 0x09, 0x10});
        s.insert(s.end(), {0, 0, 1, static_cast<uint8_t>(u == 0 ? 0x65 : 0x41), 0x09, 0x01, 0x00, 0x00, 0x03,
                           0x01, 0x09, static_cast<uint8_t>(u)});
        s.insert(s.end(), static_cast<size_t>(u % 5) * 37, static_cast<uint8_t>(0x09));
    }
    return s;
}

bool haveFfmpeg() { return !findFfmpeg().empty(); }

}  // namespace

TEST(Cutter, PiecesOfWholeAccessUnitsWhateverTheReads) {
    for (int units : {1, 5, 6, 7, 19}) {
        for (size_t read : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{64}, size_t{1} << 20}) {
            SCOPED_TRACE(std::to_string(units) + " units, reads of " + std::to_string(read));
            std::vector<size_t> starts;
            const std::vector<uint8_t> s = stream(units, starts);
            AccessUnitCutter cutter(3);
            std::vector<std::vector<uint8_t>> pieces;
            std::vector<uint8_t> piece;
            for (size_t at = 0; at < s.size(); at += read) {
                cutter.add(s.data() + at, std::min(read, s.size() - at));
                while (cutter.next(piece)) pieces.push_back(piece);
            }
            pieces.push_back(cutter.rest());
            EXPECT_EQ(cutter.units(), static_cast<uint64_t>(units));
            ASSERT_EQ(pieces.size(), static_cast<size_t>((units + 2) / 3));
            std::vector<uint8_t> joined;
            for (size_t i = 0; i < pieces.size(); ++i) {
                // Each piece begins where its first unit's start code does.
                EXPECT_EQ(joined.size(), starts[i * 3]);
                joined.insert(joined.end(), pieces[i].begin(), pieces[i].end());
            }
            EXPECT_EQ(joined, s);
        }
    }
}

TEST(Plan, EncodersThreadsAndMemory) {
    const struct {
        int fps, jobs, processors;
        size_t frameBytes;
        int segment, encoders, threads;
        size_t queued;
    } cases[] = {
        {60, 0, 15, 320 * 240 * 4, 60, 15, 1, 60},     // one an encoder per processor
        {60, 0, 15, 320 * 240 * 3, 60, 15, 1, 60},
        {60, 4, 15, 320 * 240 * 4, 60, 4, 3, 60},      // --jobs: the processors shared out
        {60, 1, 8, 320 * 240 * 4, 60, 1, 8, 60},
        {60, 0, 15, 640 * 480 * 4, 60, 4, 3, 60},      // bigger frames: fewer encoders, same memory
        {1000, 0, 15, 320 * 240 * 4, 1000, 1, 15, 1000},
        {1, 0, 2, 320 * 240 * 4, 1, 2, 1, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fps) + " fps, jobs " + std::to_string(c.jobs) + ", " +
                     std::to_string(c.frameBytes) + " bytes");
        const SegmentPlan p = planSegments(c.fps, c.jobs, c.processors, c.frameBytes);
        EXPECT_EQ(p.framesPerSegment, c.segment);
        EXPECT_EQ(p.encoders, c.encoders);
        EXPECT_EQ(p.threadsEach, c.threads);
        EXPECT_EQ(p.framesQueued, c.queued);
        EXPECT_LE(p.framesQueued * c.frameBytes * static_cast<size_t>(p.encoders),
                  std::max(queueBudget, size_t{8} * c.frameBytes * static_cast<size_t>(p.encoders)));
    }
}

// Five segments over three encoders (and one segment over one): the frames come back complete, in
// order, each close to its PNG, a keyframe at every second and none between B-frames; the
// Matroska sound is the card's exactly.
TEST(Segments, WholeRunsReadBackInOrder) {
    if (!haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
    TempDir dir;
    const struct {
        int bits;
        const char* jobs;
        double start, end;
    } cases[] = {{32, "3", 20.0, 25.0}, {24, "1", 21.0, 22.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, --jobs " + c.jobs);
        const std::string window = " --start " + std::to_string(c.start) + " --end " + std::to_string(c.end);
        const std::string video = dir.path + "/v.mkv";
        int status = -1;
        run(intro(c.bits) + " --video " + video + " --jobs " + c.jobs + window + " 2>&1", &status);
        ASSERT_EQ(status, 0);
        fs::remove_all(dir.path + "/f");
        run(intro(c.bits) + " --frames " + dir.path + "/f --wav " + dir.path + "/w.wav" + window, &status);
        ASSERT_EQ(status, 0);
        const int frames = static_cast<int>(std::lrint((c.end - c.start) * 60));
        const size_t n = 320 * 240;
        const std::string decoded = run("ffmpeg -v error -i " + video + " -f rawvideo -pix_fmt gray -");
        const std::string source =
            run("ffmpeg -v error -start_number " + std::to_string(std::lrint(c.start * 60)) + " -i " + dir.path +
                "/f/%06d.png -vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -f rawvideo -pix_fmt gray -");
        ASSERT_EQ(decoded.size(), n * size_t(frames));
        ASSERT_EQ(source.size(), n * size_t(frames));
        // Mean absolute difference of frame a of one stream and frame b of another.
        auto mean = [n](const std::string& x, int a, const std::string& y, int b) {
            long sum = 0;
            for (size_t i = 0; i < n; ++i)
                sum += std::abs(int(static_cast<unsigned char>(x[size_t(a) * n + i])) -
                                int(static_cast<unsigned char>(y[size_t(b) * n + i])));
            return double(sum) / double(n);
        };
        auto difference = [&](int a, int b) { return mean(decoded, a, source, b); };
        auto moved = [&](int a, int b) { return mean(source, a, source, b); };
        int movingFrames = 0;
        for (int f = 1; f < frames; ++f) movingFrames += moved(f, f - 1) > 3.0;
        EXPECT_GT(movingFrames, frames / 4);  // the window shows motion to check the order by
        for (int f = 0; f < frames; ++f) {
            const double own = difference(f, f);
            EXPECT_LT(own, 4.0) << "frame " << f;
            // Out of order would match a neighbour better, where the neighbour differs clearly.
            for (int other : {f - 1, f + 1})
                if (other >= 0 && other < frames && moved(f, other) > 3.0) {
                    EXPECT_LT(own, difference(f, other)) << "frame " << f;
                }
        }
        const std::string types =
            run("ffprobe -v error -select_streams v -show_entries frame=key_frame,pict_type -of csv=p=0 " + video +
                " | grep -E '^[01],'");
        int index = 0;
        size_t at = 0;
        while (at < types.size()) {
            const size_t end = types.find('\n', at);
            const std::string line = types.substr(at, end - at);
            if (index % 60 == 0) {
                EXPECT_EQ(line.substr(0, 1), "1") << "frame " << index;
            }
            EXPECT_EQ(line.find('B'), std::string::npos) << "frame " << index;
            ++index;
            at = end == std::string::npos ? types.size() : end + 1;
        }
        EXPECT_EQ(index, frames);
        run("ffmpeg -v error -i " + video + " -f s16le -c:a pcm_s16le -y " + dir.path + "/s.raw");
        const std::string wav = slurpText(dir.path + "/w.wav");
        const size_t data = wav.find("data");
        ASSERT_NE(data, std::string::npos);
        EXPECT_EQ(slurpText(dir.path + "/s.raw"), wav.substr(data + 8));
        fs::remove(video);
    }
}

// An encoder that fails, one that ends well but returns fewer frames than it took, or a muxer
// that fails: the run fails with the output's line and leaves no file.
TEST(Segments, FailingEncodersLeaveNoFile) {
    if (!haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
    TempDir dir;
    const struct {
        const char* name;
        const char* worker;
        const char* muxer;
        const char* options;
        const char* message;
    } cases[] = {
        {"fails", "echo 'stand-in: cannot encode' >&2; exit 3", ":", "--end 3", "(ffmpeg exit status 3)"},
        {"loses frames", "cat <&3 >/dev/null; exit 0", ":", "--end 3", "segments"},
        {"stops reading", "exec 3<&-; sleep 1; exit 0", ":", "--end 3", "ffmpeg"},
        // Each encoder gets several segments, so the readers still have some to deliver when the
        // encoders are stopped.
        {"muxer drops the video", ":", "exec 3<&-; cat <&4 >/dev/null; exit 1", "--jobs 2 --end 8",
         "ffmpeg stopped reading: Broken pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string program = dir.path + "/ffmpeg";
        {
            std::ofstream fake(program);
            fake << "#!/bin/sh\nfor a; do last=$a; done\nif [ \"$last\" = pipe:1 ]; then " << c.worker << "; else "
                 << c.muxer << "; fi\nexec /usr/bin/ffmpeg \"$@\"\n";
        }
        fs::permissions(program, fs::perms::owner_all);
        const std::string video = dir.path + "/out.mp4";
        int status = -1;
        const std::string err =
            run("PATH=" + dir.path + ":/usr/bin:/bin " + intro(32) + " --video " + video + " " + c.options + " 2>&1", &status);
        EXPECT_EQ(status, 1) << err;
        EXPECT_NE(err.find("--video: " + video), std::string::npos) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.path))
            if (e.path().filename() != "ffmpeg") left.push_back(e.path().filename());
        EXPECT_TRUE(left.empty()) << left.front();
    }
}
