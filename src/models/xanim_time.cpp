// Animation time and notetracks: the frame-start step that blends weights and commits times, the
// advance of a tree by a frame's time (looping, clamping, sync groups), the script notifies and
// client notes of the notetracks a step passes, and the search for the first notetrack of a step
// that lets the server run waiting script threads at the right moment. Main thread only.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "core/common.h"
#include "models/xanim_local.h"
#include "script/scr_stringlist.h"
#include "script/scr_vm.h"

// Kept sorted by ascending frac, so its notes stand in the order they fall within a step; only the
// first g_notifyListSize entries hold notes.
XAnimClientNote g_notifyList[XANIM_CLIENT_NOTES];
int g_notifyListSize;

namespace {

const float XANIM_MIN_WEIGHT = std::bit_cast<float>(0x358637BEu);  // 1.0000001e-6
// A clip that does not loop stops here on the step that would pass its end and reaches exactly 1
// on a later one, so a start time of 1 can be read as "was already finished".
const float XANIM_JUST_BEFORE_END = std::bit_cast<float>(0x3F7FFFFEu);  // 0.99999988
constexpr float XANIM_NO_NOTE = 1.0f;
constexpr float XANIM_NOTE_STEP_PAST = 0.001f;  // seconds a notetrack step goes past its note
constexpr float XANIM_FADE_IN_START = 0.001f;

const XAnimList *ObjAnims(const DObj *obj) { return obj->animTree->animList; }

// Marks the start of a frame. Until the next commit, steps are measured from oldTime, while time
// moves on with each partial step.
void XAnimCommitTime(XAnimState &s) {
  s.oldTime = s.time;
  s.oldCycleCount = s.cycleCount;
}

// Works from the children up, since a record needs to know whether anything below it has both
// weight and a clip that runs. If so, it keeps its time and commits it. If not, a sync root
// rewinds its group and other records copy the time of sync, the nearest sync root above. Sync
// must not be null; outside a group it is an all-zero state, so a clip that lost its weight starts
// again from 0.
void XAnimUpdateOldTime(const DObj *obj, unsigned int infoIndex, const XAnimState *sync, float dtime,
                        bool parentHasWeight, bool *hasTimeOut) {
  XAnimInfo *info = &g_xAnimInfo[infoIndex];
  XAnimState &s = info->state;
  bool hasWeight;
  if (parentHasWeight && dtime < s.blendTimeLeft) {
    // Closes the share dtime / blendTimeLeft of the gap, which makes the fade linear: from 0 to
    // goal 1 with 0.2 s left, steps of 0.05 s give 0.25, then 0.25 + 0.75 * 0.05 / 0.15 = 0.5. The
    // test above keeps the divisor above zero for any dtime that is not negative.
    s.weight += (s.goalWeight - s.weight) * dtime / s.blendTimeLeft;
    // A fade in gets a small weight at once, even for a dtime of 0, so the record does not count
    // as weightless and its time can move. With goal 0 the same line ends a fade out at exactly 0.
    if (s.weight < XANIM_MIN_WEIGHT) s.weight = s.goalWeight * XANIM_FADE_IN_START;
    s.blendTimeLeft -= dtime;
    hasWeight = s.weight != 0.0f;
  } else {
    // Under a weightless parent the fade would not be seen, so it is completed at once; hasWeight
    // still comes out false.
    s.weight = s.goalWeight;
    s.blendTimeLeft = 0.0f;
    hasWeight = parentHasWeight && s.weight != 0.0f;
  }
  s.weightJustSet = 0;
  const bool leaf = XAnimInfoIsLeaf(info, ObjAnims(obj));
  const bool syncRoot = !leaf && (info->animData.blend.flags & XANIM_FLAG_SYNC_ROOT);
  bool hasTime = false;
  if (leaf) {
    hasTime = info->animData.parts->frequency != 0.0f;
  } else {
    const XAnimState *childSync = syncRoot ? &s : sync;
    for (unsigned int child = info->firstChild; child; child = g_xAnimInfo[child].nextSibling) {
      XAnimUpdateOldTime(obj, child, childSync, dtime, hasWeight, &hasTime);
    }
  }
  if (hasWeight && hasTime) {
    *hasTimeOut = true;
    XAnimCommitTime(s);
    return;
  }
  if (syncRoot) {
    // A group that has just wrapped, or stands at its start, is left where it is. One stopped
    // midway is rewound with all its records: at time 0.4 with both cycle counts 2 it goes back to
    // 0, with counts 3 and 2 it is committed and rewound on a later frame if still idle.
    if ((s.time == 0.0f && s.cycleCount == 0) || s.cycleCount != s.oldCycleCount) {
      XAnimCommitTime(s);
    } else {
      XAnimResetTime(infoIndex);
    }
    return;
  }
  if (s.time != sync->time || s.cycleCount != sync->cycleCount) {
    s.time = sync->time;
    s.cycleCount = sync->cycleCount;
    // The cached note was searched for from the old time; -1 forces a new search.
    info->nextNoteIndex = -1;
  }
  XAnimCommitTime(s);
}

// The new time of a step of delta cycles from oldTime; wraps counted into cycle.
float XAnimStepTime(float oldTime, float delta, bool looping, int *cycle, int *wraps) {
  // Looping example: 0.75 + 2.5 = 3.25 gives time 0.25, with wraps 3 and cycle raised by 3. The
  // caller chooses the count that cycle starts from.
  float n = oldTime + delta;
  *wraps = 0;
  if (n >= 1.0f) {
    if (looping) {
      while (n >= 1.0f) {
        n -= 1.0f;
        ++*cycle;
        ++*wraps;
      }
    } else {
      // Tests the committed time, so repeated steps within one frame stay just before the end: 0.9
      // + 0.2 gives 0.99999988, and exactly 1 follows once that value has been committed.
      n = oldTime < XANIM_JUST_BEFORE_END ? XANIM_JUST_BEFORE_END : 1.0f;
    }
  }
  return n;
}

// The first note at or after time (the smallest time not below it), or -1.
int XAnimFirstNoteFrom(const XAnimParts *parts, float time) {
  int best = -1;
  float bestTime = 2.0f;
  for (int i = 0; i < parts->noteCount; ++i) {
    // The strict test keeps the lowest index among notes of equal time, so a raise that runs
    // upward from it misses none of them.
    if (parts->notes[i].time >= time && parts->notes[i].time < bestTime) {
      bestTime = parts->notes[i].time;
      best = i;
    }
  }
  return best;
}

// Needs a nonzero entityNumber, which is the entity's number plus one; XAnimProcessServerNotify
// checks this.
void XAnimRaiseNote(const DObj *obj, const XAnimInfo *info, unsigned int name) {
  Scr_AddConstString(name);
  Scr_NotifyNum(obj->entityNumber - 1, 0, info->notifyName, 1);
}

// Raises the notes in [f, n), the start included and the end not, so that adjoining steps raise a
// note once. It must run before the new time is stored and while nextNoteIndex still belongs to f.
void XAnimProcessServerNotify(const DObj *obj, XAnimInfo *info, float f, float n) {
  if (!obj->entityNumber || !info->notifyName) return;
  if (f == 1.0f) {
    XAnimRaiseNote(obj, info, g_endNotetrackName);
    return;
  }
  const XAnimParts *parts = XAnimNoteParts(info, ObjAnims(obj));
  // -1 stands both for "not searched yet" and for "none left", so a clip without further notes is
  // searched again on each call.
  if (parts && info->nextNoteIndex < 0) info->nextNoteIndex = static_cast<int16_t>(XAnimFirstNoteFrom(parts, f));
  if (!parts || info->nextNoteIndex < 0) {
    if (f > n || n == 1.0f) XAnimRaiseNote(obj, info, g_endNotetrackName);
    return;
  }
  const XAnimNotifyInfo *notes = parts->notes;
  const int last = parts->noteCount - 1;
  int i = info->nextNoteIndex;
  const float ti = notes[i].time;
  auto raiseBelow = [&](int from, float limit) {
    // Stops at the first note not below limit, and so relies on the notes being stored by
    // ascending time.
    for (int j = from; j <= last && notes[j].time < limit; ++j) XAnimRaiseNote(obj, info, notes[j].name);
  };
  if (f > n) {
    if (ti < n) {
      raiseBelow(i, n);
    } else if (ti >= f) {
      // A wrapping step raises the rest of the clip, then its beginning: from 0.9 to 0.2 with
      // notes at 0.1 and 0.95, first 0.95 and then 0.1.
      for (; i <= last; ++i) XAnimRaiseNote(obj, info, notes[i].name);
      raiseBelow(0, n);
    }
  } else if (n == 1.0f) {
    if (ti >= f) {
      // No limit here: a note at exactly 1 would fall outside the half-open range.
      for (; i <= last; ++i) XAnimRaiseNote(obj, info, notes[i].name);
    }
  } else if (ti < n && ti >= f) {
    raiseBelow(i, n);
  }
}

void XAnimAddClientNote(const char *name, int type, float frac) {
  // The list is never emptied here: once full, further notes are dropped.
  if (g_notifyListSize >= XANIM_CLIENT_NOTES) return;
  // Insertion from the back; the strict comparison keeps notes of equal frac in the order they
  // were added.
  int at = g_notifyListSize;
  while (at > 0 && g_notifyList[at - 1].frac > frac) {
    g_notifyList[at] = g_notifyList[at - 1];
    --at;
  }
  g_notifyList[at] = {name, type, frac};
  ++g_notifyListSize;
}

// Half-open like the server's range, except that a step ending at 1 takes in a note at 1. For f >
// n the step wrapped: from 0.9 to 0.1, notes at 0.95 and 0.05 are passed and one at 0.5 is not.
bool XAnimNotePassed(float f, float n, float t) {
  if (f <= n) return (f <= t && t < n) || (n == 1.0f && f <= t);
  return t >= f || t < n;
}

// Reads the step from the state, so the new time must be stored first. Delta must not be 0; the
// update returns before this point when it is.
void XAnimProcessClientNotify(const XAnimInfo *info, const XAnimList *anims, float delta) {
  if (!info->clientNoteType) return;
  const float f = info->state.oldTime;
  const float n = info->state.time;
  const char *endName = SL_ConvertToString(g_endNotetrackName);
  if (f == 1.0f) {
    XAnimAddClientNote(endName, info->clientNoteType, 1.0f);
    return;
  }
  // How far into the step the note lies, with one cycle added for a note after the wrap: from 0.9
  // to 0.1 with delta 0.2, a note at 0.05 gives (0.05 - 0.9 + 1) / 0.2 = 0.75.
  auto fraction = [&](float t) { return (f > n && t < f ? t - f + 1.0f : t - f) / delta; };
  // A blend node has no notes of its own to report to the client, just the end of its cycle.
  if (!XAnimInfoIsLeaf(info, anims)) {
    if (XAnimNotePassed(f, n, 1.0f)) XAnimAddClientNote(endName, info->clientNoteType, fraction(1.0f));
    return;
  }
  const XAnimParts *parts = info->animData.parts;
  for (int i = 0; i < parts->noteCount; ++i) {
    const float t = parts->notes[i].time;
    if (XAnimNotePassed(f, n, t)) {
      XAnimAddClientNote(SL_ConvertToString(parts->notes[i].name), info->clientNoteType, fraction(t));
    }
  }
}

// The weighted mean of frequency times rate over the children: weights 1 and 3 with frequencies 2
// and 1 at rate 1 give 5 / 4 = 1.25 cycles per second. The node's own rate is left out, for the
// caller to apply.
float XAnimGetAverageRateFrequency(const XAnimList *anims, unsigned int infoIndex) {
  const XAnimInfo *info = &g_xAnimInfo[infoIndex];
  if (XAnimInfoIsLeaf(info, anims)) return info->animData.parts->frequency;
  float weightSum = 0.0f;
  float sum = 0.0f;
  for (unsigned int child = info->firstChild; child; child = g_xAnimInfo[child].nextSibling) {
    const XAnimState &cs = g_xAnimInfo[child].state;
    if (cs.weight == 0.0f) continue;
    const float freq = XAnimGetAverageRateFrequency(anims, child);
    // A clip without a running time must not slow the others, so its weight stays out of the mean
    // too.
    if (freq == 0.0f) continue;
    weightSum += cs.weight;
    sum += cs.weight * freq * cs.rate;
  }
  return weightSum != 0.0f ? sum / weightSum : 0.0f;
}

void XAnimCheckFreeChildren(XAnimTree *tree, unsigned int infoIndex, int parentHasWeight) {
  XAnimForEachChild(infoIndex, [&](unsigned int child) { XAnimCheckFreeInfo(tree, child, parentHasWeight); });
}

// A weightless record: its faded children are freed, and it too once childless with goal 0.
// True when the record was weightless.
bool XAnimFreeWeightless(XAnimTree *tree, unsigned int infoIndex) {
  // After a true result the record may be gone, so callers must return without touching it. One
  // whose goal is not 0 is kept, as it is about to fade in.
  XAnimInfo *info = &g_xAnimInfo[infoIndex];
  if (info->state.weight != 0.0f) return false;
  XAnimCheckFreeChildren(tree, infoIndex, 0);
  if (!info->firstChild && info->state.goalWeight == 0.0f) XAnimFreeInfo(tree, infoIndex);
  return true;
}

// Moves a record of a sync group to the group's time instead of stepping it by its own frequency.
// The group passed down is the parent's state, already updated, so the same time reaches every
// weighted level below.
void XAnimUpdateInfoSync(const DObj *obj, unsigned int infoIndex, const XAnimState &group, float delta, bool notify) {
  XAnimTree *tree = obj->animTree;
  if (XAnimFreeWeightless(tree, infoIndex)) return;
  XAnimInfo *info = &g_xAnimInfo[infoIndex];
  XAnimState &s = info->state;
  // A record fading out raises no notes, and neither does anything below it.
  if (s.goalWeight == 0.0f) notify = false;
  // A record out of step with the group, such as one newly added, joins at the group's committed
  // time. When the two agree, its time is kept, as it may already be partway through the frame and
  // its earlier notes must not be raised again.
  if (s.oldTime != group.oldTime || s.oldCycleCount != group.oldCycleCount) {
    s.time = s.oldTime = group.oldTime;
    s.cycleCount = s.oldCycleCount = group.oldCycleCount;
    info->nextNoteIndex = -1;
  }
  // The server notify compares the old time with the new, so it comes before the store; the client
  // one reads the stored time, so it comes after.
  if (notify) XAnimProcessServerNotify(obj, info, s.time, group.time);
  s.time = group.time;
  s.cycleCount = group.cycleCount;
  info->nextNoteIndex = -1;
  if (notify) XAnimProcessClientNotify(info, tree->animList, delta);
  XAnimForEachChild(infoIndex, [&](unsigned int child) { XAnimUpdateInfoSync(obj, child, s, delta, notify); });
}

// The fraction of a step (from the group's base time) at which record q passes its next note.
struct XAnimStep {
  float f, n;  // the group's time and its new time
  // c belongs to f, so c - k is the number of wraps already made since the frame began.
  int c, cNew;
  // Cycles covered from o, not from f.
  float delta;
  float o;  // the group's oldTime
  int k;    // the group's oldCycleCount
};

// Fractions count from the committed time o, whatever part of the frame has been stepped already.
// With o = f = 0.5 and delta 0.4, a note at 0.7 gives 0.2 / 0.4 = 0.5. The index found is cached
// in the record for the notify that follows.
float XAnimGetNextNotifyFraction(const DObj *obj, XAnimInfo *q, const XAnimStep &st) {
  if (!obj->entityNumber || !q->notifyName) return XANIM_NO_NOTE;
  const XAnimParts *parts = XAnimNoteParts(q, ObjAnims(obj));
  bool onlyEnd = !parts || (q->state.time == 1.0f && q->nextNoteIndex < 0);
  if (!onlyEnd && q->nextNoteIndex < 0) {
    q->nextNoteIndex = static_cast<int16_t>(XAnimFirstNoteFrom(parts, q->state.time));
    onlyEnd = q->nextNoteIndex < 0;
  }
  const float cycles = static_cast<float>(st.c - st.k);
  if (onlyEnd) {
    if (st.f == 1.0f) return XANIM_NO_NOTE;
    // With no note left, the stop is the end of the cycle: from o = 0.9 with delta 0.2 that is (1
    // - 0.9) / 0.2 = 0.5.
    if (st.f > st.n || st.n >= 1.0f) return (cycles + 1.0f - st.o) / st.delta;
    return XANIM_NO_NOTE;
  }
  const float t = parts->notes[q->nextNoteIndex].time;
  if (st.f == 1.0f) return XANIM_NO_NOTE;
  if (st.f > st.n && st.n > t) return (cycles + 1.0f + t - st.o) / st.delta;
  // A wrapping step passes every note from its start to the wrap, as the notifies raise them.
  if ((st.n > t || st.n == 1.0f || st.f > st.n) && t >= st.f) return (cycles + t - st.o) / st.delta;
  return XANIM_NO_NOTE;
}

float XAnimGetNextNotifyFractionTree(const DObj *obj, unsigned int infoIndex, const XAnimStep &st) {
  float best = XANIM_NO_NOTE;
  for (unsigned int child = g_xAnimInfo[infoIndex].firstChild; child; child = g_xAnimInfo[child].nextSibling) {
    XAnimInfo *c = &g_xAnimInfo[child];
    // These records raise nothing in the step, so stopping for them or for their children would be
    // pointless.
    if (c->state.weight == 0.0f || c->state.goalWeight == 0.0f) continue;
    best = std::min(best, XAnimGetNextNotifyFraction(obj, c, st));
    best = std::min(best, XAnimGetNextNotifyFractionTree(obj, child, st));
  }
  return best;
}

// Repeats the time arithmetic of XAnimUpdateTimeAndNotetrack without storing times. The two must
// stay alike, or the server would stop at a moment where no note is raised.
float XAnimFindServerNoteTrack(const DObj *obj, unsigned int infoIndex, float dtime) {
  XAnimInfo *info = &g_xAnimInfo[infoIndex];
  XAnimState &s = info->state;
  if (s.weight == 0.0f || s.goalWeight == 0.0f) return XANIM_NO_NOTE;
  const XAnimList *anims = ObjAnims(obj);
  float freq;
  bool looping;
  if (XAnimInfoIsLeaf(info, anims)) {
    freq = info->animData.parts->frequency;
    looping = info->animData.parts->looping != 0;
  } else if (!XAnimInfoIsSync(info, anims)) {
    const float d = dtime * s.rate;
    if (d == 0.0f) return XANIM_NO_NOTE;
    float best = XANIM_NO_NOTE;
    for (unsigned int child = info->firstChild; child; child = g_xAnimInfo[child].nextSibling) {
      // The child's result needs no scaling back by the rate: a fraction of d is the same fraction
      // of dtime.
      best = std::min(best, XAnimFindServerNoteTrack(obj, child, d));
    }
    return best;
  } else {
    freq = XAnimGetAverageRateFrequency(anims, infoIndex);
    looping = (info->animData.blend.flags & XANIM_FLAG_SYNC_LOOPING) != 0;
  }
  const float delta = s.rate * freq * dtime;
  if (delta == 0.0f) return XANIM_NO_NOTE;
  int cycle = s.oldCycleCount;
  int wraps;
  const float n = XAnimStepTime(s.oldTime, delta, looping, &cycle, &wraps);
  if (s.time - n > static_cast<float>(wraps)) return XANIM_NO_NOTE;
  const XAnimStep st{s.time, n, s.cycleCount, cycle, delta, s.oldTime, s.oldCycleCount};
  float best = XAnimGetNextNotifyFraction(obj, info, st);
  if (!XAnimInfoIsLeaf(info, anims)) best = std::min(best, XAnimGetNextNotifyFractionTree(obj, infoIndex, st));
  return best;
}

// Off only in tests: every notify step then runs the search for the next notetrack.
bool notifyKindsLooked = true;

constexpr unsigned int XANIM_HAS_SCRIPT_NOTE = 1;
constexpr unsigned int XANIM_HAS_CLIENT_NOTE = 2;

// What the records of a tree ask of a notify step: a script notify name somewhere, a client note
// type somewhere. A tree that asks neither steps exactly as it would without notifies, and one
// without a notify name finds no notetrack to stop at, so its search can be left out.
// The records are walked depth first by their parent links, not by a call for each.
unsigned int XAnimNotifyKinds(unsigned int root) {
  // Or-ing the values together is enough, as all that matters is whether one of them is nonzero.
  unsigned int names = 0;
  unsigned int types = 0;
  unsigned int i = root;
  for (;;) {
    const XAnimInfo &info = g_xAnimInfo[i];
    names |= info.notifyName;
    types |= info.clientNoteType;
    if (info.firstChild) {
      i = info.firstChild;
      continue;
    }
    while (i != root && !g_xAnimInfo[i].nextSibling) i = g_xAnimInfo[i].parent;
    // The climb ends at the root before its sibling link is read, so the walk stays inside this
    // tree; a childless root ends here at once.
    if (i == root) break;
    i = g_xAnimInfo[i].nextSibling;
  }
  return (names ? XANIM_HAS_SCRIPT_NOTE : 0u) | (types ? XANIM_HAS_CLIENT_NOTE : 0u);
}

// The clip of a leaf; null for a blend node, whose entry data holds its flags and first child.
const XAnimParts *XAnimLeafParts(const XAnimList *anims, unsigned int index) {
  const XAnimListEntry &e = anims->entries[index];
  // childCount decides which member of the union is valid and must be tested before u.parts is
  // read.
  return e.childCount ? nullptr : e.u.parts;
}

}  // namespace

const XAnimParts *XAnimNoteParts(const XAnimInfo *info, const XAnimList *anims) {
  if (XAnimInfoIsLeaf(info, anims)) return info->animData.parts;
  // Index 0 means that no clip was chosen. Any other index must name a leaf entry, because its
  // u.parts is read without a test.
  return info->noteChildAnim ? anims->entries[info->noteChildAnim].u.parts : nullptr;
}

// Steps the tree from the committed times. Plain blend nodes just scale dtime by their rate and
// pass it on; a leaf or sync node turns it into cycles, and a sync node then hands its time to its
// children. Called again within a frame, it expects dtime to be measured from the frame's start,
// not from the last partial step.
void XAnimUpdateTimeAndNotetrack(const DObj *obj, unsigned int infoIndex, float dtime, bool notify) {
  XAnimTree *tree = obj->animTree;
  if (XAnimFreeWeightless(tree, infoIndex)) return;
  XAnimInfo *info = &g_xAnimInfo[infoIndex];
  XAnimState &s = info->state;
  if (s.goalWeight == 0.0f) notify = false;
  const XAnimList *anims = tree->animList;
  if (!XAnimInfoIsLeaf(info, anims) && !XAnimInfoIsSync(info, anims)) {
    const float d = dtime * s.rate;
    if (d == 0.0f) {
      // The children are not stepped at rate 0, so faded ones have to be freed here.
      XAnimCheckFreeChildren(tree, infoIndex, 1);
      return;
    }
    // The next sibling is read before each call, which lets a child free its own record.
    XAnimForEachChild(infoIndex, [&](unsigned int child) { XAnimUpdateTimeAndNotetrack(obj, child, d, notify); });
    return;
  }
  const bool leaf = XAnimInfoIsLeaf(info, anims);
  const float freq = leaf ? info->animData.parts->frequency : XAnimGetAverageRateFrequency(anims, infoIndex);
  const float delta = (leaf ? s.rate * freq : freq * s.rate) * dtime;
  if (delta == 0.0f) {
    if (!leaf) XAnimCheckFreeChildren(tree, infoIndex, s.weight != 0.0f);
    return;
  }
  const bool looping = leaf ? info->animData.parts->looping != 0 : (info->animData.blend.flags & XANIM_FLAG_SYNC_LOOPING);
  int cycle = leaf ? s.cycleCount : s.oldCycleCount;
  int wraps;
  const float n = XAnimStepTime(s.oldTime, delta, looping, &cycle, &wraps);
  // For a group, just the wraps still to be made: with the current count already at 5 and the new
  // count 5, the result is 0.
  const int wrapCount = leaf ? wraps : cycle - s.cycleCount;
  // Time does not run backward within a frame: a step to 0.5 with no wrap is dropped when time is
  // already 0.6. After one wrap, going from 0.9 to 0.1 is kept, as 0.8 is not above 1.
  if (s.time - n > static_cast<float>(wrapCount)) return;
  if (notify) XAnimProcessServerNotify(obj, info, s.time, n);
  s.time = n;
  s.cycleCount = static_cast<int16_t>(cycle);
  info->nextNoteIndex = -1;
  if (notify) XAnimProcessClientNotify(info, anims, delta);
  if (leaf) return;
  XAnimForEachChild(infoIndex, [&](unsigned int child) { XAnimUpdateInfoSync(obj, child, s, delta, notify); });
}

// Begins a frame and must come before its steps, which measure from the times committed here.
void DObjInitServerTime(DObj *obj, float dtime) {
  const XAnimTree *tree = obj->animTree;
  if (!tree || !tree->rootInfo) return;
  const XAnimState sync{};
  bool hasTime = false;
  XAnimUpdateOldTime(obj, tree->rootInfo, &sync, dtime, true, &hasTime);
}

// Returns 1 when the step was cut short just after a note, so that the caller can let scripts run
// and then call again for the rest of the frame; 0 when the whole dtime was taken.
int DObjUpdateServerInfo(DObj *obj, float dtime, int notify) {
  const XAnimTree *tree = obj->animTree;
  if (!tree || !tree->rootInfo) return 0;
  const unsigned int root = tree->rootInfo;
  if (!notify) {
    XAnimUpdateTimeAndNotetrack(obj, root, dtime, false);
    return 0;
  }
  if (notifyKindsLooked) {
    // The search stops only at a record with a notify name on an object with an entity, and
    // changes nothing on the way; a step's notifies do nothing without a name or a note type.
    const unsigned int kinds = XAnimNotifyKinds(root);
    if (!obj->entityNumber || !(kinds & XANIM_HAS_SCRIPT_NOTE)) {
      XAnimUpdateTimeAndNotetrack(obj, root, dtime, (kinds & XANIM_HAS_CLIENT_NOTE) != 0);
      return 0;
    }
  }
  const float frac = XAnimFindServerNoteTrack(obj, root, dtime);
  // The extra millisecond carries the step over the note, which a range open at its end would
  // otherwise leave out. With dtime 0.05, a fraction of 0.5 steps 0.026 s and returns 1; a
  // fraction of 0.99 gives 0.0505, more than dtime, so the full step is taken.
  const float partial = frac * dtime + XANIM_NOTE_STEP_PAST;
  if (frac != XANIM_NO_NOTE && dtime >= partial) {
    XAnimUpdateTimeAndNotetrack(obj, root, partial, true);
    return 1;
  }
  XAnimUpdateTimeAndNotetrack(obj, root, dtime, true);
  return 0;
}

void XAnimSetNotifyKindsLooked(bool looked) { notifyKindsLooked = looked; }

// 0 is also the answer for an entry without a record.
float XAnimGetTime(const XAnimTree *tree, unsigned int index) {
  const unsigned int infoIndex = XAnimGetInfoIndex(tree, index);
  return infoIndex ? g_xAnimInfo[infoIndex].state.time : 0.0f;
}

// Sets the committed time too, so the jump is not taken for a step and raises no notes. Children
// keep their times; those of a sync group follow at its next step, when XAnimUpdateInfoSync finds
// them out of step.
void XAnimSetTime(XAnimTree *tree, unsigned int index, float time) {
  const unsigned int infoIndex = XAnimGetInfoIndex(tree, index);
  if (!infoIndex) return;
  XAnimInfo *info = &g_xAnimInfo[infoIndex];
  info->state.time = info->state.oldTime = time;
  info->state.cycleCount = info->state.oldCycleCount = 0;
  info->nextNoteIndex = -1;
}

// Unlike XAnimSetTime, it covers the whole subtree, so no record of a rewound group keeps an old
// time.
void XAnimResetTime(unsigned int infoIndex) {
  XAnimInfo *info = &g_xAnimInfo[infoIndex];
  info->state.time = info->state.oldTime = 0.0f;
  info->state.cycleCount = info->state.oldCycleCount = 0;
  info->nextNoteIndex = -1;
  for (unsigned int child = info->firstChild; child; child = g_xAnimInfo[child].nextSibling) XAnimResetTime(child);
}

// A blend node yields 0, as it has no clip of its own to look in.
int XAnimNotetrackExists(const XAnimList *anims, unsigned int index, unsigned int name) {
  const XAnimParts *parts = XAnimLeafParts(anims, index);
  for (int i = 0; parts && i < parts->noteCount; ++i) {
    if (parts->notes[i].name == name) return 1;
  }
  return 0;
}

// Adds one time for each matching note, in stored order, so a name used twice gives two; the times
// are fractions of the clip, not seconds.
void XAnimAddNotetrackTimesToScriptArray(const XAnimList *anims, unsigned int index, unsigned int name) {
  const XAnimParts *parts = XAnimLeafParts(anims, index);
  for (int i = 0; parts && i < parts->noteCount; ++i) {
    if (parts->notes[i].name != name) continue;
    Scr_AddFloat(parts->notes[i].time);
    Scr_AddArray();
  }
}
