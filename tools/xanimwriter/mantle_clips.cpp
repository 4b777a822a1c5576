// The mantle clips: two-key root tracks of 16-bit keys, so the end is exact and the way between
// is a straight line.
#include "mantle_clips.h"

namespace xanimwriter {

namespace {

constexpr uint16_t kUpFrames = 16;    // 15 intervals at 30 per second: 500 ms
constexpr uint16_t kOverFrames = 10;  // 9 intervals: 300 ms
constexpr uint16_t kFullKey = 65535;

}  // namespace

Clip RootMotionClip(uint16_t frames, float forward, float up) {
  Clip clip;
  clip.frames = frames;
  clip.rootMotion = true;
  TransTrack &t = clip.rootTrans;
  t.small = false;
  t.frames = {0, static_cast<uint16_t>(frames - 1)};
  t.mins = {forward < 0 ? forward : 0.0f, 0.0f, up < 0 ? up : 0.0f};
  t.size = {forward < 0 ? -forward : forward, 0.0f, up < 0 ? -up : up};
  const uint16_t startX = forward < 0 ? kFullKey : 0, endX = forward < 0 ? 0 : kFullKey;
  const uint16_t startZ = up < 0 ? kFullKey : 0, endZ = up < 0 ? 0 : kFullKey;
  t.keys = {{startX, 0, startZ}, {endX, 0, endZ}};
  return clip;
}

std::vector<MantleClip> MantleClips() {
  std::vector<MantleClip> clips;
  for (int height : {57, 51, 45, 39, 33, 27, 21}) {
    const float h = static_cast<float>(height);
    clips.push_back({"mp_mantle_up_" + std::to_string(height), 16.0f, h, RootMotionClip(kUpFrames, 16.0f, h)});
  }
  for (const char *name : {"mp_mantle_over_high", "mp_mantle_over_mid", "player_mantle_over_low"}) {
    clips.push_back({name, 31.0f, -18.0f, RootMotionClip(kOverFrames, 31.0f, -18.0f)});
  }
  return clips;
}

}  // namespace xanimwriter
