/* lastingbans: keeps the bans the server hands to plugins (the server itself keeps only temporary
   address bans) in a file of its own below the home path, answers the ban query for every arriving
   player, and lists them with the command "lastingbans". Beside that it shows the other services
   of the plugin interface: a script function and method, chat, connect/disconnect and frame
   events, tracked memory, a TCP probe answered on a thread with a main-thread callback, and an
   HTTP request. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "plugin_api.h"

/* Bans live in one in-memory table that OnInit allocates and fills from the text file, and lookups
   by the player events, script calls and commands go through that table, not the file. Adding or
   removing a ban edits the table first and then rewrites the whole file from it, so OnUnload has
   nothing left to save. LB_Find decides which entry belongs to a player and LB_Active whether it
   still applies; callers need both, because expired entries stay in the table. The probe command
   runs apart from this, passing its reply from a worker thread to the main thread through a static
   buffer. */
#define LB_FILE "lastingbans.txt"
#define LB_MAX_BANS 256
#define LB_REASON_CHARS 128
/* Counts the terminator, so 32 characters of a name are kept. */
#define LB_NAME_CHARS 33
#define LB_PROBE_CHARS 256
#define LB_PROBE_WAIT_MSEC 3000

/* One table entry and one line of the file. An id of 0 counts as not known and never matches in
   LB_Find. */
typedef struct lb_ban_t {
  uint64_t playerId;
  uint64_t steamId;
  int32_t expire; /* -1 permanent */
  int32_t created;
  char playerName[LB_NAME_CHARS];
  char adminName[LB_NAME_CHARS];
  char reason[LB_REASON_CHARS];
} lb_ban_t;

static lb_ban_t *bans; /* tracked memory: LB_MAX_BANS entries */
/* Entries 0 to banCount - 1 are valid and without gaps; removal closes the hole it leaves. */
static int banCount;
/* Taken in OnInit, because the probe thread has to name the plugin when it reads from the
   connection. */
static int pluginId = -1;
static int frames;
static int connects;
static int disconnects;
/* Static so that the text outlives the probe thread and can still be read by LB_ProbeDone. */
static char probeReply[LB_PROBE_CHARS];

/* Text fields of the file are separated by tabs and end at a line end. */
static void LB_CleanText(char *dst, const char *src, size_t size) {
  /* Stops one short of size to leave room for the terminator: a 40 character name in a field of 33
     keeps its first 32. Turning tabs and line ends into spaces keeps a text from splitting its
     line when the file is read back. */
  size_t i = 0;
  for (; src[i] && i + 1 < size; ++i) dst[i] = (src[i] == '\t' || src[i] == '\n' || src[i] == '\r') ? ' ' : src[i];
  dst[i] = 0;
}

/* Writes the whole table anew, expired bans included. With no bans the capacity is 1 and the text
   is empty, which LB_Load reads as no bans. */
static void LB_Save(void) {
  /* 4 numbers of up to 20 digits and three texts a line */
  size_t capacity = (size_t)banCount * (4 * 21 + LB_NAME_CHARS * 2 + LB_REASON_CHARS + 8) + 1;
  char *text = Plugin_Malloc(capacity);
  size_t used = 0;
  int i;
  if (!text) return;
  text[0] = 0;
  for (i = 0; i < banCount; ++i) {
    const lb_ban_t *b = &bans[i];
    int n = snprintf(text + used, capacity - used, "%llu %llu %ld %ld\t%s\t%s\t%s\n", (unsigned long long)b->playerId,
                     (unsigned long long)b->steamId, (long)b->expire, (long)b->created, b->playerName, b->adminName,
                     b->reason);
    /* snprintf returns the length it needed, not what it wrote, so a result of at least the
       remaining space means the line was cut. Leaving before used grows keeps the partial line out
       of the file. */
    if (n < 0 || (size_t)n >= capacity - used) break;
    used += (size_t)n;
  }
  Plugin_FS_SV_WriteFile(LB_FILE, text, (int)used);
  Plugin_Free(text);
}

/* Splits the line in place, for example "7 0 -1 100", tab, "Bob", tab, "Ada", tab, "spam": four
   numbers, then each tab becomes a terminator and the next text starts behind it. A line lacking a
   number or a tab adds nothing, since the entry is built in a local and copied to the table only
   at the end. */
static void LB_ParseLine(char *line) {
  lb_ban_t b;
  unsigned long long playerId, steamId;
  long expire, created;
  char *name, *admin, *reason;
  memset(&b, 0, sizeof(b));
  if (banCount >= LB_MAX_BANS) return;
  if (sscanf(line, "%llu %llu %ld %ld", &playerId, &steamId, &expire, &created) != 4) return;
  name = strchr(line, '\t');
  if (!name) return;
  *name++ = 0;
  admin = strchr(name, '\t');
  if (!admin) return;
  *admin++ = 0;
  reason = strchr(admin, '\t');
  if (!reason) return;
  *reason++ = 0;
  b.playerId = playerId;
  b.steamId = steamId;
  b.expire = (int32_t)expire;
  b.created = (int32_t)created;
  /* Cleaned again on reading, since the file may have been edited by hand: this cuts texts that
     are too long and turns the carriage return of a CRLF line end into a space. */
  LB_CleanText(b.playerName, name, sizeof(b.playerName));
  LB_CleanText(b.adminName, admin, sizeof(b.adminName));
  LB_CleanText(b.reason, reason, sizeof(b.reason));
  bans[banCount++] = b;
}

static void LB_Load(void) {
  int f = 0;
  int length = Plugin_FS_SV_FOpenFileRead(LB_FILE, &f);
  char *text, *line, *next;
  if (length <= 0 || !f) {
    if (f) Plugin_FS_FCloseFile(f);
    return;
  }
  text = Plugin_Malloc((size_t)length + 1);
  if (!text) {
    Plugin_FS_FCloseFile(f);
    return;
  }
  length = Plugin_FS_Read(text, length, f);
  Plugin_FS_FCloseFile(f);
  /* The extra byte allocated above holds this terminator; a failed or empty read gives an empty
     text and the loop below does not run. */
  text[length > 0 ? length : 0] = 0;
  /* next is taken before the line is parsed, because LB_ParseLine writes terminators into it. An
     empty line also ends the loop; LB_Save writes none. */
  for (line = text; line && *line; line = next) {
    next = strchr(line, '\n');
    if (next) *next++ = 0;
    LB_ParseLine(line);
  }
  Plugin_Free(text);
}

/* The end is exclusive: a ban with expire 1000 is no longer in force when the clock reads 1000.
   The result is 0 or 1, so callers add it up to count bans. */
static int LB_Active(const lb_ban_t *b) { return b->expire == -1 || b->expire > (int32_t)time(NULL); }

/* Returns the first entry that shares either id, or -1. The checks for zero keep two players who
   both lack a Steam id from being taken for the same one. Expired entries are found too. */
static int LB_Find(uint64_t playerId, uint64_t steamId) {
  int i;
  for (i = 0; i < banCount; ++i) {
    if (playerId && bans[i].playerId == playerId) return i;
    if (steamId && bans[i].steamId == steamId) return i;
  }
  return -1;
}

/* ---- Entry points ---- */

void OnInfoRequest(pluginDescription_t *info) {
  info->handlerVersion.major = PLUGIN_HANDLER_VERSION_MAJOR;
  info->handlerVersion.minor = PLUGIN_HANDLER_VERSION_MINOR;
  info->pluginVersion.major = 1;
  info->pluginVersion.minor = 2;
  strncpy(info->fullName, "Lasting bans", sizeof(info->fullName) - 1);
  strncpy(info->shortDescription, "Keeps bans by player identity across restarts", sizeof(info->shortDescription) - 1);
  strncpy(info->longDescription,
          "Stores every ban and removal the server hands to plugins in lastingbans.txt below the home path and "
          "refuses banned players when they arrive. Command: lastingbans.",
          sizeof(info->longDescription) - 1);
}

static void LB_List_f(void) {
  int i, active = 0;
  for (i = 0; i < banCount; ++i) {
    char idText[64];
    const lb_ban_t *b = &bans[i];
    Plugin_SteamIDToString(b->playerId, idText, sizeof(idText));
    Plugin_Printf("%d: %s %s by %s until %ld: %s\n", i, idText, b->playerName, b->adminName, (long)b->expire,
                  b->reason);
    active += LB_Active(b);
  }
  Plugin_Printf("lastingbans: %d bans, %d in force; frame events %s, connects %d, disconnects %d\n", banCount,
                active, frames > 0 ? "seen" : "none", connects, disconnects);
}

/* The probe: a connection to the given address, "PING\n", and the reply read on a callback thread
   and printed on the main thread. */
static void LB_ProbeDone(void *reply, void *a1, void *a2, void *a3, void *a4, void *a5, void *a6, void *a7) {
  (void)a1, (void)a2, (void)a3, (void)a4, (void)a5, (void)a6, (void)a7;
  Plugin_Printf("lastingbans: probe answered \"%s\" in plugin #%d\n", (const char *)reply, Plugin_GetPluginID());
  Plugin_TcpCloseConnection(0);
}

/* Runs off the main thread, so it only collects the reply and leaves printing and closing to
   LB_ProbeDone. It stops at a line end, a read error or after LB_PROBE_WAIT_MSEC, and schedules
   the callback in each case, with an empty reply if nothing came. */
static void LB_ProbeThread(void *a0, void *a1, void *a2, void *a3, void *a4, void *a5, void *a6, void *a7) {
  unsigned int start = Plugin_Milliseconds();
  int got = 0;
  (void)a0, (void)a1, (void)a2, (void)a3, (void)a4, (void)a5, (void)a6, (void)a7;
  probeReply[0] = 0;
  /* The unsigned difference stays right when the millisecond counter wraps around. */
  while (Plugin_Milliseconds() - start < LB_PROBE_WAIT_MSEC) {
    /* Appends behind what has already arrived, as a reply may come in pieces; one byte is held
       back for the terminator. */
    int n = Plugin_TcpGetDataMT(pluginId, 0, probeReply + got, (int)sizeof(probeReply) - 1 - got);
    if (n < 0) break;
    got += n;
    probeReply[got] = 0;
    if (strchr(probeReply, '\n')) break;
    Plugin_SleepMSec(10);
  }
  if (got > 0 && probeReply[got - 1] == '\n') probeReply[got - 1] = 0;
  Plugin_SetupThreadCallback(LB_ProbeDone, probeReply, 0, 0, 0, 0, 0, 0, 0);
}

static void LB_Probe_f(void) {
  static const char ping[] = "PING\n";
  if (Plugin_Cmd_Argc() < 2) {
    Plugin_Printf("Usage: lastingbans_probe <address:port>\n");
    return;
  }
  if (!Plugin_TcpConnect(0, Plugin_Cmd_Argv(1))) return;
  Plugin_TcpSendData(0, ping, (int)strlen(ping));
  /* Without the thread no callback will come to close the connection, so it is closed here. */
  if (!Plugin_CreateCallbackThread(LB_ProbeThread, 0, 0, 0, 0, 0, 0, 0, 0)) Plugin_TcpCloseConnection(0);
}

/* lastingbans_fetch <url>: one HTTP request, waited for, and what came back. */
static void LB_Fetch_f(void) {
  FileTransferRequest *request;
  const char *content;
  int length = 0;
  if (Plugin_Cmd_Argc() < 2) {
    Plugin_Printf("Usage: lastingbans_fetch <url>\n");
    return;
  }
  request = Plugin_HTTP_GET(Plugin_Cmd_Argv(1));
  if (!request) return;
  content = PluginHTTP_Content(request, &length);
  Plugin_Printf("lastingbans: fetched %d, %d bytes: %.64s\n", PluginHTTP_StatusCode(request), length,
                content ? content : "");
  /* Released only after the status and content have been printed. */
  Plugin_HTTP_FreeObj(request);
}

/* Script: lastingBanCount() -> the number of bans in force. */
static void LB_ScrBanCount(void) {
  int i, active = 0;
  for (i = 0; i < banCount; ++i) active += LB_Active(&bans[i]);
  Plugin_Scr_AddInt(active);
}

/* Script: player isLastingBanned() -> whether the player's identity is banned. */
static void LB_ScrIsBanned(scr_entref_t entref) {
  int found;
  /* Class 0 is the entities, and the player slots are the first of them, so a number at or above
     the slot count is some other entity. */
  if (entref.classnum != 0 || entref.entnum >= Plugin_GetSlotCount()) {
    Plugin_Scr_ObjectError("not a player");
    return;
  }
  found = LB_Find(Plugin_GetPlayerID(entref.entnum), Plugin_GetPlayerSteamID(entref.entnum));
  Plugin_Scr_AddBool(found >= 0 && LB_Active(&bans[found]));
}

/* The table must exist and banCount be 0 before LB_Load, which appends straight into it. If the
   allocation fails, the return comes before any command is registered. */
int OnInit(void) {
  pluginId = Plugin_GetPluginID();
  bans = Plugin_Malloc(sizeof(lb_ban_t) * LB_MAX_BANS);
  if (!bans) return -1;
  banCount = 0;
  LB_Load();
  Plugin_AddCommand("lastingbans", LB_List_f, 1);
  Plugin_AddCommand("lastingbans_probe", LB_Probe_f, 1);
  Plugin_AddCommand("lastingbans_fetch", LB_Fetch_f, 1);
  /* Script functions tie the plugin to the process: only when the operator asks for them. */
  if (Plugin_Cvar_VariableIntegerValue("lastingbans_script")) {
    Plugin_ScrAddFunction("lastingBanCount", LB_ScrBanCount);
    Plugin_ScrAddMethod("isLastingBanned", LB_ScrIsBanned);
  }
  Plugin_Printf("lastingbans: %d bans read from %s\n", banCount, LB_FILE);
  return 0;
}

void OnUnload(void) {
  Plugin_Free(bans);
  bans = NULL;
  banCount = 0;
  Plugin_Printf("lastingbans: unloaded\n");
}

/* ---- Events ---- */

void OnPlayerAddBan(BanRecord *ban) {
  lb_ban_t *b;
  /* A known player's entry is overwritten, so a repeated ban takes no second place and still works
     when the table is full. Only a new one needs room, and expired entries count towards the
     limit. */
  int i = LB_Find(ban->playerId, ban->steamId);
  if (i < 0) {
    if (banCount >= LB_MAX_BANS) {
      Plugin_PrintWarning("lastingbans: the table of %d bans is full\n", LB_MAX_BANS);
      return;
    }
    i = banCount++;
  }
  b = &bans[i];
  memset(b, 0, sizeof(*b));
  b->playerId = ban->playerId;
  b->steamId = ban->steamId;
  b->expire = ban->expire;
  b->created = ban->created;
  LB_CleanText(b->playerName, ban->playerName, sizeof(b->playerName));
  LB_CleanText(b->adminName, ban->adminName, sizeof(b->adminName));
  LB_CleanText(b->reason, ban->reason, sizeof(b->reason));
  LB_Save();
}

void OnPlayerRemoveBan(BanRecord *ban) {
  int i = LB_Find(ban->playerId, ban->steamId);
  if (i < 0) return;
  /* Moves the later entries down by one, keeping their order: removing index 1 of 5 moves the 3
     entries from 2 to 4. For the last entry the size is 0. */
  memmove(&bans[i], &bans[i + 1], sizeof(lb_ban_t) * (size_t)(banCount - i - 1));
  --banCount;
  LB_Save();
}

void OnPlayerGetBanStatus(BanInfo *query, char *message, int len) {
  int i = LB_Find(query->playerId, query->steamId);
  /* Without a ban in force the message buffer is left untouched. */
  if (i < 0 || !LB_Active(&bans[i]) || len <= 0) return;
  if (bans[i].expire == -1)
    snprintf(message, (size_t)len, "You are banned from this server for good: %s", bans[i].reason);
  else
    snprintf(message, (size_t)len, "You are banned from this server until %ld: %s", (long)bans[i].expire,
             bans[i].reason);
}

void OnPlayerConnect(int clientnum, net_address_t *from, const char *pbguid, const char *userinfo, int authstate,
                     char *deniedmsg, int deniedmsgbufmaxlen) {
  (void)clientnum, (void)from, (void)pbguid, (void)userinfo, (void)authstate, (void)deniedmsg, (void)deniedmsgbufmaxlen;
  ++connects;
}

void OnPlayerDC(client_s *client, const char *reason) {
  (void)client, (void)reason;
  ++disconnects;
}

/* "!bans" in chat answers the speaker with the count and is not shown to others. */
void OnMessageSent(char *message, int slot, int *show, int mode) {
  int i, active = 0;
  (void)mode;
  /* Compares only the first five characters, so text after "!bans" is accepted too. */
  if (strncmp(message, "!bans", 5) != 0) return;
  for (i = 0; i < banCount; ++i) active += LB_Active(&bans[i]);
  *show = 0;
  Plugin_ChatPrintf(slot, "%d lasting bans in force", active);
}

/* LB_List_f only asks whether this is above zero, to show that frame events arrive. */
void OnFrame(void) { ++frames; }
