// A connected client's gamestate (pending commands, configstrings, baselines, every player's name
// and clan tag) sent over its reliable transport once its stats have arrived; the config-data
// stream that keeps names current afterwards; and entering the world with the first user command.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "admin/admin.h"
#include "admin/hl2rcon.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/logfile.h"
#include "game/game.h"
#include "net/msg_delta.h"
#include "plugins/plugins.h"
#include "script/scr_stringlist.h"
#include "server/server_local.h"
#include "server/sv_connect.h"
#include "server/sv_demo.h"
#include "server/sv_gamestate.h"
#include "server/sv_master.h"
#include "server/sv_netchan.h"
#include "server/sv_packet.h"

namespace {

constexpr int MESSAGE_BUFFER_BYTES = 131072;
constexpr int BASELINE_DELTA_TIME = -1;  // baselines do not refer to any snapshot time
constexpr int REASON_CHARS = 1024;
constexpr int ID_TEXT_CHARS = 32;

// Both messages of SV_SendClientGameState are built in this one buffer, so the first has to be
// sent before the second MSG_Init starts over.
byte gamestateBuffer[MESSAGE_BUFFER_BYTES];

}  // namespace

// The optional sequence has no marker of its own: the reader must know from where the record
// stands whether four sequence bytes precede the slot byte.
void SV_WriteClientConfigInfo(msg_t *msg, const client_s *cl, int sequence) {
  MSG_WriteByte(msg, SVC_CONFIGCLIENT);
  if (sequence != -1) MSG_WriteLong(msg, sequence);
  MSG_WriteByte(msg, SV_ClientNum(cl));
  MSG_WriteString(msg, cl->name);
  MSG_WriteString(msg, cl->clanTag);
}

void SV_WriteGameState(msg_t *msg, client_s *cl) {
  MSG_WriteByte(msg, SVC_GAMESTATE);
  MSG_WriteLong(msg, cl->serverCommandSequence);
  MSG_WriteByte(msg, SVC_CONFIGSTRING);
  // One pass over the 4883 slots finds the set ones, whose count goes before them. Most slots
  // hold the empty string: 32 of them in a row are passed over with one test.
  uint16_t setIndexes[MAX_CONFIGSTRINGS];
  int count = 0;
  constexpr int RUN = 32;
  // Multiplying copies the 16-bit index into all four lanes of a 64-bit word: 0x0012 becomes
  // 0x0012001200120012. The eight words of a run then cover 32 slots of two bytes each.
  const uint64_t empties = 0x0001000100010001ull * sv.emptyConfigString;
  for (int i = 0; i < MAX_CONFIGSTRINGS;) {
    // The fast test needs a full run. 4883 is 152 * 32 + 19, so the last 19 slots, from 4864 on,
    // go straight to the one-by-one loop.
    if (i + RUN <= MAX_CONFIGSTRINGS) {
      uint64_t run[RUN / 4];
      std::memcpy(run, &sv.configstrings[i], sizeof(run));
      uint64_t differs = 0;
      for (const uint64_t four : run) differs |= four ^ empties;
      if (differs == 0) {
        i += RUN;
        continue;
      }
    }
    // Advances the outer loop's own index, which is why that loop has no increment; i stays a
    // multiple of 32 until the short tail.
    for (const int end = std::min(i + RUN, static_cast<int>(MAX_CONFIGSTRINGS)); i < end; ++i) {
      if (!SV_ConfigstringIsEmpty(i)) setIndexes[count++] = static_cast<uint16_t>(i);
    }
  }
  MSG_WriteLong(msg, count);
  for (int k = 0; k < count; ++k) {
    MSG_WriteLong(msg, setIndexes[k]);
    MSG_WriteBigString(msg, SL_ConvertToString(sv.configstrings[setIndexes[k]]));
  }

  // Baselines are coded against an all-zero entity, so decoding them needs no earlier state.
  static const entityState_s nullState{};
  deltaInfo_s info{};
  info.clientNum = SV_ClientNum(cl);
  info.client = cl;
  info.archived = 0;
  MSG_ClearLastReferencedEntity(msg);
  for (int i = 0; i < sv.baselineEnd; ++i) {
    entityState_s *base = &sv.svEntities[i].baseline;
    // Number 0 marks a slot without a baseline.
    if (!base->number) continue;
    MSG_WriteByte(msg, SVC_BASELINE);
    MSG_WriteDeltaEntity(&info, msg, BASELINE_DELTA_TIME, &nullState, base, qtrue);
  }
  for (int i = 0; i < SV_ClientSlotCount(); ++i) {
    if (svs.clients[i].state > CS_ZOMBIE) SV_WriteClientConfigInfo(msg, &svs.clients[i], -1);
  }
  // Closes the list of operations; SV_SendClientGameState appends its trailing numbers after this
  // byte.
  MSG_WriteByte(msg, SVC_EOF);
}

// Repeats every command past the acknowledged one, leaving the acknowledgement alone, so a lost
// message is made good by the next. The mask picks the ring slot and works only while
// MAX_RELIABLE_COMMANDS is a power of two.
void SV_UpdateServerCommandsToClient(client_s *cl, msg_t *msg) {
  for (int i = cl->serverCommandAcknowledge + 1; i <= cl->serverCommandSequence; ++i) {
    MSG_WriteByte(msg, SVC_SERVERCOMMAND);
    MSG_WriteLong(msg, i);
    MSG_WriteBigString(msg, cl->serverCommands[i & (MAX_RELIABLE_COMMANDS - 1)].text);
  }
  cl->serverCommandSent = cl->serverCommandSequence;
}

void SV_UpdateServerCommandsToClientRecover(client_s *cl, msg_t *msg) {
  constexpr int KEEP_FREE_BYTES = 6;  // room for the end of the message
  constexpr int COMMAND_HEADER_BYTES = 1 + 4 + 1;  // op, sequence, terminator
  for (int i = cl->serverCommandAcknowledge + 1; i <= cl->serverCommandSequence; ++i) {
    const char *text = cl->serverCommands[i & (MAX_RELIABLE_COMMANDS - 1)].text;
    const int length = static_cast<int>(std::strlen(text)) + COMMAND_HEADER_BYTES;
    // Stops at the first command that does not fit instead of trying shorter later ones, so the
    // sequence has no gap. With maxSize 100, a 3-character text needs 9 bytes and is written only
    // while curSize is at most 85.
    if (msg->curSize + length > msg->maxSize - KEEP_FREE_BYTES) break;
    MSG_WriteByte(msg, SVC_SERVERCOMMAND);
    MSG_WriteLong(msg, i);
    MSG_WriteBigString(msg, text);
    cl->serverCommandSent = i;
  }
}

// Checks come first: nothing is sent until stats are in and neither a plugin nor the ban list
// objects. Then one message flushes the pending commands, and a second, on the reliable transport,
// carries the gamestate.
void SV_SendClientGameState(client_s *cl) {
  if (cl->needsUpdateProxy) return;
  while (cl->state != CS_FREE && cl->netchan.unsentFragments) SV_Netchan_TransmitNextFragment(cl);
  if (!SV_RequestStats(cl)) return;

  char reason[REASON_CHARS] = "";
  // A local copy: a plugin that changes it leaves playerId untouched, while altId is passed by its
  // real address.
  uint64_t id = cl->playerId ? cl->playerId : cl->altId;
  int hold = 0;
  PHandler_Event(PLUGINS_ONPLAYERGOTAUTHINFO, &cl->netchan.remoteAddress, &id, &cl->altId, reason, &hold, cl);
  // Tested before the reason, so a plugin that sets both holds the client and does not drop it.
  if (hold) return;
  if (reason[0]) {
    SV_DropClient(cl, reason);
    return;
  }
  if (SV_PlayerIsBanned(cl->playerId, cl->steamId, &cl->netchan.remoteAddress, cl->name, reason, sizeof(reason))) {
    SV_DropClient(cl, reason);
    return;
  }

  SV_ConnectYMC(cl);
  SV_SetServerStaticHeader();
  if (cl->state <= CS_CONNECTED) serverStatus_Write();
  // -1 means no gamestate has gone out yet; the assignment below ends that, so a resend skips this
  // step.
  if (cl->gamestateMessage == -1) {
    SV_UpdateClientConfigInfo(cl);
    Auth_ApplyUndercoverStatus(cl);
  }
  char name[MAX_CLIENT_NAME_CHARS * 4];
  SV_EscapeRemoteText(name, sizeof(name), cl->name);
  Com_DPrintf(CON_CHANNEL_SERVER, "SV_SendClientGameState() for %s\n", name);
  Com_DPrintf(CON_CHANNEL_SERVER, "Going from CS_CONNECTED to CS_PRIMED for %s\n", name);
  cl->state = CS_PRIMED;
  // Forgets any earlier verdict; under sv_pure, SV_ClientEnterWorld waits until a new one replaces
  // it.
  cl->pureState = CLIENT_PURE_UNKNOWN;
  cl->gamestateMessage = cl->netchan.outgoingSequence;

  msg_t msg;
  MSG_Init(&msg, gamestateBuffer, sizeof(gamestateBuffer));
  MSG_WriteLong(&msg, cl->clientCommandSequence);
  // Goes ahead of the gamestate, which states serverCommandSequence as its starting point and does
  // not contain the commands up to it.
  SV_UpdateServerCommandsToClient(cl, &msg);
  MSG_WriteByte(&msg, SVC_EOF);
  SV_SendMessageToClient(&msg, cl);

  MSG_Init(&msg, gamestateBuffer, sizeof(gamestateBuffer));
  MSG_WriteLong(&msg, 0);
  MSG_WriteLong(&msg, RELIABLE_MSG_GAMESTATE);
  SV_WriteGameState(&msg, cl);
  MSG_WriteLong(&msg, svs.configDataSequence);
  MSG_WriteLong(&msg, SV_ClientNum(cl));
  MSG_WriteLong(&msg, sv.checksumFeed);
  MSG_WriteLong(&msg, 0);
  Com_DPrintf(CON_CHANNEL_SERVER, "Sending %i bytes in gamestate to client: %i\n", msg.curSize, SV_ClientNum(cl));
  SV_SendReliableServerCommand(cl, &msg);

  SV_GetServerStaticHeader();
  // The gamestate just written holds all names as of this sequence, so the stream resumes with the
  // next one.
  cl->configDataAcknowledge = svs.configDataSequence;
  // SV_UpdateConfigData writes nothing until this becomes 2.
  cl->gamestateState = 1;
}

// Sends each config change after the client's acknowledgement, again on every call until that
// moves. A record carries the slot's present name and tag, not those at the time of the change.
void SV_UpdateConfigData(client_s *cl, msg_t *msg) {
  if (cl->gamestateState != 2) return;
  const int ack = cl->configDataAcknowledge;
  const int seq = svs.configDataSequence;
  // Older changes may have been overwritten in the ring. With a cache of 8 and sequence 20, an
  // acknowledgement of 13 still gets 14 to 20, while 12 drops the client.
  if (ack < seq - (MAX_CONFIGDATACACHE - 1)) {
    SV_DelayDropClient(cl, "svs.configDataSequence - MAX_CONFIGDATACACHE >= cl->configDataAcknowledge");
    return;
  }
  if (ack > seq) {
    SV_DelayDropClient(cl, "svs.configDataSequence < cl->configDataAcknowledge");
    return;
  }
  for (int s = ack + 1; s <= seq; ++s) {
    const int slot = svs.configDataCache[s % MAX_CONFIGDATACACHE];
    if (slot >= 0 && slot < MAX_CLIENTS) SV_WriteClientConfigInfo(msg, &svs.clients[slot], s);
  }
}

void SV_ClientEnterWorld(client_s *cl, UserCmd *cmd) {
  if (cl->enterWorldLocked) return;
  const arboolean pure = SV_CvarBool(sv_pure);
  // Leaves the client primed, so a later call can try again once the pure check has an answer.
  // Bots are exempt.
  if (pure && !SV_IsBotClient(cl) && cl->pureState == CLIENT_PURE_UNKNOWN) return;
  char name[MAX_CLIENT_NAME_CHARS * 4];
  SV_EscapeRemoteText(name, sizeof(name), cl->name);
  Com_DPrintf(CON_CHANNEL_SERVER, "Going from CS_PRIMED to CS_ACTIVE for %s\n", name);
  cl->state = CS_ACTIVE;
  const int slot = SV_ClientNum(cl);
  gentity_s *ent = SV_GentityNum(slot);
  ent->s.number = slot;
  cl->gentity = ent;
  // No snapshot to delta from yet; the time set next makes the first one due at once.
  cl->deltaMessage = -1;
  cl->nextSnapshotTime = svs.time;
  cl->enterTime = svs.time;
  if (cmd) cl->lastUserCmd = *cmd;
  // Must stay ahead of ClientBegin, so that an impure client never starts in the game.
  if (pure && !SV_IsBotClient(cl) && cl->pureState == CLIENT_IMPURE) {
    SV_DropClient(cl, "EXE_UNPURECLIENTDETECTED");
    return;
  }
  ClientBegin(slot);

  char idText[ID_TEXT_CHARS];
  SV_SApiSteamIDToString(cl->playerId ? cl->playerId : cl->steamId, idText, sizeof(idText));
  const int type = cl->netchan.remoteAddress.type;
  const bool networked = type == NA_IP || type == NA_IP6;
  if (SV_CvarBool(sv_autodemorecord) && !cl->demorecording) {
    // Clients without an IP address are not recorded. They get the same first-enter time and
    // events as on the path below, which logs networked clients only.
    if (!networked) {
      if (!cl->firstEnterTime) cl->firstEnterTime = svs.time;
      HL2Rcon_EventClientEnterWorld(slot);
      PHandler_Event(PLUGINS_ONCLIENTENTERWORLD, cl);
      return;
    }
    char demoName[MAX_DEMO_NAME_CHARS];
    Com_sprintf(demoName, sizeof(demoName), "demo_%s_", idText);
    SV_RecordClient(cl, demoName);
  }
  // Still zero only on the first entry, so later entries neither log again nor look up the power
  // again.
  if (!cl->firstEnterTime) {
    if (networked) {
      if (cl->steamId) {
        char steamText[ID_TEXT_CHARS];
        SV_SApiSteamIDToString(cl->steamId, steamText, sizeof(steamText));
        SV_EnterLeaveLog("^5Client %s %s ^5entered this server in slot %d with steamid %s playerid %s", name,
                         NET_AdrToString(&cl->netchan.remoteAddress), slot, steamText, idText);
        cl->power = Auth_GetClPowerBySteamID(cl->steamId);
      } else {
        SV_EnterLeaveLog("^5Client %s %s ^5entered this server in slot %d with playerid %s", name,
                         NET_AdrToString(&cl->netchan.remoteAddress), slot, idText);
      }
    }
    cl->firstEnterTime = svs.time;
  }
  HL2Rcon_EventClientEnterWorld(slot);
  PHandler_Event(PLUGINS_ONCLIENTENTERWORLD, cl);
}
