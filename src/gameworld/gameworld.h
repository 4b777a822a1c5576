// Game world features and the game's script builtins: triggers, movers, missiles, turrets,
// vehicles, objectives, and the game-type script lifecycle. Main thread.
#pragma once

#include "script/scr_variable.h"

struct gentity_s;
struct gameTypeInfo_t;

// ---- The game-type script lifecycle ----
// Rebuilds the game-type list (g_scr_data.gametype) at every map spawn: from the raw file
// "maps/mp/gametypes/_gametypes.txt" with fast files, else from the game-type scripts of that
// folder; each description from "maps/mp/gametypes/<name>.txt".
void Scr_ParseGameTypeList();

// Weapons. A weapon's AI accuracy graphs into its definition: 1 on success (also for weapons
// without graphs), 0 after a warning.
struct WeaponDef;
int G_ParseWeaponAccurayGraphs(WeaponDef *weapDef);
// Each starts its entry point as a thread (the game type's main, the map's main when it has one,
// the start-up callback; the connect and disconnect callbacks on the client's entity) that runs
// until its first wait, and lets go of the thread at once. An entry point that was not found does
// nothing.
void Scr_LoadGameType();
void Scr_LoadLevel();
void Scr_StartupGameType();
void Scr_PlayerConnect(gentity_s *self);
void Scr_PlayerDisconnect(gentity_s *self);
// A player's weapon actions: a thrown grenade, a launched grenade, a rocket (the new missile, or
// null) and a melee swing (the entity it damaged, or null).
struct weaponParms;
gentity_s *Weapon_Throw_Grenade(gentity_s *ent, int weapon, int weaponModel, weaponParms *wp);
gentity_s *Weapon_GrenadeLauncher_Fire(gentity_s *ent, int weapon, int weaponModel, weaponParms *wp);
gentity_s *Weapon_RocketLauncher_Fire(gentity_s *ent, int weapon, float spread, weaponParms *wp, const float *gunVel,
                                      gentity_s *target, const float *targetOffset);
gentity_s *Weapon_Melee_internal(gentity_s *ent, weaponParms *wp, float range, float width, float height);
// A player's turret and vehicle: leaving the turret, the turret's frame while used, the seat.
void G_ClientStopUsingTurret(gentity_s *turret);
void turret_think_client(gentity_s *turret);
int G_VehPlayerRideSlot(gentity_s *vehicle, int playerEntNum);
// At quit: releases what the game's builtins still hold.
void GScr_Shutdown();

// The script function isvalidgametype (name).
void GScr_IsValidGameType();
// Whether the name is one of the game types the list of game-type scripts holds (any case).
bool Scr_IsKnownGameType(const char *name);

// The game-type list's reader on texts given by the caller (lookup: the text of a description
// path and its length, or null when missing). Returns the number of game types listed.
typedef const char *(*gameTypeTextLookup_t)(const char *path, int *length, void *context);
int Scr_ParseGameTypeListText(const char *listText, gameTypeTextLookup_t lookup, void *context);
// Fills a list entry's description and team flag from its description text (length bytes).
void Scr_ParseGameTypeDescription(gameTypeInfo_t *info, const char *text, int length, const char *path);

// The game world's cvars, read in place; the game registers them at every fresh level start.
struct cvar_record_t;
void Helicopter_RegisterCvars();
void G_VehRegisterCvars();
void G_RegisterMissileCvars();
void G_RegisterMissileDebugCvars();
extern cvar_record_t *vehHelicopterMaxSpeed;
extern cvar_record_t *vehHelicopterMaxSpeedVertical;
extern cvar_record_t *vehHelicopterMaxAccel;
extern cvar_record_t *vehHelicopterMaxAccelVertical;
extern cvar_record_t *vehHelicopterMaxYawRate;
extern cvar_record_t *vehHelicopterMaxYawAccel;
extern cvar_record_t *vehHelicopterMaxPitch;
extern cvar_record_t *vehHelicopterMaxRoll;
extern cvar_record_t *vehHelicopterLookaheadTime;
extern cvar_record_t *vehHelicopterHoverSpeedThreshold;
extern cvar_record_t *vehHelicopterRightStickDeadzone;
extern cvar_record_t *vehHelicopterStrafeDeadzone;
extern cvar_record_t *vehHelicopterScaleMovement;
extern cvar_record_t *vehHelicopterSoftCollisions;
extern cvar_record_t *vehHelicopterDecelerationFwd;
extern cvar_record_t *vehHelicopterDecelerationSide;
extern cvar_record_t *vehHelicopterInvertUpDown;
extern cvar_record_t *vehHelicopterYawOnLeftStick;
extern cvar_record_t *vehHelicopterTiltSpeed;
extern cvar_record_t *vehHelicopterTiltFromAcceleration;
extern cvar_record_t *vehHelicopterTiltFromDeceleration;
extern cvar_record_t *vehHelicopterTiltFromVelocity;
extern cvar_record_t *vehHelicopterTiltFromControllerAxes;
extern cvar_record_t *vehHelicopterTiltFromFwdAndYaw;
extern cvar_record_t *vehHelicopterTiltFromFwdAndYaw_VelAtMaxTilt;
extern cvar_record_t *vehHelicopterJitterJerkyness;
extern cvar_record_t *vehHelicopterHeadSwayDontSwayTheTurret;
extern cvar_record_t *vehHelicopterTiltMomentum;
extern cvar_record_t *vehDebugServer;
extern cvar_record_t *vehTextureScrollScale;
extern cvar_record_t *vehTestHorsepower;
extern cvar_record_t *vehTestWeight;
extern cvar_record_t *vehTestMaxMPH;
extern cvar_record_t *missileHellfireMaxSlope;
extern cvar_record_t *missileHellfireUpAccel;
extern cvar_record_t *missileJavClimbHeightDirect;
extern cvar_record_t *missileJavClimbHeightTop;
extern cvar_record_t *missileJavClimbAngleDirect;
extern cvar_record_t *missileJavClimbAngleTop;
extern cvar_record_t *missileJavClimbCeilingDirect;
extern cvar_record_t *missileJavClimbCeilingTop;
extern cvar_record_t *missileJavTurnRateDirect;
extern cvar_record_t *missileJavTurnRateTop;
extern cvar_record_t *missileJavAccelClimb;
extern cvar_record_t *missileJavAccelDescend;
extern cvar_record_t *missileJavSpeedLimitClimb;
extern cvar_record_t *missileJavSpeedLimitDescend;
extern cvar_record_t *missileJavTurnDecel;
extern cvar_record_t *missileJavClimbToOwner;
extern cvar_record_t *missileWaterMaxDepth;
extern cvar_record_t *missileDebugDraw;
extern cvar_record_t *missileDebugText;
extern cvar_record_t *missileDebugAttractors;

// Reads the list of game types and their descriptions; at the start of every spawn.

// ---- World traces and spatial queries (script builtins) ----
void GScr_BulletTrace();
void GScr_BulletTracePassed();
void GScr_SightTracePassed();
void GScr_PhysicsTrace();
void GScr_PlayerPhysicsTrace();
void GScr_PositionWouldTelefrag();
void GScr_IsTouching(scr_entref_t entref);
// The share of the entity that damage (or sight) from a point reaches: point, [entity passed by].
void GScr_DamageConeTrace(scr_entref_t entref);
void GScr_SightConeTrace(scr_entref_t entref);
// The game entity a method is called on; the object error "not an entity" for any other object.
gentity_s *Scr_GetMethodEntity(scr_entref_t entref);

// ---- Precached resources (script builtins) ----
void GScr_PrecacheModel();
void GScr_PrecacheItem();
void GScr_PrecacheShader();
void GScr_PrecacheShellShock();
void GScr_PrecacheTurret();
void GScr_PrecacheRumble();
void GScr_LoadFx();
void GScr_PrecacheMenu();
void GScr_PrecacheStatusIcon();
void GScr_PrecacheHeadIcon();
void GScr_PrecacheLocationSelector();

// ---- Match flow, teams, votes and map settings (script builtins) ----
void GScr_MapRestart();
void GScr_ExitLevel();
void GScr_Map();
void GScr_MapExists();
void GScr_GetTeamScore();
void GScr_SetTeamScore();
void GScr_GetTeamPlayersAlive();
void GScr_SetWinningPlayer();
void GScr_SetWinningTeam();
void GScr_SetTeamRadar();
void GScr_GetTeamRadar();
void GScr_GetAssignedTeam();
void GScr_SetClientNameMode();
void GScr_UpdateClientNames();
void GScr_SetVoteString();
void GScr_SetVoteTime();
void GScr_SetVoteYesCount();
void GScr_SetVoteNoCount();
void GScr_SetMiniMap();
void GScr_SetMapCenter();
void GScr_SetGameEndTime();
void GScr_TableLookup();
void GScr_TableLookupIString();
void GScr_IsSplitscreen();
// The builtins of console and lobby services: they accept any arguments and do nothing.
void GScr_DoNothing();
void GScr_DoNothingMethod(scr_entref_t entref);

// ---- Effects, sounds and radius damage (script builtins) ----
// Formats like va() for texts that hold script strings: a text longer than va's buffer is cut
// short instead of ending the level. Two buffers in turn; main thread.
const char *GScr_Format(const char *fmt, ...) ZARVO_PRINTF(1, 2);
void GScr_PlayFX();
void GScr_PlayFXOnTag();
void GScr_PlayLoopedFX();
void GScr_SpawnFx();
void GScr_TriggerFX();
void GScr_PhysicsExplosionSphere();
void GScr_PhysicsExplosionCylinder();
void GScr_PhysicsJolt();
void GScr_PhysicsJitter();
void GScr_Earthquake();
void GScr_GrenadeExplosionEffect();
void GScr_MusicPlay();
void GScr_MusicStop();
void GScr_SoundFade();
void GScr_AmbientPlay();
void GScr_AmbientStop();
void GScr_SoundExists();
void GScr_SetExpFog();
void GScr_VisionSetNaked();
void GScr_VisionSetNight();
void GScr_RadiusDamage();
void GScr_SetPlayerIgnoreRadiusDamage();
void GScr_PlaySound(scr_entref_t entref);
void GScr_PlaySoundAsMaster(scr_entref_t entref);
void GScr_PlaySoundToTeam(scr_entref_t entref);
void GScr_PlaySoundToPlayer(scr_entref_t entref);
void GScr_PlayLoopSound(scr_entref_t entref);
void GScr_StopLoopSound(scr_entref_t entref);
void GScr_EntityRadiusDamage(scr_entref_t entref);
void GScr_Detonate(scr_entref_t entref);

// ---- Weapon, animation and model queries (script builtins) ----
void GScr_GetWeaponModel();
void GScr_GetAnimLength();
void GScr_AnimHasNotetrack();
void GScr_GetNotetrackTimes();
void GScr_GetBrushModelCenter();
void GScr_GetMoveDelta();
void GScr_GetAngleDelta();
void GScr_GetNorthYaw();
void GScr_IsWeaponDetonationTimed();
void GScr_GetNumParts();
void GScr_GetPartName();
void GScr_WeaponFireTime();
void GScr_IsWeaponClipOnly();
void GScr_WeaponClipSize();
void GScr_WeaponIsSemiAuto();
void GScr_WeaponIsBoltAction();
void GScr_WeaponType();
void GScr_WeaponClass();
void GScr_WeaponInventoryType();
void GScr_WeaponStartAmmo();
void GScr_WeaponMaxAmmo();
void GScr_WeaponAltWeaponName();

// ---- Objectives (script builtins) ----
void Scr_Objective_Add();
void Scr_Objective_Delete();
void Scr_Objective_State();
void Scr_Objective_Icon();
void Scr_Objective_Position();
void Scr_Objective_OnEntity();
void Scr_Objective_Current();
void Scr_Objective_Team();

// ---- Spawn functions of map entities ----
void SP_info_notnull(gentity_s *ent);
void SP_trigger_radius(gentity_s *ent);
void SP_script_model(gentity_s *ent);
void SP_script_origin(gentity_s *ent);
void SP_script_brushmodel(gentity_s *ent);
void SP_trigger_multiple(gentity_s *ent);
void SP_trigger_disk(gentity_s *ent);
void SP_trigger_hurt(gentity_s *ent);
void SP_trigger_once(gentity_s *ent);
void SP_trigger_damage(gentity_s *ent);
void SP_trigger_lookat(gentity_s *ent);
void SP_light(gentity_s *ent);
void SP_turret(gentity_s *ent);
void trigger_use(gentity_s *ent);
void trigger_use_touch(gentity_s *ent);

// ---- Triggers ----
// Queues the "trigger" notify of the trigger with the other entity for the game frame; with the
// queue full it is sent at once; nothing while the script system is not active.
void G_Trigger(gentity_s *self, gentity_s *other);
// Damage along a segment (a bullet path, a melee trace, a missile impact) to the damage triggers
// it passes through; the grenade form reaches only those enabled for grenade touch damage.
void G_CheckHitTriggerDamage(gentity_s *attacker, const float *start, const float *end, int damage, int mod);
void G_GrenadeTouchTriggerDamage(gentity_s *attacker, const float *start, const float *end, int damage, int mod);

// ---- Entity behaviours ----
void Touch_Multi(gentity_s *self, gentity_s *other, int touched);
void hurt_touch(gentity_s *self, gentity_s *other, int touched);
void hurt_use(gentity_s *self, gentity_s *other, gentity_s *activator);
void Use_trigger_damage(gentity_s *self, gentity_s *other, gentity_s *activator);
void Pain_trigger_damage(gentity_s *self, gentity_s *attacker, int damage, const float *point, int mod,
                         const float *dir, int hitLoc, int weapon);
void Die_trigger_damage(gentity_s *self, gentity_s *inflictor, gentity_s *attacker, int damage, int mod, int weapon,
                        const float *dir, int hitLoc, int psTimeOffset);
void use_trigger_use(gentity_s *self, gentity_s *other, gentity_s *activator);
void G_ExplodeMissile(gentity_s *ent);
void G_TimedObjectThink(gentity_s *ent);
void turret_think_init(gentity_s *ent);
void turret_think(gentity_s *ent);
void turret_use(gentity_s *self, gentity_s *other, gentity_s *activator);
void turret_controller(const gentity_s *self, int *partBits);
void G_VehEntHandler_Think(gentity_s *ent);
void G_VehEntHandler_Touch(gentity_s *self, gentity_s *other, int touched);
void G_VehEntHandler_Use(gentity_s *self, gentity_s *other, gentity_s *activator);
void G_VehEntHandler_Pain(gentity_s *self, gentity_s *attacker, int damage, const float *point, int mod,
                          const float *dir, int hitLoc, int weapon);
void G_VehEntHandler_Die(gentity_s *self, gentity_s *inflictor, gentity_s *attacker, int damage, int mod,
                         int weapon, const float *dir, int hitLoc, int psTimeOffset);
void G_VehEntHandler_Controller(const gentity_s *self, int *partBits);
void Helicopter_Think(gentity_s *ent);
void Helicopter_Pain(gentity_s *self, gentity_s *attacker, int damage, const float *point, int mod, const float *dir,
                     int hitLoc, int weapon);
void Helicopter_Die(gentity_s *self, gentity_s *inflictor, gentity_s *attacker, int damage, int mod, int weapon,
                    const float *dir, int hitLoc, int psTimeOffset);
void Helicopter_Controller(const gentity_s *self, int *partBits);

// ---- Script movers ----
// Moves and rotations as up to three trajectory phases: accelerate, cruise, decelerate. SetupMove
// plans a move of the trajectory from current (or from where a move under way is now) to the goal
// in totalTime seconds, the first accelTime of them speeding up and the last decelTime slowing
// down, into the peak speed, the cruise and deceleration times and the points where the phases end;
// UpdateMove starts the next phase when one has run out, 1 when the move has ended. Reached is
// the movers' reached handler: the next phase, or "movedone" / "rotatedone" to the script.
struct trajectory_t;
void ScriptMover_SetupMove(trajectory_t *tr, const float *goal, const float *current, float totalTime,
                           float accelTime, float decelTime, float *speed, float *midTime, float *decelOut,
                           float *pos1, float *pos2, float *pos3);
int ScriptMover_UpdateMove(trajectory_t *tr, float speed, float midTime, float decelTime, const float *pos1,
                           const float *pos2, const float *pos3);
void Reached_ScriptMover(gentity_s *ent);
// The total, accel and decel times of script arguments 1 to 3; 0 after the script error.
int ScriptEntCmdGetCommandTimes(float *totalTime, float *accelTime, float *decelTime);
void ScriptEntCmd_MoveTo(scr_entref_t entref);
void ScriptEntCmd_MoveX(scr_entref_t entref);
void ScriptEntCmd_MoveY(scr_entref_t entref);
void ScriptEntCmd_MoveZ(scr_entref_t entref);
void ScriptEntCmd_GravityMove(scr_entref_t entref);
void ScriptEntCmd_RotateTo(scr_entref_t entref);
void ScriptEntCmd_RotatePitch(scr_entref_t entref);
void ScriptEntCmd_RotateYaw(scr_entref_t entref);
void ScriptEntCmd_RotateRoll(scr_entref_t entref);
void ScriptEntCmd_DevAddPitch(scr_entref_t entref);
void ScriptEntCmd_DevAddYaw(scr_entref_t entref);
void ScriptEntCmd_DevAddRoll(scr_entref_t entref);
void ScriptEntCmd_Vibrate(scr_entref_t entref);
void ScriptEntCmd_RotateVelocity(scr_entref_t entref);
void ScriptEntCmd_Solid(scr_entref_t entref);
void ScriptEntCmd_NotSolid(scr_entref_t entref);
void ScriptEntCmd_SetCanDamage(scr_entref_t entref);
void ScriptEntCmd_PhysicsLaunch(scr_entref_t entref);

// ---- Per-frame runs, set-up and clean-up ----
// Movers and pushing. G_RunMover is a mover's frame: a linked entity follows its parent, any other
// with a trajectory that is not stationary makes its move (G_MoverTeam), then its think runs.
// G_MoverTeam advances the mover to its trajectories' positions for the level time, pushing the
// players, items, missiles and physics entities it carries or runs into; a blocked move is undone
// and the mover's timetable falls one frame behind (an oscillating mover crushes instead). The
// mover's reached handler runs when a trajectory ends, its blocked handler when it is blocked.
void G_RunMover(gentity_s *ent);
void G_MoverTeam(gentity_s *mover);
// Moves check out of the way of the mover's move and turn (already made by the mover): 1 when it
// was moved or is not in the way after all, 0 when it is stuck.
int G_TryPushingEntity(gentity_s *check, gentity_s *mover, const float *move, const float *amove);
// Moves the mover to where its trajectories put it at the level time, pushing as a frame's move
// does: the step from one phase of a move to the next, which rounding to whole milliseconds can
// make a jump. 0 when something is in the way: the mover then stays, and its frames go on until
// it stands where its trajectories say.
int G_MoverSettle(gentity_s *mover);
// The entity whose solid the box of ent at origin is in (the world's entity for the world's
// geometry), or null.
gentity_s *G_TestEntityPosition(gentity_s *ent, const float *origin);
void G_RunMissile(gentity_s *ent);
void G_InitTurrets();
void G_FreeTurret(gentity_s *ent);
// Makes the entity a turret of the weapon (a turret-class bullet weapon); from the map a refused
// turret is freed with an error print, from a script the script gets the error.
void G_SpawnTurret(gentity_s *ent, const char *weaponName);
// The length of a server frame in milliseconds: a manned turret's fire time counts down by it.
int G_TurretCalcFireTime();
// The 32 turret slots (read only; for the checks of tests and fuzz targets).
struct turretInfo_s;
const turretInfo_s *G_GetTurretSlots(int *count);
// spawnturret(classname, origin, weapon name): a new turret entity.
void GScr_SpawnTurret();
void G_VehiclesInit(int restart);
void G_VehiclesSetupSpawnedEnts();
void SpawnVehicle(gentity_s *ent, const char *typeName);
// Sets a new entity up as a helicopter of the owner, a script vehicle of the definition and model.
void G_SpawnHelicopter(gentity_s *ent, gentity_s *owner, const char *vehicleType, const char *model);
void G_VehFreeEntity(gentity_s *ent);
// A rider leaving his seat as he is unlinked from the vehicle.
void G_VehUnlinkPlayer(gentity_s *vehicle, gentity_s *player);
// 1 when the vehicle's definition ignores this means of death (damage flags, weapon).
int G_VehImmuneToDamage(gentity_s *vehicle, int mod, int dFlags, int weapon);
// The vehicle methods of script vehicles and helicopters (entities of class "script_vehicle").
void CMD_VEH_SetSpeed(scr_entref_t entref);
void CMD_VEH_GetSpeed(scr_entref_t entref);
void CMD_VEH_GetSpeedMPH(scr_entref_t entref);
void CMD_VEH_ResumeSpeed(scr_entref_t entref);
void CMD_VEH_SetYawSpeed(scr_entref_t entref);
void CMD_VEH_SetMaxPitchRoll(scr_entref_t entref);
void CMD_VEH_SetTurningAbility(scr_entref_t entref);
void CMD_VEH_SetAirResitance(scr_entref_t entref);
void CMD_VEH_SetHoverParams(scr_entref_t entref);
void CMD_VEH_NearGoalNotifyDist(scr_entref_t entref);
void CMD_VEH_SetGoalPos(scr_entref_t entref);
void CMD_VEH_SetGoalYaw(scr_entref_t entref);
void CMD_VEH_ClearGoalYaw(scr_entref_t entref);
void CMD_VEH_SetTargetYaw(scr_entref_t entref);
void CMD_VEH_ClearTargetYaw(scr_entref_t entref);
void CMD_VEH_SetLookAtEnt(scr_entref_t entref);
void CMD_VEH_ClearLookAtEnt(scr_entref_t entref);
void CMD_VEH_SetWeapon(scr_entref_t entref);
void CMD_VEH_FireWeapon(scr_entref_t entref);
void CMD_VEH_SetTurretTargetVec(scr_entref_t entref);
void CMD_VEH_SetTurretTargetEnt(scr_entref_t entref);
void CMD_VEH_ClearTurretTargetEnt(scr_entref_t entref);
void CMD_VEH_SetVehicleTeam(scr_entref_t entref);
void CMD_Heli_FreeHelicopter(scr_entref_t entref);
void CMD_Heli_SetDamageStage(scr_entref_t entref);
void G_InitObjectives();
void Missile_InitAttractors();
void Missile_FreeAttractorRefs(gentity_s *ent);

// ---- Missiles and grenades ----
struct trace_t;
// A rocket or guided missile of the weapon from start along dir (both changed in place: dir is
// normalized, a javelin moves both), gunVel added to its speed; null for a weapon index out of
// range or a vector that is not finite. target and targetOffset may be null.
gentity_s *G_FireRocket(gentity_s *owner, int weaponIndex, float *start, float *dir, const float *gunVel,
                        gentity_s *target, const float *targetOffset);
// A grenade thrown or launched from start; fuseMs counts from now (the owner's cooked time takes
// its place for timed grenades). Null for a weapon index out of range or a vector that is not
// finite.
gentity_s *G_FireGrenade(gentity_s *owner, const float *start, const float *velocity, int weaponIndex,
                         int weaponModel, int allowRotate, int fuseMs);
void G_InitGrenadeEntity(gentity_s *owner, gentity_s *grenade);
void G_InitGrenadeMovement(gentity_s *grenade, const float *start, const float *velocity, int rotate);
// What a hit of a flying missile does: damage, then bounce, rest, stick, dud or explosion.
void MissileImpact(gentity_s *m, trace_t *trace, const float *dir, const float *point);
int BounceMissile(gentity_s *m, const trace_t *trace);
void MissileLandAngles(gentity_s *m, const trace_t *trace, float *angles, int forceAlign);
int CheckCrumpleMissile(gentity_s *m, const trace_t *trace);
// The missile's position for this frame; integrating missiles update their trajectory.
void MissileTrajectory(gentity_s *m, float *out);
// The javelin's new heading toward d from c at its turn rate; the turn in degrees (0 when it
// reaches d this frame).
float JavelinRotateDir(gentity_s *m, const float *c, const float *d, float *out);
// The 32 attractor and repulsor points scripts place.
struct missileAttractor_t {
  unsigned char inUse;
  unsigned char isAttractor;
  int entityNum;  // the point follows this entity; 1023 for a fixed point
  float origin[3];
  float strength;
  float maxDist;
};
enum { MAX_MISSILE_ATTRACTORS = 32 };
extern missileAttractor_t attrGlob[MAX_MISSILE_ATTRACTORS];
// The steering of the points in use on a missile at base flying with velocity at speed: false
// when they add nothing.
bool Missile_AttractorPull(const float *base, const float *velocity, float speed, float *sum);
void Missile_DrawAttractors();
void GScr_MissileCreateAttractorEnt();
void GScr_MissileCreateAttractorOrigin();
void GScr_MissileCreateRepulsorEnt();
void GScr_MissileCreateRepulsorOrigin();
void GScr_MissileDeleteAttractor();
// The melee traces from the muzzle: the hit's trace and end point; false when nothing was hit.
bool Melee_Trace(gentity_s *attacker, const weaponParms *wp, int damage, float range, float width, float height,
                 trace_t *trace, float *endPoint);
// Whether the attacker's hit on the target counts for its accuracy statistics.
bool LogAccuracyHit(const gentity_s *target, const gentity_s *attacker);
// The weapon index of an internal name: loaded and registered while the level initialises,
// afterwards only found among the registered ones; 0 for none or an unknown weapon.
int G_GetWeaponIndexForName(const char *name);

// ---- The game-type script lifecycle ----
void Scr_LoadGameType();
void Scr_LoadLevel();
void Scr_StartupGameType();

// ---- Entity field setters of scripts ----
struct VariableValue;
// origin (relinks a linked entity), angles, health (for a player also its health statistic,
// otherwise also the maximum health). A value of another type is a script error.
void Scr_SetOrigin(gentity_s *ent, const VariableValue *value);
void Scr_SetAngles(gentity_s *ent, const VariableValue *value);
void Scr_SetHealth(gentity_s *ent, const VariableValue *value);

// ---- Weapons given to players, precached-resource lookups ----
struct playerState_s;
// 1 when given: the weapon bit set with its model variant and its alternate modes; 0 for an owned,
// turret, non-player or model-less weapon.
int G_GivePlayerWeapon(playerState_s *ps, int weapon, int weaponModel);
// Whether the weapon has a gun model in that variant; a weapon without any has variant 0.
bool G_HasGunModel(const WeaponDef *weapDef, int weaponModel);

// Tell the client to switch to the weapon ("a"), or its offhand ("C"), reliably.
void G_SelectWeaponIndex(int clientNum, int weapon);
void G_SetEquippedOffHand(int clientNum, int offHandIndex);
// The index when not 0, else a parameter error on argument 0 naming the weapon.
int Scr_VerifyWeaponIndex(int weaponIndex, const char *weaponName);
// The precached script menu (0..31) and location selector (1..3, 0 for the empty name) of a name;
// an unknown one is a script error.
// The position of the name among count configstrings from base (any case), -1 when none holds it.
int G_FindConfigstringNamed(const char *name, int base, int count);
int GScr_GetScriptMenuIndex(const char *name);
int GScr_GetLocSelIndex(const char *name);

// ---- Hint strings, turret and vehicle use ----
// The 32 hint-string configstrings 277..308: true with the slot (0..31) holding the text, the first
// empty one taking it; false (index -1) when all 32 hold other texts.
enum { CS_HINT_STRINGS = 277, MAX_HINT_STRINGS = 32 };
int G_GetHintStringIndex(int *index, const char *text);
int G_IsTurretUsable(gentity_s *turret, gentity_s *player);
int G_VehUsable(gentity_s *vehicle, gentity_s *player);
// Puts a player at a new origin (raised by 1 unit) and view, marking the move as a teleport.
void TeleportPlayer(gentity_s *player, const float *origin, const float *angles);
// ---- Player, trigger, missile, item and turret methods (script builtins) ----
// A turret slot; the entity's turretRecord points to it (null for other entities). Arcs are in
// degrees relative to the turret's angles: arcMin (pitch, yaw) <= 0, arcMax (pitch, yaw) >= 0.
struct turretInfo_s {
  int inUse;
  int flags;
  int fireTime;
  float arcMin[2];
  float arcMax[2];
  float dropPitch;
  int stance;
  int prevStance;
  int fireSoundTimer;
  float userOrigin[3];
  float playerSpread;
  int triggerDown;
  unsigned char loopFireSound;
  unsigned char loopFireSoundPlayer;
  unsigned char stopFireSound;
  unsigned char stopFireSoundPlayer;
};
void PlayerCmd_GetAmmoCount(scr_entref_t entref);
void PlayerCmd_Shellshock(scr_entref_t entref);
void PlayerCmd_StopShellshock(scr_entref_t entref);
void PlayerCmd_SetDepthOfField(scr_entref_t entref);
void PlayerCmd_ViewKick(scr_entref_t entref);
void PlayerCmd_SetMoveSpeedScale(scr_entref_t entref);
void GScr_GetStance(scr_entref_t entref);
void GScr_IsOnLadder(scr_entref_t entref);
void GScr_IsMantling(scr_entref_t entref);
void GScr_GetNormalHealth(scr_entref_t entref);
void GScr_SetNormalHealth(scr_entref_t entref);
void GScr_GetClanId(scr_entref_t entref);
void GScr_GetClanName(scr_entref_t entref);
void GScr_UseBy(scr_entref_t entref);
void GScr_SetStableMissile(scr_entref_t entref);
void GScr_SetCursorHint(scr_entref_t entref);
void GScr_SetHintString(scr_entref_t entref);
void GScr_UseTriggerRequireLookAt(scr_entref_t entref);
void GScr_SetTeamForTrigger(scr_entref_t entref);
void GScr_ClientClaimTrigger(scr_entref_t entref);
void GScr_ClientReleaseTrigger(scr_entref_t entref);
void GScr_ReleaseClaimedTrigger(scr_entref_t entref);
void GScr_EnableGrenadeTouchDamage(scr_entref_t entref);
void GScr_DisableGrenadeTouchDamage(scr_entref_t entref);
void GScr_MissileSetTarget(scr_entref_t entref);
void GScr_ItemWeaponSetAmmo(scr_entref_t entref);
// The cursor hint of a name (case ignored): 1..4, -1 for "HINT_INHERIT" on a use trigger, 0 for none.
int G_CursorHintIndex(const char *name, int useTrigger);
// The hint-string slot (0..31) holding the text (case kept), taking the first empty one; -1 when
// all 32 hold other texts.
int G_HintStringSlot(const char *text);
void GScr_SetRightArc(scr_entref_t entref);
void GScr_SetLeftArc(scr_entref_t entref);
void GScr_SetTopArc(scr_entref_t entref);
void GScr_SetBottomArc(scr_entref_t entref);
// ---- Entity methods for models, attachments, hidden parts, links, tags, visibility, contents ----
void GScr_SetModel(scr_entref_t entref);
void GScr_Attach(scr_entref_t entref);
void GScr_Detach(scr_entref_t entref);
void GScr_DetachAll(scr_entref_t entref);
void GScr_GetAttachSize(scr_entref_t entref);
void GScr_GetAttachModelName(scr_entref_t entref);
void GScr_GetAttachTagName(scr_entref_t entref);
void GScr_GetAttachIgnoreCollision(scr_entref_t entref);
void GScr_HidePart(scr_entref_t entref);
void GScr_ShowPart(scr_entref_t entref);
void GScr_ShowAllParts(scr_entref_t entref);
void GScr_LinkTo(scr_entref_t entref);
void GScr_Unlink(scr_entref_t entref);
void GScr_EnableLinkTo(scr_entref_t entref);
void GScr_GetOrigin(scr_entref_t entref);
void GScr_GetEye(scr_entref_t entref);
void GScr_LocalToWorldCoords(scr_entref_t entref);
void GScr_GetTagOrigin(scr_entref_t entref);
void GScr_GetTagAngles(scr_entref_t entref);
void GScr_Hide(scr_entref_t entref);
void GScr_Show(scr_entref_t entref);
void GScr_ShowToPlayer(scr_entref_t entref);
void GScr_SetContents(scr_entref_t entref);
void GScr_Delete(scr_entref_t entref);
void GScr_LaserOn(scr_entref_t entref);
void GScr_LaserOff(scr_entref_t entref);
void GScr_EnableAimAssist(scr_entref_t entref);
void GScr_DisableAimAssist(scr_entref_t entref);
void GScr_StartRagdoll(scr_entref_t entref);
void GScr_IsRagdoll(scr_entref_t entref);
// A corpse's legs animation as an animation of its record's tree; a script error on other entities.
void GScr_GetCorpseAnim(scr_entref_t entref);
// Lets go of the tag name the last tag lookup holds (at program quit).
void GScr_ReleaseTagCache();
// A new entity of the class at the origin with its spawn function run; null after the script
// error "unable to spawn ..." (the entity is then freed).
gentity_s *G_ScrSpawnClass(const char *classname, const float *origin, int spawnflags);
void GScr_SpawnPlane();
