// What a connected client sends after its packet header: a Huffman-coded stream of operations
// carrying user commands (checked, then handed to the game's think code) and client commands
// (sequenced, flood-limited, then run by the server's own table or passed to the game).
#include <cstdlib>
#include <cstring>

#include "bg/bg.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "game/game.h"
#include "net/huffman.h"
#include "net/msg_delta.h"
#include "plugins/plugins.h"
#include "server/server_local.h"
#include "server/sv_demo.h"
#include "server/sv_content.h"
#include "server/sv_gamestate.h"
#include "server/sv_packet.h"
#include "server/sv_userinfo.h"

namespace {

// A decoded length that reaches this size drops the client, so the longest message accepted is
// 2048 bytes.
constexpr int DECODED_MESSAGE_BYTES = 2049;
constexpr int MAX_COMMAND_AHEAD_MSEC = 20000;
constexpr int FLOOD_INTERVAL_MSEC = 800;
constexpr int SERVER_ID_SAME_MAP_MASK = 255;  // server ids of one map differ only in the low byte
constexpr int KEY_TEXT_CHARS = 32;
constexpr int PURE_CHECKSUM_TEXT_CHARS = 16384;
constexpr int MAX_PURE_CHECKSUMS = 1024;
constexpr int NAME_SHOWN_CHARS = MAX_CLIENT_NAME_CHARS * 4;

// One buffer serves every client: the reader in SV_ExecuteClientMessage points into it while
// operations run, so decoding a second message before the first is finished would overwrite what
// is still being read.
byte decoded[DECODED_MESSAGE_BYTES];

struct ucmd_t {
  const char *name;
  void (*func)(client_s *cl);
};

// Names are compared exactly, case included. These commands run even when the flood rule refuses
// the text, because SV_ExecuteClientCommand searches this table before it looks at passToGame.
const ucmd_t ucmds[] = {
    {"userinfo", SV_UpdateUserinfo_f},     {"disconnect", SV_Disconnect_f},
    {"cp", SV_VerifyPaks_f},               {"vdr", SV_ResetPureClient_f},
    {"muteplayer", SV_MutePlayer_f},       {"unmuteplayer", SV_UnmutePlayer_f},
};

// `out` needs room for NAME_SHOWN_CHARS, which allows four output characters for each one in the
// name.
const char *ShownName(const client_s *cl, char *out) { return SV_EscapeRemoteText(out, NAME_SHOWN_CHARS, cl->name); }

// Level 1 logs just the commands that carry movement, level 2 and above logs idle ones too; a
// missing cvar means no logging.
bool DebugHP(const UserCmd &cmd) {
  if (!msg_gamepadDebugHP) return false;
  const int level = msg_gamepadDebugHP->current.integer;
  return level > 1 || (level && (cmd.forwardmove || cmd.rightmove));
}

// Ties the end of tokenizing to scope, so each return path of SV_ExecuteClientCommand releases the
// tokens. Copying is deleted because a copy would end the same tokens twice.
struct Tokenized {
  explicit Tokenized(const char *text) { SV_Cmd_TokenizeString(text); }
  ~Tokenized() { SV_Cmd_EndTokenizedString(); }
  Tokenized(const Tokenized &) = delete;
  Tokenized &operator=(const Tokenized &) = delete;
};

// The text tests are prefix matches, so anything that starts with "team", "mr" or "score" passes.
// An exempt command leaves the flood state untouched.
bool FloodExempt(const client_s *cl, const char *text) {
  if (!SV_CvarInt(sv_floodProtect) || cl->state == CS_PRIMED) return true;
  if (cl->netchan.remoteAddress.type == NA_LOOPBACK) return true;
  return !strncmp(text, "team", 4) || !strncmp(text, "mr", 2) || !strncmp(text, "score", 5);
}

// Whether the command may reach the game under the flood rule; keeps the client's flood state.
bool FloodAllows(client_s *cl, const char *text) {
  if (FloodExempt(cl, text)) return true;
  const int t = svs.time;
  const int burst = SV_CvarInt(sv_floodProtect);
  bool allowed = true;
  // With sv_floodProtect at 4, a first command after a quiet spell sets the count to 3, and three
  // more in quick succession take it to 0. The fifth, if it comes less than 800 ms after the
  // fourth, is refused.
  if (cl->floodCount > 0) {
    cl->floodCount = t > cl->floodTime ? burst - 1 : cl->floodCount - 1;
    if (cl->floodCount < 0) cl->floodCount = 0;
  } else if (t > cl->floodTime) {
    cl->floodCount = burst - 1;
  } else if (t < cl->floodTime) {
    allowed = false;
  }
  // A refused command moves the window as well, so a client that keeps sending stays refused until
  // it pauses for 800 ms.
  cl->floodTime = t + FLOOD_INTERVAL_MSEC;
  return allowed;
}

}  // namespace

void SV_ClientCalcFramerate() {
  static int last;
  const int now = static_cast<int>(Sys_Milliseconds());
  int dt = now - last;
  // Two calls within the same millisecond would otherwise divide by zero below.
  if (dt < 1) dt = 1;
  last = now;
  for (int i = 0; i < SV_ClientSlotCount(); ++i) {
    client_s *cl = &svs.clients[i];
    // The factor is 1000 / dt in whole numbers: 60 commands counted over 500 ms give 60 * 2 = 120.
    cl->countedFps = cl->state == CS_ACTIVE ? cl->userCmdCount * (256000 / (dt * 256)) : 0;
    cl->userCmdCount = 0;
  }
}

void SV_Disconnect_f(client_s *cl) { SV_DropClient(cl, "EXE_DISCONNECTED"); }

// Judges the client's "cp" answer. The arguments are a text starting with "3.", the localization
// behind one leading character, the server id, then decimal checksums up to an optional '#'. The
// last checksum is the proof over the ones before it.
void SV_VerifyPaks_f(client_s *cl) {
  const int argc = SV_Cmd_Argc();
  if (argc < 4 || strncmp(SV_Cmd_Argv(1), "3.", 2) != 0) {
    cl->pureState = CLIENT_IMPURE;
    return;
  }
  cl->localization = atoi(SV_Cmd_Argv(2) + (SV_Cmd_Argv(2)[0] ? 1 : 0));
  // An answer given for another map says nothing about this one, so pureState stays as it was. Ids
  // 0x1205 and 0x1233 differ by 0x36 and count as the same map.
  if ((atoi(SV_Cmd_Argv(3)) ^ sv.serverId) > SERVER_ID_SAME_MAP_MASK) return;
  int numbers[MAX_PURE_CHECKSUMS];
  int count = 0;
  for (int i = 4; i < argc && count < MAX_PURE_CHECKSUMS; ++i) {
    if (SV_Cmd_Argv(i)[0] == '#') break;
    numbers[count++] = atoi(SV_Cmd_Argv(i));
  }
  if (count == 0) {
    cl->pureState = CLIENT_IMPURE;
    return;
  }
  const int proof = numbers[count - 1];
  const int archives = count - 1;
  // Two equal numbers cancel each other in the XOR below, so a repeated checksum is refused before
  // the proof is computed.
  for (int i = 0; i < archives; ++i) {
    for (int j = i + 1; j < archives; ++j) {
      if (numbers[i] == numbers[j]) {
        cl->pureState = CLIENT_IMPURE;
        return;
      }
    }
  }
  static char loaded[PURE_CHECKSUM_TEXT_CHARS];
  FS_LoadedKxdPureChecksums(loaded, sizeof(loaded));
  for (int i = 0; i < archives; ++i) {
    bool found = false;
    const char *p = loaded;
    for (int n = 0; *p && n < MAX_PURE_CHECKSUMS; ++n) {
      char *end = nullptr;
      const long value = strtol(p, &end, 10);
      // When no number can be read the position would stop advancing, so the search ends here.
      if (end == p) break;
      if (static_cast<int>(value) == numbers[i]) {
        found = true;
        break;
      }
      p = end;
    }
    if (!found) {
      char name[NAME_SHOWN_CHARS];
      Com_DPrintf(CON_CHANNEL_SERVER, "Bad checksum %d Localization: %d\n", numbers[i], cl->localization);
      Com_DPrintf(CON_CHANNEL_SERVER, "My name: %s My cp: %s\n", ShownName(cl, name), SV_Cmd_Argv(0));
      cl->pureState = CLIENT_IMPURE;
      return;
    }
  }
  // The proof is the feed XORed with each archive checksum and then with their count. Feed 100
  // with checksums 5 and 9 gives 100 ^ 5 ^ 9 ^ 2 = 106.
  int expected = sv.checksumFeed;
  for (int i = 0; i < archives; ++i) expected ^= numbers[i];
  expected ^= archives;
  cl->pureState = expected == proof ? CLIENT_PURE : CLIENT_IMPURE;
}

// Runs a table command whatever passToGame says; other text reaches the game only if passToGame is
// set and the server is in SS_GAME. A handler can drop the client, so callers must check its state
// afterwards.
void SV_ExecuteClientCommand(client_s *cl, const char *text, int passToGame) {
  Tokenized tokens(text);
  if (!SV_Cmd_Argc()) return;
  for (const ucmd_t &u : ucmds) {
    if (strcmp(SV_Cmd_Argv(0), u.name) == 0) {
      // Raised before the handler, so plugins see the client as it was before the command changes
      // or drops it.
      PHandler_Event(PLUGINS_ONCLIENTCOMMAND, cl, text);
      u.func(cl);
      return;
    }
  }
  if (passToGame && sv.state == SS_GAME) ClientCommand(SV_ClientNum(cl));
}

// Returns 0 when a gap in the sequence dropped the client, otherwise 1, which includes repeats
// that were ignored.
int SV_ClientCommand(client_s *cl, msg_t *msg) {
  const int seq = MSG_ReadLong(msg);
  char text[MAX_CLIENT_COMMAND_CHARS];
  MSG_ReadString(msg, text, sizeof(text));
  // The text has already been read at this point, so skipping a repeat leaves the reader at the
  // next operation.
  if (static_cast<int64_t>(seq) <= cl->clientCommandSequence) return 1;
  char name[NAME_SHOWN_CHARS];
  char shown[MAX_CLIENT_COMMAND_CHARS * 4];
  Com_DPrintf(CON_CHANNEL_SERVER, "clientCommand: %s : %i : %s\n", ShownName(cl, name), seq,
              SV_EscapeRemoteText(shown, sizeof(shown), text));
  // Commands must arrive without gaps: after 10, number 11 runs, 10 is ignored and 12 drops the
  // client. The 64-bit sum cannot overflow at the largest sequence number.
  if (static_cast<int64_t>(seq) > static_cast<int64_t>(cl->clientCommandSequence) + 1) {
    Com_Printf(CON_CHANNEL_SERVER, "Client %s lost %lli clientCommands\n", ShownName(cl, name),
               static_cast<long long>(seq) - cl->clientCommandSequence + 1);
    SV_DropClient(cl, "EXE_LOSTRELIABLECOMMANDS");
    return 0;
  }
  const bool allowed = FloodAllows(cl, text);
  if (!allowed) {
    char word[MAX_CLIENT_COMMAND_CHARS];
    Ar_strncpyz(word, text, sizeof(word));
    for (char *p = word; *p; ++p) {
      if (*p == ' ') {
        *p = 0;
        break;
      }
    }
    Com_DPrintf(CON_CHANNEL_SERVER, "client text ignored for %s: %s\n", ShownName(cl, name),
                SV_EscapeRemoteText(shown, sizeof(shown), word));
  }
  SV_ExecuteClientCommand(cl, text, allowed ? 1 : 0);
  // The number advances for a flood-refused command too; otherwise the next command would look
  // like a gap and drop the client.
  cl->clientCommandSequence = seq;
  Ar_strncpyz(cl->clientCommandText, text, sizeof(cl->clientCommandText));
  return 1;
}

void SV_ClientThink(client_s *cl, UserCmd *cmd) {
  // The client's time is any 32-bit number: the difference wraps as 32-bit arithmetic does, with
  // no signed overflow.
  const int ahead = static_cast<int>(static_cast<unsigned>(cmd->serverTime) - static_cast<unsigned>(svs.time));
  // At svs.time 50000 a command stamped 70000 passes and 70001 is refused. A refused command does
  // not become lastUserCmd, so one wild time stamp cannot make later commands look old.
  if (ahead > MAX_COMMAND_AHEAD_MSEC) {
    char name[NAME_SHOWN_CHARS];
    Com_PrintError(CON_CHANNEL_SERVER, "Invalid command time %i from client %s, current server time is %i\n",
                   cmd->serverTime, ShownName(cl, name), svs.time);
    return;
  }
  cl->lastUserCmd = *cmd;
  if (cl->state != CS_ACTIVE) return;
  const int slot = SV_ClientNum(cl);
  if (DebugHP(*cmd)) {
    Com_Printf(CON_CHANNEL_SERVER, "[gpHP DEDI-APPLY] cl=%d srvT=%d fwd=%d rgt=%d btns=0x%x ang=(%d,%d,%d)\n", slot,
               cmd->serverTime, cmd->forwardmove, cmd->rightmove, cmd->buttons, cmd->angles[0], cmd->angles[1],
               cmd->angles[2]);
  }
  G_SetLastServerTime(slot, cmd->serverTime);
  ClientThink(slot);
}

void SV_UserMove(client_s *cl, msg_t *msg, int delta) {
  // Set ahead of the early returns, so the wish for a delta or a full snapshot counts even if the
  // commands are not run.
  cl->deltaMessage = delta ? cl->messageAcknowledge : -1;
  // The key below needs the text of the acknowledged command. With 128 outstanding that entry is
  // overwritten: sequence 133 and acknowledgement 5 share ring index 5.
  if (cl->serverCommandSequence - cl->serverCommandAcknowledge > MAX_RELIABLE_COMMANDS - 1) return;
  const int count = MSG_ReadByte(msg);
  if (count < 1) {
    Com_Printf(CON_CHANNEL_SERVER, "cmdCount < 1\n");
    return;
  }
  if (count > MAX_PACKET_USERCMDS) {
    Com_Printf(CON_CHANNEL_SERVER, "cmdCount > MAX_PACKET_USERCMDS\n");
    return;
  }
  clientSnapshot_t *acked = &cl->frames[cl->messageAcknowledge & PACKET_MASK];
  // Only the first acknowledgement is stamped; later packets naming the same message must not move
  // the time.
  if (acked->messageAcked <= 0) acked->messageAcked = static_cast<int>(Sys_Milliseconds());

  const char *ackedText = cl->serverCommands[cl->serverCommandAcknowledge & (MAX_RELIABLE_COMMANDS - 1)].text;
  // Client and server must derive the same key from the feed, the acknowledged message number and
  // the acknowledged command text, or the commands decode to wrong values.
  const int key = sv.checksumFeed ^ cl->messageAcknowledge ^ Com_HashKey(ackedText, KEY_TEXT_CHARS);

  const int slot = SV_ClientNum(cl);
  const auto *ps = static_cast<const playerState_s *>(G_GetPlayerState(slot));
  UserCmd cmds[MAX_PACKET_USERCMDS];
  UserCmd base;
  MSG_SetDefaultUserCmd(ps, &base);
  Zarvo_ContentSV_SetUcmdReadSlot(slot);
  // The first command is coded against the default one and each later one against its predecessor,
  // so they must be read in order.
  const UserCmd *from = &base;
  for (int i = 0; i < count; ++i) {
    UserCmd *cmd = &cmds[i];
    MSG_ReadDeltaUsercmdKey(msg, key, from, cmd);
    if (!BG_IsWeaponValid(ps, cmd->weapon)) cmd->weapon = static_cast<byte>(ps->weapon);
    if (!BG_IsWeaponValid(ps, cmd->offHandIndex)) cmd->offHandIndex = static_cast<byte>(ps->offHandIndex);
    if (DebugHP(*cmd)) {
      Com_Printf(CON_CHANNEL_SERVER, "[gpHP DEDI-DEC] cl=%d srvT=%d fwd=%d rgt=%d btns=0x%x ang=(%d,%d,%d) wpn=%d\n",
                 slot, cmd->serverTime, cmd->forwardmove, cmd->rightmove, cmd->buttons, cmd->angles[0],
                 cmd->angles[1], cmd->angles[2], cmd->weapon);
    }
    from = cmd;
  }
  // Ends the read slot set before the loop; an early return added in between would leave it set.
  Zarvo_ContentSV_SetUcmdReadSlot(-1);
  for (int i = 0; i < 3; ++i) {
    const int word = MSG_ReadLong(msg);
    std::memcpy(&cl->predictedOrigin[i], &word, sizeof(word));
  }
  cl->predictedTime = MSG_ReadLong(msg);
  // A short packet leaves its commands half read: none of them runs.
  if (msg->overflowed) return;

  // On a pure server no command runs until the "cp" answer has settled pureState. An active client
  // is sent the gamestate again, a primed one just waits.
  if (SV_CvarBool(sv_pure) && cl->pureState == CLIENT_PURE_UNKNOWN) {
    if (cl->state == CS_ACTIVE) {
      char name[NAME_SHOWN_CHARS];
      Com_DPrintf(CON_CHANNEL_SERVER, "%s: didn't get cp command, resending gamestate\n", ShownName(cl, name));
      SV_SendClientGameState(cl);
    }
    return;
  }
  if (cl->state == CS_PRIMED) SV_ClientEnterWorld(cl, &cmds[0]);
  if (cl->state != CS_ACTIVE) {
    cl->deltaMessage = -1;
    return;
  }
  const int last = cmds[count - 1].serverTime;
  for (int i = 0; i < count; ++i) {
    // Packets may repeat commands. With 1000 already run, a packet holding 950, 1000, 1050 and
    // 1100 runs the last two. Commands stamped later than the packet's final one are skipped as
    // well.
    if (cmds[i].serverTime <= cl->lastUserCmd.serverTime || cmds[i].serverTime > last) continue;
    cl->userCmdCount++;
    SV_ClientThink(cl, &cmds[i]);
    PHandler_Event(PLUGINS_ONCLIENTMOVECOMMAND, cl, &cmds[i]);
    SV_WriteDemoArchive(cl);
    // The game or a plugin may have dropped the client during this command, so the rest must not
    // run.
    if (cl->state != CS_ACTIVE) return;
  }
}

void SV_ExecuteClientMessage(client_s *cl, msg_t *msg) {
  const int remaining = msg->curSize - msg->readCount;
  const int length = remaining > 0 ? MSG_ReadBitsCompress(msg->data + msg->readCount, remaining, decoded,
                                                          DECODED_MESSAGE_BYTES)
                                   : 0;
  if (length >= DECODED_MESSAGE_BYTES) {
    SV_DropClient(cl, "SV_ExecuteClientMessage: Client sent oversize message");
    return;
  }
  msg_t in;
  MSG_InitReadOnly(&in, decoded, length);
  MSG_BeginReading(&in);
  const bool trace = sv_shownet && sv_shownet->current.integer == SV_ClientNum(cl);
  if (trace) Com_Printf(CON_CHANNEL_SERVER, "------------------\n");

  // A client that never had a gamestate on this connection cannot hold the map's server id, even
  // when the id it sends (0 before its first gamestate) happens to match it in all but the low
  // byte, as happens for a map spawned within 256 ms of start-up: it is treated as on another map.
  const bool neverSent = cl->state == CS_CONNECTED && cl->gamestateMessage == -1 && !cl->gamestateState;
  // A client on another map gets no operations processed, unless a download or redirect is under
  // way.
  if ((neverSent || (cl->ackedServerId ^ sv.serverId) > SERVER_ID_SAME_MAP_MASK) && !cl->downloadName[0] &&
      !cl->wwwStarted && !cl->wwwRedirected) {
    if (cl->gamestateState) return;
    // Waits for an acknowledgement newer than the last gamestate message. That field starts at -1,
    // so acknowledging message 0 is enough for the first one.
    if (cl->messageAcknowledge > cl->gamestateMessage) SV_SendClientGameState(cl);
    return;
  }
  cl->gamestateState = 2;

  static const char *const names[] = {"clc_move", "clc_moveNoDelta", "clc_clientCommand", "clc_EOF", "clc_nop"};
  // A move ends the message, so client commands have to come before it.
  for (;;) {
    const int op = MSG_ReadBits(&in, CLC_OP_BITS);
    if (trace) {
      if (op >= 0 && op <= CLC_NOP) {
        Com_Printf(CON_CHANNEL_SERVER, "%3i:%s\n", in.readCount - 1, names[op]);
      } else {
        Com_Printf(CON_CHANNEL_SERVER, "%3i:BAD CMD %i\n", in.readCount - 1, op);
      }
    }
    switch (op) {
      case CLC_MOVE:
        SV_UserMove(cl, &in, 1);
        return;
      case CLC_MOVENODELTA:
        SV_UserMove(cl, &in, 0);
        return;
      case CLC_CLIENTCOMMAND:
        // "disconnect" returns 1 yet leaves the client dropped, hence the separate state check.
        if (!SV_ClientCommand(cl, &in) || cl->state == CS_ZOMBIE) return;
        if (in.overflowed) return;
        break;
      case CLC_EOF:
        return;
      // Operations carry no length, so an unknown one cannot be skipped and the rest of the
      // message is given up.
      default:
        Com_PrintWarning(CON_CHANNEL_SERVER, "bad command byte %d for client %i\n", op, SV_ClientNum(cl));
        return;
    }
  }
}
