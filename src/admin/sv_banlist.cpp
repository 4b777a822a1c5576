// Bans: the 32 temporary address bans kept in memory (a bad remote-console login, a player banned
// for a while), the texts a banned player is shown, and the ban records handed to the plugins.
// The server keeps the records itself as well, in the non-volatile configuration file, so that a
// ban holds while no plugin that stores bans is loaded.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "admin/admin.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/nvconfig.h"
#include "core/sys_platform.h"
#include "plugins/plugins.h"
#include "server/sv_client.h"

namespace {

// Address bans and the ban texts print on this channel.
constexpr conChannel_t CON_CHANNEL_BANS = static_cast<conChannel_t>(15);
constexpr int SECONDS_PER_MINUTE = 60;
constexpr int SECONDS_PER_HOUR = 3600;
constexpr int SECONDS_PER_DAY = 86400;
constexpr int APPEAL_URL_CHARS = 256;
constexpr int BAN_LINE_CHARS = BIG_INFO_STRING;
constexpr int ADDRESS_HEX_CHARS = 2 * static_cast<int>(sizeof(net_address_t));

struct ipBanEntry_t {
  net_address_t address;
  char message[IPBAN_MESSAGE_CHARS];
  int32_t expireTime;
  int32_t requestedExpireTime;
  uint32_t insertTime;
};

ipBanEntry_t ipBans[MAX_IPBANS];
BanRecord storedBans[MAX_STORED_BANS];  // a record with created 0 is free
// Records from this index on are all zero: a record is taken at the first free index, so the walks
// and the clearing stop here instead of at the end of the store (a load clears it, and every ban
// line of the file looks for a free record).
int storedBansInUse;

std::span<BanRecord> UsedStoredBans() { return {storedBans, static_cast<size_t>(storedBansInUse)}; }

cvar_record_t *banlist_maxipbantime;
cvar_record_t *banlist_appealurl;
cvar_record_t *banlist_appealminhours;

// The clock is refreshed every frame; before the first one it is read once here, so that a record
// is never stamped 0, which marks a free one.
int Now() {
  if (Com_GetRealtime() == 0) Com_UpdateRealtime();
  return static_cast<int>(Com_GetRealtime());
}

// An address ban names a host, whichever of its consoles or game ports it came by.
int BanFamily(int type) {
  if (type == NA_TCP) return NA_IP;
  if (type == NA_TCP6) return NA_IP6;
  return type;
}

// A ban with a second or less left no longer refuses anyone.
bool IpBanLapsed(const ipBanEntry_t &e, int now) { return e.expireTime - now <= 1; }

bool SameHost(const net_address_t *a, const net_address_t *b) {
  net_address_t x = *a;
  net_address_t y = *b;
  x.type = BanFamily(x.type);
  y.type = BanFamily(y.type);
  return NET_CompareBaseAdr(&x, &y) != 0;
}

bool StoredBanActive(const BanRecord &b, int now) { return b.created != 0 && (b.expire == -1 || b.expire > now); }

bool StoredBanNames(const BanRecord &b, uint64_t playerid, uint64_t steamid) {
  return (b.playerId != 0 && (b.playerId == playerid || b.playerId == steamid)) ||
         (b.steamId != 0 && (b.steamId == steamid || b.steamId == playerid));
}

// The form the store keeps and the file writes, so that what is written reads back unchanged:
// texts cut to their fields with nothing after their ends, and no socket.
void NormalizeRecord(const BanRecord &in, BanRecord *out) {
  memset(out, 0, sizeof(*out));
  Ar_strncpyz(out->playerName, in.playerName, sizeof(out->playerName));
  Ar_strncpyz(out->adminName, in.adminName, sizeof(out->adminName));
  Ar_strncpyz(out->reason, in.reason, BAN_STORED_REASON_CHARS);
  out->steamId = in.steamId;
  out->playerId = in.playerId;
  out->address = in.address;
  out->address.sock = 0;
  out->adminSteamId = in.adminSteamId;
  out->expire = in.expire;
  out->duration = in.duration;
  out->created = in.created;
}

// The first record that holds no ban in force, counted in the used range from now on.
BanRecord *FreeStoredBan(int now) {
  for (int i = 0; i < MAX_STORED_BANS; ++i) {
    if (StoredBanActive(storedBans[i], now)) continue;
    if (i >= storedBansInUse) storedBansInUse = i + 1;
    return &storedBans[i];
  }
  return nullptr;
}

void AddressToHex(const net_address_t &address, char *out) {
  static const char digits[] = "0123456789abcdef";
  const byte *bytes = reinterpret_cast<const byte *>(&address);
  for (int i = 0; i < static_cast<int>(sizeof(address)); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  out[ADDRESS_HEX_CHARS] = '\0';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// All zero for an empty text; false for anything but 64 hexadecimal digits.
bool AddressFromHex(const char *text, net_address_t *out) {
  memset(out, 0, sizeof(*out));
  if (!text[0]) return true;
  if (strlen(text) != static_cast<size_t>(ADDRESS_HEX_CHARS)) return false;
  byte *bytes = reinterpret_cast<byte *>(out);
  for (int i = 0; i < static_cast<int>(sizeof(*out)); ++i) {
    const int hi = HexDigit(text[2 * i]);
    const int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<byte>(hi * 16 + lo);
  }
  out->sock = 0;
  return true;
}

bool ParseUnsigned64(const char *s, uint64_t *out) {
  uint64_t v = 0;
  if (!*s) {
    *out = 0;
    return true;
  }
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(*s - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *out = v;
  return true;
}

bool ParseInt32(const char *s, int32_t *out) {
  const bool negative = *s == '-';
  uint64_t magnitude = 0;
  if (!ParseUnsigned64(negative ? s + 1 : s, &magnitude) || (negative && !s[1])) return false;
  if (magnitude > (negative ? 2147483648ull : 2147483647ull)) return false;
  *out = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
  return true;
}

void DecodedText(const char *line, const char *key, char *out, int size) {
  const int n = Info_DecodedValueForKey(line, key, out, size - 1);
  out[n] = '\0';
}

void BuildBanLine(const BanRecord &b, char *line) {
  char number[32];
  char address[ADDRESS_HEX_CHARS + 1];
  line[0] = '\0';
  // New keys go in front: set in reverse order so that the line reads from its type on.
  Info_SetEncodedValueForKey(line, "reason", b.reason, static_cast<int>(strlen(b.reason)));
  Com_sprintf(number, sizeof(number), "%d", b.created);
  BigInfo_SetValueForKey(line, "created", number);
  Com_sprintf(number, sizeof(number), "%d", b.duration);
  BigInfo_SetValueForKey(line, "duration", number);
  Com_sprintf(number, sizeof(number), "%d", b.expire);
  BigInfo_SetValueForKey(line, "expire", number);
  Com_sprintf(number, sizeof(number), "%llu", static_cast<unsigned long long>(b.adminSteamId));
  BigInfo_SetValueForKey(line, "adminid", number);
  Info_SetEncodedValueForKey(line, "admin", b.adminName, static_cast<int>(strlen(b.adminName)));
  const net_address_t none{};
  const net_address_t banned = b.address;  // an aligned copy: the record is packed
  if (memcmp(&banned, &none, sizeof(none)) != 0) {
    AddressToHex(banned, address);
    BigInfo_SetValueForKey(line, "address", address);
  }
  Com_sprintf(number, sizeof(number), "%llu", static_cast<unsigned long long>(b.playerId));
  BigInfo_SetValueForKey(line, "playerid", number);
  Com_sprintf(number, sizeof(number), "%llu", static_cast<unsigned long long>(b.steamId));
  BigInfo_SetValueForKey(line, "steamid", number);
  Info_SetEncodedValueForKey(line, "name", b.playerName, static_cast<int>(strlen(b.playerName)));
  BigInfo_SetValueForKey(line, "type", "banRecord");
}

// Keeps the record in the server's own store and in the file. The file is read first, as every
// change of the stored settings does, so that changes made to it by hand are kept.
void StoreBan(const BanRecord &record) {
  // The server finds a stored ban by the player's IDs; one without them would never hold.
  if (record.steamId == 0 && record.playerId == 0) {
    Com_PrintWarning(CON_CHANNEL_BANS, "The ban of %s is not kept by the server: it names no player ID.\n",
                     record.playerName);
    return;
  }
  NV_LoadConfig();
  BanRecord *slot = FreeStoredBan(Now());
  if (!slot) {
    Com_PrintWarning(CON_CHANNEL_BANS,
                     "The ban of %s is not kept by the server: its %d stored bans are in use. It holds only while a "
                     "plugin keeps it.\n",
                     record.playerName, MAX_STORED_BANS);
    return;
  }
  NormalizeRecord(record, slot);
  char line[BAN_LINE_CHARS];
  BuildBanLine(*slot, line);
  if (strlen(line) + 2 >= static_cast<size_t>(NV_LINE_SIZE)) {
    memset(slot, 0, sizeof(*slot));
    Com_PrintWarning(CON_CHANNEL_BANS, "The ban of %s is not kept by the server: its record is too long to store.\n",
                     record.playerName);
    return;
  }
  NV_WriteConfig();
}

void FillRecord(BanRecord *record, const char *name, uint64_t steamid, uint64_t playerid, const net_address_t *address,
                int minutes, const char *reason) {
  memset(record, 0, sizeof(*record));
  Ar_strncpyz(record->playerName, name, sizeof(record->playerName));
  record->steamId = steamid;
  record->playerId = playerid;
  if (address) record->address = *address;
  const uint64_t invoker = Cmd_GetInvokerSteamID();
  if (invoker == 0) {
    Ar_strncpyz(record->adminName, "System/Rcon", sizeof(record->adminName));
  } else {
    Cmd_GetInvokerName(record->adminName, sizeof(record->adminName));
  }
  record->adminSteamId = invoker;
  Ar_strncpyz(record->reason, reason ? reason : "", sizeof(record->reason));
  record->duration = minutes;
  record->expire = minutes < 0 ? -1 : Now() + minutes * SECONDS_PER_MINUTE;
}

}  // namespace

void SV_InitBanlist() {
  banlist_maxipbantime = Cvar_RegisterInt("banlist_maxipbantime", 240, 0, 20160, 0,
                                          "Limit of minutes to keep a ban against an ip-address up");
  banlist_appealurl = Cvar_RegisterString("banlist_appealurl", "", 0, "Showing the url for ban appeal");
  banlist_appealminhours = Cvar_RegisterInt("banlist_appealminhours", 4, 0, 336, 0,
                                            "How much hours have to be left for showing an appeal url");
}

void SV_ClearBans() {
  memset(ipBans, 0, sizeof(ipBans));
  SV_ClearStoredBans();
}

void SV_ClearStoredBans() {
  memset(storedBans, 0, sizeof(storedBans[0]) * static_cast<size_t>(storedBansInUse));
  storedBansInUse = 0;
}

// ---- address bans -----------------------------------------------------------------------------

void SV_PlayerAddBanByip(const net_address_t *address, const char *message, int expire) {
  if (!address) {
    Com_PrintError(CON_CHANNEL_BANS, "SV_PlayerAddBanByip: IP address is NULL\n");
    return;
  }
  if (!banlist_maxipbantime || banlist_maxipbantime->current.integer == 0) return;
  const int now = Now();
  const int cap = banlist_maxipbantime->current.integer * SECONDS_PER_MINUTE;
  int length = expire == -1 ? cap : expire - now;
  if (length > cap) length = cap;
  ipBanEntry_t *entry = nullptr;
  for (ipBanEntry_t &e : ipBans) {
    if (e.insertTime != 0 && SameHost(&e.address, address)) {
      entry = &e;
      break;
    }
  }
  if (!entry) {
    // A new address takes an unused or lapsed entry, else the one that ends first (the oldest of
    // those), but never one that lasts longer than the new ban: short bans of failed logins from
    // many addresses must not push an operator's longer bans out of the list.
    for (ipBanEntry_t &e : ipBans) {
      if (e.insertTime == 0 || IpBanLapsed(e, now)) {
        entry = &e;
        break;
      }
      if (!entry || e.expireTime < entry->expireTime ||
          (e.expireTime == entry->expireTime && e.insertTime < entry->insertTime)) {
        entry = &e;
      }
    }
    if (entry->insertTime != 0 && !IpBanLapsed(*entry, now) && entry->expireTime > now + length) return;
  }
  entry->address = *address;
  entry->address.type = BanFamily(address->type);
  Ar_strncpyz(entry->message, message ? message : "", sizeof(entry->message));
  entry->requestedExpireTime = expire;
  // Never 0: that marks an unused entry, which any new ban would take first.
  entry->insertTime = Sys_Milliseconds() | 1u;
  entry->expireTime = now + length;
}

char *SV_PlayerBannedByip(const net_address_t *address, char *out, int outSize) {
  if (outSize > 0) out[0] = '\0';
  if (!address) return nullptr;
  const int now = Now();
  for (const ipBanEntry_t &e : ipBans) {
    if (e.insertTime == 0 || !SameHost(&e.address, address)) continue;
    if (IpBanLapsed(e, now)) return nullptr;
    const int remaining = e.expireTime - now;
    char limit[BAN_TEXT_CHARS];
    Com_sprintf(out, outSize, "%s\n%s\n", e.message, SV_WriteBanTimelimit(remaining, limit, sizeof(limit)));
    return out;
  }
  return nullptr;
}

void SV_RemoveBanByip(const net_address_t *address) {
  if (!address || address->type == NA_BOT) return;
  for (ipBanEntry_t &e : ipBans) {
    if (e.insertTime != 0 && SameHost(&e.address, address)) {
      memset(&e, 0, sizeof(e));
      return;
    }
  }
}

char *SV_WriteBanTimelimit(int seconds, char *out, int outSize) {
  if (seconds == -1) {
    Ar_strncpyz(out, "This is a permanent ban.\n", outSize);
    return out;
  }
  const long long t = static_cast<long long>(seconds) + SECONDS_PER_MINUTE;
  Com_sprintf(out, outSize, "This is a temporary ban and will expire in\n %i days %i hours %i minutes\n",
              static_cast<int>(t / SECONDS_PER_DAY), static_cast<int>((t % SECONDS_PER_DAY) / SECONDS_PER_HOUR),
              static_cast<int>((t % SECONDS_PER_HOUR) / SECONDS_PER_MINUTE));
  return out;
}

char *SV_FormatBanMessage(int seconds, char *out, int outSize, const char *format, ...) {
  char text[BAN_TEXT_CHARS];
  va_list ap;
  va_start(ap, format);
  Ar_vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  char appeal[APPEAL_URL_CHARS + 2] = "";
  const char *url = banlist_appealurl ? banlist_appealurl->current.string : "";
  // The address to appeal at is shown only where an appeal is worth making: a permanent ban, or
  // one with at least banlist_appealminhours left.
  const long long minSeconds =
      banlist_appealminhours ? static_cast<long long>(banlist_appealminhours->current.integer) * SECONDS_PER_HOUR : 0;
  if (url && url[0] && (seconds == -1 || seconds >= minSeconds)) {
    char cut[APPEAL_URL_CHARS];
    Ar_strncpyz(cut, url, sizeof(cut));
    Com_sprintf(appeal, sizeof(appeal), "%s\n", cut);
  }
  Com_sprintf(out, outSize, "You have been banned from this server with the following reason: %s\n%s", text, appeal);
  return out;
}

// ---- ban records --------------------------------------------------------------------------------

void SV_AddBan(BanRecord *record) {
  record->created = Now();
  StoreBan(*record);
  PHandler_Event(PLUGINS_ONPLAYERADDBAN, record);
}

void SV_AddBanForClient(client_s *cl, int minutes, const char *reason) {
  BanRecord record;
  FillRecord(&record, cl->name, cl->steamId, cl->playerId, &cl->netchan.remoteAddress, minutes, reason);
  SV_AddBan(&record);
}

void SV_AddBanForPlayer(uint64_t steamid, uint64_t playerid, const char *name, int minutes, const char *reason) {
  BanRecord record;
  FillRecord(&record, name ? name : "N/A", steamid, playerid, nullptr, minutes, reason);
  SV_AddBan(&record);
}

char *SV_PlayerIsBanned(uint64_t playerid, uint64_t steamid, const net_address_t *address, const char *name, char *out,
                        int outSize) {
  if (outSize > 0) out[0] = '\0';
  const int now = Now();
  for (const BanRecord &b : UsedStoredBans()) {
    if (!StoredBanActive(b, now) || !StoredBanNames(b, playerid, steamid)) continue;
    return SV_FormatBanMessage(b.expire == -1 ? -1 : b.expire - now, out, outSize, "%s", b.reason);
  }
  BanInfo info;
  memset(&info, 0, sizeof(info));
  Ar_strncpyz(info.playerName, name ? name : "", sizeof(info.playerName));
  info.steamId = steamid;
  info.playerId = playerid;
  if (address) info.address = *address;
  PHandler_Event(PLUGINS_ONPLAYERGETBANSTATUS, &info, out, outSize);
  return outSize > 0 && out[0] ? out : nullptr;
}

void SV_RemoveBan(BanRecord *record) {
  NV_LoadConfig();
  bool removed = false;
  for (BanRecord &b : UsedStoredBans()) {
    if (b.created != 0 && StoredBanNames(b, record->playerId, record->steamId)) {
      memset(&b, 0, sizeof(b));
      removed = true;
    }
  }
  if (removed) NV_WriteConfig();
  PHandler_Event(PLUGINS_ONPLAYERREMOVEBAN, record);
}

// ---- the stored records in the configuration file --------------------------------------------------

int SV_InfoAddBanRecord(const char *line) {
  BanRecord parsed;
  memset(&parsed, 0, sizeof(parsed));
  DecodedText(line, "name", parsed.playerName, sizeof(parsed.playerName));
  DecodedText(line, "admin", parsed.adminName, sizeof(parsed.adminName));
  DecodedText(line, "reason", parsed.reason, BAN_STORED_REASON_CHARS);
  // Read into aligned values first: the record is packed.
  uint64_t steamId;
  uint64_t playerId;
  uint64_t adminId;
  net_address_t address;
  int32_t expire;
  int32_t duration;
  int32_t created;
  if (!ParseUnsigned64(Info_ValueForKey(line, "steamid"), &steamId) ||
      !ParseUnsigned64(Info_ValueForKey(line, "playerid"), &playerId) ||
      !ParseUnsigned64(Info_ValueForKey(line, "adminid"), &adminId) ||
      !AddressFromHex(Info_ValueForKey(line, "address"), &address) ||
      !ParseInt32(Info_ValueForKey(line, "expire"), &expire) ||
      !ParseInt32(Info_ValueForKey(line, "duration"), &duration) ||
      !ParseInt32(Info_ValueForKey(line, "created"), &created)) {
    return 0;
  }
  parsed.steamId = steamId;
  parsed.playerId = playerId;
  parsed.adminSteamId = adminId;
  parsed.address = address;
  parsed.expire = expire;
  parsed.duration = duration;
  parsed.created = created;
  // A record must name someone and have been made; one that has run out is simply dropped.
  if ((parsed.steamId == 0 && parsed.playerId == 0) || parsed.created == 0) return 0;
  if (parsed.expire != -1 && parsed.expire <= Now()) return 1;
  BanRecord *slot = FreeStoredBan(Now());
  if (!slot) return 0;
  NormalizeRecord(parsed, slot);
  return 1;
}

void SV_WriteBanConfig(char *buffer, int size) {
  int length = static_cast<int>(strlen(buffer));
  NV_AppendText(buffer, size, &length, "\n//Ban records\n");
  const int now = Now();
  char line[BAN_LINE_CHARS];
  for (const BanRecord &b : UsedStoredBans()) {
    if (!StoredBanActive(b, now)) continue;
    BuildBanLine(b, line);
    int lineLength = static_cast<int>(strlen(line));
    NV_AppendText(line, sizeof(line), &lineLength, "\\\n");
    NV_AppendText(buffer, size, &length, line);
  }
}

int SV_StoredBanCount() {
  int count = 0;
  const int now = Now();
  for (const BanRecord &b : UsedStoredBans()) count += StoredBanActive(b, now) ? 1 : 0;
  return count;
}

const BanRecord *SV_StoredBan(int index) {
  const int now = Now();
  for (const BanRecord &b : UsedStoredBans()) {
    if (!StoredBanActive(b, now)) continue;
    if (index-- == 0) return &b;
  }
  return nullptr;
}
