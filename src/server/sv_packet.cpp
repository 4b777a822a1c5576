// Every datagram for the server enters here: out-of-band commands go to their handlers by first
// word, update-backend packets to the proxy, and client packets through the net channel to the
// message reader. The leaky-bucket limits that guard the costly replies live here too; the replies
// themselves are in sv_query.cpp and sv_a2s.cpp.
#include "server/sv_packet.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "net/net_reliabletransport.h"
#include "net/netchan.h"
#include "server/server_local.h"
#include "server/sv_netchan.h"
#include "server/sv_rcon.h"

querylimit_t querylimit;

namespace {

constexpr int OOB_LINE_CHARS = 8192;       // an out-of-band command line is read up to this size
constexpr int OOB_ERROR_TEXT_CHARS = 256;  // the text of a peer's "error" packet
constexpr int OOB_MARKER = -1;
constexpr int UPDATE_PROXY_MARKER = -2;
constexpr int RELIABLE_TRANSPORT_MARKER = -16;
constexpr int MIN_PACKET_BYTES = 4;        // anything shorter cannot even hold the first long
// "Out of range reliableAcknowledge": the client acknowledges a command the ring no longer holds.
constexpr unsigned int RELIABLE_ACK_WINDOW = MAX_RELIABLE_COMMANDS - 1;
constexpr int SOURCE_ENGINE_QUERY_CHARS = 20;  // "TSource Engine Query" without its terminator
constexpr int SOURCE_ENGINE_KEYWORDS_ARG = 3;  // "TSource" "Engine" "Query" <keywords>

// Hash of a bucket's address: a weighted byte sum folded onto the chain count.
constexpr int HASH_WEIGHT_BASE = 119;

// Lines of peer text: each sender may print this many at once, then one more per period; all
// senders together have a larger bucket, so a spread of spoofed sources cannot flood either.
constexpr int REMOTE_PRINT_BURST = 4;
constexpr int REMOTE_PRINT_PERIOD = 500000;
constexpr int REMOTE_PRINT_GLOBAL_BURST = 20;
constexpr int REMOTE_PRINT_GLOBAL_PERIOD = 100000;
constexpr int REMOTE_PRINT_BUCKETS = 512;
constexpr int REMOTE_PRINT_HASH_SIZE = 256;
constexpr int REMOTE_PRINT_CHARS = 2048;  // escaped peer text shown in one line

// The limiter of peer text printing: a small pool of its own that is always on, so it works with
// sv_queryIgnoreMegs 0 and for LAN senders too.
leakyBucket_t remotePrintBuckets[REMOTE_PRINT_BUCKETS];
leakyBucket_t *remotePrintHashes[REMOTE_PRINT_HASH_SIZE];
querylimit_t remotePrintLimit = {REMOTE_PRINT_BUCKETS, REMOTE_PRINT_HASH_SIZE, remotePrintBuckets,
                                 remotePrintHashes,    QUERY_LIMIT_ON,         {},
                                 {},                   {},                     {}};
leakyBucket_t remotePrintGlobalBucket;

int AddressBytes(int type) {
  if (type == NA_IP) return 4;
  if (type == NA_IP6) return 16;
  return 0;
}

int BucketKey(const net_address_t *from, int hashSize) {
  int32_t h = 0;
  const int n = AddressBytes(from->type);
  for (int i = 0; i < n; ++i) h += (HASH_WEIGHT_BASE + i) * from->ip[i];
  const int32_t seed = static_cast<int32_t>(psvs.queryHashSeed);
  return (h ^ seed ^ (h >> 10) ^ (h >> 20)) & (hashSize - 1);
}

int32_t LowDifference(int64_t now, int64_t then) {
  return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(then));
}

void UnlinkBucket(querylimit_t *ql, leakyBucket_t *b) {
  if (b->prev) {
    b->prev->next = b->next;
  } else {
    ql->bucketHashes[b->hash] = b->next;
  }
  if (b->next) b->next->prev = b->prev;
  memset(b, 0, sizeof(*b));
}

// The sender's bucket in ql (found, or taken from the pool after reclaiming expired ones), then
// the bucket test. No free bucket: refused.
int RateLimitAddressIn(querylimit_t *ql, const net_address_t *from, int burst, int period) {
  // A bot-type sender (a packet a plugin injected) has no address to own a bucket by, and type 0
  // marks a bucket free: one taken for it would be handed out again while still linked into its
  // chain, and could end up linked to itself. Such senders are inside the process; only the
  // global buckets apply to them.
  if (from->type == NA_BOT) return 0;
  const int n = AddressBytes(from->type);
  const int key = BucketKey(from, ql->hashSize);
  for (leakyBucket_t *b = ql->bucketHashes[key]; b; b = b->next) {
    if (b->type == from->type && memcmp(b->adr, from->ip, n) == 0) return SVC_RateLimit(b, burst, period);
  }
  const int64_t now = com_uFrameTime;
  const int64_t maxAge = static_cast<int64_t>(burst) * period;
  for (int i = 0; i < ql->maxBuckets; ++i) {
    leakyBucket_t *b = &ql->buckets[i];
    if (b->type != 0 && b->lastTime != 0) {
      const int32_t age = LowDifference(now, b->lastTime);
      if (age > maxAge || age < 0) UnlinkBucket(ql, b);
    }
    if (b->type != 0) continue;
    b->type = static_cast<uint8_t>(from->type);
    memset(b->adr, 0, sizeof(b->adr));
    memcpy(b->adr, from->ip, n);
    b->lastTime = now;
    b->burst = 0;
    b->hash = key;
    b->prev = nullptr;
    b->next = ql->bucketHashes[key];
    if (b->next) b->next->prev = b;
    ql->bucketHashes[key] = b;
    return SVC_RateLimit(b, burst, period);
  }
  return 1;
}

// Ends the server tokenization however the handler leaves (a drop error unwinds through here).
struct ServerTokenization {
  explicit ServerTokenization(const char *line) { SV_Cmd_TokenizeString(line); }
  ~ServerTokenization() { SV_Cmd_EndTokenizedString(); }
  ServerTokenization(const ServerTokenization &) = delete;
  ServerTokenization &operator=(const ServerTokenization &) = delete;
};

// The out-of-band commands, by first word. Words compare ignoring case unless exactCase is set.
struct oobCommand_t {
  const char *name;
  arboolean exactCase;
  void (*handler)(net_address_t *from, msg_t *msg);
};

void HandleStatus(net_address_t *from, msg_t *) { SVC_Status(from); }
void HandleInfo(net_address_t *from, msg_t *) { SVC_Info(from); }
void HandleConnect(net_address_t *from, msg_t *) { SV_DirectConnect(from); }
void HandleChallenge(net_address_t *from, msg_t *) { SV_GetChallenge(from); }
void HandleUpdBadChallenge(net_address_t *from, msg_t *) { SV_UpdateProxyUpdateBadChallenge(from); }
void HandleUpdChallengeResponse(net_address_t *from, msg_t *) { SV_UpdateProxyChallengeResponse(from); }
void HandleUpdConnectResponse(net_address_t *from, msg_t *) { SV_UpdateProxyConnectResponse(from); }
void HandleIgnored(net_address_t *, msg_t *) {}

const oobCommand_t oobCommands[] = {
    {"getstatus", qfalse, HandleStatus},
    {"getinfo", qfalse, HandleInfo},
    {"rcon", qfalse, SVC_RemoteCommand},
    {"connect", qfalse, HandleConnect},
    {"stats", qfalse, SV_ReceiveStats},
    {"getchallenge", qfalse, HandleChallenge},
    {"updbadchallenge", qfalse, HandleUpdBadChallenge},
    {"updchallengeResponse", qfalse, HandleUpdChallengeResponse},
    {"updconnectResponse", qfalse, HandleUpdConnectResponse},
    {"HostMigrationPacket", qfalse, HandleIgnored},
    {"v", qtrue, SV_VoicePacket},
};

// ---- plain browser queries --------------------------------------------------------------------

// The longest plain query line read here; longer ones (padding, say) go to the general reader.
constexpr int QUICK_QUERY_LINE_CHARS = 256;

// The byte classes of a plain query line, one table look-up a byte.
enum : uint8_t {
  QUICK_ENDS = 1,      // a terminator or a newline: the line reader ends the line there
  QUICK_SEPARATES = 2, // the tokenizer's separators within a line: every other byte up to the blank
  QUICK_PLAIN = 4,     // a challenge's plain characters: kept as they are by the tokenizer ('%' is
                       // changed by the line reader; quotes and '/' start quoted words and
                       // comments) and taken by an info string
};

constexpr std::array<uint8_t, 256> QuickClasses() {
  std::array<uint8_t, 256> c{};
  c[0] = c['\n'] = QUICK_ENDS;
  for (int b = 1; b <= ' '; ++b) {
    if (b != '\n') c[b] = QUICK_SEPARATES;
  }
  for (int b = ' ' + 1; b < 0x7f; ++b) {
    if (b != '"' && b != '/' && b != '%' && b != '\\' && b != ';') c[b] = QUICK_PLAIN;
  }
  return c;
}
constexpr std::array<uint8_t, 256> quickClasses = QuickClasses();

// The first position from at on (below length) whose byte is not of the class.
int SkipClass(const byte *raw, int at, int length, uint8_t cls) {
  while (at < length && (quickClasses[raw[at]] & cls)) ++at;
  return at;
}

// Whether the chars (4 or more) bytes at raw are word (lower case) in any case, four bytes a step
// (the last step overlaps the one before). Only a letter and its capital give a lower-case letter
// with the 0x20 bit set.
bool SameWordAnyCase(const byte *raw, const char *word, int chars) {
  constexpr uint32_t LOWER = 0x20202020u;
  uint32_t differ = 0;
  for (int at = 0;; at += 4) {
    if (at > chars - 4) at = chars - 4;
    uint32_t got;
    uint32_t want;
    memcpy(&got, raw + at, sizeof(got));
    memcpy(&want, word + at, sizeof(want));
    differ |= (got | LOWER) ^ want;
    if (at == chars - 4) return differ == 0;
  }
}

// The first word when it is one of the two; *end is where it stops.
quickQueryKind_t QuickQueryWord(const byte *raw, int at, int length, int *end) {
  constexpr int INFO_CHARS = 7;    // "getinfo"
  constexpr int STATUS_CHARS = 9;  // "getstatus"
  quickQueryKind_t kind = QUICK_QUERY_NONE;
  int chars = 0;
  if (length - at >= INFO_CHARS && SameWordAnyCase(raw + at, "getinfo", INFO_CHARS)) {
    kind = QUICK_QUERY_INFO;
    chars = INFO_CHARS;
  } else if (length - at >= STATUS_CHARS && SameWordAnyCase(raw + at, "getstatus", STATUS_CHARS)) {
    kind = QUICK_QUERY_STATUS;
    chars = STATUS_CHARS;
  } else {
    return QUICK_QUERY_NONE;
  }
  const int next = at + chars;
  // The word must end there: a longer word is another command.
  if (next < length && !(quickClasses[raw[next]] & (QUICK_ENDS | QUICK_SEPARATES))) return QUICK_QUERY_NONE;
  *end = next;
  return kind;
}

}  // namespace

quickQueryKind_t SV_ReadQuickQuery(const byte *raw, int length, quickQuery_t *query) {
  query->challengeLength = 0;
  query->challenge[0] = 0;
  if (length > QUICK_QUERY_LINE_CHARS) length = QUICK_QUERY_LINE_CHARS;  // a longer line is refused below
  if (length >= SOURCE_ENGINE_QUERY_CHARS && raw[0] == 'T' &&
      memcmp(raw, "TSource Engine Query", SOURCE_ENGINE_QUERY_CHARS) == 0) {
    return length == SOURCE_ENGINE_QUERY_CHARS || (quickClasses[raw[SOURCE_ENGINE_QUERY_CHARS]] & QUICK_ENDS)
               ? QUICK_QUERY_SOURCE_INFO
               : QUICK_QUERY_NONE;
  }
  int at = SkipClass(raw, 0, length, QUICK_SEPARATES);
  const quickQueryKind_t kind = QuickQueryWord(raw, at, length, &at);
  if (kind == QUICK_QUERY_NONE) return kind;
  at = SkipClass(raw, at, length, QUICK_SEPARATES);
  const int start = at;
  at = SkipClass(raw, at, length, QUICK_PLAIN);
  const int chars = at - start;
  if (chars > QUERY_CHALLENGE_MAX_CHARS) return QUICK_QUERY_NONE;
  at = SkipClass(raw, at, length, QUICK_SEPARATES);
  // Only the line's end may follow: anything else (a third word, a quote, ...) and a line cut at
  // the limit are read by the general path.
  if (at >= QUICK_QUERY_LINE_CHARS || (at < length && !(quickClasses[raw[at]] & QUICK_ENDS))) return QUICK_QUERY_NONE;
  memcpy(query->challenge, raw + start, static_cast<size_t>(chars));
  query->challenge[chars] = 0;
  query->challengeLength = chars;
  return kind;
}

// ---- query limiter ---------------------------------------------------------------------------

int SVC_RateLimit(leakyBucket_t *bucket, int burst, int period) {
  if (!bucket || period <= 0) return 1;
  const int64_t now = com_uFrameTime;
  const int32_t interval = LowDifference(now, bucket->lastTime);
  // A negative interval means the low 32 bits of the clock wrapped since the bucket was drained
  // (more than half a wrap ago): it has long expired. Draining by a negative count would instead
  // overflow the 8-bit count.
  if (interval >= 0 && interval < period && bucket->burst >= 0) {
    // Within one period nothing drains (the common case in a burst): the same, without dividing.
    bucket->lastTime = now - interval;
  } else if (const int32_t expired = interval >= 0 ? interval / period : 0; interval >= 0 && bucket->burst >= expired) {
    bucket->burst = static_cast<int8_t>(bucket->burst - expired);
    bucket->lastTime = now - interval % period;
  } else {
    bucket->burst = 0;
    bucket->lastTime = now;
  }
  if (bucket->burst < burst) {
    bucket->burst = static_cast<int8_t>(bucket->burst + 1);
    return 0;
  }
  return 1;
}

int SVC_RateLimitAddress(const net_address_t *from, int burst, int period) {
  if (Sys_IsLANAddress(from)) return 0;
  if (querylimit.mode == QUERY_LIMIT_OFF) return 0;
  if (querylimit.mode != QUERY_LIMIT_ON || !querylimit.buckets) return 1;
  return RateLimitAddressIn(&querylimit, from, burst, period);
}

int SVC_QueryIgnorePeriod() {
  constexpr int USEC_PER_MSEC = 1000;
  return SV_CvarInt(sv_queryIgnoreTime) * USEC_PER_MSEC;
}

void SV_ShutdownQueryLimit() {
  free(querylimit.buckets);
  memset(&querylimit, 0, sizeof(querylimit));
}

void SV_InitQueryLimit() {
  SV_ShutdownQueryLimit();
  const int megs = SV_CvarInt(sv_queryIgnoreMegs);
  if (megs > 0) {
    querylimit.maxBuckets = static_cast<int32_t>(static_cast<int64_t>(megs) * QUERY_MEGABYTE /
                                                 static_cast<int64_t>(sizeof(leakyBucket_t)));
    querylimit.hashSize = QUERY_HASH_SIZE;
    // The chain heads follow the pool, aligned for pointers.
    size_t poolBytes = static_cast<size_t>(querylimit.maxBuckets) * sizeof(leakyBucket_t);
    poolBytes = (poolBytes + alignof(leakyBucket_t *) - 1) & ~(alignof(leakyBucket_t *) - 1);
    const size_t bytes = poolBytes + QUERY_HASH_SIZE * sizeof(leakyBucket_t *);
    void *block = calloc(1, bytes);
    if (!block) {
      Com_PrintError(CON_CHANNEL_SERVER, "QUERY LIMIT: System is out of memory. All queries are disabled\n");
      querylimit.mode = QUERY_LIMIT_OUT_OF_MEMORY;
    } else {
      querylimit.buckets = static_cast<leakyBucket_t *>(block);
      querylimit.bucketHashes = reinterpret_cast<leakyBucket_t **>(static_cast<byte *>(block) + poolBytes);
      Com_Printf(CON_CHANNEL_SERVER, "QUERY LIMIT: Querylimiting is enabled\n");
      querylimit.mode = QUERY_LIMIT_ON;
    }
  } else {
    querylimit.hashSize = QUERY_HASH_SIZE;
    Com_Printf(CON_CHANNEL_SERVER, "QUERY LIMIT: Querylimiting is disabled\n");
    querylimit.mode = QUERY_LIMIT_OFF;
  }
  sv_a2sAppId = Cvar_RegisterInt("sv_a2sAppId", A2S_DEFAULT_APP_ID, 0, 65535, CVAR_ARCHIVE,
                                 "Application id under which Source-engine server browsers list the game");
}

// ---- text from peers -------------------------------------------------------------------------

char *SV_EscapeRemoteText(char *out, int size, const char *in) {
  static const char hex[] = "0123456789abcdef";
  constexpr unsigned char FIRST_PRINTABLE = 0x20;
  constexpr unsigned char DEL = 0x7f;
  constexpr int ESCAPE_CHARS = 4;  // "\xNN"
  if (!out || size <= 0) return out;
  int o = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(in ? in : ""); *p; ++p) {
    const unsigned char c = *p;
    if (c < FIRST_PRINTABLE || c == DEL || c == '\\') {
      if (o + ESCAPE_CHARS >= size) break;
      out[o++] = '\\';
      out[o++] = 'x';
      out[o++] = hex[c >> 4];
      out[o++] = hex[c & 15];
    } else {
      if (o + 1 >= size) break;
      out[o++] = static_cast<char>(c);
    }
  }
  out[o] = 0;
  return out;
}

arboolean SV_AllowRemotePrint(const net_address_t *from) {
  if (RateLimitAddressIn(&remotePrintLimit, from, REMOTE_PRINT_BURST, REMOTE_PRINT_PERIOD)) return qfalse;
  return SVC_RateLimit(&remotePrintGlobalBucket, REMOTE_PRINT_GLOBAL_BURST, REMOTE_PRINT_GLOBAL_PERIOD) ? qfalse
                                                                                                        : qtrue;
}

// ---- packet entry ----------------------------------------------------------------------------

client_s *SV_ReadPackets(const net_address_t *from, unsigned short qport) {
  const int slots = SV_ClientSlotCount();
  for (int i = 0; i < slots; ++i) {
    client_s *cl = &svs.clients[i];
    if (cl->state == CS_FREE) continue;
    if (cl->netchan.remoteAddress.type != from->type) continue;
    if (!NET_CompareBaseAdr(from, &cl->netchan.remoteAddress)) continue;
    if (cl->netchan.qport != qport) continue;
    return cl;
  }
  return nullptr;
}

namespace {

// Server browsers ask far more often than anything else comes: their plain requests skip the line
// reader, the tokenizer and the command table. A developer server prints every line, so it reads
// them all in full. True when the request was one of them (and answered).
bool AnswerPlainQuery(net_address_t *from, const msg_t *msg) {
  if (msg->splitData || msg->curSize < MIN_PACKET_BYTES || Com_IsDeveloper()) return false;
  static quickQuery_t query;
  switch (SV_ReadQuickQuery(msg->data + MIN_PACKET_BYTES, msg->curSize - MIN_PACKET_BYTES, &query)) {
    case QUICK_QUERY_INFO:
      SVC_InfoWithChallenge(from, query.challenge, query.challengeLength);
      return true;
    case QUICK_QUERY_STATUS:
      SVC_StatusWithChallenge(from, query.challenge, query.challengeLength);
      return true;
    case QUICK_QUERY_SOURCE_INFO:
      SVC_SourceEngineQuery_Info(from, "");
      return true;
    case QUICK_QUERY_NONE:
      break;
  }
  return false;
}

// Every other out-of-band line: read, tokenized and looked up.
void ConnectionlessLine(net_address_t *from, msg_t *msg) {
  static char line[OOB_LINE_CHARS];
  MSG_BeginReading(msg);
  MSG_ReadLong(msg);
  MSG_ReadStringLine(msg, line, sizeof(line));
  ServerTokenization tokens(line);

  static char shown[REMOTE_PRINT_CHARS];
  if (Com_IsDeveloper() && SV_AllowRemotePrint(from)) {
    static char secretFree[OOB_LINE_CHARS];  // an rcon line without its password
    const char *showable = SV_RconSecretFreeLine(line, secretFree, sizeof(secretFree));
    Com_DPrintf(CON_CHANNEL_SERVER, "SV packet %s: %s\n", NET_AdrToString(from),
                SV_EscapeRemoteText(shown, sizeof(shown), showable));
  }

  // The Source-engine info request first: its first word, "TSource", is none of the commands.
  const byte *raw = msg->data + MIN_PACKET_BYTES;
  const int rawLength = msg->curSize - MIN_PACKET_BYTES;
  if (rawLength >= SOURCE_ENGINE_QUERY_CHARS && memcmp(raw, "TSource Engine Query", SOURCE_ENGINE_QUERY_CHARS) == 0) {
    SVC_SourceEngineQuery_Info(from, SV_Cmd_Argv(SOURCE_ENGINE_KEYWORDS_ARG));
    return;
  }
  const char *c = SV_Cmd_Argv(0);
  for (const oobCommand_t &cmd : oobCommands) {
    const bool match = cmd.exactCase ? strcmp(c, cmd.name) == 0 : Ar_stricmp(c, cmd.name) == 0;
    if (match) {
      cmd.handler(from, msg);
      return;
    }
  }
  if (rawLength >= 1) {
    switch (raw[0]) {
      case 'V':
        SVC_SourceEngineQuery_Rules(from, msg);
        return;
      case 'U':
        SVC_SourceEngineQuery_Player(from, msg);
        return;
      case 'W':
        SVC_SourceEngineQuery_Challenge(from);
        return;
      default:
        break;
    }
  }

  if (Ar_stricmp(c, "error") == 0) {
    char text[OOB_ERROR_TEXT_CHARS];
    MSG_ReadString(msg, text, sizeof(text));
    if (SV_AllowRemotePrint(from)) {
      Com_Printf(CON_CHANNEL_SERVER, "Error: %s\n", SV_EscapeRemoteText(shown, sizeof(shown), text));
    }
    return;
  }
  if (Com_IsDeveloper() && SV_AllowRemotePrint(from)) {
    Com_DPrintf(CON_CHANNEL_SERVER, "bad connectionless packet from %s\n", NET_AdrToString(from));
  }
}

// Whether the datagram starts with the out-of-band marker, read as the message reader reads it.
bool StartsOutOfBand(const msg_t *msg) {
  int32_t marker;
  memcpy(&marker, msg->data, sizeof(marker));
  return marker == OOB_MARKER;
}

}  // namespace

void SV_ConnectionlessPacket(net_address_t *from, msg_t *msg) {
  if (AnswerPlainQuery(from, msg)) return;
  ConnectionlessLine(from, msg);
}

void SV_PacketEvent(net_address_t *from, msg_t *msg) {
  if (!com_sv_running || !com_sv_running->current.enabled) return;
  if (msg->curSize < MIN_PACKET_BYTES) return;
  if (!msg->splitData && StartsOutOfBand(msg) && AnswerPlainQuery(from, msg)) return;

  MSG_BeginReading(msg);
  const int marker = MSG_ReadLong(msg);
  if (marker == OOB_MARKER) {
    ConnectionlessLine(from, msg);
    return;
  }
  if (marker == UPDATE_PROXY_MARKER) {
    // Only the configured backend may speak for proxied clients; anyone else is dropped unread.
    if (SV_IsUpdateBackendAddress(from)) SV_ReceiveFromUpdateProxy(msg);
    return;
  }

  const unsigned short qport = static_cast<unsigned short>(MSG_ReadShort(msg));
  client_s *cl = SV_ReadPackets(from, qport);
  if (!cl) {
    // The sender may be forged: limited like the query replies, so the server reflects no flood.
    if (!SVC_RateLimitAddress(from, QUERY_STRAY_BURST, SVC_QueryIgnorePeriod()) &&
        !SVC_RateLimit(&querylimit.strayLeakyBucket, QUERY_STRAY_GLOBAL_BURST, QUERY_STRAY_GLOBAL_PERIOD)) {
      NET_OutOfBandPrint(NS_SERVER, from, "disconnect");
    }
    return;
  }
  if (marker == RELIABLE_TRANSPORT_MARKER) {
    ReliableMessagesReceiveNextFragment(cl->reliableTransport, msg);
    return;
  }
  if (cl->needsUpdateProxy && cl->updateProxyReady) {
    cl->lastPacketTime = svs.time;
    SV_PassToUpdateProxy(msg, cl);
    return;
  }

  if (!Netchan_Process(&cl->netchan, msg)) return;

  char name[REMOTE_PRINT_CHARS];
  cl->ackedServerId = MSG_ReadLong(msg);
  const int messageAcknowledge = MSG_ReadLong(msg);
  if (messageAcknowledge < 0) {
    if (SV_AllowRemotePrint(from)) {
      Com_Printf(CON_CHANNEL_SERVER, "Invalid reliableAcknowledge message from %s - reliableAcknowledge is %i\n",
                 SV_EscapeRemoteText(name, sizeof(name), cl->name), cl->serverCommandAcknowledge);
    }
    return;
  }
  cl->messageAcknowledge = messageAcknowledge;
  cl->serverCommandAcknowledge = MSG_ReadLong(msg);
  // In unsigned arithmetic: the acknowledgement is the peer's number, any 32-bit value.
  if (static_cast<unsigned int>(cl->serverCommandSequence) - static_cast<unsigned int>(cl->serverCommandAcknowledge) >
      RELIABLE_ACK_WINDOW) {
    if (SV_AllowRemotePrint(from)) {
      Com_Printf(CON_CHANNEL_SERVER,
                 "Out of range reliableAcknowledge message from %s - reliableSequence is %i, reliableAcknowledge is "
                 "%i\n",
                 SV_EscapeRemoteText(name, sizeof(name), cl->name), cl->serverCommandSequence,
                 cl->serverCommandAcknowledge);
    }
    cl->serverCommandAcknowledge = cl->serverCommandSequence;
    return;
  }
  const int configDataAcknowledge = MSG_ReadLong(msg);
  if (configDataAcknowledge > cl->configDataAcknowledge) cl->configDataAcknowledge = configDataAcknowledge;

  if (msg->readCount < msg->curSize) {
    SV_Netchan_Decode(cl, msg->data + msg->readCount, msg->curSize - msg->readCount);
  }
  if (cl->state == CS_ZOMBIE) return;
  // The client moved behind a translating router: its port follows only a packet that passed the
  // channel's sequence check, so a spoofed datagram with a guessed qport cannot redirect the slot.
  if (cl->netchan.remoteAddress.port != from->port) {
    cl->netchan.remoteAddress.port = from->port;
    if (cl->reliableTransport) cl->reliableTransport->remoteAddress.port = from->port;
  }
  cl->lastPacketTime = svs.time;
  SV_ExecuteClientMessage(cl, msg);
}
