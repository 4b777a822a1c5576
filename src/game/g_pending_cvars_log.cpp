// Stand-ins until the game cvars, the game log and the game-type script lifecycle land: the cvars
// the game's start and frame read, no game log, and the game type's, the map's and the start-up
// scripts run once each until they first wait.
#include "core/cvar.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "server/server.h"

cvar_record_t *g_maxclients;
cvar_record_t *g_oldVoting;
cvar_record_t *g_listEntity;
cvar_record_t *g_dumpAnims;
cvar_record_t *g_entinfo;
cvar_record_t *g_gravity;
cvar_record_t *g_voteAbstainWeight;

namespace {
const char *const entinfoNames[] = {"off", "all_ents", nullptr};
}  // namespace

void G_RegisterCvars() {
  g_maxclients = Cvar_RegisterInt("g_maxclients", SV_GameGetMaxClients(), 1, 64, CVAR_READONLY,
                                  "Max clients allowed on server - use sv_maxclients to change");
  g_gravity = Cvar_RegisterFloat("g_gravity", 800.0f, 1.0f, 3.4028235e38f, 0,
                                 "Game gravity in inches per second per second");
  g_entinfo = Cvar_RegisterEnum("g_entinfo", entinfoNames, 0, CVAR_CHEAT, "Display entity information");
  g_listEntity = Cvar_RegisterBool("g_listEntity", 0, 0, "List the entities");
  g_oldVoting = Cvar_RegisterBool("g_oldVoting", 1, CVAR_ARCHIVE, "Use old voting method");
  g_voteAbstainWeight = Cvar_RegisterFloat("g_voteAbstainWeight", 0.5f, 0.0f, 1.0f, CVAR_ARCHIVE,
                                           "How much an abstained vote counts as a 'no' vote");
  g_dumpAnims = Cvar_RegisterInt("g_dumpAnims", -1, -1, 1023, CVAR_CHEAT,
                                 "Animation debugging info for the given character number");
}

void G_OpenLogFile() {}
void G_CloseLogFile() {}
void G_LogPrintf(const char *, ...) {}

namespace {
void G_RunScriptEntry(int handle) {
  if (handle) Scr_FreeThread(Scr_ExecThread(handle, 0));
}
}  // namespace

void Scr_LoadGameType() { G_RunScriptEntry(g_scr_data.gametypescript); }
void Scr_LoadLevel() { G_RunScriptEntry(g_scr_data.levelscript); }
void Scr_StartupGameType() { G_RunScriptEntry(g_scr_data.startupgametype); }
