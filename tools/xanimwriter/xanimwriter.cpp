// The raw animation writer: the byte layout of a version-17 clip file, little-endian, no gaps.
#include "xanimwriter.h"

#include "byte_out.h"

#include <cstring>

#include "models/xanim_file.h"

namespace xanimwriter {
namespace {

using Out = ByteOut;

// A looping clip has one more frame to key, the one that closes the loop: 20 frames give indices 0
// to 20, so 21.
int Addressable(const Clip &clip) { return clip.looping ? clip.frames + 1 : clip.frames; }

// Writes nothing when the track has fewer than two keys or a key for every addressable frame,
// since the key count alone then tells a reader the frames. Otherwise one index goes out per key,
// and keys past the end of `frames` use their own position.
void Frames(Out &out, const Clip &clip, const std::vector<uint16_t> &frames, size_t keys) {
  if (keys < 2 || static_cast<int>(keys) >= Addressable(clip)) return;
  // The index width follows the clip and not the track, so a three-key track in a long clip also
  // gets 16-bit indices.
  const bool wide = Addressable(clip) > XANIM_FILE_SMALL_INDEX_FRAMES;
  for (size_t i = 0; i < keys; ++i) {
    const unsigned int f = i < frames.size() ? frames[i] : static_cast<unsigned int>(i);
    if (wide) {
      out.U16(f);
    } else {
      out.U8(f);
    }
  }
}

void Rot(Out &out, const Clip &clip, const RotTrack &rot, bool yawOnly) {
  out.U16(static_cast<unsigned int>(rot.keys.size()));
  Frames(out, clip, rot.frames, rot.keys.size());
  for (const auto &k : rot.keys) {
    if (!yawOnly) {
      out.U16(static_cast<uint16_t>(k[0]));
      out.U16(static_cast<uint16_t>(k[1]));
    }
    out.U16(static_cast<uint16_t>(k[2]));
  }
}

// A count of 1 is followed by three bare floats, with no flag byte or range. A single key
// therefore belongs in `value` with `constant` set, not in `keys`. An empty track is just its zero
// count.
void Trans(Out &out, const Clip &clip, const TransTrack &t) {
  if (t.constant) {
    out.U16(1);
    for (float v : t.value) out.F32(v);
    return;
  }
  out.U16(static_cast<unsigned int>(t.keys.size()));
  if (t.keys.empty()) return;
  Frames(out, clip, t.frames, t.keys.size());
  out.U8(t.small ? XANIM_FILE_SMALL_KEYS : 0);
  for (float v : t.mins) out.F32(v);
  for (float v : t.size) out.F32(v);
  for (const auto &k : t.keys) {
    for (uint16_t c : k) {
      // Small keys keep only their low byte, so they must lie in 0 to 255.
      if (t.small) {
        out.U8(c);
      } else {
        out.U16(c);
      }
    }
  }
}

}  // namespace

std::string Write(const Clip &clip) {
  Out out;
  out.U16(static_cast<uint16_t>(clip.version));
  out.U16(clip.frames);
  const size_t bones = clip.bones.size();
  // The override changes the stated count alone; the bit sets, names and tracks below still follow
  // the real bones.
  out.U16(static_cast<uint16_t>(clip.boneCountOverride >= 0 ? clip.boneCountOverride : static_cast<int>(bones)));
  out.U8((clip.looping ? XANIM_FILE_FLAG_LOOPING : 0) | (clip.rootMotion ? XANIM_FILE_FLAG_ROOT_MOTION : 0));
  out.U8(clip.assetKind);
  out.U16(static_cast<uint16_t>(clip.frameRate));
  if (clip.rootMotion) {
    Rot(out, clip, clip.rootRot, true);
    Trans(out, clip, clip.rootTrans);
  }
  if (bones) {
    // One bit per bone, rounded up to whole bytes: 8 bones take 1 byte, 9 take 2. The subtraction
    // needs at least one bone, which the enclosing test ensures. Bone 9 is bit 1 of byte 1.
    const size_t bitBytes = ((bones - 1) >> 3) + 1;
    std::string flip(bitBytes, '\0'), yaw(bitBytes, '\0');
    for (size_t b = 0; b < bones; ++b) {
      if (clip.bones[b].flip) flip[b >> 3] = static_cast<char>(flip[b >> 3] | (1 << (b & 7)));
      if (clip.bones[b].yawOnly) yaw[b >> 3] = static_cast<char>(yaw[b >> 3] | (1 << (b & 7)));
    }
    out.bytes += flip;
    out.bytes += yaw;
    // All names come before the first track, hence two passes in the same bone order.
    for (const Bone &b : clip.bones) out.Name(b.name);
    for (const Bone &b : clip.bones) {
      Rot(out, clip, b.rot, b.yawOnly);
      Trans(out, clip, b.trans);
    }
  }
  // The count is a single byte, so 255 notes is the most it can state.
  out.U8(static_cast<unsigned int>(clip.noteCountOverride >= 0 ? clip.noteCountOverride
                                                               : static_cast<int>(clip.notes.size())));
  for (const Note &n : clip.notes) {
    out.Name(n.name);
    out.U16(n.frame);
  }
  return out.bytes;
}

// Written out, such a clip is 11 bytes: the 10-byte header and a zero note count.
Clip VoidClip(bool looping) {
  Clip clip;
  clip.frames = 1;
  clip.looping = looping;
  return clip;
}

}  // namespace xanimwriter
