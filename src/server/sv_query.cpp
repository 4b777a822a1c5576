// The server browser's own queries: "getinfo" (one info string) and "getstatus" (the serverinfo
// and one line per player). Both echo the caller's challenge and are rate limited per address and
// for all senders; the limiter itself is in sv_packet.cpp.
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/info.h"
#include "game/game.h"
#include "net/netchan.h"
#include "server/server_local.h"
#include "server/sv_packet.h"

namespace {

constexpr int STATUS_LINE_CHARS = 1024;
constexpr int NUMBER_CHARS = 16;

const char *FsGame() { return Cvar_VariableString("fs_game"); }

// The mod is shown only when the server does not pose as a ranked server.
arboolean ShowsMod() { return FsGame()[0] && !SV_CvarBool(sv_showasranked) ? qtrue : qfalse; }

// The challenge word of a query; null when it is too long to echo.
const char *QueryChallenge() {
  const char *challenge = SV_Cmd_Argv(1);
  return strlen(challenge) > QUERY_CHALLENGE_MAX_CHARS ? nullptr : challenge;
}

// Sets pairs into one info string through one of the info-string setters, counting the values
// it hands over. A string that then holds two backslashes for each such value took every pair
// whole: none was refused or cut, so the setter printed nothing.
struct InfoWriter {
  char *info;
  void (*set)(char *, const char *, const char *);
  int asked = 0;

  void operator()(const char *key, const char *value) {
    asked += value[0] != 0;
    set(info, key, value);
  }
  // Backslashes of the string beyond those it held before the writer began.
  bool TookEveryPairWhole(int backslashesBefore) const {
    return CountBackslashes(info) == backslashesBefore + 2 * asked;
  }
  static int CountBackslashes(const char *text) {
    int n = 0;
    for (; *text; ++text) n += *text == '\\';
    return n;
  }
};

// A challenge that an info string cannot hold (a backslash, ';' or '"', possible in a quoted word)
// is left out without a word: the info-string setter would print the peer's text, control bytes
// included, into the console, and at query rates.
bool EchoesChallenge(const char *challenge) { return challenge[0] && !strpbrk(challenge, "\\;\""); }

// Echoes the challenge (an empty one still clears the key).
void SetChallenge(InfoWriter &set, const char *challenge) {
  if (strpbrk(challenge, "\\;\"")) return;
  set("challenge", challenge);
}

constexpr char CHALLENGE_KEY[] = "\\challenge\\";
constexpr size_t CHALLENGE_KEY_CHARS = sizeof(CHALLENGE_KEY) - 1;
constexpr char PASSWORD_PAIR[] = "\\pswrd\\1";
constexpr char STATUS_RESPONSE[] = "statusResponse\n";
constexpr char INFO_RESPONSE[] = "infoResponse\n";
constexpr size_t INFO_RESPONSE_CHARS = sizeof(INFO_RESPONSE) - 1;
constexpr size_t OOB_MARKER_BYTES = 4;  // 0xff 0xff 0xff 0xff

// The length of the challenge's pair in a reply; 0 when none is echoed.
size_t ChallengePairLength(const char *challenge) {
  return EchoesChallenge(challenge) ? CHALLENGE_KEY_CHARS + strlen(challenge) : 0;
}

bool EndsWith(const char *text, size_t length, const char *tail, size_t tailLength) {
  return length >= tailLength && memcmp(text + length - tailLength, tail, tailLength) == 0;
}

void AppendBridgeKeys(InfoWriter &set);

// The decimal text of value at out; returns its length (at most 11).
int SV_PutDecimal(char *out, int value) {
  char digits[12];
  int n = 0;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  int length = 0;
  if (value < 0) out[length++] = '-';
  while (n) out[length++] = digits[--n];
  return length;
}

// Sets the decimal text of value, after prefix, under a key the string does not hold yet; the
// text "%i" would give, without the formatter.
void SV_SetNewNumber(InfoWriter &set, const char *key, int value, const char *prefix = "") {
  char number[NUMBER_CHARS];
  const size_t prefixLength = strlen(prefix);
  memcpy(number, prefix, prefixLength);
  number[prefixLength + static_cast<size_t>(SV_PutDecimal(number + prefixLength, value))] = 0;
  set(key, number);
}

// One player line of the status reply, "<score> <ping> \"<name>\"\n", as Com_sprintf would
// write it into size bytes (a line that does not fit gives -1), without its formatter: a full
// server answers 64 of these per query.
int SV_StatusPlayerLine(char *line, int size, int score, int ping, const char *name) {
  constexpr int kNumbersChars = 2 * 11 + 2 + 1;  // two numbers, the blanks and the opening quote
  const size_t nameLength = strlen(name);
  if (nameLength + kNumbersChars + 2 >= static_cast<size_t>(size)) {
    return Com_sprintf(line, size, "%i %i \"%s\"\n", score, ping, name);
  }
  int at = SV_PutDecimal(line, score);
  line[at++] = ' ';
  at += SV_PutDecimal(line + at, ping);
  line[at++] = ' ';
  line[at++] = '"';
  memcpy(line + at, name, nameLength);
  at += static_cast<int>(nameLength);
  line[at++] = '"';
  line[at++] = '\n';
  line[at] = 0;
  return at;
}

// Every key of the info reply after the challenge, each set once into a string that held at most
// the challenge: none is looked for.
void SetInfoKeys(InfoWriter &set, int clients, int humans) {
  set("protocol", "6");
  set("hostname", SV_CvarString(sv_hostname));
  set("mapname", SV_CvarString(sv_mapname));
  SV_SetNewNumber(set, "clients", clients);
  SV_SetNewNumber(set, "g_humanplayers", humans);
  SV_SetNewNumber(set, "sv_maxclients", SV_CvarInt(sv_maxclients) - SV_CvarInt(sv_privateClients));
  set("gametype", SV_CvarString(sv_g_gametype));
  set("pure", SV_CvarBool(sv_pure) ? "1" : "0");
  SV_SetNewNumber(set, "build", Sys_GetBuild());
  SV_SetNewNumber(set, "shortversion", static_cast<int>(Sys_GetCommonVersion()), "x");
  set("pswrd", SV_CvarString(sv_password)[0] ? "1" : "0");
  SV_SetNewNumber(set, "ff", Cvar_VariableIntegerValue("scr_team_fftype"));
  if (Cvar_VariableBooleanValue("scr_game_allowkillcam")) set("ki", "1");
  if (Cvar_VariableBooleanValue("scr_hardcore")) set("hc", "1");
  if (Cvar_VariableBooleanValue("scr_oldschool")) set("od", "1");
  set("hw", "1");
  set("mod", ShowsMod() ? "1" : "0");
  set("voice", SV_CvarBool(sv_voice) ? "1" : "0");
  if (SV_CvarInt(sv_maxPing) != 0) {
    SV_SetNewNumber(set, "sv_maxPing", SV_CvarInt(sv_maxPing));
  }
  if (ShowsMod()) set("game", FsGame());
  AppendBridgeKeys(set);
}

// Browsers ask for the same replies many times between changes. Each new pair of an info string
// goes in front, and the challenge is set first, so a reply's string is the same text for every
// challenge with the challenge's pair at its end. That text is kept from a build in which every
// pair went in whole (so its setter printed nothing) until a cvar changes; a reply takes it
// while the challenge's pair still fits beside it, where the setter would have taken every pair
// again. Any other reply is built pair by pair.
struct KeptInfo {
  bool kept = false;
  unsigned change = 0;  // cvar_changeCount of the build
  size_t length = 0;
  char text[MAX_INFO_STRING];

  bool Fits(size_t more) const { return kept && change == cvar_changeCount && length + more < MAX_INFO_STRING; }
  void Keep(const char *from, size_t chars) {
    memcpy(text, from, chars);
    text[chars] = 0;
    length = chars;
    change = cvar_changeCount;
    kept = true;
  }
};

// The pairs of the info reply; also for its client counts. The packet holds the whole reply up to
// the challenge's pair, so a reply from it writes only that pair.
struct KeptInfoReply : KeptInfo {
  int clients = 0;
  int humans = 0;
  size_t head = 0;  // the packet's bytes before the challenge's pair
  char packet[OOB_MARKER_BYTES + INFO_RESPONSE_CHARS + MAX_INFO_STRING + CHALLENGE_KEY_CHARS +
              QUERY_CHALLENGE_MAX_CHARS];

  void KeepReply(const char *from, size_t chars) {
    Keep(from, chars);
    memset(packet, 0xff, OOB_MARKER_BYTES);
    memcpy(packet + OOB_MARKER_BYTES, INFO_RESPONSE, INFO_RESPONSE_CHARS);
    memcpy(packet + OOB_MARKER_BYTES + INFO_RESPONSE_CHARS, text, length);
    head = OOB_MARKER_BYTES + INFO_RESPONSE_CHARS + length;
  }
};

// The pairs the status reply puts in front of the serverinfo string: the bridge keys alone (the
// password flag and the challenge follow them, each known per reply).
KeptInfo keptStatusFront;
// The serverinfo string of the status reply: a copy of its own, as the cvar layer's string is one
// buffer shared by every mask (and read under its lock).
KeptInfo keptServerinfo;
KeptInfoReply keptInfo;

// The player lines of the last status reply with what each was made from. Scores and pings change
// from frame to frame, but a browser's burst asks many times between two changes: a reply whose
// listed slots show the same score, ping and name bytes as at the build takes the text as it is.
struct KeptPlayers {
  // What a slot showed at the build, by slot number.
  struct Slot {
    int32_t listed;  // 0: not in the lines, and nothing else here counts
    int32_t score;
    int32_t ping;
    char name[MAX_CLIENT_NAME_CHARS];
  };
  bool kept = false;
  unsigned builds = 0;  // counts the builds: a text made from the lines names the build it took
  int slots = 0;        // the slot count the build went over
  int length = 0;
  Slot bySlot[MAX_CLIENTS];
  char text[STATUS_PLAYER_LINES_MAX + 1];
};

KeptPlayers keptPlayers;

// The status reply made from kept texts, in place: its tail (the serverinfo string, a newline and
// the player lines) stays at STATUS_TAIL_AT until either changes, and each reply writes only what
// comes before it, backwards from there, so the longest text is not copied per reply.
constexpr size_t STATUS_TAIL_AT = OOB_MARKER_BYTES + sizeof(STATUS_RESPONSE) - 1 + MAX_INFO_STRING +
                                  sizeof(PASSWORD_PAIR) - 1 + CHALLENGE_KEY_CHARS + QUERY_CHALLENGE_MAX_CHARS;

struct StatusPacket {
  bool kept = false;
  unsigned serverinfoChange = 0;  // keptServerinfo.change of the tail
  unsigned playersBuild = 0;      // keptPlayers.builds of the tail
  size_t tailLength = 0;
  char bytes[STATUS_TAIL_AT + MAX_INFO_STRING + 1 + STATUS_PLAYER_LINES_MAX + 1];
};

StatusPacket statusPacket;

bool ListedInStatus(const client_s *cl) { return cl->state > CS_ZOMBIE && !cl->undercover; }

// Whether two name fields hold the same bytes. Every reply compares each listed name, and the
// library compare the compiler puts here goes a byte at a time: this takes 16 bytes a step.
static_assert(MAX_CLIENT_NAME_CHARS == 36, "two 16-byte steps and a word");
bool SameNameField(const char *a, const char *b) {
  const __m128i first = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(b)));
  const __m128i second = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 16)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 16)));
  uint32_t lastA;
  uint32_t lastB;
  memcpy(&lastA, a + 32, sizeof(lastA));
  memcpy(&lastB, b + 32, sizeof(lastB));
  return _mm_movemask_epi8(_mm_and_si128(first, second)) == 0xffff && lastA == lastB;
}

// Whether the kept lines are those a build would give now: the same slots listed, each with the
// same score, ping and name (compared over the whole name field, so a change past its end only
// costs a build).
bool KeptPlayersHold(int slots) {
  if (!keptPlayers.kept || keptPlayers.slots != slots) return false;
  int scores[MAX_CLIENTS];
  G_GetClientScores(scores, slots);
  for (int i = 0; i < slots; ++i) {
    const client_s *cl = &svs.clients[i];
    const KeptPlayers::Slot &p = keptPlayers.bySlot[i];
    const int32_t listed = ListedInStatus(cl);
    if (listed != p.listed) return false;
    if (listed && (p.ping != cl->ping || p.score != scores[i] || !SameNameField(p.name, cl->name))) return false;
  }
  return true;
}

// The player lines of the status reply, "<score> <ping> \"<name>\"\n" for each listed slot, up
// to STATUS_PLAYER_LINES_MAX characters; kept with what they were made from when every line fit.
const char *StatusPlayerLines(size_t *length) {
  const int slots = SV_ClientSlotCount();
  if (KeptPlayersHold(slots)) {
    *length = static_cast<size_t>(keptPlayers.length);
    return keptPlayers.text;
  }
  char *players = keptPlayers.text;
  int used = 0;
  bool whole = true;
  players[0] = 0;
  for (int i = 0; i < slots; ++i) {
    const client_s *cl = &svs.clients[i];
    KeptPlayers::Slot &p = keptPlayers.bySlot[i];
    p.listed = 0;
    if (!ListedInStatus(cl)) continue;
    char line[STATUS_LINE_CHARS];
    const int score = G_GetClientScore(i);
    const int n = SV_StatusPlayerLine(line, sizeof(line), score, cl->ping, cl->name);
    if (n < 0 || used + n > STATUS_PLAYER_LINES_MAX) {
      whole = false;
      break;
    }
    memcpy(players + used, line, static_cast<size_t>(n) + 1);
    used += n;
    p.listed = 1;
    p.score = score;
    p.ping = cl->ping;
    memcpy(p.name, cl->name, sizeof(p.name));
  }
  keptPlayers.kept = whole;
  ++keptPlayers.builds;
  keptPlayers.slots = slots;
  keptPlayers.length = used;
  *length = static_cast<size_t>(used);
  return players;
}

// The reply to a challenge; with none given (null), the tokenized request's second word, read once
// the limits let the request through.
void StatusReply(net_address_t *from, const char *challenge, size_t challengeLength) {
  if (SVC_RateLimitAddress(from, QUERY_STATUS_BURST, SVC_QueryIgnorePeriod())) return;
  if (SVC_RateLimit(&querylimit.outboundLeakyBucket, QUERY_STATUS_GLOBAL_BURST, QUERY_STATUS_GLOBAL_PERIOD)) return;
  if (!challenge) {
    challenge = QueryChallenge();
    if (!challenge) return;
    challengeLength = ChallengePairLength(challenge);
  }

  if (!keptServerinfo.Fits(0)) {
    // The count read first: a change made meanwhile (on another thread) leaves the copy stale.
    const unsigned change = cvar_changeCount;
    const char *built = Cvar_InfoString(CVAR_SERVERINFO | CVAR_SCRIPTINFO);
    keptServerinfo.Keep(built, strlen(built));
    keptServerinfo.change = change;
  }
  const char *serverinfo = keptServerinfo.text;
  const size_t serverinfoLength = keptServerinfo.length;
  const bool password = SV_CvarString(sv_password)[0] != 0;
  const bool fromNuvomaster =
      (nuvomaster.type == NA_IP || nuvomaster.type == NA_IP6) && NET_CompareBaseAdr(from, &nuvomaster);
  const size_t passwordLength = password ? sizeof(PASSWORD_PAIR) - 1 : 0;
  // The master's own reply changes a key the serverinfo string holds: always built pair by pair.
  const bool useKept = !fromNuvomaster && keptStatusFront.Fits(serverinfoLength + passwordLength + challengeLength);

  char info[MAX_INFO_STRING];
  if (!useKept) {
    Ar_strncpyz(info, serverinfo, sizeof(info));
    const int backslashesBefore = InfoWriter::CountBackslashes(info);
    InfoWriter set{info, Info_SetValueForKey};
    SetChallenge(set, challenge);
    if (password) set("pswrd", "1");
    if (fromNuvomaster) set("protocol", "6");
    AppendBridgeKeys(set);
    // Every pair whole and none taken out of the serverinfo string (a key it held, such as a mod's
    // fs_game, would take two backslashes with it): what stands before the password flag, the
    // challenge and the serverinfo string is the bridge keys' text, the same for every reply
    // until a cvar changes.
    const size_t length = strlen(info);
    const size_t tail = passwordLength + challengeLength + serverinfoLength;
    if (!fromNuvomaster && set.TookEveryPairWhole(backslashesBefore) &&
        EndsWith(info, length, serverinfo, serverinfoLength) && length >= tail) {
      keptStatusFront.Keep(info, length - tail);
    }
  }

  size_t playersLength;
  const char *players = StatusPlayerLines(&playersLength);
  if (useKept) {
    StatusPacket &packet = statusPacket;
    if (!packet.kept || packet.serverinfoChange != keptServerinfo.change || packet.playersBuild != keptPlayers.builds) {
      char *tail = packet.bytes + STATUS_TAIL_AT;
      memcpy(tail, serverinfo, serverinfoLength);
      tail[serverinfoLength] = '\n';
      memcpy(tail + serverinfoLength + 1, players, playersLength);
      packet.tailLength = serverinfoLength + 1 + playersLength;
      packet.serverinfoChange = keptServerinfo.change;
      packet.playersBuild = keptPlayers.builds;
      packet.kept = true;
    }
    // What goes before the tail is written backwards from it: the challenge's pair, the password
    // flag, the kept front, the reply's name and the marker.
    char *at = packet.bytes + STATUS_TAIL_AT;
    auto put = [&at](const char *text, size_t chars) {
      at -= chars;
      memcpy(at, text, chars);
    };
    if (challengeLength) {
      put(challenge, challengeLength - CHALLENGE_KEY_CHARS);
      put(CHALLENGE_KEY, CHALLENGE_KEY_CHARS);
    }
    put(PASSWORD_PAIR, passwordLength);
    put(keptStatusFront.text, keptStatusFront.length);
    put(STATUS_RESPONSE, sizeof(STATUS_RESPONSE) - 1);
    at -= OOB_MARKER_BYTES;
    memset(at, 0xff, OOB_MARKER_BYTES);
    // Cut where the out-of-band writer cuts: the payload keeps room for its terminator.
    size_t payload = static_cast<size_t>(packet.bytes + STATUS_TAIL_AT - at) - OOB_MARKER_BYTES + packet.tailLength;
    if (payload > MAX_OOB_PAYLOAD - 1) payload = MAX_OOB_PAYLOAD - 1;
    NET_SendPacket(NS_SERVER, static_cast<int>(OOB_MARKER_BYTES + payload), at, from);
    return;
  }
  const char *const reply[] = {STATUS_RESPONSE, info, "\n", players};
  const size_t lengths[] = {sizeof(STATUS_RESPONSE) - 1, strlen(info), 1, playersLength};
  NET_OutOfBandPieces(NS_SERVER, from, reply, lengths, 4);
}

// As StatusReply, for the info reply.
void InfoReply(net_address_t *from, const char *challenge, size_t challengeLength) {
  if (SVC_RateLimitAddress(from, QUERY_INFO_BURST, SVC_QueryIgnorePeriod())) return;
  if (SVC_RateLimit(&querylimit.infoLeakyBucket, QUERY_INFO_GLOBAL_BURST, QUERY_INFO_GLOBAL_PERIOD)) return;
  if (!challenge) {
    challenge = QueryChallenge();
    if (!challenge) return;
    challengeLength = ChallengePairLength(challenge);
  }

  int humans = 0;
  int bots = 0;
  SV_CountPlayers(&humans, &bots);
  const int clients = humans + bots;

  if (keptInfo.Fits(challengeLength) && keptInfo.clients == clients && keptInfo.humans == humans) {
    char *pair = keptInfo.packet + keptInfo.head;
    if (challengeLength) {
      memcpy(pair, CHALLENGE_KEY, CHALLENGE_KEY_CHARS);
      memcpy(pair + CHALLENGE_KEY_CHARS, challenge, challengeLength - CHALLENGE_KEY_CHARS);
    }
    NET_SendPacket(NS_SERVER, static_cast<int>(keptInfo.head + challengeLength), keptInfo.packet, from);
    return;
  }

  char info[MAX_INFO_STRING];
  info[0] = 0;
  InfoWriter set{info, Info_SetValueForNewKey};
  SetChallenge(set, challenge);
  SetInfoKeys(set, clients, humans);
  const size_t length = strlen(info);
  if (set.TookEveryPairWhole(0) && length >= challengeLength) {
    keptInfo.KeepReply(info, length - challengeLength);
    keptInfo.clients = clients;
    keptInfo.humans = humans;
  }
  const char *const reply[] = {INFO_RESPONSE, info};
  NET_OutOfBandTexts(NS_SERVER, from, reply, 2);
}

// The pair's length for a challenge of known length that an info string takes.
size_t KnownChallengePairLength(int chars) { return chars > 0 ? CHALLENGE_KEY_CHARS + static_cast<size_t>(chars) : 0; }

}  // namespace

void SVC_Status(net_address_t *from) { StatusReply(from, nullptr, 0); }
void SVC_Info(net_address_t *from) { InfoReply(from, nullptr, 0); }

void SVC_StatusWithChallenge(net_address_t *from, const char *challenge, int challengeLength) {
  StatusReply(from, challenge, KnownChallengePairLength(challengeLength));
}

void SVC_InfoWithChallenge(net_address_t *from, const char *challenge, int challengeLength) {
  InfoReply(from, challenge, KnownChallengePairLength(challengeLength));
}

namespace {

// The keys that tell browsers which clients the server takes. They belong with the bridge and
// content settings; they are read here by name, so they hold whether or not those are registered.
void AppendBridgeKeys(InfoWriter &set) {
  constexpr int CONTENT_SHORT_CHARS = 80;  // a longer advert is shortened to its size part
  constexpr int CONTENT_SIZE_PART_CHARS = 32;
  set("zarvo", "1");
  const arboolean bridge = Cvar_VariableBooleanValue("sv_bridgeMode");
  if (bridge) {
    set("bridge", "1");
    set("legacy", "1");
  } else {
    set("legacy", Cvar_VariableBooleanValue("sv_allowLegacyClients") ? "1" : "0");
  }
  const char *content = Cvar_VariableString("sv_zarvoContent");
  if (content[0]) {
    if (strlen(content) < CONTENT_SHORT_CHARS) {
      set("zarvocontent", content);
    } else if (Ar_stricmpn(content, "size:", 5) == 0) {
      char sizePart[CONTENT_SIZE_PART_CHARS];
      int n = 0;
      while (content[n] && content[n] != '|' && n < CONTENT_SIZE_PART_CHARS - 1) {
        sizePart[n] = content[n];
        ++n;
      }
      sizePart[n] = 0;
      set("zarvocontent", sizePart);
    }
  }
  if (ShowsMod()) set("fs_game", FsGame());
}

}  // namespace

void SV_CountPlayers(int *humans, int *bots) {
  const int slots = SV_ClientSlotCount();
  int h = 0;
  int b = 0;
  for (int i = 0; i < slots; ++i) {
    const client_s *cl = &svs.clients[i];
    if (cl->state <= CS_ZOMBIE) continue;
    if (SV_IsBotClient(cl)) {
      ++b;
    } else {
      ++h;
    }
  }
  *humans = h;
  *bots = b;
}

void Zarvo_Bridge_AppendInfoKeys(char *info, int size) {
  if (!info) return;
  InfoWriter set{info, size > MAX_INFO_STRING ? BigInfo_SetValueForKey : Info_SetValueForKey};
  AppendBridgeKeys(set);
}
