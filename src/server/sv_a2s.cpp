// The Source-engine server queries (A2S) that common server browsers speak: info, players, rules
// and the challenge request. Replies are little-endian binary records sent as raw datagrams; player
// and rules replies longer than one part go out in numbered split packets. The info record is also
// what the master heartbeat carries (with the master fields added).
#include <cstring>

#include "core/arshared.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "game/game.h"
#include "net/net_cookie.h"
#include "net/netchan.h"
#include "net/sys_net.h"
#include "server/server_local.h"
#include "server/sv_packet.h"

cvar_record_t *sv_a2sAppId;

namespace {

constexpr int A2S_HEADER = -1;
constexpr int A2S_SPLIT_HEADER = -2;
constexpr int A2S_INFO_REPLY = 'I';
constexpr int A2S_CHALLENGE_REPLY = 'A';
constexpr int A2S_PLAYER_REPLY = 'D';
constexpr int A2S_RULES_REPLY = 'E';
constexpr int A2S_SERVER_DEDICATED = 'd';
constexpr int A2S_ENVIRONMENT_WINDOWS = 'w';
constexpr int A2S_EDF_PORT = 0x80;  // extra data: the game port follows
constexpr int A2S_COUNT_OFFSET = 5;  // the count field of the player and rules replies
constexpr int A2S_CHALLENGE_REPLY_BYTES = 9;
constexpr int A2S_SPLIT_HEADER_BYTES = 12;
constexpr float MSEC_PER_SEC = 1000.0f;
const char *const A2S_GAME_DESCRIPTION = "Zarvo: Tarqonia Vantor";
const char *const A2S_VERSION = "1.8";
const char *const A2S_DEFAULT_FOLDER = "main";

// The split counter: one step per reply that reaches the splitter.
int32_t splitSequence;

// Reply buffers: one reply at a time, on the main thread.
byte listBuffer[A2S_LIST_MSG_BYTES];

// The challenge of a player or rules request: header, type byte, then the challenge.
int32_t ReadRequestChallenge(msg_t *msg) {
  MSG_BeginReading(msg);
  MSG_ReadLong(msg);
  MSG_ReadByte(msg);
  return MSG_ReadLong(msg);
}

arboolean IsSendersChallenge(const net_address_t *from, int32_t challenge) {
  return static_cast<uint32_t>(challenge) == NET_CookieHash(from) ? qtrue : qfalse;
}

struct RulesContext {
  msg_t *msg;
  int count;
};

void WriteRule(cvar_record_t *var, void *context) {
  RulesContext *rules = static_cast<RulesContext *>(context);
  if (!var->name || !(var->flags & (CVAR_SERVERINFO | CVAR_SCRIPTINFO))) return;
  const char *value = Cvar_DisplayableValue(var);
  // Only whole rules: a pair that no longer fits is left out together with its count.
  const int need = static_cast<int>(strlen(var->name) + strlen(value)) + 2;
  if (rules->msg->curSize + need > rules->msg->maxSize) return;
  MSG_WriteString(rules->msg, var->name);
  MSG_WriteString(rules->msg, value);
  ++rules->count;
}

}  // namespace

// A player or rules request: a sender without its own challenge is sent the challenge instead
// (false); otherwise msg is set up over the list buffer with the reply's header and type.
static arboolean BeginListReply(net_address_t *from, msg_t *request, int type, msg_t *msg) {
  if (!IsSendersChallenge(from, ReadRequestChallenge(request))) {
    SVC_SourceEngineQuery_Challenge(from);
    return qfalse;
  }
  MSG_Init(msg, listBuffer, sizeof(listBuffer));
  MSG_WriteLong(msg, A2S_HEADER);
  MSG_WriteByte(msg, type);
  return qtrue;
}

void SVC_SourceEngineQuery_WriteInfo(msg_t *msg, const char *keywords, arboolean heartbeatForm) {
  const arboolean extended = (keywords && keywords[0]) || heartbeatForm ? qtrue : qfalse;
  int humans = 0;
  int bots = 0;
  SV_CountPlayers(&humans, &bots);
  char hostname[MSG_MAX_STRING_CHARS];
  Ar_strncpyz(hostname, SV_CvarString(sv_hostname), sizeof(hostname));
  if (!extended) Ar_CleanStr(hostname);
  const char *folder = Cvar_VariableString("fs_game");

  MSG_WriteLong(msg, A2S_HEADER);
  MSG_WriteByte(msg, A2S_INFO_REPLY);
  MSG_WriteByte(msg, SV_CvarInt(sv_protocol));
  MSG_WriteString(msg, hostname);
  MSG_WriteString(msg, SV_CvarString(sv_mapname));
  MSG_WriteString(msg, folder[0] ? folder : A2S_DEFAULT_FOLDER);
  MSG_WriteString(msg, A2S_GAME_DESCRIPTION);
  MSG_WriteShort(msg, SV_CvarInt(sv_a2sAppId));
  MSG_WriteByte(msg, humans);
  MSG_WriteByte(msg, SV_CvarInt(sv_maxclients) - SV_CvarInt(sv_privateClients));
  MSG_WriteByte(msg, bots);
  MSG_WriteByte(msg, A2S_SERVER_DEDICATED);
  MSG_WriteByte(msg, A2S_ENVIRONMENT_WINDOWS);
  MSG_WriteByte(msg, SV_CvarString(sv_password)[0] ? 1 : 0);
  MSG_WriteByte(msg, 0);  // no anti-cheat of that family
  MSG_WriteString(msg, A2S_VERSION);
  MSG_WriteByte(msg, A2S_EDF_PORT);
  MSG_WriteShort(msg, NET_GetHostPort());
  if (!extended) return;
  MSG_WriteString(msg, keywords ? keywords : "");
  MSG_WriteString(msg, SV_CvarString(sv_g_gametype));
  MSG_WriteByte(msg, Cvar_VariableIntegerValue("scr_team_fftype"));
  MSG_WriteByte(msg, Cvar_VariableBooleanValue("scr_game_allowkillcam") ? 1 : 0);
  MSG_WriteByte(msg, Cvar_VariableBooleanValue("scr_hardcore") ? 1 : 0);
  MSG_WriteByte(msg, Cvar_VariableBooleanValue("scr_oldschool") ? 1 : 0);
  MSG_WriteByte(msg, SV_CvarBool(sv_voice) ? 1 : 0);
  if (!heartbeatForm) return;
  MSG_WriteLong(msg, static_cast<int>(psvs.serverIdNumber));
  MSG_WriteLong(msg, Sys_GetBuild());
  MSG_WriteString(msg, masterServerSecret);
}

namespace {

// The last info reply and what it was made from: every other field comes from cvars, so the record
// stands until a cvar changes or the players or bots on the server change in number. Keywords
// longer than it keeps are answered by a fresh build.
constexpr size_t A2S_KEPT_KEYWORDS_CHARS = 64;

struct KeptA2SInfo {
  bool kept = false;
  unsigned change = 0;  // cvar_changeCount of the build
  int humans = 0;
  int bots = 0;
  char keywords[A2S_KEPT_KEYWORDS_CHARS];
  int length = 0;
  byte data[A2S_INFO_MSG_BYTES];
};

KeptA2SInfo keptA2SInfo;

}  // namespace

void SVC_SourceEngineQuery_Info(net_address_t *from, const char *keywords) {
  if (SVC_RateLimitAddress(from, QUERY_INFO_BURST, SVC_QueryIgnorePeriod())) return;
  if (SVC_RateLimit(&querylimit.infoLeakyBucket, QUERY_INFO_GLOBAL_BURST, QUERY_INFO_GLOBAL_PERIOD)) return;
  const char *words = keywords ? keywords : "";
  int humans = 0;
  int bots = 0;
  SV_CountPlayers(&humans, &bots);
  KeptA2SInfo &k = keptA2SInfo;
  if (k.kept && k.change == cvar_changeCount && k.humans == humans && k.bots == bots && strcmp(k.keywords, words) == 0) {
    NET_SendPacket(NS_SERVER, k.length, k.data, from);
    return;
  }
  byte buffer[A2S_INFO_MSG_BYTES];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  SVC_SourceEngineQuery_WriteInfo(&msg, keywords, qfalse);
  if (msg.overflowed) return;
  k.kept = strlen(words) < sizeof(k.keywords);
  if (k.kept) {
    k.change = cvar_changeCount;
    k.humans = humans;
    k.bots = bots;
    strcpy(k.keywords, words);
    k.length = msg.curSize;
    memcpy(k.data, msg.data, static_cast<size_t>(msg.curSize));
  }
  NET_SendPacket(NS_SERVER, msg.curSize, msg.data, from);
}

void SVC_SourceEngineQuery_Challenge(net_address_t *from) {
  byte buffer[A2S_CHALLENGE_REPLY_BYTES];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  MSG_WriteLong(&msg, A2S_HEADER);
  MSG_WriteByte(&msg, A2S_CHALLENGE_REPLY);
  MSG_WriteLong(&msg, static_cast<int>(NET_CookieHash(from)));
  NET_SendPacket(NS_SERVER, msg.curSize, msg.data, from);
}

void SVC_SourceEngineQuery_Player(net_address_t *from, msg_t *request) {
  msg_t msg;
  if (!BeginListReply(from, request, A2S_PLAYER_REPLY, &msg)) return;
  MSG_WriteByte(&msg, 0);
  int count = 0;
  for (int i = 0; i < SV_ClientSlotCount(); ++i) {
    const client_s *cl = &svs.clients[i];
    if (cl->state <= CS_ZOMBIE) continue;
    char name[A2S_PLAYER_NAME_CHARS];
    Ar_strncpyz(name, cl->name, sizeof(name));
    Ar_CleanStr(name);
    MSG_WriteByte(&msg, i);
    MSG_WriteString(&msg, name);
    MSG_WriteLong(&msg, G_GetClientScore(i));
    MSG_WriteFloat(&msg, cl->firstEnterTime ? static_cast<float>(svs.time - cl->firstEnterTime) / MSEC_PER_SEC
                                            : 0.0f);
    ++count;
  }
  msg.data[A2S_COUNT_OFFSET] = static_cast<byte>(count);
  SVC_SourceEngineQuery_SendSplitMessage(from, &msg);
}

void SVC_SourceEngineQuery_Rules(net_address_t *from, msg_t *request) {
  msg_t msg;
  if (!BeginListReply(from, request, A2S_RULES_REPLY, &msg)) return;
  MSG_WriteShort(&msg, 0);
  RulesContext rules = {&msg, 0};
  Cvar_ForEach(WriteRule, &rules);
  msg.data[A2S_COUNT_OFFSET] = static_cast<byte>(rules.count & 0xff);
  msg.data[A2S_COUNT_OFFSET + 1] = static_cast<byte>((rules.count >> 8) & 0xff);
  SVC_SourceEngineQuery_SendSplitMessage(from, &msg);
}

void SVC_SourceEngineQuery_SendSplitMessage(net_address_t *to, msg_t *msg) {
  ++splitSequence;
  if (msg->curSize <= A2S_SPLIT_PAYLOAD) {
    NET_SendPacket(NS_SERVER, msg->curSize, msg->data, to);
    return;
  }
  // A length that is a multiple of the payload ends with a part that carries nothing: the
  // receivers of this protocol count parts, not bytes.
  const int total = msg->curSize / A2S_SPLIT_PAYLOAD + 1;
  byte part[A2S_SPLIT_HEADER_BYTES + A2S_SPLIT_PAYLOAD];
  for (int n = 0; n < total; ++n) {
    const int offset = n * A2S_SPLIT_PAYLOAD;
    int length = msg->curSize - offset;
    if (length > A2S_SPLIT_PAYLOAD) length = A2S_SPLIT_PAYLOAD;
    msg_t out;
    MSG_Init(&out, part, sizeof(part));
    MSG_WriteLong(&out, A2S_SPLIT_HEADER);
    MSG_WriteLong(&out, splitSequence);
    MSG_WriteByte(&out, total);
    MSG_WriteByte(&out, n);
    MSG_WriteShort(&out, A2S_SPLIT_PAYLOAD);
    MSG_WriteData(&out, msg->data + offset, length);
    NET_SendPacket(NS_SERVER, out.curSize, out.data, to);
  }
}
