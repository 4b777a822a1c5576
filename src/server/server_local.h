// The server core's own records: the per-map record `sv`, the server-static record `svs`, the
// persistent record `psvs`, the `svsHeader` mirror read by the snapshot code, and the server cvars.
// Main thread only, except where a field says otherwise (the master-registration threads write
// svs.nextHeartbeatTime and svs.restartMessage).
#pragma once

#include <cstdint>

#include "core/q_shared.h"
#include "game/game.h"
#include "net/net_address.h"
#include "server/server.h"
#include "server/sv_client.h"

struct cvar_record_t;
struct msg_t;

// ---- sizes ----------------------------------------------------------------------------------

enum {
  MAX_CLIENTS = 64,
  MAX_CONFIGSTRINGS = 4883,
  MAX_GENTITIES = 1024,
  MAX_CONFIGDATACACHE = 4096,  // ring of client configuration changes, indexed by sequence
  MAX_MAPNAME_CHARS = 64,      // map names are cut to 63 characters everywhere
  MAX_GAMETYPE_CHARS = 64,
  MASTER_SECRET_CHARS = 65,    // 62 hexadecimal digits and the terminator, with room to spare
  RESTART_MESSAGE_CHARS = 1024,
};

// Configstring numbers the server core assigns itself.
enum {
  CS_SERVERINFO = 0,
  CS_SYSTEMINFO = 1,
  CS_ASSETLIST = 2,
  CS_GAME_ENDTIME = 11,
  CS_MAP_CENTER = 12,
  CS_CVAR_KEYS = 20,        // 20..147 keys, 148..275 values of the cvars flagged 0x100
  CS_CVAR_VALUES = 148,
  CS_CVAR_COUNT = 128,
  CS_LOWERCASE_FIRST = 821,  // values from here on are stored lower-cased
  CS_MODELS = 830,
  CS_WANTED_KXD_HEADERS = 4861,
  CS_WANTED_KXD_CHECKSUMS = 4862,
};

// ---- server states ---------------------------------------------------------------------------

enum serverState_t {
  SS_DEAD = 0,     // no map
  SS_LOADING = 1,  // spawning after the collision map loaded, or fast-restarting
  SS_GAME = 2,     // map running
};

// ---- sv: the running map ---------------------------------------------------------------------

struct server_t {
  int32_t state;            // serverState_t
  uint32_t timeResidual;    // microseconds accumulated toward the next server frame
  int32_t frameUsec;        // 1,000,000 / sv_fps, set after every level load
  int32_t restarting;       // 1 while a fast restart runs: configstring changes go out at once
  int32_t serverId;         // low 32 bits of the millisecond frame time at spawn
  int32_t checksumFeed;     // random feed drawn at each spawn
  uint16_t emptyConfigString;
  uint16_t configstrings[MAX_CONFIGSTRINGS];
  svEntity_s svEntities[MAX_GENTITIES];
  // The game's arrays as SV_LocateGameData last stated them; replaced together.
  gentity_s *gentities;
  int32_t gentitySize;
  int32_t num_entities;
  gclient_s *gameClients;
  int32_t gameClientSize;
  // Skeleton cache of the running map (server-side animated models).
  int32_t skelTimeStamp;
  int32_t skelMemPos;
  // Bandwidth statistics of the snapshots sent.
  int32_t bpsWindow[20];
  int32_t bpsWindowSteps;
  int32_t bpsTotalBytes;
  int32_t bpsMaxBytes;
  int32_t ubpsWindow[20];
  int32_t ubpsTotalBytes;
  int32_t ubpsMaxBytes;
  float ucompAve;
  int32_t ucompNum;
  char gametype[MAX_GAMETYPE_CHARS];  // game type the map was started or last restarted with
  // One past the last slot SV_CreateBaseline has given a baseline since the map was cleared: no
  // slot from there on holds one, and a gamestate looks no further.
  int32_t baselineEnd;
};

// ---- svs: from server start to server shutdown -----------------------------------------------

struct serverStatic_t {
  int32_t initialized;  // 1 after SV_Startup
  int32_t time;         // server time in milliseconds
  int32_t timeResidual; // sub-millisecond remainder in microseconds, 0..999
  int32_t snapFlagServerBit;  // 4 is XOR-ed in at every spawn and fast restart
  client_s clients[MAX_CLIENTS];
  int32_t numSnapshotEntities;
  int32_t numSnapshotClients;
  int32_t nextSnapshotEntities;
  int32_t nextSnapshotClients;
  // The snapshot rings and the archive are sized and owned by the snapshot code.
  void *snapshotEntities;
  void *snapshotClients;
  int32_t nextArchivedSnapshotFrames;
  void *archivedSnapshotFrames;
  void *archivedSnapshotBuffer;
  int32_t nextArchivedSnapshotBuffer;
  void *cachedSnapshotFrames;
  void *cachedSnapshotEntities;
  void *cachedSnapshotClients;
  int32_t nextCachedSnapshotEntities;
  int32_t nextCachedSnapshotClients;
  int32_t nextCachedSnapshotFrames;
  float mapCenter[3];
  uint64_t nextHeartbeatTime;  // com_uFrameTime scale; written by the master threads too
  net_address_t redirectAddress;  // where remote-console output goes
  int32_t nextKillCheckTime;   // server time of the next one-second task
  int32_t nextStatusTime;      // server time of the next ten-second task
  // Connect queue: addresses waiting for a free slot.
  int32_t connectQueueCount;
  int32_t configDataCache[MAX_CONFIGDATACACHE];  // client number of each configuration change
  int32_t configDataSequence;
  // A restart request from an authoritative master: the next spawn restarts the process.
  // Written by the master threads.
  char restartMessage[RESTART_MESSAGE_CHARS];
};

// ---- psvs: survives shutdowns ----------------------------------------------------------------

enum {
  MAX_CUSTOM_COMMANDS = 32,        // operator-defined commands (addCommand); slots are never freed
  CUSTOM_COMMAND_NAME_CHARS = 32,
  CUSTOM_COMMAND_TEXT_CHARS = 1024,
};

// One operator-defined command: free while its name is empty.
struct customCommand_t {
  char name[CUSTOM_COMMAND_NAME_CHARS];
  char text[CUSTOM_COMMAND_TEXT_CHARS];
};

struct permServerStatic_t {
  uint32_t queryHashSeed;   // seeds the query limiter's address hash
  int32_t useUids;
  int32_t heartbeatSequence;
  uint32_t serverIdNumber;  // random identity sent to masters
  customCommand_t customCommands[MAX_CUSTOM_COMMANDS];
};

// ---- svsHeader: the mirror the snapshot and message code read --------------------------------

struct serverStaticHeader_t {
  client_s *clients;
  int32_t time;
  int32_t snapFlagServerBit;
  int32_t numSnapshotEntities;
  int32_t numSnapshotClients;
  int32_t nextSnapshotEntities;
  int32_t nextSnapshotClients;
  void *snapshotEntities;
  void *snapshotClients;
  svEntity_s *svEntities;
  float mapCenter[3];
  void *cachedSnapshotFrames;
  void *cachedSnapshotEntities;
  void *cachedSnapshotClients;
  void *archivedSnapshotBuffer;
  int32_t nextCachedSnapshotFrames;
  int32_t nextArchivedSnapshotFrames;
  int32_t nextCachedSnapshotEntities;
  int32_t nextCachedSnapshotClients;
  int32_t num_archivedSnapshotFrames;   // 16,384 after SV_InitArchivedSnapshot
  int32_t num_archivedSnapshotBuffer;   // 4,096 after SV_InitArchivedSnapshot
  int32_t num_entities;
  int32_t nextArchivedSnapshotBuffer;
  int32_t maxclients;
  int32_t fps;
  int32_t clientArchive;
  gentity_s *gentities;
  int32_t gentitySize;
  void *firstClientState;     // the game's client-state record of client 0
  void *firstPlayerState;     // the player state of client 0
  int32_t clientSize;         // the game's per-client record size
};

extern server_t sv;
extern serverStatic_t svs;
extern permServerStatic_t psvs;
extern serverStaticHeader_t svsHeader;
extern int svsHeaderValid;
extern char masterServerSecret[MASTER_SECRET_CHARS];
extern int gameInitialized;

// ---- server cvars, in registration order ------------------------------------------------------

extern cvar_record_t *sv_paused;
extern cvar_record_t *sv_killserver;
extern cvar_record_t *sv_protocol;
extern cvar_record_t *sv_privateClients;
extern cvar_record_t *sv_hostname;
extern cvar_record_t *sv_minPing;
extern cvar_record_t *sv_maxPing;
extern cvar_record_t *sv_queryIgnoreMegs;
extern cvar_record_t *sv_queryIgnoreTime;
extern cvar_record_t *sv_disableClientConsole;
extern cvar_record_t *sv_privatePassword;
extern cvar_record_t *sv_rconPassword;
extern cvar_record_t *sv_allowDownload;
extern cvar_record_t *sv_maxDownloadRate;
extern cvar_record_t *sv_wwwDownload;
extern cvar_record_t *sv_wwwBaseURL;
extern cvar_record_t *sv_wwwDlDisconnected;
extern cvar_record_t *sv_voice;
extern cvar_record_t *sv_voiceQuality;
extern cvar_record_t *sv_cheats;
extern cvar_record_t *sv_reconnectlimit;
extern cvar_record_t *sv_padPackets;
extern cvar_record_t *sv_mapRotation;
extern cvar_record_t *sv_mapRotationCurrent;
extern cvar_record_t *sv_nextmap;
extern cvar_record_t *sv_randomMapRotation;
extern cvar_record_t *sv_timeout;
extern cvar_record_t *sv_connectTimeout;
extern cvar_record_t *sv_zombieTime;
extern cvar_record_t *sv_clientSideEffects;
extern cvar_record_t *sv_modStats;
extern cvar_record_t *sv_authorizemode;
extern cvar_record_t *sv_showasranked;
extern cvar_record_t *sv_statusfile;
extern cvar_record_t *g_mapstarttime;
extern cvar_record_t *g_friendlyPlayerCanBlock;
extern cvar_record_t *g_FFAPlayerCanBlock;
extern cvar_record_t *sv_password;
extern cvar_record_t *g_motd;
extern cvar_record_t *sv_uptime;
extern cvar_record_t *sv_autodemorecord;
extern cvar_record_t *sv_demoCompletedCmd;
extern cvar_record_t *sv_screenshotArrivedCmd;
extern cvar_record_t *sv_mapDownloadCompletedCmd;
extern cvar_record_t *sv_consayname;
extern cvar_record_t *sv_contellname;
extern cvar_record_t *sv_master[2];
extern cvar_record_t *sv_masterservers;
extern cvar_record_t *sv_g_gametype;
extern cvar_record_t *sv_mapname;
extern cvar_record_t *sv_maxclients;
extern cvar_record_t *sv_clientSideBullets;
extern cvar_record_t *sv_maxRate;
extern cvar_record_t *sv_floodProtect;
extern cvar_record_t *sv_showcommands;
extern cvar_record_t *sv_kxds;
extern cvar_record_t *sv_kxdNames;
extern cvar_record_t *sv_referencedKxds;
extern cvar_record_t *sv_referencedKxdNames;
extern cvar_record_t *sv_FFCheckSums;
extern cvar_record_t *sv_FFNames;
extern cvar_record_t *sv_referencedFFCheckSums;
extern cvar_record_t *sv_referencedFFNames;
extern cvar_record_t *sv_serverid;
extern cvar_record_t *sv_pure;
extern cvar_record_t *sv_fps;
extern cvar_record_t *sv_showAverageBPS;
extern cvar_record_t *sv_botsPressAttackBtn;
extern cvar_record_t *sv_debugRate;
extern cvar_record_t *sv_debugReliableCmds;
extern cvar_record_t *sv_clientArchive;
extern cvar_record_t *sv_shownet;
extern cvar_record_t *sv_updatebackendname;
extern cvar_record_t *sv_legacymode;
extern cvar_record_t *sv_authtoken;
extern cvar_record_t *sv_zarvoAuthToken;
extern cvar_record_t *sv_veltoAuthToken;
extern cvar_record_t *sv_disableChat;
// Registered at every level load; their values become configstrings 4861 and 4862.
extern cvar_record_t *sv_wantedkxdheaders;
extern cvar_record_t *sv_wantedkxdchecksums;

// ---- accessors and steps shared inside the server core ----------------------------------------

// A server cvar's value, or "" / 0 / false while it is not registered (the query and status code
// also runs in tools and tests that start only part of the server).
const char *SV_CvarString(const cvar_record_t *var);
int SV_CvarInt(const cvar_record_t *var);
arboolean SV_CvarBool(const cvar_record_t *var);
// The slots in use: sv_maxclients, never more than svs.clients holds; 0 while it is unregistered.
int SV_ClientSlotCount();

void SV_InitCvarsOnce();
int SV_ClientAuthMode();
const char *SV_GetMessageOfTheDay();
int SV_FrameUsec();
int SV_UseUids();
const char *SV_GetMapRotation();
const char *SV_GetNextMap();
const char *SV_GetMapBaseName(const char *path);
void SV_SetMapCenterInSVSHeader(const vec3_t center);
unsigned int SV_GetConfigstringIndex(int index);
unsigned int SV_GetModelConfigstringIndex(int index);
void SV_UpdateClientConfigInfo(client_s *cl);
void SV_ChangeMaxClients();
void SV_SetServerStaticHeader();
void SV_GetServerStaticHeader();

// Start-up and shutdown.
void SV_InitServerId();
void SV_Startup();
void SV_FinalMessage(const char *reason, arboolean isKey);
void SV_DisconnectAllClients();
void SV_ClearServer();

// The frame.
void SV_PreFrame();
void SV_RunFrame();
void SV_CalcPings();
void SV_CheckTimeouts();
int SV_CheckPaused();

// Map spawn, load and restart.
int SV_Map(const char *name);
// Whether a map (a plain word in lower case) has every file its start opens; with report set the
// first missing one is printed as the map command prints it.
bool SV_MapFilesPresent(const char *name, bool report);
void SV_LoadLevel(const char *name);
void SV_SpawnServer(const char *name);
void SV_MapRestart(int fast);
void SV_ReconnectClients(int persist);
void SV_CreateBaseline();
void SV_GenerateServerId(int fromFrameTime);
void SV_CalculateChecksums();
int SV_FileStillActive(const char *path);
// A 32-bit 0, then the filesystem's checksum record of the file, appended to the message.
void SV_WriteChecksumInfo(msg_t *msg, const char *path);
void SV_PreLevelLoad();
void SV_PostLevelLoad();
void SV_PreFastRestart();
void SV_PostFastRestart();
// True when a map name is safe to build a path from: not empty, at most 63 characters, letters,
// digits, '_' and '-' only (no separator, dot or drive letter can reach the path).
arboolean SV_IsValidMapName(const char *name);

// Game start and shutdown.
void SV_InitGameProgs(int savePersist);
void SV_RestartGameProgs(int savePersist);
void SV_InitGameVM(int restart, int fresh);
void SV_ShutdownGameVM(int clearScripts);
void SV_SetGametype();
void SV_SetExpectedHunkUsage(const char *bspPath);
// The local wall-clock time in the asctime layout without its line end (24 characters), as
// g_mapStartTime and the status file show it.
void SV_AscTime(char *out, int size);
// Reads hunkusage.dat's text (tokens: a BSP path, then its hunk use): 1 with *usage set when the
// path (any letter case) is followed by a value, else 0 and *usage unchanged.
int SV_ParseExpectedHunkUsage(const char *text, const char *bspPath, int *usage);
const char *SV_ErrorCodeName(int code);
const char *SV_StateName(int state);
