// Skeleton calculation: the per-frame skeleton state of an instance, bone controller writes, the
// composition of the requested bones into model space (each at most once per frame), the ancestor
// masks and the conversions of a bone matrix. The animation pass supplies the local transforms.
// Main thread only.
#include <bit>
#include <cmath>
#include <cstring>

#include "models/xanim_local.h"

namespace {

constexpr unsigned int DOBJ_TAG_LIMIT = 254;  // bone indexes 254 and 255 mean "no bone"
constexpr float DOBJ_HALF_ANGLE = 0.0087266462599716f;  // pi / 360

struct DObjSkelModel {
  const XModel *model;
  int start;
  uint8_t parent;
};

// Sets transWeight to 2 / |q|², which lets ConvertQuatToMat build a pure rotation from a
// quaternion of any length, so composed rotations never need normalising. For (0, 0, 2, 2), lenSq
// is 8 and the weight 0.25; the zz term is then 0.25 * 2 * 2 = 1 and axis[0] comes out as (0, 1,
// 0), a quarter turn.
void DObjFinishBone(DObjAnimMat &mat) {
  const float lenSq = mat.quat[0] * mat.quat[0] + mat.quat[1] * mat.quat[1] + mat.quat[2] * mat.quat[2] +
                      mat.quat[3] * mat.quat[3];
  // A zero quaternion has no direction and would divide by zero, so it becomes the identity with
  // the weight that belongs to length 1.
  if (lenSq == 0.0f) {
    mat.quat[0] = mat.quat[1] = mat.quat[2] = 0.0f;
    mat.quat[3] = 1.0f;
    mat.transWeight = 2.0f;
  } else {
    mat.transWeight = 2.0f / lenSq;
  }
}

// Bone b (local transform in *b, plus extra translation) composed with parent p in model space.
void DObjComposeBone(DObjAnimMat &b, const DObjAnimMat &p, const float *extraTrans, bool controlled,
                     const DObjAnimMat &bone0) {
  // Copied first because the last loop overwrites b.trans one component at a time while still
  // needing all three local values.
  float t[3] = {b.trans[0], b.trans[1], b.trans[2]};
  if (extraTrans) {
    for (int i = 0; i < 3; ++i) t[i] += extraTrans[i];
  }
  if (!controlled) {
    QuatMultiply(p.quat, b.quat, b.quat);
  } else {
    // A controller's rotation is given along bone 0's axes, not the parent's. r * b * conj(r)
    // carries it into model space, and multiplying it on the left of the parent's rotation applies
    // it after the parent. An unnormalised r only scales the result, which DObjFinishBone's weight
    // cancels.
    const float *r = bone0.quat;
    const float conj[4] = {-r[0], -r[1], -r[2], r[3]};
    float q[4];
    QuatMultiply(r, b.quat, q);
    QuatMultiply(q, conj, q);
    QuatMultiply(q, p.quat, b.quat);
  }
  DObjFinishBone(b);
  float axis[3][3];
  // Reads the parent's transWeight, so the parent must already be finished in model space;
  // DObjCalcSkel's order guarantees this for parents it has been asked to compute.
  ConvertQuatToMat(&p, axis);
  for (int i = 0; i < 3; ++i) b.trans[i] = p.trans[i] + t[0] * axis[0][i] + t[1] * axis[1][i] + t[2] * axis[2][i];
}

bool composeFourWide = true;

// QuatMultiply four components at a time: each lane sums the same four products in the same
// order, a subtracted product added negated (which rounds the same), so every bit is the same.
inline __m128 DObjQuatMultiply4(__m128 a, __m128 b) {
  // With b = (x, y, z, w), the rearrangements are b1 = (w, -z, y, -x), b2 = (z, w, -x, -y) and b3
  // = (-y, x, w, -z), to be scaled by a's x, y and z.
  const __m128 b1 = _mm_xor_ps(DObjLanes<3, 2, 1, 0>(b), DObjLaneSigns(0, 1, 0, 1));
  const __m128 b2 = _mm_xor_ps(DObjLanes<2, 3, 0, 1>(b), DObjLaneSigns(0, 0, 1, 1));
  const __m128 b3 = _mm_xor_ps(DObjLanes<1, 0, 3, 2>(b), DObjLaneSigns(1, 0, 0, 1));
  __m128 r = _mm_mul_ps(DObjLanes<3, 3, 3, 3>(a), b);
  r = _mm_add_ps(r, _mm_mul_ps(DObjLanes<0, 0, 0, 0>(a), b1));
  r = _mm_add_ps(r, _mm_mul_ps(DObjLanes<1, 1, 1, 1>(a), b2));
  return _mm_add_ps(r, _mm_mul_ps(DObjLanes<2, 2, 2, 2>(a), b3));
}

// A bone with no controller composed with its parent four components at a time, with the bits of
// DObjComposeBone: the rotation, DObjFinishBone's weight, the parent's axes, then the translation
// ((p + t0 * axis0) + t1 * axis1) + t2 * axis2.
void DObjComposeBoneFourWide(DObjAnimMat &b, const DObjAnimMat &p, const float *extraTrans) {
  __m128 t = _mm_loadu_ps(b.trans);  // lane 3, the weight, is not used
  // The load takes four floats, so extraTrans must be readable one float past its three
  // components; the fourth is discarded.
  if (extraTrans) t = _mm_add_ps(t, _mm_loadu_ps(extraTrans));
  const __m128 pq = _mm_loadu_ps(p.quat);
  __m128 q = DObjQuatMultiply4(pq, _mm_loadu_ps(b.quat));
  const __m128 squares = _mm_mul_ps(q, q);
  // Summed one lane at a time as ((x + y) + z) + w, the order DObjFinishBone uses; pairing the
  // lanes differently could round differently and break the bit-for-bit match.
  __m128 lenSq = _mm_add_ss(squares, DObjLanes<1, 1, 1, 1>(squares));
  lenSq = _mm_add_ss(lenSq, DObjLanes<2, 2, 2, 2>(squares));
  lenSq = _mm_add_ss(lenSq, DObjLanes<3, 3, 3, 3>(squares));
  float weight;
  if (_mm_cvtss_f32(lenSq) == 0.0f) {
    q = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
    weight = 2.0f;
  } else {
    weight = 2.0f / _mm_cvtss_f32(lenSq);
  }
  _mm_storeu_ps(b.quat, q);
  __m128 rows[3];
  DObjQuatAxesFourWide(pq, p.transWeight, rows);
  const __m128 trans = DObjThroughAxes(_mm_loadu_ps(p.trans), t, rows);
  // One store writes both translation and weight, which relies on transWeight directly following
  // trans in DObjAnimMat.
  _mm_storeu_ps(b.trans, DObjWithFourth(trans, _mm_set1_ps(weight)));
}

// A controlled bone (rare: a turned head or gun) takes the plain path.
void DObjComposeChosen(DObjAnimMat &b, const DObjAnimMat &p, const float *extraTrans, bool controlled,
                       const DObjAnimMat &bone0) {
  if (composeFourWide && !controlled) {
    DObjComposeBoneFourWide(b, p, extraTrans);
  } else {
    DObjComposeBone(b, p, extraTrans, controlled, bone0);
  }
}

// Calls f(bone) for every bone of bits in [from, to), in increasing order.
template <typename F>
void DObjForEachBit(const int *bits, int from, int to, F &&f) {
  // Bone 0 is the top bit of a word, so counting leading zeros yields the lowest bone first. For
  // the range [30, 34), words 0 and 1 are scanned, bones below 30 are skipped and the first set
  // bone from 34 on ends the walk.
  for (int w = from >> 5; w <= (to - 1) >> 5 && w < DOBJ_BONE_WORDS; ++w) {
    uint32_t word = static_cast<uint32_t>(bits[w]);
    while (word) {
      const int bit = std::countl_zero(word);
      const int bone = (w << 5) + bit;
      word &= ~(0x80000000u >> bit);
      if (bone < from) continue;
      if (bone >= to) return;
      f(bone);
    }
  }
}

// The bone a bone hangs from: duplicate source, parent, or its model's parent bone; -1 for none.
int DObjBoneUp(const DObj *obj, int bone, const uint8_t *dup) {
  if (DObjBitIsSet(reinterpret_cast<const int *>(dup), bone)) {
    // Pairs follow the 16-byte mask as (bone + 1, source + 1), which leaves 0 free to end the
    // list: the bytes 8, 4 say that bone 7 copies bone 3.
    for (const uint8_t *p = dup + 16; p[0]; p += 2) {
      if (p[0] - 1 == bone) return p[1] - 1;
    }
  }
  int start = 0;
  for (int m = 0; m < obj->modelCount; ++m) {
    const XModel *model = DObjGetModel(obj, m);
    if (bone < start + model->boneCount) {
      const int local = bone - start;
      // parentOffsets starts at the first non-root bone and holds distances backwards. In a model
      // starting at bone 10 with 2 roots, bone 14 has local index 4 and uses parentOffsets[2]; an
      // offset of 1 gives bone 13.
      if (local >= model->rootBoneCount) return bone - model->parentOffsets[local - model->rootBoneCount];
      const uint8_t parent = DObjGetModelParentBone(obj, m);
      return parent == DOBJ_NO_PARENT ? -1 : parent;
    }
    start += model->boneCount;
  }
  return -1;
}

// The first setter to claim a bone in localSetBits wins; later ones are refused until
// DObjSkelClear empties the set.
bool DObjBoneAccepted(const DObj *obj, const int *partBits, unsigned int boneIndex) {
  // Bones past the instance's own are refused, whatever the caller's mask says.
  return boneIndex < obj->boneCount && DObjBitIsSet(partBits, static_cast<int>(boneIndex)) &&
         !DObjBitIsSet(obj->skeleton.localSetBits, static_cast<int>(boneIndex));
}

void DObjSetLocalTagInternal(DObj *obj, unsigned int boneIndex, const float *trans, const float *angles) {
  DObjAnimMat *mats = obj->skeleton.boneMatrices;
  if (!mats) return;
  DObjAnimMat &mat = mats[boneIndex];
  if (angles) {
    DObjSetAngles(&mat, angles);
  } else {
    mat.quat[0] = mat.quat[1] = mat.quat[2] = 0.0f;
    mat.quat[3] = 1.0f;
  }
  // Only a placeholder: the real weight is worked out from the final rotation in DObjCalcSkel.
  mat.transWeight = 0.0f;
  for (int i = 0; i < 3; ++i) mat.trans[i] = trans ? trans[i] : 0.0f;
}

}  // namespace

int DObjGetAllocSkelSize(const DObj *obj) { return static_cast<int>(sizeof(DObjAnimMat)) * obj->boneCount; }

// The memory stays the caller's and needs room for DObjGetAllocSkelSize bytes. The bit sets are
// not reset here, so they must already be empty, as DObjSkelExists leaves them when it finds
// another time stamp.
void DObjCreateSkel(DObj *obj, void *memory, int timeStamp) {
  obj->skeleton.boneMatrices = static_cast<DObjAnimMat *>(memory);
  obj->skeleton.timeStamp = timeStamp;
}

// Forgets the matrix pointer without freeing it. The time stamp becomes 0 too, but the null
// pointer still makes DObjSkelExists answer false for time 0.
void DObjSkelClear(DObj *obj) { memset(&obj->skeleton, 0, sizeof(obj->skeleton)); }

// Not a pure query: a skeleton of another time is cleared on the way, dropping its matrices and
// all claimed and computed bones.
arboolean DObjSkelExists(DObj *obj, int timeStamp) {
  if (obj->skeleton.timeStamp != timeStamp) {
    DObjSkelClear(obj);
    return qfalse;
  }
  return obj->skeleton.boneMatrices ? qtrue : qfalse;
}

DObjAnimMat *DObjGetRotTransArray(const DObj *obj) { return obj ? obj->skeleton.boneMatrices : nullptr; }

arboolean DObjSkelIsBoneUpToDate(const DObj *obj, int boneIndex) {
  return DObjBitIsSet(obj->skeleton.computedBits, boneIndex) ? qtrue : qfalse;
}

// Tests that the request is a subset of the computed bones, so an empty request is true.
arboolean DObjSkelAreBonesUpToDate(const DObj *obj, const int *partBits) {
  for (int w = 0; w < DOBJ_BONE_WORDS; ++w) {
    if (partBits[w] & ~obj->skeleton.computedBits[w]) return qfalse;
  }
  return qtrue;
}

void DObjSetLocalTag(DObj *obj, int *partBits, unsigned int boneIndex, const float *trans, const float *angles) {
  if (boneIndex >= DOBJ_TAG_LIMIT || !DObjBoneAccepted(obj, partBits, boneIndex)) return;
  DObjSetBit(obj->skeleton.localSetBits, static_cast<int>(boneIndex));
  DObjSetLocalTagInternal(obj, boneIndex, trans, angles);
}

// The control bit makes DObjCalcSkel apply these angles along bone 0's axes. The translation is
// zeroed, so a non-root bone stays at its model's base offset from the parent.
void DObjSetControlTagAngles(DObj *obj, int *partBits, unsigned int boneIndex, const float *angles) {
  if (boneIndex >= DOBJ_TAG_LIMIT || !DObjBoneAccepted(obj, partBits, boneIndex)) return;
  DObjSetBit(obj->skeleton.localSetBits, static_cast<int>(boneIndex));
  DObjSetBit(obj->skeleton.controlBits, static_cast<int>(boneIndex));
  DObjSetLocalTagInternal(obj, boneIndex, nullptr, angles);
}

// Only claims the bone: on 1 the caller must fill in its local transform itself. Negative indexes
// are refused before the cast to unsigned.
int DObjSetRotTransIndex(DObj *obj, const int *partBits, int boneIndex) {
  if (boneIndex < 0 || !DObjBoneAccepted(obj, partBits, static_cast<unsigned int>(boneIndex))) return 0;
  DObjSetBit(obj->skeleton.localSetBits, boneIndex);
  return 1;
}

int DObjSetLocalBoneIndex(DObj *obj, const int *partBits, int boneIndex, const float *trans, const float *angles) {
  if (!DObjSetRotTransIndex(obj, partBits, boneIndex)) return 0;
  DObjSetLocalTagInternal(obj, static_cast<unsigned int>(boneIndex), trans, angles);
  return 1;
}

// Angles are pitch, yaw and roll in degrees, with roll applied first and yaw last. A yaw of 90
// gives (0, 0, 0.7071, 0.7071). transWeight is left untouched.
void DObjSetAngles(DObjAnimMat *mat, const float *angles) {
  const float p = angles[0] * DOBJ_HALF_ANGLE;
  const float y = angles[1] * DOBJ_HALF_ANGLE;
  const float r = angles[2] * DOBJ_HALF_ANGLE;
  const float sp = std::sin(p), cp = std::cos(p);
  const float sy = std::sin(y), cy = std::cos(y);
  const float sr = std::sin(r), cr = std::cos(r);
  mat->quat[0] = sr * cp * cy - cr * sp * sy;
  mat->quat[1] = cr * sp * cy + sr * cp * sy;
  mat->quat[2] = cr * cp * sy - sr * sp * cy;
  mat->quat[3] = cr * cp * cy + sr * sp * sy;
}

// Works in place: each matrix holds a local transform until it is composed, then a model-space
// one. Composing a bone twice would apply its parent twice, which computedBits prevents. The
// request should include every ancestor not yet computed (DObjCompleteHierarchyBits adds them), or
// a bone is composed with a parent that is still local.
void DObjCalcSkel(DObj *obj, const int *partBits) {
  DObjSkeleton &skel = obj->skeleton;
  if (DObjSkelAreBonesUpToDate(obj, partBits)) return;
  DObjCalcAnim(obj, partBits);
  const uint8_t *dup = DObjGetDuplicateParts(obj);
  const int *dupBits = reinterpret_cast<const int *>(dup);
  int calc[DOBJ_BONE_WORDS];
  int control[DOBJ_BONE_WORDS];
  for (int w = 0; w < DOBJ_BONE_WORDS; ++w) {
    // Must be taken before computedBits is updated on the next line, or nothing would be left to
    // do. Requesting bones 0 to 2 (0xE0000000) with bone 0 computed and bone 2 a duplicate leaves
    // 0x40000000, bone 1 alone.
    calc[w] = partBits[w] & ~skel.computedBits[w] & ~dupBits[w];
    skel.computedBits[w] |= partBits[w];
    control[w] = skel.controlBits[w];
  }
  DObjAnimMat *mats = skel.boneMatrices;
  const uint8_t *pair = dup + 16;
  int start = 0;
  for (int m = 0; m < obj->modelCount; ++m) {
    const XModel *model = DObjGetModel(obj, m);
    const int end = start + model->boneCount;
    // The cursor carries on from model to model, so pairs must be in increasing bone order.
    // Copying before this model's bones are composed gives children of a duplicate a finished
    // parent, provided the source lies in an earlier model.
    for (; pair[0] && pair[0] - 1 < end; pair += 2) mats[pair[0] - 1] = mats[pair[1] - 1];
    const int rootEnd = start + model->rootBoneCount;
    const uint8_t parent = DObjGetModelParentBone(obj, m);
    if (parent == DOBJ_NO_PARENT) {
      // Roots of an unattached model are already in model space and need only their weight.
      DObjForEachBit(calc, start, rootEnd, [&](int bone) { DObjFinishBone(mats[bone]); });
    } else {
      DObjForEachBit(calc, start, rootEnd, [&](int bone) {
        DObjComposeChosen(mats[bone], mats[parent], nullptr, DObjBitIsSet(control, bone), mats[0]);
      });
    }
    DObjForEachBit(calc, rootEnd, end, [&](int bone) {
      const int local = bone - rootEnd;
      const int offset = model->parentOffsets[local];
      if (!offset || bone - offset < 0) {  // a parent that is not an earlier bone: left unparented
        DObjFinishBone(mats[bone]);
        return;
      }
      // The model's fixed offset from the parent, added to the animated translation; like
      // parentOffsets, it has no entries for root bones.
      const float *base = model->translations ? model->translations[local] : nullptr;
      DObjComposeChosen(mats[bone], mats[bone - offset], base, DObjBitIsSet(control, bone), mats[0]);
    });
    start = end;
  }
}

void DObjSetBonesComposedFourWide(bool fourWide) { composeFourWide = fourWide; }

void DObjGetHierarchyBits(const DObj *obj, int boneIndex, int *partBits) {
  memset(partBits, 0, sizeof(int) * DOBJ_BONE_WORDS);
  if (!obj->modelCount || boneIndex < 0 || boneIndex >= obj->boneCount) return;
  // Bone 0 is included even when it is no ancestor, because controlled bones are turned along its
  // axes. An index out of range returns earlier with an empty mask.
  DObjSetBit(partBits, 0);
  const uint8_t *dup = DObjGetDuplicateParts(obj);
  for (int bone = boneIndex; bone >= 0; bone = DObjBoneUp(obj, bone, dup)) DObjSetBit(partBits, bone);
}

void DObjCompleteHierarchyBits(const DObj *obj, int *partBits) {
  DObjSetBit(partBits, 0);
  const uint8_t *dup = DObjGetDuplicateParts(obj);
  // One downward pass is enough because a bone hangs from a lower-numbered one: if 5 hangs from 3
  // and 3 from 1, bone 5 sets 3, which is visited later and sets 1.
  for (int bone = obj->boneCount - 1; bone >= 0; --bone) {
    if (!DObjBitIsSet(partBits, bone)) continue;
    const int up = DObjBoneUp(obj, bone, dup);
    if (up >= 0) DObjSetBit(partBits, up);
  }
}

// Takes a model-space point into the bone's space: subtract the translation, then dot with each
// axis, since a rotation's inverse is its transpose. With no rotation and translation (10, 0, 0),
// (12, 3, 0) becomes (2, 3, 0). The difference is stored first, so in and out may be the same
// array.
void LocalInvMatrixTransformVectorQuatTrans(const float *in, const DObjAnimMat *mat, float *out) {
  float axis[3][3];
  ConvertQuatToMat(mat, axis);
  const float d[3] = {in[0] - mat->trans[0], in[1] - mat->trans[1], in[2] - mat->trans[2]};
  for (int i = 0; i < 3; ++i) out[i] = d[0] * axis[i][0] + d[1] * axis[i][1] + d[2] * axis[i][2];
}
