// A root-motion clip as a zone holds it: two 16-bit translation keys on the first and last frame,
// their frame numbers right after the track's head, and per axis the scale of one key step.
#include "zone_clips.h"

#include <cstring>

#include "zonewriter.h"

namespace {

constexpr uint16_t kFullKey = 65535;

}  // namespace

XAnimParts *ZoneClips_RootMotionClip(ZoneWriter &zone, const char *name, uint16_t fileFrames, float frameRate,
                                     float forward, float up) {
  auto *parts = static_cast<XAnimParts *>(zone.KeepBytes(sizeof(XAnimParts)));
  memset(parts, 0, sizeof(XAnimParts));
  parts->name = zone.KeepString(name);
  parts->frameCount = static_cast<uint16_t>(fileFrames - 1);
  parts->frameRate = frameRate;
  parts->frequency = parts->frameCount ? frameRate / static_cast<float>(parts->frameCount) : 0.0f;
  parts->hasRootDelta = 1;
  auto *delta = static_cast<XAnimDeltaPart *>(zone.KeepBytes(sizeof(XAnimDeltaPart)));
  memset(delta, 0, sizeof(XAnimDeltaPart));
  // Frame numbers are bytes below 256 frames: two of them after the 32-byte head.
  auto *trans = static_cast<XAnimPartTrans *>(zone.KeepBytes(XANIM_TRANS_FRAMES_AT + 2));
  memset(trans, 0, XANIM_TRANS_FRAMES_AT + 2);
  trans->size = 1;
  trans->smallTrans = 0;
  const float move[3] = {forward, 0.0f, up};
  auto *keys = static_cast<uint16_t *>(zone.KeepBytes(2 * 3 * sizeof(uint16_t)));
  for (int a = 0; a < 3; ++a) {
    trans->u.frames.mins[a] = move[a] < 0 ? move[a] : 0.0f;
    trans->u.frames.size[a] = (move[a] < 0 ? -move[a] : move[a]) / kFullKey;  // the scale of one key step
    keys[a] = move[a] < 0 ? kFullKey : 0;
    keys[3 + a] = move[a] < 0 ? 0 : (move[a] > 0 ? kFullKey : 0);
  }
  trans->u.frames.keys = keys;
  uint8_t *frames = reinterpret_cast<uint8_t *>(trans) + XANIM_TRANS_FRAMES_AT;
  frames[0] = 0;
  frames[1] = static_cast<uint8_t>(parts->frameCount);
  delta->trans = trans;
  parts->rootDelta = delta;
  return parts;
}
