// The physics system: three worlds, their cvars and commands, stepping a world to a game time with
// an adaptive step length, the collision passes of each step, contact surfaces, impact sounds, drag
// and the once-per-run sweep that pulls tunnelling bodies back.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "collision/collision.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_thread.h"
#include "physics/phys_system.h"

// Advances three separate physics worlds to a requested game time and keeps the poses needed to
// interpolate between runs. Phys_RunToTime saves the body poses, splits the time into steps and
// finally sweeps awake bodies against the world. A step applies the cvars, turns overlapping geoms
// into contact joints through Phys_NearCallback, solves, and then lets dxPostProcessIslands drop
// those joints, apply drag and choose the next minimum step. The state lives in physGlob,
// physContactWorlds and the step arrays, and Phys_Init must have run before any stepping.
PhysGlob physGlob;
// The shortest step each world may currently take. dxPostProcessIslands moves it between the two
// limits below as the number of awake bodies changes.
int g_phys_msecStep[PHYS_WORLD_COUNT] = {17, 17, 17};
int g_phys_minMsecStep[PHYS_WORLD_COUNT] = {17, 17, 17};
// World 2 has a much lower ceiling than the others, so it keeps finer steps under load and after a
// hitch.
int g_phys_maxMsecStep[PHYS_WORLD_COUNT] = {67, 67, 34};

cvar_record_t *phys_bulletUpBias;
cvar_record_t *phys_bulletSpinScale;
cvar_record_t *phys_autoDisableLinear;
cvar_record_t *phys_autoDisableAngular;
cvar_record_t *phys_autoDisableTime;
cvar_record_t *phys_joint_cfm;
cvar_record_t *phys_joint_stop_cfm;
cvar_record_t *phys_joint_stop_erp;
cvar_record_t *phys_minImpactMomentum;

namespace {

constexpr conChannel_t CON_CHANNEL_PHYSICS = 20;
// The most contacts requested from dCollide for one pair of geoms; Phys_NearCallback thins them
// out afterwards.
constexpr int PHYS_CONTACT_ROOM = 128;
// Up to this many awake bodies the step stays at its minimum. It then grows linearly over
// PHYS_ADAPT_SPAN more bodies, reaching the maximum at 50.
constexpr int PHYS_ADAPT_FIRST_BODY = 32;
constexpr float PHYS_ADAPT_SPAN = 18.0f;
// Added as a fraction of the spin once per step, so 99% of the angular velocity remains whatever
// the step length.
constexpr float PHYS_RAGDOLL_ANGULAR_DAMPING = -0.01f;
constexpr int PHYS_SWEEP_CONTENTS = 0x2806c91;
constexpr float PHYS_THIN_SWEEP = 0.001f;
constexpr float PHYS_SWEEP_SCALE = 0.2f;
constexpr float PHYS_SWEEP_CUBE_LIMIT = 0.8f;
constexpr float PHYS_BOUNCE_VELOCITY = 0.1f;
constexpr int PHYS_FLAG_NO_MEANING = 0x1000;

// Set as the last act of Phys_Init and cleared at the end of Phys_Shutdown; stepping and jitter
// regions do nothing while it is false.
bool physInited;

cvar_record_t *phys_cfm;
cvar_record_t *phys_erp;
cvar_record_t *phys_mcv;
cvar_record_t *phys_mcv_ragdoll;
cvar_record_t *phys_csl;
cvar_record_t *phys_gravity;
cvar_record_t *phys_dumpcontacts;
cvar_record_t *phys_qsi;
cvar_record_t *phys_drawAwake;
cvar_record_t *phys_drawAwakeTooLong;
cvar_record_t *phys_drawDebugInfo;
cvar_record_t *phys_visibleTris;
cvar_record_t *phys_reorderConst;
cvar_record_t *phys_interBodyCollision;
cvar_record_t *phys_contact_cfm_ragdoll;
cvar_record_t *phys_contact_erp_ragdoll;
cvar_record_t *phys_frictionScale;
cvar_record_t *phys_dragLinear;
cvar_record_t *phys_dragAngular;
cvar_record_t *phys_gravityChangeWakeupRadius;

void Phys_RegisterCvars() {
  phys_cfm = Cvar_RegisterFloat("phys_cfm", 0.0001f, 0.0f, 1.0f, 0, "Physics constraint force mixing magic parameter.");
  phys_erp = Cvar_RegisterFloat("phys_erp", 0.8f, 0.0f, 1.0f, 0, "Physics error reduction magic parameter.");
  phys_mcv = Cvar_RegisterFloat("phys_mcv", 20.0f, -FLT_MAX, FLT_MAX, 0,
                                "Physics maximum correcting velocity magic parameter.");
  phys_mcv_ragdoll = Cvar_RegisterFloat("phys_mcv_ragdoll", 1000.0f, -FLT_MAX, FLT_MAX, 0,
                                        "Physics maximum correcting velocity magic parameter (for ragdoll).");
  phys_csl = Cvar_RegisterFloat("phys_csl", 1.0f, -FLT_MAX, FLT_MAX, 0,
                                "Physics contact surface level magic parameter.");
  // The value is negative for a downward pull. Phys_RunStep flips the sign and multiplies by
  // gravityDirection, so changing only one of the two conventions would turn gravity upside down.
  phys_gravity = Cvar_RegisterFloat("phys_gravity", -800.0f, -FLT_MAX, FLT_MAX, 0, "Physics gravity in units/sec^2.");
  phys_bulletUpBias = Cvar_RegisterFloat("phys_bulletUpBias", 0.5f, 0.0f, 2.0f, 0,
                                         "Up Bias for the direction of the bullet impact.");
  phys_bulletSpinScale =
      Cvar_RegisterFloat("phys_bulletSpinScale", 3.0f, -1.0f, 100.0f, PHYS_FLAG_NO_MEANING,
                         "Scale of the effective offset from the center of mass for the bullet impacts.");
  phys_dumpcontacts =
      Cvar_RegisterBool("phys_dumpcontacts", 0, 0, "Set to true to dump all constraints in next physics frame.");
  // The lower bound of 1 keeps the solver from being asked for zero iterations.
  phys_qsi = Cvar_RegisterInt("phys_qsi", 15, 1, 2147483647, 0, "Number of iterations that QuickStep performs per step.");
  phys_drawcontacts = Cvar_RegisterBool("phys_drawcontacts", 0, 0, "Debug draw contact points");
  phys_drawCollisionWorld =
      Cvar_RegisterBool("phys_drawCollisionWorld", 0, 0, "Debug draw collision brushes and terrain triangles");
  phys_drawCollisionObj =
      Cvar_RegisterBool("phys_drawCollisionObj", 0, 0, "Debug draw collision geometry for each physics object");
  phys_drawAwake = Cvar_RegisterBool("phys_drawAwake", 0, 0, "Debug draw a box indicating which bodies are disabled");
  phys_drawAwakeTooLong = Cvar_RegisterBool(
      "phys_drawAwakeTooLong", 0, 0, "Draw an indicator showing where the objects are that have been awake too long.");
  phys_drawDebugInfo = Cvar_RegisterBool("phys_drawDebugInfo", 0, 0, "Print info about the physics objects");
  phys_visibleTris = Cvar_RegisterBool("phys_visibleTris", 0, 0, "Visible triangles are used for collision");
  phys_reorderConst = Cvar_RegisterBool("phys_reorderConst", 1, 0, "ODE solver reorder constraints");
  phys_noIslands = Cvar_RegisterBool(
      "phys_noIslands", 0, 0, "Make all contacts joints between an object and the world: no object-object contacts");
  // Off by default, in which case Phys_RunStep skips the pass over the space and bodies meet only
  // the world geom, apart from whatever a collision callback adds.
  phys_interBodyCollision =
      Cvar_RegisterBool("phys_interBodyCollision", 0, 0, "Disable to turn off all inter-body collisions");
  phys_collUseEntities =
      Cvar_RegisterBool("phys_collUseEntities", 0, 0, "Disable to turn off testing for collision against entities");
  phys_autoDisableLinear = Cvar_RegisterFloat("phys_autoDisableLinear", 20.0f, 0.0f, FLT_MAX, 0,
                                              "A body must have linear velocity less than this to be considered idle.");
  phys_autoDisableAngular = Cvar_RegisterFloat(
      "phys_autoDisableAngular", 1.0f, 0.0f, FLT_MAX, 0,
      "A body must have angular velocity less than this to be considered idle.");
  phys_autoDisableTime = Cvar_RegisterFloat("phys_autoDisableTime", 0.9f, 0.0f, FLT_MAX, 0,
                                            "The amount of time a body must be idle for it to go to sleep.");
  phys_contact_cfm = Cvar_RegisterFloat("phys_contact_cfm", 0.00001f, 0.0f, 1.0f, 0,
                                        "Physics constraint force mixing magic parameter for contacts.");
  phys_contact_erp = Cvar_RegisterFloat("phys_contact_erp", 0.8f, 0.0f, 1.0f, 0,
                                        "Physics error reduction magic parameter for contacts.");
  phys_contact_cfm_ragdoll = Cvar_RegisterFloat("phys_contact_cfm_ragdoll", 0.001f, 0.0f, 1.0f, 0,
                                                "Physics constraint force mixing magic parameter for contacts.");
  phys_contact_erp_ragdoll = Cvar_RegisterFloat("phys_contact_erp_ragdoll", 0.3f, 0.0f, 1.0f, 0,
                                                "Physics error reduction magic parameter for contacts.");
  phys_joint_cfm = Cvar_RegisterFloat("phys_joint_cfm", 0.0001f, 0.0f, 1.0f, 0,
                                      "Physics constraint force mixing magic parameter for joints.");
  phys_joint_stop_cfm = Cvar_RegisterFloat("phys_joint_stop_cfm", 0.0001f, 0.0f, 1.0f, 0,
                                           "Physics constraint force mixing magic parameter for joints at their limits.");
  phys_joint_stop_erp = Cvar_RegisterFloat("phys_joint_stop_erp", 0.8f, 0.0f, 1.0f, 0,
                                           "Physics error reduction magic parameter for joints at their limits.");
  phys_frictionScale = Cvar_RegisterFloat("phys_frictionScale", 1.0f, 0.0f, FLT_MAX, 0,
                                          "Scales the amount of physics friction globally.");
  phys_dragLinear = Cvar_RegisterFloat("phys_dragLinear", 0.03f, 0.0f, FLT_MAX, 0,
                                       "The amount of linear drag, applied globally");
  phys_dragAngular = Cvar_RegisterFloat("phys_dragAngular", 0.5f, 0.0f, FLT_MAX, 0,
                                        "The amount of angular drag, applied globally");
  phys_minImpactMomentum = Cvar_RegisterFloat("phys_minImpactMomentum", 250.0f, 0.0f, FLT_MAX, 0,
                                              "The minimum momentum required to trigger impact sounds");
  phys_jitterMaxMass = Cvar_RegisterFloat("phys_jitterMaxMass", 200.0f, 0.1f, FLT_MAX, 0,
                                          "Maximum mass to jitter - jitter will fall off up to this mass");
  phys_gravityChangeWakeupRadius = Cvar_RegisterFloat(
      "phys_gravityChangeWakeupRadius", 120.0f, 0.0f, FLT_MAX, PHYS_FLAG_NO_MEANING,
      "The radius around the player within which objects get awakened when gravity changes");
  phys_narrowObjMaxLength = Cvar_RegisterFloat(
      "phys_narrowObjMaxLength", 4.0f, 0.0f, FLT_MAX, 0,
      "If a geom has a dimension less than this, then extra work will be done to prevent it from falling into cracks "
      "(like between the wall and the floor)");
}

float CvarF(const cvar_record_t *cvar) { return Phys_CvarFloat(cvar); }

// Acts on world 0 only. Geoms are disabled along with the bodies because the collision passes skip
// disabled geoms, so a stopped body gets no new contacts from them.
void Phys_Stop_f() {
  for (dxBody *b = physGlob.world[0] ? physGlob.world[0]->firstbody : nullptr; b; b = b->next) {
    dBodyDisable(b);
    for (dxGeom *g = ODE_BodyGetFirstGeom(b); g; g = dGeomGetBodyNext(g)) dGeomDisable(g);
  }
}

// Restores the geoms alone. The bodies stay disabled until something else enables them.
void Phys_Go_f() {
  for (dxBody *b = physGlob.world[0] ? physGlob.world[0]->firstbody : nullptr; b; b = b->next) {
    for (dxGeom *g = ODE_BodyGetFirstGeom(b); g; g = dGeomGetBodyNext(g)) dGeomEnable(g);
  }
}

// Runs before every step, so a changed cvar takes effect at the next step without recreating the
// world.
void Phys_SetWorldParams(int worldIndex) {
  dxWorld *w = physGlob.world[worldIndex];
  dWorldSetCFM(w, CvarF(phys_cfm));
  dWorldSetERP(w, CvarF(phys_erp));
  // World 2 takes the ragdoll variant here, as it does for contact softness in Phys_NearCallback.
  dWorldSetContactMaxCorrectingVel(w, CvarF(worldIndex == 2 ? phys_mcv_ragdoll : phys_mcv));
  dWorldSetContactSurfaceLayer(w, CvarF(phys_csl));
  dWorldSetQuickStepNumIterations(w, phys_qsi ? phys_qsi->current.integer : 15);
  dWorldSetAutoDisableLinearThreshold(w, CvarF(phys_autoDisableLinear));
  dWorldSetAutoDisableAngularThreshold(w, CvarF(phys_autoDisableAngular));
  dWorldSetAutoDisableTime(w, CvarF(phys_autoDisableTime));
}

// Enables one world geom and disables the other. The visible-triangle geom may be null, while
// worldGeom must exist by the first step.
void Phys_ChooseWorldGeom() {
  const bool visible = Phys_CvarOn(phys_visibleTris);
  if (physGlob.visibleTrisWorldGeom) {
    if (visible) dGeomEnable(physGlob.visibleTrisWorldGeom);
    else dGeomDisable(physGlob.visibleTrisWorldGeom);
  }
  if (visible) dGeomDisable(physGlob.worldGeom);
  else dGeomEnable(physGlob.worldGeom);
}

void Phys_RunStep(int context, int worldIndex, int stepMs) {
  dxWorld *w = physGlob.world[worldIndex];
  const float seconds = static_cast<float>(stepMs) * 0.001f;
  w->step_length = seconds;
  // The cvar is a one-shot trigger: it resets itself here, while phys_dumpContacts stays set until
  // this step has been solved.
  if (Phys_CvarOn(phys_dumpcontacts)) {
    phys_dumpContacts = true;
    Cvar_SetBool(phys_dumpcontacts, 0);
  }
  Phys_SetWorldParams(worldIndex);
  Phys_ChooseWorldGeom();
  // With the default of -800 this gives 800, and the initial direction (0, 0, -1) turns it into
  // (0, 0, -800).
  const float g = -CvarF(phys_gravity);
  dWorldSetGravity(w, g * physGlob.gravityDirection[0], g * physGlob.gravityDirection[1],
                   g * physGlob.gravityDirection[2]);
  // Passes on the world's current minimum step, which can be shorter than the stepMs being
  // simulated.
  physContactWorlds[worldIndex].msecStep = g_phys_msecStep[worldIndex];
  PhysCollideData data = {context, worldIndex};
  if (Phys_CvarOn(phys_interBodyCollision)) dSpaceCollide(physGlob.space[worldIndex], &data, Phys_NearCallback);
  // Runs after the body pairs and before the world pass, so contacts it creates still reach the
  // solver in this step.
  if (physGlob.worldRecord[worldIndex].collisionCallback) physGlob.worldRecord[worldIndex].collisionCallback();
  // The world geom goes straight to the near callback for each awake member, with no box test. All
  // contact joints must exist before dWorldQuickStep, which solves them.
  ODE_CollideSimpleSpaceWithGeomNoAABBTest(physGlob.space[worldIndex], physGlob.worldGeom, &data, Phys_NearCallback);
  dWorldQuickStep(w, seconds);
  phys_dumpContacts = false;
  // The clock advances by the step actually taken, which may carry it past the requested time.
  physGlob.worldRecord[worldIndex].currentTime += stepMs;
  dxPostProcessIslands(worldIndex);
}

// Tells how far the target lies between the two clocks: previous 100, current 134 and target 117
// give 17 / 34 = 0.5. Equal clocks would divide by zero, so they yield 1, the current pose.
float Phys_Fraction(const PhysWorldRecord &r, int target) {
  if (r.currentTime > r.previousTime) {
    return static_cast<float>(target - r.previousTime) / static_cast<float>(r.currentTime - r.previousTime);
  }
  return 1.0f;
}

// 1 / sqrt(x) by the bit-level first guess and one Newton step, as the sweep has always measured
// its length.
float Phys_FastInvSqrt(float x) {
  int32_t bits;
  memcpy(&bits, &x, sizeof(bits));
  // Shifting the bits right halves the exponent, and subtracting from the constant negates it,
  // which approximates the inverse root. For x = 0 the result is large but finite, so multiplying
  // it by a zero squared length still gives a distance of 0.
  bits = 0x5f3759df - (bits >> 1);
  float y;
  memcpy(&y, &bits, sizeof(y));
  return y * (1.5f - 0.5f * x * y * y);
}

}  // namespace

bool Phys_IsInitialised() { return physInited; }

void Phys_Init() {
  if (physInited) return;
  // Starts all pointers at null and all clocks at zero, so nothing may be stored in physGlob
  // before this call.
  memset(&physGlob, 0, sizeof(physGlob));
  {
    // The object pool is set up under the physics critical section.
    CriticalSectionLock lock(CRITSECT_PHYSICS);
    Pool_Init(physGlob.objBuf, &physGlob.objPool, sizeof(PhysObject), PHYS_OBJECT_POOL_SIZE);
  }
  ODE_Init();
  Phys_InitGeomPool();
  for (int i = 0; i < PHYS_WORLD_COUNT; ++i) {
    physGlob.world[i] = dWorldCreate(i);
    physGlob.worldRecord[i].previousTime = physGlob.worldRecord[i].currentTime = 0;
    physGlob.space[i] = dGetSimpleSpace(i);
    physGlob.contactGroup[i] = dGetContactJointGroup(i);
    dWorldSetAutoDisableFlag(physGlob.world[i], 1);
    // Zero required steps leaves the idle time, set from phys_autoDisableTime before each step, to
    // decide when a body falls asleep.
    dWorldSetAutoDisableSteps(physGlob.world[i], 0);
    physGlob.worldRecord[i].collisionCallback = nullptr;
    physContactWorlds[i] = PhysContactWorld{};
    physContactWorlds[i].world = physGlob.world[i];
    physContactWorlds[i].contactGroup = physGlob.contactGroup[i];
    // Each world starts at its shortest step, whatever load the last session ended with.
    g_phys_msecStep[i] = g_phys_minMsecStep[i];
    physContactWorlds[i].msecStep = g_phys_msecStep[i];
  }
  phys_dumpContacts = false;
  Phys_RegisterCvars();
  Cmd_AddCommand("phys_stop", Phys_Stop_f);
  Cmd_AddCommand("phys_go", Phys_Go_f);
  Phys_InitBrushmodelGeomClass();
  Phys_InitBrushGeomClass();
  Phys_InitCylinderGeomClass();
  Phys_InitCapsuleGeomClass();
  Phys_InitWorldCollision();
  // Fetched only after Phys_InitWorldCollision has run.
  physGlob.worldGeom = Phys_GetWorldGeom();
  Phys_InitJoints();
  physGlob.gravityDirection[0] = 0.0f;
  physGlob.gravityDirection[1] = 0.0f;
  // Gravity starts out pointing down the z axis. This is a direction; the strength comes from
  // phys_gravity.
  physGlob.gravityDirection[2] = -1.0f;
  physInited = true;
}

void Phys_Shutdown() {
  if (!physInited) return;
  Cmd_RemoveCommand("phys_stop");
  Cmd_RemoveCommand("phys_go");
  // Within a world the contact joints go first, then the space with its geoms, then the world
  // itself, so joints and geoms are gone before the world they refer to. dCloseODE has to wait
  // until all three worlds are done.
  for (int i = 0; i < PHYS_WORLD_COUNT; ++i) {
    if (physGlob.contactGroup[i]) dJointGroupDestroy(physGlob.contactGroup[i]);
    physGlob.contactGroup[i] = nullptr;
    if (physGlob.space[i]) dSpaceDestroy(physGlob.space[i]);
    physGlob.space[i] = nullptr;
    if (physGlob.world[i]) dWorldDestroy(physGlob.world[i]);
    physGlob.world[i] = nullptr;
    physContactWorlds[i] = PhysContactWorld{};
  }
  dCloseODE();
  physInited = false;
}

// These four getters index directly, so the caller must pass a valid world number.
int Phys_WorldPreviousTime(int worldIndex) { return physGlob.worldRecord[worldIndex].previousTime; }
int Phys_WorldCurrentTime(int worldIndex) { return physGlob.worldRecord[worldIndex].currentTime; }
// The weight for blending from the saved pose (0) to the current pose (1), as set by the last
// Phys_RunToTime.
float Phys_WorldFraction(int worldIndex) { return physGlob.worldRecord[worldIndex].fraction; }
int Phys_WorldStepMsec(int worldIndex) { return g_phys_msecStep[worldIndex]; }

// An invalid world is ignored. Passing null removes the callback, which otherwise runs once in
// each step.
void Phys_SetCollisionCallback(int worldIndex, PhysCollisionCallback callback) {
  if (!Phys_ValidWorld(worldIndex)) return;
  physGlob.worldRecord[worldIndex].collisionCallback = callback;
}

void Phys_BodyGrabSnapshot(dxBody *body) {
  PhysObject *obj = Phys_GetObject(body);
  if (!obj) return;
  const float *p = dBodyGetPosition(body);
  const float *R = dBodyGetRotation(body);
  for (int k = 0; k < 3; ++k) {
    obj->savedPosition[k] = p[k];
    // The rotation is stored in rows of four floats, so this reads column k: savedAxis[k] becomes
    // the body's local axis k in world space. For k = 1 and r = 2 the element is R[9].
    for (int r = 0; r < 3; ++r) obj->savedAxis[k][r] = R[r * 4 + k];
  }
}

void Phys_RunToTime(int context, int worldIndex, int targetTimeMs) {
  if (!physInited || !Phys_ValidWorld(worldIndex)) return;
  PhysWorldRecord &r = physGlob.worldRecord[worldIndex];
  // Time went back beyond the saved poses. Both clocks jump to the target without simulating, and
  // the bodies stay where they are.
  if (r.previousTime > targetTimeMs) {
    r.previousTime = r.currentTime = targetTimeMs;
    r.fraction = 1.0f;
    return;
  }
  // The world has already been simulated this far, usually because the last step overshot, so only
  // the blend weight changes.
  if (targetTimeMs <= r.currentTime) {
    r.fraction = Phys_Fraction(r, targetTimeMs);
    return;
  }
  // The end of the last run becomes the start of this one. Clock and poses must be saved together
  // before the first step, since both interpolation and the tunnelling sweep start from them.
  r.previousTime = r.currentTime;
  for (dxBody *b = physGlob.world[worldIndex]->firstbody; b; b = b->next) Phys_BodyGrabSnapshot(b);
  // Two steps cover the run, the first at most half of it; a run far ahead (after a hitch) goes in
  // steps no longer than the world's longest, never in one step long enough to tunnel or blow up.
  int divisor = 2;
  while (targetTimeMs > r.currentTime) {
    // Widened to 64 bits so that clocks far apart cannot overflow the subtraction.
    const int64_t remaining = static_cast<int64_t>(targetTimeMs) - r.currentTime;
    int64_t stepMs = remaining / divisor;
    // With a 17 ms minimum, a 100 ms run takes 50 and 50. A 20 ms run asks for 10, is raised to
    // 17, then takes another 17 for the last 3, ending at 34 with a fraction of 20 / 34. The
    // minimum is read anew each time because the step before may have changed it.
    if (stepMs < g_phys_msecStep[worldIndex]) stepMs = g_phys_msecStep[worldIndex];
    // A 1000 ms gap in a world with a 67 ms limit becomes fourteen steps of 67 and one of 62.
    if (stepMs > g_phys_maxMsecStep[worldIndex]) stepMs = g_phys_maxMsecStep[worldIndex];
    if (divisor > 1) --divisor;
    Phys_RunStep(context, worldIndex, static_cast<int>(stepMs));
  }
  // Done once after all steps, so the sweep covers the whole path from the saved position. Bodies
  // that are asleep by now are left out.
  for (dxBody *b = physGlob.world[worldIndex]->firstbody; b; b = b->next) {
    if (dBodyIsEnabled(b)) Phys_DoBodyOncePerRun(worldIndex, b);
  }
  r.fraction = Phys_Fraction(r, targetTimeMs);
}

void dxPostProcessIslands(int worldIndex) {
  dxWorld *w = physGlob.world[worldIndex];
  for (dxBody *b = w->firstbody; b; b = b->next) {
    if (!dBodyIsEnabled(b)) continue;
    // Forces and torques act for one step only; without this reset they would be applied again in
    // the next.
    for (int k = 0; k < 3; ++k) b->facc[k] = b->tacc[k] = 0.0f;
    // The solver has moved the bodies, so their geoms are marked for new boxes before the next
    // collision pass.
    for (dxGeom *g = ODE_BodyGetFirstGeom(b); g; g = dGeomGetBodyNext(g)) dGeomMoved(g);
  }
  // Contact joints live for a single step, and the next collision pass builds them afresh.
  dJointGroupEmpty(physGlob.contactGroup[worldIndex]);
  // Jitter regions expire here too: one added before a run of several steps is present only in the
  // first.
  physContactWorlds[worldIndex].jitterRegionCount = 0;
  const float dt = w->step_length;
  // With a 17 ms step the default angular drag keeps 1 - 0.017 * 0.5 = 0.9915 of the spin. The
  // floor at zero stops a large drag or a long step from reversing the motion.
  const float linear = fmaxf(1.0f - dt * CvarF(phys_dragLinear), 0.0f);
  const float angular = fmaxf(1.0f - dt * CvarF(phys_dragAngular), 0.0f);
  int awake = 0;
  for (dxBody *b = w->firstbody; b; b = b->next) {
    if (!dBodyIsEnabled(b)) continue;
    ++awake;
    const float *v = dBodyGetLinearVel(b);
    const float *a = dBodyGetAngularVel(b);
    // World 2 gets only the fixed angular damping; the drag cvars do not affect it and its linear
    // velocity is left alone.
    if (worldIndex == 2) {
      dBodySetAngularVel(b, a[0] + PHYS_RAGDOLL_ANGULAR_DAMPING * a[0], a[1] + PHYS_RAGDOLL_ANGULAR_DAMPING * a[1],
                         a[2] + PHYS_RAGDOLL_ANGULAR_DAMPING * a[2]);
    } else {
      dBodySetLinearVel(b, v[0] * linear, v[1] * linear, v[2] * linear);
      dBodySetAngularVel(b, a[0] * angular, a[1] * angular, a[2] * angular);
    }
  }
  // With 41 awake bodies x is 9 / 18 = 0.5, so a world ranging from 17 to 67 ms uses 17 + 25 = 42
  // ms next. Longer steps under load mean fewer solves for the same game time.
  float x = static_cast<float>(awake - PHYS_ADAPT_FIRST_BODY) / PHYS_ADAPT_SPAN;
  if (!(x > 0.0f)) x = 0.0f;
  if (x > 1.0f) x = 1.0f;
  const int span = g_phys_maxMsecStep[worldIndex] - g_phys_minMsecStep[worldIndex];
  g_phys_msecStep[worldIndex] = g_phys_minMsecStep[worldIndex] + static_cast<int>(x * static_cast<float>(span));
  physContactWorlds[worldIndex].msecStep = g_phys_msecStep[worldIndex];
}

// Traces a small box from the position saved at the start of the run to the present one and pulls
// the body back to the first hit. Bodies without an object or a geom skip the trace but still get
// the world bounds check.
void Phys_DoBodyOncePerRun(int worldIndex, dxBody *body) {
  (void)worldIndex;
  PhysObject *obj = Phys_GetObject(body);
  dxGeom *geom = ODE_BodyGetFirstGeom(body);
  if (obj && geom) {
    float mins[3] = {0, 0, 0}, maxs[3] = {0, 0, 0};
    // Only the body's first geom is measured, and maxs[0] serves below as its half size.
    ODE_GeomGetAAContainedBox(geom, mins, maxs);
    const float csl = CvarF(phys_csl);
    float boxMins[3], boxMaxs[3];
    bool thin = false;
    // The box must be smaller than the geom by a margin tied to the contact surface layer, since
    // resting bodies sit close to surfaces. With phys_csl at 1, a half size below 2 leaves no room
    // and an almost pointlike box is used.
    if (2.0f * csl > maxs[0]) {
      for (int k = 0; k < 3; ++k) {
        boxMins[k] = -PHYS_THIN_SWEEP;
        boxMaxs[k] = PHYS_THIN_SWEEP;
      }
      thin = true;
    } else {
      for (int k = 0; k < 3; ++k) {
        boxMins[k] = PHYS_SWEEP_SCALE * mins[k];
        boxMaxs[k] = PHYS_SWEEP_SCALE * maxs[k];
      }
      // Still at phys_csl 1, half sizes from 2 up to 2.5 get a cube instead: 2.3 gives 0.3, and
      // exactly 2 is raised to 0.001. Larger geoms use a fifth of their box, so 5 becomes 1.
      if (2.0f * csl > PHYS_SWEEP_CUBE_LIMIT * maxs[0]) {
        float v = maxs[0] - 2.0f * csl;
        if (v - PHYS_THIN_SWEEP < 0.0f) v = PHYS_THIN_SWEEP;
        for (int k = 0; k < 3; ++k) {
          boxMins[k] = -v;
          boxMaxs[k] = v;
        }
      }
    }
    const float *pos = dBodyGetPosition(body);
    // Exact comparison is intended: it asks whether the position is the very one saved.
    const bool still = pos[0] == obj->savedPosition[0] && pos[1] == obj->savedPosition[1] &&
                       pos[2] == obj->savedPosition[2];
    // A body that has not moved is traced again only while its state is 0 or 1; state 2 spares
    // resting bodies the work.
    if (!still || obj->contact.traceState == 0 || obj->contact.traceState == 1) {
      const float start[3] = {obj->savedPosition[0], obj->savedPosition[1], obj->savedPosition[2]};
      const float end[3] = {pos[0], pos[1], pos[2]};
      trace_t tr;
      CM_BoxTrace(&tr, start, end, boxMins, boxMaxs, 0, PHYS_SWEEP_CONTENTS);
      // State 1 means the trace began inside something solid. Such a hit says nothing about where
      // the path was blocked, so the body is not moved.
      obj->contact.traceState = tr.startsolid ? 1 : 2;
      if (tr.fraction < 1.0f && !tr.startsolid) {
        float fraction = tr.fraction;
        // The tiny box would put the body's centre on the surface, so the stop is drawn back by
        // half of maxs[0]. On a path of 10 with a hit at 0.6 and maxs[0] = 1, the fraction becomes
        // 0.6 - 0.05 = 0.55.
        if (thin) {
          const float d[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
          const float lengthSq = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
          const float distance = lengthSq * Phys_FastInvSqrt(lengthSq);
          // A path of no length cannot be divided by, and a pull-back longer than the path stops
          // at the start.
          fraction = distance > 0.0f ? fmaxf(fraction - 0.5f * maxs[0] / distance, 0.0f) : 0.0f;
        }
        dBodySetPosition(body, start[0] + (end[0] - start[0]) * fraction, start[1] + (end[1] - start[1]) * fraction,
                         start[2] + (end[2] - start[2]) * fraction);
        // The body was blocked almost at once, so its velocity is cleared; otherwise it would push
        // into the same obstacle in the next run.
        if (fraction < 0.001f) {
          dBodySetLinearVel(body, 0, 0, 0);
          dBodySetAngularVel(body, 0, 0, 0);
        }
      }
    }
  }
  vec3_t worldMins, worldMaxs;
  CM_ModelBounds(0, worldMins, worldMaxs);
  // Read again because the sweep may have moved the body.
  const float *pos = dBodyGetPosition(body);
  for (int k = 0; k < 3; ++k) {
    // Leaving the world's bounds on a single axis is enough to put the body to sleep, which ends
    // its simulation instead of letting it fall on without limit.
    if (pos[k] > worldMaxs[k] || pos[k] < worldMins[k]) {
      dBodyDisable(body);
      return;
    }
  }
}

// Called for each candidate pair of a step. It turns the touching points into contact joints,
// which last until dxPostProcessIslands empties the group.
void Phys_NearCallback(void *data, dxGeom *geom1, dxGeom *geom2) {
  const PhysCollideData *cd = static_cast<const PhysCollideData *>(data);
  const int world = cd->worldIndex;
  dxBody *b1 = dGeomGetBody(geom1);
  dxBody *b2 = dGeomGetBody(geom2);
  // Bodies linked by a joint other than a contact do not collide, or the parts of a jointed object
  // would push against their own joint.
  if (b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact)) return;
  PhysContactBuffer buffer;
  const int n = dCollide(geom1, geom2, PHYS_CONTACT_ROOM, buffer.contacts, PHYS_CONTACT_STRIDE);
  buffer.contactCount = n;
  // Set only when exactly one side has a body, meaning a body against static geometry; it stays
  // null for two bodies.
  dxBody *single = (b1 == nullptr) != (b2 == nullptr) ? (b1 ? b1 : b2) : nullptr;
  if (n <= 0) {
    if (single) {
      // Touching nothing sets state 2, so Phys_DoBodyOncePerRun need not trace this body while it
      // stays still.
      if (PhysObject *o = Phys_GetObject(single)) o->contact.traceState = 2;
    }
    return;
  }
  PhysContactSurface surface;
  memset(&surface, 0, sizeof(surface));
  float friction = 0.0f, bounce = 1.0f;
  int soundClass = 0;
  // Friction adds up and the lower bounce wins: 0.5 and 0.7 give 1.2. The sound class comes from
  // the last body that has an object. Without any object, friction stays 0 and bounce 1.
  for (dxBody *b : {b1, b2}) {
    if (!b) continue;
    const PhysObject *o = Phys_GetObject(b);
    if (!o) continue;
    friction += o->friction;
    bounce = fminf(bounce, o->bounce);
    soundClass = o->soundClass;
  }
  surface.mode = PHYS_CONTACT_SURFACE_MODE;
  surface.mu = friction * CvarF(phys_frictionScale);
  surface.mu2 = 0.0f;
  surface.bounce = bounce;
  surface.bounce_vel = PHYS_BOUNCE_VELOCITY;
  surface.soft_erp = CvarF(world == 2 ? phys_contact_erp_ragdoll : phys_contact_erp);
  surface.soft_cfm = CvarF(world == 2 ? phys_contact_cfm_ragdoll : phys_contact_cfm);
  PhysContactBuffer reduced;
  PhysContactBuffer *use = &buffer;
  // Up to four contacts are used as they are. More are reduced into a second buffer, which limits
  // the joints the solver has to handle.
  if (n > 4) {
    Phys_ReduceContacts(single, &buffer, &reduced);
    use = &reduced;
  }
  Phys_CreateJointForEachContact(use, b1, b2, &surface, world);
  Phys_PlayCollisionSound(single ? single : b1, soundClass, use);
}

// Returns the index of the chosen sound, or -1 when there is no body, no contact or too weak an
// impact.
int Phys_PlayCollisionSound(dxBody *body, int soundClass, const PhysContactBuffer *contacts) {
  const int count = contacts->contactCount;
  if (!body || count <= 0) return -1;
  float sum = 0.0f, centroid[3] = {0, 0, 0};
  for (int i = 0; i < count; ++i) {
    const PhysContact &c = contacts->contacts[i];
    float v[3];
    dBodyGetPointVel(body, c.pos[0], c.pos[1], c.pos[2], v);
    // The velocity at each contact is projected on its normal, so a negative sum means the body is
    // moving against the normals, into the surface.
    sum += v[0] * c.normal[0] + v[1] * c.normal[1] + v[2] * c.normal[2];
    for (int k = 0; k < 3; ++k) centroid[k] += c.pos[k];
  }
  dxBodyMass mass;
  dBodyGetMass(body, &mass);
  const float momentum = mass.mass * (sum / static_cast<float>(count));
  // A mass of 10 with a mean normal velocity of -30 gives -300, which passes the default threshold
  // of 250. Separating contacts are positive and stay silent.
  if (!(momentum < -CvarF(phys_minImpactMomentum))) return -1;
  // Takes five bits of the first contact's surface flags, a value from 0 to 31 that selects the
  // entry within the sound class.
  const int surfaceType = (contacts->contacts[0].surfFlags >> 20) & 31;
  // The client media's physics sound table and the sound layer are client-side: this server has
  // neither, so the alias chosen is only reported.
  return soundClass * PHYS_SOUND_SURFACE_TYPES + surfaceType;
}

void Phys_AddJitterRegion(int worldIndex, const float *origin, float innerRadius, float outerRadius, float minForce,
                          float maxForce) {
  if (!physInited || !Phys_ValidWorld(worldIndex)) return;
  PhysContactWorld &w = physContactWorlds[worldIndex];
  // When the table is full the newest region replaces the last slot, so a call always takes effect
  // and the count stays within the array.
  int slot = w.jitterRegionCount;
  if (slot < PHYS_MAX_JITTER_REGIONS) ++w.jitterRegionCount;
  else slot = PHYS_MAX_JITTER_REGIONS - 1;
  PhysJitterRegion &r = w.jitterRegions[slot];
  memcpy(r.origin, origin, sizeof(r.origin));
  r.innerRadiusSq = innerRadius * innerRadius;
  r.outerRadiusSq = outerRadius * outerRadius;
  r.innerRadius = innerRadius;
  r.outerRadius = outerRadius;
  r.minForce = minForce;
  r.maxForce = maxForce;
  // Sleeping bodies in reach are woken so that the region can act on them. Distance is measured on
  // x and y only, so height does not matter, and a body exactly on the outer radius is included.
  for (dxBody *b = physGlob.world[worldIndex]->firstbody; b; b = b->next) {
    const float *p = dBodyGetPosition(b);
    const float dx = p[0] - origin[0], dy = p[1] - origin[1];
    if (dx * dx + dy * dy <= r.outerRadiusSq) dBodyEnable(b);
  }
}

void Phys_DrawDebugText(int context) {
  (void)context;
  // The client string drawer does nothing on this server; the counts are what the lines would show.
  int total = 0;
  for (int i = 0; i < PHYS_WORLD_COUNT; ++i) {
    if (!physGlob.world[i]) continue;
    // awakeCount serves as the counter for each world in turn and ends up holding the sum over all
    // of them.
    physGlob.awakeCount = 0;
    for (dxBody *b = physGlob.world[i]->firstbody; b; b = b->next) physGlob.awakeCount += dBodyIsEnabled(b);
    total += physGlob.awakeCount;
  }
  physGlob.awakeCount = total;
}
