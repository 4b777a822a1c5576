// The server browser's own queries: "getinfo" (one info string) and "getstatus" (the serverinfo
// and one line per player). Both echo the caller's challenge and are rate limited per address and
// for all senders; the limiter itself is in sv_packet.cpp.
#include <cstdint>
#include <cstring>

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

// The pairs of the info reply; also for its client counts.
struct KeptInfoReply : KeptInfo {
  int clients = 0;
  int humans = 0;
};

// The pairs the status reply puts in front of the serverinfo string: the bridge keys alone (the
// password flag and the challenge follow them, each known per reply).
KeptInfo keptStatusFront;
KeptInfoReply keptInfo;

constexpr char PASSWORD_PAIR[] = "\\pswrd\\1";

}  // namespace

void SVC_Status(net_address_t *from) {
  if (SVC_RateLimitAddress(from, QUERY_STATUS_BURST, SVC_QueryIgnorePeriod())) return;
  if (SVC_RateLimit(&querylimit.outboundLeakyBucket, QUERY_STATUS_GLOBAL_BURST, QUERY_STATUS_GLOBAL_PERIOD)) return;
  const char *challenge = QueryChallenge();
  if (!challenge) return;

  const char *serverinfo = Cvar_InfoString(CVAR_SERVERINFO | CVAR_SCRIPTINFO);
  const size_t serverinfoLength = strlen(serverinfo);
  const bool password = SV_CvarString(sv_password)[0] != 0;
  const bool fromNuvomaster =
      (nuvomaster.type == NA_IP || nuvomaster.type == NA_IP6) && NET_CompareBaseAdr(from, &nuvomaster);
  const size_t challengeLength = ChallengePairLength(challenge);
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

  static char players[STATUS_PLAYER_LINES_MAX + 1];
  int used = 0;
  players[0] = 0;
  for (int i = 0; i < SV_ClientSlotCount(); ++i) {
    const client_s *cl = &svs.clients[i];
    if (cl->state <= CS_ZOMBIE || cl->undercover) continue;
    char line[STATUS_LINE_CHARS];
    const int n = SV_StatusPlayerLine(line, sizeof(line), G_GetClientScore(i), cl->ping, cl->name);
    if (n < 0 || used + n > STATUS_PLAYER_LINES_MAX) break;
    memcpy(players + used, line, static_cast<size_t>(n) + 1);
    used += n;
  }
  if (useKept) {
    const char *const reply[] = {"statusResponse\n", keptStatusFront.text, password ? PASSWORD_PAIR : "",
                                 challengeLength ? CHALLENGE_KEY : "", challengeLength ? challenge : "",
                                 serverinfo, "\n", players};
    NET_OutOfBandTexts(NS_SERVER, from, reply, 8);
    return;
  }
  const char *const reply[] = {"statusResponse\n", info, "\n", players};
  NET_OutOfBandTexts(NS_SERVER, from, reply, 4);
}

void SVC_Info(net_address_t *from) {
  if (SVC_RateLimitAddress(from, QUERY_INFO_BURST, SVC_QueryIgnorePeriod())) return;
  if (SVC_RateLimit(&querylimit.infoLeakyBucket, QUERY_INFO_GLOBAL_BURST, QUERY_INFO_GLOBAL_PERIOD)) return;
  const char *challenge = QueryChallenge();
  if (!challenge) return;

  int clients = 0;
  int humans = 0;
  for (int i = 0; i < SV_ClientSlotCount(); ++i) {
    const client_s *cl = &svs.clients[i];
    if (cl->state <= CS_ZOMBIE) continue;
    ++clients;
    if (!SV_IsBotClient(cl)) ++humans;
  }

  const size_t challengeLength = ChallengePairLength(challenge);
  if (keptInfo.Fits(challengeLength) && keptInfo.clients == clients && keptInfo.humans == humans) {
    const char *const reply[] = {"infoResponse\n", keptInfo.text, challengeLength ? CHALLENGE_KEY : "",
                                 challengeLength ? challenge : ""};
    NET_OutOfBandTexts(NS_SERVER, from, reply, 4);
    return;
  }

  char info[MAX_INFO_STRING];
  info[0] = 0;
  InfoWriter set{info, Info_SetValueForNewKey};
  SetChallenge(set, challenge);
  SetInfoKeys(set, clients, humans);
  const size_t length = strlen(info);
  if (set.TookEveryPairWhole(0) && length >= challengeLength) {
    keptInfo.Keep(info, length - challengeLength);
    keptInfo.clients = clients;
    keptInfo.humans = humans;
  }
  const char *const reply[] = {"infoResponse\n", info};
  NET_OutOfBandTexts(NS_SERVER, from, reply, 2);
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

void Zarvo_Bridge_AppendInfoKeys(char *info, int size) {
  if (!info) return;
  InfoWriter set{info, size > MAX_INFO_STRING ? BigInfo_SetValueForKey : Info_SetValueForKey};
  AppendBridgeKeys(set);
}
