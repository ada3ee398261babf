/*
 * Storage for the display globals that video.h shares.
 */
#include "video/video.h"

namespace video {

VideoStateRecord VideoState;
// Null until pointed at a frame; set before drawing.
uint8_t* WorkBuffer = nullptr;

}  // namespace video
