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

// The parts of runShow, callable on their own (tests).
void startUp();
[[noreturn]] void frameLoop(const SceneRoutine* scenes);
[[noreturn]] void normalExit();
// Text mode, the message, exit with status 1 (the card brought down first when it is up).
[[noreturn]] void fatal(Message message);

// The start-up steps the main program builds itself.
bool allocateTrailBuffers();
bool allocateSizeMap();
void clearWorkBuffer();

}  // namespace frame
