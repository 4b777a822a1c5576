// Script vehicles and helicopters: the think that flies a vehicle to its goal or hovers at it, the
// per-axis angle controller, the turret that aims within its arcs, the pilot flight model of a
// helicopter left to itself, the helicopter spawn, and the vehicle methods scripts call.
#include <cmath>
#include <cstring>

#include "bg/bg_pmove.h"
#include "bg/bg_weapondef.h"
#include "bg/bg_weapons.h"
#include "core/ar_math.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/bullet.h"
#include "game/g_local.h"
#include "gameworld/g_vehicles_local.h"
#include "gameworld/gameworld.h"
#include "models/dobj.h"
#include "models/models.h"
#include "script/scr_conststrings.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "server/server.h"

namespace {

constexpr int HANDLER_HELICOPTER = 23;
// Scr_Vehicle_Think books the next think this far ahead. Helicopter_Think then replaces that time
// with helicopter_thinktime, so for helicopters this value covers only the first think after the
// spawn.
constexpr int VEH_THINK_MSEC = 50;
constexpr int CONTENTS_VEHICLE = 0x2080;
constexpr int VEH_CLIPMASK = 0x810211;
constexpr int MASK_COLLISION_NOTIFY = 0x2081;
constexpr int MASK_TOUCH = 0x2806081;
constexpr int MASK_TURRET_SIGHT = 0x801;
constexpr int SVF_HELICOPTER = 0x10;
constexpr int EV_FIRE_QUADBARREL_1 = 39;
constexpr int EV_FIRE_QUADBARREL_2 = 40;
constexpr int STICK_TO_ALL = 1;
constexpr int ET_MISSILE_ = 4;
constexpr int MAX_TOUCH = 1024;
// VEH_UpdateClientChopper integrates with this fixed step, while the goal motion and the turret
// use vehicle_frametime. It equals VEH_THINK_MSEC in seconds, and a change to the think interval
// has to be carried over here by hand or the pilot model runs at the wrong speed.
constexpr float HELI_DT = 0.05f;

// The first test is negated so that a NaN, which fails every comparison, comes out as lo instead
// of passing through into the angles and velocities.
float Clamp(float v, float lo, float hi) { return !(v >= lo) ? lo : v > hi ? hi : v; }

float CvarOr(const cvar_record_t *cvar, float fallback) { return cvar ? cvar->current.value : fallback; }
bool CvarOn(const cvar_record_t *cvar) { return cvar && cvar->current.enabled; }

float Length2(const float *v) { return std::sqrt(v[0] * v[0] + v[1] * v[1]); }

// Moves current towards target by at most step.
float Approach(float current, float target, float step) {
  if (current < target) return std::fmin(current + step, target);
  // Covers current equal to target as well: the lowered value is raised back to target by fmax, so
  // a value that has arrived stays put.
  return std::fmax(current - step, target);
}

// Builds a cube around the previous origin with the bounding radius as its half size, then
// stretches it by the move. The radius makes the box cover the vehicle at every rotation, so a
// turn on the spot is not missed. Also hands back the move itself in delta.
void SweptBox(gentity_s *ent, float *mins, float *maxs, float *delta) {
  const vehiclePhysics_t &phys = VEH_Of(ent)->phys;
  Vec3Sub(phys.origin, phys.prevOrigin, delta);
  const float r = RadiusFromBounds(ent->r.mins, ent->r.maxs);
  for (int i = 0; i < 3; ++i) {
    mins[i] = phys.prevOrigin[i] - r;
    maxs[i] = phys.prevOrigin[i] + r;
  }
  ExtendBounds(mins, maxs, delta);
}

void PushAttachedStickyMissile(gentity_s *ent, gentity_s *missile) { VEH_CarryRigidly(ent, missile); }

// Finds missiles along this think's move and handles them in two ways: sticky ones resting on the
// vehicle are carried with it, others are tested for contact and touched. It compares phys with
// prevOrigin and prevAngles, so it must run after the motion and before the next think refreshes
// those.
void TouchMissiles(gentity_s *ent) {
  vehiclePhysics_t &phys = VEH_Of(ent)->phys;
  float mins[3], maxs[3], delta[3];
  SweptBox(ent, mins, maxs, delta);
  float rotation[3];
  for (int i = 0; i < 3; ++i) rotation[i] = AngleNormalize180(phys.angles[i] - phys.prevAngles[i]);
  // Static keeps the 4096 bytes off the stack. The price is that a nested call would overwrite
  // entries the loop has still to read.
  static int list[MAX_TOUCH];
  const int count = CM_AreaEntities(mins, maxs, list, MAX_TOUCH, MASK_TOUCH);
  for (int n = 0; n < count; ++n) {
    gentity_s *missile = &g_entities[list[n]];
    if (missile == ent || missile->s.eType != ET_MISSILE_) continue;
    const int weapon = missile->s.weapon;
    // The index is checked against both ends before BG_GetWeaponDef is asked; weapon 0 counts as
    // not sticky.
    const bool sticky = weapon > 0 && weapon < BG_GetNumWeapons() && BG_GetWeaponDef(weapon)->stickiness == STICK_TO_ALL;
    if (missile->s.groundEntityNum == ent->s.number && !missile->tagLink && sticky) {
      // Both limits are on squared lengths, so a move of about 0.03 units or a turn of about 0.03
      // degrees is enough. Below that the vehicle is taken as standing still. A resting sticky
      // missile leaves the loop either way and never reaches the touch test below.
      if (VectorLengthSquared(delta) >= 0.001f || VectorLengthSquared(rotation) >= 0.001f) {
        PushAttachedStickyMissile(ent, missile);
      }
      continue;
    }
    // Only a vehicle with a brush model goes on to the contact test; for the rest, carrying sticky
    // missiles is all this function does.
    if (!ent->r.isBrushModel) continue;
    float boxMin[3], boxMax[3];
    if (missile->classname == scr_const.script_model) {
      const DObj *obj = Com_GetServerDObj(missile->s.number);
      if (!missile->model || !obj) continue;
      // The model's own bounds are relative to the entity, so they are moved to its world origin
      // before the contact test, which takes world boxes like absmin and absmax.
      DObjPhysicsGetBounds(obj, boxMin, boxMax);
      Vec3Add(boxMin, missile->r.worldOrigin, boxMin);
      Vec3Add(boxMax, missile->r.worldOrigin, boxMax);
    } else {
      Vec3Copy(missile->r.absmin, boxMin);
      Vec3Copy(missile->r.absmax, boxMax);
    }
    ExpandBoundsToWidth(boxMin, boxMax);
    if (!SV_EntityContact(boxMin, boxMax, ent)) continue;
    VEH_TouchBothWays(ent, missile);
  }
}

// Traces the path of the whole think from prevOrigin to origin and tells the script when the world
// is in the way. Hits on other entities send nothing, and neither does a think without movement.
void CollisionNotify(gentity_s *ent) {
  const vehiclePhysics_t &phys = VEH_Of(ent)->phys;
  if (VectorCompare(phys.prevOrigin, phys.origin)) return;
  float mins[3], maxs[3];
  Vec3Copy(ent->r.mins, mins);
  Vec3Copy(ent->r.maxs, maxs);
  const float width = std::fmax(maxs[0] - mins[0], maxs[1] - mins[1]);
  // Makes the capsule at least as tall as it is wide, growing only upwards so that the underside
  // stays where it is. A box 100 wide and 40 tall with its bottom at 0 is traced up to 100.
  if (maxs[2] - mins[2] < width) maxs[2] = mins[2] + width;
  trace_t tr;
  G_TraceCapsule(&tr, phys.prevOrigin, mins, maxs, phys.origin, ent->s.number, MASK_COLLISION_NOTIFY);
  if (tr.fraction < 1.0f && Trace_GetEntityHitId(&tr) == ENTITYNUM_WORLD_GAME) {
    // Notify arguments are pushed before the call, and the last parameter of Scr_Notify must equal
    // the number pushed, here one.
    Scr_AddVector(tr.normal);
    Scr_Notify(ent, scr_const.script_vehicle_collision, 1);
  }
}

// Turns the gun one think towards its target, keeps it within the arcs and reports the result to
// the script. turretState is 2 while turning, drops to 1 on the first settled think and to 0 on
// the second, and turret_rotate_stopped is sent only on that last step, so a single quiet think
// does not end a turn.
void Turret(gentity_s *ent, vehicle_t *veh) {
  const vehicleInfo_t *info = VEH_InfoOf(veh);
  auto &v = ent->s.lerp.u.vehicle;
  if (!veh->turretTargeting || ent->health < 1) {
    // Without a target, or with a dead vehicle, the state still steps down one level per think,
    // but no notify is sent.
    if (veh->turretState == 2) veh->turretState = 1;
    else if (veh->turretState == 1) veh->turretState = 0;
    return;
  }
  gentity_s *target = veh->turretTargetEntity != VEH_FREE_SLOT ? &g_entities[veh->turretTargetEntity] : nullptr;
  float t[3];
  if (target) Vec3Add(target->r.worldOrigin, veh->turretTargetOffset, t);
  else Vec3Copy(veh->turretTargetPosition, t);
  vec3_t barrel[4];
  if (!G_DObjGetWorldTagMatrix(ent, scr_const.tag_barrel, barrel)) return;
  const float *b = barrel[3];
  vec3_t baseAxis[4];
  // Without a base tag the body's own axes serve as the frame that the gun angles are measured in.
  if (!G_DObjGetWorldTagMatrix(ent, scr_const.tag_turret_base, baseAxis)) AnglesToAxis(veh->phys.angles, baseAxis);
  float aim[3];
  float dir[3];
  // A vehicle with no owner, or one with a target entity, aims straight at the point. An owned
  // vehicle aiming at a position takes only the pitch from that point and follows the owner's view
  // for the yaw.
  if (!ent->r.ownerNum.isDefined() || target) {
    Vec3Sub(t, b, dir);
    vectoangles(dir, aim);
  } else {
    Vec3Sub(veh->turretTargetPosition, b, dir);
    vectoangles(dir, aim);
    const gentity_s *owner = ent->r.ownerNum.ent();
    aim[1] = owner->client ? owner->client->ps.viewangles[1] : owner->r.worldAngles[1];
    aim[2] = 0.0f;
  }
  vec3_t aimAxis[3], baseT[3], local[3];
  AnglesToAxis(aim, aimAxis);
  MatrixTranspose(baseAxis, baseT);
  // The transpose of a rotation matrix is its inverse, so this expresses the aim in the turret
  // base's frame. With the base at yaw 90 and the aim at yaw 120, both level, the local yaw is 30,
  // which is what the gun angles and arc limits are compared with.
  MatrixMultiply(aimAxis, baseT, local);
  float localAim[3];
  AxisToAngles(local, localAim);
  // Both errors are taken before the gun moves, so the notifies below judge the aim as it stood at
  // the start of this think.
  const float dPitch = std::fabs(AngleNormalize180(localAim[0] - v.gunPitch));
  const float dYaw = std::fabs(AngleNormalize180(localAim[1] - v.gunYaw));
  const float pitch = LinearTrackAngle(localAim[0], v.gunPitch, info->turretRotRate, vehicle_frametime);
  const float yaw = LinearTrackAngle(localAim[1], v.gunYaw, info->turretRotRate, vehicle_frametime);
  // The lower pitch bound is the upward span because negative pitch points up; for yaw, positive
  // is to the left.
  v.gunPitch = Clamp(pitch, -info->turretVertSpanUp, info->turretVertSpanDown);
  v.gunYaw = Clamp(yaw, -info->turretHorizSpanRight, info->turretHorizSpanLeft);
  const bool pitchClamped = v.gunPitch != pitch;
  const bool yawClamped = v.gunYaw != yaw;
  // An axis held at the end of its arc does not count as turning, however large its error. With 60
  // degrees of span to the left and a target at 90, the gun rests at 60 and turretState winds down
  // to 0, while turret_not_on_target still goes out because the error is 30.
  if ((dPitch >= 2.0f && !pitchClamped) || (dYaw >= 2.0f && !yawClamped)) {
    veh->turretState = 2;
  } else if (veh->turretState == 2) {
    veh->turretState = 1;
  } else if (veh->turretState == 1) {
    veh->turretState = 0;
    Scr_Notify(ent, scr_const.turret_rotate_stopped, 0);
  }
  if (dPitch >= 1.0f || dYaw >= 1.0f) {
    Scr_Notify(ent, scr_const.turret_not_on_target, 0);
    Scr_Notify(ent, scr_const.turret_no_vis, 0);
    return;
  }
  Scr_Notify(ent, scr_const.turret_on_target, 0);
  // A position has no entity to look for, so no sight trace is made: the turret may be on target
  // but turret_no_vis is reported.
  if (!target) {
    Scr_Notify(ent, scr_const.turret_no_vis, 0);
    return;
  }
  int hit = 0;
  // The vehicle and the target are both passed to the trace by number, so that what it reports is
  // something between them. The result is kept in turretSightBlocked as well as sent to the
  // script.
  SV_SightTrace(&hit, b, vec3_origin, vec3_origin, t, ent->s.number, target->s.number, MASK_TURRET_SIGHT);
  veh->turretSightBlocked = hit;
  Scr_Notify(ent, hit ? scr_const.turret_no_vis : scr_const.turret_on_vistarget, 0);
}

// The heading the goal motion turns to this think.
float HeadingTarget(const vehicle_t *veh, const float *D, bool hover) {
  const vehiclePhysics_t &phys = veh->phys;
  // The sources are tried by rank: the look-at entity, then the goal yaw once it is time to turn
  // to it, then the target yaw. With none of these, a hovering vehicle keeps its heading and a
  // travelling one faces its goal.
  if (veh->lookAtEntity.isDefined()) {
    float to[3];
    Vec3Sub(veh->lookAtEntity.ent()->r.worldOrigin, phys.origin, to);
    return vectoyaw(to);
  }
  if (veh->hasGoalYaw && (veh->braking || hover)) {
    const float rate = phys.maxAngleRate[1];
    if (rate > 0.0f && phys.yawAccel > 0.0f) {
      // Time to turn from rest: the rate rises to its maximum and falls again at yawAccel, which
      // covers half of rate times turnTime, and what remains is turned at full rate. With a rate
      // of 30, an acceleration of 30 and 90 degrees to go, the ramps take 2 s and cover 30
      // degrees, the other 60 take 2 s more, so turnTime is 4.
      float turnTime = 2.0f * rate / phys.yawAccel;
      const float covered = rate * turnTime * 0.5f;
      const float remaining = std::fabs(AngleNormalize180(veh->goalYaw - phys.angles[1]));
      if (remaining > covered) turnTime += (remaining - covered) / rate;
      // The goal yaw is taken up only when the vehicle would come to rest within the turning time.
      // With a speed of 300 and a decel of 100 it needs 3 s, so a 4 s turn starts now. Until then
      // the lower ranked headings apply.
      const float stopTime = veh->decel > 0.0f ? veh->speed / veh->decel : 0.0f;
      if (stopTime <= turnTime) return veh->goalYaw;
    }
  }
  if (veh->hasTargetYaw) return veh->targetYaw;
  if (hover) return phys.angles[1];
  return vectoyaw(D);
}

// Derives pitch and roll targets from the smoothed velocity change and feeds them to the angle
// controller. It leans the body into its acceleration, so it has to run after VEH_UpdateMoveToGoal
// has updated velocity and smoothedAccel.
void Banking(vehicle_t *veh, bool hover, float dt) {
  vehiclePhysics_t &phys = veh->phys;
  const vehicleInfo_t *info = VEH_InfoOf(veh);
  const float horiz = Length2(phys.velocity);
  // Share of the full air resistance, 0 to 1. Its square adds a lean along the direction of
  // travel, so a vehicle cruising at steady speed still tilts forward. An airResistance of zero or
  // less switches this off.
  const float f = veh->airResistance > 0.0f ? std::fmin(horiz, veh->airResistance) / veh->airResistance : 0.0f;
  float a[3];
  Vec3Copy(phys.smoothedAccel, a);
  if (horiz > 0.0f) {
    a[0] += 5.0f * f * f * phys.velocity[0] / horiz;
    a[1] += 5.0f * f * f * phys.velocity[1] / horiz;
  }
  // smoothedAccel holds a velocity change per think, so it is divided by dt to compare with the
  // definition's acceleration.
  const float h = dt > 0.0f ? Length2(a) / dt : 0.0f;
  float A[3] = {0.0f, 0.0f, 0.0f};
  Vec3NormalizeTo(a, A);
  const float g = info->accel > 0.0f ? Clamp(h, 0.0f, info->accel) / info->accel : 0.0f;
  const float blend = 0.1f + 0.9f * g;
  float factor = 1.0f;
  // Levels the body out as it comes to a stop. tau is the time left until standstill, lambda a
  // window between 2.5 s at full acceleration and 3.5 s at none. With lambda at 2.5 and 1 s left,
  // the tilt is scaled by 0.4.
  if (veh->braking && h > 0.0f) {
    const float tau = horiz / h;
    const float lambda = 2.5f * g + 3.5f * (1.0f - g);
    if (lambda > tau) factor = tau / lambda;
  }
  const float psi = phys.angles[1] * (static_cast<float>(M_PI) / 180.0f);
  // Splits the lean by heading: fwd lies along the nose, side along the vehicle's right. At yaw 0
  // the right is negative y, hence the minus sign before A[1].
  const float fwd = (A[0] * std::cos(psi) + A[1] * std::sin(psi)) * factor;
  const float side = (A[0] * std::sin(psi) - A[1] * std::cos(psi)) * factor;
  const float pitchTarget = blend * fwd * phys.maxPitch;
  const float rollTarget = blend * side * phys.maxRoll;
  // A latch: once the body is nearly level and nearly still it stays settled until the hover ends.
  // From then on the gentler hoverAccel sets how fast the tilt may change, so the last swing of
  // the arrival is still handled with the normal acceleration.
  if (!hover) {
    veh->hoverSettled = 0;
  } else if (std::fabs(phys.angles[0]) <= 5.0f && std::fabs(phys.angles[2]) <= 5.0f &&
             std::fabs(phys.angularVelocity[0]) <= 3.0f && std::fabs(phys.angularVelocity[2]) <= 3.0f) {
    veh->hoverSettled = 1;
  }
  const float base = hover && veh->hoverSettled ? veh->hoverAccel : veh->accel;
  const float q = info->accel > 0.0f ? Clamp(base, 0.0f, info->accel) / info->accel : 0.0f;
  // The tilt acceleration runs from 1 to 45 with the share q of the definition's acceleration. A
  // hoverAccel of 8.8 against a definition value of 88 gives q 0.1, so 5.5 to speed up and 2.2 to
  // slow down.
  const float tiltAccel = 1.0f + 44.0f * q;
  const float tiltDecel = 0.4f * tiltAccel;
  VEH_UpdateAngleAndAngularVel(0, &phys, pitchTarget, tiltAccel, tiltDecel, 0.0f);
  VEH_UpdateAngleAndAngularVel(2, &phys, rollTarget, tiltAccel, tiltDecel, 0.0f);
}

// Shared entry check of the script methods. They use the result without testing it for null, so
// both failures must end in Scr_Error.
vehicle_t *GScr_GetVehicle(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (ent->classname != scr_const.script_vehicle) {
    Scr_Error(va("entity %i is not a script_vehicle\n", static_cast<int>(ent - g_entities)));
  }
  vehicle_t *veh = VEH_Of(ent);
  if (!veh) Scr_Error(va("entity %i doesn't have a script_vehicle\n", static_cast<int>(ent - g_entities)));
  return veh;
}

gentity_s *EntOf(const vehicle_t *veh) { return &g_entities[veh->entityNumber]; }

// A script's number that is no number would spread through the motion: it is refused here.
float FiniteParam(unsigned int index) {
  const float value = Scr_GetFloat(index);
  if (!std::isfinite(value)) Scr_ParamError(index, "Value must be a finite number");
  return value;
}

void FiniteVector(unsigned int index, float *out) {
  Scr_GetVector(index, out);
  if (!std::isfinite(out[0]) || !std::isfinite(out[1]) || !std::isfinite(out[2])) {
    Scr_ParamError(index, "Vector must be finite");
  }
}

}  // namespace

// ---- The angle controller and the goal motion ----

void VEH_UpdateAngleAndAngularVel(int axis, vehiclePhysics_t *phys, float target, float accel, float decel,
                                  float overshoot) {
  // Speeds the axis up towards its maximum rate and brakes once the distance needed to stop
  // reaches the angle left. The goal motion uses it for yaw and Banking for pitch and roll;
  // maxAngleRate and angularVelocity are kept per axis in phys.
  const float dt = vehicle_frametime;
  float &angle = phys->angles[axis];
  float &rate = phys->angularVelocity[axis];
  const float delta = AngleNormalize180(target - angle);
  if (delta == 0.0f && rate == 0.0f) return;
  float wanted;
  float step;
  const float absRate = std::fabs(rate);
  // Stopping from the present rate takes rate squared over twice decel. At 30 degrees a second and
  // a decel of 15 that is 30 degrees; an overshoot of 0.1 lowers it to 27, so braking starts later
  // and the axis may swing past. A rate pointing away from the target fails the first test and is
  // turned round with accel instead.
  if (delta * rate >= 0.0f && decel > 0.0f && absRate / decel * absRate * 0.5f * (1.0f - overshoot) >= std::fabs(delta)) {
    wanted = 0.0f;
    step = decel * dt;
  } else {
    wanted = delta < 0.0f ? -phys->maxAngleRate[axis] : phys->maxAngleRate[axis];
    step = accel * dt;
  }
  // Lands exactly on the target when this think could stop the axis and its present rate would
  // carry it past. Without the snap the angle would keep swinging around the target in small
  // steps.
  if (step > absRate && absRate * dt > std::fabs(delta)) {
    angle = target;
    rate = 0.0f;
    return;
  }
  rate = Approach(rate, wanted, step);
  angle = AngleNormalize180(angle + rate * dt);
}

// Moves the vehicle one think towards goal: decide whether to brake, pick the new speed, limit the
// velocity change, correct for turns and height, then integrate position, yaw and tilt. In goal
// mode it also sends the goal notifies and switches to hover on arrival. It writes only to phys
// and veh; Scr_Vehicle_Think places the entity afterwards.
void VEH_UpdateMoveToGoal(gentity_s *ent, const float *goal) {
  vehicle_t *veh = VEH_Of(ent);
  vehiclePhysics_t &phys = veh->phys;
  const float dt = vehicle_frametime;
  const bool hover = veh->moveMode == VEH_MOVE_HOVER;
  float D[3];
  Vec3Sub(goal, phys.origin, D);
  const float dist = VectorLength(D);
  const float d2 = Length2(D);
  // At the goal point there is no direction to divide by, so motion and yaw are skipped for this
  // think. Banking and the arrival tests below still run.
  if (dist != 0.0f) {
    float m = dt;
    if (veh->stopAtGoal || hover) {
      // Looks one think ahead: c is the speed it would reach and s the distance needed to stop
      // from it. While s is shorter than what would be left after that think, there is no need to
      // brake yet.
      const float c = Approach(veh->speed, veh->targetSpeed, veh->accel * dt);
      const float s = veh->decel > 0.0f ? c * c / (2.0f * veh->decel) : 0.0f;
      if (s < dist - c * dt || veh->speed <= 0.0f) {
        veh->braking = 0;
      } else {
        veh->braking = 1;
        // m is the part of the think spent braking; the rest is flown at the old velocity up to
        // the braking point. With dt 0.05, speed 200, decel 100 and 206 units left, s is 200, the
        // last 6 units before braking take 0.03 s, and m is 0.02.
        m = s < dist ? Clamp(dt - (dist - s) / veh->speed, 0.0f, dt) : dt;
      }
    }
    float n, L, r;
    if (veh->braking) {
      r = hover ? veh->hoverAccel * 0.5f : veh->decel;
      n = veh->speed > 0.0f ? std::fmax(veh->speed - r * m, 0.0f) : std::fmin(veh->speed + r * m, 0.0f);
    } else {
      r = hover ? veh->hoverAccel : veh->accel;
      n = Approach(veh->speed, hover ? veh->hoverSpeed : veh->targetSpeed, r * m);
    }
    // The largest velocity change allowed for this think; it also limits smoothedAccel further
    // down.
    L = r * m;
    float unitD[3];
    Vec3Scale(D, 1.0f / dist, unitD);
    float dv[3];
    for (int i = 0; i < 3; ++i) dv[i] = n * unitD[i] - phys.velocity[i];
    const float horiz = Length2(phys.velocity);
    // While not braking and not above the target speed, the part of dv that works against the
    // present travel is dropped, so a turn does not cost speed. Flying at (100, 0) and wanting 100
    // at 60 degrees gives dv (-50, 87), which becomes (0, 87).
    if (!veh->braking && veh->speed <= veh->targetSpeed && horiz > 0.0f) {
      const float hx = phys.velocity[0] / horiz, hy = phys.velocity[1] / horiz;
      if (n * (unitD[0] * hx + unitD[1] * hy) > 0.0f) {
        const float along = dv[0] * hx + dv[1] * hy;
        if (along < 0.0f) {
          dv[0] -= along * hx;
          dv[1] -= along * hy;
        }
      }
    }
    const float dvLen = VectorLength(dv);
    if (dvLen > L && dvLen > 0.0f) Vec3Scale(dv, L / dvLen, dv);
    if (!hover && d2 >= 1.0f) {
      const float s = horiz;
      bool done = false;
      if (veh->stopAtGoal) {
        float w[2] = {phys.velocity[0] + dv[0], phys.velocity[1] + dv[1]};
        const float wl = Length2(w);
        if (wl > 0.0f) {
          done = true;
          // k is the speed to lose this think in order to stop just at the goal: s squared over
          // twice the distance, times dt. With s 200, 400 units to go and dt 0.05 that is 2.5. If
          // the horizontal speed would change by less than k, it is set to s minus k along the new
          // direction.
          const float k = s * s / (2.0f * d2) * dt;
          if (std::fabs(wl - s) < k) {
            const float scale = (s - k) / wl;
            dv[0] = w[0] * scale - phys.velocity[0];
            dv[1] = w[1] * scale - phys.velocity[1];
          }
        }
      }
      // Turn braking for a goal that is flown through; with stopAtGoal the block above has already
      // settled the speed unless the new horizontal velocity is zero.
      if (!done && s > 0.0f) {
        const float cross = phys.velocity[0] * D[1] - phys.velocity[1] * D[0];
        const float sinA = std::fabs(cross) / (s * d2);
        if (s * sinA > 1.0f) {
          const float lateral = d2 * sinA;
          // Radius of the circle that starts along the present velocity and passes through the
          // goal.
          const float R = d2 * d2 / (2.0f * lateral);
          // Holding that circle takes s squared over R of sideways acceleration; if r cannot
          // supply it, speed is shed. With s 300 and the goal 400 away at a right angle, R is 200
          // and 450 is needed. With r 100, turningAbility 0.5 and dt 0.05, bk comes to -0.025, and
          // that share of the velocity goes into both velocity and dv.
          if (R > 1.0f && r * R < s * s) {
            const float bk = std::fmin(s * s / R, s) * (veh->stopAtGoal ? -1.0f : -veh->turningAbility) / s * dt;
            const float bx = phys.velocity[0] * bk, by = phys.velocity[1] * bk;
            phys.velocity[0] += bx;
            phys.velocity[1] += by;
            dv[0] += bx;
            dv[1] += by;
          }
        }
      }
    }
    // Applies while the vehicle still moves towards the goal height but is already slowing down
    // vertically. If it would arrive before the present dv has stopped it, it brakes harder, up to
    // three times accel. With 50 units left at speed 50, arrival takes 2 s; a dv of -1 per 0.05 s
    // needs 2.5 s, so dv becomes -1.25.
    if (!hover && D[2] != 0.0f && std::fabs(dv[2]) >= 0.001f && std::fabs(phys.velocity[2]) >= 0.001f &&
        phys.velocity[2] * dv[2] < 0.0f && D[2] * phys.velocity[2] > 0.0f) {
      const float t = D[2] / (phys.velocity[2] * 0.5f);
      if (t < -phys.velocity[2] * dt / dv[2]) {
        const float a = -phys.velocity[2] * dt / t;
        if (dv[2] * dv[2] < a * a) dv[2] = Clamp(a, -3.0f * veh->accel * dt, 3.0f * veh->accel * dt);
      }
    }
    float oldVelocity[3];
    Vec3Copy(phys.velocity, oldVelocity);
    Vec3Add(phys.velocity, dv, phys.velocity);
    veh->speed = VectorLength(phys.velocity);
    // Moves halfway to the newest velocity change on each think, so the tilt that Banking derives
    // from it does not jump when the motion switches between speeding up and braking.
    for (int i = 0; i < 3; ++i) phys.smoothedAccel[i] += (dv[i] - phys.smoothedAccel[i]) * 0.5f;
    if (!veh->stopAtGoal) {
      const float sl = VectorLength(phys.smoothedAccel);
      if (sl > L && sl > 0.0f) Vec3Scale(phys.smoothedAccel, L / sl, phys.smoothedAccel);
    }
    // The position follows the two phases: the old velocity for dt minus m, then the mean of old
    // and new velocity for m.
    if (m < dt) {
      for (int i = 0; i < 3; ++i) phys.origin[i] += oldVelocity[i] * (dt - m);
    }
    for (int i = 0; i < 3; ++i) phys.origin[i] += (oldVelocity[i] + phys.velocity[i]) * 0.5f * m;
    // Heading.
    const float y = HeadingTarget(veh, D, hover);
    // A new heading starts afresh, without the damping left over from an overshoot of the previous
    // one.
    if (y != veh->lastYawTarget) {
      veh->overshot = 0;
      veh->lastYawTarget = y;
    }
    const float before = AngleNormalize180(phys.angles[1] - veh->goalYaw);
    const float oldRate = phys.angularVelocity[1];
    // After the yaw has swung past and reversed, both yaw accelerations fall to a fifth, so the
    // way back is slow instead of a second swing.
    const float slow = veh->overshot ? 0.2f : 1.0f;
    VEH_UpdateAngleAndAngularVel(1, &phys, y, phys.yawAccel * slow, phys.yawDecel * slow,
                                 veh->hasGoalYaw || veh->hasTargetYaw ? veh->yawOvershoot : 0.0f);
    if (veh->hasGoalYaw && oldRate * phys.angularVelocity[1] < 0.0f) veh->overshot = 1;
    // goal_yaw is sent when the heading crosses the goal or comes within 0.001 degrees of it. The
    // test on before keeps it from repeating while the vehicle rests on that heading.
    if (veh->hasGoalYaw && std::fabs(before) > 0.001f) {
      const float after = AngleNormalize180(phys.angles[1] - veh->goalYaw);
      if (before * after < 0.0f || std::fabs(after) < 0.001f) Scr_Notify(ent, scr_const.goal_yaw, 0);
    }
  }
  Banking(veh, hover, dt);
  if (hover) return;
  // There is no latch here: near_goal goes out on each think spent within the distance while the
  // vehicle is in goal mode.
  if (veh->nearGoalNotifyDistance != 0.0f && dist < veh->nearGoalNotifyDistance) Scr_Notify(ent, scr_const.near_goal, 0);
  if (!veh->stopAtGoal) {
    // Passing counts as arrival when the goal is within one think's travel. The mode is not
    // changed, so the vehicle goes on steering at this point until the script sets another.
    if (dist <= dt * veh->speed) Scr_Notify(ent, scr_const.goal, 0);
  } else if (veh->hoverRadius == 0.0f) {
    if ((veh->braking || dist == 0.0f) && veh->speed == 0.0f) {
      veh->moveMode = VEH_MOVE_HOVER;
      memset(phys.velocity, 0, sizeof(phys.velocity));
      memset(phys.smoothedAccel, 0, sizeof(phys.smoothedAccel));
      Scr_Notify(ent, scr_const.goal, 0);
    }
  } else if (dist <= veh->hoverRadius && veh->speed < 2.0f * VEH_MPH_TO_INCHES) {
    veh->moveMode = VEH_MOVE_HOVER;
    Scr_Notify(ent, scr_const.goal, 0);
  }
}

// One think of a script vehicle: move, place the entity, then report collisions, touch missiles
// and aim the turret. The steps after the move compare phys with the previous pose, and the turret
// reads tags in the world, so the entity has to be placed before them.
void Scr_Vehicle_Think(gentity_s *ent) {
  vehicle_t *veh = VEH_Of(ent);
  if (!veh) return;
  vehiclePhysics_t &phys = veh->phys;
  const vehicleInfo_t *info = VEH_InfoOf(veh);
  // The previous pose comes from the entity and not from phys, so it has to be taken before
  // VEH_SetPosition. VEH_UpdateClientChopper also turns its heading from prevAngles.
  Vec3Copy(ent->r.worldOrigin, phys.prevOrigin);
  Vec3Copy(ent->r.worldAngles, phys.prevAngles);
  memset(&s_phys, 0, sizeof(s_phys));
  if (info->type != VEH_ARTILLERY) {
    // With a goal set, the vehicle either travels or hovers; the pilot model runs only for a
    // helicopter without one. Artillery does not move by any of these but still gets its turret
    // and missile handling.
    if ((veh->flags & VEHFLAG_GOAL) && veh->moveMode == VEH_MOVE_GOAL) {
      VEH_UpdateMoveToGoal(ent, veh->goalPosition);
    } else if ((veh->flags & VEHFLAG_GOAL) && veh->moveMode == VEH_MOVE_HOVER) {
      float p[3];
      Vec3Add(veh->goalPosition, veh->hoverOffset, p);
      VEH_UpdateMoveToGoal(ent, p);
      // Picks a new hover point once within a quarter of the radius of the old one. Half the old
      // offset is reversed and a random part added, which draws the wander back to the goal. With
      // radius 30, an offset of 20 becomes something from -40 to 20, and no axis can build up
      // beyond 60.
      if (Distance(phys.origin, p) < veh->hoverRadius * 0.25f) {
        for (float &c : veh->hoverOffset) {
          c = veh->hoverRadius == 0.0f ? 0.0f : -0.5f * c + G_flrand(-veh->hoverRadius, veh->hoverRadius);
        }
      }
    } else if (!(veh->flags & VEHFLAG_GOAL) && info->type == VEH_HELICOPTER) {
      VEH_UpdateClientChopper(ent);
    }
  }
  VEH_SetPosition(ent, phys.origin, phys.angles);
  if ((veh->flags & VEHFLAG_GOAL) && Scr_IsSystemActive()) CollisionNotify(ent);
  TouchMissiles(ent);
  Turret(ent, veh);
  ent->s.time2 = static_cast<int>(info->suspensionTravel * 1000.0f);
  ent->thinkTime = level.time + VEH_THINK_MSEC;
}

// An empty turret weapon name in the definition means weapon 0; no lookup is made for it.
void VEH_InitEntity(gentity_s *ent, vehicle_t *veh, int16_t infoIndex) {
  const vehicleInfo_t *info = VEH_GetVehicleInfo(infoIndex);
  const int weapon = info->turretWeapon[0] ? BG_FindWeaponIndexForName(info->turretWeapon) : 0;
  VEH_SetupEntity(ent, veh, weapon, HANDLER_HELICOPTER, CONTENTS_VEHICLE);
}

// Resets the vehicle to rest at the entity's present pose, with default limits. The entity must
// already stand where it is to start, and anything stored in phys before this call, the collision
// bounds included, is lost.
void VEH_InitVehicle(gentity_s *ent, vehicle_t *veh, int16_t infoIndex) {
  vehiclePhysics_t &phys = veh->phys;
  memset(&phys, 0, sizeof(phys));
  Vec3Copy(ent->r.worldOrigin, phys.origin);
  Vec3Copy(ent->r.worldOrigin, phys.prevOrigin);
  Vec3Copy(ent->r.worldAngles, phys.angles);
  Vec3Copy(ent->r.worldAngles, phys.prevAngles);
  phys.maxPitch = phys.maxRoll = 25.0f;
  phys.maxAngleRate[0] = 45.0f;
  phys.maxAngleRate[1] = 90.0f;
  phys.maxAngleRate[2] = 45.0f;
  phys.yawAccel = 25.0f;
  phys.yawDecel = 15.0f;
  veh->entityNumber = ent->s.number;
  veh->infoIndex = infoIndex;
  veh->moveMode = VEH_MOVE_NONE;
  veh->fireTime = 0;
  veh->turretState = 0;
  veh->hoverRadius = 30.0f;
  // These two are in the same units as speed, not miles per hour; CMD_VEH_SetHoverParams stores
  // its numbers without conversion too.
  veh->hoverSpeed = 14.08f;
  veh->hoverAccel = 8.8f;
  memset(veh->hoverOffset, 0, sizeof(veh->hoverOffset));
  veh->hoverSettled = 0;
  veh->speed = 0.0f;
  veh->airResistance = 1056.0f;
  veh->turningAbility = 0.5f;
  veh->turretTargeting = 0;
  veh->yawOvershoot = 0.1f;
  // VEH_FREE_SLOT stands for no target entity; an entity number of 0 would be a valid one.
  veh->turretTargetEntity = VEH_FREE_SLOT;
  memset(veh->turretTargetPosition, 0, sizeof(veh->turretTargetPosition));
  memset(veh->turretTargetOffset, 0, sizeof(veh->turretTargetOffset));
  veh->joltDir[0] = veh->joltDir[1] = veh->joltTime = veh->joltPhase = veh->joltSpeed = veh->joltLimit = 0.0f;
  VEH_SetPosition(ent, phys.origin, phys.angles);
}

// ---- Helicopters ----

void VEH_CheckForPredictedCrash(gentity_s *ent) {
  const vehiclePhysics_t &phys = VEH_Of(ent)->phys;
  const float lookahead = CvarOr(vehHelicopterLookaheadTime, 1.0f);
  if (lookahead == 0.0f || (phys.velocity[0] == 0.0f && phys.velocity[1] == 0.0f && phys.velocity[2] == 0.0f)) return;
  float end[3];
  for (int i = 0; i < 3; ++i) end[i] = phys.origin[i] + phys.velocity[i] * lookahead;
  trace_t tr;
  G_TraceCapsule(&tr, phys.origin, phys.mins, phys.maxs, end, ent->s.number, VEH_CLIPMASK);
  if (tr.fraction < 1.0f || tr.startsolid) {
    Scr_AddVector(tr.normal);
    Scr_AddVector(phys.velocity);
    Scr_Notify(ent, scr_const.veh_predictedcollision, 2);
  }
}

// Flies a helicopter that has no goal. There is no steering input here: velocity and yaw rate are
// tracked towards zero, so it drifts to a halt, tilts to match, and slides along what it hits. It
// relies on prevAngles being set by this think and on localVelocity left by the last one.
void VEH_UpdateClientChopper(gentity_s *ent) {
  vehicle_t *veh = VEH_Of(ent);
  vehiclePhysics_t &phys = veh->phys;
  const float dt = HELI_DT;
  float speedLimit[3], accelLimit[3];
  // While a jolt lasts, its own limits replace the cvars on all three axes.
  if (veh->joltTime > 0.0f) {
    for (int i = 0; i < 3; ++i) {
      speedLimit[i] = veh->joltSpeed;
      accelLimit[i] = veh->joltLimit;
    }
  } else {
    speedLimit[0] = speedLimit[1] = CvarOr(vehHelicopterMaxSpeed, 150.0f) * VEH_MPH_TO_INCHES;
    speedLimit[2] = CvarOr(vehHelicopterMaxSpeedVertical, 65.0f) * VEH_MPH_TO_INCHES;
    accelLimit[0] = accelLimit[1] = CvarOr(vehHelicopterMaxAccel, 45.0f) * VEH_MPH_TO_INCHES;
    accelLimit[2] = CvarOr(vehHelicopterMaxAccelVertical, 30.0f) * VEH_MPH_TO_INCHES;
  }
  float k[3];
  // Tracking rate per second, the ratio of acceleration to speed limit: 45 over 150 gives 0.3. A
  // speed limit of zero would divide by zero, so it gets a rate of 1.
  for (int i = 0; i < 3; ++i) k[i] = speedLimit[i] != 0.0f ? accelLimit[i] / speedLimit[i] : 1.0f;
  const float fraction[2] = {CvarOr(vehHelicopterDecelerationFwd, 0.5f), CvarOr(vehHelicopterDecelerationSide, 1.0f)};
  float a[3];
  for (int i = 0; i < 2; ++i) {
    const float vel = phys.localVelocity[i];
    // The change that the tracking asks for in this step is turned into an acceleration and held
    // within the limit. The forward and sideways axes have their own braking fraction; the
    // vertical one below has none.
    a[i] = Clamp((DiffTrack(0.0f, vel, k[i] * fraction[i], dt) - vel) / dt, -accelLimit[i], accelLimit[i]);
  }
  a[2] = Clamp((DiffTrack(0.0f, phys.localVelocity[2], k[2], dt) - phys.localVelocity[2]) / dt, -accelLimit[2],
               accelLimit[2]);
  const float maxYawRate = CvarOr(vehHelicopterMaxYawRate, 120.0f);
  const float maxYawAccel = CvarOr(vehHelicopterMaxYawAccel, 90.0f);
  float &yawRate = phys.angularVelocity[1];
  const float yawAccel = Clamp((DiffTrack(0.0f, yawRate, maxYawAccel / maxYawRate, dt) - yawRate) / dt, -maxYawAccel,
                               maxYawAccel);
  // The tilt below divides by these limits, so zero or negative ones are replaced now. That comes
  // after the accelerations were worked out, which keep the original limits.
  for (int i = 0; i < 2; ++i) {
    if (speedLimit[i] <= 0.0f) speedLimit[i] = CvarOr(vehHelicopterMaxSpeed, 150.0f) * VEH_MPH_TO_INCHES;
    if (accelLimit[i] <= 0.0f) accelLimit[i] = CvarOr(vehHelicopterMaxAccel, 45.0f) * VEH_MPH_TO_INCHES;
  }
  const float fromDecel = CvarOr(vehHelicopterTiltFromDeceleration, 2.0f);
  const float fromVel = CvarOr(vehHelicopterTiltFromVelocity, 1.0f);
  // Tilt targets are shares of the maximum, -1 to 1, and braking works against speed. With factors
  // 2 and 1, half the speed limit forward and a quarter of the acceleration limit in braking
  // cancel out, and the nose stays level.
  const float pitchTarget =
      Clamp(a[0] / accelLimit[0] * fromDecel + phys.localVelocity[0] / speedLimit[0] * fromVel, -1.0f, 1.0f);
  float rollTarget = a[1] / accelLimit[1] * fromDecel + phys.localVelocity[1] / speedLimit[1] * fromVel;
  // Turning while flying forward adds a lean into the turn, growing with yaw rate and with forward
  // speed up to the speed share where it is full.
  if (phys.localVelocity[0] > 0.0f && yawRate != 0.0f) {
    const float atMax = CvarOr(vehHelicopterTiltFromFwdAndYaw_VelAtMaxTilt, 1.0f);
    const float share = atMax > 0.0f ? std::fmin(phys.localVelocity[0] / speedLimit[0] / atMax, 1.0f) : 1.0f;
    rollTarget += (-yawRate / maxYawRate) * share * CvarOr(vehHelicopterTiltFromFwdAndYaw, 0.0f);
  }
  rollTarget = Clamp(rollTarget, -1.0f, 1.0f);
  float F[3], R[3];
  const float yawOnly[3] = {0.0f, phys.angles[1], 0.0f};
  AngleVectors(yawOnly, F, R, nullptr);
  const float tiltSpeed = CvarOr(vehHelicopterTiltSpeed, 1.2f);
  const float momentum = CvarOr(vehHelicopterTiltMomentum, 0.4f);
  // The tilt is kept along the world's x and y axes and driven like a damped spring. That way a
  // lean stays put while the body turns beneath it: tilted fully along x at yaw 0 it is all pitch,
  // and at yaw 90 the same tilt is all roll.
  for (int c = 0; c < 2; ++c) {
    const float T = pitchTarget * F[c] + rollTarget * R[c];
    const float old = phys.tiltVelocity[c];
    phys.tiltVelocity[c] += ((T - phys.tilt[c]) * tiltSpeed / momentum - phys.tiltVelocity[c] / momentum) * dt;
    phys.tilt[c] += (old + phys.tiltVelocity[c]) * 0.5f * dt;
    // At the stop the outward tilt velocity is cleared, otherwise it would have to be worked off
    // before the tilt could come back.
    if (phys.tilt[c] > 1.0f) {
      phys.tilt[c] = 1.0f;
      if (phys.tiltVelocity[c] > 0.0f) phys.tiltVelocity[c] = 0.0f;
    } else if (phys.tilt[c] < -1.0f) {
      phys.tilt[c] = -1.0f;
      if (phys.tiltVelocity[c] < 0.0f) phys.tiltVelocity[c] = 0.0f;
    }
  }
  yawRate += yawAccel * dt;
  // Counted from prevAngles, so the result does not depend on a heading written to phys earlier in
  // this think.
  phys.angles[1] = AngleNormalize180(phys.prevAngles[1] + yawRate * dt);
  phys.angles[0] = (phys.tilt[0] * F[0] + phys.tilt[1] * F[1]) * CvarOr(vehHelicopterMaxPitch, 35.0f);
  phys.angles[2] = (phys.tilt[0] * R[0] + phys.tilt[1] * R[1]) * CvarOr(vehHelicopterMaxRoll, 35.0f);
  // F and R still belong to the old heading, which the tilt needed. The acceleration is turned
  // into world axes with the new one.
  const float newYaw[3] = {0.0f, phys.angles[1], 0.0f};
  float up[3];
  AngleVectors(newYaw, F, R, up);
  float A[3];
  for (int i = 0; i < 3; ++i) A[i] = a[0] * F[i] + a[1] * R[i] + a[2] * up[i];
  const bool moving = phys.velocity[0] != 0.0f || phys.velocity[1] != 0.0f || phys.velocity[2] != 0.0f;
  const float lookahead = CvarOr(vehHelicopterLookaheadTime, 1.0f);
  if (CvarOn(vehHelicopterSoftCollisions) && moving && lookahead > 0.0f) {
    float origin[3], velocity[3], tried[3];
    Vec3Copy(phys.origin, origin);
    Vec3Copy(phys.velocity, velocity);
    // A trial move: the velocity is scaled so that one slide of dt covers the whole lookahead.
    // With 1 s and dt 0.05 it is twenty times the real velocity.
    Vec3Scale(phys.velocity, lookahead / dt, tried);
    Vec3Copy(tried, phys.velocity);
    if (VEH_SlideMove(ent, 0, dt)) {
      float m[3], end[3];
      Vec3Copy(phys.origin, end);
      // m is what the obstacle took away: the point a free move would have reached, less the point
      // the slide reached. Under 1 unit it is ignored.
      for (int i = 0; i < 3; ++i) m[i] = origin[i] + tried[i] * dt - end[i];
      const float m2 = Vec3Dot(m, m);
      if (m2 >= 1.0f) {
        const float am = Vec3Dot(A, m) / m2;
        if (am > 0.0f) {
          for (int i = 0; i < 3; ++i) A[i] -= m[i] * am;
        }
        // Steers towards the average velocity the slide managed. Over one step of 0.05 s the
        // factor 20 comes to 1, so the whole difference is made up within this think. Before that,
        // the part of A that pushes into the obstacle was removed.
        for (int i = 0; i < 3; ++i) A[i] += ((end[i] - origin[i]) / lookahead - velocity[i]) * 20.0f;
      }
    }
    // The trial moved the origin and may have bent the velocity, so both are put back before the
    // real move.
    Vec3Copy(origin, phys.origin);
    Vec3Copy(velocity, phys.velocity);
  }
  for (int i = 0; i < 3; ++i) phys.velocity[i] += A[i] * dt;
  if (phys.velocity[0] != 0.0f || phys.velocity[1] != 0.0f || phys.velocity[2] != 0.0f) {
    VEH_ClearGround();
    float oldOrigin[3], velocity[3];
    Vec3Copy(phys.origin, oldOrigin);
    Vec3Copy(phys.velocity, velocity);
    if (VEH_SlideMove(ent, 0, dt)) {
      float c[3];
      // The push the world gave: the point reached, less the point the unhindered move would have
      // reached. As a unit vector it is the first script argument, and the velocity from before
      // the slide is the second.
      for (int i = 0; i < 3; ++i) c[i] = phys.origin[i] - (oldOrigin[i] + velocity[i] * dt);
      const float len = VectorLength(c);
      if (len > 0.0f) {
        Vec3Scale(c, 1.0f / len, c);
        Scr_AddVector(c);
        Scr_AddVector(velocity);
        Scr_Notify(ent, scr_const.veh_collision, 2);
      }
    }
  }
  VEH_CheckForPredictedCrash(ent);
  const float yawNow[3] = {0.0f, phys.angles[1], 0.0f};
  AngleVectors(yawNow, F, R, up);
  // Kept in the body's frame for the next think, which brakes and tilts from it. The frame is yaw
  // only, so the third component is plain vertical speed.
  phys.localVelocity[0] = Vec3Dot(phys.velocity, F);
  phys.localVelocity[1] = Vec3Dot(phys.velocity, R);
  phys.localVelocity[2] = Vec3Dot(phys.velocity, up);
  veh->speed = VectorLength(phys.velocity);
}

// Sets up the vehicle, makes sure its definition is of the helicopter type, gives it bounds and
// owner, and starts its thinks. The definition has to be settled first, as the two init calls take
// its index.
void G_SpawnHelicopter(gentity_s *ent, gentity_s *owner, const char *vehicleType, const char *model) {
  G_SetModel(ent, model);
  SpawnVehicle(ent, vehicleType);
  vehicle_t *veh = VEH_Of(ent);
  ent->s.eType = ET_HELICOPTER;
  // The helicopter flies as a helicopter whatever its file says; a definition that other
  // vehicles of this map use with another type is not changed under them: the helicopter gets a
  // copy of its own (found only through its slot).
  vehicleInfo_t *info = VEH_InfoOf(veh);
  if (info->type != VEH_HELICOPTER) {
    const int16_t copy = static_cast<int16_t>(VEH_CopyVehicleInfo(veh->infoIndex));
    if (copy < 0) Scr_Error(va("too many vehicle definitions for helicopter '%s'", info->name));
    veh->infoIndex = copy;
    VEH_GetVehicleInfo(copy)->type = VEH_HELICOPTER;
  }
  ent->s.lerp.u.vehicle.team = 0;
  VEH_InitEntity(ent, veh, veh->infoIndex);
  VEH_InitVehicle(ent, veh, veh->infoIndex);
  // Set after VEH_InitVehicle, which clears phys. The predicted crash trace uses this box as its
  // hull.
  const float mins[3] = {-50.0f, -50.0f, -50.0f};
  const float maxs[3] = {50.0f, 50.0f, 50.0f};
  Vec3Copy(mins, veh->phys.mins);
  Vec3Copy(maxs, veh->phys.maxs);
  if (owner && owner->client) {
    // Packs owner and team into one number with the team in the low two bits: owner 5 on team 2
    // gives 22. Without an owning client it stays 0.
    ent->s.lerp.u.vehicle.team = owner->s.number * 4 + owner->client->session.netClientState.team;
  }
  ent->handler = HANDLER_HELICOPTER;
  ent->thinkTime = level.time + VEH_THINK_MSEC;
  ent->r.svFlags |= SVF_HELICOPTER;
  for (int i = 0; i < 4; ++i) {
    float pos[3];
    // A negative index marks a wheel bone the model lacks; its height keeps the zero from
    // VEH_InitVehicle.
    if (veh->boneWheel[i] >= 0 && G_DObjGetWorldBoneIndexPos(ent, veh->boneWheel[i], pos)) {
      veh->phys.wheelHeight[i] = pos[2];
    }
  }
  VEH_SetPosition(ent, veh->phys.origin, veh->phys.angles);
  // The previous pose is set to the placed one, so the first think sees no movement.
  Vec3Copy(ent->r.worldOrigin, veh->phys.prevOrigin);
  Vec3Copy(ent->r.worldAngles, veh->phys.prevAngles);
  ent->health = 99999;
  veh->flags |= VEHFLAG_THOUGHT;
}

void Helicopter_Think(gentity_s *ent) {
  Scr_Vehicle_Think(ent);
  // Has to follow Scr_Vehicle_Think, which sets its own next think time.
  ent->thinkTime = level.time + helicopter_thinktime;
}

void Helicopter_Pain(gentity_s *self, gentity_s *attacker, int, const float *, int, const float *dir, int, int) {
  VEH_JoltFromWeapon(self, attacker, dir);
}

void Helicopter_Die(gentity_s *self, gentity_s *, gentity_s *attacker, int, int, int, const float *dir, int, int) {
  // A fatal hit gets the same jolt as any other. Nothing in this handler frees the entity; a
  // script can do so through CMD_Heli_FreeHelicopter.
  VEH_JoltFromWeapon(self, attacker, dir);
}

void Helicopter_Controller(const gentity_s *self, int *partBits) { VEH_PoseBones(self, partBits); }

// ---- Script methods ----

void CMD_VEH_SetSpeed(scr_entref_t entref) {
  vehicle_t *veh = GScr_GetVehicle(entref);
  const float speed = FiniteParam(0) * VEH_MPH_TO_INCHES;
  if (speed < 0.0f) Scr_ParamError(0, "Cannot set negative speed on vehicle");
  veh->targetSpeed = speed;
  const unsigned int count = Scr_GetNumParam();
  if (count > 1) veh->accel = FiniteParam(1) * VEH_MPH_TO_INCHES;
  // A helicopter that has to speed up may not reach its target speed in less than a second. A
  // speed of 10 with an acceleration of 40 is cut to 10, and the default deceleration, worked out
  // afterwards, becomes 5.
  if (VEH_InfoOf(veh)->type == VEH_HELICOPTER && veh->speed < veh->targetSpeed && veh->targetSpeed < veh->accel) {
    Com_PrintWarning(CON_CHANNEL_SERVER, "WARNING: capping acceleration to speed / sec for vehicle '%d'\n",
                     veh->entityNumber);
    veh->accel = veh->targetSpeed;
  }
  veh->decel = count > 2 ? FiniteParam(2) * VEH_MPH_TO_INCHES : veh->accel * 0.5f;
  if (!(veh->accel > 0.0f) || !(veh->decel > 0.0f)) Scr_ParamError(1, "Acceleration/deceleration must be > 0");
}

void CMD_VEH_GetSpeed(scr_entref_t entref) { Scr_AddFloat(GScr_GetVehicle(entref)->speed); }

void CMD_VEH_GetSpeedMPH(scr_entref_t entref) { Scr_AddFloat(GScr_GetVehicle(entref)->speed / VEH_MPH_TO_INCHES); }

// Changes only the acceleration; the target speed stays as CMD_VEH_SetSpeed left it.
void CMD_VEH_ResumeSpeed(scr_entref_t entref) {
  vehicle_t *veh = GScr_GetVehicle(entref);
  const float accel = FiniteParam(0) * VEH_MPH_TO_INCHES;
  if (accel < 0.0f) Scr_ParamError(0, "Cannot set negative acceleration on vehicle");
  veh->accel = accel;
}

void CMD_VEH_SetYawSpeed(scr_entref_t entref) {
  vehicle_t *veh = GScr_GetVehicle(entref);
  vehiclePhysics_t &phys = veh->phys;
  phys.maxAngleRate[1] = FiniteParam(0);
  phys.yawAccel = FiniteParam(1);
  // Without a third number the yaw slows down as fast as it speeds up. The optional fourth is the
  // share of the stopping distance the controller leaves out, used only while a goal yaw or target
  // yaw is set.
  phys.yawDecel = Scr_GetNumParam() > 2 ? FiniteParam(2) : phys.yawAccel;
  if (Scr_GetNumParam() > 3) {
    veh->yawOvershoot = FiniteParam(3);
    if (veh->yawOvershoot < 0.0f || veh->yawOvershoot > 1.0f) Scr_ParamError(3, "Overshoot must be in 0 to 1 range");
  }
  if (phys.maxAngleRate[1] < 0.0f) Scr_ParamError(0, "Cannot set negative yaw speed on vehicle");
  if (phys.yawAccel < 0.0f) Scr_ParamError(1, "Cannot set negative yaw acceleration on vehicle");
}

void CMD_VEH_SetMaxPitchRoll(scr_entref_t entref) {
  vehicle_t *veh = GScr_GetVehicle(entref);
  if (VEH_InfoOf(veh)->type != VEH_HELICOPTER) Scr_Error("Max Pitch Roll only valid for helicopters");
  // Degrees at full lean, used by Banking in the goal motion. The pilot model scales its tilt with
  // the pitch and roll cvars instead.
  veh->phys.maxPitch = FiniteParam(0);
  veh->phys.maxRoll = FiniteParam(1);
  if (veh->phys.maxPitch < 0.0f) Scr_ParamError(0, "Cannot set negative max pitch");
  if (veh->phys.maxRoll < 0.0f) Scr_ParamError(1, "Cannot set negative max roll");
}

// Scales how much speed is shed when a goal being flown through lies on too tight a curve; zero
// keeps the speed.
void CMD_VEH_SetTurningAbility(scr_entref_t entref) { GScr_GetVehicle(entref)->turningAbility = FiniteParam(0); }

void CMD_VEH_SetAirResitance(scr_entref_t entref) {
  // The horizontal speed at which the lean from air resistance is full, given in miles per hour.
  GScr_GetVehicle(entref)->airResistance = FiniteParam(0) * VEH_MPH_TO_INCHES;
}

void CMD_VEH_SetHoverParams(scr_entref_t entref) {
  vehicle_t *veh = GScr_GetVehicle(entref);
  veh->hoverRadius = FiniteParam(0);
  if (Scr_GetNumParam() > 1) veh->hoverSpeed = FiniteParam(1);
  if (Scr_GetNumParam() > 2) veh->hoverAccel = FiniteParam(2);
}

void CMD_VEH_NearGoalNotifyDist(scr_entref_t entref) {
  // Zero, tested before the distance, turns the near_goal notify off.
  GScr_GetVehicle(entref)->nearGoalNotifyDistance = FiniteParam(0);
}

void CMD_VEH_SetGoalPos(scr_entref_t entref) {
  vehicle_t *veh = GScr_GetVehicle(entref);
  FiniteVector(0, veh->goalPosition);
  veh->stopAtGoal = Scr_GetNumParam() > 1 && Scr_GetInt(1) != 0;
  // The goal motion needs all three, so a script has to call CMD_VEH_SetSpeed first.
  if (veh->targetSpeed == 0.0f || veh->accel == 0.0f || veh->decel == 0.0f) {
    Scr_Error("Speed and acceleration must not be zero before setting goal pos");
  }
  // From the next think the goal motion takes over from the pilot model. Setting the mode also
  // ends a hover at an earlier goal, and the old braking state is dropped with it.
  veh->flags |= VEHFLAG_GOAL;
  veh->moveMode = VEH_MOVE_GOAL;
  veh->braking = 0;
}

void CMD_VEH_SetGoalYaw(scr_entref_t entref) {
  vehicle_t *veh = GScr_GetVehicle(entref);
  veh->goalYaw = FiniteParam(0);
  // A goal yaw waits for the end of the journey: HeadingTarget follows it only while braking or
  // hovering. It is also the yaw that goal_yaw reports on.
  veh->hasGoalYaw = 1;
}

void CMD_VEH_ClearGoalYaw(scr_entref_t entref) {
  vehicle_t *veh = GScr_GetVehicle(entref);
  veh->goalYaw = 0.0f;
  veh->hasGoalYaw = 0;
}

void CMD_VEH_SetTargetYaw(scr_entref_t entref) {
  vehicle_t *veh = GScr_GetVehicle(entref);
  veh->targetYaw = FiniteParam(0);
  // A target yaw holds for the whole journey and gives way to a look-at entity, or to the goal yaw
  // once that is due.
  veh->hasTargetYaw = 1;
}

void CMD_VEH_ClearTargetYaw(scr_entref_t entref) {
  vehicle_t *veh = GScr_GetVehicle(entref);
  veh->targetYaw = 0.0f;
  veh->hasTargetYaw = 0;
}

void CMD_VEH_SetLookAtEnt(scr_entref_t entref) {
  vehicle_t *veh = GScr_GetVehicle(entref);
  if (veh->flags & VEHFLAG_MOUNTED) Scr_Error("Can't set target on player's vehicle");
  if (EntOf(veh)->health <= 0) Scr_Error("Vehicle must have health to control");
  gentity_s *target = Scr_GetEntity(0);
  if (!target) Scr_Error("Invalid entity");
  // While set, this outranks both the goal yaw and the target yaw.
  veh->lookAtEntity.setEnt(target);
}

void CMD_VEH_ClearLookAtEnt(scr_entref_t entref) { GScr_GetVehicle(entref)->lookAtEntity.setEnt(nullptr); }

void CMD_VEH_SetWeapon(scr_entref_t entref) {
  vehicle_t *veh = GScr_GetVehicle(entref);
  gentity_s *ent = EntOf(veh);
  ent->s.weapon = BG_FindWeaponIndexForName(Scr_GetString(0)) & 0xff;
  ent->s.weaponModel = 0;
}

// Fires the vehicle's weapon once, or a pair of barrels at once, and returns the missile if there
// is one. The optional parameters are the muzzle tag, a target entity and an offset for it. The
// vehicle must be alive and carry a bullet or projectile weapon.
void CMD_VEH_FireWeapon(scr_entref_t entref) {
  vehicle_t *veh = GScr_GetVehicle(entref);
  gentity_s *ent = EntOf(veh);
  const vehicleInfo_t *info = VEH_InfoOf(veh);
  const char *targetname = ent->targetname ? SL_ConvertToString(ent->targetname) : "";
  if (ent->health <= 0) Scr_Error("Vehicle must have health to control the turret");
  const int weapon = ent->s.weapon;
  if (!weapon) Scr_Error(va("Invalid weapon specified for [%s]\n", targetname));
  const WeaponDef *weapDef = BG_GetWeaponDef(weapon);
  if (weapDef->weaponType != WEAPTYPE_BULLET && weapDef->weaponType != WEAPTYPE_PROJECTILE) {
    Scr_Error("Vehicles only support bullet and projectile weapons\n");
  }
  // Ground vehicles rock back against the barrel's direction, so they must have tag_barrel; planes
  // and helicopters get no recoil.
  if (info->type != VEH_PLANE && info->type != VEH_HELICOPTER) {
    vec3_t barrel[4];
    if (!G_DObjGetWorldTagMatrix(ent, scr_const.tag_barrel, barrel)) Scr_Error(va("No tag_barrel for [%s]\n", targetname));
    float back[3];
    Vec3Scale(barrel[0], -1.0f, back);
    VEH_JoltBody(ent, back, 1.0f, 0.0f, 0.0f);
  }
  const unsigned int count = Scr_GetNumParam();
  const unsigned short flashTags[VEH_FLASH_TAGS] = {scr_const.tag_flash, scr_const.tag_flash_11, scr_const.tag_flash_2,
                                                    scr_const.tag_flash_22, scr_const.tag_flash_3};
  int shots[2] = {0, 0};
  int shotCount = 1;
  int event = EV_FIRE_WEAPON;
  // Only a call without parameters uses the barrel pairs: flash tags 0 and 1, then 2 and 3 on the
  // next shot, each pair with its own event.
  if (count == 0 && info->quadBarrel) {
    shotCount = 2;
    shots[0] = veh->barrelToggle ? 2 : 0;
    shots[1] = veh->barrelToggle ? 3 : 1;
    event = veh->barrelToggle ? EV_FIRE_QUADBARREL_2 : EV_FIRE_QUADBARREL_1;
  }
  const char *tagName = count > 0 ? Scr_GetString(0) : "";
  gentity_s *target = count > 1 ? Scr_GetEntity(1) : nullptr;
  float offset[3] = {0.0f, 0.0f, 0.0f};
  if (count > 2) FiniteVector(2, offset);
  gentity_s *missile = nullptr;
  for (int s = 0; s < shotCount; ++s) {
    vec3_t muzzle[4];
    if (*tagName) {
      const unsigned int tag = SL_FindLowercaseString(tagName);
      if (!tag || !G_DObjGetWorldTagMatrix(ent, tag, muzzle)) Scr_Error(va("No tag %s for [%s]\n", tagName, targetname));
    } else if (!G_DObjGetWorldTagMatrix(ent, flashTags[shots[s]], muzzle)) {
      Scr_Error(va("No %s for [%s]\n", SL_ConvertToString(flashTags[shots[s]]), targetname));
    }
    weaponParms wp{};
    VEH_ShotFromTag(muzzle, weapDef, &wp);
    // Shots from an owned vehicle aimed at a position are bent towards that point by at most
    // aimPadding per axis. With a padding of 5, a point 12 degrees off moves the shot by 5. Barrel
    // pairs and entity targets go straight along the muzzle.
    if (ent->r.ownerNum.isDefined() && shotCount == 1 && veh->turretTargetEntity == VEH_FREE_SLOT) {
      float to[3], want[3], have[3];
      Vec3Sub(veh->turretTargetPosition, wp.muzzlePoint, to);
      vectoangles(to, want);
      vectoangles(wp.forward, have);
      const float pad = weapDef->aimPadding;
      for (int i = 0; i < 2; ++i) want[i] = have[i] + Clamp(AngleNormalize180(want[i] - have[i]), -pad, pad);
      want[2] = 0.0f;
      AngleVectors(want, wp.forward, nullptr, nullptr);
    }
    Vec3Copy(wp.forward, wp.barrelForward);
    if (weapDef->weaponType == WEAPTYPE_BULLET) {
      Bullet_Fire(ent, 0.0f, &wp, ent, level.time);
    } else {
      missile = Weapon_RocketLauncher_Fire(ent, weapon, weapDef->adsSpread, &wp, veh->phys.velocity, target, offset);
    }
  }
  G_AddEvent(ent, event, 0);
  Scr_Notify(ent, scr_const.weapon_fired, 0);
  veh->fireTime = weapDef->fireTime;
  veh->barrelToggle = !veh->barrelToggle;
  // Bullet weapons push no return value.
  if (missile) Scr_AddEntity(missile);
}

void CMD_VEH_SetTurretTargetVec(scr_entref_t entref) {
  vehicle_t *veh = GScr_GetVehicle(entref);
  if (veh->flags & VEHFLAG_MOUNTED) Scr_Error("Can't set target position on player's vehicle");
  if (EntOf(veh)->health <= 0) Scr_Error("Vehicle must have health to control the turret");
  veh->turretTargeting = 1;
  // A position replaces any entity target, since Turret prefers the entity whenever one is set.
  veh->turretTargetEntity = VEH_FREE_SLOT;
  FiniteVector(0, veh->turretTargetPosition);
  memset(veh->turretTargetOffset, 0, sizeof(veh->turretTargetOffset));
}

void CMD_VEH_SetTurretTargetEnt(scr_entref_t entref) {
  vehicle_t *veh = GScr_GetVehicle(entref);
  if (EntOf(veh)->health <= 0) Scr_Error("Vehicle must have health to control the turret");
  gentity_s *target = Scr_GetEntity(0);
  veh->turretTargeting = 1;
  veh->turretTargetEntity = target->s.number;
  // The offset is added to the entity's world origin without being rotated with it.
  if (Scr_GetNumParam() > 1) FiniteVector(1, veh->turretTargetOffset);
  else memset(veh->turretTargetOffset, 0, sizeof(veh->turretTargetOffset));
  memset(veh->turretTargetPosition, 0, sizeof(veh->turretTargetPosition));
}

void CMD_VEH_ClearTurretTargetEnt(scr_entref_t entref) {
  vehicle_t *veh = GScr_GetVehicle(entref);
  // A mounted vehicle keeps targeting switched on, so its turret goes on following the aim
  // position and the owner's view after the entity is dropped.
  if (!(veh->flags & VEHFLAG_MOUNTED)) veh->turretTargeting = 0;
  veh->turretTargetEntity = VEH_FREE_SLOT;
  memset(veh->turretTargetPosition, 0, sizeof(veh->turretTargetPosition));
  memset(veh->turretTargetOffset, 0, sizeof(veh->turretTargetOffset));
}

void CMD_VEH_SetVehicleTeam(scr_entref_t entref) {
  vehicle_t *veh = GScr_GetVehicle(entref);
  const char *team = Scr_GetString(0);
  if (!Ar_stricmp(team, "axis")) veh->team = 1;
  else if (!Ar_stricmp(team, "allies")) veh->team = 2;
  else if (!Ar_stricmp(team, "none")) veh->team = 0;
  else Scr_Error("setVehicleTeam: invalid team used must be 'axis', 'allies', or 'none'\n");
}

void CMD_Heli_FreeHelicopter(scr_entref_t entref) { G_VehFreeEntity(EntOf(GScr_GetVehicle(entref))); }

void CMD_Heli_SetDamageStage(scr_entref_t entref) { EntOf(GScr_GetVehicle(entref))->s.un1 = Scr_GetInt(0); }
