// The client slot record `client_s`, its states, and the operations that end a connection, queue
// reliable server commands and change configstrings. Every connection lives in one slot of
// svs.clients; the slot number is also the game entity number.
// Main thread only (the master-registration worker's broadcast is routed to the main thread).
#pragma once

#include <cstdint>

#include "core/filesystem.h"
#include "core/q_shared.h"
#include "net/msg.h"
#include "net/net_address.h"
#include "net/netchan.h"

struct gentity_s;
struct reliableTransport_t;

// Client states are compared by order: above CS_ZOMBIE means connected or further.
enum clientState_t {
  CS_FREE = 0,       // slot unused
  CS_ZOMBIE = 1,     // disconnected, kept to send the last message; or handed to the update proxy
  CS_CONNECTED = 2,  // accepted, no gamestate yet
  CS_PRIMED = 3,     // gamestate sent, waiting for the first user command
  CS_ACTIVE = 4,     // in the world, receives snapshots
};

enum {
  PACKET_BACKUP = 32,              // snapshot frames kept per client, indexed by sequence & 31
  PACKET_MASK = PACKET_BACKUP - 1,
  MAX_RELIABLE_COMMANDS = 128,     // server-command ring per client, indexed by sequence & 127
  // One ring entry: the longest command the game formats, a scoreboard of 64 players (1,431
  // characters and the terminator). Commands of 1,024 characters or more go out as big strings.
  MAX_RELIABLE_COMMAND_CHARS = 1432,
  // Unacknowledged commands beyond which lossy ones are thrown away.
  RELIABLE_COMMANDS_LOAD_LIMIT = MAX_RELIABLE_COMMANDS / 2,
  // A ring this far ahead of the acknowledgement would overwrite an entry the client has not
  // seen yet: the client is not taking commands.
  RELIABLE_COMMANDS_OVERFLOW = MAX_RELIABLE_COMMANDS + 1,
  MAX_CLIENT_NAME_CHARS = 36,
  MAX_CLANTAG_CHARS = 16,
  MAX_INFO_STRING_CHARS = 1024,
  MAX_CLIENT_COMMAND_CHARS = 1024,
  MAX_DOWNLOAD_NAME_CHARS = 64,
  MAX_DOWNLOAD_URL_CHARS = 256,
  MAX_DEMO_NAME_CHARS = 64,
  MAX_VOICE_PACKETS = 40,          // voice packets queued per listener between two frames
  MAX_VOICE_PACKET_BYTES = 256,
  CLIENT_OUTGOING_BUFFER_BYTES = 131072,
  CLIENT_FRAGMENT_BUFFER_BYTES = 2048,
  CLIENT_STATS_BYTES = 8192,
  CLIENT_GUID_TEXT_CHARS = 17,     // 16 lower-case hex digits
  CLIENT_XVER_CHARS = 8,
  CLIENT_MUTE_SLOTS = 64,
  // The demo file record belongs to the demo writer; the slot only gives it room.
  CLIENT_DEMO_FILE_BYTES = 288,
  // The player state as sent belongs to the snapshot code; the frame only gives it room.
  CLIENT_FRAME_PLAYERSTATE_BYTES = 12288,
};

// `statsState` values.
enum {
  CLIENT_STATS_NONE = 0,
  CLIENT_STATS_RECEIVED = 1,
  CLIENT_STATS_ANNOUNCED = 127,
  CLIENT_STATS_REQUESTED = 255,
};

// `pureState` values.
enum {
  CLIENT_PURE_UNKNOWN = 0,
  CLIENT_PURE = 1,
  CLIENT_IMPURE = 2,
};

// One user command as the client sent it (32 bytes on every side of the server).
struct UserCmd {
  int32_t serverTime;  // milliseconds
  int32_t buttons;     // 21 button bits
  int32_t angles[3];   // 16-bit units held zero-extended
  byte weapon;
  byte offHandIndex;
  signed char forwardmove;
  signed char rightmove;
  float meleeChargeYaw;  // degrees; carried when buttons bit 2 is set
  byte meleeChargeDist;
  byte selectedLocation[2];  // carried when buttons bit 16 is set
  byte pad;
};
static_assert(sizeof(UserCmd) == 32, "user command record");

// One queued reliable server command.
struct reliableCommand_t {
  char text[MAX_RELIABLE_COMMAND_CHARS];
  int32_t time;    // svs.time when queued
  int32_t noLoss;  // 0: may be discarded under load
};

// What one outgoing packet carried, for delta bases, pings and the archive.
struct clientSnapshot_t {
  alignas(8) byte ps[CLIENT_FRAME_PLAYERSTATE_BYTES];  // the player state as sent
  int32_t num_entities;
  int32_t num_clients;
  int32_t first_entity;  // index into the snapshot entity ring
  int32_t first_client;  // index into the snapshot client ring
  int32_t messageSent;   // ms
  int32_t messageAcked;  // ms, -1 until acknowledged
  int32_t messageSize;   // bytes after compression
  int32_t serverTime;    // svs.time of the snapshot
};

struct VoicePacket_t {
  uint8_t talker;  // the talker's slot
  byte data[MAX_VOICE_PACKET_BYTES];
  int32_t size;    // 1..256
};

struct client_s {
  int32_t state;                // clientState_t
  // Beside the state: the frame's walks over every slot (pings, time-outs, bots) read only the
  // first line of a record.
  int32_t lastPacketTime;
  int32_t timeoutCount;         // frames spent past a time-out limit
  int32_t ping;                 // ms; -1 while not in the world
  int32_t activeSnapshotSent;
  int32_t deltaMessage;         // acknowledged message wanted as delta base; -1 = full snapshot
  int32_t snapshotRateDelayed;  // the last message was held back by the rate
  netChannel_t netchan;
  // Demo recording.
  int32_t demorecording;
  int32_t demowaiting;          // waiting for a full frame to start the file with
  alignas(8) byte demofile[CLIENT_DEMO_FILE_BYTES];
  char demoName[MAX_DEMO_NAME_CHARS];
  int32_t demoFrameCount;
  int32_t demoMaxDeltaFrames;   // full-frame interval
  int32_t demoDeltaFrameCount;  // countdown to the next full frame
  int32_t undercover;           // hidden from the client lists of other players' snapshots
  int32_t power;
  int32_t enterTime;
  int32_t userCmdCount;
  int32_t countedFps;
  int32_t firstEnterTime;       // 0 until the first entry of this connection
  char xver[CLIENT_XVER_CHARS];
  int32_t protocol;
  int32_t needsUpdateProxy;
  int32_t updateProxyReady;
  int32_t updateProxyStartTime;
  reliableTransport_t *reliableTransport;  // null when none (bots, update-proxy clients)
  msg_t reliableInput;
  uint64_t steamId;
  uint64_t altId;
  uint64_t playerId;
  int32_t authState;
  int32_t muteValue;
  char name[MAX_CLIENT_NAME_CHARS];
  char clanTag[MAX_CLANTAG_CHARS];
  int32_t configDataAcknowledge;
  float predictedOrigin[3];
  int32_t predictedTime;
  const char *pendingDropReason;  // a delayed drop's reason; the client goes at its next message
  char userinfo[MAX_INFO_STRING_CHARS];
  reliableCommand_t serverCommands[MAX_RELIABLE_COMMANDS];
  int32_t serverCommandSequence;
  int32_t serverCommandAcknowledge;
  int32_t serverCommandSent;
  int32_t messageAcknowledge;
  int32_t gamestateMessage;     // -1 before the first gamestate
  int32_t challenge;
  UserCmd lastUserCmd;
  int32_t clientCommandSequence;
  char clientCommandText[MAX_CLIENT_COMMAND_CHARS];
  gentity_s *gentity;
  // Downloads.
  int32_t downloading;
  char downloadName[MAX_DOWNLOAD_NAME_CHARS];
  FileHandle downloadFile;      // 0 = none
  int32_t downloadSize;
  int32_t downloadPosition;
  int32_t downloadBlockBookkeeping[3];
  int32_t downloadRangeStart;
  int32_t downloadRangeLength;
  int32_t downloadBlockSize;
  int32_t downloadRangeDone;
  int32_t downloadLastBlockTime;
  char downloadUrl[MAX_DOWNLOAD_URL_CHARS];
  int32_t wwwDownloadAllowed;
  int32_t wwwRedirected;
  int32_t wwwStarted;
  int32_t wwwFailed;
  int32_t floodTime;
  int32_t floodCount;
  int32_t lastConnectTime;
  int32_t nextSnapshotTime;     // 0x7fffffff = never
  clientSnapshot_t frames[PACKET_BACKUP];
  int32_t rate;
  int32_t snapshotMsec;
  int32_t pureState;
  byte outgoingBuffer[CLIENT_OUTGOING_BUFFER_BYTES];
  byte fragmentBuffer[CLIENT_FRAGMENT_BUFFER_BYTES];
  char guidText[CLIENT_GUID_TEXT_CHARS];
  int16_t scriptId;
  int32_t ackedServerId;
  VoicePacket_t voicePackets[MAX_VOICE_PACKETS];
  int32_t voicePacketCount;
  byte muted[CLIENT_MUTE_SLOTS];
  byte voiceEnabled;
  byte statsState;
  byte gamestateState;          // 0 none sent, 1 sent, 2 a message processed since
  byte joinPasswordGiven;
  byte stats[CLIENT_STATS_BYTES];
  int32_t localization;
  int32_t enterWorldLocked;
  int32_t isBot;                // the slot was taken by a bot
};

// ---- slots and dropping ----------------------------------------------------------------------

// Drops with the "left" notice to everyone else.
void SV_DropClient(client_s *cl, const char *reason);
void SV_DropClientNoNotify(client_s *cl, const char *reason);
void SV_DropClientInternal(client_s *cl, const char *reason, arboolean notify);
// Keeps the first reason; the client is dropped with it before its next message.
void SV_DelayDropClient(client_s *cl, const char *reason);
void SV_FreeClient(client_s *cl);
void SV_FreeClients();
void SV_FreeClientScriptPers();
void SV_FreeClientScriptId(client_s *cl);
void SV_CloseAllClientHandles(client_s *cl);
void SV_GetUsername(int slot, char *buffer, int size);
void SV_UpdatePlayername(client_s *cl, const char *name);
void SV_UpdatePlayernameById(int slot, const char *name);
void SV_GetPredictedOriginAndTimeForClientNum(int slot, float *origin, int *time);
// The slot's own client commands "muteplayer", "unmuteplayer" and "vdr".
void SV_MutePlayer_f(client_s *cl);
void SV_UnmutePlayer_f(client_s *cl);
void SV_ResetPureClient_f(client_s *cl);
// True for a slot without a network peer. Inline: the query replies count bots in every slot.
inline arboolean SV_IsBotClient(const client_s *cl) {
  return cl->netchan.remoteAddress.type == NA_BOT || cl->isBot ? qtrue : qfalse;
}
// The slot number of a record inside svs.clients.
int SV_ClientNum(const client_s *cl);

// ---- reliable server commands ----------------------------------------------------------------

void SV_AddServerCommand(client_s *cl, int noLoss, const char *text);
// cl null: every client in CS_PRIMED or CS_ACTIVE.
void SV_SendServerCommandString(client_s *cl, int noLoss, const char *text);
void SV_SendServerCommand(client_s *cl, const char *fmt, ...) ZARVO_PRINTF(2, 3);
void SV_SendServerCommandNoLoss(client_s *cl, const char *fmt, ...) ZARVO_PRINTF(2, 3);
void SV_SendServerCommand_KX(client_s *cl, int noLoss, const char *fmt, ...)
    ZARVO_PRINTF(3, 4);
void SV_SayToPlayers(int clientNum, int team, const char *text);
void SV_ShowClientUnAckCommands(client_s *cl);
void SV_DiscardLossyServerCommands(client_s *cl);
int SV_FindReplaceableServerCommand(client_s *cl, const char *text);

// ---- configstrings ---------------------------------------------------------------------------

void SV_SetConfigstring(int index, const char *value);
void SV_GetConfigstring(int index, char *buffer, int bufferSize);
// True for a slot holding no text (never set, the shared empty string or a text of length 0).
arboolean SV_ConfigstringIsEmpty(int index);
void SV_SetConfigValueForKey(int start, int count, const char *key, const char *value);
void SV_SetConfig(int start, int count, int flagMask);
void SV_SetSystemInfoConfig();
void SV_SaveSystemInfo();
void SV_BuildXAssetCSString();
