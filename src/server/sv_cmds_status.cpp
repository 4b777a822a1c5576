// Operator commands that list the players (status, ministatus, dumpuser), send them text (say,
// consay, screensay, tell, contell, screentell) and change a player's settings (undercover,
// setPerk). Output goes to channel 0.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "admin/admin.h"
#include "bg/bg_pmove.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "net/net_address.h"
#include "server/server_local.h"
#include "server/sv_cmds.h"
#include "server/sv_content.h"
#include "server/sv_handles.h"

namespace {

// Listings walk the client slots, skip those in CS_FREE and build each remaining client's row in a
// fresh StatusLine, which is printed in one call after its last column is added. Messages pass the
// checks in SV_ConSayUsable, the tell forms then look up a player, and SV_ConSay turns the
// arguments into one server command. The undercover command lets a client toggle its own flag,
// while other invokers name a slot. Slot data comes from svs.clients; scores, the alive test and
// perks need the game's client records, so that code tests sv.gameClients before reaching for
// them.
constexpr int MAX_SHOWN_PING = 9999;
constexpr int ID_TEXT_CHARS = 64;
constexpr int MESSAGE_CHARS = 1024;     // prefix and text of a message: 1023 characters
constexpr int LINE_CHARS = 1024;
constexpr int LEGACY_GUID_COLUMN = 33;
constexpr int LEGACY_NAME_CHARS = 15;
constexpr int LEGACY_NAME_COLUMNS = 16;
constexpr int NAME_COLUMNS = 33;
constexpr int PLAYERID_COLUMN = 20;
constexpr int STEAMID_COLUMN = 18;
// In the status tables the next column brings its own leading blank, so 52 is the bare width of
// the address; in ministatus nothing else separates it from the FPS column, so there the 52 are 51
// characters and a blank.
constexpr int ADDRESS_COLUMN = 52;
constexpr int MASKED_ADDRESS_MAX_POWER = 40;  // ministatus shows full addresses above this power
constexpr int INFO_KEY_COLUMN = 20;
constexpr int SLOT_ARG_CHARS = 16;

// The kind picks both the prefix and the command letter in SV_ConSay: chat goes out as 'h',
// console as 'e' and screen as 'c'.
enum conSayKind_t { CONSAY_CHAT = 0, CONSAY_CONSOLE = 1, CONSAY_SCREEN = 2 };

// The pointer is tested first, so a command that runs while the cvar is still null counts as "not
// running" instead of dereferencing it.
bool SV_IsServerRunning() { return com_sv_running && com_sv_running->current.enabled; }

// One row of a listing, built column by column.
struct StatusLine {
  char text[LINE_CHARS] = {};
  // Appends at the current end of the text, which the zeroed buffer makes valid from the first
  // call. The size handed on is what remains including the terminator, so a long row is bounded by
  // LINE_CHARS.
  void add(const char *fmt, ...) ZARVO_PRINTF(2, 3) {
    const size_t used = strlen(text);
    va_list args;
    va_start(args, fmt);
    Ar_vsnprintf(text + used, sizeof(text) - used, fmt, args);
    va_end(args);
  }
  // The text, then blanks up to `columns` characters as printed (colour codes take none); at
  // least one blank.
  void pad(const char *value, int columns, int printedLength) {
    add("%s", value);
    int blanks = columns - printedLength;
    // A value that fills or overruns its column still gets a separator: 17 characters in a column
    // of 18 leave 1 blank, and 20 characters also get 1, which shifts the rest of that row right
    // by 3.
    if (blanks < 1) blanks = 1;
    add("%*s", blanks, "");
  }
  void pad(const char *value, int columns) { pad(value, columns, static_cast<int>(strlen(value))); }
  // The row goes through "%s" because it holds player names; a percent sign in one would otherwise
  // be read as a format.
  void print() const { Com_Printf(CON_CHANNEL_DONT_FILTER, "%s", text); }
};

// Both forms take five characters, a four-letter state or a ping capped at four digits plus a
// blank, so the columns after it line up whatever the state.
void SV_AddStatePing(StatusLine *line, const client_s *cl) {
  switch (cl->state) {
    case CS_CONNECTED:
      line->add("CNCT ");
      return;
    case CS_ZOMBIE:
      line->add("ZMBI ");
      return;
    case CS_PRIMED:
      line->add("PRIM ");
      return;
    default:
      line->add("%4i ", cl->ping < MAX_SHOWN_PING ? cl->ping : MAX_SHOWN_PING);
  }
}

// Without game clients there is no score to read, so the row shows 0.
int SV_ClientScore(int slot) { return sv.gameClients ? G_GetClientScore(slot) : 0; }

void SV_AddSlotScorePing(StatusLine *line, int slot, const client_s *cl) {
  line->add("%3i ", slot);
  line->add("%5i ", SV_ClientScore(slot));
  SV_AddStatePing(line, cl);
}

void SV_AddLastmsgAddress(StatusLine *line, const client_s *cl) {
  // Milliseconds since the client's last packet, on the server's own clock.
  line->add("%7i ", svs.time - cl->lastPacketTime);
  line->pad(NET_AdrToString(&cl->netchan.remoteAddress), ADDRESS_COLUMN);
  line->add(" %5i", cl->netchan.qport);
  line->add(" %5i", cl->rate);
  line->add("\n");
}

void SV_StatusLegacy() {
  Com_Printf(CON_CHANNEL_DONT_FILTER, "map: %s\n", SV_CvarString(sv_mapname));
  Com_Printf(CON_CHANNEL_DONT_FILTER,
             "num score ping guid                             name            lastmsg address                          "
             "                    qport rate\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER,
             "--- ----- ---- -------------------------------- --------------- ------- "
             "---------------------------------------------------- ----- -----\n");
  const int slots = SV_ClientSlotCount();
  for (int i = 0; i < slots; ++i) {
    const client_s *cl = &svs.clients[i];
    if (cl->state == CS_FREE) continue;
    StatusLine line;
    SV_AddSlotScorePing(&line, i, cl);
    line.pad(cl->guidText, LEGACY_GUID_COLUMN);
    // The cut counts raw characters, colour codes included. The trailing ^7 ends any colour the
    // name switched on, so it does not run into the next columns.
    line.add("%.15s^7", cl->name);
    const int printed = Ar_PrintStrlen(cl->name);
    // The blanks make up 16 columns: a plain name of 10 characters gets 6, and one of 20 is cut to
    // 15 and gets 1.
    line.add("%*s", printed > LEGACY_NAME_CHARS ? 1 : LEGACY_NAME_COLUMNS - printed, "");
    SV_AddLastmsgAddress(&line, cl);
    line.print();
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "\n");
}

// A null cl selects the say form, whose text starts at argument 1. With a client, argument 1 is
// the player handle, so the text starts at argument 2.
void SV_ConSay(client_s *cl, int kind) {
  char text[MESSAGE_CHARS] = "";
  Cmd_Argsv(cl ? 2 : 1, text, sizeof(text));
  const char *body = text;
  const size_t length = strlen(text);
  // A message typed as one quoted argument loses its outer quotes, so "hello" is sent as hello.
  // The length test keeps a lone quote out of this branch, where the same character would be both
  // opening and closing quote; it becomes an empty body below.
  if (text[0] == '"' && length >= 2) {
    text[length - 1] = '\0';
    body = text + 1;
  } else if (text[0] == '"') {
    body = "";
  }
  const char *prefix = "";
  // Chat takes its prefix from a cvar, a different one for say and tell. The other kinds mark only
  // private messages, so a console or screen message to everyone goes out bare.
  if (kind == CONSAY_CHAT) {
    prefix = SV_CvarString(cl ? sv_contellname : sv_consayname);
  } else if (cl) {
    prefix = "^5PM: ^7";
  }
  char message[MESSAGE_CHARS];
  Com_sprintf(message, sizeof(message), "%s%s", prefix, body);
  const char kindCommand = kind == CONSAY_CHAT ? 'h' : kind == CONSAY_CONSOLE ? 'e' : 'c';
  SV_SendServerCommand(cl, "%c \"%s\"", kindCommand, message);
}

bool SV_ConSayUsable() {
  if (!SV_IsServerRunning()) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Server is not running.\n");
    return false;
  }
  if (Cmd_Argc() < 2) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: command text... \n");
    return false;
  }
  return true;
}

void SV_ConSayAll(int kind) {
  if (SV_ConSayUsable()) SV_ConSay(nullptr, kind);
}

void SV_ConTell(int kind) {
  if (!SV_ConSayUsable()) return;
  // The shared check only asks for one argument after the command name; a tell needs a handle and
  // a text, hence three in all.
  if (Cmd_Argc() < 3) {
    Com_Printf(CON_CHANNEL_DONT_FILTER,
               "1. Usage: tellcommand clientnumber text... \n2. Usage: tellcommand \"client by name\" text...\n");
    return;
  }
  const playerLookup_t target = SV_Cmd_GetPlayerByHandle();
  // This test also keeps private text private: SV_ConSay takes a null client as the say form, so a
  // failed lookup passed on would address everyone.
  if (target.cl) SV_ConSay(target.cl, kind);
}

// The userinfo one key and value per line, as Info_Print lays it out; the value of a key that
// names a secret (a password, a token) shows only "<set>", as the remote console shows such values.
void SV_PrintUserinfoMasked(const char *s) {
  char key[MAX_INFO_STRING_CHARS];
  const char *p = s;
  while (*p) {
    if (*p == '\\') ++p;
    const char *keyStart = p;
    while (*p && *p != '\\') ++p;
    const int keyLength = static_cast<int>(p - keyStart);
    // The string ended inside a key, so no value can follow. The key is printed straight from the
    // source with its length as precision, as it has not been copied yet.
    if (!*p) {
      Com_Printf(CON_CHANNEL_DONT_FILTER, "%-*.*sMISSING VALUE\n", INFO_KEY_COLUMN, keyLength, keyStart);
      return;
    }
    ++p;
    const char *value = p;
    while (*p && *p != '\\') ++p;
    const int valueLength = static_cast<int>(p - value);
    // The secret test needs a terminated key, hence the copy. The size includes the terminator:
    // name has keyLength 4 and is copied with size 5, and a key too long for the buffer is limited
    // to the buffer's size.
    Ar_strncpyz(key, keyStart, keyLength + 1 < static_cast<int>(sizeof(key)) ? keyLength + 1 : sizeof(key));
    // An empty secret is printed as empty, which lets the operator tell an unset password from a
    // set one.
    if (Cvar_IsSecretName(key) && valueLength > 0) {
      Com_Printf(CON_CHANNEL_DONT_FILTER, "%-*s %s\n", INFO_KEY_COLUMN, key, CVAR_SECRET_SHOWN);
    } else {
      Com_Printf(CON_CHANNEL_DONT_FILTER, "%-*s %.*s\n", INFO_KEY_COLUMN, key, valueLength, value);
    }
  }
}

// Session state 0 counts as alive. A slot without a game client counts as not alive, so the
// undercover commands are open to it.
bool SV_SlotIsAlive(int slot) {
  const gclient_s *client = sv.gameClients ? SV_GameClientNum(slot) : nullptr;
  return client && client->session.sessionState == 0;
}

// The slot is used as an index unchecked; Cmd_Undercover_f calls this only with an invoker number
// from 0 to MAX_CLIENTS - 1.
void SV_UndercoverByPlayer(int slot) {
  if (Cmd_Argc() > 1) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: undercover\n");
    return;
  }
  if (SV_SlotIsAlive(slot)) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Error: You can not use the command \"undercover\" when you are alive\n");
    return;
  }
  client_s *cl = &svs.clients[slot];
  cl->undercover = cl->undercover ? 0 : 1;
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Undercover mode is now turned %s\n", cl->undercover ? "on" : "off");
  // Must follow the flip, since it is handed the client with its new flag. The console form below
  // changes only the flag in the slot.
  Auth_StoreUndercoverStatus(cl);
}

void SV_UndercoverByConsole() {
  if (Cmd_Argc() != 3) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: undercover <slot> <0/1>\n");
    return;
  }
  const char *slotText = Cmd_Argv(1);
  // atoi would read "3x" as 3 and "x" as 0, so anything but digits is refused before the
  // conversion; this also rules out a minus sign.
  for (const char *p = slotText; *p; ++p) {
    if (*p < '0' || *p > '9') {
      Com_Printf(CON_CHANNEL_DONT_FILTER, "Bad slot number: %s\n", slotText);
      return;
    }
  }
  // An empty argument gives the loop above nothing to reject, and atoi would turn it into slot 0.
  if (!slotText[0] || strlen(slotText) >= SLOT_ARG_CHARS) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Bad slot number: %s\n", slotText);
    return;
  }
  const int slot = atoi(slotText);
  if (slot < 0 || slot >= SV_ClientSlotCount()) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Bad client slot: %i\n", slot);
    return;
  }
  client_s *cl = &svs.clients[slot];
  if (cl->state == CS_FREE) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Client %i is not active\n", slot);
    return;
  }
  if (SV_SlotIsAlive(slot)) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Error: You can not use the command \"undercover\" when you are alive\n");
    return;
  }
  const char *value = Cmd_Argv(2);
  // Only the first character decides; a value starting with anything but 0 or 1 leaves the flag as
  // it was and prints the usage.
  if (value[0] == '0') {
    cl->undercover = 0;
  } else if (value[0] == '1') {
    cl->undercover = 1;
  } else {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: undercover <slot> <0/1>\n");
  }
}

}  // namespace

void SV_Status_f() {
  if (!SV_IsServerRunning()) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Server is not running.\n");
    return;
  }
  if (SV_CvarBool(sv_legacymode)) {
    SV_StatusLegacy();
    return;
  }
  const net_address_t *udp = NET_GetDefaultCommunicationSocket(NA_IP);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "hostname: %s\n", SV_CvarString(sv_hostname));
  Com_Printf(CON_CHANNEL_DONT_FILTER, "version : %s\n", Cvar_VariableString("version"));
  Com_Printf(CON_CHANNEL_DONT_FILTER, "udp/ip  : %s\n", udp ? NET_AdrToString(udp) : "");
  Com_Printf(CON_CHANNEL_DONT_FILTER, "os      : %s\n", "linux-x86");  // the platform the server runs on
  Com_Printf(CON_CHANNEL_DONT_FILTER, "type    : dedicated server\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER, "map     : %s\n", SV_CvarString(sv_mapname));
  Com_Printf(CON_CHANNEL_DONT_FILTER, "\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER,
             "num score ping enc     playerid            steamid           name                             lastmsg "
             "address                                              qport rate\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER,
             "--- ----- ---- ------- ------------------- ----------------- -------------------------------- ------- "
             "---------------------------------------------------- ----- -----\n");
  const int slots = SV_ClientSlotCount();
  for (int i = 0; i < slots; ++i) {
    const client_s *cl = &svs.clients[i];
    if (cl->state == CS_FREE) continue;
    StatusLine line;
    SV_AddSlotScorePing(&line, i, cl);
    line.add("%-7s ", Zarvo_ContentSV_UcmdEncodingName(i));
    // This is the GUID text, which SV_DirectConnect fills for unverified clients too, while it
    // leaves their steamId at 0. ministatus prints playerId in the same column instead, so the two
    // listings can differ for one client.
    line.pad(cl->guidText, PLAYERID_COLUMN);
    char steamId[ID_TEXT_CHARS];
    SV_SApiSteamIDToString(cl->steamId, steamId, sizeof(steamId));
    line.pad(steamId, STEAMID_COLUMN);
    line.add("%s^7", cl->name);
    // Measured by printed length, as colour codes take no room: 5 visible characters get 28
    // blanks. From 32 on it is 1 blank, because a width of 0 would join the name to the next
    // column.
    line.add("%*s", NAME_COLUMNS - Ar_PrintStrlen(cl->name) > 1 ? NAME_COLUMNS - Ar_PrintStrlen(cl->name) : 1, "");
    SV_AddLastmsgAddress(&line, cl);
    line.print();
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "\n");
}

void SV_MiniStatus_f() {
  if (!SV_IsServerRunning()) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Server is not running.\n");
    return;
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "map: %s\n", SV_CvarString(sv_mapname));
  Com_Printf(CON_CHANNEL_DONT_FILTER,
             "num score ping playerid            steamid           name                             address        "
             "                                     FPS XVer\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER,
             "--- ----- ---- ------------------- ----------------- -------------------------------- "
             "--------------------------------------------------- --- ----------- \n");
  // The limit itself is still masked: an invoker with power 40 sees masked addresses, one with 41
  // sees full ones.
  const bool masked = Cmd_GetInvokerPower() <= MASKED_ADDRESS_MAX_POWER;
  const int slots = SV_ClientSlotCount();
  int row = 0;
  for (int i = 0; i < slots; ++i) {
    const client_s *cl = &svs.clients[i];
    if (cl->state == CS_FREE) continue;
    // Counts printed rows, not slots, so the colours keep alternating across free slots; the first
    // row is ^7 and the second ^1.
    const char *colour = row++ % 2 ? "^1" : "^7";
    StatusLine line;
    line.add("%s", colour);
    SV_AddSlotScorePing(&line, i, cl);
    char id[ID_TEXT_CHARS];
    SV_SApiSteamIDToString(cl->playerId, id, sizeof(id));
    line.pad(id, PLAYERID_COLUMN);
    // The buffer can be reused because pad has already copied the first id into the row.
    SV_SApiSteamIDToString(cl->steamId, id, sizeof(id));
    line.pad(id, STEAMID_COLUMN);
    // Returns to the row's colour rather than to ^7, so a coloured name does not change the rest
    // of its row.
    line.add("%s%s", cl->name, colour);
    const int printed = Ar_PrintStrlen(cl->name);
    line.add("%*s", NAME_COLUMNS - printed > 1 ? NAME_COLUMNS - printed : 1, "");
    const net_address_t *address = &cl->netchan.remoteAddress;
    line.pad(masked ? NET_AdrMaskToString(address) : NET_AdrToConnectionString(address), ADDRESS_COLUMN);
    line.add("%3i ", cl->countedFps);
    line.add("%s ", cl->xver);
    line.add("%s\n", cl->authState == -1 ? "sna" : cl->authState == 1 ? "sa" : "sni");
    line.print();
  }
}

void SV_DumpUser_f() {
  if (!SV_IsServerRunning()) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Server is not running.\n");
    return;
  }
  if (Cmd_Argc() != 2) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: dumpuser <userid>\n");
    return;
  }
  // The lookup runs before the heading is printed, so whatever it prints itself appears above
  // "userinfo"; the heading is shown even when no player was found.
  const playerLookup_t target = SV_Cmd_GetPlayerByHandle();
  Com_Printf(CON_CHANNEL_DONT_FILTER, "\nuserinfo\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER, "----------------------------------------------------\n");
  const client_s *cl = target.cl;
  if (!cl) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Player is not on server.\n");
    return;
  }
  SV_PrintUserinfoMasked(cl->userinfo);
  char id[ID_TEXT_CHARS];
  SV_SApiSteamIDToString(cl->playerId, id, sizeof(id));
  Com_Printf(CON_CHANNEL_DONT_FILTER, "PlayerID             %s\n", id);
  // An id of 0 means none is known, as SV_DirectConnect leaves it for a client whose identity was
  // not verified.
  if (cl->steamId) {
    SV_SApiSteamIDToString(cl->steamId, id, sizeof(id));
    Com_Printf(CON_CHANNEL_DONT_FILTER, "PlayerSteamID        %s\n", id);
  } else {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "PlayerSteamID        N/A\n");
  }
}

void SV_ConSayChat_f() { SV_ConSayAll(CONSAY_CHAT); }
void SV_ConSayConsole_f() { SV_ConSayAll(CONSAY_CONSOLE); }
void SV_ConSayScreen_f() { SV_ConSayAll(CONSAY_SCREEN); }
void SV_ConTellChat_f() { SV_ConTell(CONSAY_CHAT); }
void SV_ConTellConsole_f() { SV_ConTell(CONSAY_CONSOLE); }
void SV_ConTellScreen_f() { SV_ConTell(CONSAY_SCREEN); }

void Cmd_Undercover_f() {
  if (!SV_IsServerRunning()) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Server is not running.\n");
    return;
  }
  const int invoker = Cmd_GetInvokerClnum();
  // Any invoker number outside the client range is treated as the console, which has no slot of
  // its own and must name one.
  if (invoker >= 0 && invoker < MAX_CLIENTS) {
    SV_UndercoverByPlayer(invoker);
  } else {
    SV_UndercoverByConsole();
  }
}

void SV_SetPerk_f() {
  const playerLookup_t target = SV_Cmd_GetPlayerByHandle();
  if (!target.cl) return;
  if (Cmd_Argc() < 3) {
    Com_DPrintf(CON_CHANNEL_DONT_FILTER, "Unknown Perk\n");
    return;
  }
  const int index = BG_GetPerkIndexForName(Cmd_Argv(2));
  // The index becomes a shift count below, so a negative or too large one must stop here.
  if (index < 0 || index >= PERK_COUNT) {
    Com_DPrintf(CON_CHANNEL_DONT_FILTER, "Unknown Perk: %s\n", Cmd_Argv(2));
    return;
  }
  gclient_s *client = sv.gameClients ? SV_GameClientNum(SV_ClientNum(target.cl)) : nullptr;
  if (!client) return;
  // Perks are only added, never cleared: index 3 sets the bit worth 8 and keeps the others. The
  // player state and the session's client state both hold the mask and are updated together so
  // that they agree on the new perk.
  client->ps.perks |= 1 << index;
  client->session.netClientState.perks |= 1 << index;
}
