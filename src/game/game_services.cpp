// The game module while it is not built: a level starts with its 72 reserved entities (the 64
// client slots and 8 corpse slots), loads and starts the game scripts (the game type, the map's
// script and the custom scripts), runs their threads each frame, and admits every client: a
// client that enters the world gets its entity and a default player state in the empty level, and
// its commands and user commands reach hooks that do nothing. Starting a level says that no game
// module is built yet.
#include <cfloat>
#include <cstring>

#include "collision/collision.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "game/g_local.h"
#include "game/game.h"
#include "net/msg_delta.h"
#include "script/scr_compiler.h"
#include "script/scr_conststrings.h"
#include "script/script.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"

int onExitLevelExecuted;

namespace {

constexpr int GAME_CLIENT_SIZE = 12676;  // the game's per-client record
constexpr int GAME_MAX_CLIENTS = 64;
constexpr int GAME_CLIENT_STATE_BYTES = 100;
constexpr int PLAYER_STANDING_VIEWHEIGHT = 60;

gentity_s g_entities[MAX_GENTITIES_GAME];
alignas(8) byte g_clientRecords[GAME_MAX_CLIENTS][GAME_CLIENT_SIZE];
int g_savePersist;
int g_levelTime;
int g_archiveTime[GAME_MAX_CLIENTS];
int g_levelStartTime;
int g_scriptsLoaded;        // a script load began since the scripts were last freed
int g_scriptSystemStarted;  // the level's script system runs
int g_levelInitializing;    // G_InitGame runs

}  // namespace

namespace {

// The game type's main, the map's main and the game type's start-up callback, each run as a
// thread until it first waits.
void G_RunScriptEntry(int handle) {
  if (handle) Scr_FreeThread(Scr_ExecThread(handle, 0));
}

}  // namespace

void G_InitGame(int levelTime, int, int restart, int, int) {
  g_levelInitializing = 1;
  G_SetupWeaponDef();
  if (!restart) G_RegisterCvars();
  G_OpenLogFile();
  GScr_LoadConsts();
  Scr_ResetScriptPrintChannel();
  if (!restart || !g_scriptsLoaded) {
    g_scriptsLoaded = 1;
    GScr_LoadScripts();
  }
  g_levelTime = levelTime;
  g_levelStartTime = levelTime;
  if (!restart) {
    memset(g_entities, 0, sizeof(g_entities));
    memset(g_clientRecords, 0, sizeof(g_clientRecords));
  }
  for (int i = 0; i < GAME_INITIAL_ENTITIES; ++i) g_entities[i].s.number = i;
  SV_LocateGameData(g_entities, GAME_INITIAL_ENTITIES, sizeof(gentity_s),
                    reinterpret_cast<gclient_s *>(g_clientRecords), GAME_CLIENT_SIZE);
  Com_Printf(CON_CHANNEL_SERVER, "No game module is built yet: the level runs its scripts without entities\n");
  Scr_InitSystem();
  g_scriptSystemStarted = 1;
  Scr_SetLoading(1);
  Scr_AllocGameVariable();
  G_RunScriptEntry(g_scr_data.gametypescript);
  G_RunScriptEntry(g_scr_data.levelscript);
  G_RunScriptEntry(g_scr_data.startupgametype);
  g_levelInitializing = 0;
}

int G_IsLevelInitializing() { return g_levelInitializing; }

int G_GetLevelTime() { return g_levelTime; }
int G_GetLevelStartTime() { return g_levelStartTime; }

void G_RunFrame(int levelTime) {
  g_levelTime = levelTime;
  if (!g_scriptSystemStarted) return;
  Scr_RunCurrentThreads();
  Scr_IncTime();
}

void G_ShutdownGame(int freeScripts) {
  G_CloseLogFile();
  if (g_scriptSystemStarted) {
    g_scriptSystemStarted = 0;
    Scr_ShutdownSystem();
  }
  if (freeScripts && g_scriptsLoaded) {
    g_scriptsLoaded = 0;
    GScr_FreeScripts();
    Scr_FreeScripts();
  }
  if (freeScripts) Com_FreeWeaponInfoMemory(1);
}

// The game's script fields of entities, HUD elements and map-editor keys come with the game
// module; until then scripts see no native fields.
void GScr_AddFieldsForEntity() {}
void GScr_AddFieldsForHudElems() {}
void GScr_AddFieldsForRadiant() {}
const char *ClientConnect(int clientNum, unsigned short) {
  if (clientNum < 0 || clientNum >= GAME_MAX_CLIENTS) return "EXE_SERVERISFULL";
  memset(g_clientRecords[clientNum], 0, sizeof(g_clientRecords[clientNum]));
  return nullptr;
}

void ClientBegin(int clientNum) {
  if (clientNum < 0 || clientNum >= GAME_MAX_CLIENTS) return;
  gentity_s *ent = &g_entities[clientNum];
  memset(ent, 0, sizeof(*ent));
  ent->s.number = clientNum;
  ent->s.eType = 1;  // a player
  ent->s.groundEntityNum = PS_VIEWLOCK_NONE;
  ent->r.inuse = 1;
  ent->client = reinterpret_cast<gclient_s *>(g_clientRecords[clientNum]);
  auto *ps = static_cast<playerState_s *>(G_GetPlayerState(clientNum));
  memset(ps, 0, sizeof(*ps));
  ps->clientNum = clientNum;
  ps->commandTime = g_levelTime;
  ps->viewlocked_entNum = PS_VIEWLOCK_NONE;
  ps->groundEntityNum = PS_VIEWLOCK_NONE;
  // Standing at the origin: the eye is above the floor a map has there.
  ps->viewHeightTarget = PLAYER_STANDING_VIEWHEIGHT;
  ps->viewHeightCurrent = static_cast<float>(PLAYER_STANDING_VIEWHEIGHT);
  static_cast<clientState_s *>(G_GetClientState(clientNum))->clientNum = clientNum;
  // The player is in the world: others see its entity.
  SV_LinkEntity(ent);
}

void ClientDisconnect(int clientNum) {
  if (clientNum < 0 || clientNum >= GAME_MAX_CLIENTS) return;
  gentity_s *ent = &g_entities[clientNum];
  SV_UnlinkEntity(ent);
  ent->r.inuse = 0;
  ent->client = nullptr;
  g_archiveTime[clientNum] = 0;
}

void G_SetLastServerTime(int, int) {}

void ClientCleanName(const char *in, char *out, int outSize, arboolean keepColors) {
  constexpr int MAX_BLANK_RUN = 3;
  constexpr char COLOR_ESCAPE = '^';
  int o = 0;
  int blanks = 0;
  bool printable = false;
  if (outSize <= 0) return;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(in ? in : "");
  while (*p == ' ') ++p;
  for (; *p && o < outSize - 1; ++p) {
    if (*p == COLOR_ESCAPE && p[1] >= '0' && p[1] <= '9') {
      if (keepColors && o + 2 < outSize) {
        out[o++] = static_cast<char>(p[0]);
        out[o++] = static_cast<char>(p[1]);
      }
      ++p;
      continue;
    }
    if (*p < ' ' || *p == 0x7f) continue;
    if (*p == ' ') {
      if (++blanks > MAX_BLANK_RUN) continue;
    } else {
      blanks = 0;
      printable = true;
    }
    out[o++] = static_cast<char>(*p);
  }
  out[o] = 0;
  if (!printable) Ar_strncpyz(out, "UnnamedPlayer", outSize);
}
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

int G_GetClientArchiveTime(int clientNum) {
  return clientNum >= 0 && clientNum < GAME_MAX_CLIENTS ? g_archiveTime[clientNum] : 0;
}

void G_SetClientArchiveTime(int clientNum, int time) {
  if (clientNum >= 0 && clientNum < GAME_MAX_CLIENTS) g_archiveTime[clientNum] = time;
}

int GetFollowPlayerState(int clientNum, playerState_s *ps) {
  if (clientNum < 0 || clientNum >= GAME_MAX_CLIENTS || !g_entities[clientNum].r.inuse) return 0;
  std::memcpy(ps, G_GetPlayerState(clientNum), sizeof(*ps));
  return 1;
}
void Init_CallVote() {}
int G_GetClientScore(int) { return 0; }
