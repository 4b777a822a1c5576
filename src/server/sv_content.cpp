// The per-slot user-command encodings (own clients send high-precision movement, stock clients
// the legacy 4-bit form) and the bridge switches that let stock clients in. The content advert is
// not built yet: its cvar stays empty.
#include <cstring>

#include "core/cvar.h"
#include "net/msg_delta.h"
#include "server/server_local.h"
#include "server/sv_content.h"

namespace {

byte s_ucmdEnc[MAX_CLIENTS];
byte s_clientIsZarvo[MAX_CLIENTS];
int s_ucmdReadSlot = -1;
cvar_record_t *sv_allowLegacyClients;
cvar_record_t *sv_bridgeMode;

void Zarvo_ContentSV_RegisterCvars() {
  if (sv_bridgeMode) return;
  Cvar_RegisterString("sv_zarvoContent", "", CVAR_SYSTEMINFO | CVAR_READONLY, "Zarvo dual-content advert: size:N|md5:HEX");
  Cvar_RegisterBool("sv_zarvoContentDebug", qfalse, CVAR_ARCHIVE, "Log Zarvo dual-content advertisement");
  sv_allowLegacyClients = Cvar_RegisterBool("sv_allowLegacyClients", qfalse, CVAR_ARCHIVE,
                                            "Allow stock Velto (unsigned GUID) with legacy 4-bit usercmd encoding");
  sv_bridgeMode = Cvar_RegisterBool(
      "sv_bridgeMode", qfalse, CVAR_ARCHIVE,
      "Zarvo+Velto dual-client bridge: advertise both, allow legacy when set, dual masters optional");
}

bool SlotInRange(int slot) { return slot >= 0 && slot < MAX_CLIENTS; }

}  // namespace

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
  if (Cvar_FindVar(name)) return Cvar_VariableIntegerValue(name) != 0 ? qtrue : qfalse;
  return SV_CvarBool(registered);
}
}  // namespace

arboolean Zarvo_ContentSV_BridgeMode() { return SwitchOn("sv_bridgeMode", sv_bridgeMode); }

arboolean Zarvo_ContentSV_AllowLegacyClients() {
  return Zarvo_ContentSV_BridgeMode() || SwitchOn("sv_allowLegacyClients", sv_allowLegacyClients) ? qtrue : qfalse;
}

void Zarvo_ContentSV_SetClientUcmdEncoding(int slot, int encoding) {
  if (!SlotInRange(slot)) return;
  s_ucmdEnc[slot] = static_cast<byte>(encoding);
  s_clientIsZarvo[slot] = encoding == UCMD_ENCODING_HP16 ? 1 : 0;
}

int Zarvo_ContentSV_GetClientUcmdEncoding(int slot) { return SlotInRange(slot) ? s_ucmdEnc[slot] : 0; }

void Zarvo_ContentSV_SetUcmdReadSlot(int slot) { s_ucmdReadSlot = slot; }

int Zarvo_ContentSV_GetUcmdReadEncoding() { return SlotInRange(s_ucmdReadSlot) ? s_ucmdEnc[s_ucmdReadSlot] : 0; }

const char *Zarvo_ContentSV_UcmdEncodingName(int slot) {
  if (!SlotInRange(slot)) return "unknown";
  return s_ucmdEnc[slot] == UCMD_ENCODING_LEGACY4 ? "LEGACY4" : "HP16";
}

arboolean Zarvo_ContentSV_IsZarvoClient(int slot) { return SlotInRange(slot) && s_clientIsZarvo[slot] ? qtrue : qfalse; }
