// Master-server registration. The masters of sv_masterservers get a binary heartbeat over TCP
// (the server's info record and, when a master asks, a ticket proving the operator holds that
// master's token); sv_master1, sv_master2 and the configured default master get the classic
// out-of-band "heartbeat". Each TCP registration runs on a callback thread of its own (at most 8)
// that works only on its slot: it copies what it needs from the list when it starts and its
// results (master state, next heartbeat, restart and broadcast requests, its console lines) are
// applied by the main thread once it has finished. No part of a token is ever printed.
#include <poll.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "admin/sec_crypto.h"
#include "core/arcommon_mem.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/arshared.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"
#include "net/msg.h"
#include "net/net_address.h"
#include "net/net_address_local.h"
#include "net/net_tcp.h"
#include "net/netchan.h"
#include "net/sys_net.h"
#include "server/server_local.h"
#include "server/sv_master.h"
#include "server/sv_packet.h"

// Looked up once: SendUdpHeartbeats resolves it while its type is NA_BOT, and a failed lookup
// stores NA_UNRESOLVED so that later heartbeats do not repeat it.
net_address_t nuvomaster;

namespace {

constexpr int MASTER_PORT = 20810;
constexpr int MAX_HEARTBEAT_SLOTS = 8;
constexpr int HEARTBEAT_MSG_BYTES = 2000;
constexpr int MASTER_NAME_CHARS = 64;
constexpr int CHALLENGE_CHARS = 73;
constexpr int TOKEN_CHARS = 128;
constexpr int SLOT_TOKEN_CHARS = 48;
constexpr int TICKET_HEX_CHARS = 64;
constexpr int TICKET_PREFIX_CHARS = 8;
constexpr int RESPONSE_BUFFER_BYTES = 16384;
constexpr int WORKER_LOG_CHARS = 4096;
constexpr int NA_UNRESOLVED = 10;  // a lookup that failed
constexpr int REGISTRATION_DEADLINE_MSEC = 20000;
constexpr int WORKER_SLEEP_MSEC = 20;
constexpr uint64_t USEC = 1000000;
constexpr uint64_t HEARTBEAT_INTERVAL_USEC = 180 * USEC;
// An authoritative master may ask for a restart; more often than this is refused.
constexpr int RESTART_REQUEST_MIN_MSEC = 5 * 60 * 1000;

// Each record is written as a long length, a long type and then the data. The length counts the
// type but not itself, so an empty RECORD_END has length 4.
enum { RECORD_END = 0, RECORD_INFO = 1, RECORD_TICKET = 2 };
// One entry of sv_masterservers. SV_MasterHeartbeatInit replaces the whole array, so a worker must
// not keep a pointer to an entry; its slot carries the host name and the entry is looked up again
// when the results are applied.
struct masterServer_t {
  net_address_t ipv4;
  net_address_t ipv6;
  // Set by a leading '*' in the cvar. It selects the zarvo token and lets the master request
  // restarts and broadcasts.
  int32_t authoritative;
  char hostname[MASTER_NAME_CHARS];
  // While set, the next heartbeat must carry a ticket record; without a token to make one, the
  // flag is dropped again.
  int32_t ticketWanted;
  // Challenges are kept per address family, because a ticket is hashed over the challenge
  // belonging to the family the worker connects with.
  char challenge4[CHALLENGE_CHARS];
  char challenge6[CHALLENGE_CHARS];
  // Allows one registration at a time for a master. It is set before the thread starts, survives a
  // reload of the list and is cleared when the results are applied.
  int32_t inProgress;
  // In the microseconds of NowUsec; before this time no TCP registration is started for the
  // master.
  uint64_t backoffUntil;
};

// One registration: everything the worker reads is copied in by the main thread, everything it
// finds out is written here and applied by the main thread after it finished.
struct masterHeartbeatSlot_t {
  net_address_t ipv4;
  net_address_t ipv6;
  // The same message goes out from each suitable local address; between sends just the ticket
  // digits are rewritten in place.
  byte message[HEARTBEAT_MSG_BYTES];
  int32_t messageLength;
  // Claimed and released outside the worker. While it is set the slot belongs to one registration
  // and must not be cleared or reused.
  int32_t busy;
  int32_t authoritative;
  net_address_t local[NET_MAX_LOCAL_ADDRESSES];
  int32_t localCount;
  // The machine's static IPv6 addresses, tried in turn when the IPv6 socket is bound to the
  // unspecified address (the host address list belongs to the main thread, so it is copied).
  net_address_t staticIPv6[NET_MAX_LOCAL_ADDRESSES];
  int32_t staticIPv6Count;
  int32_t developer;  // developer lines and the verbose connect
  int32_t ticketOffset;  // where the ticket's hexadecimal digits go; -1 without a ticket
  char token[SLOT_TOKEN_CHARS];
  char tokenSource[MASTER_NAME_CHARS * 2];
  char hostname[MASTER_NAME_CHARS];
  int32_t port;
  uint64_t startTime;
  // The worker's findings.
  MasterResult result;
  // The worker collects its console lines here instead of printing them itself.
  char log[WORKER_LOG_CHARS];
};

masterServer_t *masterservers;
int masterserverCount;
masterHeartbeatSlot_t options[MAX_HEARTBEAT_SLOTS];
// Scratch buffers of ChooseToken, overwritten on each call. s_resolved holds the outcome, so it
// has to be copied out before the next master is handled; an empty s_resolved means there is no
// token to give.
char s_zarvo[TOKEN_CHARS];
char s_velto[TOKEN_CHARS];
char s_resolved[TOKEN_CHARS];
// The sv_masterservers value the current list was built from. SV_MasterHeartbeat compares against
// it, so a changed value is noticed even if the modified flag is not set.
char s_appliedMasterservers[512];
// First index: which of the two sv_master cvars. Second index: 0 for IPv4, 1 for IPv6.
net_address_t master_adr[2][2];
int lastRestartRequestTime = -RESTART_REQUEST_MIN_MSEC;
bool restartRequestSeen;
cvar_record_t *sv_defaultMaster;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int NowMsec() { return static_cast<int>(Sys_Milliseconds()); }

// A millisecond clock scaled up, so values move in steps of 1000.
uint64_t NowUsec() { return static_cast<uint64_t>(Sys_MillisecondsLong()) * 1000u; }

// The port field is in network byte order, so its bytes are swapped here: a stored 0x2071 becomes
// 0x7120, which is 28960. The IPv4 socket is preferred, then the IPv6 one, then the default port.
int UdpPort() {
  const net_address_t *a = NET_GetDefaultCommunicationSocket(NA_IP);
  if (!a) a = NET_GetDefaultCommunicationSocket(NA_IP6);
  return a ? ((a->port & 0xff) << 8 | a->port >> 8) : PORT_SERVER;
}

// The number of ";"-separated entries that hold something besides blanks.
int CountEntries(const char *value) {
  int count = 0;
  bool content = false;
  for (const char *p = value;; ++p) {
    // The terminating zero counts as a separator too, so the last entry is not lost. "*a; ;b"
    // gives 2, as the middle entry holds just a blank.
    if (*p == ';' || *p == 0) {
      if (content) ++count;
      content = false;
      if (!*p) break;
    } else if (!IsBlank(*p)) {
      content = true;
    }
  }
  return count;
}

bool Resolve(const char *name, net_address_t *out, net_address_type_t family) {
  const int r = NET_StringToAdr(name, out, family);
  if (!r) return false;
  // A result of 2 gets the default master port in network byte order: 20810 is 0x514A and is
  // stored as 0x4A51.
  if (r == 2) out->port = static_cast<uint16_t>((MASTER_PORT & 0xff) << 8 | MASTER_PORT >> 8);
  return true;
}

// Rejects NA_UNRESOLVED along with any other type that is not plain IPv4 or IPv6.
bool Usable(const net_address_t &a) { return a.type == NA_IP || a.type == NA_IP6; }

// Token choice for one master: the token and where it came from. Empty token: none to give.
void ChooseToken(const masterServer_t *m, const char **source) {
  // Becomes true once a prefixed word or one of the two dedicated cvars supplied a token, as
  // opposed to one bare value meant for whichever master asks.
  bool explicitToken = false;
  s_zarvo[0] = 0;
  s_velto[0] = 0;
  const char *auth = SV_CvarString(sv_authtoken);
  if (auth[0]) {
    char copy[512];
    Ar_strncpyz(copy, auth, sizeof(copy));
    bool prefixed = false;
    for (char *p = copy; *p;) {
      while (*p && (IsBlank(*p) || *p == ';' || *p == '|')) ++p;
      char *word = p;
      while (*p && !IsBlank(*p) && *p != ';' && *p != '|') ++p;
      // Words are delimited by pointers and not terminated, so the length has to travel with them.
      const int length = static_cast<int>(p - word);
      struct Prefix {
        const char *text;
        char *target;
      };
      // Prefixes match without regard to case: "Z=abc" matches "z=" with n = 2 and stores "abc" in
      // s_zarvo. A later word for the same target overwrites an earlier one.
      for (const Prefix &f : {Prefix{"zarvo:", s_zarvo}, Prefix{"zarvo=", s_zarvo}, Prefix{"z:", s_zarvo},
                              Prefix{"z=", s_zarvo}, Prefix{"velto:", s_velto}, Prefix{"velto=", s_velto},
                              Prefix{"v:", s_velto}, Prefix{"v=", s_velto}}) {
        const int n = static_cast<int>(std::strlen(f.text));
        if (length >= n && Ar_stricmpn(word, f.text, n) == 0) {
          SV_MasterAuthToken_TrimCopy(word + n, length - n, f.target, TOKEN_CHARS);
          prefixed = explicitToken = true;
          break;
        }
      }
    }
    // Without a prefix the whole value, less its leading blanks, is taken as the token for either
    // kind of master.
    if (!prefixed) {
      const char *bare = auth;
      while (IsBlank(*bare)) ++bare;
      Ar_strncpyz(s_zarvo, bare, TOKEN_CHARS);
      Ar_strncpyz(s_velto, bare, TOKEN_CHARS);
    }
  }
  // The dedicated cvars are read after sv_authtoken, so they win over whatever it supplied.
  if (SV_CvarString(sv_zarvoAuthToken)[0]) {
    Ar_strncpyz(s_zarvo, SV_CvarString(sv_zarvoAuthToken), TOKEN_CHARS);
    explicitToken = true;
  }
  if (SV_CvarString(sv_veltoAuthToken)[0]) {
    Ar_strncpyz(s_velto, SV_CvarString(sv_veltoAuthToken), TOKEN_CHARS);
    explicitToken = true;
  }
  // With several masters configured, a bare token does not say whose it is. The authoritative
  // branch then refuses it and returns a hint as the source, leaving s_resolved empty.
  const bool dual = CountEntries(SV_CvarString(sv_masterservers)) > 1;
  s_resolved[0] = 0;
  *source = "(none)";
  if (m->authoritative) {
    if (!s_zarvo[0]) return;
    if (dual && !explicitToken) {
      *source = "(dual masters: use zarvo:TOKEN;velto:TOKEN in sv_authtoken)";
      return;
    }
    Ar_strncpyz(s_resolved, s_zarvo, TOKEN_CHARS);
    *source = explicitToken ? "sv_authtoken[zarvo]" : "sv_authtoken (bare)";
  } else if (s_velto[0]) {
    Ar_strncpyz(s_resolved, s_velto, TOKEN_CHARS);
    *source = explicitToken ? "sv_authtoken[velto]" : "sv_authtoken (bare)";
  }
}

// Compares without regard to case and skips entries whose name was cleared after a failed lookup.
// The pointer stays valid until the next SV_MasterHeartbeatInit; null means the master left the
// list in the meantime.
masterServer_t *FindMaster(const char *hostname) {
  for (int i = 0; i < masterserverCount; ++i) {
    if (masterservers[i].hostname[0] && Ar_stricmp(masterservers[i].hostname, hostname) == 0) return &masterservers[i];
  }
  return nullptr;
}

void SendTcp(masterHeartbeatSlot_t *slot, const net_address_t *master, const net_address_t *local);

// The worker: one registration from every suitable local address.
void SV_SendHeartbeatThread(void *a0, void *, void *, void *, void *, void *, void *, void *);

// Back on the main thread once the worker finished: its lines, then its findings.
void SV_ApplyHeartbeatResult(void *a0, void *, void *, void *, void *, void *, void *, void *) {
  auto *slot = static_cast<masterHeartbeatSlot_t *>(a0);
  // The text is passed as an argument, not as the format, so a percent sign in it is printed as it
  // is.
  if (slot->log[0]) Com_Printf(CON_CHANNEL_SERVER, "%s", slot->log);
  masterServer_t *m = FindMaster(slot->hostname);
  // If the master is gone, its own state has nowhere to go and null pointers are passed, yet the
  // next heartbeat time, restart and broadcast are still handled. The authoritative flag comes
  // from the slot, as it was when the registration began.
  SV_ApplyMasterResult(&slot->result, m ? &m->ticketWanted : nullptr, m ? m->challenge4 : nullptr,
                       m ? m->challenge6 : nullptr, CHALLENGE_CHARS, m ? &m->backoffUntil : nullptr,
                       slot->authoritative != 0);
  if (m) m->inProgress = 0;
  // Released last: from here on the slot may be cleared and reused for another master.
  slot->busy = 0;
}

// Claims a free slot, builds the complete message in it, copies the addresses and hands the slot
// to a worker. Each early return after the claim must release both slot->busy and m->inProgress,
// because SV_ApplyHeartbeatResult runs only after a worker and would not do it.
void SV_CreateAndSendMasterheartbeatMessage(const char *gameName, masterServer_t *m) {
  if (!Usable(m->ipv4) && !Usable(m->ipv6)) return;
  masterHeartbeatSlot_t *slot = nullptr;
  for (masterHeartbeatSlot_t &s : options) {
    if (!s.busy) {
      slot = &s;
      break;
    }
  }
  // With no free slot, or with a registration to this master still running, the heartbeat is
  // dropped, not queued; the next interval tries again.
  if (!slot || m->inProgress) return;
  const uint64_t now = NowUsec();
  if (now < m->backoffUntil) {
    Com_DPrintf(CON_CHANNEL_SERVER, "Skipping master %s until token backoff expires\n", m->hostname);
    return;
  }
  // Wipes what the previous registration left, including its token and log, so it must come before
  // any field is filled in.
  std::memset(slot, 0, sizeof(*slot));
  slot->busy = 1;
  m->inProgress = 1;
  slot->authoritative = m->authoritative;
  slot->ipv4 = m->ipv4;
  slot->ipv6 = m->ipv6;
  Ar_strncpyz(slot->hostname, m->hostname, sizeof(slot->hostname));
  slot->ticketOffset = -1;
  slot->port = UdpPort();
  // Seeds the result with the current state. The worker reads its challenges from there, and they
  // are copied back unconditionally afterwards, so an answer that brings no new challenge leaves
  // the old one in place.
  SV_MasterResult_Init(&slot->result, m->challenge4, m->challenge6, m->ticketWanted);

  msg_t msg;
  MSG_Init(&msg, slot->message, sizeof(slot->message));
  // Minus one writes four 0xFF bytes, the usual marker of an out-of-band message.
  MSG_WriteLong(&msg, -1);
  char head[64];
  Com_sprintf(head, sizeof(head), "heartbeat %s", gameName);
  MSG_WriteString(&msg, head);
  MSG_WriteShort(&msg, slot->port);
  MSG_WriteLong(&msg, psvs.heartbeatSequence++);
  if (m->ticketWanted) {
    const char *source = "(none)";
    ChooseToken(m, &source);
    Ar_strncpyz(slot->tokenSource, source, sizeof(slot->tokenSource));
    if (!s_resolved[0]) {
      if (m->authoritative) {
        Com_Printf(CON_CHANNEL_SERVER,
                   "Master %s (Zarvo) needs sv_zarvoAuthToken. Do NOT put a Velto token here — Zarvo master only "
                   "accepts Zarvo-issued tokens.\n",
                   m->hostname);
      } else {
        Com_Printf(CON_CHANNEL_SERVER,
                   "Master %s (Velto) needs sv_authtoken with a token from the Velto master site. Do NOT put a Zarvo "
                   "token in sv_authtoken.\n",
                   m->hostname);
      }
      // No thread was started, so the claim is undone here. Dropping ticketWanted makes the next
      // heartbeat go out without a ticket.
      slot->busy = 0;
      m->ticketWanted = 0;
      m->inProgress = 0;
      return;
    }
    Ar_strncpyz(slot->token, s_resolved, sizeof(slot->token));
    // The token itself stays out of the console: only where it came from is shown.
    Com_Printf(CON_CHANNEL_SERVER, "Heartbeat to %s with ticket (%s chall4len=%u)\n", m->hostname, source,
               static_cast<unsigned>(std::strlen(m->challenge4)));
    // Type 4 + prefix 8 + digits 64 + closing zero 1 = 77 bytes.
    MSG_WriteLong(&msg, 4 + TICKET_PREFIX_CHARS + TICKET_HEX_CHARS + 1);
    MSG_WriteLong(&msg, RECORD_TICKET);
    // Holds the first eight characters of the token, filled up with zero bytes if it is shorter;
    // no terminator is added when it is longer.
    char prefix[TICKET_PREFIX_CHARS] = {};
    const size_t prefixLength = std::strlen(slot->token);
    std::memcpy(prefix, slot->token, prefixLength < sizeof(prefix) ? prefixLength : sizeof(prefix));
    MSG_WriteData(&msg, prefix, TICKET_PREFIX_CHARS);
    // The digits depend on the challenge, which depends on the address family the worker picks
    // later. Placeholders of the final size are written now, so filling them in changes no length
    // or offset.
    slot->ticketOffset = msg.curSize;
    for (int i = 0; i < TICKET_HEX_CHARS; ++i) MSG_WriteByte(&msg, 0xFF);
    MSG_WriteByte(&msg, 0);
  } else {
    Com_Printf(CON_CHANNEL_SERVER, "Heartbeat to %s (no ticket yet)\n", m->hostname);
  }
  // Built in a buffer of its own, because the length has to be written in front of the record.
  byte info[A2S_INFO_MSG_BYTES];
  msg_t infoMsg;
  MSG_Init(&infoMsg, info, sizeof(info));
  SVC_SourceEngineQuery_WriteInfo(&infoMsg, "", qtrue);
  MSG_WriteLong(&msg, 4 + infoMsg.curSize);
  MSG_WriteLong(&msg, RECORD_INFO);
  MSG_WriteData(&msg, info, infoMsg.curSize);
  MSG_WriteLong(&msg, 4);
  MSG_WriteLong(&msg, RECORD_END);
  slot->messageLength = msg.curSize;
  // A truncated message is not sent. ticketWanted stays set, so a ticket is tried again next time.
  if (msg.overflowed) {
    slot->busy = 0;
    m->inProgress = 0;
    return;
  }
  int count = 0;
  const net_address_t *local = NET_GetLocalAddressList(&count);
  if (count > NET_MAX_LOCAL_ADDRESSES) count = NET_MAX_LOCAL_ADDRESSES;
  std::memcpy(slot->local, local, sizeof(net_address_t) * static_cast<size_t>(count));
  slot->localCount = count;
  slot->staticIPv6Count = 0;
  net_address_t found;
  // The returned index is where the next search continues, and 0 ends it. The count check keeps
  // the copies inside the slot's array.
  for (int index = NET_GetStaticIPv6Address(&found, 0);
       index && slot->staticIPv6Count < NET_MAX_LOCAL_ADDRESSES; index = NET_GetStaticIPv6Address(&found, index)) {
    if (found.type == NA_TCP6) slot->staticIPv6[slot->staticIPv6Count++] = found;
  }
  slot->developer = Com_IsDeveloper() ? 1 : 0;
  slot->startTime = NowUsec();
  // From a successful start until the callback the slot is the worker's. If the thread cannot be
  // created no callback will come, so the claim is undone on the spot.
  if (!Sys_CreateCallbackThread(SV_SendHeartbeatThread, slot, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr)) {
    slot->busy = 0;
    m->inProgress = 0;
  }
}

void SV_SendHeartbeatThread(void *a0, void *, void *, void *, void *, void *, void *, void *) {
  auto *slot = static_cast<masterHeartbeatSlot_t *>(a0);
  // Connections are made one after another, since they share the message buffer and the result.
  for (int i = 0; i < slot->localCount; ++i) {
    const net_address_t &local = slot->local[i];
    const net_address_t *master = nullptr;
    const char *challenge = nullptr;
    if (local.type == NA_IP && Usable(slot->ipv4) && slot->ipv4.type == NA_IP && local.ip[0] < 224 &&
        (local.ip[0] != 127 || slot->ipv4.ip[0] == 127)) {
      master = &slot->ipv4;
      challenge = slot->result.challenge4;
    } else if (local.type == NA_IP6 && slot->ipv6.type == NA_IP6 && local.ip[0] <= 253) {
      master = &slot->ipv6;
      challenge = slot->result.challenge6;
    }
    if (!master) continue;
    if (slot->developer) {
      char from[NET_ADDRSTRMAXLEN], to[NET_ADDRSTRMAXLEN];
      SV_MasterLogAppend(slot->log, sizeof(slot->log), "Sending master heartbeat from %s to %s\n",
                         NET_AdrToStringMT(&local, from, sizeof(from)), NET_AdrToStringMT(master, to, sizeof(to)));
    }
    // The ticket is the SHA-256 of "token.challenge" as 64 upper-case hexadecimal digits. It is
    // made anew for each local address, because the IPv4 and IPv6 challenges may differ.
    if (slot->ticketOffset >= 0) {
      char text[TOKEN_CHARS + CHALLENGE_CHARS + 2];
      snprintf(text, sizeof(text), "%s.%s", slot->token, challenge);
      char hex[TICKET_HEX_CHARS + 1];
      // Room for the 64 digits and the terminating zero.
      long length = sizeof(hex);
      if (Sec_HashMemory(SEC_HASH_SHA256, text, static_cast<long>(std::strlen(text)), hex, &length, qfalse)) {
        for (int k = 0; k < TICKET_HEX_CHARS; ++k) {
          slot->message[slot->ticketOffset + k] = static_cast<byte>(std::toupper(static_cast<unsigned char>(hex[k])));
        }
      }
    }
    SendTcp(slot, master, &local);
  }
  // The last use of the slot on this thread; once the callback has run, it may already belong to
  // another registration.
  Sys_SetupThreadCallback(SV_ApplyHeartbeatResult, slot, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

int SV_MasterConnectFrom(const masterHeartbeatSlot_t *slot, const net_address_t *remote, const net_address_t *source) {
  return slot->developer ? NET_TcpClientConnectFromAdrToAdr(remote, source)
                         : NET_TcpClientConnectFromAdrToAdrSilent(remote, source);
}

// An IPv6 socket bound to the unspecified address names no source a master could call back: the
// machine's static IPv6 addresses are tried in its place, and the unspecified one only after them.
int SV_MasterConnect(masterHeartbeatSlot_t *slot, const net_address_t *remote, const net_address_t *source) {
  // Looks at the first address byte alone: zero is taken as unspecified.
  if (remote->type == NA_TCP6 && source->ip[0] == 0) {
    for (int i = 0; i < slot->staticIPv6Count; ++i) {
      const int sock = SV_MasterConnectFrom(slot, remote, &slot->staticIPv6[i]);
      if (sock < 0) continue;
      if (slot->developer) {
        char text[NET_ADDRSTRMAXLEN];
        SV_MasterLogAppend(slot->log, sizeof(slot->log), "Cvar net_ip6 is undefined. Announcing address %s!\n",
                           NET_AdrToStringMT(&slot->staticIPv6[i], text, sizeof(text)));
      }
      return sock;
    }
  }
  return SV_MasterConnectFrom(slot, remote, source);
}

void SendTcp(masterHeartbeatSlot_t *slot, const net_address_t *master, const net_address_t *local) {
  net_address_t remote = *master;
  // The lists hold datagram address types, while the TCP functions are given the matching TCP type
  // of the same family.
  remote.type = master->type == NA_IP ? NA_TCP : NA_TCP6;
  net_address_t source = *local;
  source.type = remote.type;
  // Port 0 lets the system pick a free source port; the server's own port travels inside the
  // message.
  source.port = 0;
  const int sock = SV_MasterConnect(slot, &remote, &source);
  if (sock < 0) return;
  // One limit for sending and receiving together. It starts after the connect and anew for each
  // local address, so a worker with several addresses can run longer than 20 seconds.
  const int deadline = NowMsec() + REGISTRATION_DEADLINE_MSEC;
  char error[256];
  int sent = 0;
  bool parsed = false;
  // A send may accept just part of the message, so sent moves on until everything is out.
  // NET_WANT_WRITE means retry after a short sleep; any other non-positive result gives up.
  while (sent < slot->messageLength && NowMsec() < deadline) {
    const int r = NET_TcpSendData(sock, slot->message + sent, slot->messageLength - sent, error, sizeof(error));
    if (r > 0) {
      sent += r;
      continue;
    }
    if (r != NET_WANT_WRITE) break;
    Sys_SleepMSec(WORKER_SLEEP_MSEC);
  }
  // Static storage keeps 16 KB off the thread's stack, and thread_local gives each worker its own
  // copy, as several may be receiving at once.
  static thread_local byte response[RESPONSE_BUFFER_BYTES];
  int received = 0;
  // Entered only if the whole message went out; otherwise parsed stays false and the failure is
  // logged below.
  while (sent == slot->messageLength && NowMsec() < deadline) {
    // A master that stalls must not hold the worker past the deadline.
    pollfd ready{sock, POLLIN, 0};
    // Waits at most 20 ms and then goes back to the deadline check.
    if (poll(&ready, 1, WORKER_SLEEP_MSEC) == 0) continue;
    const int r = NET_TcpClientGetData(sock, response + received, RESPONSE_BUFFER_BYTES - received, error,
                                       sizeof(error));
    if (r > 0) {
      received += r;
      // The answer is collected until the stream ends or the buffer is full. Stopping at a full
      // buffer also avoids a read with no room left.
      if (received < RESPONSE_BUFFER_BYTES) continue;
    } else if (r == NET_WANT_READ) {
      Sys_SleepMSec(WORKER_SLEEP_MSEC);
      continue;
    }
    // Reached on end of stream, a full buffer or an error. An error discards what has arrived
    // unless the buffer is full; fewer than five bytes are not parsed either.
    if ((r == 0 || received == RESPONSE_BUFFER_BYTES) && received >= 5) {
      const bool local6 = master->type == NA_IP6;
      SV_HeartBeatMessageLoop(response, received, slot->hostname, slot->tokenSource, local6, slot->port, NowUsec(),
                              &slot->result);
      parsed = true;
    }
    break;
  }
  if (!parsed) {
    SV_MasterLogAppend(slot->log, sizeof(slot->log), "%s", NowMsec() >= deadline ? "Connection to masterserver timeout\n"
                                                         : "Invalid or empty response from masterserver\n");
  }
  // Moves the parser's lines over and empties its log, so that the next local address does not add
  // them a second time.
  if (slot->result.log[0]) {
    SV_MasterLogAppend(slot->log, sizeof(slot->log), "%s", slot->result.log);
    slot->result.log[0] = 0;
  }
  NET_TcpCloseSocket(sock);
}

void SendUdpHeartbeats(const char *gameName) {
  const int bits = NET_EnabledBits();
  const char *defaultMaster = SV_CvarString(sv_defaultMaster);
  if ((bits & NET_ENABLEV4) && defaultMaster[0]) {
    // Resolved on first use, not at startup. After a failure the type is NA_UNRESOLVED, which
    // fails both this test and the NA_IP test below.
    if (nuvomaster.type == NA_BOT) {
      Com_Printf(CON_CHANNEL_SERVER, "Resolving %s \n", defaultMaster);
      if (Resolve(defaultMaster, &nuvomaster, NA_IP)) {
        const net_address_t *sock = NET_GetDefaultCommunicationSocket(NA_IP);
        // Ties the address to the default IPv4 communication socket.
        if (sock) nuvomaster.sock = sock->sock;
        Com_Printf(CON_CHANNEL_SERVER, "%s resolved to %s\n", defaultMaster, NET_AdrToString(&nuvomaster));
      } else {
        Com_Printf(CON_CHANNEL_SERVER, "Couldn't resolve %s\n", defaultMaster);
        nuvomaster.type = NA_UNRESOLVED;
      }
    }
    if (nuvomaster.type == NA_IP) NET_OutOfBandPrint(NS_SERVER, &nuvomaster, "heartbeat %s\n", gameName);
  }
  for (int i = 0; i < 2; ++i) {
    cvar_record_t *var = sv_master[i];
    const char *name = SV_CvarString(var);
    if (!name[0]) continue;
    // Addresses are kept between heartbeats and looked up again when the cvar changed or neither
    // family has one.
    if (var->modified || (!Usable(master_adr[i][0]) && !Usable(master_adr[i][1]))) {
      var->modified = 0;
      // Clears both families, so an address of the previous name cannot survive when the new name
      // has none in that family.
      std::memset(master_adr[i], 0, sizeof(master_adr[i]));
      struct Family {
        int bit;
        net_address_type_t type;
        const char *label;
      };
      const Family families[2] = {{NET_ENABLEV4, NA_IP, "IPv4"}, {NET_ENABLEV6, NA_IP6, "IPv6"}};
      for (int f = 0; f < 2; ++f) {
        if (!(bits & families[f].bit)) continue;
        Com_Printf(CON_CHANNEL_SERVER, "Resolving %s (%s)\n", name, families[f].label);
        if (Resolve(name, &master_adr[i][f], families[f].type)) {
          Com_Printf(CON_CHANNEL_SERVER, "%s resolved to %s\n", name, NET_AdrToString(&master_adr[i][f]));
        } else {
          Com_Printf(CON_CHANNEL_SERVER, "%s has no %s address.\n", name, families[f].label);
        }
      }
      if (!Usable(master_adr[i][0]) && !Usable(master_adr[i][1])) {
        Com_Printf(CON_CHANNEL_SERVER, "Couldn't resolve address: %s\n", name);
        // Emptying the cvar ends the attempts: the next heartbeat skips the empty name instead of
        // repeating a lookup that may block.
        Cvar_SetString(var, "");
        continue;
      }
    }
    Com_Printf(CON_CHANNEL_SERVER, "Sending heartbeat to %s\n", name);
    for (const net_address_t &a : master_adr[i]) {
      if (Usable(a)) NET_OutOfBandPrint(NS_SERVER, &a, "heartbeat %s\n", gameName);
    }
  }
}

}  // namespace

// Skips leading blanks, then copies up to a blank, ';', '|', a zero or a full destination, and
// returns the number of characters copied. " abc;def" gives "abc" and 3. The source needs no
// terminator within sourceLength. Master host names are cut out with it as well.
int SV_MasterAuthToken_TrimCopy(const char *source, int sourceLength, char *destination, int destinationSize) {
  int i = 0;
  while (i < sourceLength && IsBlank(source[i])) ++i;
  int n = 0;
  for (; i < sourceLength && n < destinationSize - 1; ++i) {
    const char c = source[i];
    if (!c || IsBlank(c) || c == ';' || c == '|') break;
    destination[n++] = c;
  }
  if (destinationSize > 0) destination[n] = 0;
  return n;
}

// Rebuilds the master list from sv_masterservers and carries over the state of masters that stay.
// The lookups are made directly in this call, so a slow name server holds up the caller.
void SV_MasterHeartbeatInit() {
  if (!sv_defaultMaster) {
    sv_defaultMaster = Cvar_RegisterString("sv_defaultMaster", "", 0,
                                           "The default master server reached with the plain UDP heartbeat");
  }
  // Kept until the new list is filled, because tickets, challenges and backoff times are copied
  // from it.
  masterServer_t *old = masterservers;
  const int oldCount = masterserverCount;
  masterservers = nullptr;
  masterserverCount = 0;
  const char *value = SV_CvarString(sv_masterservers);
  char text[4096];
  // A private copy, since the loop below cuts it up by writing zeros over the separators.
  Ar_strncpyz(text, value, sizeof(text));
  // Counted on the copy, so the allocation fits exactly the entries the loop will find.
  const int count = CountEntries(text);
  if (count > 0) {
    masterservers = static_cast<masterServer_t *>(Z_Malloc(static_cast<int>(sizeof(masterServer_t)) * count));
    std::memset(masterservers, 0, sizeof(masterServer_t) * static_cast<size_t>(count));
    int i = 0;
    for (char *entry = text; entry && i < count;) {
      char *end = std::strchr(entry, ';');
      if (end) *end = 0;
      char *p = entry;
      while (IsBlank(*p)) ++p;
      // Advanced before the blank test, so that the continue moves on to the next entry.
      entry = end ? end + 1 : nullptr;
      if (!*p) continue;
      masterServer_t *m = &masterservers[i];
      char word[MASTER_NAME_CHARS];
      SV_MasterAuthToken_TrimCopy(p, static_cast<int>(std::strlen(p)), word, sizeof(word));
      const char *name = word;
      if (*name == '*') {
        m->authoritative = 1;
        ++name;
      }
      Ar_strncpyz(m->hostname, name, sizeof(m->hostname));
      // Matched by name without regard to case. inProgress has to come along too: a worker may
      // still be running for this master, and a second one must not start beside it.
      for (int k = 0; k < oldCount; ++k) {
        if (Ar_stricmp(old[k].hostname, m->hostname) != 0) continue;
        m->ticketWanted = old[k].ticketWanted;
        m->backoffUntil = old[k].backoffUntil;
        m->inProgress = old[k].inProgress;
        std::memcpy(m->challenge4, old[k].challenge4, sizeof(m->challenge4));
        std::memcpy(m->challenge6, old[k].challenge6, sizeof(m->challenge6));
      }
      Com_Printf(CON_CHANNEL_SERVER, "Master%d: %s%s%s\n", i, m->authoritative ? "*" : "", m->hostname,
                 m->ticketWanted ? " [ticket pending]" : "");
      // Names of up to three characters are not looked up; the entry stays in the list with zeroed
      // addresses.
      if (std::strlen(m->hostname) > 3) {
        Com_Printf(CON_CHANNEL_SERVER, "Resolving %s \n", m->hostname);
        if (Resolve(m->hostname, &m->ipv4, NA_IP)) {
          Com_Printf(CON_CHANNEL_SERVER, "%s resolved to %s\n", m->hostname, NET_AdrToString(&m->ipv4));
        } else {
          Com_Printf(CON_CHANNEL_SERVER, "Couldn't resolve(IPv4) %s\n", m->hostname);
          m->ipv4.type = NA_UNRESOLVED;
        }
        if (Resolve(m->hostname, &m->ipv6, NA_IP6)) {
          Com_Printf(CON_CHANNEL_SERVER, "%s resolved to %s\n", m->hostname, NET_AdrToString(&m->ipv6));
        } else {
          Com_Printf(CON_CHANNEL_SERVER, "Couldn't resolve(IPv6) %s\n", m->hostname);
          m->ipv6.type = NA_UNRESOLVED;
        }
        // One family is enough. With neither, the entry is wiped but keeps its place, and without
        // a name or address it is passed over from then on. inProgress is put back, as a worker
        // may still be running.
        if (!Usable(m->ipv4) && !Usable(m->ipv6)) {
          Com_PrintError(CON_CHANNEL_SERVER, "Couldn't resolve masterserver %s\n", m->hostname);
          const int inProgress = m->inProgress;
          std::memset(m, 0, sizeof(*m));
          m->inProgress = inProgress;
        }
      }
      ++i;
    }
    masterserverCount = i;
  }
  if (old) Z_Free(old);
  Ar_strncpyz(s_appliedMasterservers, value, sizeof(s_appliedMasterservers));
  if (sv_masterservers) sv_masterservers->modified = 0;
  if (count > 0) Com_Printf(CON_CHANNEL_SERVER, "Master list ready: %d server(s)\n", masterserverCount);
}

void SV_MasterHeartbeat(const char *gameName) {
  // Only a dedicated server with the value 2 announces itself to masters.
  if (!com_dedicated || com_dedicated->current.integer != 2) return;
  if (!(NET_EnabledBits() & (NET_ENABLEV4 | NET_ENABLEV6))) return;
  const uint64_t now = static_cast<uint64_t>(com_uFrameTime);
  // A changed list is sent to at once, without waiting for the timer.
  if ((sv_masterservers && sv_masterservers->modified) ||
      Ar_stricmp(SV_CvarString(sv_masterservers), s_appliedMasterservers) != 0) {
    Com_Printf(CON_CHANNEL_SERVER, "sv_masterservers changed ('%s') — reloading master list\n",
               SV_CvarString(sv_masterservers));
    SV_MasterHeartbeatInit();
  } else if (now < svs.nextHeartbeatTime) {
    return;
  }
  // Set before sending, so the times that workers bring back later can replace it. The additions
  // spread servers out: at now = 1,002,000,000 and port 28961 the wait is 180 s + 2 s (now modulo
  // 5 s) + 4 s (port & 7 = 1) = 186 s.
  svs.nextHeartbeatTime = now + HEARTBEAT_INTERVAL_USEC + now % (5 * USEC) + static_cast<uint64_t>(UdpPort() & 7) * 4 * USEC;
  for (int i = 0; i < masterserverCount; ++i) SV_CreateAndSendMasterheartbeatMessage(gameName, &masterservers[i]);
  SendUdpHeartbeats(gameName);
}

// Sends the classic "flatline" twice, since a single datagram can get lost. The timer is zeroed
// before each call because SV_MasterHeartbeat sets it forward again.
void SV_MasterShutdown() {
  svs.nextHeartbeatTime = 0;
  SV_MasterHeartbeat("flatline");
  svs.nextHeartbeatTime = 0;
  SV_MasterHeartbeat("flatline");
}

// Sends nothing itself; it makes the heartbeat due at the next SV_MasterHeartbeat call. A master's
// backoff still applies.
void SV_Heartbeat_f() { svs.nextHeartbeatTime = 0; }

// ---- applying a worker's findings (main thread) ------------------------------------------------

void SV_ApplyMasterResult(const MasterResult *r, int32_t *ticketWanted, char *challenge4, char *challenge6,
                          int challengeSize, uint64_t *backoffUntil, bool authoritative) {
  // Changed only if the answer said something about tickets, so a failed connection leaves the
  // request standing.
  if (ticketWanted && r->ticketWantedSet) *ticketWanted = r->ticketWanted;
  if (challenge4) Ar_strncpyz(challenge4, r->challenge4, challengeSize);
  if (challenge6) Ar_strncpyz(challenge6, r->challenge6, challengeSize);
  // Zero means no backoff was given, and an earlier one stays in force.
  if (backoffUntil && r->backoffUntil) *backoffUntil = r->backoffUntil;
  if (r->nextHeartbeatSet) {
    // With nextHeartbeatAtLeast the time can only move later: a request for 200 s raises 186 s to
    // 200 s but leaves 250 s alone. Otherwise the time is replaced, earlier or later.
    if (r->nextHeartbeatAtLeast) {
      if (svs.nextHeartbeatTime < r->nextHeartbeat) svs.nextHeartbeatTime = r->nextHeartbeat;
    } else {
      svs.nextHeartbeatTime = r->nextHeartbeat;
    }
  }
  // Two requests count as too close if they lie less than 300000 ms apart: after one at 100000,
  // one at 250000 is refused. If svs.time has fallen below the last request, the clock began anew
  // and the request is accepted. restartRequestSeen lets the first one through whatever the time
  // is.
  if (r->restart[0]) {
    if (!authoritative) {
      Com_Printf(CON_CHANNEL_SERVER,
                 "Received restart message from masterserver which is not authoritative. Ignoring\n");
    } else if (restartRequestSeen && svs.time - lastRestartRequestTime < RESTART_REQUEST_MIN_MSEC &&
               svs.time >= lastRestartRequestTime) {
      Com_Printf(CON_CHANNEL_SERVER, "Received restart message again within five minutes. Ignoring\n");
    } else {
      restartRequestSeen = true;
      lastRestartRequestTime = svs.time;
      Ar_strncpyz(svs.restartMessage, r->restart, sizeof(svs.restartMessage));
      Com_Printf(CON_CHANNEL_SERVER, "Received restart message: %s\n", r->restart);
      // Bots do not count. With no human player active the map restarts right away; otherwise only
      // the stored restart message remains.
      bool active = false;
      for (int i = 0; i < SV_ClientSlotCount(); ++i) {
        if (svs.clients[i].state == CS_ACTIVE && !SV_IsBotClient(&svs.clients[i])) active = true;
      }
      if (!active) Cbuf_AddText("map_restart;\n");
    }
  }
  if (r->broadcast[0]) {
    if (!authoritative) {
      Com_Printf(CON_CHANNEL_SERVER,
                 "Received broadcast message from masterserver which is not authoritative. Ignoring\n");
    } else {
      // A null client addresses everyone on the server.
      SV_SendServerCommand(nullptr, "h \"^5Broadcast^7: %s\"\n", r->broadcast);
    }
  }
}
