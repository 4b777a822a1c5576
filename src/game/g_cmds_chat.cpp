// Chat: a line said by a player goes, with its name prefix, to every listener allowed to hear
// it; a line that begins with a command prefix runs as the player's in-game admin command
// instead. Chat is logged to the game log, handed to script callbacks, plugins and the chat
// redirects, and echoed on the server console.
#include <cstring>

#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "plugins/plugins.h"
#include "scrlib/scrlib.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_cmds.h"

namespace {

constexpr int CHAT_TEXT_CHARS = 150;   // 149 characters said
constexpr int CHAT_NAME_CHARS = 64;    // 63 characters of name
constexpr int CHAT_PREFIX_CHARS = 64;
constexpr int CHAT_NAME_PART_CHARS = 128;
constexpr int CHAT_LINE_CHARS = 1024;
constexpr int MUTE_CHAT_ALLOWED = 1;  // mute levels above this silence the player's chat
constexpr char LOCALIZED_MARK = '\x14';
constexpr char LITERAL_MARK = '\x15';
constexpr int ANSI_BLUE = 34;
constexpr int ANSI_YELLOW = 33;

void SayTo(gentity_s *ent, gentity_s *other, int mode, char color, const char *teamName, const char *name,
           const char *text) {
  if (!other->r.slotInUse || !other->client || other->client->session.connected != CON_CONNECTED) return;
  if (mode == 1 && !OnSameTeam(ent, other)) return;
  const gclient_s *speaker = ent->client;
  const bool speakerPlaying = speaker->session.sessionState == SESS_STATE_PLAYING;
  if (!speakerPlaying && other->client->session.sessionState == SESS_STATE_PLAYING && !g_deadChat->current.enabled)
    return;

  char prefix[CHAT_PREFIX_CHARS];
  const int team = speaker->session.netClientState.team;
  if (team == TEAM_SPECTATOR) {
    Ar_strncpyz(prefix, "\x15(\x14GAME_SPECTATOR\x15)", sizeof(prefix));
  } else {
    const char *colour = "";
    if (team != TEAM_FREE) colour = other->client->session.netClientState.team == team ? "^8" : "^9";
    Com_sprintf(prefix, sizeof(prefix), speakerPlaying ? "\x15%s" : "\x15%s(\x14GAME_DEAD\x15)", colour);
  }

  char namePart[CHAT_NAME_PART_CHARS];
  char letter = 'h';
  if (mode == 1) {
    Com_sprintf(namePart, sizeof(namePart), "%s(\x14%s\x15)%s%s: ", prefix, teamName, name, "^7");
    letter = 'i';
  } else if (mode == 2) {
    Com_sprintf(namePart, sizeof(namePart), "%s[%s]%s: ", prefix, name, "^7");
  } else {
    Com_sprintf(namePart, sizeof(namePart), "%s%s%s: ", prefix, name, "^7");
  }
  char line[CHAT_LINE_CHARS];
  Com_sprintf(line, sizeof(line), "%c \"\x15%s%c%c%s\"", letter, namePart, '^', color, text);
  SV_GameSendServerCommand(other->s.number, 0, line);
}

// The command prefixes: "/" and "$" always, "!" unless the operator turned it off.
bool IsCommandPrefix(char c) {
  return c == '/' || c == '$' || (c == '!' && !g_disabledefcmdprefix->current.enabled);
}

void EchoOnConsole(const gclient_s *client, int mode, const char *name, const char *text) {
  const char *dead = client->session.sessionState != SESS_STATE_PLAYING ? "(Dead)" : "";
  const int team = client->session.netClientState.team;
  const char *label = mode ? (team == TEAM_ALLIES ? "(Attack)" : "(Defence)") : "";
  if (!g_conrichsay->current.enabled) {
    Com_Printf(GAME_PRINT_CHANNEL, "Say %s: %s\n", name, text);
  } else if (Cvar_VariableBooleanValue("com_ansiColor")) {
    const int colour = team == TEAM_ALLIES ? ANSI_BLUE : team == TEAM_AXIS ? ANSI_YELLOW : 0;
    Com_Printf(GAME_PRINT_CHANNEL, "\x1b[%d;%dm%s%s%s\x1b[0m: %s\n", team == TEAM_ALLIES ? 1 : 0, colour, dead, label,
               name, text);
  } else {
    Com_Printf(GAME_PRINT_CHANNEL, "%s%s%s: %s\n", dead, label, name, text);
  }
}

}  // namespace

void G_SafeChatText(char *text) {
  char *out = text;
  for (const char *p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      *out++ = '\'';
    } else if (c >= 0x20 || c == LOCALIZED_MARK || c == LITERAL_MARK) {
      *out++ = *p;
    }
  }
  *out = '\0';
}

void G_SayTo(gentity_s *ent, gentity_s *other, int mode, int color, const char *teamName, const char *name,
             const char *message) {
  SayTo(ent, other, mode, static_cast<char>(color), teamName, name, message);
}

void G_Say(gentity_s *ent, gentity_s *target, int mode, const char *chatText) {
  if (!ent || !ent->client || !chatText) return;
  gclient_s *client = ent->client;
  const int clientNum = ent->s.number;
  const client_s *cl = &svs.clients[clientNum];
  const int team = client->session.netClientState.team;
  if (mode == 1 && team != TEAM_AXIS && team != TEAM_ALLIES) mode = 0;

  char name[CHAT_NAME_CHARS];
  if (cl->clanTag[0]) {
    Com_sprintf(name, sizeof(name), "%s %s", cl->clanTag, cl->name);
  } else {
    Ar_strncpyz(name, cl->name, sizeof(name));
  }
  Ar_CleanStr(name);
  G_SafeChatText(name);

  char text[CHAT_TEXT_CHARS];
  Ar_strncpyz(text, chatText, sizeof(text));
  const char *line = text[0] == LITERAL_MARK ? text + 1 : text;
  if (IsCommandPrefix(line[0])) {
    SV_ExecuteRemoteCmd(clientNum, line + 1);
    return;
  }
  if (!Ar_stricmpn(line, "changepassword", static_cast<int>(strlen("changepassword")))) {
    SV_ExecuteRemoteCmd(clientNum, line);
    return;
  }
  // Said text goes out inside a quoted command and into log lines: no quote ends it, no line
  // break or other control byte but the chat field's two marks travels with it.
  G_SafeChatText(text);

  if (Cvar_VariableIntegerValue("sv_disablechat") == 1) {
    SV_GameSendServerCommand(clientNum, 0, va("%c \"Chat messages disabled on this server\"", 'g'));
    return;
  }
  ScrExt_DispatchPlayerSay(ent, mode, text);

  // The game log separates its fields by ';': one in the name would split the line's fields.
  char logName[CHAT_NAME_CHARS];
  Ar_strncpyz(logName, name, sizeof(logName));
  for (char *p = logName; *p; ++p) {
    if (*p == ';') *p = ':';
  }
  const char *teamName = "";
  char color = '3';
  if (mode == 0) {
    G_LogPrintf("say;%s;%d;%s;%s\n", SV_GetGuid(clientNum), clientNum, logName, text);
    color = '7';
  } else if (mode == 1) {
    G_LogPrintf("sayteam;%s;%d;%s;%s\n", SV_GetGuid(clientNum), clientNum, logName, text);
    teamName = team == TEAM_AXIS ? g_TeamName_Axis->current.string : g_TeamName_Allies->current.string;
    color = '5';
  }
  G_ChatRedirect(text, clientNum, mode);

  if (target) {
    if (cl->muteValue <= MUTE_CHAT_ALLOWED) SayTo(ent, target, mode, color, teamName, name, text);
    return;
  }
  int show = 1;
  PHandler_Event(PLUGINS_ONMESSAGESENT, text, clientNum, &show, mode);
  if (!show) return;
  if (cl->muteValue > MUTE_CHAT_ALLOWED) {
    SV_GameSendServerCommand(clientNum, 0, va("%c \"^1Error^7: You are no longer allowed to use the chat\"", 'h'));
    return;
  }
  if (text[0] != LOCALIZED_MARK && text[0] != LITERAL_MARK && !g_allowConsoleSay->current.enabled) return;
  EchoOnConsole(client, mode, name, text);
  for (int i = 0; i < level.maxclients; ++i) SayTo(ent, &g_entities[i], mode, color, teamName, name, text);
}
