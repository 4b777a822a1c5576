// Raw animation files "xanim/%s" (version 17): reading the per-bone rotation and translation
// tracks, the root motion and the notetracks, decoding keys, and packing the bones by part kind
// into the shared streams of a clip record. Every read is bounded by the file; files the record
// cannot hold are refused with a message. Main thread only.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/filesystem.h"
#include "models/xanim_file.h"
#include "models/xanim_local.h"
#include "models/xfile_reader.h"
#include "script/scr_stringlist.h"

namespace {

constexpr int XANIM_VERSION = XANIM_FILE_VERSION;
// This size covers the "xanim/" prefix and the terminator, so a name may have at most 57
// characters: 57 + 6 + 1 = 64.
constexpr int XANIM_PATH_MAX = 64;
constexpr int XANIM_MAX_FILE_NOTES = 254;  // the end note makes 255, the most noteCount holds
constexpr int XANIM_TEMP_SIZE = 128 * 1024;
constexpr int XANIM_TEMP_TYPE = 11;
// One allocation must fit one block of the temporary user hunk: a track's keys of 8 bytes each.
constexpr int XANIM_TEMP_MAX_KEYS = (XANIM_TEMP_SIZE - 64) / 8;
constexpr int XANIM_SMALL_INDEX_FRAMES = XANIM_FILE_SMALL_INDEX_FRAMES;
// In a clip with 16-bit frame numbers, a track of up to 64 keys keeps its frame numbers inline in
// the short stream. A longer track puts them in the frame index table and leaves a sparse sample
// in the short stream.
constexpr int XANIM_INLINE_FRAME_KEYS = 64;
// Must stay equal to 1 << 8, because the block counts in XAnimAddFrameSizes and XAnimWriteFrames
// are computed with a shift by 8.
constexpr int XANIM_FRAME_BLOCK = 256;
constexpr double XANIM_UNIT_SQ = 1073676289.0;  // 32767^2
constexpr int XANIM_STREAM_MAX = 0xFFFF;          // the 16-bit stream sizes of the record

// Scratch memory for the decoded tracks of the one clip being loaded. XAnimLoadFile creates it
// once the header is accepted, and the destructor of XAnimLoadResources destroys it, so no pointer
// into it may end up in the finished record.
HunkUser *g_xanimTemp;

void *XAnimTempAlloc(int size) { return Hunk_UserAlloc(g_xanimTemp, size, 4); }

using XAnimFileReader = XFileReader;

// One bone's tracks while loading: keys and frame numbers decoded, before packing.
struct XAnimTempRot {
  int keyCount;
  bool yawOnly;
  int16_t (*keys)[4];  // x y z w (yaw-only: 0 0 z w)
  // Null when the track has no key or a single key, since neither has frame numbers in the file.
  uint16_t *frames;
};
// Which fields hold data depends on keyCount: with 0 none, with 1 just value, and with more all
// the others but value. The reader zeroes the record first, so unused pointers are null.
struct XAnimTempTrans {
  int keyCount;
  bool small;
  float mins[3];
  float size[3];  // already scaled to one key step
  float value[3]; // the single key
  uint16_t (*keys)[3];
  uint16_t *frames;
};
struct XAnimTempBone {
  XAnimTempRot rot;
  XAnimTempTrans trans;
  // Both kinds are filled in by XAnimPackBones, not by the track readers.
  int rotKind;
  int transKind;
  // The bone's position after sorting by rotation kind. The translation pass writes it to the byte
  // stream, because translations are stored in a different order from the bone names.
  int newNumber;
};

// State shared by the readers of one file. A reader that returns false either sets error, or
// leaves it null when the data ran out; XAnimFail picks its message by that.
struct XAnimLoad {
  const char *name;
  XAnimFileReader in;
  int frames;  // addressable frames N
  bool wide;   // u16 frame indices
  const char *error;
};

// Rebuilds the missing component of a unit quaternion scaled to 32767, rounded to nearest and
// never negative. For x = y = 0 and z = 23170 the remainder is 536827389, whose root of about
// 23169.54 gives 23170. Rounding in the file can push the remainder below zero, which yields 0
// instead of the root of a negative number.
int16_t XAnimDeriveW(int x, int y, int z) {
  const double r = XANIM_UNIT_SQ - static_cast<double>(x) * x - static_cast<double>(y) * y - static_cast<double>(z) * z;
  return r > 0.0 ? static_cast<int16_t>(std::floor(std::sqrt(r) + 0.5)) : 0;
}

// The file stores three components per key, so the sign of w is lost here. The flip bit and
// XAnimMakeContinuous settle the sign of the whole key afterwards.
void ConsumeQuat(XAnimFileReader &in, int16_t *key) {
  key[0] = in.I16();
  key[1] = in.I16();
  key[2] = in.I16();
  key[3] = XAnimDeriveW(key[0], key[1], key[2]);
}

void ConsumeYaw(XAnimFileReader &in, int16_t *key) {
  key[0] = key[1] = 0;
  key[2] = in.I16();
  key[3] = XAnimDeriveW(0, 0, key[2]);
}

// A quaternion and its negation are the same rotation, so this changes the path of interpolation
// between keys but not the pose at a key.
void XAnimNegate(int16_t *key) {
  for (int c = 0; c < 4; ++c) key[c] = static_cast<int16_t>(-key[c]);
}

// Compares each key with its predecessor as already corrected, so the sign of key 0 decides all
// the later ones. If key 0 was flipped to z = w = -23170 and key 1 reads 23170, 23170, the dot
// product is negative and key 1 is negated too. Without this, blending two neighbouring keys could
// take the long way round.
void XAnimMakeContinuous(int16_t (*keys)[4], int count) {
  for (int i = 1; i < count; ++i) {
    int64_t dot = 0;  // four products of up to 2^30 each
    for (int c = 0; c < 4; ++c) dot += int64_t{keys[i][c]} * keys[i - 1][c];
    if (dot < 0) XAnimNegate(keys[i]);
  }
}

// K frame numbers of an animated track: stored when K < N, else frames 0 to K - 1.
bool XAnimReadFrames(XAnimLoad &load, int count, uint16_t *out) {
  // A track with a key on each frame needs no list. In a clip of 10 addressable frames, 4 keys are
  // preceded by 4 frame numbers, while 10 keys are preceded by none.
  if (count < load.frames) {
    for (int i = 0; i < count; ++i) out[i] = load.wide ? load.in.U16() : load.in.U8();
  } else {
    for (int i = 0; i < count; ++i) out[i] = static_cast<uint16_t>(i);
  }
  return load.in.ok;
}

// The key count of an animated track must fit the clip's frames.
bool XAnimCheckKeyCount(XAnimLoad &load, int count) {
  if (count > load.frames && count > 1) {
    load.error = "a track has more keys than the clip has frames";
    return false;
  }
  // At 8 bytes a key the limit of 16376 keys asks for 131008 bytes, 64 less than the temporary
  // hunk's size. The count comes from the file, so this has to run before the allocation.
  if (count > XANIM_TEMP_MAX_KEYS) {
    load.error = "a track has more keys than the loader holds";
    return false;
  }
  return true;
}

// Reads in file order: key count, frame numbers if the track has more than one key and fewer than
// the clip has frames, then the keys. The fields of out are set before the first return, so the
// caller need not clear it. The alloc passed in owns the key and frame arrays.
bool XAnimReadRotTrack(XAnimLoad &load, bool yawOnly, bool flip, void *(*alloc)(int), XAnimTempRot *out) {
  XAnimFileReader &in = load.in;
  const int count = in.U16();
  out->keyCount = count;
  out->yawOnly = yawOnly;
  out->keys = nullptr;
  out->frames = nullptr;
  if (!in.ok || !XAnimCheckKeyCount(load, count)) return false;
  // A track without keys is accepted only for a yaw-only bone, and XAnimRotKind later files it
  // under PART_TYPE_NO_QUAT.
  if (!count) {
    if (!yawOnly) {
      load.error = "a bone without rotation keys is not marked yaw-only";
      return false;
    }
    return true;
  }
  out->keys = static_cast<int16_t(*)[4]>(alloc(count * static_cast<int>(sizeof(int16_t[4]))));
  if (count > 1) {
    out->frames = static_cast<uint16_t *>(alloc(count * static_cast<int>(sizeof(uint16_t))));
    if (!XAnimReadFrames(load, count, out->frames)) return false;
  }
  for (int i = 0; i < count; ++i) {
    if (yawOnly) {
      ConsumeYaw(in, out->keys[i]);
    } else {
      ConsumeQuat(in, out->keys[i]);
    }
  }
  // The derived w is never negative, so the file's flip bit says when the track starts on the
  // other sign. Negating key 0 is enough, but it must happen before the continuity pass, which
  // carries the sign through the rest.
  if (flip) XAnimNegate(out->keys[0]);
  XAnimMakeContinuous(out->keys, count);
  return in.ok;
}

// Handles tracks of two or more keys; the caller deals with none and one. The file order is frame
// numbers, key width, three minimums, three extents, then the keys.
bool LoadTrans(XAnimLoad &load, void *(*alloc)(int), int count, XAnimTempTrans *out) {
  XAnimFileReader &in = load.in;
  out->frames = static_cast<uint16_t *>(alloc(count * static_cast<int>(sizeof(uint16_t))));
  if (!XAnimReadFrames(load, count, out->frames)) return false;
  out->small = in.U8() == XANIM_FILE_SMALL_KEYS;
  for (float &m : out->mins) m = in.F32();
  // Turns an extent into the size of one key step by dividing by the largest key value. An extent
  // of 51 with byte keys gives 0.2 per step, so key 255 reaches the full 51 above the minimum.
  const float scale = out->small ? 1.0f / 255.0f : 1.0f / 65535.0f;
  for (float &s : out->size) s = in.F32() * scale;
  // Byte keys are widened to 16 bits here so that both widths share one array; the packing code
  // narrows them again according to small.
  out->keys = static_cast<uint16_t(*)[3]>(alloc(count * static_cast<int>(sizeof(uint16_t[3]))));
  for (int i = 0; i < count; ++i) {
    for (int a = 0; a < 3; ++a) out->keys[i][a] = out->small ? in.U8() : in.U16();
  }
  return in.ok;
}

bool XAnimReadTransTrack(XAnimLoad &load, void *(*alloc)(int), XAnimTempTrans *out) {
  XAnimFileReader &in = load.in;
  const int count = in.U16();
  *out = XAnimTempTrans{};
  out->keyCount = count;
  if (!in.ok || !XAnimCheckKeyCount(load, count)) return false;
  // A single key is stored as three plain floats, with no frame number, width byte or bounds.
  if (count == 1) {
    for (float &v : out->value) v = in.F32();
    return in.ok;
  }
  if (count > 1) return LoadTrans(load, alloc, count, out);
  return true;
}

// The frame numbers of a root-motion track, bytes or u16 after its head.
void XAnimStoreFrames(const XAnimLoad &load, const uint16_t *frames, int count, uint8_t *dest) {
  for (int i = 0; i < count; ++i) {
    if (load.wide) {
      memcpy(dest + 2 * i, &frames[i], 2);
    } else {
      dest[i] = static_cast<uint8_t>(frames[i]);
    }
  }
}

// Decodes the root's turn into temporary memory, then copies it into memory from alloc, which
// lasts with the clip. The track is read as yaw-only without a flip. A track without keys is a
// success that leaves delta->quat as the caller zeroed it.
bool GetDeltaQuaternions(XAnimLoad &load, void *(*alloc)(int), XAnimDeltaPart *delta) {
  XAnimTempRot rot;
  if (!XAnimReadRotTrack(load, true, false, XAnimTempAlloc, &rot)) return false;
  if (!rot.keyCount) return true;
  // The frame numbers sit directly behind the head in the same allocation: 10 keys add 10 bytes,
  // or 20 in a clip with 16-bit frame numbers. A single key adds none.
  const int indexBytes = rot.keyCount > 1 ? rot.keyCount * (load.wide ? 2 : 1) : 0;
  auto *quat = static_cast<XAnimDeltaPartQuat *>(alloc(XANIM_QUAT_FRAMES_AT + indexBytes));
  // Holds the index of the last key rather than the count, so 0 means a single key stored in the
  // head itself.
  quat->size = static_cast<uint16_t>(rot.keyCount - 1);
  if (rot.keyCount == 1) {
    // Yaw-only keys have x = y = 0, so z and w are enough to restore the rotation.
    quat->u.frame0[0] = rot.keys[0][2];
    quat->u.frame0[1] = rot.keys[0][3];
  } else {
    quat->u.frames = static_cast<int16_t(*)[2]>(alloc(rot.keyCount * static_cast<int>(sizeof(int16_t[2]))));
    for (int i = 0; i < rot.keyCount; ++i) {
      quat->u.frames[i][0] = rot.keys[i][2];
      quat->u.frames[i][1] = rot.keys[i][3];
    }
    XAnimStoreFrames(load, rot.frames, rot.keyCount, reinterpret_cast<uint8_t *>(quat) + XANIM_QUAT_FRAMES_AT);
  }
  delta->quat = quat;
  return true;
}

// Must run after GetDeltaQuaternions, because the root's translation follows its rotation in the
// file. The split between temporary and lasting memory is the same, and so is the meaning of size.
bool GetDeltaTranslations(XAnimLoad &load, void *(*alloc)(int), XAnimDeltaPart *delta) {
  XAnimTempTrans trans;
  if (!XAnimReadTransTrack(load, XAnimTempAlloc, &trans)) return false;
  if (!trans.keyCount) return true;
  const int indexBytes = trans.keyCount > 1 ? trans.keyCount * (load.wide ? 2 : 1) : 0;
  auto *part = static_cast<XAnimPartTrans *>(alloc(XANIM_TRANS_FRAMES_AT + indexBytes));
  part->size = static_cast<uint16_t>(trans.keyCount - 1);
  if (trans.keyCount == 1) {
    memcpy(part->u.frame0, trans.value, sizeof(trans.value));
  } else {
    part->smallTrans = trans.small ? 1 : 0;
    memcpy(part->u.frames.mins, trans.mins, sizeof(trans.mins));
    memcpy(part->u.frames.size, trans.size, sizeof(trans.size));
    const int keyBytes = trans.small ? 1 : 2;
    // Three components per key, at one or two bytes each: 10 keys take 30 or 60 bytes. The values
    // are laid out x, y, z for one key after another.
    auto *keys = static_cast<uint8_t *>(alloc(trans.keyCount * 3 * keyBytes));
    for (int i = 0; i < trans.keyCount; ++i) {
      for (int a = 0; a < 3; ++a) {
        if (trans.small) {
          keys[3 * i + a] = static_cast<uint8_t>(trans.keys[i][a]);
        } else {
          memcpy(keys + 2 * (3 * i + a), &trans.keys[i][a], 2);
        }
      }
    }
    part->u.frames.keys = keys;
    XAnimStoreFrames(load, trans.frames, trans.keyCount, reinterpret_cast<uint8_t *>(part) + XANIM_TRANS_FRAMES_AT);
  }
  delta->trans = part;
  return true;
}

// The kind's numeric value is also the sort key and the index into partCounts, so the order of the
// enumeration fixes the order of the bones in the record.
int XAnimRotKind(const XAnimTempRot &rot) {
  if (!rot.keyCount) return PART_TYPE_NO_QUAT;
  if (rot.keyCount == 1) return rot.yawOnly ? PART_TYPE_HALF_QUAT_NO_SIZE : PART_TYPE_FULL_QUAT_NO_SIZE;
  return rot.yawOnly ? PART_TYPE_HALF_QUAT : PART_TYPE_FULL_QUAT;
}

int XAnimTransKind(const XAnimTempTrans &trans) {
  if (!trans.keyCount) return PART_TYPE_NO_TRANS;
  if (trans.keyCount == 1) return PART_TYPE_TRANS_NO_SIZE;
  return trans.small ? PART_TYPE_SMALL_TRANS : PART_TYPE_TRANS;
}

// The stream space one animated track's frame numbers take: {bytes, shorts, table entries}.
struct XAnimStreamSizes {
  // Counts are in elements of each stream's type, not in bytes. They are 32 bits wide so that a
  // sum too big for the record's 16-bit fields can still be seen before it is narrowed.
  uint32_t bytes, shorts, floats, keyShorts, keyBytes, table;
};

// Must take the same branches as XAnimWriteFrames, element for element, since the streams are
// allocated from these sums and written without bounds checks.
void XAnimAddFrameSizes(const XAnimLoad &load, int count, XAnimStreamSizes &s) {
  const uint32_t k = static_cast<uint32_t>(count);
  if (!load.wide) {
    s.bytes += k;
  } else if (count <= XANIM_INLINE_FRAME_KEYS) {
    s.shorts += k;
  } else {
    // One sample per 256 keys plus the last key. 257 keys give (255 >> 8) + 2 = 2 samples, keys 0
    // and 256; 258 keys give 3, keys 0, 256 and 257.
    s.shorts += static_cast<uint32_t>(((count - 2) >> 8) + 2);
    s.table += k;
  }
}

// Write cursors into the record's streams. The rotation pass and then the translation pass advance
// the same cursors, and no offsets are stored, so the order of writing is what locates a track's
// data.
struct XAnimStreamWriter {
  uint8_t *bytes;
  int16_t *shorts;
  float *floats;
  int16_t *keyShorts;
  uint8_t *keyBytes;
  uint8_t *table;  // u8 or u16 entries
};

void XAnimWriteFrames(const XAnimLoad &load, const uint16_t *frames, int count, XAnimStreamWriter &w) {
  if (!load.wide) {
    for (int i = 0; i < count; ++i) *w.bytes++ = static_cast<uint8_t>(frames[i]);
  } else if (count <= XANIM_INLINE_FRAME_KEYS) {
    for (int i = 0; i < count; ++i) *w.shorts++ = static_cast<int16_t>(frames[i]);
  } else {
    // The index i * 256 is at most count - 2 here, so the last key is written once, by the next
    // line. With 257 keys the loop stops after key 0 and leaves key 256 to that line.
    for (int i = 0; i <= (count - 2) >> 8; ++i) *w.shorts++ = static_cast<int16_t>(frames[i * XANIM_FRAME_BLOCK]);
    *w.shorts++ = static_cast<int16_t>(frames[count - 1]);
    memcpy(w.table, frames, sizeof(uint16_t) * static_cast<size_t>(count));
    w.table += sizeof(uint16_t) * static_cast<size_t>(count);
  }
}

template <typename T>
T *XAnimAllocStream(void *(*alloc)(int), uint32_t count) {
  // An empty stream is a null pointer and costs no allocation; no track then writes to it.
  return count ? static_cast<T *>(alloc(static_cast<int>(count * sizeof(T)))) : nullptr;
}

// Works in three passes over the sorted bones: measure the streams, allocate them, then write
// them. The parts record must arrive zeroed because partCounts is only incremented, and boneCount
// must not exceed DOBJ_MAX_BONES, the size of the order arrays.
bool XAnimPackBones(XAnimLoad &load, XAnimParts *parts, XAnimTempBone *bones, const uint16_t *names, int boneCount,
                    void *(*alloc)(int)) {
  int rotOrder[DOBJ_MAX_BONES];
  int transOrder[DOBJ_MAX_BONES];
  for (int b = 0; b < boneCount; ++b) {
    bones[b].rotKind = XAnimRotKind(bones[b].rot);
    bones[b].transKind = XAnimTransKind(bones[b].trans);
    rotOrder[b] = b;
  }
  // XAnimCompareQuatParts: by rotation kind, ties by bone number.
  std::stable_sort(rotOrder, rotOrder + boneCount, [&](int a, int b) { return bones[a].rotKind < bones[b].rotKind; });
  parts->boneNames = static_cast<uint16_t *>(alloc(boneCount * static_cast<int>(sizeof(uint16_t))));
  for (int k = 0; k < boneCount; ++k) {
    // If bones 0, 1 and 2 have rotation kinds 3, 0 and 3, the order is 1, 0, 2, so bone 0 becomes
    // number 1. Names are stored in this new order as well.
    bones[rotOrder[k]].newNumber = k;
    parts->boneNames[k] = names[rotOrder[k]];
    ++parts->partCounts[bones[rotOrder[k]].rotKind];
    // Starting from the rotation order lets the stable sort below leave bones of equal translation
    // kind in ascending new number.
    transOrder[k] = rotOrder[k];
  }
  // XAnimCompareTransParts: by translation kind, ties by new bone number.
  std::stable_sort(transOrder, transOrder + boneCount,
                   [&](int a, int b) { return bones[a].transKind < bones[b].transKind; });
  for (int k = 0; k < boneCount; ++k) ++parts->partCounts[bones[transOrder[k]].transKind];

  // The measuring loops must match the writing loops further down case by case; a change to one
  // layout needs the same change in the other.
  XAnimStreamSizes s{};
  for (int k = 0; k < boneCount; ++k) {
    const XAnimTempBone &b = bones[rotOrder[k]];
    const int count = b.rot.keyCount;
    switch (b.rotKind) {
      case PART_TYPE_HALF_QUAT:
      case PART_TYPE_FULL_QUAT:
        // One short for the index of the last key, written ahead of the track's frame data.
        s.shorts += 1;
        s.keyShorts += static_cast<uint32_t>(count * (b.rotKind == PART_TYPE_HALF_QUAT ? 2 : 4));
        XAnimAddFrameSizes(load, count, s);
        break;
      case PART_TYPE_HALF_QUAT_NO_SIZE: s.shorts += 2; break;
      case PART_TYPE_FULL_QUAT_NO_SIZE: s.shorts += 4; break;
      default: break;
    }
  }
  for (int k = 0; k < boneCount; ++k) {
    const XAnimTempBone &b = bones[transOrder[k]];
    const int count = b.trans.keyCount;
    // Each bone takes one byte for its new number, even one that has no translation.
    s.bytes += 1;
    if (b.transKind == PART_TYPE_SMALL_TRANS || b.transKind == PART_TYPE_TRANS) {
      s.shorts += 1;
      s.floats += 6;
      if (b.transKind == PART_TYPE_SMALL_TRANS) {
        s.keyBytes += static_cast<uint32_t>(3 * count);
      } else {
        // Wide translation keys share keyShorts with the rotation keys and come after all of them,
        // because the rotation pass runs first.
        s.keyShorts += static_cast<uint32_t>(3 * count);
      }
      XAnimAddFrameSizes(load, count, s);
    } else if (b.transKind == PART_TYPE_TRANS_NO_SIZE) {
      s.floats += 3;
    }
  }
  // Checked before the casts below, which would otherwise cut a larger count down to its low 16
  // bits. The sizes of keyShorts and of the index table are stored without such a cast and are not
  // limited here.
  if (s.bytes > XANIM_STREAM_MAX || s.shorts > XANIM_STREAM_MAX || s.floats > XANIM_STREAM_MAX ||
      s.keyBytes > XANIM_STREAM_MAX) {
    load.error = "its tracks do not fit the clip's streams";
    return false;
  }
  parts->byteStreamSize = static_cast<uint16_t>(s.bytes);
  parts->shortStreamSize = static_cast<uint16_t>(s.shorts);
  parts->floatStreamSize = static_cast<uint16_t>(s.floats);
  parts->keyBytesSize = static_cast<uint16_t>(s.keyBytes);
  parts->keyShortsSize = s.keyShorts;
  parts->frameIndexTableSize = s.table;
  parts->keyIntsSize = 0;
  parts->keyInts = nullptr;
  parts->byteStream = XAnimAllocStream<uint8_t>(alloc, s.bytes);
  parts->shortStream = XAnimAllocStream<int16_t>(alloc, s.shorts);
  parts->floatStream = XAnimAllocStream<float>(alloc, s.floats);
  parts->keyShorts = XAnimAllocStream<int16_t>(alloc, s.keyShorts);
  parts->keyBytes = XAnimAllocStream<uint8_t>(alloc, s.keyBytes);
  parts->frameIndexTable = XAnimAllocStream<uint16_t>(alloc, s.table);

  XAnimStreamWriter w{parts->byteStream, parts->shortStream, parts->floatStream, parts->keyShorts, parts->keyBytes,
                      static_cast<uint8_t *>(parts->frameIndexTable)};
  for (int k = 0; k < boneCount; ++k) {
    const XAnimTempBone &b = bones[rotOrder[k]];
    const int count = b.rot.keyCount;
    switch (b.rotKind) {
      case PART_TYPE_HALF_QUAT:
      case PART_TYPE_FULL_QUAT: {
        // Half quaternions skip x and y, which are zero, and store z and w.
        const int first = b.rotKind == PART_TYPE_HALF_QUAT ? 2 : 0;
        *w.shorts++ = static_cast<int16_t>(count - 1);
        for (int i = 0; i < count; ++i) {
          for (int c = first; c < 4; ++c) *w.keyShorts++ = b.rot.keys[i][c];
        }
        XAnimWriteFrames(load, b.rot.frames, count, w);
        break;
      }
      case PART_TYPE_HALF_QUAT_NO_SIZE:
        *w.shorts++ = b.rot.keys[0][2];
        *w.shorts++ = b.rot.keys[0][3];
        break;
      case PART_TYPE_FULL_QUAT_NO_SIZE:
        for (int c = 0; c < 4; ++c) *w.shorts++ = b.rot.keys[0][c];
        break;
      default: break;
    }
  }
  // Continues on the cursors where the rotations ended. With 8-bit frame numbers, the byte stream
  // holds a bone's number followed directly by that track's frames.
  for (int k = 0; k < boneCount; ++k) {
    const XAnimTempBone &b = bones[transOrder[k]];
    const int count = b.trans.keyCount;
    *w.bytes++ = static_cast<uint8_t>(b.newNumber);
    if (b.transKind == PART_TYPE_SMALL_TRANS || b.transKind == PART_TYPE_TRANS) {
      *w.shorts++ = static_cast<int16_t>(count - 1);
      for (float m : b.trans.mins) *w.floats++ = m;
      for (float sz : b.trans.size) *w.floats++ = sz;
      for (int i = 0; i < count; ++i) {
        for (int a = 0; a < 3; ++a) {
          if (b.transKind == PART_TYPE_SMALL_TRANS) {
            *w.keyBytes++ = static_cast<uint8_t>(b.trans.keys[i][a]);
          } else {
            *w.keyShorts++ = static_cast<int16_t>(b.trans.keys[i][a]);
          }
        }
      }
      XAnimWriteFrames(load, b.trans.frames, count, w);
    } else if (b.transKind == PART_TYPE_TRANS_NO_SIZE) {
      for (float v : b.trans.value) *w.floats++ = v;
    }
  }
  return true;
}

// What a failed load interned and opened, released on every way out.
struct XAnimLoadResources {
  void *file = nullptr;
  uint16_t boneNames[DOBJ_MAX_BONES] = {};
  // Raised after each name is interned, as noteCount is for notes, so the destructor releases
  // exactly the references taken so far.
  int boneNameCount = 0;
  XAnimNotifyInfo *notes = nullptr;
  int noteCount = 0;
  // Set once the finished record has taken over the string references; until then they are given
  // back on return.
  bool keep = false;

  // The temporary hunk and the file buffer go on success and failure alike, while the strings are
  // released just on failure. Memory obtained through the caller's alloc is not given back here.
  ~XAnimLoadResources() {
    if (g_xanimTemp) {
      Hunk_UserDestroy(g_xanimTemp);
      g_xanimTemp = nullptr;
    }
    if (file) FS_FreeFile(file);
    if (keep) return;
    for (int i = 0; i < boneNameCount; ++i) SL_RemoveRefToString(boneNames[i]);
    for (int i = 0; i < noteCount; ++i) SL_RemoveRefToString(notes[i].name);
  }
};

// Returns null so that a caller can report and leave in one statement.
XAnimParts *XAnimFail(const XAnimLoad &load) {
  if (load.error) {
    Com_PrintError(CON_CHANNEL_ANIM, "ERROR: xanim '%s' is refused: %s\n", load.name, load.error);
  } else {
    Com_PrintError(CON_CHANNEL_ANIM, "ERROR: xanim '%s' ends before its contents do\n", load.name);
  }
  return nullptr;
}

}  // namespace

// Follows the file from front to back: header, root motion, bone bits and names, bone tracks,
// notetracks. Packing comes last, when all tracks are decoded. What the returned record points to
// comes from alloc; each failure prints a message and returns null.
XAnimParts *XAnimLoadFile(const char *name, void *(*alloc)(int)) {
  char path[XANIM_PATH_MAX];
  if (strlen(name) + strlen("xanim/") >= sizeof(path)) {
    Com_PrintError(CON_CHANNEL_ANIM, "ERROR: filename '%s' too long\n", name);
    return nullptr;
  }
  Com_sprintf(path, sizeof(path), "xanim/%s", name);
  // Declared before the file is opened, so each return below releases whatever has been acquired
  // by then.
  XAnimLoadResources res;
  const int length = FS_ReadFile(path, &res.file);
  if (length < 0) {
    Com_PrintError(CON_CHANNEL_ANIM, "ERROR: xanim '%s' not found\n", name);
    return nullptr;
  }
  if (length == 0) {
    Com_PrintError(CON_CHANNEL_ANIM, "ERROR: xanim '%s' has 0 length\n", name);
    return nullptr;
  }
  const auto *data = static_cast<const uint8_t *>(res.file);
  XAnimLoad load{name, {data, data + length}, 0, false, nullptr};
  XAnimFileReader &in = load.in;
  const int version = in.I16();
  if (!in.ok) return XAnimFail(load);
  if (version != XANIM_VERSION) {
    Com_PrintError(CON_CHANNEL_ANIM, "ERROR: xanim '%s' out of date (version %d, expecting %d)\n", name, version,
                   XANIM_VERSION);
    return nullptr;
  }
  const int fileFrames = in.U16();
  const int boneCount = in.I16();
  const int flags = in.U8();
  const int assetKind = in.U8();
  const int frameRate = in.I16();
  if (!in.ok) return XAnimFail(load);
  const bool looping = flags & XANIM_FILE_FLAG_LOOPING;
  // A looping clip has one more addressable frame than the file states: 30 becomes 31, and
  // frameCount below becomes 30, while a clip that does not loop gets 29. The largest count, 65535
  // + 1, still leaves a frameCount that fits 16 bits.
  load.frames = looping ? fileFrames + 1 : fileFrames;
  if (load.frames < 1) {
    load.error = "it has no frames";
    return XAnimFail(load);
  }
  if (boneCount < 0 || boneCount > DOBJ_MAX_BONES) {
    Com_PrintError(CON_CHANNEL_ANIM, "ERROR: xanim '%s' has %d bones; at most %d can be animated\n", name, boneCount,
                   DOBJ_MAX_BONES);
    return nullptr;
  }
  load.wide = load.frames > XANIM_SMALL_INDEX_FRAMES;
  g_xanimTemp = Hunk_UserCreate(XANIM_TEMP_SIZE, "XAnimLoadFile", false, XANIM_TEMP_TYPE, 0);

  auto *parts = static_cast<XAnimParts *>(alloc(sizeof(XAnimParts)));
  memset(parts, 0, sizeof(XAnimParts));
  parts->partCounts[PART_TYPE_ALL] = static_cast<uint8_t>(boneCount);
  parts->looping = looping ? 1 : 0;
  parts->hasRootDelta = (flags & XANIM_FILE_FLAG_ROOT_MOTION) ? 1 : 0;
  parts->assetKind = static_cast<uint8_t>(assetKind);
  parts->frameRate = static_cast<float>(frameRate);
  parts->frameCount = static_cast<uint16_t>(load.frames - 1);
  // Cycles per second: 30 frames a second over a frameCount of 60 gives 0.5. A clip of one frame
  // gets 0, which avoids the division and marks it as having no running time.
  parts->frequency = parts->frameCount ? parts->frameRate / static_cast<float>(parts->frameCount) : 0.0f;

  if (parts->hasRootDelta) {
    parts->rootDelta = static_cast<XAnimDeltaPart *>(alloc(sizeof(XAnimDeltaPart)));
    memset(parts->rootDelta, 0, sizeof(XAnimDeltaPart));
    if (!GetDeltaQuaternions(load, alloc, parts->rootDelta) || !GetDeltaTranslations(load, alloc, parts->rootDelta)) {
      return XAnimFail(load);
    }
  }
  XAnimTempBone *bones = nullptr;
  if (boneCount > 0) {
    // One bit per bone, rounded up to whole bytes: 9 bones need (8 >> 3) + 1 = 2 bytes. Two such
    // sets follow each other, flip bits first.
    const size_t bitBytes = static_cast<size_t>(((boneCount - 1) >> 3) + 1);
    if (!in.Need(2 * bitBytes)) return XAnimFail(load);
    // These point into the file buffer, so it must stay loaded until the track loop below is done
    // with them.
    const uint8_t *flipBits = in.p;
    const uint8_t *yawBits = in.p + bitBytes;
    in.p += 2 * bitBytes;
    for (int b = 0; b < boneCount; ++b) {
      const char *boneName = in.Name();
      if (!boneName) return XAnimFail(load);
      res.boneNames[b] = static_cast<uint16_t>(
          SL_GetStringOfSize(boneName, 0, static_cast<int>(strlen(boneName)) + 1, MT_TYPE_ANIM_PART));
      res.boneNameCount = b + 1;
    }
    bones = static_cast<XAnimTempBone *>(XAnimTempAlloc(boneCount * static_cast<int>(sizeof(XAnimTempBone))));
    for (int b = 0; b < boneCount; ++b) {
      // Bone 10 uses bit 2 of byte 1, counting from the lowest bit.
      const bool flip = (flipBits[b >> 3] >> (b & 7)) & 1;
      const bool yaw = (yawBits[b >> 3] >> (b & 7)) & 1;
      if (!XAnimReadRotTrack(load, yaw, flip, XAnimTempAlloc, &bones[b].rot) ||
          !XAnimReadTransTrack(load, XAnimTempAlloc, &bones[b].trans)) {
        return XAnimFail(load);
      }
    }
  }
  const int noteCount = in.U8();
  if (!in.ok) return XAnimFail(load);
  if (noteCount > XANIM_MAX_FILE_NOTES) {
    Com_PrintError(CON_CHANNEL_ANIM, "ERROR: xanim '%s' has %d notetracks; at most %d fit\n", name, noteCount,
                   XANIM_MAX_FILE_NOTES);
    return nullptr;
  }
  // One entry more than the file lists, for the end note appended after the loop.
  res.notes = static_cast<XAnimNotifyInfo *>(alloc((noteCount + 1) * static_cast<int>(sizeof(XAnimNotifyInfo))));
  for (int i = 0; i < noteCount; ++i) {
    const char *noteName = in.Name();
    const int frame = in.U16();
    if (!in.ok) return XAnimFail(load);
    res.notes[i].name = static_cast<uint16_t>(SL_GetString_(noteName, 0, MT_TYPE_NOTETRACK));
    res.notes[i].pad = 0;
    // Turns a frame number into a fraction of the clip: frame 15 of a frameCount of 60 becomes
    // 0.25. A clip of one frame puts its notes at 0.
    res.notes[i].time = parts->frameCount ? static_cast<float>(frame) / static_cast<float>(parts->frameCount) : 0.0f;
    res.noteCount = i + 1;
  }
  res.notes[noteCount].name = static_cast<uint16_t>(SL_GetString_("end", 0, MT_TYPE_NOTETRACK));
  res.notes[noteCount].pad = 0;
  res.notes[noteCount].time = 1.0f;
  res.noteCount = noteCount + 1;
  parts->notes = res.notes;
  parts->noteCount = static_cast<uint8_t>(noteCount + 1);
  // Names are interned and keys decoded by now, so nothing below reads the buffer. Clearing the
  // pointer keeps the destructor from freeing it a second time.
  FS_FreeFile(res.file);
  res.file = nullptr;
  // A clip without bones skips packing and keeps the null streams and zero sizes from the memset.
  if (boneCount > 0 && !XAnimPackBones(load, parts, bones, res.boneNames, boneCount, alloc)) return XAnimFail(load);
  res.keep = true;
  return parts;
}
