#include "host/window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "host/benchmark.h"
#include "host/clock.h"
#include "host/keyboard.h"
#include "host/screenshot.h"
#include "host/vesa.h"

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
};

WindowRecord state;

// Outlives open and close: main() sets it once.
std::string programName = "intro";
const int32_t* partSource = nullptr;

void destroyTexture() {
    if (state.texture) SDL_DestroyTexture(state.texture);
    state.texture = nullptr;
    state.textureWidth = state.textureHeight = state.textureBits = 0;
}

// A graphics mode shows the window at the mode's size times the scale; text mode hides it.
void followMode() {
    if (!state.window) return;
    const vesa::Display d = vesa::display();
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

void toggleFullscreen() {
    state.fullscreen = !state.fullscreen;
    SDL_SetWindowFullscreen(state.window, state.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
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
    vesa::setModeChangeHook(followMode);
    return true;
}

void close() {
    if (!state.window) return;
    vesa::setModeChangeHook(nullptr);
    destroyTexture();
    if (state.renderer) SDL_DestroyRenderer(state.renderer);
    SDL_DestroyWindow(state.window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    state = WindowRecord{};
}

bool isOpen() { return state.window != nullptr; }

namespace {

// The picture of the current mode, letterboxed at an integer scale; false when there is none.
bool draw() {
    if (!state.window) return false;
    const vesa::Display d = vesa::display();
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

void pumpEvents() {
    if (!state.window) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT:
                keyboard::pressEsc();
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) keyboard::pressEsc();
                break;
            case SDL_KEYDOWN: {
                const SDL_Scancode code = e.key.keysym.scancode;
                const bool altEnter = code == SDL_SCANCODE_RETURN && (e.key.keysym.mod & KMOD_ALT);
                if (code == SDL_SCANCODE_F11 || altEnter) {
                    if (!e.key.repeat) toggleFullscreen();
                    break;
                }
                if (code == SDL_SCANCODE_SPACE) {
                    if (!e.key.repeat) clock::togglePause();
                    break;
                }
                if (code == SDL_SCANCODE_F12) {
                    if (!e.key.repeat) screenshot::take(clock::showTime());
                    break;
                }
                if (uint8_t pc = keyboard::scanCodeFor(code)) keyboard::keyDown(pc);
                break;
            }
            case SDL_KEYUP:
                // The viewer's keys never went down on the show's keyboard.
                if (e.key.keysym.scancode == SDL_SCANCODE_SPACE || e.key.keysym.scancode == SDL_SCANCODE_F11 ||
                    e.key.keysym.scancode == SDL_SCANCODE_F12)
                    break;
                if (uint8_t pc = keyboard::scanCodeFor(e.key.keysym.scancode)) keyboard::keyUp(pc);
                break;
            default:
                break;
        }
    }
    updateTitle();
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
    if (part >= 0 && part < 5) title += " - part " + std::to_string(part) + ", " + benchmark::sceneName(part);
    return title;
}

void setTitleSource(const std::string& program, const int32_t* partIndex) {
    programName = program;
    partSource = partIndex;
}

void updateTitle() {
    if (!state.window) return;
    using Steady = std::chrono::steady_clock;
    const auto now = Steady::now();
    const bool paused = clock::paused();
    // The time in whole seconds: four looks a second are enough, and cost nothing.
    if (paused == state.titledPaused && now - state.titled < std::chrono::milliseconds(250)) return;
    state.titledPaused = paused;
    const double seekingTo = clock::seeking() ? clock::startTime() : -1.0;
    std::string title = titleFor(programName, clock::showTime(), partSource ? int(*partSource) : -1, paused, seekingTo);
    state.titled = now;
    if (title == state.title) return;
    state.title = title;
    SDL_SetWindowTitle(state.window, title.c_str());
}

}  // namespace host::window
