// The spine of the show: start-up, the frame loop and the ways out.
#pragma once

#include <cstdint>

namespace frame {

extern int32_t partIndex;
extern int32_t partTime;
extern int32_t endValue;

using SceneRoutine = void (*)();
extern const SceneRoutine SceneTable[5];

// Four frame-sized slices of one zeroed block, for the motion trail of part 2.
extern uint8_t* TrailBuffers[4];
// One byte per pixel of the frame, for the logo mosaic.
extern uint8_t* SizeMap;

// Slice and block sizes of the trail buffers: a 4-byte frame carries 32 bytes more per slice.
uint32_t trailSliceBytes();
constexpr uint32_t sizeMapBytes = 320 * 240;

enum class Message { card, video, memory };
// The message as printed, ending in CR LF and the '$' that ends a DOS console string.
const char* messageText(Message message);

// Runs the whole show; leaves through platform::exitToDos.
[[noreturn]] void runShow();

// The parts of runShow, callable on their own (tests, and hosts that drive one frame per call).
void startUp();
// One turn of the frame loop: the scene of the current part drawn and presented, then the two
// exit tests. False when the show leaves (then normalExit).
bool frameStep(const SceneRoutine* scenes = SceneTable);
[[noreturn]] void frameLoop(const SceneRoutine* scenes);
[[noreturn]] void normalExit();
// Text mode, the message, exit with status 1 (the card brought down first when it is up).
[[noreturn]] void fatal(Message message);

// The start-up's card steps: 1 to 4 (interrupts on, the card found and initialised, the DMA
// buffer), and 22 and 23 (the stream started, the instruments computed).
void startCard();
void startSound();
// The frame loop's exit tests after a frame has been presented: false when the show leaves.
bool goesOn();

// The start-up steps the main program builds itself.
bool allocateTrailBuffers();
bool allocateSizeMap();
void clearWorkBuffer();

// Every record of the show, the synthesizer's included, back to its load-time value, so that a
// second run in one process equals the first.
void resetShow();
// Tells the machine which of the show's records its snapshots copy (the start of startCard).
void declareState();

// The show's length when nothing ends it earlier: its end flag rises here.
constexpr double showSeconds = 256.5;

// The sound alone: the card's steps of the start-up, then the frame loop's reads and exit tests
// around each presented frame with no picture drawn. The card plays exactly what it plays in the
// whole show, since nothing the pictures do reaches the synthesizer or the card.
[[noreturn]] void runSoundOnly();

// The timeline values after every tick of the soundtrack, rendered without the card (the start
// order kept: the instruments are computed after the first two halves), until the end flag.
struct TimelineTick {
    long tick = 0;
    long sample = 0;
    int step = 0;  // the script step this tick ran
    float partClock[5] = {};
    float currentPart = 0, logoBrightness = 0, endFlag = 0, finaleFlag = 0, textEvents = 0, sparkleEnable = 0;
    float activeVoice = 0;
};
// False as soon as tick returns false. Afterwards the show is back in its load state.
bool runTimeline(bool (*tick)(const TimelineTick& values, void* context), void* context);

// The soundtrack rendered without the card, as runTimeline renders it, handing over the terms of
// each sample's mix (voice by voice) from sample `first` on, until `sample` returns false; then
// the show is back in its load state.
void runVoices(long first, bool (*sample)(long index, void* context), void* context);

}  // namespace frame
