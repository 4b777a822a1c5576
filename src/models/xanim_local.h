// Helpers shared by the animation files of this folder: record access, sync and leaf tests, and
// the string usage types the animation code interns with. Main thread only.
#pragma once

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
