// Mantling: finding a marked ledge in front of a standing player, starting the climb with the jump
// button, moving the player along the mantle animations' root motion, and holding the view near
// the climbing direction. The mantle animation list is made at game start. Main thread.
#include <cmath>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "core/ar_math.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "models/xanim.h"

namespace {

// Turns a marked surface into a scripted climb. Mantle_Check finds the surface and tries ledge
// heights through Mantle_CheckLedge; a ledge that fits raises the hint, and with jump held
// StartMantle fills ps->mantleState and sets PMF_MANTLE. Mantle_Move then advances the timer and
// adds the animation's displacement to the origin until the combined clip length is reached.
// Mantle_CreateAnims has to succeed first, because both the check and the move do nothing while
// s_mantleAnims is null.
constexpr int MANTLE_ANIM_COUNT = 11;
constexpr int MANTLE_MOVE_TYPE_BASE = 21;  // animation index + this = the script's move type
constexpr int MANTLE_OVER_LOW = 10;        // the over animation during which the weapon stays usable
constexpr int CONTENTS_MANTLE = 0x1000000;
constexpr float MANTLE_UP_FORWARD = 16.0f;
constexpr float MANTLE_OVER_FORWARD = 31.0f;
constexpr float MANTLE_OVER_DROP = 18.0f;
constexpr float MANTLE_TRANS_TOLERANCE = 1.0f;
constexpr float PROBE_HEIGHT = 30.0f;
constexpr float PROBE_CROUCH_HEIGHT = 50.0f;
constexpr float LEDGE_FLOOR = 18.0f;  // a ledge lower than this above the feet is a step, not a mantle
// Tried from the highest down, and the first that fits wins. The lower ones matter where something
// overhead blocks the box at 60: at 20 the same 30-unit box spans only 20 to 50 above the feet.
constexpr float LEDGE_HEIGHTS[] = {60.0f, 40.0f, 20.0f};
constexpr int ANIM_ET_JUMP_EVENT = ANIM_ET_JUMP;

// One climb: an upward clip, the clip that may follow it across the obstacle, and the rise of the
// upward clip. Both indices point into s_mantleAnimNames, and Mantle_CreateAnims checks the height
// against the clip's real translation.
struct MantleTrans {
  int upAnimIndex;
  int overAnimIndex;
  float height;
};
const MantleTrans s_mantleTrans[] = {
    {1, 8, 57.0f}, {2, 8, 51.0f}, {3, 9, 45.0f}, {4, 9, 39.0f}, {5, 9, 33.0f}, {6, 10, 27.0f}, {7, 10, 21.0f},
};
constexpr int MANTLE_TRANS_COUNT = sizeof(s_mantleTrans) / sizeof(s_mantleTrans[0]);

// The order is fixed by the indices in s_mantleTrans: 0 is the blend root, 1 to 7 go up, 8 to 10
// go over. The script's move type is also derived from this index, so moving an entry changes
// both.
const char *const s_mantleAnimNames[MANTLE_ANIM_COUNT] = {
    "mp_mantle_root",      "mp_mantle_up_57",   "mp_mantle_up_51", "mp_mantle_up_45",
    "mp_mantle_up_39",     "mp_mantle_up_33",   "mp_mantle_up_27", "mp_mantle_up_21",
    "mp_mantle_over_high", "mp_mantle_over_mid", "player_mantle_over_low",
};

// Null means there is no usable list. The length and translation helpers pass it on unchecked, so
// their callers must have made sure it is set.
XAnimList *s_mantleAnims;

// The working data of one search. dir begins as the flattened view direction and is replaced by
// the direction into the surface; start is the player's origin; flags become the mantle state's
// flags when the climb starts.
struct MantleCheck {
  float dir[3];
  float start[3];
  int flags;
};

void MantleDebug(const char *message) {
  if (mantle_debug->current.enabled) Com_Printf(static_cast<conChannel_t>(CON_CHANNEL_PLAYERWEAP), "%s\n", message);
}

const MantleTrans &TransRow(const MantleState *mstate) {
  int row = mstate->transIndex;
  if (row < 0 || row >= MANTLE_TRANS_COUNT) row = 0;  // a state from outside the table climbs the first row
  return s_mantleTrans[row];
}

int AnimLength(int index) { return XAnimGetLengthMsec(s_mantleAnims, static_cast<unsigned>(index)); }

// The over clip counts only with MFLAG_OVER, so the flags must be final before the length is
// taken.
int MantleLength(const MantleState *mstate) {
  const MantleTrans &row = TransRow(mstate);
  int length = AnimLength(row.upAnimIndex);
  if (mstate->flags & MFLAG_OVER) length += AnimLength(row.overAnimIndex);
  return length;
}

void WholeTranslation(int index, float *trans) {
  float rot[2];
  XAnimGetAbsDelta(s_mantleAnims, static_cast<unsigned>(index), rot, trans, 1.0f);
}

// Every clip of the list has frames and a frame rate: the climb divides by their lengths.
void CheckMantleAnimLength(int index) {
  const XAnimParts *parts = s_mantleAnims->entries[index].u.parts;
  // The clip data is tested before AnimLength, so a clip without parts or frames is refused
  // without asking for its length.
  if (!parts || !parts->frameCount || !(parts->frameRate > 0.0f) || AnimLength(index) <= 0) {
    Com_Error(ERR_DROP, "Mantle anim [%s] has no length\n", s_mantleAnimNames[index]);
  }
}

// Each axis may be off by one unit: for an expected X of 16, anything from 15 to 17 passes.
// StartMantle and the ledge probes use the same distances, so a clip outside this would not match
// the space that was tested.
void CheckMantleAnimTranslation(int index, float x, float y, float z) {
  float trans[3];
  WholeTranslation(index, trans);
  const char *name = s_mantleAnimNames[index];
  if (std::fabs(trans[0] - x) > MANTLE_TRANS_TOLERANCE) {
    Com_Error(ERR_DROP, "Mantle anim [%s] has X translation %f, should be %f\n", name, trans[0], x);
  }
  if (std::fabs(trans[1] - y) > MANTLE_TRANS_TOLERANCE) {
    Com_Error(ERR_DROP, "Mantle anim [%s] has Y translation %f, should be %f\n", name, trans[1], y);
  }
  if (std::fabs(trans[2] - z) > MANTLE_TRANS_TOLERANCE) {
    Com_Error(ERR_DROP, "Mantle anim [%s] has Z translation %f, should be %f\n", name, trans[2], z);
  }
}

void Trace(pmove_t *pm, trace_t *tr, const float *start, const float *mins, const float *maxs, const float *end,
           int mask) {
  PM_trace(pm, tr, start, mins, maxs, end, pm->ps->clientNum, mask);
}

void TraceEnd(const float *start, const float *end, const trace_t &tr, float *out) {
  Vec3Lerp(start, end, tr.fraction, out);
}

int NearestTransRow(float height) {
  int best = 0;
  for (int i = 1; i < MANTLE_TRANS_COUNT; ++i) {
    // The strict comparison leaves a tie with the earlier, taller row: 48 lies 3 from both 51 and
    // 45 and takes 51. Heights beyond the table end up on its first or last row.
    if (std::fabs(s_mantleTrans[i].height - height) < std::fabs(s_mantleTrans[best].height - height)) best = i;
  }
  return best;
}

// Expects a ledge point where the crouched box already fits. It settles whether the climb goes
// over, tests the stance at the ledge and at the end, then records the state and places the player
// at the start of the animation.
void StartMantle(pmove_t *pm, MantleCheck *check, const float *ledge) {
  playerState_s *ps = pm->ps;
  const float crouchMins[3] = {-15.0f, -15.0f, 0.0f}, crouchMaxs[3] = {15.0f, 15.0f, PROBE_CROUCH_HEIGHT};
  float endPoint[3];
  Vec3Copy(ledge, endPoint);
  trace_t tr;
  if (check->flags & MFLAG_OVER) {
    float across[3];
    for (int i = 0; i < 3; ++i) across[i] = ledge[i] + check->dir[i] * MANTLE_OVER_FORWARD;
    Trace(pm, &tr, ledge, crouchMins, crouchMaxs, across, pm->traceMask);
    // Going over needs 31 clear units ahead and then 18 clear units down. If either is blocked,
    // even by a floor just behind the ledge, the over flag is dropped and the climb ends on the
    // ledge.
    bool over = !tr.startsolid && tr.fraction == 1.0f;
    if (over) {
      const float below[3] = {across[0], across[1], across[2] - MANTLE_OVER_DROP};
      Trace(pm, &tr, across, crouchMins, crouchMaxs, below, pm->traceMask);
      over = !tr.startsolid && tr.fraction == 1.0f;
      if (over) Vec3Copy(below, endPoint);
    }
    if (!over) check->flags &= ~MFLAG_OVER;
  }
  // Start and end are the same point, so the trace only asks whether the standing box fits there.
  // The ledge and the end point are tested separately: a climb under a low ceiling into open space
  // gets both the crouch and the stand flag.
  Trace(pm, &tr, ledge, playerMins, playerMaxs, ledge, pm->traceMask);
  if (tr.startsolid) check->flags |= MFLAG_CROUCH;
  Trace(pm, &tr, endPoint, playerMins, playerMaxs, endPoint, pm->traceMask);
  if (!tr.startsolid) check->flags |= MFLAG_STAND;

  MantleState &ms = ps->mantleState;
  ms.yaw = vectoyaw(check->dir);
  ms.timer = 0;
  ms.transIndex = NearestTransRow(ledge[2] - ps->origin[2]);
  // Yaw, row and flags are stored before the length and the delta are computed, since both are
  // read from this state.
  ms.flags = check->flags;
  const int length = MantleLength(&ms);
  float delta[3];
  Mantle_GetAnimDelta(&ms, length, delta);
  // The origin is set back from the end point by the whole animation delta, so the motion finishes
  // exactly there. For a ledge 50 units up, the 51 row is chosen and the player starts one unit
  // lower to make up the difference.
  Vec3Sub(endPoint, delta, ps->origin);
  ps->pm_flags |= PMF_MANTLE;
  ps->eFlags |= EF_MANTLE;
  Vec3Copy(endPoint, pm->mantleEndOrigin);
  pm->mantleLength = length;
  pm->mantleBegan = 1;
}

// Moves a box 16 units forward at the given height, drops it to find the ledge, then tests a
// crouched player on it. True ends the search in Mantle_Check, whether or not jump was held.
bool Mantle_CheckLedge(pmove_t *pm, MantleCheck *check, float height) {
  playerState_s *ps = pm->ps;
  if (mantle_debug->current.enabled) Com_Printf(static_cast<conChannel_t>(CON_CHANNEL_PLAYERWEAP), "Checking for ledge at %f units\n", height);
  const float mins[3] = {-15.0f, -15.0f, 0.0f}, maxs[3] = {15.0f, 15.0f, PROBE_HEIGHT};
  float start[3] = {check->start[0], check->start[1], check->start[2] + height};
  float ahead[3];
  for (int i = 0; i < 3; ++i) ahead[i] = start[i] + check->dir[i] * MANTLE_UP_FORWARD;
  trace_t tr;
  Trace(pm, &tr, start, mins, maxs, ahead, pm->traceMask);
  if (tr.startsolid || tr.fraction < 1.0f) {
    MantleDebug("Mantle Failed: Forward movement is blocked");
    return false;
  }
  // From a height of 60 this trace covers 42 units, so a hit at fraction 0.5 puts the ledge 39
  // above the feet. From 20 it covers only 2.
  const float bottom[3] = {ahead[0], ahead[1], check->start[2] + LEDGE_FLOOR};
  Trace(pm, &tr, ahead, mins, maxs, bottom, pm->traceMask);
  if (tr.startsolid || tr.fraction == 1.0f) {
    MantleDebug("Mantle Failed: Can't find ledge");
    return false;
  }
  if (!tr.walkable) {
    MantleDebug("Mantle Failed: Ledge is too steep");
    return false;
  }
  float ledge[3];
  TraceEnd(ahead, bottom, tr, ledge);
  const float crouchMaxs[3] = {15.0f, 15.0f, PROBE_CROUCH_HEIGHT};
  // The probe box was 30 high; the same spot now has to hold the 50 units of a crouched player.
  Trace(pm, &tr, ledge, mins, crouchMaxs, ledge, pm->traceMask);
  if (tr.startsolid) {
    MantleDebug("Mantle Failed: Player can't fit crouched on ledge");
    return false;
  }
  ps->mantleState.flags |= MFLAG_HINT;
  // The hint is kept in the search flags too, because StartMantle overwrites the player's flags
  // with them.
  check->flags |= MFLAG_HINT;
  MantleDebug("Mantle available!");
  if (!(pm->cmd.buttons & BUTTON_JUMP)) return true;
  StartMantle(pm, check, ledge);
  return true;
}

}  // namespace

// Does nothing if a list exists, so repeated calls are harmless until Mantle_ShutdownAnims resets
// the pointer.
void Mantle_CreateAnims(void *(*alloc)(int size)) {
  if (s_mantleAnims) return;
  XAnimList *anims = XAnimCreateAnims("PLAYER_MANTLE", MANTLE_ANIM_COUNT, alloc);
  XAnimBlend(anims, 0, s_mantleAnimNames[0], 1, MANTLE_ANIM_COUNT - 1, 0);
  for (int i = 1; i < MANTLE_ANIM_COUNT; ++i) BG_CreateXAnim(anims, static_cast<unsigned>(i), s_mantleAnimNames[i]);
  // Stored before the checks because they read the clips through this pointer; the handler below
  // takes it back if one of them throws.
  s_mantleAnims = anims;
  try {
    for (int i = 1; i < MANTLE_ANIM_COUNT; ++i) CheckMantleAnimLength(i);
    for (const MantleTrans &row : s_mantleTrans) {
      CheckMantleAnimTranslation(row.upAnimIndex, MANTLE_UP_FORWARD, 0.0f, row.height);
      CheckMantleAnimTranslation(row.overAnimIndex, MANTLE_OVER_FORWARD, 0.0f, -MANTLE_OVER_DROP);
    }
  } catch (...) {
    s_mantleAnims = nullptr;  // a refused list is never used: the next start builds it again
    throw;
  }
}

// Only forgets the list. The memory came from the caller's allocator and is not released here.
void Mantle_ShutdownAnims() { s_mantleAnims = nullptr; }

void Mantle_ClearHint(playerState_s *ps) { ps->mantleState.flags &= ~MFLAG_HINT; }

// Depends on the row's over clip even when the climb stops on the ledge, so the 27 and 21 rows
// keep the weapon usable.
bool Mantle_IsWeaponInactive(const playerState_s *ps) {
  return mantle_enable->current.enabled && (ps->pm_flags & PMF_MANTLE) &&
         TransRow(&ps->mantleState).overAnimIndex != MANTLE_OVER_LOW;
}

// Gives the total displacement since the start of the climb, turned to the climb's yaw, not that
// of one frame. With an up clip of 400 ms and an over clip of 200, time 500 yields the whole up
// translation plus the over clip at half.
void Mantle_GetAnimDelta(const MantleState *mstate, int time, float *out) {
  const MantleTrans &row = TransRow(mstate);
  const int up = AnimLength(row.upAnimIndex);
  const int over = (mstate->flags & MFLAG_OVER) ? AnimLength(row.overAnimIndex) : 0;
  float rot[2];
  // Fractions stay within the clips (a timer from outside may lie beyond either end).
  auto fraction = [](int t, int length) {
    return length > 0 ? std::fmin(std::fmax(static_cast<float>(t) / static_cast<float>(length), 0.0f), 1.0f) : 1.0f;
  };
  if (time <= up || !over) {
    XAnimGetAbsDelta(s_mantleAnims, static_cast<unsigned>(row.upAnimIndex), rot, out, fraction(time, up));
  } else {
    WholeTranslation(row.upAnimIndex, out);
    float overTrans[3];
    XAnimGetAbsDelta(s_mantleAnims, static_cast<unsigned>(row.overAnimIndex), rot, overTrans, fraction(time - up, over));
    Vec3Add(out, overTrans, out);
  }
  VectorAngleMultiply(out, mstate->yaw);
}

void Mantle_Check(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  MantleDebug("====== Mantle Debug ======");
  ps->mantleState.flags &= ~MFLAG_DONE;
  if (!mantle_enable->current.enabled) {
    MantleDebug("Mantle Failed: Not enabled");
    return;
  }
  Mantle_ClearHint(ps);
  if (ps->pm_type > PM_LASTSTAND) {
    MantleDebug("Mantle Failed: Player is dead");
    return;
  }
  if (ps->pm_flags & PMF_MANTLE) {
    MantleDebug("Mantle Failed: Player already mantling");
    return;
  }
  if (ps->eFlags & 0xc) {
    MantleDebug("Mantle Failed: Player not standing");
    return;
  }
  if (!s_mantleAnims) return;  // no animation list (a movement run outside a game): nothing to climb with
  MantleCheck check{};
  check.dir[0] = pml->forward[0];
  check.dir[1] = pml->forward[1];
  Vec3Normalize(check.dir);
  const float r = mantle_check_radius->current.value;
  const float mins[3] = {-r, -r, 0.0f}, maxs[3] = {r, r, 70.0f};
  float start[3], end[3];
  // Pulling the start back lines up the rear of the thin box with the rear of the 15-unit player
  // box. With r 5 and a range of 20, the centre runs from -10 to 30 and the front face reaches 35,
  // which is the range beyond the player's front.
  const float back = 15.0f - r;
  for (int i = 0; i < 3; ++i) {
    start[i] = ps->origin[i] - back * check.dir[i];
    end[i] = ps->origin[i] + (back + mantle_check_range->current.value) * check.dir[i];
  }
  trace_t tr;
  // Only mantle brushes are hit here; ordinary geometry is left to the traces in
  // Mantle_CheckLedge.
  Trace(pm, &tr, start, mins, maxs, end, CONTENTS_MANTLE);
  if (tr.startsolid || tr.allsolid) {
    MantleDebug("Mantle Failed: Mantle brush is too thick");
    return;
  }
  if (tr.fraction == 1.0f) {
    MantleDebug("Mantle Failed: No mantle surface found");
    return;
  }
  if (!(tr.surfaceFlags & (SURF_MANTLE_ON | SURF_MANTLE_OVER))) {
    MantleDebug("Mantle Failed: No mantle surface with MANTLE_ON or MANTLE_OVER found");
    return;
  }
  // The flattened normal is reversed to point into the surface. A floor or ceiling leaves almost
  // no length, so it is refused before normalizing.
  float n[3] = {-tr.normal[0], -tr.normal[1], 0.0f};
  if (VectorLength(n) < 0.0001f) {
    MantleDebug("Mantle Failed: Mantle surface has vertical normal");
    return;
  }
  Vec3Normalize(n);
  const float angle = static_cast<float>(std::acos(static_cast<double>(Vec3Dot(check.dir, n))) * 57.29577951308232);
  if (angle > mantle_check_angle->current.value) {
    MantleDebug("Mantle Failed: Player is not facing mantle surface");
    return;
  }
  // From here on the surface sets the direction, so the climb runs square to it even if the player
  // looks at it from an angle.
  Vec3Copy(n, check.dir);
  Vec3Copy(ps->origin, check.start);
  if (tr.surfaceFlags & SURF_MANTLE_OVER) check.flags |= MFLAG_OVER;
  for (const float height : LEDGE_HEIGHTS) {
    if (Mantle_CheckLedge(pm, &check, height)) return;
  }
}

void Mantle_Move(pmove_t *pm, playerState_s *ps, pml_t *pml) {
  if (!mantle_enable->current.enabled || !s_mantleAnims) return;
  MantleState &ms = ps->mantleState;
  Mantle_ClearHint(ps);
  if (ms.flags & MFLAG_CROUCH) BG_AddPredictableEventToPlayerstate(EV_STANCE_FORCE_CROUCH, 0, ps);
  const int length = MantleLength(&ms);
  const int before = ms.timer;
  // The last step is cut to what remains: a timer of 580 with a 50 ms frame and a length of 600
  // stops at 600, so dt is 20.
  ms.timer = before + pml->frameMsec < length ? before + pml->frameMsec : length;
  const int dt = ms.timer - before;
  float a[3], b[3];
  // Stepping by the difference of two totals makes the steps add up to the full delta at any frame
  // rate.
  Mantle_GetAnimDelta(&ms, before, a);
  Mantle_GetAnimDelta(&ms, ms.timer, b);
  const MantleTrans &row = TransRow(&ms);
  const int anim = ms.timer <= AnimLength(row.upAnimIndex) ? row.upAnimIndex : row.overAnimIndex;
  BG_AnimScriptAnimation(ps, 0, MANTLE_MOVE_TYPE_BASE + anim, 1);
  float moved[3];
  Vec3Sub(b, a, moved);
  Vec3Add(ps->origin, moved, ps->origin);
  // A step that starts at the end (a timer already at the length) moves nothing and keeps the speed.
  if (dt > 0) Vec3Scale(moved, 1.0f / (static_cast<float>(dt) * 0.001f), ps->velocity);
  if (ms.timer < length) return;
  ps->pm_flags &= ~PMF_MANTLE;
  pm->mantleBegan = 0;
  if (ms.flags & MFLAG_OVER) BG_AnimScriptEvent(ps, ANIM_ET_JUMP_EVENT, 0, 1);
  if (ms.flags & MFLAG_STAND) {
    BG_AddPredictableEventToPlayerstate(EV_STANCE_FORCE_STAND, 0, ps);
    ps->eFlags &= ~EF_MANTLE;
  }
  ms.flags |= MFLAG_DONE;
}

// Limits how far the view may turn from the climb's yaw by correcting both the view and
// delta_angles.
void Mantle_CapView(playerState_s *ps) {
  if (!mantle_enable->current.enabled) return;
  const float cap = mantle_view_yawcap->current.value;
  float d = AngleDelta(ps->mantleState.yaw, ps->viewangles[YAW]);
  if (d >= -cap && d <= cap) return;
  if (cap <= 0.0f) {
    // No turn allowed: the view is held on the climbing direction.
    ps->delta_angles[YAW] += d;
    ps->viewangles[YAW] = AngleNormalize360(ps->mantleState.yaw);
    return;
  }
  while (d < -cap) d += cap;
  while (d > cap) d -= cap;
  // With a cap of 60, a climb yaw of 90 and a view at 10, d goes from 80 to 20 and the view lands
  // on 30, the nearer limit. The sign of d survives the reduction and picks the side.
  ps->delta_angles[YAW] += d;
  ps->viewangles[YAW] = AngleNormalize360(d > 0.0f ? ps->mantleState.yaw - cap : ps->mantleState.yaw + cap);
}
