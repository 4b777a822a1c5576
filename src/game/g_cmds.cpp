// Client commands the server core hands to the game: chat, the scoreboard, menu responses,
// votes and the cheat commands, with the fog setting. Following other players lives in
// g_cmds_follow.cpp, chat in g_cmds_chat.cpp and votes in g_sv_cmds.cpp.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapondef.h"
#include "bg/bg_weapons.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_conststrings.h"
#include "script/scr_vm.h"
#include "server/server.h"
#include "server/sv_client.h"

namespace {

// Runs the commands a client types or its menus send, plus the fog setting. ClientCommand matches
// the first word against kClientCommands and calls that row's handler with the player's entity.
// Handlers read their arguments through SV_Cmd_Argc and SV_Cmd_Argv, so they depend on the command
// being handled still being the current one. Cheat handlers ask CheatsOk or sv_cheats before
// changing the entity, its playerState_s or the level. Answers go back to the asking player as
// server commands. G_setfog is not in the table and works on a config string and the level's fog
// distances.
constexpr int FL_GODMODE = 0x1;
constexpr int FL_DEMI_GODMODE = 0x2;
constexpr int FL_NOTARGET = 0x4;
constexpr int STAT_HEALTH = 0;
constexpr int STAT_MAX_HEALTH = 2;
constexpr int MOD_TRIGGER_HURT = 13;
constexpr int KILL_DAMAGE = 100000;
constexpr int GIVE_ALL_AMMO = 998;
constexpr int CS_FOG = 9;
constexpr int WEAPONS_PER_VARIANT = 128;  // an item index is weapon + 128 x model variant
constexpr int OFFHAND_CLASS_SMOKE = 2;
constexpr int OFFHAND_CLASS_FLASH = 3;
constexpr int SCOREBOARD_LINES_CHARS = 1400;
constexpr int SCOREBOARD_MESSAGE_CHARS = 1432;
// Every line of the scoreboard reaches the player in its one command: the server's command ring
// holds the longest message the scoreboard formats, never cutting its last lines.
static_assert(SCOREBOARD_MESSAGE_CHARS <= MAX_RELIABLE_COMMAND_CHARS, "a scoreboard fits one reliable command");
constexpr int SCOREBOARD_LINE_CHARS = 128;
constexpr int CHAT_COMMAND_CHARS = 1024;
constexpr int UNKNOWN_WORD_CHARS = 256;  // as much of an unknown command word as is echoed

// The key goes out between quotes, so it must not contain one. Text after a \x15 mark in the key
// is literal, as in the setviewpos usage line.
void SendClientMessage(const gentity_s *ent, const char *key) {
  SV_GameSendServerCommand(ent->s.number, 0, va("%c \"%s\"", 'e', key));
}

// The thing word of "give" and "take", the optional number and the word tests they share.
struct ThingWords {
  const char *name;
  int value;
  bool all;
  // A missing number and a typed 0 both give value 0, which the handlers treat as no number. "give
  // health 50" yields name "health" and value 50.
  ThingWords() : name(SV_Cmd_Argv(1)), value(SV_Cmd_Argc() > 2 ? atoi(SV_Cmd_Argv(2)) : 0) {
    all = !Ar_stricmp(name, "all");
  }
  // Compares only as many characters as the tested word has, so "health50" also begins with
  // "health", while "allammo" does not begin with "ammo".
  bool Begins(const char *word) const { return !Ar_stricmpn(name, word, static_cast<int>(strlen(word))); }
  bool HasValue() const { return SV_Cmd_Argc() > 2; }
};

// Reserve first; what it cannot pay comes out of the clip, neither going below 0.
void TakeAmmo(playerState_s *ps, int weapon, int amount) {
  const WeaponDef *weapDef = BG_GetWeaponDef(weapon);
  // Both counts are references into the player state, so the arithmetic writes straight through.
  // With 10 in reserve, 30 in the clip and 25 to take, reserve falls to -15, the clip becomes 15
  // and reserve ends at 0.
  int &reserve = ps->ammoCount[weapDef->ammoIndex];
  reserve -= amount;
  if (reserve < 0) {
    int &clip = ps->clipAmmoCount[weapDef->clipIndex];
    clip += reserve;
    if (clip < 0) clip = 0;
    reserve = 0;
  }
}

// The item of the name, spawned at the player and touched by him as if he used it; a flash or
// smoke grenade becomes his secondary offhand. New weapons may be registered while it is found.
void GiveItem(gentity_s *ent, const char *name) {
  const int wasStartingUp = level.startingUp;
  level.startingUp = 1;
  const gitem_s *item = G_FindItem(name, 0);
  // Restored before the null test, so an unknown name does not leave the level marked as starting
  // up.
  level.startingUp = wasStartingUp;
  if (!item) return;
  gentity_s *itemEnt = G_Spawn();
  G_SetOrigin(itemEnt, ent->r.worldOrigin);
  G_GetItemClassname(item, &itemEnt->classname);
  G_SpawnItem(itemEnt, item);
  itemEnt->active = 1;
  // The remainder strips the model variant: item index 130 is weapon 2 in variant 1.
  const int offhandClass = BG_GetWeaponDef(BG_ItemIndex(item) % WEAPONS_PER_VARIANT)->offhandClass;
  if (offhandClass == OFFHAND_CLASS_FLASH) ent->client->ps.offhandSecondary = 1;
  else if (offhandClass == OFFHAND_CLASS_SMOKE) ent->client->ps.offhandSecondary = 0;
  Touch_Item(itemEnt, ent, 0);
  itemEnt->active = 0;
  // The touch may already have freed the entity, so it is freed here only while its slot is still
  // in use.
  if (itemEnt->r.slotInUse) G_FreeEntity(itemEnt);
}

}  // namespace

// Sends the refusal itself, so callers just return on 0. A dead player is refused too, unless a
// createfx variable exists, whatever its value.
int CheatsOk(gentity_s *ent) {
  if (!sv_cheats->current.enabled) {
    SendClientMessage(ent, "GAME_CHEATSNOTENABLED");
    return 0;
  }
  if (ent->health <= 0 && !Cvar_FindVar("createfx")) {
    SendClientMessage(ent, "GAME_MUSTBEALIVECOMMAND");
    return 0;
  }
  return 1;
}

void Cmd_Say_f(gentity_s *ent, int mode, int arg0) {
  // With arg0 set, the command word itself is part of the text, so a single word is enough;
  // otherwise something must follow it.
  if (SV_Cmd_Argc() < 2 && !arg0) return;
  char text[CHAT_COMMAND_CHARS];
  SV_Cmd_Argsv(arg0 ? 0 : 1, text, sizeof(text));
  G_Say(ent, nullptr, mode, text);
}

void Cmd_Give_f(gentity_s *ent) {
  if (!CheatsOk(ent)) return;
  const ThingWords w;
  playerState_s *ps = &ent->client->ps;
  const int weaponCount = BG_GetNumWeapons();
  bool handled = false;
  if (w.all || w.Begins("health")) {
    // A number is added to the current health; without one, health is set to the player's maximum.
    ent->health = w.value ? ent->health + w.value : ps->playerStats[STAT_MAX_HEALTH];
    if (!w.all) return;
    handled = true;
  }
  if (w.all || !Ar_stricmp(w.name, "weapons")) {
    // Index 0 stands for no weapon, so the weapon loops start at 1.
    for (int i = 1; i < weaponCount; ++i) {
      if (!BG_CanPlayerHaveWeapon(static_cast<unsigned int>(i))) continue;
      BG_TakePlayerWeapon(ps, i, 0);
      G_GivePlayerWeapon(ps, i, 0);
    }
    if (!w.all) return;
    handled = true;
  }
  if (w.all || w.Begins("ammo")) {
    // "give ammo 50" feeds only the weapon in hand. "give all 50" uses the 50 for health but still
    // gives every weapon GIVE_ALL_AMMO.
    if (w.value && !w.all) {
      if (ps->weapon) Add_Ammo(ent, ps->weapon, ps->weaponModels[ps->weapon], w.value, 1);
    } else {
      for (int i = 1; i < weaponCount; ++i) Add_Ammo(ent, i, ps->weaponModels[i], GIVE_ALL_AMMO, 1);
    }
    return;
  }
  if (handled) return;
  // Without a number this gives nothing, yet it still returns, so the word is not looked up as an
  // item name.
  if (w.Begins("allammo")) {
    if (w.value) {
      for (int i = 1; i < weaponCount; ++i) Add_Ammo(ent, i, ps->weaponModels[i], w.value, 1);
    }
    return;
  }
  GiveItem(ent, w.name);
}

void Cmd_Take_f(gentity_s *ent) {
  if (!CheatsOk(ent)) return;
  const ThingWords w;
  playerState_s *ps = &ent->client->ps;
  const int weaponCount = BG_GetNumWeapons();
  if (w.all || w.Begins("health")) {
    ent->health = w.value ? ent->health - w.value : 1;
    // Taking health cannot kill: 30 taken from 100 leaves 70, but 30 taken from 20 gives -10 and
    // is raised to 1.
    if (ent->health < 1) ent->health = 1;
    if (!w.all) return;
  }
  if (w.all || !Ar_stricmp(w.name, "weapons")) {
    // Read before the loop, so the deselection below does not depend on what taking the weapons
    // does to ps->weapon.
    const int current = ps->weapon;
    for (int i = 1; i < weaponCount; ++i) BG_TakePlayerWeapon(ps, i, 1);
    if (current) {
      ps->weapon = 0;
      G_SelectWeaponIndex(ent->s.number, 0);
    }
    if (!w.all) return;
  }
  if (w.all || w.Begins("ammo")) {
    if (w.value) {
      if (ps->weapon) TakeAmmo(ps, ps->weapon, w.value);
    } else {
      for (int i = 1; i < weaponCount; ++i) {
        const WeaponDef *weapDef = BG_GetWeaponDef(i);
        ps->ammoCount[weapDef->ammoIndex] = 0;
        ps->clipAmmoCount[weapDef->clipIndex] = 0;
      }
    }
    return;
  }
  if (w.Begins("allammo") && w.value) {
    for (int i = 1; i < weaponCount; ++i) TakeAmmo(ps, i, w.value);
  }
}

namespace {

// The flip touches only the given bit, and the message is chosen from the state after it: flags
// 0x5 with flag 0x4 become 0x1, which reports off.
void ToggleFlag(gentity_s *ent, int flag, const char *on, const char *off) {
  if (!CheatsOk(ent)) return;
  ent->flags ^= flag;
  SendClientMessage(ent, (ent->flags & flag) ? on : off);
}

// Any nonzero word becomes 0 and 0 becomes 1. Noclip and ufo are separate words, so switching one
// leaves the other as it was.
void ToggleWord(gentity_s *ent, int *word, const char *on, const char *off) {
  if (!CheatsOk(ent)) return;
  *word = !*word;
  SendClientMessage(ent, *word ? on : off);
}

}  // namespace

void Cmd_God_f(gentity_s *ent) { ToggleFlag(ent, FL_GODMODE, "GAME_GODMODE_ON", "GAME_GODMODE_OFF"); }
void Cmd_DemiGod_f(gentity_s *ent) {
  ToggleFlag(ent, FL_DEMI_GODMODE, "GAME_DEMI_GODMODE_ON", "GAME_DEMI_GODMODE_OFF");
}
void Cmd_Notarget_f(gentity_s *ent) { ToggleFlag(ent, FL_NOTARGET, "GAME_NOTARGETON", "GAME_NOTARGETOFF"); }
void Cmd_Noclip_f(gentity_s *ent) { ToggleWord(ent, &ent->client->noclip, "GAME_NOCLIPON", "GAME_NOCLIPOFF"); }
void Cmd_UFO_f(gentity_s *ent) { ToggleWord(ent, &ent->client->ufo, "GAME_UFOON", "GAME_UFOOFF"); }

void Cmd_Kill_f(gentity_s *ent) {
  // The state is tested first, so someone who is not playing gets no cheat message.
  if (ent->client->session.sessionState != SESS_STATE_PLAYING || !CheatsOk(ent)) return;
  ent->flags &= ~(FL_GODMODE | FL_DEMI_GODMODE);
  // Health is kept in both the entity and the player state, and both are zeroed before player_die
  // runs.
  ent->health = 0;
  ent->client->ps.playerStats[STAT_HEALTH] = 0;
  player_die(ent, ent, ent, KILL_DAMAGE, MOD_TRIGGER_HURT, 0, nullptr, 0, 0);
}

void Cmd_Where_f(gentity_s *ent) {
  const float *o = ent->r.worldOrigin;
  SV_GameSendServerCommand(ent->s.number, 0,
                           va("%c \"\x15(%g %g %g)\n\"", 'e', static_cast<double>(o[0]), static_cast<double>(o[1]),
                              static_cast<double>(o[2])));
}

void Cmd_SetViewpos_f(gentity_s *ent) {
  // Tests sv_cheats directly instead of calling CheatsOk, so a dead player may use it as well.
  if (!sv_cheats->current.enabled) {
    SendClientMessage(ent, "GAME_CHEATSNOTENABLED");
    return;
  }
  const int argc = SV_Cmd_Argc();
  // The count includes the command word, so three to five arguments pass: the position, then
  // optionally yaw and pitch.
  if (argc < 4 || argc > 6) {
    SendClientMessage(ent, "GAME_USAGE\x15: setviewpos x y z yaw");
    return;
  }
  float origin[3];
  for (int i = 0; i < 3; ++i) origin[i] = static_cast<float>(atof(SV_Cmd_Argv(i + 1)));
  // Angles are stored pitch, yaw, roll, the reverse of the typed order: "setviewpos 10 20 30 90
  // 15" gives yaw 90 and pitch 15.
  const float angles[3] = {static_cast<float>(atof(SV_Cmd_Argv(5))), static_cast<float>(atof(SV_Cmd_Argv(4))), 0.0f};
  // "nan" or "1e99" would put a position no trace or link can use into the world.
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(origin[i]) || !std::isfinite(angles[i])) {
      SendClientMessage(ent, "GAME_USAGE\x15: setviewpos x y z yaw");
      return;
    }
  }
  TeleportPlayer(ent, origin, angles);
}

void Cmd_EntityCount_f() {
  if (sv_cheats->current.enabled) Com_Printf(CON_CHANNEL_DONT_FILTER, "entity count = %i\n", level.entityCount);
}

void Cmd_MenuResponse_f(gentity_s *ent) {
  char menu[CHAT_COMMAND_CHARS] = "";
  // With any word count other than four, the script is still notified, with an empty menu and the
  // response "bad".
  char response[CHAT_COMMAND_CHARS] = "bad";
  if (SV_Cmd_Argc() == 4) {
    // A response carrying another server id than the current one is dropped without notifying the
    // script.
    if (atoi(SV_Cmd_Argv(1)) != Cvar_VariableIntegerValue("sv_serverId")) return;
    const char *word = SV_Cmd_Argv(2);
    char *end = nullptr;
    const long n = strtol(word, &end, 10);
    // Only a wholly numeric word in range is a menu index: "12" reads config string
    // CS_SCRIPT_MENUS + 12, while "12a" and "-1" are taken as menu names. The word[0] test matters
    // because strtol reads an empty word as 0, which would select menu 0.
    if (word[0] && !*end && n >= 0 && n < SCRIPT_MENU_COUNT) {
      SV_GetConfigstring(CS_SCRIPT_MENUS + static_cast<int>(n), menu, sizeof(menu));
    } else {
      Ar_strncpyz(menu, word, sizeof(menu));
    }
    Ar_strncpyz(response, SV_Cmd_Argv(3), sizeof(response));
  }
  if (!Scr_IsSystemActive()) return;
  // Script parameters are pushed last first, so the script receives the menu and then the
  // response. The 2 given to Scr_Notify must match the number of pushes.
  Scr_AddString(response);
  Scr_AddString(menu);
  Scr_Notify(ent, scr_const.menuresponse, 2);
}

void SendScoreboard(gentity_s *ent) {
  char lines[SCOREBOARD_LINES_CHARS + 1] = "";
  int length = 0;
  int count = 0;
  const int n = level.connectedCount < GAME_MAX_CLIENTS ? level.connectedCount : GAME_MAX_CLIENTS;
  for (int i = 0; i < n; ++i) {
    const int clientNum = level.rankedClients[i];
    const gclient_s *cl = &level.clients[clientNum];
    const int ping = cl->session.connected == CON_CONNECTING ? -1 : SV_GetClientPing(clientNum);
    // Seven ints of at most 11 characters, each after a space, need 84 characters, so a line is
    // never cut here.
    char line[SCOREBOARD_LINE_CHARS];
    const int lineLength =
        snprintf(line, sizeof(line), " %i %i %i %i %i %i %i", clientNum, cl->session.score, ping, cl->session.deaths,
                 cl->session.statusIcon, cl->session.kills, cl->session.assists);
    // A line that does not fit is left out whole along with those after it, and count covers only
    // the lines kept.
    if (length + lineLength > SCOREBOARD_LINES_CHARS) {
      Com_PrintError(GAME_PRINT_CHANNEL, "Scoreboard message too large: %i\n", length + lineLength);
      Com_DPrintf(GAME_PRINT_CHANNEL, "line: %s\nstring: %s\n", line, lines);
      break;
    }
    // The extra byte copies the terminator, keeping lines a valid string after each step; the next
    // line overwrites it.
    memcpy(lines + length, line, static_cast<size_t>(lineLength) + 1);
    length += lineLength;
    ++count;
  }
  int limit = Cvar_VariableIntegerValue(va("scr_%s_scorelimit", g_gametype->current.string));
  // A score limit of 0 or none falls back to the round limit; for game type "sd" these are
  // scr_sd_scorelimit and scr_sd_roundlimit.
  if (!limit) limit = Cvar_VariableIntegerValue(va("scr_%s_roundlimit", g_gametype->current.string));
  char message[SCOREBOARD_MESSAGE_CHARS];
  const int total = snprintf(message, sizeof(message), "%c %i %i %i %i%s", 'b', count, level.teamScore[TEAM_AXIS],
                             level.teamScore[TEAM_ALLIES], limit, lines);
  // snprintf returns the length it needed, so a total at or above the buffer size means the text
  // was cut. Full lines of 1400 characters leave 31 for the header, and a cut scoreboard is not
  // sent at all.
  if (total < 0 || total >= SCOREBOARD_MESSAGE_CHARS) {
    Com_PrintError(GAME_PRINT_CHANNEL, "Scoreboard message too large > %i.  Message not sent.\n",
                   SCOREBOARD_MESSAGE_CHARS);
    return;
  }
  SV_GameSendServerCommand(ent->s.number, 1, message);
}

void Cmd_Score_f(gentity_s *ent) { SendScoreboard(ent); }

void G_setfog(const char *fogstring) {
  SV_SetConfigstring(CS_FOG, fogstring);
  // Reset first, so a string that fails to parse, or whose third number is below 1, leaves no
  // opaque distance in force.
  level.fogOpaqueDist = FLT_MAX;
  level.fogOpaqueDistSqrd = FLT_MAX;
  float f[6];
  int time;
  // The count is tested before f[2] is read, because a short string leaves the later floats unset.
  // "100 2000 1 0.5 0.5 0.5 0" gives a distance of 2000 and a square of 4000000.
  if (sscanf(fogstring, "%f %f %f %f %f %f %i", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &time) == 7 &&
      f[2] >= 1.0f) {
    level.fogOpaqueDist = f[0] + (f[1] - f[0]);
    level.fogOpaqueDistSqrd = level.fogOpaqueDist * level.fogOpaqueDist;
  }
}

namespace {

struct clientCommand_t {
  const char *name;
  void (*run)(gentity_s *ent);
};

// Lambdas adapt handlers whose parameters differ from run. A row with an empty body accepts its
// word silently, which keeps it from the unknown-command answer.
const clientCommand_t kClientCommands[] = {
    {"say", [](gentity_s *ent) { Cmd_Say_f(ent, 0, 0); }},
    {"say_team", [](gentity_s *ent) { Cmd_Say_f(ent, 1, 0); }},
    {"tell", [](gentity_s *) {}},
    {"score", Cmd_Score_f},
    {"mr", Cmd_MenuResponse_f},
    {"give", Cmd_Give_f},
    {"god", Cmd_God_f},
    {"demigod", Cmd_DemiGod_f},
    {"take", Cmd_Take_f},
    {"notarget", Cmd_Notarget_f},
    {"noclip", Cmd_Noclip_f},
    {"ufo", Cmd_UFO_f},
    {"kill", Cmd_Kill_f},
    {"where", Cmd_Where_f},
    {"callvote", Cmd_CallVote_f},
    {"vote", Cmd_Vote_f},
    {"setviewpos", Cmd_SetViewpos_f},
    {"entitycount", [](gentity_s *) { Cmd_EntityCount_f(); }},
    {"printentities", [](gentity_s *) {}},
};

}  // namespace

void ClientCommand(int clientNum) {
  // The number indexes g_entities, so it is checked first; an entity without a client is ignored,
  // since handlers use ent->client unchecked.
  if (clientNum < 0 || clientNum >= GAME_MAX_CLIENTS) return;
  gentity_s *ent = &g_entities[clientNum];
  if (!ent->client) return;
  const char *word = SV_Cmd_Argv(0);
  for (const clientCommand_t &c : kClientCommands) {
    if (!Ar_stricmp(word, c.name)) {
      c.run(ent);
      return;
    }
  }
  // G_SafeChatText edits in place, so it works on a copy, cut to 255 characters. It turns double
  // quotes into single ones, which would otherwise end the quoted reply early.
  char shown[UNKNOWN_WORD_CHARS];
  Ar_strncpyz(shown, word, sizeof(shown));
  G_SafeChatText(shown);
  SV_GameSendServerCommand(clientNum, 0, va("%c \"GAME_UNKNOWNCLIENTCOMMAND\x15%s\"", 'e', shown));
}
