// Hit traces against animated model instances: the bones a trace needs, the hit-box trace that
// ranks the boxes it enters by the caller's hit-location priorities, and the geometry trace through
// the models' collision surfaces. Segments are in the instance's model space. Main thread only.
#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "collision/collision.h"
#include "core/ar_math.h"
#include "models/xanim_local.h"

namespace {

constexpr int LOWEST_HIT_PRIORITY = 2;  // 0: never hit, 1: the parent's class
constexpr int INHERIT_PRIORITY = 1;
constexpr int HIT_LOCATION_CLASSES = 19;  // the priority maps' length

// The bone's model, its index inside it and the model's first bone, walking the models in order.
struct BoneWalk {
  int model;
  int local;
  int start;
};

struct BoxEntry {
  float fraction;
  int axis;
  float sign;
};

// The line from start to end (local to the bone's frame) against the bone's box: false when it
// misses before the limit; startInside/endInside tell where the ends lie.
bool DObjTraceBox(const float *localStart, const float *localEnd, const float bounds[2][3], float limit,
                  BoxEntry *entry, bool *startInside, bool *endInside) {
  float enter = 0.0f;
  float exit = limit;
  *startInside = true;
  *endInside = true;
  entry->axis = 0;
  entry->sign = -1.0f;
  for (int side = 0; side < 2; ++side) {
    const float sign = side ? 1.0f : -1.0f;
    for (int axis = 0; axis < 3; ++axis) {
      const float d1 = (localStart[axis] - bounds[side][axis]) * sign;
      const float d2 = (localEnd[axis] - bounds[side][axis]) * sign;
      if (d1 > 0.0f) {
        if (d2 > 0.0f) return false;
        if (d1 > enter * (d1 - d2)) {
          enter = d1 / (d1 - d2);
          entry->axis = axis;
          entry->sign = sign;
          if (enter >= exit) return false;
        }
        *startInside = false;
      } else if (d2 > 0.0f) {
        if (d1 > exit * (d1 - d2)) {
          exit = d1 / (d1 - d2);
          if (enter >= exit) return false;
        }
        *endInside = false;
      }
    }
  }
  entry->fraction = enter;
  return true;
}

void DObjSetHit(DObjTraceResult *result, int modelIndex, const XModel *model, int local, int partClass) {
  result->modelIndex = static_cast<uint16_t>(modelIndex);
  result->partName = model->boneNames[local];
  result->partGroup = static_cast<uint16_t>(partClass);
}

// The bones a hit-box trace needs depend on the instance's models, their parents and the models it
// ignores, all fixed when it is made, and on its hidden parts: kept per pooled instance, as every
// bullet that comes near a player asks for them again.
struct HitBoneBits {
  const uint8_t *modelBlock;  // null: not worked out since the instance was made
  uint32_t ignoreCollisionBits;
  uint8_t modelCount;
  int hiddenPartBits[DOBJ_BONE_WORDS];
  int partBits[DOBJ_BONE_WORDS];
};
HitBoneBits hitBoneBits[DOBJ_POOL_SIZE];

// What an instance's hit-box lists are worked out from: its models and their parent bones, the
// bytes of its model list (a model pointer and a parent byte each). A player's instance is made
// again at every change of his upper body's animation, in another pool slot, with the same list:
// what was worked out for the old one holds for the new. Lists of more models are not kept so.
constexpr int HIT_KEY_MODELS = 4;
constexpr int HIT_KEY_MODEL_BYTES = 5;
struct HitModelKey {
  uint8_t count;  // 0: none
  uint8_t block[HIT_KEY_MODELS * HIT_KEY_MODEL_BYTES];
};
static_assert(sizeof(XModel *) + 1 == HIT_KEY_MODEL_BYTES, "a model list entry is a pointer and a parent byte");

bool HitModelKeyMatches(const HitModelKey &key, const DObj *obj) {
  return key.count && key.count == obj->modelCount &&
         memcmp(key.block, obj->modelBlock, static_cast<size_t>(HIT_KEY_MODEL_BYTES * key.count)) == 0;
}

void HitModelKeySet(HitModelKey &key, const DObj *obj) {
  key.count = obj->modelBlock && obj->modelCount <= HIT_KEY_MODELS ? obj->modelCount : 0;
  if (key.count) memcpy(key.block, obj->modelBlock, static_cast<size_t>(HIT_KEY_MODEL_BYTES * key.count));
}

bool HitBoneBitsHold(const HitBoneBits &kept, const DObj *obj) {
  return kept.modelBlock && kept.modelBlock == obj->modelBlock && kept.modelCount == obj->modelCount &&
         kept.ignoreCollisionBits == obj->ignoreCollisionBits &&
         memcmp(kept.hiddenPartBits, obj->hiddenPartBits, sizeof(kept.hiddenPartBits)) == 0;
}

HitBoneBits *PooledHitBoneBits(const DObj *obj) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(obj) - reinterpret_cast<uintptr_t>(objBuf);
  const uintptr_t slot = at / sizeof(DObj);
  return at % sizeof(DObj) == 0 && slot < DOBJ_POOL_SIZE ? &hitBoneBits[slot] : nullptr;
}

// The centre of a bone's hit sphere: its offset through the bone's matrix, whose axes are kept for
// the box test.
[[gnu::always_inline]] inline void HitSphereCentre(const DObjAnimMat &mat, const XBoneInfo *info, float *c,
                                                   float (*axis)[3]) {
  ConvertQuatToMat(&mat, axis);
  for (int i = 0; i < 3; ++i) {
    c[i] = mat.trans[i] + info->offset[0] * axis[0][i] + info->offset[1] * axis[1][i] + info->offset[2] * axis[2][i];
  }
}

// HitSphereCentre four components at a time, to the bit: a posed skeleton's spheres are worked
// out once for all of a frame's bullets, every tested bone's.
[[gnu::always_inline]] inline void HitSphereCentreFourWide(const DObjAnimMat &mat, const XBoneInfo *info, float *c,
                                                           float (*axis)[3]) {
  __m128 rows[3];
  DObjQuatAxesFourWide(_mm_loadu_ps(mat.quat), mat.transWeight, rows);
  // Row by row, each store's fourth lane overwritten by the next row's first.
  _mm_storeu_ps(axis[0], rows[0]);
  _mm_storeu_ps(axis[1], rows[1]);
  DObjStoreThree(axis[2], rows[2]);
  DObjStoreThree(c, DObjThroughAxes(_mm_loadu_ps(mat.trans), _mm_loadu_ps(info->offset), rows));
}

// A point in the bone's own frame, from the bone's axes and translation: the same sums as
// LocalInvMatrixTransformVectorQuatTrans, so that a kept axis gives its bits.
[[gnu::always_inline]] inline void HitBoneLocalPoint(const float *in, const float (*axis)[3], const float *trans,
                                                     float *out) {
  const float d[3] = {in[0] - trans[0], in[1] - trans[1], in[2] - trans[2]};
  for (int i = 0; i < 3; ++i) out[i] = d[0] * axis[i][0] + d[1] * axis[i][1] + d[2] * axis[i][2];
}

// A bone the hit-box trace tests, with its model and its index there.
struct HitBoneRef {
  const XModel *model;
  uint8_t bone;
  uint8_t modelIndex;
  uint8_t local;
};

// Whether a bone is one the hit-box trace tests (whatever the priorities say).
bool HitSphereTested(const DObj *obj, const XModel *model, bool ignored, int j, int bone) {
  return !ignored && model->boneInfo && model->boneInfo[j].radiusSquared != 0.0f &&
         !DObjBitIsSet(obj->hiddenPartBits, bone);
}

// The bones the hit-box trace tests, in bone order; their count.
int DObjTestedBones(const DObj *obj, HitBoneRef *out) {
  int count = 0;
  int bone = 0;
  for (int m = 0; m < obj->modelCount; ++m) {
    const XModel *model = DObjGetModel(obj, m);
    const bool ignored = DObjIgnoreCollision(obj, m);
    for (int j = 0; j < model->boneCount; ++j, ++bone) {
      if (!HitSphereTested(obj, model, ignored, j, bone)) continue;
      out[count++] = {model, static_cast<uint8_t>(bone), static_cast<uint8_t>(m), static_cast<uint8_t>(j)};
    }
  }
  return count;
}

// The hit-location class every bone reports and the priority it is tested at for a priority map,
// settled in bone order so that a bone of priority 1 takes what its parent or duplicate source
// settled. Every bone is settled, tested or not: later bones inherit from any of them.
void DObjSettleClasses(const DObj *obj, const unsigned char *priorityMap, uint8_t *classes, uint8_t *priorities) {
  const uint8_t *pair = DObjGetDuplicateParts(obj) + 16;
  int bone = 0;
  for (int m = 0; m < obj->modelCount; ++m) {
    const XModel *model = DObjGetModel(obj, m);
    const uint8_t modelParent = DObjGetModelParentBone(obj, m);
    for (int j = 0; j < model->boneCount; ++j, ++bone) {
      // A model file may class a bone past the maps' end: such a bone is of class 0.
      int partClass = model->partClasses ? model->partClasses[j] : 0;
      if (partClass >= HIT_LOCATION_CLASSES) partClass = 0;
      int p = priorityMap[partClass];
      if (pair[0] && pair[0] - 1 == bone) {
        if (p == INHERIT_PRIORITY) {
          partClass = classes[pair[1] - 1];
          p = priorityMap[partClass];
        }
        pair += 2;
      } else if (p == INHERIT_PRIORITY) {
        if (j < model->rootBoneCount) {
          partClass = modelParent == DOBJ_NO_PARENT ? 0 : classes[modelParent];
        } else {
          partClass = classes[bone - model->parentOffsets[j - model->rootBoneCount]];
        }
        p = priorityMap[partClass];
      }
      classes[bone] = static_cast<uint8_t>(partClass);
      priorities[bone] = static_cast<uint8_t>(p);
    }
  }
}

// The hit spheres of a posed instance, kept for its skeleton of the frame: every bullet that comes
// near a player in a frame meets the same pose, so the spheres' centres are worked out once, with
// one sphere around them all that a bullet passing the player by misses. A skeleton's bones, once
// posed, stay as they are until the next frame's skeleton (a new time stamp or new memory), so the
// entry holds while both match, and while the hidden bones and ignored models it left out do.
// Direct-mapped (see HitSpheresOf): a player's entry is met again within the frame.
constexpr int HIT_SPHERE_ENTRIES = 64;
struct HitSpheres {
  const DObjAnimMat *mats;  // null: empty
  int timeStamp;
  int slot;
  uint32_t ignoreCollisionBits;
  int hiddenPartBits[DOBJ_BONE_WORDS];
  float bodyCentre[3];
  float bodyRadius;
  // The body sphere's centre in the world for the placement last asked about: a player is met by
  // many bullets in a frame at the same place (anti-lag moves him, hence the placement's key).
  bool placed;
  float placedOrigin[3];
  float placedAngles[3];
  float worldCentre[3];
  // The instance the bone list and the classes were worked out for: they hold, whatever the pose,
  // while it keeps its models (an instance made again is forgotten) and, for the list, its hidden
  // bones and ignored models.
  const uint8_t *modelBlock;  // null: neither holds by the instance
  uint8_t modelCount;
  HitModelKey key;  // both hold too for an instance of the same model list
  // The classes and priorities of the last priority map asked about: a frame's bullets mostly come
  // with one or two maps.
  bool settled;
  unsigned char settledMap[HIT_LOCATION_CLASSES];
  uint8_t classes[DOBJ_MAX_BONES];
  uint8_t priorities[DOBJ_MAX_BONES];
  int testedCount;
  HitBoneRef tested[DOBJ_MAX_BONES];
  // The tested bones' sphere centres and squared radii by their place in `tested`, four to a
  // load, for the sphere test of four bones at once.
  alignas(16) float laneX[DOBJ_MAX_BONES];
  alignas(16) float laneY[DOBJ_MAX_BONES];
  alignas(16) float laneZ[DOBJ_MAX_BONES];
  alignas(16) float laneRadiusSq[DOBJ_MAX_BONES];
  float centre[DOBJ_MAX_BONES][3];
  float axis[DOBJ_MAX_BONES][3][3];
};
HitSpheres hitSpheres[HIT_SPHERE_ENTRIES];

// The entry of an instance: a player's (entities 0 to 63) is his own, so that the players' pool
// slots, which change whenever his instance is made again, never share one; any other instance
// takes its slot's.
int HitEntryIndex(const DObj *obj, int slot) {
  const int entity = obj->entityNumber - 1;
  return entity >= 0 && entity < HIT_SPHERE_ENTRIES ? entity : slot % HIT_SPHERE_ENTRIES;
}

HitSpheres &HitSpheresOf(const DObj *obj, int slot) { return hitSpheres[HitEntryIndex(obj, slot)]; }

// The bones a hit-box trace needs, by the entry of HitEntryIndex and the model list: those of an
// instance made again with the same list, its hidden bones and ignored models, are taken from here.
struct HitPartBits {
  HitModelKey key;
  uint32_t ignoreCollisionBits;
  int hiddenPartBits[DOBJ_BONE_WORDS];
  int partBits[DOBJ_BONE_WORDS];
};
HitPartBits hitPartBits[HIT_SPHERE_ENTRIES];

// Whether the entry holds the spheres of the instance's skeleton as it is now.
bool HitSpheresHold(const HitSpheres &e, const DObj *obj, int slot) {
  const DObjSkeleton &skel = obj->skeleton;
  return e.mats == skel.boneMatrices && e.timeStamp == skel.timeStamp && e.slot == slot &&
         e.ignoreCollisionBits == obj->ignoreCollisionBits &&
         memcmp(e.hiddenPartBits, obj->hiddenPartBits, sizeof(e.hiddenPartBits)) == 0;
}

// The kept spheres of the instance's skeleton, worked out when missing; null when the instance is
// not pooled or a bone the trace tests is not posed (then the trace works each one out itself).
HitSpheres *DObjHitSpheres(const DObj *obj) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(obj) - reinterpret_cast<uintptr_t>(objBuf);
  const int slot = static_cast<int>(at / sizeof(DObj));
  if (at % sizeof(DObj) != 0 || at / sizeof(DObj) >= DOBJ_POOL_SIZE) return nullptr;
  HitSpheres &e = HitSpheresOf(obj, slot);
  const DObjSkeleton &skel = obj->skeleton;
  if (HitSpheresHold(e, obj, slot)) return &e;
  e.mats = nullptr;
  const bool sameInstance =
      (e.modelBlock && e.modelBlock == obj->modelBlock && e.modelCount == obj->modelCount && e.slot == slot) ||
      HitModelKeyMatches(e.key, obj);
  if (!sameInstance) e.settled = false;
  if (!sameInstance || e.ignoreCollisionBits != obj->ignoreCollisionBits ||
      memcmp(e.hiddenPartBits, obj->hiddenPartBits, sizeof(e.hiddenPartBits)) != 0) {
    e.testedCount = DObjTestedBones(obj, e.tested);
  }
  e.slot = slot;
  e.modelBlock = obj->modelBlock;
  e.modelCount = obj->modelCount;
  HitModelKeySet(e.key, obj);
  e.ignoreCollisionBits = obj->ignoreCollisionBits;
  memcpy(e.hiddenPartBits, obj->hiddenPartBits, sizeof(e.hiddenPartBits));
  // The centres' box on three lanes (the fourth is whatever follows a centre, and is not used):
  // _mm_min_ps and _mm_max_ps are the compares `lo < c ? lo : c` and `hi > c ? hi : c`.
  __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
  for (int t = 0; t < e.testedCount; ++t) {
    const HitBoneRef &ref = e.tested[t];
    if (!DObjBitIsSet(skel.computedBits, ref.bone)) return nullptr;
    float *c = e.centre[ref.bone];
    HitSphereCentreFourWide(skel.boneMatrices[ref.bone], &ref.model->boneInfo[ref.local], c, e.axis[ref.bone]);
    e.laneX[t] = c[0];
    e.laneY[t] = c[1];
    e.laneZ[t] = c[2];
    e.laneRadiusSq[t] = ref.model->boneInfo[ref.local].radiusSquared;
    const __m128 at = _mm_loadu_ps(c);
    lo = t ? _mm_min_ps(lo, at) : at;
    hi = t ? _mm_max_ps(hi, at) : at;
  }
  // The sphere around them all: from the middle of the centres' box, the farthest centre plus its
  // radius, four bones' reaches at a time. With no sphere to test, a negative radius asks for no
  // test; a NaN reach is kept (no test is made against it) whatever bones follow it.
  float middle[4];
  _mm_storeu_ps(middle, _mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(lo, hi)));
  memcpy(e.bodyCentre, middle, sizeof(e.bodyCentre));
  float radius = -1.0f;
  const __m128 mx = _mm_set1_ps(middle[0]), my = _mm_set1_ps(middle[1]), mz = _mm_set1_ps(middle[2]);
  for (int t = 0; t < e.testedCount; t += 4) {
    const __m128 vx = _mm_sub_ps(_mm_load_ps(&e.laneX[t]), mx);
    const __m128 vy = _mm_sub_ps(_mm_load_ps(&e.laneY[t]), my);
    const __m128 vz = _mm_sub_ps(_mm_load_ps(&e.laneZ[t]), mz);
    const __m128 distSq = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, vx), _mm_mul_ps(vy, vy)), _mm_mul_ps(vz, vz));
    float reach[4];
    _mm_storeu_ps(reach, _mm_add_ps(_mm_sqrt_ps(distSq), _mm_sqrt_ps(_mm_load_ps(&e.laneRadiusSq[t]))));
    for (int i = 0; i < 4 && t + i < e.testedCount; ++i) {
      if (!(reach[i] <= radius) && radius == radius) radius = reach[i];
    }
  }
  e.bodyRadius = radius;
  e.placed = false;
  e.mats = skel.boneMatrices;
  e.timeStamp = skel.timeStamp;
  return &e;
}

// The tested bones of [first, first + 32) whose sphere the segment may reach, as bits (bit i: bone
// first + i): the sphere test of the trace's bone loop, four bones at a time, with the same
// operations in the same order lane by lane, so that a bone left out is one the loop would pass by
// (its r <= 0) and every other one is kept, a NaN included. Each lane's nearest point along the
// segment and its r are kept in `near` and `reach` (lane i: bone first + i), the bits of the loop's
// own u and r, so that the loop does not work them out again for the bones it visits.
uint32_t DObjSphereCandidates(const HitSpheres &e, int first, const float *start, const float *d, float lenSq,
                              float *near, float *reach) {
  const int count = e.testedCount - first < 32 ? e.testedCount - first : 32;
  const __m128 s0 = _mm_set1_ps(start[0]), s1 = _mm_set1_ps(start[1]), s2 = _mm_set1_ps(start[2]);
  const __m128 d0 = _mm_set1_ps(d[0]), d1 = _mm_set1_ps(d[1]), d2 = _mm_set1_ps(d[2]);
  const __m128 len = _mm_set1_ps(lenSq), zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const __m128 sign = _mm_set1_ps(-0.0f);
  uint32_t bits = 0;
  for (int t = 0; t < count; t += 4) {
    const int at = first + t;
    const __m128 sc0 = _mm_sub_ps(s0, _mm_load_ps(&e.laneX[at]));
    const __m128 sc1 = _mm_sub_ps(s1, _mm_load_ps(&e.laneY[at]));
    const __m128 sc2 = _mm_sub_ps(s2, _mm_load_ps(&e.laneZ[at]));
    const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(d0, sc0), _mm_mul_ps(d1, sc1)), _mm_mul_ps(d2, sc2));
    __m128 u = _mm_div_ps(_mm_xor_ps(dot, sign), len);
    // u < 0 ? 0 : (u > 1 ? 1 : u), a NaN kept as it is.
    const __m128 above = _mm_cmpgt_ps(u, one);
    u = _mm_or_ps(_mm_andnot_ps(above, u), _mm_and_ps(above, one));
    u = _mm_andnot_ps(_mm_cmplt_ps(u, zero), u);
    const __m128 n0 = _mm_add_ps(sc0, _mm_mul_ps(u, d0));
    const __m128 n1 = _mm_add_ps(sc1, _mm_mul_ps(u, d1));
    const __m128 n2 = _mm_add_ps(sc2, _mm_mul_ps(u, d2));
    const __m128 distSq = _mm_add_ps(_mm_add_ps(_mm_mul_ps(n0, n0), _mm_mul_ps(n1, n1)), _mm_mul_ps(n2, n2));
    const __m128 r = _mm_sub_ps(_mm_load_ps(&e.laneRadiusSq[at]), distSq);
    _mm_store_ps(&near[t], u);
    _mm_store_ps(&reach[t], r);
    bits |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpnle_ps(r, zero))) << t;
  }
  // Lanes past the last tested bone hold whatever an earlier skeleton left there.
  return count < 32 ? bits & ((1u << count) - 1u) : bits;
}

}  // namespace

bool DObjSegmentPartMissesSphere(const float *start, const float *d, const float *centre, float radius, float fraction) {
  if (!(radius >= 0.0f)) return false;
  // The part of the segment a hit can still lie on: a fraction of 1 or more (or a NaN) is all of it.
  const float upTo = fraction < 1.0f ? fraction : 1.0f;
  const float lenSq = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const float sc[3] = {start[0] - centre[0], start[1] - centre[1], start[2] - centre[2]};
  float u = -(d[0] * sc[0] + d[1] * sc[1] + d[2] * sc[2]) / lenSq;
  u = u < 0.0f ? 0.0f : (u > upTo ? upTo : u);
  const float n[3] = {sc[0] + u * d[0], sc[1] + u * d[1], sc[2] + u * d[2]};
  const float distSq = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  // The bone tests this stands for round too: a margin far above a few units in the last place of
  // the largest value either works with keeps the answer on their side (and any rounding of u
  // only makes the distance found here longer than the true one by far less). A box beyond the
  // part's end by that margin is entered at a fraction past it by far more than a box test's own
  // rounding. A NaN or an overflow answers false: the bone tests decide those.
  float scale = radius;
  for (int i = 0; i < 3; ++i) scale += std::fabs(start[i]) + std::fabs(d[i]) + std::fabs(centre[i]);
  const float limit = radius * 1.00001f + 1e-5f * scale + 1e-4f;
  return distSq > limit * limit && distSq <= 3.0e38f;
}

bool DObjSegmentMissesSphere(const float *start, const float *d, const float *centre, float radius) {
  return DObjSegmentPartMissesSphere(start, d, centre, radius, 1.0f);
}

bool DObjPosedHitBoxesMiss(const DObj *obj, int timeStamp, const float *origin, const float *angles,
                           const float *start, const float *end, float fraction, bool *posed) {
  if (posed) *posed = false;
  const uintptr_t at = reinterpret_cast<uintptr_t>(obj) - reinterpret_cast<uintptr_t>(objBuf);
  if (at % sizeof(DObj) != 0 || at / sizeof(DObj) >= DOBJ_POOL_SIZE) return false;
  const int slot = static_cast<int>(at / sizeof(DObj));
  HitSpheres &e = HitSpheresOf(obj, slot);
  // Only an instance whose skeleton of this frame holds every bone the hit-box trace would pose
  // (the kept bones of its last trace, still its own) is passed by: posing it would do nothing.
  const DObjSkeleton &skel = obj->skeleton;
  if (skel.timeStamp != timeStamp || !skel.boneMatrices || !HitSpheresHold(e, obj, slot)) return false;
  const HitBoneBits &bones = hitBoneBits[slot];
  if (!HitBoneBitsHold(bones, obj)) return false;
  for (int w = 0; w < DOBJ_BONE_WORDS; ++w) {
    if (bones.partBits[w] & ~skel.computedBits[w]) return false;
  }
  if (posed) *posed = true;
  if (!e.placed || memcmp(e.placedOrigin, origin, sizeof(e.placedOrigin)) != 0 ||
      memcmp(e.placedAngles, angles, sizeof(e.placedAngles)) != 0) {
    // The frame a hit-box trace brings its segment into: the axis of the angles at the origin.
    vec3_t axis[3];
    AnglesToAxis(angles, axis);
    for (int i = 0; i < 3; ++i) {
      e.worldCentre[i] = origin[i] + e.bodyCentre[0] * axis[0][i] + e.bodyCentre[1] * axis[1][i] +
                         e.bodyCentre[2] * axis[2][i];
    }
    memcpy(e.placedOrigin, origin, sizeof(e.placedOrigin));
    memcpy(e.placedAngles, angles, sizeof(e.placedAngles));
    e.placed = true;
  }
  // The margin of the sphere test grows with the values it works with, far above what moving the
  // centre instead of the segment rounds differently.
  const float d[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
  return DObjSegmentPartMissesSphere(start, d, e.worldCentre, e.bodyRadius, fraction);
}

void DObjForgetTracelinePartBits(const DObj *obj) {
  HitBoneBits *kept = PooledHitBoneBits(obj);
  if (!kept) return;
  kept->modelBlock = nullptr;
  // The entity the slot last served may not be the one it is made for now: every entry is looked at.
  for (HitSpheres &e : hitSpheres) {
    if (e.slot != kept - hitBoneBits) continue;
    e.mats = nullptr;
    e.modelBlock = nullptr;
  }
}

void DObjForgetAllTracelineBits() {
  for (HitBoneBits &kept : hitBoneBits) kept.modelBlock = nullptr;
  for (HitSpheres &e : hitSpheres) {
    e.mats = nullptr;
    e.modelBlock = nullptr;
    e.key.count = 0;
  }
  for (HitPartBits &shared : hitPartBits) shared.key.count = 0;
}

void DObjTracelinePartBits(const DObj *obj, int *partBits) {
  HitBoneBits *kept = PooledHitBoneBits(obj);
  if (kept && HitBoneBitsHold(*kept, obj)) {
    memcpy(partBits, kept->partBits, sizeof(kept->partBits));
    return;
  }
  HitPartBits *shared = kept ? &hitPartBits[HitEntryIndex(obj, static_cast<int>(kept - hitBoneBits))] : nullptr;
  if (shared && HitModelKeyMatches(shared->key, obj) && shared->ignoreCollisionBits == obj->ignoreCollisionBits &&
      memcmp(shared->hiddenPartBits, obj->hiddenPartBits, sizeof(shared->hiddenPartBits)) == 0) {
    memcpy(partBits, shared->partBits, sizeof(shared->partBits));
  } else {
    memset(partBits, 0, sizeof(int) * DOBJ_BONE_WORDS);
    int bone = 0;
    for (int m = 0; m < obj->modelCount; ++m) {
      const XModel *model = DObjGetModel(obj, m);
      const bool ignored = DObjIgnoreCollision(obj, m);
      for (int j = 0; j < model->boneCount; ++j, ++bone) {
        if (HitSphereTested(obj, model, ignored, j, bone)) DObjSetBit(partBits, bone);
      }
    }
    DObjCompleteHierarchyBits(obj, partBits);
    if (shared) {
      HitModelKeySet(shared->key, obj);
      shared->ignoreCollisionBits = obj->ignoreCollisionBits;
      memcpy(shared->hiddenPartBits, obj->hiddenPartBits, sizeof(shared->hiddenPartBits));
      memcpy(shared->partBits, partBits, sizeof(shared->partBits));
    }
  }
  if (!kept) return;
  kept->modelBlock = obj->modelBlock;
  kept->modelCount = obj->modelCount;
  kept->ignoreCollisionBits = obj->ignoreCollisionBits;
  memcpy(kept->hiddenPartBits, obj->hiddenPartBits, sizeof(kept->hiddenPartBits));
  memcpy(kept->partBits, partBits, sizeof(kept->partBits));
}

void DObjGeomTracelinePartBits(const DObj *obj, int contentmask, int *partBits) {
  memset(partBits, 0, sizeof(int) * DOBJ_BONE_WORDS);
  int start = 0;
  for (int m = 0; m < obj->modelCount; ++m) {
    const XModel *model = DObjGetModel(obj, m);
    XModelTraceLineAnimatedPartBits(obj, m, start, contentmask, partBits);
    start += model->boneCount;
  }
  DObjCompleteHierarchyBits(obj, partBits);
}

void DObjTraceline(DObj *obj, const float *start, const float *end, const unsigned char *priorityMap,
                   DObjTraceResult *result, bool bodyMet) {
  result->surfaceFlags = 0;
  result->normal[0] = result->normal[1] = result->normal[2] = 0.0f;
  result->modelIndex = 0;
  result->partName = 0;
  result->partGroup = 0;
  const float entryFraction = result->fraction;
  const float d[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
  const float lenSq = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const DObjAnimMat *mats = obj->skeleton.boneMatrices;
  if (lenSq == 0.0f || !mats || !obj->modelCount) return;
  // A bullet that passes the player by, or meets him only past what it hit already, misses every
  // bone's sphere before the fraction it came with: it leaves before the bones.
  HitSpheres *spheres = DObjHitSpheres(obj);
  if (spheres && !bodyMet &&
      DObjSegmentPartMissesSphere(start, d, spheres->bodyCentre, spheres->bodyRadius, entryFraction))
    return;

  // The classes, the bones to test and their spheres: kept for the skeleton, or worked out here.
  uint8_t ownClasses[DOBJ_MAX_BONES], ownPriorities[DOBJ_MAX_BONES];
  HitBoneRef ownTested[DOBJ_MAX_BONES];
  const uint8_t *classes = ownClasses, *priorities = ownPriorities;
  const HitBoneRef *tested = ownTested;
  int testedCount;
  if (spheres) {
    if (!spheres->settled || memcmp(spheres->settledMap, priorityMap, HIT_LOCATION_CLASSES) != 0) {
      DObjSettleClasses(obj, priorityMap, spheres->classes, spheres->priorities);
      memcpy(spheres->settledMap, priorityMap, HIT_LOCATION_CLASSES);
      spheres->settled = true;
    }
    classes = spheres->classes;
    priorities = spheres->priorities;
    tested = spheres->tested;
    testedCount = spheres->testedCount;
  } else {
    DObjSettleClasses(obj, priorityMap, ownClasses, ownPriorities);
    testedCount = DObjTestedBones(obj, ownTested);
  }
  int bestPart = LOWEST_HIT_PRIORITY;
  int hitBone = -1;
  BoxEntry hitEntry{};
  // With kept spheres only the bones whose sphere the segment reaches are visited, 32 at a time.
  uint32_t candidates = 0;
  alignas(16) float nearLanes[32], reachLanes[32];
  for (int t = 0; t < testedCount; ++t) {
    if (spheres) {
      if (!(t & 31)) candidates = DObjSphereCandidates(*spheres, t, start, d, lenSq, nearLanes, reachLanes);
      if (!(candidates >> (t & 31))) {
        t |= 31;
        continue;
      }
      t += std::countr_zero(candidates >> (t & 31));
    }
    const HitBoneRef &ref = tested[t];
    const int bone = ref.bone;
    const int p = priorities[bone];
    if (p < bestPart) continue;
    const XBoneInfo *info = &ref.model->boneInfo[ref.local];
    const DObjAnimMat &mat = mats[bone];
    float own[3], ownAxis[3][3];
    const float(*axis)[3] = ownAxis;
    float u, r;
    if (spheres) {
      // A candidate's r > 0 or is a NaN, as the test below would find.
      axis = spheres->axis[bone];
      u = nearLanes[t & 31];
      r = reachLanes[t & 31];
    } else {
      HitSphereCentre(mat, info, own, ownAxis);
      const float sc[3] = {start[0] - own[0], start[1] - own[1], start[2] - own[2]};
      u = -(d[0] * sc[0] + d[1] * sc[1] + d[2] * sc[2]) / lenSq;
      u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
      const float nearest[3] = {sc[0] + u * d[0], sc[1] + u * d[1], sc[2] + u * d[2]};
      r = info->radiusSquared - (nearest[0] * nearest[0] + nearest[1] * nearest[1] + nearest[2] * nearest[2]);
      if (r <= 0.0f) continue;
    }
    if (p == bestPart && u - std::sqrt(r / lenSq) >= result->fraction) continue;

    float localStart[3], localEnd[3];
    HitBoneLocalPoint(start, axis, mat.trans, localStart);
    HitBoneLocalPoint(end, axis, mat.trans, localEnd);
    const float limit = p == bestPart ? result->fraction : entryFraction;
    BoxEntry entry;
    bool startInside, endInside;
    if (!DObjTraceBox(localStart, localEnd, info->bounds, limit, &entry, &startInside, &endInside)) continue;
    if (startInside) {
      if (!endInside || d[0] * start[0] + d[1] * start[1] >= 0.0f) continue;
      result->fraction = 0.0f;
      DObjSetHit(result, ref.modelIndex, ref.model, ref.local, classes[bone]);
      float flat[2] = {start[0], start[1]};
      Vec2Normalize(flat);
      result->normal[0] = flat[0];
      result->normal[1] = flat[1];
      result->normal[2] = 0.0f;
      return;
    }
    if (p == bestPart && entry.fraction >= result->fraction) continue;
    result->fraction = entry.fraction;
    DObjSetHit(result, ref.modelIndex, ref.model, ref.local, classes[bone]);
    bestPart = p;
    hitBone = bone;
    hitEntry = entry;
  }
  if (hitBone < 0) return;
  float ownAxis[3][3];
  const float(*axis)[3] = ownAxis;
  if (spheres) {
    axis = spheres->axis[hitBone];
  } else {
    ConvertQuatToMat(&mats[hitBone], ownAxis);
  }
  for (int i = 0; i < 3; ++i) result->normal[i] = hitEntry.sign * axis[hitEntry.axis][i];
}

void DObjGeomTraceline(DObj *obj, const float *start, const float *end, int contentmask, DObjTraceResult *result) {
  result->modelIndex = 0;
  result->partName = 0;
  result->partGroup = 0;
  trace_t local{};
  local.fraction = result->fraction;
  const DObjAnimMat *mats = obj->skeleton.boneMatrices;
  if (mats) {
    int first = 0;
    for (int m = 0; m < obj->modelCount; ++m) {
      const XModel *model = DObjGetModel(obj, m);
      const int hit = XModelTraceLineAnimated(obj, m, first, &local, mats + first, start, end, contentmask);
      if (hit >= 0) {
        result->modelIndex = static_cast<uint16_t>(m);
        result->partName = model->boneNames[hit];
      }
      first += model->boneCount;
    }
  }
  result->fraction = local.fraction;
  result->surfaceFlags = local.surfaceFlags;
  for (int i = 0; i < 3; ++i) result->normal[i] = local.normal[i];
}
