// The show's window: the virtual card's display scaled into an SDL window, and SDL's events fed to
// the keyboard port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/clock.h"

struct SDL_Window;

namespace host::window {

struct Settings {
    int scale = 0;  // 0: the largest integer that fits the desktop, up to 3
    bool fullscreen = false;
    bool vsync = false;
};

// Opens the display (the window stays hidden until the card shows a graphics mode) and follows the
// card's mode changes. False when there is no display to open; SDL's offscreen and dummy drivers
// count as a display only when SDL_VIDEODRIVER names them.
bool open(const Settings& settings);
void close();

// Shows what the video card displays now.
void present();
// The window as the clock's viewer: present() and pumpEvents() (no sound device of its own).
machine::clock::Viewer viewer();
// Draws what present() would show and reads it back instead of presenting it: 0xRRGGBB per pixel
// of the window's drawable area, rows top to bottom (tests, screenshots).
bool capture(std::vector<uint32_t>& pixels, int& width, int& height);
SDL_Window* sdlWindow();

// Hands pending window and key events to the keyboard; closing the window presses Esc. The
// viewer's own keys stay with the host: Space pauses, F12 takes a screenshot, F11 and Alt+Enter
// toggle fullscreen. The pointer hides over the picture a second after it last moved, and
// always in fullscreen.
void pumpEvents();
// Whether the pointer is shown now (tests).
bool pointerShown();

// The title names the program; the part on screen and its name come from the show.
void setProgramName(const std::string& program);
// Brings the title up to date with the clock (a few times a second at most, at once on a pause).
void updateTitle();
// The title at a show time: "intro32 - 1:23 - part 2, net and trail"; paused, the time to the
// hundredth; while running ahead, the time it runs to as well.
std::string titleFor(const std::string& program, double seconds, int part, bool paused, double seekingTo);

// The largest integer scale up to 3 at which width x height fits into room (at least 1).
int fittingScale(int width, int height, int roomWidth, int roomHeight);

}  // namespace host::window
