// The connect line from anyone: its userinfo (challenge, qport, protocol, name, passwords) and its
// identity proof (base64, the key length, an RSA public key, a signature), through every check of
// the connection road. Any input: no crash; a refused attempt leaves no slot taken, an accepted one
// leaves a connected slot without any password in its stored userinfo.
#include <cstdint>
#include <string>

#include "core/info.h"
#include "net/net_cookie.h"
#include "server/sv_packet.h"
#include "sv_client_fuzz.h"

namespace {

constexpr size_t kMaxLine = 4096;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Init() {
  sv_client_fuzz::Init();
  NET_CookieInit();
  Cvar_SetInt(sv_maxclients, 2);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  if (size < 1) return 0;

  // Layout: a flags byte, then the userinfo, a 0 byte and the proof. Flags: bit 0 the sender's
  // true challenge replaces the userinfo's, bit 1 legacy clients allowed, bit 2 a join password,
  // bit 3 a reserved slot with a private password, bit 4 from the in-process queue (counts as
  // proven), bit 5 slot 0 already holds the same address.
  const uint8_t flags = data[0];
  const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1 > kMaxLine ? kMaxLine : size - 1);
  const size_t split = rest.find('\0');
  std::string userinfo = rest.substr(0, split);
  const std::string proof = split == std::string::npos ? "" : rest.substr(split + 1);

  sv_client_fuzz::ResetSlots();
  SV_ResetConnectQueue();
  net_address_t from{};
  if (flags & 16) {
    from.type = NA_LOOPBACK;
  } else {
    from.type = NA_IP;
    from.ip[0] = 127;
    from.ip[3] = 1;
    from.port = 0x3412;
  }
  if (flags & 32) {
    client_s *old = sv_client_fuzz::ConnectedClient(CS_ACTIVE);
    old->netchan.remoteAddress = from;
  }
  Cvar_SetBool(Cvar_FindVar("sv_allowLegacyClients"), (flags & 2) ? 1 : 0);
  Cvar_Set("g_password", (flags & 4) ? "letmein" : "");
  Cvar_Set("sv_privatePassword", (flags & 8) ? "vip" : "");
  Cvar_SetInt(sv_privateClients, (flags & 8) ? 1 : 0);
  if (flags & 1) {
    char info[MAX_INFO_STRING_CHARS];
    Ar_strncpyz(info, userinfo.c_str(), sizeof(info));
    Info_SetValueForKey(info, "challenge", std::to_string(static_cast<int>(NET_CookieHash(&from))).c_str());
    userinfo = info;
  }

  // The line as the out-of-band reader splits it: quoted arguments.
  std::string line = "\xff\xff\xff\xff" "connect \"" + userinfo + "\" \"" + proof + "\"";
  msg_t msg;
  MSG_InitReadOnly(&msg, reinterpret_cast<const byte *>(line.data()), static_cast<int>(line.size()));
  SV_PacketEvent(&from, &msg);

  for (int i = 0; i < SV_ClientSlotCount(); ++i) {
    const client_s *cl = &svs.clients[i];
    if (cl->state == CS_CONNECTED) Check(!Info_ValueForKey(cl->userinfo, "password")[0]);
  }
  sv_client_fuzz::DrainLoopback();
  return 0;
}
