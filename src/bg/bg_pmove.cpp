// Player movement's trace and event plumbing: the handler table, traces that may start inside
// another player, and the list of entities a command touched.
#include "bg/bg_pmove.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bg/bg.h"
#include "core/ar_math.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"

// Indexed by pm->handlerIndex. Entry 0 traces with CG_TraceCapsule and has a null second member,
// entry 1 pairs G_TraceCapsule with G_PlayerEvent, so code that calls the second member must test
// it for null first.
const pmoveHandler_t pmoveHandlers[2] = {
    {CG_TraceCapsule, nullptr},
    {G_TraceCapsule, G_PlayerEvent},
};

namespace {

// Nothing in the world moves while one Pmove call runs (movement links no entity and changes no
// collision), so a trace it asks again with the same arguments has the same answer. A dead player
// lying on the ground traces it from the same spot before and after his move, and a match keeps
// many players dead while they wait to come back: the last few traces of a dead player's call are
// kept, keyed by their arguments' bits. A living player rarely asks a trace again and is spared
// the look-up; movement steps called on their own (outside Pmove) keep nothing.
struct PM_KeptTrace {
  unsigned run;  // the Pmove call that made it; 0: empty
  int passEntityNum;
  int contentMask;
  float args[12];  // start, end, mins, maxs
  trace_t result;
};
constexpr int PM_KEPT_TRACES = 4;
// Used as a ring. Entries from earlier Pmove calls are not erased; their run number no longer
// matches, which is enough to make them stale.
PM_KeptTrace pm_keptTraces[PM_KEPT_TRACES];
unsigned pm_lastRun;
int pm_nextKept;
PM_TraceKeeping pm_keepTraces = PM_TraceKeeping::Dead;
unsigned pm_keptAnswers;

}  // namespace

// Nonzero only while a Pmove call that keeps traces is running; Pmove sets it before its steps and
// puts it back to 0 after them.
unsigned pm_traceRun;

void PM_SetTraceKeeping(PM_TraceKeeping who) { pm_keepTraces = who; }
unsigned PM_KeptTraceAnswers() { return pm_keptAnswers; }

// Answers from the kept traces of the current run, or makes the trace and keeps it. Call it only
// while pm_traceRun is nonzero: empty entries carry run 0, so a run of 0 could match one of them.
void PM_TraceWithKeep(pmove_t *pm, trace_t *results, const float *start, const float *mins, const float *maxs,
                      const float *end, int passEntityNum, int contentMask) {
  // The arguments are compared as raw bits, so 0.0 and -0.0 count as different. Such a miss only
  // costs a repeated trace, never a wrong answer.
  float args[12];
  memcpy(args, start, sizeof(float) * 3);
  memcpy(args + 3, end, sizeof(float) * 3);
  memcpy(args + 6, mins, sizeof(float) * 3);
  memcpy(args + 9, maxs, sizeof(float) * 3);
  for (const PM_KeptTrace &kept : pm_keptTraces) {
    if (kept.run == pm_traceRun && kept.passEntityNum == passEntityNum && kept.contentMask == contentMask &&
        memcmp(kept.args, args, sizeof(args)) == 0) {
      *results = kept.result;
      ++pm_keptAnswers;
      return;
    }
  }
  pmoveHandlers[pm->handlerIndex].trace(results, start, mins, maxs, end, passEntityNum, contentMask);
  // The oldest entry gives way: slots are filled 0, 1, 2, 3 and then 0 again.
  PM_KeptTrace &kept = pm_keptTraces[pm_nextKept];
  pm_nextKept = (pm_nextKept + 1) % PM_KEPT_TRACES;
  kept.run = pm_traceRun;
  kept.passEntityNum = passEntityNum;
  kept.contentMask = contentMask;
  memcpy(kept.args, args, sizeof(args));
  kept.result = *results;
}

// Traces once, and if the box began inside a player's body traces again without bodies, so the
// caller gets the second result. pm->traceMask may have changed on return.
void PM_playerTrace(pmove_t *pm, trace_t *results, const float *start, const float *mins, const float *maxs,
                    const float *end, int passEntityNum, int contentMask) {
  PM_trace(pm, results, start, mins, maxs, end, passEntityNum, contentMask);
  if (!results->startsolid || !(results->contents & CONTENTS_PLAYER_BODY)) return;
  // Read before the second trace below overwrites the results, or the touched player would be
  // lost.
  const int hit = Trace_GetEntityHitId(results);
  if (hit != ENTITYNUM_WORLD) PM_AddTouchEnt(pm, hit);
  // Started inside another player: pass through player bodies for the rest of the command.
  pm->traceMask &= ~CONTENTS_PLAYER_BODY;
  // contentMask is the caller's copy, so the body bit has to be taken out here as well as in
  // pm->traceMask.
  PM_trace(pm, results, start, mins, maxs, end, passEntityNum, contentMask & ~CONTENTS_PLAYER_BODY);
}

// Keeps the list free of duplicates and of the world. Once PMOVE_MAX_TOUCH_ENTS entries are in,
// further ones are dropped silently.
void PM_AddTouchEnt(pmove_t *pm, int entityNum) {
  if (entityNum == ENTITYNUM_WORLD || pm->touchCount >= PMOVE_MAX_TOUCH_ENTS) return;
  for (int i = 0; i < pm->touchCount; ++i) {
    if (pm->touchEnts[i] == entityNum) return;
  }
  pm->touchEnts[pm->touchCount++] = entityNum;
}

void PM_AddEvent(playerState_s *ps, int newEvent) { BG_AddPredictableEventToPlayerstate(newEvent, 0, ps); }

// ---- shared vector operations ----

namespace {

// The options' records as last looked up, by the name's text (the callers pass literals): every
// movement step asks several options, and a look-up by name hashes and compares text. No cvar
// is made or dropped without cvar_changeCount moving, so a record found, or found missing, at the
// count of now is still what the name gives. A name is first looked for in the entry its address
// picks, where it nearly always is; the entries are then searched in order.
struct PM_OptionLookup {
  // Compared as a pointer, not as text, so the string must outlive the table. The same text at
  // another address takes an entry of its own.
  const char *name;
  // Null when no such cvar was found; that answer is kept too, until cvar_changeCount moves.
  const cvar_record_t *var;
  unsigned change;
};
constexpr int PM_OPTION_LOOKUPS = 16;
PM_OptionLookup pm_optionLookups[PM_OPTION_LOOKUPS];
int pm_optionLookupCount;
uint8_t pm_optionHome[PM_OPTION_LOOKUPS];  // by the name's address: the entry last found for it

int PM_OptionHome(const char *name) {
  // Drops the two low address bits and takes the rest modulo 16: address 0x1048 gives 0x412, which
  // is place 2.
  return static_cast<int>((reinterpret_cast<uintptr_t>(name) >> 2) % PM_OPTION_LOOKUPS);
}

// Tries the entry the address points to, then the whole table, then claims a free entry. Only a
// matching change count avoids the look-up by name; a stale entry is refreshed in place.
const cvar_record_t *PM_FindOption(const char *name) {
  uint8_t &home = pm_optionHome[PM_OptionHome(name)];
  PM_OptionLookup *slot = nullptr;
  // The home value is just a hint: it starts as 0 and names that share a place overwrite each
  // other's, so both the count and the name are checked before it is believed.
  if (home < pm_optionLookupCount && pm_optionLookups[home].name == name) {
    slot = &pm_optionLookups[home];
    if (slot->change == cvar_changeCount) return slot->var;
  }
  for (int i = 0; !slot && i < pm_optionLookupCount; ++i) {
    if (pm_optionLookups[i].name == name) slot = &pm_optionLookups[i];
  }
  // With all 16 entries taken, a further name gets no slot and is looked up by name on each call,
  // which is slower but gives the same answer.
  if (!slot && pm_optionLookupCount < PM_OPTION_LOOKUPS) {
    slot = &pm_optionLookups[pm_optionLookupCount++];
    slot->name = name;
  }
  const cvar_record_t *var = Cvar_FindVar(name);
  if (slot) {
    slot->var = var;
    slot->change = cvar_changeCount;
    home = static_cast<uint8_t>(slot - pm_optionLookups);
  }
  return var;
}

}  // namespace

// Gives an option's value as a number, with 0 for one that does not exist, so callers can treat a
// missing option as off.
int PM_ServerOption(const char *name) {
  const cvar_record_t *var = PM_FindOption(name);
  // Typed in before the server registered it, the record holds text: not registered, so off.
  if (!var || var->type == CVAR_TYPE_STRING) return 0;
  // Types other than bool are read through the integer member, so this suits switches and
  // whole-number options, not fractions.
  return var->type == CVAR_TYPE_BOOL ? var->current.enabled : var->current.integer;
}

PM_OptionValues pm_optionValues;

// Takes a snapshot of the movement options. The names must stand in the order of the PMO_
// constants, since the index alone ties a name to its value.
void PM_ReadOptionValues() {
  static const char *const kNames[PMO_COUNT] = {"easy_bounce",  "omni_movement", "bg_elevators",
                                                "bg_disableLandingSlowdown", "double_bounce", "auto_bhop"};
  for (int i = 0; i < PMO_COUNT; ++i) pm_optionValues.value[i] = PM_ServerOption(kNames[i]);
  // Stamps the snapshot with the count it was read at, so a reader can tell when a cvar change has
  // made it out of date.
  pm_optionValues.change = cvar_changeCount;
  pm_optionValues.valid = true;
}

// Turns a velocity onto a plane by choosing a new z and then rescaling to the old length. With in
// (300, 0, -400) and normal (0.6, 0, 0.8), z is -225 and s is 500 / 375 = 1.333, giving (400, 0,
// -300), still 500 long. in and out may be the same array.
static void ProjectScaled(const float *in, const float *normal, float *out, bool always) {
  const float h = in[0] * in[0] + in[1] * in[1];
  // With always set the sign counts, so a plane facing downward leaves the velocity as it is;
  // otherwise only a nearly vertical one does. The test below also keeps the division by normal[2]
  // away from zero.
  const float nz = always ? normal[2] : std::fabs(normal[2]);
  if (nz < 0.001f || h == 0.0f) {
    if (out != in) Vec3Copy(in, out);
    return;
  }
  const float z = -(in[0] * normal[0] + in[1] * normal[1]) / normal[2];
  const float s = std::sqrt((in[2] * in[2] + h) / (h + z * z));
  // Without always, a velocity that is not rising is left alone when the plane would not turn it
  // downward and would not cut its horizontal speed. Falling at (300, 0, -400) onto normal (-0.6,
  // 0, 0.8) gives z 225 and s 1.333: the velocity stays as it was, while always turns it into
  // (400, 0, 300), a bounce.
  if (always || s < 1.0f || z < 0.0f || in[2] > 0.0f) {
    out[0] = in[0] * s;
    out[1] = in[1] * s;
    out[2] = z * s;
  } else if (out != in) {
    Vec3Copy(in, out);
  }
}

void PM_ProjectVelocity(const float *in, const float *normal, float *out) {
  if (PM_MoveOptionValue(PMO_EASY_BOUNCE)) {
    PM_ProjectVelocity_EasyBounce(in, normal, out);
    return;
  }
  ProjectScaled(in, normal, out, false);
}

void PM_ProjectVelocity_EasyBounce(const float *in, const float *normal, float *out) {
  ProjectScaled(in, normal, out, true);
}

// ---- friction and acceleration ----

static bool OnSlickGround(const pml_t *pml) { return pml->groundTrace.surfaceFlags & SURF_SLICK; }

// Works out a loss of speed for this step and scales the whole velocity by new speed over old, so
// the direction is kept.
void PM_Friction(playerState_s *ps, pml_t *pml) {
  float *vel = ps->velocity;
  // On the ground only horizontal speed is measured, though the scaling and the full stop below
  // act on z as well.
  const float speed = pml->onGround ? Vec2Length(vel) : VectorLength(vel);
  // Stops a crawl outright, and keeps the division by speed further down away from zero.
  if (speed < 1.0f) {
    vel[0] = vel[1] = vel[2] = 0.0f;
    return;
  }
  float drop = 0.0f;
  if (ps->pm_flags & PMF_MELEE_CHARGE) {
    // A flat loss per second that does not grow with speed and applies in the air too.
    drop = player_meleeChargeFriction->current.value * pml->frameSeconds;
  } else if (pml->onGround && !OnSlickGround(pml) && !(ps->pm_flags & PMF_TIME_KNOCKBACK)) {
    // Below stopspeed the loss is worked out as if at stopspeed, so slow movement ends instead of
    // fading forever. With stopspeed 100, friction 5 and a 0.01 second step, a speed of 200 loses
    // 10 and a speed of 50 loses 5, not 2.5.
    float control = speed < stopspeed->current.value ? stopspeed->current.value : speed;
    if (ps->pm_flags & PMF_TIME_HARDLANDING) {
      control *= 0.3f;
    } else if (ps->pm_flags & PMF_JUMP_SLOWDOWN) {
      control *= Jump_ReduceFriction(ps);
    }
    drop = control * friction->current.value * pml->frameSeconds;
  }
  // Added on top of any other loss: a 0.01 second step takes a further 5% of the speed.
  if (ps->pm_type == PM_SPECTATOR) drop += speed * 5.0f * pml->frameSeconds;
  float newspeed = speed - drop;
  // Without this floor a large loss would turn the velocity round.
  if (newspeed < 0.0f) newspeed = 0.0f;
  newspeed /= speed;
  for (int i = 0; i < 3; ++i) vel[i] *= newspeed;
}

// Adds speed along wishdir, which is expected to be a unit vector or zero. Ladders instead steer
// the whole velocity toward the wished one, so sideways drift is removed as well.
void PM_Accelerate(playerState_s *ps, const pml_t *pml, const float *wishdir, float wishspeed, float accel) {
  float *vel = ps->velocity;
  if (ps->pm_flags & PMF_LADDER) {
    float push[3];
    for (int i = 0; i < 3; ++i) push[i] = wishdir[i] * wishspeed - vel[i];
    const float pushLen = Vec3Normalize(push);
    float canPush = accel * pml->frameSeconds * wishspeed;
    // The push is never longer than what is missing, so the velocity cannot overshoot the wished
    // one and swing back.
    if (canPush > pushLen) canPush = pushLen;
    for (int i = 0; i < 3; ++i) vel[i] += canPush * push[i];
    return;
  }
  // Only the speed already held along wishdir counts against wishspeed; speed across it is neither
  // limited nor reduced here. At 100 along wishdir with wishspeed 190, add is 90, and accel 9 over
  // 0.01 seconds with stopspeed at most 190 gives 17.1 of it.
  const float add = wishspeed - (vel[0] * wishdir[0] + vel[1] * wishdir[1] + vel[2] * wishdir[2]);
  if (add <= 0.0f) return;
  const float control = wishspeed < stopspeed->current.value ? stopspeed->current.value : wishspeed;
  float accelspeed = accel * pml->frameSeconds * control;
  if (accelspeed > add) accelspeed = add;
  const float *smoothed = ps->smoothedVelocity;
  const float smoothedSq = smoothed[0] * smoothed[0] + smoothed[1] * smoothed[1];
  // Inertia: a strong push that would turn the player far from his smoothed velocity is held to
  // inertiaMax. The lower bound on smoothedSq skips players who have hardly been moving, who have
  // no direction to compare with.
  if (ps->pm_type != PM_NOCLIP && accelspeed > inertiaMax->current.value && smoothedSq >= 0.0001f) {
    const float v[2] = {vel[0] + accelspeed * wishdir[0], vel[1] + accelspeed * wishdir[1]};
    const float vSq = v[0] * v[0] + v[1] * v[1];
    const float dot = v[0] * smoothed[0] + v[1] * smoothed[1];
    // inertiaAngle is used as a cosine, so 0 would mean turns of more than 90 degrees. Multiplying
    // instead of dividing also handles a zero velocity: 0 < 0 is false, so the debug print below
    // does not divide by it.
    if (dot < inertiaAngle->current.value * std::sqrt(vSq * smoothedSq)) {
      if (inertiaDebug->current.enabled) {
        Com_Printf(CON_CHANNEL_PLAYERWEAP, "angle is %f (oldVel is (%f,%f), vel is (%f, %f))\n",
                   dot / std::sqrt(vSq * smoothedSq), smoothed[0], smoothed[1], v[0], v[1]);
        Com_Printf(CON_CHANNEL_PLAYERWEAP, "clamping acceleration from %f to %f\n", accelspeed,
                   inertiaMax->current.value);
      }
      accelspeed = inertiaMax->current.value;
    }
  }
  for (int i = 0; i < 3; ++i) vel[i] += accelspeed * wishdir[i];
}

// ---- command scales ----

float PM_CmdScale(const playerState_s *ps, const UserCmd *cmd) {
  // Command moves run up to 127 on each axis. Dividing by the length of both keeps diagonals from
  // being faster: at speed 190 with both at 127 the scale is about 1.058, and the wish vector of
  // 179.6 becomes 190 again.
  const int fmove = cmd->forwardmove, smove = cmd->rightmove;
  int max = std::abs(fmove);
  if (std::abs(smove) > max) max = std::abs(smove);
  // No movement asked for; total would be zero and the division below undefined.
  if (!max) return 0.0f;
  const float total = std::sqrt(static_cast<float>(fmove * fmove + smove * smove));
  float scale = static_cast<float>(ps->speed) * static_cast<float>(max) / (total * 127.0f);
  if ((ps->pm_flags & PMF_WALKING) || ps->leanf != 0.0f) scale *= 0.4f;
  if (ps->pm_type == PM_NOCLIP) {
    scale *= 3.0f;
  } else if (ps->pm_type == PM_UFO) {
    scale *= 6.0f;
  } else if (ps->pm_type == PM_SPECTATOR) {
    scale *= player_spectateSpeedScale->current.value;
  }
  return scale;
}

// Gives the speed factor for the stance: 1 standing, 0.65 crouched, 0.15 prone. Two of the changes
// are blended over 400 ms, timed by the command's clock.
float PM_CmdScaleForStance(const pmove_t *pm) {
  const playerState_s *ps = pm->ps;
  if (ps->viewHeightLerpTime) {
    const float t = static_cast<float>(pm->cmd.serverTime - ps->viewHeightLerpTime) / 400.0f;
    // Going prone slides from 0.65 to 0.15: 100 ms in, t is 0.25 and the factor is 0.525.
    if (ps->viewHeightLerpTarget == PM_VIEWHEIGHT_PRONE && t > 0.0f) {
      return t > 1.0f ? 0.15f : (1.0f - t) * 0.65f + t * 0.15f;
    }
    // Only rising from prone to a crouch is blended. Going down to a crouch falls through to the
    // switch, which gives the target's factor at once.
    if (ps->viewHeightLerpTarget == PM_VIEWHEIGHT_CROUCH && !ps->viewHeightLerpDown && t > 0.0f) {
      return t > 1.0f ? 0.65f : (1.0f - t) * 0.15f + t * 0.65f;
    }
  }
  switch (ps->viewHeightTarget) {
    case PM_VIEWHEIGHT_PRONE:
      return 0.15f;
    case PM_VIEWHEIGHT_CROUCH_LOW:
    case PM_VIEWHEIGHT_CROUCH:
      return 0.65f;
    default:
      return 1.0f;
  }
}

// The ground version of PM_CmdScale, with stance, weapon, sprint and damage factors. It also
// counts damageTimer down, so it must run just once per step.
float PM_CmdScale_Walk(pmove_t *pm, pml_t *pml, const UserCmd *cmd) {
  playerState_s *ps = pm->ps;
  float fmove = cmd->forwardmove;
  if (fmove < 0.0f) fmove *= player_backSpeedScale->current.value;
  const float smove = cmd->rightmove * player_strafeSpeedScale->current.value;
  float max = std::fabs(fmove);
  if (std::fabs(smove) > max) max = std::fabs(smove);
  float scale = 0.0f;
  if (max != 0.0f) {
    // max holds the scaled moves but total the raw ones, and this is what lets the back and strafe
    // factors through: full back with a factor of 0.7 gives max 88.9 over total 127, so the player
    // moves at 0.7 of his speed.
    const float total =
        std::sqrt(static_cast<float>(cmd->forwardmove * cmd->forwardmove + cmd->rightmove * cmd->rightmove));
    scale = static_cast<float>(ps->speed) * max / (total * 127.0f);
    const bool proneAiming = PM_GetEffectiveStance(ps) == PM_STANCE_PRONE && ps->fWeaponPosFrac > 0.0f;
    // One reduction, however many of the three conditions hold.
    if ((ps->pm_flags & PMF_WALKING) || ps->leanf != 0.0f || proneAiming) scale *= 0.4f;
    if (ps->pm_flags & PMF_SPRINTING) scale *= player_sprintSpeedScale->current.value;
    if (ps->pm_type == PM_NOCLIP) {
      scale *= 3.0f;
    } else if (ps->pm_type == PM_UFO) {
      scale *= 6.0f;
    } else {
      scale *= PM_CmdScaleForStance(pm);
    }
    if (ps->weapon) {
      const WeaponDef *weapDef = BG_GetWeaponDef(ps->weapon);
      // The plain weapon factor is for normal movement; slow walking and prone aiming take the
      // aiming factor. A factor of 0 or less is passed over, so it cannot stop the player.
      if (weapDef->moveSpeedScale > 0.0f && !(ps->pm_flags & PMF_WALKING) && !proneAiming) {
        scale *= weapDef->moveSpeedScale;
      } else if (weapDef->adsMoveSpeedScale > 0.0f) {
        scale *= weapDef->adsMoveSpeedScale;
      }
    }
    if ((ps->pm_flags & PMF_SHELLSHOCKED) && BG_GetShellshockParms(ps->shellshockIndex)->movement.affect) scale *= 0.4f;
    scale *= ps->moveSpeedScaleMultiplier;
  }
  // Runs even with no movement keys, so the slowdown wears off while standing. With a maximum of
  // 200, a minScale of 0.5 and 100 left, the factor is 0.75. A maximum of 0 turns it off and
  // avoids the division.
  if (ps->damageTimer && player_dmgtimer_maxTime->current.value != 0.0f) {
    scale *= 1.0f - player_dmgtimer_minScale->current.value * static_cast<float>(ps->damageTimer) /
                        player_dmgtimer_maxTime->current.value;
    ps->damageTimer -= static_cast<int>(pml->frameSeconds * 1000.0f);
    if (ps->damageTimer < 0) ps->damageTimer = 0;
  }
  return scale;
}

// forward and right flattened; the wish velocity of the moves.
static void FlatWish(pml_t *pml, float fmove, float smove, float *wishvel) {
  // Changes pml->forward and pml->right for the rest of the step, not just for this call.
  // Normalizing again after flattening keeps a player who looks up or down from wishing for less
  // speed.
  pml->forward[2] = 0.0f;
  pml->right[2] = 0.0f;
  Vec3Normalize(pml->forward);
  Vec3Normalize(pml->right);
  for (int i = 0; i < 2; ++i) wishvel[i] = pml->forward[i] * fmove + pml->right[i] * smove;
  wishvel[2] = 0.0f;
}

// ---- ground and air moves ----

void PM_WalkMove(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  if (ps->pm_flags & PMF_JUMP_SLOWDOWN) Jump_ApplySlowdown(ps);
  if (!PM_MoveOptionValue(PMO_OMNI_MOVEMENT) && (ps->pm_flags & PMF_SPRINTING)) {
    pm->cmd.rightmove =
        static_cast<signed char>(static_cast<int>(pm->cmd.rightmove * player_sprintStrafeSpeedScale->current.value));
  }
  // A jump hands the step to the air move and returns before ground friction; going on would move
  // the player twice.
  if (Jump_Check(pm, pml)) {
    PM_AirMove(pm, pml);
    return;
  }
  PM_Friction(ps, pml);
  const float scale = PM_CmdScale_Walk(pm, pml, &pm->cmd);
  float wishvel[3], wishdir[3];
  FlatWish(pml, pm->cmd.forwardmove, pm->cmd.rightmove, wishvel);
  Vec3Copy(wishvel, wishdir);
  const float wishspeed = Vec3Normalize(wishdir) * scale;
  // Lays the level unit direction along the slope. The projection keeps its length at 1, so
  // wishspeed still holds when it is applied.
  PM_ProjectVelocity(wishdir, pml->groundTrace.normal, wishdir);
  const bool slick = OnSlickGround(pml) || (ps->pm_flags & PMF_TIME_KNOCKBACK);
  float accel;
  if (slick) {
    accel = 1.0f;
  } else {
    const int stance = PM_GetEffectiveStance(ps);
    accel = stance == PM_STANCE_PRONE ? 19.0f : stance == PM_STANCE_CROUCH ? 12.0f : 9.0f;
  }
  if (ps->pm_flags & PMF_TIME_HARDLANDING) accel *= 0.25f;
  PM_Accelerate(ps, pml, wishdir, wishspeed, accel);
  // Gravity goes in before the projection below, which turns it into sliding down the slope. On
  // ordinary ground none is added, so the player does not creep downhill.
  if (slick) ps->velocity[2] -= static_cast<float>(ps->gravity) * pml->frameSeconds;
  PM_ProjectVelocity(ps->velocity, pml->groundTrace.normal, ps->velocity);
  if (ps->velocity[0] != 0.0f || ps->velocity[1] != 0.0f) PM_StepSlideMove(pm, pml, 0);
  PM_SetMovementDir(pm, pml);
}

// Air control: acceleration is only 1, and the command scale has no stance or weapon factors.
void PM_AirMove(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  PM_Friction(ps, pml);
  const float scale = PM_CmdScale(ps, &pm->cmd);
  float wishvel[3], wishdir[3];
  FlatWish(pml, pm->cmd.forwardmove, pm->cmd.rightmove, wishvel);
  Vec3Copy(wishvel, wishdir);
  const float wishspeed = Vec3Normalize(wishdir) * scale;
  PM_Accelerate(ps, pml, wishdir, wishspeed, 1.0f);
  // Ground too steep to walk on leaves groundPlaneHit set with onGround clear; clipping against it
  // makes the player slide along it instead of pushing into it.
  if (pml->groundPlaneHit) PM_ClipVelocity(ps->velocity, pml->groundTrace.normal, ps->velocity);
  PM_StepSlideMove(pm, pml, 1);
  PM_SetMovementDir(pm, pml);
}

// Stores the yaw between the body's direction of travel and the view, in whole degrees from -90 to
// 90. It reads the origin after the move, so it has to come after the slide.
void PM_SetMovementDir(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  float d;
  if (PM_GetEffectiveStance(ps) == PM_STANCE_PRONE && !(ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE))) {
    d = AngleDelta(ps->proneDirection, ps->viewangles[YAW]);
  } else if (ps->pm_flags & PMF_LADDER) {
    d = AngleDelta(vectoyaw(ps->vLadderVec) + 180.0f, ps->viewangles[YAW]);
  } else {
    float moved[3];
    Vec3Sub(ps->origin, pml->startOrigin, moved);
    const float dist = VectorLength(moved);
    // Moving slower than 5 units per second counts as standing still, as does having no ground or
    // no keys pressed.
    if ((!pm->cmd.forwardmove && !pm->cmd.rightmove) || ps->groundEntityNum == ENTITYNUM_NONE || dist == 0.0f ||
        dist <= 5.0f * pml->frameSeconds) {
      ps->movementDir = 0;
      return;
    }
    d = AngleDelta(vectoyaw(moved), ps->viewangles[YAW]);
    if (pm->cmd.forwardmove < 0) {
      // Moving backward turns the angle half way round and wraps it, so the body faces the view
      // while stepping back: 170 degrees becomes -10.
      const float turns = (d + 180.0f) / 360.0f;
      d = (turns - std::floor(turns + 0.5f)) * 360.0f;
    }
  }
  int dir = static_cast<int>(d);
  if (dir < -90) dir = -90;
  if (dir > 90) dir = 90;
  ps->movementDir = dir;
}

// On a ladder this is the signed vertical speed, negative when climbing down, and 0 for the first
// 500 ms after jumpTime. Elsewhere it is horizontal speed alone.
float BG_GetSpeed(const playerState_s *ps, int time) {
  if (ps->pm_flags & PMF_LADDER) {
    if (time - ps->jumpTime < 500) return 0.0f;
    return ps->velocity[2];
  }
  return Vec2Length(ps->velocity);
}

// ---- ground trace, falling and landing ----

static const float CorrectSolidDeltas[26][3] = {
    {0, 0, 1},   {-1, 0, 1},  {0, -1, 1},  {1, 0, 1},  {0, 1, 1},    {-1, 0, 0},  {0, -1, 0},
    {1, 0, 0},   {0, 1, 0},   {0, 0, -1},  {-1, 0, -1}, {0, -1, -1}, {1, 0, -1},  {0, 1, -1},
    {-1, -1, 1}, {1, -1, 1},  {1, 1, 1},   {-1, 1, 1}, {-1, -1, 0},  {1, -1, 0},  {1, 1, 0},
    {-1, 1, 0},  {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}};

// Clears the ground state in both structures together. Code that must keep groundPlaneHit or
// nearGround, such as the steep ground case, sets the fields itself.
static void Unground(playerState_s *ps, pml_t *pml) {
  ps->groundEntityNum = ENTITYNUM_NONE;
  pml->onGround = 0;
  pml->groundPlaneHit = 0;
  pml->nearGround = 0;
}

// Takes the five surface type bits: flags of 0xD00000 give 13, which is "metal" in the surface
// names. Callers take 0 as no sound.
int PM_GroundSurfaceType(const pml_t *pml) {
  if (pml->groundTrace.surfaceFlags & SURF_NOSTEPS) return 0;
  return (pml->groundTrace.surfaceFlags >> 20) & 0x1f;
}

static void PlayJumpAnim(pmove_t *pm, int force) {
  BG_AnimScriptEvent(pm->ps, pm->cmd.forwardmove < 0 ? ANIM_ET_JUMPBK : ANIM_ET_JUMP, 0, force);
}

// Frees a player whose box is wholly inside solid: false when no spot nearby is free.
static bool CorrectAllSolid(pmove_t *pm, pml_t *pml, trace_t *trace) {
  // Tries the 26 neighbouring spots one unit away on each axis used, straight up first, and drops
  // the player from the first free one onto what lies below. On success both *trace and
  // pml->groundTrace describe the new spot, so the caller can go on with them.
  playerState_s *ps = pm->ps;
  const bool takeFirst = PM_MoveOptionValue(PMO_ELEVATORS) == 2;
  for (const float *delta : CorrectSolidDeltas) {
    float point[3];
    Vec3Add(ps->origin, delta, point);
    PM_playerTrace(pm, trace, point, pm->mins, pm->maxs, point, ps->clientNum, pm->traceMask);
    // With the elevators option at 2 the first offset is taken even if it is solid too, so the
    // player moves up one unit each time.
    if (trace->startsolid && !takeFirst) continue;
    Vec3Copy(point, ps->origin);
    float down[3] = {point[0], point[1], point[2] - 1.25f};
    PM_playerTrace(pm, trace, point, pm->mins, pm->maxs, down, ps->clientNum, pm->traceMask);
    pml->groundTrace = *trace;
    Vec3Lerp(point, down, trace->fraction, ps->origin);
    return true;
  }
  Unground(ps, pml);
  Jump_ClearState(ps);
  return false;
}

// Handles the moment of landing: fall height, damage share, slowdown, animation and sound. Needs
// pml->groundTrace to be the ground landed on and the start values of this step.
static void CrashLand(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  const float w = pml->startVelocity[2];
  const float g = static_cast<float>(ps->gravity);
  // Impact speed squared from the speed at the step's start and the drop since. With gravity 800,
  // a start speed of -200 and a drop of 10, it is 40000 + 16000 = 56000, and the height below
  // comes out as 35.
  const float d = w * w + 2.0f * g * (pml->startOrigin[2] - ps->origin[2]);
  // The step ended higher than its starting speed could reach under gravity, so there is no fall
  // to measure and no real square root.
  if (d < 0.0f) return;
  const float impact = std::sqrt(d);
  const float height = impact * impact / (2.0f * g);
  const float minHeight = bg_fallDamageMinHeight->current.value;
  const float maxHeight = bg_fallDamageMaxHeight->current.value;
  int percent;
  if (maxHeight <= minHeight) {
    Com_Printf(CON_CHANNEL_PLAYERWEAP, "bg_fallDamageMaxHeight must be greater than bg_fallDamageMinHeight\n");
    percent = 0;
  } else if (height <= minHeight || (pml->groundTrace.surfaceFlags & SURF_NODAMAGE) || ps->pm_type > PM_LASTSTAND) {
    percent = 0;
  } else if (height >= maxHeight) {
    percent = 100;
  } else {
    // Linear between the two heights: with limits of 100 and 500, a fall of 300 gives 50.
    percent = static_cast<int>((height - minHeight) / (maxHeight - minHeight) * 100.0f);
    if (percent > 99) percent = 100;
    if (percent < 1) percent = 0;
  }
  int landAnim = 0;
  if (height > 12.0f) {
    BG_AnimScriptEvent(ps, ANIM_ET_LAND, 0, 1);
    // A fall of 38 gives 8, and the cap of 24 is reached at 142.
    const float anim = (height - 12.0f) / 26.0f * 4.0f + 4.0f;
    landAnim = anim > 24.0f ? 24 : static_cast<int>(anim);  // held before the cast: no overflow
  }
  const int surface = PM_GroundSurfaceType(pml);
  if (percent > 0) {
    if (percent > 99 || (pml->groundTrace.surfaceFlags & SURF_SLICK)) {
      Vec3Scale(ps->velocity, 0.67f, ps->velocity);
    } else {
      // Harder landings slow the player for longer and leave less speed: 20 percent gives 1200 ms
      // and a factor of 0.29. From 43 percent on, the time is held at 2000 ms and the factor at
      // 0.2.
      int time = 500 + 35 * percent;
      if (time > 2000) time = 2000;
      ps->pm_time = time;
      ps->pm_flags |= PMF_TIME_HARDLANDING;
      const float c = time <= 1499 ? 0.5f - static_cast<float>(time - 500) * 0.3f / 1000.0f : 0.2f;
      Vec3Scale(ps->velocity, c, ps->velocity);
    }
    // The event number itself carries the surface, so the landing events must stay in the order of
    // the surface types; the parameter carries the damage share.
    BG_AddPredictableEventToPlayerstate(surface ? EV_LANDING_PAIN_FIRST + surface : EV_NONE, percent, ps);
  } else if (height > 4.0f && height < 8.0f) {
    BG_AddPredictableEventToPlayerstate(surface ? EV_FOOTSTEP_WALK : EV_NONE, surface, ps);
  } else if (height >= 8.0f && height < 12.0f) {
    BG_AddPredictableEventToPlayerstate(surface ? EV_FOOTSTEP_RUN : EV_NONE, surface, ps);
  } else if (height >= 12.0f) {
    if (!PM_MoveOptionValue(PMO_DISABLE_LANDING_SLOWDOWN)) Vec3Scale(ps->velocity, 0.67f, ps->velocity);
    BG_AddPredictableEventToPlayerstate(surface ? EV_LANDING_FIRST + surface : EV_NONE, landAnim, ps);
  }
}

// Finds what the player stands on and sets the ground state in pml and ps. It runs before the
// move, to choose how to move, and after it, to catch landings.
void PM_GroundTrace(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  float start[3], end[3];
  Vec3Copy(ps->origin, start);
  Vec3Copy(ps->origin, end);
  if (ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE)) {
    end[2] -= 1.0f;
  } else {
    // Starting slightly above the feet finds ground that the box touches or has sunk into by a
    // hair.
    start[2] += 0.25f;
    end[2] -= 0.25f;
  }
  trace_t trace;
  PM_playerTrace(pm, &trace, start, pm->mins, pm->maxs, end, ps->clientNum, pm->traceMask);
  pml->groundTrace = trace;
  // After a successful correction, trace holds the new spot's result and the checks below go on
  // with that.
  if (trace.allsolid && !CorrectAllSolid(pm, pml, &trace)) return;
  if (trace.startsolid) {
    // Lowering the start a little frees a box that only touches something above it. If it is still
    // stuck, the player is treated as airborne.
    start[2] -= 0.001f;
    PM_playerTrace(pm, &trace, start, pm->mins, pm->maxs, end, ps->clientNum, pm->traceMask);
    if (trace.startsolid) {
      Unground(ps, pml);
      return;
    }
    pml->groundTrace = trace;
  }
  if (trace.fraction == 1.0f) {
    trace_t probe;
    float below[3];
    Vec3Copy(ps->origin, below);
    if (ps->groundEntityNum == ENTITYNUM_NONE) {
      // Already in the air: ground within one unit counts as near.
      below[2] -= 1.0f;
      PM_trace(pm, &probe, ps->origin, pm->mins, pm->maxs, below, ps->clientNum, pm->traceMask);
      pml->nearGround = probe.fraction < 1.0f;
    } else {
      // Just walked off something: look 64 units down. Nothing there starts the jump animation;
      // otherwise the limit of 0.015625 of 64 is the same one unit as above.
      below[2] -= 64.0f;
      PM_trace(pm, &probe, ps->origin, pm->mins, pm->maxs, below, ps->clientNum, pm->traceMask);
      if (probe.fraction == 1.0f) {
        PlayJumpAnim(pm, 1);
        pml->nearGround = 0;
      } else {
        pml->nearGround = probe.fraction < 0.015625f;
      }
    }
    ps->groundEntityNum = ENTITYNUM_NONE;
    pml->onGround = 0;
    pml->groundPlaneHit = 0;
    return;
  }
  // Moving up and away from the plane faster than 10 units per second means the player is leaving
  // it, so he must not be stuck back to the ground. Ladders are exempt.
  if (!(ps->pm_flags & PMF_LADDER) && ps->velocity[2] > 0.0f &&
      Vec3Dot(ps->velocity, trace.normal) > 10.0f) {
    PlayJumpAnim(pm, 0);
    Unground(ps, pml);
    return;
  }
  if (!trace.walkable) {
    // Too steep to stand on: airborne, but the plane stays recorded so that PM_AirMove can clip
    // against it.
    ps->groundEntityNum = ENTITYNUM_NONE;
    pml->groundPlaneHit = 1;
    pml->nearGround = 1;
    pml->onGround = 0;
    if (!PM_MoveOptionValue(PMO_DOUBLE_BOUNCE)) Jump_ClearState(ps);
    return;
  }
  pml->groundPlaneHit = 1;
  pml->nearGround = 1;
  pml->onGround = 1;
  // Must come before the next line: an empty groundEntityNum is what shows the player was in the
  // air, and so that this is a landing and not another step on the ground.
  if (ps->groundEntityNum == ENTITYNUM_NONE) CrashLand(pm, pml);
  ps->groundEntityNum = Trace_GetEntityHitId(&trace);
  PM_AddTouchEnt(pm, ps->groundEntityNum);
}

// ---- the driver ----

static void LeaveLadder(playerState_s *ps) {
  if (!(ps->pm_flags & PMF_LADDER)) return;
  ps->pm_flags &= ~PMF_LADDER;
  ps->pm_flags |= PMF_LADDER_FALL;
}

// Decided afresh on each call from the button, the stance, the sight-aiming flag and the weapon
// state, so nothing else has to clear it.
static void SetSlowWalk(playerState_s *ps, const UserCmd *cmd) {
  ps->pm_flags &= ~PMF_WALKING;
  const int ws = ps->weaponstate;
  if (ps->pm_type <= PM_LASTSTAND && (cmd->buttons & BUTTON_WALK) && PM_GetEffectiveStance(ps) != PM_STANCE_PRONE &&
      (ps->pm_flags & PMF_SIGHT_AIMING) && !(ws >= 7 && ws <= 11)) {
    ps->pm_flags |= PMF_WALKING;
  }
}

// pm_time is shared by the jump slowdown, knockback and hard landing flags, so all three end
// together when it runs out.
static void DropTimers(playerState_s *ps, const pml_t *pml) {
  if (ps->pm_time) {
    if (ps->pm_time > pml->frameMsec) {
      ps->pm_time -= pml->frameMsec;
    } else {
      // Done while the flag is still set, since the line below removes it.
      if (ps->pm_flags & PMF_JUMP_SLOWDOWN) Jump_ClearState(ps);
      ps->pm_flags &= ~(PMF_JUMP_SLOWDOWN | PMF_TIME_KNOCKBACK | PMF_TIME_HARDLANDING);
      ps->pm_time = 0;
    }
  }
  if (ps->legsTimer > 0) {
    ps->legsTimer -= pml->frameMsec;
    if (ps->legsTimer < 0) ps->legsTimer = 0;
  }
  if (ps->torsoTimer > 0) {
    ps->torsoTimer -= pml->frameMsec;
    if (ps->torsoTimer < 0) ps->torsoTimer = 0;
  }
}

// The aim flag, sprint and slow-walk flag that most movement types start with.
static void AimSprintWalk(pmove_t *pm, pml_t *pml) {
  // Comes first because SetSlowWalk reads the sight-aiming flag.
  PM_UpdateAimDownSightFlag(pm, pml);
  PM_UpdateSprint(pm, pml);
  SetSlowWalk(pm->ps, &pm->cmd);
}

static void TurretMove(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  LeaveLadder(ps);
  Unground(ps, pml);
  ps->velocity[0] = ps->velocity[1] = ps->velocity[2] = 0.0f;
  AimSprintWalk(pm, pml);
  // Acts only when the button goes down, by comparing with the previous step; holding it does not
  // switch back and forth.
  if ((pm->cmd.buttons & BUTTON_NIGHTVISION) && !(pm->previousCmd.buttons & BUTTON_NIGHTVISION)) {
    ps->weapFlags ^= WEAPFLAG_NIGHTVISION;
    PM_AddEvent(ps, (ps->weapFlags & WEAPFLAG_NIGHTVISION) ? EV_NIGHTVISION_WEAR : EV_NIGHTVISION_REMOVE);
  }
  DropTimers(ps, pml);
  PM_CheckDuck(pm, pml);
  PM_UpdateAimDownSightLerp(pm, pml);
  PM_Footsteps(pm, pml);
  PM_ResetWeaponState(ps);
}

static void FoliageSound(pmove_t *pm) {
  playerState_s *ps = pm->ps;
  const float minSpeed = bg_foliagesnd_minspeed->current.value;
  // Too slow to rustle. After a long enough quiet spell the clock is cleared, so the next fast
  // move can sound without waiting.
  if (pm->horizontalSpeed < minSpeed) {
    if (ps->foliageSoundTime + bg_foliagesnd_resetinterval->current.integer < pm->cmd.serverTime) {
      ps->foliageSoundTime = 0;
    }
    return;
  }
  float f = (pm->horizontalSpeed - minSpeed) / (bg_foliagesnd_maxspeed->current.value - minSpeed);
  if (f > 1.0f) f = 1.0f;
  const int slow = bg_foliagesnd_slowinterval->current.integer;
  // Shortens the wait as speed rises: with 1500 slow and 500 fast, half way between the speeds
  // gives 1000 ms.
  const int interval =
      static_cast<int>(static_cast<float>(slow) + f * static_cast<float>(bg_foliagesnd_fastinterval->current.integer - slow));
  if (ps->foliageSoundTime + interval >= pm->cmd.serverTime) return;
  // A narrower and slightly lower box than the player's, so just brushing an edge makes no sound.
  const float mins[3] = {pm->mins[0] * 0.75f, pm->mins[1] * 0.75f, pm->mins[2]};
  const float maxs[3] = {pm->maxs[0] * 0.75f, pm->maxs[1] * 0.75f, pm->maxs[2] * 0.9f};
  trace_t trace;
  // Start and end are the same point, so this only asks whether the box overlaps something in the
  // mask; startsolid is the answer.
  PM_trace(pm, &trace, ps->origin, mins, maxs, ps->origin, ps->clientNum, 2);
  if (!trace.startsolid) return;
  PM_AddEvent(ps, EV_FOLIAGE_SOUND);
  ps->foliageSoundTime = pm->cmd.serverTime;
}

// One step for a player who moves himself. The order matters: aim and stance settle first, the
// ground trace decides between ladder, walk and air, and the weapon runs after the move.
static void NormalMove(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  if (!(ps->pm_flags & PMF_MANTLE)) {
    AimSprintWalk(pm, pml);
    PM_CheckDuck(pm, pml);
    PM_GroundTrace(pm, pml);
  }
  Mantle_Check(pm, pml);
  // Tested again because Mantle_Check may have just set it. A mantling player is moved by
  // Mantle_Move alone, so the ground state is cleared and the normal moves are skipped.
  if (ps->pm_flags & PMF_MANTLE) {
    LeaveLadder(ps);
    ps->groundEntityNum = ENTITYNUM_NONE;
    pml->onGround = 0;
    pml->groundPlaneHit = 0;
    AimSprintWalk(pm, pml);
    PM_CheckDuck(pm, pml);
    Mantle_Move(pm, ps, pml);
    PM_Weapon(pm, pml);
    return;
  }
  PM_UpdatePronePitch(pm, pml);
  DropTimers(ps, pml);
  // A dead body on the ground loses 20 units of speed per step, whatever the step's length, until
  // it stops.
  if (ps->pm_type >= PM_DEAD && pml->onGround) {
    const float speed = VectorLength(ps->velocity) - 20.0f;
    if (speed <= 0.0f) {
      ps->velocity[0] = ps->velocity[1] = ps->velocity[2] = 0.0f;
    } else {
      Vec3Normalize(ps->velocity);
      Vec3Scale(ps->velocity, speed, ps->velocity);
    }
  }
  if (pml->onGround) ps->pm_flags &= ~PMF_LADDER_FALL;
  PM_CheckLadderMove(pm, pml);
  // A jump off the ladder falls through to the walk or air move in the same step.
  if ((ps->pm_flags & PMF_LADDER) && !Jump_Check(pm, pml)) {
    PM_LadderMove(pm, pml);
  } else if (pml->onGround) {
    PM_WalkMove(pm, pml);  // runs the jump check itself and turns into the air move on a jump
  } else {
    PM_AirMove(pm, pml);
  }
  // The move has changed the origin, so the earlier trace is out of date; footsteps and weapon
  // code need the new ground.
  PM_GroundTrace(pm, pml);
  PM_Footsteps(pm, pml);
  PM_Weapon(pm, pml);
  FoliageSound(pm);
  float moved[3];
  Vec3Sub(ps->origin, pml->startOrigin, moved);
  const float fs = pml->frameSeconds;
  // The player covered less than half of what his velocity promised, so something held him: keep
  // the real speed. At 200 units per second, 0.9 units in 0.01 seconds is 90, below 100, and the
  // velocity becomes 90.
  if (Vec3Dot(moved, moved) / (fs * fs) < Vec3Dot(ps->velocity, ps->velocity) * 0.25f) {
    for (int i = 0; i < 3; ++i) ps->velocity[i] = moved[i] / fs;
  }
  const float frac = fs > 1.0f ? 1.0f : fs;
  for (int i = 0; i < 2; ++i) {
    // Closes a share of the gap equal to the step's seconds, 5% for 50 ms, so it trails the
    // velocity by about a second. PM_Accelerate compares new directions with it.
    ps->smoothedVelocity[i] += (ps->velocity[i] - ps->smoothedVelocity[i]) * frac;
  }
  // Last, so that the smoothing above works on the unrounded velocity.
  Sys_SnapVector(ps->velocity);
}

// Runs one slice of a command: filters the input by the player's state, builds a fresh pml,
// updates the view, then picks the move by pm_type. Changes to pm->cmd carry over into
// previousCmd.
static void PmoveSingle(pmove_t *pm) {
  playerState_s *ps = pm->ps;
  UserCmd *cmd = &pm->cmd;
  BG_AnimUpdatePlayerStateConditions(pm);
  // Set before the frozen check so that a frozen player still gets no movement.
  if (ps->pm_flags & PMF_MELEE_CHARGE) cmd->forwardmove = 127;
  if (ps->pm_flags & PMF_FROZEN) {
    cmd->buttons &= 0x1300;
    cmd->forwardmove = cmd->rightmove = 0;
    ps->velocity[0] = ps->velocity[1] = ps->velocity[2] = 0.0f;
  } else if (ps->pm_flags & PMF_RESPAWNED) {
    cmd->buttons &= 0x1301;
    cmd->forwardmove = cmd->rightmove = 0;
    ps->velocity[0] = ps->velocity[1] = ps->velocity[2] = 0.0f;
  } else if (ps->weaponstate == 5 && ps->weapon && BG_GetWeaponDef(ps->weapon)->freezeMovementWhenFiring) {
    cmd->forwardmove = cmd->rightmove = 0;
    cmd->buttons &= ~(BUTTON_JUMP | BUTTON_LEAN_RIGHT | BUTTON_LEAN_LEFT);
    ps->velocity[0] = ps->velocity[1] = ps->velocity[2] = 0.0f;
  }
  if (cmd->buttons & BUTTON_VEHICLE) {
    cmd->buttons &= 0x101b02;
    cmd->forwardmove = cmd->rightmove = 0;
  }
  ps->pm_flags &= ~PMF_PRONE_BLOCKED;
  // The dead neither block on nor touch living bodies for the rest of the command.
  if (ps->pm_type >= PM_DEAD) pm->traceMask &= ~CONTENTS_PLAYER_BODY;

  const bool prone = PM_GetEffectiveStance(ps) == PM_STANCE_PRONE;
  if (ps->pm_flags & PMF_PRONEMOVE_OVERRIDDEN) {
    if (!prone || BG_UsingSniperScope(ps)) {
      // Pushing the keys further than in the previous step is a request to crawl, which ends the
      // override only if the weapon can be interrupted.
      ps->pm_flags &= ~PMF_PRONEMOVE_OVERRIDDEN;
    } else if (std::abs(cmd->forwardmove) > std::abs(pm->previousCmd.forwardmove) ||
               std::abs(cmd->rightmove) > std::abs(pm->previousCmd.rightmove)) {
      if (PM_InteruptWeaponWithProneMove(ps)) {
        ps->pm_flags &= ~PMF_PRONEMOVE_OVERRIDDEN;
        PM_ExitAimDownSight(ps);
      }
    } else if (!(ps->pm_flags & PMF_SIGHT_AIMING) && (ps->weaponstate <= 4 || ps->weaponstate == 7)) {
      ps->pm_flags &= ~PMF_PRONEMOVE_OVERRIDDEN;
    }
  }
  if (prone && (ps->pm_flags & PMF_SIGHT_AIMING) && !BG_UsingSniperScope(ps)) {
    cmd->forwardmove = cmd->rightmove = 0;
  }
  if (cmd->buttons & BUTTON_VEHICLE) {
    ps->eFlags |= EF_VEHICLE_BUTTON;
  } else {
    ps->eFlags &= ~EF_VEHICLE_BUTTON;
  }
  // Rebuilt on each step, so the flag cannot outlast the shot that set it.
  ps->eFlags &= ~EF_FIRING;
  if (ps->pm_type != PM_INTERMISSION && !(ps->pm_flags & PMF_RESPAWNED) &&
      (ps->weaponstate == 0 || ps->weaponstate == 5) && PM_WeaponAmmoAvailable(ps) && (cmd->buttons & BUTTON_ATTACK)) {
    ps->eFlags |= EF_FIRING;
  }
  // A respawned player stays held until both attack and use are released, so a button still down
  // from before does not act at once.
  if (ps->pm_type <= PM_LASTSTAND && !(cmd->buttons & (BUTTON_ATTACK | BUTTON_USE_RELOAD))) {
    ps->pm_flags &= ~PMF_RESPAWNED;
  }

  pml_t pml = {};
  pml.frameMsec = cmd->serverTime - ps->commandTime;
  if (pml.frameMsec < 1) pml.frameMsec = 1;
  if (pml.frameMsec > 200) pml.frameMsec = 200;
  // Pmove's loop ends only because this reaches the slice's end time; returning before it would
  // make the loop endless.
  ps->commandTime = cmd->serverTime;
  // Saved before anything moves: CrashLand, PM_SetMovementDir and the speed check in NormalMove
  // measure against them.
  Vec3Copy(ps->origin, pml.startOrigin);
  Vec3Copy(ps->velocity, pml.startVelocity);
  pml.frameSeconds = static_cast<float>(pml.frameMsec) * 0.001f;

  PM_AdjustAimSpreadScale(pm, &pml);
  PM_UpdateViewAngles(ps, static_cast<float>(pml.frameMsec), cmd, pm->handlerIndex);
  AngleVectors(ps->viewangles, pml.forward, pml.right, pml.up);
  // With no keys pressed the flag keeps its last value. It is read before the movement is zeroed
  // below, so it still reflects what the player asked for.
  if (cmd->forwardmove < 0) {
    ps->pm_flags |= PMF_BACKWARDS_RUN;
  } else if (cmd->forwardmove > 0 || cmd->rightmove) {
    ps->pm_flags &= ~PMF_BACKWARDS_RUN;
  }
  if (ps->pm_type >= PM_LASTSTAND ||
      (PM_GetEffectiveStance(ps) == PM_STANCE_PRONE && (ps->pm_flags & PMF_PRONEMOVE_OVERRIDDEN))) {
    cmd->forwardmove = cmd->rightmove = 0;
  }
  Mantle_ClearHint(ps);
  PM_MeleeChargeUpdate(pm, &pml);

  switch (ps->pm_type) {
    // Linked players are carried by something else: no movement of their own, but stance,
    // footsteps and weapon still run.
    case PM_NORMAL_LINKED:
    case PM_DEAD_LINKED:
      LeaveLadder(ps);
      Unground(ps, &pml);
      ps->velocity[0] = ps->velocity[1] = ps->velocity[2] = 0.0f;
      AimSprintWalk(pm, &pml);
      DropTimers(ps, &pml);
      PM_CheckDuck(pm, &pml);
      PM_Footsteps(pm, &pml);
      PM_Weapon(pm, &pml);
      return;
    case PM_NOCLIP:
    case PM_UFO:
    case PM_SPECTATOR:
      LeaveLadder(ps);
      AimSprintWalk(pm, &pml);
      if (ps->pm_type == PM_SPECTATOR) PM_CheckDuck(pm, &pml);
      DropTimers(ps, &pml);
      if (ps->pm_type == PM_NOCLIP) {
        PM_NoclipMove(pm, &pml);
      } else if (ps->pm_type == PM_UFO) {
        PM_UFOMove(pm, &pml);
      } else {
        PM_SpectatorMove(pm, &pml);
      }
      PM_UpdateAimDownSightLerp(pm, &pml);
      return;
    case PM_INTERMISSION:
      LeaveLadder(ps);
      PM_UpdateAimDownSightFlag(pm, &pml);
      PM_UpdateSprint(pm, &pml);
      PM_UpdateAimDownSightLerp(pm, &pml);
      return;
    case PM_LASTSTAND:
      LeaveLadder(ps);
      // Cleared so that last stand takes the normal move and the short turret ground trace is not
      // used.
      ps->eFlags &= ~(EF_TURRET_STAND | EF_TURRET_PRONE);
      NormalMove(pm, &pml);
      return;
    default:  // PM_NORMAL, PM_DEAD and anything past the known types
      if (ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE)) {
        TurretMove(pm, &pml);
      } else {
        NormalMove(pm, &pml);
      }
      return;
  }
}

// Brings the player up to the command's time in short slices. pm->cmd is changed on the way, and
// its serverTime is back at the full value when the loop ends.
void Pmove(pmove_t *pm) {
  playerState_s *ps = pm->ps;
  const int finalTime = pm->cmd.serverTime;
  // A command older than the player's clock is ignored entirely; even the touch list is left as it
  // was.
  if (finalTime < ps->commandTime) return;
  // A new call: the traces kept by the last one may meet a world that has moved since.
  pm_lastRun = pm_lastRun == UINT32_MAX ? 1 : pm_lastRun + 1;
  // The counter has started over, so old entries could carry a number about to be used again and
  // must be emptied.
  if (pm_lastRun == 1) {
    for (PM_KeptTrace &kept : pm_keptTraces) kept.run = 0;
  }
  const bool keep = pm_keepTraces == PM_TraceKeeping::All ||
                    (pm_keepTraces == PM_TraceKeeping::Dead && ps->pm_type >= PM_DEAD);
  pm_traceRun = keep ? pm_lastRun : 0;
  // At most one second is simulated; time before that is skipped, which bounds the loop after a
  // long gap.
  if (finalTime > ps->commandTime + 1000) ps->commandTime = finalTime - 1000;
  pm->touchCount = 0;
  while (ps->commandTime != finalTime) {
    int msec = finalTime - ps->commandTime;
    // Short slices keep the result from depending much on the command rate: 200 ms runs as 66, 66,
    // 66 and 2.
    if (msec > 66) msec = 66;
    pm->cmd.serverTime = ps->commandTime + msec;
    PmoveSingle(pm);
    // Updated after each slice, so a button pressed in this command counts as newly pressed in the
    // first slice only.
    pm->previousCmd = pm->cmd;
  }
  // Movement steps called outside Pmove must not be answered from these traces, since the world
  // may move in between.
  pm_traceRun = 0;
}
