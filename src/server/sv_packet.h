// Packet entry of the server (SV_PacketEvent), the out-of-band command table, the query rate
// limiter, and the query replies built on it: getinfo/getstatus and the Source-engine (A2S) queries.
// Main thread only: everything here is reached from inside the network wait of the server frame.
#pragma once

#include <cstdint>

#include "core/q_shared.h"
#include "net/msg.h"
#include "net/net_address.h"

struct client_s;
struct cvar_record_t;

// ---- query limiter ---------------------------------------------------------------------------

#pragma pack(push, 1)
// One leaky bucket. Packed: the pool is sized at 38 bytes a bucket (sv_queryIgnoreMegs megabytes
// hold exactly that many buckets).
struct leakyBucket_t {
  uint8_t type;        // address type of the owner (NA_IP, NA_IP6); 0 = slot free
  byte adr[16];        // IPv4 uses the first 4 bytes
  int64_t lastTime;    // com_uFrameTime the bucket was last drained to
  int8_t burst;        // requests currently counted
  int32_t hash;        // chain that holds the bucket
  leakyBucket_t *prev;
  leakyBucket_t *next;
};
#pragma pack(pop)
static_assert(sizeof(leakyBucket_t) == 38, "bucket size fixes the pool's bucket count");

enum {
  QUERY_HASH_SIZE = 4096,  // hash chains of the per-address buckets; a power of two
  QUERY_MEGABYTE = 1048576,
};

enum queryLimitMode_t {
  QUERY_LIMIT_OUT_OF_MEMORY = -1,  // the pool could not be allocated: every per-address check refuses
  QUERY_LIMIT_OFF = 0,
  QUERY_LIMIT_ON = 1,
};

struct querylimit_t {
  int32_t maxBuckets;
  int32_t hashSize;
  leakyBucket_t *buckets;         // maxBuckets buckets ...
  leakyBucket_t **bucketHashes;   // ... and, in the same allocation, hashSize chain heads
  int32_t mode;                   // queryLimitMode_t
  leakyBucket_t infoLeakyBucket;      // getinfo and Source-engine info replies, all senders
  leakyBucket_t outboundLeakyBucket;  // getstatus replies, all senders
  leakyBucket_t badRconLeakyBucket;   // wrong remote-console passwords, all senders
  leakyBucket_t strayLeakyBucket;     // "disconnect" answers to datagrams of no client, all senders
};
extern querylimit_t querylimit;

// Limits of the replies (burst, then period in microseconds).
enum {
  QUERY_STATUS_BURST = 2,            // per address; period sv_queryIgnoreTime ms
  QUERY_STATUS_GLOBAL_BURST = 20,
  QUERY_STATUS_GLOBAL_PERIOD = 20000,
  QUERY_INFO_BURST = 4,              // per address; period sv_queryIgnoreTime ms
  QUERY_INFO_GLOBAL_BURST = 100,
  QUERY_INFO_GLOBAL_PERIOD = 100000,
  QUERY_BADRCON_BURST = 1,
  QUERY_BADRCON_PERIOD = 100,
  QUERY_STRAY_BURST = 2,             // per address; period sv_queryIgnoreTime ms
  QUERY_STRAY_GLOBAL_BURST = 20,
  QUERY_STRAY_GLOBAL_PERIOD = 20000,
};

// Sizes the limiter from sv_queryIgnoreMegs and prints its state line; registers the query
// settings (sv_a2sAppId). Once, from SV_Init, after the server cvars exist.
void SV_InitQueryLimit();
// Frees the pool (for tests that size it again).
void SV_ShutdownQueryLimit();

// 0 = allowed (and counted), 1 = refused. A null bucket is refused. Periods are microseconds.
int SVC_RateLimit(leakyBucket_t *bucket, int burst, int period);
// The sender's own bucket; LAN senders and bot-type senders (packets injected inside the process)
// are always allowed.
int SVC_RateLimitAddress(const net_address_t *from, int burst, int period);
// The per-address period of the query replies: sv_queryIgnoreTime in microseconds.
int SVC_QueryIgnorePeriod();

// ---- text from peers -------------------------------------------------------------------------

// Copies remote text for printing: control bytes and the backslash become "\xNN", so a peer can
// neither start a new console line nor fake an escape; cut to fit, always terminated.
char *SV_EscapeRemoteText(char *out, int size, const char *in);
// Whether a line carrying a peer's text may be printed now: per sender (LAN included) and for all
// senders together, so nobody can flood the console or the log.
arboolean SV_AllowRemotePrint(const net_address_t *from);

// ---- packet entry ----------------------------------------------------------------------------

void SV_ConnectionlessPacket(net_address_t *from, msg_t *msg);
// The slot below sv_maxclients, not free, with the sender's base address and that qport. Null when
// none. A moved port is taken over by the packet reader, after the net channel accepted a packet.
client_s *SV_ReadPackets(const net_address_t *from, unsigned short qport);

// ---- getinfo / getstatus ---------------------------------------------------------------------

enum {
  QUERY_CHALLENGE_MAX_CHARS = 128,     // a longer challenge gets no reply
  STATUS_PLAYER_LINES_MAX = 131071,    // getstatus player lines stop before passing this size
};
void SVC_Status(net_address_t *from);
void SVC_Info(net_address_t *from);
// The same replies to a challenge already read (at most QUERY_CHALLENGE_MAX_CHARS characters,
// none of them a backslash, ';' or '"'), with the same limits.
void SVC_StatusWithChallenge(net_address_t *from, const char *challenge, int challengeLength);
void SVC_InfoWithChallenge(net_address_t *from, const char *challenge, int challengeLength);

// The browser queries in their plain forms, recognised straight from the bytes after the marker:
// "getinfo" or "getstatus" (any case) with an optional challenge word of plain characters, and the
// Source-engine info request without keywords. Anything else (quotes, comments, '%', other
// words, long lines) is left to the line reader and the tokenizer, which give every such request
// the same answer. quickQuery_t::challenge is the word the tokenizer would give as the second.
enum quickQueryKind_t {
  QUICK_QUERY_NONE = 0,  // read by the general path
  QUICK_QUERY_INFO,
  QUICK_QUERY_STATUS,
  QUICK_QUERY_SOURCE_INFO,
};
struct quickQuery_t {
  int challengeLength;
  char challenge[QUERY_CHALLENGE_MAX_CHARS + 1];
};
quickQueryKind_t SV_ReadQuickQuery(const byte *raw, int length, quickQuery_t *query);

// The slots below sv_maxclients above the zombie state: bots and the others.
void SV_CountPlayers(int *humans, int *bots);

// ---- Source-engine queries -------------------------------------------------------------------

enum {
  A2S_SPLIT_PAYLOAD = 1248,    // a longer player or rules reply is sent in numbered parts
  A2S_INFO_MSG_BYTES = 1024,
  A2S_LIST_MSG_BYTES = 131072,
  A2S_PLAYER_NAME_CHARS = 128,  // names are cut to 127 characters
};
extern cvar_record_t *sv_a2sAppId;
// No Steam game has the id 65535, so browsers list the server under no other game; and with a
// low byte of 128 or more, qstat reads split replies in the layout the server sends (it takes a
// low byte below 128 for the older one-byte split header), as gamedig does for any id.
enum { A2S_DEFAULT_APP_ID = 65535 };
void SVC_SourceEngineQuery_Info(net_address_t *from, const char *keywords);
void SVC_SourceEngineQuery_Challenge(net_address_t *from);
void SVC_SourceEngineQuery_Player(net_address_t *from, msg_t *msg);
void SVC_SourceEngineQuery_Rules(net_address_t *from, msg_t *msg);
// The info record; heartbeatForm adds the master fields (and the extended part).
void SVC_SourceEngineQuery_WriteInfo(msg_t *msg, const char *keywords, arboolean heartbeatForm);
void SVC_SourceEngineQuery_SendSplitMessage(net_address_t *to, msg_t *msg);

// ---- handlers of the out-of-band table that live with the connection road and its neighbours --

void SV_GetChallenge(net_address_t *from);
void SV_DirectConnect(net_address_t *from);
void SV_ReceiveStats(net_address_t *from, msg_t *msg);
void SV_VoicePacket(net_address_t *from, msg_t *msg);
void SVC_RemoteCommand(net_address_t *from, msg_t *msg);
void SV_UpdateProxyUpdateBadChallenge(net_address_t *from);
void SV_UpdateProxyChallengeResponse(net_address_t *from);
void SV_UpdateProxyConnectResponse(net_address_t *from);
void SV_ReceiveFromUpdateProxy(msg_t *msg);
void SV_PassToUpdateProxy(msg_t *msg, client_s *cl);
// True when from is the update backend as resolved from the current sv_updatebackendname (never
// while it is empty or before an outdated client made the server resolve it).
arboolean SV_IsUpdateBackendAddress(const net_address_t *from);
// Sends an outdated client's next hand-over request to the update backend.
void SV_ConnectWithUpdateProxy(client_s *cl);
// Forgets the backend, its challenges and the handshake state.
void SV_ResetUpdateProxy();
void SV_Netchan_Decode(client_s *cl, byte *data, int length);
void SV_ExecuteClientMessage(client_s *cl, msg_t *msg);
// Keys every getinfo and getstatus reply carries about the clients the server accepts.
void Zarvo_Bridge_AppendInfoKeys(char *info, int size);
// The built-in master; a getstatus from its address reports protocol 6.
extern net_address_t nuvomaster;
