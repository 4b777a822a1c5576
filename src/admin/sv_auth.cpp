// Admin accounts: the 512-record list, its lines in the non-volatile configuration file and the
// power lookup by Steam ID. Password hashing and the admin commands build on this list.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "admin/admin.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/info.h"

namespace {

// Steam IDs formed from a bare account number: individual account in the public universe.
constexpr uint64_t AUTH_UID_STEAMID_HIGH = 0x01100001ull;
constexpr int AUTH_LINE_SIZE = 512;

struct authData_admin_t {
  char username[AUTH_MAX_USERNAME];
  char salt[AUTH_MAX_SALT];
  char sha256[AUTH_MAX_PASSWORD];
  int power;
  uint64_t steamid;  // 0: the slot is free
  int undercover;
};

authData_admin_t auth_admins[MAX_AUTH_ADMINS];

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

}  // namespace

void Auth_ClearAdminList() { memset(auth_admins, 0, sizeof(auth_admins)); }

int Auth_AddAdminToList(const char *username, const char *password, const char *salt, int power,
                        uint64_t steamid, int undercover) {
  if (!username || !username[0] || power > AUTH_MAX_POWER || steamid == 0) return 0;
  if (!password) password = "";
  if (!salt) salt = "";
  if (!Auth_FieldStorable(username) || !Auth_FieldStorable(password) || !Auth_FieldStorable(salt)) return 0;

  authData_admin_t *existing = nullptr;
  authData_admin_t *freeSlot = nullptr;
  for (authData_admin_t &a : auth_admins) {
    if (a.steamid == 0) {
      if (!freeSlot) freeSlot = &a;
    } else if (a.steamid == steamid) {
      existing = &a;
    } else if (!Ar_stricmp(a.username, username)) {
      return 0;
    }
  }
  if (existing) {
    existing->undercover = undercover ? 1 : 0;
    Ar_strncpyz(existing->username, username, sizeof(existing->username));
    if (password[0] && salt[0]) {
      Ar_strncpyz(existing->sha256, password, sizeof(existing->sha256));
      Ar_strncpyz(existing->salt, salt, sizeof(existing->salt));
    }
    if (power > existing->power) existing->power = power;
    return 1;
  }
  if (!freeSlot) return 0;
  Ar_strncpyz(freeSlot->username, username, sizeof(freeSlot->username));
  Ar_strncpyz(freeSlot->sha256, password, sizeof(freeSlot->sha256));
  Ar_strncpyz(freeSlot->salt, salt, sizeof(freeSlot->salt));
  freeSlot->power = power;
  freeSlot->steamid = steamid;
  freeSlot->undercover = undercover ? 1 : 0;
  return 1;
}

int Auth_InfoAddAdmin(const char *line) {
  char username[AUTH_MAX_USERNAME];
  char password[AUTH_MAX_PASSWORD];
  char salt[AUTH_MAX_SALT];
  int power = atoi(Info_ValueForKey(line, "power"));
  int undercover = atoi(Info_ValueForKey(line, "undercover")) ? 1 : 0;
  Ar_strncpyz(password, Info_ValueForKey(line, "password"), sizeof(password));
  Ar_strncpyz(salt, Info_ValueForKey(line, "salt"), sizeof(salt));
  Ar_strncpyz(username, Info_ValueForKey(line, "username"), sizeof(username));
  uint64_t steamid = Auth_ParseSteamID(Info_ValueForKey(line, "steamid"));
  if (steamid == 0) {
    int uid = atoi(Info_ValueForKey(line, "uid"));
    if (uid > 0) steamid = (AUTH_UID_STEAMID_HIGH << 32) | static_cast<uint32_t>(uid);
  }
  if (!Auth_AddAdminToList(username, password, salt, power, steamid, undercover)) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Error: duplicated username or bad power or too many admins\n");
    return 0;
  }
  return 1;
}

void Auth_WriteAdminConfig(char *buffer, int size) {
  Ar_strncat(buffer, size, "\n//Admins authorization data\n");
  char line[AUTH_LINE_SIZE];
  for (const authData_admin_t &a : auth_admins) {
    if (a.steamid == 0) continue;
    Com_sprintf(line, sizeof(line),
                "\\type\\authAdmin\\power\\%d\\password\\%s\\salt\\%s\\username\\%s\\undercover\\%d\\steamid\\%llu\\\n",
                a.power, a.sha256, a.salt, a.username, a.undercover, static_cast<unsigned long long>(a.steamid));
    Ar_strncat(buffer, size, line);
  }
}

int Auth_GetClPowerBySteamID(uint64_t steamid) {
  if (steamid == 0) return AUTH_DEFAULT_POWER;
  for (const authData_admin_t &a : auth_admins) {
    if (a.steamid == steamid) return a.power;
  }
  return AUTH_DEFAULT_POWER;
}
