// Stances and the eye height with its timed blends, the prone body's pitch and turning, and the
// view angles with their limits and the lean. The prone fit itself is the prone validity test.
#include <cmath>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "core/ar_math.h"
#include "core/arshared.h"
#include "core/cvar.h"
#include "game/g_local.h"

namespace {

// Decides once per move which stance the player holds, moves the eye toward that stance's height,
// and limits where the player may look while prone, on a turret or on a ladder. PM_CheckDuck takes
// the stance from the command, turns it into an eye height target, advances the blend, and then
// sets the box top and stance flags from that target rather than from the request. The steps share
// the player state: viewHeightLerpTime is the start time of a running blend and zero when there is
// none. PM_UpdateViewAngles adds delta_angles to the command's angles, so a limit that moves the
// view also changes delta_angles, or the next command would undo it.
constexpr int BUTTON_PRONE = 0x100;
constexpr int BUTTON_CROUCH = 0x200;
constexpr int BUTTON_QUIET_STANCE = 0x1000;  // the refusals stay, their events are not sent
constexpr int EF_CROUCHING = 0x4;
constexpr int EF_PRONE = 0x8;
constexpr int WEAPON_FIRING_STATE = 5;
constexpr int VIEWHEIGHT_STAND = 60;
constexpr int VIEWHEIGHT_DEAD = 8;
constexpr float TOP_STAND = 70.0f;
constexpr float TOP_CROUCH = 50.0f;
constexpr float TOP_PRONE = 30.0f;
constexpr float VIEWHEIGHT_SPEED = 180.0f;  // units per second toward a target without a blend
constexpr float PRONE_SETTLE_HEIGHT = 10.0f;
constexpr float PRONE_GROUND_PROBE = 0.25f;
constexpr float PRONE_TORSO_PITCH_LIMIT = 45.0f;
constexpr float PRONE_PITCH_SPEED = 70.0f;  // degrees per second
constexpr float PRONE_TURN_SPEED = 55.0f;   // degrees per second
constexpr float PRONE_HALF_WIDTH = 15.0f;
constexpr float PRONE_HEIGHT = 30.0f;
constexpr float PRONE_LENGTH = 50.0f;
constexpr float PRONE_LENGTH_TURNED = 45.0f;
// An angle difference is at most 180 degrees, so the turned share in BG_CheckProneTurned stays at
// or below 180 / 240 = 0.75.
constexpr float PRONE_TURN_ARC = 240.0f;
constexpr int PRONE_SEARCH_PASSES = 181;  // a degree a pass: no two angles lie further apart
constexpr float CMD_ANGLE_TO_DEGREES = 360.0f / 65536.0f;
constexpr int DEAD_YAW_STAT = 1;
// A stored yaw lies between 0 and 360, so this marker cannot be mistaken for one.
constexpr int DEAD_YAW_UNSET = 999;
constexpr float LEAN_TIME_OUT = 350.0f;   // ms from upright to full lean
constexpr float LEAN_TIME_BACK = 280.0f;  // ms from full lean back to upright
constexpr float LEAN_MAX = 0.5f;
constexpr float LEAN_MAX_PRONE = 0.25f;
constexpr float LEAN_ROLL = 16.0f;
constexpr float LEAN_DISTANCE = 20.0f;
constexpr float LEAN_BOX = 8.0f;
constexpr int ANIM_BP_LEGS = 2;
// The animation script's stance events.
constexpr int ANIM_ET_PRONE_TO_CROUCH = 12;
constexpr int ANIM_ET_STAND_TO_CROUCH = 13;
constexpr int ANIM_ET_CROUCH_TO_STAND = 14;
constexpr int ANIM_ET_PRONE_TO_STAND = 16;

// One knot of an eye height curve. Percentages rise from 0 to 100, and a knot with percent -1 ends
// the table; without it LerpTableHeight would read past the end.
struct ViewLerpWaypoint {
  int percent;
  float height;
};
const ViewLerpWaypoint viewLerp_CrouchStand[] = {{0, 40.0f},  {5, 40.5f},  {10, 41.5f}, {20, 44.0f}, {70, 56.0f},
                                                 {96, 58.5f}, {99, 59.5f}, {100, 60.0f}, {-1, 0.0f}};
// Exact mirror of the crouch-to-stand table: the height at p here equals the height at 100 - p
// there. Reversing a blend relies on this to keep the eye still, so change the two tables
// together.
const ViewLerpWaypoint viewLerp_StandCrouch[] = {{0, 60.0f},  {1, 59.5f},  {4, 58.5f},  {30, 56.0f}, {80, 44.0f},
                                                 {90, 41.5f}, {95, 40.5f}, {100, 40.0f}, {-1, 0.0f}};
const ViewLerpWaypoint viewLerp_ProneCrouch[] = {{0, 11.0f},  {5, 10.0f},  {30, 21.0f},  {50, 25.0f},
                                                 {67, 31.0f}, {83, 34.0f}, {100, 40.0f}, {-1, 0.0f}};
// The height is not monotonic: it falls to 15 halfway, rises to 18 at 70 percent and ends at 11.
// Progress therefore has to come from the elapsed time and cannot be read back from the height.
const ViewLerpWaypoint viewLerp_CrouchProne[] = {{0, 40.0f},  {11, 38.0f}, {22, 33.0f}, {34, 25.0f},
                                                 {45, 16.0f}, {50, 15.0f}, {55, 16.0f}, {70, 18.0f},
                                                 {90, 17.0f}, {100, 11.0f}, {-1, 0.0f}};

// Interpolates linearly between the two knots around percent, which must not be negative. In the
// crouch-to-stand table 45 lies halfway between 20 (44.0) and 70 (56.0) and gives 50.0. At or
// beyond the last knot the last height is returned.
float LerpTableHeight(const ViewLerpWaypoint *table, int percent) {
  for (int i = 0; table[i + 1].percent >= 0; ++i) {
    if (percent == table[i].percent) return table[i].height;
    if (percent < table[i + 1].percent) {
      const float f = static_cast<float>(percent - table[i].percent) /
                      static_cast<float>(table[i + 1].percent - table[i].percent);
      return table[i].height + (table[i + 1].height - table[i].height) * f;
    }
  }
  int last = 0;
  while (table[last + 1].percent >= 0) ++last;
  return table[last].height;
}

// Crouch can be reached from above or below, so it alone needs the direction to pick its table. An
// end that is neither prone nor crouch is taken as standing.
const ViewLerpWaypoint *LerpTableFor(int end, int down) {
  if (end == PM_VIEWHEIGHT_PRONE) return viewLerp_CrouchProne;
  if (end == PM_VIEWHEIGHT_CROUCH) return down ? viewLerp_StandCrouch : viewLerp_ProneCrouch;
  return viewLerp_CrouchStand;
}

void StanceEvent(playerState_s *ps, int event, int parm) { BG_AddPredictableEventToPlayerstate(event, parm, ps); }

// Whether the player box with the given top fits at the origin (a test for solid space).
bool StanceBoxFits(pmove_t *pm, float top) {
  // With this option value the test is skipped and a player may rise into solid space.
  if (PM_MoveOptionValue(PMO_ELEVATORS) == 2) return true;
  const float maxs[3] = {pm->maxs[0], pm->maxs[1], top};
  trace_t trace;
  // Start and end are the same point, so the trace reports only whether the box already overlaps
  // something. Leaving out CONTENTS_PLAYER_BODY keeps that content from blocking a rise.
  PM_trace(pm, &trace, pm->ps->origin, pm->mins, maxs, pm->ps->origin, pm->ps->clientNum,
           pm->traceMask & ~CONTENTS_PLAYER_BODY);
  return !trace.startsolid && !trace.allsolid;
}

void SetBox(pmove_t *pm, const float *mins, const float *maxs) {
  Vec3Copy(mins, pm->mins);
  Vec3Copy(maxs, pm->maxs);
}

void SetStance(playerState_s *ps, int stance) {
  // Both flags are cleared first, so at most one of them is set afterwards; standing is the
  // absence of both.
  ps->pm_flags &= ~(PMF_PRONE | PMF_DUCKED);
  if (stance == PM_STANCE_PRONE) ps->pm_flags |= PMF_PRONE;
  if (stance == PM_STANCE_CROUCH) ps->pm_flags |= PMF_DUCKED;
}

bool OnGround(const playerState_s *ps) { return ps->groundEntityNum != ENTITYNUM_NONE; }

// Before the level's weapons are set up no weapon is registered: none blocks lying down.
bool WeaponBlocksProne(int weapon) { return BG_GetWeaponDef(weapon) && BG_WeaponBlocksProne(weapon); }

// The stance the command asks for and that fits; the refusals push their events.
void RequestStance(pmove_t *pm, bool wasProne) {
  playerState_s *ps = pm->ps;
  int &buttons = pm->cmd.buttons;
  const bool quiet = buttons & BUTTON_QUIET_STANCE;
  if (ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE)) {
    // On a turret the buttons are obeyed without a fit test. Each stance needs its button alone:
    // prone and crouch held together match neither value and give standing.
    const int stance = buttons & (BUTTON_PRONE | BUTTON_CROUCH);
    SetStance(ps, stance == BUTTON_PRONE ? PM_STANCE_PRONE : stance == BUTTON_CROUCH ? PM_STANCE_CROUCH : PM_STANCE_STAND);
    return;
  }
  // Returning here leaves the stance flags as they were, so the player keeps the current stance
  // whatever is pressed.
  if ((ps->pm_flags & (PMF_RESPAWNED | PMF_FROZEN)) ||
      (ps->weaponstate == WEAPON_FIRING_STATE && ps->weapon && BG_GetWeaponDef(ps->weapon) &&
       BG_GetWeaponDef(ps->weapon)->freezeMovementWhenFiring)) {
    return;
  }
  if (ps->pm_type == PM_LASTSTAND) {
    SetStance(ps, PM_STANCE_CROUCH);
    return;
  }
  if ((ps->pm_flags & PMF_LADDER) && (buttons & (BUTTON_PRONE | BUTTON_CROUCH))) {
    // buttons refers to the command itself, so later code no longer sees the request either. With
    // both bits gone, the chain below treats this as a wish to stand. This event is sent even with
    // the quiet button held.
    buttons &= ~(BUTTON_PRONE | BUTTON_CROUCH);
    StanceEvent(ps, EV_STANCE_FORCE_STAND, 0);
  }
  const bool crouched = ps->pm_flags & PMF_DUCKED;
  if ((buttons & BUTTON_PRONE) && !(ps->pm_flags & PMF_RESPAWNED)) {
    // A player already prone skips the tests; PM_UpdatePronePitch checks further fit. Lying down
    // anew needs a weapon that permits it, ground underfoot and room for the body along the view
    // yaw. In the air the request is dropped without flag or event.
    if (wasProne || (!WeaponBlocksProne(ps->weapon) && OnGround(ps) &&
                     BG_CheckProne(ps->clientNum, ps->origin, PRONE_HALF_WIDTH, PRONE_HEIGHT, ps->viewangles[YAW],
                                   &ps->fTorsoPitch, &ps->fWaistPitch, 0, 1, 1, pm->handlerIndex, 0, PRONE_LENGTH))) {
      SetStance(ps, PM_STANCE_PRONE);
    } else if (OnGround(ps)) {
      // The stance flags are not touched, so a refused player stays crouched or standing, and the
      // event names that stance.
      ps->pm_flags |= PMF_PRONE_BLOCKED;
      if (!quiet) StanceEvent(ps, wasProne || crouched ? EV_STANCE_FORCE_CROUCH : EV_STANCE_FORCE_STAND, 0);
    }
  } else if (buttons & BUTTON_CROUCH) {
    if (wasProne) {
      // Rising from prone needs a taller box and therefore a test. The branch below, for a player
      // who is not prone, needs none because the crouched box is no taller than the one in use.
      if (StanceBoxFits(pm, TOP_CROUCH)) {
        BG_AnimScriptEvent(ps, ANIM_ET_PRONE_TO_CROUCH, 0, 0);
        SetStance(ps, PM_STANCE_CROUCH);
      } else if (!quiet) {
        // The parameter tells which rise was refused: 2 for prone to crouch, 1 where standing was
        // wanted.
        StanceEvent(ps, EV_STANCE_FORCE_PRONE, 2);
      }
    } else {
      BG_AnimScriptEvent(ps, ANIM_ET_STAND_TO_CROUCH, 0, 0);
      SetStance(ps, PM_STANCE_CROUCH);
    }
  } else if (wasProne) {
    if (StanceBoxFits(pm, TOP_STAND)) {
      BG_AnimScriptEvent(ps, ANIM_ET_PRONE_TO_STAND, 0, 0);
      // This states the wish only. ChooseViewHeightTarget still leads a prone player through
      // crouch first, and BoxFollowsTarget sets the flags to match.
      SetStance(ps, PM_STANCE_STAND);
    } else if (StanceBoxFits(pm, TOP_CROUCH)) {
      // With room for 50 units but not 70, the player gets as far as crouching and no refusal is
      // sent.
      SetStance(ps, PM_STANCE_CROUCH);
    } else if (!quiet) {
      StanceEvent(ps, EV_STANCE_FORCE_PRONE, 1);
    }
  } else if (crouched) {
    if (StanceBoxFits(pm, TOP_STAND)) {
      BG_AnimScriptEvent(ps, ANIM_ET_CROUCH_TO_STAND, 0, 0);
      SetStance(ps, PM_STANCE_STAND);
    } else if (!quiet) {
      StanceEvent(ps, EV_STANCE_FORCE_CROUCH, 1);
    }
  }
}

void ResetLegsForProneChange(pmove_t *pm) {
  // PM_CheckDuck clears this at its start, so it stays set only for the move in which the target
  // enters or leaves prone.
  pm->proneChanged = 1;
  BG_PlayAnim(pm->ps, 0, ANIM_BP_LEGS, 0, 0, 1, 1);
}

void ChooseViewHeightTarget(pmove_t *pm) {
  playerState_s *ps = pm->ps;
  // While a blend runs the target stays put, so a new stance request takes effect only once the
  // blend has ended.
  if (ps->viewHeightLerpTime) return;
  if (ps->pm_type == PM_LASTSTAND) {
    ps->viewHeightTarget = PM_VIEWHEIGHT_CROUCH_LOW;
  } else if (ps->pm_flags & PMF_PRONE) {
    // Standing to prone takes two stages. The first sets crouch as the target; after that blend
    // ends, a request for prone that still holds moves the target on to prone. Releasing the
    // button in between ends the descent at crouch.
    if (ps->viewHeightTarget == VIEWHEIGHT_STAND) {
      ps->viewHeightTarget = PM_VIEWHEIGHT_CROUCH;
    } else if (ps->viewHeightTarget != PM_VIEWHEIGHT_PRONE) {
      ps->viewHeightTarget = PM_VIEWHEIGHT_PRONE;
      ResetLegsForProneChange(pm);
      Jump_ActivateSlowdown(ps);
    }
  } else if (ps->viewHeightTarget == PM_VIEWHEIGHT_PRONE) {
    // Leaving prone also stops at crouch, even when standing was asked for; a later call raises
    // the target to standing if the box fits.
    ps->viewHeightTarget = PM_VIEWHEIGHT_CROUCH;
    ResetLegsForProneChange(pm);
  } else {
    ps->viewHeightTarget = (ps->pm_flags & PMF_DUCKED) ? PM_VIEWHEIGHT_CROUCH : VIEWHEIGHT_STAND;
  }
}

// The box and stance flags follow the eye height the player moves to.
void BoxFollowsTarget(pmove_t *pm) {
  playerState_s *ps = pm->ps;
  // The flags set by RequestStance are replaced here. A standing player who asks for prone thus
  // counts as crouched, with a 50 unit box, until the target itself becomes prone.
  ps->eFlags &= ~(EF_CROUCHING | EF_PRONE);
  if (ps->viewHeightTarget == PM_VIEWHEIGHT_PRONE) {
    pm->maxs[2] = TOP_PRONE;
    SetStance(ps, PM_STANCE_PRONE);
    ps->eFlags |= EF_PRONE;
  } else if (ps->viewHeightTarget == PM_VIEWHEIGHT_CROUCH_LOW || ps->viewHeightTarget == PM_VIEWHEIGHT_CROUCH) {
    pm->maxs[2] = TOP_CROUCH;
    SetStance(ps, PM_STANCE_CROUCH);
    ps->eFlags |= EF_CROUCHING;
  } else {
    pm->maxs[2] = TOP_STAND;
    SetStance(ps, PM_STANCE_STAND);
  }
}

// The result is centre plus or minus limit when out of range and is not wrapped. With centre 0 and
// limit 45, an angle of 60 becomes 45.
float ClampAngleWithin(float angle, float centre, float limit) {
  const float d = AngleDelta(angle, centre);
  if (d > limit) return centre + limit;
  if (d < -limit) return centre - limit;
  return angle;
}

// The body settles on the ground it lies on and faces the view.
void SettleProneBody(pmove_t *pm) {
  playerState_s *ps = pm->ps;
  trace_t trace;
  // The box is swept up by as much as 10 units and then back down to the old origin, stopping on
  // whatever it meets. The body can so be lifted onto raised ground but never ends below where it
  // began. The sweeps use the box in pm, so BoxFollowsTarget has to lower its top first.
  float up[3] = {ps->origin[0], ps->origin[1], ps->origin[2] + PRONE_SETTLE_HEIGHT};
  PM_trace(pm, &trace, ps->origin, pm->mins, pm->maxs, up, ps->clientNum, pm->traceMask);
  float top[3];
  Vec3Lerp(ps->origin, up, trace.fraction, top);
  PM_trace(pm, &trace, top, pm->mins, pm->maxs, ps->origin, ps->clientNum, pm->traceMask);
  Vec3Lerp(top, ps->origin, trace.fraction, ps->origin);
  ps->proneDirection = ps->viewangles[YAW];
  // The probe starts from the settled origin and reaches a quarter unit down. Without a hit, or
  // when starting in solid, the body lies level.
  const float down[3] = {ps->origin[0], ps->origin[1], ps->origin[2] - PRONE_GROUND_PROBE};
  PM_trace(pm, &trace, ps->origin, pm->mins, pm->maxs, down, ps->clientNum, pm->traceMask);
  ps->proneDirectionPitch =
      (!trace.startsolid && trace.fraction < 1.0f) ? PitchForYawOnNormal(ps->proneDirection, trace.normal) : 0.0f;
  // ProneViewLimits holds the view within the same 45 degrees of the torso. Clamping the torso to
  // the view now keeps that limit from pulling the view when the player lies down: ground at 50
  // degrees under a level view gives a torso pitch of 45.
  ps->proneTorsoPitch = ClampAngleWithin(ps->proneDirectionPitch, ps->viewangles[PITCH], PRONE_TORSO_PITCH_LIMIT);
}

// The result lies in [-180, 180): 270 gives -90, and 180 gives -180.
float WrapAngle(float a) {
  const float turns = a * (1.0f / 360.0f);
  return (turns - std::floor(turns + 0.5f)) * 360.0f;
}

// Turns angle toward goal by at most step degrees, kept in (-180, 180].
float TurnToward(float angle, float goal, float step) {
  // The shortest way round is taken, so turning from 170 to -170 goes up through 180 rather than
  // back through 0.
  const float d = AngleDelta(goal, angle);
  float out = std::fabs(d) <= step ? goal : angle + (d > 0.0f ? step : -step);
  out = AngleNormalize180(out);
  return out;
}

}  // namespace

int PM_GetViewHeightLerpTime(const playerState_s *, int target, int down) {
  // Durations in milliseconds. Both blends between prone and crouch take 400, both between crouch
  // and standing 200; down tells apart the two ways of reaching crouch.
  if (target == PM_VIEWHEIGHT_PRONE || (target == PM_VIEWHEIGHT_CROUCH && !down)) return 400;
  return 200;
}

// The mark lasts until PM_CheckDuck clears it, which happens when the player lies down with
// movement in the command.
void PM_SetProneMovementOverride(playerState_s *ps) {
  if (PM_GetEffectiveStance(ps) == PM_STANCE_PRONE) ps->pm_flags |= PMF_PRONEMOVE_OVERRIDDEN;
}

void PM_ViewHeightAdjust(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  const int target = ps->viewHeightTarget;
  // Zero means that no height is established yet, as after spectating, so the eye jumps to the
  // target instead of rising from the floor.
  if (!target || ps->viewHeightCurrent == 0.0f) {
    ps->viewHeightCurrent = static_cast<float>(target);
    return;
  }
  if (ps->viewHeightCurrent == static_cast<float>(target) && !ps->viewHeightLerpTime) return;
  // Targets without a table, such as the dead height, are approached at a constant speed and
  // cancel a running blend. A 50 ms frame moves the eye 180 * 0.05 = 9 units, and fmin and fmax
  // stop it from passing the goal.
  if (target != PM_VIEWHEIGHT_PRONE && target != PM_VIEWHEIGHT_CROUCH && target != VIEWHEIGHT_STAND) {
    ps->viewHeightLerpTime = 0;
    const float step = VIEWHEIGHT_SPEED * pml->frameSeconds;
    const float goal = static_cast<float>(target);
    if (ps->viewHeightCurrent < goal) {
      ps->viewHeightCurrent = std::fmin(ps->viewHeightCurrent + step, goal);
    } else {
      ps->viewHeightCurrent = std::fmax(ps->viewHeightCurrent - step, goal);
    }
    return;
  }
  if (ps->viewHeightLerpTime) {
    const int duration = PM_GetViewHeightLerpTime(ps, ps->viewHeightLerpTarget, ps->viewHeightLerpDown);
    // Whole percent of the stage: 100 ms into a 400 ms blend is 25. A start time later than
    // commandTime would give a negative value, which the tables cannot take, hence the clamp.
    int p = (ps->commandTime - ps->viewHeightLerpTime) * 100 / duration;
    if (p < 0) p = 0;
    if (p >= 100) {
      ps->viewHeightCurrent = static_cast<float>(ps->viewHeightLerpTarget);
      ps->viewHeightLerpTime = 0;
    } else {
      ps->viewHeightCurrent = LerpTableHeight(LerpTableFor(ps->viewHeightLerpTarget, ps->viewHeightLerpDown), p);
      const int end = ps->viewHeightLerpTarget;
      // True when the target lies back the way the blend came from, as when sprinting sets
      // standing during a crouch. A target further ahead, such as prone while the stage ends at
      // crouch, does not reverse it.
      if (target != end && ((target < end && !ps->viewHeightLerpDown) || (target > end && ps->viewHeightLerpDown))) {
        ps->viewHeightLerpDown = !ps->viewHeightLerpDown;
        int newEnd;
        if (ps->viewHeightLerpDown) {
          // The new end is the height this stage started from, one stance away, so a reversal
          // never skips crouch.
          newEnd = end == VIEWHEIGHT_STAND ? PM_VIEWHEIGHT_CROUCH : PM_VIEWHEIGHT_PRONE;
        } else {
          newEnd = end == PM_VIEWHEIGHT_PRONE ? PM_VIEWHEIGHT_CROUCH : VIEWHEIGHT_STAND;
        }
        ps->viewHeightLerpTarget = newEnd;
        // At 0 percent the eye has not left the stage's start, which is the new end, so there is
        // nothing to blend.
        if (!p) {
          ps->viewHeightCurrent = static_cast<float>(newEnd);
          ps->viewHeightLerpTime = 0;
        } else {
          const int newDuration = PM_GetViewHeightLerpTime(ps, newEnd, ps->viewHeightLerpDown);
          // The start is dated back so that the reverse blend resumes at 100 - p. Going down to
          // crouch at 30 percent the eye is at 56.0; the reverse starts 140 of its 200 ms ago, at
          // 70 percent, where the other table also has 56.0.
          ps->viewHeightLerpTime =
              ps->commandTime - static_cast<int>(static_cast<float>(100 - p) * 0.01f * static_cast<float>(newDuration));
        }
      }
    }
  }
  // A stage that ended above falls through to here, so the next stage of a longer change starts in
  // the same call with no idle move between.
  if (ps->viewHeightLerpTime || ps->viewHeightCurrent == static_cast<float>(target)) return;
  ps->viewHeightLerpTime = ps->commandTime;
  const float crouchHeight = PM_VIEWHEIGHT_CROUCH;
  if (target == PM_VIEWHEIGHT_PRONE) {
    ps->viewHeightLerpDown = 1;
    // One stage covers one neighbouring stance: from above crouch the way to prone goes to crouch
    // first, and the rise to standing below is split in the same way.
    ps->viewHeightLerpTarget = ps->viewHeightCurrent > crouchHeight ? PM_VIEWHEIGHT_CROUCH : PM_VIEWHEIGHT_PRONE;
  } else if (target == PM_VIEWHEIGHT_CROUCH) {
    ps->viewHeightLerpDown = ps->viewHeightCurrent > crouchHeight;
    ps->viewHeightLerpTarget = PM_VIEWHEIGHT_CROUCH;
  } else {
    ps->viewHeightLerpDown = 0;
    ps->viewHeightLerpTarget = ps->viewHeightCurrent < crouchHeight ? PM_VIEWHEIGHT_CROUCH : VIEWHEIGHT_STAND;
  }
}

void PM_CheckDuck(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  pm->proneChanged = 0;
  if (ps->pm_type == PM_SPECTATOR) {
    const float mins[3] = {-8.0f, -8.0f, -8.0f}, maxs[3] = {8.0f, 8.0f, 16.0f};
    SetBox(pm, mins, maxs);
    ps->pm_flags &= ~(PMF_PRONE | PMF_DUCKED);
    if (pm->cmd.buttons & BUTTON_PRONE) {
      pm->cmd.buttons &= ~BUTTON_PRONE;
      StanceEvent(ps, EV_STANCE_FORCE_STAND, 0);
    }
    // Both heights are zeroed so that PM_ViewHeightAdjust jumps to the first target after
    // spectating instead of blending.
    ps->viewHeightTarget = 0;
    ps->viewHeightCurrent = 0.0f;
    return;
  }
  // Each call starts from the full player box; BoxFollowsTarget later changes only its top. The
  // early returns below leave the box at full height.
  SetBox(pm, playerMins, playerMaxs);
  // Read before the stance changes below, as it decides which transitions are tested and whether
  // the body has just gone down.
  const bool wasProne = ps->pm_flags & PMF_PRONE;
  if (ps->pm_type >= PM_DEAD) {
    ps->viewHeightTarget = VIEWHEIGHT_DEAD;
    PM_ViewHeightAdjust(pm, pml);
    return;
  }
  const bool sprinting = ps->pm_flags & PMF_SPRINTING;
  // Attached to a vehicle or sprinting, the player stands without a fit test and the stance
  // buttons are not consulted. The target is set even during a blend, which is how a blend comes
  // to be reversed.
  if ((ps->pm_flags & PMF_VEHICLE_ATTACHED) || sprinting) {
    ps->viewHeightTarget = VIEWHEIGHT_STAND;
    SetStance(ps, PM_STANCE_STAND);
    if (sprinting) ps->eFlags &= ~(EF_CROUCHING | EF_PRONE);
    StanceEvent(ps, EV_STANCE_FORCE_STAND, 0);
    PM_ViewHeightAdjust(pm, pml);
    return;
  }
  RequestStance(pm, wasProne);
  // The order matters: the request sets the flags, the target is chosen from them, the eye moves,
  // and the box and final flags follow the target.
  ChooseViewHeightTarget(pm);
  PM_ViewHeightAdjust(pm, pml);
  BoxFollowsTarget(pm);
  // What follows runs only on the move in which the player becomes prone, so the origin and body
  // direction are settled once for each time of lying down.
  if (wasProne || !(ps->pm_flags & PMF_PRONE)) return;
  if (pm->cmd.forwardmove || pm->cmd.rightmove) {
    ps->pm_flags &= ~PMF_PRONEMOVE_OVERRIDDEN;
    PM_ExitAimDownSight(ps);
  }
  SettleProneBody(pm);
}

void PM_UpdatePronePitch(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  if (!(ps->pm_flags & PMF_PRONE)) return;
  const trace_t &ground = pml->groundTrace;
  if (!pml->onGround) {
    // Without a ground plane there is no slope to judge, so the ground counts as walkable for the
    // fit test.
    const int walkable = pml->groundPlaneHit ? ground.walkable : 1;
    if (!BG_CheckProne(ps->clientNum, ps->origin, PRONE_HALF_WIDTH, PRONE_HEIGHT, ps->proneDirection, &ps->fTorsoPitch,
                       &ps->fWaistPitch, 1, 0, walkable, pm->handlerIndex, 0, PRONE_LENGTH)) {
      // The stance is not changed here; the body stays prone for this move and only the event and
      // the flag report that it no longer fits.
      StanceEvent(ps, EV_STANCE_FORCE_CROUCH, 0);
      ps->pm_flags |= PMF_PRONE_BLOCKED;
    }
  } else if (pml->groundPlaneHit && !ground.walkable) {
    StanceEvent(ps, EV_STANCE_FORCE_CROUCH, 0);
  }
  const float wanted = pml->groundPlaneHit ? PitchForYawOnNormal(ps->proneDirection, ground.normal) : 0.0f;
  const float step = PRONE_PITCH_SPEED * pml->frameSeconds;
  // Body and torso follow the slope separately, the body along its own direction and the torso
  // along the view yaw. At 70 degrees per second a 50 ms frame turns each by at most 3.5 degrees,
  // so crossing an edge does not snap the pose.
  ps->proneDirectionPitch = TurnToward(ps->proneDirectionPitch, wanted, step);
  const float torso = pml->groundPlaneHit ? PitchForYawOnNormal(ps->viewangles[YAW], ground.normal) : 0.0f;
  ps->proneTorsoPitch = TurnToward(ps->proneTorsoPitch, torso, step);
}

int BG_CheckProneTurned(playerState_s *ps, float newYaw, unsigned char handler) {
  // The tested yaw lies between the view and newYaw, nearer the view for small turns, and the body
  // shortens as the turn grows. With the view at 0 and newYaw 60, f is 0.25, the tested yaw is 60
  // - 45 = 15 and the length is 0.25 * 45 + 0.75 * 50 = 48.75.
  const float d = AngleDelta(newYaw, ps->viewangles[YAW]);
  const float f = std::fabs(d) / PRONE_TURN_ARC;
  const float yaw = AngleNormalize360(newYaw - d * (1.0f - f));
  return BG_CheckProne(ps->clientNum, ps->origin, PRONE_HALF_WIDTH, PRONE_HEIGHT, yaw, &ps->fTorsoPitch,
                       &ps->fWaistPitch, 1, ps->groundEntityNum != ENTITYNUM_NONE, 1, handler, 0,
                       f * PRONE_LENGTH_TURNED + (1.0f - f) * PRONE_LENGTH);
}

namespace {

// Moves an angle toward a goal by one degree, or onto it when less remains.
float StepOneDegreeToward(float angle, float goal) {
  const float rest = AngleDelta(goal, angle);
  // Landing exactly on the goal makes the difference zero, which is what ends the search loops in
  // ProneViewLimits.
  if (std::fabs(rest) <= 1.0f) return goal;
  return AngleNormalize360(angle + (rest > 0.0f ? 1.0f : -1.0f));
}

bool ProneFitsFacingView(playerState_s *ps, float yaw, unsigned char handler) {
  // The null pointers keep this trial from writing the player's torso and waist pitch.
  return BG_CheckProne(ps->clientNum, ps->origin, PRONE_HALF_WIDTH, PRONE_HEIGHT, yaw, nullptr, nullptr, 1,
                       ps->groundEntityNum != ENTITYNUM_NONE, 1, handler, 0, PRONE_LENGTH_TURNED);
}

// The prone body turns toward the view within what fits; the view is held within the prone cap.
void ProneViewLimits(playerState_s *ps, float msec, const UserCmd *cmd, unsigned char handler, float oldYaw,
                     float askedYaw) {
  float *yaw = &ps->viewangles[YAW];
  const float cap = bg_prone_yawcap->current.value;
  bool blocked = false;
  const float d = AngleDelta(ps->proneDirection, *yaw);
  // The body follows once the view comes within 5 degrees of the cap, or at any difference while
  // the player moves. Otherwise it lies still and only the view turns.
  if (std::fabs(d) > cap - 5.0f || ((cmd->forwardmove || cmd->rightmove) && d != 0.0f)) {
    const float step = msec * PRONE_TURN_SPEED * 0.001f;
    // The turn is limited by time: 50 ms allows 2.75 degrees. A smaller difference puts the body
    // straight onto the view yaw.
    float candidate = step >= std::fabs(d) ? *yaw : AngleNormalize360(ps->proneDirection + (d > 0.0f ? -step : step));
    bool found = false;
    // At most one pass per degree of the turn: every refusal moves the candidate one degree back.
    for (int pass = 0; pass <= PRONE_SEARCH_PASSES && AngleDelta(candidate, ps->proneDirection) != 0.0f; ++pass) {
      if (BG_CheckProneTurned(ps, candidate, handler)) {
        found = true;
        break;
      }
      blocked = true;
      candidate = StepOneDegreeToward(candidate, ps->proneDirection);
    }
    if (found) {
      // A direction that fits is taken only if the body also fits along the view yaw, so it does
      // not start a turn that it could not finish.
      if (ProneFitsFacingView(ps, *yaw, handler)) {
        ps->proneDirection = candidate;
      } else {
        blocked = true;
      }
    }
  }
  // Whether the body fits along its own direction does not change while the view is pulled: one check.
  int bodyFits = -1;
  for (int pass = 0; pass <= PRONE_SEARCH_PASSES && AngleDelta(*yaw, ps->proneDirection) != 0.0f; ++pass) {
    if (bodyFits < 0) bodyFits = ProneFitsFacingView(ps, ps->proneDirection, handler);
    // Each pass moves the view, and the turned check depends on the view, so it is repeated. If
    // the body does not fit along its own direction, the view is drawn all the way back to it.
    if (bodyFits && BG_CheckProneTurned(ps, ps->proneDirection, handler)) break;
    const float pulled = StepOneDegreeToward(*yaw, ps->proneDirection);
    ps->delta_angles[YAW] += AngleDelta(pulled, *yaw);
    *yaw = pulled;
    blocked = true;
  }
  // The difference is body minus view, so a positive one means the view is too far below the
  // body's yaw. With the body at 100, the view at 0 and a cap of 85, the view moves to 15 and
  // delta_angles grows by the same 15.
  const float off = AngleDelta(ps->proneDirection, *yaw);
  if (off > cap) {
    ps->delta_angles[YAW] += off - cap;
    *yaw = AngleNormalize360(ps->proneDirection - cap);
  } else if (off < -cap) {
    ps->delta_angles[YAW] += off + cap;
    *yaw = AngleNormalize360(ps->proneDirection + cap);
  }
  if (blocked) {
    ps->pm_flags |= PMF_PRONE_BLOCKED;
    // Pulling in whole degrees can carry the view slightly past where it was. If the old yaw is
    // within a degree and the asked yaw lies on the same side, 98 percent of the gap is given
    // back: old 10, pulled 9.2 and asked 12 gives 9.984, which avoids a visible jerk against an
    // obstacle.
    const float back = AngleDelta(oldYaw, *yaw);
    const float asked = AngleDelta(askedYaw, *yaw);
    if (std::fabs(back) <= 1.0f && ((asked > 0.0f && back > 0.0f) || (asked < 0.0f && back < 0.0f))) {
      *yaw = AngleNormalize360(*yaw + 0.98f * back);
      ps->delta_angles[YAW] += 0.98f * back;
    }
  }
  float *pitch = &ps->viewangles[PITCH];
  const float p = AngleDelta(ps->proneTorsoPitch, *pitch);
  if (p > PRONE_TORSO_PITCH_LIMIT) {
    ps->delta_angles[PITCH] += p - PRONE_TORSO_PITCH_LIMIT;
    *pitch = WrapAngle(ps->proneTorsoPitch - PRONE_TORSO_PITCH_LIMIT);
  } else if (p < -PRONE_TORSO_PITCH_LIMIT) {
    ps->delta_angles[PITCH] += p + PRONE_TORSO_PITCH_LIMIT;
    *pitch = WrapAngle(ps->proneTorsoPitch + PRONE_TORSO_PITCH_LIMIT);
  }
}

void TurretViewLimits(playerState_s *ps, float oldYaw) {
  for (int i = 0; i < 2; ++i) {
    const float range = ps->viewAngleClampRange[i];
    // A range of 180 or more spans the full circle, so that axis is left free.
    if (range >= 180.0f) continue;
    const float base = ps->viewAngleClampBase[i];
    const int axis = i == 0 ? PITCH : YAW;
    // Yaw is summed through the old yaw so that a turn past the rear keeps its side. With base 0,
    // range 160, old yaw 150 and new yaw -170, the sum is -150 - 40 = -190 and the view stops at
    // 160; the direct difference of 170 would throw it to the opposite limit.
    const float d = axis == YAW ? AngleDelta(base, oldYaw) + AngleDelta(oldYaw, ps->viewangles[YAW])
                                : AngleDelta(base, ps->viewangles[PITCH]);
    if (d > range) {
      ps->delta_angles[axis] += d - range;
      ps->viewangles[axis] = AngleNormalize360(base - range);
    } else if (d < -range) {
      ps->delta_angles[axis] += d + range;
      ps->viewangles[axis] = AngleNormalize360(base + range);
    }
  }
}

}  // namespace

void PM_UpdateLean(playerState_s *ps, float msec, UserCmd *cmd, pmoveTrace_t trace) {
  // A player who may not lean has input 0 and so returns upright gradually. Both lean buttons
  // together cancel out.
  int input = 0;
  if (!(ps->pm_flags & PMF_FROZEN) && ps->pm_type <= PM_LASTSTAND &&
      (ps->groundEntityNum != ENTITYNUM_NONE || ps->pm_type == PM_NORMAL_LINKED) &&
      !(ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE))) {
    if (cmd->buttons & BUTTON_LEAN_LEFT) input -= 1;
    if (cmd->buttons & BUTTON_LEAN_RIGHT) input += 1;
  }
  // The steps below are scaled by this maximum, so a full lean takes the same 350 ms in each
  // stance. Someone holding a lean of 0.5 when the target becomes prone drops to 0.25 at once.
  const float maxLean = ps->viewHeightTarget == PM_VIEWHEIGHT_PRONE ? LEAN_MAX_PRONE : LEAN_MAX;
  float &lean = ps->leanf;
  if (input > 0) {
    lean = lean < maxLean ? std::fmin(lean + msec / LEAN_TIME_OUT * maxLean, maxLean) : maxLean;
  } else if (input < 0) {
    lean = lean > -maxLean ? std::fmax(lean - msec / LEAN_TIME_OUT * maxLean, -maxLean) : -maxLean;
  } else if (lean > 0.0f) {
    lean = std::fmax(lean - msec / LEAN_TIME_BACK * maxLean, 0.0f);
  } else if (lean < 0.0f) {
    lean = std::fmin(lean + msec / LEAN_TIME_BACK * maxLean, 0.0f);
  }
  if (lean == 0.0f) return;
  const float eye[3] = {ps->origin[0], ps->origin[1], ps->origin[2] + ps->viewHeightCurrent};
  float leaned[3];
  Vec3Copy(eye, leaned);
  // The sweep goes to the full lean on that side, not the present one, so the trace fraction
  // measures how much of a whole lean is free and can be turned into a limit for leanf.
  AddLeanToPosition(leaned, ps->viewangles[YAW], lean > 0.0f ? 1.0f : -1.0f, LEAN_ROLL, LEAN_DISTANCE);
  const float mins[3] = {-LEAN_BOX, -LEAN_BOX, -LEAN_BOX}, maxs[3] = {LEAN_BOX, LEAN_BOX, LEAN_BOX};
  trace_t tr;
  trace(&tr, eye, mins, maxs, leaned, ps->clientNum, MASK_PLAYER_LIVING);
  const float allowed = UnGetLeanFraction(tr.fraction);
  if (std::fabs(lean) > allowed) lean = lean > 0.0f ? allowed : -allowed;
}

void PM_UpdateViewAngles(playerState_s *ps, float msec, UserCmd *cmd, unsigned char handler) {
  if (ps->pm_type == PM_INTERMISSION) return;
  // The dead keep their last view angles. The commanded yaw is stored once, while the stat still
  // holds the unset marker, and the lean update then brings the body upright since it takes no
  // input in this state.
  if (ps->pm_type > PM_LASTSTAND) {
    if (ps->playerStats[DEAD_YAW_STAT] == DEAD_YAW_UNSET) {
      ps->playerStats[DEAD_YAW_STAT] = static_cast<int>(AngleNormalize360(
          static_cast<float>(cmd->angles[YAW] & 0xffff) * CMD_ANGLE_TO_DEGREES + ps->delta_angles[YAW]));
    }
    PM_UpdateLean(ps, msec, cmd, pmoveHandlers[handler].trace);
    return;
  }
  const float oldYaw = ps->viewangles[YAW];
  float askedYaw = 0.0f;
  for (int i = 0; i < 3; ++i) {
    // The command holds each angle as a 16-bit fraction of a circle: 16384 is 90 degrees.
    const float command = static_cast<float>(cmd->angles[i] & 0xffff) * CMD_ANGLE_TO_DEGREES;
    float a = WrapAngle(command + ps->delta_angles[i]);
    if (i == PITCH) {
      const float down = player_view_pitch_down->current.value;
      const float up = player_view_pitch_up->current.value;
      if (a > down) {
        // The offset is rewritten so that this command lands exactly on the limit, and motion the
        // other way then shows at once. With a limit of 85 and a command of 100 the offset becomes
        // -15, so a later command of 90 gives 75.
        ps->delta_angles[PITCH] = down - command;
        a = down;
      } else if (a < -up) {
        ps->delta_angles[PITCH] = -up - command;
        a = -up;
      }
    }
    // Kept before the limits below, so ProneViewLimits can tell which way the player was trying to
    // turn.
    if (i == YAW) askedYaw = a;
    ps->viewangles[i] = WrapAngle(a);
  }
  // Turret and mantle each apply their own view limits and return, so the ladder and prone limits
  // and the lean update do not run for them.
  if (ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE)) {
    TurretViewLimits(ps, oldYaw);
    return;
  }
  if (ps->pm_flags & PMF_MANTLE) {
    Mantle_CapView(ps);
    return;
  }
  const float ladderCap = bg_ladder_yawcap->current.value;
  // The cap applies only while hanging on the ladder, not when standing at its foot, and a cap of
  // 0 turns it off. The permitted arc is centred opposite to vLadderVec.
  if ((ps->pm_flags & PMF_LADDER) && ps->groundEntityNum == ENTITYNUM_NONE && ladderCap != 0.0f) {
    const float facing = vectoyaw(ps->vLadderVec) + 180.0f;
    const float d = AngleDelta(facing, ps->viewangles[YAW]);
    if (d > ladderCap) {
      ps->delta_angles[YAW] += d - ladderCap;
      ps->viewangles[YAW] = AngleNormalize360(facing - ladderCap);
    } else if (d < -ladderCap) {
      ps->delta_angles[YAW] += d + ladderCap;
      ps->viewangles[YAW] = AngleNormalize360(facing + ladderCap);
    }
  }
  if (ps->pm_flags & PMF_PRONE) ProneViewLimits(ps, msec, cmd, handler, oldYaw, askedYaw);
  if (ps->pm_type == PM_NOCLIP || ps->pm_type == PM_UFO || ps->pm_type == PM_SPECTATOR) return;
  // The lean comes last because its trace is aimed by the view yaw, which the limits above may
  // have changed.
  PM_UpdateLean(ps, msec, cmd, pmoveHandlers[handler].trace);
}
