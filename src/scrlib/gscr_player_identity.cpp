// Methods that tell a game script who a player is and what the server knows of the connection:
// GUID, Steam ID and player ID, the admin power, userinfo values, ping and frame rate, and the
// player's persistent statistics, and the country of the player's address.
#include <cinttypes>
#include <cstdio>

#include "admin/admin.h"
#include "core/common.h"
#include "core/info.h"
#include "game/g_local.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "scrlib/scrlib_local.h"
#include "server/server.h"
#include "server/sv_client.h"
#include "server/sv_connect.h"
#include "server/sv_content.h"

namespace {

// Each method starts by proving that the entity it was called on is a player, then reads the
// server's client slot or the game's client and pushes one value. Most queries do this through
// PlayerWithArgs, which also checks the argument count and returns null once an error was raised,
// so callers just stop on null. The statistics methods use IsStatPlayer and add their own index
// and value checks before they reach the stored data.
constexpr int ID_TEXT_CHARS = 128;
constexpr int POWER_MIN = 1;
constexpr int POWER_MAX = 100;
constexpr int STAT_COUNT = 3500;
constexpr int BYTE_STATS = 2000;
constexpr int BYTE_MAX = 255;
constexpr int ERROR_CHARS = 256;

// The player's server slot after the player check with the argument count, or null after the
// error was raised.
client_s *PlayerWithArgs(scr_entref_t entref, unsigned int count, const char *usage) {
  // The client slot is looked up only after the entity and the argument count have passed, so the
  // error has already been raised whenever the check is what gives null.
  return PlayerCmd_CheckPlayerArgs(entref, count, usage) ? VM_GetClientForEntRef(entref) : nullptr;
}

// The player whose statistics a method reads or writes: an entity with a game client.
bool IsStatPlayer(scr_entref_t entref, const char *notAPlayer) {
  // The class is tested before the number is used as an index, since entnum counts within its own
  // class and g_entities holds class 0 only.
  if (entref.classnum != 0) {
    Scr_ObjectError("Not an entity");
    return false;
  }
  if (!g_entities[entref.entnum].client) {
    Scr_Error(notAPlayer);
    return false;
  }
  return true;
}

// Pushes an id in the server's Steam ID text form; AddId64 pushes the 64-bit number form. Both
// serve the Steam ID as well as the player ID.
void AddIdText(uint64_t id) {
  char text[ID_TEXT_CHARS];
  SV_SApiSteamIDToString(id, text, sizeof(text));
  Scr_AddString(text);
}

void AddId64(uint64_t id) {
  char text[ID_TEXT_CHARS];
  SV_SApiSteamIDTo64String(id, text, sizeof(text));
  Scr_AddString(text);
}

}  // namespace

void PlayerCmd_GetGuid(scr_entref_t entref) {
  if (!PlayerWithArgs(entref, 0, "Usage: self getGuid()\n")) return;
  const char *guid = SV_GetGuid(entref.entnum);
  // A player without a GUID gives an empty string, so the script always receives a string here.
  Scr_AddString(guid ? guid : "");
}

void PlayerCmd_GetSteamID(scr_entref_t entref) {
  if (const client_s *cl = PlayerWithArgs(entref, 0, "Usage: self getsteamid()\n")) AddIdText(cl->steamId);
}

void PlayerCmd_GetSteamID64(scr_entref_t entref) {
  if (const client_s *cl = PlayerWithArgs(entref, 0, "Usage: self getsteamid64()\n")) AddId64(cl->steamId);
}

void PlayerCmd_GetPlayerID(scr_entref_t entref) {
  if (const client_s *cl = PlayerWithArgs(entref, 0, "Usage: self getplayerid()\n")) AddIdText(cl->playerId);
}

void PlayerCmd_GetPlayerID64(scr_entref_t entref) {
  if (const client_s *cl = PlayerWithArgs(entref, 0, "Usage: self getplayerid64()\n")) AddId64(cl->playerId);
}

void PlayerCmd_IsZarvoClient(scr_entref_t entref) {
  if (!PlayerWithArgs(entref, 0, "Usage: self iszarvoclient()\n")) return;
  Scr_AddBool(Zarvo_ContentSV_IsZarvoClient(entref.entnum) ? 1 : 0);
}

void PlayerCmd_IsLegacyClient(scr_entref_t entref) {
  if (!PlayerWithArgs(entref, 0, "Usage: self islegacyclient()\n")) return;
  // The exact opposite of iszarvoclient: for the same player one of the two is true and the other
  // false.
  Scr_AddBool(Zarvo_ContentSV_IsZarvoClient(entref.entnum) ? 0 : 1);
}

void PlayerCmd_GetPower(scr_entref_t entref) {
  if (const client_s *cl = PlayerWithArgs(entref, 0, "Usage: self getPower()\n")) Scr_AddInt(cl->power);
}

void PlayerCmd_GetPing(scr_entref_t entref) {
  if (const client_s *cl = PlayerWithArgs(entref, 0, "Usage: self getPing()\n")) Scr_AddInt(cl->ping);
}

void PlayerCmd_GetUserinfo(scr_entref_t entref) {
  const client_s *cl = PlayerWithArgs(entref, 1, "Usage: self getUserinfo( <string> )\n");
  // The key argument is read only when the slot is valid, which also means that exactly one
  // argument was given.
  if (cl) Scr_AddString(Info_ValueForKey(cl->userinfo, Scr_GetString(0)));
}

void PlayerCmd_SetPower(scr_entref_t entref) {
  client_s *cl = PlayerWithArgs(entref, 1, "Usage: self setPower(<integer>)\n");
  if (!cl) return;
  const int power = Scr_GetInt(0);
  // Values outside the range are refused, not clamped: 0 and 101 raise an error and leave the old
  // power in place.
  if (power < POWER_MIN || power > POWER_MAX) {
    Scr_Error("setPower: has to be in range between 1 and 100\n");
    return;
  }
  cl->power = power;
}

// Unlike the other id queries, this one does not treat an entity without a client as an error; it
// answers "0".
void PlayerCmd_GetXuid(scr_entref_t entref) {
  if (Scr_GetNumParam()) {
    Scr_Error("Usage: <client> getXuid()\n");
    return;
  }
  if (entref.classnum != 0) {
    Scr_ObjectError("Not an entity");
    return;
  }
  const gclient_s *client = g_entities[entref.entnum].client;
  if (!client) {
    Scr_AddString("0");
    return;
  }
  char text[32];
  // Written as lower-case hexadecimal without leading zeros, so 255 becomes "ff". A 64-bit value
  // needs at most 16 digits and fits the buffer.
  snprintf(text, sizeof(text), "%" PRIx64, SV_GetPlayerXuid(client->ps.clientNum));
  Scr_AddString(text);
}

void PlayerCmd_GetCountedFPS(scr_entref_t entref) {
  if (Scr_GetNumParam()) {
    Scr_Error("Usage: <player entity> GetCountedFPS()\n");
    return;
  }
  const client_s *cl = VM_GetClientForEntRef(entref);
  if (!cl) {
    Scr_ObjectError("not a client\n");
    return;
  }
  Scr_AddInt(cl->countedFps);
}

// The country of the client's address in the GeoIP database: kind 0 the two-letter code, 1 the
// three-letter code, 2 the name, 3 the continent, any other the database's country id.
void PlayerCmd_GetGeoLocation(scr_entref_t entref) {
  const client_s *cl = PlayerWithArgs(entref, 1, "Usage: self getgeolocation( <integer> )\n");
  if (!cl) return;
  const int kind = Scr_GetInt(0);
  const byte *ip = cl->netchan.remoteAddress.ip;
  const uint32_t ipnum = static_cast<uint32_t>(ip[0]) << 24 | static_cast<uint32_t>(ip[1]) << 16 |
                         static_cast<uint32_t>(ip[2]) << 8 | static_cast<uint32_t>(ip[3]);
  const int id = _GeoIP_seek_record(ipnum);
  switch (kind) {
    case 0: Scr_AddString(_GeoIP_country_code(id)); break;
    case 1: Scr_AddString(_GeoIP_country_code3(id)); break;
    case 2: Scr_AddString(_GeoIP_country_name(id)); break;
    case 3: Scr_AddString(_GeoIP_continent_name(id)); break;
    // Kinds outside 0 to 3, negative ones included, return an integer where the others return
    // text.
    default: Scr_AddInt(id); break;
  }
}

void PlayerCmd_GetStat(scr_entref_t entref) {
  if (!IsStatPlayer(entref, "getstat: entity must be a player entity")) return;
  const int index = Scr_GetInt(0);
  // Valid indices are 0 to 3499.
  if (index < 0 || index >= STAT_COUNT) {
    Scr_Errorf("getstat: invalid index %i", index);
    return;
  }
  // Having a game client does not mean being connected, so the session state is checked separately
  // before the statistic is read.
  if (g_entities[entref.entnum].client->session.connected != CON_CONNECTED) {
    Scr_Error("getstat: called on a disconnected player");
    return;
  }
  Scr_AddInt(SV_GetClientStat(entref.entnum, index));
}

void PlayerCmd_SetStat(scr_entref_t entref) {
  if (!IsStatPlayer(entref, "setstat: entity must be a player entity")) return;
  if (Scr_GetNumParam() != 2) {
    Scr_Errorf("setstat: takes 2 arguments, got %i.\n", static_cast<int>(Scr_GetNumParam()));
    return;
  }
  const int index = Scr_GetInt(0);
  char error[ERROR_CHARS];
  if (index < 0 || index >= STAT_COUNT) {
    snprintf(error, sizeof(error), "setstat: invalid index %i", index);
    Scr_ParamError(0, error);
    return;
  }
  const int value = Scr_GetInt(1);
  // Indices 0 to 1999 hold single bytes and accept 0 to 255; 2000 to 3499 accept any integer. Thus
  // 300 is refused at index 1999 and accepted at 2000. The index has been checked by now, so the
  // value test can rely on it.
  if (index < BYTE_STATS && (value < 0 || value > BYTE_MAX)) {
    snprintf(error, sizeof(error), "setstat: index %i is a byte value, and you're trying to set it to %i", index,
             value);
    Scr_ParamError(1, error);
    return;
  }
  SV_SetClientStat(entref.entnum, index, value);
}

// Stays callable for scripts that still use it: it prints an error to the console and returns 0,
// and does not look at the entity or its arguments.
void PlayerCmd_GetUid(scr_entref_t) {
  Com_PrintError(CON_CHANNEL_SCRIPT_WARNING, "Removed script function getuid called\n");
  Scr_AddInt(0);
}

void PlayerCmd_SetUid(scr_entref_t) {
  Com_PrintError(CON_CHANNEL_SCRIPT_WARNING, "Removed script function setuid called\n");
  Scr_AddInt(0);
}

// No Steam service answers group queries on this server: the answer is always "not a member".
void PlayerCmd_GetSteamGroupMembership(scr_entref_t entref) {
  if (!PlayerWithArgs(entref, 2,
                      "Usage: self steamGroupMembershipQuery(<steamgroupid>, <::callbackfunction(<sid>, <gid>, "
                      "<member>, <officer>)>)")) {
    return;
  }
  SV_SApiStringToID(Scr_GetString(0));
  Scr_GetFunc(1);
  Scr_AddBool(0);
}

// Returns the game entity of a player, or null after raising an object error. The class is checked
// first, since only a class 0 number may index g_entities.
gentity_s *PlayerCmd_CheckPlayer(scr_entref_t entref) {
  if (entref.classnum != 0) {
    Scr_ObjectError("Not an entity");
    return nullptr;
  }
  gentity_s *ent = &g_entities[entref.entnum];
  if (!ent->client) {
    char error[ERROR_CHARS];
    snprintf(error, sizeof(error), "Entity: %i is not a player", static_cast<int>(entref.entnum));
    Scr_ObjectError(error);
    return nullptr;
  }
  return ent;
}

gentity_s *PlayerCmd_CheckPlayerArgs(scr_entref_t entref, unsigned int count, const char *usage) {
  // The entity is checked before the arguments, so a call on something that is not a player
  // reports that, even if the argument count is wrong too.
  gentity_s *ent = PlayerCmd_CheckPlayer(entref);
  if (!ent) return nullptr;
  if (Scr_GetNumParam() != count) {
    Scr_Error(usage);
    return nullptr;
  }
  return ent;
}
