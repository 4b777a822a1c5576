// Writes raw animation files ("xanim/<name>", version 17) from a plain description of a clip: its
// bones' rotation and translation tracks, root motion and notetracks. The header constants come
// from the server's models/xanim_file.h, and the server's loader reads what this writes (tests
// check it). Plain functions on caller data: any thread.
//
// Use:
//   xanimwriter::Clip clip;
//   clip.frames = 10;                                   // frames of the file (F)
//   clip.bones.push_back({"tag_origin"});               // no rotation keys: mark it yaw-only
//   clip.bones[0].yawOnly = true;
//   clip.notes.push_back({"fire", 5});
//   std::string bytes = xanimwriter::Write(clip);
//
// Conventions:
// - Rotation keys are x, y, z in units of 1/32767 (the loader derives w >= 0); yaw-only bones and
//   the root rotation use z alone. A track of K > 1 keys lists its frames only when K is below the
//   clip's addressable frames (F + 1 looping, F otherwise); leave `frames` empty to key frames 0
//   to K - 1.
// - Translation keys are integers: position = mins + key * size / 255 (small) or / 65535.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace xanimwriter {

struct RotTrack {
  std::vector<uint16_t> frames;
  std::vector<std::array<int16_t, 3>> keys;  // x, y, z (yaw-only: z only, x and y not written)
};

struct TransTrack {
  std::vector<uint16_t> frames;
  bool small = true;
  std::array<float, 3> mins{};
  std::array<float, 3> size{};
  std::vector<std::array<uint16_t, 3>> keys;  // for more than one key
  bool constant = false;                      // one key: `value`
  std::array<float, 3> value{};
};

struct Bone {
  std::string name;
  bool yawOnly = false;
  bool flip = false;
  RotTrack rot;
  TransTrack trans;
};

struct Note {
  std::string name;
  uint16_t frame;
};

struct Clip {
  int16_t version = 17;
  uint16_t frames = 1;
  int16_t boneCountOverride = -1;  // writes this count in place of bones.size() (for bad files)
  bool looping = false;
  uint8_t assetKind = 0;
  int16_t frameRate = 30;
  bool rootMotion = false;
  RotTrack rootRot;
  TransTrack rootTrans;
  std::vector<Bone> bones;
  std::vector<Note> notes;
  int noteCountOverride = -1;  // writes this count in place of notes.size() (for bad files)
};

std::string Write(const Clip &clip);

// The two clips every game needs: "void" (one frame, no bones) and "void_loop" (looping).
Clip VoidClip(bool looping);

}  // namespace xanimwriter
