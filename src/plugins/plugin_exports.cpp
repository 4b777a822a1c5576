// The exported interface plugins call: the host's own exports (prints, errors, clients, bans,
// cvars, files, HTTP), the deprecated ones, and the forwarding entries that hand a plugin's call
// on unchanged to the function of another subsystem. Only these names are visible to loaded
// objects (plugins/exports.list). Main thread unless plugin_api.h says otherwise.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "admin/admin.h"
#include "admin/httpftp.h"
#include "admin/sec_crypto.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"
#include "game/g_local.h"
#include "game/game.h"
#include "net/msg.h"
#include "net/net_address.h"
#include "net/sys_net.h"
#include "plugins/plugins_local.h"
#include "script/scr_stringlist.h"
#include "script/scr_vm.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_client.h"
#include "server/sv_cmds.h"
#include "server/sv_connect.h"
#include "server/sv_handles.h"

// Entry points that plugins call by name, largely thin checks around the server's own functions.
// Variadic entries expand their text into a stack buffer of one of these sizes before passing it
// on. Where a misuse is charged to a plugin, PHandler_CallerID tells which one is calling and
// PHandler_Error acts on it. HTTP requests are created, polled and freed in that order;
// Plugin_HTTP_Request does the first two in one blocking call and leaves the free to the plugin. A
// ban is recorded before the client is dropped.
enum {
  PLUGIN_ERROR_CHARS = 1024,
  PLUGIN_PRINT_CHARS = 4096,
  PLUGIN_CHAT_CHARS = 256,
  PLUGIN_BAN_TEXT_CHARS = 1024,
  PLUGIN_LOG_CHARS = 1024,
};


// ---- Errors and prints ---------------------------------------------------------------------------

extern "C" void Plugin_Error(int code, const char *fmt, ...) {
  // The caller is identified before anything else, because the error has to be charged to a plugin
  // slot. An ID outside 0 to MAX_PLUGINS - 1 has no slot to charge, so only a general message is
  // printed and the plugin's own text is not formatted.
  const int id = PHandler_CallerID();
  if (id < 0 || id >= MAX_PLUGINS) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin Error called from unknown plugin!\n");
    return;
  }
  char text[PLUGIN_ERROR_CHARS];
  PLUGIN_FORMAT(text, fmt);
  PHandler_Error(id, code, text);
}

extern "C" int Plugin_GetPluginID() { return PHandler_CallerID(); }

extern "C" void Plugin_Printf(const char *fmt, ...) {
  char text[PLUGIN_PRINT_CHARS];
  PLUGIN_FORMAT(text, fmt);
  // The text is already expanded, so it goes through "%s"; used as the format itself, a percent
  // sign left in it would be interpreted a second time.
  Com_Printf(CON_CHANNEL_PLUGINS, "%s", text);
}

extern "C" void Plugin_PrintWarning(const char *fmt, ...) {
  char text[PLUGIN_PRINT_CHARS];
  PLUGIN_FORMAT(text, fmt);
  Com_PrintWarning(CON_CHANNEL_PLUGINS, "^3Warning: %s", text);
}

extern "C" void Plugin_PrintError(const char *fmt, ...) {
  char text[PLUGIN_PRINT_CHARS];
  PLUGIN_FORMAT(text, fmt);
  Com_PrintError(CON_CHANNEL_PLUGINS, "^1Error: %s", text);
}

extern "C" void Plugin_DPrintf(const char *fmt, ...) {
  // Tested before formatting, so a debug print costs next to nothing when developer mode is off.
  // The null test covers calls made while the cvar does not exist.
  if (!com_developer || !com_developer->current.integer) return;
  char text[PLUGIN_PRINT_CHARS];
  PLUGIN_FORMAT(text, fmt);
  Com_Printf(CON_CHANNEL_PLUGINS, "^2%s", text);
}

// ---- Server, clients and game --------------------------------------------------------------------

static int PHandler_SlotCount() { return sv_maxclients ? sv_maxclients->current.integer : 0; }
// A slot must be below both the configured client limit and the array bound. While sv_maxclients
// is null the count is 0, so no slot is valid.
static bool PHandler_ValidSlot(int slot) { return slot >= 0 && slot < PHandler_SlotCount() && slot < MAX_CLIENTS; }

extern "C" int Plugin_UdpSendData(net_address_t *to, const void *data, int len) {
  if (!to || !data) {
    Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_UdpSendData: First argument can not be a NULL-Pointer for plugin ID: #%d\n",
                   PHandler_CallerID());
    return 0;
  }
  // The outgoing socket is chosen by address type and written into the caller's own struct, so
  // whatever the plugin had in to->sock is overwritten. With no default socket for that type the
  // field becomes 0.
  const net_address_t *socketOwner = NET_GetDefaultCommunicationSocket(static_cast<net_address_type_t>(to->type));
  to->sock = socketOwner ? socketOwner->sock : 0;
  return Sys_SendPacket(len, data, to);
}

// Feeds a packet to the server as if it had arrived from the given address. It is handled before
// this returns, and 1 means only that it was handed over, not that the server accepted it.
extern "C" int Plugin_ServerPacketEvent(net_address_t *from, const void *data, int len) {
  if (!from || !data || len < 0) return 0;
  msg_t msg;
  MSG_InitReadOnly(&msg, static_cast<const byte *>(data), len);
  SV_PacketEvent(from, &msg);
  return 1;
}

extern "C" int Plugin_GetSlotCount() { return PHandler_SlotCount(); }

extern "C" arboolean Plugin_IsSvRunning() {
  // Looked up by name on each call; a cvar that is not registered yet counts as a server that is
  // not running.
  const cvar_record_t *running = Cvar_FindVar("sv_running");
  return running ? running->current.enabled : 0;
}

extern "C" int Plugin_GetLevelTime() { return level.time; }
extern "C" int Plugin_GetServerTime() { return svs.time; }
extern "C" void *Plugin_GetLevelBase() { return &level; }

extern "C" const char *Plugin_GetPlayerName(int slot) {
  // Bounded by the array size rather than the configured client count, so slots above
  // sv_maxclients can be read too. The result points at the client record's own name, not at a
  // copy, and a bad slot yields an empty string instead of null.
  if (slot < 0 || slot >= MAX_CLIENTS) return "";
  return svs.clients[slot].name;
}

extern "C" clientScoreboard_t Plugin_GetClientScoreboard(int slot) {
  clientScoreboard_t board = {0, 0, 0, 0};
  // Scores live in the game's client data, not in svs.clients, so level.clients has to be set as
  // well. Otherwise the board comes back all zero, which looks the same as a player who has not
  // scored.
  if (slot < 0 || slot >= MAX_CLIENTS || !level.clients) return board;
  const gclient_s *client = SV_GameClientNum(slot);
  board.score = client->session.score;
  board.deaths = client->session.deaths;
  board.kills = client->session.kills;
  board.assists = client->session.assists;
  return board;
}

// Pointer subtraction gives the index, so the pointer must point into svs.clients. Nothing is
// checked here: a null or foreign pointer gives a meaningless number.
extern "C" int Plugin_ClientToSlot(client_s *client) { return static_cast<int>(client - svs.clients); }
extern "C" int Plugin_GetClientNumForClient(client_s *client) { return static_cast<int>(client - svs.clients); }

extern "C" client_s *Plugin_GetClientForClientNum(int slot) {
  return PHandler_ValidSlot(slot) ? &svs.clients[slot] : nullptr;
}

extern "C" gentity_s *Plugin_GetGentityForEntityNum(int entnum) {
  // Only the range is checked. An entity number inside it gives a pointer whether or not that
  // entity is in use.
  return entnum >= 0 && entnum < MAX_GENTITIES ? &g_entities[entnum] : nullptr;
}

// A bad slot disables the calling plugin and reads no client record.
static const client_s *PHandler_IdClient(int slot, const char *what) {
  if (PHandler_ValidSlot(slot)) return &svs.clients[slot];
  char text[64];
  Com_sprintf(text, sizeof(text), "Plugin tried to get %s for bad client: %d\n", what, slot);
  PHandler_Error(PHandler_CallerID(), P_ERROR_DISABLE, text);
  return nullptr;
}

extern "C" uint64_t Plugin_GetPlayerSteamID(int slot) {
  // A return of 0 here also follows a bad slot, after PHandler_IdClient has had the calling plugin
  // disabled.
  const client_s *cl = PHandler_IdClient(slot, "SteamID");
  return cl ? cl->steamId : 0;
}

extern "C" uint64_t Plugin_GetPlayerID(int slot) {
  const client_s *cl = PHandler_IdClient(slot, "PlayerID");
  return cl ? cl->playerId : 0;
}

extern "C" uint64_t Plugin_Cmd_GetSteamID() { return Cmd_GetInvokerSteamID(); }
extern "C" int Plugin_Cmd_GetInvokerSlot() { return Cmd_GetInvokerClnum(); }

// The chat and centre-screen messages; a negative slot reaches everyone.
static void PHandler_SendToSlot(int slot, const char *command, const char *text) {
  // Only the upper end is refused, since negative slots are meaningful. With 32 client slots, slot
  // 31 gets the message, slot 32 is silently ignored and -1 becomes a null client, which addresses
  // everyone.
  if (slot >= PHandler_SlotCount()) return;
  SV_SendServerCommand(slot < 0 ? nullptr : &svs.clients[slot], "%s \"%s\"", command, text);
}

void PHandler_ChatPrintf(int slot, const char *text) { SV_SendServerCommand(slot < 0 ? nullptr : &svs.clients[slot], "h \"%s\"", text); }
void PHandler_BoldPrintf(int slot, const char *text) { SV_SendServerCommand(slot < 0 ? nullptr : &svs.clients[slot], "c \"%s\"", text); }

extern "C" void Plugin_ChatPrintf(int slot, const char *fmt, ...) {
  char text[PLUGIN_CHAT_CHARS];
  PLUGIN_FORMAT(text, fmt);
  PHandler_SendToSlot(slot, "h", text);
}

extern "C" void Plugin_BoldPrintf(int slot, const char *fmt, ...) {
  char text[PLUGIN_CHAT_CHARS];
  PLUGIN_FORMAT(text, fmt);
  PHandler_SendToSlot(slot, "c", text);
}

extern "C" void Plugin_DropClient(int slot, const char *reason) {
  if (!PHandler_ValidSlot(slot)) return;
  SV_DropClient(&svs.clients[slot], reason ? reason : "");
}

extern "C" void Plugin_BanClient(int slot, int minutes, int adminUid, const char *reason) {
  if (!PHandler_ValidSlot(slot)) return;
  client_s *cl = &svs.clients[slot];
  const time_t now = time(nullptr);
  // Only the exact value -1 means a permanent ban. It is carried on as -1 in the expiry, the
  // duration and the seconds count.
  const bool permanent = minutes == -1;
  char expireText[32];
  BanRecord record;
  memset(&record, 0, sizeof(record));
  if (permanent) {
    record.expire = -1;
    Ar_strncpyz(expireText, "never", sizeof(expireText));
  } else {
    // The cast comes before the multiplication so that it is done in time_t rather than int. A 30
    // minute ban expires at now + 1800.
    const time_t expire = now + static_cast<time_t>(minutes) * 60;
    record.expire = static_cast<int32_t>(expire);
    struct tm local;
    localtime_r(&expire, &local);
    char calendar[64];
    asctime_r(&local, calendar);
    calendar[24] = 0;  // the standard form is 24 characters and a line end
    Ar_strncpyz(expireText, calendar, sizeof(expireText));
  }
  // Replaced before first use, because the record, the administrative log and the ban message
  // below all print the reason.
  if (!reason) reason = "N/A";
  Ar_strncpyz(record.playerName, cl->name, sizeof(record.playerName));
  record.steamId = cl->steamId;
  record.playerId = cl->playerId;
  record.address = cl->netchan.remoteAddress;
  // A non-zero ID means that a player's command led to this call, and that player is named as the
  // admin. With 0 the ban is put down to "A Plugin".
  const uint64_t invoker = Cmd_GetInvokerSteamID();
  if (invoker)
    Cmd_GetInvokerName(record.adminName, sizeof(record.adminName));
  else
    Ar_strncpyz(record.adminName, "A Plugin", sizeof(record.adminName));
  record.adminSteamId = invoker;
  Ar_strncpyz(record.reason, reason, sizeof(record.reason));
  record.duration = minutes;
  SV_AddBan(&record);

  char idText[128];
  SV_SApiSteamIDToString(record.playerId, idText, sizeof(idText));
  Com_Printf(CON_CHANNEL_PLUGINS, "Banrecord added for player: %s id: %s\n", record.playerName, idText);
  SV_PrintAdministrativeLog("Banned player: %s id: %s until %s with the following reason: %s", record.playerName,
                            idText, expireText, reason);
  // The message helpers take seconds where the record keeps minutes: 30 minutes become 1800, and a
  // permanent ban stays -1.
  const int seconds = permanent ? -1 : minutes * 60;
  char lengthText[PLUGIN_BAN_TEXT_CHARS], message[PLUGIN_BAN_TEXT_CHARS], dropText[PLUGIN_BAN_TEXT_CHARS];
  SV_WriteBanTimelimit(seconds, lengthText, sizeof(lengthText));
  SV_FormatBanMessage(seconds, message, sizeof(message), "%s\nYour ID is: %s\nBanning admin UID is: \n%i\n", reason,
                      idText, adminUid);
  // Adds a ban on the address next to the player record, with the same expiry. It reads the
  // address from the client record, so it has to come before the drop.
  SV_PlayerAddBanByip(&cl->netchan.remoteAddress, message, record.expire);
  Com_sprintf(dropText, sizeof(dropText), "%s%s", message, lengthText);
  // Dropping comes last, because everything above still reads the client's name, IDs and address
  // through cl. The player sees the ban message followed by the time limit text.
  SV_DropClient(cl, dropText);
}

// ---- Cvars ---------------------------------------------------------------------------------------

// Null and type checks of the cvar getters; false after the caller has been disabled.
static bool PHandler_CvarOfType(const cvar_record_t *var, int type) {
  if (!var) {
    PHandler_Error(PHandler_CallerID(), P_ERROR_DISABLE, "Plugin to get Cvar of NULL-Pointer\n");
    return false;
  }
  // Reading a union member of another type would return unrelated bits, so the type must match
  // exactly: asking for the integer of a float cvar disables the plugin instead of converting the
  // value.
  if (var->type != type) {
    PHandler_Error(PHandler_CallerID(), P_ERROR_DISABLE, "Plugin tried to get Cvar of different type\n");
    return false;
  }
  return true;
}

extern "C" int Plugin_Cvar_GetInteger(cvar_record_t *var) {
  // Taken before the type check and held until the value has been read, so that both see the same
  // state of the cvar.
  CriticalSectionLock lock(CRITSECT_CVAR);
  return PHandler_CvarOfType(var, CVAR_TYPE_INT) ? var->current.integer : 0;
}

extern "C" arboolean Plugin_Cvar_GetBoolean(cvar_record_t *var) {
  CriticalSectionLock lock(CRITSECT_CVAR);
  return PHandler_CvarOfType(var, CVAR_TYPE_BOOL) ? var->current.enabled : 0;
}

extern "C" float Plugin_Cvar_GetValue(cvar_record_t *var) {
  CriticalSectionLock lock(CRITSECT_CVAR);
  return PHandler_CvarOfType(var, CVAR_TYPE_FLOAT) ? var->current.value : 0.0f;
}

extern "C" char *Plugin_Cvar_GetString(cvar_record_t *var, char *buf, int size) {
  CriticalSectionLock lock(CRITSECT_CVAR);
  // The type check runs first, so a wrong cvar disables the plugin even when the buffer is bad
  // too. A missing or empty buffer alone only returns null.
  if (!PHandler_CvarOfType(var, CVAR_TYPE_STRING) || !buf || size <= 0) return nullptr;
  // Copied out under the lock, since the cvar's own string may be replaced once the lock is
  // released. The copy is limited to size.
  Ar_strncpyz(buf, var->current.string ? var->current.string : "", size);
  return buf;
}

extern "C" int Plugin_FS_SV_WriteFile(const char *qpath, const void *data, int len) {
  return FS_SV_HomeWriteFile(qpath, data, len);
}

// ---- HTTP ----------------------------------------------------------------------------------------

extern "C" FileTransferRequest *Plugin_HTTP_MakeHttpRequest(const char *url, const char *method, const byte *body,
                                                            int bodyLen, const char *headers) {
  msg_t bodyMsg;
  // Stays null when there is no body or its length is not positive, and the request is then made
  // without one.
  const msg_t *wrapped = nullptr;
  if (body && bodyLen > 0) {
    MSG_InitReadOnly(&bodyMsg, body, bodyLen);
    bodyMsg.curSize = bodyLen;
    wrapped = &bodyMsg;
  }
  // A missing method means GET. A null URL is never passed on; it ends in the same message and
  // null result as a request that could not be made.
  FileTransferRequest *request = url ? HTTPRequest(url, method ? method : "GET", wrapped, headers) : nullptr;
  if (!request) Com_Printf(CON_CHANNEL_PLUGINS, "Couldn't connect to server.\n");
  return request;
}

enum { PLUGIN_HTTP_POLL_MSEC = 20 };

extern "C" FileTransferRequest *Plugin_HTTP_Request(const char *url, const char *method, const byte *body, int bodyLen,
                                                    const char *headers) {
  FileTransferRequest *request = Plugin_HTTP_MakeHttpRequest(url, method, body, bodyLen, headers);
  if (!request) return nullptr;
  // Blocks the calling thread until the transfer ends, with no overall time limit in this loop.
  // State 1 is finished, a negative state is failure, and anything else means wait and try again.
  for (;;) {
    const int state = FileDownloadSendReceive(request);
    // The finished request now belongs to the plugin, which has to release it with
    // Plugin_HTTP_FreeObj. On failure it is freed here, so a null result leaves nothing to
    // release.
    if (state == 1) return request;
    if (state < 0) {
      Com_Printf(CON_CHANNEL_PLUGINS, "Receiving data has failed\n");
      FileDownloadFreeRequest(request);
      return nullptr;
    }
    // Waits on the request's socket (at most the poll period) rather than sleeping blind.
    FT_WaitForEvent(request, PLUGIN_HTTP_POLL_MSEC);
  }
}

extern "C" FileTransferRequest *Plugin_HTTP_GET(const char *url) {
  return Plugin_HTTP_Request(url, "GET", nullptr, 0, nullptr);
}

extern "C" int Plugin_HTTP_SendReceiveData(FileTransferRequest *request) {
  // A null request gives -1, so a failed Plugin_HTTP_MakeHttpRequest can be passed straight in.
  return request ? HTTP_SendReceiveData(request) : -1;
}
extern "C" void Plugin_HTTP_FreeObj(FileTransferRequest *request) {
  if (request) FileDownloadFreeRequest(request);
}

extern "C" void Plugin_HTTP_CreateString_x_www_form_urlencoded(char *out, int outSize, const char *name,
                                                               const char *value) {
  HTTP_CreateString_x_www_form_urlencoded(out, outSize, name, value);
}
extern "C" const char *Plugin_HTTP_GetFormDataItem(void *items, const char *name) {
  // The list crosses the plugin interface as an untyped pointer. The cast checks nothing, so items
  // must really point to httpFormItem_t entries.
  return HTTP_GetFormDataItem(static_cast<httpFormItem_t *>(items), name);
}
extern "C" void Plugin_HTTP_ParseFormDataBody(char *body, void *items) {
  HTTP_ParseFormDataBody(body, static_cast<httpFormItem_t *>(items));
}

// ---- Deprecated ----------------------------------------------------------------------------------

extern "C" int Plugin_GetPlayerUid(int) {
  // The deprecated entries ignore their arguments and only print an error. Their names have to
  // stay, since a plugin that still refers to one could not resolve it otherwise.
  Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_GetPlayerUID: This command is in Velto18+ deprecated. 0 returned\n");
  return 0;
}
extern "C" int Plugin_GetPlayerUID(int) {
  Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_GetPlayerUID: This command is in Velto18+ deprecated. 0 returned\n");
  return 0;
}
extern "C" void Plugin_SetPlayerUID(int, int) {
  Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_SetPlayerUID: This command is in Velto18+ deprecated. Nothing is set\n");
}
extern "C" const char *Plugin_GetPlayerGUID(int) {
  Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_GetPlayerGUID: This command is in Velto18+ deprecated. No results\n");
  // An empty string rather than null, so a plugin that prints or compares the result without a
  // test keeps working.
  return "";
}
extern "C" void Plugin_SetPlayerGUID(int, const char *) {
  Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_SetPlayerGUID: This command is in Velto18+ deprecated. Nothing is set\n");
}
extern "C" void Plugin_SetPlayerNoPB(int, int) {
  Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_SetPlayerNoPB: This command is in Velto18+ deprecated. Nothing is set\n");
}
extern "C" int Plugin_DoesServerUseUids() {
  Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_DoesServerUseUids: This command is in Velto18+ deprecated.\n");
  return 0;
}
extern "C" void Plugin_SetServerToUseUids(int) {
  Com_PrintError(CON_CHANNEL_PLUGINS, "Plugin_SetServerToUseUids: This command is in Velto18+ deprecated.\n");
}

// ---- Hashing (not exported) ----------------------------------------------------------------------

int PHandler_Hash(int type, const void *data, int dataLength, void *out, int outSize) {
  // Failure is 0 throughout: bad arguments, an unknown type, a failed hash or an output that is
  // too small. In each of these cases out is left untouched.
  if (!data || !out || dataLength < 0) return 0;
  int index;
  switch (type) {
    case 0: index = SEC_HASH_SHA1; break;
    case 1: index = SEC_HASH_SHA256; break;
    case 2: index = SEC_HASH_TIGER; break;
    default: return 0;
  }
  long length = outSize;
  // The digest is made in a local buffer first, because its length is known only afterwards.
  // digestLength goes in as the room available and is then read as the length produced.
  byte digest[64];
  long digestLength = sizeof(digest);
  if (!Sec_HashMemory(index, data, dataLength, digest, &digestLength, 1)) return 0;
  // The output must be larger than the digest.
  if (length <= digestLength) return 0;
  // Copies the raw bytes without a terminator. SHA-1 yields 20 bytes, so an outSize of 20 has
  // already been refused above and 21 is the smallest that gets here.
  memcpy(out, digest, static_cast<size_t>(digestLength));
  return 1;
}
