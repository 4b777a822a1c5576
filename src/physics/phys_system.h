// The physics system's records shared by its files: the object record a body carries, each world's
// clock, the game joints' pools and the system's static storage. The thread that steps the worlds
// owns all of it; the object pool is taken from and returned to under critical section 11.
#pragma once

#include "physics/phys_contact.h"
#include "physics/phys_core.h"
#include "physics/phys_geom.h"

enum {
  PHYS_OBJECT_POOL_SIZE = PHYS_BODY_POOL_SIZE,
  PHYS_HINGE_POOL_SIZE = 192,
  PHYS_BALL_POOL_SIZE = 160,
  PHYS_AMOTOR_POOL_SIZE = 160,
  PHYS_SOUND_SURFACE_TYPES = 29,
};

// The game layer's record of a body, its user data. The contact code reads the first member
// through the user data pointer, so it stays first.
struct PhysObject {
  PhysObjectContactState contact;  // trace state and contact centroid
  float translation[3];
  dxBody *body;
  float savedPosition[3];
  float savedAxis[3][3];
  int soundClass;
  float friction;
  float bounce;
};

struct PhysWorldRecord {
  int previousTime;
  int currentTime;
  float fraction;
  PhysCollisionCallback collisionCallback;
};

// A pool of one joint kind: free records chained by index through their first int.
template <typename Joint, int Count>
struct PhysJointPool {
  Joint records[Count];
  int head;
};

struct PhysGlob {
  dxWorld *world[PHYS_WORLD_COUNT];
  PhysWorldRecord worldRecord[PHYS_WORLD_COUNT];
  dxSpace *space[PHYS_WORLD_COUNT];
  dxJointGroup *contactGroup[PHYS_WORLD_COUNT];
  PhysObject objBuf[PHYS_OBJECT_POOL_SIZE];
  pooldata_t objPool;
  dxGeom *visibleTrisWorldGeom;
  dxGeom *worldGeom;
  int awakeCount;
  PhysJointPool<dxJointHinge, PHYS_HINGE_POOL_SIZE> hinges;
  PhysJointPool<dxJointBall, PHYS_BALL_POOL_SIZE> balls;
  PhysJointPool<dxJointAMotor, PHYS_AMOTOR_POOL_SIZE> motors;
  float gravityDirection[3];
};
extern PhysGlob physGlob;

extern int g_phys_msecStep[PHYS_WORLD_COUNT];
extern int g_phys_minMsecStep[PHYS_WORLD_COUNT];
extern int g_phys_maxMsecStep[PHYS_WORLD_COUNT];

// The cvars the object and joint code read; null before Phys_Init.
extern cvar_record_t *phys_bulletUpBias;
extern cvar_record_t *phys_bulletSpinScale;
extern cvar_record_t *phys_autoDisableLinear;
extern cvar_record_t *phys_autoDisableAngular;
extern cvar_record_t *phys_autoDisableTime;
extern cvar_record_t *phys_joint_cfm;
extern cvar_record_t *phys_joint_stop_cfm;
extern cvar_record_t *phys_joint_stop_erp;
extern cvar_record_t *phys_minImpactMomentum;

inline PhysObject *Phys_GetObject(const dxBody *body) { return static_cast<PhysObject *>(dBodyGetData(body)); }
inline bool Phys_ValidWorld(int worldIndex) { return worldIndex >= 0 && worldIndex < PHYS_WORLD_COUNT; }

// Saved pose of a body for interpolation: its position and the columns of its rotation.
void Phys_BodyGrabSnapshot(dxBody *body);
// The pair callback of the spaces; data points at {context, worldIndex}.
struct PhysCollideData {
  int context;
  int worldIndex;
};
void Phys_NearCallback(void *data, dxGeom *geom1, dxGeom *geom2);
// The sound alias index (sound class x 29 + surface type) an impact would play, or -1 when the
// contacts close too slowly; nothing is played on this server.
int Phys_PlayCollisionSound(dxBody *body, int soundClass, const PhysContactBuffer *contacts);
void Phys_DoBodyOncePerRun(int worldIndex, dxBody *body);
void dxPostProcessIslands(int worldIndex);
