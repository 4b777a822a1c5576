// The two out-of-band steps that take a client to a slot: "getchallenge" hands out a cookie that
// proves the client owns its address, "connect" runs the checks in their fixed order (cookie,
// signed identity, reconnect and flood rules, bans, protocol, reserved slots, join password, the
// wait queue, plugins, the game) and sets the slot up. Main thread (inside the network wait).
#include <tomcrypt.h>

#include <cstdlib>
#include <cstring>

#include "admin/admin.h"
#include "admin/sec_crypto.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/info.h"
#include "game/game.h"
#include "net/net_cookie.h"
#include "net/netchan.h"
#include "plugins/plugins.h"
#include "script/scr_variable.h"
#include "server/server_local.h"
#include "server/sv_connect.h"
#include "server/sv_content.h"
#include "server/sv_master.h"
#include "server/sv_packet.h"
#include "server/sv_userinfo.h"

namespace {

constexpr int PROOF_TEXT_CHARS = 1300;      // the identity proof is read up to 1299 characters
constexpr int PROOF_BYTES = 2048;           // its decoded block
constexpr int SHA1_BYTES = 20;
constexpr int GUID_HASH_BYTES = 8;          // the GUID is the first 8 bytes of the key's SHA-1
constexpr int CLEAN_NAME_CHARS = 32;
constexpr int REASON_CHARS = 1024;
constexpr int WAIT_QUEUE_ENTRIES = 10;
constexpr int WAIT_QUEUE_EXPIRY_SEC = 21;
// While a slot is free, a waiting client that has not asked again for this long gives up its place.
constexpr int WAIT_QUEUE_CLAIM_SEC = 4;
constexpr int JOIN_PASSWORD_COMPARED_CHARS = 32;
constexpr int OLD_PROTOCOL_MAX = 7;           // such clients are handed to the update proxy
constexpr int VELTO_UPDATE_PROTOCOL_MIN = 9;
constexpr int AUTOUPDATE_PROTOCOL_MIN = 21;
constexpr int XVER_CHARS = 8;
// An outdated client's hand-over to the update backend: the start time survives a reconnect of a
// slot that heard from it this recently, and the client is refused once the hand-over took this long.
constexpr int UPDATE_PROXY_KEEP_START_MSEC = 10000;
constexpr int UPDATE_PROXY_HANDOVER_MSEC = 18000;
constexpr int NEVER_SNAPSHOT = 0x7fffffff;

struct connectQueue_t {
  int challenge;
  int firstTime;  // wall-clock seconds; 0 = unused
  int lastTime;
  int attempts;
  net_address_t address;  // one place per address, whatever the challenge
};

connectQueue_t connectQueue[WAIT_QUEUE_ENTRIES];
cvar_record_t *sv_requireSignedGuid;
cvar_record_t *sv_clientUpdateUrl;

void Refuse(const net_address_t *from, const char *text) { NET_OutOfBandPrint(NS_SERVER, from, "%s", text); }

int Now() { return static_cast<int>(Com_GetRealtime()); }

// ---- identity proof ----

struct identity_t {
  arboolean verified;
  uint64_t guid;
  char guidText[CLIENT_GUID_TEXT_CHARS];
};

arboolean SV_VerifyIdentityProof(const char *proofText, const char *challengeText, const char *pbguid,
                                 identity_t *identity) {
  if (!proofText[0] || !challengeText[0] || !pbguid[0]) return qfalse;
  static byte block[PROOF_BYTES];
  unsigned long length = sizeof(block);
  if (base64_decode(reinterpret_cast<const unsigned char *>(proofText), strlen(proofText), block, &length) !=
      CRYPT_OK) {
    return qfalse;
  }
  if (length <= 3) return qfalse;
  const unsigned long keyLength = static_cast<unsigned long>(block[0]) << 8 | block[1];
  if (keyLength == 0 || keyLength + 2 >= length) return qfalse;
  byte keyHash[SHA1_BYTES];
  long hashLength = sizeof(keyHash);
  if (!Sec_HashMemory(SEC_HASH_SHA1, block + 2, static_cast<long>(keyLength), keyHash, &hashLength, qtrue)) {
    return qfalse;
  }
  uint64_t guid = 0;
  for (int i = GUID_HASH_BYTES - 1; i >= 0; --i) guid = guid << 8 | keyHash[i];
  char guidText[CLIENT_GUID_TEXT_CHARS];
  SV_GuidHex16(guid, guidText, sizeof(guidText));
  if (Ar_stricmp(guidText, pbguid) != 0) return qfalse;
  rsa_key key;
  if (rsa_import(block + 2, keyLength, &key) != CRYPT_OK) return qfalse;
  byte challengeHash[SHA1_BYTES];
  hashLength = sizeof(challengeHash);
  arboolean valid = qfalse;
  if (Sec_HashMemory(SEC_HASH_SHA1, challengeText, static_cast<long>(strlen(challengeText)), challengeHash,
                     &hashLength, qtrue)) {
    valid = Sec_VerifyHash(block + 2 + keyLength, length - 2 - keyLength, &key, challengeHash, SHA1_BYTES) ? qtrue
                                                                                                             : qfalse;
  }
  rsa_free(&key);
  if (!valid) return qfalse;
  identity->verified = qtrue;
  identity->guid = guid;
  Ar_strncpyz(identity->guidText, guidText, sizeof(identity->guidText));
  return qtrue;
}

arboolean SV_RequireSignedGuid() {
  if (!sv_requireSignedGuid) {
    sv_requireSignedGuid = Cvar_RegisterBool(
        "sv_requireSignedGuid", qtrue, CVAR_ARCHIVE,
        "Require clients to present a cryptographically signed GUID (prevents GUID spoofing).");
  }
  return !sv_requireSignedGuid || sv_requireSignedGuid->current.enabled ? qtrue : qfalse;
}

const char *SV_ClientUpdateUrl() {
  if (!sv_clientUpdateUrl) {
    sv_clientUpdateUrl =
        Cvar_RegisterString("sv_clientUpdateUrl", "", 0, "Where protocol refusals tell old clients to get the update");
  }
  return SV_CvarString(sv_clientUpdateUrl);
}

// ---- wait queue ----

bool SV_SameQueueSender(const connectQueue_t &e, const net_address_t *from, int challenge) {
  return e.challenge == challenge || NET_CompareBaseAdr(&e.address, from);
}

// Ages the entries out (sooner while a slot is free and waits for them), keeps one place per
// address and moves the places that are left down to the head.
void SV_CompactConnectQueue(int now, bool slotFree) {
  for (connectQueue_t &e : connectQueue) {
    if (!e.firstTime) continue;
    if (now - e.lastTime > WAIT_QUEUE_EXPIRY_SEC || (slotFree && now - e.lastTime > WAIT_QUEUE_CLAIM_SEC)) {
      e = connectQueue_t{};
    }
  }
  for (int i = 1; i < WAIT_QUEUE_ENTRIES; ++i) {
    if (!connectQueue[i].firstTime) continue;
    for (int j = 0; j < i; ++j) {
      if (connectQueue[j].firstTime && SV_SameQueueSender(connectQueue[j], &connectQueue[i].address,
                                                          connectQueue[i].challenge)) {
        connectQueue[i] = connectQueue_t{};
        break;
      }
    }
  }
  int to = 0;
  for (int i = 0; i < WAIT_QUEUE_ENTRIES; ++i) {
    if (!connectQueue[i].firstTime) continue;
    if (i != to) {
      connectQueue[to] = connectQueue[i];
      connectQueue[i] = connectQueue_t{};
    }
    ++to;
  }
}

int SV_ConnectQueuePosition(const net_address_t *from, int challenge) {
  for (int i = 0; i < WAIT_QUEUE_ENTRIES; ++i) {
    if (!connectQueue[i].firstTime || SV_SameQueueSender(connectQueue[i], from, challenge)) return i;
  }
  return WAIT_QUEUE_ENTRIES;
}

void SV_ClearConnectQueueEntry(int challenge) {
  for (connectQueue_t &e : connectQueue) {
    if (e.firstTime && e.challenge == challenge) e = connectQueue_t{};
  }
}

client_s *SV_FirstFreeSlot(int first, int end) {
  for (int i = first; i < end; ++i) {
    if (svs.clients[i].state == CS_FREE) return &svs.clients[i];
  }
  return nullptr;
}

int SV_FreeSlotCount(int first, int end) {
  int count = 0;
  for (int i = first; i < end; ++i) count += svs.clients[i].state == CS_FREE;
  return count;
}

// Steps 4: the same peer again. Returns the slot to reuse, null to go on; *stop when the attempt
// ends here (ignored or refused).
client_s *SV_ReconnectScan(const net_address_t *from, int qport, arboolean *stop) {
  *stop = qfalse;
  const int slots = SV_ClientSlotCount();
  for (int i = 0; i < slots; ++i) {
    client_s *cl = &svs.clients[i];
    if (cl->state == CS_FREE || SV_IsBotClient(cl)) continue;
    if (!NET_CompareBaseAdr(from, &cl->netchan.remoteAddress)) continue;
    if (cl->netchan.qport == qport || cl->netchan.remoteAddress.port == from->port) {
      if (cl->state == CS_CONNECTED) {
        if (Com_IsDeveloper() && SV_AllowRemotePrint(from)) {
          Com_DPrintf(CON_CHANNEL_SERVER, "Rejected connection from %s. DoS attack detected by emulating client 1.8\n",
                      NET_AdrToString(from));
        }
        *stop = qtrue;
        return nullptr;
      }
      SV_DropClient(cl, "silent");
      Com_Printf(CON_CHANNEL_SERVER, "reconnected: %s\n", NET_AdrToString(from));
      cl->lastConnectTime = svs.time;
      return cl;
    }
    if (cl->state == CS_ZOMBIE || cl->state == CS_CONNECTED) {
      NET_OutOfBandPrint(NS_SERVER, from,
                         "error\nConnection refused:\nAn uncompleted connection from %s has been detected\nPlease try "
                         "again later\n",
                         NET_AdrToString(from));
      if (Com_IsDeveloper() && SV_AllowRemotePrint(from)) {
        Com_DPrintf(CON_CHANNEL_SERVER, "Rejected connection from %s. This is a Fake-Player-DoS protection\n",
                    NET_AdrToString(from));
      }
      *stop = qtrue;
      return nullptr;
    }
  }
  return nullptr;
}

// Step 7. qtrue when the client may go on.
arboolean SV_CheckProtocol(const net_address_t *from, int protocol) {
  const int ours = SV_CvarInt(sv_protocol);
  if (protocol == ours || protocol <= OLD_PROTOCOL_MAX) {
    if (protocol != ours) Com_Printf(CON_CHANNEL_SERVER, "Have to fix up old client which reports version %d\n", protocol);
    return qtrue;
  }
  Com_Printf(CON_CHANNEL_SERVER, "rejected connect from version %i\n", protocol);
  if (protocol < VELTO_UPDATE_PROTOCOL_MIN) {
    NET_OutOfBandPrint(NS_SERVER, from,
                       "error\nThis server requires protocol version: %d\nPlease install the unofficial Velto-update "
                       "you can find at %s",
                       ours, SV_ClientUpdateUrl());
  } else if (protocol < AUTOUPDATE_PROTOCOL_MIN) {
    NET_OutOfBandPrint(NS_SERVER, from,
                       "error\nThis server requires protocol version: %d\nTo update to protocol version 21 please look "
                       "in Velto serverlist (ingame server browser) for an updating-server\nor install the new client "
                       "update manually from %s\nNote: Ingame autoupdate will not work",
                       ours, SV_ClientUpdateUrl());
  } else {
    NET_OutOfBandPrint(NS_SERVER, from,
                       "error\nThis server requires protocol version: %d\nPlease restart Tarq and see on the main-menu "
                       "if a new update is available\n{OOBErrorParser protocolmismatch Velto- %d}",
                       ours, ours);
  }
  return qfalse;
}

// Step 10. The slot to take, or null after the wait reply.
client_s *SV_WaitQueue(const net_address_t *from, int challenge) {
  const int now = Now();
  const int firstPublic = SV_CvarInt(sv_privateClients);
  const int freeSlots = SV_FreeSlotCount(firstPublic, SV_ClientSlotCount());
  SV_CompactConnectQueue(now, freeSlots > 0);
  const int position = SV_ConnectQueuePosition(from, challenge);
  // A free slot is kept only for each waiting client ahead of this one.
  if (position < freeSlots) {
    connectQueue[position] = connectQueue_t{};
    return SV_FirstFreeSlot(firstPublic, SV_ClientSlotCount());
  }
  if (position == WAIT_QUEUE_ENTRIES) {
    Refuse(from, "error\nServer is full. More than 10 players are in queue.\n");
    return nullptr;
  }
  NET_OutOfBandPrint(NS_SERVER, from, "print\nServer is full. %i players wait before you.\n", position);
  connectQueue_t &entry = connectQueue[position];
  if (entry.attempts > 30 || (entry.attempts > 15 && position > 1) || (entry.attempts > 5 && position > 3)) {
    NET_OutOfBandPrint(NS_SERVER, from, "error\nServer is full. %i players wait before you.\n", position);
    entry.attempts = 0;
  }
  if (!entry.firstTime) entry.firstTime = now;
  entry.attempts++;
  entry.lastTime = now;
  entry.challenge = challenge;
  entry.address = *from;
  return nullptr;
}

}  // namespace

void SV_GuidHex16(uint64_t guid, char *out, int size) {
  Com_sprintf(out, size, "%016llx", static_cast<unsigned long long>(guid));
}

uint64_t SV_ParseHex64(const char *text) {
  uint64_t value = 0;
  if (!text) return 0;
  for (int i = 0; i < 16 && text[i]; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

void SV_ResetConnectQueue() { std::memset(connectQueue, 0, sizeof(connectQueue)); }

void SV_GetChallenge(net_address_t *from) {
  NET_OutOfBandPrint(NS_SERVER, from, "challengeResponse %d %d 0 xproto 18", static_cast<int>(NET_CookieHash(from)),
                     atoi(SV_Cmd_Argv(1)));
}

void SV_DirectConnect(net_address_t *from) {
  char userinfo[MAX_INFO_STRING_CHARS];
  Ar_strncpyz(userinfo, SV_Cmd_Argv(1), sizeof(userinfo));
  char proof[PROOF_TEXT_CHARS];
  Ar_strncpyz(proof, SV_Cmd_Argv(2), sizeof(proof));

  // 1. The cookie proves the address.
  char challengeText[MAX_INFO_STRING_CHARS];
  Ar_strncpyz(challengeText, Info_ValueForKey(userinfo, "challenge"), sizeof(challengeText));
  const int challenge = atoi(challengeText);
  const int qport = atoi(Info_ValueForKey(userinfo, "qport")) & 0xFFFF;
  if (challenge != static_cast<int>(NET_CookieHash(from))) {
    Refuse(from, "error\nNo or bad challenge for address.\n");
    return;
  }

  // 2. The signed identity. Only the in-process queue counts as proven without a key.
  identity_t identity{};
  char pbguid[MAX_INFO_STRING_CHARS];
  Ar_strncpyz(pbguid, Info_ValueForKey(userinfo, "pbguid"), sizeof(pbguid));
  if (from->type == NA_LOOPBACK) {
    identity.verified = qtrue;
    identity.guid = SV_ParseHex64(pbguid);
    SV_GuidHex16(identity.guid, identity.guidText, sizeof(identity.guidText));
  } else if (!SV_VerifyIdentityProof(proof, challengeText, pbguid, &identity)) {
    const arboolean legacy = Zarvo_ContentSV_AllowLegacyClients();
    if (SV_RequireSignedGuid() && !legacy) {
      Refuse(from, "error\nThis server requires a ZARVO client with a valid signed GUID.\n");
      // Any sender can ask again at once: the line is limited as other peer-driven lines are.
      if (SV_AllowRemotePrint(from)) {
        Com_Printf(CON_CHANNEL_SERVER,
                   "Rejected connection from %s: missing or invalid signed GUID (requireSignedGuid=%i "
                   "allowLegacyClients=%i bridgeMode=%i)\n",
                   NET_AdrToString(from), 1, Cvar_VariableIntegerValue("sv_allowLegacyClients") ? 1 : 0,
                   Zarvo_ContentSV_BridgeMode() ? 1 : 0);
      }
      return;
    }
    char shown[CLIENT_GUID_TEXT_CHARS * 4];
    Com_DPrintf(CON_CHANNEL_SERVER, "Accepted unsigned/legacy client %s (pbguid=%s)\n", NET_AdrToString(from),
                pbguid[0] ? SV_EscapeRemoteText(shown, sizeof(shown), pbguid) : "(none)");
    identity.verified = qfalse;
    identity.guid = SV_ParseHex64(pbguid);
    SV_GuidHex16(identity.guid, identity.guidText, sizeof(identity.guidText));
  }

  // 3, 4. The protocol the client speaks; the same peer again.
  const int protocol = atoi(Info_ValueForKey(userinfo, "protocol"));
  arboolean stop;
  client_s *cl = SV_ReconnectScan(from, qport, &stop);
  if (stop) return;
  const bool reconnected = cl != nullptr;

  // 5. The address as the game and plugins see it; a name the console and logs can show.
  Info_SetValueForKey(userinfo, "ip", NET_AdrToConnectionString(from));
  char cleanName[CLEAN_NAME_CHARS];
  ClientCleanName(Info_ValueForKey(userinfo, "name"), cleanName, sizeof(cleanName), qtrue);
  Info_SetValueForKey(userinfo, "name", cleanName);

  // 6. Address bans.
  char reason[REASON_CHARS];
  if (SV_PlayerBannedByip(from, reason, sizeof(reason)) && reason[0]) {
    NET_OutOfBandPrint(NS_SERVER, from, "error\n%s\n", reason);
    Com_Printf(CON_CHANNEL_SERVER, "Rejecting a connection from a banned network address: %s\n",
               NET_AdrToString(from));
    return;
  }

  // 7. Protocol.
  if (!SV_CheckProtocol(from, protocol)) return;
  const bool current = protocol == SV_CvarInt(sv_protocol);

  // 8. Reserved slots: only with a private password set, so an empty one opens none.
  const char *password = Info_ValueForKey(userinfo, "password");
  if (!cl) {
    int privateMatch = SV_CvarString(sv_privatePassword)[0] && strcmp(password, SV_CvarString(sv_privatePassword)) == 0;
    PHandler_Event(PLUGINS_ONPLAYERWANTRESERVEDSLOT, from, "", userinfo, 0, &privateMatch);
    if (privateMatch == 1) cl = SV_FirstFreeSlot(0, SV_CvarInt(sv_privateClients));
  }

  // 9. Join password.
  const char *joinPassword = SV_CvarString(sv_password);
  const arboolean passwordGiven =
      joinPassword[0] && strncmp(password, joinPassword, JOIN_PASSWORD_COMPARED_CHARS) == 0 ? qtrue : qfalse;
  if (joinPassword[0] && !passwordGiven) {
    Refuse(from, "error\nThis server has set a join-password\n^1Invalid Password\n");
    Com_Printf(CON_CHANNEL_SERVER, "Connection rejected from %s - Invalid Password\n", NET_AdrToString(from));
    return;
  }
  // The passwords have done their work; the stored userinfo never carries them.
  SV_RemoveUserinfoPasswords(userinfo);

  // 10. Wait queue.
  if (!cl) cl = SV_WaitQueue(from, challenge);
  if (!cl) return;

  // 11. Slot set-up.
  const int slot = SV_ClientNum(cl);
  const int32_t updateProxyStartTime =
      reconnected && cl->lastPacketTime + UPDATE_PROXY_KEEP_START_MSEC - 1 >= svs.time ? cl->updateProxyStartTime : 0;
  // A free slot's leftovers belong to nobody: only the same old client taking its own slot again
  // keeps what the backend granted it.
  const int32_t updateProxyReady = reconnected && !current && cl->challenge == challenge ? cl->updateProxyReady : 0;
  std::memset(cl, 0, sizeof(*cl));
  cl->updateProxyStartTime = updateProxyStartTime;
  cl->updateProxyReady = updateProxyReady;
  cl->power = 0;
  cl->challenge = challenge;
  Ar_strncpyz(cl->userinfo, userinfo, sizeof(cl->userinfo));
  // A claimed GUID names nobody: an unverified client's id lives apart from verified ones, so it
  // never inherits an admin's power, identity or ban exemption.
  if (identity.verified) {
    cl->playerId = identity.guid;
    cl->steamId = identity.guid;
  } else {
    cl->altId = identity.guid;
  }
  Ar_strncpyz(cl->guidText, identity.guidText, sizeof(cl->guidText));
  if (identity.guid) {
    Com_Printf(CON_CHANNEL_SERVER, "Client %i identity: xuid %llu guid %s (%s)\n", slot,
               static_cast<unsigned long long>(identity.guid), identity.guidText,
               identity.verified ? "verified" : "unverified");
  }
  const int encoding = identity.verified ? UCMD_ENCODING_HP16 : UCMD_ENCODING_LEGACY4;
  Zarvo_ContentSV_SetClientUcmdEncoding(slot, encoding);
  Com_Printf(CON_CHANNEL_SERVER, "Client %i usercmd encoding: %s\n", slot,
             encoding == UCMD_ENCODING_HP16 ? "HP16 (Zarvo)" : "LEGACY4 (stock)");

  // 12. Plugins.
  reason[0] = 0;
  PHandler_Event(PLUGINS_ONPLAYERCONNECT, slot, from, "", cl->userinfo, 0, reason, static_cast<int>(sizeof(reason)));
  if (reason[0]) {
    NET_OutOfBandPrint(NS_SERVER, from, "error\n%s", reason);
    Com_Printf(CON_CHANNEL_SERVER, "Rejecting a connection from a ? player\n");
    SV_ClearConnectQueueEntry(challenge);
    std::memset(cl, 0, sizeof(*cl));
    return;
  }

  // 13. The game.
  cl->voicePacketCount = 0;
  cl->voiceEnabled = 1;
  cl->gentity = SV_GentityNum(slot);
  cl->protocol = protocol;
  cl->needsUpdateProxy = current ? 0 : 1;
  // An outdated client never reaches the game, so it gets no script array: nothing would free
  // one when its zombie slot runs out or is taken over by its next attempt.
  if (current) cl->scriptId = static_cast<int16_t>(Scr_AllocArray());
  const char *denied = current ? ClientConnect(slot, static_cast<unsigned short>(cl->scriptId)) : nullptr;
  if (denied) {
    char shown[REASON_CHARS];
    NET_OutOfBandPrint(NS_SERVER, from, "error\n%s\n", denied);
    Com_Printf(CON_CHANNEL_SERVER, "Game rejected a connection: %s\n", SV_EscapeRemoteText(shown, sizeof(shown), denied));
    SV_FreeClientScriptId(cl);
    std::memset(cl, 0, sizeof(*cl));
    return;
  }

  // 14. Net channel and reliable transport.
  Netchan_Setup(NS_SERVER, &cl->netchan, from, qport, cl->outgoingBuffer, sizeof(cl->outgoingBuffer),
                cl->fragmentBuffer, sizeof(cl->fragmentBuffer));
  if (current && !SV_SetupReliableMessageProtocol(cl)) {
    Refuse(from, "error\nServer is out of memory\n");
    Com_Printf(CON_CHANNEL_SERVER, "Server is out of memory. Refused to accept client %s\n", NET_AdrToString(from));
    ClientDisconnect(slot);
    SV_FreeClientScriptId(cl);
    std::memset(cl, 0, sizeof(*cl));
    return;
  }
  char shownName[MAX_CLIENT_NAME_CHARS * 4];
  SV_EscapeRemoteText(shownName, sizeof(shownName), cleanName);
  if (current) {
    Com_DPrintf(CON_CHANNEL_SERVER, "Going from CS_FREE to CS_CONNECTED for %s num %i from: %s\n", shownName, slot,
                NET_AdrToString(from));
  }

  // 15. Connected; an outdated client waits as a zombie that gets no snapshots.
  cl->lastPacketTime = svs.time;
  cl->lastConnectTime = svs.time;
  Ar_strncpyz(cl->xver, Info_ValueForKey(userinfo, "xver"), XVER_CHARS);
  if (current) {
    cl->state = CS_CONNECTED;
    cl->nextSnapshotTime = svs.time;
    Ar_strncpyz(cl->name, Info_ValueForKey(cl->userinfo, "name"), sizeof(cl->name));
    SV_UserinfoChanged(cl);
    if (cl->state != CS_CONNECTED) return;  // dropped: its userinfo could not take the address
  } else {
    cl->state = CS_ZOMBIE;
    cl->nextSnapshotTime = NEVER_SNAPSHOT;
    Com_DPrintf(CON_CHANNEL_SERVER, "Going from CS_FREE to CS_ZOMBIE for %s num %i from: %s\n", shownName, slot,
                NET_AdrToString(from));
  }

  // 16, 17. The answer.
  if (!current && !cl->updateProxyReady) {
    if (!cl->updateProxyStartTime) cl->updateProxyStartTime = svs.time;
    if (svs.time - cl->updateProxyStartTime < UPDATE_PROXY_HANDOVER_MSEC) {
      SV_ConnectWithUpdateProxy(cl);
      return;
    }
    NET_OutOfBandPrint(NS_SERVER, from,
                       "error\nThe update backend is unavailable. Please install the required client update "
                       "manually from %s\n",
                       SV_ClientUpdateUrl());
    Com_Printf(CON_CHANNEL_SERVER, "Rejected client %s because updatebackend is unavailable\n", NET_AdrToString(from));
    SV_FreeClientScriptId(cl);
    std::memset(cl, 0, sizeof(*cl));
    return;
  }
  const char *game = Cvar_VariableString("fs_game");
  if (current && SV_CvarBool(sv_modStats) && game[0]) {
    NET_OutOfBandPrint(NS_SERVER, from, "connectResponse %s", game);
  } else {
    NET_OutOfBandPrint(NS_SERVER, from, "connectResponse");
  }
  cl->gamestateMessage = -1;
  cl->joinPasswordGiven = passwordGiven;
  int connected = 0;
  for (int i = 0; i < SV_ClientSlotCount(); ++i) {
    if (svs.clients[i].state >= CS_CONNECTED) ++connected;
  }
  if (connected == SV_ClientSlotCount() || connected == 1) SV_Heartbeat_f();
}
