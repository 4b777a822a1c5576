// Root motion: a clip's yaw and translation tracks at a time, the relative motion between two
// times, the weighted blend of root motion over a tree's last step or current times, and the text
// dump of a tree's state that the game prints for a debugged entity. Main thread only.
#include <bit>
#include <cstdint>

#include "core/arshared.h"
#include "core/common.h"
#include "models/xanim_local.h"
#include "script/scr_stringlist.h"

namespace {

// Samples a clip's yaw and translation keys and turns them into motion for a clip or a tree.
// XAnim_CalcDeltaForTime is the sampler the rest builds on; it leaves yaw in raw units of 32767.
// The clip getters scale or subtract its samples, while XAnimCalcDeltaTree recurses to the leaves,
// sums their samples by weight in an XAnimDeltaAccum and averages them at blends with several
// weighted children. Records are reached by index in g_xAnimInfo, and index 0 ends a chain or
// means no record.
constexpr float XANIM_KEY_SCALE = 3.0518509e-05f;      // 1 / 32767
constexpr float XANIM_KEY_SCALE_SQ = 9.313794e-10f;    // 1 / 32767^2
constexpr float XANIM_UNIT_KEY = 32767.0f;
// Frame indices run from 0 to frameCount, so they fit in a byte up to 255 frames; from 256 on they
// are read as 16-bit values.
constexpr int XANIM_LARGE_CLIP_FRAMES = 256;
constexpr int XANIM_DISPLAY_SIZE = 2048;

// The accumulator of root motion: rotation z, w, weight, translation x, y, z.
struct XAnimDeltaAccum {
  float rot[2];
  // Sum of the weights of clips that added motion; clips without root motion leave it alone, so
  // they do not dilute the average translation.
  float weight;
  float trans[3];
};

// Finds the key pair around frame. k is the index of the last key and must be at least 1. The
// guess k * time is stepped until frames[j] <= frame < frames[j + 1], with j held in 0..k-1 so
// that j + 1 stays valid. With frames 0, 10, 40 and frame 20, j is 1 and lambda is (20 - 10) / 30
// = 0.33. Frame indices must rise strictly, or the divisor could be 0.
template <typename FrameT>
int XAnimDeltaKey(const FrameT *frames, int k, float time, float frame, float *lambda) {
  const int frameIndex = static_cast<int>(frame);
  int j = static_cast<int>(static_cast<float>(k) * time);
  if (j > k - 1) j = k - 1;
  if (j < 0) j = 0;
  while (j > 0 && frameIndex < static_cast<int>(frames[j])) --j;
  while (j < k - 1 && frameIndex >= static_cast<int>(frames[j + 1])) ++j;
  const float f0 = static_cast<float>(frames[j]);
  *lambda = (frame - f0) / (static_cast<float>(frames[j + 1]) - f0);
  return j;
}

int XAnimDeltaTrackKey(const void *frames, bool large, int k, float time, float frame, float *lambda) {
  if (large) return XAnimDeltaKey(static_cast<const uint16_t *>(frames), k, time, frame, lambda);
  return XAnimDeltaKey(static_cast<const uint8_t *>(frames), k, time, frame, lambda);
}

// Keys are stored as x, y, z triples, so key 2, axis 1 is element 7. The result is still
// quantized; callers apply the track's size and mins.
float XAnimTransKey(const XAnimPartTrans *trans, int key, int axis) {
  if (trans->smallTrans) return static_cast<const uint8_t *>(trans->u.frames.keys)[3 * key + axis];
  return static_cast<const uint16_t *>(trans->u.frames.keys)[3 * key + axis];
}

// Adds m times the motion from time1 to time2. The yaw step is r2 times the conjugate of r1; the
// translation is turned back by the yaw at time1 when frameChoice is 0, otherwise at time2.
void XAnimCalcRelDeltaParts(const XAnimParts *parts, XAnimDeltaAccum *acc, int frameChoice, float m, float time1,
                            float time2) {
  float r1[2], p1[4], r2[2], p2[4];
  XAnim_CalcDeltaForTime(parts, time1, r1, p1);
  XAnim_CalcDeltaForTime(parts, time2, r2, p2);
  const XAnimPartTrans *trans = parts->rootDelta ? parts->rootDelta->trans : nullptr;
  // A looping clip that wrapped needs one whole cycle of travel added: going from 90 to 10 on a
  // track that runs 0 to 100 gives -80 + 100 = 20. With size 0 the union holds frame0 instead of
  // keys, so it must be skipped.
  if (parts->looping && time1 > time2 && trans && trans->size) {
    for (int a = 0; a < 3; ++a) {
      p2[a] += trans->u.frames.size[a] * (XAnimTransKey(trans, trans->size, a) - XAnimTransKey(trans, 0, a));
    }
  }
  acc->rot[0] += m * (r2[0] * r1[1] - r2[1] * r1[0]) * XANIM_KEY_SCALE_SQ;
  acc->rot[1] += m * (r2[0] * r1[0] + r2[1] * r1[1]) * XANIM_KEY_SCALE_SQ;
  float d[3] = {m * (p2[0] - p1[0]), m * (p2[1] - p1[1]), m * (p2[2] - p1[2])};
  const float *r = frameChoice ? r2 : r1;
  const float z = r[0];
  const float w = r[1];
  // Dividing by the squared length lets raw, interpolated yaw be used without normalizing it. For
  // a 90 degree yaw z equals w, so (10, 0) becomes (0, -10).
  const float lenSq = z * z + w * w;
  if (lenSq != 0.0f) {
    const float s = 2.0f / lenSq;
    const float dx = (1.0f - s * z * z) * d[0] + s * z * w * d[1];
    const float dy = d[1] - (s * z * w * d[0] + s * z * z * d[1]);
    d[0] = dx;
    d[1] = dy;
  }
  acc->weight += m;
  for (int a = 0; a < 3; ++a) acc->trans[a] += d[a];
}

void XAnimClearAccum(XAnimDeltaAccum *acc) { *acc = XAnimDeltaAccum{}; }

// Bit-level first guess plus one Newton step, so blended yaw ends up close to the wanted length
// but not exactly on it. x must be positive; the caller tests for 0.
float XAnimInvSqrtApprox(float x) {
  const float y = std::bit_cast<float>(0x5F3759DFu - (std::bit_cast<uint32_t>(x) >> 1));
  return y * (1.5f - 0.5f * x * y * y);
}

struct XAnimDeltaFlags {
  bool absolute;
  bool useGoalWeights;
};

float XAnimDeltaChildWeight(const XAnimInfo *info, const XAnimDeltaFlags &flags) {
  return flags.useGoalWeights ? info->state.goalWeight : info->state.weight;
}

// Adds the subtree's motion to acc with total weight m, or overwrites acc when clear is set.
// Children are always visited with normalize set; it is false just for the outermost call, and is
// passed on through lone children together with clear.
void XAnimCalcDeltaTree(const DObj *obj, unsigned int infoIndex, bool clear, bool normalize, const XAnimDeltaFlags &flags,
                        float m, XAnimDeltaAccum *acc) {
  const XAnimInfo *info = &g_xAnimInfo[infoIndex];
  if (XAnimInfoIsLeaf(info, obj->animTree->animList)) {
    if (clear) XAnimClearAccum(acc);
    const XAnimParts *parts = info->animData.parts;
    if (!parts->hasRootDelta) return;
    if (!flags.absolute) {
      XAnimCalcRelDeltaParts(parts, acc, 1, m, info->state.oldTime, info->state.time);
      return;
    }
    float rot[2], pos[4];
    XAnim_CalcDeltaForTime(parts, info->state.time, rot, pos);
    acc->rot[0] += m * rot[0] * XANIM_KEY_SCALE;
    acc->rot[1] += m * rot[1] * XANIM_KEY_SCALE;
    for (int a = 0; a < 3; ++a) acc->trans[a] += m * pos[a];
    acc->weight += m;
    return;
  }
  int weighted = 0;
  unsigned int only = 0;
  for (unsigned int c = info->firstChild; c; c = g_xAnimInfo[c].nextSibling) {
    if (XAnimDeltaChildWeight(&g_xAnimInfo[c], flags) == 0.0f) continue;
    if (!weighted++) only = c;
  }
  if (!weighted) {
    if (clear) XAnimClearAccum(acc);
    return;
  }
  // A lone weighted child takes the full m and its own weight is ignored: at weight 0.3 it still
  // moves the entity by its whole motion.
  if (weighted == 1) {
    XAnimCalcDeltaTree(obj, only, clear, normalize, flags, m, acc);
    return;
  }
  XAnimDeltaAccum temp{};
  // When acc already holds motion from siblings, this blend must be averaged apart in temp, or the
  // scaling below would also change their share.
  XAnimDeltaAccum *target = clear ? acc : &temp;
  bool firstChild = true;
  for (unsigned int c = info->firstChild; c; c = g_xAnimInfo[c].nextSibling) {
    const float w = XAnimDeltaChildWeight(&g_xAnimInfo[c], flags);
    if (w == 0.0f) continue;
    XAnimCalcDeltaTree(obj, c, firstChild, true, flags, w, target);
    firstChild = false;
  }
  // The outermost blend just averages translation and leaves yaw at its summed length. Weights 1
  // and 3 with x 10 and 20 give 70 / 4 = 17.5. Working on acc is right here because normalize is
  // false only when clear is true, which makes acc the target.
  if (!normalize) {
    if (acc->weight != 0.0f) {
      for (float &t : acc->trans) t /= acc->weight;
    }
    return;
  }
  const float lenSq = target->rot[0] * target->rot[0] + target->rot[1] * target->rot[1];
  const float scale = lenSq != 0.0f ? m * XAnimInvSqrtApprox(lenSq) : 0.0f;
  if (target == acc) {
    if (lenSq != 0.0f) {
      acc->rot[0] *= scale;
      acc->rot[1] *= scale;
    }
    if (acc->weight != 0.0f) {
      const float s = m / acc->weight;
      for (float &t : acc->trans) t *= s;
      acc->weight = m;
    }
    return;
  }
  if (lenSq != 0.0f) {
    acc->rot[0] += scale * temp.rot[0];
    acc->rot[1] += scale * temp.rot[1];
  }
  if (temp.weight != 0.0f) {
    const float s = m / temp.weight;
    for (int a = 0; a < 3; ++a) acc->trans[a] += s * temp.trans[a];
    acc->weight += m;
  }
}

void XAnimIdentityDelta(float *rot, float *trans) {
  rot[0] = 0.0f;
  rot[1] = 1.0f;
  trans[0] = trans[1] = trans[2] = 0.0f;
}

void XAnimDeltaOut(const XAnimDeltaAccum &acc, float *rot, float *trans) {
  rot[0] = acc.rot[0];
  rot[1] = acc.rot[1];
  // Opposing yaws can cancel and clips may add none; a zero pair is no rotation, so identity
  // replaces it. Other results are not normalized.
  if (rot[0] == 0.0f && rot[1] == 0.0f) rot[1] = 1.0f;
  for (int a = 0; a < 3; ++a) trans[a] = acc.trans[a];
}

const XAnimParts *XAnimRootDeltaParts(const XAnimList *anims, unsigned int index) {
  const XAnimListEntry &e = anims->entries[index];
  // childCount is tested first because the entry's union holds blend data, not a parts pointer,
  // when there are children.
  if (e.childCount || !e.u.parts || !e.u.parts->hasRootDelta) return nullptr;
  return e.u.parts;
}

void XAnimCalcDeltaFor(DObj *obj, unsigned int index, float *rot, float *trans, const XAnimDeltaFlags &flags) {
  const unsigned int infoIndex = obj->animTree ? XAnimGetInfoIndex(obj->animTree, index) : 0;
  if (!infoIndex) {
    XAnimIdentityDelta(rot, trans);
    return;
  }
  XAnimDeltaAccum acc{};
  XAnimCalcDeltaTree(obj, infoIndex, true, false, flags, 1.0f, &acc);
  XAnimDeltaOut(acc, rot, trans);
}

void XAnimDisplay(const DObj *obj, unsigned int infoIndex, int depth, char *text) {
  const XAnimInfo *info = &g_xAnimInfo[infoIndex];
  const XAnimList *anims = obj->animTree->animList;
  const XAnimState &s = info->state;
  for (int i = 0; i < depth; ++i) Ar_strncat(text, XANIM_DISPLAY_SIZE, " ");
  // The zero test comes first, so a record at weight 0 shows ^0 even with a goal above it. After
  // that ^4 marks a rising weight, ^1 a falling one, and a settled one gets no code.
  const char *color = s.weight == 0.0f ? "^0" : s.goalWeight > s.weight ? "^4" : s.weight > s.goalWeight ? "^1" : "";
  const char *name = XAnimGetAnimDebugName(anims, info->animIndex);
  const char *notify = info->notifyName ? SL_ConvertToString(info->notifyName) : nullptr;
  const char *line;
  if (XAnimInfoIsLeaf(info, anims)) {
    const float freq = info->animData.parts->frequency;
    float step = s.time - s.oldTime;
    // A negative step means the clip wrapped: 0.9 to 0.1 is -0.8 + 1 = 0.2, which at frequency 0.5
    // prints as 0.40.
    if (step < 0.0f) step += 1.0f;
    const float realTime = freq != 0.0f ? step / freq : 0.0f;
    line = notify ? va("%s%s: (weight) %.2f -> %.2f, (time) %.2f -> %.2f, (realtimedelta) %.2f, '%s'\n", color, name,
                       s.weight, s.goalWeight, s.oldTime, s.time, realTime, notify)
                  : va("%s%s: (weight) %.2f -> %.2f, (time) %.2f -> %.2f, (realtimedelta) %.2f\n", color, name,
                       s.weight, s.goalWeight, s.oldTime, s.time, realTime);
  } else if (XAnimInfoIsSync(info, anims)) {
    line = notify ? va("%s%s: (weight) %.2f -> %.2f, (time) %.2f -> %.2f, '%s'\n", color, name, s.weight, s.goalWeight,
                       s.oldTime, s.time, notify)
                  : va("%s%s: (weight) %.2f -> %.2f, (time) %.2f -> %.2f\n", color, name, s.weight, s.goalWeight,
                       s.oldTime, s.time);
  } else {
    line = notify ? va("%s%s: (weight) %.2f -> %.2f, '%s'\n", color, name, s.weight, s.goalWeight, notify)
                  : va("%s%s: (weight) %.2f -> %.2f\n", color, name, s.weight, s.goalWeight);
  }
  Ar_strncat(text, XANIM_DISPLAY_SIZE, line);
  for (unsigned int c = info->firstChild; c; c = g_xAnimInfo[c].nextSibling) XAnimDisplay(obj, c, depth + 1, text);
}

}  // namespace

// Writes two floats to rotDelta and four to posDelta, the last always 0, so callers need a
// four-element buffer. Missing tracks give identity yaw and zero translation.
void XAnim_CalcDeltaForTime(const XAnimParts *parts, float time, float *rotDelta, float *posDelta) {
  const XAnimDeltaPartQuat *quat = parts->rootDelta ? parts->rootDelta->quat : nullptr;
  const XAnimPartTrans *trans = parts->rootDelta ? parts->rootDelta->trans : nullptr;
  const bool atEnd = time == 1.0f || parts->frameCount == 0;
  const bool large = parts->frameCount >= XANIM_LARGE_CLIP_FRAMES;
  const float frame = time * static_cast<float>(parts->frameCount);
  rotDelta[0] = 0.0f;
  rotDelta[1] = XANIM_UNIT_KEY;
  // size is the index of the last key, so 0 means a single key, kept in frame0 with no frame list
  // to search.
  if (quat && !quat->size) {
    rotDelta[0] = quat->u.frame0[0];
    rotDelta[1] = quat->u.frame0[1];
  } else if (quat && atEnd) {
    rotDelta[0] = quat->u.frames[quat->size][0];
    rotDelta[1] = quat->u.frames[quat->size][1];
  } else if (quat) {
    float lambda;
    const void *frames = reinterpret_cast<const uint8_t *>(quat) + XANIM_QUAT_FRAMES_AT;
    const int j = XAnimDeltaTrackKey(frames, large, quat->size, time, frame, &lambda);
    for (int c = 0; c < 2; ++c) {
      const float k0 = quat->u.frames[j][c];
      rotDelta[c] = k0 + lambda * (quat->u.frames[j + 1][c] - k0);
    }
  }
  posDelta[0] = posDelta[1] = posDelta[2] = posDelta[3] = 0.0f;
  if (trans && !trans->size) {
    for (int a = 0; a < 3; ++a) posDelta[a] = trans->u.frame0[a];
  } else if (trans && atEnd) {
    for (int a = 0; a < 3; ++a) {
      posDelta[a] = trans->u.frames.mins[a] + trans->u.frames.size[a] * XAnimTransKey(trans, trans->size, a);
    }
  } else if (trans) {
    float lambda;
    const void *frames = reinterpret_cast<const uint8_t *>(trans) + XANIM_TRANS_FRAMES_AT;
    const int j = XAnimDeltaTrackKey(frames, large, trans->size, time, frame, &lambda);
    for (int a = 0; a < 3; ++a) {
      const float k0 = XAnimTransKey(trans, j, a);
      // Interpolation happens on the quantized keys, before scaling: mins -5, size 0.5, keys 10
      // and 20 at lambda 0.5 give -5 + 0.5 * 15 = 2.5.
      posDelta[a] = trans->u.frames.mins[a] + trans->u.frames.size[a] * (k0 + lambda * (XAnimTransKey(trans, j + 1, a) - k0));
    }
  }
}

void XAnimGetAbsDelta(const XAnimList *anims, unsigned int index, float *rot, float *trans, float time) {
  const XAnimParts *parts = XAnimRootDeltaParts(anims, index);
  if (!parts) {
    XAnimIdentityDelta(rot, trans);
    return;
  }
  float r[2], p[4];
  XAnim_CalcDeltaForTime(parts, time, r, p);
  rot[0] = r[0] * XANIM_KEY_SCALE;
  rot[1] = r[1] * XANIM_KEY_SCALE;
  if (rot[0] == 0.0f && rot[1] == 0.0f) rot[1] = 1.0f;
  for (int a = 0; a < 3; ++a) trans[a] = p[a];
}

void XAnimGetRelDelta(const XAnimList *anims, unsigned int index, float *rot, float *trans, float time1, float time2) {
  const XAnimParts *parts = XAnimRootDeltaParts(anims, index);
  if (!parts) {
    XAnimIdentityDelta(rot, trans);
    return;
  }
  XAnimDeltaAccum acc{};
  // Passes frameChoice 0, so the translation is relative to the yaw at time1, whereas the tree
  // path uses the yaw at the end of the step.
  XAnimCalcRelDeltaParts(parts, &acc, 0, 1.0f, time1, time2);
  XAnimDeltaOut(acc, rot, trans);
}

void XAnimCalcDelta(DObj *obj, unsigned int index, float *rot, float *trans, bool useGoalWeights) {
  XAnimCalcDeltaFor(obj, index, rot, trans, {false, useGoalWeights});
}

void XAnimCalcAbsDelta(DObj *obj, unsigned int index, float *rot, float *trans) {
  // Absolute motion is blended by goal weights, so a clip still fading in already counts at its
  // target weight.
  XAnimCalcDeltaFor(obj, index, rot, trans, {true, true});
}

void DObjDisplayAnim(const DObj *obj, const char *header) {
  char text[XANIM_DISPLAY_SIZE];
  text[0] = 0;
  if (!obj->animTree || !obj->animTree->rootInfo) {
    Ar_strncat(text, sizeof(text), va("%sNO TREE\n", header));
  } else {
    Ar_strncat(text, sizeof(text), header);
    XAnimDisplay(obj, obj->animTree->rootInfo, 0, text);
    Ar_strncat(text, sizeof(text), "\n");
  }
  Com_Printf(CON_CHANNEL_ANIM, "%s", text);
}
