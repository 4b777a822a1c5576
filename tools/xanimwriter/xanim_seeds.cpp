// Writes the seed corpus of the raw animation fuzz target: the default clips, a clip of every
// part kind with root motion and notes, one with u16 frame indices and a two-level table, and a
// clip the loader refuses. Usage: xanim_seeds <folder>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "xanimwriter.h"

namespace {

// Opening and writing are both judged by the stream's final state: if the file can't be opened,
// for instance because the folder doesn't exist, the insertion does nothing and the result is
// false.
bool Save(const std::string &folder, const char *name, const xanimwriter::Clip &clip) {
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out << xanimwriter::Write(clip);
  return static_cast<bool>(out);
}

// Leaves the frame list empty, so the keys fall on frames 0 to keys - 1 unless the caller sets
// one. Key 2 is (200, -100, 2727). Keep keys at 328 or fewer, as x reaches 32700 at k = 327 and
// the next step leaves int16 range.
xanimwriter::Bone Animated(const char *name, int keys, bool yaw) {
  xanimwriter::Bone b;
  b.name = name;
  b.yawOnly = yaw;
  for (int k = 0; k < keys; ++k) {
    b.rot.keys.push_back({static_cast<int16_t>(100 * k), static_cast<int16_t>(-50 * k), static_cast<int16_t>(3000 * std::sin(k))});
  }
  return b;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: xanim_seeds <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  // The && chain stops at the first failed save, and the later files are then not written.
  bool ok = Save(folder, "void", xanimwriter::VoidClip(false)) && Save(folder, "void_loop", xanimwriter::VoidClip(true));

  xanimwriter::Clip every;
  every.frames = 20;
  // Looping makes 21 frames addressable, so the 21 keys of "full" cover them all and its frame
  // list is left out, while the five keys of "yaw" need theirs.
  every.looping = true;
  every.rootMotion = true;
  every.rootRot.keys = {{0, 0, 100}, {0, 0, 200}, {0, 0, 300}};
  every.rootRot.frames = {0, 10, 20};
  every.rootTrans.keys = {{0, 0, 0}, {10, 20, 30}};
  every.rootTrans.frames = {0, 20};
  // With byte keys a size of 255 makes one key step one unit: key 10 is position 10.
  every.rootTrans.size = {255, 255, 255};
  every.bones.push_back(Animated("full", 21, false));
  every.bones.push_back(Animated("yaw", 5, true));
  every.bones.back().rot.frames = {0, 3, 7, 12, 20};
  every.bones.back().flip = true;
  xanimwriter::Bone still;
  still.name = "still";
  still.yawOnly = true;
  still.trans.constant = true;
  still.trans.value = {1, 2, 3};
  every.bones.push_back(still);
  xanimwriter::Bone moved = Animated("moved", 1, false);
  moved.trans.small = false;
  moved.trans.keys = {{0, 0, 0}, {65535, 100, 7}};
  moved.trans.frames = {0, 20};
  every.bones.push_back(moved);
  every.notes = {{"step", 5}, {"step", 15}};
  ok = ok && Save(folder, "every_kind", every);

  xanimwriter::Clip wide;
  wide.frames = 400;
  wide.bones.push_back(Animated("long", 300, false));
  wide.bones.back().rot.frames.clear();
  for (int i = 0; i < 299; ++i) wide.bones.back().rot.frames.push_back(static_cast<uint16_t>(i));
  // The 300th key sits on the last frame, 399, which keeps one list entry for each key.
  wide.bones.back().rot.frames.push_back(399);
  wide.bones.push_back(Animated("short", 3, true));
  wide.bones.back().rot.frames = {0, 200, 399};
  ok = ok && Save(folder, "wide_frames", wide);

  xanimwriter::Clip refused = every;
  // Bone 1 is "yaw": with no keys and no yaw-only mark it has no rotation at all, which is what
  // gets the file refused.
  refused.bones[1].rot.keys.clear();
  refused.bones[1].yawOnly = false;
  ok = ok && Save(folder, "refused_no_rotation", refused);
  return ok ? 0 : 1;
}
