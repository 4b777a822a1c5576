// Player-ID formats: 64-bit account IDs laid out like Steam IDs (account number, instance, type,
// universe), parsed from what operators type, formatted for messages and logs, classified, and
// derived from a client's 32-digit GUID. Pure functions; any thread.
#include <tomcrypt.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "admin/admin.h"
#include "admin/sec_crypto.h"
#include "core/arshared.h"

namespace {

constexpr int ID_TEXT_CHARS = 128;  // at most 127 characters of an ID text are looked at
constexpr int ID_MIN_CHARS = 5;     // shorter texts are not IDs
// The upper 32 bits of an ID: 0x01 is universe 1, the next digit is type 1, and the instance bits
// are left 0 for the parser to fill.
constexpr uint32_t STEAM_INDIVIDUAL_HIGH = 0x01100000u;
// Universe 32, type 1, instance 1. This is the same upper half that "[U:32:n]" parses to, so a
// derived ID survives being printed and typed in again.
constexpr uint32_t PLAYERID_HIGH = 0x20100001u;
constexpr int GUID_CHARS = 32;
constexpr int GUID_BYTES = 16;
// Part of the ID's definition, like the salt: another count gives the same GUID a different ID,
// and IDs saved earlier no longer match.
constexpr int PLAYERID_ITERATIONS = 100;
// Indexed by account type, 0 to 10. Type 9 has no letter, so a space holds its place and keeps 'a'
// at index 10.
const char TYPE_LETTERS[] = "IUMGAPCgT a";

// The salt every server that must agree on player IDs shares; a setting of the build.
const byte playerid_salt[256] = {
    0x5a, 0x61, 0x72, 0x76, 0x6f, 0x2d, 0x4d, 0x6f, 0x72, 0x72, 0x6f, 0x77, 0x20, 0x70, 0x6c, 0x61, 0x79, 0x65, 0x72,
    0x2d, 0x69, 0x64, 0x20, 0x73, 0x61, 0x6c, 0x74, 0x00, 0x9e, 0x37, 0x79, 0xb9, 0x7f, 0x4a, 0x7c, 0x15, 0xf3, 0x9c,
    0xc0, 0x60, 0x5c, 0xed, 0xc8, 0x34, 0x10, 0x82, 0x27, 0x6b, 0xf3, 0xa2, 0x72, 0x51, 0xf8, 0x6c, 0x6a, 0x11, 0xd0,
    0xc1, 0x8e, 0x95, 0x27, 0x67, 0xf0, 0xb1, 0x53, 0xd2, 0x7b, 0x7f, 0x03, 0x47, 0x04, 0x5b, 0x5b, 0xf1, 0x82, 0x7f,
    0x01, 0x88, 0x6f, 0x09, 0x28, 0x40, 0x30, 0x02, 0xc1, 0xd6, 0x4b, 0xa4, 0x0f, 0x33, 0x5e, 0x36, 0xf0, 0x6a, 0xd7,
    0xae, 0x97, 0x17, 0x87, 0x7e, 0x85, 0x83, 0x9d, 0x6e, 0xff, 0xbd, 0x7d, 0xc6, 0x64, 0xd3, 0x25, 0xd5, 0xc5, 0x1c,
    0xa4, 0x4e, 0x5a, 0x8d, 0x4b, 0x93, 0x5f, 0x40, 0x1f, 0x4c, 0x72, 0xd1, 0x19, 0x0e, 0x0c, 0x2e, 0x6c, 0x47, 0x28,
    0x3a, 0xbb, 0x4d, 0x03, 0x61, 0xd8, 0x9d, 0x21, 0x1a, 0xc7, 0xd4, 0x1e, 0x5d, 0x8c, 0x07, 0xa1, 0x67, 0x2f, 0x3b,
    0x05, 0x69, 0xa8, 0xd5, 0x32, 0x9a, 0x4b, 0xfe, 0x2c, 0x44, 0xc9, 0x6b, 0x16, 0x0d, 0xb2, 0x7a, 0x36, 0x43, 0x28,
    0x57, 0xe1, 0x0c, 0xb9, 0x63, 0xfa, 0x35, 0x79, 0x66, 0x2e, 0x03, 0x8b, 0xd1, 0x58, 0x44, 0x29, 0x84, 0x3c, 0x93,
    0x0e, 0x7b, 0xd6, 0x5c, 0x5d, 0x81, 0x8a, 0x7b, 0x1e, 0x30, 0xa2, 0x0f, 0x4b, 0x65, 0x56, 0x24, 0xd8, 0xf5, 0x0d,
    0x1f, 0xf8, 0xe3, 0x0a, 0x35, 0xb6, 0xc2, 0x72, 0x3d, 0x19, 0x3b, 0x9a, 0xc1, 0x2b, 0x47, 0x6f, 0x9f, 0x27, 0xd1,
    0x52, 0x6d, 0xb0, 0x3e, 0x8a, 0x4f, 0x17, 0x9b, 0x20, 0x61, 0x0e, 0xc4, 0x39, 0x7d, 0xe5, 0x11, 0x6a, 0x88, 0x13,
    0x5f, 0x92, 0x30, 0x0b, 0x47, 0xd0, 0x2e, 0x99, 0x3c,
};
static_assert(sizeof(playerid_salt) == 256, "player-ID salt");

// Bits 56-63 hold the universe, 52-55 the type, 32-51 the instance and 0-31 the account.
// 0x0110000100000016 splits into universe 1, type 1, instance 1, account 22.
int Universe(uint64_t id) { return static_cast<int>(id >> 56); }
int AccountType(uint64_t id) { return static_cast<int>((id >> 52) & 0xF); }
uint32_t Instance(uint64_t id) { return static_cast<uint32_t>((id >> 32) & 0xFFFFF); }

bool ValidUniverse(int universe) { return (universe >= 1 && universe <= 4) || (universe >= 32 && universe <= 39); }
// Type 0 is refused although the letter 'I' maps to it; instance and account number are not looked
// at.
bool ValidId(uint64_t id) { return ValidUniverse(Universe(id)) && AccountType(id) >= 1 && AccountType(id) <= 10; }

// Three letters share type 8, so an ID typed with 'L' or 'c' is printed back with 'T'.
int TypeOfLetter(char c) {
  switch (c) {
    case 'I': return 0;
    case 'U': return 1;
    case 'M': return 2;
    case 'G': return 3;
    case 'A': return 4;
    case 'P': return 5;
    case 'C': return 6;
    case 'g': return 7;
    case 'T':
    case 'L':
    case 'c': return 8;
    case 'a': return 10;
    default: return -1;
  }
}

// A whole unsigned decimal number that fills the text exactly.
bool ParseUnsigned(const char *text, unsigned long long max, unsigned long long *out) {
  if (!text[0] || !isdigit(static_cast<unsigned char>(text[0]))) return false;
  unsigned long long value = 0;
  for (const char *p = text; *p; ++p) {
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    const unsigned digit = static_cast<unsigned>(*p - '0');
    // Tests before multiplying, so the value cannot wrap. With max 255, "256" stops at its last
    // digit: 25 > (255 - 6) / 10 = 24. The limit must be at least 9, or max - digit would itself
    // wrap.
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

// Strips spaces only, no tabs. Leading ones are skipped before the copy, so they take no room in
// the output.
void TrimmedCopy(const char *text, char *out, int size) {
  while (*text == ' ') ++text;
  Ar_strncpyz(out, text, size);
  for (int n = static_cast<int>(strlen(out)); n > 0 && out[n - 1] == ' '; --n) out[n - 1] = 0;
}

uint64_t ParseSteamForm(const char *text) {
  // STEAM_X:Y:Z
  char copy[ID_TEXT_CHARS];
  // Skips the six characters of "STEAM_", which the caller has already matched.
  Ar_strncpyz(copy, text + 6, sizeof(copy));
  char *fields[3];
  int n = 0;
  for (char *p = copy, *start = copy;; ++p) {
    if (*p == ':' || *p == 0) {
      // A fourth field is refused here, before it could be written past the end of the array.
      if (n == 3) return 0;
      // Must be read before the separator is overwritten with 0; afterwards a colon and the end of
      // the text look alike.
      const bool end = *p == 0;
      *p = 0;
      fields[n++] = start;
      start = p + 1;
      if (end) break;
    }
  }
  unsigned long long x, y, z;
  if (n != 3 || !ParseUnsigned(fields[0], 0xFFFF, &x) || !ParseUnsigned(fields[1], 0xFFFFFFFFull, &y) ||
      !ParseUnsigned(fields[2], 0xFFFFFFFFull, &z) || x > 1) {
    return 0;
  }
  // Z is doubled to leave the lowest bit for Y: STEAM_1:1:5 gives 5 * 2 | 1 = account 11.
  const uint32_t account = static_cast<uint32_t>((z * 2) | y);
  return (static_cast<uint64_t>(STEAM_INDIVIDUAL_HIGH | x) << 32) | account;
}

// Takes "[U:1:22]" and also "U:1:22"; an opening bracket without its closing one is refused.
// Returns 0 for anything malformed, which lets the caller try the next format.
uint64_t ParseThreeIdForm(const char *text) {
  char copy[ID_TEXT_CHARS];
  Ar_strncpyz(copy, text, sizeof(copy));
  int len = static_cast<int>(strlen(copy));
  char *body = copy;
  if (body[0] == '[') {
    if (len < 2 || body[len - 1] != ']') return 0;
    body[len - 1] = 0;
    ++body;
  }
  const int type = TypeOfLetter(body[0]);
  if (type < 0 || body[1] != ':') return 0;
  char *universeText = body + 2;
  char *colon = strchr(universeText, ':');
  if (!colon) return 0;
  *colon = 0;
  unsigned long long universe, account;
  // A further colon lands in the account text and fails as a non-digit, so "U:1:2:3" is refused.
  if (!ParseUnsigned(universeText, 255, &universe) || !ParseUnsigned(colon + 1, 0xFFFFFFFFull, &account)) return 0;
  if (!ValidUniverse(static_cast<int>(universe))) return 0;
  // The text form carries no instance, so it is supplied from the letter: 1 for 'U' and 'G', 0 for
  // the others. "[U:1:22]" becomes the upper half 0x01100001 with account 22.
  const uint32_t instance = body[0] == 'U' || body[0] == 'G' ? 1 : 0;
  const uint32_t high = instance | static_cast<uint32_t>(universe) << 24 | static_cast<uint32_t>(type) << 20;
  return (static_cast<uint64_t>(high) << 32) | static_cast<uint32_t>(account);
}

}  // namespace

uint64_t ParseSteam64ID(const char *text) {
  // The length is taken before trimming, so surrounding spaces count towards the minimum.
  if (!text || strlen(text) < ID_MIN_CHARS) return 0;
  char trimmed[ID_TEXT_CHARS];
  TrimmedCopy(text, trimmed, sizeof(trimmed));
  unsigned long long value;
  if (!ParseUnsigned(trimmed, ~0ull, &value)) return 0;
  return ValidId(value) ? value : 0;
}

uint64_t SV_SApiStringToID(const char *text) {
  if (!text) return 0;
  char copy[ID_TEXT_CHARS];
  Ar_strncpyz(copy, text, sizeof(copy));
  if (strlen(copy) < ID_MIN_CHARS) return 0;
  char trimmed[ID_TEXT_CHARS];
  TrimmedCopy(copy, trimmed, sizeof(trimmed));
  // The prefix settles the format: a malformed STEAM_ text returns 0 without the other forms being
  // tried.
  if (strncmp(trimmed, "STEAM_", 6) == 0) return ParseSteamForm(trimmed);
  const uint64_t bracketed = ParseThreeIdForm(trimmed);
  if (bracketed) return bracketed;
  // Reached when the lettered form gave 0. The untrimmed copy will do, as the callee trims it
  // again.
  return ParseSteam64ID(copy);
}

// The instance is not printed, so two IDs that differ only there give the same text.
void SV_SApiSteamIDTo3IDString(uint64_t id, char *buffer, int size) {
  if (!buffer || size <= 0) return;
  if (!ValidId(id)) {
    // Reads back as 0, because universe 0 is refused when parsed.
    Ar_strncpyz(buffer, "[I:0:0]", size);
    return;
  }
  // The validity check above keeps the type within 1 to 10, and so the index inside the letter
  // table.
  Com_sprintf(buffer, size, "[%c:%u:%u]", TYPE_LETTERS[AccountType(id)], static_cast<unsigned>(Universe(id)),
              static_cast<unsigned>(id & 0xFFFFFFFFu));
}

void SV_SApiSteamIDToString(uint64_t id, char *buffer, int size) { SV_SApiSteamIDTo3IDString(id, buffer, size); }

// Accepts universes 32 to 39 besides Steam's own, so IDs made by SV_SApiGUID2PlayerID pass here
// but fail SV_SApiSteamIDIndividualSteamOnly.
int SV_SApiSteamIDIndividual(uint64_t id) {
  const int universe = Universe(id);
  return (universe == 1 || (universe >= 32 && universe <= 39)) && AccountType(id) == 1 && Instance(id) == 1;
}

int SV_SApiSteamIDIndividualSteamOnly(uint64_t id) {
  return Universe(id) == 1 && AccountType(id) == 1 && Instance(id) == 1;
}

// Stretches the GUID's 16 bytes with PBKDF2 over SHA-256 and the shared salt, keeping 4 bytes as
// the account number. The same GUID gives the same ID on each server with the same salt, and
// hexadecimal digits may be in either case.
uint64_t SV_SApiGUID2PlayerID(const char *guid) {
  if (!guid || strlen(guid) != GUID_CHARS) return 0;
  byte bytes[GUID_BYTES];
  for (int i = 0; i < GUID_BYTES; ++i) {
    char pair[3] = {guid[2 * i], guid[2 * i + 1], 0};
    bytes[i] = static_cast<byte>(strtoul(pair, nullptr, 16));
  }
  unsigned char out[4] = {};
  unsigned long outLength = sizeof(out);
  // Finds only hashes already registered with the library, so sha256 has to be registered before
  // this is called.
  const int hash = find_hash("sha256");
  uint32_t account = 0;
  if (hash >= 0 && pkcs_5_alg2(bytes, sizeof(bytes), playerid_salt, sizeof(playerid_salt), PLAYERID_ITERATIONS, hash,
                               out, &outLength) == CRYPT_OK) {
    // Assembled lowest byte first by shifts, so the result does not depend on the machine's byte
    // order: 01 02 03 04 becomes 0x04030201.
    account = static_cast<uint32_t>(out[0]) | static_cast<uint32_t>(out[1]) << 8 | static_cast<uint32_t>(out[2]) << 16 |
              static_cast<uint32_t>(out[3]) << 24;
  }
  return (static_cast<uint64_t>(PLAYERID_HIGH) << 32) | account;
}

// Prints any value without a validity check, so 0 comes out as "0". IDs in the accepted universes
// have at most 19 digits, which fit in 20 bytes with the terminator.
void SV_SApiSteamIDTo64String(uint64_t steamid, char *buffer, int size) {
  if (size <= 0) return;
  // Below 20 bytes not even most ids fit: nothing is written.
  if (size < 20) {
    buffer[0] = 0;
    return;
  }
  Com_sprintf(buffer, size, "%llu", static_cast<unsigned long long>(steamid));
}
