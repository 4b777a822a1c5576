// The game layer's joints: hinges, ball-and-socket joints and angular motors in fixed pools, made
// with the standard settings of the joint cvars and destroyed back into their pools.
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "physics/phys_system.h"

namespace {

constexpr conChannel_t CON_CHANNEL_PHYSICS = 20;
// Shared by hinges and all three motor axes. In ODE it scales down the motor force when the motor
// drives away from a stop, to avoid a jump at the limit.
constexpr float PHYS_JOINT_FUDGE = 0.9f;

// Threads the free list through the records themselves: the first int of a free record holds the
// index of the next, -1 at the end. A pool of three gets 1, 2, -1 with head 0. Live joints would
// be wiped, so it must not run while any exist.
template <typename Joint, int Count>
void Phys_InitJointPool(PhysJointPool<Joint, Count> *pool) {
  memset(pool->records, 0, sizeof(pool->records));
  for (int i = 0; i < Count; ++i) {
    const int next = i + 1 < Count ? i + 1 : -1;
    memcpy(&pool->records[i], &next, sizeof(next));
  }
  pool->head = 0;
}

// Pops the head of the free list, or returns null when the pool is empty. The link is read before
// the record is cleared, since it lies in the same bytes.
template <typename Joint, int Count>
void *Phys_TakeJointRecord(PhysJointPool<Joint, Count> *pool) {
  if (pool->head < 0) return nullptr;
  Joint *record = &pool->records[pool->head];
  int next;
  memcpy(&next, record, sizeof(next));
  pool->head = next;
  memset(static_cast<void *>(record), 0, sizeof(Joint));
  return record;
}

// True when the memory is one of the pool's records (it then goes back, zeroed, as the new head).
template <typename Joint, int Count>
bool Phys_ReturnJointRecord(PhysJointPool<Joint, Count> *pool, void *memory) {
  // The address alone decides ownership, so a caller can offer the same memory to one pool after
  // another. A record must come back only once: returned twice in a row, it would link to itself
  // and be handed out to two joints.
  const auto *first = reinterpret_cast<const char *>(pool->records);
  const auto *p = static_cast<const char *>(memory);
  if (p < first || p >= first + sizeof(pool->records)) return false;
  const int index = static_cast<int>((p - first) / static_cast<ptrdiff_t>(sizeof(Joint)));
  memset(static_cast<void *>(&pool->records[index]), 0, sizeof(Joint));
  // The old head is stored in the cleared record before the head moves, otherwise the rest of the
  // free list would be lost. The last record returned is the first reused.
  memcpy(&pool->records[index], &pool->head, sizeof(int));
  pool->head = index;
  return true;
}

float CvarF(const cvar_record_t *cvar) { return Phys_CvarFloat(cvar); }

}  // namespace

// Has to run before the first joint is made. In a pool of plain zeros, head 0 would link to record
// 0 and the same record would be handed out again and again.
void Phys_InitJoints() {
  Phys_InitJointPool(&physGlob.hinges);
  Phys_InitJointPool(&physGlob.balls);
  Phys_InitJointPool(&physGlob.motors);
}

// Can be called again on a live hinge to change its motor or stops. The softness values are read
// from the cvars at each call, so a changed cvar reaches an existing hinge only through another
// call.
void Phys_SetHingeParams(int worldIndex, dxJoint *joint, float motorSpeed, float motorMaxForce, float lowStop,
                         float highStop) {
  (void)worldIndex;
  dJointSetHingeParam(joint, dParamVel, motorSpeed);
  dJointSetHingeParam(joint, dParamFMax, motorMaxForce);
  dJointSetHingeParam(joint, dParamFudgeFactor, PHYS_JOINT_FUDGE);
  dJointSetHingeParam(joint, dParamCFM, CvarF(phys_joint_cfm));
  dJointSetHingeParam(joint, dParamStopCFM, CvarF(phys_joint_stop_cfm));
  dJointSetHingeParam(joint, dParamStopERP, CvarF(phys_joint_stop_erp));
  dJointSetHingeParam(joint, dParamLoStop, lowStop);
  dJointSetHingeParam(joint, dParamHiStop, highStop);
}

// A record the world refuses (its joint limit reached) goes back to its pool at once, so a full
// world never drains the pools for good.
dxJoint *Phys_CreateHinge(int worldIndex, dxBody *body1, dxBody *body2, const float *anchor, const float *axis,
                          float motorSpeed, float motorMaxForce, float lowStop, float highStop) {
  // Checked before a record is taken, so a bad world index costs the pool nothing.
  if (!Phys_ValidWorld(worldIndex) || !physGlob.world[worldIndex]) return nullptr;
  void *record = Phys_TakeJointRecord(&physGlob.hinges);
  if (!record) {
    Com_PrintWarning(CON_CHANNEL_PHYSICS, "Physics: Out of hinge joints (%d max)\n", PHYS_HINGE_POOL_SIZE);
    return nullptr;
  }
  dxJoint *joint = dJointCreateHinge(physGlob.world[worldIndex], record);
  if (!joint) {
    Phys_ReturnJointRecord(&physGlob.hinges, record);
    return nullptr;
  }
  // Bodies are attached first because ODE turns the world-space anchor and axis into each body's
  // frame when they are set. A null body ties that side to the world.
  dJointAttach(joint, body1, body2);
  dJointSetHingeAnchor(joint, anchor[0], anchor[1], anchor[2]);
  dJointSetHingeAxis(joint, axis[0], axis[1], axis[2]);
  Phys_SetHingeParams(worldIndex, joint, motorSpeed, motorMaxForce, lowStop, highStop);
  return joint;
}

// Follows the same steps as the hinge, but has no motor or stops, so only the anchor is set.
// Returns null for a bad world, an empty pool or a refusal by the world.
dxJoint *Phys_CreateBallAndSocket(int worldIndex, dxBody *body1, dxBody *body2, const float *anchor) {
  if (!Phys_ValidWorld(worldIndex) || !physGlob.world[worldIndex]) return nullptr;
  void *record = Phys_TakeJointRecord(&physGlob.balls);
  if (!record) {
    Com_PrintWarning(CON_CHANNEL_PHYSICS, "Physics: Out of ball and socket joints (%d max)\n", PHYS_BALL_POOL_SIZE);
    return nullptr;
  }
  dxJoint *joint = dJointCreateBall(physGlob.world[worldIndex], record);
  if (!joint) {
    Phys_ReturnJointRecord(&physGlob.balls, record);
    return nullptr;
  }
  dJointAttach(joint, body1, body2);
  dJointSetBallAnchor(joint, anchor[0], anchor[1], anchor[2]);
  return joint;
}

// Each array holds three values, one per motor axis, and every axis gets the same cvar softness as
// a hinge.
void Phys_SetAngularMotorParams(int worldIndex, dxJoint *joint, const float *motorSpeed, const float *motorMaxForce,
                                const float *lowStop, const float *highStop) {
  (void)worldIndex;
  for (int k = 0; k < 3; ++k) {
    // ODE numbers the parameters of each axis in blocks dParamGroup apart, so k = 1 with dParamVel
    // addresses the speed of the second axis.
    const int group = k * dParamGroup;
    dJointSetAMotorParam(joint, group + dParamLoStop, lowStop[k]);
    dJointSetAMotorParam(joint, group + dParamHiStop, highStop[k]);
    dJointSetAMotorParam(joint, group + dParamVel, motorSpeed[k]);
    dJointSetAMotorParam(joint, group + dParamFMax, motorMaxForce[k]);
    dJointSetAMotorParam(joint, group + dParamFudgeFactor, PHYS_JOINT_FUDGE);
    dJointSetAMotorParam(joint, group + dParamCFM, CvarF(phys_joint_cfm));
    dJointSetAMotorParam(joint, group + dParamStopCFM, CvarF(phys_joint_stop_cfm));
    dJointSetAMotorParam(joint, group + dParamStopERP, CvarF(phys_joint_stop_erp));
  }
}

// The motor acts on rotation only, so the anchor has no effect. Position has to be held by another
// joint, such as a ball and socket between the same bodies.
dxJoint *Phys_CreateAngularMotor(int worldIndex, dxBody *body1, dxBody *body2, const float *anchor,
                                 const float (*axes)[3], const float *motorSpeed, const float *motorMaxForce,
                                 const float *lowStop, const float *highStop) {
  (void)anchor;
  if (!Phys_ValidWorld(worldIndex) || !physGlob.world[worldIndex]) return nullptr;
  void *record = Phys_TakeJointRecord(&physGlob.motors);
  if (!record) {
    Com_PrintWarning(CON_CHANNEL_PHYSICS, "Physics: Out of angular motor joints (%d max)\n", PHYS_AMOTOR_POOL_SIZE);
    return nullptr;
  }
  dxJoint *joint = dJointCreateAMotor(physGlob.world[worldIndex], record);
  if (!joint) {
    Phys_ReturnJointRecord(&physGlob.motors, record);
    return nullptr;
  }
  dJointAttach(joint, body1, body2);
  // The bodies and the mode come before the axes, since ODE stores each axis relative to its body
  // and takes the Euler reference directions from them.
  dJointSetAMotorMode(joint, dAMotorEuler);
  dJointSetAMotorNumAxes(joint, 3);
  // Euler mode derives the middle axis from the other two.
  dJointSetAMotorAxis(joint, 2, body2 ? 2 : 0, axes[2][0], axes[2][1], axes[2][2]);
  // Axis 0 turns with body 1 and axis 2 with body 2, or stays fixed in the world where that body
  // is null. axes[1] is not read.
  dJointSetAMotorAxis(joint, 0, body1 ? 1 : 0, axes[0][0], axes[0][1], axes[0][2]);
  Phys_SetAngularMotorParams(worldIndex, joint, motorSpeed, motorMaxForce, lowStop, highStop);
  return joint;
}

void Phys_JointDestroy(int worldIndex, dxJoint *joint) {
  (void)worldIndex;
  // The joint must leave its world and bodies while its links are intact; returning the record
  // first would zero them and leave the world's list pointing into a free record.
  dJointDestroy(joint);
  // The joint's type is not looked at: the pool whose memory range holds the record takes it back,
  // and the search stops there.
  if (Phys_ReturnJointRecord(&physGlob.hinges, joint)) return;
  if (Phys_ReturnJointRecord(&physGlob.balls, joint)) return;
  Phys_ReturnJointRecord(&physGlob.motors, joint);
}
