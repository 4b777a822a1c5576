// The update-backend proxy: an outdated client kept in a zombie slot is introduced to the update
// backend named by sv_updatebackendname, after which its datagrams are wrapped and forwarded to the
// backend and the backend's datagrams for it are unwrapped and forwarded back. The server does not
// read the update traffic itself. Main thread (inside the network wait).
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/sys_platform.h"
#include "net/msg.h"
#include "net/net_address.h"
#include "net/netchan.h"
#include "server/server_local.h"
#include "server/sv_packet.h"

namespace {

constexpr int UPDATE_BACKEND_PORT = 27953;  // used when sv_updatebackendname names no port
constexpr int UPDATE_PROXY_MARKER = -2;
constexpr int FORWARD_BUFFER_BYTES = 131072;  // the largest wrapped client datagram
// A backend datagram: marker, client challenge, value, qport; the client gets the value and what
// follows it, so the forwarded part starts at the value's last bytes.
constexpr int BACKEND_HEADER_BYTES = 14;
constexpr int BACKEND_FORWARD_OFFSET = 10;
constexpr int BACKEND_NAME_CHARS = 256;

enum { UPDATE_NOT_CHALLENGED = 0, UPDATE_CHALLENGED = 1 };

struct update_connection_t {
  int32_t state;
  int32_t ownChallenge;
  int32_t backendChallenge;
  net_address_t backendAddress;  // type NA_BOT while unresolved
  int32_t lastRequestTime;
  int32_t lastPacketTime;
  // The sv_updatebackendname value the address came from: a renamed backend's old address is
  // never trusted again.
  char backendName[BACKEND_NAME_CHARS];
};

update_connection_t update_connection;

// The backend's replies are limited like other peer text, so a spoofed stream cannot flood the
// console with the "not from updateserver" lines.
void UpdatePrint(const net_address_t *from, const char *text) {
  if (SV_AllowRemotePrint(from)) Com_Printf(CON_CHANNEL_SERVER, "%s", text);
}

// The number of a backend reply's argument, compared as the 32-bit value the server sent (read
// wide, so an out-of-range text is no undefined conversion).
int32_t UpdateArgument(int arg) { return static_cast<int32_t>(strtoll(SV_Cmd_Argv(arg), nullptr, 10)); }

void UpdateForgetBackend() {
  std::memset(&update_connection.backendAddress, 0, sizeof(update_connection.backendAddress));
  update_connection.backendName[0] = 0;
  update_connection.state = UPDATE_NOT_CHALLENGED;
}

// Resolves sv_updatebackendname into the backend address; false when there is none to send to.
bool UpdateResolveBackend() {
  const char *name = SV_CvarString(sv_updatebackendname);
  if (!name[0]) {
    UpdateForgetBackend();
    Com_Printf(CON_CHANNEL_SERVER, "Cvar sv_updatebackendname is empty. Can not update tarq client.\n");
    return false;
  }
  Com_Printf(CON_CHANNEL_SERVER, "Resolving %s\n", name);
  sv_updatebackendname->modified = 0;
  UpdateForgetBackend();
  const net_address_t *socket = NET_GetDefaultCommunicationSocket(NA_IP);
  if (!socket) {
    Com_Printf(CON_CHANNEL_SERVER, "Missing outgoing interface. Can not send data to updateserver\n");
    return false;
  }
  net_address_t address{};
  const int result = NET_StringToAdr(name, &address, NA_IP);
  if (!result || address.type != NA_IP) {
    Com_Printf(CON_CHANNEL_SERVER, "%s has no IPv4 address.\n", name);
    return false;
  }
  if (result == 2) address.port = htons(UPDATE_BACKEND_PORT);
  address.sock = socket->sock;
  update_connection.backendAddress = address;
  Ar_strncpyz(update_connection.backendName, name, sizeof(update_connection.backendName));
  Com_Printf(CON_CHANNEL_SERVER, "%s resolved to %s\n", name, NET_AdrToString(&address));
  return true;
}

bool UpdateOwnChallengeMatches(int arg) {
  return update_connection.ownChallenge != 0 && UpdateArgument(arg) == update_connection.ownChallenge;
}

client_s *UpdateFindZombie(int32_t challenge, uint16_t qport) {
  const int slots = SV_ClientSlotCount();
  for (int i = 0; i < slots; ++i) {
    client_s *cl = &svs.clients[i];
    if (cl->state == CS_ZOMBIE && cl->needsUpdateProxy && cl->challenge == challenge && cl->netchan.qport == qport) {
      return cl;
    }
  }
  return nullptr;
}

// The resolved address still belongs to the name the operator set.
bool UpdateBackendCurrent() {
  return update_connection.backendAddress.type == NA_IP &&
         std::strcmp(SV_CvarString(sv_updatebackendname), update_connection.backendName) == 0;
}

}  // namespace

arboolean SV_IsUpdateBackendAddress(const net_address_t *from) {
  if (!UpdateBackendCurrent() || from->type != NA_IP) return qfalse;
  return NET_CompareAdr(from, &update_connection.backendAddress);
}

void SV_ConnectWithUpdateProxy(client_s *cl) {
  if (update_connection.state == UPDATE_NOT_CHALLENGED) {
    // Zero stands for "not drawn yet", so a drawn zero is drawn again.
    while (update_connection.ownChallenge == 0) update_connection.ownChallenge = static_cast<int32_t>(Com_RandomInt());
    if (update_connection.backendAddress.type != NA_IP || sv_updatebackendname->modified) {
      if (!UpdateResolveBackend()) return;
    }
    NET_OutOfBandPrint(NS_SERVER, &update_connection.backendAddress, "updgetchallenge %d %s",
                       update_connection.ownChallenge, "noguid");
    update_connection.lastRequestTime = Sys_Seconds();
    return;
  }
  if (sv_updatebackendname->modified) {
    update_connection.state = UPDATE_NOT_CHALLENGED;
    return;
  }
  char info[MAX_INFO_STRING_CHARS] = "";
  char number[32];
  snprintf(number, sizeof(number), "%d", update_connection.backendChallenge);
  Info_SetValueForKey(info, "challenge", number);
  snprintf(number, sizeof(number), "%d", update_connection.ownChallenge);
  Info_SetValueForKey(info, "rtnchallenge", number);
  snprintf(number, sizeof(number), "%d", cl->challenge);
  Info_SetValueForKey(info, "clchallenge", number);
  Info_SetValueForKey(info, "name", Info_ValueForKey(cl->userinfo, "name"));
  Info_SetValueForKey(info, "clremote", NET_AdrToString(&cl->netchan.remoteAddress));
  snprintf(number, sizeof(number), "%hi", static_cast<short>(cl->netchan.qport));
  Info_SetValueForKey(info, "qport", number);
  snprintf(number, sizeof(number), "%hi", static_cast<short>(cl->protocol));
  Info_SetValueForKey(info, "protocol", number);
  NET_OutOfBandPrint(NS_SERVER, &update_connection.backendAddress, "updconnect \"%s\"", info);
  update_connection.lastRequestTime = Sys_Seconds();
}

void SV_UpdateProxyUpdateBadChallenge(net_address_t *from) {
  if (SV_Cmd_Argc() < 2) return;
  update_connection.lastPacketTime = Sys_Seconds();
  if (!UpdateOwnChallengeMatches(1)) return;
  if (!SV_IsUpdateBackendAddress(from)) {
    UpdatePrint(from, "SV_UpdateProxyUpdateBadChallenge: Packet not from updateserver\n");
    return;
  }
  update_connection.state = UPDATE_NOT_CHALLENGED;
  UpdatePrint(from, "SV_UpdateProxyUpdateBadChallenge: Will start challenging\n");
}

void SV_UpdateProxyChallengeResponse(net_address_t *from) {
  if (SV_Cmd_Argc() < 3) return;
  update_connection.lastPacketTime = Sys_Seconds();
  if (!UpdateOwnChallengeMatches(2)) {
    UpdatePrint(from, "SV_UpdateProxyChallengeResponse: Bad challenge\n");
    return;
  }
  if (!SV_IsUpdateBackendAddress(from)) {
    UpdatePrint(from, "SV_UpdateProxyChallengeResponse: Packet not from updateserver\n");
    return;
  }
  update_connection.backendChallenge = UpdateArgument(1);
  update_connection.state = UPDATE_CHALLENGED;
}

void SV_UpdateProxyConnectResponse(net_address_t *from) {
  if (SV_Cmd_Argc() < 4) return;
  update_connection.lastPacketTime = Sys_Seconds();
  if (!UpdateOwnChallengeMatches(1) || !SV_IsUpdateBackendAddress(from)) return;
  client_s *cl = UpdateFindZombie(UpdateArgument(2), static_cast<uint16_t>(UpdateArgument(3)));
  if (cl) cl->updateProxyReady = 1;
}

void SV_ReceiveFromUpdateProxy(msg_t *msg) {
  // Nothing is taken from the backend before it answered this server's challenge.
  if (update_connection.state != UPDATE_CHALLENGED) return;
  if (msg->curSize < BACKEND_HEADER_BYTES) return;
  MSG_BeginReading(msg);
  MSG_ReadLong(msg);
  const int32_t challenge = MSG_ReadLong(msg);
  const int32_t value = MSG_ReadLong(msg);
  const uint16_t qport = static_cast<uint16_t>(MSG_ReadShort(msg));
  if (msg->overflowed) return;
  update_connection.lastPacketTime = Sys_Seconds();
  const client_s *cl = UpdateFindZombie(challenge, qport);
  if (!cl) {
    NET_OutOfBandPrint(NS_SERVER, &update_connection.backendAddress, "disconnect %d %d",
                       update_connection.backendChallenge, challenge);
    return;
  }
  // The received buffer may be read-only: the value and the payload are copied out.
  static byte forward[FORWARD_BUFFER_BYTES];
  const int length = msg->curSize - BACKEND_FORWARD_OFFSET;
  if (length > FORWARD_BUFFER_BYTES) return;
  std::memcpy(forward, &value, sizeof(value));
  std::memcpy(forward + sizeof(value), msg->data + BACKEND_HEADER_BYTES,
              static_cast<size_t>(msg->curSize - BACKEND_HEADER_BYTES));
  NET_SendPacket(NS_SERVER, length, forward, &cl->netchan.remoteAddress);
}

void SV_PassToUpdateProxy(msg_t *msg, client_s *cl) {
  if (!UpdateBackendCurrent()) return;
  static byte wrapped[FORWARD_BUFFER_BYTES];
  constexpr int HEADER_BYTES = 8;  // marker and the client's challenge
  if (msg->curSize < 0 || msg->curSize > FORWARD_BUFFER_BYTES - HEADER_BYTES) return;
  const int32_t marker = UPDATE_PROXY_MARKER;
  std::memcpy(wrapped, &marker, sizeof(marker));
  std::memcpy(wrapped + sizeof(marker), &cl->challenge, sizeof(cl->challenge));
  std::memcpy(wrapped + HEADER_BYTES, msg->data, static_cast<size_t>(msg->curSize));
  NET_SendPacket(NS_SERVER, msg->curSize + HEADER_BYTES, wrapped, &update_connection.backendAddress);
}

void SV_ResetUpdateProxy() { update_connection = update_connection_t{}; }
