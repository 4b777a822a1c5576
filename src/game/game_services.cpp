// The game module while it is not built: a level starts with its 72 reserved entities (the 64
// client slots and 8 corpse slots, none in use), runs frames in which nothing happens, and refuses
// every client. Starting a level says so in the console output.
#include <cfloat>
#include <cstring>

#include "core/common.h"
#include "game/game.h"
#include "script/scr_conststrings.h"

int onExitLevelExecuted;

namespace {

constexpr int GAME_CLIENT_SIZE = 12676;  // the game's per-client record
constexpr int GAME_MAX_CLIENTS = 64;
constexpr int GAME_CLIENT_STATE_BYTES = 100;
const char *const NO_GAME_REFUSAL = "No game module is built yet: this server cannot take players";

gentity_s g_entities[MAX_GENTITIES_GAME];
alignas(8) byte g_clientRecords[GAME_MAX_CLIENTS][GAME_CLIENT_SIZE];
int g_savePersist;
int g_levelTime;

}  // namespace

void G_InitGame(int levelTime, int, int restart, int, int) {
  GScr_LoadConsts();
  g_levelTime = levelTime;
  if (!restart) {
    memset(g_entities, 0, sizeof(g_entities));
    memset(g_clientRecords, 0, sizeof(g_clientRecords));
  }
  for (int i = 0; i < GAME_INITIAL_ENTITIES; ++i) g_entities[i].s.number = i;
  SV_LocateGameData(g_entities, GAME_INITIAL_ENTITIES, sizeof(gentity_s),
                    reinterpret_cast<gclient_s *>(g_clientRecords), GAME_CLIENT_SIZE);
  Com_Printf(CON_CHANNEL_SERVER, "No game module is built yet: the level runs without scripts, entities or players\n");
}

void G_RunFrame(int levelTime) { g_levelTime = levelTime; }
void G_ShutdownGame(int) {}
const char *ClientConnect(int, unsigned short) { return NO_GAME_REFUSAL; }
void ClientBegin(int) {}
void ClientDisconnect(int) {}
void ClientThink(int) {}
void ClientUserinfoChanged(int) {}
void ClientCommand(int) {}
arboolean ConsoleCommand() { return qfalse; }
int G_GetSavePersist() { return g_savePersist; }
void G_SetSavePersist(int savePersist) { g_savePersist = savePersist; }
int G_GetClientSize() { return GAME_CLIENT_SIZE; }
void *G_GetPlayerState(int clientNum) { return g_clientRecords[clientNum]; }

void *G_GetClientState(int clientNum) {
  // The session data's client-state record sits at the end of the client record.
  return g_clientRecords[clientNum] + GAME_CLIENT_SIZE - GAME_CLIENT_STATE_BYTES;
}

float G_GetFogOpaqueDistSqrd() { return FLT_MAX; }
void Init_CallVote() {}
int G_GetClientScore(int) { return 0; }
