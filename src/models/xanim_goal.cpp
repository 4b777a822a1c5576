// Goal weights, blend times, rates and restarts of the records of an animation tree: the setters
// game code calls, sibling crossfades, subtree clearing, restarts in place or by a fresh copy, and
// the freeing of faded records. The weights themselves move in the time update. Main thread only.
#include <algorithm>
#include <cmath>

#include "core/common.h"
#include "models/xanim_local.h"
#include "script/scr_stringlist.h"

namespace {

// Decides where a record's weight is headed and how long it takes, by writing goalWeight,
// blendTimeLeft and, for instant changes, weight itself. The goal setters round tiny goals to 0,
// find, create or restart the record, fade its siblings in the knob calls, then write it through
// XAnimSetGoalWeightNode. A restart can move an entry to a new record, so later steps must use the
// index it returns. XAnimCheckFreeInfo removes records left with no goal, no effective weight and
// no children.
constexpr float XANIM_MIN_GOAL_WEIGHT = 0.001f;  // goals below it count as 0
constexpr float XANIM_FADE_IN_START = 0.001f;    // a fading-in record starts at goal * this
enum { XANIM_STATUS_OK = 0, XANIM_STATUS_NO_NOTE_LEAF = 2 };

// Returns the entry index, not the record index, of the leaf reached by following the greatest
// goal weights, or 0 if there is none. On a tie the earlier child wins.
unsigned int XAnimGetDescendantWithGreatestWeight(const XAnimList *anims, unsigned int infoIndex) {
  const XAnimInfo *info = &g_xAnimInfo[infoIndex];
  if (XAnimInfoIsLeaf(info, anims)) return info->animIndex;
  float best = 0.0f;
  unsigned int answer = 0;
  for (unsigned int child = info->firstChild; child; child = g_xAnimInfo[child].nextSibling) {
    if (!(g_xAnimInfo[child].state.goalWeight > best)) continue;
    // best rises only when the child's subtree yields a leaf, so a child at 0.8 with no weighted
    // leaf below it loses to one at 0.5 that has one.
    if (const unsigned int leaf = XAnimGetDescendantWithGreatestWeight(anims, child)) {
      best = g_xAnimInfo[child].state.goalWeight;
      answer = leaf;
    }
  }
  return answer;
}

// Writes the goal, rate and notify of one record and works out its blend time. Entry 0 is forced
// to weight 1 at once, whatever the caller asks.
int XAnimSetGoalWeightNode(XAnimTree *tree, unsigned int infoIndex, float goalWeight, float goalTime, float rate,
                           unsigned int notifyName, unsigned int clientNoteType) {
  XAnimInfo *info = &g_xAnimInfo[infoIndex];
  XAnimState &s = info->state;
  XAnimReleaseNotify(info);
  if (info->animIndex == 0) {
    goalWeight = 1.0f;
    goalTime = 0.0f;
    rate = 1.0f;
  }
  if (goalTime == 0.0f) {
    s.weight = goalWeight;
    s.blendTimeLeft = 0.0f;
    s.weightJustSet = 1;
  } else {
    if (s.weight == 0.0f) s.weight = goalWeight * XANIM_FADE_IN_START;
    const float d = s.weight - goalWeight;
    // The full goalTime applies when the weight is already at the new goal, or when it and the old
    // goal lie on the same side of it. Otherwise the time left may only shrink, so repeating the
    // same goal does not restart the fade.
    if (d == 0.0f || d * (s.goalWeight - goalWeight) > 0.0f) {
      s.blendTimeLeft = goalTime;
    } else {
      s.blendTimeLeft = std::min(s.blendTimeLeft, goalTime);
    }
    if (goalWeight != 0.0f) {
      // Lower bound in proportion to the change still to make, so a large change is not squeezed
      // into a short remainder. From 0.25 to 1 with goalTime 2 this is 0.75 * 2 = 1.5. The divisor
      // is the larger weight, hence not 0.
      const float p = goalWeight >= s.weight ? (goalWeight - s.weight) / goalWeight * goalTime
                                              : (s.weight - goalWeight) / s.weight * goalTime;
      s.blendTimeLeft = std::max(s.blendTimeLeft, p);
    }
  }
  s.goalWeight = goalWeight;
  s.rate = rate;
  info->notifyName = static_cast<uint16_t>(notifyName);
  if (notifyName) SL_AddRefToString(static_cast<int>(notifyName));
  info->clientNoteType = static_cast<uint16_t>(clientNoteType);
  if (!notifyName || !XAnimInfoIsSync(info, tree->animList)) {
    info->noteChildAnim = 0;
    return XANIM_STATUS_OK;
  }
  // The leaf is chosen from the children's goals as they stand now, so set those first. With no
  // weighted leaf the status is 2, though the goal has already been applied.
  info->noteChildAnim = static_cast<uint16_t>(XAnimGetDescendantWithGreatestWeight(tree->animList, infoIndex));
  return info->noteChildAnim ? XANIM_STATUS_OK : XANIM_STATUS_NO_NOTE_LEAF;
}

// A record that is live or still has a goal gets the full blendTime; one already fading keeps its
// time if that is shorter, so repeated clears do not prolong it.
void XAnimClearGoalWeightInternal(XAnimInfo *info, float blendTime, bool live) {
  XAnimState &s = info->state;
  if (s.goalWeight != 0.0f || live) {
    s.blendTimeLeft = blendTime;
  } else {
    s.blendTimeLeft = std::min(s.blendTimeLeft, blendTime);
  }
  s.goalWeight = 0.0f;
  if (blendTime == 0.0f) {
    s.weight = 0.0f;
    s.weightJustSet = 1;
  }
  XAnimReleaseNotify(info);
}

// Clears the children of a record; the first record of each run of equal entries stays live when
// the record is, later ones are older restart copies already fading.
void XAnimClearTreeGoalWeightsInternal(unsigned int infoIndex, float blendTime, bool live) {
  int previous = -1;
  for (unsigned int child = g_xAnimInfo[infoIndex].firstChild; child; child = g_xAnimInfo[child].nextSibling) {
    XAnimInfo *info = &g_xAnimInfo[child];
    // Under a live record, children with entries 7, 7, 9 count as live, not live, live. This
    // relies on newer copies standing before older ones in the sibling list.
    const bool childLive = live && info->animIndex != previous;
    previous = info->animIndex;
    XAnimClearGoalWeightInternal(info, blendTime, childLive);
    XAnimClearTreeGoalWeightsInternal(child, blendTime, childLive);
  }
}

// Unlike the clearing of descendants, this sets blendTime on the record even if it was already
// fading with less time left.
void XAnimClearRecord(unsigned int infoIndex, float blendTime) {
  XAnimInfo *info = &g_xAnimInfo[infoIndex];
  info->state.blendTimeLeft = blendTime;
  info->state.goalWeight = 0.0f;
  if (blendTime == 0.0f) {
    info->state.weight = 0.0f;
    info->state.weightJustSet = 1;
  }
  XAnimReleaseNotify(info);
  XAnimClearTreeGoalWeightsInternal(infoIndex, blendTime, true);
}

void XAnimResetTimeInternal(unsigned int infoIndex) { XAnimResetTime(infoIndex); }

// Copies the record and its subtree under parentInfo, with times, cycle counts and weights at 0
// but goals and rates kept. The copy takes its own references on boneMap and notifyName, since
// both records hold these strings.
unsigned int XAnimCloneInitTime(XAnimTree *tree, unsigned int infoIndex, unsigned int parentInfo) {
  const XAnimInfo *src = &g_xAnimInfo[infoIndex];
  const unsigned int r = XAnimAllocInfo();
  XAnimInfo *dst = &g_xAnimInfo[r];
  dst->animIndex = src->animIndex;
  dst->firstChild = 0;
  XAnimInsertInfo(tree, parentInfo, r, false);
  dst->boneMap = src->boneMap;
  if (dst->boneMap) SL_AddRefToString(dst->boneMap);
  dst->animData.parts = tree->animList->entries[dst->animIndex].u.parts;
  dst->state = src->state;
  dst->noteChildAnim = src->noteChildAnim;
  dst->notifyName = src->notifyName;
  if (dst->notifyName) SL_AddRefToString(dst->notifyName);
  dst->clientNoteType = src->clientNoteType;
  dst->state.time = dst->state.oldTime = 0.0f;
  dst->state.cycleCount = dst->state.oldCycleCount = 0;
  dst->state.weight = 0.0f;
  dst->nextNoteIndex = -1;
  dst->state.weightJustSet = 1;
  for (unsigned int child = src->firstChild; child; child = g_xAnimInfo[child].nextSibling) {
    XAnimCloneInitTime(tree, child, r);
  }
  return r;
}

// A fresh copy takes over while the old record fades out over blendTime.
unsigned int XAnimRestartCopy(XAnimTree *tree, unsigned int infoIndex, float blendTime) {
  // The copy must be made before the old record is cleared, because it takes over the goal weight
  // and notify that the lines below remove.
  const unsigned int copy = XAnimCloneInitTime(tree, infoIndex, g_xAnimInfo[infoIndex].parent);
  XAnimInfo *old = &g_xAnimInfo[infoIndex];
  old->state.blendTimeLeft = blendTime;
  old->state.goalWeight = 0.0f;
  XAnimReleaseNotify(old);
  XAnimClearTreeGoalWeightsInternal(infoIndex, blendTime, true);
  return copy;
}

bool XAnimCanRestart(const XAnimState &s) {
  // At time 0 in cycle 0 there is nothing to rewind. This also stops a fresh copy from being
  // copied again when XAnimSetGoalWeightKnobAll restarts several ancestors under one sync root.
  if (s.time == 0.0f && s.cycleCount == 0) return false;
  return s.cycleCount == s.oldCycleCount;
}

// Restarts the nearest sync root at or above the record as a whole, so its clips stay in step;
// without one, just a leaf can restart. At zero blend time or zero weight the rewind is done in
// place, as there is nothing to fade out.
unsigned int XAnimRestart(XAnimTree *tree, unsigned int infoIndex, float blendTime) {
  const XAnimList *anims = tree->animList;
  unsigned int syncRoot = 0;
  for (unsigned int a = infoIndex; a; a = g_xAnimInfo[a].parent) {
    const XAnimInfo *info = &g_xAnimInfo[a];
    // The leaf test must come first, because a leaf's animData holds parts and has no blend flags
    // to read.
    if (!XAnimInfoIsLeaf(info, anims) && (info->animData.blend.flags & XANIM_FLAG_SYNC_ROOT)) {
      syncRoot = a;
      break;
    }
  }
  if (!syncRoot) {
    XAnimInfo *info = &g_xAnimInfo[infoIndex];
    if (!XAnimInfoIsLeaf(info, anims) || !XAnimCanRestart(info->state)) return infoIndex;
    if (blendTime == 0.0f || info->state.weight == 0.0f) {
      XAnimResetTimeInternal(infoIndex);
      return infoIndex;
    }
    return XAnimRestartCopy(tree, infoIndex, blendTime);
  }
  const unsigned int animIndex = g_xAnimInfo[infoIndex].animIndex;
  XAnimInfo *root = &g_xAnimInfo[syncRoot];
  if (XAnimCanRestart(root->state)) {
    if (blendTime == 0.0f || root->state.weight == 0.0f) {
      XAnimResetTimeInternal(syncRoot);
    } else {
      XAnimRestartCopy(tree, syncRoot, blendTime);
    }
  }
  // After a copy the entry has another record inside the new subtree, so the old infoIndex may be
  // the fading one and the entry is looked up again.
  return XAnimGetInfoIndex(tree, animIndex);
}

// Finds the record of index, creating it (before equals, with cleared state) when missing unless
// the goal is 0 and creation is not forced; restarts it when asked. 0 when nothing was made.
unsigned int XAnimPrepareInfo(DObj *obj, unsigned int index, float goalWeight, float goalTime, bool createForZero,
                              int restart) {
  XAnimTree *tree = obj->animTree;
  unsigned int infoIndex = XAnimGetInfoIndex(tree, index);
  if (!infoIndex) {
    if (goalWeight == 0.0f && !createForZero) return 0;
    infoIndex = XAnimAllocInfoIndex(obj, index, false);
    XAnimClearState(&g_xAnimInfo[infoIndex]);
    return infoIndex;
  }
  if (restart) infoIndex = XAnimRestart(tree, infoIndex, goalTime);
  return infoIndex;
}

// Fades out all siblings, older copies of the same entry included, but leaves the goals of their
// children alone. Call it before setting the record's own goal, since it measures from the current
// weight.
void XAnimCrossfadeSiblings(unsigned int infoIndex, float goalWeight, float goalTime) {
  const XAnimInfo *info = &g_xAnimInfo[infoIndex];
  if (!info->parent) return;
  float m = std::fabs(goalWeight - info->state.weight);
  for (unsigned int s = g_xAnimInfo[info->parent].firstChild; s; s = g_xAnimInfo[s].nextSibling) {
    if (s != infoIndex) m = std::max(m, g_xAnimInfo[s].state.weight);
  }
  // The fade is scaled by the largest change involved: from 0.25 to 1 beside a sibling at 0.4,
  // with goalTime 2, it is 0.75 * 2 = 1.5.
  const float b = m * goalTime;
  for (unsigned int s = g_xAnimInfo[info->parent].firstChild; s; s = g_xAnimInfo[s].nextSibling) {
    if (s == infoIndex) continue;
    XAnimState &st = g_xAnimInfo[s].state;
    st.blendTimeLeft = st.goalWeight != 0.0f ? b : std::min(st.blendTimeLeft, b);
    st.goalWeight = 0.0f;
    XAnimReleaseNotify(&g_xAnimInfo[s]);
    if (b == 0.0f) {
      st.weight = 0.0f;
      st.weightJustSet = 1;
    }
  }
}

float XAnimGoal(float goalWeight) { return goalWeight < XANIM_MIN_GOAL_WEIGHT ? 0.0f : goalWeight; }

}  // namespace

int XAnimSetGoalWeight(DObj *obj, unsigned int index, float goalWeight, float goalTime, float rate,
                       unsigned int notifyName, unsigned int clientNoteType, int restart) {
  goalWeight = XAnimGoal(goalWeight);
  // A zero goal does not create a missing record; the call then returns OK with nothing changed.
  // Rounding first makes 0.0005 count as such a goal.
  const unsigned int infoIndex = XAnimPrepareInfo(obj, index, goalWeight, goalTime, false, restart);
  if (!infoIndex) return XANIM_STATUS_OK;
  return XAnimSetGoalWeightNode(obj->animTree, infoIndex, goalWeight, goalTime, rate, notifyName, clientNoteType);
}

int XAnimSetCompleteGoalWeight(DObj *obj, unsigned int index, float goalWeight, float goalTime, float rate,
                               unsigned int notifyName, unsigned int clientNoteType, int restart) {
  goalWeight = XAnimGoal(goalWeight);
  XAnimTree *tree = obj->animTree;
  const unsigned int infoIndex = XAnimPrepareInfo(obj, index, goalWeight, goalTime, true, restart);
  const int status = XAnimSetGoalWeightNode(tree, infoIndex, goalWeight, goalTime, rate, notifyName, clientNoteType);
  for (unsigned int a = g_xAnimInfo[infoIndex].parent; a; a = g_xAnimInfo[a].parent) {
    // Ancestors with goal 0 would hide the record, so they are raised to 1; those with another
    // goal keep it.
    if (g_xAnimInfo[a].state.goalWeight == 0.0f) XAnimSetGoalWeightNode(tree, a, 1.0f, goalTime, 1.0f, 0, 0);
  }
  return status;
}

int XAnimSetGoalWeightKnob(DObj *obj, unsigned int index, float goalWeight, float goalTime, float rate,
                           unsigned int notifyName, int restart) {
  goalWeight = XAnimGoal(goalWeight);
  const unsigned int infoIndex = XAnimPrepareInfo(obj, index, goalWeight, goalTime, true, restart);
  XAnimCrossfadeSiblings(infoIndex, goalWeight, goalTime);
  return XAnimSetGoalWeightNode(obj->animTree, infoIndex, goalWeight, goalTime, rate, notifyName, 0);
}

int XAnimSetGoalWeightKnobAll(DObj *obj, unsigned int index, unsigned int rootIndex, float goalWeight, float goalTime,
                              float rate, unsigned int notifyName, int restart) {
  const int status = XAnimSetGoalWeightKnob(obj, index, goalWeight, goalTime, rate, notifyName, restart);
  XAnimTree *tree = obj->animTree;
  // A restart may have put the entry in a new record, so the walk must start from a fresh lookup.
  const unsigned int infoIndex = XAnimGetInfoIndex(tree, index);
  if (!infoIndex || infoIndex == tree->rootInfo) return 1;
  for (unsigned int a = g_xAnimInfo[infoIndex].parent; a;) {
    // The walk stops below rootIndex, whose own goal is left alone. If rootIndex is not an
    // ancestor, the whole chain has been changed by the time 1 is returned.
    if (g_xAnimInfo[a].animIndex == rootIndex) return status;
    if (restart) a = XAnimRestart(tree, a, goalTime);
    XAnimCrossfadeSiblings(a, 1.0f, goalTime);
    XAnimSetGoalWeightNode(tree, a, 1.0f, goalTime, 1.0f, 0, 0);
    a = g_xAnimInfo[a].parent;
  }
  return 1;
}

void XAnimClearTreeGoalWeights(XAnimTree *tree, unsigned int index, float blendTime) {
  if (const unsigned int infoIndex = XAnimGetInfoIndex(tree, index)) XAnimClearRecord(infoIndex, blendTime);
}

// Clears the entry's children but not the entry itself. Children come from the animation list, so
// firstChild 12 with childCount 3 looks up 12, 13 and 14, skipping those without a record.
void XAnimClearTreeGoalWeightsStrict(XAnimTree *tree, unsigned int index, float blendTime) {
  const XAnimListEntry &e = tree->animList->entries[index];
  for (unsigned int i = 0; i < e.childCount; ++i) {
    if (const unsigned int infoIndex = XAnimGetInfoIndex(tree, e.u.blend.firstChild + i)) {
      XAnimClearRecord(infoIndex, blendTime);
    }
  }
}

void XAnimSetAnimRate(XAnimTree *tree, unsigned int index, float rate) {
  if (const unsigned int infoIndex = XAnimGetInfoIndex(tree, index)) g_xAnimInfo[infoIndex].state.rate = rate;
}

float XAnimGetWeight(const XAnimTree *tree, unsigned int index) {
  const unsigned int infoIndex = XAnimGetInfoIndex(tree, index);
  return infoIndex ? g_xAnimInfo[infoIndex].state.weight : 0.0f;
}

// Weight counts only if the ancestors passed down also have some. Children go first, so a parent
// emptied by this pass can be freed in it too; a record with a nonzero goal stays, and so do its
// parents.
void XAnimCheckFreeInfo(XAnimTree *tree, unsigned int infoIndex, int parentHasWeight) {
  XAnimInfo *info = &g_xAnimInfo[infoIndex];
  const int hasWeight = info->state.weight != 0.0f ? parentHasWeight : 0;
  XAnimForEachChild(infoIndex, [&](unsigned int child) { XAnimCheckFreeInfo(tree, child, hasWeight); });
  if (info->firstChild || hasWeight) return;
  if (info->state.goalWeight == 0.0f) XAnimFreeInfo(tree, infoIndex);
}
