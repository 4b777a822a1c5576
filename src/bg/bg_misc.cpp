// Shared helpers of the game rules: the player state's predictable-event ring, the player state
// turned into the entity state others see, trajectories and perk names.
#include <cmath>
#include <initializer_list>

#include "core/arshared.h"
#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapondef.h"
#include "core/common.h"
#include "core/cvar.h"

namespace {

// Passes a player's state and events on to other clients and computes motion from trajectories.
// BG_AddPredictableEventToPlayerstate writes events into a four-slot ring, and
// BG_PlayerStateToEntityState later drains it into the entity state's own ring. Sequence counters
// run modulo 256 and their low two bits select the slot, so readers must undo a wrap before
// comparing them. The trajectory functions give position and velocity at a time, and the remaining
// helpers look up perks and the sprint time.
constexpr int EVENT_RING_MASK = 3;
// A multiple of the ring's four slots, so slots stay in order over the wrap: sequence 255 uses
// slot 3 and the following 0 uses slot 0.
constexpr int EVENT_SEQUENCE_MODULO = 256;
constexpr int EVENT_BYTE = 0xff;

// The position in this list is the perk's number. BG_GetMaxSprintTime tests bit 0x400, which is 1
// << 10 and so belongs to "specialty_longersprint" at index 10; reordering the names would break
// that link.
const char *const perkNames[PERK_COUNT] = {
    "specialty_gpsjammer",       "specialty_bulletaccuracy",    "specialty_fastreload",
    "specialty_rof",             "specialty_holdbreath",        "specialty_bulletpenetration",
    "specialty_grenadepulldeath", "specialty_pistoldeath",      "specialty_quieter",
    "specialty_parabolic",       "specialty_longersprint",      "specialty_detectexplosive",
    "specialty_explosivedamage", "specialty_exposeenemy",       "specialty_bulletdamage",
    "specialty_extraammo",       "specialty_twoprimaries",      "specialty_armorvest",
    "specialty_fraggrenade",     "specialty_specialgrenade",
};

// Events never copied into the entity state: the server's own, and those only the player's own
// client needs. Each list ends with -1.
constexpr int EV_STANCE_FORCE_STAND = 6;
constexpr int EV_STANCE_FORCE_CROUCH = 7;
constexpr int EV_STANCE_FORCE_PRONE = 8;
constexpr int EV_EMPTY_OFFHAND = 13;
constexpr int EV_RESET_ADS = 14;
constexpr int EV_RELOAD_START_NOTIFY = 19;
constexpr int EV_RELOAD_ADDAMMO = 20;
constexpr int EV_FIRE_MELEE = 31;
constexpr int EV_PREP_OFFHAND = 32;
constexpr int EV_USE_OFFHAND = 33;
constexpr int EV_SWITCH_OFFHAND = 34;
constexpr int EV_MELEE_BLOOD = 37;
constexpr int EV_BULLET_HIT_CLIENT_SMALL = 42;
constexpr int EV_BULLET_HIT_CLIENT_LARGE = 43;
// The -1 terminator can't collide with a stored event, since events are masked to 0 to 255 when
// they enter the ring.
constexpr int serverOnlyEvents[] = {EV_FIRE_MELEE, EV_RELOAD_ADDAMMO, EV_RELOAD_START_NOTIFY, -1};
constexpr int singleClientEvents[] = {EV_STANCE_FORCE_STAND, EV_STANCE_FORCE_CROUCH, EV_STANCE_FORCE_PRONE,
                                      EV_SWITCH_OFFHAND,     EV_EMPTY_OFFHAND,       EV_RESET_ADS,
                                      EV_PREP_OFFHAND,       EV_USE_OFFHAND,         EV_SWITCH_OFFHAND,
                                      EV_MELEE_BLOOD,        EV_BULLET_HIT_CLIENT_SMALL, EV_BULLET_HIT_CLIENT_LARGE,
                                      -1};
// 64: a sequence further ahead than this is one the 8-bit counter has wrapped past.
constexpr int EVENT_WRAP_SLACK = 64;
constexpr int EVENT_RING_SLOTS = 4;

constexpr int TR_STATIONARY = 0;
constexpr int TR_INTERPOLATE = 1;
constexpr int TR_LINEAR = 2;
constexpr int TR_LINEAR_STOP = 3;
constexpr int TR_SINE = 4;
constexpr int TR_GRAVITY = 5;
constexpr int TR_ACCELERATE = 6;
constexpr int TR_DECELERATE = 7;
constexpr float TR_HALF_GRAVITY = 400.0f;  // half of the 800 units/s^2 gravity of kind 5
constexpr float TR_GRAVITY_ACCEL = 800.0f;

constexpr int EF_TURRET_OR_VEHICLE = 0x300;
constexpr int EF_DEAD = 0x20000;
constexpr int EF_AIMING = 0x40000;
constexpr int OTHERFLAG_SHOWN = 0x2 | 0x4;  // a watched copy or the player's own live state
constexpr int ENTITY_TYPE_PLAYER = 1;
constexpr int ENTITY_TYPE_INVISIBLE = 5;

bool BG_EventInList(const int *list, int event) {
  for (; *list != -1; ++list) {
    if (*list == event) return true;
  }
  return false;
}

// An angle wrapped into [-180, 180).
float BG_WrapAngle180(float angle) { return angle - 360.0f * std::floor(angle / 360.0f + 0.5f); }

// Milliseconds from the trajectory's start to the time, as a 32-bit difference that wraps.
int BG_TrajectoryMsec(const trajectory_t *tr, int atTime) {
  return static_cast<int>(static_cast<unsigned>(atTime) - static_cast<unsigned>(tr->trTime));
}

// The time limited to the end of the trajectory, as milliseconds from its start.
int BG_TrajectoryMsecToEnd(const trajectory_t *tr, int atTime) {
  const int msec = BG_TrajectoryMsec(tr, atTime);
  // Only the end is limited. A time before the start stays negative, which is why TR_LINEAR_STOP
  // adds its own lower limit.
  return msec > tr->trDuration ? tr->trDuration : msec;
}

double BG_TrajectorySinePhase(const trajectory_t *tr, int atTime) {
  // The duration is one full period: with 4000, a time of 1000 ms is a quarter turn, where the
  // sine is 1 and the offset is the whole delta.
  return M_PI * 2.0 * static_cast<double>(BG_TrajectoryMsec(tr, atTime)) / static_cast<double>(tr->trDuration);
}

// The unit direction of the delta and the acceleration that covers its length in the duration.
float BG_TrajectoryAccel(const trajectory_t *tr, float *dir) {
  const float length = std::sqrt(Vec3Dot(tr->trDelta, tr->trDelta));
  Vec3Copy(tr->trDelta, dir);
  if (length > 0.0f) Vec3Scale(dir, 1.0f / length, dir);
  // The delta's length is divided by seconds once, so it acts as a speed: 100 units/s over 2000 ms
  // gives 50 units/s^2.
  return length / (static_cast<float>(tr->trDuration) * 0.001f);
}

}  // namespace

// Kinds 8 and 11 rest at the base, 9 moves as TR_LINEAR and 10 as TR_GRAVITY.
// BG_EvaluateTrajectoryDelta has no cases for 8 to 11 and raises an error for them.
void BG_EvaluateTrajectory(const trajectory_t *tr, int atTime, float *result) {
  switch (tr->trType) {
    case TR_STATIONARY:
    case TR_INTERPOLATE:
    case 8:
    case 11:
      Vec3Copy(tr->trBase, result);
      return;
    case TR_LINEAR:
    case 9: {
      // The time is not limited, so a moment before the start extends the line backwards.
      const float dt = static_cast<float>(BG_TrajectoryMsec(tr, atTime)) * 0.001f;
      for (int i = 0; i < 3; ++i) result[i] = tr->trBase[i] + tr->trDelta[i] * dt;
      return;
    }
    case TR_LINEAR_STOP: {
      int msec = BG_TrajectoryMsecToEnd(tr, atTime);
      if (msec < 0) msec = 0;
      const float dt = static_cast<float>(msec) * 0.001f;
      for (int i = 0; i < 3; ++i) result[i] = tr->trBase[i] + tr->trDelta[i] * dt;
      return;
    }
    case TR_SINE: {
      const float phase = static_cast<float>(std::sin(BG_TrajectorySinePhase(tr, atTime)));
      for (int i = 0; i < 3; ++i) result[i] = tr->trBase[i] + tr->trDelta[i] * phase;
      return;
    }
    case TR_GRAVITY:
    case 10: {
      const float dt = static_cast<float>(BG_TrajectoryMsec(tr, atTime)) * 0.001f;
      for (int i = 0; i < 3; ++i) result[i] = tr->trBase[i] + tr->trDelta[i] * dt;
      // After half a second the fall is 400 * 0.25, or 100 units below the straight line.
      result[2] -= TR_HALF_GRAVITY * dt * dt;
      return;
    }
    case TR_ACCELERATE:
    case TR_DECELERATE: {
      const float dt = static_cast<float>(BG_TrajectoryMsecToEnd(tr, atTime)) * 0.001f;
      Vec3Copy(tr->trBase, result);
      // Slowing down starts with the full speed and subtracts the acceleration term; speeding up
      // starts from rest and adds it. With a delta of 100 units/s over 2 s, both end 100 units
      // from the base: 200 - 100 and 0 + 100.
      if (tr->trType == TR_DECELERATE) {
        for (int i = 0; i < 3; ++i) result[i] += tr->trDelta[i] * dt;
      }
      // No time covered (a zero duration too): no acceleration term, which would be 0 x infinity.
      if (dt == 0.0f) return;
      float dir[3];
      const float half = 0.5f * BG_TrajectoryAccel(tr, dir) * dt * dt;
      const float sign = tr->trType == TR_ACCELERATE ? 1.0f : -1.0f;
      for (int i = 0; i < 3; ++i) result[i] += sign * dir[i] * half;
      return;
    }
    default:
      Com_Error(ERR_DROP, "\x15" "BG_EvaluateTrajectory: unknown trType: %i", tr->trType);
  }
}

void BG_EvaluateTrajectoryDelta(const trajectory_t *tr, int atTime, float *result) {
  switch (tr->trType) {
    case TR_STATIONARY:
    case TR_INTERPOLATE:
      for (int i = 0; i < 3; ++i) result[i] = 0.0f;
      return;
    case TR_LINEAR:
      Vec3Copy(tr->trDelta, result);
      return;
    case TR_LINEAR_STOP:
      // The comparison is strict: at exactly trDuration the speed is still the delta, and it
      // becomes zero one millisecond later.
      if (BG_TrajectoryMsec(tr, atTime) > tr->trDuration) {
        for (int i = 0; i < 3; ++i) result[i] = 0.0f;
      } else {
        Vec3Copy(tr->trDelta, result);
      }
      return;
    case TR_SINE: {
      const float phase = static_cast<float>(std::cos(BG_TrajectorySinePhase(tr, atTime)) * 0.5);
      Vec3Scale(tr->trDelta, phase, result);
      return;
    }
    case TR_GRAVITY: {
      const float dt = static_cast<float>(BG_TrajectoryMsec(tr, atTime)) * 0.001f;
      Vec3Copy(tr->trDelta, result);
      // The slope of the fall in BG_EvaluateTrajectory: the derivative of 400 * dt^2 is 800 * dt,
      // so half a second takes 400 units/s off the vertical speed.
      result[2] -= TR_GRAVITY_ACCEL * dt;
      return;
    }
    case TR_ACCELERATE:
    case TR_DECELERATE: {
      if (BG_TrajectoryMsec(tr, atTime) > tr->trDuration) {
        for (int i = 0; i < 3; ++i) result[i] = 0.0f;
        return;
      }
      const float dt = static_cast<float>(BG_TrajectoryMsec(tr, atTime)) * 0.001f;
      Vec3Scale(tr->trDelta, tr->trType == TR_ACCELERATE ? dt * dt : dt, result);
      return;
    }
    default:
      Com_Error(ERR_DROP, "\x15" "BG_EvaluateTrajectoryDelta: unknown trType: %i", tr->trType);
  }
}

// Not a plain copy: it also advances the player state's two event counters, so a second call
// without new events adds none to the entity state.
void BG_PlayerStateToEntityState(playerState_s *ps, entityState_s *es, int snap, int handlerIndex) {
  trajectory_t *pos = &es->lerp.pos;
  trajectory_t *apos = &es->lerp.apos;
  for (trajectory_t *tr : {pos, apos}) {
    // BG_EvaluateTrajectory returns the base unchanged for this kind, so position and angles need
    // no time or delta.
    tr->trType = TR_INTERPOLATE;
    tr->trTime = 0;
    tr->trDuration = 0;
    for (int i = 0; i < 3; ++i) tr->trDelta[i] = 0.0f;
  }
  Vec3Copy(ps->origin, pos->trBase);
  Vec3Copy(ps->viewangles, apos->trBase);
  es->lerp.u.player.movementDir = ps->movementDir;
  if (snap) {
    for (int i = 0; i < 3; ++i) {
      // Truncation goes toward zero, so 3.7 becomes 3 and -3.7 becomes -3.
      pos->trBase[i] = std::trunc(pos->trBase[i]);
      apos->trBase[i] = std::trunc(apos->trBase[i]);
    }
  }
  // Both bits are removed and then worked out again from the movement type and flags, so stale
  // values in ps->eFlags don't reach the entity.
  int eFlags = ps->eFlags & ~(EF_DEAD | EF_AIMING);
  if (ps->pm_type > PM_LASTSTAND) eFlags |= EF_DEAD;
  if (ps->pm_flags & PMF_SIGHT_AIMING) eFlags |= EF_AIMING;
  es->lerp.eFlags = eFlags;
  es->legsAnim = ps->legsAnim;
  es->torsoAnim = ps->torsoAnim;
  es->lerp.u.player.leanf = ps->leanf;
  es->clientNum = ps->clientNum;
  // Without these bits the field keeps whatever the entity state held before.
  if (ps->eFlags & EF_TURRET_OR_VEHICLE) es->otherEntityNum = ps->viewlocked_entNum;
  es->eType = (ps->otherFlags & OTHERFLAG_SHOWN) ? ENTITY_TYPE_PLAYER : ENTITY_TYPE_INVISIBLE;
  es->weapon = ps->weapon & EVENT_BYTE;
  // Indexed by the masked weapon number, so the index stays within 0 to 255.
  es->weaponModel = ps->weaponModels[es->weapon];
  es->groundEntityNum = ps->groundEntityNum & 0xffff;

  if (ps->viewHeightTarget == PM_VIEWHEIGHT_PRONE) {
    // The share of the prone pitch to show. With a transition of 400 ms, 100 ms in gives 0.25
    // going down and 0.75 coming up; with no transition running it is 1.
    float f = 1.0f;
    if (ps->viewHeightLerpTime) {
      f = static_cast<float>(ps->commandTime - ps->viewHeightLerpTime) /
          static_cast<float>(PM_GetViewHeightLerpTime(ps, ps->viewHeightLerpTarget, ps->viewHeightLerpDown));
      f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
      if (!ps->viewHeightLerpDown) f = 1.0f - f;
    }
    es->fTorsoPitch = f * BG_WrapAngle180(ps->fTorsoPitch);
    es->fWaistPitch = f * BG_WrapAngle180(ps->fWaistPitch);
  } else {
    es->fTorsoPitch = 0.0f;
    es->fWaistPitch = 0.0f;
  }

  int copied = ps->eventCopiedSequence;
  // Undoes the wrap: copied 254 with a sequence of 2 becomes -2, leaving four events to go. The
  // slot is unaffected, as -2 & 3 and 254 & 3 are both 2.
  if (copied > ps->eventSequence + EVENT_WRAP_SLACK) copied -= EVENT_SEQUENCE_MODULO;
  if (copied < ps->eventSequence) {
    // Older events have been overwritten, so reading resumes at the oldest one still in the ring.
    // This counter moves by one event per call, unlike the loop further down, which takes all that
    // are pending.
    if (ps->eventSequence - copied > EVENT_RING_SLOTS) copied = ps->eventSequence - EVENT_RING_SLOTS;
    es->eventParm = ps->eventParms[copied & EVENT_RING_MASK];
    // Adding 256 keeps the remainder from being negative when copied was moved below zero: -2
    // becomes 255.
    copied = (copied + 1 + EVENT_SEQUENCE_MODULO) % EVENT_SEQUENCE_MODULO;
  } else {
    es->eventParm = 0;
  }
  ps->eventCopiedSequence = copied;

  int handled = ps->eventsHandledSequence;
  if (handled > ps->eventSequence + EVENT_WRAP_SLACK) handled -= EVENT_SEQUENCE_MODULO;
  // With a sequence of 10 and 4 handled, events 4 and 5 are gone and the loop runs over 6 to 9.
  if (handled < ps->eventSequence - EVENT_RING_SLOTS) handled = ps->eventSequence - EVENT_RING_SLOTS;
  if (handled > ps->eventSequence) handled = ps->eventSequence;
  void (*playerEvent)(int, int) = pmoveHandlers[handlerIndex].playerEvent;
  for (; handled < ps->eventSequence; ++handled) {
    const int event = ps->events[handled & EVENT_RING_MASK];
    // Called before the filter, so the handler also gets events that never enter the entity state.
    if (playerEvent) playerEvent(es->number, event);
    if (BG_EventInList(serverOnlyEvents, event) || BG_EventInList(singleClientEvents, event)) continue;
    // The entity has its own sequence because filtered events take no slot in it; the two rings
    // need not line up.
    const int slot = es->eventSequence & EVENT_RING_MASK;
    es->events[slot] = event;
    es->eventParms[slot] = ps->eventParms[handled & EVENT_RING_MASK];
    es->eventSequence = (es->eventSequence + 1) % EVENT_SEQUENCE_MODULO;
  }
  ps->eventsHandledSequence = ps->eventSequence;
}

// Event 0 means none and is ignored. Nothing waits for the readers: a fifth event before the ring
// is drained replaces the oldest.
void BG_AddPredictableEventToPlayerstate(int newEvent, int eventParm, playerState_s *ps) {
  if (!newEvent) return;
  const int slot = ps->eventSequence & EVENT_RING_MASK;
  ps->events[slot] = newEvent & EVENT_BYTE;
  ps->eventParms[slot] = eventParm & EVENT_BYTE;
  ps->eventSequence = (ps->eventSequence + 1) % EVENT_SEQUENCE_MODULO;
}

// Compares without regard to case. PERK_COUNT stands for a null or unknown name, so callers must
// rule it out before using the result as an index or bit.
int BG_GetPerkIndexForName(const char *name) {
  if (!name) return PERK_COUNT;
  for (int i = 0; i < PERK_COUNT; ++i) {
    if (!Ar_stricmp(name, perkNames[i])) return i;
  }
  return PERK_COUNT;
}

int BG_GetMaxSprintTime(const playerState_s *ps) {
  const WeaponDef *weapDef = BG_GetWeaponDef(ps->weapon);
  if (!weapDef) return 0;  // no weapon registered yet (before the level's weapons are set up): no sprint
  // In milliseconds: a setting of 4 seconds with a weapon scale of 1 gives 4000, and a perk
  // multiplier of 2 makes it 8000.
  float time = player_sprintTime->current.value * 1000.0f * weapDef->sprintDurationScale;
  if (ps->perks & 0x400) time *= perk_sprintMultiplier->current.value;
  // The limit is applied while the value is still a float, so a huge setting is cut to 16383
  // before the conversion to int.
  if (time >= 16384.0f) return 16383;
  return static_cast<int>(time);
}
