// Votes called and cast by players, with the vote cvars and the kinds of vote the server allows,
// and the game's two words of the server console ("entitylist", "say").
#include <cstring>

#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_conststrings.h"
#include "script/scr_stringlist.h"
#include "script/scr_vm.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_client.h"

namespace {

// Checks a called vote, builds the console command it would run and publishes its state through
// config strings. Init_CallVote must run first: it registers the cvars and folds the allow
// settings into g_voteFlags, which later changes to those cvars do not touch. Cmd_CallVote_f
// applies the caller's limits, the word check and the flag of the vote's kind before SetVote fills
// level.voteString and level.voteText. Cmd_Vote_f counts a ballot here or passes it to the script,
// as g_oldVoting says.
enum {
  VOTE_RESTART = 0x1,
  VOTE_GAMETYPE = 0x2,
  VOTE_MAPROTATE = 0x8,
  VOTE_TYPEMAP = 0x20,
  VOTE_KICK = 0x40,
  VOTE_MAP = 0x80,
  VOTE_ANYMAP = 0x100,
};
constexpr int EF_VOTED = 0x100000;
constexpr int PROTECTED_POWER = 5;  // players above this power cannot be voted out
constexpr int VOTE_WORD_CHARS = 256;
constexpr int CONSOLE_SAY_CHARS = 1024;

cvar_record_t *g_votedMapName;
cvar_record_t *g_votedGametype;
cvar_record_t *g_voteTime;
cvar_record_t *g_voteBanTime;
cvar_record_t *g_voteMaxVotes;
cvar_record_t *g_voteVoteGametypes;
cvar_record_t *g_voteKickMinPlayers;
int g_voteFlags;

struct voteKind_t {
  const char *word;
  int bit;
};
// Words may share a bit: kick and tempbanuser are allowed together and take the same branch in
// SetVote.
constexpr voteKind_t kVoteKinds[] = {
    {"map_restart", VOTE_RESTART}, {"g_gametype", VOTE_GAMETYPE}, {"map_rotate", VOTE_MAPROTATE},
    {"typemap", VOTE_TYPEMAP},     {"kick", VOTE_KICK},           {"tempbanuser", VOTE_KICK},
    {"map", VOTE_MAP},
};

void Refuse(const gentity_s *ent, const char *text) {
  // Copied because G_SafeChatText edits its buffer in place and the text may be a literal;
  // anything past 255 characters is cut.
  char shown[VOTE_WORD_CHARS];
  Ar_strncpyz(shown, text, sizeof(shown));
  G_SafeChatText(shown);
  SV_GameSendServerCommand(ent->s.number, 0, va("%c \"%s\"", 'e', shown));
}

// A vote's words end up in a command line: a ";" would add a command of the caller's, and a
// quote or a line break would do the same inside the command buffer.
bool VoteWordSafe(const char *word) {
  for (const char *p = word; *p; ++p) {
    // The cast matters where char is signed: without it, bytes from 0x80 up would count as
    // negative and be refused. An empty word passes.
    if (*p == ';' || *p == '"' || static_cast<unsigned char>(*p) < 0x20) return false;
  }
  return true;
}

// The next blank-separated word of *text (letter case kept) into word; false at the end.
bool NextWord(const char **text, char *word, int size) {
  const char *p = *text;
  while (*p && static_cast<unsigned char>(*p) <= ' ') ++p;
  // At the end of the text neither word nor *text is changed.
  if (!*p) return false;
  int n = 0;
  for (; *p && static_cast<unsigned char>(*p) > ' '; ++p) {
    // Characters that do not fit are still stepped over, so a long word is cut and its tail is not
    // returned as the next word.
    if (n < size - 1) word[n++] = *p;
  }
  word[n] = '\0';
  *text = p;
  return true;
}

// Names are matched whole: a part of a name ("mp_s" of "mp_sample") is no name of the list.
bool ListHasWord(const char *list, const char *name) {
  char word[VOTE_WORD_CHARS];
  // Moves only this function's own copy of the pointer; the caller's list stays where it was.
  while (NextWord(&list, word, sizeof(word))) {
    if (!Ar_stricmp(word, name)) return true;
  }
  return false;
}

bool GametypeVotable(const char *gametype) {
  if (!Scr_IsKnownGameType(gametype)) return false;
  const char *list = g_voteVoteGametypes->current.string;
  // An empty list allows every known game type.
  return !list[0] || ListHasWord(list, gametype);
}

bool MapInRotation(const char *map) {
  // With any map allowed the rotation is not consulted; the map just has to be named and exist.
  if (g_voteFlags & VOTE_ANYMAP) return map[0] && SV_MapExists(map);
  const char *rotation = SV_GetMapRotation();
  if (!rotation) return false;
  char word[VOTE_WORD_CHARS];
  bool afterMap = false;
  while (NextWord(&rotation, word, sizeof(word))) {
    // Tested before the flag is updated, because the flag describes the word before this one. In
    // "gametype dm map mp_a" only mp_a follows "map", so dm does not count as a map.
    if (afterMap && !Ar_stricmp(word, map)) return true;
    afterMap = !Ar_stricmp(word, "map");
  }
  return false;
}

void CleanName(const char *in, char *out, int size) {
  Ar_strncpyz(out, in, size);
  Ar_CleanStr(out);
}

// Fills the vote's command and display text for a kick; false (the caller told) when refused.
bool SetKickVote(gentity_s *ent, const char *targetName) {
  int players = 0;
  for (int i = 0; i < level.maxclients; ++i) {
    const gclient_s *c = &level.clients[i];
    // Spectators do not count. With the default minimum of 5, four players are refused and five
    // are enough.
    if (c->session.connected == CON_CONNECTED && c->session.netClientState.team != TEAM_SPECTATOR) ++players;
  }
  if (players < g_voteKickMinPlayers->current.integer) {
    Refuse(ent, "GAME_VOTINGNOTENOUGHPLAYERS");
    return false;
  }
  int target = -1;
  char name[MAX_CLIENT_NAME_CHARS];
  for (int i = 0; i < GAME_MAX_CLIENTS; ++i) {
    if (g_clients[i].session.connected != CON_CONNECTED) continue;
    CleanName(svs.clients[i].name, name, sizeof(name));
    // The search goes on after a match, so of two clients with the same cleaned name the one in
    // the higher slot is taken.
    if (!Ar_stricmp(name, targetName)) target = i;
  }
  if (target < 0) {
    Refuse(ent, "GAME_CLIENTNOTONSERVER");
    return false;
  }
  char caller[MAX_CLIENT_NAME_CHARS];
  CleanName(svs.clients[ent->s.number].name, caller, sizeof(caller));
  CleanName(svs.clients[target].name, name, sizeof(name));
  Com_sprintf(level.voteText, sizeof(level.voteText), "%s wants to kick and tempban: %s", caller, name);
  // A power of 5 can still be voted on, 6 cannot. The display text is already written by now, so
  // the refusal empties it again.
  if (svs.clients[target].power > PROTECTED_POWER) {
    level.voteText[0] = '\0';
    Refuse(ent, "Can not call a vote against a protected player");
    return false;
  }
  // The target goes in by slot number, so no player name enters the command line. Slot 3 with 15
  // minutes gives: tempban "3" 15m Vote kick; kick "3" Vote kick.
  Com_sprintf(level.voteString, sizeof(level.voteString), "tempban \"%d\" %im Vote kick; kick \"%d\" Vote kick\n",
              target, g_voteBanTime->current.integer, target);
  return true;
}

// Fills the vote's command and display text; false (the caller told) when refused.
bool SetVote(gentity_s *ent, const char *type, const char *arg, const char *arg2) {
  // Here the game type comes first and the map second, whereas a plain map vote has its map in
  // arg.
  if (!Ar_stricmp(type, "typemap")) {
    if (!GametypeVotable(arg)) {
      Refuse(ent, va("Voting for gametype %s is disabled on this server", arg));
      return false;
    }
    if (!MapInRotation(arg2)) {
      Refuse(ent, va("Voting for map %s is disabled on this server", arg2));
      return false;
    }
    // Only queues the pair in two cvars; the map_rotate branch below is what turns them into a map
    // change.
    Com_sprintf(level.voteString, sizeof(level.voteString), "set g_votedGametype %s; set g_votedMapName %s\n", arg,
                arg2);
    Com_sprintf(level.voteText, sizeof(level.voteText), "Set next map to: %s and gametype to: \x14%s", arg2, arg);
  } else if (!Ar_stricmp(type, "g_gametype")) {
    if (!GametypeVotable(arg)) {
      Refuse(ent, va("Voting for gametype %s is disabled on this server", arg));
      return false;
    }
    // Unlike typemap, this changes the game type itself and restarts the running map.
    Com_sprintf(level.voteString, sizeof(level.voteString), "set g_gametype %s; map_restart\n", arg);
    Com_sprintf(level.voteText, sizeof(level.voteText), "Set gametype to: \x15%s and restart", arg);
  } else if (!Ar_stricmp(type, "map_restart")) {
    Ar_strncpyz(level.voteString, "map_restart\n", sizeof(level.voteString));
    Ar_strncpyz(level.voteText, "Restart current game", sizeof(level.voteText));
  } else if (!Ar_stricmp(type, "map")) {
    if (!MapInRotation(arg)) {
      Refuse(ent, "This server does not allow voting for maps which aren't part of map-rotation");
      return false;
    }
    Com_sprintf(level.voteString, sizeof(level.voteString), "set g_votedMapName %s\n", arg);
    Com_sprintf(level.voteText, sizeof(level.voteText), "Set next map to: %s", arg);
  } else if (!Ar_stricmp(type, "map_rotate")) {
    const char *map = g_votedMapName->current.string;
    const char *gametype = g_votedGametype->current.string;
    // The queued game type is set before the map loads, and both cvars are emptied so the choice
    // is used once. A queued game type without a map is left alone, and the normal rotation runs.
    if (map[0] && gametype[0]) {
      Com_sprintf(level.voteString, sizeof(level.voteString),
                  "set g_gametype %s; map %s; set g_votedGametype \"\"; set g_votedMapName \"\"\n", gametype, map);
    } else if (map[0]) {
      Com_sprintf(level.voteString, sizeof(level.voteString), "map %s; set g_votedMapName \"\"\n", map);
    } else {
      Ar_strncpyz(level.voteString, "map_rotate\n", sizeof(level.voteString));
    }
    Ar_strncpyz(level.voteText, "Switch to next map now", sizeof(level.voteText));
  } else {
    // Only kick and tempbanuser get here, because Cmd_CallVote_f has already matched the type
    // against kVoteKinds.
    return SetKickVote(ent, arg);
  }
  return true;
}

// Publishes what level holds at that moment, so the vote's time, text and counts must be set
// before the call.
void SetVoteConfigstrings() {
  SV_SetConfigstring(CS_VOTE_TIME, va("%i %i", level.voteTime, Cvar_VariableIntegerValue("sv_serverid")));
  SV_SetConfigstring(CS_VOTE_STRING, level.voteText);
  SV_SetConfigstring(CS_VOTE_YES, va("%i", level.voteYesCount));
  SV_SetConfigstring(CS_VOTE_NO, va("%i", level.voteNoCount));
}

}  // namespace

void Init_CallVote() {
  g_votedMapName = Cvar_RegisterString("g_votedMapName", "", 0, "Map queued by a vote for the next map change");
  g_votedGametype = Cvar_RegisterString("g_votedGametype", "", 0, "Game type queued by a vote");
  g_voteTime = Cvar_RegisterInt("g_voteTime", 30, 10, 90, 0, "Seconds a vote runs");
  g_voteBanTime = Cvar_RegisterInt("g_voteBanTime", 15, 1, 240, 0, "Minutes of the temporary ban after a kick vote");
  g_voteMaxVotes = Cvar_RegisterInt("g_voteMaxVotes", 2, 1, 10, 0, "Votes one player may call");
  g_voteVoteGametypes =
      Cvar_RegisterString("g_voteVoteGametypes", "", 0, "Game types that may be voted; empty allows all");
  g_voteKickMinPlayers = Cvar_RegisterInt("g_voteKickMinPlayers", 5, 0, 14, 0, "Players needed for a kick vote");
  const bool maprotate = Cvar_RegisterBool("g_voteAllowMaprotate", 1, 0, "Allow map_rotate votes")->current.enabled;
  const bool kick = Cvar_RegisterBool("g_voteAllowKick", 1, 0, "Allow kick votes")->current.enabled;
  const bool gametype = Cvar_RegisterBool("g_voteAllowGametype", 1, 0, "Allow g_gametype votes")->current.enabled;
  const int map =
      Cvar_RegisterInt("g_voteAllowMap", 1, 0, 2, 0, "Map votes: 0 off, 1 only maps of the rotation, 2 any map")
          ->current.integer;
  const bool restart = Cvar_RegisterBool("g_voteAllowRestart", 1, 0, "Allow map_restart votes")->current.enabled;
  // A typemap vote needs both game type and map votes allowed. The value 2 of g_voteAllowMap sets
  // VOTE_MAP and VOTE_ANYMAP together, while the default 1 leaves maps bound to the rotation. All
  // defaults together give 0xEB.
  g_voteFlags = (restart ? VOTE_RESTART : 0) | (gametype ? VOTE_GAMETYPE : 0) | (maprotate ? VOTE_MAPROTATE : 0) |
                (gametype && map ? VOTE_TYPEMAP : 0) | (kick ? VOTE_KICK : 0) | (map ? VOTE_MAP : 0) |
                (map == 2 ? VOTE_ANYMAP : 0);
}

void Cmd_CallVote_f(gentity_s *ent) {
  gclient_s *client = ent->client;
  if (!g_allowVote->current.enabled) return Refuse(ent, "GAME_VOTINGNOTENABLED");
  // A nonzero voteTime means that a vote is running, so it also keeps that vote's command and text
  // from being overwritten.
  if (level.voteTime) return Refuse(ent, "GAME_VOTEALLREADYINPROGRESS");
  if (client->session.voteCount >= g_voteMaxVotes->current.integer)
    return Refuse(ent, "You have called too many votes");
  if (client->session.netClientState.team == TEAM_SPECTATOR) return Refuse(ent, "GAME_NOSPECTATORCALLVOTE");

  char type[VOTE_WORD_CHARS];
  char arg[VOTE_WORD_CHARS];
  char arg2[VOTE_WORD_CHARS];
  // Copied before the check, so the words that are checked are the same ones that go into the
  // command.
  Ar_strncpyz(type, SV_Cmd_Argv(1), sizeof(type));
  Ar_strncpyz(arg, SV_Cmd_Argv(2), sizeof(arg));
  Ar_strncpyz(arg2, SV_Cmd_Argv(3), sizeof(arg2));
  if (!VoteWordSafe(type) || !VoteWordSafe(arg) || !VoteWordSafe(arg2))
    return Refuse(ent, "GAME_INVALIDVOTESTRING");
  const voteKind_t *kind = nullptr;
  for (const voteKind_t &k : kVoteKinds) {
    if (!Ar_stricmp(type, k.word)) kind = &k;
  }
  if (!kind) {
    Refuse(ent, "GAME_INVALIDVOTESTRING");
    return Refuse(ent, "GAME_VOTECOMMANDSARE\x15 map_restart, map_rotate, map <mapname>, g_gametype <gametype>, "
                       "kick <player or clientnum>, typemap <gametype> <map>");
  }
  // Asked before SetVote, so a kind that is switched off never touches the stored vote.
  if (!(g_voteFlags & kind->bit)) return Refuse(ent, va("Voting for %s is disabled on this server", type));

  // An earlier vote's command is still waiting. It is sent now because SetVote reuses voteString,
  // and it has gone out even if the new vote is then refused.
  if (level.voteRunTime) {
    level.voteRunTime = 0;
    Cbuf_AddText(va("%s\n", level.voteString));
  }
  if (!SetVote(ent, type, arg, arg2)) return;

  char caller[MAX_CLIENT_NAME_CHARS];
  CleanName(svs.clients[ent->s.number].name, caller, sizeof(caller));
  G_SafeChatText(caller);
  // Client number -1 addresses everyone, where Refuse writes to one player.
  SV_GameSendServerCommand(-1, 0, va("%c \"GAME_CALLEDAVOTE\x15%s\"", 'e', caller));
  // Counted only after the last refusal, so a call that was turned down costs the player nothing.
  ++client->session.voteCount;
  // The cvar is in seconds and level time in milliseconds: 30 seconds called at 5000 end at 35000.
  level.voteTime = level.time + g_voteTime->current.integer * 1000;
  level.voteYesCount = 1;
  level.voteNoCount = 0;
  // Marks left from the last vote are cleared for everyone first; the caller is then marked again,
  // since calling counts as the first yes.
  for (int i = 0; i < level.maxclients; ++i) level.clients[i].ps.eFlags &= ~EF_VOTED;
  client->ps.eFlags |= EF_VOTED;
  SetVoteConfigstrings();
}

void Scr_PlayerVote(gentity_s *ent, const char *vote) {
  if (!Scr_IsSystemActive()) return;
  Scr_AddString(vote);
  // The 1 is the number of values pushed, here the vote's word.
  Scr_Notify(ent, scr_const.vote, 1);
}

void Cmd_Vote_f(gentity_s *ent) {
  gclient_s *client = ent->client;
  const bool oldVoting = g_oldVoting->current.enabled;
  if (oldVoting) {
    if (!level.voteTime) return Refuse(ent, "GAME_NOVOTEINPROGRESS");
    if (client->ps.eFlags & EF_VOTED) return Refuse(ent, "GAME_VOTEALREADYCAST");
    // Refuse only sends a text to the player; here it confirms the ballot.
    Refuse(ent, "GAME_VOTECAST");
    client->ps.eFlags |= EF_VOTED;
  }
  // Only the first character counts: "yes", "Y" and "1" are a yes, and anything else, an empty
  // word included, is a no.
  const char c = SV_Cmd_Argv(1)[0];
  const bool yes = c == 'y' || c == 'Y' || c == '1';
  // On this path neither the voted mark nor the counts are changed; the script gets each ballot,
  // repeated ones too.
  if (!oldVoting) return Scr_PlayerVote(ent, yes ? "yes" : "no");
  if (yes) {
    ++level.voteYesCount;
    SV_SetConfigstring(CS_VOTE_YES, va("%i", level.voteYesCount));
  } else {
    ++level.voteNoCount;
    SV_SetConfigstring(CS_VOTE_NO, va("%i", level.voteNoCount));
  }
}

void Svcmd_EntityList_f() {
  // Starts at 1, so entity 0 is not listed; unused slots are skipped but the others keep their
  // real numbers.
  for (int i = 1; i < level.entityCount; ++i) {
    const gentity_s *ent = &g_entities[i];
    if (!ent->r.slotInUse) continue;
    Com_Printf(CON_CHANNEL_DONT_FILTER, "%3i: ", i);
    Com_Printf(CON_CHANNEL_DONT_FILTER, "'%s'", G_GetEntityTypeName(ent));
    if (ent->classname) Com_Printf(CON_CHANNEL_DONT_FILTER, ", '%s'", SL_ConvertToString(ent->classname));
    Com_Printf(CON_CHANNEL_DONT_FILTER, "\n");
  }
}

arboolean ConsoleCommand() {
  const char *word = Cmd_Argv(0);
  if (!Ar_stricmp(word, "entitylist")) {
    Svcmd_EntityList_f();
    return qtrue;
  }
  if (!Ar_stricmp(word, "say")) {
    char text[CONSOLE_SAY_CHARS];
    Cmd_Args(text, sizeof(text));
    // Runs before the text is put between the quotes of the server command.
    G_SafeChatText(text);
    // The extra 32 bytes hold what is put around the text: 18 characters and the terminator, so a
    // full 1023-character text needs 1042 of the 1056.
    char line[CONSOLE_SAY_CHARS + 32];
    Com_sprintf(line, sizeof(line), "%c \"GAME_SERVER\x15: %s\"", 'e', text);
    SV_GameSendServerCommand(-1, 0, line);
    return qtrue;
  }
  // Tells the caller that the word is not one of the game's and is still unhandled.
  return qfalse;
}
