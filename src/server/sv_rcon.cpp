// The UDP remote console: checks the password of an "rcon" line against rcon_password, runs the
// command with full power and sends what it prints back in "print" packets; limits refused
// attempts per sender host and for all senders. Also the binary status record of the TCP remote
// console. The out-of-band table that calls SVC_RemoteCommand is in sv_packet.cpp.
#include "server/sv_rcon.h"

#include <cstdint>
#include <cstring>

#include "admin/admin.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/sys_platform.h"
#include "game/game.h"
#include "net/netchan.h"
#include "server/server_local.h"
#include "server/sv_packet.h"

namespace {

constexpr int RCON_WORD_CHARS = 4;    // "rcon"
constexpr int PASSWORD_ARG = 1;
// Both passwords are compared over this many bytes whatever their lengths, so the time taken
// tells nothing about where they differ. A password on the wire cannot be longer: the whole
// out-of-band line is at most this long.
constexpr int PASSWORD_COMPARE_CHARS = MAX_CMD_LINE;
constexpr int SHOWN_COMMAND_CHARS = 2048;  // the command as the console shows it, escaped
constexpr int IPV6_HOST_BYTES = 8;         // an IPv6 host is limited by its /64 network
constexpr int IPV4_HOST_BYTES = 4;
constexpr int STATUS_END_MARKER = 255;
constexpr int NUMBER_CHARS = 24;           // a 64-bit number in decimal and its terminator

// One sender host's refused attempts.
struct rconHost_t {
  int32_t type;             // NA_IP, NA_IP6, ...; 0 = slot free
  byte host[16];            // the address bytes that name the host (see HostBytes)
  int32_t failures;         // refused attempts not yet forgotten
  long long lastDrainMsec;  // the failures were last drained to this time
  long long bannedUntil;    // 0, or the time the ban ends
};

rconHost_t rconHosts[RCON_ADDRESS_SLOTS];
// Slots from this one on have not been taken since the table was last cleared (all are free):
// the searches stop here.
int rconHostsReached;
int rconGlobalFailures;
long long rconGlobalLastDrain;
arboolean rconLockoutShown;   // the lockout line was printed and no attempt was let through since
arboolean printMsg = qtrue;   // the "rate limit exceeded" line may be printed again

char redirectBuffer[RCON_REDIRECT_CHARS];

// A host is the same over UDP and over TCP: its attempts on either console count together.
int HostType(int type) {
  if (type == NA_TCP) return NA_IP;
  if (type == NA_TCP6) return NA_IP6;
  return type;
}

int HostBytes(int type) {
  if (HostType(type) == NA_IP6) return IPV6_HOST_BYTES;
  if (HostType(type) == NA_IP) return IPV4_HOST_BYTES;
  return 0;
}

bool SameHost(const rconHost_t &h, const net_address_t *from) {
  return h.type == HostType(from->type) && memcmp(h.host, from->ip, static_cast<size_t>(HostBytes(from->type))) == 0;
}

// Forgets one failure per period passed; the remainder of a period carries over.
void Drain(int32_t *failures, long long *lastDrain, long long now, int period) {
  if (now < *lastDrain) *lastDrain = now;
  const long long periods = (now - *lastDrain) / period;
  if (periods >= *failures) {
    *failures = 0;
    *lastDrain = now;
    return;
  }
  *failures -= static_cast<int32_t>(periods);
  *lastDrain += periods * period;
}

// A slot that neither bans nor remembers anything may be reused.
bool HostIdle(rconHost_t &h, long long now) {
  if (h.type == 0) return true;
  if (h.bannedUntil > now) return false;
  Drain(&h.failures, &h.lastDrainMsec, now, RCON_FAILURE_DRAIN_MSEC);
  return h.failures == 0;
}

rconHost_t *FindHost(const net_address_t *from) {
  for (int i = 0; i < rconHostsReached; ++i) {
    if (rconHosts[i].type != 0 && SameHost(rconHosts[i], from)) return &rconHosts[i];
  }
  return nullptr;
}

// The sender's slot, taking an idle one, else the one least worth keeping: the host whose last
// failure is oldest among the unbanned, or when all are banned the ban that ends first.
rconHost_t *TakeHost(const net_address_t *from, long long now) {
  rconHost_t *found = FindHost(from);
  if (found) return found;
  rconHost_t *victim = nullptr;
  // A free slot is idle, so the first idle one lies at or before the first slot never reached.
  const int searched = rconHostsReached < RCON_ADDRESS_SLOTS ? rconHostsReached + 1 : RCON_ADDRESS_SLOTS;
  for (int i = 0; i < searched; ++i) {
    rconHost_t &h = rconHosts[i];
    if (HostIdle(h, now)) {
      victim = &h;
      break;
    }
    const bool banned = h.bannedUntil > now;
    if (!victim) {
      victim = &h;
      continue;
    }
    const bool victimBanned = victim->bannedUntil > now;
    if (banned != victimBanned) {
      if (!banned) victim = &h;
    } else if (banned ? h.bannedUntil < victim->bannedUntil : h.lastDrainMsec < victim->lastDrainMsec) {
      victim = &h;
    }
  }
  const int taken = static_cast<int>(victim - rconHosts);
  if (taken >= rconHostsReached) rconHostsReached = taken + 1;
  memset(victim, 0, sizeof(*victim));
  victim->type = HostType(from->type);
  memcpy(victim->host, from->ip, static_cast<size_t>(HostBytes(from->type)));
  victim->lastDrainMsec = now;
  return victim;
}

void RecordRefusal(const net_address_t *from, long long now) {
  Drain(&rconGlobalFailures, &rconGlobalLastDrain, now, RCON_GLOBAL_DRAIN_MSEC);
  if (rconGlobalFailures < RCON_GLOBAL_FAILURE_BURST) ++rconGlobalFailures;

  rconHost_t *h = TakeHost(from, now);
  Drain(&h->failures, &h->lastDrainMsec, now, RCON_FAILURE_DRAIN_MSEC);
  if (++h->failures < RCON_BAN_FAILURES) return;
  h->failures = 0;
  h->bannedUntil = now + RCON_BAN_MSEC;
  Com_Printf(CON_CHANNEL_SERVER, "rcon: %s is ignored for %i seconds after %i refused attempts\n",
             NET_AdrToString(from), RCON_BAN_MSEC / 1000, RCON_BAN_FAILURES);
}

void ForgetRefusals(const net_address_t *from) {
  rconHost_t *h = FindHost(from);
  if (h) memset(h, 0, sizeof(*h));
}

// The text after the first two words of the line, found with the tokenizer's own rules, so that
// what is skipped as the password is exactly the word that was checked.
const char *SkipSeparators(const char *p) {
  for (;;) {
    while (*p && static_cast<unsigned char>(*p) <= ' ') ++p;
    if (p[0] == '/' && p[1] == '/') return p + strlen(p);
    if (p[0] == '/' && p[1] == '*') {
      ++p;
      while (*p && !(p[0] == '*' && p[1] == '/')) ++p;
      if (!*p) return p;
      p += 2;
      continue;
    }
    return p;
  }
}

const char *SkipWord(const char *p) {
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    return *p == '"' ? p + 1 : p;
  }
  while (static_cast<unsigned char>(*p) > ' ' && *p != '"') {
    if (p[0] == '/' && (p[1] == '/' || p[1] == '*')) break;
    ++p;
  }
  return p;
}

const char *CommandText(const char *line) {
  const char *p = SkipWord(SkipSeparators(line));  // "rcon"
  p = SkipWord(SkipSeparators(p));                  // the password
  while (*p && static_cast<unsigned char>(*p) <= ' ') ++p;
  return p;
}

bool IsRconLine(const char *line) {
  const char *word = SkipSeparators(line);
  return SkipWord(word) - word == RCON_WORD_CHARS && Ar_stricmpn(word, "rcon", RCON_WORD_CHARS) == 0;
}

// Sends what is printed between construction and destruction to the rcon sender, also when a
// drop error leaves the command: the shutdown on that road clears svs, so the sender is put back
// for the last flush.
struct RedirectToSender {
  explicit RedirectToSender(const net_address_t *from) : sender(*from) {
    svs.redirectAddress = sender;
    Com_BeginRedirect(redirectBuffer, sizeof(redirectBuffer), SV_FlushRedirect);
  }
  ~RedirectToSender() {
    svs.redirectAddress = sender;
    Com_EndRedirect();
  }
  net_address_t sender;
  RedirectToSender(const RedirectToSender &) = delete;
  RedirectToSender &operator=(const RedirectToSender &) = delete;
};

// Runs the command as the local console does, with full power and no invoking client.
struct ConsoleInvoker {
  ConsoleInvoker() { Cmd_ResetInvokerInfo(); }
  ~ConsoleInvoker() { Cmd_ResetInvokerInfo(); }
  ConsoleInvoker(const ConsoleInvoker &) = delete;
  ConsoleInvoker &operator=(const ConsoleInvoker &) = delete;
};

void ReplyThroughRedirect(const net_address_t *from, const char *text) {
  RedirectToSender redirect(from);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "%s", text);
}

bool StartsWith(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

const char *Number(char *buffer, long long value) {
  Com_sprintf(buffer, NUMBER_CHARS, "%lld", value);
  return buffer;
}

}  // namespace

// ---- limits -----------------------------------------------------------------------------------

void SV_ClearRconLimits() {
  memset(rconHosts, 0, sizeof(rconHosts));
  rconHostsReached = 0;
  rconGlobalFailures = 0;
  rconGlobalLastDrain = 0;
  rconLockoutShown = qfalse;
  printMsg = qtrue;
}

arboolean SV_RconRefusesSender(const net_address_t *from) {
  const long long now = Sys_MillisecondsLong();
  Drain(&rconGlobalFailures, &rconGlobalLastDrain, now, RCON_GLOBAL_DRAIN_MSEC);
  if (rconGlobalFailures >= RCON_GLOBAL_FAILURE_BURST) {
    if (!rconLockoutShown) {
      rconLockoutShown = qtrue;
      Com_Printf(CON_CHANNEL_SERVER, "rcon: too many refused attempts from all senders; rcon lines are ignored for now\n");
    }
    return qtrue;
  }
  rconLockoutShown = qfalse;
  const rconHost_t *h = FindHost(from);
  return h && h->bannedUntil > now ? qtrue : qfalse;
}

void SV_RconRecordRefusal(const net_address_t *from) { RecordRefusal(from, Sys_MillisecondsLong()); }

void SV_RconForgetRefusals(const net_address_t *from) { ForgetRefusals(from); }

// ---- the remote console -------------------------------------------------------------------------

// Equal texts, in a time that depends on neither text: both are laid into zeroed blocks of span
// bytes (at most the compare size), which are then compared whole, a machine word at a time. A
// text of span characters or more never matches. Nothing in it branches on the texts, so
// coverage instrumentation of its word loop would teach a fuzzer nothing, at a cost larger than
// the rest of the remote console's reader: it is left out of that instrumentation.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
arboolean SV_RconTextsMatchWithin(const char *given, const char *expected, int span) {
  constexpr size_t kMaxWords = PASSWORD_COMPARE_CHARS / sizeof(uint64_t);
  static_assert(PASSWORD_COMPARE_CHARS % sizeof(uint64_t) == 0, "the blocks are whole words");
  const size_t limit = span > 0 && span < PASSWORD_COMPARE_CHARS ? static_cast<size_t>(span) : PASSWORD_COMPARE_CHARS;
  const size_t words = (limit + sizeof(uint64_t) - 1) / sizeof(uint64_t);
  const size_t givenLength = strnlen(given, limit);
  const size_t expectedLength = strnlen(expected, limit);
  uint64_t a[kMaxWords];
  uint64_t b[kMaxWords];
  memset(a, 0, words * sizeof(uint64_t));
  memset(b, 0, words * sizeof(uint64_t));
  memcpy(a, given, givenLength);
  memcpy(b, expected, expectedLength);
  uint64_t diff = givenLength != expectedLength;
  diff |= expectedLength >= limit || givenLength >= limit;
  for (size_t i = 0; i < words; ++i) diff |= a[i] ^ b[i];
  return diff == 0 ? qtrue : qfalse;
}

arboolean SV_RconPasswordsMatch(const char *given, const char *expected) {
  return SV_RconTextsMatchWithin(given, expected, PASSWORD_COMPARE_CHARS);
}

const char *SV_RconSecretFreeLine(const char *line, char *buffer, int size) {
  if (!IsRconLine(line)) return line;
  char command[RCON_WORD_CHARS + RCON_COMMAND_CHARS];
  Ar_strncpyz(command, CommandText(line), sizeof(command));
  char unmasked[RCON_WORD_CHARS + RCON_COMMAND_CHARS];
  Com_sprintf(buffer, size, "rcon " CVAR_SECRET_SHOWN " %s", Cmd_SecretFreeText(command, unmasked, sizeof(unmasked)));
  return buffer;
}

void SV_FlushRedirect(const char *text, arboolean) {
  NET_OutOfBandPrint(NS_SERVER, &svs.redirectAddress, "print\n%s", text);
}

void SVC_RemoteCommand(net_address_t *from, msg_t *msg) {
  svs.redirectAddress = *from;
  if (SV_RconRefusesSender(from)) return;

  const long long now = Sys_MillisecondsLong();
  const char *expected = SV_CvarString(sv_rconPassword);
  if (!SV_RconPasswordsMatch(SV_Cmd_Argv(PASSWORD_ARG), expected)) {
    RecordRefusal(from, now);
    if (SVC_RateLimit(&querylimit.badRconLeakyBucket, QUERY_BADRCON_BURST, QUERY_BADRCON_PERIOD)) {
      if (printMsg) {
        Com_Printf(CON_CHANNEL_SERVER, "SVC_RemoteCommand: rate limit exceeded for bad rcon\n");
        printMsg = qfalse;
      }
      return;
    }
    printMsg = qtrue;
    Com_Printf(CON_CHANNEL_SERVER, "Bad rcon from %s\n", NET_AdrToString(from));
    ReplyThroughRedirect(from, "Bad rcon");
    return;
  }

  if (strlen(expected) < static_cast<size_t>(RCON_MIN_PASSWORD_CHARS)) {
    // Counted like a wrong password: the reply is larger than the request, and nobody should be
    // able to make the server send it to a forged sender at will.
    RecordRefusal(from, now);
    ReplyThroughRedirect(from, "No rconpassword set on server or password is shorter than 8 characters.\n");
    return;
  }
  ForgetRefusals(from);

  // The command comes from the raw line: the tokens have lost its quotes.
  char line[RCON_WORD_CHARS + RCON_COMMAND_CHARS];
  MSG_BeginReading(msg);
  MSG_ReadLong(msg);
  MSG_ReadStringLine(msg, line, sizeof(line));
  const char *command = CommandText(line);

  // Shown without the value of any password or token it sets, and escaped: the text is the
  // sender's.
  char unmasked[RCON_WORD_CHARS + RCON_COMMAND_CHARS];
  char shown[SHOWN_COMMAND_CHARS];
  SV_EscapeRemoteText(shown, sizeof(shown), Cmd_SecretFreeText(command, unmasked, sizeof(unmasked)));
  Com_Printf(CON_CHANNEL_SERVER, "Rcon from %s: %s\n", NET_AdrToString(from), shown);

  ConsoleInvoker invoker;
  RedirectToSender redirect(from);
  Cmd_ExecuteSingleCommand(0, 0, command);
}

// ---- team names -----------------------------------------------------------------------------------

const char *SV_AxisTeamName() {
  const char *text = SV_CvarString(g_TeamName_Axis);
  if (StartsWith(text, "MPUI_SPETSNAZ")) return "Spetsnaz";
  if (StartsWith(text, "MPUI_OPFOR")) return "Opfor";
  return text;
}

const char *SV_AlliesTeamName() {
  const char *text = SV_CvarString(g_TeamName_Allies);
  if (StartsWith(text, "MPUI_MARINES")) return "Marines";
  if (StartsWith(text, "MPUI_SAS")) return "S.A.S.";
  return text;
}

// ---- status record ------------------------------------------------------------------------------

void SV_WriteRconStatus(msg_t *msg) {
  if (!com_sv_running || !com_sv_running->current.enabled) return;
  char number[NUMBER_CHARS];
  char info[MAX_INFO_STRING];
  Ar_strncpyz(info, Cvar_InfoString(CVAR_SERVERINFO | CVAR_SCRIPTINFO), sizeof(info));
  if (SV_CvarString(sv_password)[0]) Info_SetValueForKey(info, "pswrd", "1");
  Info_SetValueForKey(info, "axis", SV_AxisTeamName());
  Info_SetValueForKey(info, "allies", SV_AlliesTeamName());
  Info_SetValueForKey(info, "svtime", Number(number, svs.time));
  MSG_WriteString(msg, info);

  const int slots = SV_ClientSlotCount();
  for (int i = 0; i < slots; ++i) {
    const client_s *cl = &svs.clients[i];
    if (cl->state <= CS_ZOMBIE) continue;
    MSG_WriteByte(msg, i);
    char id[NUMBER_CHARS];
    SV_SApiSteamIDTo64String(cl->steamId, id, sizeof(id));
    info[0] = '\0';
    Info_SetValueForKey(info, "name", cl->name);
    Info_SetValueForKey(info, "steamid", id);
    Info_SetValueForKey(info, "playerid", id);
    Info_SetValueForKey(info, "team", Number(number, G_GetClientTeam(i)));
    Info_SetValueForKey(info, "score", Number(number, G_GetClientScore(i)));
    Info_SetValueForKey(info, "kills", Number(number, G_GetClientKills(i)));
    Info_SetValueForKey(info, "deaths", Number(number, G_GetClientDeaths(i)));
    Info_SetValueForKey(info, "assists", Number(number, G_GetClientAssists(i)));
    Info_SetValueForKey(info, "ping", Number(number, cl->ping));
    Info_SetValueForKey(info, "ipconn",
                        SV_IsBotClient(cl) ? "BOT" : NET_AdrToConnectionString(&cl->netchan.remoteAddress));
    Info_SetValueForKey(info, "state", Number(number, cl->state));
    Info_SetValueForKey(info, "power", Number(number, cl->power));
    Info_SetValueForKey(info, "rate", Number(number, cl->rate));
    MSG_WriteString(msg, info);
  }
  MSG_WriteByte(msg, STATUS_END_MARKER);
}
