// The core's static storage, its worlds and its bodies: creation into the fixed world slots and the
// body pool, settings, body state and forces. Joints are in phys_joint.cpp, the step in
// phys_island.cpp.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/common_helpers.h"
#include "core/sys_thread.h"
#include "physics/phys_core.h"

OdeGlob odeGlob;

namespace {
constexpr int PHYS_MESSAGE_BAD_ARGUMENT = 2;

// Default settings of a fresh world.
constexpr float WORLD_DEFAULT_ERP = 0.2f;
constexpr float WORLD_DEFAULT_CFM = 1e-5f;
constexpr int WORLD_DEFAULT_ITERATIONS = 20;
constexpr float WORLD_DEFAULT_OVER_RELAXATION = 1.3f;
constexpr uint32_t WORLD_DEFAULT_SEED = 0x89abcdefu;
constexpr float WORLD_DEFAULT_THRESHOLD = 1e-6f;
constexpr int WORLD_DEFAULT_IDLE_STEPS = 10;

bool Phys_Finite3(float x, float y, float z) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

// Stores a vector only when it is finite; false when refused.
bool Phys_StoreFinite3(float *dst, float x, float y, float z) {
  if (!Phys_Finite3(x, y, z))
    return false;
  dst[0] = x;
  dst[1] = y;
  dst[2] = z;
  return true;
}

bool Phys_IsWorldSlot(const dxWorld *w) {
  for (const dxWorldSlot &slot : odeGlob.worlds) {
    if (&slot.world == w)
      return true;
  }
  return false;
}

void Phys_BodyGeomsMoved(dxBody *b) {
  for (dxGeom *g = b->geom; g; g = dGeomGetBodyNext(g))
    dGeomMoved(g);
}
}  // namespace

void ODE_Init() {
  CriticalSectionLock lock(CRITSECT_PHYSICS);
  Pool_Init(odeGlob.bodies, &odeGlob.bodyPool, sizeof(dxBody), PHYS_BODY_POOL_SIZE);
  // The geom pool is set up by the geom code beside it.
}

// Nothing in the core allocates; this frees a C heap block handed over by a caller.
void dFree(void *ptr, int size) {
  (void)size;
  free(ptr);
}

dxJointGroup *dGetContactJointGroup(int worldIndex) {
  if (worldIndex < 0 || worldIndex >= PHYS_WORLD_COUNT)
    return nullptr;
  dxJointGroup *group = &odeGlob.contactJointGroup[worldIndex];
  group->count = 0;
  return group;
}

dxWorld *dWorldCreate(int index) {
  if (index < 0 || index >= PHYS_WORLD_COUNT)
    return nullptr;
  dxWorld *w = &odeGlob.worlds[index].world;
  memset(w, 0, sizeof(*w));
  w->global_erp = WORLD_DEFAULT_ERP;
  w->global_cfm = WORLD_DEFAULT_CFM;
  w->qs_num_iterations = WORLD_DEFAULT_ITERATIONS;
  w->qs_w = WORLD_DEFAULT_OVER_RELAXATION;
  w->random_seed = WORLD_DEFAULT_SEED;
  w->max_vel = dInfinity;
  w->min_depth = 0.0f;
  w->adis_linear_threshold = WORLD_DEFAULT_THRESHOLD;
  w->adis_angular_threshold = WORLD_DEFAULT_THRESHOLD;
  w->adis_idle_time = 0.0f;
  w->adis_idle_steps = WORLD_DEFAULT_IDLE_STEPS;
  w->adis_flag = 0;
  return w;
}

void dWorldDestroy(dxWorld *w) {
  {
    CriticalSectionLock lock(CRITSECT_PHYSICS);
    for (dxBody *b = w->firstbody; b;) {
      dxBody *next = b->next;
      Pool_Free(b, &odeGlob.bodyPool);
      b = next;
    }
  }
  for (dxJoint *j = w->firstjoint; j; j = j->next) {
    if (!(j->flags & JOINT_FLAG_IN_GROUP))
      continue;
    j->world = nullptr;
    j->node[0].body = nullptr;
    j->node[0].next = nullptr;
    j->node[1].body = nullptr;
    j->node[1].next = nullptr;
    dMessage(0, "warning: destroying world containing grouped joints");
  }
}

void dWorldSetGravity(dxWorld *w, float x, float y, float z) {
  w->gravity[0] = x;
  w->gravity[1] = y;
  w->gravity[2] = z;
}
void dWorldSetERP(dxWorld *w, float erp) { w->global_erp = erp; }
void dWorldSetCFM(dxWorld *w, float cfm) { w->global_cfm = cfm; }
void dWorldSetQuickStepNumIterations(dxWorld *w, int num) { w->qs_num_iterations = num; }
void dWorldSetContactMaxCorrectingVel(dxWorld *w, float vel) { w->max_vel = vel; }
void dWorldSetContactSurfaceLayer(dxWorld *w, float depth) { w->min_depth = depth; }
void dWorldSetAutoDisableLinearThreshold(dxWorld *w, float t) { w->adis_linear_threshold = t * t; }
void dWorldSetAutoDisableAngularThreshold(dxWorld *w, float t) { w->adis_angular_threshold = t * t; }
void dWorldSetAutoDisableTime(dxWorld *w, float seconds) { w->adis_idle_time = seconds; }
void dWorldSetAutoDisableSteps(dxWorld *w, int steps) { w->adis_idle_steps = steps; }
void dWorldSetAutoDisableFlag(dxWorld *w, int flag) { w->adis_flag = flag ? 1 : 0; }
int ODE_WorldGetBodyCount(dxWorld *w) { return w->nb; }

dxBody *dBodyCreate(dxWorld *w) {
  // A body only joins one of the static world slots; anything else is refused before a record
  // leaves the pool.
  if (!Phys_IsWorldSlot(w))
    return nullptr;
  dxBody *b;
  {
    CriticalSectionLock lock(CRITSECT_PHYSICS);
    b = static_cast<dxBody *>(Pool_Alloc(&odeGlob.bodyPool));
  }
  if (!b)
    return nullptr;
  memset(b, 0, sizeof(*b));
  b->world = w;
  b->mass.mass = 1.0f;
  b->mass.I[0] = b->mass.I[5] = b->mass.I[10] = 1.0f;
  dRSetIdentity(b->invI);
  b->invMass = 1.0f;
  b->q[0] = 1.0f;
  dRSetIdentity(b->R);
  b->next = w->firstbody;
  if (b->next)
    b->next->tome = &b->next;
  b->tome = &w->firstbody;
  w->firstbody = b;
  ++w->nb;
  b->adis_linear_threshold = w->adis_linear_threshold;
  b->adis_angular_threshold = w->adis_angular_threshold;
  b->adis_idle_time = w->adis_idle_time;
  b->adis_idle_steps = w->adis_idle_steps;
  if (w->adis_flag)
    b->flags |= BODY_FLAG_AUTO_DISABLE;
  b->adis_timeleft = b->adis_idle_time;
  b->adis_stepsleft = b->adis_idle_steps;
  return b;
}

// Removes node n (belonging to joint j, naming the body at the other end) from body b's list.
static void Phys_RemoveNodeFromBody(dxBody *b, dxJointNode *n) {
  if (!b)
    return;
  for (dxJointNode **link = &b->firstjoint; *link; link = &(*link)->next) {
    if (*link == n) {
      *link = n->next;
      n->next = nullptr;
      return;
    }
  }
}

void dBodyDestroy(dxBody *b) {
  // ODE_GeomDestruct unlinks the geom from its body, so the head advances each time.
  while (b->geom) {
    dxGeom *g = b->geom;
    ODE_GeomDestruct(g);
    if (b->geom == g)
      b->geom = dGeomGetBodyNext(g);
  }
  while (b->firstjoint) {
    dxJointNode *n = b->firstjoint;
    dxJoint *j = n->joint;
    b->firstjoint = n->next;
    // n names the other body and sits in this body's list; the other body's list holds the node
    // that names this body.
    dxJointNode *mine = (n == &j->node[0]) ? &j->node[1] : &j->node[0];
    Phys_RemoveNodeFromBody(n->body, mine);
    j->node[0].body = nullptr;
    j->node[0].next = nullptr;
    j->node[1].body = nullptr;
    j->node[1].next = nullptr;
  }
  dxWorld *w = b->world;
  if (b->tome) {
    *b->tome = b->next;
    if (b->next)
      b->next->tome = b->tome;
  }
  if (w && w->nb > 0)
    --w->nb;
  b->world = nullptr;
  b->tome = nullptr;
  b->next = nullptr;
  CriticalSectionLock lock(CRITSECT_PHYSICS);
  Pool_Free(b, &odeGlob.bodyPool);
}

void dBodyEnable(dxBody *b) {
  b->flags &= ~BODY_FLAG_DISABLED;
  b->adis_stepsleft = b->adis_idle_steps;
  b->adis_timeleft = b->adis_idle_time;
}
void dBodyDisable(dxBody *b) { b->flags |= BODY_FLAG_DISABLED; }
int dBodyIsEnabled(const dxBody *b) { return (b->flags & BODY_FLAG_DISABLED) ? 0 : 1; }

// Non-finite state would spread through every joint and contact of the island: the setters keep
// the body's previous value instead.
void dBodySetPosition(dxBody *b, float x, float y, float z) {
  if (Phys_StoreFinite3(b->pos, x, y, z))
    Phys_BodyGeomsMoved(b);
}

void dBodySetRotation(dxBody *b, const float *R) {
  for (int i = 0; i < 12; ++i) {
    if ((i & 3) != 3 && !std::isfinite(R[i]))
      return;
  }
  float q[4];
  dQfromR(q, R);
  dNormalize4(q);
  if (!std::isfinite(q[0] + q[1] + q[2] + q[3]))
    return;
  memcpy(b->q, q, sizeof(q));
  dRfromQ(b->R, b->q);
  Phys_BodyGeomsMoved(b);
}

void dBodySetQuaternion(dxBody *b, const float *q) {
  float n[4] = {q[0], q[1], q[2], q[3]};
  if (!std::isfinite(n[0] + n[1] + n[2] + n[3]))
    return;
  dNormalize4(n);
  memcpy(b->q, n, sizeof(n));
  dRfromQ(b->R, b->q);
  Phys_BodyGeomsMoved(b);
}

void dBodySetLinearVel(dxBody *b, float x, float y, float z) {
  Phys_StoreFinite3(b->lvel, x, y, z);
}

void dBodySetAngularVel(dxBody *b, float x, float y, float z) {
  Phys_StoreFinite3(b->avel, x, y, z);
}

const float *dBodyGetPosition(const dxBody *b) { return b->pos; }
const float *dBodyGetRotation(const dxBody *b) { return b->R; }
const float *dBodyGetQuaternion(const dxBody *b) { return b->q; }
const float *dBodyGetLinearVel(const dxBody *b) { return b->lvel; }
const float *dBodyGetAngularVel(const dxBody *b) { return b->avel; }
void *dBodyGetData(const dxBody *b) { return b->userdata; }
void dBodySetData(dxBody *b, void *data) { b->userdata = data; }

void dBodySetMass(dxBody *b, const dxBodyMass *mass) {
  // A mass that is not a positive finite number would make 1 / mass meaningless; it is refused.
  if (!(mass->mass > 0.0f) || !std::isfinite(mass->mass))
    return;
  memcpy(&b->mass, mass, sizeof(*mass));
  if (!dInvertPDMatrix3(b->mass.I, b->invI)) {
    dMessage(PHYS_MESSAGE_BAD_ARGUMENT, "inertia must be positive definite in %s()", "dBodySetMass");
    dRSetIdentity(b->invI);
  }
  b->invMass = 1.0f / b->mass.mass;
}

void dBodyGetMass(const dxBody *b, dxBodyMass *mass) { memcpy(mass, &b->mass, sizeof(*mass)); }

void dBodySetFiniteRotationMode(dxBody *b, int mode) {
  if (mode)
    b->flags |= BODY_FLAG_FINITE_ROTATION;
  else
    b->flags &= ~BODY_FLAG_FINITE_ROTATION;
}

static void Phys_Accumulate(float *acc, float x, float y, float z) {
  if (!Phys_Finite3(x, y, z))
    return;
  acc[0] += x;
  acc[1] += y;
  acc[2] += z;
}

void dBodyAddForce(dxBody *b, float fx, float fy, float fz) { Phys_Accumulate(b->facc, fx, fy, fz); }
void dBodyAddTorque(dxBody *b, float fx, float fy, float fz) { Phys_Accumulate(b->tacc, fx, fy, fz); }

void dBodyAddForceAtPos(dxBody *b, float fx, float fy, float fz, float px, float py, float pz) {
  if (!Phys_Finite3(fx, fy, fz) || !Phys_Finite3(px, py, pz))
    return;
  const float f[3] = {fx, fy, fz};
  const float r[3] = {px - b->pos[0], py - b->pos[1], pz - b->pos[2]};
  float t[3];
  dCROSS(t, r, f);
  for (int i = 0; i < 3; ++i) {
    b->facc[i] += f[i];
    b->tacc[i] += t[i];
  }
}

void dBodyGetPointVel(const dxBody *b, float px, float py, float pz, float *out) {
  const float r[3] = {px - b->pos[0], py - b->pos[1], pz - b->pos[2]};
  float t[3];
  dCROSS(t, b->avel, r);
  for (int i = 0; i < 3; ++i)
    out[i] = b->lvel[i] + t[i];
}

int dAreConnectedExcluding(const dxBody *b1, const dxBody *b2, int jointType) {
  for (const dxJointNode *n = b1->firstjoint; n; n = n->next) {
    if (n->joint->type != jointType && n->body == b2)
      return 1;
  }
  return 0;
}
