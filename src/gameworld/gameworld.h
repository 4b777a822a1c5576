// Game world features and the game's script builtins. Main thread.
#pragma once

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
// The index of a weapon: loaded and registered while the level initialises, afterwards only found
// among the registered ones; 0 for none or unknown.
int G_GetWeaponIndexForName(const char *name);
// Each starts its entry point as a thread (the game type's main, the map's main when it has one,
// the start-up callback; the connect and disconnect callbacks on the client's entity) that runs
// until its first wait, and lets go of the thread at once. An entry point that was not found does
// nothing.
void Scr_LoadGameType();
void Scr_LoadLevel();
void Scr_StartupGameType();
void Scr_PlayerConnect(gentity_s *self);
void Scr_PlayerDisconnect(gentity_s *self);
// At quit: releases what the game's builtins still hold.
void GScr_Shutdown();

// The script function isvalidgametype (name).
void GScr_IsValidGameType();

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
