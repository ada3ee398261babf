// The SDL window on an X server of its own (Xvfb), so that it runs the same on any machine.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <png.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/audio.h"
#include "machine/clock.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "host/screenshot.h"
#include "machine/sound.h"
#include "machine/vesa.h"
#include "host/window.h"
#include "platform/platform.h"
#include "tests/support/run.h"

namespace {

// One server for the suite; -noreset keeps it taking windows after a test closes its last one.
testsupport::XServer* server = nullptr;

// Sets a VESA mode as a DOS program does, by interrupt 10h with AX = 4F02h and the mode in BX. AX
// = 004Fh on return means supported and done. A failed assertion leaves only this helper, and the
// calling test goes on.
void setMode(uint16_t number) {
    platform::RealModeRegisters r{};
    r.eax = 0x4F02;
    r.ebx = number;
    platform::realModeInterrupt(0x10, r);
    ASSERT_EQ(r.eax & 0xFFFF, 0x004Fu);
}

// A picture that differs at every pixel of the first rows: blue x, green y, red x ^ y.
void paint() {
    const machine::vesa::Display d = machine::vesa::display();
    const int pb = d.bitsPerPixel / 8;
    uint8_t* video = machine::vesa::videoMemory();
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            uint8_t* p = video + y * d.bytesPerLine + x * pb;
            p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = static_cast<uint8_t>(x ^ y);
            // A value that would show up in a capture or a screenshot if the fourth byte leaked
            // into the colour.
            if (pb == 4) p[3] = 0xEE;  // not part of the colour
        }
    // The open window at A000h is part of what the card shows.
    std::memcpy(machine::memory::lowMemory() + 0xA0000, video, 65536);
}

// Queues a made-up key event; nothing acts on it until the window pumps its events. Only the
// scancode, the modifiers and the state are filled in, the rest stays zero.
void key(Uint32 type, SDL_Scancode code, Uint16 mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = code;
    e.key.keysym.mod = mod;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&e);
}

// Gives the X server about 200 ms, 20 turns of 10 ms, to answer a change of size or state. The
// events are only gathered into SDL's queue, so the window's own pump still finds them.
void settle() {
    for (int i = 0; i < 20; ++i) {
        SDL_PumpEvents();
        SDL_Delay(10);
    }
}

// Shares one X server among the tests and gives each a fresh machine. A test opens its own window
// with open(), and TearDown closes it, also after a failed assertion.
class Window : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new testsupport::XServer;
        // On failure the display name stays empty, which SetUp takes as the sign to skip each
        // test. The variables below must be set before SDL starts its video, since it reads them
        // then.
        if (!server->start()) return;
        ::setenv("DISPLAY", server->display().c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (server->display().empty()) GTEST_SKIP() << "Xvfb cannot be started";
        machine::buildTestMachine();
    }
    // Runs after a skipped test and after one that has closed its window itself, so close() must
    // accept having nothing to close.
    void TearDown() override { host::window::close(); }

    void open(int scale = 0) {
        host::window::Settings s;
        s.scale = scale;
        ASSERT_TRUE(host::window::open(s)) << SDL_GetError() << " on " << std::getenv("DISPLAY");
        // Ties the window to the clock, so that platform::displayFrame works with it, as the pause
        // test needs.
        machine::clock::setViewer(host::window::viewer());
    }
};

}  // namespace

TEST(WindowScale, LargestFittingUpToThree) {
    // The scale is the largest whole factor that fits, held between 1 and 3. In 900 x 700 a factor
    // of 3 would need 960 x 720, so 2 is left; 640 x 480 fits 1920 x 1440 exactly three times, and
    // an exact fit counts. A 320 x 240 picture could go four times into 1920 x 1080 but stops at
    // 3, and in 100 x 100 it still gets 1.
    const struct {
        int w, h, roomW, roomH, scale;
    } cases[] = {
        {320, 240, 1024, 768, 3}, {320, 240, 1920, 1080, 3}, {320, 240, 900, 700, 2},
        {640, 480, 1024, 768, 1}, {640, 480, 1920, 1440, 3}, {320, 240, 100, 100, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::window::fittingScale(c.w, c.h, c.roomW, c.roomH), c.scale) << c.roomW << "x" << c.roomH;
}

TEST_F(Window, FollowsTheModeAtItsScale) {
    open(2);
    SDL_Window* w = host::window::sdlWindow();
    EXPECT_TRUE(SDL_GetWindowFlags(w) & SDL_WINDOW_HIDDEN) << "nothing to show in text mode";
    setMode(0x121);  // 320 x 240 x 32
    settle();
    int width = 0, height = 0;
    SDL_GetWindowSize(w, &width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_FALSE(SDL_GetWindowFlags(w) & SDL_WINDOW_HIDDEN);
    SDL_GetWindowMinimumSize(w, &width, &height);
    EXPECT_EQ(width, 320) << "no smaller than one to one";
    EXPECT_EQ(height, 240);
    platform::RealModeRegisters r{};
    // BIOS function 0 with mode 3, the 80 x 25 text mode: leaving graphics must hide the window
    // again.
    r.eax = 0x0003;
    platform::realModeInterrupt(0x10, r);
    EXPECT_TRUE(SDL_GetWindowFlags(w) & SDL_WINDOW_HIDDEN);
}

TEST_F(Window, NearestNeighbourAndLetterboxed) {
    for (uint16_t number : {uint16_t{0x121}, uint16_t{0x120}}) {  // 32 and 24 bits per pixel
        // Builds the machine anew for the second mode; in the first pass it only repeats what the
        // fixture has done.
        SetUp();
        open(1);
        setMode(number);
        paint();
        // 1000 x 700 holds the picture twice over, centred with black bars.
        SDL_SetWindowSize(host::window::sdlWindow(), 1000, 700);
        settle();
        std::vector<uint32_t> shot;
        int w = 0, h = 0;
        ASSERT_TRUE(host::window::capture(shot, w, h));
        ASSERT_EQ(w, 1000);
        ASSERT_EQ(h, 700);
        // The bars are 180 pixels wide at each side and 110 high above and below. Three times the
        // size would need 960 x 720, more than the 700 rows there are.
        const int left = (1000 - 640) / 2, top = (700 - 480) / 2;
        // Every third pixel is enough: with each source pixel two wide, the step still falls on
        // both halves of the doubled pixels.
        for (int y = 0; y < h; y += 3) {
            for (int x = 0; x < w; x += 3) {
                const uint32_t got = shot[static_cast<size_t>(y) * w + x];
                // Each source pixel covers 2 x 2 on screen. At 183,111 this gives sx = 3 / 2 = 1
                // and sy = 1 / 2 = 0, so the colour is red 1, green 0, blue 1, or 0x010001.
                // Smoothing between neighbours would break the exact match.
                const int sx = (x - left) / 2, sy = (y - top) / 2;
                const bool inside = x >= left && x < left + 640 && y >= top && y < top + 480;
                const uint32_t want = inside ? (uint32_t((sx ^ sy) & 0xFF) << 16) | (uint32_t(sy & 0xFF) << 8) |
                                                   uint32_t(sx & 0xFF)
                                             : 0;
                ASSERT_EQ(got, want) << "at " << x << "," << y << " mode " << std::hex << number;
            }
        }
        host::window::close();
    }
}

TEST_F(Window, KeysReachPort60AndClosingPressesEsc) {
    open();
    setMode(0x121);
    // Pumps after each key, so every read of the port below finds the code of the key just sent.
    auto press = [](Uint32 type, SDL_Scancode code, Uint16 mod = KMOD_NONE) {
        key(type, code, mod);
        host::window::pumpEvents();
    };
    press(SDL_KEYDOWN, SDL_SCANCODE_A);
    EXPECT_EQ(platform::inPort8(0x60), 0x1E);
    press(SDL_KEYUP, SDL_SCANCODE_A);
    EXPECT_EQ(platform::inPort8(0x60), 0x9E);
    press(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(platform::inPort8(0x60), 0x01);
    press(SDL_KEYUP, SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(platform::inPort8(0x60), 0x81);

    // F11 and Alt+Enter toggle fullscreen and are not keys of the show.
    SDL_Window* w = host::window::sdlWindow();
    const bool before = SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    press(SDL_KEYDOWN, SDL_SCANCODE_F11);
    settle();
    EXPECT_NE(bool(SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP), before);
    press(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT);
    settle();
    EXPECT_EQ(bool(SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP), before);
    // Still the release of Esc from above: had F11 or Return been passed on, its code would be
    // here.
    EXPECT_EQ(platform::inPort8(0x60), 0x81);

    // Closing the window arrives at the show as a press of Esc, the same code a key would give.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    host::window::pumpEvents();
    EXPECT_EQ(platform::inPort8(0x60), machine::keyboard::escMake);
}

// The pointer leaves the picture alone: hidden a second after it last moved, and in fullscreen
// always.
TEST_F(Window, PointerHidesWhenStillAndInFullscreen) {
    open(1);
    setMode(0x121);
    // The event carries the window's id and no position or distance; its arrival alone counts as
    // movement.
    auto move = [] {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = SDL_GetWindowID(host::window::sdlWindow());
        SDL_PushEvent(&e);
        host::window::pumpEvents();
    };
    move();
    EXPECT_TRUE(host::window::pointerShown());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    host::window::pumpEvents();
    EXPECT_TRUE(host::window::pointerShown()) << "half a second still";
    // Adds up to at least 1.2 s of stillness, past the limit of one second. The pointer is hidden
    // while events are pumped, so the pump has to come before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    host::window::pumpEvents();
    EXPECT_FALSE(host::window::pointerShown()) << "over a second still";
    move();
    EXPECT_TRUE(host::window::pointerShown());
    key(SDL_KEYDOWN, SDL_SCANCODE_F11);
    host::window::pumpEvents();
    EXPECT_FALSE(host::window::pointerShown()) << "fullscreen";
    move();
    EXPECT_FALSE(host::window::pointerShown()) << "fullscreen, moving";
    // The key is only queued here; move() adds its motion behind it and pumps both, so the window
    // has left fullscreen by the time the motion is handled.
    key(SDL_KEYDOWN, SDL_SCANCODE_F11);
    move();
    EXPECT_TRUE(host::window::pointerShown()) << "back in the window";
}

namespace {

// Counts how far the card has been stepped. Its constant 1000 tells the card's own samples from
// silence and from a ramp.
long cardFrames = 0;
void countingCard(int16_t* out, int frames) {
    for (int i = 0; i < frames; ++i) out[i] = 1000;
    cardFrames += frames;
}

}  // namespace

// Space holds the card (the audio callback plays silence without stepping it) and the frame loop
// (displayFrame waits), and says so in the title; Space again or Esc lets the show go on.
TEST_F(Window, SpacePausesPictureAndSoundTogether) {
    open(1);
    setMode(0x121);
    machine::clock::setMode(machine::clock::Mode::realtime);
    machine::clock::setCardOutput(countingCard);
    cardFrames = 0;
    // Filled with 7, so that the silence must really be written and not just left over.
    std::vector<int16_t> period(host::audio::periodFrames, 7);

    key(SDL_KEYDOWN, SDL_SCANCODE_SPACE);
    host::window::pumpEvents();
    ASSERT_TRUE(machine::clock::paused());
    EXPECT_EQ(platform::inPort8(machine::keyboard::dataPort), 0) << "Space is the viewer's, not the show's";
    EXPECT_NE(std::string(SDL_GetWindowTitle(host::window::sdlWindow())).find("paused at"), std::string::npos);
    machine::sound::fillPeriod(period.data(), host::audio::periodFrames);
    EXPECT_EQ(cardFrames, 0);
    EXPECT_EQ(std::count(period.begin(), period.end(), 0), host::audio::periodFrames);

    for (SDL_Scancode resume : {SDL_SCANCODE_SPACE, SDL_SCANCODE_ESCAPE}) {
        SCOPED_TRACE(resume);
        machine::clock::setPaused(true);
        const uint64_t frames = machine::clock::framesDisplayed();
        // displayFrame below blocks this thread while paused, so the key has to come from another
        // one. SDL allows events to be pushed from any thread, and the waiting call must pump them
        // itself to be released.
        std::thread later([resume] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            key(SDL_KEYDOWN, resume);
        });
        const auto begun = std::chrono::steady_clock::now();
        platform::displayFrame();
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        later.join();
        // A little under the 300 ms of the sleep, because the thread may start its sleep before
        // the time is taken here.
        EXPECT_GE(waited, 0.28);
        EXPECT_FALSE(machine::clock::paused());
        // The wait counts as one displayed frame, however long it lasted.
        EXPECT_EQ(machine::clock::framesDisplayed(), frames + 1);
    }
    // Esc both ends the pause and goes on to the show, unlike Space, which left the port at 0.
    EXPECT_EQ(platform::inPort8(machine::keyboard::dataPort), machine::keyboard::escMake);
    // After silence the card's sound comes in through a short ramp, its own samples unchanged.
    machine::sound::fillPeriod(period.data(), host::audio::periodFrames);
    // The card was stepped only for the part of the period behind the ramp, and cardFrames was 0
    // before, so the difference is the ramp's length. No card samples are lost under it.
    const int ramp = host::audio::periodFrames - int(cardFrames);
    EXPECT_GT(ramp, 16);
    EXPECT_LT(ramp, 256);
    EXPECT_LT(period.front(), 100);
    EXPECT_TRUE(std::is_sorted(period.begin(), period.begin() + ramp));
    EXPECT_EQ(std::count(period.begin() + ramp, period.end(), 1000), int(cardFrames));
    machine::sound::fillPeriod(period.data(), host::audio::periodFrames);
    // The first period took its length less the ramp from the card and this one its full length.
    // With a period of 1024 and a ramp of 64 that would be 960 + 1024 = 1984.
    EXPECT_EQ(cardFrames, long(2 * host::audio::periodFrames - ramp)) << "playing on, no ramp";
    EXPECT_EQ(period.front(), 1000);
    machine::clock::reset();
}

namespace {

// The pixels of a PNG as 0xRRGGBB.
std::vector<uint32_t> readPng(const std::string& path, int& width, int& height) {
    // Uses libpng's simplified reader, which converts whatever the file holds to the format asked
    // for. Bytes in the order B, G, R, A read as 0xAARRGGBB on a little-endian machine, and the
    // mask at the end drops the alpha. On failure the result is empty and the sizes keep the
    // caller's values, here 0, so the size checks catch it.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> pixels(static_cast<size_t>(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

}  // namespace

// F12 writes the frame on screen, at the mode's size, to the current folder under the show time;
// a second one at the same moment gets a name of its own; a folder it cannot write gets one line
// and the show goes on.
TEST_F(Window, F12SavesTheFrameOnScreen) {
    open(2);
    setMode(0x120);  // 24 bits per pixel
    paint();
    // 83.25 s of show time played by the card.
    machine::clock::setCardOutput(countingCard);
    // One sample per frame at 44100 a second: 83 seconds and 11025 / 44100 = 0.25 of another.
    // Playing them through the card moves the show time without drawing a frame.
    std::vector<int16_t> played(44100 * 83 + 11025);
    machine::clock::playCard(played.data(), static_cast<int>(played.size()));

    const std::filesystem::path before = std::filesystem::current_path();
    // A writable array, since mkdtemp puts the real name in place of the X's.
    char name[] = "/tmp/intro-shot-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    std::filesystem::current_path(name);
    testing::internal::CaptureStderr();
    key(SDL_KEYDOWN, SDL_SCANCODE_F12);
    host::window::pumpEvents();
    // No card sample is played between the two keys, so both shots have the same show time and the
    // second needs the suffix -2.
    key(SDL_KEYDOWN, SDL_SCANCODE_F12);
    host::window::pumpEvents();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "intro: screenshot: screenshot-01m23.25s.png\nintro: screenshot: screenshot-01m23.25s-2.png\n");
    EXPECT_EQ(platform::inPort8(machine::keyboard::dataPort), 0) << "F12 is the viewer's, not the show's";

    int w = 0, h = 0;
    const std::vector<uint32_t> shot = readPng(std::string(name) + "/screenshot-01m23.25s.png", w, h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(shot[static_cast<size_t>(y) * w + x],
                      (uint32_t((x ^ y) & 0xFF) << 16) | (uint32_t(y & 0xFF) << 8) | uint32_t(x & 0xFF))
                << x << "," << y;

    // The current folder gone from under the show.
    std::filesystem::remove_all(name);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(host::screenshot::take(1.0));
    said = testing::internal::GetCapturedStderr();
    // The current folder belongs to the whole process, so it is put back before the checks and the
    // tests that follow.
    std::filesystem::current_path(before);
    EXPECT_EQ(said.rfind("intro: screenshot: cannot write ", 0), 0u) << said;
    EXPECT_NE(said.find("No such file or directory"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
    machine::clock::reset();
}

TEST(Screenshot, NamedWithTheShowTime) {
    // Hundredths are cut and not rounded: 83.259 gives 23.25. The 0.29 case guards the cut itself,
    // since 0.29 * 100 comes out just below 29 in a double and a bare truncation would name it
    // 00.28. A time before the start counts as 0.
    const struct {
        double seconds;
        const char* name;
    } cases[] = {
        {0.0, "./screenshot-00m00.00s.png"},   {0.29, "./screenshot-00m00.29s.png"},
        {83.259, "./screenshot-01m23.25s.png"}, {256.5, "./screenshot-04m16.50s.png"},
        {-1.0, "./screenshot-00m00.00s.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(host::screenshot::nameFor(c.seconds, "."), c.name) << c.seconds;
}

TEST(WindowTitle, TimeAndPart) {
    using host::window::titleFor;
    // A running title cuts to whole seconds, 83.9 to 1:23, and a paused one shows hundredths. The
    // last argument is the time being run ahead to, with a negative value for none; part -1 leaves
    // the part out.
    EXPECT_EQ(titleFor("intro32", 83.9, 2, false, -1.0), "intro32 - 1:23 - part 2, net and trail");
    EXPECT_EQ(titleFor("intro24", 83.256, 4, true, -1.0), "intro24 - paused at 1:23.25 - part 4, rings and glow sphere");
    EXPECT_EQ(titleFor("intro32", 12.0, 0, false, 90.0),
              "intro32 - running ahead to 1:30 (0:12) - part 0, light rays and sparkle");
    EXPECT_EQ(titleFor("intro32", 0.0, -1, false, -1.0), "intro32 - 0:00");
}
