// The server's records and cvars, the small accessors other subsystems read them through, and the
// server frame: fixed game steps of 1/sv_fps seconds, the per-frame client upkeep, the counter-wrap
// restart and the one- and ten-second tasks. Packets are handled inside the network wait
// (NET_Sleep); snapshots, heartbeats and the status file belong to their own files.
#include <cstring>

#include "admin/admin.h"
#include "core/arshared.h"
#include "core/com_config.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/info.h"
#include "core/sys_platform.h"
#include "net/sys_net.h"
#include "plugins/plugins.h"
#include "script/script.h"
#include "scrlib/scrlib.h"
#include "server/server_local.h"
#include "server/sv_bots.h"
#include "server/sv_gamestate.h"
#include "server/sv_master.h"
#include "server/sv_snapshot.h"

// Holds the server's global records and settings and advances the game in fixed steps.
// SV_InitCvarsOnce must run first, since much of the code here reads the cvar pointers without a
// null test. SV_Frame collects elapsed microseconds in sv.timeResidual and waits on the network
// until a step is due; it then runs the upkeep, the due game steps, the sending of messages, pings
// and timeouts, in that order. svsHeader is a separate copy of the snapshot bookkeeping, filled by
// SV_SetServerStaticHeader and partly taken back by SV_GetServerStaticHeader.
server_t sv;
// A read-only view that follows sv.gentities: when SV_LocateGameData stores a new address, this
// name shows it at once. sv_gentitySize works the same way.
gentity_s *const &sv_gentities = sv.gentities;
// The array lies inside sv, so its address does not change and a plain constant pointer is enough.
svEntity_s *const sv_svEntities = sv.svEntities;
const int32_t &sv_gentitySize = sv.gentitySize;
serverStatic_t svs;
permServerStatic_t psvs;
serverStaticHeader_t svsHeader;
// 1 from SV_SetServerStaticHeader until SV_GetServerStaticHeader has taken the counters back.
int svsHeaderValid;

// These pointers are null until SV_InitCvarsOnce has run. Code that may run earlier should read
// them through SV_CvarString, SV_CvarInt or SV_CvarBool, which accept null.
cvar_record_t *sv_paused;
cvar_record_t *sv_killserver;
cvar_record_t *sv_protocol;
cvar_record_t *sv_privateClients;
cvar_record_t *sv_hostname;
cvar_record_t *sv_minPing;
cvar_record_t *sv_maxPing;
cvar_record_t *sv_queryIgnoreMegs;
cvar_record_t *sv_queryIgnoreTime;
cvar_record_t *sv_disableClientConsole;
cvar_record_t *sv_privatePassword;
cvar_record_t *sv_rconPassword;
cvar_record_t *sv_allowDownload;
cvar_record_t *sv_maxDownloadRate;
cvar_record_t *sv_wwwDownload;
cvar_record_t *sv_wwwBaseURL;
cvar_record_t *sv_wwwDlDisconnected;
cvar_record_t *sv_voice;
cvar_record_t *sv_voiceQuality;
cvar_record_t *sv_cheats;
cvar_record_t *sv_reconnectlimit;
cvar_record_t *sv_padPackets;
cvar_record_t *sv_mapRotation;
cvar_record_t *sv_mapRotationCurrent;
cvar_record_t *sv_nextmap;
cvar_record_t *sv_randomMapRotation;
cvar_record_t *sv_timeout;
cvar_record_t *sv_connectTimeout;
cvar_record_t *sv_zombieTime;
cvar_record_t *sv_clientSideEffects;
cvar_record_t *sv_modStats;
cvar_record_t *sv_authorizemode;
cvar_record_t *sv_showasranked;
cvar_record_t *sv_statusfile;
cvar_record_t *g_mapstarttime;
cvar_record_t *g_friendlyPlayerCanBlock;
cvar_record_t *g_FFAPlayerCanBlock;
cvar_record_t *sv_password;
cvar_record_t *g_motd;
cvar_record_t *sv_uptime;
cvar_record_t *sv_autodemorecord;
cvar_record_t *sv_demoCompletedCmd;
cvar_record_t *sv_screenshotArrivedCmd;
cvar_record_t *sv_mapDownloadCompletedCmd;
cvar_record_t *sv_consayname;
cvar_record_t *sv_contellname;
cvar_record_t *sv_master[2];
cvar_record_t *sv_masterservers;
cvar_record_t *sv_g_gametype;
cvar_record_t *sv_mapname;
cvar_record_t *sv_maxclients;
cvar_record_t *sv_clientSideBullets;
cvar_record_t *sv_maxRate;
cvar_record_t *sv_floodProtect;
cvar_record_t *sv_showcommands;
cvar_record_t *sv_kxds;
cvar_record_t *sv_kxdNames;
cvar_record_t *sv_referencedKxds;
cvar_record_t *sv_referencedKxdNames;
cvar_record_t *sv_FFCheckSums;
cvar_record_t *sv_FFNames;
cvar_record_t *sv_referencedFFCheckSums;
cvar_record_t *sv_referencedFFNames;
cvar_record_t *sv_serverid;
cvar_record_t *sv_pure;
cvar_record_t *sv_fps;
cvar_record_t *sv_showAverageBPS;
cvar_record_t *sv_botsPressAttackBtn;
cvar_record_t *sv_debugRate;
cvar_record_t *sv_debugReliableCmds;
cvar_record_t *sv_clientArchive;
cvar_record_t *sv_shownet;
cvar_record_t *sv_updatebackendname;
cvar_record_t *sv_legacymode;
cvar_record_t *sv_authtoken;
cvar_record_t *sv_zarvoAuthToken;
cvar_record_t *sv_veltoAuthToken;
cvar_record_t *sv_disableChat;
cvar_record_t *sv_wantedkxdheaders;
cvar_record_t *sv_wantedkxdchecksums;

namespace {

// Flag sets of the cvar table (bits of the cvar registry).
constexpr int F_ARCH = CVAR_ARCHIVE;
// A change to a cvar with this bit is noticed through cvar_modifiedFlags, and SV_PreFrame then
// publishes the whole set again. The systeminfo bit below works the same way.
constexpr int F_SINFO = CVAR_SERVERINFO;
constexpr int F_SYSINFO = CVAR_SYSTEMINFO;
constexpr int F_WPROT = CVAR_WRITEPROTECTED;
constexpr int F_LATCH = CVAR_LATCHED;
constexpr int F_ROM = CVAR_READONLY;
constexpr int F_CHEAT = CVAR_CHEAT;

constexpr int PROTOCOL_VERSION = 21;  // integer part of the common version 21.2
// Written as a subtraction because 2147483648 does not fit an int, and the minus sign would be
// applied only after the literal was read.
constexpr int INT_MIN_32 = -2147483647 - 1;
constexpr int INT_MAX_32 = 2147483647;

constexpr unsigned int USEC_PER_SEC = 1000000;
constexpr unsigned int MIN_FRAME_USEC = 1000;   // a game step is never shorter than 1 ms
// While no map runs the loop keeps the pace of the frames a map would run (sv_fps, 50 ms by
// default), waiting in the network wait, so a server without a map wakes no more often than one
// with a map; a datagram or connection still ends the wait at once.
constexpr unsigned int IDLE_MAX_WAIT_USEC = 100000;
constexpr int USEC_PER_MSEC = 1000;
constexpr int MSEC_PER_SEC = 1000;
// Measured in svs.time, the game's clock, and not in real time; the same holds for
// STATUS_TASK_MSEC.
constexpr int KILL_CHECK_MSEC = 1000;
constexpr int STATUS_TASK_MSEC = 10000;
constexpr int UPTIME_HOURS_FROM_SEC = 14400;   // below 4 hours the uptime is told in minutes
constexpr int UPTIME_DAYS_FROM_SEC = 259200;   // from 3 days on it is told in days
constexpr int CONNECTED_TIMEOUT_MSEC = 16000;  // a client that never got its gamestate this long
constexpr int TIMEOUT_LATE_FRAMES = 5;         // late frames in a row tolerated before a drop
constexpr int UPDATE_PROXY_ZOMBIE_MSEC = 30000;
constexpr int MAX_PING = 999;

int underattack;  // the last network wait hit a receive limit: drop the rest of the burst

void SV_RegisterMovementCvars() {
  // Movement and aiming settings the server only publishes through systeminfo.
  constexpr int F = F_ARCH | F_SYSINFO;
  Cvar_RegisterBool("omni_movement", qfalse, F, "Enable omni-directional sprinting/movement");
  Cvar_RegisterBool("easy_bounce", qfalse, F, "Enable easy/flat bouncing");
  Cvar_RegisterBool("double_bounce", qfalse, F, "Enable double/infinite bouncing");
  Cvar_RegisterBool("auto_bhop", qfalse, F, "Enable automatic bunnyhopping");
  Cvar_RegisterInt("bg_elevators", 1, 1, 2, F, "Elevators: 1 = stock Tarq (default), 2 = easy");
  Cvar_RegisterBool("bg_disableBarrierClips", qfalse, F, "Disable player collision with out-of-bound barriers");
  Cvar_RegisterBool("bg_disableLandingSlowdown", qfalse, F, "Disable the speed loss when landing from a jump or fall");
  Cvar_RegisterBool("bg_climbAnything", qfalse, F, "Allow climbing any surface as if it were a ladder");
  Cvar_RegisterBool("bg_playerEjection", qtrue, F,
                    "Eject/push apart players stuck inside each other (default on = stock)");
  Cvar_RegisterFloat("cg_noclip_scaler", 3.0f, 0.001f, 1000.0f, F, "Movement speed multiplier while in noclip");
  Cvar_RegisterFloat("cg_ufo_scaler", 6.0f, 0.001f, 1000.0f, F, "Movement speed multiplier while in ufo");
  Cvar_RegisterBool("dez_disableshellshockloop", qfalse, F, "Mute the shellshock looping ringing sound");
  Cvar_RegisterBool("cg_spectatorFreeLook", qtrue, F,
                    "Free-look 3rd-person orbit camera while spectating (following) a player");
  Cvar_RegisterFloat("cg_spectatorFreeLookDist", 80.0f, 0.0f, 512.0f, F, "Orbit camera distance for spectator free-look");
  // SV_InitGameVM sets this and player_strafeSpeedScale back to 1.0 at each game start, so an
  // archived value does not last into a map.
  Cvar_RegisterFloat("player_backSpeedScale", 1.0f, 0.0f, 2.0f, F, "Backward movement speed multiplier");
  Cvar_RegisterFloat("player_strafeSpeedScale", 1.0f, 0.0f, 2.0f, F, "Strafe movement speed multiplier");
  Cvar_RegisterBool("aim_slowdown_enabled", qtrue, F, "Aim-assist slowdown master toggle");
  Cvar_RegisterFloat("aim_slowdown_pitch_scale", 0.5f, 0.0f, 1.0f, F, "Aim slowdown pitch hip");
  Cvar_RegisterFloat("aim_slowdown_pitch_scale_ads", 0.4f, 0.0f, 1.0f, F, "Aim slowdown pitch ADS");
  Cvar_RegisterFloat("aim_slowdown_yaw_scale", 0.5f, 0.0f, 1.0f, F, "Aim slowdown yaw hip");
  Cvar_RegisterFloat("aim_slowdown_yaw_scale_ads", 0.4f, 0.0f, 1.0f, F, "Aim slowdown yaw ADS");
  Cvar_RegisterBool("aim_lockon_enabled", qtrue, F, "Aim-assist lockon master toggle");
  Cvar_RegisterFloat("aim_lockon_deflection", 0.1f, 0.0f, 1.0f, F, "Lockon minimum deflection");
  Cvar_RegisterFloat("aim_lockon_strength", 0.6f, 0.0f, 1.0f, F, "Lockon yaw strength");
  Cvar_RegisterFloat("aim_lockon_pitch_strength", 0.6f, 0.0f, 1.0f, F, "Lockon pitch strength");
}

}  // namespace

// Fills in the cvar pointers declared above. The ranges given here are relied on elsewhere: loops
// and divisions in this code use the values without checking them again.
void SV_InitCvarsOnce() {
  // Programs named by these run outside the server: in secure mode nobody may change them.
  const int programFlags = com_securemode && com_securemode->current.enabled ? F_WPROT : 0;

  // Read-only for the console; SV_CheckPaused switches it from code.
  sv_paused = Cvar_RegisterBool("sv_paused", qfalse, F_ROM, "True if the server is paused");
  sv_killserver = Cvar_RegisterBool("sv_killserver", qfalse, F_ROM, "True if the server getting killed");
  // Default, minimum and maximum are equal, so the value cannot be moved away from 21.
  sv_protocol = Cvar_RegisterInt("protocol", PROTOCOL_VERSION, PROTOCOL_VERSION, PROTOCOL_VERSION, F_ROM | F_SINFO,
                                 "Protocol version");
  sv_privateClients = Cvar_RegisterInt("sv_privateClients", 0, 0, MAX_CLIENTS, F_SINFO,
                                       "Maximum number of private clients allowed onto this server");
  sv_hostname = Cvar_RegisterString("sv_hostname", "^5Zarvo Server", F_SINFO | F_ARCH, "Host name of the server");
  sv_minPing = Cvar_RegisterInt("sv_minPing", 0, 0, 1000, F_SINFO | F_ARCH, "Minimum allowed ping on the server");
  sv_maxPing = Cvar_RegisterInt("sv_maxPing", 0, 0, 1000, F_SINFO | F_ARCH, "Maximum allowed ping on the server");
  sv_queryIgnoreMegs = Cvar_RegisterInt(
      "sv_queryIgnoreMegs", 1, 0, 32, F_WPROT | F_ARCH,
      "Number of megabytes of RAM to allocate for the querylimit IP-blacklist. 0 disables this feature");
  sv_queryIgnoreTime = Cvar_RegisterInt("sv_queryIgnoreTime", 2000, 100, 100000, F_ARCH,
                                        "How much milliseconds have to pass until another two queries are allowed");
  sv_disableClientConsole = Cvar_RegisterBool("sv_disableClientConsole", qfalse, F_SINFO,
                                              "Disallow remote clients from accessing the client console");
  sv_privatePassword = Cvar_RegisterString("sv_privatePassword", "", 0, "Password for the private client slots");
  sv_rconPassword = Cvar_RegisterString("rcon_password", "", 0, "Password for the server remote control console");
  sv_allowDownload = Cvar_RegisterBool("sv_allowDownload", qtrue, F_ARCH, "Allow clients to download gamefiles from server");
  sv_maxDownloadRate = Cvar_RegisterInt("sv_maxDownloadRate", 1024, 128, 8192, 0,
                                        "Rate in kilobytes all clients can together receive when downloading from server");
  sv_wwwDownload = Cvar_RegisterBool("sv_wwwDownload", qfalse, F_ARCH, "Enable http download");
  sv_wwwBaseURL = Cvar_RegisterString("sv_wwwBaseURL", "", F_ARCH,
                                      "The base url to files for downloading from the HTTP-Server");
  sv_wwwDlDisconnected = Cvar_RegisterBool("sv_wwwDlDisconnected", qfalse, F_ARCH,
                                           "Should clients stay connected while downloading from a HTTP-Server?");
  sv_voice = Cvar_RegisterBool("sv_voice", qfalse, F_ARCH | F_SINFO | F_SYSINFO, "Allow serverside voice communication");
  sv_voiceQuality = Cvar_RegisterInt("sv_voiceQuality", 3, 0, 9, F_SYSINFO, "Voice quality");
  sv_cheats = Cvar_RegisterBool("sv_cheats", qfalse, F_SYSINFO | F_WPROT, "Enable cheats on the server");
  sv_reconnectlimit = Cvar_RegisterInt("sv_reconnectlimit", 5, 0, 1800, F_ARCH,
                                       "Seconds to disallow a prior connected client to reconnect to the server");
  sv_padPackets = Cvar_RegisterInt("sv_padPackets", 0, 0, INT_MAX_32, 0,
                                   "How many nop-bytes to add to insert into each snapshot");
  sv_mapRotation = Cvar_RegisterString("sv_mapRotation", "", 0, "List of all maps server will play");
  sv_mapRotationCurrent = Cvar_RegisterString("sv_mapRotationCurrent", "", 0,
                                              "List of remaining maps server has to play");
  sv_nextmap = Cvar_RegisterString("nextmap", "", 0,
                                   "String to execute on map_rotate. This will override the default maprotation of "
                                   "Tarq with the Ardun3 style maprotation");
  sv_randomMapRotation = Cvar_RegisterBool("sv_randomMapRotation", qfalse, F_ARCH, "Mixes up maps in rotation when true");
  sv_timeout = Cvar_RegisterInt("sv_timeout", 40, 0, 1800, 0,
                                "Seconds to keep a client on server without a new clientmessage");
  sv_connectTimeout = Cvar_RegisterInt("sv_connectTimeout", 90, 0, 1800, 0,
                                       "Seconds to wait for a client which is loading a map without a new clientmessage");
  sv_zombieTime = Cvar_RegisterInt("sv_zombieTime", 2, 0, 1800, 0,
                                   "Seconds to keep a disconnected client on server to transmit the last message");
  sv_clientSideEffects = Cvar_RegisterBool("clientSideEffects", qtrue, F_CHEAT, "Enable loading _fx.gsc files on the client");
  sv_modStats = Cvar_RegisterBool(
      "ModStats", qtrue, 0,
      "Flag whether to use stats of mod (when running a mod) or to use stats of the Tarq coregame");
  sv_authorizemode = Cvar_RegisterInt(
      "sv_authorizemode", 1, -1, 1, F_ARCH,
      "How to authorize clients, 0=acceptall(No GUIDs) 1=accept no one with invalid GUID");
  sv_showasranked = Cvar_RegisterBool("sv_showasranked", qfalse, 0,
                                      "List the server in serverlist of ranked servers even when it is modded");
  sv_statusfile = Cvar_RegisterString("sv_statusfilename", "serverstatus.xml", F_ARCH,
                                      "Filename to write serverstatus to disk");
  // Needs the file system, which may not have its search paths yet at this point, and the file
  // name registered just above.
  if (fs_searchpaths) Com_RemoveReplaceTemporary(SV_CvarString(sv_statusfile), COM_FILE_HOMEROOT);
  g_mapstarttime = Cvar_RegisterString("g_mapStartTime", "", F_SINFO | F_ROM, "Time when current map has started");
  g_friendlyPlayerCanBlock = Cvar_RegisterBool("g_friendlyPlayerCanBlock", qfalse, 0,
                                               "Flag whether friendly players can block each other");
  g_FFAPlayerCanBlock = Cvar_RegisterBool("g_FFAPlayerCanBlock", qtrue, 0,
                                          "Flag whether players in non team based games can block each other");
  sv_password = Cvar_RegisterString("g_password", "", F_ARCH, "Password which is required to join this server");
  g_motd = Cvar_RegisterString("g_motd", "", F_ARCH,
                               "Message of the day, which getting shown to every player on his 1st spawn");
  // Read-only for the console; SV_SetUptime rewrites it, and through serverinfo the new text
  // reaches the clients.
  sv_uptime = Cvar_RegisterString("uptime", "", F_SINFO | F_ROM, "Time the server is running since last restart");
  sv_autodemorecord = Cvar_RegisterBool("sv_autodemorecord", qfalse, 0,
                                        "Automatically start from each connected client a demo.");
  sv_demoCompletedCmd = Cvar_RegisterString(
      "sv_demoCompletedCmd", "", programFlags,
      "This program will be executed when a demo has been completed. You have to specify an executable file "
      "located in fs_homepath/apps/. The arrived filename will be passed as argument.");
  sv_screenshotArrivedCmd = Cvar_RegisterString(
      "sv_screenshotArrivedCmd", "", programFlags,
      "This program will be executed when a new screenshot has arrived. You have to specify an executable file "
      "located in fs_homepath/apps/. The arrived filename will be passed as argument.");
  sv_mapDownloadCompletedCmd = Cvar_RegisterString(
      "sv_mapDownloadCompletedCmd", "", programFlags,
      "This program will be executed when a downloaded map was received. You have to specify an executable file "
      "located in fs_homepath/apps/. The arrived usermaps/mapname will be passed as argument.");
  sv_consayname = Cvar_RegisterString("sv_consayname", "^2Server: ^7", F_ARCH,
                                      "If the server broadcast text-messages this name will be used");
  sv_contellname = Cvar_RegisterString("sv_contellname", "^5Server^7->^5PM: ^7", F_ARCH,
                                       "If the server broadcast text-messages this name will be used");
  sv_master[0] = Cvar_RegisterString("sv_master1", "", 0, "A masterserver name");
  sv_master[1] = Cvar_RegisterString("sv_master2", "", 0, "A masterserver name");
  // Masters are a deployment setting: none is built in.
  sv_masterservers = Cvar_RegisterString(
      "sv_masterservers", "", F_ARCH,
      "Master servers to register with, each followed by \";\"; a leading \"*\" marks an authoritative master. "
      "Host names and raw addresses are both accepted");
  // SV_SetGametype registers the same name again with the same default and flags; keep the two in
  // step.
  sv_g_gametype = Cvar_RegisterString("g_gametype", "war", F_SINFO | F_LATCH, "Current game type");
  sv_mapname = Cvar_RegisterString("mapname", "", F_SINFO | F_ROM, "Current map name");
  // The upper limit matches the size of the client array, so loops that run up to this value stay
  // inside svs.clients.
  sv_maxclients = Cvar_RegisterInt("sv_maxclients", 16, 1, MAX_CLIENTS, F_SINFO | F_WPROT,
                                   "Maximum number of clients that can connect to a server");
  sv_clientSideBullets = Cvar_RegisterBool("sv_clientSideBullets", qtrue, F_SYSINFO,
                                           "If true, clients will synthesize tracers and bullet impacts");
  sv_maxRate = Cvar_RegisterInt("sv_maxRate", 100000, 2500, 100000, F_SINFO | F_ARCH, "Maximum allowed bitrate per client");
  sv_floodProtect = Cvar_RegisterInt("sv_floodprotect", 4, 0, 100000, F_SINFO | F_ARCH,
                                     "Prevent malicious lagging by flooding the server with commands. Is the number of "
                                     "client commands allowed to process");
  sv_showcommands = Cvar_RegisterBool("sv_showcommands", qfalse, 0, "Print all client commands");
  // Checksum and name lists are meant to be written by the server itself: the console cannot
  // change them, and systeminfo carries them to the clients.
  constexpr int F_SUMS = F_ROM | F_SYSINFO;
  sv_kxds = Cvar_RegisterString("sv_kxds", "", F_SUMS, "KXD server checksums");
  sv_kxdNames = Cvar_RegisterString("sv_kxdNames", "", F_SUMS, "Names of KXD files used by the server");
  sv_referencedKxds = Cvar_RegisterString("sv_referencedKxds", "", F_SUMS, "Checksums of all referenced KXD files");
  sv_referencedKxdNames = Cvar_RegisterString("sv_referencedKxdNames", "", F_SUMS,
                                              "Names of all referenced KXD files used by the server");
  sv_FFCheckSums = Cvar_RegisterString("sv_FFCheckSums", "", F_SUMS, "FastFile server checksums");
  sv_FFNames = Cvar_RegisterString("sv_FFNames", "", F_SUMS, "Names of FastFiles used by the server");
  sv_referencedFFCheckSums = Cvar_RegisterString("sv_referencedFFCheckSums", "", F_SUMS,
                                                 "Checksums of all referenced FastFiles");
  sv_referencedFFNames = Cvar_RegisterString("sv_referencedFFNames", "", F_SUMS,
                                             "Names of all referenced FastFiles used by the server");
  // The full range of an int is allowed, since the value is an identifier and not an amount.
  sv_serverid = Cvar_RegisterInt("sv_serverid", 0, INT_MIN_32, INT_MAX_32, F_SUMS,
                                 "The current id of server to let client and server distinguish between gamestates");
  sv_pure = Cvar_RegisterBool("sv_pure", qtrue, F_SINFO | F_SYSINFO, "Cannot use modified KXD files");
  // The minimum of 1 keeps the divisions by this value from dividing by zero. The maximum of 250
  // gives steps of 4,000 microseconds, well above MIN_FRAME_USEC.
  sv_fps = Cvar_RegisterInt("sv_fps", 20, 1, 250, 0, "Server frames per second");
  sv_showAverageBPS = Cvar_RegisterBool("sv_showAverageBPS", qfalse, 0, "Show average bytes per second for net debugging");
  sv_botsPressAttackBtn = Cvar_RegisterBool("sv_botsPressAttackBtn", qtrue, 0, "Allow testclients to press attack button");
  sv_debugRate = Cvar_RegisterBool("sv_debugRate", qfalse, 0, "Enable snapshot rate debugging info");
  sv_debugReliableCmds = Cvar_RegisterBool("sv_debugReliableCmds", qfalse, 0,
                                           "Enable debugging information for reliable commands");
  sv_clientArchive = Cvar_RegisterBool("sv_clientArchive", qtrue, 0,
                                       "Have the clients archive data to save bandwidth on the server");
  sv_shownet = Cvar_RegisterInt("sv_shownet", -1, -1, 63, 0, "Enable network debugging for a client");
  // The update backend is a deployment setting: none is built in.
  sv_updatebackendname = Cvar_RegisterString("sv_updatebackendname", "", F_ARCH,
                                             "Hostname for the used clientupdatebackend");
  sv_legacymode = Cvar_RegisterBool("sv_legacyguidmode", qfalse, F_ARCH,
                                    "outputs pbguid on status command and games_mp.log");
  sv_authtoken = Cvar_RegisterString(
      "sv_authtoken", "", 0,
      "Master token(s). Dual: zarvo:TOKEN;velto:TOKEN. Bare: single-master or Velto-only when dual.");
  sv_zarvoAuthToken = Cvar_RegisterString("sv_zarvoAuthToken", "", F_ARCH,
                                          "Optional override: Zarvo master token (else parse zarvo: from sv_authtoken).");
  sv_veltoAuthToken = Cvar_RegisterString(
      "sv_veltoAuthToken", "", F_ARCH,
      "Optional override: Velto master token (else parse velto: from sv_authtoken / bare).");
  sv_disableChat = Cvar_RegisterBool("sv_disablechat", qfalse, F_ARCH, "Disable chat messages from clients");
  SV_RegisterMovementCvars();
}

// ---- accessors ---------------------------------------------------------------------------------

const char *SV_CvarString(const cvar_record_t *var) { return var && var->current.string ? var->current.string : ""; }
// Before registration a number reads as 0, a switch as off and a text as "", so early callers need
// no test of their own.
int SV_CvarInt(const cvar_record_t *var) { return var ? var->current.integer : 0; }
arboolean SV_CvarBool(const cvar_record_t *var) { return var && var->current.enabled ? qtrue : qfalse; }

// 0 before sv_maxclients is registered, which makes loops over the slots do nothing; capped at the
// size of the client array.
int SV_ClientSlotCount() {
  const int n = SV_CvarInt(sv_maxclients);
  return n < MAX_CLIENTS ? n : MAX_CLIENTS;
}

// This and SV_GetMessageOfTheDay read their cvars directly, so they need SV_InitCvarsOnce to have
// run.
int SV_ClientAuthMode() { return sv_authorizemode->current.integer; }
const char *SV_GetMessageOfTheDay() { return g_motd->current.string; }
int SV_FriendlyPlayerCanBlock() { return SV_CvarBool(g_friendlyPlayerCanBlock) ? 1 : 0; }
int SV_FFAPlayerCanBlock() { return SV_CvarBool(g_FFAPlayerCanBlock) ? 1 : 0; }

// Microseconds left until the next game step is due. At sv_fps 20 a step is 50,000, so with 30,000
// already collected the result is 20,000; once the step is overdue it is 0. com_timescale is not
// taken into account here, though SV_Frame applies it. Before registration the result is 1.
int SV_FrameUsec() {
  if (!sv_fps) return 1;
  unsigned int frame = USEC_PER_SEC / static_cast<unsigned int>(sv_fps->current.integer);
  return sv.timeResidual > frame ? 0 : static_cast<int>(frame - sv.timeResidual);
}

int SV_UseUids() { return psvs.useUids; }
const char *SV_GetMapRotation() { return sv_mapRotation->current.string; }
const char *SV_GetNextMap() { return sv_nextmap->current.string; }
const char *SV_GetMapBaseName(const char *path) { return FS_GetMapBaseName(path); }

// Changes the header only. svs.mapCenter stays as it is, and the next SV_SetServerStaticHeader
// copies it over what is set here.
void SV_SetMapCenterInSVSHeader(const vec3_t center) {
  svsHeader.mapCenter[0] = center[0];
  svsHeader.mapCenter[1] = center[1];
  svsHeader.mapCenter[2] = center[2];
}

void SV_GetMapCenterFromSVSHeader(vec3_t center) {
  center[0] = svsHeader.mapCenter[0];
  center[1] = svsHeader.mapCenter[1];
  center[2] = svsHeader.mapCenter[2];
}

unsigned int SV_GetConfigstringIndex(int index) { return sv.configstrings[index]; }
// index counts from the first model string, not from the start of the configstrings.
unsigned int SV_GetModelConfigstringIndex(int index) { return sv.configstrings[CS_MODELS + index]; }

// Notes in a ring that this client's config data changed. The sequence is raised first and the
// slot number stored under the new value, so entry sequence % MAX_CONFIGDATACACHE belongs to that
// sequence. An entry is overwritten after MAX_CONFIGDATACACHE further changes, so a reader that
// far behind can no longer rely on the ring. cl must point into svs.clients, since its slot number
// comes from the pointer difference.
void SV_UpdateClientConfigInfo(client_s *cl) {
  ++svs.configDataSequence;
  svs.configDataCache[svs.configDataSequence % MAX_CONFIGDATACACHE] = static_cast<int>(cl - svs.clients);
}

void SV_ChangeMaxClients() {}

// Copies counters by value and arrays by address. The header therefore shares the snapshot buffers
// with svs, while its counters stand still until the next call. A field added to the header has to
// be filled here as well.
void SV_SetServerStaticHeader() {
  svsHeader.clients = svs.clients;
  svsHeader.time = svs.time;
  svsHeader.snapFlagServerBit = svs.snapFlagServerBit;
  svsHeader.numSnapshotEntities = svs.numSnapshotEntities;
  svsHeader.numSnapshotClients = svs.numSnapshotClients;
  svsHeader.nextSnapshotEntities = svs.nextSnapshotEntities;
  svsHeader.nextSnapshotClients = svs.nextSnapshotClients;
  svsHeader.snapshotEntities = svs.snapshotEntities;
  svsHeader.snapshotClients = svs.snapshotClients;
  svsHeader.svEntities = sv.svEntities;
  svsHeader.mapCenter[0] = svs.mapCenter[0];
  svsHeader.mapCenter[1] = svs.mapCenter[1];
  svsHeader.mapCenter[2] = svs.mapCenter[2];
  svsHeader.cachedSnapshotFrames = svs.cachedSnapshotFrames;
  svsHeader.cachedSnapshotEntities = svs.cachedSnapshotEntities;
  svsHeader.cachedSnapshotClients = svs.cachedSnapshotClients;
  svsHeader.archivedSnapshotBuffer = svs.archivedSnapshotBuffer;
  svsHeader.nextCachedSnapshotFrames = svs.nextCachedSnapshotFrames;
  svsHeader.nextArchivedSnapshotFrames = svs.nextArchivedSnapshotFrames;
  svsHeader.nextCachedSnapshotEntities = svs.nextCachedSnapshotEntities;
  svsHeader.nextCachedSnapshotClients = svs.nextCachedSnapshotClients;
  svsHeader.num_entities = sv.num_entities;
  svsHeader.nextArchivedSnapshotBuffer = svs.nextArchivedSnapshotBuffer;
  // These settings are read without a null test, so the cvars must be registered before the header
  // is filled.
  svsHeader.maxclients = sv_maxclients->current.integer;
  svsHeader.fps = sv_fps->current.integer;
  svsHeader.clientArchive = sv_clientArchive->current.enabled;
  svsHeader.gentities = sv.gentities;
  svsHeader.gentitySize = sv.gentitySize;
  // Addresses for client 0; clientSize below is the stride from one client to the next.
  svsHeader.firstClientState = G_GetClientState(0);
  svsHeader.firstPlayerState = G_GetPlayerState(0);
  svsHeader.clientSize = G_GetClientSize();
  svsHeaderValid = 1;
}

// Takes back four counters: the cached frames, entities and clients, and the archive buffer
// position. The other header fields are not copied back, so a change made to them in the header
// does not reach svs. Call it only after SV_SetServerStaticHeader, or old counters would replace
// the current ones.
void SV_GetServerStaticHeader() {
  svs.nextCachedSnapshotFrames = svsHeader.nextCachedSnapshotFrames;
  svs.nextCachedSnapshotEntities = svsHeader.nextCachedSnapshotEntities;
  svs.nextCachedSnapshotClients = svsHeader.nextCachedSnapshotClients;
  svs.nextArchivedSnapshotBuffer = svsHeader.nextArchivedSnapshotBuffer;
  svsHeaderValid = 0;
}

// ---- the frame ---------------------------------------------------------------------------------

void SV_PreFrame() {
  SV_UpdateBots();
  // The flags collect changes since the last frame, so ten changed cvars cost one new
  // configstring. This runs before the game steps and the sending, so clients can get the new text
  // in the same frame.
  if (cvar_modifiedFlags & (CVAR_SERVERINFO | CVAR_SCRIPTINFO)) {
    SV_SetConfigstring(CS_SERVERINFO, Cvar_InfoString(CVAR_SERVERINFO));
    // Cleared by mask, so that bits belonging to other cvar groups survive for the checks below.
    cvar_modifiedFlags &= ~(CVAR_SERVERINFO | CVAR_SCRIPTINFO);
  }
  if (cvar_modifiedFlags & CVAR_SYSTEMINFO) SV_SetSystemInfoConfig();
  if (cvar_modifiedFlags & CVAR_CONFIGSTRING) {
    SV_SetConfig(CS_CVAR_KEYS, CS_CVAR_COUNT, CVAR_CONFIGSTRING);
    cvar_modifiedFlags &= ~CVAR_CONFIGSTRING;
  }
  SV_ClientCalcFramerate();
}

// One game step at the present svs.time. Unlike the steps in SV_Frame it neither moves the clock
// nor uses up sv.timeResidual. Cached skeletons are dropped first because they belong to the
// previous step.
void SV_RunFrame() {
  SV_ResetSkeletonCache();
  ScrExt_RunPendingUserScripts();
  G_RunFrame(svs.time);
}

// The ping is the average delay between sending and acknowledgement over the stored frames. Frames
// with delays of 40 and 60 and a third not yet acknowledged give 100 / 2 = 50. Slots that are not
// active get -1 and bots 0.
void SV_CalcPings() {
  for (int i = 0; i < sv_maxclients->current.integer; ++i) {
    client_s *cl = &svs.clients[i];
    // SV_InitGameVM clears the entity pointers, so after a restart a client reads -1 until it has
    // an entity again.
    if (cl->state != CS_ACTIVE || !cl->gentity) {
      // Written only when it changes: a free slot's record stays clean from frame to frame.
      if (cl->ping != -1) cl->ping = -1;
      continue;
    }
    if (cl->netchan.remoteAddress.type == NA_BOT) {
      cl->ping = 0;
      cl->lastPacketTime = svs.time;  // bots never time out
      continue;
    }
    int total = 0;
    int count = 0;
    for (const clientSnapshot_t &frame : cl->frames) {
      // -1 marks a frame the client has not acknowledged; counting it would distort the average.
      if (frame.messageAcked == -1) continue;
      total += frame.messageAcked - frame.messageSent;
      ++count;
    }
    // Nothing acknowledged yet: report the highest ping, which also avoids a division by zero.
    if (!count) {
      cl->ping = MAX_PING;
    } else {
      cl->ping = total / count;
      if (cl->ping > MAX_PING) cl->ping = MAX_PING;
    }
  }
}

// Frees zombie slots and drops clients that have gone silent. How long a silence is allowed
// depends on the client's state: one that is loading a map gets more time by default than one that
// is playing.
void SV_CheckTimeouts() {
  // Each limit is the oldest acceptable time of a last packet. At svs.time 100,000 with sv_timeout
  // 40, it is 60,000, so a client last heard at 59,999 counts as late.
  const int activeLimit = svs.time - MSEC_PER_SEC * sv_timeout->current.integer;
  const int primedLimit = svs.time - MSEC_PER_SEC * sv_connectTimeout->current.integer;
  const int connectedLimit = svs.time - CONNECTED_TIMEOUT_MSEC;
  const int zombieLimit = svs.time - MSEC_PER_SEC * sv_zombieTime->current.integer;

  // Covers the whole array and not just sv_maxclients slots, so a client in a higher slot would
  // still be timed out.
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    client_s *cl = &svs.clients[i];
    if (cl->lastPacketTime > svs.time) cl->lastPacketTime = svs.time;  // the clock went backwards

    int limit;
    switch (cl->state) {
      case CS_ZOMBIE:
        // A zombie keeps its slot for sv_zombieTime seconds after its last packet, so that the
        // final message can still be sent. With an update hand-over it is held until 30,000 ms
        // have passed since that packet.
        if (cl->lastPacketTime < zombieLimit) {
          // An outdated client handed to the update backend stays while its hand-over may run.
          if (cl->needsUpdateProxy && cl->lastPacketTime + UPDATE_PROXY_ZOMBIE_MSEC - 1 >= svs.time) continue;
          Com_DPrintf(CON_CHANNEL_SERVER, "Going from CS_ZOMBIE to CS_FREE for client %d\n", i);
          cl->state = CS_FREE;
        } else {
          cl->timeoutCount = 0;
        }
        // Applies to the client loop, not to the switch: zombies skip the late-frame count below.
        continue;
      case CS_ACTIVE:
        limit = activeLimit;
        break;
      case CS_PRIMED:
        limit = primedLimit;
        break;
      case CS_CONNECTED:
        limit = connectedLimit;
        break;
      default:
        cl->timeoutCount = 0;
        continue;
    }
    if (cl->lastPacketTime < limit) {
      // The sixth late frame in a row drops the client, and one frame in time starts the count
      // again. When the server itself has stalled, the clock may jump past the limit for everybody
      // at once; the extra frames give waiting packets a chance to be read first.
      if (++cl->timeoutCount > TIMEOUT_LATE_FRAMES) {
        SV_DropClient(cl, "EXE_TIMEDOUT");
        // Frees the slot at once instead of leaving a zombie: a client that has stopped answering
        // is not waiting for a last message.
        cl->state = CS_FREE;
      }
    } else {
      cl->timeoutCount = 0;
    }
  }
}

// Returns 1 and pauses while no human holds a slot; bots do not count. A human still connecting,
// or lingering as a zombie, does count, because any state but CS_FREE is enough. The cvar is
// written only when its value changes, so it is not marked as modified on each call.
int SV_CheckPaused() {
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    const client_s *cl = &svs.clients[i];
    if (cl->state != CS_FREE && cl->netchan.remoteAddress.type != NA_BOT) {
      if (sv_paused->current.enabled) Cvar_SetBool(sv_paused, qfalse);
      return 0;
    }
  }
  if (!sv_paused->current.enabled) Cvar_SetBool(sv_paused, qtrue);
  return 1;
}

namespace {

// reason is null unless wrapped is set, and otherwise a string literal, so it stays valid while
// the server is shut down.
struct CounterWrap {
  bool wrapped;
  const char *reason;
};

// The ring counters are signed 32-bit values: restarting the map before they pass their limits
// keeps every index computed from them positive.
CounterWrap SV_CheckCounterWraps() {
  // 0x70000000 ms is about 21.7 days of game time.
  if (svs.time > 0x70000000) return {true, "EXE_SERVERRESTARTTIMEWRAP"};
  // The count is subtracted from the limit instead of added to the counter, since that sum could
  // itself overflow.
  if (svs.nextSnapshotEntities >= 2147483646 - svs.numSnapshotEntities)
    return {true, "EXE_SERVERRESTARTMISC\x15numSnapshotEntities wrapping"};
  if (svs.nextSnapshotClients >= 2147483646 - svs.numSnapshotClients)
    return {true, "EXE_SERVERRESTARTMISC\x15numSnapshotClients wrapping"};
  // The limit lies 16,387 below the largest int. The checks run once per server frame, so each
  // limit has to leave room for what is added until the next one; keep that in mind when the rings
  // grow.
  if (svs.nextCachedSnapshotEntities > 0x7fffbffc)
    return {true, "EXE_SERVERRESTARTMISC\x15nextCachedSnapshotEntities wrapping"};
  if (svs.nextCachedSnapshotClients > 0x7fffeffc)
    return {true, "EXE_SERVERRESTARTMISC\x15nextCachedSnapshotClients wrapping"};
  if (svs.nextArchivedSnapshotFrames > 0x7ffffb4c)
    return {true, "EXE_SERVERRESTARTMISC\x15nextArchivedSnapshotFrames wrapping"};
  if (svs.nextArchivedSnapshotBuffer > 0x7dfffffc)
    return {true, "EXE_SERVERRESTARTMISC\x15nextArchivedSnapshotBuffer wrapping"};
  if (svs.nextCachedSnapshotFrames > 0x7ffffdfc)
    return {true, "EXE_SERVERRESTARTMISC\x15svs.nextCachedSnapshotFrames wrapping"};
  return {false, nullptr};
}

// Division drops the remainder: 14,399 seconds read "239 minutes", 14,400 read "4 hours", 259,199
// read "71 hours" and 259,200 read "3 days". Coarse units also keep the serverinfo text from
// changing at each call once the server has run for hours.
void SV_SetUptime() {
  int s = Sys_Seconds();
  char text[32];
  if (s < UPTIME_HOURS_FROM_SEC) {
    Com_sprintf(text, sizeof(text), "%i minutes", s / 60);
  } else if (s >= UPTIME_DAYS_FROM_SEC) {
    Com_sprintf(text, sizeof(text), "%i days", s / 86400);
  } else {
    Com_sprintf(text, sizeof(text), "%i hours", s / 3600);
  }
  Cvar_SetString(sv_uptime, text);
}

}  // namespace

// usec is the time passed since the last call. Returns 0 when no step was due and the time was
// spent waiting, and 1 when a frame was run or no map is running.
int SV_Frame(unsigned int usec) {
  if (!com_sv_running || !com_sv_running->current.enabled) {
    // sv_fps may not be registered yet, so 1 stands in for it. At 20 frames the wait is 50,000
    // microseconds; at 5 it would be 200,000 and is cut to 100,000.
    const int fps = sv_fps && sv_fps->current.integer > 0 ? sv_fps->current.integer : 1;
    unsigned int wait = USEC_PER_SEC / static_cast<unsigned int>(fps);
    if (wait < MIN_FRAME_USEC) wait = MIN_FRAME_USEC;
    if (wait > IDLE_MAX_WAIT_USEC) wait = IDLE_MAX_WAIT_USEC;
    NET_Sleep(wait);
    return 1;
  }

  unsigned int frameUsec =
      static_cast<unsigned int>(static_cast<float>(sv.frameUsec) * com_timescale->current.value);
  // Besides setting the shortest step, this keeps the length above zero: with a tiny timescale the
  // step loop below would otherwise never end.
  if (frameUsec < MIN_FRAME_USEC) frameUsec = MIN_FRAME_USEC;

  sv.timeResidual += usec;
  // Not enough time for a step yet: wait for the rest and let the network wait handle packets
  // meanwhile. Its result is kept for the next call, because the frame itself runs in a later one.
  if (sv.timeResidual < frameUsec) {
    underattack = NET_Sleep(frameUsec - sv.timeResidual);
    return 0;
  }
  // Runs before the step, so that a flood of waiting datagrams does not delay the game any
  // further.
  if (underattack) NET_Clear();

  SV_PreFrame();
  // Catches up after a delay: with 120,000 microseconds collected and steps of 50,000, two steps
  // run and 20,000 stay for the next frame. The upkeep above and the sending below still happen
  // once.
  while (sv.timeResidual >= frameUsec) {
    sv.timeResidual -= frameUsec;
    // svs.time counts whole milliseconds, so the rest is carried over. Steps of 16,666
    // microseconds first add 16 ms and carry 666; the next makes 17,332, adding 17 ms and carrying
    // 332. Without the carry the game clock would fall behind.
    unsigned int step = frameUsec + static_cast<unsigned int>(svs.timeResidual);
    svs.time += static_cast<int>(step / USEC_PER_MSEC);
    svs.timeResidual = static_cast<int>(step % USEC_PER_MSEC);
    ScrExt_RunPendingUserScripts();
    G_RunFrame(svs.time);
  }

  SV_RunFrameYMC();
  // After the steps, so that clients are sent the state just computed.
  SV_SendClientMessages();
  Scr_SetLoading(0);
  SV_CalcPings();
  SV_CheckTimeouts();
  SV_MasterHeartbeat("TRQ-4");

  CounterWrap wrap = SV_CheckCounterWraps();
  if (wrap.wrapped) {
    char mapname[MAX_MAPNAME_CHARS];
    // The name is copied first because the shutdown and restart below may change the cvar's string
    // before SV_Map needs it.
    Ar_strncpyz(mapname, sv_mapname->current.string, sizeof(mapname));
    SV_Shutdown(wrap.reason);
    Com_Restart();
    SV_Map(mapname);
    // Leave at once: the server state now belongs to the newly started map, and the checks below
    // were meant for the old one.
    return 1;
  }

  SetAnimCheck(com_animCheck->current.enabled);

  if (static_cast<unsigned int>(svs.nextKillCheckTime) >= static_cast<unsigned int>(svs.time)) return 1;
  // The next time is set before the check, so an ordinary pass is not repeated until the game
  // clock has moved on by more than a second.
  svs.nextKillCheckTime = svs.time + KILL_CHECK_MSEC;
  if (sv_killserver->current.enabled) {
    SV_Shutdown("Server was killed.\n");
    // Cleared after the shutdown; left set, it would stop the next map at its first check.
    Cvar_SetBool(sv_killserver, qfalse);
    return 1;
  }

  // Reached only on frames that pass the one-second check above, so these tasks may run up to
  // about a second after they fall due.
  if (static_cast<unsigned int>(svs.nextStatusTime) >= static_cast<unsigned int>(svs.time)) return 1;
  svs.nextStatusTime = svs.time + STATUS_TASK_MSEC;
  // Comes before the status file is written, so that the uptime is current by then.
  SV_SetUptime();
  serverStatus_Write();
  PHandler_Event(PLUGINS_ONTENSECONDS);
  return 1;
}
