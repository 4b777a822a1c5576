// Shared game rules: movement, weapons, player animation. Main thread.
#pragma once

#include "bg/bg_animation.h"
#include "bg/bg_weapons.h"

struct playerState_s;

struct trajectory_t;
// The position (kinds 0 to 11) and the velocity (kinds 0 to 7) of a trajectory at a time in
// milliseconds; any other kind is a drop error.
void BG_EvaluateTrajectory(const trajectory_t *tr, int atTime, float *result);
void BG_EvaluateTrajectoryDelta(const trajectory_t *tr, int atTime, float *result);

// The item list: entry weapon + 128 × model variant is 1 while that weapon is registered.
extern int bg_itemlist[MAX_WEAPON_ITEMS];

// The player animation code's table of weapon (player anim type) names.
void BG_InitWeaponString(int index, const char *name);
void BG_InitWeaponStrings();

// The name of a surface type, "default" outside 1..28.
const char *Com_SurfaceTypeToName(int surfaceType);
// The shared rules' cvars, read in place. BG_RegisterCvars registers them (ending with the jump,
// mantle and perk cvars); the game calls it at every fresh level start.
struct cvar_record_t;
void BG_RegisterCvars();
void Jump_RegisterCvars();
void Mantle_RegisterCvars();
void Perks_RegisterCvars();
extern cvar_record_t *bg_viewKickScale;
extern cvar_record_t *bg_viewKickMax;
extern cvar_record_t *bg_viewKickMin;
extern cvar_record_t *bg_viewKickRandom;
extern cvar_record_t *player_view_pitch_up;
extern cvar_record_t *player_view_pitch_down;
extern cvar_record_t *player_lean_shift_left;
extern cvar_record_t *player_lean_shift_right;
extern cvar_record_t *player_lean_shift_crouch_left;
extern cvar_record_t *player_lean_shift_crouch_right;
extern cvar_record_t *player_lean_rotate_left;
extern cvar_record_t *player_lean_rotate_right;
extern cvar_record_t *player_lean_rotate_crouch_left;
extern cvar_record_t *player_lean_rotate_crouch_right;
extern cvar_record_t *bg_ladder_yawcap;
extern cvar_record_t *bg_prone_yawcap;
extern cvar_record_t *bg_foliagesnd_minspeed;
extern cvar_record_t *bg_foliagesnd_maxspeed;
extern cvar_record_t *bg_foliagesnd_slowinterval;
extern cvar_record_t *bg_foliagesnd_fastinterval;
extern cvar_record_t *bg_foliagesnd_resetinterval;
extern cvar_record_t *bg_fallDamageMinHeight;
extern cvar_record_t *bg_fallDamageMaxHeight;
extern cvar_record_t *inertiaMax;
extern cvar_record_t *inertiaDebug;
extern cvar_record_t *inertiaAngle;
extern cvar_record_t *friction;
extern cvar_record_t *stopspeed;
extern cvar_record_t *bg_swingSpeed;
extern cvar_record_t *bg_legYawTolerance;
extern cvar_record_t *bg_bobAmplitudeSprinting;
extern cvar_record_t *bg_bobAmplitudeStanding;
extern cvar_record_t *bg_bobAmplitudeDucked;
extern cvar_record_t *bg_bobAmplitudeProne;
extern cvar_record_t *bg_bobMax;
extern cvar_record_t *bg_aimSpreadMoveSpeedThreshold;
extern cvar_record_t *bg_maxGrenadeIndicatorSpeed;
extern cvar_record_t *player_breath_hold_time;
extern cvar_record_t *player_breath_gasp_time;
extern cvar_record_t *player_breath_fire_delay;
extern cvar_record_t *player_breath_gasp_scale;
extern cvar_record_t *player_breath_hold_lerp;
extern cvar_record_t *player_breath_gasp_lerp;
extern cvar_record_t *player_breath_snd_lerp;
extern cvar_record_t *player_breath_snd_delay;
extern cvar_record_t *player_scopeExitOnDamage;
extern cvar_record_t *player_adsExitDelay;
extern cvar_record_t *player_move_factor_on_torso;
extern cvar_record_t *player_debugHealth;
extern cvar_record_t *player_sustainAmmo;
extern cvar_record_t *player_moveThreshhold;
extern cvar_record_t *player_footstepsThreshhold;
extern cvar_record_t *player_strafeSpeedScale;
extern cvar_record_t *player_backSpeedScale;
extern cvar_record_t *player_strafeAnimCosAngle;
extern cvar_record_t *player_spectateSpeedScale;
extern cvar_record_t *player_sprintForwardMinimum;
extern cvar_record_t *player_sprintSpeedScale;
extern cvar_record_t *player_sprintTime;
extern cvar_record_t *player_sprintMinTime;
extern cvar_record_t *player_sprintRechargePause;
extern cvar_record_t *player_sprintStrafeSpeedScale;
extern cvar_record_t *player_sprintCameraBob;
extern cvar_record_t *player_turnAnims;
extern cvar_record_t *player_dmgtimer_timePerPoint;
extern cvar_record_t *player_dmgtimer_maxTime;
extern cvar_record_t *player_dmgtimer_minScale;
extern cvar_record_t *player_dmgtimer_stumbleTime;
extern cvar_record_t *player_dmgtimer_flinchTime;
extern cvar_record_t *bg_shock_soundLoop;
extern cvar_record_t *bg_shock_soundLoopSilent;
extern cvar_record_t *bg_shock_soundEnd;
extern cvar_record_t *bg_shock_soundEndAbort;
extern cvar_record_t *bg_shock_screenType;
extern cvar_record_t *bg_shock_screenBlurBlendTime;
extern cvar_record_t *bg_shock_screenBlurBlendFadeTime;
extern cvar_record_t *bg_shock_screenFlashWhiteFadeTime;
extern cvar_record_t *bg_shock_screenFlashShotFadeTime;
extern cvar_record_t *bg_shock_viewKickPeriod;
extern cvar_record_t *bg_shock_viewKickRadius;
extern cvar_record_t *bg_shock_viewKickFadeTime;
extern cvar_record_t *bg_shock_sound;
extern cvar_record_t *bg_shock_soundFadeInTime;
extern cvar_record_t *bg_shock_soundFadeOutTime;
extern cvar_record_t *bg_shock_soundLoopFadeTime;
extern cvar_record_t *bg_shock_soundLoopEndDelay;
extern cvar_record_t *bg_shock_soundRoomType;
extern cvar_record_t *bg_shock_soundDryLevel;
extern cvar_record_t *bg_shock_soundWetLevel;
extern cvar_record_t *bg_shock_soundModEndDelay;
extern cvar_record_t *bg_shock_lookControl;
extern cvar_record_t *bg_shock_lookControl_maxpitchspeed;
extern cvar_record_t *bg_shock_lookControl_maxyawspeed;
extern cvar_record_t *bg_shock_lookControl_mousesensitivityscale;
extern cvar_record_t *bg_shock_lookControl_fadeTime;
extern cvar_record_t *bg_shock_movement;
extern cvar_record_t *player_meleeRange;
extern cvar_record_t *player_meleeWidth;
extern cvar_record_t *player_meleeHeight;
extern cvar_record_t *player_meleeChargeFriction;
extern cvar_record_t *player_burstFireCooldown;
extern cvar_record_t *bullet_penetrationMinFxDist;
extern cvar_record_t *jump_height;
extern cvar_record_t *jump_stepSize;
extern cvar_record_t *jump_slowdownEnable;
extern cvar_record_t *jump_ladderPushVel;
extern cvar_record_t *jump_spreadAdd;
extern cvar_record_t *mantle_enable;
extern cvar_record_t *mantle_debug;
extern cvar_record_t *mantle_check_range;
extern cvar_record_t *mantle_check_radius;
extern cvar_record_t *mantle_check_angle;
extern cvar_record_t *mantle_view_yawcap;
extern cvar_record_t *perk_weapSpreadMultiplier;
extern cvar_record_t *perk_weapReloadMultiplier;
extern cvar_record_t *perk_weapRateMultiplier;
extern cvar_record_t *perk_extraBreath;
extern cvar_record_t *perk_bulletPenetrationMultiplier;
extern cvar_record_t *perk_grenadeDeath;
extern cvar_record_t *perk_parabolicRadius;
extern cvar_record_t *perk_parabolicAngle;
extern cvar_record_t *perk_parabolicIcon;
extern cvar_record_t *perk_sprintMultiplier;
extern bgSharedState_s level_bgs;
extern bgSharedState_s *bgs;

// Mantle animations, made at each game start with the given allocator and released at a full
// shutdown.
void Mantle_CreateAnims(void *(*alloc)(int size));
void Mantle_ShutdownAnims();
// Loads the bullet penetration depth table.
void BG_LoadPenetrationDepthTable();
// ---- bullet penetration depths ----
// Depths by penetration type (0 none, 1 small, 2 medium, 3 large) and surface type; row 0 stays 0.
enum { PENETRATE_TYPE_COUNT = 4, SURFACE_TYPE_COUNT = 29 };
extern float penetrationDepthTable[PENETRATE_TYPE_COUNT][SURFACE_TYPE_COUNT];
extern unsigned char penetrationDepthTableLoaded;
// Fills one row from the info string's "<type>_<surface>" keys; a malformed text is a drop error.
void BG_ParsePenetrationDepthTable(const char *typeName, float *row, const char *infoString);
// 0 for surface type 0 and for anything outside the table, else the depth of the weapon's type.
float BG_GetSurfacePenetrationDepth(const WeaponDef *weapDef, int surfaceType);
// The string store of the penetration fields: a hunk copy.
void BG_StringCopy(const char **destination, const char *source);
// The next start of a bullet path past the surface it hit: for the world (1022) with a depth
// above 0, the depth along the path scaled by the hit's angle, 0 for a grazing hit (8 x the depth
// instead); else the hit point itself.
int BG_AdvanceTracePoint(const float *hitNormal, const float *dir, const float *hitPos, float dist, int hitEntNum,
                         float *start);
// The same on the bullet code's path and hit records (skipEntNum, dir, start; hitTrace, hitPos).
int Trace_GetEntityHitId(const struct trace_t *trace);
template <typename BulletPath, typename BulletHit>
int BG_AdvanceTrace(BulletPath *path, BulletHit *hit, float dist) {
  path->skipEntNum = Trace_GetEntityHitId(&hit->hitTrace);
  return BG_AdvanceTracePoint(hit->hitTrace.normal, path->dir, hit->hitPos, dist, path->skipEntNum, path->start);
}
// A vehicle seat's tag: 0 "tag_driver", 1 "tag_passenger", any other "tag_gunner" (script strings).
unsigned short BG_VehiclesGetSlotTagName(int seat);
// The item of a weapon and model variant: the address of its entry in bg_itemlist.
struct gitem_s;
const gitem_s *BG_FindItemForWeapon(int weapon, int model);
// The player's body model and its body animation for a frame (local client -1 on the server).
struct entityState_s;
void BG_UpdatePlayerDObj(int localClient, DObj *pDObj, const entityState_s *es, clientInfo_s *ci,
                         int attachIgnoreCollision);
void BG_PlayerAnimation(int localClient, const entityState_s *es, clientInfo_s *ci);
// A player's eye at a time, and the axes of its view (any output may be null).
void BG_GetPlayerViewOrigin(const playerState_s *ps, float *origin, int time);
void BG_GetPlayerViewDirection(const playerState_s *ps, float *forward, float *right, float *up);
// Whether a sprint runs: it began and has not ended since.
int PM_IsSprinting(const playerState_s *ps);

// ---- shell shock parameters ----
// One shell shock parameter set; times in ms. The server has no sound entity channels, so the
// per-channel volumes a client keeps after the room type are absent here.
enum { BG_SHELLSHOCK_COUNT = 16 };
struct shellshock_parms_t {
  struct {
    int blurBlendFadeTime;
    int blurBlendTime;
    int whiteFlashFadeTime;
    int shotFlashFadeTime;
    int type;  // 0 blurred, 1 flashed, 2 none
  } screenBlend;
  struct {
    int fadeTime;
    float kickRate;
    float kickRadius;
  } view;
  struct {
    uint8_t affect;
    char loop[64];
    char loopSilent[64];
    char end[64];
    char endAbort[64];
    int fadeInTime;
    int fadeOutTime;
    float drylevel;
    float wetlevel;
    char roomtype[16];
    int modEndDelay;
    int loopFadeTime;
    int loopEndDelay;
  } sound;
  struct {
    uint8_t affect;
    int fadeTime;
    float mouseSensitivity;
    float maxPitchSpeed;
    float maxYawSpeed;
  } lookControl;
  struct {
    uint8_t affect;
  } movement;
};
// The record of a shock index (0..15, unchecked).
shellshock_parms_t *BG_GetShellshockParms(int index);
// Sets the shock cvars from "shock/<name>.shock", or from the default shock file when that one
// cannot be opened; 0 when neither opens or the file leaves out one of the cvars.
int BG_LoadShellShockDvars(const char *name);
void BG_SetShellShockParmsFromDvars(shellshock_parms_t *parms);

// ---- Items and pickup rules ----
// The inventory types besides primary and offhand.
enum {
  WEAPINVENTORY_ITEM = 2,
  WEAPINVENTORY_ALTMODE = 3,
};
struct entityState_s;
const gitem_s *BG_ItemForIndex(int itemIndex);
int BG_ItemIndex(const gitem_s *item);
// The item of a weapon's internal name and model variant, null for no weapon.
const gitem_s *G_FindItem(const char *weaponName, int modelVariant);
int BG_PlayerTouchesItem(const playerState_s *ps, const entityState_s *item, int atTime);
// Whether the player may take the item now: touched 1 walking into it, 0 pressing use. An index
// outside 1..2047 is a drop error.
int BG_CanItemBeGrabbed(const entityState_s *item, const playerState_s *ps, int touched);
int WeaponEntCanBeGrabbed(const entityState_s *item, const playerState_s *ps, int touched, int weapon);
int BG_PlayerCanPickUpWeaponType(const WeaponDef *weapDef, const playerState_s *ps);
