// Ground vehicle physics: the driver's throttle and steering into a yaw rate and a drive force, the
// box's bump-and-clip slide move with steps, planting the body on its wheels, and carrying,
// pushing, crushing and bouncing what the vehicle meets.
#include <cmath>
#include <cstring>

#include "bg/bg_pmove.h"
#include "bg/bg_weapondef.h"
#include "bg/bg_weapons.h"
#include "core/ar_math.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "gameworld/g_vehicles_local.h"
#include "gameworld/gameworld.h"
#include "models/dobj.h"
#include "models/models.h"
#include "models/xmodel.h"
#include "script/scr_conststrings.h"
#include "script/scr_stringlist.h"
#include "script/scr_vm.h"
#include "server/server.h"

namespace {

constexpr int VEH_CLIPMASK = 0x810211;
constexpr int MASK_WHEEL = 0x211;
constexpr int MASK_WHEEL_MOUNTED = 0x10211;
constexpr int MASK_TOUCH = 0x2806081;
constexpr float STEP_HEIGHT = 18.0f;
constexpr float GRAVITY = 800.0f;
// Seed planes use slots too: VEH_SlideMove enters the ground normal, if there is one, and the
// starting direction of travel, which leaves three or four slots for surfaces it hits.
constexpr int MAX_CLIP_PLANES = 5;
constexpr int MAX_BUMPS = 4;
constexpr int MAX_TOUCH = 1024;
constexpr int MOD_CRUSH = 9;
constexpr int STICK_TO_ALL = 1;
constexpr int ET_PLAYER_ = 1, ET_MISSILE_ = 4, ET_SCRIPTMOVER_ = 6;

// One-unit offsets to the 26 neighbours of a point. Order matters: straight up is tried first, and
// VEH_CorrectAllSolid takes the first one that is free.
const float s_correctSolidDeltas[26][3] = {
    {0, 0, 1},   {-1, 0, 1},  {0, -1, 1},  {1, 0, 1},   {0, 1, 1},   {-1, 0, 0},  {0, -1, 0},
    {1, 0, 0},   {0, 1, 0},   {0, 0, -1},  {-1, 0, -1}, {0, -1, -1}, {1, 0, -1},  {0, 1, -1},
    {-1, -1, 1}, {1, -1, 1},  {1, 1, 1},   {-1, 1, 1},  {-1, -1, 0}, {1, -1, 0},  {1, 1, 0},
    {-1, 1, 0},  {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}};

bool Debug() { return vehDebugServer && vehDebugServer->current.enabled; }

void Trace(gentity_s *ent, trace_t *tr, const float *start, const float *end) {
  const vehiclePhysics_t &phys = VEH_Of(ent)->phys;
  G_TraceCapsule(tr, start, phys.mins, phys.maxs, end, ent->s.number, VEH_CLIPMASK);
}

// Passing start as out works, because each component is read before it is overwritten; the slide
// move relies on this with phys.origin.
void EndPos(const float *start, const float *end, float fraction, float *out) {
  for (int i = 0; i < 3; ++i) out[i] = start[i] + (end[i] - start[i]) * fraction;
}

bool IsZero(const float *v) { return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f; }

// With seat 0 empty the world entity stands in, so the caller can hand the result to G_Damage as
// attacker without a null check.
gentity_s *Driver(const vehicle_t *veh) {
  return veh->seats[0].occupant != VEH_FREE_SLOT ? &g_entities[veh->seats[0].occupant] : &g_entities[ENTITYNUM_WORLD_GAME];
}

// Poses every wheel bone at once before they are read one by one: a query of each alone would run
// the controller and compose the chains again for every wheel.
void PoseWheels(gentity_s *ent, const vehicle_t *veh, int wheels) {
  const DObj *obj = Com_GetServerDObj(ent->s.number);
  if (!obj) return;
  int partBits[DOBJ_BONE_WORDS] = {};
  bool any = false;
  for (int i = 0; i < wheels; ++i) {
    const int bone = veh->boneWheel[i];
    // A missing wheel bone is merely skipped here; VEH_GetWheelOrigin is where it becomes an
    // error.
    if (bone < 0 || bone >= DObjGetNumBones(obj)) continue;
    int bits[DOBJ_BONE_WORDS];
    DObjGetHierarchyBits(obj, bone, bits);
    for (int w = 0; w < DOBJ_BONE_WORDS; ++w) partBits[w] |= bits[w];
    any = true;
  }
  if (any) G_DObjCalcPose(ent, partBits);
}

void DamagePrint(const gentity_s *victim, int damage) {
  if (Debug()) Com_Printf(CON_CHANNEL_SYSTEM, "Vehicle damage to ent #%i: %.2f\n", victim->s.number, static_cast<double>(damage));
}

}  // namespace

// Moves other as if it were welded to the vehicle. The turn from the previous pose to the present
// one is applied to its offset and its own axes. If the vehicle yaws from 0 to 90 degrees,
// something 10 units along +x of the old origin ends 10 units along +y of the new one. prevOrigin
// and prevAngles must still hold the pose from before the move.
void VEH_CarryRigidly(gentity_s *ent, gentity_s *other) {
  const vehiclePhysics_t &phys = VEH_Of(ent)->phys;
  vec3_t prevAxis[3], axis[3], prevT[3], rot[3];
  AnglesToAxis(phys.prevAngles, prevAxis);
  AnglesToAxis(phys.angles, axis);
  MatrixTranspose(prevAxis, prevT);
  MatrixMultiply(prevT, axis, rot);
  float rel[3], moved[3];
  Vec3Sub(other->r.worldOrigin, phys.prevOrigin, rel);
  MatrixTransformVector(rel, rot, moved);
  float origin[3];
  Vec3Add(phys.origin, moved, origin);
  vec3_t own[3], turned[3];
  AnglesToAxis(other->r.worldAngles, own);
  MatrixMultiply(own, rot, turned);
  float angles[3];
  AxisToAngles(turned, angles);
  G_SetOrigin(other, origin);
  G_SetAngle(other, angles);
  SV_LinkEntity(other);
}

// Script hears of the contact before the code handlers run. The parameter added before a notify
// belongs to that notify, so the two pairs must not be interleaved. Handlers without a touch
// function are passed over.
void VEH_TouchBothWays(gentity_s *ent, gentity_s *other) {
  if (Scr_IsSystemActive()) {
    Scr_AddEntity(ent);
    Scr_Notify(other, scr_const.touch, 1);
    Scr_AddEntity(other);
    Scr_Notify(ent, scr_const.touch, 1);
  }
  if (entityHandlers[other->handler].touch) entityHandlers[other->handler].touch(other, ent, 1);
  if (entityHandlers[ent->handler].touch) entityHandlers[ent->handler].touch(ent, other, 1);
}

int VEH_WheelCount(int type) { return type == VEH_WHEELS4 ? 4 : VEH_WHEELS; }

// Clears just the flag. The old groundTrace stays in place, but the slide move reads it only while
// the flag is set.
void VEH_ClearGround() { s_phys.hasGroundPlane = 0; }

// On a walkable plane with mostly level motion the heading is kept and z is chosen so the result
// lies in the plane: (100,0,0) on normal (-0.6,0,0.8) becomes (80,0,60). Otherwise the part along
// the normal is removed with a 1% bias, so (100,0,0) against (-1,0,0) gives (-1,0,0), slightly off
// the wall. in and out may be the same array, since whatever is needed from in is computed before
// it is overwritten.
void VEH_ClipVelocity(const float *in, const float *n, float *out) {
  if (n[2] >= 0.7f && in[0] * in[0] + in[1] * in[1] >= in[2] * in[2]) {
    const float z = -(in[0] * n[0] + in[1] * n[1]);
    out[0] = in[0] * n[2];
    out[1] = in[1] * n[2];
    out[2] = z;
    return;
  }
  float b = Vec3Dot(in, n);
  b = b < 0.0f ? b * 1.01f : b / 1.01f;
  for (int i = 0; i < 3; ++i) out[i] = in[i] - b * n[i];
}

// Gives the wheel's position in the vehicle's own space, before yaw and origin are applied. The
// read of mat after the error branch relies on ERR_DROP not returning.
void VEH_GetWheelOrigin(gentity_s *ent, int wheel, float *out) {
  vehicle_t *veh = VEH_Of(ent);
  const int bone = veh->boneWheel[wheel];
  const DObjAnimMat *mat = bone >= 0 ? G_DObjGetLocalBoneIndexMatrix(ent, bone) : nullptr;
  if (!mat) {
    const unsigned short tags[VEH_WHEELS] = {scr_const.tag_wheel_front_left,  scr_const.tag_wheel_front_right,
                                             scr_const.tag_wheel_back_left,   scr_const.tag_wheel_back_right,
                                             scr_const.tag_wheel_middle_left, scr_const.tag_wheel_middle_right};
    Com_Error(ERR_DROP, "\x15" "Script vehicle [%s] needs [%s]\n",
              ent->targetname ? SL_ConvertToString(ent->targetname) : "", SL_ConvertToString(tags[wheel]));
  }
  Vec3Copy(mat->trans, out);
  if (veh->flags & VEHFLAG_MOUNTED) {
    const float limit = veh->phys.maxs[0];
    const float len = VectorLength(out);
    // Shrinks the whole vector, height included, to 2 units inside the limit. With maxs[0] at 60,
    // a wheel 80 away is scaled by 58/80, while one at exactly 60 is left alone.
    if (len > limit && len > 0.0f) Vec3Scale(out, (limit - 2.0f) / len, out);
  }
}

// Frees a body stuck in solid by shifting it one unit, then lets it settle by up to one unit and
// records that trace as the ground. On failure it returns 0 with origin and trace untouched.
int VEH_CorrectAllSolid(gentity_s *ent, trace_t *trace) {
  vehiclePhysics_t &phys = VEH_Of(ent)->phys;
  for (const float *delta : s_correctSolidDeltas) {
    float point[3];
    Vec3Add(phys.origin, delta, point);
    trace_t test;
    Trace(ent, &test, point, point);
    if (test.startsolid) continue;
    Vec3Copy(point, phys.origin);
    const float down[3] = {point[0], point[1], point[2] - 1.0f};
    Trace(ent, trace, point, down);
    s_phys.groundTrace = *trace;
    EndPos(point, down, trace->fraction, phys.origin);
    return 1;
  }
  return 0;
}

// Moves the body for dt, turning the velocity along whatever it hits. Returns 0 if the path was
// free and 1 if anything was hit, which is how VEH_StepSlideMove knows whether to try a step.
int VEH_SlideMove(gentity_s *ent, int gravity, float dt) {
  vehiclePhysics_t &phys = VEH_Of(ent)->phys;
  float endVelocity[3];
  Vec3Copy(phys.velocity, endVelocity);
  if (gravity) {
    endVelocity[2] -= GRAVITY * dt;
    // The move uses the mean of the speeds before and after gravity, while endVelocity carries the
    // full change. From rest with dt 0.05, the body travels at -20 and finishes at -40.
    phys.velocity[2] = (phys.velocity[2] + endVelocity[2]) * 0.5f;
    if (s_phys.hasGroundPlane) VEH_ClipVelocity(phys.velocity, s_phys.groundTrace.normal, phys.velocity);
  }
  float planes[MAX_CLIP_PLANES][3];
  int numPlanes = 0;
  if (s_phys.hasGroundPlane) Vec3Copy(s_phys.groundTrace.normal, planes[numPlanes++]);
  // The starting direction counts as a plane, so later clips cannot leave the body running back
  // against its original motion.
  Vec3NormalizeTo(phys.velocity, planes[numPlanes++]);
  float timeLeft = dt;
  int bump = 0;
  for (; bump < MAX_BUMPS; ++bump) {
    float end[3];
    for (int i = 0; i < 3; ++i) end[i] = phys.origin[i] + phys.velocity[i] * timeLeft;
    trace_t tr;
    Trace(ent, &tr, phys.origin, end);
    // Stuck in solid: dropping the vertical speed and returning before endVelocity is copied keeps
    // gravity from building up while the body cannot move.
    if (tr.allsolid) {
      phys.velocity[2] = 0.0f;
      return 1;
    }
    if (tr.fraction > 0.0f) EndPos(phys.origin, end, tr.fraction, phys.origin);
    if (tr.fraction == 1.0f) break;
    // With 0.05 s left and a hit at fraction 0.4, 0.03 s remains for the next bump.
    timeLeft -= timeLeft * tr.fraction;
    if (numPlanes >= MAX_CLIP_PLANES) {
      memset(phys.velocity, 0, sizeof(phys.velocity));
      return 1;
    }
    bool same = false;
    for (int i = 0; i < numPlanes; ++i) {
      if (Vec3Dot(tr.normal, planes[i]) > 0.99f) {
        // This surface is already in the list, so a second entry would add nothing. The velocity
        // is nudged off it by one unit along the normal instead, and the try still counts as a
        // bump.
        Vec3Add(tr.normal, phys.velocity, phys.velocity);
        same = true;
        break;
      }
    }
    if (same) continue;
    Vec3Copy(tr.normal, planes[numPlanes++]);
    // Looks for the first plane the velocity runs into, clips to it, then checks the result
    // against the others. endVelocity gets the same treatment so that the speed kept afterwards
    // agrees with the path taken.
    for (int i = 0; i < numPlanes; ++i) {
      if (Vec3Dot(phys.velocity, planes[i]) >= 0.1f) continue;
      float clip[3], endClip[3];
      VEH_ClipVelocity(phys.velocity, planes[i], clip);
      VEH_ClipVelocity(endVelocity, planes[i], endClip);
      for (int j = 0; j < numPlanes; ++j) {
        if (j == i || Vec3Dot(clip, planes[j]) >= 0.1f) continue;
        VEH_ClipVelocity(clip, planes[j], clip);
        VEH_ClipVelocity(endClip, planes[j], endClip);
        if (Vec3Dot(clip, planes[i]) >= 0.0f) continue;
        // Clipping to the second plane pushed the motion back into the first, so the only way left
        // is along the crease where the two meet. If a third plane blocks that as well, the body
        // is in a corner and stops.
        float dir[3];
        Vec3Cross(planes[i], planes[j], dir);
        Vec3Normalize(dir);
        Vec3Scale(dir, Vec3Dot(dir, phys.velocity), clip);
        Vec3Scale(dir, Vec3Dot(dir, endVelocity), endClip);
        for (int k = 0; k < numPlanes; ++k) {
          if (k == i || k == j || Vec3Dot(clip, planes[k]) >= 0.1f) continue;
          memset(phys.velocity, 0, sizeof(phys.velocity));
          return 1;
        }
      }
      Vec3Copy(clip, phys.velocity);
      Vec3Copy(endClip, endVelocity);
      break;
    }
  }
  // Without gravity endVelocity is discarded and the clipped velocity stands.
  if (gravity) Vec3Copy(endVelocity, phys.velocity);
  return bump != 0;
}

// Tries the plain slide first and, if it hit something, repeats the move from a raised start and
// lowers the body again. The raised result replaces the plain one without comparing distances,
// except in the two early returns.
int VEH_StepSlideMove(gentity_s *ent, int gravity, float dt) {
  vehiclePhysics_t &phys = VEH_Of(ent)->phys;
  float startOrigin[3], startVelocity[3];
  Vec3Copy(phys.origin, startOrigin);
  Vec3Copy(phys.velocity, startVelocity);
  if (!VEH_SlideMove(ent, gravity, dt)) return 0;
  trace_t tr;
  const float down[3] = {startOrigin[0], startOrigin[1], startOrigin[2] - STEP_HEIGHT};
  Trace(ent, &tr, startOrigin, down);
  // Rising with no walkable ground within a step below the start means the body is in the air, so
  // it must not climb a ledge as if it were driving.
  if (phys.velocity[2] > 0.0f && (tr.fraction == 1.0f || tr.normal[2] < 0.7f)) return 1;
  const float up[3] = {startOrigin[0], startOrigin[1], startOrigin[2] + STEP_HEIGHT};
  Trace(ent, &tr, startOrigin, up);
  if (tr.allsolid) return 1;
  // A low ceiling shortens the step: clear space of 9 units gives h = 9. The same h is used going
  // down, so the body is not lowered by more than it was raised.
  const float h = STEP_HEIGHT * tr.fraction;
  Vec3Copy(startOrigin, phys.origin);
  phys.origin[2] += h;
  // The retry must begin with the original velocity, or gravity and the clips of the first slide
  // would be applied on top of each other.
  Vec3Copy(startVelocity, phys.velocity);
  VEH_SlideMove(ent, gravity, dt);
  const float from[3] = {phys.origin[0], phys.origin[1], phys.origin[2]};
  const float to[3] = {from[0], from[1], from[2] - h};
  Trace(ent, &tr, from, to);
  if (!tr.allsolid) EndPos(from, to, tr.fraction, phys.origin);
  if (tr.fraction < 1.0f) VEH_ClipVelocity(phys.velocity, tr.normal, phys.velocity);
  return 1;
}

// Traces down under each wheel, fits a plane to the contacts and takes pitch, roll and height from
// it. Yaw and horizontal position must already be final. The wheel traces go through kept slots,
// which is why IntegratePosAndRot calls this between VEH_BeginTraces and VEH_EndTraces.
void VEH_GroundPlant(gentity_s *ent, int gravity, float dt) {
  vehicle_t *veh = VEH_Of(ent);
  vehiclePhysics_t &phys = veh->phys;
  const vehicleInfo_t *info = VEH_InfoOf(veh);
  vec3_t axis[4];
  AnglesToAxis(phys.angles, axis);
  axis[3][0] = phys.origin[0];
  axis[3][1] = phys.origin[1];
  // The height from before this think's move is used, so vertical motion in the slide does not
  // shift the wheel traces.
  axis[3][2] = phys.prevOrigin[2];
  const int mask = (veh->flags & VEHFLAG_MOUNTED) ? MASK_WHEEL_MOUNTED : MASK_WHEEL;
  const int wheels = VEH_WheelCount(info->type);
  float points[VEH_WHEELS][3];
  PoseWheels(ent, veh, wheels);
  for (int i = 0; i < wheels; ++i) {
    float local[3], w[3];
    VEH_GetWheelOrigin(ent, i, local);
    MatrixTransformVector43(local, axis, w);
    const float start[3] = {w[0], w[1], w[2] + 64.0f};
    const float end[3] = {w[0], w[1], w[2] - 256.0f};
    trace_t tr;
    VEH_KeptTrace(VEH_TRACE_SLOT_WHEEL + i, &tr, start, vec3_origin, vec3_origin, end, ent->s.number, mask);
    float contact[3];
    // The trace spans 320 units from 64 above the wheel, so fraction 0.2 is a contact level with
    // the wheel and 1.0 means no ground down to 256 below it.
    EndPos(start, end, tr.fraction, contact);
    if (!gravity) {
      phys.wheelHeight[i] = contact[2];
      phys.wheelVerticalSpeed[i] = 0.0f;
    } else {
      // A wheel falls under gravity but is lifted to rising ground at once. With dt 0.05 it drops
      // 2 units in the first think and 4 in the next, until it meets the contact height.
      phys.wheelVerticalSpeed[i] -= GRAVITY * dt;
      phys.wheelHeight[i] += phys.wheelVerticalSpeed[i] * dt;
      if (phys.wheelHeight[i] < contact[2]) {
        phys.wheelHeight[i] = contact[2];
        phys.wheelVerticalSpeed[i] = 0.0f;
      }
    }
    points[i][0] = contact[0];
    points[i][1] = contact[1];
    points[i][2] = phys.wheelHeight[i];
    if (Debug()) {
      const float mins[3] = {-2, -2, -2}, maxs[3] = {2, 2, 2};
      G_DebugBox(w, mins, maxs, 0.0f, colorRed, 1, 0);
      G_DebugBox(points[i], mins, maxs, 0.0f, colorGreen, 1, 0);
      G_DebugLine(start, end, colorBlue, 1);
    }
  }
  // Points 0 to 3 are front left, front right, back left and back right. Only these four set the
  // tilt; a middle pair can affect just the height below. Right cross forward points up, and
  // swapping them would turn the body over.
  float right[3], forward[3], n[3];
  for (int i = 0; i < 3; ++i) {
    right[i] = (points[1][i] + points[3][i]) * 0.5f - (points[0][i] + points[2][i]) * 0.5f;
    forward[i] = (points[0][i] + points[1][i]) * 0.5f - (points[2][i] + points[3][i]) * 0.5f;
  }
  Vec3Normalize(right);
  Vec3Normalize(forward);
  Vec3Cross(right, forward, n);
  float d = Vec3Dot(n, points[0]);
  for (int i = 1; i < wheels; ++i) {
    const float h = Vec3Dot(n, points[i]);
    // Lifts the plane until no wheel is above it by more than the suspension travel. With a travel
    // of 10 and a wheel 25 above the plane, d rises by 15.
    if (h - d > info->suspensionTravel) d = h - info->suspensionTravel;
  }
  vec3_t newAxis[3];
  // Rebuilds the axes around the new up vector from the old forward, so the body tilts without
  // losing its heading.
  Vec3Cross(n, axis[0], newAxis[1]);
  Vec3Normalize(newAxis[1]);
  Vec3Cross(newAxis[1], n, newAxis[0]);
  Vec3Normalize(newAxis[0]);
  Vec3Copy(n, newAxis[2]);
  float target[3];
  AxisToAngles(newAxis, target);
  // Tracking starts from prevAngles because the caller has zeroed pitch and roll in phys.angles.
  // It eases the body onto a new slope, and both angles are then held within 60 degrees.
  const float pitch = DiffTrackAngle(target[0], phys.prevAngles[0], 6.0f, dt);
  const float roll = DiffTrackAngle(target[2], phys.prevAngles[2], 6.0f, dt);
  phys.angles[0] = std::fmax(-60.0f, std::fmin(60.0f, pitch));
  phys.angles[2] = std::fmax(-60.0f, std::fmin(60.0f, roll));
  if (!(veh->flags & VEHFLAG_MOUNTED) && n[2] != 0.0f) {
    // Solves the plane equation for z at the body's x and y: normal (-0.6,0,0.8), d = 8, x = 10, y
    // = 0 gives (8 + 6) / 0.8 = 17.5. Mounted vehicles keep the height the move gave them.
    phys.origin[2] = (d - n[0] * phys.origin[0] - n[1] * phys.origin[1]) / n[2];
  }
  if (dt > 0.0f) {
    // The difference is wrapped, so going from 179 to -179 degrees counts as 2 degrees and not
    // -358.
    for (int i = 0; i < 3; ++i) phys.angularVelocity[i] = AngleNormalize180(phys.angles[i] - phys.prevAngles[i]) / dt;
  }
  if (Debug() && wheels >= 4) {
    G_DebugLine(points[0], points[1], colorYellow, 1);
    G_DebugLine(points[1], points[3], colorYellow, 1);
    G_DebugLine(points[3], points[2], colorYellow, 1);
    G_DebugLine(points[2], points[0], colorYellow, 1);
  }
}

// Runs one think: yaw, ground test, move, planting on the wheels, then forces. The forces come
// after the move, so the velocity they produce is first travelled in the next think. prevOrigin
// and prevAngles are read here but not set, so they must hold the starting pose beforehand.
void IntegratePosAndRot(gentity_s *ent) {
  vehicle_t *veh = VEH_Of(ent);
  vehiclePhysics_t &phys = veh->phys;
  const float dt = static_cast<float>(level.frametime) * 0.001f;
  // Yaw from the steering, stronger with speed up to 30 mph.
  const float mph = VectorLength(phys.velocity) / VEH_MPH_TO_INCHES;
  // At 15 mph t is 14.9 / 29.9, about 0.5, so full steer turns roughly 45 degrees per second. A
  // vehicle at rest cannot turn on the spot.
  const float t = mph <= 0.1f ? 0.0f : mph < 30.0f ? (mph - 0.1f) / 29.9f : 1.0f;
  phys.angularVelocity[1] = -phys.steer * 90.0f * t;
  phys.angles[1] = AngleNormalize180(phys.prevAngles[1] + phys.angularVelocity[1] * dt);
  // Wheel positions are taken from a level body; VEH_GroundPlant then fills in pitch and roll
  // again.
  phys.angles[0] = phys.angles[2] = 0.0f;
  // Ground test.
  const float start[3] = {phys.origin[0], phys.origin[1], phys.origin[2] + 0.25f};
  const float end[3] = {phys.origin[0], phys.origin[1], phys.origin[2] - 0.25f};
  // Standing still this think (the velocity after the impulse is zero): only then are the traces
  // kept, a moving vehicle's would not repeat.
  float still[3];
  Vec3Add(phys.velocity, phys.impulse, still);
  VEH_BeginTraces(ent, veh, IsZero(still));
  VEH_KeptTrace(VEH_TRACE_SLOT_GROUND, &s_phys.groundTrace, start, phys.mins, phys.maxs, end, ent->s.number,
                VEH_CLIPMASK);
  s_phys.hasGroundPlane = s_phys.walking = 0;
  trace_t &ground = s_phys.groundTrace;
  bool haveGround = true;
  if (ground.allsolid && !VEH_CorrectAllSolid(ent, &ground)) haveGround = false;
  if (haveGround) {
    // Moving up and away from the surface faster than 10 counts as having left it, even if the
    // trace still touches. Otherwise a vehicle thrown upward would be clipped back to the ground.
    if (ground.fraction == 1.0f || (phys.velocity[2] > 0.0f && Vec3Dot(phys.velocity, ground.normal) > 10.0f)) {
      haveGround = false;
    } else {
      s_phys.hasGroundPlane = 1;
      // A steeper surface still clips the motion through hasGroundPlane, but it does not count as
      // being on the ground.
      if (ground.normal[2] >= 0.7f) s_phys.walking = 1;
    }
  }
  phys.onGround = s_phys.walking;
  Vec3Add(phys.velocity, phys.impulse, phys.velocity);
  // An impulse, such as a collision bounce from VEH_TouchEntities, is spent once.
  memset(phys.impulse, 0, sizeof(phys.impulse));
  if (!IsZero(phys.velocity)) {
    if (!phys.onGround) {
      if (s_phys.hasGroundPlane) VEH_ClipVelocity(phys.velocity, ground.normal, phys.velocity);
      VEH_StepSlideMove(ent, 1, dt);
    } else {
      float u[3];
      Vec3Copy(phys.velocity, u);
      VEH_ClipVelocity(phys.velocity, ground.normal, phys.velocity);
      if (Vec3Dot(u, phys.velocity) > 0.0f) {
        const float len = VectorLength(phys.velocity);
        // Restores the speed lost to clipping, so slopes do not slow the vehicle. Driving across
        // normal (0.6,0,0.8) at (0,100,0) clips to (0,80,0) and is scaled back to 100.
        if (len > 0.0f) Vec3Scale(phys.velocity, VectorLength(u) / len, phys.velocity);
      }
      if (phys.velocity[0] != 0.0f || phys.velocity[1] != 0.0f) VEH_StepSlideMove(ent, 0, dt);
    }
    VEH_GroundPlant(ent, 1, dt);
    float forward[3], right[3];
    YawVectors(phys.angles[1], forward, right);
    phys.localVelocity[0] = Vec3Dot(phys.velocity, forward);
    phys.localVelocity[1] = -Vec3Dot(phys.velocity, right);
    phys.localVelocity[2] = phys.velocity[2];
    veh->speed = std::fabs(phys.localVelocity[0]);
  } else {
    VEH_GroundPlant(ent, 1, dt);
  }
  VEH_EndTraces();
  // Drive and brake forces.
  const float F = phys.throttle * (vehTestHorsepower ? vehTestHorsepower->current.value : 200.0f) * 6600.0f;
  const float W = vehTestWeight ? vehTestWeight->current.value : 5200.0f;
  float forward[3];
  AngleVectors(phys.angles, forward, nullptr, nullptr);
  const float speed = VectorLength(phys.velocity);
  float dir[3] = {0.0f, 0.0f, 0.0f};
  if (speed != 0.0f) {
    Vec3Scale(phys.velocity, 1.0f / speed, dir);
    float f[3];
    Vec3Copy(forward, f);
    // When rolling backward the body axis is flipped, so the grip below straightens the motion
    // without reversing it.
    if (speed >= 0.01f && Vec3Dot(f, dir) < 0.0f) Vec3Scale(f, -1.0f, f);
    float m[3];
    for (int i = 0; i < 3; ++i) m[i] = dir[i] + (f[i] - dir[i]) * 0.6f;
    Vec3Normalize(m);
    const float c = Vec3Dot(dir, m);
    // Turns the motion 60% of the way toward the body axis and takes speed off for sliding.
    // Straight travel loses nothing; a fully sideways slide has c of about 0.55, so 100 drops to
    // about 31.
    Vec3Scale(m, c * c * speed, phys.velocity);
  }
  bool braking;
  if (std::fabs(F) < 0.01f) {
    braking = true;
  } else {
    const bool motionForward = speed < 0.01f || Vec3Dot(forward, dir) >= 0.0f;
    // Throttle against the motion brakes as well as drives. From rest the motion counts as
    // forward, so reverse throttle sets braking too, but the brake scales with velocity and does
    // not hold the vehicle back.
    braking = (F >= 0.0f) != motionForward;
  }
  float G[3] = {0.0f, 0.0f, 0.0f};
  if (speed != 0.0f) {
    for (int i = 0; i < 3; ++i) G[i] -= 0.1f * W * phys.velocity[i];
  }
  if (braking) {
    for (int i = 0; i < 3; ++i) G[i] -= W * phys.velocity[i];
  }
  if (F != 0.0f) {
    for (int i = 0; i < 3; ++i) G[i] += F * forward[i];
  }
  if (!phys.onGround) G[2] -= GRAVITY * W;
  if (W > 0.0f) {
    // Weight cancels out of drag and braking: at 100 units per second they take 10 and 100 off per
    // second. It does matter for the drive force: full throttle at the default values gives
    // 1320000 / 5200, about 254 per second.
    for (int i = 0; i < 3; ++i) phys.velocity[i] += G[i] / W * dt;
  }
  const float maxSpeed = (vehTestMaxMPH ? vehTestMaxMPH->current.value : 40.0f) * VEH_MPH_TO_INCHES;
  const float len = VectorLength(phys.velocity);
  if (len > maxSpeed && len > 0.0f) Vec3Scale(phys.velocity, maxSpeed / len, phys.velocity);
  // Braking proportional to speed would never quite reach zero, so slow motion is cut off here.
  // This also lets the next think see the vehicle as standing still and keep its traces. A start
  // from rest has to reach 5 within one think.
  if (VectorLength(phys.velocity) < 5.0f) memset(phys.velocity, 0, sizeof(phys.velocity));
  if (Debug()) {
    G_DebugStarWithText(phys.origin, colorRed, colorRed,
                        va("%.1f MPH, %.2f DPS", static_cast<double>(VectorLength(phys.velocity) / VEH_MPH_TO_INCHES),
                           static_cast<double>(phys.angularVelocity[1])),
                        1.0f);
    G_DebugCircle(phys.origin, phys.maxs[0], colorRed, 1, 0, 0);
    const float top[3] = {phys.origin[0], phys.origin[1], phys.origin[2] + phys.maxs[2]};
    G_DebugCircle(top, phys.maxs[0], colorRed, 1, 0, 0);
    float tip[3];
    Vec3Add(phys.origin, phys.velocity, tip);
    G_DebugLine(phys.origin, tip, colorYellow, 1);
    G_DebugStar(tip, colorYellow);
  }
}

namespace {

void VEH_PushEntity(gentity_s *ent, gentity_s *other, const float *dir, float dt, const float *delta,
                    const float *rotation) {
  if (other->tagLink) return;
  // These are squared lengths, so a shift or turn below about 0.03 is ignored.
  if (VectorLengthSquared(delta) < 0.001f && VectorLengthSquared(rotation) < 0.001f) return;
  vehicle_t *veh = VEH_Of(ent);
  // A missile resting on the vehicle whose weapon sticks to everything is carried rigidly, without
  // the push test or damage. The index is range-checked before the weapon definition is read.
  if (other->s.eType == ET_MISSILE_ && other->s.groundEntityNum == ent->s.number) {
    const int weapon = other->s.weapon;
    if (weapon > 0 && weapon < BG_GetNumWeapons() && BG_GetWeaponDef(weapon)->stickiness == STICK_TO_ALL) {
      VEH_CarryRigidly(ent, other);
      return;
    }
  }
  int damage = 0;
  // The push itself happens in this call. A damageable entity that cannot be moved out of the way
  // is crushed outright.
  if (!G_TryPushingEntity(other, ent, delta, rotation)) {
    if (other->damageable) damage = 999999;
  } else if (other->client && other->s.groundEntityNum != ent->s.number && dt > 0.0f) {
    // Speed comes from the distance actually covered, not from phys.velocity. At 30 mph the damage
    // is 20 / 40 * 95 = 47; at 10 mph it is 0, and from 50 mph on it is 100. Players riding on the
    // vehicle are exempt.
    const float mph = VectorLength(delta) / dt / VEH_MPH_TO_INCHES;
    if (mph >= 10.0f) damage = mph >= 50.0f ? 100 : static_cast<int>((mph - 10.0f) / 40.0f * 95.0f);
  }
  if (damage <= 0) return;
  G_Damage(other, ent, Driver(veh), dir, other->r.worldOrigin, damage, 0, MOD_CRUSH, -1, 0, 0, 0, 0);
  DamagePrint(other, damage);
}

}  // namespace

// Finds what the vehicle met during its move and carries, pushes or bounces it. It has to run
// after the move, while the previous pose is still stored, because shift and turn are the
// difference between the two.
void VEH_TouchEntities(gentity_s *ent, float dt) {
  if (!ent->r.isBrushModel) return;
  vehicle_t *veh = VEH_Of(ent);
  vehiclePhysics_t &phys = veh->phys;
  float delta[3], rotation[3], dir[3];
  Vec3Sub(phys.origin, phys.prevOrigin, delta);
  for (int i = 0; i < 3; ++i) rotation[i] = AngleNormalize180(phys.angles[i] - phys.prevAngles[i]);
  Vec3NormalizeTo(phys.velocity, dir);
  // A radius rather than the box itself covers the body at any rotation; the bounds are then
  // stretched along the shift.
  const float r = RadiusFromBounds(ent->r.mins, ent->r.maxs);
  float mins[3], maxs[3];
  for (int i = 0; i < 3; ++i) {
    mins[i] = phys.prevOrigin[i] - r;
    maxs[i] = phys.prevOrigin[i] + r;
  }
  ExtendBounds(mins, maxs, delta);
  // Being static, the list is shared by all calls, so a touch handler that led back into this
  // function would overwrite it mid-loop.
  static int list[MAX_TOUCH];
  const int count = CM_AreaEntities(mins, maxs, list, MAX_TOUCH, MASK_TOUCH);
  for (int n = 0; n < count; ++n) {
    gentity_s *other = &g_entities[list[n]];
    if (other == ent) continue;
    const int type = other->s.eType;
    if (type != ET_PLAYER_ && type != ET_SCRIPTMOVER_ && type != ET_VEHICLE && type != ET_MISSILE_) continue;
    // Owned entities are left alone, except missiles owned by something other than this vehicle.
    if (other->r.ownerNum.isDefined() && (type != ET_MISSILE_ || other->r.ownerNum.ent() == ent)) continue;
    // Riders move along without a contact test and without touch notifies.
    if (other->s.groundEntityNum == ent->s.number) {
      VEH_PushEntity(ent, other, dir, dt, delta, rotation);
      continue;
    }
    float boxMin[3], boxMax[3];
    if (other->classname == scr_const.script_model) {
      if (!other->model || !Com_GetServerDObj(other->s.number)) continue;
      SV_DObjGetBounds(other, boxMin, boxMax);
      Vec3Add(boxMin, other->r.worldOrigin, boxMin);
      Vec3Add(boxMax, other->r.worldOrigin, boxMax);
    } else if (other->classname == scr_const.script_vehicle) {
      const vehicle_t *ov = VEH_Of(other);
      if (!other->model || !ov) continue;
      for (int i = 0; i < 3; ++i) {
        // Another vehicle is tested with twice its physics box: a side at -40 reaches out to -80.
        boxMin[i] = other->r.worldOrigin[i] + 2.0f * ov->phys.mins[i];
        boxMax[i] = other->r.worldOrigin[i] + 2.0f * ov->phys.maxs[i];
      }
    } else {
      Vec3Copy(other->r.absmin, boxMin);
      Vec3Copy(other->r.absmax, boxMax);
    }
    ExpandBoundsToWidth(boxMin, boxMax);
    if (!SV_EntityContact(boxMin, boxMax, ent)) continue;
    VEH_TouchBothWays(ent, other);
    if (type == ET_PLAYER_) {
      VEH_PushEntity(ent, other, dir, dt, delta, rotation);
    } else if (type == ET_VEHICLE && VEH_Of(other)) {
      const float s = VectorLength(phys.velocity);
      float u[3];
      Vec3Sub(other->r.worldOrigin, ent->r.worldOrigin, u);
      Vec3Normalize(u);
      vehiclePhysics_t &op = VEH_Of(other)->phys;
      for (int i = 0; i < 3; ++i) {
        // The bounce goes into impulses, which wait for each vehicle's next IntegratePosAndRot. At
        // speed 200 this vehicle is thrown back by 160 and up by 20, and the other is pushed away
        // by 30. Several contacts in one think add up.
        phys.impulse[i] += u[i] * (-0.8f * s);
        op.impulse[i] += u[i] * 0.15f * s;
      }
      phys.impulse[2] += 0.1f * s;
    }
  }
}
