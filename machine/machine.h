// The virtual PC the show runs on, as an application builds it: memory, DOS services, the port
// bus with the keyboard, the interrupt and DMA controllers, the video card and the sound card,
// on one of the clocks. The application adds its outputs and viewer, then calls the show's entry.
#pragma once

#include <cstdint>

#include "machine/clock.h"
#include "machine/memory.h"
#include "machine/sound.h"

namespace machine {

struct Setup {
    bool offer320 = true;  // the video card's modes
    bool offer640 = true;
    uint64_t extendedKb = memory::defaultExtendedKb;
    int cardBase = 0x220;             // the card's jumpered base port; sound::noCard: none
    char** environment = nullptr;     // NAME=value strings for the DOS environment; nullptr: none
    clock::Mode mode = clock::Mode::offline;
    clock::Settings clock;
};

// Back to the state after loading: every device, the clock, the DOS services, the outputs and
// the viewer; memory emptied and zeroed.
void resetMachine();

// resetMachine, then the machine as setup says, ready for the show.
void createMachine(const Setup& setup);

// The machine for tests: offline, no environment of the host's, the card at 220h.
void buildTestMachine(bool offer320 = true, bool offer640 = true, uint64_t extendedKb = memory::defaultExtendedKb);

}  // namespace machine
