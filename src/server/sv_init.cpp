// Server start-up (SV_Init once per process, SV_Startup at the first spawn) and shutdown, and the
// map spawn: from a map name to a running map (SV_Map, SV_LoadLevel, SV_SpawnServer) and the
// restarts of a running map (SV_MapRestart, full or fast). The game module's own start and stop
// are in sv_game.cpp; the map commands in sv_cmds_map.cpp.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "admin/admin.h"
#include "admin/hl2rcon.h"
#include "assets/assets.h"
#include "collision/cm_bsp.h"
#include "collision/collision.h"
#include "core/arshared.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/nvconfig.h"
#include "core/sys_platform.h"
#include "gameworld/gameworld.h"
#include "net/msg.h"
#include "net/netchan.h"
#include "plugins/plugins.h"
#include "script/script.h"
#include "server/server_local.h"
#include "server/sv_bots.h"
#include "server/sv_cmds.h"
#include "server/sv_content.h"
#include "server/sv_demo.h"
#include "server/sv_gamestate.h"
#include "server/sv_master.h"
#include "server/sv_packet.h"
#include "server/sv_snapshot.h"
#include "server/sv_spmaps.h"

// Takes the server from process start to a running map and back. SV_Map checks name and files,
// SV_LoadLevel wraps the spawn in its before and after work, and SV_SpawnServer tears the old map
// down, wipes sv, loads the new map and carries the connected clients over. The state in svs
// survives a map change and is zeroed by SV_Shutdown, while sv is wiped for each spawn, so a new
// field belongs where its lifetime fits. A fast SV_MapRestart keeps the map loaded and restarts
// the game module; a full one goes back through SV_LoadLevel.
char masterServerSecret[MASTER_SECRET_CHARS];

namespace {

constexpr int SNAPSHOT_ENTITIES_RING = 172032;  // 0x2a000 entity states
constexpr int SNAPSHOT_CLIENTS_PER_PAIR = 32;   // ring entries per (viewer, client) pair
constexpr int SERVER_ID_RANDOM_BYTES = 4;
constexpr int MASTER_SECRET_RANDOM_BYTES = 31;  // 62 hexadecimal digits
constexpr int MAPCHANGE_NOTICE_USEC = 250000;   // lets the map-change notice reach the clients
constexpr int SETTLE_STEPS = 3;                 // world steps before the first snapshot
constexpr int SETTLE_STEP_MSEC = 100;
constexpr int DEMO_NAME_PREFIX_CHARS = 6;       // "demos/"
constexpr int DEMO_NAME_SUFFIX_CHARS = 9;       // the part number and extension
constexpr int PAK_LIST_CHARS = 8192;
constexpr int ZONE_PATH_CHARS = 256;
const char *const SV_SOURCE = "src/server/sv_init.cpp";  // the shutdown diagnostics name it

constexpr int ZONE_ALLOC_MAP = 8;               // allocation and free flags of a map's zone
constexpr int SV_PATH_CHARS = 256;  // game paths built from a map or archive name

// Starts at -1 so that the first fast restart is not taken for a second one in the same frame.
long long sv_lastFastRestartFrame = -1;  // com_frameTime of the last fast restart

// The pointer test lets this be asked before the cvar is registered; the answer is then 0.
int SV_IsRunning() { return com_sv_running && com_sv_running->current.enabled; }

}  // namespace

// The text of the wall clock in the asctime layout without its line end (24 characters).
void SV_AscTime(char *out, int size) {
  static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = Com_GetRealtime();
  // A zero from Com_GetRealtime counts as no reading, so the system clock is asked instead.
  if (!now) now = time(nullptr);
  struct tm local;
  if (!localtime_r(&now, &local)) {
    Ar_strncpyz(out, "", size);
    return;
  }
  // The remainders keep both table lookups in range, and tm_year counts from 1900. With a
  // four-digit year the text is 3+1+3+1+2+1+8+1+4 = 24 characters, so the 32-byte buffer in
  // SV_PreLevelLoad holds it.
  Com_sprintf(out, size, "%s %s %2d %02d:%02d:%02d %d", days[local.tm_wday % 7], months[local.tm_mon % 12],
              local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
}

// ---- start-up and shutdown ---------------------------------------------------------------------

void SV_InitServerId() {
  // The ID is kept in psvs, as is the query hash seed, because SV_Shutdown zeroes svs but leaves
  // psvs alone.
  Com_RandomBytes(reinterpret_cast<byte *>(&psvs.serverIdNumber), SERVER_ID_RANDOM_BYTES);
  byte secret[MASTER_SECRET_RANDOM_BYTES];
  Com_RandomBytes(secret, sizeof(secret));
  for (int i = 0; i < MASTER_SECRET_RANDOM_BYTES; ++i) {
    // Each byte becomes two digits at offset 2 * i, so byte 3 lands at offset 6 and a value of 10
    // is written as "0a". The terminator of one step is overwritten by the next, and the size
    // argument shrinks with the offset so that the bound stays the end of the array.
    Com_sprintf(masterServerSecret + 2 * i, sizeof(masterServerSecret) - 2 * i, "%02x", secret[i]);
  }
}

// SV_InitCvarsOnce fills the cvar pointers that SV_Startup, SV_SpawnServer and the frame code read
// without a null test, so this has to run before the first map is started.
void SV_Init() {
  SV_AddOperatorCommands();
  SV_InitCvarsOnce();
  Zarvo_ContentSV_Init();
  Zarvo_Bridge_ApplyDefaults();
  SV_InitQueryLimit();
  SV_InitBanlist();
  Init_CallVote();
  SV_InitServerId();
  SV_MasterHeartbeatInit();
  Com_RandomBytes(reinterpret_cast<byte *>(&psvs.queryHashSeed), sizeof(psvs.queryHashSeed));
  SV_TryLoadYMC();
}

void SV_Startup() {
  // SV_Shutdown clears the flag with the rest of svs, so a second start without a shutdown in
  // between is a fatal error.
  if (svs.initialized) Com_Error(ERR_FATAL, "SV_Startup: svs.initialized");
  svs.numSnapshotEntities = SNAPSHOT_ENTITIES_RING;
  const int maxclients = sv_maxclients->current.integer;
  // The ring grows with the square of the slot count: 16 slots give 16 * 16 * 32 = 8,192 entries.
  // The value is taken once per start, so the slot count must not change while the server runs.
  svs.numSnapshotClients = maxclients * maxclients * SNAPSHOT_CLIENTS_PER_PAIR;
  svs.initialized = 1;
  Cvar_SetBool(com_sv_running, qtrue);
}

// Active clients get a reliable command and a snapshot to carry it. Connected and primed clients
// are not in the game yet and get a plain out-of-band disconnect instead. A reason that is a
// localization key is sent alone, so that the client can translate it; other text is prefixed with
// the player's name.
void SV_FinalMessage(const char *reason, arboolean isKey) {
  char text[MAX_RELIABLE_COMMAND_CHARS];
  // Twice: a client that loses the first packet still learns why it was let go.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < MAX_CLIENTS; ++i) {
      client_s *cl = &svs.clients[i];
      if (cl->state == CS_ACTIVE) {
        if (cl->netchan.remoteAddress.type != NA_LOOPBACK) {
          if (isKey) {
            Com_sprintf(text, sizeof(text), "%c \"%s\"", 'w', reason);
          } else {
            Com_sprintf(text, sizeof(text), "%c \"%s^7 %s\" PB", 'w', cl->name, reason);
          }
          SV_AddServerCommand(cl, 1, text);
        }
        // A snapshot time of -1 makes the client due at once, so the command just queued leaves
        // now and not at the next regular snapshot.
        cl->nextSnapshotTime = -1;
        SV_SendClientSnapshot(cl);
      } else if (cl->state == CS_CONNECTED || cl->state == CS_PRIMED) {
        NET_OutOfBandPrint(NS_SERVER, &cl->netchan.remoteAddress, "disconnect %s", reason);
      }
    }
  }
}

void SV_DisconnectAllClients() {
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    if (svs.clients[i].state > CS_ZOMBIE) SV_DropClient(&svs.clients[i], "EXE_DISCONNECTED");
  }
}

// The string references are given back before the wipe: after the memset the IDs would be gone and
// the strings could no longer be released. An ID of 0 marks an entry without a reference.
void SV_ClearServer() {
  for (uint16_t &cs : sv.configstrings) {
    if (cs) SL_RemoveRefToString(cs);
  }
  if (sv.emptyConfigString) SL_RemoveRefToString(sv.emptyConfigString);
  memset(&sv, 0, sizeof(sv));
}

// Does nothing when no server runs, so a repeated call is harmless. The order matters: the clients
// are told the reason while their slots still work, the game module stops before the clients are
// dropped, and svs is zeroed last because the steps before it still read the client table.
void SV_Shutdown(const char *reason) {
  if (!SV_IsRunning()) return;
  if (!reason) reason = "";

  Com_Printf(CON_CHANNEL_SERVER, "----- Server Shutdown -----\n");
  Com_Printf(CON_CHANNEL_SERVER, "\nWith the reason: %s\n", reason);
  // A reason found in the localized strings is treated as a key, which changes the form of the
  // message SV_FinalMessage builds.
  arboolean isKey = SEH_Wordix_GetString(reason) != nullptr;
  SV_FinalMessage(reason, isKey);
  SV_MasterShutdown();
  SV_SetGameShutdownReason(reason[0] ? reason : "SV_Shutdown", SV_SOURCE, __LINE__);
  SV_ShutdownGameProgs();
  SV_DisconnectAllClients();
  SV_DemoSystemShutdown();
  SV_FreeClients();
  SV_ClearServer();
  Cvar_SetBool(com_sv_running, qfalse);
  memset(&svs, 0, sizeof(svs));
  Com_Printf(CON_CHANNEL_SERVER, "---------------------------\n");
}

// ---- map names ---------------------------------------------------------------------------------

arboolean SV_IsValidMapName(const char *name) {
  if (!name || !name[0]) return qfalse;
  int len = 0;
  for (const char *p = name; *p; ++p, ++len) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char
    // above 127 may have.
    unsigned char c = static_cast<unsigned char>(*p);
    // Reaching a character at index MAX_MAPNAME_CHARS - 1 means there is no room for the
    // terminator, so the longest accepted name just fills a buffer of that size.
    if (len >= MAX_MAPNAME_CHARS - 1) return qfalse;
    if (!isalnum(c) && c != '_' && c != '-') return qfalse;
  }
  return qtrue;
}

// ---- map spawn ---------------------------------------------------------------------------------

void SV_GenerateServerId(int fromFrameTime) {
  // A spawn takes the frame time as the new ID, while a fast restart passes 0 and keeps the old
  // one. SV_MapRestart relies on this to recognize a spawn made in the same frame.
  if (fromFrameTime) sv.serverId = static_cast<int32_t>(com_frameTime);
  int next = (sv_serverid->current.integer + 1) & 0xff;
  // The published ID keeps the upper 24 bits of sv.serverId and counts in the low byte. With
  // sv.serverId 0x12345678 and a last published low byte of 0xff, the counter wraps to 0 and
  // 0x12345600 goes out. sv.serverId itself is left unchanged.
  Cvar_SetInt(sv_serverid, static_cast<int>((static_cast<uint32_t>(sv.serverId) & ~0xffu) | static_cast<uint32_t>(next)));
}

// Stores the state of each linked entity as the base for later deltas. SV_SpawnServer calls it
// after the settle steps, so the baselines hold the entities as they are once the world has run a
// little.
void SV_CreateBaseline() {
  for (int n = 1; n < sv.num_entities; ++n) {
    gentity_s *ent = SV_GentityNum(n);
    if (!ent->r.isLinked) continue;
    ent->s.number = n;
    sv.svEntities[n].baseline = ent->s;
    // Ends one past the highest linked entity: with 3 and 7 linked it becomes 4 and then 8.
    if (n >= sv.baselineEnd) sv.baselineEnd = n + 1;
  }
}

void SV_PreLevelLoad() {
  Com_UpdateRealtime();
  char started[32];
  SV_AscTime(started, sizeof(started));
  Cvar_SetString(g_mapstarttime, started);
  // The exit event fires here unless the flag says it already ran for this level; the flag is then
  // reset for the next one.
  if (!onExitLevelExecuted) PHandler_Event(PLUGINS_ONEXITLEVEL);
  onExitLevelExecuted = 0;
  SV_RemoveAllBots();
  FS_ShutdownKxdPureCheckReferences();
  NV_LoadConfig();
  HL2Rcon_EventLevelStart();
}

void SV_PostLevelLoad() {
  PHandler_Event(PLUGINS_ONSPAWNSERVER);
  // The frame length is fixed per level: 20 frames per second give 50,000 microseconds. It must be
  // set after the spawn, because SV_ClearServer wipes it with the rest of sv.
  sv.frameUsec = static_cast<int32_t>(1000000 / sv_fps->current.integer);
}

void SV_PreFastRestart() { PHandler_Event(PLUGINS_ONPREFASTRESTART); }
void SV_PostFastRestart() { PHandler_Event(PLUGINS_ONPOSTFASTRESTART); }

namespace {

// Tells the clients of the old map that a new one is coming and stops their demos; the demo keeps
// the base of its name so that recording can go on under it on the new map.
void SV_AnnounceMapChange(const char *name) {
  char text[MAX_RELIABLE_COMMAND_CHARS];
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    client_s *cl = &svs.clients[i];
    if (cl->demorecording) {
      SV_StopRecord(cl);
      // SV_StopRecord ends the recording, so the flag is set again to remember that this client
      // was being recorded.
      cl->demorecording = 1;
      int len = static_cast<int>(strlen(cl->demoName));
      // Strips 6 leading and 9 trailing characters. A name of 20 characters keeps the 5 from index
      // 6 on; one of 14 or fewer has nothing left between the two and becomes empty.
      if (len <= DEMO_NAME_PREFIX_CHARS + DEMO_NAME_SUFFIX_CHARS - 1) {
        cl->demoName[0] = '\0';
      } else {
        int keep = len - DEMO_NAME_PREFIX_CHARS - DEMO_NAME_SUFFIX_CHARS;
        // Source and target overlap within the same array, so this has to be memmove and not
        // memcpy.
        memmove(cl->demoName, cl->demoName + DEMO_NAME_PREFIX_CHARS, keep);
        cl->demoName[keep] = '\0';
      }
    }
    if (cl->state == CS_PRIMED || cl->state == CS_ACTIVE) {
      Com_sprintf(text, sizeof(text), "%c \"%s\" \"%s\"", 'l', name, sv_g_gametype->current.string);
      SV_AddServerCommand(cl, 1, text);
      cl->nextSnapshotTime = -1;
      SV_SendClientSnapshot(cl);
    }
  }
  // Holds the main thread for a quarter of a second, once for all clients and not per client.
  Sys_SleepUSec(MAPCHANGE_NOTICE_USEC);
}

// Without sv_pure the two lists of loaded archives are emptied, so that values of an earlier map
// do not linger. The lists of referenced files are filled in either case, and
// SV_CalculateChecksums and SV_FileStillActive read them later.
void SV_SetPakCvars() {
  static char checksums[PAK_LIST_CHARS];
  static char names[PAK_LIST_CHARS];
  cvar_record_t *sv_pure = Cvar_FindVar("sv_pure");
  if (sv_pure && sv_pure->current.enabled) {
    FS_LoadedPaks(checksums, names, sizeof(checksums));
    if (!checksums[0]) Com_PrintWarning(CON_CHANNEL_SERVER, "WARNING: sv_pure set but no KXD files loaded\n");
    Cvar_SetString(sv_kxds, checksums);
    Cvar_SetString(sv_kxdNames, names);
  } else {
    Cvar_SetString(sv_kxds, "");
    Cvar_SetString(sv_kxdNames, "");
  }
  FS_ReferencedPaks(checksums, names, sizeof(checksums));
  Cvar_SetString(sv_referencedKxds, checksums);
  Cvar_SetString(sv_referencedKxdNames, names);
  DB_ReferencedFastFiles(checksums, names, sizeof(checksums));
  Cvar_SetString(sv_referencedFFCheckSums, checksums);
  Cvar_SetString(sv_referencedFFNames, names);
}

void SV_PrintUsageNotice() {
  const char *site = Cvar_VariableString("_Velto Site");
  if (site && site[0]) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Using this server means agreeing to its usage conditions: %s\n", site);
  } else {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Using this server means agreeing to its usage conditions.\n");
  }
}

}  // namespace

void SV_SpawnServer(const char *name) {
  // A pending restart message replaces the spawn by a restart of the process, so nothing of the
  // old map is touched here.
  if (svs.restartMessage[0]) {
    Sys_Restart(svs.restartMessage);
    return;
  }

  Scr_ParseGameTypeList();
  SV_SetGametype();
  if (com_useFastFiles->current.enabled) {
    DB_SyncXAssets();
    DB_UpdateDebugZone();
  }

  int persist = 0;
  if (SV_IsRunning()) {
    // Has to be asked before SV_ShutdownGameProgs, since the value belongs to the running game
    // module; it is handed to the new one in SV_InitGameProgs.
    persist = G_GetSavePersist();
    SV_AnnounceMapChange(name);
  }

  Cvar_SetString(sv_mapname, name);
  SV_SetGameShutdownReason(va("new map load (SV_SpawnServer -> %s)", name), SV_SOURCE, __LINE__);
  SV_ShutdownGameProgs();

  Com_Printf(CON_CHANNEL_SERVER, "------ Server Initialization ------\n");
  Com_Printf(CON_CHANNEL_SERVER, "Server: %s\n", name);
  // Comes after the game module has stopped and before any field of the new map is set, because it
  // zeroes the whole of sv.
  SV_ClearServer();

  if (!com_useFastFiles->current.enabled) {
    FS_Shutdown();
    FS_ClearPakReferences(0);
  }
  Com_Restart();
  // On a map change the running flag is still set, so svs and its clients are kept; SV_Startup
  // runs just for the first spawn after a start or shutdown.
  if (!SV_IsRunning()) SV_Startup();

  // Noted so that SV_MapRestart can tell whether the game type changed since this spawn.
  // SV_ClearServer emptied the field, so it cannot be set earlier.
  Ar_strncpyz(sv.gametype, sv_g_gametype->current.string, sizeof(sv.gametype));

  srand(Sys_MillisecondsRaw());
  int first = rand();
  int second = rand();
  // Mixes two random values and the clock, so that each spawn restarts the file system with a
  // different feed.
  sv.checksumFeed = (first << 16) ^ static_cast<int>(Sys_Milliseconds()) ^ second;
  Com_Printf(CON_CHANNEL_SERVER, "SV_SpawnServer checksum feed: %p\n",
             reinterpret_cast<void *>(static_cast<intptr_t>(sv.checksumFeed)));
  FS_Restart(sv.checksumFeed);

  if (com_useFastFiles->current.enabled) {
    XZoneInfo zone;
    zone.name = name;
    zone.allocFlags = ZONE_ALLOC_MAP;
    zone.freeFlags = ZONE_ALLOC_MAP;
    DB_LoadXAssets(&zone, 1, 0);
  }

  sv.emptyConfigString = static_cast<uint16_t>(SL_GetString("", 0));
  // Each entry takes its own reference to the empty string, which matches the one release per
  // entry in SV_ClearServer.
  for (uint16_t &cs : sv.configstrings) cs = static_cast<uint16_t>(SL_GetString("", 0));

  Cvar_ClearFlagsForEach(CVAR_SCRIPTINFO);
  SV_InitArchivedSnapshot();
  SV_InitSnapshot();
  // Flips one bit, 0 to 4 or 4 to 0, so snapshots of the new map differ from those of the old one
  // in their flags.
  svs.snapFlagServerBit ^= 4;

  // The same path SV_Map found the file at (the common helper would drop "mp/" for names without
  // "mp_", a file nobody checked for).
  char bspName[SV_PATH_CHARS];
  Com_sprintf(bspName, sizeof(bspName), "maps/mp/%s.d3dbsp", name);
  SV_SetExpectedHunkUsage(bspName);
  if (!com_useFastFiles->current.enabled) Com_LoadBsp(bspName);
  int checksum = 0;
  CM_LoadMap(bspName, &checksum);
  Com_LoadWorld(bspName);
  if (!com_useFastFiles->current.enabled) Com_UnloadBsp();
  CM_LinkWorld();

  SV_GenerateServerId(1);
  sv.state = SS_LOADING;

  SV_SpMaps_OnMapLoaded(name);
  SV_DezDeferRankTable();
  SV_InitGameProgs(persist);

  // Three steps move the game clock forward by 300 ms before any client is let in again.
  for (int i = 0; i < SETTLE_STEPS; ++i) {
    svs.time += SETTLE_STEP_MSEC;
    SV_RunFrame();
  }
  SV_CreateBaseline();

  for (int i = 0; i < MAX_CLIENTS; ++i) {
    client_s *cl = &svs.clients[i];
    if (cl->state <= CS_ZOMBIE) continue;
    // Clients kept from the old map must be accepted by the new game module as well; a non-null
    // result is the reason to drop them.
    const char *denied = ClientConnect(i, static_cast<unsigned short>(cl->scriptId));
    if (denied) {
      SV_DropClient(cl, denied);
      Com_Printf(CON_CHANNEL_SERVER, "SV_SpawnServer: dropped client %i - denied!\n", i);
      continue;
    }
    // Back to connected with gamestate and stats progress cleared, so the client goes through the
    // loading steps again for this map.
    cl->state = CS_CONNECTED;
    cl->gamestateState = 0;
    cl->statsState = 0;
  }

  SV_SetPakCvars();
  Zarvo_ContentSV_UpdateAdvertisement();
  SV_InitYMC();
  SV_SaveSystemInfo();
  sv.state = SS_GAME;
  SV_Heartbeat_f();

  SV_PrintUsageNotice();
  Com_Printf(CON_CHANNEL_SERVER, "-----------------------------------\n");
}

void SV_CalculateChecksums() {
  Com_Printf(CON_CHANNEL_SERVER, "^4Calculate referenced files checksums...\n");
  char list[PAK_LIST_CHARS];
  Ar_strncpyz(list, sv_referencedKxdNames->current.string, sizeof(list));
  // strtok cuts the text it walks, which is why the cvar string is copied to a local buffer first.
  // A list longer than 8,191 characters is cut off there.
  for (char *word = strtok(list, " "); word; word = strtok(nullptr, " ")) {
    char file[SV_PATH_CHARS];
    Com_sprintf(file, sizeof(file), "%s.kxd", word);
    int crc = 0;
    int length = FS_CalculateChecksumForFile(file, &crc);
    Com_Printf(CON_CHANNEL_SERVER, "^4CRC32 for %s is %x Len %d\n", file, crc, length);
  }
  Ar_strncpyz(list, sv_referencedFFNames->current.string, sizeof(list));
  for (char *word = strtok(list, " "); word; word = strtok(nullptr, " ")) {
    char path[ZONE_PATH_CHARS];
    DB_GetArPathForZone(word, sizeof(path), path);
    int crc = 0;
    int length = FS_CalculateChecksumForFile(path, &crc);
    if (length <= 0) {
      Com_PrintError(CON_CHANNEL_SERVER, "file for loaded zone '%s' not found\n", word);
    } else {
      Com_Printf(CON_CHANNEL_SERVER, "^4CRC32 for %s is %x Len %d\n", path, crc, length);
    }
  }
}

// Returns 1 when the path names a referenced archive or zone file, compared without regard to
// case, and 0 otherwise.
int SV_FileStillActive(const char *path) {
  Com_Printf(CON_CHANNEL_SERVER, "Check for file %s\n", path);
  char list[PAK_LIST_CHARS];
  Ar_strncpyz(list, sv_referencedKxdNames->current.string, sizeof(list));
  for (char *word = strtok(list, " "); word; word = strtok(nullptr, " ")) {
    if (!Ar_stricmp(path, va("%s.kxd", word))) return 1;
  }
  Ar_strncpyz(list, sv_referencedFFNames->current.string, sizeof(list));
  for (char *word = strtok(list, " "); word; word = strtok(nullptr, " ")) {
    char zonePath[ZONE_PATH_CHARS];
    DB_GetArPathForZone(word, sizeof(zonePath), zonePath);
    if (!Ar_stricmp(path, zonePath)) return 1;
  }
  return 0;
}

void SV_WriteChecksumInfo(msg_t *msg, const char *path) {
  MSG_WriteLong(msg, 0);
  if (msg->overflowed || msg->curSize >= msg->maxSize) return;
  // The checksum data is written straight behind the cursor, not through the message functions, so
  // the cursor is moved by hand by the number of bytes reported. The space passed is what is left
  // up to maxSize.
  msg->curSize += FS_WriteChecksumInfo(path, msg->data + msg->curSize, msg->maxSize - msg->curSize);
}

void SV_LoadLevel(const char *name) {
  // Callers other than SV_Map pass names too: only a plain word may become part of a path.
  if (!SV_IsValidMapName(name)) {
    Com_PrintError(CON_CHANNEL_DONT_FILTER, "Can't find map %s\n", name ? name : "");
    return;
  }
  char mapname[MAX_MAPNAME_CHARS];
  // FS_ConvertPath edits its argument, so it gets a copy and the caller's string stays as it was.
  Ar_strncpyz(mapname, name, sizeof(mapname));
  FS_ConvertPath(mapname);
  SV_PreLevelLoad();
  SV_SpawnServer(mapname);
  SV_BuildXAssetCSString();
  sv_wantedkxdheaders = Cvar_RegisterString("sv_wantedkxdheaders", "", 0, "developmental only");
  sv_wantedkxdchecksums = Cvar_RegisterString("sv_wantedkxdchecksums", "", 0, "developmental only");
  // Set after the spawn, since SV_SpawnServer resets the configstrings.
  SV_SetConfigstring(CS_WANTED_KXD_HEADERS, sv_wantedkxdheaders->current.string);
  SV_SetConfigstring(CS_WANTED_KXD_CHECKSUMS, sv_wantedkxdchecksums->current.string);
  SV_CalculateChecksums();
  SV_PostLevelLoad();
}

// Whether the map `name` (a plain word in lower case) has every file a map start opens: its map
// file without zone files, else its zone and its load zone. With `report` the missing one is named.
bool SV_MapFilesPresent(const char *name, bool report) {
  if (!com_useFastFiles->current.enabled) {
    char bspName[SV_PATH_CHARS];
    Com_sprintf(bspName, sizeof(bspName), "maps/mp/%s.d3dbsp", name);
    // Without a buffer the call only reports the length, and a negative length means that there is
    // no such file.
    if (FS_ReadFile(bspName, nullptr) < 0) {
      if (report) Com_PrintError(CON_CHANNEL_DONT_FILTER, "Can't find map %s\n", bspName);
      return false;
    }
  }

  if (!DB_FileExists(name, DB_ZONE_COMMON)) {
    const char *fsGame = Cvar_VariableString("fs_game");
    bool modSet = fsGame && fsGame[0];
    // A map from the usermaps folder counts only while a mod is set, hence the extra hint printed
    // below.
    if (!modSet || !DB_FileExists(name, DB_ZONE_USERMAP)) {
      if (report) {
        Com_PrintError(CON_CHANNEL_DONT_FILTER, "Can't find map %s\n", name);
        if (!modSet) Com_PrintError(CON_CHANNEL_DONT_FILTER, "A mod is required to run custom maps\n");
      }
      return false;
    }
  }

  char loadZone[MAX_MAPNAME_CHARS + 8];
  Com_sprintf(loadZone, sizeof(loadZone), "%s_load", name);
  if (!DB_FileExists(loadZone, DB_ZONE_COMMON) && !DB_FileExists(loadZone, DB_ZONE_USERMAP)) {
    if (report) Com_PrintError(CON_CHANNEL_DONT_FILTER, "Can't find file %s.ff\n", loadZone);
    return false;
  }
  return true;
}

// Returns 0 for a bad name or a missing file, and both are found before SV_LoadLevel, so a running
// map goes on undisturbed. A null name is treated as an empty one and refused.
int SV_Map(const char *levelname) {
  char name[MAX_MAPNAME_CHARS];
  Ar_strncpyz(name, FS_GetMapBaseName(levelname ? levelname : ""), sizeof(name));
  Ar_strlwr(name);

  // The name becomes part of file paths below: only a plain word may get there.
  if (!SV_IsValidMapName(name)) {
    Com_PrintError(CON_CHANNEL_DONT_FILTER, "Can't find map %s\n", name);
    return 0;
  }
  if (!SV_MapFilesPresent(name, true)) return 0;

  SV_LoadLevel(name);
  return 1;
}

// ---- restarts ----------------------------------------------------------------------------------

void SV_ReconnectClients(int persist) {
  const char command = persist ? 'n' : 'B';
  char text[4];
  Com_sprintf(text, sizeof(text), "%c", command);
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    client_s *cl = &svs.clients[i];
    // Stands before the skip below, so free and zombie slots lose old gamestate progress too.
    // Primed and active clients keep theirs.
    if (cl->state <= CS_CONNECTED) cl->gamestateState = 0;
    if (cl->state <= CS_ZOMBIE) continue;
    if (cl->netchan.remoteAddress.type != NA_BOT) SV_AddServerCommand(cl, 1, text);
    const char *denied = ClientConnect(i, static_cast<unsigned short>(cl->scriptId));
    if (denied) {
      SV_DropClient(cl, denied);
      Com_Printf(CON_CHANNEL_SERVER, "SV_MapRestart: dropped client %i - denied!\n", i);
      continue;
    }
    // Active players re-enter the world with their last command; primed ones stay as they are
    // until they enter by themselves.
    if (cl->state == CS_ACTIVE) SV_ClientEnterWorld(cl, &cl->lastUserCmd);
  }
}

void SV_MapRestart(int fast) {
  if (!SV_IsRunning()) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Server is not running.\n");
    return;
  }

  SV_SetGametype();
  bool gametypeChanged = Ar_stricmp(sv.gametype, sv_g_gametype->current.string) != 0;
  Ar_strncpyz(sv.gametype, sv_g_gametype->current.string, sizeof(sv.gametype));

  if (gametypeChanged || !fast) {
    G_GetSavePersist();
    // A full restart does not carry saved state over: SV_SpawnServer asks for the flag again and
    // now gets 0.
    G_SetSavePersist(0);
    char mapname[MAX_MAPNAME_CHARS];
    // Copied because SV_SpawnServer writes sv_mapname while the name is still in use.
    Ar_strncpyz(mapname, sv_mapname->current.string, sizeof(mapname));
    SV_LoadLevel(mapname);
    return;
  }

  int persist = G_GetSavePersist();
  // A spawn or a fast restart already ran in this very frame. The server id keeps the spawn's
  // frame time across fast restarts, so the frame of the last fast restart is noted as well.
  if (static_cast<long long>(sv.serverId) == com_frameTime || sv_lastFastRestartFrame == com_frameTime) return;
  sv_lastFastRestartFrame = com_frameTime;

  SV_PreFastRestart();
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    client_s *cl = &svs.clients[i];
    if (cl->state > CS_ZOMBIE && cl->netchan.remoteAddress.type != NA_BOT) SV_AddServerCommand(cl, 1, "m");
  }

  SV_InitArchivedSnapshot();
  svs.snapFlagServerBit ^= 4;
  SV_GenerateServerId(0);
  // The loading state and the restarting flag cover the time in which the game module is stopped
  // and started; game state is declared before the clients are reconnected.
  sv.state = SS_LOADING;
  sv.restarting = 1;

  PHandler_Event(PLUGINS_ONPREGAMERESTART, persist);
  SV_SetGameShutdownReason("map_restart (fast restart)", SV_SOURCE, __LINE__);
  SV_RestartGameProgs(persist);
  PHandler_Event(PLUGINS_ONPOSTGAMERESTART, persist);

  SV_BuildXAssetCSString();
  sv.state = SS_GAME;
  SV_ReconnectClients(persist);
  sv.restarting = 0;
  SV_PostFastRestart();
}
