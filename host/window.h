// The show's window: the virtual card's display scaled into an SDL window, and SDL's events fed to
// the keyboard port.
#pragma once

#include <cstdint>
#include <vector>

struct SDL_Window;

namespace host::window {

struct Settings {
    int scale = 0;  // 0: the largest integer that fits the desktop, up to 3
    bool fullscreen = false;
    bool vsync = false;
};

// Opens the display (the window stays hidden until the card shows a graphics mode) and follows the
// card's mode changes. False when there is no display to open.
bool open(const Settings& settings);
void close();
bool isOpen();

// Shows what the video card displays now.
void present();
// Draws what present() would show and reads it back instead of presenting it: 0xRRGGBB per pixel
// of the window's drawable area, rows top to bottom (tests, screenshots).
bool capture(std::vector<uint32_t>& pixels, int& width, int& height);
SDL_Window* sdlWindow();

// Hands pending window and key events to the keyboard; closing the window presses Esc.
void pumpEvents();

// The largest integer scale up to 3 at which width x height fits into room (at least 1).
int fittingScale(int width, int height, int roomWidth, int roomHeight);

}  // namespace host::window
