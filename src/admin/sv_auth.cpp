// Admin accounts: the 512-record list, its lines in the non-volatile configuration file, logins by
// user name and password, web session ids, the power lookups, the admin console commands and the
// per-client command whitelists.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "admin/admin.h"
#include "admin/auth_local.h"
#include "admin/sec_crypto.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/info.h"
#include "core/nvconfig.h"
#include "core/sys_thread.h"
#include "server/sv_client.h"
#include "server/sv_handles.h"
#include "server/sv_rcon.h"

namespace {

// Steam IDs formed from a bare account number: individual account in the public universe.
constexpr uint64_t AUTH_UID_STEAMID_HIGH = 0x01100001ull;
constexpr int AUTH_LINE_SIZE = 512;
constexpr int AUTH_LOGIN_TEXT_CHARS = 256;    // "password.salt" of a login, as older servers hashed it
constexpr int AUTH_PASSWORD_TEXT_CHARS = 1024;  // a login's password, as the remote console reads it
constexpr int AUTH_LOGIN_JOBS = 16;            // logins being checked at once: two per console slot
constexpr int AUTH_MIN_NAME_FOR_ACCOUNT = 3;  // shorter player names are not taken as account names
constexpr int ID_TEXT_CHARS = 64;

authAdmin_t auth_admins[MAX_AUTH_ADMINS];
// Records from this index on are all zero: a record is taken at the first free index, so the walks
// over the accounts and the clearing of the list stop here instead of at the end of the table (a
// load clears it and every line of the file walks it).
int auth_adminsInUse;
bool authInitialized;

std::span<authAdmin_t> Auth_UsedRecords() { return {auth_admins, static_cast<size_t>(auth_adminsInUse)}; }

// The first free record (Steam ID 0), counted in the used range from now on; null when all are taken.
authAdmin_t *Auth_TakeFreeRecord() {
  for (int i = 0; i < MAX_AUTH_ADMINS; ++i) {
    if (auth_admins[i].steamId != 0) continue;
    if (i >= auth_adminsInUse) auth_adminsInUse = i + 1;
    return &auth_admins[i];
  }
  return nullptr;
}

// The shared pool of whitelisted command names (each stored once, NUL-ended, the list ended by an
// empty name) and each slot's entries pointing into it.
char whitelistPool[AUTH_WHITELIST_POOL];
const char *clientWhitelist[AUTH_WHITELIST_CLIENTS][AUTH_WHITELIST_SLOTS];

// The line format separates fields with backslashes and records with line feeds: a field holding
// either (or the quote and semicolon that info strings refuse) could forge keys or whole records.
bool Auth_FieldStorable(const char *s) {
  for (; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c < ' ' || c == '\\' || c == ';' || c == '"') return false;
  }
  return true;
}

// Unsigned decimal; anything else (a sign, a letter, an overflow) gives 0.
uint64_t Auth_ParseSteamID(const char *s) {
  uint64_t v = 0;
  if (!*s) return 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return 0;
    uint64_t digit = static_cast<uint64_t>(*s - '0');
    if (v > (UINT64_MAX - digit) / 10) return 0;
    v = v * 10 + digit;
  }
  return v;
}

const char *Auth_IdText(uint64_t steamid, char *buffer) {
  SV_SApiSteamIDTo3IDString(steamid, buffer, ID_TEXT_CHARS);
  return buffer;
}

// The console and a login with the RCON password act with full power and no account.
bool Auth_InvokerIsConsole() { return Cmd_GetInvokerSteamID() == 0 && Cmd_GetInvokerPower() >= AUTH_MAX_POWER; }

// An account may be changed only by someone above its power; the console may change any.
bool Auth_InvokerOutranks(int accountPower) { return Auth_InvokerIsConsole() || Cmd_GetInvokerPower() > accountPower; }

void Auth_PrintOutranked() {
  Com_PrintError(CON_CHANNEL_DONT_FILTER,
                 "Changing an admin who has more or equal to your own powerpoints is forbidden :)\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER, "You should be able to use Rcon if you are permitted to do this.\n");
}

// A user name belongs to one ID, wherever in the table the other account stands: renaming an
// account to a name another one holds would make two accounts of one name, and the second would
// be refused, and lost, at the next load of the file.
bool Auth_NameTakenByOther(const char *name, uint64_t steamid) {
  for (const authAdmin_t &a : Auth_UsedRecords()) {
    if (a.steamId != 0 && a.steamId != steamid && !Ar_stricmp(a.username, name)) return true;
  }
  return false;
}

authAdmin_t *Auth_LastBySteamID(uint64_t steamid) {
  authAdmin_t *found = nullptr;
  for (authAdmin_t &a : Auth_UsedRecords()) {
    if (a.steamId != 0 && a.steamId == steamid) found = &a;
  }
  return found;
}

authAdmin_t *Auth_FirstBySteamID(uint64_t steamid) {
  if (steamid == 0) return nullptr;
  for (authAdmin_t &a : Auth_UsedRecords()) {
    if (a.steamId == steamid) return &a;
  }
  return nullptr;
}

// A login check. It begins on the main thread with a copy of the account as it stands, derives on
// any thread touching only its own record, and ends on the main thread.
struct AuthCheck {
  char password[AUTH_PASSWORD_TEXT_CHARS];
  authAdmin_t account;  // Steam ID 0: no account has the name
  bool match;
  bool rehashed;  // newSalt and newHash hold the password in the current form
  char newSalt[2 * AUTH_PBKDF2_SALT_BYTES + 1];
  char newHash[AUTH_HEX_DIGEST];
};

void Auth_BeginCheck(AuthCheck *check, const char *username, const char *password) {
  memset(check, 0, sizeof(*check));
  Ar_strncpyz(check->password, password, sizeof(check->password));
  for (const authAdmin_t &a : Auth_UsedRecords()) {
    if (a.steamId != 0 && !Ar_stricmp(a.username, username)) {
      check->account = a;
      break;
    }
  }
  // The hash registry is filled here, on the main thread, before any worker derives.
  if (!Sec_Initialized()) Sec_Init();
}

void Auth_DeriveCheck(AuthCheck *check) {
  const authAdmin_t &a = check->account;
  char hash[AUTH_HEX_DIGEST];
  check->match = a.steamId != 0 && a.passwordHash[0] &&
                 Auth_HashPassword(check->password, a.salt, a.kdf, AUTH_LOGIN_TEXT_CHARS, hash) &&
                 SV_RconTextsMatchWithin(hash, a.passwordHash, AUTH_MAX_PASSWORD);
  // An account in a cheaper form than the current one is stored anew at a good login. The current
  // form is derived for every such check, and for a name no account holds, so that the time a
  // login takes tells nothing about the account.
  if (a.steamId == 0 || Auth_KdfRounds(a.kdf) < AUTH_PBKDF2_ITERATIONS) {
    check->rehashed = Auth_RandomHex(check->newSalt, sizeof(check->newSalt), AUTH_PBKDF2_SALT_BYTES) &&
                      Auth_HashPassword(check->password, check->newSalt, AUTH_KDF_CURRENT, 0, check->newHash);
  }
  explicit_bzero(check->password, sizeof(check->password));
}

// The index of the account with the checked name when it still holds what was checked; -1 else.
int Auth_FindChecked(const authAdmin_t &checked) {
  for (int i = 0; i < auth_adminsInUse; ++i) {
    const authAdmin_t &a = auth_admins[i];
    if (a.steamId == 0 || Ar_stricmp(a.username, checked.username)) continue;
    if (strcmp(a.passwordHash, checked.passwordHash) || strcmp(a.salt, checked.salt) || strcmp(a.kdf, checked.kdf)) {
      return -1;
    }
    return i;
  }
  return -1;
}

// The account's index for a good login, -1 otherwise. An account that verified in an older form is
// stored anew in the current one: the file is read first, as every change of an account does, and
// the account is changed only when it still holds what was verified.
int Auth_FinishCheck(const AuthCheck &check) {
  if (!check.match) return -1;
  if (Auth_KdfRounds(check.account.kdf) >= AUTH_PBKDF2_ITERATIONS || !check.rehashed) {
    return Auth_FindChecked(check.account);
  }
  NV_LoadConfig();
  const int index = Auth_FindChecked(check.account);
  if (index < 0) return -1;
  authAdmin_t &a = auth_admins[index];
  Ar_strncpyz(a.salt, check.newSalt, sizeof(a.salt));
  Ar_strncpyz(a.passwordHash, check.newHash, sizeof(a.passwordHash));
  Ar_strncpyz(a.kdf, AUTH_KDF_CURRENT, sizeof(a.kdf));
  NV_WriteConfig();
  return index;
}

// Logins checked on worker threads: free, deriving, done (its result waits for the main thread).
enum { AUTH_JOB_FREE, AUTH_JOB_RUNNING, AUTH_JOB_DONE };

struct AuthLoginJob {
  std::atomic<int> state;
  bool abandoned;  // main thread only: nobody waits for the result
  AuthCheck check;
};

AuthLoginJob authJobs[AUTH_LOGIN_JOBS];

void *Auth_LoginThread(void *arg) {
  AuthLoginJob *job = static_cast<AuthLoginJob *>(arg);
  Auth_DeriveCheck(&job->check);
  job->state.store(AUTH_JOB_DONE, std::memory_order_release);
  return nullptr;
}

void Auth_FreeJob(AuthLoginJob &job) {
  explicit_bzero(&job.check, sizeof(job.check));
  job.abandoned = false;
  job.state.store(AUTH_JOB_FREE, std::memory_order_relaxed);
}

// ---- console commands -----------------------------------------------------------------------------

void Auth_AdminAddAdmin_f() {
  const int power = Cmd_Argc() == 3 ? atoi(Cmd_Argv(2)) : 0;
  if (Cmd_Argc() != 3 || power < 1 || power > AUTH_MAX_POWER) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: AdminAddAdmin <user> <power>\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER,
               "Where user is one of the following: online-playername | online-playerslot | SteamId\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Where power is one of the following: Any number between 1 and 100\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER, "online-playername can be a fraction of the playername.\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Note: This command can also be used to change the power of an admin\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER, "^1IMPORTANT: ^7This command is for the high privileged admin only\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Don't create non admin accounts (VIP) with a level of 10 or more points\n");
    return;
  }
  char handle[256];
  Ar_strncpyz(handle, Cmd_Argv(1), sizeof(handle));
  const client_s *cl = SV_GetPlayerClByHandle(handle);
  char name[AUTH_MAX_USERNAME] = "";
  uint64_t target = 0;
  if (cl) {
    target = cl->steamId;
    Ar_strncpyz(name, cl->name, sizeof(name));
  } else {
    const uint64_t id = SV_SApiStringToID(handle);
    if (SV_SApiSteamIDIndividualSteamOnly(id)) target = id;
  }
  if (target == 0) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "No such player with a valid SteamID found.\n");
    return;
  }
  if (Cmd_GetInvokerSteamID() != 0 && Cmd_GetInvokerSteamID() == target) {
    Com_PrintError(CON_CHANNEL_DONT_FILTER, "Modifiying your own powerpoints is forbidden :)\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER, "You should be able to use Rcon if you are permitted to do this.\n");
    return;
  }
  // Only the console may hand out its own level of power: an admin of power 100 is still an admin.
  if (!Auth_InvokerIsConsole() && Cmd_GetInvokerPower() <= power) {
    Com_PrintError(CON_CHANNEL_DONT_FILTER,
                   "Creating an admin which has more or equal to your own powerpoints is forbidden :)\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER, "You should be able to use Rcon if you are permitted to do this.\n");
    return;
  }

  NV_LoadConfig();
  char idText[ID_TEXT_CHARS];
  Auth_IdText(target, idText);
  const bool nameUsable = strlen(name) >= static_cast<size_t>(AUTH_MIN_NAME_FOR_ACCOUNT) && Auth_FieldStorable(name) &&
                          !Auth_NameTakenByOther(name, target);
  authAdmin_t *existing = Auth_FirstBySteamID(target);
  if (existing) {
    if (!Auth_InvokerOutranks(existing->power)) {
      Auth_PrintOutranked();
      return;
    }
    existing->power = power;
    if (nameUsable) Ar_strncpyz(existing->username, name, sizeof(existing->username));
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Updated an admin with name %s, SteamId %s and power %d\n", existing->username,
               idText, power);
    NV_WriteConfig();
    return;
  }
  const char *accountName = nameUsable ? name : idText;
  if (Auth_NameTakenByOther(accountName, target)) {
    Com_PrintError(CON_CHANNEL_DONT_FILTER, "The name %s belongs to another admin\n", accountName);
    return;
  }
  if (authAdmin_t *a = Auth_TakeFreeRecord()) {
    memset(a, 0, sizeof(*a));
    Ar_strncpyz(a->username, accountName, sizeof(a->username));
    a->power = power;
    a->steamId = target;
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Added a new admin with name %s, SteamId %s and power %d\n", a->username, idText,
               power);
    NV_WriteConfig();
    return;
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Too many registered admins. Limit is: %d\n", MAX_AUTH_ADMINS);
}

void Auth_PrintNamedAdminUsage(const char *usage) {
  Com_Printf(CON_CHANNEL_DONT_FILTER, "%s", usage);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Where user is one of the following: name of admin | steamid\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Name has to be the full known admin name.\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Note: Use the command \"AdminListAdmins\" to get a list of known admins\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER, "^1IMPORTANT: ^7This command is for the high privileged badmin only\n");
}

void Auth_AdminRemoveAdmin_f() {
  if (Cmd_Argc() != 2) {
    Auth_PrintNamedAdminUsage("Usage: AdminRemoveAdmin <user>\n");
    return;
  }
  const uint64_t id = Auth_GetSteamID(Cmd_Argv(1));
  if (id == 0) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Admin %s not found.\n", Cmd_Argv(1));
    return;
  }
  NV_LoadConfig();
  authAdmin_t *a = Auth_FirstBySteamID(id);
  if (!a) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Admin %s not found. This should not happen\n", Cmd_Argv(1));
    NV_WriteConfig();
    return;
  }
  if (!Auth_InvokerOutranks(a->power)) {
    Auth_PrintOutranked();
    return;
  }
  char name[AUTH_MAX_USERNAME];
  Ar_strncpyz(name, a->username, sizeof(name));
  memset(a, 0, sizeof(*a));
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Removed %s from the list of admins\n", name);
  NV_WriteConfig();
}

void Auth_AdminListAdmins_f() {
  Com_Printf(CON_CHANNEL_DONT_FILTER, "------- Admins: -------\n");
  char idText[ID_TEXT_CHARS];
  for (int i = 0; i < auth_adminsInUse; ++i) {
    const authAdmin_t &a = auth_admins[i];
    if (a.steamId == 0) continue;
    Com_Printf(CON_CHANNEL_DONT_FILTER, "  %2d:   Name: %s, Power: %d, SteamId: %s\n", i + 1, a.username, a.power,
               Auth_IdText(a.steamId, idText));
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "---------------------------------\n");
}

void Auth_AdminChangePassword_f() {
  if (Cmd_Argc() != 3) {
    Auth_PrintNamedAdminUsage("Usage: AdminChangePassword <user> <newPassword>\n");
    return;
  }
  const uint64_t id = Auth_GetSteamID(Cmd_Argv(1));
  if (id == 0) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Admin %s not found.\n", Cmd_Argv(1));
    return;
  }
  const authAdmin_t *a = Auth_LastBySteamID(id);
  if (a && !Auth_InvokerOutranks(a->power)) {
    Auth_PrintOutranked();
    return;
  }
  char password[MAX_CMD_LINE];
  Ar_strncpyz(password, Cmd_Argv(2), sizeof(password));
  Auth_ChangeAdminPassword(id, password);
}

void Auth_AdminChangeCommandPower_f() {
  const int power = Cmd_Argc() == 3 ? atoi(Cmd_Argv(2)) : 0;
  if (Cmd_Argc() != 3 || power < 1 || power > AUTH_MAX_POWER) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: AdminChangeCommandPower <command> <minpower>\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Where power is one of the following: Any number between 1 and 100\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER,
               "Where command is any command you can invoke from console / rcon but no cvars\n");
    return;
  }
  char command[256];
  Ar_strncpyz(command, Cmd_Argv(1), sizeof(command));
  NV_LoadConfig();
  if (Cmd_SetPower(command, power)) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "changed required power of cmd: %s to new power: %i\n", command, power);
  } else {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Failed to change power of cmd: %s Maybe this is not a valid command.\n",
               command);
  }
  NV_WriteConfig();
}

void Auth_ChangePassword_f() {
  if (Cmd_Argc() != 3) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: ChangePassword <oldPassword> <newPassword>\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Use this command to change your current password to a new one\n");
    return;
  }
  const uint64_t id = Cmd_GetInvokerSteamID();
  if (id == 0) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "This command can not be used from this place\nYou have no account it seems\n");
    return;
  }
  const char *name = Auth_GetNameBySteamID(id);
  if (!name) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Error: No such name has been found. It seems like you aren't an admin.\n");
    return;
  }
  char username[AUTH_MAX_USERNAME];
  char oldPassword[MAX_CMD_LINE];
  char newPassword[MAX_CMD_LINE];
  Ar_strncpyz(username, name, sizeof(username));
  Ar_strncpyz(oldPassword, Cmd_Argv(1), sizeof(oldPassword));
  Ar_strncpyz(newPassword, Cmd_Argv(2), sizeof(newPassword));
  if (Auth_Authorize(username, oldPassword) < 0) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Error: Your old password doesn't match\n");
    return;
  }
  Auth_ChangeAdminPassword(id, newPassword);
}

}  // namespace

void Auth_ClearAdminList() {
  memset(auth_admins, 0, sizeof(auth_admins[0]) * static_cast<size_t>(auth_adminsInUse));
  auth_adminsInUse = 0;
}

int Auth_AddAdminToList(const char *username, const char *password, const char *salt, int power, uint64_t steamid,
                        int undercover, const char *kdf) {
  if (!username || !username[0] || power < 0 || power > AUTH_MAX_POWER || steamid == 0) return 0;
  if (!password) password = "";
  if (!salt) salt = "";
  if (!kdf) kdf = "";
  if (!Auth_FieldStorable(username) || !Auth_FieldStorable(password) || !Auth_FieldStorable(salt) ||
      !Auth_FieldStorable(kdf)) {
    return 0;
  }

  if (Auth_NameTakenByOther(username, steamid)) return 0;
  authAdmin_t *freeSlot = nullptr;
  for (authAdmin_t &a : Auth_UsedRecords()) {
    if (a.steamId == 0) {
      if (!freeSlot) freeSlot = &a;
    } else if (a.steamId == steamid) {
      a.undercover = undercover ? 1 : 0;
      Ar_strncpyz(a.username, username, sizeof(a.username));
      if (password[0] && salt[0]) {
        Ar_strncpyz(a.passwordHash, password, sizeof(a.passwordHash));
        Ar_strncpyz(a.salt, salt, sizeof(a.salt));
        Ar_strncpyz(a.kdf, kdf, sizeof(a.kdf));
      }
      if (power > 0 && power > a.power) a.power = power;
      return 1;
    }
  }
  if (!freeSlot) freeSlot = Auth_TakeFreeRecord();
  if (!freeSlot) return 0;
  memset(freeSlot, 0, sizeof(*freeSlot));
  Ar_strncpyz(freeSlot->username, username, sizeof(freeSlot->username));
  Ar_strncpyz(freeSlot->passwordHash, password, sizeof(freeSlot->passwordHash));
  Ar_strncpyz(freeSlot->salt, salt, sizeof(freeSlot->salt));
  Ar_strncpyz(freeSlot->kdf, kdf, sizeof(freeSlot->kdf));
  freeSlot->power = power > 0 ? power : 0;
  freeSlot->steamId = steamid;
  freeSlot->undercover = undercover ? 1 : 0;
  return 1;
}

int Auth_InfoAddAdmin(const char *line) {
  char username[AUTH_MAX_USERNAME];
  char password[AUTH_MAX_PASSWORD];
  char salt[AUTH_MAX_SALT];
  char kdf[AUTH_MAX_KDF];
  int power = atoi(Info_ValueForKey(line, "power"));
  int undercover = atoi(Info_ValueForKey(line, "undercover")) ? 1 : 0;
  Ar_strncpyz(password, Info_ValueForKey(line, "password"), sizeof(password));
  Ar_strncpyz(salt, Info_ValueForKey(line, "salt"), sizeof(salt));
  Ar_strncpyz(username, Info_ValueForKey(line, "username"), sizeof(username));
  Ar_strncpyz(kdf, Info_ValueForKey(line, "kdf"), sizeof(kdf));
  uint64_t steamid = Auth_ParseSteamID(Info_ValueForKey(line, "steamid"));
  if (steamid == 0) {
    int uid = atoi(Info_ValueForKey(line, "uid"));
    if (uid > 0) steamid = (AUTH_UID_STEAMID_HIGH << 32) | static_cast<uint32_t>(uid);
  }
  if (steamid == 0) return 0;
  if (!Auth_AddAdminToList(username, password, salt, power, steamid, undercover, kdf)) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Error: duplicated username or bad power or too many admins\n");
    return 0;
  }
  return 1;
}

void Auth_WriteAdminConfig(char *buffer, int size) {
  int length = static_cast<int>(strlen(buffer));
  NV_AppendText(buffer, size, &length, "\n//Admins authorization data\n");
  char line[AUTH_LINE_SIZE];
  for (const authAdmin_t &a : Auth_UsedRecords()) {
    if (a.steamId == 0) continue;
    Com_sprintf(
        line, sizeof(line),
        "\\type\\authAdmin\\power\\%d\\password\\%s\\salt\\%s\\username\\%s\\undercover\\%d\\steamid\\%llu%s%s\\\n",
        a.power, a.passwordHash, a.salt, a.username, a.undercover, static_cast<unsigned long long>(a.steamId),
        a.kdf[0] ? "\\kdf\\" : "", a.kdf);
    NV_AppendText(buffer, size, &length, line);
  }
}

int Auth_GetClPowerBySteamID(uint64_t steamid) {
  const authAdmin_t *a = Auth_FirstBySteamID(steamid);
  return a ? a->power : AUTH_DEFAULT_POWER;
}

int Auth_Authorize(const char *username, const char *password) {
  if (!username || !password) return -1;
  AuthCheck check;
  Auth_BeginCheck(&check, username, password);
  Auth_DeriveCheck(&check);
  const int index = Auth_FinishCheck(check);
  explicit_bzero(&check, sizeof(check));
  return index;
}

int Auth_BeginAuthorize(const char *username, const char *password) {
  if (!username || !password) return -1;
  for (int i = 0; i < AUTH_LOGIN_JOBS; ++i) {
    AuthLoginJob &job = authJobs[i];
    const int state = job.state.load(std::memory_order_acquire);
    if (state == AUTH_JOB_RUNNING || (state == AUTH_JOB_DONE && !job.abandoned)) continue;
    Auth_FreeJob(job);
    Auth_BeginCheck(&job.check, username, password);
    job.state.store(AUTH_JOB_RUNNING, std::memory_order_relaxed);
    threadid_t tid;
    const threadHandle_t thread = Sys_CreateThreadWithHandle(Auth_LoginThread, &tid, &job);
    if (thread) {
      Sys_CloseThreadHandle(thread);
    } else {
      Auth_LoginThread(&job);  // no worker: the check runs here
    }
    return i;
  }
  return -1;
}

bool Auth_AuthorizeDone(int job, int *index) {
  *index = -1;
  if (job < 0 || job >= AUTH_LOGIN_JOBS) return true;
  AuthLoginJob &j = authJobs[job];
  if (j.state.load(std::memory_order_acquire) != AUTH_JOB_DONE) return false;
  *index = Auth_FinishCheck(j.check);
  Auth_FreeJob(j);
  return true;
}

void Auth_AbandonAuthorize(int job) {
  if (job < 0 || job >= AUTH_LOGIN_JOBS) return;
  AuthLoginJob &j = authJobs[job];
  if (j.state.load(std::memory_order_acquire) == AUTH_JOB_DONE) {
    Auth_FreeJob(j);
  } else {
    j.abandoned = true;
  }
}

const char *Auth_StartSession(int index) {
  if (index < 0 || index >= MAX_AUTH_ADMINS || auth_admins[index].steamId == 0) return nullptr;
  authAdmin_t &a = auth_admins[index];
  if (!Auth_RandomHex(a.sessionId, sizeof(a.sessionId), (AUTH_MAX_SESSIONID - 1) / 2)) return nullptr;
  return a.sessionId;
}

const char *Auth_GetSessionId(const char *username, const char *password) {
  return Auth_StartSession(Auth_Authorize(username, password));
}

authAdmin_t *Auth_FindSessionID(const char *sessionid) {
  if (!sessionid || strlen(sessionid) != AUTH_MAX_SESSIONID - 1) return nullptr;
  // Ids are written in lower case; the text is compared in any case.
  char lower[AUTH_MAX_SESSIONID];
  for (int i = 0; i < AUTH_MAX_SESSIONID; ++i)
    lower[i] = static_cast<char>(tolower(static_cast<unsigned char>(sessionid[i])));
  for (authAdmin_t &a : Auth_UsedRecords()) {
    if (a.steamId != 0 && a.sessionId[0] && SV_RconTextsMatchWithin(lower, a.sessionId, AUTH_MAX_SESSIONID)) return &a;
  }
  return nullptr;
}

void Auth_WipeSessionId(const char *username) {
  authAdmin_t *a = Auth_GetByUsername(username);
  if (a) a->sessionId[0] = '\0';
}

authAdmin_t *Auth_GetAdminFromIndex(int index) {
  if (index < 0 || index >= MAX_AUTH_ADMINS) return nullptr;
  return &auth_admins[index];
}

authAdmin_t *Auth_GetByUsername(const char *username) {
  if (!username) return nullptr;
  for (authAdmin_t &a : Auth_UsedRecords()) {
    if (a.steamId != 0 && !Ar_stricmp(a.username, username)) return &a;
  }
  return nullptr;
}

uint64_t Auth_GetSteamID(const char *text) {
  const uint64_t parsed = SV_SApiStringToID(text);
  if (SV_SApiSteamIDIndividualSteamOnly(parsed)) return Auth_FirstBySteamID(parsed) ? parsed : 0;
  uint64_t found = parsed;
  for (const authAdmin_t &a : Auth_UsedRecords()) {
    if (a.steamId != 0 && !Ar_stricmp(a.username, text)) found = a.steamId;
  }
  return found;
}

const char *Auth_GetNameBySteamID(uint64_t steamid) {
  const authAdmin_t *a = Auth_FirstBySteamID(steamid);
  return a ? a->username : nullptr;
}

void Auth_UpdateName(uint64_t steamid, const char *name) {
  authAdmin_t *a = Auth_FirstBySteamID(steamid);
  if (!a || !name || !name[0] || !Auth_FieldStorable(name) || Auth_NameTakenByOther(name, steamid)) return;
  Ar_strncpyz(a->username, name, sizeof(a->username));
}

void Auth_ChangeAdminPassword(uint64_t steamid, const char *password) {
  if (!password || strlen(password) < static_cast<size_t>(AUTH_MIN_PASSWORD_CHARS)) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Error: the new password must have at least 6 characters\n");
    return;
  }
  NV_LoadConfig();
  authAdmin_t *a = Auth_LastBySteamID(steamid);
  if (!a) {
    char idText[ID_TEXT_CHARS];
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Error: unknown admin %s!\n", Auth_IdText(steamid, idText));
    NV_WriteConfig();
    return;
  }
  // A password that could not be hashed is never stored: the account keeps its old one.
  if (!Auth_SetRecordPassword(a, password)) {
    Com_PrintError(CON_CHANNEL_DONT_FILTER, "Auth_ChangeAdminPassword: Internal SHA error\n");
    return;
  }
  NV_WriteConfig();
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Password changed\n");
}

int Auth_GetClPower(const client_s *cl) {
  if (cl->power > AUTH_DEFAULT_POWER) return cl->power;
  if (cl->steamId == 0) return AUTH_DEFAULT_POWER;
  return Auth_GetClPowerBySteamID(cl->steamId);
}

void Auth_ApplyUndercoverStatus(client_s *cl) {
  const authAdmin_t *a = Auth_FirstBySteamID(cl->steamId);
  if (a) cl->undercover = a->undercover;
}

void Auth_StoreUndercoverStatus(const client_s *cl) {
  if (cl->steamId == 0) return;
  for (authAdmin_t &a : Auth_UsedRecords()) {
    if (a.steamId == cl->steamId) a.undercover = cl->undercover ? 1 : 0;
  }
}

void Auth_Init() {
  if (authInitialized) return;
  authInitialized = true;
  Auth_ClearAdminList();
  Cmd_AddPCommand("AdminRemoveAdmin", Auth_AdminRemoveAdmin_f, 95);
  Cmd_AddPCommand("AdminAddAdmin", Auth_AdminAddAdmin_f, 95);
  Cmd_AddPCommand("AdminListAdmins", Auth_AdminListAdmins_f, 80);
  Cmd_AddPCommand("AdminChangePassword", Auth_AdminChangePassword_f, 95);
  Cmd_AddPCommand("AdminChangeCommandPower", Auth_AdminChangeCommandPower_f, 98);
  Cmd_AddPCommand("ChangePassword", Auth_ChangePassword_f, 10);
  // Their passwords stay off the console, the logs and the streams of other admins.
  Cmd_SetSecretArguments("AdminChangePassword", 2);
  Cmd_SetSecretArguments("ChangePassword", 1);
}

// ---- whitelists ---------------------------------------------------------------------------------

arboolean Auth_CanPlayerUseCommand(int clientNum, const char *cmd) {
  if (clientNum < 0 || clientNum >= AUTH_WHITELIST_CLIENTS || !cmd) return qfalse;
  for (const char *entry : clientWhitelist[clientNum]) {
    if (entry && !Ar_stricmp(entry, cmd)) return qtrue;
  }
  return qfalse;
}

void Auth_AddCommandForClientToWhitelist(int clientNum, const char *cmd) {
  if (clientNum < 0 || clientNum >= AUTH_WHITELIST_CLIENTS || !cmd || !cmd[0]) return;
  char *entry = whitelistPool;
  char *const end = whitelistPool + sizeof(whitelistPool);
  while (*entry && Ar_stricmp(entry, cmd)) entry += strlen(entry) + 1;
  if (!*entry) {
    // The pool ends with an empty name, so one byte after the stored name stays free.
    const int room = static_cast<int>(end - entry) - 1;
    if (room < 2) return;
    Ar_strncpyz(entry, cmd, room);
  }
  if (Ar_stricmp(entry, cmd)) return;  // cut to fit: not the command asked for
  for (const char *&slot : clientWhitelist[clientNum]) {
    if (slot && !Ar_stricmp(slot, cmd)) return;
    if (!slot) {
      slot = entry;
      return;
    }
  }
}

void Auth_ClearWhitelistForClient(int clientNum) {
  if (clientNum < 0 || clientNum >= AUTH_WHITELIST_CLIENTS) return;
  memset(clientWhitelist[clientNum], 0, sizeof(clientWhitelist[clientNum]));
}
