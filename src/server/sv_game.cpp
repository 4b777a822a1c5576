// The services the game module calls (entity and client numbering, commands and drops aimed at
// clients, client data, configstrings the game sets, world queries with server-side data), and the
// game module's start, restart and shutdown with the shutdown diagnostics in shutdown_diag.log.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "collision/collision.h"
#include "core/ar_math.h"
#include "core/ar_parse.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/info.h"
#include "core/sys_platform.h"
#include "server/server_local.h"
#include "server/sv_snapshot.h"

// Serves the game module's requests and runs its life cycle. SV_LocateGameData records where the
// game keeps its entities and clients and how large they are, and the numbering helpers and
// SV_GameClientNum do their arithmetic on those values. Calls that take a client number check it
// against sv_maxclients before touching svs.clients. For a shutdown, the reason and error setters
// park their details in file statics; SV_ShutdownGameVM then logs them, clears them and finally
// calls G_ShutdownGame, so they must be set beforehand.
int gameInitialized;
// Filled from hunkusage.dat by SV_SetExpectedHunkUsage. It keeps its former value when the file is
// missing or does not list the map.
int com_expectedHunkUsage;

namespace {

constexpr int GAME_END_TIME_SLACK_MSEC = 500;  // smaller changes are not worth a configstring
// Room for the longest int as text: "-2147483648" has 11 characters, plus the terminator.
constexpr int GAME_END_TIME_CHARS = 12;
constexpr int MAX_SHUTDOWN_REASON_CHARS = 256;
constexpr int MAX_SHUTDOWN_ERROR_CHARS = 1024;
// Used as the size of client_s::userinfo when writing it, so it must not exceed that array.
constexpr int MAX_USERINFO_CHARS = 1024;
constexpr int MAX_NAME_CHARS = 32;
constexpr int SV_PATH_CHARS = 256;
constexpr float RING_CONTACT_INSET = 64.0f;
const char *const SHUTDOWN_DIAG_FILE = "shutdown_diag.log";
// Each map change adds a record of about 450 bytes: past this size the file becomes the ".old"
// one (the one before is dropped), as the console log keeps its previous run.
const char *const SHUTDOWN_DIAG_OLD_FILE = "shutdown_diag.log.old";
// 262,144 bytes, or about 580 records of 450 bytes. The size is tested when the file is opened, so
// the last record may run past it.
constexpr off_t SHUTDOWN_DIAG_MAX_BYTES = 256 * 1024;

// The text is copied, but file is kept as a bare pointer: the string it points to must live until
// the shutdown has been logged.
struct ShutdownReason {
  char text[MAX_SHUTDOWN_REASON_CHARS];
  const char *file;
  int line;
  int set;
};
ShutdownReason s_svShutdownReason;

// Error details stay apart from the reason above so that one record can show both.
// s_svShutdownErrSet tells whether they are filled in, not the code.
int s_svShutdownErrCode = -1;
char s_svShutdownErrMsg[MAX_SHUTDOWN_ERROR_CHARS];
void *s_svShutdownErrCaller;
int s_svShutdownErrSet;

// Reads sv_maxclients without a null test, so the server cvars must be registered before a call
// gets here.
bool SV_IsValidClientNum(int n) { return n >= 0 && n < sv_maxclients->current.integer; }

}  // namespace

// ---- entity and client numbering ---------------------------------------------------------------

void SV_LocateGameData(gentity_s *gEnts, int numGEntities, int sizeofGEntity, gclient_s *clients,
                       int sizeofGameClient) {
  // The sizes are the game's own element sizes. The helpers below step through the arrays in bytes
  // with them, so they must match the structures the game allocated.
  sv.gentities = gEnts;
  sv.gentitySize = sizeofGEntity;
  sv.num_entities = numGEntities;
  sv.gameClients = clients;
  sv.gameClientSize = sizeofGameClient;
  SV_AllPlayerStateTailsWritten();
}

// Divides the byte distance from the first entity by the game's element size: with 600-byte
// entities, one that starts 1,200 bytes in is number 2. ent must point into sv.gentities, and
// SV_LocateGameData must have stored a non-zero size first.
int SV_NumForGentity(const gentity_s *ent) {
  return static_cast<int>((reinterpret_cast<const byte *>(ent) - reinterpret_cast<const byte *>(sv.gentities)) /
                          sv.gentitySize);
}

// The byte offset is needed because the element size is a run-time value. num is not checked here;
// the caller passes a valid slot.
gclient_s *SV_GameClientNum(int num) {
  return reinterpret_cast<gclient_s *>(reinterpret_cast<byte *>(sv.gameClients) + sv.gameClientSize * num);
}

// Goes by the number stored in the entity, not by its address. The cast to unsigned turns a
// negative number into a huge one, so one comparison covers both ends of the range. The indexing
// below relies on Com_Error leaving the function.
svEntity_s *SV_SvEntityForGentity(const gentity_s *gEnt) {
  if (!gEnt || static_cast<unsigned int>(gEnt->s.number) >= MAX_GENTITIES)
    Com_Error(ERR_DROP, "SV_SvEntityForGentity: bad gEnt");
  return &sv.svEntities[gEnt->s.number];
}

// svEnt must be an element of sv.svEntities: its index there is the entity number shared with the
// game's array.
gentity_s *SV_GEntityForSvEntity(const svEntity_s *svEnt) {
  return SV_GentityNum(static_cast<int>(svEnt - sv.svEntities));
}

svEntity_s *SV_SvEntityForNum(int num) {
  if (static_cast<unsigned int>(num) >= MAX_GENTITIES) Com_Error(ERR_DROP, "SV_SvEntityForNum: bad number");
  return &sv.svEntities[num];
}

// ---- client services ---------------------------------------------------------------------------

void SV_GameSendServerCommand(int clientNum, int noLoss, const char *text) {
  // -1 addresses everyone, which the sender expects as a null client. Other numbers outside the
  // slots are ignored without an error. The text goes through "%s" so that a percent sign in it is
  // not read as a format.
  if (clientNum == -1) {
    SV_SendServerCommand_KX(nullptr, noLoss, "%s", text);
  } else if (SV_IsValidClientNum(clientNum)) {
    SV_SendServerCommand_KX(&svs.clients[clientNum], noLoss, "%s", text);
  }
}

void SV_GameDropClient(int clientNum, const char *reason) {
  if (SV_IsValidClientNum(clientNum)) SV_DropClient(&svs.clients[clientNum], reason);
}

// A bad number yields a zeroed command, so the caller's structure is filled in either way.
void SV_GetUsercmd(int clientNum, UserCmd *cmd) {
  if (SV_IsValidClientNum(clientNum)) {
    *cmd = svs.clients[clientNum].lastUserCmd;
  } else {
    *cmd = UserCmd{};
  }
}

// 0 stands for a bad number but is also the ping of a bot, and SV_CalcPings stores -1 for slots
// that are not active. A result of 0 alone does not tell whether the slot exists.
int SV_GetClientPing(int clientNum) { return SV_IsValidClientNum(clientNum) ? svs.clients[clientNum].ping : 0; }

const char *SV_GetGuid(int clientNum) {
  return SV_IsValidClientNum(clientNum) ? svs.clients[clientNum].guidText : "";
}

uint64_t SV_GetPlayerXuid(int clientNum) {
  return SV_IsValidClientNum(clientNum) ? svs.clients[clientNum].playerId : 0;
}

// Unlike SV_GetGuid, a bad number gives null here and in SV_GetPlayerClan, so callers must test
// the result before using it as text.
const char *SV_GetPlayerName(int clientNum) {
  return SV_IsValidClientNum(clientNum) ? svs.clients[clientNum].name : nullptr;
}

const char *SV_GetPlayerClan(int clientNum) {
  return SV_IsValidClientNum(clientNum) ? svs.clients[clientNum].clanTag : nullptr;
}

void SV_GameSetUndercoverState(int clientNum, int state) {
  if (SV_IsValidClientNum(clientNum)) svs.clients[clientNum].undercover = state;
}

int SV_GameGetMaxClients() { return sv_maxclients->current.integer; }

void SV_GetUserinfo(int index, char *buffer, int bufferSize) {
  // The copy needs room for at least the terminator. Here a bad size or index is an error, whereas
  // the getters above return a default.
  if (bufferSize <= 0) Com_Error(ERR_DROP, "SV_GetUserinfo: bufferSize == %i", bufferSize);
  if (!SV_IsValidClientNum(index)) Com_Error(ERR_DROP, "SV_GetUserinfo: bad index %i", index);
  Ar_strncpyz(buffer, svs.clients[index].userinfo, bufferSize);
}

void SV_SetUserinfo(int index, const char *val) {
  if (!SV_IsValidClientNum(index)) Com_Error(ERR_DROP, "SV_SetUserinfo: bad index %i\n", index);
  client_s *cl = &svs.clients[index];
  Ar_strncpyz(cl->userinfo, val ? val : "", MAX_USERINFO_CHARS);
  // The name is taken from the new userinfo in the same call so that the two stay in step. It is
  // cut to 31 characters plus the terminator.
  Ar_strncpyz(cl->name, Info_ValueForKey(cl->userinfo, "name"), MAX_NAME_CHARS);
}

int SV_GetAssignedTeam() { return 0; }
void SV_SetAssignedTeam() {}
void SV_MatchEnd() {}

// ---- server state, configstrings and commands --------------------------------------------------

void SV_GetServerinfo(char *buffer, int bufferSize) {
  if (bufferSize <= 0) Com_Error(ERR_DROP, "SV_GetServerinfo: bufferSize == %i", bufferSize);
  Ar_strncpyz(buffer, Cvar_InfoString(CVAR_SERVERINFO), bufferSize);
}

// Returns the number stored for the string, not its text; SV_GetConfigstring gives the text. The
// caller keeps index in range.
unsigned int SV_GetConfigstringConst(int index) { return sv.configstrings[index]; }

// Compares with the published value rather than with the previous call, so small changes add up
// until they count. With "60000" published, 60500 is skipped and 60501 is sent. An empty string
// reads as 0.
void SV_SetGameEndTime(int gameEndTime) {
  char text[GAME_END_TIME_CHARS];
  SV_GetConfigstring(CS_GAME_ENDTIME, text, sizeof(text));
  // The difference of two ints may not fit in one.
  if (llabs(static_cast<long long>(gameEndTime) - atoi(text)) > GAME_END_TIME_SLACK_MSEC) {
    SV_SetConfigstring(CS_GAME_ENDTIME, va("%i", gameEndTime));
  }
}

// svs keeps the exact floats, while the configstring carries six significant digits: 12345.678 is
// published as 12345.7.
void SV_SetMapCenter(const vec3_t center) {
  svs.mapCenter[0] = center[0];
  svs.mapCenter[1] = center[1];
  svs.mapCenter[2] = center[2];
  SV_SetConfigstring(CS_MAP_CENTER, va("%g %g %g", center[0], center[1], center[2]));
}

arboolean SV_Loaded() { return sv.state == SS_GAME; }

// Outside SS_GAME the command is refused before it reaches the game, which may be loading or
// already shut down.
arboolean SV_GameCommand() {
  if (sv.state != SS_GAME) return qfalse;
  return ConsoleCommand();
}

arboolean SV_MapExists(const char *name) {
  // The name is reduced to its base and validated before a path is built from it; null is treated
  // as an empty name.
  const char *base = SV_GetMapBaseName(name ? name : "");
  if (!SV_IsValidMapName(base)) return qfalse;
  char path[SV_PATH_CHARS];
  Com_GetBspFilename(path, sizeof(path), base);
  // Without a buffer the call reports the file's length and loads nothing; a negative length means
  // there is no such file.
  return FS_ReadFile(path, nullptr) >= 0;
}

// ---- world queries -----------------------------------------------------------------------------

arboolean SV_SetBrushModel(gentity_s *ent) {
  int handle = ent->s.index;
  // An invalid handle leaves the entity as it was, neither changed nor linked.
  if (!CM_ClipHandleIsValid(handle)) return qfalse;
  CM_ModelBounds(handle, ent->r.mins, ent->r.maxs);
  ent->r.isBrushModel = 1;
  ent->r.contents = CM_ContentsOfModel(handle);
  // Linking comes last because it places the entity in the world by the bounds and contents set
  // above.
  SV_LinkEntity(ent);
  return qtrue;
}

// Tests a box in world coordinates against an entity by one of three shapes: its clip model, an
// upright cylinder (SVF_CYLINDER) or the outside of a circle (SVF_DISK). If both flags are set,
// the cylinder test decides.
arboolean SV_EntityContact(const vec3_t mins, const vec3_t maxs, const gentity_s *ent) {
  const int flags = ent->r.svFlags;
  if (!(flags & (SVF_CYLINDER | SVF_DISK))) {
    trace_t trace;
    const vec3_t origin = {0.0f, 0.0f, 0.0f};
    // Start and end are the same point, so nothing moves and startsolid simply tells whether the
    // box overlaps the model. mins and maxs are already world positions, hence the zero origin; -1
    // sets every bit of the contents mask.
    CM_TransformedBoxTraceExternal(&trace, origin, origin, mins, maxs, SV_ClipHandleForEntity(ent), -1,
                                   ent->r.worldOrigin, ent->r.worldAngles);
    return trace.startsolid ? qtrue : qfalse;
  }
  const float cx = (mins[0] + maxs[0]) * 0.5f;
  const float cy = (mins[1] + maxs[1]) * 0.5f;
  // Half the width along x serves as the box's radius in both round tests, so the box is treated
  // as square in x and y.
  const float half = maxs[0] - cx;
  const float dx = cx - ent->r.worldOrigin[0];
  const float dy = cy - ent->r.worldOrigin[1];
  const float distSq = dx * dx + dy * dy;
  if (flags & SVF_CYLINDER) {
    // The cylinder stands on the entity's origin and reaches up by r.maxs[2]; r.mins plays no
    // part. Heights that merely touch do not count.
    if (!(maxs[2] > ent->r.worldOrigin[2] && ent->r.worldOrigin[2] + ent->r.maxs[2] > mins[2])) return qfalse;
    // Squares are compared to save a square root. A half width of 15 and an entity radius of 40
    // give a reach of 55, so a squared distance below 3025 is contact and exactly 3025 is not.
    const float reach = half + ent->r.maxs[0];
    return reach * reach > distSq ? qtrue : qfalse;
  }
  // Contact here means being far enough out: with a half width of 15 and a radius of 500, the
  // limit is 15 + 500 - 64 = 451 units or more from the centre. Height is not looked at.
  const float inner = half + ent->r.maxs[0] - RING_CONTACT_INSET;
  return distSq >= inner * inner ? qtrue : qfalse;
}

namespace {

// One bit per cluster, eight to a byte: cluster 13 is bit 5 of byte 1. cluster must not be
// negative.
bool SV_PVSBit(const byte *pvs, int cluster) { return (pvs[cluster >> 3] & (1 << (cluster & 7))) != 0; }

}  // namespace

// A caller testing many entities from one origin can fetch this row once and hand it to
// SV_inSnapshotFrom.
const byte *SV_SnapshotPVS(const vec3_t origin) { return CM_ClusterPVS(CM_LeafCluster(CM_PointLeafnum(origin))); }

arboolean SV_inSnapshot(const vec3_t origin, int entnum) { return SV_inSnapshotFrom(origin, nullptr, entnum); }

// pvs null: looked up there, only when the entity's clusters are needed.
static_assert(static_cast<int>(MAX_GENTITIES) == static_cast<int>(MAX_GENTITIES_GAME), "one entity numbering");

arboolean SV_inSnapshotFrom(const vec3_t origin, const byte *pvs, int entnum) {
  const byte *row = pvs;
  return SV_SightHolds(origin, row, G_GetFogOpaqueDistSqrd(), entnum) ? qtrue : qfalse;
}

// Judged by the entity's absolute bounds, not its origin, so the entity must have been linked
// since it last moved.
bool SV_SightBeyondFog(const gentity_s *ent, const vec3_t origin, float fog) {
  return BoxDistSqrdExceeds(ent->r.absmin, ent->r.absmax, origin, fog) != 0;
}

arboolean SV_inPVSIgnorePortals(const vec3_t p1, const vec3_t p2) {
  const int cluster = CM_LeafCluster(CM_PointLeafnum(p1));
  if (cluster < 0) return qtrue;  // outside the world: no visibility data to refuse with
  const byte *pvs = CM_ClusterPVS(cluster);
  if (!pvs) return qtrue;
  const int other = CM_LeafCluster(CM_PointLeafnum(p2));
  // The two points are not treated alike: an unknown cluster for p1 counts as visible, one for p2
  // as not visible. The sign test must come before the bit lookup, which cannot take a negative
  // cluster.
  return other >= 0 && SV_PVSBit(pvs, other) ? qtrue : qfalse;
}

// ---- game start and shutdown -------------------------------------------------------------------

const char *SV_ErrorCodeName(int code) {
  // Unknown codes still give a printable text, so the log writer needs no null test. SV_StateName
  // does the same.
  switch (code) {
    case ERR_UNKNOWN: return "ERR_UNKNOWN";
    case ERR_FATAL: return "ERR_FATAL";
    case ERR_DROP: return "ERR_DROP";
    case ERR_SERVERDISCONNECT: return "ERR_SERVERDISCONNECT";
    case ERR_DISCONNECT: return "ERR_DISCONNECT";
    case ERR_SCRIPT: return "ERR_SCRIPT";
    default: return "ERR_?";
  }
}

const char *SV_StateName(int state) {
  switch (state) {
    case SS_DEAD: return "SS_DEAD";
    case SS_LOADING: return "SS_LOADING";
    case SS_GAME: return "SS_GAME";
    default: return "SS_?";
  }
}

// The last call before a shutdown wins, and SV_ShutdownGameVM clears what was set. The text is
// copied because the caller may have built it in a shared buffer.
void SV_SetGameShutdownReason(const char *reason, const char *file, int line) {
  Ar_strncpyz(s_svShutdownReason.text, reason ? reason : "", sizeof(s_svShutdownReason.text));
  s_svShutdownReason.file = file;
  s_svShutdownReason.line = line;
  s_svShutdownReason.set = 1;
}

void SV_SetGameShutdownError(int code, const char *message, void *where) {
  s_svShutdownErrCode = code;
  Ar_strncpyz(s_svShutdownErrMsg, message ? message : "", sizeof(s_svShutdownErrMsg));
  s_svShutdownErrCaller = where;
  s_svShutdownErrSet = 1;
}

void SV_SetGametype() {
  sv_g_gametype = Cvar_RegisterString("g_gametype", "war", CVAR_SERVERINFO | CVAR_LATCHED, "Game Type");
  char gametype[MAX_GAMETYPE_CHARS];
  // A restart that keeps its persistent data also keeps the running game type, even if g_gametype
  // has been changed meanwhile.
  if (com_sv_running->current.enabled && G_GetSavePersist()) {
    Ar_strncpyz(gametype, sv.gametype, sizeof(gametype));
  } else {
    Ar_strncpyz(gametype, sv_g_gametype->current.string, sizeof(gametype));
  }
  Ar_strlwr(gametype);
  // The registry sees texts that differ only in case as unchanged: pass through the empty text so
  // that the lower-cased name is the one in force.
  if (strcmp(gametype, sv_g_gametype->current.string) != 0) Cvar_SetString(sv_g_gametype, "");
  // With "WAR" in force the cvar goes through "" to "war"; with "war" already in force the detour
  // is skipped.
  Cvar_SetString(sv_g_gametype, gametype);
}

// The text is a list of paths, each followed by a number. For "a.bsp 100 b.bsp 200" and the path
// "b.bsp", the first two tokens are skipped and 200 is stored. The match ignores case and the
// first one wins. Without a match or a number, *usage is left alone and 0 is returned.
int SV_ParseExpectedHunkUsage(const char *text, const char *bspPath, int *usage) {
  const char *p = text;
  int found = 0;
  Com_BeginParseSession("SV_SetExpectedHunkUsage");
  for (;;) {
    const char *token = Com_Parse(&p);
    if (!token || !token[0]) break;
    if (Ar_stricmp(token, bspPath)) continue;
    token = Com_Parse(&p);
    if (token && token[0]) {
      *usage = atoi(token);
      found = 1;
    }
    break;
  }
  // The loop is left by break and not by return, so that the parse session is closed on each path.
  Com_EndParseSession();
  return found;
}

void SV_SetExpectedHunkUsage(const char *bspPath) {
  char *buffer = nullptr;
  // A missing file is not an error. The buffer belongs to the file system and is given back below.
  if (FS_ReadFile("hunkusage.dat", reinterpret_cast<void **>(&buffer)) < 0 || !buffer) return;
  SV_ParseExpectedHunkUsage(buffer, bspPath, &com_expectedHunkUsage);
  FS_FreeFile(buffer);
}

void SV_InitGameVM(int restart, int fresh) {
  G_ResetEntityParsePoint();
  SV_ResetSkeletonCache();
  // These pointers refer to the previous game's entities, so they are cleared before the game sets
  // itself up again.
  for (int i = 0; i < sv_maxclients->current.integer; ++i) svs.clients[i].gentity = nullptr;
  G_InitGame(svs.time, static_cast<int>(Sys_MillisecondsRaw()), restart, fresh, sv_fps->current.integer);
  // Set after G_InitGame, so values from a config or an earlier map give way to normal speed at
  // each start and restart.
  Cvar_SetFloatByName("player_backSpeedScale", 1.0f);
  Cvar_SetFloatByName("player_strafeSpeedScale", 1.0f);
}

void SV_InitGameProgs(int savePersist) {
  // Set before the start, so that SV_ShutdownGameProgs still shuts the game down if the start
  // fails halfway.
  gameInitialized = 1;
  SV_InitGameVM(0, savePersist == 0);
}

void SV_RestartGameProgs(int savePersist) {
  // 0 keeps the scripts loaded. gameInitialized stays set across the restart.
  SV_ShutdownGameVM(0);
  SV_InitGameVM(1, savePersist == 0);
}

namespace {

// The cvar texts the diagnostics name, each in a buffer of its own (the by-name reader shares one).
struct ShutdownCvars {
  char mapname[MAX_MAPNAME_CHARS];
  char gametype[MAX_GAMETYPE_CHARS];
  char fsGame[MAX_GAMETYPE_CHARS];
  char netPort[16];
};

void SV_ReadShutdownCvars(ShutdownCvars *out) {
  Cvar_VariableStringBuffer("mapname", out->mapname, sizeof(out->mapname));
  Cvar_VariableStringBuffer("g_gametype", out->gametype, sizeof(out->gametype));
  Cvar_VariableStringBuffer("fs_game", out->fsGame, sizeof(out->fsGame));
  Cvar_VariableStringBuffer("net_port", out->netPort, sizeof(out->netPort));
}

// shutdown_diag.log opened for appending, owner-only (also a file an older version made readable
// by all), and rotated once it is large.
FileHandle SV_OpenShutdownDiag() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    FileHandle f = FS_FOpenFileAppendPrivate(SHUTDOWN_DIAG_FILE);
    if (!f) return 0;
    struct stat st;
    // The second attempt accepts the file at any size, and so does a failed fstat: if the rename
    // did not work, the record still goes into the large file.
    if (attempt == 1 || fstat(fileno(FS_FileForHandle(f)), &st) != 0 || st.st_size < SHUTDOWN_DIAG_MAX_BYTES) return f;
    FS_FCloseFile(f);
    // The older file goes first so that the rename finds its name free; the next pass then creates
    // a new log.
    FS_HomeRemove(SHUTDOWN_DIAG_OLD_FILE);
    FS_Rename(SHUTDOWN_DIAG_FILE, SHUTDOWN_DIAG_OLD_FILE);
  }
  return 0;
}

void SV_WriteShutdownDiag(FileHandle f, int clearScripts, const char *reason, const char *file, int line,
                          const char *when, int players, int bots, const ShutdownCvars &cvars, void *caller) {
  // Each text is written out at once, so the result of one va call is used up before the next call
  // can reuse its buffer.
  auto put = [f](const char *text) { FS_Write(text, static_cast<int>(strlen(text)), f); };
  // Texts of any length (an error may quote a long token): written whole, never through va.
  auto putField = [&put](const char *label, const char *text) {
    put(label);
    put(text);
    put("\n");
  };
  put("==================== ShutdownGame ====================\n");
  put(va("  time         : %s\n", when));
  putField("  reason       : ", reason);
  put(va("  source       : %s:%d\n", file, line));
  put(va("  clearScripts : %d (%s)\n", clearScripts,
         clearScripts ? "full teardown / free scripts" : "map_restart / keep scripts"));
  put(va("  sv.state     : %s\n", SV_StateName(sv.state)));
  put(va("  sv.restarting: %d\n", sv.restarting));
  putField("  mapname      : ", cvars.mapname);
  putField("  g_gametype   : ", cvars.gametype);
  put(va("  sv.gametype  : %s\n", sv.gametype));
  putField("  fs_game      : ", cvars.fsGame);
  putField("  net_port     : ", cvars.netPort);
  put(va("  svs.time     : %d\n", svs.time));
  put(va("  clients      : %d players + %d bots\n", players, bots));
  // Prints the low 32 bits of the address.
  put(va("  caller       : 0x%08x\n", static_cast<unsigned int>(reinterpret_cast<uintptr_t>(caller))));
  if (s_svShutdownErrSet) {
    put("  --- triggered by Com_Error (THE REAL WHY) ---\n");
    put(va("  errorCode    : %d (%s)\n", s_svShutdownErrCode, SV_ErrorCodeName(s_svShutdownErrCode)));
    putField("  errorMessage : ", s_svShutdownErrMsg[0] ? s_svShutdownErrMsg : "(empty)");
    put(va("  Com_Error at : 0x%08x\n",
           static_cast<unsigned int>(reinterpret_cast<uintptr_t>(s_svShutdownErrCaller))));
  }
  put("\n");
}

}  // namespace

void SV_ShutdownGameVM(int clearScripts) {
  // Must be taken in this function: inside a helper it would name this function instead of its
  // caller.
  void *caller = __builtin_return_address(0);
  const char *reason =
      s_svShutdownReason.set && s_svShutdownReason.text[0] ? s_svShutdownReason.text : "(unspecified)";
  const char *file = s_svShutdownReason.file ? s_svShutdownReason.file : "?";
  const int line = s_svShutdownReason.line;

  int players = 0;
  int bots = 0;
  const int slots = SV_ClientSlotCount();
  for (int i = 0; i < slots; ++i) {
    // Free and zombie slots are left out. Before sv_maxclients is registered the slot count is 0
    // and the loop does not run.
    if (svs.clients[i].state <= CS_ZOMBIE) continue;
    if (svs.clients[i].netchan.remoteAddress.type != NA_BOT) {
      ++players;
    } else {
      ++bots;
    }
  }

  char when[64];
  time_t now = time(nullptr);
  struct tm local;
  // Any failure along the way, from the clock to the formatting, puts "?" in the record instead of
  // an unset buffer.
  if (now == static_cast<time_t>(-1) || !localtime_r(&now, &local) ||
      !strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &local)) {
    Ar_strncpyz(when, "?", sizeof(when));
  }

  // The reason text may be overwritten by va() below: keep copies for the console line.
  char reasonCopy[MAX_SHUTDOWN_REASON_CHARS];
  Ar_strncpyz(reasonCopy, reason, sizeof(reasonCopy));

  ShutdownCvars cvars;
  SV_ReadShutdownCvars(&cvars);
  // Written before G_ShutdownGame runs, so the record is there even if the shutdown itself fails.
  // Without a file the console line below still appears and says so.
  FileHandle f = SV_OpenShutdownDiag();
  if (f) {
    SV_WriteShutdownDiag(f, clearScripts, reasonCopy, file, line, when, players, bots, cvars, caller);
    FS_FCloseFile(f);
  }

  // The console line names the file where it really is: home path, game folder, name.
  char diagPath[MAX_OSPATH];
  FS_BuildOSPathForThread(Cvar_VariableString("fs_homepath"), fs_gamedir, SHUTDOWN_DIAG_FILE, diagPath, qtrue);
  Com_Printf(CON_CHANNEL_SERVER,
             "ShutdownGame: reason='%s' (%s:%d) clearScripts=%d state=%s map=%s gt=%s clients=%d+%db -> %s %s\n",
             reasonCopy, file, line, clearScripts, SV_StateName(sv.state), cvars.mapname, cvars.gametype, players,
             bots, diagPath[0] ? diagPath : SHUTDOWN_DIAG_FILE, f ? "" : "(FS write FAILED)");
  if (s_svShutdownErrSet) {
    Com_Printf(CON_CHANNEL_SERVER, "ShutdownGame: ^1real cause^7 = Com_Error %d (%s): %s\n", s_svShutdownErrCode,
               SV_ErrorCodeName(s_svShutdownErrCode), s_svShutdownErrMsg[0] ? s_svShutdownErrMsg : "(empty)");
  }

  // Reason and error serve one shutdown: without this, the next one would be logged with an old
  // cause.
  s_svShutdownReason.text[0] = '\0';
  s_svShutdownReason.file = nullptr;
  s_svShutdownReason.line = 0;
  s_svShutdownReason.set = 0;
  s_svShutdownErrCode = -1;
  s_svShutdownErrMsg[0] = '\0';
  s_svShutdownErrCaller = nullptr;
  s_svShutdownErrSet = 0;

  G_ShutdownGame(clearScripts);
}

void SV_ShutdownGameProgs() {
  // Set even when no game is running, so SV_Loaded and SV_GameCommand refuse from here on. The
  // record of this shutdown therefore shows SS_DEAD, while a restart logs the state it found.
  sv.state = SS_DEAD;
  if (!gameInitialized) return;
  SV_ShutdownGameVM(1);
  gameInitialized = 0;
}
