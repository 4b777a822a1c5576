// Script movers, script models and script origins: their spawning, and the script methods (which
// lights take too) that plan moves and rotations as up to three trajectory phases (accelerate,
// cruise, decelerate).
// Following the phases frame by frame, and pushing, is the movers' frame (g_mover.cpp).
#include <cmath>
#include <cstring>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "core/ar_math.h"
#include "core/arshared.h"
#include "core/common.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_conststrings.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "server/server.h"

namespace {

constexpr int TR_STATIONARY = 0;
constexpr int TR_LINEAR_STOP = 3;
constexpr int TR_SINE = 4;
constexpr int TR_GRAVITY = 5;
constexpr int TR_ACCELERATE = 6;
constexpr int TR_DECELERATE = 7;
constexpr int TR_PHYSICS = 8;
constexpr int TR_RAGDOLL_GRAVITY = 10;
constexpr int HANDLER_SCRIPT_MOVER = 5;
constexpr int FL_SUPPORTS_LINKTO_MOVER = 0x1000;
constexpr int EF_NONSOLID_BMODEL = 0x1;
constexpr int CONTENTS_SOLID = 0x1;
constexpr int CONTENTS_SCRIPT_MODEL = 0x2080;
constexpr int SVF_NOCLIENT_MOVER = 0x1;
constexpr int SVF_SCRIPT_MODEL = 0x4;
constexpr int CON_CHANNEL_MOVERS = 23;
constexpr int CON_CHANNEL_ERROR_MOVERS = 1;
constexpr int PHYSICS_FOREVER = 0x7FFFFFFF;
// 1 + 2^-21 in single precision: accel and decel times that add up to the total time once
// rounded still fit.
constexpr float TOTAL_TIME_SLACK = 1.00000048f;
constexpr float MIN_TOTAL_TIME = 0.001f;  // one millisecond
// Beyond these a script asks for nonsense, and the milliseconds and positions it makes would
// overflow the level's clock or lose all precision: a day for any time, 2^20 units (or degrees,
// or per second) for any position, distance, angle or speed.
constexpr float MAX_MOVE_SECONDS = 86400.0f;
constexpr float MAX_MOVE_MAGNITUDE = 1048576.0f;

// Seconds to milliseconds by truncation, as every phase's duration is made.
int G_MoverMsec(float seconds) { return static_cast<int>(seconds * 1000.0f); }

// An angle wrapped into [-180, 180).
float G_MoverWrap180(float angle) { return (angle / 360.0f - std::floor(angle / 360.0f + 0.5f)) * 360.0f; }

bool G_MoverSane(float value) { return std::isfinite(value) && std::fabs(value) <= MAX_MOVE_MAGNITUDE; }

// Script argument index as a float a mover may use: finite and within the limit, else a parameter
// error naming what it is.
bool G_MoverFloatArg(unsigned int index, const char *what, float *out) {
  *out = Scr_GetFloat(index);
  if (G_MoverSane(*out)) return true;
  Scr_ParamError(index, va("%s must be a finite number no larger than %g", what, MAX_MOVE_MAGNITUDE));
  return false;
}

bool G_MoverVectorArg(unsigned int index, const char *what, float *out) {
  Scr_GetVector(index, out);
  if (G_MoverSane(out[0]) && G_MoverSane(out[1]) && G_MoverSane(out[2])) return true;
  Scr_ParamError(index, va("%s must be finite and no larger than %g", what, MAX_MOVE_MAGNITUDE));
  return false;
}

void G_MoverNormalize(const float *in, float *out) {
  Vec3Copy(in, out);
  Vec3Normalize(out);  // a zero vector stays zero
}

// The entity of a mover method: a script mover of one of the four classes, else an object error.
gentity_s *ScriptMover_GetEntity(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return nullptr;
  const uint16_t classname = ent->classname;
  if (classname == scr_const.script_brushmodel || classname == scr_const.script_model ||
      classname == scr_const.script_origin || classname == scr_const.light)
    return ent;
  Scr_ObjectError(va("entity %i is not a script_brushmodel, script_model, script_origin, or light", ent->s.number));
  return nullptr;
}

// Both trajectories stationary where the entity is, as every mover starts.
void ScriptMover_Init(gentity_s *ent) {
  ent->handler = HANDLER_SCRIPT_MOVER;
  ent->s.eType = ET_SCRIPTMOVER;
  G_EntityPassRecheck(ent);
  const float origin[3] = {ent->r.worldOrigin[0], ent->r.worldOrigin[1], ent->r.worldOrigin[2]};
  const float angles[3] = {ent->r.worldAngles[0], ent->r.worldAngles[1], ent->r.worldAngles[2]};
  G_SetOrigin(ent, origin);
  G_SetAngle(ent, angles);
  ent->flags |= FL_SUPPORTS_LINKTO_MOVER;
}

// The trajectory a plan changes and the fields it plans into: the position's or the angles'.
struct moverPlan_t {
  trajectory_t *tr;
  const float *current;
  float *speed, *midTime, *decelTime;
  float *p1, *p2, *p3;
};

moverPlan_t ScriptMover_Plan(gentity_s *ent, bool angles) {
  auto &m = ent->u.mover;
  if (angles)
    return {&ent->s.lerp.apos, ent->r.worldAngles, &m.aSpeed, &m.aMidTime, &m.aDecelTime, m.apos1, m.apos2, m.apos3};
  return {&ent->s.lerp.pos, ent->r.worldOrigin, &m.speed, &m.midTime, &m.decelTime, m.pos1, m.pos2, m.pos3};
}

// A move (or rotation) to the goal with the times of arguments 1 to 3, from a copy of where the
// entity is.
void ScriptMover_MoveToGoal(gentity_s *ent, bool angles, const float *goal) {
  float total, accel, decel;
  if (!ScriptEntCmdGetCommandTimes(&total, &accel, &decel)) return;
  const moverPlan_t plan = ScriptMover_Plan(ent, angles);
  const float current[3] = {plan.current[0], plan.current[1], plan.current[2]};
  ScriptMover_SetupMove(plan.tr, goal, current, total, accel, decel, plan.speed, plan.midTime, plan.decelTime,
                        plan.p1, plan.p2, plan.p3);
  SV_LinkEntity(ent);
}

// movex .. movez and rotatepitch .. rotateroll: the axis of the origin or angles increased by
// argument 0.
void ScriptMover_MoveAxis(scr_entref_t entref, bool angles, int axis) {
  gentity_s *ent = ScriptMover_GetEntity(entref);
  if (!ent) return;
  float amount;
  if (!G_MoverFloatArg(0, angles ? "angle" : "distance", &amount)) return;
  float goal[3];
  Vec3Copy(ScriptMover_Plan(ent, angles).current, goal);
  goal[axis] += amount;
  if (!G_MoverSane(goal[axis])) {
    Scr_ParamError(0, angles ? "the rotation would turn too far" : "the move would leave the world");
    return;
  }
  ScriptMover_MoveToGoal(ent, angles, goal);
}

// A phase's velocity for covering span in msec milliseconds: a phase shorter than a millisecond
// ends at once, so it keeps the fallback velocity rather than divide by zero.
void G_MoverPhaseVelocity(const float *span, int msec, const float *fallback, float *out) {
  if (msec > 0) {
    for (int i = 0; i < 3; ++i) out[i] = span[i] * 1000.0f / static_cast<float>(msec);
  } else {
    Vec3Copy(fallback, out);
  }
}

}  // namespace

int ScriptEntCmdGetCommandTimes(float *totalTime, float *accelTime, float *decelTime) {
  float total = Scr_GetFloat(1);
  if (!(total > 0.0f)) {
    Scr_ParamError(1, "total time must be positive");
    return 0;
  }
  if (!(total <= MAX_MOVE_SECONDS)) {
    Scr_ParamError(1, va("total time must be at most %g seconds", MAX_MOVE_SECONDS));
    return 0;
  }
  if (total < MIN_TOTAL_TIME) total = MIN_TOTAL_TIME;
  float accel = 0.0f;
  float decel = 0.0f;
  const unsigned int count = Scr_GetNumParam();
  if (count >= 3) {
    accel = Scr_GetFloat(2);
    if (!(accel >= 0.0f)) {  // a NaN is no time either
      Scr_ParamError(2, "accel time must be nonnegative");
      return 0;
    }
    if (count >= 4) {
      decel = Scr_GetFloat(3);
      if (!(decel >= 0.0f)) {
        Scr_ParamError(3, "decel time must be nonnegative");
        return 0;
      }
    }
  }
  if (accel + decel > total) {
    const float slack = total * TOTAL_TIME_SLACK;
    if (accel + decel > slack) {
      Scr_Error("accel time plus decel time is greater than total time");
      return 0;
    }
    total = slack;
  }
  *totalTime = total;
  *accelTime = accel;
  *decelTime = decel;
  return 1;
}

void ScriptMover_SetupMove(trajectory_t *tr, const float *goal, const float *currentIn, float totalTime,
                           float accelTime, float decelTime, float *speed, float *midTime, float *decelOut, float *pos1,
                           float *pos2, float *pos3) {
  float current[3], delta[3];
  Vec3Copy(currentIn, current);
  Vec3Sub(goal, current, delta);
  // A move under way goes on from where it is now.
  if (tr->trType != TR_STATIONARY) BG_EvaluateTrajectory(tr, level.time, current);
  if (accelTime == 0.0f && decelTime == 0.0f) {
    tr->trTime = level.time;
    tr->trDuration = G_MoverMsec(totalTime);
    *midTime = totalTime;
    *decelOut = 0.0f;
    Vec3Copy(goal, pos3);
    Vec3Copy(current, tr->trBase);
    const float none[3] = {0, 0, 0};
    G_MoverPhaseVelocity(delta, tr->trDuration, none, tr->trDelta);
    tr->trType = TR_LINEAR_STOP;
    return;
  }
  float mid = totalTime - accelTime - decelTime;
  if (mid < 0.0f) mid = 0.0f;  // a rounding below zero when the times fill the total exactly
  *midTime = mid;
  *decelOut = decelTime;
  // The peak speed that covers the distance with a linear ramp up and down.
  const float peak = 2.0f * std::sqrt(Vec3Dot(delta, delta)) / (2.0f * totalTime - accelTime - decelTime);
  *speed = peak;
  float velocity[3];
  G_MoverNormalize(delta, velocity);
  Vec3Scale(velocity, peak, velocity);
  tr->trTime = level.time;
  Vec3Copy(current, tr->trBase);
  if (accelTime != 0.0f) {
    tr->trDuration = G_MoverMsec(accelTime);
    Vec3Copy(velocity, tr->trDelta);
    tr->trType = TR_ACCELERATE;
    BG_EvaluateTrajectory(tr, level.time + tr->trDuration, pos1);
  } else {
    Vec3Copy(current, pos1);
    if (mid != 0.0f) {
      tr->trDuration = G_MoverMsec(mid);
      float span[3];
      Vec3Scale(velocity, mid, span);
      G_MoverPhaseVelocity(span, tr->trDuration, velocity, tr->trDelta);
      tr->trType = TR_LINEAR_STOP;
    } else {
      tr->trDuration = G_MoverMsec(decelTime);
      Vec3Copy(velocity, tr->trDelta);
      tr->trType = TR_DECELERATE;
    }
  }
  for (int i = 0; i < 3; ++i) pos2[i] = pos1[i] + velocity[i] * mid;
  Vec3Copy(goal, pos3);
}

int ScriptMover_UpdateMove(trajectory_t *tr, float speed, float midTime, float decelTime, const float *pos1,
                           const float *pos2, const float *pos3) {
  const int cruise = G_MoverMsec(midTime);
  if (tr->trType == TR_ACCELERATE && cruise > 0) {
    tr->trTime = level.time;
    tr->trDuration = cruise;
    Vec3Copy(pos1, tr->trBase);
    float span[3];
    Vec3Sub(pos2, pos1, span);
    G_MoverPhaseVelocity(span, cruise, span, tr->trDelta);
    tr->trType = TR_LINEAR_STOP;
    return 0;
  }
  if ((tr->trType == TR_ACCELERATE || tr->trType == TR_LINEAR_STOP) && decelTime > 0.0f) {
    tr->trTime = level.time;
    tr->trDuration = G_MoverMsec(decelTime);
    Vec3Copy(pos2, tr->trBase);
    float direction[3];
    Vec3Sub(pos3, pos2, direction);
    G_MoverNormalize(direction, direction);
    Vec3Scale(direction, speed, tr->trDelta);
    tr->trType = TR_DECELERATE;
    return 0;
  }
  if (tr->trType == TR_GRAVITY || tr->trType == TR_RAGDOLL_GRAVITY) {
    float here[3];
    BG_EvaluateTrajectory(tr, level.time, here);
    Vec3Copy(here, tr->trBase);
  } else {
    Vec3Copy(pos3, tr->trBase);
  }
  tr->trTime = level.time;
  tr->trType = TR_STATIONARY;
  return 1;
}

void Reached_ScriptMover(gentity_s *ent) {
  const int generation = ent->generation;
  auto &m = ent->u.mover;
  trajectory_t *pos = &ent->s.lerp.pos;
  if (pos->trType != TR_STATIONARY && pos->trTime + pos->trDuration <= level.time) {
    const int done = ScriptMover_UpdateMove(pos, m.speed, m.midTime, m.decelTime, m.pos1, m.pos2, m.pos3);
    // Where the next phase starts, with pushing: phases rounded to whole milliseconds, or a move
    // planned while another was under way, can leave a jump between the two.
    G_MoverSettle(ent);
    if (!ent->r.slotInUse || ent->generation != generation) return;  // a crushed player's script
    if (done) Scr_Notify(ent, scr_const.movedone, 0);
    if (!ent->r.slotInUse || ent->generation != generation) return;  // deleted by the script
  }
  trajectory_t *apos = &ent->s.lerp.apos;
  if (apos->trType != TR_STATIONARY && apos->trTime + apos->trDuration <= level.time) {
    const int done = ScriptMover_UpdateMove(apos, m.aSpeed, m.aMidTime, m.aDecelTime, m.apos1, m.apos2, m.apos3);
    const int settled = G_MoverSettle(ent);
    if (!ent->r.slotInUse || ent->generation != generation) return;
    if (done && settled) {
      float *angles = ent->r.worldAngles;
      angles[PITCH] = G_MoverWrap180(angles[PITCH]);
      angles[YAW] = AngleNormalize360(angles[YAW]);
      angles[ROLL] = G_MoverWrap180(angles[ROLL]);
      // The stationary trajectory holds the same wrapped angles: else the next position move would
      // see the difference as a turn of whole circles and push with it.
      Vec3Copy(angles, apos->trBase);
    }
    if (done) Scr_Notify(ent, scr_const.rotatedone, 0);
  }
}

// ---- Spawning ----

void SP_script_brushmodel(gentity_s *ent) {
  if (!SV_SetBrushModel(ent)) {
    const float *at = ent->s.lerp.pos.trBase;
    Com_PrintError(CON_CHANNEL_ERROR_MOVERS,
                   "Killing script_brushmodel at (%f %f %f) because the brush model is invalid.\n", at[0], at[1],
                   at[2]);
    G_FreeEntity(ent);
    return;
  }
  ent->r.svFlags = 0;
  ScriptMover_Init(ent);
  SV_LinkEntity(ent);
}

void SP_script_model(gentity_s *ent) {
  G_DObjUpdate(ent);
  ScriptMover_Init(ent);
  ent->r.svFlags = SVF_SCRIPT_MODEL;
  ent->r.contents = CONTENTS_SCRIPT_MODEL;
  SV_LinkEntity(ent);
}

void SP_script_origin(gentity_s *ent) {
  ScriptMover_Init(ent);
  ent->r.contents = 0;
  SV_LinkEntity(ent);
  ent->r.svFlags |= SVF_NOCLIENT_MOVER;  // a point for scripts, never sent to clients
}

// ---- Methods ----

namespace {

// The entity of solid and notsolid: a script origin has no solidity, which developers hear of.
gentity_s *ScriptMover_GetSolidEntity(scr_entref_t entref) {
  gentity_s *ent = ScriptMover_GetEntity(entref);
  if (!ent || ent->classname != scr_const.script_origin) return ent;
  Com_DPrintf(CON_CHANNEL_MOVERS, "cannot use the solid/notsolid commands on a script_origin entity( number %i )\n",
              ent->s.number);
  return nullptr;
}

}  // namespace

void ScriptEntCmd_MoveTo(scr_entref_t entref) {
  gentity_s *ent = ScriptMover_GetEntity(entref);
  if (!ent) return;
  float goal[3];
  if (!G_MoverVectorArg(0, "point", goal)) return;
  ScriptMover_MoveToGoal(ent, false, goal);
}

void ScriptEntCmd_MoveX(scr_entref_t entref) { ScriptMover_MoveAxis(entref, false, 0); }
void ScriptEntCmd_MoveY(scr_entref_t entref) { ScriptMover_MoveAxis(entref, false, 1); }
void ScriptEntCmd_MoveZ(scr_entref_t entref) { ScriptMover_MoveAxis(entref, false, 2); }

void ScriptEntCmd_GravityMove(scr_entref_t entref) {
  gentity_s *ent = ScriptMover_GetEntity(entref);
  if (!ent) return;
  float velocity[3];
  Scr_GetVector(0, velocity);
  if (!G_MoverSane(velocity[0]) || !G_MoverSane(velocity[1]) || !G_MoverSane(velocity[2])) {
    Scr_Errorf("invalid velocity parameter in movegravity command: %f %f %f", velocity[0], velocity[1], velocity[2]);
    return;
  }
  float total, accel, decel;
  if (!ScriptEntCmdGetCommandTimes(&total, &accel, &decel)) return;
  trajectory_t *pos = &ent->s.lerp.pos;
  pos->trTime = level.time;
  pos->trDuration = G_MoverMsec(total);
  Vec3Copy(ent->r.worldOrigin, pos->trBase);
  Vec3Copy(velocity, pos->trDelta);
  pos->trType = TR_GRAVITY;
  BG_EvaluateTrajectory(pos, level.time, ent->r.worldOrigin);
  SV_LinkEntity(ent);
}

void ScriptEntCmd_RotateTo(scr_entref_t entref) {
  gentity_s *ent = ScriptMover_GetEntity(entref);
  if (!ent) return;
  float target[3];
  if (!G_MoverVectorArg(0, "angles", target)) return;
  float goal[3];
  for (int i = 0; i < 3; ++i) goal[i] = ent->r.worldAngles[i] + G_MoverWrap180(target[i] - ent->r.worldAngles[i]);
  ScriptMover_MoveToGoal(ent, true, goal);
}

void ScriptEntCmd_RotatePitch(scr_entref_t entref) { ScriptMover_MoveAxis(entref, true, PITCH); }
void ScriptEntCmd_RotateYaw(scr_entref_t entref) { ScriptMover_MoveAxis(entref, true, YAW); }
void ScriptEntCmd_RotateRoll(scr_entref_t entref) { ScriptMover_MoveAxis(entref, true, ROLL); }

void ScriptEntCmd_DevAddPitch(scr_entref_t) {}
void ScriptEntCmd_DevAddYaw(scr_entref_t) {}
void ScriptEntCmd_DevAddRoll(scr_entref_t) {}

void ScriptEntCmd_RotateVelocity(scr_entref_t entref) {
  gentity_s *ent = ScriptMover_GetEntity(entref);
  if (!ent) return;
  float rate[3];
  if (!G_MoverVectorArg(0, "rotation velocity", rate)) return;
  float total, accel, decel;
  if (!ScriptEntCmdGetCommandTimes(&total, &accel, &decel)) return;
  auto &m = ent->u.mover;
  trajectory_t *apos = &ent->s.lerp.apos;
  if (apos->trType != TR_STATIONARY) BG_EvaluateTrajectory(apos, level.time, ent->r.worldAngles);
  apos->trTime = level.time;
  Vec3Copy(ent->r.worldAngles, apos->trBase);
  Vec3Copy(rate, apos->trDelta);
  if (accel == 0.0f && decel == 0.0f) {
    apos->trDuration = G_MoverMsec(total);
    m.aMidTime = total;
    m.aDecelTime = 0.0f;
    apos->trType = TR_LINEAR_STOP;
    BG_EvaluateTrajectory(apos, level.time, ent->r.worldAngles);
    BG_EvaluateTrajectory(apos, level.time + apos->trDuration, m.apos3);
    SV_LinkEntity(ent);
    return;
  }
  float mid = total - accel - decel;
  if (mid < 0.0f) mid = 0.0f;
  m.aMidTime = mid;
  m.aDecelTime = decel;
  m.aSpeed = std::sqrt(Vec3Dot(rate, rate));
  if (accel != 0.0f) {
    apos->trDuration = G_MoverMsec(accel);
    apos->trType = TR_ACCELERATE;
    BG_EvaluateTrajectory(apos, level.time + apos->trDuration, m.apos1);
  } else {
    Vec3Copy(ent->r.worldAngles, m.apos1);
    apos->trDuration = G_MoverMsec(mid != 0.0f ? mid : decel);
    apos->trType = mid != 0.0f ? TR_LINEAR_STOP : TR_DECELERATE;
  }
  for (int i = 0; i < 3; ++i) m.apos2[i] = m.apos1[i] + rate[i] * mid;
  if (decel == 0.0f) {
    Vec3Copy(m.apos2, m.apos3);
  } else {
    // Where a deceleration from the rate over the deceleration time ends.
    trajectory_t slowing{};
    slowing.trType = TR_DECELERATE;
    slowing.trTime = level.time;
    slowing.trDuration = G_MoverMsec(decel);
    Vec3Copy(m.apos2, slowing.trBase);
    Vec3Copy(rate, slowing.trDelta);
    BG_EvaluateTrajectory(&slowing, level.time + slowing.trDuration, m.apos3);
  }
  BG_EvaluateTrajectory(apos, level.time, ent->r.worldAngles);
  SV_LinkEntity(ent);
}

void ScriptEntCmd_Vibrate(scr_entref_t entref) {
  gentity_s *ent = ScriptMover_GetEntity(entref);
  if (!ent) return;
  if (Scr_GetNumParam() != 4) {
    Scr_Error("illegal call to vibrate()\n");
    return;
  }
  float direction[3], amplitude, period, time;
  if (!G_MoverVectorArg(0, "direction", direction) || !G_MoverFloatArg(1, "amplitude", &amplitude) ||
      !G_MoverFloatArg(2, "period", &period) || !G_MoverFloatArg(3, "time", &time))
    return;
  // The oscillation's period divides its phase: one shorter than a millisecond would be none.
  if (G_MoverMsec(period) < 1) {
    Scr_ParamError(2, "period must be at least 0.001 seconds");
    return;
  }
  if (std::fabs(time) > MAX_MOVE_SECONDS || period > MAX_MOVE_SECONDS) {
    Scr_ParamError(3, va("vibrate time and period must be at most %g seconds", MAX_MOVE_SECONDS));
    return;
  }
  float v[3];
  G_MoverNormalize(direction, v);
  Vec3Scale(v, amplitude, v);
  float forward[3], right[3];
  AngleVectors(ent->r.worldAngles, forward, right, nullptr);
  auto &m = ent->u.mover;
  Vec3Copy(ent->r.worldAngles, m.apos3);
  trajectory_t *apos = &ent->s.lerp.apos;
  apos->trType = TR_SINE;
  Vec3Copy(ent->r.worldAngles, apos->trBase);
  apos->trDelta[PITCH] = Vec3Dot(v, forward);
  apos->trDelta[YAW] = 0.0f;
  apos->trDelta[ROLL] = -Vec3Dot(v, right);
  apos->trDuration = G_MoverMsec(period);
  apos->trTime = level.time + G_MoverMsec(time);
}

void ScriptEntCmd_Solid(scr_entref_t entref) {
  gentity_s *ent = ScriptMover_GetSolidEntity(entref);
  if (!ent) return;
  if (ent->classname == scr_const.script_model) {
    ent->r.contents = CONTENTS_SCRIPT_MODEL;
  } else {
    ent->r.contents = CONTENTS_SOLID;
    ent->s.lerp.eFlags &= ~EF_NONSOLID_BMODEL;
  }
  SV_LinkEntity(ent);
}

void ScriptEntCmd_NotSolid(scr_entref_t entref) {
  gentity_s *ent = ScriptMover_GetSolidEntity(entref);
  if (!ent) return;
  ent->r.contents = 0;
  if (ent->classname != scr_const.script_model) ent->s.lerp.eFlags |= EF_NONSOLID_BMODEL;
  SV_LinkEntity(ent);
}

void ScriptEntCmd_SetCanDamage(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return;
  if (Scr_GetNumParam() != 1) {
    Scr_Error("illegal call to setcandamage()\n");
    return;
  }
  ent->damageable = static_cast<byte>(Scr_GetInt(0));
}

// Hands the entity to the physics: both trajectories stand where the entity is now, as type 8,
// which the movers' frame leaves alone; the launch's contact point and force ride in their deltas.
void ScriptEntCmd_PhysicsLaunch(scr_entref_t entref) {
  gentity_s *ent = ScriptMover_GetEntity(entref);
  if (!ent) return;
  float contact[3] = {0, 0, 0};
  float force[3] = {0, 0, 0};
  if (Scr_GetNumParam() == 2 &&
      (!G_MoverVectorArg(0, "contact point", contact) || !G_MoverVectorArg(1, "force", force)))
    return;
  trajectory_t *pos = &ent->s.lerp.pos;
  trajectory_t *apos = &ent->s.lerp.apos;
  if (pos->trType == TR_PHYSICS) {
    Scr_Error("physicslaunch called more than once for the same entity.");
    return;
  }
  float here[3];
  BG_EvaluateTrajectory(pos, level.time, here);
  Vec3Copy(here, pos->trBase);
  BG_EvaluateTrajectory(apos, level.time, here);
  Vec3Copy(here, apos->trBase);
  pos->trTime = level.time;
  pos->trDuration = PHYSICS_FOREVER;
  Vec3Copy(contact, pos->trDelta);
  Vec3Copy(force, apos->trDelta);
  pos->trType = TR_PHYSICS;
  apos->trType = TR_PHYSICS;
  ent->r.contents = 0;
  ent->damageable = 0;
}
