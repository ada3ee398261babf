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

enum class Message { card, video, memory };

// Runs the whole show; leaves through platform::exitToDos.
[[noreturn]] void runShow();
// Text mode, the message, exit with status 1 (the card brought down first when it is up).
[[noreturn]] void fatal(Message message);

}  // namespace frame
