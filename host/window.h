// The show's window: the virtual card's display scaled into an SDL window, and SDL's events fed to
// the keyboard port.
#pragma once

namespace host::window {

// Shows what the video card displays now.
void present();
// Hands pending window and key events to the keyboard; closing the window presses Esc.
void pumpEvents();

}  // namespace host::window
