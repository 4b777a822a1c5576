// The records of player movement: the input and output of one Pmove call, the per-step state, the
// movement types and flags, and the table that chooses a call's trace and event functions. The
// player state itself is defined with the network tables that carry it. Main thread.
#pragma once

#include "collision/collision.h"
#include "net/msg_delta.h"
#include "server/sv_client.h"

enum pmtype_t {
  PM_NORMAL = 0,
  PM_NORMAL_LINKED = 1,
  PM_NOCLIP = 2,
  PM_UFO = 3,
  PM_SPECTATOR = 4,
  PM_INTERMISSION = 5,
  PM_LASTSTAND = 6,
  PM_DEAD = 7,  // this and above count as dead
  PM_DEAD_LINKED = 8,
};

enum {
  PMF_PRONE = 0x1,
  PMF_DUCKED = 0x2,
  PMF_MANTLE = 0x4,
  PMF_LADDER = 0x8,
  PMF_SIGHT_AIMING = 0x10,
  PMF_BACKWARDS_RUN = 0x20,
  PMF_WALKING = 0x40,
  PMF_TIME_HARDLANDING = 0x80,
  PMF_TIME_KNOCKBACK = 0x100,
  PMF_PRONEMOVE_OVERRIDDEN = 0x200,
  PMF_RESPAWNED = 0x400,
  PMF_FROZEN = 0x800,
  PMF_PRONE_BLOCKED = 0x1000,
  PMF_LADDER_FALL = 0x2000,
  PMF_JUMP_SLOWDOWN = 0x4000,
  PMF_SPRINTING = 0x8000,
  PMF_SHELLSHOCKED = 0x10000,
  PMF_MELEE_CHARGE = 0x20000,
  PMF_NO_SPRINT = 0x40000,
  PMF_NO_JUMP = 0x80000,
  PMF_VEHICLE_ATTACHED = 0x100000,
};

enum {
  PMOVE_MAX_TOUCH_ENTS = 32,
  CONTENTS_PLAYER_BODY = 0x2000000,
  MASK_PLAYER_LIVING = 0x2810011,
  MASK_PLAYER_DEAD = 0x810011,
  PMOVE_HANDLER_CLIENT = 0,
  PMOVE_HANDLER_SERVER = 1,
};

struct pmove_t {
  playerState_s *ps;
  UserCmd cmd;
  UserCmd previousCmd;
  int traceMask;
  int touchCount;
  int touchEnts[PMOVE_MAX_TOUCH_ENTS];
  float mins[3];
  float maxs[3];
  float horizontalSpeed;
  int proneChanged;
  byte mantleBegan;
  float mantleEndOrigin[3];
  int mantleLength;
  int stepViewTime;
  float stepViewChange;
  byte handlerIndex;
};

struct pml_t {
  float forward[3];
  float right[3];
  float up[3];
  float frameSeconds;
  int frameMsec;
  int onGround;
  int groundPlaneHit;
  int nearGround;
  trace_t groundTrace;
  float startOrigin[3];
  float startVelocity[3];
};

typedef void (*pmoveTrace_t)(trace_t *results, const float *start, const float *mins, const float *maxs,
                             const float *end, int passEntityNum, int contentMask);
struct pmoveHandler_t {
  pmoveTrace_t trace;
  void (*playerEvent)(int entityNum, int eventNum);
};
extern const pmoveHandler_t pmoveHandlers[2];

void PM_trace(pmove_t *pm, trace_t *results, const float *start, const float *mins, const float *maxs,
              const float *end, int passEntityNum, int contentMask);
void PM_playerTrace(pmove_t *pm, trace_t *results, const float *start, const float *mins, const float *maxs,
                    const float *end, int passEntityNum, int contentMask);
void PM_AddTouchEnt(pmove_t *pm, int entityNum);
void PM_AddEvent(playerState_s *ps, int newEvent);
// Pushes a predictable event into the player state's four-slot ring (nothing for event 0).
void BG_AddPredictableEventToPlayerstate(int newEvent, int eventParm, playerState_s *ps);
// The entity state other clients see of a player state (snap: whole-number positions and angles;
// handlerIndex: the row of the movement handlers that hears each new event).
void BG_PlayerStateToEntityState(playerState_s *ps, entityState_s *es, int snap, unsigned char handlerIndex);
// The colour a hud element shows at the time, its fade taken into account.
void BG_LerpHudColors(const hudElemState_s *elem, int time, hudelem_color_t *out);
// The client's trace of client-side prediction: on a server it fills nothing.
void CG_TraceCapsule(trace_t *results, const float *start, const float *mins, const float *maxs, const float *end,
                     int passEntityNum, int contentMask);
// The server's trace for movement (world queries).
void G_TraceCapsule(trace_t *results, const float *start, const float *mins, const float *maxs, const float *end,
                    int passEntityNum, int contentMask);
// The game's handling of a movement event of a player.
void G_PlayerEvent(int clientNum, int event);
// The perk number of a name (any case), 20 for an unknown name or null.
enum { PERK_COUNT = 20 };
int BG_GetPerkIndexForName(const char *name);

// ---- movement ----
// Vector steps of the movement code, each a plain single-precision operation per component.
inline void Vec3Copy(const float *a, float *out) {
  for (int i = 0; i < 3; ++i) out[i] = a[i];
}
inline void Vec3Add(const float *a, const float *b, float *out) {
  for (int i = 0; i < 3; ++i) out[i] = a[i] + b[i];
}
inline void Vec3Sub(const float *a, const float *b, float *out) {
  for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}
inline void Vec3Scale(const float *a, float s, float *out) {
  for (int i = 0; i < 3; ++i) out[i] = a[i] * s;
}
inline float Vec3Dot(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
enum { PITCH = 0, YAW = 1, ROLL = 2 };
enum {
  PM_STANCE_STAND = 0,
  PM_STANCE_PRONE = 1,
  PM_STANCE_CROUCH = 2,
  PM_VIEWHEIGHT_PRONE = 11,
  PM_VIEWHEIGHT_CROUCH = 40,
  PM_VIEWHEIGHT_CROUCH_LOW = 22,
  PM_STEP_SIZE = 18,
  PM_STEP_SIZE_PRONE = 10,
  SURF_NODAMAGE = 0x1,
  SURF_SLICK = 0x2,
  SURF_NOSTEPS = 0x2000,
  BUTTON_ATTACK = 0x1,
  BUTTON_SPRINT = 0x2,
  BUTTON_MELEE = 0x4,
  BUTTON_LEAN_LEFT = 0x40,
  BUTTON_LEAN_RIGHT = 0x80,
  BUTTON_USE_RELOAD = 0x100,
  BUTTON_JUMP = 0x400,
  BUTTON_WALK = 0x800,
  BUTTON_NIGHTVISION = 0x40000,
  BUTTON_VEHICLE = 0x100000,
  EF_TURRET_STAND = 0x100,
  EF_TURRET_PRONE = 0x200,
  EF_FIRING = 0x40,
  EF_VEHICLE_BUTTON = 0x200000,
  WEAPFLAG_NIGHTVISION = 0x40,
};

// Advances the player state by one user command (see the record's comments for what the caller
// fills and what comes back).
void Pmove(pmove_t *pm);
int PM_GetEffectiveStance(const playerState_s *ps);
void PM_Friction(playerState_s *ps, pml_t *pml);
void PM_Accelerate(playerState_s *ps, const pml_t *pml, const float *wishdir, float wishspeed, float accel);
void PM_AirMove(pmove_t *pm, pml_t *pml);
void PM_WalkMove(pmove_t *pm, pml_t *pml);
float PM_CmdScale(const playerState_s *ps, const UserCmd *cmd);
float PM_CmdScale_Walk(pmove_t *pm, pml_t *pml, const UserCmd *cmd);
float PM_CmdScaleForStance(const pmove_t *pm);
void PM_ClipVelocity(const float *in, const float *normal, float *out);
void PM_ProjectVelocity(const float *in, const float *normal, float *out);
void PM_ProjectVelocity_EasyBounce(const float *in, const float *normal, float *out);
void PM_SetMovementDir(pmove_t *pm, pml_t *pml);
float BG_GetSpeed(const playerState_s *ps, int time);
void PM_GroundTrace(pmove_t *pm, pml_t *pml);
int PM_GroundSurfaceType(const pml_t *pml);
int PM_SlideMove(pmove_t *pm, pml_t *pml, int gravity);
void PM_StepSlideMove(pmove_t *pm, pml_t *pml, int gravity);
// Whether a server option that may not be registered is on (unregistered counts as off); the
// integer value for options with levels.
int PM_ServerOption(const char *name);

// ---- jumping ----
bool Jump_Check(pmove_t *pm, pml_t *pml);
void Jump_Start(pmove_t *pm, pml_t *pml, float height);
float Jump_GetHeight(const playerState_s *ps);
double Jump_GetLandFactor(const playerState_s *ps);
void Jump_ApplySlowdown(playerState_s *ps);
void Jump_ActivateSlowdown(playerState_s *ps);
void Jump_ClearState(playerState_s *ps);
float Jump_ReduceFriction(playerState_s *ps);
void Jump_ClampVelocity(playerState_s *ps, const float *startOrigin);
bool Jump_IsPlayerAboveMax(const playerState_s *ps);
bool Jump_GetStepHeight(const playerState_s *ps, const float *startOrigin, float *stepSize);
void Jump_AddSurfaceEvent(playerState_s *ps, const pml_t *pml);
void Jump_PushOffLadder(playerState_s *ps, const pml_t *pml);

// ---- the movement's neighbours: stances, view, mantling, ladders, flight, sprint, footsteps,
// weapons and the animation script ----
void BG_AnimUpdatePlayerStateConditions(pmove_t *pm);
int BG_AnimScriptEvent(playerState_s *ps, int event, int isContinue, int force);
enum scriptAnimEventTypes_t { ANIM_ET_JUMP = 0, ANIM_ET_JUMPBK = 1, ANIM_ET_LAND = 2 };
void PM_UpdateViewAngles(playerState_s *ps, float msec, UserCmd *cmd, unsigned char handler);
void PM_CheckDuck(pmove_t *pm, pml_t *pml);
void PM_UpdatePronePitch(pmove_t *pm, pml_t *pml);
void Mantle_ClearHint(playerState_s *ps);
void Mantle_Check(pmove_t *pm, pml_t *pml);
void Mantle_Move(pmove_t *pm, playerState_s *ps, pml_t *pml);
void PM_CheckLadderMove(pmove_t *pm, pml_t *pml);
void PM_LadderMove(pmove_t *pm, pml_t *pml);
void PM_NoclipMove(pmove_t *pm, pml_t *pml);
void PM_UFOMove(pmove_t *pm, pml_t *pml);
void PM_SpectatorMove(pmove_t *pm, pml_t *pml);
void PM_UpdateSprint(pmove_t *pm, const pml_t *pml);
// The player's full sprint time in ms (at most 16383).
int BG_GetMaxSprintTime(const playerState_s *ps);
// The standing player box.
inline constexpr float playerMins[3] = {-15.0f, -15.0f, 0.0f};
inline constexpr float playerMaxs[3] = {15.0f, 15.0f, 70.0f};
void PM_MeleeChargeStart(pmove_t *pm);
void PM_MeleeChargeUpdate(pmove_t *pm, pml_t *pml);
void PM_Footsteps(pmove_t *pm, pml_t *pml);
int PM_ShouldMakeFootsteps(pmove_t *pm);
void PM_FootstepEvent(pmove_t *pm, pml_t *pml, int oldCycle, int newCycle, int footStepType);
int BG_UsingSniperScope(const playerState_s *ps);
int PM_InteruptWeaponWithProneMove(playerState_s *ps);
void PM_ExitAimDownSight(playerState_s *ps);
int PM_WeaponAmmoAvailable(const playerState_s *ps);
void PM_AdjustAimSpreadScale(pmove_t *pm, pml_t *pml);
void PM_UpdateAimDownSightFlag(pmove_t *pm, pml_t *pml);
void PM_UpdateAimDownSightLerp(pmove_t *pm, pml_t *pml);
void PM_Weapon(pmove_t *pm, pml_t *pml);
void PM_ResetWeaponState(playerState_s *ps);
