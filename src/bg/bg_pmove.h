// The records of player movement: the input and output of one Pmove call, the per-step state, the
// movement types and flags, and the table that chooses a call's trace and event functions. The
// player state itself is defined with the network tables that carry it. Main thread.
#pragma once

#include <cmath>

#include "bg/bg_animation.h"
#include "bg/bg_weapons.h"
#include "collision/collision.h"
#include "core/cvar.h"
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

// A dead player's Pmove call answers a trace it asks again with the same arguments from the ones it
// made (the world stands still while it runs). For the tests that hold such answers to fresh ones:
// whose calls keep their traces (every player's puts the key to the test on living moves too), and
// the number of traces answered so since the program started.
enum class PM_TraceKeeping { None, Dead, All };
void PM_SetTraceKeeping(PM_TraceKeeping who);
unsigned PM_KeptTraceAnswers();
// The Pmove call whose traces are kept, 0 while none is (see PM_SetTraceKeeping), and the trace of
// such a call; every other trace is one call of the handler row, made where it is asked.
extern unsigned pm_traceRun;
void PM_TraceWithKeep(pmove_t *pm, trace_t *results, const float *start, const float *mins, const float *maxs,
                      const float *end, int passEntityNum, int contentMask);
inline void PM_trace(pmove_t *pm, trace_t *results, const float *start, const float *mins, const float *maxs,
                     const float *end, int passEntityNum, int contentMask) {
  if (pm_traceRun) {
    PM_TraceWithKeep(pm, results, start, mins, maxs, end, passEntityNum, contentMask);
    return;
  }
  pmoveHandlers[pm->handlerIndex].trace(results, start, mins, maxs, end, passEntityNum, contentMask);
}
void PM_playerTrace(pmove_t *pm, trace_t *results, const float *start, const float *mins, const float *maxs,
                    const float *end, int passEntityNum, int contentMask);
void PM_AddTouchEnt(pmove_t *pm, int entityNum);
void PM_AddEvent(playerState_s *ps, int newEvent);
// Pushes a predictable event into the player state's four-slot ring (nothing for event 0).
void BG_AddPredictableEventToPlayerstate(int newEvent, int eventParm, playerState_s *ps);
// Fills the entity state others see from the player state: position and angles (whole units when
// snap is set), flags, animations, weapon, body pitches, the single event parameter, and the new
// events of the player state's ring, each handed to the player-event function of the handler row
// and copied into the entity's ring unless only the server or the player's own client needs it.
struct entityState_s;
void BG_PlayerStateToEntityState(playerState_s *ps, entityState_s *es, int snap, int handlerIndex);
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
// Inline: every movement step asks it many times.
inline int PM_GetEffectiveStance(const playerState_s *ps) {
  if (ps->viewHeightTarget == PM_VIEWHEIGHT_PRONE) return PM_STANCE_PRONE;
  if (ps->viewHeightTarget == PM_VIEWHEIGHT_CROUCH_LOW || ps->viewHeightTarget == PM_VIEWHEIGHT_CROUCH) {
    return PM_STANCE_CROUCH;
  }
  return PM_STANCE_STAND;
}
// The length in ms of a view height blend toward the target height (down: the player lowers).
int PM_GetViewHeightLerpTime(const playerState_s *ps, int iTarget, int bDown);
void PM_Friction(playerState_s *ps, pml_t *pml);
void PM_Accelerate(playerState_s *ps, const pml_t *pml, const float *wishdir, float wishspeed, float accel);
void PM_AirMove(pmove_t *pm, pml_t *pml);
void PM_WalkMove(pmove_t *pm, pml_t *pml);
float PM_CmdScale(const playerState_s *ps, const UserCmd *cmd);
float PM_CmdScale_Walk(pmove_t *pm, pml_t *pml, const UserCmd *cmd);
float PM_CmdScaleForStance(const pmove_t *pm);
// Inline: the slide moves clip their velocities several times a bump.
inline void PM_ClipVelocity(const float *in, const float *normal, float *out) {
  const float b = in[0] * normal[0] + in[1] * normal[1] + in[2] * normal[2];
  const float change = b - std::fabs(b) * 0.001f;
  for (int i = 0; i < 3; ++i) out[i] = in[i] - normal[i] * change;
}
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
// The options movement itself reads, by their place in pm_optionValues.
enum PM_MoveOption {
  PMO_EASY_BOUNCE,
  PMO_OMNI_MOVEMENT,
  PMO_ELEVATORS,
  PMO_DISABLE_LANDING_SLOWDOWN,
  PMO_DOUBLE_BOUNCE,
  PMO_AUTO_BHOP,
  PMO_COUNT
};
// Their values as PM_ServerOption gave them at cvar_changeCount `change`: every cvar made, dropped
// or set moves the count, so while it stands still the values are what the names would give, and
// a movement step reads one with a compare instead of a look-up by name.
struct PM_OptionValues {
  unsigned change;
  bool valid;
  int value[PMO_COUNT];
};
extern PM_OptionValues pm_optionValues;
void PM_ReadOptionValues();
inline int PM_MoveOptionValue(PM_MoveOption option) {
  if (!pm_optionValues.valid || pm_optionValues.change != cvar_changeCount) PM_ReadOptionValues();
  return pm_optionValues.value[option];
}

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

// ---- the weapon state machine's neighbours and helpers ----
struct WeaponDef;
enum weaponstate_t {
  WSTATE_READY = 0,
  WSTATE_RAISING = 1,
  WSTATE_RAISING_ALTSWITCH = 2,
  WSTATE_DROPPING = 3,
  WSTATE_DROPPING_QUICK = 4,
  WSTATE_FIRING = 5,
  WSTATE_RECHAMBERING = 6,
  WSTATE_RELOADING = 7,
  WSTATE_RELOADING_INTERRUPT = 8,
  WSTATE_RELOAD_START = 9,
  WSTATE_RELOAD_START_INTERRUPT = 10,
  WSTATE_RELOAD_END = 11,
  WSTATE_MELEE_INIT = 12,
  WSTATE_MELEE_FIRE = 13,
  WSTATE_MELEE_END = 14,
  WSTATE_OFFHAND_INIT = 15,
  WSTATE_OFFHAND_PREPARE = 16,
  WSTATE_OFFHAND_HOLD = 17,
  WSTATE_OFFHAND_START = 18,
  WSTATE_OFFHAND = 19,
  WSTATE_OFFHAND_END = 20,
  WSTATE_DETONATING = 21,
  WSTATE_SPRINT_RAISE = 22,
  WSTATE_SPRINT_LOOP = 23,
  WSTATE_SPRINT_DROP = 24,
  WSTATE_NIGHTVISION_WEAR = 25,
  WSTATE_NIGHTVISION_REMOVE = 26,
};
// weapFlags bits besides night vision.
enum {
  WEAPFLAG_RELOAD_REQUEST = 0x1,
  WEAPFLAG_OFFHAND = 0x2,
  WEAPFLAG_HOLD_BREATH = 0x4,
  WEAPFLAG_NO_ADS = 0x20,
  WEAPFLAG_LOWERED = 0x80,
  WEAPFLAG_BURST_PRESSED = 0x100,
};
// 1023: the player holds no enemy grenade to throw back.
enum { THROWBACK_OWNER_NONE = 1023 };
// Marks a prone player's weapon action as one a prone move may interrupt.
void PM_SetProneMovementOverride(playerState_s *ps);
// Whether a mantle keeps the weapon lowered.
bool Mantle_IsWeaponInactive(const playerState_s *ps);
// Player animation conditions the weapon code sets: a set of one bit, or both words of a value.
void BG_SetConditionBit(unsigned int client, int condition, int bit);
void BG_SetConditionValue(unsigned int client, int condition, unsigned int lowWord, unsigned int highWord);
void PM_BeginWeaponChange(playerState_s *ps, int newWeapon, int quick);
void PM_Weapon_CheckForReload(pmove_t *pm);
void PM_BeginWeaponReload(playerState_s *ps);
void PM_SetReloadingState(playerState_s *ps);
void PM_Weapon_ReloadDelayedAction(playerState_s *ps);
void PM_ReloadClip(playerState_s *ps);
void PM_Weapon_CheckForOffHand(pmove_t *pm);
void PM_Weapon_OffHandPrepare(playerState_s *ps);
// The definition of a weapon index, bounded: an index outside the registered weapons is weapon 0,
// and before any weapon is registered a record of zeros (a weapon that does nothing) answers.
// Inline: movement asks for a definition many times a command.
extern const WeaponDef bg_noWeaponDef;
inline const WeaponDef *BG_WeaponDefOrNone(int index) {
  const bool registered = static_cast<unsigned int>(index) < static_cast<unsigned int>(bg_lastParsedWeaponIndex + 1);
  const WeaponDef *def = bg_weaponDefs[registered ? index : 0];
  return def ? def : &bg_noWeaponDef;
}
int BG_ThrowingBackGrenade(const playerState_s *ps);
int BG_GetViewmodelWeaponIndex(const playerState_s *ps);

// ---- spread, recoil, sway and weapon angles ----
struct ViewAngleParms {
  playerState_s *ps;
  int damageKickTime;
  int time;
  float damageKickPitch;
  float damageKickRoll;
  float bobSpeed;
  float frameSeconds;
  float idleScale;
  int *idleTime;
};
struct WeaponAngleParms {
  playerState_s *ps;
  float bobSpeed;
  float frameSeconds;
  float angleOffset[3];
  float idleScale;
  int time;
  int damageKickTime;
  float damageKickPitch;
  float damageKickRoll;
  float recoilAngles[3];
  float recoilSpeed[3];
  float swayAngles[3];
  int *idleTime;
};
void BG_GetSpreadForWeapon(const playerState_s *ps, const WeaponDef *weapDef, float *minSpread, float *maxSpread);
void BG_WeaponFireRecoil(const playerState_s *ps, float *recoilSpeed, float *kickAVel);
void BG_CalculateWeaponPosition_Sway(const playerState_s *ps, float *swayViewAngles, float *swayOffset,
                                     float *swayAngles, float scale, int msec);
void BG_CalculateViewAngles(ViewAngleParms *vp, float *angles);
void BG_CalculateWeaponAngles(WeaponAngleParms *wp, float *angles);
int BG_CalculateWeaponPosition_GunRecoil_SingleAngle(float *angle, float *speed, float dt, float maxAngle,
                                                     float accel, float maxSpeed, float speedDecay,
                                                     float staticDecay);
float BG_GetBobCycle(const playerState_s *ps);
float BG_GetVerticalBobFactor(const playerState_s *ps, float cycle, float speed, float maxAmp);
float BG_GetHorizontalBobFactor(const playerState_s *ps, float cycle, float speed, float maxAmp);
// ---- stances, view angles and lean, prone validity, mantling, footsteps ----
void PM_ViewHeightAdjust(pmove_t *pm, pml_t *pml);
// The duration of a stage of the eye height blend: 400 ms to prone or up from prone, else 200.
int PM_GetViewHeightLerpTime(const playerState_s *ps, int target, int down);
void PM_SetProneMovementOverride(playerState_s *ps);
// Whether the prone body fits turned to newYaw (the test of a body part way through its turn).
int BG_CheckProneTurned(playerState_s *ps, float newYaw, unsigned char handler);
void PM_UpdateLean(playerState_s *ps, float msec, UserCmd *cmd, pmoveTrace_t trace);
// Whether a prone body fits at the facing yaw; the given pitch outputs receive the torso and waist
// pitches when the pose was measured (see the definition for the traces and their order).
int BG_CheckProneValid(int passEntityNum, const float *origin, float halfWidth, float height, float yaw,
                       float *torsoPitchOut, float *waistPitchOut, byte alreadyProne, byte onGround,
                       byte groundWalkable, byte handler, int checkType, float proneLength);
bool BG_CheckProne(int passEntityNum, const float *origin, float halfWidth, float height, float yaw,
                   float *torsoPitchOut, float *waistPitchOut, byte alreadyProne, byte onGround, byte groundWalkable,
                   byte handler, int checkType, float proneLength);
void BG_GetPlayerViewOrigin(const playerState_s *ps, float *out, int time);
void BG_GetPlayerViewDirection(const playerState_s *ps, float *forward, float *right, float *up);
void BG_LerpHudColors(const hudElemState_s *elem, int time, hudelem_color_t *out);
// View bob of the weapon code: the cycle angle and the bob offsets for a speed.
float BG_GetBobCycle(const playerState_s *ps);
float BG_GetVerticalBobFactor(const playerState_s *ps, float cycle, float speed, float maxAmp);
float BG_GetHorizontalBobFactor(const playerState_s *ps, float cycle, float speed, float maxAmp);
void Mantle_CapView(playerState_s *ps);
bool Mantle_IsWeaponInactive(const playerState_s *ps);
void Mantle_GetAnimDelta(const MantleState *mstate, int time, float *out);
enum {
  MFLAG_OVER = 0x1,
  MFLAG_CROUCH = 0x2,
  MFLAG_STAND = 0x4,
  MFLAG_HINT = 0x8,
  MFLAG_DONE = 0x10,
  SURF_MANTLE_ON = 0x2000000,
  SURF_MANTLE_OVER = 0x4000000,
  EF_MANTLE = 0x8000,
};
// The animation script's playback, as movement calls it.
int BG_AnimScriptAnimation(playerState_s *ps, int state, int moveType, int force);
int BG_PlayAnim(playerState_s *ps, int animIndex, int bodyPart, int forceDuration, int setTimer, int isContinue,
                int force);
void BG_SetConditionValue(unsigned int client, int condition, unsigned int low, unsigned int high);
int PmStanceFrontBack(const playerState_s *ps);
