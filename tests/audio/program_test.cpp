// The program's sound as a user gets it: --wav files, --card, and the card's failure paths.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace fs = std::filesystem;
using testsupport::Result;
using testsupport::slurp;
using testsupport::XServer;

namespace {

const std::string program = std::string(INTRO_BIN_DIR) + "/intro32";

struct Wav {
    bool ok = false;
    SF_INFO info{};
    std::vector<int16_t> samples;
};

Wav readWav(const fs::path& path) {
    Wav w;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &w.info);
    if (!f) return w;
    w.samples.resize(static_cast<size_t>(w.info.frames));
    w.ok = sf_read_short(f, w.samples.data(), w.info.frames) == w.info.frames;
    sf_close(f);
    return w;
}

class Program : public testsupport::ScratchTest {
protected:
    // environment: "NAME=value ..." put before the command; by default the host has no ULTRASND,
    // so the machine's own setting applies.
    Result run(const std::string& args, const std::string& environment = "-u ULTRASND") {
        return shell("env " + environment + " SDL_AUDIODRIVER=dummy " + program + " " + args);
    }
};

const char* const cardMessage = "[MAIN]: Error: autodetect of Ultrasound failed!!!\r\n";

// The time the whole show's WAV may take; sanitizer builds run the program many times slower.
}  // namespace

TEST_F(Program, WavOfTheWholeShow) {
    const fs::path wav = dir / "show.wav";
    const Result r = run("--wav " + wav.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const Wav w = readWav(wav);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.info.samplerate, 44100);
    EXPECT_EQ(w.info.channels, 1);
    EXPECT_EQ(w.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // From the start of playback to the frame that sees the end flag: whole frames of 735 samples,
    // the 256.5 seconds of the programme.
    EXPECT_EQ(w.samples.size() % 735, 0u);
    EXPECT_NEAR(static_cast<double>(w.samples.size()) / 44100, 256.5, 0.1);
    int peak = 0;
    for (size_t i = 44100 * 20; i < 44100 * 21; ++i) peak = std::max(peak, std::abs(int{w.samples[i]}));
    EXPECT_GT(peak, 1000) << "sound, not silence";
}

TEST_F(Program, WavAloneIsTheWavOfTheShowWithItsPictures) {
    const fs::path alone = dir / "alone.wav", withFrames = dir / "frames.wav";
    const Result a = run("--wav " + alone.string() + " --end 4");
    ASSERT_EQ(a.status, 0) << a.err;
    const Result b = run("--wav " + withFrames.string() + " --frames " + (dir / "f").string() + " --end 4");
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string x = slurp(alone), y = slurp(withFrames);
    EXPECT_EQ(x.size(), 44 + 2u * 4 * 44100);
    EXPECT_TRUE(x == y) << "the files differ";
}

TEST_F(Program, CardAtAnyProbedBaseAndTheCardFailures) {
    const fs::path wav = dir / "s.wav";
    const std::string args = "--wav " + wav.string() + " --end 1";
    for (const char* base : {"200", "240", "280"}) {
        const Result r = run(args + " --card " + base);
        EXPECT_EQ(r.status, 0) << base << ": " << r.err;
        EXPECT_EQ(r.out, "") << base;
    }
    const struct {
        const char* options;
        const char* environment;
    } failures[] = {
        {" --card none", "-u ULTRASND"},
        {" --card 290", "-u ULTRASND"},                 // not a base the probe tries
        {"", "ULTRASND="},                             // an empty host value replaces the default
        {"", "ULTRASND=2A0,1,1,5,5"},
        {"", "ULTRASND=220,1,1,5"},
        {"", "ULTRASND=220,1,1,9,9"},                  // IRQ 9 has no latch code: the card never interrupts
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(std::string(f.options) + " " + f.environment);
        const Result r = run(args + f.options, f.environment);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, cardMessage);
    }
    // The same with the whole show: the picture's start-up, then the card at its first wait.
    const Result r = run("--frames " + (dir / "f").string() + " --end 1", "ULTRASND=220,1,1,9,9");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, cardMessage);
    EXPECT_FALSE(fs::exists(dir / "f" / "000000.png")) << "no frame was shown";
}

TEST_F(Program, NoAudioDeviceMeansNoCard) {
    if (!XServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    XServer x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
    const std::string command = "env -u ULTRASND SDL_AUDIODRIVER=nosuchdriver " + x.env() + program +
                                " --end 2 >" + out + " 2>" + err;
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_EQ(slurp(out), cardMessage);
    // The card is looked for first, as on the machine; the host adds one line of its own: why, and
    // what works without a device.
    EXPECT_EQ(slurp(err), "intro32: no audio device could be opened (Audio target 'nosuchdriver' not available); "
                          "--wav, --video and --frames work without one\n");
}

TEST_F(Program, BadCardOptions) {
    for (const char* value : {"22", "2A5", "xyz", "-220", "FFFF0", "", "0x220"}) {
        const Result r = run(std::string("--card '") + value + "'");
        EXPECT_EQ(r.status, 2) << value;
        EXPECT_NE(r.err.find("--card"), std::string::npos) << value << ": " << r.err;
    }
    const Result r = run("--wav ''");
    EXPECT_EQ(r.status, 2);
    const Result unwritable = run("--wav /nonexistent/dir/x.wav");
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("/nonexistent/dir/x.wav"), std::string::npos) << unwritable.err;
}

// "-" is standard output. Into a pipe or a FIFO the WAV is a stream (its sizes unknown, all ones,
// as streaming tools write it) with the same samples; into a regular file it keeps exact sizes,
// the same bytes as a file named on the command line.
TEST_F(Program, WavAndTimelineToPipes) {
    const std::string d = dir.string();
    ASSERT_EQ(run("--wav " + d + "/file.wav --end 2").status, 0);
    ASSERT_EQ(run("--timeline " + d + "/file.csv").status, 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const struct {
        const char* what;
        std::string command;
        std::string written;
        bool stream;
    } cases[] = {
        {"- into a pipe", "--wav - --end 2 | cat >" + d + "/pipe.wav", "pipe.wav", true},
        {"/dev/stdout into a pipe", "--wav /dev/stdout --end 2 | cat >" + d + "/dev.wav", "dev.wav", true},
        {"a FIFO", "--wav " + d + "/fifo --end 2 & cat " + d + "/fifo >" + d + "/fifo.wav; wait $!", "fifo.wav", true},
        {"- into a file", "--wav - --end 2 >" + d + "/redirected.wav", "redirected.wav", false},
    };
    const std::string file = slurp(dir / "file.wav");
    ASSERT_GT(file.size(), 44u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = shell("{ env -u ULTRASND SDL_AUDIODRIVER=dummy " + program + " " + c.command + "; }");
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string wav = slurp(dir / c.written);
        ASSERT_EQ(wav.size(), file.size());
        if (c.stream) {
            EXPECT_EQ(wav.substr(0, 4), "RIFF");
            EXPECT_EQ(wav.substr(4, 4), std::string(4, '\xFF'));
            EXPECT_EQ(wav.substr(36, 4), "data");
            EXPECT_EQ(wav.substr(40, 4), std::string(4, '\xFF'));
            EXPECT_EQ(wav.substr(8, 28), file.substr(8, 28)) << "the same format chunk";
            EXPECT_TRUE(wav.substr(44) == file.substr(44)) << "the same samples";
        } else {
            EXPECT_TRUE(wav == file);
        }
    }
    if (std::system("command -v ffprobe >/dev/null 2>&1") == 0) {
        const Result probe = shell("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 - <" + d +
                                   "/pipe.wav");
        EXPECT_EQ(probe.out, "pcm_s16le,44100,1\n") << probe.err;
    }
    const Result timeline = shell("{ env SDL_AUDIODRIVER=dummy " + program + " --timeline - | cat >" + d + "/pipe.csv; }");
    EXPECT_EQ(timeline.status, 0);
    EXPECT_TRUE(slurp(dir / "pipe.csv") == slurp(dir / "file.csv"));
}
