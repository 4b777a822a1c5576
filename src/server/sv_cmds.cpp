// The operator command table with each command's minimum power, the small informational commands
// (serverinfo, systeminfo, xuids, showconfigstring, script usage) and the custom commands that
// operators define with addCommand. The larger commands are in sv_cmds_ban.cpp (kicks and bans),
// sv_cmds_status.cpp (listings, messages, player settings) and sv_cmds_map.cpp (maps).
#include "server/sv_cmds.h"

#include <cstdlib>
#include <cstring>

#include "admin/admin.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/nvconfig.h"
#include "script/scr_memorytree.h"
#include "script/script.h"
#include "server/server_local.h"
#include "server/sv_demo.h"
#include "server/sv_master.h"
#include "server/sv_screenshot.h"

namespace {

// Minimum powers; 100 is the command table's default, which every command without a level gets.
constexpr int POWER_ANYONE = 1;
constexpr int POWER_DEFAULT = CMD_DEFAULT_POWER;
constexpr int POWER_KICK = 35;
constexpr int POWER_GETMODULES = 45;
constexpr int POWER_MAP_RESTART = 50;
constexpr int POWER_TEMPBAN = 50;
constexpr int POWER_DUMPUSER = 50;
constexpr int POWER_RECORD = 50;
constexpr int POWER_STOPRECORD = 70;
constexpr int POWER_MAP = 60;
constexpr int POWER_UNDERCOVER = 60;
constexpr int POWER_SAY = 70;
constexpr int POWER_GAMETYPE = 80;
constexpr int POWER_PERMBAN = 80;

constexpr int CONFIGSTRING_SHOWN_CHARS = 8192;
constexpr int EXPANDED_COMMAND_CHARS = 128;  // a custom command's text after expansion: 127 characters
constexpr int ID_TEXT_CHARS = 64;

const char *SV_XuidStateName(int state) {
  switch (state) {
    case CS_ZOMBIE:
      return "ZMBI";
    case CS_CONNECTED:
      return "CNCT";
    case CS_PRIMED:
      return "PRIM";
    default:
      return "ACTV";
  }
}

void SV_Serverinfo_f() {
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Server info settings:\n");
  Info_Print(Cvar_InfoString(CVAR_SERVERINFO));
}

void SV_Systeminfo_f() {
  Com_Printf(CON_CHANNEL_DONT_FILTER, "System info settings:\n");
  Info_Print(Cvar_InfoString(CVAR_SYSTEMINFO));
}

void SV_PrintXuids_f() {
  if (!com_sv_running || !com_sv_running->current.enabled) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Server is not running.\n");
    return;
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "num state name                             xuid (decimal)       guid (hex)\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER,
             "--- ----- -------------------------------- -------------------- --------------------\n");
  const int slots = SV_ClientSlotCount();
  for (int i = 0; i < slots; ++i) {
    const client_s *cl = &svs.clients[i];
    if (cl->state == CS_FREE) continue;
    Com_Printf(CON_CHANNEL_DONT_FILTER, "%3i %-5s %-32.32s %20llu %s\n", i, SV_XuidStateName(cl->state), cl->name,
               static_cast<unsigned long long>(cl->playerId), cl->guidText[0] ? cl->guidText : "(none)");
  }
}

void SV_ShowConfigstring_f() {
  if (Cmd_Argc() != 2) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: showconfigstring <index>\n");
    return;
  }
  const int index = atoi(Cmd_Argv(1));
  if (index < 0 || index >= MAX_CONFIGSTRINGS) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: showconfigstring <index>\n");
    return;
  }
  static char text[CONFIGSTRING_SHOWN_CHARS];
  SV_GetConfigstring(index, text, sizeof(text));
  Com_Printf(CON_CHANNEL_DONT_FILTER, "CS len is %d CS is: %s\n", static_cast<int>(strlen(text)), text);
}

void SV_StringUsage_f() { MT_DumpTree(); }
void SV_ScriptUsage_f() { Scr_DumpScriptThreads(); }

// ---- custom commands ----

customCommand_t *SV_FindCustomCommand(const char *name) {
  for (customCommand_t &c : psvs.customCommands) {
    if (c.name[0] && !Ar_stricmp(c.name, name)) return &c;
  }
  return nullptr;
}

// The expanded text, built into a fixed buffer; every piece is cut to the room that is left.
struct ExpandedText {
  char text[EXPANDED_COMMAND_CHARS] = {};
  size_t used = 0;
  void append(const char *piece, size_t length) {
    const size_t room = sizeof(text) - 1 - used;
    if (length > room) length = room;
    memcpy(text + used, piece, length);
    used += length;
    text[used] = '\0';
  }
  void append(const char *piece) { append(piece, strlen(piece)); }
};

bool StartsWith(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

}  // namespace

void Cmd_AddTranslatedCommand_f() {
  if (Cmd_Argc() != 3) {
    Com_Printf(CON_CHANNEL_DONT_FILTER,
               "Usage: addCommand <commandname> <\"string to execute\"> String can contain: $uid $clnum $pow $arg "
               "$arg:default\n");
    return;
  }
  const char *name = Cmd_Argv(1);
  if (SV_FindCustomCommand(name)) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "This command is already defined\n");
    return;
  }
  customCommand_t *slot = nullptr;
  for (int i = MAX_CUSTOM_COMMANDS - 1; i >= 0 && !slot; --i) {
    if (!psvs.customCommands[i].name[0]) slot = &psvs.customCommands[i];
  }
  if (!slot) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Exceeded limit of custom commands\n");
    return;
  }
  Ar_strncpyz(slot->name, name, sizeof(slot->name));
  Ar_strncpyz(slot->text, Cmd_Argv(2), sizeof(slot->text));
  Cmd_AddPCommand(slot->name, Cmd_ExecuteTranslatedCommand_f, POWER_DEFAULT);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Added custom command: %s -> %s\n", slot->name, slot->text);
}

void Cmd_ExecuteTranslatedCommand_f() {
  const customCommand_t *command = SV_FindCustomCommand(Cmd_Argv(0));
  if (!command) return;
  ExpandedText out;
  int argument = 1;
  char number[ID_TEXT_CHARS];
  for (const char *p = command->text; *p;) {
    if (*p != '$') {
      out.append(p++, 1);
      continue;
    }
    if (StartsWith(p, "$uid")) {
      out.append("0");
      p += strlen("$uid");
    } else if (StartsWith(p, "$steamid")) {
      const uint64_t id = Cmd_GetInvokerSteamID();
      if (id) {
        SV_SApiSteamIDToString(id, number, sizeof(number));
        out.append(number);
      } else {
        out.append("0");
      }
      p += strlen("$steamid");
    } else if (StartsWith(p, "$clnum")) {
      Com_sprintf(number, sizeof(number), "%i", Cmd_GetInvokerClnum());
      out.append(number);
      p += strlen("$clnum");
    } else if (StartsWith(p, "$pow")) {
      Com_sprintf(number, sizeof(number), "%i", Cmd_GetInvokerPower());
      out.append(number);
      p += strlen("$pow");
    } else if (StartsWith(p, "$arg")) {
      p += strlen("$arg");
      const char *value = Cmd_Argv(argument);
      if (value[0]) {
        // An argument must not end the command it stands in and start one of its own: the command
        // buffer ends a command at a ';', a line feed and a carriage return alike, and at the close
        // of a block comment ("/*/x" opens and closes one, and x runs as a command of its own). A
        // comment mark can also be made of an argument's edge and the text beside it, so no '*' is
        // taken, nor a '/' at either end.
        const size_t length = strlen(value);
        if (strpbrk(value, ";\n\r*") || value[0] == '/' || value[length - 1] == '/') return;
        out.append(value);
        ++argument;
        if (*p == ':') {
          while (*p && *p != ' ' && *p != ';') ++p;
        }
      } else if (p[0] == ':' && p[1] && p[1] != ' ') {
        ++p;  // the default text after the colon is copied on as it stands
      } else {
        Com_Printf(CON_CHANNEL_DONT_FILTER, "Not enough arguments to this command\n");
        return;
      }
    } else {
      out.append(p++, 1);
      continue;
    }
    // The character right after a replaced token is copied as it stands: it starts no token.
    if (*p) out.append(p++, 1);
  }
  Com_DPrintf(CON_CHANNEL_DONT_FILTER, "String to Execute: %s\n", out.text);
  Cbuf_AddText(out.text);
  Cbuf_AddText("\n");
}

const char *find_word(const wordTableEntry_t *table, int value) {
  for (; table->number != -1 || strcmp(table->word, "KEYWORD_END") != 0; ++table) {
    if (table->number == value) return table->word;
  }
  return va("%d", value);
}

void SV_Cmd_ArgvBuffer(int n, char *buffer, int size) {
  if (size <= 0) return;
  Ar_strncpyz(buffer, SV_Cmd_Argv(n), size);
}

void SV_AddOperatorCommands() {
  Cmd_AddPCommand("systeminfo", SV_Systeminfo_f, POWER_ANYONE);
  Cmd_AddPCommand("serverinfo", SV_Serverinfo_f, POWER_ANYONE);
  Cmd_AddPCommand("map", SV_Map_f, POWER_MAP);
  Cmd_AddPCommand("map_rotate", SV_MapRotate_f, POWER_DEFAULT);
  Cmd_AddPCommand("writenvcfg", NV_WriteConfig, POWER_DEFAULT);
  Cmd_AddPCommand("status", SV_Status_f, POWER_DEFAULT);
  Cmd_AddPCommand("xuids", SV_PrintXuids_f, POWER_DEFAULT);
  Cmd_AddPCommand("guids", SV_PrintXuids_f, POWER_DEFAULT);
  Cmd_AddPCommand("addCommand", Cmd_AddTranslatedCommand_f, POWER_DEFAULT);
  Cmd_AddPCommand("downloadmap", SV_DownloadMap_f, POWER_DEFAULT);
  Cmd_AddPCommand("gametype", SV_ChangeGametype_f, POWER_GAMETYPE);
  Cmd_AddPCommand("getmodules", SV_GetModules_f, POWER_GETMODULES);
  Cmd_AddPCommand("killserver", SV_KillServer_f, POWER_DEFAULT);
  Cmd_AddPCommand("setPerk", SV_SetPerk_f, POWER_DEFAULT);
  Cmd_AddPCommand("map_restart", SV_MapRestart_f, POWER_MAP_RESTART);
  Cmd_AddPCommand("fast_restart", SV_FastRestart_f, POWER_DEFAULT);
  Cmd_AddPCommand("heartbeat", SV_Heartbeat_f, POWER_DEFAULT);
  Cmd_AddPCommand("kick", Cmd_KickPlayer_f, POWER_KICK);
  Cmd_AddPCommand("clientkick", Cmd_KickPlayer_f, POWER_DEFAULT);
  Cmd_AddPCommand("onlykick", Cmd_KickPlayer_f, POWER_DEFAULT);
  Cmd_AddPCommand("unban", Cmd_UnbanPlayer_f, POWER_PERMBAN);
  Cmd_AddPCommand("unbanUser", Cmd_UnbanPlayer_f, POWER_DEFAULT);
  Cmd_AddPCommand("permban", Cmd_BanPlayer_f, POWER_PERMBAN);
  Cmd_AddPCommand("tempban", Cmd_TempBanPlayer_f, POWER_TEMPBAN);
  Cmd_AddPCommand("banUser", Cmd_BanPlayer_f, POWER_DEFAULT);
  Cmd_AddPCommand("banClient", Cmd_BanPlayer_f, POWER_DEFAULT);
  Cmd_AddPCommand("ministatus", SV_MiniStatus_f, POWER_ANYONE);
  Cmd_AddPCommand("say", SV_ConSayChat_f, POWER_SAY);
  Cmd_AddPCommand("consay", SV_ConSayConsole_f, POWER_DEFAULT);
  Cmd_AddPCommand("screensay", SV_ConSayScreen_f, POWER_SAY);
  Cmd_AddPCommand("tell", SV_ConTellChat_f, POWER_SAY);
  Cmd_AddPCommand("contell", SV_ConTellConsole_f, POWER_DEFAULT);
  Cmd_AddPCommand("screentell", SV_ConTellScreen_f, POWER_SAY);
  Cmd_AddPCommand("dumpuser", SV_DumpUser_f, POWER_DUMPUSER);
  Cmd_AddPCommand("stringUsage", SV_StringUsage_f, POWER_DEFAULT);
  Cmd_AddPCommand("scriptUsage", SV_ScriptUsage_f, POWER_DEFAULT);
  Cmd_AddPCommand("undercover", Cmd_Undercover_f, POWER_UNDERCOVER);
  Cmd_AddPCommand("stoprecord", SV_StopRecord_f, POWER_STOPRECORD);
  Cmd_AddPCommand("record", SV_Record_f, POWER_RECORD);
  if (Com_IsDeveloper()) {
    Cmd_AddPCommand("showconfigstring", SV_ShowConfigstring_f, POWER_DEFAULT);
    Cmd_AddPCommand("devmap", SV_Map_f, POWER_DEFAULT);
  }
}
