// Client slots: ending a connection (drop with or without notice, delayed drop), freeing a slot
// and its handles, the slot's name and prediction accessors and its own mute/pure commands. The
// connection road (connect, gamestate, messages, snapshots) fills the slot elsewhere.
#include <cstdlib>
#include <cstring>

#include "admin/admin.h"
#include "admin/hl2rcon.h"
#include "assets/assets.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/logfile.h"
#include "game/game.h"
#include "net/net_address.h"
#include "net/net_reliabletransport.h"
#include "plugins/plugins.h"
#include "script/script.h"
#include "server/server_local.h"
#include "server/sv_client.h"
#include "server/sv_connect.h"
#include "server/sv_master.h"
#include "server/sv_packet.h"
#include "server/sv_demo.h"
#include "server/sv_download.h"

namespace {

constexpr int DROP_NAME_CHARS = 64;
constexpr int ID_TEXT_CHARS = 32;
constexpr char LOCALIZATION_SEPARATOR[] = "\x14";  // the client translates the key that follows
constexpr char KEY_ARGUMENT_SEPARATOR = '\x15';     // what follows the key is its argument

// Counts bots as well, since a connected bot's state is also above CS_ZOMBIE. Free and zombie
// slots don't count.
arboolean SV_AnyClientConnected() {
  for (int i = 0; i < SV_ClientSlotCount(); i++) {
    if (svs.clients[i].state > CS_ZOMBIE) {
      return qtrue;
    }
  }
  return qfalse;
}

// A dropped real client stays a zombie so its last message can still go out; a bot has no peer
// to wait for.
void SV_EndSlot(client_s *cl, const char *name) {
  // Sized for four output characters per name character, 64 * 4 = 256, so that an escaped name
  // still fits.
  char safe[DROP_NAME_CHARS * 4];
  if (SV_IsBotClient(cl)) {
    Com_DPrintf(CON_CHANNEL_SERVER, "Going to CS_FREE for Bot %s\n", SV_EscapeRemoteText(safe, sizeof(safe), name));
    // SV_BotFreeSlot looks for CS_FREE, so a bot's slot can be taken again at once, while a
    // zombie's cannot.
    cl->state = CS_FREE;
    cl->netchan.remoteAddress.type = NA_BOT;
  } else {
    Com_DPrintf(CON_CHANNEL_SERVER, "Going to CS_ZOMBIE for %s\n", SV_EscapeRemoteText(safe, sizeof(safe), name));
    cl->state = CS_ZOMBIE;
  }
}

void SV_CloseClientReliableTransport(client_s *cl) { SV_DisconnectReliableMessageProtocol(cl); }

// The slot number argument of the mute commands; -1 when it names no slot.
int SV_MuteSlotArgument() {
  if (SV_Cmd_Argc() < 2) {
    return -1;
  }
  const char *text = SV_Cmd_Argv(1);
  char *end = nullptr;
  const long slot = std::strtol(text, &end, 10);
  // Only the leading number matters: "3x" gives 3, while "x3" leaves end at text and gives -1. A
  // number too large for long comes back as LONG_MAX and fails the range test.
  if (end == text || slot < 0 || slot >= CLIENT_MUTE_SLOTS) {
    return -1;
  }
  return static_cast<int>(slot);
}

}  // namespace

// Pointer distance from the start of the table, so cl must point into svs.clients: &svs.clients[3]
// gives 3.
int SV_ClientNum(const client_s *cl) { return static_cast<int>(cl - svs.clients); }

// Logs the leave, tells the plugins, releases the slot's handles, queues the messages and only
// then changes the state through SV_EndSlot. A free or zombie slot returns at once, so a second
// drop of the same client does nothing.
void SV_DropClientInternal(client_s *cl, const char *reason, arboolean notify) {
  if (cl->state <= CS_ZOMBIE) {
    return;
  }
  // An outdated client handed to the update proxy has no game side to tell.
  if (cl->needsUpdateProxy) {
    cl->state = CS_ZOMBIE;
    return;
  }

  const int slot = SV_ClientNum(cl);
  char name[DROP_NAME_CHARS];
  // The messages and SV_EndSlot use this copy, so they don't depend on what the teardown leaves in
  // cl->name.
  Ar_strncpyz(name, cl->name, sizeof(name));
  char safeName[DROP_NAME_CHARS * 4];
  SV_EscapeRemoteText(safeName, sizeof(safeName), name);
  char playerId[ID_TEXT_CHARS];
  SV_SApiSteamIDTo64String(cl->playerId, playerId, sizeof(playerId));
  if (cl->steamId != 0) {
    char steamId[ID_TEXT_CHARS];
    SV_SApiSteamIDTo64String(cl->steamId, steamId, sizeof(steamId));
    SV_EnterLeaveLog("^4Client %s %s ^4left this server from slot %d with steamid %s playerid %s", safeName,
                     NET_AdrToString(&cl->netchan.remoteAddress), slot, steamId, playerId);
  } else {
    SV_EnterLeaveLog("^4Client %s %s ^4left this server from slot %d with playerid %s", safeName,
                     NET_AdrToString(&cl->netchan.remoteAddress), slot, playerId);
  }

  // Callers may pass null, as SV_RemoveAllBots does; the string comparisons below need real text.
  if (reason == nullptr) {
    reason = "Unknown reason for dropping";
  }
  char safeReason[MAX_RELIABLE_COMMAND_CHARS * 4];
  Com_Printf(CON_CHANNEL_SERVER, "Player %s^7, %i dropped: %s\n", safeName, slot,
             SV_EscapeRemoteText(safeReason, sizeof(safeReason), reason));

  HL2Rcon_EventClientLeave(slot);
  // Runs before the handles are closed, so handlers still find the slot's userinfo and script
  // array in place.
  PHandler_Event(PLUGINS_ONPLAYERDC, cl, reason);
  SV_CloseAllClientHandles(cl);

  // A silent drop, in any letter case, has been logged and torn down by now; it skips the
  // announcement, the 'K' and 'w' commands and the heartbeat.
  if (Ar_stricmp(reason, "silent") == 0) {
    SV_EndSlot(cl, name);
    return;
  }

  // The lookup uses the original reason, before EXE_DISCONNECTED is swapped for EXE_LEFTGAME. Text
  // that is no known key gets no separator and is shown as it is.
  const char *separator = SEH_Wordix_GetString(reason) != nullptr ? LOCALIZATION_SEPARATOR : "";
  const char *announced = std::strcmp(reason, "EXE_DISCONNECTED") == 0 ? "EXE_LEFTGAME" : reason;
  if (notify) {
    SV_SendServerCommand(nullptr, "%c \"%c%s^7 %s%s\"", 'e', KEY_ARGUMENT_SEPARATOR, name, separator, announced);
  }
  SV_SendServerCommandNoLoss(nullptr, "%c %d", 'K', slot);

  // Its last message carries only the reason.
  cl->serverCommandSequence = cl->serverCommandAcknowledge;
  // Pulling both counters back discards what the client has not acknowledged: with sequence 40 and
  // acknowledge 37, both become 37. This must precede the 'w' command, or the reason would be
  // discarded too.
  cl->serverCommandSent = cl->serverCommandAcknowledge;
  cl->netchan.unsentFragments = 0;
  SV_SendServerCommandNoLoss(cl, "%c \"%s\" PB", 'w', reason);

  SV_EndSlot(cl, name);
  // Tested after SV_EndSlot, so the slot just dropped no longer counts and the last one to leave
  // triggers the heartbeat.
  if (!SV_AnyClientConnected()) {
    SV_Heartbeat_f();
  }
}

void SV_DropClient(client_s *cl, const char *reason) { SV_DropClientInternal(cl, reason, qtrue); }

// Leaves out only the 'e' announcement; the 'K' and 'w' commands are still sent.
void SV_DropClientNoNotify(client_s *cl, const char *reason) { SV_DropClientInternal(cl, reason, qfalse); }

// The first reason wins until the drop happens. Only the pointer is kept, so the text must stay
// valid until then.
void SV_DelayDropClient(client_s *cl, const char *reason) {
  if (cl->state == CS_ZOMBIE || cl->pendingDropReason != nullptr) {
    return;
  }
  cl->pendingDropReason = reason;
}

void SV_FreeClientScriptId(client_s *cl) {
  Com_DPrintf(CON_CHANNEL_SERVER, "SV_FreeClientScriptId: %d, %d -> 0\n", SV_ClientNum(cl), cl->scriptId);
  if (cl->scriptId != 0) {
    // scriptId is a signed 16-bit field: id 40000 is stored as -25536, and the cast restores
    // 40000. Zero means no array, so a repeated call frees nothing.
    Scr_FreeValue(static_cast<unsigned short>(cl->scriptId));
  }
  cl->scriptId = 0;
}

// Leaves cl->state alone; the drop path changes it afterwards. ClientDisconnect comes before the
// userinfo is emptied and the script array freed, so the game can still use both.
void SV_FreeClient(client_s *cl) {
  SV_CloseDownload(cl);
  if (gameInitialized) {
    ClientDisconnect(SV_ClientNum(cl));
  }
  SV_SetUserinfo(SV_ClientNum(cl), "");
  SV_FreeClientScriptId(cl);
  Auth_ClearWhitelistForClient(SV_ClientNum(cl));
}

void SV_FreeClients() {
  for (int i = 0; i < SV_ClientSlotCount(); i++) {
    if (svs.clients[i].state > CS_ZOMBIE) {
      SV_FreeClient(&svs.clients[i]);
    }
  }
}

// Gives each connected client, bots included, a new script array in place of the old one without
// ending its connection.
void SV_FreeClientScriptPers() {
  for (int i = 0; i < SV_ClientSlotCount(); i++) {
    client_s *cl = &svs.clients[i];
    if (cl->state <= CS_ZOMBIE) {
      continue;
    }
    SV_FreeClientScriptId(cl);
    cl->scriptId = static_cast<int16_t>(Scr_AllocArray());
    Com_DPrintf(CON_CHANNEL_SERVER, "SV_FreeClientScriptPers: %d, 0 -> %d\n", i, cl->scriptId);
  }
}

void SV_CloseAllClientHandles(client_s *cl) {
  if (cl->demorecording) {
    SV_StopRecord(cl);
  }
  SV_DisconnectYMC(cl);
  SV_CloseDownload(cl);
  SV_FreeClient(cl);
  SV_CloseClientReliableTransport(cl);
}

// A slot out of range yields an empty string; with no room in the buffer, nothing is written.
void SV_GetUsername(int slot, char *buffer, int size) {
  if (size <= 0) {
    return;
  }
  if (slot < 0 || slot >= sv_maxclients->current.integer || slot >= MAX_CLIENTS) {
    buffer[0] = 0;
    return;
  }
  Ar_strncpyz(buffer, svs.clients[slot].name, size);
}

void SV_UpdatePlayername(client_s *cl, const char *name) {
  Ar_strncpyz(cl->name, name, sizeof(cl->name));
  // Must follow the copy, so that the config info is built with the new name.
  SV_UpdateClientConfigInfo(cl);
}

void SV_UpdatePlayernameById(int slot, const char *name) {
  if (slot < 0 || slot >= sv_maxclients->current.integer || slot >= MAX_CLIENTS) {
    return;
  }
  SV_UpdatePlayername(&svs.clients[slot], name);
}

// The slot is used as an index unchecked, so the caller must pass one inside the client table.
void SV_GetPredictedOriginAndTimeForClientNum(int slot, float *origin, int *time) {
  const client_s *cl = &svs.clients[slot];
  origin[0] = cl->predictedOrigin[0];
  origin[1] = cl->predictedOrigin[1];
  origin[2] = cl->predictedOrigin[2];
  *time = cl->predictedTime;
}

// Sets the flag in the calling client's own record, so other clients' mute lists are unaffected. A
// missing or invalid slot argument changes nothing.
void SV_MutePlayer_f(client_s *cl) {
  const int slot = SV_MuteSlotArgument();
  if (slot >= 0) {
    cl->muted[slot] = 1;
  }
}

void SV_UnmutePlayer_f(client_s *cl) {
  const int slot = SV_MuteSlotArgument();
  if (slot >= 0) {
    cl->muted[slot] = 0;
  }
}

void SV_ResetPureClient_f(client_s *cl) { cl->pureState = CLIENT_PURE_UNKNOWN; }
