// Account IDs as operators type them and as messages show them, while the full player-ID formats
// (the STEAM_ form, the type letters of every kind, IDs derived from GUIDs) are not built: this
// reads and writes the bracketed individual form "[U:<universe>:<account>]" and plain decimal IDs.
#include <cstdlib>
#include <cstring>

#include "admin/admin.h"
#include "core/arshared.h"

namespace {

constexpr int ID_MIN_TEXT_CHARS = 5;
constexpr int ID_TEXT_CHARS = 128;

// An ID packs, from the top, 8 bits of universe, 4 of account type, 20 of instance and 32 of
// account number.
int Universe(uint64_t id) { return static_cast<int>(id >> 56); }
int AccountType(uint64_t id) { return static_cast<int>((id >> 52) & 0xF); }
uint32_t Instance(uint64_t id) { return static_cast<uint32_t>((id >> 32) & 0xFFFFF); }

// Instance and account number are not checked, so an ID with account 0 can still pass.
bool ValidId(uint64_t id) {
  const int universe = Universe(id);
  const int type = AccountType(id);
  return ((universe >= 1 && universe <= 4) || (universe >= 32 && universe <= 39)) && type >= 1 && type <= 10;
}

// Moves p past the digits it accepts, so the caller can test what follows; on failure *out is left
// unset.
bool ReadUnsigned(const char *&p, uint64_t limit, uint64_t *out) {
  if (*p < '0' || *p > '9') return false;
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tests before multiplying, so v cannot wrap even at UINT64_MAX. With limit 255, "256" stops
    // at v = 25, since (255 - 6) / 10 is 24.
    if (v > (limit - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *out = v;
  return true;
}

}  // namespace

void SV_SApiSteamIDTo3IDString(uint64_t steamid, char *buffer, int size) {
  if (!ValidId(steamid)) {
    Ar_strncpyz(buffer, "[I:0:0]", size);
    return;
  }
  static const char letters[] = "IUMGAPCgT a";
  // ValidId has limited the type to 1..10, which keeps the index inside letters. The instance is
  // not printed, so the text alone cannot restore it.
  Com_sprintf(buffer, size, "[%c:%u:%u]", letters[AccountType(steamid)], static_cast<unsigned>(Universe(steamid)),
              static_cast<unsigned>(steamid & 0xFFFFFFFFu));
}

void SV_SApiSteamIDToString(uint64_t steamid, char *buffer, int size) {
  SV_SApiSteamIDTo3IDString(steamid, buffer, size);
}

// Returns 0 for anything it cannot read. The brackets are optional around the U form, but a
// decimal ID must stand without them.
uint64_t SV_SApiStringToID(const char *text) {
  char copy[ID_TEXT_CHARS];
  Ar_strncpyz(copy, text ? text : "", sizeof(copy));
  if (strlen(copy) < static_cast<size_t>(ID_MIN_TEXT_CHARS)) return 0;
  const char *p = copy;
  while (*p == ' ') ++p;
  size_t len = strlen(p);
  while (len && p[len - 1] == ' ') --len;
  char trimmed[ID_TEXT_CHARS];
  Com_sprintf(trimmed, sizeof(trimmed), "%.*s", static_cast<int>(len), p);
  const char *q = trimmed;
  uint64_t universe = 0;
  uint64_t account = 0;
  if (q[0] == '[' && len > 2 && q[len - 1] == ']') {
    trimmed[len - 1] = '\0';
    ++q;
  }
  if (q[0] == 'U' && q[1] == ':') {
    q += 2;
    if (!ReadUnsigned(q, 255, &universe) || *q++ != ':' || !ReadUnsigned(q, 0xFFFFFFFFull, &account) || *q) return 0;
    if (!((universe >= 1 && universe <= 4) || (universe >= 32 && universe <= 39))) return 0;
    // Type and instance are both set to 1: "[U:1:5]" gives 0x0110000100000005.
    return ((universe << 24 | 1ull << 20 | 1ull) << 32) | account;
  }
  // Starts again at trimmed, so a bracketed text without "U:" fails on its '['.
  q = trimmed;
  uint64_t id = 0;
  if (!ReadUnsigned(q, UINT64_MAX, &id) || *q) return 0;
  return ValidId(id) ? id : 0;
}

int SV_SApiSteamIDIndividual(uint64_t steamid) {
  const int universe = Universe(steamid);
  return (universe == 1 || (universe >= 32 && universe <= 39)) && AccountType(steamid) == 1 && Instance(steamid) == 1;
}

// Stricter than SV_SApiSteamIDIndividual, which also accepts universes 32 to 39.
int SV_SApiSteamIDIndividualSteamOnly(uint64_t steamid) {
  return Universe(steamid) == 1 && AccountType(steamid) == 1 && Instance(steamid) == 1;
}

void SV_SApiSteamIDTo64String(uint64_t steamid, char *buffer, int size) {
  if (size <= 0) return;
  // Below 20 bytes not even most ids fit: nothing is written.
  if (size < 20) {
    buffer[0] = 0;
    return;
  }
  // Universe 39, the highest ValidId accepts, gives 19 digits, which fill 20 bytes with the
  // terminator.
  Com_sprintf(buffer, size, "%llu", static_cast<unsigned long long>(steamid));
}
