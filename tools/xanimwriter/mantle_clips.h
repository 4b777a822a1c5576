// The ten mantle clips a game needs: each climbs with its root only, straight forward (x) and up or
// down (z), at a steady speed from frame 0 to its last frame. Up clips rise 16 forward and their
// height up; over clips go 31 forward and 18 down. Plain data: any thread.
#pragma once

#include <string>
#include <vector>

#include "xanimwriter.h"

namespace xanimwriter {

struct MantleClip {
  std::string name;
  float forward;
  float up;
  Clip clip;
};

// A clip of `frames` file frames at 30 frames per second whose root moves by (forward, 0, up).
Clip RootMotionClip(uint16_t frames, float forward, float up);
std::vector<MantleClip> MantleClips();

}  // namespace xanimwriter
