#include "host/window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "host/audio.h"
#include "host/screenshot.h"
#include "machine/clock.h"
#include "machine/keyboard.h"
#include "host/signals.h"
#include "machine/vesa.h"
#include "platform/platform.h"

namespace host::window {

namespace {

struct WindowRecord {
    Settings settings;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int textureWidth = 0;
    int textureHeight = 0;
    int textureBits = 0;
    bool fullscreen = false;
    std::string title;
    std::chrono::steady_clock::time_point titled{};
    bool titledPaused = false;
    double titledAhead = -1.0;
    uint64_t titledSeeks = 0;
    // The time bar shows until then (and all through a pause).
    std::chrono::steady_clock::time_point barUntil{};
    std::chrono::steady_clock::time_point lastRepeat{};
    std::chrono::steady_clock::time_point pointerMoved{};
    bool pointerShown = true;
};

WindowRecord state;

// Outlives open and close: main() sets it once.
std::string programName = "intro";

void destroyTexture() {
    if (state.texture) SDL_DestroyTexture(state.texture);
    state.texture = nullptr;
    state.textureWidth = state.textureHeight = state.textureBits = 0;
}

// A graphics mode shows the window at the mode's size times the scale; text mode hides it.
void followMode() {
    if (!state.window) return;
    const machine::vesa::Display d = machine::vesa::display();
    if (!d.graphics) {
        SDL_HideWindow(state.window);
        return;
    }
    int scale = state.settings.scale;
    if (scale <= 0) {
        SDL_Rect usable{0, 0, 0, 0};
        const int screen = std::max(0, SDL_GetWindowDisplayIndex(state.window));
        if (SDL_GetDisplayUsableBounds(screen, &usable) != 0) usable = {0, 0, d.width, d.height};
        scale = fittingScale(d.width, d.height, usable.w, usable.h);
    }
    SDL_RenderSetLogicalSize(state.renderer, d.width, d.height);
    // Below one to one the whole-number scale would crop the picture.
    SDL_SetWindowMinimumSize(state.window, d.width, d.height);
    // In fullscreen this is the size the window comes back to when it leaves fullscreen.
    SDL_SetWindowSize(state.window, d.width * scale, d.height * scale);
    SDL_SetWindowPosition(state.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    SDL_ShowWindow(state.window);
    SDL_RenderClear(state.renderer);
    SDL_RenderPresent(state.renderer);
}

// The PC scan code (set 1) of a key; 0 when the PC keyboard has no such key.
uint8_t scanCodeFor(SDL_Scancode code) {
    // Letters in SDL order a..z, and the set-1 codes of the same letters.
    static const uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) return letters[code - SDL_SCANCODE_A];
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_0) return static_cast<uint8_t>(0x02 + code - SDL_SCANCODE_1);
    if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F10) return static_cast<uint8_t>(0x3B + code - SDL_SCANCODE_F1);
    switch (code) {
        case SDL_SCANCODE_ESCAPE: return 0x01;
        case SDL_SCANCODE_MINUS: return 0x0C;
        case SDL_SCANCODE_EQUALS: return 0x0D;
        case SDL_SCANCODE_BACKSPACE: return 0x0E;
        case SDL_SCANCODE_TAB: return 0x0F;
        case SDL_SCANCODE_LEFTBRACKET: return 0x1A;
        case SDL_SCANCODE_RIGHTBRACKET: return 0x1B;
        case SDL_SCANCODE_RETURN: return 0x1C;
        case SDL_SCANCODE_KP_ENTER: return 0x1C;
        case SDL_SCANCODE_LCTRL: return 0x1D;
        case SDL_SCANCODE_RCTRL: return 0x1D;
        case SDL_SCANCODE_SEMICOLON: return 0x27;
        case SDL_SCANCODE_APOSTROPHE: return 0x28;
        case SDL_SCANCODE_GRAVE: return 0x29;
        case SDL_SCANCODE_LSHIFT: return 0x2A;
        case SDL_SCANCODE_BACKSLASH: return 0x2B;
        case SDL_SCANCODE_COMMA: return 0x33;
        case SDL_SCANCODE_PERIOD: return 0x34;
        case SDL_SCANCODE_SLASH: return 0x35;
        case SDL_SCANCODE_RSHIFT: return 0x36;
        case SDL_SCANCODE_KP_MULTIPLY: return 0x37;
        case SDL_SCANCODE_LALT: return 0x38;
        case SDL_SCANCODE_RALT: return 0x38;
        case SDL_SCANCODE_SPACE: return 0x39;
        case SDL_SCANCODE_CAPSLOCK: return 0x3A;
        case SDL_SCANCODE_NUMLOCKCLEAR: return 0x45;
        case SDL_SCANCODE_SCROLLLOCK: return 0x46;
        case SDL_SCANCODE_HOME: return 0x47;
        case SDL_SCANCODE_UP: return 0x48;
        case SDL_SCANCODE_PAGEUP: return 0x49;
        case SDL_SCANCODE_KP_MINUS: return 0x4A;
        case SDL_SCANCODE_LEFT: return 0x4B;
        case SDL_SCANCODE_RIGHT: return 0x4D;
        case SDL_SCANCODE_KP_PLUS: return 0x4E;
        case SDL_SCANCODE_END: return 0x4F;
        case SDL_SCANCODE_DOWN: return 0x50;
        case SDL_SCANCODE_PAGEDOWN: return 0x51;
        case SDL_SCANCODE_INSERT: return 0x52;
        case SDL_SCANCODE_DELETE: return 0x53;
        case SDL_SCANCODE_F11: return 0x57;
        case SDL_SCANCODE_F12: return 0x58;
        default: return 0;
    }
}

void showTimeBar() { state.barUntil = std::chrono::steady_clock::now() + std::chrono::seconds(2); }

enum class Seek { none, back, forward, previousPart, nextPart, home, frameBack, frameForward, mute, louder, softer };

Seek seekFor(const SDL_Keysym& key) {
    switch (key.scancode) {
        case SDL_SCANCODE_LEFT: return Seek::back;
        case SDL_SCANCODE_RIGHT: return Seek::forward;
        case SDL_SCANCODE_PAGEUP: return Seek::previousPart;
        case SDL_SCANCODE_PAGEDOWN: return Seek::nextPart;
        case SDL_SCANCODE_HOME: return Seek::home;
        case SDL_SCANCODE_COMMA: return Seek::frameBack;
        case SDL_SCANCODE_PERIOD: return Seek::frameForward;
        case SDL_SCANCODE_M: return Seek::mute;
        case SDL_SCANCODE_KP_PLUS: return Seek::louder;
        case SDL_SCANCODE_KP_MINUS: return Seek::softer;
        case SDL_SCANCODE_MINUS: return Seek::softer;
        case SDL_SCANCODE_EQUALS: return Seek::louder;  // + is Shift and this key on most layouts
        default: break;
    }
    switch (key.sym) {
        case SDLK_PLUS: return Seek::louder;
        case SDLK_MINUS: return Seek::softer;
        default: return Seek::none;
    }
}

bool isViewerKey(const SDL_Keysym& key) { return seekFor(key) != Seek::none; }

// The moment the part before or after `at` begins, as the soundtrack plays them; Page Up from
// within the first second of a part goes to the part before it.
double partStartFrom(double at, bool forward) {
    int count = 0;
    const platform::PartStart* parts = platform::partSchedule(count);
    if (forward) {
        for (int i = 0; i < count; ++i)
            if (parts[i].seconds > at + 0.01) return parts[i].seconds;
        return platform::showLength();
    }
    double found = 0.0;
    for (int i = 0; i < count; ++i)
        if (parts[i].seconds < at - 1.0) found = parts[i].seconds;
    return found;
}

// Past the end a seek goes to the finale's last second, which then ends the show as it always does.
void seekTo(double seconds) {
    const double last = std::max(0.0, platform::showLength() - 1.0);
    machine::clock::requestSeek(std::clamp(seconds, 0.0, last));
    showTimeBar();
    state.titled = {};
}

// The viewer's seek, step and volume keys; false for any other key. A key held down repeats at
// most every 120 ms, and each repeat adds to the seek not yet done, so no work piles up.
bool viewerKey(const SDL_Keysym& key, bool repeat) {
    const Seek what = seekFor(key);
    if (what == Seek::none) return false;
    if (repeat) {
        const auto now = std::chrono::steady_clock::now();
        if (now - state.lastRepeat < std::chrono::milliseconds(120)) return true;
        state.lastRepeat = now;
    }
    const double base = machine::clock::seekBase();
    switch (what) {
        case Seek::back: seekTo(base - 5.0); break;
        case Seek::forward: seekTo(base + 5.0); break;
        case Seek::previousPart: seekTo(partStartFrom(base, false)); break;
        case Seek::nextPart: seekTo(partStartFrom(base, true)); break;
        case Seek::home:
            if (!repeat) seekTo(0.0);
            break;
        case Seek::frameBack:
        case Seek::frameForward:
            // Frame by frame while paused; playing, the keys do nothing.
            if (machine::clock::paused()) {
                machine::clock::requestStep(what == Seek::frameBack ? -1 : 1);
                showTimeBar();
                state.titled = {};
            }
            break;
        case Seek::mute:
            if (!repeat) audio::setMuted(!audio::muted());
            state.titled = {};
            break;
        case Seek::louder:
        case Seek::softer:
            audio::setVolume(audio::volume() + (what == Seek::louder ? audio::volumeStep : -audio::volumeStep));
            state.titled = {};
            break;
        case Seek::none: break;
    }
    return true;
}

void toggleFullscreen() {
    state.fullscreen = !state.fullscreen;
    SDL_SetWindowFullscreen(state.window, state.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

// The pointer stays out of the picture: hidden in fullscreen, and in the window a second after it
// last moved.
void followPointer(bool moved) {
    const auto now = std::chrono::steady_clock::now();
    if (moved) state.pointerMoved = now;
    const bool shown = !state.fullscreen && now - state.pointerMoved < std::chrono::seconds(1);
    if (shown == state.pointerShown) return;
    state.pointerShown = shown;
    SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
}

}  // namespace

int fittingScale(int width, int height, int roomWidth, int roomHeight) {
    int scale = 3;
    while (scale > 1 && (width * scale > roomWidth || height * scale > roomHeight)) --scale;
    return scale;
}

bool open(const Settings& settings) {
    if (state.window) return true;
    state = WindowRecord{};
    state.settings = settings;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    // SDL falls back to drivers that show nothing when no display opens; the show would then run
    // unseen. They are for a user who names them.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0) &&
        !(asked && SDL_strcasecmp(asked, driver) == 0)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    // Nearest-neighbour sampling; the logical size with integer scale letterboxes any window size.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (settings.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    state.window = SDL_CreateWindow(programName.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320, 240, flags);
    if (!state.window) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    Uint32 rendererFlags = settings.vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
    state.renderer = SDL_CreateRenderer(state.window, -1, rendererFlags);
    if (!state.renderer) state.renderer = SDL_CreateRenderer(state.window, -1, SDL_RENDERER_SOFTWARE);
    if (!state.renderer) {
        SDL_DestroyWindow(state.window);
        state.window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_RenderSetIntegerScale(state.renderer, SDL_TRUE);
    SDL_SetRenderDrawColor(state.renderer, 0, 0, 0, 255);
    state.fullscreen = settings.fullscreen;
    state.pointerMoved = std::chrono::steady_clock::now();
    followPointer(false);
    machine::vesa::setModeChangeHook(followMode);
    return true;
}

void close() {
    if (!state.window) return;
    machine::vesa::setModeChangeHook(nullptr);
    destroyTexture();
    if (state.renderer) SDL_DestroyRenderer(state.renderer);
    SDL_DestroyWindow(state.window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    state = WindowRecord{};
}

namespace {

// A thin bar over the bottom of the picture, drawn by the host over the frame (never into the
// card's memory): the show time played so far and a mark where each part begins.
void drawTimeBar(int width, int height) {
    const bool shown = machine::clock::paused() || std::chrono::steady_clock::now() < state.barUntil;
    if (!shown) return;
    const double length = platform::showLength();
    if (!(length > 0.0)) return;
    const int barHeight = std::max(2, height / 80);
    const int top = height - barHeight;
    const double at = std::clamp(machine::clock::seekBase() / length, 0.0, 1.0);
    SDL_SetRenderDrawBlendMode(state.renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(state.renderer, 0, 0, 0, 160);
    SDL_Rect back{0, top, width, barHeight};
    SDL_RenderFillRect(state.renderer, &back);
    SDL_SetRenderDrawColor(state.renderer, 230, 230, 230, 220);
    SDL_Rect played{0, top, static_cast<int>(std::lrint(at * width)), barHeight};
    SDL_RenderFillRect(state.renderer, &played);
    int count = 0;
    const platform::PartStart* parts = platform::partSchedule(count);
    SDL_SetRenderDrawColor(state.renderer, 255, 170, 40, 255);
    for (int i = 1; i < count; ++i) {
        SDL_Rect mark{static_cast<int>(std::lrint(parts[i].seconds / length * width)), top - 1, std::max(1, width / 320),
                      barHeight + 1};
        SDL_RenderFillRect(state.renderer, &mark);
    }
    SDL_SetRenderDrawBlendMode(state.renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(state.renderer, 0, 0, 0, 255);
}

// The picture of the current mode, letterboxed at an integer scale; false when there is none.
bool draw() {
    if (!state.window) return false;
    const machine::vesa::Display d = machine::vesa::display();
    if (!d.graphics) return false;
    if (!state.texture || d.width != state.textureWidth || d.height != state.textureHeight ||
        d.bitsPerPixel != state.textureBits) {
        destroyTexture();
        // Blue, green, red from the lowest address: a 32-bit word 0xXXRRGGBB, or BGR24 bytes.
        const Uint32 format = d.bitsPerPixel == 32 ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_BGR24;
        state.texture = SDL_CreateTexture(state.renderer, format, SDL_TEXTUREACCESS_STREAMING, d.width, d.height);
        if (!state.texture) return false;
        state.textureWidth = d.width;
        state.textureHeight = d.height;
        state.textureBits = d.bitsPerPixel;
    }
    SDL_UpdateTexture(state.texture, nullptr, d.pixels, static_cast<int>(d.bytesPerLine));
    SDL_RenderClear(state.renderer);
    SDL_RenderCopy(state.renderer, state.texture, nullptr, nullptr);
    drawTimeBar(d.width, d.height);
    return true;
}

}  // namespace

void present() {
    if (draw()) SDL_RenderPresent(state.renderer);
}

bool capture(std::vector<uint32_t>& pixels, int& width, int& height) {
    if (!draw()) return false;
    if (SDL_GetRendererOutputSize(state.renderer, &width, &height) != 0) return false;
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    // Reading covers the viewport; the whole drawable, bars included, is read without the logical size.
    int logicalWidth = 0, logicalHeight = 0;
    SDL_RenderGetLogicalSize(state.renderer, &logicalWidth, &logicalHeight);
    SDL_RenderSetLogicalSize(state.renderer, 0, 0);
    const bool read =
        SDL_RenderReadPixels(state.renderer, nullptr, SDL_PIXELFORMAT_RGB888, pixels.data(), width * 4) == 0;
    SDL_RenderSetLogicalSize(state.renderer, logicalWidth, logicalHeight);
    if (!read) return false;
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    return true;
}

SDL_Window* sdlWindow() { return state.window; }

bool pointerShown() { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }

machine::clock::Viewer viewer() {
    machine::clock::Viewer v;
    v.present = present;
    v.events = pumpEvents;
    return v;
}

void pumpEvents() {
    if (!state.window) return;
    SDL_Event e;
    bool moved = false;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_MOUSEMOTION:
                moved = true;
                break;
            case SDL_QUIT:
                machine::keyboard::pressEsc();
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) machine::keyboard::pressEsc();
                break;
            case SDL_KEYDOWN: {
                const SDL_Scancode code = e.key.keysym.scancode;
                const bool altEnter = code == SDL_SCANCODE_RETURN && (e.key.keysym.mod & KMOD_ALT);
                if (code == SDL_SCANCODE_F11 || altEnter) {
                    if (!e.key.repeat) toggleFullscreen();
                    break;
                }
                if (code == SDL_SCANCODE_SPACE) {
                    if (!e.key.repeat) {
                        machine::clock::togglePause();
                        showTimeBar();
                    }
                    break;
                }
                if (viewerKey(e.key.keysym, e.key.repeat != 0)) break;
                if (code == SDL_SCANCODE_F12) {
                    if (!e.key.repeat) screenshot::take(machine::clock::showTime());
                    break;
                }
                if (uint8_t pc = scanCodeFor(code)) machine::keyboard::keyDown(pc);
                break;
            }
            case SDL_KEYUP:
                // The viewer's keys never went down on the show's keyboard.
                if (e.key.keysym.scancode == SDL_SCANCODE_SPACE || e.key.keysym.scancode == SDL_SCANCODE_F11 ||
                    e.key.keysym.scancode == SDL_SCANCODE_F12 || isViewerKey(e.key.keysym))
                    break;
                if (uint8_t pc = scanCodeFor(e.key.keysym.scancode)) machine::keyboard::keyUp(pc);
                break;
            default:
                break;
        }
    }
    followPointer(moved);
    updateTitle();
    // An interruption ends the show here too, where a pause waits.
    signals::exitIfPending();
}

namespace {

std::string clockText(double seconds, bool hundredths) {
    if (!(seconds >= 0.0)) seconds = 0.0;
    char text[32];
    if (hundredths) {
        const long h = std::lrint(std::floor(seconds * 100.0));
        std::snprintf(text, sizeof text, "%ld:%02ld.%02ld", h / 6000, h / 100 % 60, h % 100);
    } else {
        const long s = std::lrint(std::floor(seconds));
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

}  // namespace

std::string titleFor(const std::string& program, double seconds, int part, bool paused, double seekingTo) {
    std::string title = program + " - ";
    if (seekingTo >= 0.0) title += "running ahead to " + clockText(seekingTo, false) + " (" + clockText(seconds, false) + ")";
    else if (paused) title += "paused at " + clockText(seconds, true);
    else title += clockText(seconds, false);
    if (part >= 0 && part < platform::partCount) title += " - part " + std::to_string(part) + ", " + platform::partName(part);
    return title;
}

void setProgramName(const std::string& program) { programName = program; }

void updateTitle() {
    if (!state.window) return;
    using Steady = std::chrono::steady_clock;
    const auto now = Steady::now();
    const bool paused = machine::clock::paused();
    const double seekingTo = machine::clock::aheadTarget();
    const uint64_t seeks = machine::clock::seekFigures().seeks;
    // The time in whole seconds: four looks a second are enough, and cost nothing; a pause, a
    // seek begun or done, and the volume show at once.
    if (paused == state.titledPaused && seekingTo == state.titledAhead && seeks == state.titledSeeks &&
        now - state.titled < std::chrono::milliseconds(250))
        return;
    state.titledPaused = paused;
    state.titledAhead = seekingTo;
    state.titledSeeks = seeks;
    // Paused, the frame on screen; playing, the sound's time.
    const double at = paused ? machine::clock::shownTime() : machine::clock::showTime();
    std::string title = titleFor(programName, at, platform::framePart(), paused, seekingTo);
    if (audio::muted()) title += " - muted";
    else if (audio::volume() < 100) title += " - volume " + std::to_string(audio::volume()) + "%";
    state.titled = now;
    if (title == state.title) return;
    state.title = title;
    SDL_SetWindowTitle(state.window, title.c_str());
}

}  // namespace host::window
