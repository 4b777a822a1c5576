// Helpers shared by the animation files of this folder: record access, sync and leaf tests, and
// the string usage types the animation code interns with. Main thread only.
#pragma once

#include <emmintrin.h>

#include "models/dobj.h"
#include "models/xanim.h"
#include "script/scr_memorytree.h"

constexpr int XANIM_BONE_MAP_HEADER = 17;  // 16 bytes of bone set, then the clip's bone count

inline bool XAnimInfoIsLeaf(const XAnimInfo *info, const XAnimList *anims) {
  return anims->entries[info->animIndex].childCount == 0;
}
inline bool XAnimInfoIsSync(const XAnimInfo *info, const XAnimList *anims) {
  return !XAnimInfoIsLeaf(info, anims) &&
         (info->animData.blend.flags & (XANIM_FLAG_SYNC_LOOPING | XANIM_FLAG_SYNC_NONLOOPING)) != 0;
}
inline bool XAnimEntryIsAdditive(const XAnimListEntry &e) {
  return e.childCount != 0 && (e.u.blend.flags & XANIM_FLAG_ADDITIVE) != 0;
}

// a (x) b, quaternions as x, y, z, w; out may be either operand.
inline void QuatMultiply(const float *a, const float *b, float *out) {
  const float x = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
  const float y = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
  const float z = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
  const float w = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
  out[0] = x;
  out[1] = y;
  out[2] = z;
  out[3] = w;
}

// ---- Four components at a time, to the bit of the one-at-a-time sums ----

// Lanes of v: lane 0 takes v[x], lane 1 v[y], and so on.
template <int x, int y, int z, int w>
inline __m128 DObjLanes(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(w, z, y, x));
}

// The sign bits that negate lanes a, b, c, d (1: negated).
inline __m128 DObjLaneSigns(int a, int b, int c, int d) {
  return _mm_setr_ps(a ? -0.0f : 0.0f, b ? -0.0f : 0.0f, c ? -0.0f : 0.0f, d ? -0.0f : 0.0f);
}

// One row of ConvertQuatToMat: lane by lane p + q or p - q (the sign in negate; a product added
// negated rounds as the one subtracted), and on the diagonal lane 1 - (p + q); lane 3 is not used.
inline __m128 DObjAxisRow(__m128 p, __m128 q, __m128 negate, __m128 diagonal) {
  const __m128 sum = _mm_add_ps(p, _mm_xor_ps(q, negate));
  const __m128 fromOne = _mm_sub_ps(_mm_set1_ps(1.0f), sum);
  return _mm_or_ps(_mm_and_ps(diagonal, fromOne), _mm_andnot_ps(diagonal, sum));
}

// The three rows of ConvertQuatToMat for quaternion q and weight s, each product made as there:
// (s * q[i]) * q[j].
inline void DObjQuatAxesFourWide(__m128 q, float s, __m128 rows[3]) {
  const __m128 sq = _mm_mul_ps(_mm_set1_ps(s), q);
  rows[0] = DObjAxisRow(_mm_mul_ps(DObjLanes<1, 0, 0, 0>(sq), DObjLanes<1, 1, 2, 2>(q)),
                        _mm_mul_ps(DObjLanes<2, 2, 1, 1>(sq), DObjLanes<2, 3, 3, 3>(q)), DObjLaneSigns(0, 0, 1, 0),
                        _mm_castsi128_ps(_mm_setr_epi32(-1, 0, 0, 0)));
  rows[1] = DObjAxisRow(_mm_mul_ps(DObjLanes<0, 0, 1, 1>(sq), DObjLanes<1, 0, 2, 2>(q)),
                        _mm_mul_ps(DObjLanes<2, 2, 0, 0>(sq), DObjLanes<3, 2, 3, 3>(q)), DObjLaneSigns(1, 0, 0, 0),
                        _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, 0)));
  rows[2] = DObjAxisRow(_mm_mul_ps(DObjLanes<0, 1, 0, 0>(sq), DObjLanes<2, 2, 0, 0>(q)),
                        _mm_mul_ps(DObjLanes<1, 0, 1, 1>(sq), DObjLanes<3, 3, 1, 1>(q)), DObjLaneSigns(0, 1, 0, 0),
                        _mm_castsi128_ps(_mm_setr_epi32(0, 0, -1, 0)));
}

// origin + v[0] * rows[0] + v[1] * rows[1] + v[2] * rows[2], summed in that order lane by lane.
inline __m128 DObjThroughAxes(__m128 origin, __m128 v, const __m128 rows[3]) {
  __m128 r = _mm_add_ps(origin, _mm_mul_ps(DObjLanes<0, 0, 0, 0>(v), rows[0]));
  r = _mm_add_ps(r, _mm_mul_ps(DObjLanes<1, 1, 1, 1>(v), rows[1]));
  return _mm_add_ps(r, _mm_mul_ps(DObjLanes<2, 2, 2, 2>(v), rows[2]));
}

// (v[0], v[1], v[2], fourth[3]): a translation and its weight.
inline __m128 DObjWithFourth(__m128 v, __m128 fourth) {
  const __m128 high = _mm_shuffle_ps(v, fourth, _MM_SHUFFLE(3, 3, 2, 2));  // (v2, v2, f3, f3)
  return _mm_shuffle_ps(v, high, _MM_SHUFFLE(2, 0, 1, 0));
}

// Three lanes of v into out[0..2], nothing past them.
inline void DObjStoreThree(float *out, __m128 v) {
  _mm_storel_pi(reinterpret_cast<__m64 *>(out), v);
  _mm_store_ss(out + 2, _mm_movehl_ps(v, v));
}

bool XAnimUseFastFile();
// Takes a record from the pool (the error of an empty pool when none is left).
unsigned int XAnimAllocInfo();
void XAnimClearState(XAnimInfo *info);
// A new record of list entry animIndex (with the records of its parents made when missing) and its
// bone map for a leaf; `after` places it after records of the same entry, else before them. The
// caller clears its state.
unsigned int XAnimAllocInfoIndex(const DObj *obj, unsigned int animIndex, bool after);
unsigned int XAnimEnsureGoalWeightParent(const DObj *obj, unsigned int animIndex);
// Places a fresh record under parentInfo (0: as a tree root) among the siblings ordered by entry.
void XAnimInsertInfo(XAnimTree *tree, unsigned int parentInfo, unsigned int infoIndex, bool after);
void XAnimReleaseNotify(XAnimInfo *info);
void XAnimReleaseBoneMap(unsigned int boneMap);
// The first record of each run of equal entries among the children of infoIndex, in order.
template <typename F>
void XAnimForEachChild(unsigned int infoIndex, F &&f) {
  for (unsigned int child = g_xAnimInfo[infoIndex].firstChild; child;) {
    const unsigned int next = g_xAnimInfo[child].nextSibling;
    f(child);
    child = next;
  }
}
// The clip of a record's notetracks: its own for a leaf, that of noteChildAnim for a sync node.
const XAnimParts *XAnimNoteParts(const XAnimInfo *info, const XAnimList *anims);
bool XAnimPartsIsDefault(const XAnimParts *parts);
void XAnimCalc(const DObj *obj, unsigned int infoIndex, bool clear, float weight, bool normalize, void *buffer,
               int bufferPos, DObjAnimMat *out);
