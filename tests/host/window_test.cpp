// The SDL window on an X server of its own (Xvfb), so that it runs the same on any machine.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/keyboard.h"
#include "host/machine.h"
#include "host/memory.h"
#include "host/vesa.h"
#include "host/window.h"
#include "platform/platform.h"

namespace {

pid_t xvfb = -1;

// Starts Xvfb on a free display and points DISPLAY at it; false when Xvfb cannot be run.
bool startXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    xvfb = ::fork();
    if (xvfb == 0) {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char buffer[16] = {};
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
    ::close(fds[0]);
    if (xvfb < 0 || n <= 0) return false;
    const std::string display = ":" + std::string(buffer, static_cast<size_t>(n - (buffer[n - 1] == '\n')));
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    return true;
}

void setMode(uint16_t number) {
    platform::RealModeRegisters r{};
    r.eax = 0x4F02;
    r.ebx = number;
    platform::realModeInterrupt(0x10, r);
    ASSERT_EQ(r.eax & 0xFFFF, 0x004Fu);
}

void settle() {
    for (int i = 0; i < 20; ++i) {
        SDL_PumpEvents();
        SDL_Delay(10);
    }
}

class Window : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!startXvfb()) xvfb = -1;
    }
    static void TearDownTestSuite() {
        if (xvfb > 0) {
            ::kill(xvfb, SIGTERM);
            ::waitpid(xvfb, nullptr, 0);
        }
    }
    void SetUp() override {
        if (xvfb <= 0) GTEST_SKIP() << "Xvfb cannot be started";
        host::buildTestMachine();
    }
    void TearDown() override { host::window::close(); }

    void open(int scale = 0) {
        host::window::Settings s;
        s.scale = scale;
        ASSERT_TRUE(host::window::open(s));
    }
};

}  // namespace

TEST(WindowScale, LargestFittingUpToThree) {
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
    platform::RealModeRegisters r{};
    r.eax = 0x0003;
    platform::realModeInterrupt(0x10, r);
    EXPECT_TRUE(SDL_GetWindowFlags(w) & SDL_WINDOW_HIDDEN);
}

TEST_F(Window, NearestNeighbourAndLetterboxed) {
    for (uint16_t number : {uint16_t{0x121}, uint16_t{0x120}}) {  // 32 and 24 bits per pixel
        SetUp();
        open(1);
        setMode(number);
        const host::vesa::Display d = host::vesa::display();
        const int pb = d.bitsPerPixel / 8;
        uint8_t* video = host::vesa::videoMemory();
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                uint8_t* p = video + y * d.bytesPerLine + x * pb;
                p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = static_cast<uint8_t>(x ^ y);
                if (pb == 4) p[3] = 0xEE;  // not part of the colour
            }
        // The open window at A000h is part of what the card shows.
        std::memcpy(host::memory::lowMemory() + 0xA0000, video, 65536);
        // 1000 x 700 holds the picture twice over, centred with black bars.
        SDL_SetWindowSize(host::window::sdlWindow(), 1000, 700);
        settle();
        std::vector<uint32_t> shot;
        int w = 0, h = 0;
        ASSERT_TRUE(host::window::capture(shot, w, h));
        ASSERT_EQ(w, 1000);
        ASSERT_EQ(h, 700);
        const int left = (1000 - 640) / 2, top = (700 - 480) / 2;
        for (int y = 0; y < h; y += 3) {
            for (int x = 0; x < w; x += 3) {
                const uint32_t got = shot[static_cast<size_t>(y) * w + x];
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
    auto key = [](Uint32 type, SDL_Scancode code, Uint16 mod = KMOD_NONE) {
        SDL_Event e{};
        e.type = type;
        e.key.keysym.scancode = code;
        e.key.keysym.mod = mod;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        SDL_PushEvent(&e);
        host::window::pumpEvents();
    };
    key(SDL_KEYDOWN, SDL_SCANCODE_A);
    EXPECT_EQ(platform::inPort8(0x60), 0x1E);
    key(SDL_KEYUP, SDL_SCANCODE_A);
    EXPECT_EQ(platform::inPort8(0x60), 0x9E);
    key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(platform::inPort8(0x60), 0x01);
    key(SDL_KEYUP, SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(platform::inPort8(0x60), 0x81);

    // F11 and Alt+Enter toggle fullscreen and are not keys of the show.
    SDL_Window* w = host::window::sdlWindow();
    const bool before = SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    key(SDL_KEYDOWN, SDL_SCANCODE_F11);
    settle();
    EXPECT_NE(bool(SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP), before);
    key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT);
    settle();
    EXPECT_EQ(bool(SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP), before);
    EXPECT_EQ(platform::inPort8(0x60), 0x81);

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    host::window::pumpEvents();
    EXPECT_EQ(platform::inPort8(0x60), host::keyboard::escMake);
}
