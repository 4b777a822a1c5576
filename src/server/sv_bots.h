// Bots: client slots without a network peer, added and removed by scripts and steered by six
// script methods; one user command per bot and server frame runs through the normal client think.
// Main thread only.
#pragma once

#include <cstdint>

#include "core/q_shared.h"
#include "script/scr_variable.h"

struct client_s;
struct gentity_s;
struct trace_t;

// The steering record of one client slot.
struct botMovementInfo_t {
  int32_t buttons;    // button bits held down (botaction)
  int32_t moving;     // 1 while walking to the target
  float target[2];    // the point to walk to; its height is ignored
  int32_t lookFrames; // frames of turning left
  int16_t pitchStep;  // per-frame change of the command angles, in 65536ths of a turn
  int16_t yawStep;
  int32_t wasAlive;   // 1 while the bot was alive at the last check
  uint8_t useDelay;   // frames to wait before pressing use after death
  uint8_t weapon;     // the weapon index put into every command
};
extern botMovementInfo_t g_botai[64];

// The bot's game entity, or null when no slot from sv_privateClients on is free or the game
// refuses it. The name defaults to "bot<slot>".
gentity_s *SV_AddBotClient(const char *name);
// Drops the first bot; its game entity, or null when there is none.
gentity_s *SV_RemoveBot();
void SV_RemoveAllBots();
// Once per server frame before the game frame: one user command for every bot.
void SV_UpdateBots();
void SV_BotUserMove(client_s *cl);
// The game selected a weapon for the client: bots put it into their commands.
void Bot_SetBotWeapon(int slot, int weaponIndex);
// Turns the bot towards the point over the duration (seconds): look frames and per-frame steps.
void Bot_CalculateRotationForOrigin(gentity_s *bot, const float *point, float duration);

// The six steering methods, registered in this order by Scr_AddBotsMovement.
void ScrCmd_BotMoveTo(scr_entref_t entref);
void ScrCmd_BotLookAt(scr_entref_t entref);
void ScrCmd_BotStop(scr_entref_t entref);
void ScrCmd_BotAction(scr_entref_t entref);
void ScrCmd_BotLookAtPlayer(scr_entref_t entref);
void ScrCmd_BotWeapon(scr_entref_t entref);

// ---- The bot-library layer ----
// The services a bot library would import and the calls that would drive it. No bot library is
// part of the server and nothing in the running server calls this layer; it is kept whole so that
// one can be attached without touching the server.

// The older way of adding a bot: the first free slot from 1, named "bot<slot>" (15 characters),
// reporting on the bot-library channel. The slot number, or -1 when none is free or the game
// refuses the bot.
int SV_BotAllocateClient();
// Drops the slot; a number outside the slots is a drop error.
void SV_BotFreeClient(int clientNum);

// Message kinds of BotImport_Print; an exit is a drop error.
enum botPrintType_t { PRT_MESSAGE = 1, PRT_WARNING = 2, PRT_ERROR = 3, PRT_FATAL = 4, PRT_EXIT = 5 };
void BotImport_Print(int type, const char *fmt, ...) ZARVO_PRINTF(2, 3);
// A capsule trace through the world and its entities, skipping passent.
void BotImport_Trace(trace_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                     int passent, int contentmask);
// A box trace against one entity alone.
void BotImport_EntityTrace(trace_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                           const vec3_t end, int entnum, int contentmask);
// Every content at the point, the world's and each entity's there.
int BotImport_PointContents(const vec3_t point);
int BotImport_inPVS(const vec3_t p1, const vec3_t p2);
const char *BotImport_BSPEntityData();
// Bounds of inline model modelnum; turned by non-zero angles they become the cube that holds the
// model in any orientation. The origin out is always 0.
void BotImport_BSPModelMinsMaxsOrigin(int modelnum, const vec3_t angles, vec3_t outmins, vec3_t outmaxs,
                                      vec3_t origin);
// Zone memory of the bot library's own tag; BotImport_FreeZoneMemory gives all of it back at once.
void *BotImport_GetMemory(int size);
void BotImport_FreeMemory(void *ptr);
void BotImport_FreeZoneMemory();
// Plain heap memory the bot library keeps for its life (malloc; freed by the library with free).
void *BotImport_HunkAlloc(int size);

// Debug drawings: a table of 128 polygons; slot 0 is never used, so 0 means "none". A line is a
// thin four-point polygon along it.
enum { MAX_DEBUGPOLYGONS = 128, DEBUGLINE_HALF_WIDTH = 2 };
// The polygon's number, or 0 when the table is full.
int BotImport_DebugPolygonCreate(int color, int numPoints, const vec3_t *points);
void BotImport_DebugPolygonShow(int id, int color, int numPoints, const vec3_t *points);
void BotImport_DebugPolygonDelete(int id);
int BotImport_DebugLineCreate();
void BotImport_DebugLineShow(int line, const vec3_t start, const vec3_t end, int color);
void BotImport_DebugLineDelete(int line);
// Hands every polygon in use to drawPoly, in slot order; points holds numPoints x, y, z triples.
void BotDrawDebugPolygons(void (*drawPoly)(int color, int numPoints, const float *points));

// Runs the command as if slot `client` had sent it; a number outside the slots does nothing.
void BotClientCommand(int client, const char *command);

// The entry points a bot library gives back when it is attached. Nothing attaches one: the
// pointer stays null in the running server.
struct botlib_export_t {
  int (*BotLibSetup)();
  int (*BotLibShutdown)();
  void (*BotLibLoadMap)(const char *mapname);
};
extern botlib_export_t *botlib_export;

// 0 while "bot_enable" is off; without a bot library an error and -1; else the library's answer.
int SV_BotLibSetup();
void SV_BotLoadMap(const char *mapname);
// -1 without a bot library.
int SV_BotLibShutdown();
// Would attach a bot library; there is none to attach.
void SV_BotInitBotLib();
int BotImport_AICast_VisibleFromPos(const vec3_t srcpos, int srcnum, const vec3_t destpos, int destnum,
                                    int updateVisPos);
int BotImport_AICast_CheckAttackAtPos(int entnum, int enemy, const vec3_t pos, int ducking, int allowHitWorld);
// Registers the bot library's settings.
void SV_BotInitCvars();
