// The per-slot user-command encodings (own clients send high-precision movement, stock clients
// the legacy 4-bit form), the bridge switches that let stock clients in, and the content advert:
// the size and MD5 of the mod's (or the quality-of-life) fast file in the system info, so that
// clients can check they hold the same one.
#include <tomcrypt.h>

#include <cstdio>
#include <cstring>

#include "assets/assets.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "net/msg_delta.h"
#include "server/server_local.h"
#include "server/sv_content.h"

namespace {

// The encoding of each slot, kept as a byte. The setter writes it, and it is read either by slot
// number or through s_ucmdReadSlot.
byte s_ucmdEnc[MAX_CLIENTS];
// Derived from the encoding in the same setter, so the two arrays must change together.
byte s_clientIsZarvo[MAX_CLIENTS];
// -1 means no slot is selected, and the read encoding is then 0.
int s_ucmdReadSlot = -1;
cvar_record_t *sv_allowLegacyClients;
// Doubles as the mark that registration is done, because Zarvo_ContentSV_RegisterCvars returns at
// once when it is set.
cvar_record_t *sv_bridgeMode;

// Init, the advert update and the bridge defaults all call this first, so whichever runs first
// registers the settings and later calls do nothing.
void Zarvo_ContentSV_RegisterCvars() {
  if (sv_bridgeMode) return;
  Cvar_RegisterString("sv_zarvoContent", "", CVAR_SYSTEMINFO | CVAR_READONLY, "Zarvo dual-content advert: size:N|md5:HEX");
  Cvar_RegisterBool("sv_zarvoContentDebug", qfalse, CVAR_ARCHIVE, "Log Zarvo dual-content advertisement");
  sv_allowLegacyClients = Cvar_RegisterBool("sv_allowLegacyClients", qfalse, CVAR_ARCHIVE,
                                            "Allow stock Velto (unsigned GUID) with legacy 4-bit usercmd encoding");
  sv_bridgeMode = Cvar_RegisterBool(
      "sv_bridgeMode", qfalse, CVAR_ARCHIVE,
      "Zarvo+Velto dual-client bridge: advertise both, allow legacy when set, dual masters optional");
  // Registered so that configurations may set them; the master list itself is sv_masterservers.
  // Master addresses are a deployment setting: none is built in.
  Cvar_RegisterBool("sv_bridgeDualMaster", qtrue, CVAR_ARCHIVE,
                    "When sv_bridgeMode 1, merge Zarvo + Velto masters into sv_masterservers");
  Cvar_RegisterString("sv_bridgeMasters", "", CVAR_ARCHIVE,
                      "Masters when sv_bridgeMode+sv_bridgeDualMaster (hostname first; IP still valid; + Velto)");
}

bool SlotInRange(int slot) { return slot >= 0 && slot < MAX_CLIENTS; }

}  // namespace

// Returns every slot to encoding 0 and deselects the read slot, so no encoding from earlier
// clients survives.
void Zarvo_ContentSV_Init() {
  Zarvo_ContentSV_RegisterCvars();
  std::memset(s_ucmdEnc, 0, sizeof(s_ucmdEnc));
  std::memset(s_clientIsZarvo, 0, sizeof(s_clientIsZarvo));
  s_ucmdReadSlot = -1;
}

namespace {
// By name first (a configuration may have set it before the server registered it), then through
// the registered record.
arboolean SwitchOn(const char *name, const cvar_record_t *registered) {
  // Any nonzero integer counts as on. The registered record is consulted only when the lookup by
  // name finds nothing.
  if (Cvar_FindVar(name)) return Cvar_VariableIntegerValue(name) != 0 ? qtrue : qfalse;
  return SV_CvarBool(registered);
}
}  // namespace

arboolean Zarvo_ContentSV_BridgeMode() { return SwitchOn("sv_bridgeMode", sv_bridgeMode); }

arboolean Zarvo_ContentSV_AllowLegacyClients() {
  // The "or" binds tighter than the "?:", so bridge mode alone admits legacy clients even while
  // sv_allowLegacyClients is 0.
  return Zarvo_ContentSV_BridgeMode() || SwitchOn("sv_allowLegacyClients", sv_allowLegacyClients) ? qtrue : qfalse;
}

void Zarvo_ContentSV_SetClientUcmdEncoding(int slot, int encoding) {
  if (!SlotInRange(slot)) return;
  // Only the low eight bits are kept, so encodings have to fit in 0 to 255.
  s_ucmdEnc[slot] = static_cast<byte>(encoding);
  s_clientIsZarvo[slot] = encoding == UCMD_ENCODING_HP16 ? 1 : 0;
}

int Zarvo_ContentSV_GetClientUcmdEncoding(int slot) { return SlotInRange(slot) ? s_ucmdEnc[slot] : 0; }

// Stored unchecked. The range test is in Zarvo_ContentSV_GetUcmdReadEncoding, so a number outside
// the slots reads as encoding 0.
void Zarvo_ContentSV_SetUcmdReadSlot(int slot) { s_ucmdReadSlot = slot; }

int Zarvo_ContentSV_GetUcmdReadEncoding() { return SlotInRange(s_ucmdReadSlot) ? s_ucmdEnc[s_ucmdReadSlot] : 0; }

const char *Zarvo_ContentSV_UcmdEncodingName(int slot) {
  if (!SlotInRange(slot)) return "unknown";
  // Every value other than UCMD_ENCODING_LEGACY4 is reported as HP16.
  return s_ucmdEnc[slot] == UCMD_ENCODING_LEGACY4 ? "LEGACY4" : "HP16";
}

arboolean Zarvo_ContentSV_IsZarvoClient(int slot) { return SlotInRange(slot) && s_clientIsZarvo[slot] ? qtrue : qfalse; }

namespace {

constexpr int CONTENT_HASH_CHARS = 33;  // 32 hexadecimal digits
constexpr int STAMP_LINE_CHARS = 256;
constexpr int HASH_READ_BYTES = 8192;
constexpr int CONTENT_PATH_CHARS = 256;

// The hash a stamp file names: the last "md5:"/"md5="/"id:"/"id=" line wins.
bool StampHash(const char *path, char *hash) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  bool found = false;
  char line[STAMP_LINE_CHARS];
  while (std::fgets(line, sizeof(line), f)) {
    const char *p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p || *p == '#' || *p == '\r' || *p == '\n') continue;
    // The comparison gives 0 on a match, so the line is skipped only when all four prefixes
    // differ.
    if (Ar_stricmpn(p, "md5:", 4) && Ar_stricmpn(p, "md5=", 4) && Ar_stricmpn(p, "id:", 3) && Ar_stricmpn(p, "id=", 3)) {
      continue;
    }
    const char *colon = std::strchr(p, ':');
    // The prefix test guarantees a ':' or '=' in the line, so the +1 is not applied to a null
    // pointer. For "id=0a1b" the value is "0a1b".
    const char *value = (colon ? colon : std::strchr(p, '=')) + 1;
    int n = 0;
    // Stops after 32 characters, which leaves hash[32] for the terminating null. The characters
    // are copied as written, without a check that they are hex digits.
    while (value[n] && value[n] != ' ' && value[n] != '\r' && value[n] != '\n' && n < CONTENT_HASH_CHARS - 1) {
      hash[n] = value[n];
      ++n;
    }
    hash[n] = 0;
    found = true;
  }
  std::fclose(f);
  return found;
}

bool FileMd5(const char *path, char *hash) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  hash_state md;
  md5_init(&md);
  unsigned char buffer[HASH_READ_BYTES];
  // Hashes the file in blocks of up to 8192 bytes, so memory use does not grow with the size of
  // the fast file.
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), f)) > 0;) md5_process(&md, buffer, static_cast<unsigned long>(n));
  std::fclose(f);
  unsigned char digest[16];
  md5_done(&md, digest);
  // Each call writes two digits and a null that the next call overwrites. The last one starts at
  // offset 30 and puts its null at 32, so hash needs 33 bytes.
  for (int i = 0; i < 16; ++i) std::snprintf(hash + i * 2, 3, "%02x", digest[i]);
  return true;
}

}  // namespace

void Zarvo_ContentSV_UpdateAdvertisement() {
  Zarvo_ContentSV_RegisterCvars();
  const char *game = Cvar_VariableString("fs_game");
  char path[CONTENT_PATH_CHARS] = "";
  char stamp[CONTENT_PATH_CHARS] = "";
  const char *source = "none";
  int size = 0;
  // The size is fetched before the path is built. With no fs_game, no positive size or no path,
  // the choice falls through to the "dez" file.
  if (game[0] && (size = DB_FileSize("mod", DB_ZONE_MOD)) > 0 && DB_BuildOSPath("mod", DB_ZONE_MOD, sizeof(path), path)) {
    source = "mod.ff";
    const char *slash = std::strrchr(path, '/');
    const char *back = std::strrchr(path, '\\');
    // A path may use either separator, and the later one ends the directory: "mods/x/mod.ff" gives
    // "mods/x/zarvo_content.txt".
    if (back > slash) slash = back;
    if (slash) {
      Com_sprintf(stamp, sizeof(stamp), "%.*s/zarvo_content.txt", static_cast<int>(slash - path), path);
    } else {
      Com_sprintf(stamp, sizeof(stamp), "%s/zarvo_content.txt", game);
    }
  } else if ((size = DB_FileSize("dez", DB_ZONE_COMMON)) > 0 &&
             DB_BuildOSPath("dez", DB_ZONE_COMMON, sizeof(path), path)) {
    source = "dez.ff";
    const char *dot = std::strrchr(path, '.');
    if (dot) {
      // The stamp replaces the extension: "zone/dez.ff" gives "zone/dez.content.txt".
      Com_sprintf(stamp, sizeof(stamp), "%.*s.content.txt", static_cast<int>(dot - path), path);
    } else {
      Com_sprintf(stamp, sizeof(stamp), "%s.content.txt", path);
    }
  } else {
    // The size can still be positive here when only the path failed, and clearing it keeps the
    // advert empty.
    size = 0;
  }
  char advert[80 + CONTENT_HASH_CHARS] = "";
  if (size > 0) {
    char hash[CONTENT_HASH_CHARS] = "";
    // A hash from the stamp spares reading the whole fast file, but it is not compared with that
    // file, so the stamp has to be renewed whenever the file changes. If neither source yields a
    // hash, only the size is advertised.
    if (StampHash(stamp, hash) || FileMd5(path, hash)) {
      Com_sprintf(advert, sizeof(advert), "size:%d|md5:%s", size, hash);
    } else {
      Com_sprintf(advert, sizeof(advert), "size:%d", size);
    }
  }
  // Set even when empty, so that an advert from an earlier call does not linger.
  Cvar_SetStringByName("sv_zarvoContent", advert);
  if (Cvar_VariableIntegerValue("sv_zarvoContentDebug")) {
    Com_Printf(CON_CHANNEL_SERVER, "[zarvo_content] advertise '%s' (source=%s fs_game='%s')\n", advert[0] ? advert : "<empty>",
               source, game);
  }
}

void Zarvo_Bridge_ApplyDefaults() {
  Zarvo_ContentSV_RegisterCvars();
  // Changes no setting: bridge mode only produces a log line here, and the switch itself is read
  // wherever it matters.
  if (Zarvo_ContentSV_BridgeMode()) {
    Com_Printf(CON_CHANNEL_SERVER,
               "[zarvo_bridge] bridge mode on — tokens: sv_zarvoAuthToken + sv_authtoken; masters from sv_masterservers\n");
  }
}
