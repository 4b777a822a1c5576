// Kick and ban commands: kick (one player or all), permanent and temporary bans of connected
// players or of player IDs and GUIDs of players who are not connected, and unban. The bans are
// stored by the ban service (SV_AddBan / SV_RemoveBan); every kick and ban is written to the
// administrative log. Output goes to channel 0.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "admin/admin.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "server/server_local.h"
#include "server/sv_cmds.h"
#include "server/sv_handles.h"

namespace {

// Removes players from the server or shuts them out on an operator's command. The kick and ban
// handlers check the arguments, find the target, gather the reason words, and then drop a client,
// hand a BanRecord to the ban service, or both. A record is built in a fixed order:
// SV_FillBanAdmin clears it and names who acted, then the target and the terms are added.
// Permanent and temporary bans share SV_ResolveBanTarget and SV_StoreBan, and a connected player
// is dropped after the ban is stored. Nothing is kept between commands; arguments and invoker are
// read while the command runs.
constexpr int REASON_CHARS = 256;          // the reason words: 255 characters
// Tested for bans; a kick reason is bounded by REASON_CHARS alone. The blank that SV_ReasonWords
// puts after the last word counts too, so 125 typed characters measure 126 and just pass.
constexpr size_t MAX_BAN_REASON_CHARS = 126;
constexpr int DROP_MESSAGE_CHARS = 1024;
constexpr int ID_TEXT_CHARS = 64;
constexpr int ADMIN_NAME_CHARS = 33;
constexpr int GUID_TEXT_CHARS = 64;
constexpr size_t LONG_GUID_CHARS = 32;
// Digits plus the unit letter, so at most six digits reach the multiplication in
// SV_BanTimeMinutes.
constexpr size_t BAN_TIME_MAX_CHARS = 7;
constexpr int MINUTES_PER_HOUR = 60;
constexpr int MINUTES_PER_DAY = 1440;
constexpr int MAX_TEMPBAN_MINUTES = 43200;  // 30 days
constexpr int CTIME_CHARS = 26;              // "Www Mmm dd hh:mm:ss yyyy\n" and the terminator
constexpr int CTIME_TEXT_CHARS = 24;
constexpr int LOWEST_POWER = 1;

// The reason words from argument `first` on, each followed by one blank.
void SV_ReasonWords(int first, char *out, int size) {
  // Ar_strncat appends, so the text has to start empty. The arguments "team" and "killing" give
  // "team killing " with the blank at the end. With no argument from `first` on, the text stays
  // empty, which the kick and permanent ban handlers test before they put in a default.
  out[0] = '\0';
  for (int i = first; i < Cmd_Argc(); ++i) {
    Ar_strncat(out, size, Cmd_Argv(i));
    Ar_strncat(out, size, " ");
  }
}

// The invoker as messages show it: its ID as text, or "System/Rcon" without one.
void SV_AdminText(char *out, int size) {
  const uint64_t id = Cmd_GetInvokerSteamID();
  if (id) {
    SV_SApiSteamIDToString(id, out, size);
  } else {
    Ar_strncpyz(out, "System/Rcon", size);
  }
}

void SV_IdText(uint64_t id, char *out, int size) { SV_SApiSteamIDToString(id, out, size); }

// The parts of a ban record that name who acted.
void SV_FillBanAdmin(BanRecord *record) {
  // Clears the whole record, so this has to run before any other field is set. Fields that a
  // caller leaves alone, such as the address in an offline ban, then reach the ban service as
  // zero.
  memset(record, 0, sizeof(*record));
  const uint64_t id = Cmd_GetInvokerSteamID();
  if (id) {
    char name[ADMIN_NAME_CHARS];
    Cmd_GetInvokerName(name, sizeof(name));
    Ar_strncpyz(record->adminName, name, sizeof(record->adminName));
  } else {
    Ar_strncpyz(record->adminName, "System/Rcon", sizeof(record->adminName));
  }
  record->adminSteamId = id;
  record->created = static_cast<int32_t>(time(nullptr));
}

void SV_FillBanTarget(BanRecord *record, const client_s *cl) {
  Ar_strncpyz(record->playerName, cl->name, sizeof(record->playerName));
  record->steamId = cl->steamId;
  record->playerId = cl->playerId;
  record->address = cl->netchan.remoteAddress;
}

// Whether the invoker may act on a client: not on one of higher power. (Every invoker is held to
// this, also one whose own power is 1 or less.)
bool SV_InvokerOutranks(const client_s *cl) { return cl->power <= Cmd_GetInvokerPower(); }

// The target of a ban: a connected player, a player ID, or a 32-digit GUID of a player who is not
// connected. False (after the message) when there is none.
bool SV_ResolveBanTarget(playerLookup_t *target) {
  *target = SV_Cmd_GetPlayerByHandle();
  // Either field is enough here. Callers must look at target.cl before they use it, since a target
  // known by ID alone has no client.
  if (target->id || target->cl) return true;
  char guid[GUID_TEXT_CHARS];
  Ar_strncpyz(guid, Cmd_Argv(1), sizeof(guid));
  // The buffer holds 63 characters, more than a GUID has, so a longer argument still measures more
  // than 32 after the copy and is not taken for a GUID by its first 32 characters.
  if (strlen(guid) == LONG_GUID_CHARS && SV_IsGUID(guid)) target->id = SV_SApiGUID2PlayerID(guid);
  if (target->id) return true;
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Error: This player can not be banned, no such player\n");
  return false;
}

void SV_PrintBanUserLines() {
  Com_Printf(CON_CHANNEL_DONT_FILTER,
             "Where user is one of the following: online-playername | online-playerslot | playerid\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER,
             "online-playername can be a fraction of the playername. Playerid is in format [U:V:W]\n");
}

void SV_KickClient(client_s *cl, const char *reason, const char *dropMessage) {
  char idText[ID_TEXT_CHARS];
  // The ID and name are read while the client is still connected; SV_DropClient comes last so that
  // the message and the log do not depend on what it leaves in the slot.
  SV_IdText(cl->playerId, idText, sizeof(idText));
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Player kicked: %s ^7id: %s\nReason: %s\n", cl->name, idText, reason);
  SV_PrintAdministrativeLog("kicked player: %s^7 id: %s with the following reason: %s", cl->name, idText, reason);
  SV_DropClient(cl, dropMessage);
}

// A ban time ("90m", "2h", "30d") in minutes; 0 when it is not one.
int SV_BanTimeMinutes(const char *text) {
  const size_t length = strlen(text);
  // At least one digit and the unit are needed. The upper limit also keeps the product within an
  // int: 999999 days are 1,439,998,560 minutes.
  if (length < 2 || length > BAN_TIME_MAX_CHARS) return 0;
  int scale;
  switch (text[length - 1]) {
    case 'm':
      scale = 1;
      break;
    case 'h':
      scale = MINUTES_PER_HOUR;
      break;
    case 'd':
      scale = MINUTES_PER_DAY;
      break;
    // A bare number such as "90" ends here, because the unit letter is required.
    default:
      return 0;
  }
  if (!isNumeric(text, static_cast<int>(length - 1))) return 0;
  const int value = atoi(text);
  // "2h" gives 2 * 60 = 120. "0m" gives 0, which the caller reports as an invalid time just like
  // malformed text.
  return value > 0 ? value * scale : 0;
}

// Stores the ban of the target with the reason, expiry and duration: of the connected client
// (power rule with the refusal text) or, for a player who is not connected, an "Offline Ban" of
// the ID. The target's ID as text in idText. False when the power rule refuses it.
bool SV_StoreBan(const playerLookup_t &target, const char *reason, int32_t expire, int32_t duration,
                 const char *refusal, char *idText, int idSize) {
  BanRecord record;
  SV_FillBanAdmin(&record);
  // The permanent ban passes -1 for both expiry and duration. A temporary one passes the expiry as
  // seconds since the epoch and the duration in minutes.
  record.expire = expire;
  record.duration = duration;
  Ar_strncpyz(record.reason, reason, sizeof(record.reason));
  if (const client_s *cl = target.cl) {
    // Equal power is enough: an invoker of power 50 may ban a client of power 50 but not one of
    // 60. The refusal returns before SV_AddBan, so nothing is stored and idText is left unset.
    if (!SV_InvokerOutranks(cl)) {
      Com_Printf(CON_CHANNEL_DONT_FILTER, "%s", refusal);
      return false;
    }
    SV_FillBanTarget(&record, cl);
  } else {
    Ar_strncpyz(record.playerName, "Offline Ban", sizeof(record.playerName));
    // An offline target is known by its player ID alone; steamId and address stay zero.
    record.playerId = target.id;
  }
  SV_AddBan(&record);
  // Both branches have set playerId by now, so the text names the stored ID whether or not the
  // player is connected.
  SV_IdText(record.playerId, idText, idSize);
  return true;
}

}  // namespace

void Cmd_KickPlayer_f() {
  if (Cmd_Argc() < 2) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage:\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER, "\tkick <user> <reason>\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER, "\tkick all <reason>\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Where user is one of the following: online-playername | online-playerslot\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER,
               "Where reason for this ban is contains a description without the characters: \" ; %% / \\ (max. 126 "
               "chars)\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER, "online-playername can be a fraction of the playername.\n\n");
    return;
  }
  char reason[REASON_CHARS];
  // Argument 1 is the user, so the reason begins at argument 2.
  SV_ReasonWords(2, reason, sizeof(reason));
  if (!reason[0]) Ar_strncpyz(reason, "The admin has no reason given", sizeof(reason));
  char admin[ID_TEXT_CHARS];
  SV_AdminText(admin, sizeof(admin));
  char dropMessage[DROP_MESSAGE_CHARS];
  // The admin line appears in the drop message just when the invoker has an ID; a kick from the
  // console or rcon leaves it out.
  if (Cmd_GetInvokerSteamID()) {
    Com_sprintf(dropMessage, sizeof(dropMessage), "Player kicked:\nAdmin ID is: %s\nReason for this kick:\n%s", admin,
                reason);
  } else {
    Com_sprintf(dropMessage, sizeof(dropMessage), "Player kicked:\nReason for this kick:\n%s", reason);
  }

  // This test comes before the player lookup and is case-sensitive, so "all" is never looked up as
  // a player name, while "ALL" is.
  if (!strcmp(Cmd_Argv(1), "all")) {
    const int power = Cmd_GetInvokerPower();
    // An invoker of power 1 or less gets no mass kick, and no message either.
    if (power <= LOWEST_POWER) return;
    const int slots = SV_ClientSlotCount();
    for (int i = 0; i < slots; ++i) {
      client_s *cl = &svs.clients[i];
      // Stricter than the rule for a single kick: clients of equal power are spared, so an invoker
      // of power 50 removes those up to 49. Slots at or below CS_ZOMBIE hold no player to drop.
      if (cl->state > CS_ZOMBIE && cl->power < power) SV_KickClient(cl, reason, dropMessage);
    }
    return;
  }
  const playerLookup_t target = SV_Cmd_GetPlayerByHandle();
  // A lookup may yield an ID without a client. That is enough for a ban, but a kick needs the
  // connection.
  if (!target.cl) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Error: This player is not online and can not be kicked\n");
    return;
  }
  if (!SV_InvokerOutranks(target.cl)) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Error: You cannot kick an admin with higher power!\n");
    return;
  }
  SV_KickClient(target.cl, reason, dropMessage);
}

void Cmd_BanPlayer_f() {
  // One handler serves several command names and tells them apart by argument 0. banUser and
  // banClient can do without a reason; under any other name a third argument is required.
  const bool userForm = !Ar_stricmp(Cmd_Argv(0), "banUser") || !Ar_stricmp(Cmd_Argv(0), "banClient");
  if (userForm ? Cmd_Argc() < 2 : Cmd_Argc() < 3) {
    if (userForm) {
      Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: banUser <user>\n");
    } else {
      Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: permban <user> <Reason for this ban (max 126 chars)>\n");
    }
    SV_PrintBanUserLines();
    return;
  }
  playerLookup_t target;
  if (!SV_ResolveBanTarget(&target)) return;
  char reason[REASON_CHARS];
  SV_ReasonWords(2, reason, sizeof(reason));
  // Reached by banUser and banClient without reason words, so the record and the drop message
  // still carry a text.
  if (!reason[0]) Ar_strncpyz(reason, "The admin has given no reason", sizeof(reason));
  // The reason buffer holds 255 characters, so a text over the limit can still be measured here
  // and refused instead of being shortened unnoticed.
  if (strlen(reason) > MAX_BAN_REASON_CHARS) {
    Com_Printf(CON_CHANNEL_DONT_FILTER,
               "Error: You have exceeded the maximum allowed length of 126 characters for the reason\n");
    return;
  }
  char admin[ID_TEXT_CHARS];
  SV_AdminText(admin, sizeof(admin));
  char idText[ID_TEXT_CHARS];
  // From here on the ban is stored. Argument and length checks must stay above this call, because
  // an early return after it would leave a banned player connected.
  if (!SV_StoreBan(target, reason, -1, -1, "Error: You cannot ban an admin with higher power!\n", idText,
                   sizeof(idText))) {
    return;
  }
  // The address and name for the log are taken from the client before the drop.
  if (client_s *cl = target.cl) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "attempting to add Banrecord for player: %s id: %s\n", cl->name, idText);
    SV_PrintAdministrativeLog("banned player: %s id: %s IP: %s with the following reason: %s", cl->name, idText,
                              NET_AdrToString(&cl->netchan.remoteAddress), reason);
    char dropMessage[DROP_MESSAGE_CHARS];
    Com_sprintf(dropMessage, sizeof(dropMessage),
                "You have been permanently banned on this server\nYour ID is: %s    Banning admin id is: %s\nReason "
                "for this ban:\n%s",
                idText, admin, reason);
    SV_DropClient(cl, dropMessage);
    return;
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Banrecord added for id: %s\n", idText);
  SV_PrintAdministrativeLog("banned player id: %s with the following reason: %s", idText, reason);
}

void Cmd_TempBanPlayer_f() {
  if (Cmd_Argc() < 3) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: tempban <user> <time> <Reason for this ban (max. 126 chars)>\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER,
               "Where user is one of the following: online-playername | online-playerslot | playerid\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Where time is one of the following: ^2XX^7m | ^2XX^7h | ^2XX^7d\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER,
               "Where reason for this ban is contains a description without the letters: \" ; %% / \\ \n");
    Com_Printf(CON_CHANNEL_DONT_FILTER,
               "online-playername can be a fraction of the playername. Playerid is in format [U:V:W]");
    Com_Printf(CON_CHANNEL_DONT_FILTER, "XX is an integer representing the time of ban in minutes, hours or days\n");
    return;
  }
  playerLookup_t target;
  if (!SV_ResolveBanTarget(&target)) return;
  // The time is checked after the target, so an unknown player is reported first.
  const int minutes = SV_BanTimeMinutes(Cmd_Argv(2));
  if (!minutes) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Error: Did not got a valid ban time\n");
    return;
  }
  // Exactly 30 days pass: "30d" and "720h" both give 43200 minutes, while "31d" gives 44640 and is
  // refused.
  if (minutes > MAX_TEMPBAN_MINUTES) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Error: Can not issue a temporary ban that lasts longer than 30 days\n");
    return;
  }
  // The cast widens the minutes before they are multiplied into seconds; "2h" expires 120 * 60 =
  // 7200 seconds from now.
  const time_t expire = time(nullptr) + static_cast<time_t>(minutes) * 60;
  char expireText[CTIME_CHARS] = "";
  ctime_r(&expire, expireText);
  // ctime_r puts a line feed at index 24. Cutting there lets the text stand in the middle of a log
  // line. The buffer starts empty, so a failed conversion yields an empty text.
  expireText[CTIME_TEXT_CHARS] = '\0';
  char reason[REASON_CHARS];
  // Argument 2 is the time, so the reason begins at 3. No default is put in here: without reason
  // words the stored reason is empty.
  SV_ReasonWords(3, reason, sizeof(reason));
  if (strlen(reason) > MAX_BAN_REASON_CHARS) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Error: You have exceeded the maximum allowed length of 126 for the reason\n");
    return;
  }
  char admin[ID_TEXT_CHARS];
  SV_AdminText(admin, sizeof(admin));
  char idText[ID_TEXT_CHARS];
  if (!SV_StoreBan(target, reason, static_cast<int32_t>(expire), minutes,
                   "Error: You cannot tempban an admin with higher power!\n", idText, sizeof(idText))) {
    return;
  }
  if (client_s *cl = target.cl) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Banrecord added for player: %s id: %s\n", cl->name, idText);
    SV_PrintAdministrativeLog(
        "temporarily banned player: %s id: %s IP: %s until %s with the following reason: %s", cl->name, idText,
        NET_AdrToString(&cl->netchan.remoteAddress), expireText, reason);
    char dropMessage[DROP_MESSAGE_CHARS];
    Com_sprintf(dropMessage, sizeof(dropMessage),
                "You have been temporarily banned from this server\nYour ban will expire on: %s UTC\nYour id is: %s    "
                "Banning admin ID: %s\nReason for this ban:\n%s",
                expireText, idText, admin, reason);
    SV_DropClient(cl, dropMessage);
    return;
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Banrecord added for id: %s\n", idText);
  SV_PrintAdministrativeLog("temporarily banned player id: %s until %s with the following reason: %s", idText,
                            expireText, reason);
}

void Cmd_UnbanPlayer_f() {
  if (Cmd_Argc() < 2) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: unban <id?>\n");
    return;
  }
  BanRecord record;
  SV_FillBanAdmin(&record);
  Ar_strncpyz(record.playerName, "Offline Unban", sizeof(record.playerName));
  // When the lookup finds an ID, it goes into both ID fields. Otherwise the IDs stay zero from
  // SV_FillBanAdmin and the typed text replaces "Offline Unban" as the name, which leaves the name
  // as the only key to the ban.
  const playerLookup_t target = SV_Cmd_GetPlayerByHandle();
  if (target.id) {
    record.steamId = target.id;
    record.playerId = target.id;
  } else {
    Ar_strncpyz(record.playerName, Cmd_Argv(1), sizeof(record.playerName));
  }
  SV_RemoveBan(&record);
}
