// The script builtins that run a match: restarting and ending the level, team scores and winners,
// vote texts and counts, the minimap and map centre, data tables and how player names change.
// Only the first of map_restart, map and exitlevel in a level takes effect.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/arshared.h"
#include "core/cmd.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/info.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "server/server.h"
#include "server/sv_client.h"

namespace {

// These values go into level.levelEndCommand. Zero is the one state in which the level can still
// be ended, so each exit builtin tests for it before storing its own value.
enum LevelEnd {
  LEVEL_END_NONE = 0,
  LEVEL_END_MAP_RESTART = 1,
  LEVEL_END_MAP = 2,
  LEVEL_END_EXITLEVEL = 3,
};

constexpr int CS_MINIMAP = 823;
constexpr int CONFIGSTRING_CHARS = 1024;
constexpr int COMMAND_CHARS = 1024;
constexpr int NAME_CHARS = 16;  // 15 characters and the terminator
constexpr int USERINFO_CHARS = 1024;
constexpr float DEG2RAD = 3.14159265358979323846f / 180.0f;

// Whether the level may still end; else raises the error naming the exit call already made.
bool LevelEndIsFree() {
  // The default case reports exitlevel for LEVEL_END_EXITLEVEL and for any value not listed, so a
  // new enumerator needs its own case to be named correctly.
  switch (level.levelEndCommand) {
    case LEVEL_END_NONE:
      return true;
    case LEVEL_END_MAP_RESTART:
      Scr_Error("map_restart already called");
      return false;
    case LEVEL_END_MAP:
      Scr_Error("map already called");
      return false;
    default:
      Scr_Error("exitlevel already called");
      return false;
  }
}

// An omitted argument counts as 0, so a call without it overwrites level.savePersist with 0 rather
// than keeping the earlier value.
int SavePersistArgument(unsigned int index) { return Scr_GetNumParam() > index ? Scr_GetInt(index) : 0; }

// Distinct from team 0, which TeamOrNone returns for "none". Callers must test for it before they
// use the result as an index into level.teamScore or level.teamRadar.
constexpr int NO_TEAM_NAMED = -1;

// "allies" or "axis" for team scores and counts; a script error and NO_TEAM_NAMED for any other.
int ScoreTeam(unsigned int index) {
  const char *name = Scr_GetString(index);
  if (!Ar_stricmp(name, "allies")) return TEAM_ALLIES;
  if (!Ar_stricmp(name, "axis")) return TEAM_AXIS;
  Scr_Errorf("Illegal team string '%s'. Must be allies, or axis.", name);
  return NO_TEAM_NAMED;
}

// "allies", "axis" or "none" (team 0) for winners and radar; a parameter error and
// NO_TEAM_NAMED otherwise.
int TeamOrNone(unsigned int index) {
  const char *name = Scr_GetString(index);
  if (!Ar_stricmp(name, "allies")) return TEAM_ALLIES;
  if (!Ar_stricmp(name, "axis")) return TEAM_AXIS;
  if (!Ar_stricmp(name, "none")) return TEAM_FREE;
  char error[256];
  snprintf(error, sizeof(error), "Illegal team string '%s'. Must be allies, axis, or none.", name);
  Scr_ParamError(index, error);
  return NO_TEAM_NAMED;
}

void SetIntConfigstring(int index, int value) {
  // The longest int, "-2147483648", takes 11 characters and the terminator, so 16 always suffice.
  char text[16];
  snprintf(text, sizeof(text), "%i", value);
  SV_SetConfigstring(index, text);
}

void SetVoteTimeConfigstring(int voteTime) {
  char text[64];
  // The time travels together with the server id: a vote time of 30000 on a server with
  // sv_serverid 5 is published as "30000 5".
  snprintf(text, sizeof(text), "%i %i", voteTime, Cvar_VariableIntegerValue("sv_serverid"));
  SV_SetConfigstring(CS_VOTE_TIME, text);
}

// Reads the whole info string back and replaces just its "winner" key, so other keys in it
// survive. If the value is already there, the configstring is not written again.
void SetWinner(const char *value) {
  char info[CONFIGSTRING_CHARS];
  SV_GetConfigstring(CS_WINNER, info, sizeof(info));
  if (!Ar_stricmp(Info_ValueForKey(info, "winner"), value)) return;
  Info_SetValueForKey(info, "winner", value);
  SV_SetConfigstring(CS_WINNER, info);
}

// Shared body of tableLookup and tableLookupIString; localized chooses whether the result is
// pushed as a localized or a plain string. Without fastfiles the script still receives an empty
// result, while too few arguments raise the usage error.
void TableLookup(const char *usage, bool localized) {
  if (!com_useFastFiles || !com_useFastFiles->current.enabled) {
    Com_Printf(CON_CHANNEL_SYSTEM, "You cannot do table lookups without fastfiles.\n");
    if (localized)
      Scr_AddIString("");
    else
      Scr_AddString("");
    return;
  }
  if (Scr_GetNumParam() < 4) {
    Scr_Error(usage);
    return;
  }
  // Starts null so that a table that is not found gives the script an empty string instead of a
  // lookup through a null pointer.
  StringTable *table = nullptr;
  StringTable_GetAsset(Scr_GetString(0), &table);
  const int searchColumn = Scr_GetInt(1);
  const char *searchValue = Scr_GetString(2);
  const int returnColumn = Scr_GetInt(3);
  const char *value = table ? StringTable_Lookup(table, searchColumn, searchValue, returnColumn) : "";
  if (localized)
    Scr_AddIString(value);
  else
    Scr_AddString(value);
}

// The caller must pass a number below level.maxclients, since the index is not checked here.
bool IsClientSlotInUse(int clientNum) { return g_entities[clientNum].r.slotInUse && g_entities[clientNum].client; }

}  // namespace

// ---- Level flow ----

void GScr_MapRestart() {
  // Tested before anything is written, so a refused second call leaves the savePersist of the
  // first one intact.
  if (!LevelEndIsFree()) return;
  level.levelEndCommand = LEVEL_END_MAP_RESTART;
  level.savePersist = SavePersistArgument(0);
  // The restart is only queued as a command; it runs when the command buffer is executed, not
  // inside this builtin.
  Cbuf_AddText("fast_restart\n");
}

void GScr_ExitLevel() {
  if (!LevelEndIsFree()) return;
  // Both level fields are set before the two calls below, so code reached from them already sees
  // that the level is ending and whether to persist.
  level.levelEndCommand = LEVEL_END_EXITLEVEL;
  level.savePersist = SavePersistArgument(0);
  SV_MatchEnd();
  ExitLevel();
}

void GScr_Map() {
  if (!Scr_GetNumParam()) return;
  const char *name = Scr_GetString(0);
  // An unknown map returns silently and before LevelEndIsFree, so a wrong name neither raises an
  // error nor uses up the level's one exit.
  if (!SV_MapExists(name)) return;
  if (!LevelEndIsFree()) return;
  level.levelEndCommand = LEVEL_END_MAP;
  // The persist flag is argument 1 here, because argument 0 is the map name.
  level.savePersist = SavePersistArgument(1);
  char command[COMMAND_CHARS];
  // A map name never holds a separator the command buffer would split on: SV_MapExists found it
  // as a file, and the command line reads it back as one word.
  snprintf(command, sizeof(command), "map %s\n", name);
  Cbuf_AddText(command);
}

void GScr_MapExists() {
  if (!Scr_GetNumParam()) return;
  Scr_AddInt(SV_MapExists(Scr_GetString(0)) ? 1 : 0);
}

// ---- Teams and winners ----

void GScr_GetTeamScore() {
  const int team = ScoreTeam(0);
  if (team != NO_TEAM_NAMED) Scr_AddInt(level.teamScore[team]);
}

void GScr_SetTeamScore() {
  const int team = ScoreTeam(0);
  if (team == NO_TEAM_NAMED) return;
  const int score = Scr_GetInt(1);
  level.teamScore[team] = score;
  char command[32];
  // The letter tells the clients which team's score follows: allies with 5 points send "H 5", axis
  // "G 5". The client number -1 below addresses everyone.
  snprintf(command, sizeof(command), "%c %i", team == TEAM_ALLIES ? 'H' : 'G', score);
  SV_GameSendServerCommand(-1, 0, command);
  level.scoreboardDirty = 1;
}

void GScr_GetTeamPlayersAlive() {
  const int team = ScoreTeam(0);
  if (team == NO_TEAM_NAMED) return;
  int alive = 0;
  for (int i = 0; i < level.maxclients; ++i) {
    if (!IsClientSlotInUse(i)) continue;
    // g_clients and g_entities share their index for players, so the team comes from one and the
    // health from the other. A player in a used slot with health 0 or less is not counted.
    if (g_clients[i].session.netClientState.team == team && g_entities[i].health > 0) ++alive;
  }
  Scr_AddInt(alive);
}

void GScr_SetWinningPlayer() {
  const gentity_s *ent = Scr_GetEntity(0);
  char value[16];
  // The offset of 1 keeps client 0 apart from "no winner": client 0 is stored as "1", while "0" is
  // what GScr_SetWinningTeam writes for "none".
  snprintf(value, sizeof(value), "%i", ent->s.number + 1);
  SetWinner(value);
}

void GScr_SetWinningTeam() {
  const int team = TeamOrNone(0);
  if (team == NO_TEAM_NAMED) return;
  // Teams use negative numbers, so they cannot collide with the player values, which start at 1.
  SetWinner(team == TEAM_ALLIES ? "-2" : team == TEAM_AXIS ? "-1" : "0");
}

void GScr_SetTeamRadar() {
  const int team = TeamOrNone(0);
  if (team == NO_TEAM_NAMED) return;
  // Any nonzero argument is stored as 1, so getTeamRadar gives back 0 or 1. The name "none" uses
  // entry 0 of the array.
  level.teamRadar[team] = Scr_GetInt(1) ? 1 : 0;
}

void GScr_GetTeamRadar() {
  const int team = TeamOrNone(0);
  if (team != NO_TEAM_NAMED) Scr_AddInt(level.teamRadar[team]);
}

void GScr_GetAssignedTeam() { Scr_AddInt(0); }

// Stores 0 for automatic and 1 for manual changes; GScr_UpdateClientNames works only while the
// value is nonzero. An unknown mode raises an error and keeps the current one.
void GScr_SetClientNameMode() {
  const char *mode = Scr_GetString(0);
  if (!Ar_stricmp(mode, "auto_change"))
    level.clientNameMode = 0;
  else if (!Ar_stricmp(mode, "manual_change"))
    level.clientNameMode = 1;
  else
    Scr_Error("Unknown mode");
}

// Names chosen while the mode was manual take effect now: the name of each client's last
// userinfo, cleaned as a connecting player's is, replaces the one the others see.
void GScr_UpdateClientNames() {
  if (!level.clientNameMode) {
    Scr_Error("Only works in [manual_change] mode");
    return;
  }
  for (int i = 0; i < level.maxclients; ++i) {
    if (g_clients[i].session.connected != CON_CONNECTED) continue;
    char userinfo[USERINFO_CHARS];
    SV_GetUserinfo(i, userinfo, sizeof(userinfo));
    char pending[NAME_CHARS];
    ClientCleanName(Info_ValueForKey(userinfo, "name"), pending, sizeof(pending), qfalse);
    const char *current = SV_GetPlayerName(i);
    // The comparison uses the cleaned name and is case-sensitive, so "bob" to "Bob" counts as a
    // change, while an unchanged name causes no update. A missing current name is always replaced.
    if (current && !strcmp(current, pending)) continue;
    SV_UpdatePlayernameById(i, pending);
    ClientUserinfoChanged(i);
  }
}

// ---- Votes ----

void GScr_SetVoteString() {
  if (!Scr_GetNumParam()) return;
  SV_SetConfigstring(CS_VOTE_STRING, Scr_GetString(0));
  // The time and both counts are published again from the level fields, so clients get the whole
  // vote state along with the new text.
  SetVoteTimeConfigstring(level.voteTime);
  SetIntConfigstring(CS_VOTE_YES, level.voteYesCount);
  SetIntConfigstring(CS_VOTE_NO, level.voteNoCount);
}

void GScr_SetVoteTime() {
  if (!Scr_GetNumParam()) return;
  SetVoteTimeConfigstring(Scr_GetInt(0));
  SetIntConfigstring(CS_VOTE_YES, level.voteYesCount);
  SetIntConfigstring(CS_VOTE_NO, level.voteNoCount);
}

void GScr_SetVoteYesCount() {
  if (!Scr_GetNumParam()) return;
  SetIntConfigstring(CS_VOTE_YES, Scr_GetInt(0));
  SetIntConfigstring(CS_VOTE_NO, level.voteNoCount);
}

void GScr_SetVoteNoCount() {
  if (!Scr_GetNumParam()) return;
  SetIntConfigstring(CS_VOTE_NO, Scr_GetInt(0));
}

// ---- Map settings and tables ----

void GScr_SetMiniMap() {
  if (Scr_GetNumParam() != 5) {
    Scr_Error("Expecting 5 arguments");
    return;
  }
  const char *material = Scr_GetString(0);
  const float upperLeft[2] = {Scr_GetFloat(1), Scr_GetFloat(2)};
  const float lowerRight[2] = {Scr_GetFloat(3), Scr_GetFloat(4)};
  char northText[CONFIGSTRING_CHARS];
  SV_GetConfigstring(CS_NORTH_YAW, northText, sizeof(northText));
  // atof yields 0 for text that is not a number, so a map without a usable north yaw is treated as
  // having yaw 0.
  const float north = static_cast<float>(atof(northText)) * DEG2RAD;
  const float s = sinf(north);
  const float c = cosf(north);
  const float dx = lowerRight[0] - upperLeft[0];
  const float dy = lowerRight[1] - upperLeft[1];
  // Projects the corner-to-corner vector onto the map's east and south directions. With a north
  // yaw of 90, s is 1 and c about 0, so corners (-1000, 1000) and (1000, -1000) give dx 2000, dy
  // -2000 and a size of about 2000 by 2000.
  level.compassMapWorldSize[0] = s * dx - c * dy;
  level.compassMapWorldSize[1] = -c * dx - s * dy;
  if (level.compassMapWorldSize[0] < 0.0f || level.compassMapWorldSize[1] < 0.0f) {
    Scr_Error(
        "lower-right X and Y coordinates must be both south and east of upper-left X and Y coordinates in terms "
        "of the northyaw");
    return;
  }
  level.compassMapUpperLeft[0] = upperLeft[0];
  level.compassMapUpperLeft[1] = upperLeft[1];
  char text[CONFIGSTRING_CHARS];
  // The quotes keep the material name one token for whoever parses the string. The corners are
  // sent as the script gave them, not rotated.
  snprintf(text, sizeof(text), "\"%s\" %f %f %f %f", material, upperLeft[0], upperLeft[1], lowerRight[0],
           lowerRight[1]);
  SV_SetConfigstring(CS_MINIMAP, text);
}

void GScr_SetMapCenter() {
  if (Scr_GetNumParam() != 1) {
    Scr_Error("Expected 1 argument to setMapCenter()");
    return;
  }
  float center[3];
  Scr_GetVector(0, center);
  SV_SetMapCenter(center);
}

void GScr_SetGameEndTime() {
  if (Scr_GetNumParam() != 1) {
    Scr_Error("Expected 1 argument to setGameEndTime()");
    return;
  }
  SV_SetGameEndTime(Scr_GetInt(0));
}

void GScr_TableLookup() {
  TableLookup("USAGE: tableLookup( filename, searchColumnNum, searchValue, returnValueColumnNum )\n", false);
}

void GScr_TableLookupIString() {
  TableLookup("USAGE: tableLookupIString( filename, searchColumnNum, searchValue, returnValueColumnNum )\n", true);
}

void GScr_IsSplitscreen() { Scr_AddInt(0); }

// Match services of consoles and online lobbies that a dedicated server does not have.
void GScr_DoNothing() {}
void GScr_DoNothingMethod(scr_entref_t) {}
