// In-game admin commands: a chat line that the game's chat handler hands over (without its
// command prefix) is checked against the player's power, run with the player as the invoker, and
// its console output sent back to the player's console. Also the administrative log line that
// every kick and ban writes.
#include <cstdarg>
#include <iterator>
#include <cstring>
#include <ctime>

#include "admin/admin.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/logfile.h"
#include "server/server_local.h"
#include "server/sv_cmds.h"
#include "server/sv_packet.h"

namespace {

constexpr int MIN_COMMAND_NAME_CHARS = 3;
constexpr int MAX_COMMAND_NAME_CHARS = 29;
constexpr int COMMAND_NAME_BUFFER = MAX_COMMAND_NAME_CHARS + 1;
constexpr int COMMAND_LINE_CHARS = 256;  // the command line run: 255 characters
constexpr int REDIRECT_BUFFER_CHARS = 1024;
constexpr int REDIRECT_CHUNK_CHARS = 240;  // the longest piece of output in one server command
constexpr int INVOKER_NAME_CHARS = 64;
constexpr int ID_TEXT_CHARS = 64;
constexpr int ADMIN_LOG_TEXT_CHARS = 4096;
constexpr int ASCTIME_CHARS = 26;
constexpr int ASCTIME_TEXT_CHARS = 24;
constexpr int SHOWN_CHARS = COMMAND_LINE_CHARS * 4;

// Older names of admin commands and the names they are checked as; the first four begin "auth".
struct commandAlias_t {
  const char *typed;
  const char *checked;
};
constexpr commandAlias_t kAuthAliases[] = {
    {"authChangePassword", "changePassword"},
    {"authSetAdmin", "AdminAddAdminWithPassword"},
    {"authUnsetAdmin", "AdminRemoveAdmin"},
    {"authListAdmins", "adminListAdmins"},
};
constexpr commandAlias_t kOtherAliases[] = {
    {"cmdpowerlist", "AdminListCommands"},
    {"setCmdMinPower", "AdminChangeCommandPower"},
};

client_s *redirectClient;

void SV_MapCommandAlias(char *name, int size) {
  const bool auth = !Ar_stricmpn(name, "auth", 4);
  const commandAlias_t *begin = auth ? kAuthAliases : kOtherAliases;
  const commandAlias_t *end = auth ? std::end(kAuthAliases) : std::end(kOtherAliases);
  for (const commandAlias_t *a = begin; a != end; ++a) {
    if (!Ar_stricmp(name, a->typed)) {
      Ar_strncpyz(name, a->checked, size);
      return;
    }
  }
}

// Text that goes out inside a quoted server command: a double quote in it would end the quote.
void SV_QuoteSafe(char *text) {
  for (char *p = text; *p; ++p) {
    if (*p == '"') *p = '\'';
  }
}

// The player as the invoker while its command runs; the invoker before it (with client number
// -1) and the console output's destination come back also when the command leaves by an error.
struct PlayerInvocation {
  PlayerInvocation(client_s *cl, int power, const char *name) {
    savedPower = Cmd_GetInvokerPower();
    savedId = Cmd_GetInvokerSteamID();
    Cmd_GetInvokerName(savedName, sizeof(savedName));
    Com_BeginRedirect(buffer, sizeof(buffer), SV_ReliableSendRedirect);
    Cmd_SetCurrentInvokerInfo(power, SV_ClientNum(cl), cl->steamId, name);
  }
  ~PlayerInvocation() {
    Cmd_SetCurrentInvokerInfo(savedPower, -1, savedId, savedName);
    Com_EndRedirect();
  }
  PlayerInvocation(const PlayerInvocation &) = delete;
  PlayerInvocation &operator=(const PlayerInvocation &) = delete;

  int savedPower;
  uint64_t savedId;
  char savedName[INVOKER_NAME_CHARS];
  char buffer[REDIRECT_BUFFER_CHARS];
};

}  // namespace

bool SV_ExecuteRemoteCmd(int clientNum, const char *text) {
  if (clientNum < 0 || clientNum >= MAX_CLIENTS || !text) return false;
  client_s *cl = &svs.clients[clientNum];
  redirectClient = cl;

  if (!text[0] || text[0] == ' ') return false;
  int nameLength = 0;
  while (text[nameLength] && text[nameLength] != ' ' && text[nameLength] != '\n') ++nameLength;
  if (nameLength < MIN_COMMAND_NAME_CHARS || nameLength > MAX_COMMAND_NAME_CHARS) return false;
  char name[COMMAND_NAME_BUFFER];
  memcpy(name, text, static_cast<size_t>(nameLength));
  name[nameLength] = '\0';
  SV_MapCommandAlias(name, sizeof(name));

  // One command only: whatever follows a ';' or a line end is never run.
  char line[COMMAND_LINE_CHARS];
  Ar_strncpyz(line, text, sizeof(line));
  line[strcspn(line, ";\n\r")] = '\0';

  const int power = Auth_GetClPower(cl);
  const int minPower = Cmd_GetPower(name);
  const bool hidden = Com_StringContains(name, "password", 0) != nullptr;
  char shown[COMMAND_LINE_CHARS];
  Ar_strncpyz(shown, hidden ? "hiddencmd" : line, sizeof(shown));
  SV_QuoteSafe(shown);

  if (!Auth_CanPlayerUseCommand(clientNum, name)) {
    if (minPower < 0) {
      SV_SendServerCommand(cl,
                           "e \"^5Command^2: %s\n^3Command execution failed - Invalid command invoked - Type ^2$cmdlist "
                           "^3to get a list of all available commands\"",
                           shown);
      return false;
    }
    if (power < minPower) {
      SV_SendServerCommand(cl,
                           "e \"^5Command^2: %s\n^3Command execution failed - Insufficient power to execute this "
                           "command.\n^3Type ^2$cmdlist ^3to get a list of all available commands\"",
                           shown);
      return true;
    }
  }

  char steamId[ID_TEXT_CHARS];
  SV_SApiSteamIDToString(cl->steamId, steamId, sizeof(steamId));
  char shownLine[SHOWN_CHARS];
  char shownName[SHOWN_CHARS];
  Com_Printf(CON_CHANNEL_SERVER, "Command execution: %s   Invoked by: %s   InvokerSteamID: %s Power: %i\n",
             SV_EscapeRemoteText(shownLine, sizeof(shownLine), shown),
             SV_EscapeRemoteText(shownName, sizeof(shownName), cl->name), steamId, power);

  char invokerName[INVOKER_NAME_CHARS];
  const char *adminName = Auth_GetNameBySteamID(cl->steamId);
  if (adminName && adminName[0]) {
    Ar_strncpyz(invokerName, adminName, sizeof(invokerName));
  } else {
    Auth_UpdateName(cl->steamId, cl->name);
    Ar_strncpyz(invokerName, cl->name, sizeof(invokerName));
  }
  PlayerInvocation invocation(cl, power, invokerName);
  Cmd_ExecuteSingleCommand(0, 0, line);
  if (!hidden) SV_SendServerCommand(cl, "e \"^5Command^2: %s\"", shown);
  return true;
}

void SV_ReliableSendRedirect(const char *text, arboolean) {
  if (!redirectClient || redirectClient->state <= CS_CONNECTED) return;
  char chunk[REDIRECT_CHUNK_CHARS + 1];
  for (const char *p = text; *p;) {
    int length = static_cast<int>(strnlen(p, REDIRECT_CHUNK_CHARS));
    for (int i = length - 1; i > 0; --i) {
      if (p[i] == '\n') {
        length = i + 1;
        break;
      }
    }
    memcpy(chunk, p, static_cast<size_t>(length));
    chunk[length] = '\0';
    SV_QuoteSafe(chunk);
    SV_SendServerCommand(redirectClient, "e \"%s\"", chunk);
    p += length;
  }
}

void SV_PrintAdministrativeLog(const char *fmt, ...) {
  char text[ADMIN_LOG_TEXT_CHARS];
  va_list args;
  va_start(args, fmt);
  Ar_vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);

  Com_UpdateRealtime();
  const time_t now = Com_GetRealtime();
  tm local{};
  localtime_r(&now, &local);
  char stamp[ASCTIME_CHARS] = "";
  asctime_r(&local, stamp);
  stamp[ASCTIME_TEXT_CHARS] = '\0';

  char idText[ID_TEXT_CHARS] = "0";
  if (const uint64_t id = Cmd_GetInvokerSteamID()) SV_SApiSteamIDToString(id, idText, sizeof(idText));
  char invokerName[INVOKER_NAME_CHARS];
  Cmd_GetInvokerName(invokerName, sizeof(invokerName));
  char line[ADMIN_LOG_TEXT_CHARS + 256];
  Com_sprintf(line, sizeof(line), "%s - Admin %s : %s with %i power %s\n", stamp, idText, invokerName,
              Cmd_GetInvokerPower(), text);
  Com_PrintAdministrativeLog(line);
}

void SV_RemoteCmdInit() {}
