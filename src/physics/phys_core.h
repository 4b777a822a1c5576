// Records of the rigid-body core shared inside src/physics/: worlds and their solver scratch,
// bodies, joint heads and tails, contact groups, the solver's row records and the joint row calls.
// Same threading as physics.h: the stepping thread owns a world; pools under critical section 11.
#pragma once

#include "physics/physics.h"

enum {
  BODY_FLAG_FINITE_ROTATION = 1,
  BODY_FLAG_DISABLED = 4,
  BODY_FLAG_AUTO_DISABLE = 0x10,
};

enum {
  JOINT_FLAG_IN_GROUP = 1,
  JOINT_FLAG_REVERSE = 2,  // attached with body 1 null: its only body sits in node 0
};

struct dxWorld {
  dxBody *firstbody;
  dxJoint *firstjoint;
  int nb;
  int nj;
  dVector4 gravity;
  float global_erp;
  float global_cfm;
  int qs_num_iterations;
  float qs_w;  // over-relaxation
  uint32_t random_seed;
  float max_vel;  // contact maximum correcting velocity
  float min_depth;  // contact surface layer
  float adis_linear_threshold;  // squared
  float adis_angular_threshold;  // squared
  float adis_idle_time;
  int adis_idle_steps;
  int adis_flag;
  float step_length;
};

struct dxJointNode {
  dxJoint *joint;
  dxBody *body;
  int islandIndex;
  dxJointNode *next;
};

struct dxBody {
  dxWorld *world;
  dxBody *next;
  dxBody **tome;
  void *userdata;
  int tag;
  dxJointNode *firstjoint;
  int flags;
  dxGeom *geom;
  dxBodyMass mass;
  dMatrix3 invI;
  float invMass;
  dVector4 facc;
  dVector4 tacc;
  float adis_linear_threshold;
  float adis_angular_threshold;
  float adis_idle_time;
  int adis_idle_steps;
  float adis_timeleft;
  int adis_stepsleft;
  dVector4 pos;
  dQuaternion q;
  dMatrix3 R;
  dVector4 lvel;
  dVector4 avel;
};

struct dxJoint {
  dxWorld *world;
  dxJoint *next;
  dxJoint **tome;
  void *userdata;
  int tag;
  int type;
  int flags;
  dxJointNode node[2];
};

// A powered or limited row along one axis, shared by hinges, sliders, universals and motors.
struct dxJointLimitMotor {
  float vel;
  float fmax;
  float lostop;
  float histop;
  float fudge_factor;
  float normal_cfm;
  float stop_erp;
  float stop_cfm;
  float bounce;
  int limit;  // 0 free, 1 at the low stop, 2 at the high stop
  float limit_err;
};

struct dxJointBall : dxJoint {
  dVector4 anchor1;
  dVector4 anchor2;
};

struct dxJointHinge : dxJoint {
  dVector4 anchor1;
  dVector4 anchor2;
  dVector4 axis1;
  dVector4 axis2;
  dQuaternion qrel;
  dxJointLimitMotor limot;
};

struct dxJointSlider : dxJoint {
  dVector4 axis1;   // body 1 frame
  dQuaternion qrel;
  dVector4 offset;  // body 2's position relative to body 1 at set-up, body 1 frame (world without body 2)
  dxJointLimitMotor limot;
};

struct dxJointUniversal : dxJoint {
  dVector4 anchor1;
  dVector4 anchor2;
  dVector4 axis1;  // body 1 frame
  dVector4 axis2;  // body 2 frame (world without body 2)
  dVector4 ref1;   // axis 2 in body 1's frame at set-up: the zero of the angle about axis 1
  dVector4 ref2;   // axis 1 in body 2's frame (world without body 2) at set-up
  dxJointLimitMotor limot1;
  dxJointLimitMotor limot2;
};

struct dxJointFixed : dxJoint {
  dQuaternion qrel;
  dVector4 offset;
};

struct dxJointNull : dxJoint {};

struct dxJointContact : dxJoint {
  int the_m;
  PhysContactSurface surface;
  PhysContact contact;
  dVector4 fdir1;
};

struct dxJointAMotor : dxJoint {
  int num;
  int mode;
  int rel[3];  // 0 world, 1 body 1, 2 body 2
  dVector4 axis[3];
  dxJointLimitMotor limot[3];
  dVector4 reference1;
  dVector4 reference2;
};

struct dxJointGroup {
  int count;
  dxJointContact joints[PHYS_MAX_CONTACTS];
};

// One constraint row of the solver; 144 bytes, 36 floats, so a joint's rows sit one record apart.
struct dxQuickStepRow {
  float J1l[3];
  float lambda;
  float J1a[3];
  int body1;
  float J2l[3];
  int body2;
  float J2a[3];
  int bound;  // the row whose impulse bounds this one (findex made absolute), -1 for none
  float iMJ1l[4];
  float iMJ1a[4];
  float iMJ2l[4];
  float iMJ2a[4];
  float lo;
  float hi;
  float rhs;
  float Ad;
};
static_assert(sizeof(dxQuickStepRow) == 144, "row records are 36 floats");
enum { PHYS_ROW_SKIP = 36 };

struct dxWorldSlot {
  dxWorld world;
  int order[PHYS_ORDER_SIZE];
  dxQuickStepRow rows[PHYS_MAX_ROWS];
};

// The rigid-body core's static storage. The spaces, the geom pool and the world geom live with the
// geom code, beside it.
struct OdeGlob {
  dxWorldSlot worlds[PHYS_WORLD_COUNT];
  dxJointGroup contactJointGroup[PHYS_WORLD_COUNT];
  dxBody bodies[PHYS_BODY_POOL_SIZE];
  pooldata_t bodyPool;
};
extern OdeGlob odeGlob;

// What a joint row routine is handed: rows are PHYS_ROW_SKIP floats apart in J1l..J2a; c, cfm,
// lo, hi and findex are one float (int) apart.
struct dxJointInfo1 {
  int m;
  int nub;
};

struct dxJointInfo2 {
  float fps;
  float erp;
  float *J1l;
  float *J1a;
  float *J2l;
  float *J2a;
  int rowskip;
  float *c;
  float *cfm;
  float *lo;
  float *hi;
  int *findex;
};

void jointGetInfo1(dxJoint *j, dxJointInfo1 *info);
void jointGetInfo2(dxJoint *j, const dxWorld *world, dxJointInfo2 *info);
void jointInit(dxJoint *j, dxWorld *w);

void dxJointLimitMotorInit(dxJointLimitMotor *limot, const dxWorld *w);
void dxJointLimitMotorSet(dxJointLimitMotor *limot, int num, float value);
float dxJointLimitMotorGet(const dxJointLimitMotor *limot, int num);
int dxJointLimitMotorTestRotationalLimit(dxJointLimitMotor *limot, float angle);
int dxJointLimitMotorAddLimot(dxJointLimitMotor *limot, dxJoint *joint, dxJointInfo2 *info,
                              int row, const float *ax1, int rotational);
// Whether the motor or a stop adds a row this step.
int dxJointLimitMotorActive(const dxJointLimitMotor *limot);

// Contact rows, kept in their own file with the contact code.
void contactGetInfo1(dxJointContact *j, dxJointInfo1 *info);
void contactGetInfo2(dxJointContact *j, const dxWorld *world, dxJointInfo2 *info);

void dxQuickStepper(dxWorld *world, dxBody *const *bodies, int nb, dxJoint *const *joints, int nj,
                    float stepSeconds);
void ODE_BreakupIslandIfTooBig(dxBody **bodies, int *bodyCount, dxJoint **joints, int *jointCount);

// Small vector helpers of the core.
inline float dDOT(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void dCROSS(float *out, const float *a, const float *b) {
  const float x = a[1] * b[2] - a[2] * b[1];
  const float y = a[2] * b[0] - a[0] * b[2];
  const float z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}
// out = R a (R 3 x 4 by rows)
inline void dMULTIPLY0_331(float *out, const float *R, const float *a) {
  const float x = R[0] * a[0] + R[1] * a[1] + R[2] * a[2];
  const float y = R[4] * a[0] + R[5] * a[1] + R[6] * a[2];
  const float z = R[8] * a[0] + R[9] * a[1] + R[10] * a[2];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}
// out = R^T a
inline void dMULTIPLY1_331(float *out, const float *R, const float *a) {
  const float x = R[0] * a[0] + R[4] * a[1] + R[8] * a[2];
  const float y = R[1] * a[0] + R[5] * a[1] + R[9] * a[2];
  const float z = R[2] * a[0] + R[6] * a[1] + R[10] * a[2];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}
