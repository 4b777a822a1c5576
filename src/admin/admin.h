// Administration: the admin accounts (512 records of user name, password hash and salt, power,
// Steam ID and undercover flag) as kept in the non-volatile configuration file, the admin console
// commands, the per-client command whitelists, the temporary address bans, the ban records with
// their own store, and the anti-cheat module's hooks. Main thread only.
#pragma once

#include <cstdint>

#include "core/q_shared.h"
#include "net/net_address.h"

enum {
  MAX_AUTH_ADMINS = 512,
  AUTH_MAX_USERNAME = 32,  // 31 characters
  AUTH_MAX_PASSWORD = 65,  // 64 characters of the stored password hash
  AUTH_MAX_SALT = 65,      // 64 characters
  AUTH_MAX_SALT_FIELD = 129,
  AUTH_MAX_KDF = 24,       // the text that names the hash form ("" = one round of SHA-256)
  AUTH_MAX_SESSIONID = 65,
  AUTH_MAX_POWER = 100,
  AUTH_DEFAULT_POWER = 1,  // the power of anyone who holds no admin account
  AUTH_MIN_PASSWORD_CHARS = 6,
  // New and changed passwords are derived with PBKDF2-HMAC-SHA-256 and this many rounds (one in
  // fuzz builds, whose inputs must not last a second each).
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  AUTH_PBKDF2_ITERATIONS = 1,
#else
  AUTH_PBKDF2_ITERATIONS = 100000,
#endif
  AUTH_PBKDF2_SALT_BYTES = 16,
  AUTH_WHITELIST_SLOTS = 32,
  AUTH_WHITELIST_POOL = 1024,
  AUTH_WHITELIST_CLIENTS = 64,
};

// One admin account. A record with Steam ID 0 is free.
struct authAdmin_t {
  char username[AUTH_MAX_USERNAME];
  char salt[AUTH_MAX_SALT_FIELD];
  char passwordHash[AUTH_MAX_PASSWORD];
  char sessionId[AUTH_MAX_SESSIONID];  // memory only
  char kdf[AUTH_MAX_KDF];              // "" or "pbkdf2-sha256:<rounds>"
  int power;
  uint64_t steamId;
  int undercover;
};

// Empties every admin record.
void Auth_ClearAdminList();
// Adds or updates the admin of one "authAdmin" line of the configuration file (an info string
// with power, undercover, password, salt, username and steamid, or uid instead of steamid, and
// kdf for passwords stored in the derived form). 0, after printing the refusal, when the list does
// not take it.
int Auth_InfoAddAdmin(const char *line);
// Adds an admin, or updates the one with the same Steam ID (undercover flag, user name, password
// and salt when both are given, and the power when the new one is higher). Refused (0): an empty
// user name, a power outside 0..100, Steam ID 0, a user name that another Steam ID holds (any
// letter case), a field that could not be stored in the configuration file, or a full list.
// kdf names the form of the hash: "" for one round of SHA-256 over "password.salt".
int Auth_AddAdminToList(const char *username, const char *password, const char *salt, int power,
                        uint64_t steamid, int undercover, const char *kdf = "");
// Appends the header and one info-string line per admin to buffer (bounded by size).
void Auth_WriteAdminConfig(char *buffer, int size);
// The power of the admin with this Steam ID; 1 for none or ID 0.
int Auth_GetClPowerBySteamID(uint64_t steamid);

// The record's index when the user name is known and the password is its own; -1 otherwise. A
// record of an older hash form is rehashed in the current form and written back. A name that no
// account holds takes as long as one that does.
int Auth_Authorize(const char *username, const char *password);
// The same check with the derivation (about 160 ms) on a worker thread, so that no frame waits for
// it: a job number, or -1 when every job is taken. Auth_AuthorizeDone answers false while the job
// runs, then true once with the result of Auth_Authorize in index; Auth_AbandonAuthorize drops a
// job whose result nobody will ask for.
int Auth_BeginAuthorize(const char *username, const char *password);
bool Auth_AuthorizeDone(int job, int *index);
void Auth_AbandonAuthorize(int job);
// A fresh session id stored in the authorized record, or null.
const char *Auth_GetSessionId(const char *username, const char *password);
// A fresh session id for the record of an index that Auth_Authorize (or its job) gave; null for
// any other index.
const char *Auth_StartSession(int index);
authAdmin_t *Auth_FindSessionID(const char *sessionid);
void Auth_WipeSessionId(const char *username);
authAdmin_t *Auth_GetAdminFromIndex(int index);
authAdmin_t *Auth_GetByUsername(const char *username);
// The ID of what an operator typed (an ID or an admin's user name); 0 when it names no account.
uint64_t Auth_GetSteamID(const char *text);
const char *Auth_GetNameBySteamID(uint64_t steamid);
void Auth_UpdateName(uint64_t steamid, const char *name);
// Sets a new password for the account of that ID; prints the outcome.
void Auth_ChangeAdminPassword(uint64_t steamid, const char *password);

struct client_s;
int Auth_GetClPower(const client_s *cl);
void Auth_ApplyUndercoverStatus(client_s *cl);
void Auth_StoreUndercoverStatus(const client_s *cl);

// Start-up of the administration commands (once); clears the admin list.
void Auth_Init();
// Whether a client's own list of allowed commands holds the command (ignoring case); false for
// slots of 64 or more.
arboolean Auth_CanPlayerUseCommand(int clientNum, const char *cmd);
void Auth_AddCommandForClientToWhitelist(int clientNum, const char *cmd);
// Empties a slot's whitelist; called when the slot is freed.
void Auth_ClearWhitelistForClient(int clientNum);

// ---- Account ids as text and the anti-cheat module's client hooks ----

// The id as unsigned decimal text; a buffer smaller than 20 gets the empty text.
void SV_SApiSteamIDTo64String(uint64_t steamid, char *buffer, int size);

// ---- Player-ID formats (any thread) ----
// An ID from "STEAM_X:Y:Z", "[T:U:N]", "T:U:N" or a decimal 64-bit text; 0 when it is none.
uint64_t SV_SApiStringToID(const char *text);
uint64_t ParseSteam64ID(const char *text);
// "[T:U:N]" for a valid ID, else "[I:0:0]"; the text form of every message and log.
void SV_SApiSteamIDTo3IDString(uint64_t id, char *buffer, int size);
void SV_SApiSteamIDToString(uint64_t id, char *buffer, int size);
int SV_SApiSteamIDIndividual(uint64_t id);
int SV_SApiSteamIDIndividualSteamOnly(uint64_t id);
// The player ID derived from a 32-character GUID; 0 for any other length.
uint64_t SV_SApiGUID2PlayerID(const char *guid);

// ---- Temporary address bans and ban records ----

enum {
  MAX_IPBANS = 32,
  IPBAN_MESSAGE_CHARS = 256,
  BAN_TEXT_CHARS = 512,
  // Bans kept by the server itself so that they hold with no plugin loaded.
  MAX_STORED_BANS = 128,
  BAN_STORED_REASON_CHARS = 128,  // a stored reason keeps at most 127 characters
};

#pragma pack(push, 1)
// A ban as handed to plugins; its layout is shared with separately built plugins.
struct BanRecord {
  char playerName[33];
  uint64_t steamId;
  uint64_t playerId;
  net_address_t address;
  char adminName[33];
  uint64_t adminSteamId;
  char reason[1024];
  int32_t expire;    // seconds since 1970, -1 permanent
  int32_t duration;  // minutes as requested, negative for permanent
  int32_t created;
};
// The ban query handed to plugins: the first four fields of BanRecord.
struct BanInfo {
  char playerName[33];
  uint64_t steamId;
  uint64_t playerId;
  net_address_t address;
};
#pragma pack(pop)
static_assert(sizeof(BanRecord) == 1158, "BanRecord is shared with plugins");
static_assert(sizeof(BanInfo) == 81, "BanInfo is the head of BanRecord");

// Registers the ban-list settings; once, from the server's start-up.
void SV_InitBanlist();
void SV_PlayerAddBanByip(const net_address_t *address, const char *message, int expire);
// The refusal text in out when the address is banned for more than a second longer, else null.
char *SV_PlayerBannedByip(const net_address_t *address, char *out, int outSize);
void SV_RemoveBanByip(const net_address_t *address);
char *SV_WriteBanTimelimit(int seconds, char *out, int outSize);
char *SV_FormatBanMessage(int seconds, char *out, int outSize, const char *format, ...) ZARVO_PRINTF(4, 5);
void SV_AddBan(BanRecord *record);
void SV_AddBanForClient(client_s *cl, int minutes, const char *reason);
void SV_AddBanForPlayer(uint64_t steamid, uint64_t playerid, const char *name, int minutes, const char *reason);
// The ban text in out when a lasting ban (the server's own store, then the plugins) holds the
// player, else null.
char *SV_PlayerIsBanned(uint64_t playerid, uint64_t steamid, const net_address_t *address, const char *name,
                        char *out, int outSize);
void SV_RemoveBan(BanRecord *record);
// Empties the address ban list and the stored ban records (tests, and before the file is loaded).
void SV_ClearBans();
// Empties the stored ban records only (before the configuration file is read).
void SV_ClearStoredBans();
// One "banRecord" line of the configuration file; 0 when it is refused.
int SV_InfoAddBanRecord(const char *line);
void SV_WriteBanConfig(char *buffer, int size);
int SV_StoredBanCount();
const BanRecord *SV_StoredBan(int index);

// ---- The optional anti-cheat module ----
// The loader, start and frame hooks and the client hooks; without a module they do nothing.
struct msg_t;
void SV_TryLoadYMC();
void SV_InitYMC();
void SV_RunFrameYMC();
void SV_ConnectYMC(client_s *cl);
// Tells the anti-cheat module that a client disconnects; nothing without a module.
void SV_DisconnectYMC(client_s *cl);
int SV_PassNETMessageYMC(client_s *cl, msg_t *msg);
// Services for the module: prints on its channel (37), and client services that do nothing for a
// slot of sv_maxclients or more. The game state is sent only to clients past the connected state.
void YMCHLP_Printf(const char *fmt, ...) ZARVO_PRINTF(1, 2);
void YMCHLP_PrintWarning(const char *fmt, ...) ZARVO_PRINTF(1, 2);
void YMCHLP_PrintError(const char *fmt, ...) ZARVO_PRINTF(1, 2);
void YMCHLP_DPrintf(const char *fmt, ...) ZARVO_PRINTF(1, 2);
void YMCHLP_EnterWorldLock(int slot, int value);
void YMCHLP_DropClientNoNotify(int slot, const char *reason);
// Drops the client before its next message.
void YMCHLP_DropClient(int slot, const char *reason);
void YMCHLP_SendReliableServerCommand(int slot, const char *text);
void YMCHLP_SendClientGameState(int slot);
void YMCHLP_AddBanForClient(int slot, int minutes, const char *reason);
// A screenshot file (named below the home path) or a module report the module received from a
// client: announced through the server core.
void YMCHLP_ScreenshotArrived(int slot, const char *filename);
void YMCHLP_ModuleArrived(int slot, int value1, int value2);
// A client's identity fields as one record, read and written whole.
struct ymcEmuClientData_t {
  uint64_t steamId;
  uint64_t altId;
  uint64_t playerId;
  int32_t authState;
  char guidText[17];
};
void YMCHLP_GetEmuClientData(int slot, ymcEmuClientData_t *out);
void YMCHLP_SetEmuClientData(int slot, const ymcEmuClientData_t *data);
// Seven values of the player's game record: connected state, session state, team, score, kills,
// deaths and assists; nothing while no game runs.
enum { YMC_GAME_CLIENT_VALUES = 7 };
void YMCHLP_GetGameClientData(int slot, int *values);

// ---- The GeoIP country lookup ----
// The country id of an IPv4 address (first octet most significant) in "GeoIP.dat" of the home or
// base folder: 0 after a message when the file is missing, or the walk breaks off (a corrupt or
// short file). Opens and closes the file each call.
int _GeoIP_seek_record(uint32_t ipnum);
// The id's two-letter code, three-letter code, English name and continent code; "N/A" for an id
// outside 0..254.
const char *_GeoIP_country_code(int id);
const char *_GeoIP_country_code3(int id);
const char *_GeoIP_country_name(int id);
const char *_GeoIP_continent_name(int id);
