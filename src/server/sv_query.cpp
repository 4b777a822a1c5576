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

// Echoes the challenge. One that an info string cannot hold (a backslash, ';' or '"', possible in
// a quoted word) is left out without a word: the info-string setter would print the peer's text,
// control bytes included, into the console, and at query rates.
void SetChallenge(char *info, const char *challenge) {
  if (strpbrk(challenge, "\\;\"")) return;
  Info_SetValueForKey(info, "challenge", challenge);
}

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

}  // namespace

void SVC_Status(net_address_t *from) {
  if (SVC_RateLimitAddress(from, QUERY_STATUS_BURST, SVC_QueryIgnorePeriod())) return;
  if (SVC_RateLimit(&querylimit.outboundLeakyBucket, QUERY_STATUS_GLOBAL_BURST, QUERY_STATUS_GLOBAL_PERIOD)) return;
  const char *challenge = QueryChallenge();
  if (!challenge) return;

  char info[MAX_INFO_STRING];
  Ar_strncpyz(info, Cvar_InfoString(CVAR_SERVERINFO | CVAR_SCRIPTINFO), sizeof(info));
  SetChallenge(info, challenge);
  if (SV_CvarString(sv_password)[0]) Info_SetValueForKey(info, "pswrd", "1");
  if ((nuvomaster.type == NA_IP || nuvomaster.type == NA_IP6) && NET_CompareBaseAdr(from, &nuvomaster)) {
    Info_SetValueForKey(info, "protocol", "6");
  }
  Zarvo_Bridge_AppendInfoKeys(info, sizeof(info));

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
  NET_OutOfBandPrint(NS_SERVER, from, "statusResponse\n%s\n%s", info, players);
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

  char info[MAX_INFO_STRING];
  char number[NUMBER_CHARS];
  info[0] = 0;
  SetChallenge(info, challenge);
  // Every key below is set once into a string that held only the challenge: none is looked for.
  void (*const set)(char *, const char *, const char *) = Info_SetValueForNewKey;
  set(info, "protocol", "6");
  set(info, "hostname", SV_CvarString(sv_hostname));
  set(info, "mapname", SV_CvarString(sv_mapname));
  Com_sprintf(number, sizeof(number), "%i", clients);
  set(info, "clients", number);
  Com_sprintf(number, sizeof(number), "%i", humans);
  set(info, "g_humanplayers", number);
  Com_sprintf(number, sizeof(number), "%i", SV_CvarInt(sv_maxclients) - SV_CvarInt(sv_privateClients));
  set(info, "sv_maxclients", number);
  set(info, "gametype", SV_CvarString(sv_g_gametype));
  set(info, "pure", SV_CvarBool(sv_pure) ? "1" : "0");
  Com_sprintf(number, sizeof(number), "%i", Sys_GetBuild());
  set(info, "build", number);
  Com_sprintf(number, sizeof(number), "x%d", static_cast<int>(Sys_GetCommonVersion()));
  set(info, "shortversion", number);
  set(info, "pswrd", SV_CvarString(sv_password)[0] ? "1" : "0");
  Com_sprintf(number, sizeof(number), "%i", Cvar_VariableIntegerValue("scr_team_fftype"));
  set(info, "ff", number);
  if (Cvar_VariableBooleanValue("scr_game_allowkillcam")) set(info, "ki", "1");
  if (Cvar_VariableBooleanValue("scr_hardcore")) set(info, "hc", "1");
  if (Cvar_VariableBooleanValue("scr_oldschool")) set(info, "od", "1");
  set(info, "hw", "1");
  set(info, "mod", ShowsMod() ? "1" : "0");
  set(info, "voice", SV_CvarBool(sv_voice) ? "1" : "0");
  if (SV_CvarInt(sv_maxPing) != 0) {
    Com_sprintf(number, sizeof(number), "%i", SV_CvarInt(sv_maxPing));
    set(info, "sv_maxPing", number);
  }
  if (ShowsMod()) set(info, "game", FsGame());
  Zarvo_Bridge_AppendInfoKeys(info, sizeof(info));
  NET_OutOfBandPrint(NS_SERVER, from, "infoResponse\n%s", info);
}

// The keys that tell browsers which clients the server takes. They belong with the bridge and
// content settings; they are read here by name, so they hold whether or not those are registered.
void Zarvo_Bridge_AppendInfoKeys(char *info, int size) {
  constexpr int CONTENT_SHORT_CHARS = 80;  // a longer advert is shortened to its size part
  constexpr int CONTENT_SIZE_PART_CHARS = 32;
  if (!info) return;
  void (*set)(char *, const char *, const char *) = size > MAX_INFO_STRING ? BigInfo_SetValueForKey
                                                                           : Info_SetValueForKey;
  set(info, "zarvo", "1");
  const arboolean bridge = Cvar_VariableBooleanValue("sv_bridgeMode");
  if (bridge) {
    set(info, "bridge", "1");
    set(info, "legacy", "1");
  } else {
    set(info, "legacy", Cvar_VariableBooleanValue("sv_allowLegacyClients") ? "1" : "0");
  }
  const char *content = Cvar_VariableString("sv_zarvoContent");
  if (content[0]) {
    if (strlen(content) < CONTENT_SHORT_CHARS) {
      set(info, "zarvocontent", content);
    } else if (Ar_stricmpn(content, "size:", 5) == 0) {
      char sizePart[CONTENT_SIZE_PART_CHARS];
      int n = 0;
      while (content[n] && content[n] != '|' && n < CONTENT_SIZE_PART_CHARS - 1) {
        sizePart[n] = content[n];
        ++n;
      }
      sizePart[n] = 0;
      set(info, "zarvocontent", sizePart);
    }
  }
  if (ShowsMod()) set(info, "fs_game", FsGame());
}
