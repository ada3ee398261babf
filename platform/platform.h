// The one way the show reaches the machine it runs on: the DOS extender's services, the BIOS and
// the ports, answered by the virtual PC (machine/). Its last section goes the other way: what the
// show says of itself to the applications around the machine (defined by the show).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// --- Memory. Nothing is ever given back except the DMA buffer. ---

// 32-byte aligned; conventional memory first, then extended. nullptr when both are used up.
void* allocate(uint32_t size);
// Extended memory only.
void* allocateExtended(uint32_t size);
// Below 1 MB, reachable by real-mode calls and DMA. alignment is a power of two (at least 16).
void* allocateConventional(uint32_t size, uint32_t alignment = 16);
void releaseConventional(void* block);
// Physical address of a conventional block (an offset into the first megabyte), and back.
uint32_t physicalAddress(const void* conventional);
void* physicalPointer(uint32_t physical);

// --- DOS. ---

// The environment block: NAME=value strings, each ending in 0, the block ending in a second 0.
const char* environmentBlock();
// Prints text up to (not including) the first '$'.
void printMessage(const char* text);
// Restores the interrupt vectors and masks saved at start, finishes the outputs, ends the process.
[[noreturn]] void exitToDos(int status);

// --- The interrupt flag. ---

void disableInterrupts();
void enableInterrupts();
// Disables interrupts and returns whether they were enabled before.
bool saveAndDisableInterrupts();
void restoreInterrupts(bool wereEnabled);
// One turn of a busy wait; pending interrupts may be delivered here.
void idle();
// Milliseconds since some fixed moment, for timeouts (the BIOS tick count on DOS).
uint32_t millisecondClock();

// --- Ports. ---

uint8_t inPort8(uint16_t port);
void outPort8(uint16_t port, uint8_t value);
uint16_t inPort16(uint16_t port);
void outPort16(uint16_t port, uint16_t value);

// --- Hardware interrupt lines 0 to 15. ---

using InterruptHandler = void (*)();
InterruptHandler getInterruptHandler(int line);
void setInterruptHandler(int line, InterruptHandler handler);
// Routes the line's real-mode interrupts to the protected-mode handler, building the stub in
// stubArea; returns the previous real-mode vector.
uint32_t routeRealModeInterrupt(int line, uint8_t (&stubArea)[21]);
void restoreRealModeVector(int line, uint32_t vector);
void setInterruptMask(int line, bool masked);

// --- Real-mode interrupt calls (the video BIOS). ---

// The DPMI register block.
struct RealModeRegisters {
    uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
    uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
};
void realModeInterrupt(uint8_t number, RealModeRegisters& regs);

// --- Display. ---

// A complete frame is in video memory now.
void displayFrame();

// --- Snapshots. ---

// The show's own records that change while it runs: each one a stretch the machine's snapshots
// copy as bytes, at a frame's end, with the interrupt lock held. Its buffers and tables live in
// the memory the machine hands out and are saved with that. Declared once, as the show starts.
struct StateRegion {
    void* address;
    size_t bytes;
};
void declareShowState(const StateRegion* regions, int count);

// --- Measurement (the host's benchmark; no effect on the show). ---

// The start-up reaches step `step` (1 to startupSteps); startupSteps + 1 when it is complete.
void startupStep(int step);

// --- What the show says of itself (defined by the show). ---

constexpr int startupSteps = 23;
constexpr int partCount = 5;
// The name of start-up step 1 to startupSteps and of part 0 to partCount - 1; "" for others.
const char* startupStepName(int step);
const char* partName(int part);
// The show's length in seconds when nothing ends it earlier: where its end flag rises.
double showLength();
// The part and part time of the frame being drawn (the frame loop's own copies).
int framePart();
int framePartTime();
// Where each part begins as the soundtrack plays them, in time order (a part may come more than
// once); count set to the number of entries.
struct PartStart {
    double seconds;
    int part;
};
const PartStart* partSchedule(int& count);


}  // namespace platform
