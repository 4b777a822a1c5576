// The records the vehicle files share: definitions, the 8 vehicle slots with their physics, seats
// and script motion, and the steps one file runs for another. Included by those files and their
// tests only.
#pragma once

#include <cstdint>

#include "collision/collision.h"
#include "game/game.h"

enum {
  MAX_VEHICLE_INFOS = 32,
  MAX_VEHICLES = 8,
  VEH_NAME_SIZE = 64,
  VEH_SEATS = 3,
  VEH_WHEELS = 6,
  VEH_FLASH_TAGS = 5,
  VEH_SOUNDS = 6,
  VEH_FREE_SLOT = 1023,
};

enum vehicleType_t {
  VEH_WHEELS4 = 0,
  VEH_TANK = 1,
  VEH_PLANE = 2,
  VEH_BOAT = 3,
  VEH_ARTILLERY = 4,
  VEH_HELICOPTER = 5,
  VEH_TYPE_COUNT = 6,
};

// Slot flags.
enum {
  VEHFLAG_MOUNTED = 1,  // a player rides it
  VEHFLAG_GOAL = 2,     // scripts move it to a goal
  VEHFLAG_THOUGHT = 8,  // the first think has run
};

enum { VEH_MOVE_NONE = 0, VEH_MOVE_GOAL = 1, VEH_MOVE_HOVER = 2 };

constexpr float VEH_MPH_TO_INCHES = 17.6f;

struct vehicleInfo_t {
  char name[VEH_NAME_SIZE];
  uint16_t type;
  int steerWheels;
  int texureScroll;
  int quadBarrel;
  int bulletDamage;
  int armorPiercingDamage;
  int grenadeDamage;
  int projectileDamage;
  int projectileSplashDamage;
  int heavyExplosiveDamage;
  float texureScrollScale;
  float maxSpeed;
  float accel;
  float rotRate;
  float rotAccel;
  float maxBodyPitch;
  float maxBodyRoll;
  float collisionDamage;
  float collisionSpeed;
  float suspensionTravel;
  char turretWeapon[VEH_NAME_SIZE];
  float turretHorizSpanLeft;
  float turretHorizSpanRight;
  float turretVertSpanUp;
  float turretVertSpanDown;
  float turretRotRate;
  char lowIdleSnd[VEH_NAME_SIZE];
  char highIdleSnd[VEH_NAME_SIZE];
  char lowEngineSnd[VEH_NAME_SIZE];
  char highEngineSnd[VEH_NAME_SIZE];
  char turretSpinSnd[VEH_NAME_SIZE];
  char turretStopSnd[VEH_NAME_SIZE];
  uint8_t soundIndex[VEH_SOUNDS];
  float engineSndSpeed;
};

struct vehiclePhysics_t {
  float origin[3];
  float prevOrigin[3];
  float angles[3];
  float prevAngles[3];
  float maxAngleRate[3];
  float yawAccel;
  float yawDecel;
  signed char throttleInput;
  signed char steerInput;
  float throttle;
  float steer;
  int onGround;
  float impulse[3];
  float mins[3];
  float maxs[3];
  float velocity[3];
  float localVelocity[3];
  float angularVelocity[3];
  float smoothedAccel[3];
  float maxPitch;
  float maxRoll;
  float wheelVerticalSpeed[VEH_WHEELS];
  float wheelHeight[VEH_WHEELS];
  float tilt[3];
  float tiltVelocity[3];
};

struct vehicleSeat_t {
  int tag;       // script string of the seat's tag name
  int bone;      // -1 when the model lacks the tag
  int occupant;  // entity number, 1023 when empty
};

struct vehicle_t {
  vehiclePhysics_t phys;
  int entityNumber;
  int16_t infoIndex;
  int flags;
  int team;
  int moveMode;
  int fireTime;
  int barrelToggle;
  int turretState;
  float hoverRadius;
  float hoverSpeed;
  float hoverAccel;
  float hoverOffset[3];
  int hoverSettled;
  float targetSpeed;
  float accel;
  float decel;
  float speed;
  float airResistance;
  float turningAbility;
  int turretTargeting;
  int hasTargetYaw;
  int hasGoalYaw;
  int stopAtGoal;
  int braking;
  int turretTargetEntity;
  EntHandle lookAtEntity;
  float turretTargetPosition[3];
  float turretTargetOffset[3];
  float targetYaw;
  float goalPosition[3];
  float goalYaw;
  float lastYawTarget;
  float yawOvershoot;
  int overshot;
  float nearGoalNotifyDistance;
  float joltDir[2];
  float joltTime;
  float joltPhase;
  float joltSpeed;
  float joltLimit;
  vehicleSeat_t seats[VEH_SEATS];
  int boneDetach, bonePopout, boneBody, boneTurret, boneTurretBase, boneBarrel;
  int boneFlash[VEH_FLASH_TAGS];
  int boneWheel[VEH_WHEELS];
  int turretSightBlocked;
};

// The ground contact of the vehicle being thought; cleared at the start of every think.
struct vehPhysScratch_t {
  trace_t groundTrace;
  int hasGroundPlane;
  int walking;
};
extern vehPhysScratch_t s_phys;

// ---- Definitions ----
int VEH_GetVehicleInfoFromName(const char *name);
int G_LoadVehicle(const char *name);
vehicleInfo_t *VEH_GetVehicleInfo(int16_t index);
int VEH_ParseSpecificField(unsigned char *record, const char *value, int kind, int offset);
void VEH_Strcpy(const char **field, const char *value);
// The number of definitions loaded this map.
int VEH_GetVehicleInfoCount();
// A new record holding a copy of the definition, for a vehicle that must not share changes to it;
// -1 when the table is full.
int VEH_CopyVehicleInfo(int16_t index);

// ---- Slots, seats and riders ----
vehicle_t *G_GetVehicleSlots();
vehicle_t *VEH_Of(const gentity_s *ent);
vehicleInfo_t *VEH_InfoOf(const vehicle_t *veh);
void VEH_SetPosition(gentity_s *ent, const float *origin, const float *angles);
void VEH_JoltBody(gentity_s *ent, const float *dir, float intensity, float speedFrac, float limit);
void G_VehUnlinkPlayer(gentity_s *vehicle, gentity_s *player);
int G_VehImmuneToDamage(gentity_s *vehicle, int mod, int dFlags, int weapon);
// The pain and death jolt of grenades and projectiles, shared by ground vehicles and helicopters.
void VEH_JoltFromWeapon(gentity_s *self, gentity_s *attacker, const float *dir);
// Poses body, turret and barrel bones from the entity state.
void VEH_PoseBones(const gentity_s *self, int *partBits);
// The entity's side of a vehicle (its type aside): behaviour row, contents, state fields, think,
// damage, bounds.
void VEH_SetupEntity(gentity_s *ent, vehicle_t *veh, int weapon, int handler, int contents);
// A shot along the tag's forward axis from its origin.
struct WeaponDef;
struct weaponParms;
void VEH_ShotFromTag(const vec3_t tag[4], const WeaponDef *weapDef, weaponParms *wp);
// Fills the seats and the bone indexes of the model's tags.
void VEH_LookupBones(gentity_s *ent, vehicle_t *veh);

// ---- Ground physics ----
void IntegratePosAndRot(gentity_s *ent);
void VEH_GroundPlant(gentity_s *ent, int gravity, float dt);
void VEH_GetWheelOrigin(gentity_s *ent, int wheel, float *out);
int VEH_StepSlideMove(gentity_s *ent, int gravity, float dt);
int VEH_SlideMove(gentity_s *ent, int gravity, float dt);
int VEH_CorrectAllSolid(gentity_s *ent, trace_t *trace);
void VEH_TouchEntities(gentity_s *ent, float dt);
void VEH_ClipVelocity(const float *in, const float *normal, float *out);
void VEH_ClearGround();

// ---- Kept traces (g_vehicle_traces.cpp) ----
// The ground test and one trace a wheel, each in its own slot of a vehicle's kept answers.
constexpr int VEH_TRACE_SLOT_GROUND = 0;
constexpr int VEH_TRACE_SLOT_WHEEL = 1;
constexpr int VEH_TRACE_SLOTS = VEH_TRACE_SLOT_WHEEL + VEH_WHEELS;
// A think's kept traces run between these two; a slot's trace is answered from the last think's
// when its arguments are the same bits and no entity near the traces changed. Only a think that
// stands still keeps them (a moving vehicle's would not repeat); outside such a think VEH_KeptTrace
// is G_TraceCapsule. VEH_EndTraces comes before anything of the think moves others.
void VEH_BeginTraces(const gentity_s *ent, const vehicle_t *veh, bool still);
void VEH_KeptTrace(int slot, trace_t *results, const float *start, const float *mins, const float *maxs,
                   const float *end, int passEntityNum, int contentmask);
void VEH_EndTraces();
// The slot's vehicle is new: nothing kept is its.
void VEH_ForgetTraces(const vehicle_t *veh);
// Tests: every kept trace traced, answers kept (the default), or kept and each one also traced and
// compared; the counts of kept answers and of those that differed from tracing, since the mode was set.
enum { VEH_TRACES_TRACED = 0, VEH_TRACES_KEPT = 1, VEH_TRACES_CHECKED = 2 };
void VEH_SetTraceReuse(int mode);
void VEH_KeptTraceCounts(int *kept, int *wrong);
// The touch notifies both ways (while scripts run), then the other's and the vehicle's touch.
void VEH_TouchBothWays(gentity_s *ent, gentity_s *other);
// Moves and turns what is stuck to the vehicle with it as one body, from its previous placement.
void VEH_CarryRigidly(gentity_s *ent, gentity_s *other);
// The number of wheels a definition type plants.
int VEH_WheelCount(int type);

// ---- Script vehicles and helicopters ----
void Scr_Vehicle_Think(gentity_s *ent);
void VEH_UpdateMoveToGoal(gentity_s *ent, const float *goal);
void VEH_UpdateAngleAndAngularVel(int axis, vehiclePhysics_t *phys, float target, float accel, float decel,
                                  float overshoot);
void VEH_InitEntity(gentity_s *ent, vehicle_t *veh, int16_t infoIndex);
void VEH_InitVehicle(gentity_s *ent, vehicle_t *veh, int16_t infoIndex);
void VEH_UpdateClientChopper(gentity_s *ent);
void VEH_CheckForPredictedCrash(gentity_s *ent);
