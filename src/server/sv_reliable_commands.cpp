// The write side of each client's reliable server-command ring: queueing with the loss rule, the
// replacement of obsolete pending commands, the overflow of a client that stops acknowledging, and
// the send family every other module uses. Putting the pending commands into messages is the
// snapshot writer's; reading the client's acknowledgement is the packet reader's.
#include <cstdarg>
#include <cstring>

#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "net/msg.h"
#include "net/netchan.h"
#include "server/server_local.h"
#include "server/sv_packet.h"
#include "server/sv_client.h"

namespace {

// Formatting room of the send family; the stored command is cut to MAX_RELIABLE_COMMAND_CHARS.
constexpr int SERVER_COMMAND_FORMAT_CHARS = 131072;
constexpr char OVERFLOW_REASON[] = "EXE_SERVERCOMMANDOVERFLOW";
constexpr int TEAM_EVERYONE = -1;

reliableCommand_t &SV_CommandEntry(client_s *cl, int sequence) {
  return cl->serverCommands[sequence & (MAX_RELIABLE_COMMANDS - 1)];
}

// Types whose newest pending command always supersedes an older one of the same type.
arboolean SV_CommandTypeAlwaysReplaces(char type) {
  return std::strchr("CDabopqrt", type) != nullptr;
}

// Types keyed by their first word (a configstring index, a variable name): a newer value of the
// same key supersedes the older one.
arboolean SV_CommandTypeKeyed(char type) { return type == 'd' || type == 'v'; }

// Splits are pieces of one value: merging any two of them would corrupt the joined text.
arboolean SV_CommandTypeIsSplit(char type) { return type == 'x' || type == 'y' || type == 'z'; }

void SV_SendServerCommandV(client_s *cl, int noLoss, const char *fmt, va_list args) {
  static char text[SERVER_COMMAND_FORMAT_CHARS];
  Ar_vsnprintf(text, sizeof(text), fmt, args);
  SV_SendServerCommandString(cl, noLoss, text);
}

}  // namespace

void SV_DiscardLossyServerCommands(client_s *cl) {
  int kept = cl->serverCommandSent;
  for (int s = cl->serverCommandSent + 1; s <= cl->serverCommandSequence; s++) {
    const reliableCommand_t &entry = SV_CommandEntry(cl, s);
    if (!entry.noLoss) {
      continue;
    }
    kept++;
    if (kept != s) {
      SV_CommandEntry(cl, kept) = entry;
    }
  }
  cl->serverCommandSequence = kept;
}

int SV_FindReplaceableServerCommand(client_s *cl, const char *text) {
  const char type = text[0];
  if (type == 0 || SV_CommandTypeIsSplit(type)) {
    return -1;
  }
  for (int s = cl->serverCommandSent + 1; s <= cl->serverCommandSequence; s++) {
    const reliableCommand_t &entry = SV_CommandEntry(cl, s);
    if (!entry.noLoss || entry.text[0] != type) {
      continue;
    }
    if (std::strcmp(entry.text + 1, text + 1) == 0 || SV_CommandTypeAlwaysReplaces(type)) {
      return s;
    }
    // The key is the first word after the type character and its blank.
    if (SV_CommandTypeKeyed(type) && entry.text[1] != 0 && text[1] != 0 &&
        I_IsEqualUnitWSpace(entry.text + 2, text + 2)) {
      return s;
    }
  }
  return -1;
}

void SV_AddServerCommand(client_s *cl, int noLoss, const char *text) {
  if (SV_IsBotClient(cl)) {
    return;
  }
  if (cl->serverCommandSequence - cl->serverCommandAcknowledge >= RELIABLE_COMMANDS_LOAD_LIMIT ||
      cl->state != CS_ACTIVE) {
    SV_DiscardLossyServerCommands(cl);
    if (!noLoss) {
      return;
    }
  }

  const int replace = SV_FindReplaceableServerCommand(cl, text);
  if (replace >= 0) {
    for (int s = replace; s < cl->serverCommandSequence; s++) {
      SV_CommandEntry(cl, s) = SV_CommandEntry(cl, s + 1);
    }
  } else {
    cl->serverCommandSequence++;
  }

  char overflowCommand[MAX_RELIABLE_COMMAND_CHARS];
  if (cl->serverCommandSequence - cl->serverCommandAcknowledge == RELIABLE_COMMANDS_OVERFLOW) {
    Com_PrintNoRedirect(CON_CHANNEL_SERVER, "Client: %i lost reliable commands\n", SV_ClientNum(cl));
    NET_OutOfBandPrint(NS_SERVER, &cl->netchan.remoteAddress, "disconnect");
    SV_DelayDropClient(cl, OVERFLOW_REASON);
    Com_sprintf(overflowCommand, sizeof(overflowCommand), "%c \"%s\"", 'w', OVERFLOW_REASON);
    text = overflowCommand;
    noLoss = 1;
  }

  reliableCommand_t &entry = SV_CommandEntry(cl, cl->serverCommandSequence);
  MSG_WriteReliableCommandToBuffer(text, entry.text, sizeof(entry.text));
  entry.time = svs.time;
  entry.noLoss = noLoss;
}

void SV_SendServerCommandString(client_s *cl, int noLoss, const char *text) {
  if (cl != nullptr) {
    SV_AddServerCommand(cl, noLoss, text);
    return;
  }
  if (std::strncmp(text, "say", 3) == 0) {
    char safe[MAX_RELIABLE_COMMAND_CHARS * 4];
    Com_Printf(CON_CHANNEL_SERVER, "broadcast: %s\n",
               SV_EscapeRemoteText(safe, sizeof(safe), text));
  }
  for (int i = 0; i < SV_ClientSlotCount(); i++) {
    client_s *target = &svs.clients[i];
    if (target->state >= CS_PRIMED) {
      SV_AddServerCommand(target, noLoss, text);
    }
  }
}

void SV_SendServerCommand(client_s *cl, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  SV_SendServerCommandV(cl, 0, fmt, args);
  va_end(args);
}

void SV_SendServerCommandNoLoss(client_s *cl, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  SV_SendServerCommandV(cl, 1, fmt, args);
  va_end(args);
}

void SV_SendServerCommand_KX(client_s *cl, int noLoss, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  SV_SendServerCommandV(cl, noLoss, fmt, args);
  va_end(args);
}

void SV_SayToPlayers(int clientNum, int team, const char *text) {
  if (clientNum >= 0 && clientNum < MAX_CLIENTS) {
    SV_SendServerCommand(&svs.clients[clientNum], "h \"%s\"", text);
    return;
  }
  if (team == TEAM_EVERYONE) {
    SV_SendServerCommand(nullptr, "h \"%s\"", text);
    return;
  }
  for (int i = 0; i < SV_ClientSlotCount(); i++) {
    client_s *cl = &svs.clients[i];
    if (cl->state == CS_ACTIVE && G_GetClientTeam(i) == team) {
      SV_SendServerCommand(cl, "h \"%s\"", text);
    }
  }
}

void SV_ShowClientUnAckCommands(client_s *cl) {
  char name[MAX_CLIENT_NAME_CHARS * 4];
  char safe[MAX_RELIABLE_COMMAND_CHARS * 4];
  Com_Printf(CON_CHANNEL_SERVER, "-- Unacknowledged Server Commands for client %i:%s --\n", SV_ClientNum(cl),
             SV_EscapeRemoteText(name, sizeof(name), cl->name));
  for (int s = cl->serverCommandAcknowledge + 1; s <= cl->serverCommandSequence; s++) {
    const reliableCommand_t &entry = SV_CommandEntry(cl, s);
    Com_Printf(CON_CHANNEL_SERVER, "cmd %5d: %8d: %s\n", s, entry.time,
               SV_EscapeRemoteText(safe, sizeof(safe), entry.text));
  }
  Com_Printf(CON_CHANNEL_SERVER, "-----------------------------------------------------\n");
}
