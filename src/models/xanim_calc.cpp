// Animation evaluation: the pass that turns an instance's tree, at its current times and weights,
// into one local transform per requested bone. Leaves decode their clip's packed tracks, blend
// nodes blend their children with normalised quaternions, additive nodes multiply on top, and
// bones no clip animates get their model pose. The skeleton code composes the result. Main thread.
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/common.h"
#include "models/xanim_local.h"
#include "script/scr_stringlist.h"

namespace {

// Evaluation starts in DObjCalcAnim, which works out the bones still to be computed and sends the
// tree's root through XAnimCalc_r. That recursion ends at leaves, which add weighted track values
// to an output array, and XAnimCalcBlend scales the sums of several children into one contribution
// of the node's weight. Nested blends share one scratch buffer as a stack: bufferPos is its first
// free matrix, and a callee gets a position past the run its caller holds. The skip bits protect
// bones that must not be written, and the done bits gather the bones leaves have covered, so the
// final loop gives the rest their model pose.
constexpr float XANIM_KEY_SCALE = 3.0518509e-05f;  // 1 / 32767
constexpr int XANIM_LARGE_CLIP_FRAMES = 256;
constexpr int XANIM_INLINE_FRAME_KEYS = 64;  // from this many keys a track has a two-level table
constexpr int XANIM_FRAME_BLOCK = 256;

// The matrices are handed out in runs of one instance's bone count. With 100 bones seven runs fit
// in the 768 and an eighth does not. done starts as a copy of skip and only gains bits during the
// pass.
struct XAnimCalcBuffer {
  DObjAnimMat mats[XANIM_CALC_BUFFER];
  int done[DOBJ_BONE_WORDS];
  int skip[DOBJ_BONE_WORDS];
};

struct XAnimTime {
  float time;
  float frame;
  int frameIndex;
};

// The frame keeps its fraction and the index is cut down: time 0.35 of a 10-frame clip gives frame
// 3.5 and index 3.
void XAnim_SetTime(float time, int frameCount, XAnimTime *out) {
  out->time = time;
  out->frame = time * static_cast<float>(frameCount);
  out->frameIndex = static_cast<int>(out->frame);
}

// The interval j of frame numbers f[0..k] with f[j] <= frameIndex < f[j+1], starting from the
// proportional guess; always within 0..k-1 whatever the table holds.
template <typename FrameT>
int XAnimSearchKey(const FrameT *f, int k, float time, int frameIndex) {
  // k must be at least 1 or the clamp has no valid range. For numbers 0, 2, 3, 10 (k = 3), time
  // 0.5 and frame 5, the guess is 1; since f[2] = 3 is not above 5, the search goes right and
  // returns 2, where 3 <= 5 < 10.
  int j = std::clamp(static_cast<int>(static_cast<float>(k) * time), 0, k - 1);
  if (frameIndex < static_cast<int>(f[j])) {
    int lo = 0, hi = j;  // answer in [lo, hi)
    while (hi - lo > 1) {
      const int mid = (lo + hi) / 2;
      if (static_cast<int>(f[mid]) <= frameIndex) lo = mid; else hi = mid;
    }
    return lo;
  }
  if (frameIndex < static_cast<int>(f[j + 1])) return j;
  int lo = j + 1, hi = k;  // answer in [lo, hi)
  // The guess was already the last interval and the frame lies at or past its end, so that
  // interval is kept and f[j + 1] stays inside the table.
  if (lo >= hi) return k - 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (static_cast<int>(f[mid]) <= frameIndex) lo = mid; else hi = mid;
  }
  return lo;
}

template <typename FrameT>
int XAnim_GetTimeIndex(const XAnimTime &t, const FrameT *frames, int lastKey, float *lambda) {
  // lambda is the fractional frame's share of the interval: frame 3.0 between keys at frames 2 and
  // 6 gives 0.25.
  const int j = XAnimSearchKey(frames, lastKey, t.time, t.frameIndex);
  const float f0 = static_cast<float>(frames[j]);
  *lambda = (t.frame - f0) / (static_cast<float>(frames[j + 1]) - f0);
  return j;
}

// Read cursors into one clip. Nothing stores where a given track begins, so each track must move
// them by its exact size, even when its bone is skipped or its keys are not needed; otherwise the
// tracks after it decode from the wrong place.
struct XAnimStreams {
  const uint8_t *bytes;
  const uint16_t *shorts;
  const float *floats;
  const int16_t *keyShorts;
  const uint8_t *keyBytes;
  const uint16_t *frameTable;
};

// The frame numbers of one animated track, taken off the streams.
struct XAnimTrackFrames {
  // Set only for clips below 256 frames; otherwise null, which is how XAnimTrackKey tells the
  // layouts apart.
  const uint8_t *small;
  const uint16_t *wide;
  // Null unless the track is two-level. It then holds coarseCount + 1 numbers bounding blocks of
  // 256 key intervals, while wide points at the full numbers in the frame table.
  const uint16_t *coarse;
  int coarseCount;
};

// Must run once per animated track, because it is what moves the cursors past the frame numbers.
// Short tables of large clips sit in the short stream; long ones leave only their coarse level
// there.
XAnimTrackFrames XAnimTakeFrames(XAnimStreams &s, int k, bool large) {
  XAnimTrackFrames f{};
  if (!large) {
    f.small = s.bytes;
    s.bytes += k + 1;
  } else if (k < XANIM_INLINE_FRAME_KEYS) {
    f.wide = s.shorts;
    s.shorts += k + 1;
  } else {
    // Rounds k / 256 up: k = 256 gives one block and k = 257 gives two, which then take three
    // coarse numbers.
    f.coarseCount = ((k - 1) >> 8) + 1;
    f.coarse = s.shorts;
    s.shorts += f.coarseCount + 1;
    f.wide = s.frameTable;
    s.frameTable += k + 1;
  }
  return f;
}

int XAnimTrackKey(const XAnimTrackFrames &f, int k, const XAnimTime &t, float *lambda) {
  if (f.small) {
    // The usual case: the guess is right (always so for a key on every frame).
    const int j = std::min(static_cast<int>(static_cast<float>(k) * t.time), k - 1);
    if (j >= 0 && f.small[j] <= t.frameIndex && t.frameIndex < f.small[j + 1]) {
      const float f0 = static_cast<float>(f.small[j]);
      *lambda = (t.frame - f0) / (static_cast<float>(f.small[j + 1]) - f0);
      return j;
    }
    return XAnim_GetTimeIndex(t, f.small, k, lambda);
  }
  if (!f.coarse) return XAnim_GetTimeIndex(t, f.wide, k, lambda);
  float unused;
  // Only the block number matters here, so the fraction is thrown away. For k = 300 there are two
  // blocks; block 1 starts at key 256 and has 44 intervals, so the second search covers keys 256
  // to 300.
  const int block = XAnim_GetTimeIndex(t, f.coarse, f.coarseCount, &unused);
  const int base = block * XANIM_FRAME_BLOCK;
  const int blockKeys = std::min(k - base, XANIM_FRAME_BLOCK);
  if (blockKeys <= 0) return XAnim_GetTimeIndex(t, f.wide, k, lambda);
  // t.time is the share of the whole clip, not of the block, so it is just a starting guess here;
  // the search corrects it. The base turns the block's key back into a key of the track.
  return base + XAnim_GetTimeIndex(t, f.wide + base, blockKeys, lambda);
}

// The range test comes first so that a map byte at or past the bone count is never looked up in
// the mask.
inline bool XAnimSkipBone(const int *skip, int bone, int boneCount) {
  return bone >= boneCount || DObjBitIsSet(skip, bone);
}

bool calcFourWide = true;

// Calls f(bone) for every bone below boneCount that skip leaves in, in increasing order. (Visiting
// only the set bits costs as much for a pose of every bone, what a bullet asks for.)
template <typename F>
[[gnu::always_inline]] inline void XAnimForEachBone(const int *skip, int boneCount, F &&f) {
  for (int b = 0; b < boneCount; ++b) {
    if (!DObjBitIsSet(skip, b)) f(b);
  }
}

// Skipped bones keep their contents. This matters when out is the skeleton itself, whose skipped
// bones may hold transforms from an earlier call.
void XAnimZeroMats(DObjAnimMat *out, const int *skip, int boneCount) {
  XAnimForEachBone(skip, boneCount,
                   [&](int b) __attribute__((always_inline)) { memset(&out[b], 0, sizeof(DObjAnimMat)); });
}

// Adds a weighted sum and counts its weight, so that normalising can later divide by the total.
void XAnimAddTrans(DObjAnimMat &m, const float *v, float w) {
  m.trans[0] += w * v[0];
  m.trans[1] += w * v[1];
  m.trans[2] += w * v[2];
  m.transWeight += w;
}

// One leaf's decoding: the stream cursors, its time, and what every track shares.
struct XAnimLeaf {
  XAnimStreams s;
  XAnimTime t;
  bool large;
  // At time 1 the frame index equals the frame count, which no interval contains, so the last key
  // is used as it is. A clip of zero frames takes the same path.
  bool atEnd;
  int frameCount;
  // A track with a key on every frame (k equals the frame count: its frame numbers can only be
  // 0 to k) needs no search: its interval and fraction are the leaf's own.
  int denseKey;
  float denseLambda;
  // Turns a clip bone number into an instance bone number; one byte per clip bone.
  const uint8_t *boneIndex;
  int clipBones;
  const int *skip;
  int boneCount;
  float weight;
  float keyWeight;  // weight / 32767
  DObjAnimMat *out;
};

// The key interval of an animated track of k + 1 keys (its frames taken off the streams).
inline int XAnimLeafKey(XAnimLeaf &l, int k, float *lambda) {
  // The frame numbers are taken before the dense test, since the cursors must pass them even when
  // they are not looked at.
  const XAnimTrackFrames frames = XAnimTakeFrames(l.s, k, l.large);
  if (k == l.frameCount) {
    *lambda = l.denseLambda;
    return l.denseKey;
  }
  return XAnimTrackKey(frames, k, l.t, lambda);
}

// A translation track names its clip bone in the byte stream, unlike rotation tracks, which go by
// position. Its six floats are a minimum and a scale per axis: minimum 2, scale 0.1 and keys 10
// and 20 at lambda 0.5 give 2 + 0.1 * 15 = 3.5. keyCursor is a reference, so the next track
// continues after this one's keys.
template <typename KeyT>
void XAnimCalcTransTrack(XAnimLeaf &l, const KeyT *&keyCursor) {
  const int clipBone = *l.s.bytes++;
  const int k = *l.s.shorts++;
  const float *range = l.s.floats;
  l.s.floats += 6;
  const KeyT *keys = keyCursor;
  keyCursor += 3 * (k + 1);
  float lambda = 0.0f;
  const int j = l.atEnd ? k : XAnimLeafKey(l, k, &lambda);
  // XAnimLeafKey was not called at the end of the clip, so the frame numbers are passed here. The
  // early returns below are allowed only because all cursors have moved by now.
  if (l.atEnd) XAnimTakeFrames(l.s, k, l.large);
  if (clipBone >= l.clipBones) return;
  const int bone = l.boneIndex[clipBone];
  if (XAnimSkipBone(l.skip, bone, l.boneCount)) return;
  float v[3];
  const KeyT *k0 = keys + 3 * j;
  for (int a = 0; a < 3; ++a) {
    const float key0 = static_cast<float>(k0[a]);
    const float key = l.atEnd ? key0 : key0 + lambda * (static_cast<float>(k0[3 + a]) - key0);
    v[a] = range[a] + range[3 + a] * key;
  }
  XAnimAddTrans(l.out[bone], v, l.weight);
}

// Animated rotation tracks of Comps components (2: yaw-only z, w; 4: x, y, z, w).
template <int Comps>
void XAnimCalcRotTracks(XAnimLeaf &l, int count, int &clipBone) {
  // Yaw-only tracks fill quat[2] and quat[3]; x and y get nothing added.
  constexpr int first = 4 - Comps;
  for (int i = 0; i < count; ++i) {
    const int k = *l.s.shorts++;
    const int16_t *keys = l.s.keyShorts;
    l.s.keyShorts += Comps * (k + 1);
    // The caller's counter runs on from one rotation kind to the next, so it must advance for
    // skipped bones too.
    const int bone = l.boneIndex[clipBone++];
    if (l.atEnd) {
      XAnimTakeFrames(l.s, k, l.large);
      if (XAnimSkipBone(l.skip, bone, l.boneCount)) continue;
      for (int c = 0; c < Comps; ++c) l.out[bone].quat[first + c] += l.keyWeight * static_cast<float>(keys[Comps * k + c]);
      continue;
    }
    float lambda;
    const int j = XAnimLeafKey(l, k, &lambda);
    if (XAnimSkipBone(l.skip, bone, l.boneCount)) continue;
    float *q = l.out[bone].quat;
    // Splits the weight between the two keys: weight 0.5 at lambda 0.25 gives 0.125 to the later
    // key and 0.375 to the earlier one, each still times 1/32767. The sum is not brought back to
    // unit length here; that is left to the blend above.
    const float a = l.keyWeight * lambda;
    const float b = l.keyWeight - a;
    const int16_t *k0 = keys + Comps * j;
#pragma GCC unroll 4
    for (int c = 0; c < Comps; ++c) {
      q[first + c] += b * static_cast<float>(k0[c]) + a * static_cast<float>(k0[Comps + c]);
    }
  }
}

// Adds one clip's pose to out without clearing it. The loops must keep this order: rotation kinds
// share one running bone number, and the streams hold the kinds one after another.
void XAnimCalcParts(const XAnimParts *parts, const uint8_t *boneMapBytes, DObjAnimMat *out, float time, float weight,
                    const int *skip, int boneCount) {
  XAnimLeaf l;
  l.s = {parts->byteStream, reinterpret_cast<const uint16_t *>(parts->shortStream), parts->floatStream,
         parts->keyShorts, parts->keyBytes, static_cast<const uint16_t *>(parts->frameIndexTable)};
  XAnim_SetTime(time, parts->frameCount, &l.t);
  l.large = parts->frameCount >= XANIM_LARGE_CLIP_FRAMES;
  l.atEnd = time == 1.0f || parts->frameCount == 0;
  l.frameCount = parts->frameCount;
  // The inner max keeps the clamp's range valid for a clip of zero frames. At time 0.35 of 10
  // frames the dense key is 3 and the dense fraction 0.5.
  l.denseKey = std::clamp(l.t.frameIndex, 0, std::max(l.frameCount - 1, 0));
  l.denseLambda = l.t.frame - static_cast<float>(l.denseKey);
  l.boneIndex = boneMapBytes;
  l.clipBones = parts->partCounts[PART_TYPE_ALL];
  l.skip = skip;
  l.boneCount = boneCount;
  l.weight = weight;
  l.keyWeight = weight * XANIM_KEY_SCALE;
  l.out = out;
  int clipBone = 0;
  for (int i = 0; i < parts->partCounts[PART_TYPE_NO_QUAT]; ++i) {
    const int bone = boneMapBytes[clipBone++];
    // An unrotated bone adds the identity, which has only a w component.
    if (!XAnimSkipBone(skip, bone, boneCount)) out[bone].quat[3] += weight;
  }
  XAnimCalcRotTracks<2>(l, parts->partCounts[PART_TYPE_HALF_QUAT], clipBone);
  XAnimCalcRotTracks<4>(l, parts->partCounts[PART_TYPE_FULL_QUAT], clipBone);
  for (int kind = PART_TYPE_HALF_QUAT_NO_SIZE; kind <= PART_TYPE_FULL_QUAT_NO_SIZE; ++kind) {
    const int comps = kind == PART_TYPE_HALF_QUAT_NO_SIZE ? 2 : 4;
    const int first = 4 - comps;
    for (int i = 0; i < parts->partCounts[kind]; ++i) {
      // Constant rotations lie in the short stream among the key counts, not with the animated
      // keys in keyShorts.
      const int16_t *key = reinterpret_cast<const int16_t *>(l.s.shorts);
      l.s.shorts += comps;
      const int bone = boneMapBytes[clipBone++];
      if (XAnimSkipBone(skip, bone, boneCount)) continue;
      for (int c = 0; c < comps; ++c) out[bone].quat[first + c] += l.keyWeight * static_cast<float>(key[c]);
    }
  }
  for (int i = 0; i < parts->partCounts[PART_TYPE_SMALL_TRANS]; ++i) XAnimCalcTransTrack(l, l.s.keyBytes);
  // Wide translation keys follow the rotation keys in the same array, so this cursor may be taken
  // only after both animated rotation loops have run. The keys are read as unsigned from here on.
  const uint16_t *wideKeys = reinterpret_cast<const uint16_t *>(l.s.keyShorts);
  for (int i = 0; i < parts->partCounts[PART_TYPE_TRANS]; ++i) XAnimCalcTransTrack(l, wideKeys);
  for (int i = 0; i < parts->partCounts[PART_TYPE_TRANS_NO_SIZE]; ++i) {
    const int cb = *l.s.bytes++;
    const float *v = l.s.floats;
    l.s.floats += 3;
    if (cb >= l.clipBones) continue;
    const int bone = boneMapBytes[cb];
    if (!XAnimSkipBone(skip, bone, boneCount)) XAnimAddTrans(out[bone], v, weight);
  }
  for (int i = 0; i < parts->partCounts[PART_TYPE_NO_TRANS]; ++i) {
    const int cb = *l.s.bytes++;
    if (cb >= l.clipBones) continue;
    const int bone = boneMapBytes[cb];
    // A bone without translation still counts. If clips of weight 0.5 each blend and one moves x
    // by 4, the sum is 2 and the weight 1, giving 2; without this line the weight would be 0.5 and
    // the result 4.
    if (!XAnimSkipBone(skip, bone, boneCount)) out[bone].transWeight += weight;
  }
}

// A bit-level first estimate with one Newton step, so lengths come out close to the target but not
// exact. The callers leave out a squared length of zero.
float XAnimInvSqrt(float x) {
  float y = std::bit_cast<float>(0x5F3759DFu - (std::bit_cast<uint32_t>(x) >> 1));
  return y * (1.5f - 0.5f * x * y * y);
}

float QuatLengthSq(const float *q) { return q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]; }

// What stays the same through the recursion. The buffer is shared by all levels, which is why its
// free position travels as a separate argument.
struct XAnimPass {
  const DObj *obj;
  XAnimCalcBuffer *buffer;
  int boneCount;
};

void XAnimCalc_r(const XAnimPass &pass, unsigned int infoIndex, bool clear, float weight, bool normalize, int bufferPos,
                 DObjAnimMat *out);

bool XAnimIsAdditiveInfo(const XAnimList *anims, unsigned int infoIndex) {
  return XAnimEntryIsAdditive(anims->entries[g_xAnimInfo[infoIndex].animIndex]);
}

// Starts with the given record itself and returns 0 when no sibling with weight is left, as index
// 0 ends a list.
unsigned int XAnimNextWeighted(unsigned int infoIndex) {
  while (infoIndex && g_xAnimInfo[infoIndex].state.weight == 0.0f) infoIndex = g_xAnimInfo[infoIndex].nextSibling;
  return infoIndex;
}

// A run of the calculation buffer for one blend; null (with the warning) when it would not fit.
DObjAnimMat *XAnimTakeRun(const XAnimPass &pass, int bufferPos) {
  // A run may end exactly at the buffer's end: with 100 bones the last usable position is 668.
  if (bufferPos + pass.boneCount > XANIM_CALC_BUFFER) {
    Com_Printf(CON_CHANNEL_ANIM, "max calculation buffer exceeded\n");
    return nullptr;
  }
  return &pass.buffer->mats[bufferPos];
}

// One bone of XAnimNormalize four components at a time: each lane takes the operation the plain
// step gives its component (the translation's three, then the weight), so every bit is the same.
[[gnu::always_inline]] inline void XAnimNormalizeBoneFourWide(const DObjAnimMat &r, DObjAnimMat &o, float m,
                                                              bool normalize, bool inPlace) {
  // Both halves of the output bone are loaded before anything is stored, so the in-place case,
  // where r and o are the same bone, works on the old values.
  const __m128 oq = _mm_loadu_ps(o.quat), ot = _mm_loadu_ps(o.trans);
  if (!normalize) {
    if (o.transWeight != 0.0f) {
      const __m128 inv = _mm_set1_ps(1.0f / o.transWeight);
      _mm_storeu_ps(o.quat, _mm_mul_ps(oq, inv));
      _mm_storeu_ps(o.trans, DObjWithFourth(_mm_mul_ps(ot, inv), ot));
    }
    return;
  }
  const float lenSq = QuatLengthSq(r.quat);
  if (inPlace) {
    if (lenSq != 0.0f) _mm_storeu_ps(o.quat, _mm_mul_ps(oq, _mm_set1_ps(m * XAnimInvSqrt(lenSq))));
    if (o.transWeight != 0.0f) {
      _mm_storeu_ps(o.trans, DObjWithFourth(_mm_mul_ps(ot, _mm_set1_ps(m / o.transWeight)), _mm_set1_ps(m)));
    }
    return;
  }
  if (lenSq != 0.0f) {
    _mm_storeu_ps(o.quat, _mm_add_ps(oq, _mm_mul_ps(_mm_set1_ps(m * XAnimInvSqrt(lenSq)), _mm_loadu_ps(r.quat))));
  }
  if (r.transWeight != 0.0f) {
    const __m128 add = _mm_mul_ps(_mm_set1_ps(m / r.transWeight), _mm_loadu_ps(r.trans));
    _mm_storeu_ps(o.trans, _mm_add_ps(ot, DObjWithFourth(add, _mm_set1_ps(m))));
  }
}

// One bone of the blend's normalisation, one component at a time.
[[gnu::always_inline]] inline void XAnimNormalizeBone(const DObjAnimMat &r, DObjAnimMat &o, float m, bool normalize,
                                                      bool inPlace) {
  // The root's case: rotation and translation are both divided by the summed weight, and the
  // weight itself stays. Neither r nor m is used, so o must already hold the blend.
  if (!normalize) {
    if (o.transWeight != 0.0f) {
      const float inv = 1.0f / o.transWeight;
      for (float &c : o.quat) c *= inv;
      for (float &c : o.trans) c *= inv;
    }
    return;
  }
  const float lenSq = QuatLengthSq(r.quat);
  // In place, the bone becomes a single contribution of weight m. Children of weights 0.5 and 0.25
  // with a summed translation of 1.5 average to 2; with m = 0.5 the bone keeps 1.0 and weight 0.5,
  // as a leaf of that weight would leave it.
  if (inPlace) {
    if (lenSq != 0.0f) {
      const float scale = m * XAnimInvSqrt(lenSq);
      for (float &c : o.quat) c *= scale;
    }
    if (o.transWeight != 0.0f) {
      const float scale = m / o.transWeight;
      for (float &c : o.trans) c *= scale;
      o.transWeight = m;
    }
    return;
  }
  if (lenSq != 0.0f) {
    const float scale = m * XAnimInvSqrt(lenSq);
    for (int c = 0; c < 4; ++c) o.quat[c] += scale * r.quat[c];
  }
  // A bone to which no child gave translation weight adds none here either, so it does not dilute
  // what other nodes gave.
  if (r.transWeight != 0.0f) {
    const float scale = m / r.transWeight;
    for (int c = 0; c < 3; ++c) o.trans[c] += scale * r.trans[c];
    o.transWeight += m;
  }
}

// The blend's bones normalised into out: in place (target is out) or added to it.
void XAnimNormalize(const XAnimPass &pass, const DObjAnimMat *target, DObjAnimMat *out, float m, bool normalize) {
  const bool inPlace = target == out;
  XAnimForEachBone(pass.buffer->skip, pass.boneCount, [&](int b) __attribute__((always_inline)) {
    if (calcFourWide) {
      XAnimNormalizeBoneFourWide(target[b], out[b], m, normalize, inPlace);
    } else {
      XAnimNormalizeBone(target[b], out[b], m, normalize, inPlace);
    }
  });
}

// The length of an additive rotation carries its weight, so each delta is mixed with the identity
// by s = m * length. For (0, 0, 0.15, 0.2) and m = 1 the length is 0.25 and the delta becomes (0,
// 0, 0.15, 0.95). With length zero the rotation is left alone, but the translation is still added.
void XAnimApplyAdditive(const XAnimPass &pass, const DObjAnimMat *run, DObjAnimMat *out, float m) {
  XAnimForEachBone(pass.buffer->skip, pass.boneCount, [&](int b) __attribute__((always_inline)) {
    const float *a = run[b].quat;
    const float len = std::sqrt(QuatLengthSq(a));
    float *o = out[b].quat;
    if (len != 0.0f) {
      const float s = m * len;
      const float d[4] = {s * a[0] / len, s * a[1] / len, s * a[2] / len, 1.0f - s + s * a[3] / len};
      QuatMultiply(o, d, o);
    }
    for (int c = 0; c < 3; ++c) out[b].trans[c] += m * run[b].trans[c];
  });
}

void XAnimCalcBlend(const XAnimPass &pass, unsigned int infoIndex, bool clear, float m, bool normalize, int bufferPos,
                    DObjAnimMat *out) {
  const XAnimList *anims = pass.obj->animTree->animList;
  const unsigned int first = XAnimNextWeighted(g_xAnimInfo[infoIndex].firstChild);
  // With no weighted child, or an additive one in front, there is no base pose to build on, so the
  // node contributes nothing.
  if (!first || XAnimIsAdditiveInfo(anims, first)) {
    if (clear) XAnimZeroMats(out, pass.buffer->skip, pass.boneCount);
    return;
  }
  unsigned int second = XAnimNextWeighted(g_xAnimInfo[first].nextSibling);
  DObjAnimMat *run = nullptr;
  int runEnd = bufferPos;
  unsigned int additive;
  if (!second || XAnimIsAdditiveInfo(anims, second)) {
    // A lone ordinary child takes the node's weight m in place of its own, which would cancel out
    // in normalising: a child of weight 0.3 under m = 1 counts as 1. No scratch run is needed.
    XAnimCalc_r(pass, first, clear, m, normalize, bufferPos, out);
    additive = second;
  } else {
    DObjAnimMat *target = out;
    // When out may be cleared, the children are summed right in it. Otherwise it already holds
    // other contributions, and scaling those along with this blend would spoil them, so the sum
    // goes to a run of its own.
    if (!clear) {
      target = run = XAnimTakeRun(pass, bufferPos);
      if (!target) return;
      runEnd = bufferPos + pass.boneCount;
    }
    XAnimCalc_r(pass, first, true, g_xAnimInfo[first].state.weight, true, runEnd, target);
    unsigned int c = second;
    // Stops at the first additive child. The loop further down treats it and all weighted siblings
    // after it as additive, so ordinary children must come first in the list.
    for (; c && !XAnimIsAdditiveInfo(anims, c); c = XAnimNextWeighted(g_xAnimInfo[c].nextSibling)) {
      XAnimCalc_r(pass, c, false, g_xAnimInfo[c].state.weight, true, runEnd, target);
    }
    additive = c;
    XAnimNormalize(pass, target, out, m, normalize);
  }
  if (!additive) return;
  // A run used for the ordinary children is free again once normalised into out, so it is used a
  // second time; one is taken here only if the blend worked in out.
  if (!run) {
    run = XAnimTakeRun(pass, bufferPos);
    if (!run) return;
    runEnd = bufferPos + pass.boneCount;
  }
  bool evaluated = false;
  for (unsigned int c = additive; c; c = XAnimNextWeighted(g_xAnimInfo[c].nextSibling)) {
    // The first additive child clears the run and later ones add to it, so their combined effect
    // is applied to out in one step.
    XAnimCalc_r(pass, c, !evaluated, g_xAnimInfo[c].state.weight, true, runEnd, run);
    evaluated = true;
  }
  if (evaluated) XAnimApplyAdditive(pass, run, out, m);
}

void XAnimCalc_r(const XAnimPass &pass, unsigned int infoIndex, bool clear, float weight, bool normalize, int bufferPos,
                 DObjAnimMat *out) {
  const XAnimInfo *info = &g_xAnimInfo[infoIndex];
  if (!XAnimInfoIsLeaf(info, pass.obj->animTree->animList)) {
    XAnimCalcBlend(pass, infoIndex, clear, weight, normalize, bufferPos, out);
    return;
  }
  XAnimCalcBuffer *buffer = pass.buffer;
  if (clear) XAnimZeroMats(out, buffer->skip, pass.boneCount);
  const uint8_t *map = reinterpret_cast<const uint8_t *>(SL_ConvertToString(info->boneMap));
  const int *mapBits = reinterpret_cast<const int *>(map);
  // The bone map is kept as a script string that begins with one bit per instance bone, followed
  // by a byte per clip bone. Marking its bones done keeps the model pose from overwriting them
  // later.
  for (int w = 0; w < DOBJ_BONE_WORDS; ++w) buffer->done[w] |= mapBits[w] & ~buffer->skip[w];
  XAnimCalcParts(info->animData.parts, map + XANIM_BONE_MAP_HEADER, out, info->state.time, weight, buffer->skip,
                 pass.boneCount);
}

}  // namespace

// The void pointer must be an XAnimCalcBuffer whose skip and done bits are already filled in: the
// pass reads skip and only adds to done. The matrices need no clearing, as each run is cleared on
// first use.
void XAnimCalc(const DObj *obj, unsigned int infoIndex, bool clear, float weight, bool normalize, void *buffer,
               int bufferPos, DObjAnimMat *out) {
  const XAnimPass pass{obj, static_cast<XAnimCalcBuffer *>(buffer), obj->boneCount};
  XAnimCalc_r(pass, infoIndex, clear, weight, normalize, bufferPos, out);
}

void XAnimSetCalcFourWide(bool fourWide) { calcFourWide = fourWide; }

void DObjCalcAnim(DObj *obj, const int *partBits) {
  XAnimCalcBuffer buffer;
  DObjSkeleton &skel = obj->skeleton;
  uint32_t all = ~0u;
  for (int w = 0; w < DOBJ_BONE_WORDS; ++w) {
    // Leaves out bones not asked for and bones already computed. In four bits, a request of 0110
    // with 0010 already set gives 1011, so only bone 2 is worked on.
    buffer.done[w] = buffer.skip[w] = ~partBits[w] | skel.localSetBits[w];
    all &= static_cast<uint32_t>(buffer.done[w]);
  }
  if (all == ~0u) return;
  // Marked before the work is done; the bits hold true on return because a requested bone gets
  // either its clip result or its model pose.
  for (int w = 0; w < DOBJ_BONE_WORDS; ++w) skel.localSetBits[w] |= partBits[w];
  if (obj->animTree && obj->animTree->rootInfo) {
    // Set after done was filled, so map entries with this number are ignored by the leaves while
    // done keeps its own answer for that bone.
    DObjSetBit(buffer.skip, XANIM_MISSING_BONE);
    XAnimCalc(obj, obj->animTree->rootInfo, true, 1.0f, false, &buffer, 0, skel.boneMatrices);
  }
  // Counts through all models in order, so a bone's instance number is the bone counts of the
  // earlier models plus j. It must advance for done bones too.
  int bone = 0;
  for (int m = 0; m < obj->modelCount; ++m) {
    const XModel *model = DObjGetModel(obj, m);
    for (int j = 0; j < model->boneCount; ++j, ++bone) {
      if (DObjBitIsSet(buffer.done, bone)) continue;
      DObjAnimMat &mat = skel.boneMatrices[bone];
      // Root bones have no entry in the model's rotations, hence the identity here and the shifted
      // index below.
      if (j < model->rootBoneCount) {
        _mm_storeu_ps(mat.quat, _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f));
      } else {
        // The model's four 16-bit components, each turned into a float and scaled as one at a time
        // would be (both steps are exact lane by lane).
        const __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(model->rotations[j - model->rootBoneCount]));
        // Each 16-bit value is doubled into both halves of a 32-bit lane, and the arithmetic shift
        // then leaves it with its sign: 0xFFFE becomes 0xFFFEFFFE and then -2.
        const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(q, q), 16);
        _mm_storeu_ps(mat.quat, _mm_mul_ps(_mm_cvtepi32_ps(wide), _mm_set1_ps(XANIM_KEY_SCALE)));
      }
      // trans and transWeight: the bone's second four floats.
      _mm_storeu_ps(mat.trans, _mm_setzero_ps());
    }
  }
}
