// The player methods for the view, menus, chat, sound environment, on-screen messages, client
// cvars, local sounds, spectating rights, action slots, perks, scores, rank, movement permissions
// and buttons. Many of them only send the player's game client a command whose text it reads.
#include <cmath>
#include <cstring>

#include "bg/bg_pmove.h"
#include "bg/bg_weapons.h"
#include "collision/collision.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_client_script.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_vm.h"
#include "server/server.h"

namespace {

// Menus, client cvars, reverb and channel volumes go out reliably, since a lost command would
// leave the client in the wrong state. Scores and local sounds use the unreliable way.
constexpr int RELIABLE = 1;
constexpr int UNRELIABLE = 0;
constexpr int MESSAGE_CHARS = 1024;
// One less than the buffer, because the mark takes the first character.
constexpr int CHAT_TEXT_CHARS = 1023;
constexpr char CHAT_TEXT_MARK = 0x14;
constexpr int WEAPFLAG_DISABLED = 0x80;
constexpr int EF_TURRET_OR_VEHICLE = 0x300;
constexpr int EF_PINGED = 0x400000;
constexpr int PING_MSEC = 3000;
constexpr int ACTION_SLOTS = 4;
// Exclusive limit for both rank and prestige, so 255 is the highest value accepted.
constexpr int MAX_RANK = 256;
constexpr int CHAT_ALL = 0;
constexpr int CHAT_TEAM = 1;
// Location selection: the radius code is 6 bits above the 2-bit selector.
constexpr float LOCSEL_DEFAULT_FRACTION = 9.45f / 63.0f;
// The highest value that 6 bits can hold, so a fraction of 1 just fits the radius code.
constexpr float LOCSEL_RADIUS_STEPS = 63.0f;
// Stands in for the map size when the level has none, which also keeps the division from a zero
// divisor.
constexpr float LOCSEL_FALLBACK_SIZE = 1000.0f;

const char *const kReverbUsage =
    "USAGE: player setReverb(\"priority\", \"roomtype\", drylevel = 1.0, wetlevel = 0.5, fadetime = 0);\nValid "
    "priorities are \"snd_enveffectsprio_level\" or \"snd_enveffectsprio_shellshock\", dry level is a float from 0 "
    "(no source sound) to 1 (full source sound), wetlevel is a float from 0 (no effect) to 1 (full effect), fadetime "
    "is in sec and modifies drylevel and wetlevel\n";
const char *const kDeactivateReverbUsage =
    "USAGE: player deactivateReverb(\"priority\", fadetime = 0);\nValid priorities are \"snd_enveffectsprio_level\" "
    "or \"snd_enveffectsprio_shellshock\", fadetime is the time spent fading to the next lowest active reverb "
    "priority level in seconds\n";
const char *const kChannelVolumesUsage =
    "USAGE: player setchannelvolumes(\"priority\", \"shock name\", fadetime = 0);\nValid priorities are "
    "\"snd_channelvolprio_holdbreath\", \"snd_channelvolprio_pain\", or \"snd_channelvolprio_shellshock\", fadetime "
    "is in sec\n";
const char *const kDeactivateChannelVolumesUsage =
    "USAGE: player deactivatechannelvolumes(\"priority\", fadetime = 0);\nValid priorities are "
    "\"snd_channelvolprio_holdbreath\", \"snd_channelvolprio_pain\", or \"snd_channelvolprio_shellshock\", fadetime "
    "is the time spent fading to the next lowest active reverb priority level in seconds\n";

// A player's entity number is also its client number, so it serves as the address of the command.
void Send(const gentity_s *ent, int reliable, const char *text) {
  SV_GameSendServerCommand(ent->s.number, reliable, text);
}

// The usage error when the argument count is outside lo..hi.
bool ArgCountWithin(unsigned int lo, unsigned int hi, const char *usage) {
  const unsigned int argc = Scr_GetNumParam();
  if (argc >= lo && argc <= hi) return true;
  Scr_Error(usage);
  return false;
}

// The fallback is used only when the argument list is too short; an argument that is present is
// always read from the script.
float OptionalFloat(unsigned int i, float fallback) { return i < Scr_GetNumParam() ? Scr_GetFloat(i) : fallback; }

// 0 and the script error for a word of neither table.
int ReverbPriority(unsigned int i) {
  // The result is both the number sent to the client and the sign of success. Callers must test
  // for 0, because Scr_Error can return.
  const char *word = Scr_GetString(i);
  if (!strcmp(word, "snd_enveffectsprio_level")) return 1;
  if (!strcmp(word, "snd_enveffectsprio_shellshock")) return 2;
  Scr_Error("priority must be 'snd_enveffectsprio_level' or 'snd_enveffectsprio_shellshock'\n");
  return 0;
}

// Same contract as ReverbPriority with three words, so Deactivate can take either function.
int ChannelVolumePriority(unsigned int i) {
  const char *word = Scr_GetString(i);
  if (!strcmp(word, "snd_channelvolprio_holdbreath")) return 1;
  if (!strcmp(word, "snd_channelvolprio_pain")) return 2;
  if (!strcmp(word, "snd_channelvolprio_shellshock")) return 3;
  Scr_Error(
      "priority must be 'snd_channelvolprio_holdbreath', 'snd_channelvolprio_pain', or "
      "'snd_channelvolprio_shellshock'\n");
  return 0;
}

// "<command> <priority> <fade time in seconds>": the priority level stops, fading to the next.
void Deactivate(scr_entref_t entref, const char *usage, int (*priorityOf)(unsigned int), char command) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  if (!ArgCountWithin(1, 2, usage)) return;
  const int priority = priorityOf(0);
  const float fade = OptionalFloat(1, 0.0f);
  // With command 'D', the shellshock reverb priority and a fade of 1.5 the text is "D 2 1.5".
  if (priority) Send(ent, RELIABLE, G_ScrText("%c %i %g", command, priority, fade));
}

void OpenMenu(scr_entref_t entref, bool withoutMouse) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const char *name = Scr_GetString(0);
  // A menu command goes only to a client that is fully connected. Otherwise the script gets 0 and
  // can try again later; 1 means that the command was sent, not that the menu is open.
  if (ent->client->session.connected != CON_CONNECTED) {
    Scr_AddInt(0);
    return;
  }
  // The client gets the menu's index, not its name.
  const int menu = GScr_GetScriptMenuIndex(name);
  // The extra 1 at the end asks for the menu without the mouse: menu 5 is "t 5 1" that way and "t
  // 5" otherwise.
  Send(ent, RELIABLE, withoutMouse ? G_ScrText("%c %i 1", 't', menu) : G_ScrText("%c %i", 't', menu));
  Scr_AddInt(1);
}

void SendPlain(scr_entref_t entref, char command) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (ent) Send(ent, RELIABLE, G_ScrText("%c", command));
}

// Builds one chat line from all the script's arguments and says it in the player's name, to
// everyone or to the team depending on mode.
void Say(scr_entref_t entref, int mode) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  char text[MESSAGE_CHARS];
  text[0] = CHAT_TEXT_MARK;
  // The second number is the index of the last argument. The text is written behind the mark, so
  // it has one character less to use.
  Scr_ConstructMessageString(0, static_cast<int>(Scr_GetNumParam()) - 1, "Client Chat Message", text + 1,
                             CHAT_TEXT_CHARS);
  // The null is the target: no single player is addressed, so mode alone decides who hears it.
  G_Say(ent, nullptr, mode, text);
}

// The cvar value cleaned for the client's command line: double quotes become single quotes (they
// would end the quoted value), at most 1023 characters. Returns the length.
int CleanDvarValue(const char *value, char *out, int size) {
  int n = 0;
  // Stops one short of the size, so the terminator below has room even when the value is cut.
  for (; value[n] && n < size - 1; ++n) {
    // The cast keeps characters above 127 from turning into negative numbers.
    const char c = Ar_CleanChar(static_cast<unsigned char>(value[n]));
    out[n] = c == '"' ? '\'' : c;
  }
  out[n] = 0;
  return n;
}

// The name goes into the command without quotes, so one with a space in it would shift the words
// after it. The check makes such a name a script error.
const char *CheckedDvarName(unsigned int i) {
  const char *name = Scr_GetString(i);
  if (!Cvar_IsValidName(name)) Scr_Error(G_ScrText("Dvar %s has an invalid dvar name", name));
  return name;
}

// The perk bits are kept twice, in the player state and in the net client state. Both copies have
// to change together, or the two would disagree about the player's perks.
void SetPerkBit(scr_entref_t entref, bool set) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const char *name = Scr_GetString(0);
  const int perk = BG_GetPerkIndexForName(name);
  // PERK_COUNT is the lookup's answer for an unknown name. It must be caught here, since it is no
  // bit of the mask.
  if (perk == PERK_COUNT) {
    Scr_Error(G_ScrText("Unknown perk: %s\n", name));
    return;
  }
  gclient_s *client = ent->client;
  if (set) {
    client->ps.perks |= 1 << perk;
    client->session.netClientState.perks |= 1 << perk;
  } else {
    client->ps.perks &= ~(1 << perk);
    client->session.netClientState.perks &= ~(1 << perk);
  }
}

// The flags forbid a movement, so allowing clears the flag and forbidding sets it.
void AllowMove(scr_entref_t entref, int flag) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  if (Scr_GetInt(0)) {
    ent->client->ps.pm_flags &= ~flag;
  } else {
    ent->client->ps.pm_flags |= flag;
  }
}

void ButtonPressed(scr_entref_t entref, int buttons) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  // One matching bit in either field is enough, so a mask of several buttons asks whether any of
  // them is pressed. The result is made 0 or 1 and does not show which button it was.
  Scr_AddInt(((ent->client->newButtons | ent->client->buttons) & buttons) != 0);
}

}  // namespace

// Teleports the player: the entity is taken out of the world, moved and linked again, so that
// collision does not find it at the old place.
void PlayerCmd_setOrigin(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  float origin[3];
  Scr_GetVector(0, origin);
  playerState_s *ps = &ent->client->ps;
  SV_UnlinkEntity(ent);
  ps->origin[0] = origin[0];
  ps->origin[1] = origin[1];
  // The player is put one unit above the given point: a height of 100 becomes 101.
  ps->origin[2] = origin[2] + 1.0f;
  // The bit is flipped, not set. The change itself tells clients that this is a teleport, so they
  // do not draw a glide from the old place to the new one.
  ps->eFlags ^= EF_TELEPORT_BIT;
  // Must follow the changes to origin and flags, because the entity state that other clients get
  // is filled from the player state here.
  BG_PlayerStateToEntityState(ps, &ent->s, 1, 1);
  // Copied from the player state, not from the argument, so that it includes the added unit. The
  // link below needs it in place.
  memcpy(ent->r.worldOrigin, ps->origin, sizeof(ps->origin));
  SV_LinkEntity(ent);
}

void PlayerCmd_GetVelocity(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (ent) Scr_AddVector(ent->client->ps.velocity);
}

void PlayerCmd_setAngles(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  float angles[3];
  Scr_GetVector(0, angles);
  SetClientViewAngle(ent, angles);
  // The pitch belongs to the view only; without this the body would tilt along with it. An entity
  // linked to a tag keeps its angles.
  if (!ent->tagLink) ent->r.worldAngles[0] = 0.0f;
}

void PlayerCmd_GetAngles(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (ent) Scr_AddVector(ent->client->ps.viewangles);
}

void PlayerCmd_SetViewModel(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  // The argument count is tested before the read, so a call without arguments gets the usage error
  // below.
  const char *name = Scr_GetNumParam() ? Scr_GetString(0) : nullptr;
  if (!name || !name[0]) {
    Scr_ParamError(0, "usage: setviewmodel(<model name>)");
    return;
  }
  // The model is kept as an index, which getviewmodel turns back into a name.
  ent->client->session.viewModel = G_ModelIndex(name);
}

void PlayerCmd_GetViewModel(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const unsigned int name = G_ModelName(ent->client->session.viewModel);
  // An index without a name answers with an empty string, so the script gets a string in either
  // case.
  if (name) {
    Scr_AddConstString(name);
  } else {
    Scr_AddString("");
  }
}

// Packs the selector and the radius into one number in the player state; a number other than 0
// there starts the selection on the client. The radius is stored as a fraction of the map's size
// in 63 steps.
void PlayerCmd_BeginLocationSelection(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const int selector = GScr_GetLocSelIndex(Scr_GetString(0));
  float fraction = LOCSEL_DEFAULT_FRACTION;
  if (Scr_GetNumParam() > 1) {
    const float radius = Scr_GetFloat(1);
    if (radius <= 0.0f) {
      Scr_ParamError(1, "Radius of location selector must be greater than zero\n");
      return;
    }
    const float size = level.compassMapWorldSize[1];
    fraction = radius / (size > 0.0f ? size : LOCSEL_FALLBACK_SIZE);
    if (!(fraction >= 0.0f)) fraction = 0.0f;  // also a radius that is no number
    if (fraction > 1.0f) fraction = 1.0f;
  }
  // Adding 0.5 before floorf rounds to the nearest step. A radius of 500 on a map of size 1000 is
  // 0.5, so 32, shifted to 128; with selector 1 the result is 129. The default radius gives 9, so
  // 36 plus the selector. The selector has to fit into the lowest two bits.
  ent->client->ps.locationSelectionInfo =
      selector | (static_cast<int>(floorf(LOCSEL_RADIUS_STEPS * fraction + 0.5f)) << 2);
}

void PlayerCmd_EndLocationSelection(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (ent) ent->client->ps.locationSelectionInfo = 0;
}

// Both methods differ only in the mode that Say passes on.
void PlayerCmd_SayAll(scr_entref_t entref) { Say(entref, CHAT_ALL); }
void PlayerCmd_SayTeam(scr_entref_t entref) { Say(entref, CHAT_TEAM); }

void PlayerCmd_ShowScoreboard(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (ent) SendScoreboard(ent);
}

void PlayerCmd_OpenMenu(scr_entref_t entref) { OpenMenu(entref, false); }
void PlayerCmd_OpenMenuNoMouse(scr_entref_t entref) { OpenMenu(entref, true); }
// The two close commands carry no menu index.
void PlayerCmd_CloseMenu(scr_entref_t entref) { SendPlain(entref, 'u'); }
void PlayerCmd_CloseInGameMenu(scr_entref_t entref) { SendPlain(entref, 'L'); }

void PlayerCmd_FreezeControls(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (ent) ent->client->controlsFrozen = Scr_GetInt(0);
}

void PlayerCmd_DisableWeapons(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  // Sets a single flag. The weapons and their ammunition stay with the player, so enableweapons
  // only has to clear it again.
  if (ent) ent->client->ps.weapFlags |= WEAPFLAG_DISABLED;
}

void PlayerCmd_EnableWeapons(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (ent) ent->client->ps.weapFlags &= ~WEAPFLAG_DISABLED;
}

// Reads every argument before it looks at the priority, so the optional levels fall back to 1.0,
// 0.5 and 0 when they are left out.
void PlayerCmd_SetReverb(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  if (!ArgCountWithin(2, 5, kReverbUsage)) return;
  const int priority = ReverbPriority(0);
  const char *roomType = Scr_GetString(1);
  const float dry = OptionalFloat(2, 1.0f);
  const float wet = OptionalFloat(3, 0.5f);
  const float fade = OptionalFloat(4, 0.0f);
  if (!priority) return;
  // The room type is quoted so that it stays one word of the command. With the default levels the
  // end of the command reads "1 0.5 0", since %g drops needless zeros.
  Send(ent, RELIABLE, G_ScrText("%c %i \"%s\" %g %g %g", 'r', priority, roomType, dry, wet, fade));
}

void PlayerCmd_DeactivateReverb(scr_entref_t entref) {
  Deactivate(entref, kDeactivateReverbUsage, ReverbPriority, 'D');
}

void PlayerCmd_SetChannelVolumes(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  if (!ArgCountWithin(2, 3, kChannelVolumesUsage)) return;
  const int priority = ChannelVolumePriority(0);
  // The shock's name is turned into its index among the shellshock config strings, and the client
  // is sent that number.
  const int shock = G_FindConfigstringIndex(Scr_GetString(1), CS_G_SHELLSHOCKS, G_SHELLSHOCK_COUNT, 0, nullptr);
  const float fade = OptionalFloat(2, 0.0f);
  if (priority) Send(ent, RELIABLE, G_ScrText("%c %i %i %g", 'E', priority, shock, fade));
}

void PlayerCmd_DeactivateChannelVolumes(scr_entref_t entref) {
  Deactivate(entref, kDeactivateChannelVolumesUsage, ChannelVolumePriority, 'F');
}

void PlayerCmd_IPrintLn(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  // The letter is the client command that shows the message: "f" for the plain line here and "g"
  // for the bold one below.
  if (ent) Scr_MakeGameMessage(ent->s.number, "f");
}

void PlayerCmd_IPrintLnBold(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (ent) Scr_MakeGameMessage(ent->s.number, "g");
}

void PlayerCmd_SetEnterTime(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (ent) ent->client->session.enterTime = Scr_GetInt(0);
}

// Sends one cvar as: v name "value". The value is a plain string or, for a localised string, a
// message built from that argument and those after it.
void PlayerCmd_SetClientDvar(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const char *name = CheckedDvarName(0);
  char built[MESSAGE_CHARS];
  const char *value;
  // Only a localised string uses the arguments after it; with a plain string they are not read.
  if (Scr_GetType(1) == VAR_ISTRING) {
    Scr_ConstructMessageString(1, static_cast<int>(Scr_GetNumParam()) - 1, "Client Dvar Value", built, sizeof(built));
    value = built;
  } else {
    value = Scr_GetString(1);
  }
  char cleaned[MESSAGE_CHARS];
  // The value is cleaned after it is built, so that a quote which came in through a message
  // argument is replaced too.
  CleanDvarValue(value, cleaned, sizeof(cleaned));
  Send(ent, RELIABLE, G_ScrText("%c %s \"%s\"", 'v', name, cleaned));
}

// Sends several cvars in one command, each pair added behind the single "v". Unlike setclientdvar
// it reads each value as a plain string and builds no localised messages.
void PlayerCmd_SetClientDvars(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const unsigned int argc = Scr_GetNumParam();
  // The arguments are read in pairs, so an odd count would leave the last name without a value.
  if (argc & 1) {
    Scr_Error(
        "Not enough parameters to setclientdvar() - must be an even number of parameters (dvar, value, dvar, value, "
        "etc.)\n");
    return;
  }
  char text[MESSAGE_CHARS] = "v";
  for (unsigned int i = 0; i < argc; i += 2) {
    const char *name = CheckedDvarName(i);
    char cleaned[MESSAGE_CHARS];
    CleanDvarValue(Scr_GetString(i + 1), cleaned, sizeof(cleaned));
    // All pairs share the 1024 characters of text, so the total length matters and not only that
    // of each value.
    Ar_strncat(text, sizeof(text), G_ScrText(" %s \"%s\"", name, cleaned));
  }
  Send(ent, RELIABLE, text);
}

void PlayerCmd_PlayLocalSound(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  // The client gets the sound's index, limited to its low 8 bits. stoplocalsound uses the same
  // form with 'k', so the same name leads to the same number.
  if (ent) Send(ent, UNRELIABLE, G_ScrText("%c %i", 's', G_SoundAliasIndex(Scr_GetString(0)) & 0xff));
}

void PlayerCmd_StopLocalSound(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (ent) Send(ent, UNRELIABLE, G_ScrText("%c %i", 'k', G_SoundAliasIndex(Scr_GetString(0)) & 0xff));
}

void PlayerCmd_IsTalking(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const int since = level.time - ent->client->lastVoicePacketTime;
  // With a duration of 500 and the last voice packet at 1000, the answer is 1 at time 1400 and 0
  // from 1500 on. A packet time later than the present gives a negative difference and counts as
  // silent.
  Scr_AddInt(since >= 0 && since < g_voiceChatTalkingDuration->current.integer);
}

void PlayerCmd_AllowSpectateTeam(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const char *team = Scr_GetString(0);
  // One bit for each word. Set bits in spectateBlocked forbid, so allowing clears the bit below.
  int bit;
  if (!strcmp(team, "axis")) {
    bit = 0x2;
  } else if (!strcmp(team, "allies")) {
    bit = 0x4;
  } else if (!strcmp(team, "none")) {
    bit = 0x1;
  } else if (!strcmp(team, "freelook")) {
    bit = 0x10;
  } else {
    Scr_ParamError(0, "team must be \"axis\", \"allies\", \"none\", or \"freelook\"");
    return;
  }
  if (Scr_GetInt(1)) {
    ent->client->session.spectateBlocked &= ~bit;
  } else {
    ent->client->session.spectateBlocked |= bit;
  }
}

// Binds one of the four action slots. The slot and a weapon's name are checked before anything is
// written, so a bad call keeps the old binding.
void PlayerCmd_SetActionSlot(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  playerState_s *ps = &ent->client->ps;
  const int slot = Scr_GetInt(0);
  if (slot < 1 || slot > ACTION_SLOTS) {
    Scr_Error(G_ScrText("Invalid slot (%i) given, expecting 1 - %i\n", slot, ACTION_SLOTS));
    return;
  }
  // Scripts count slots from 1, the arrays from 0.
  const int i = slot - 1;
  const char *option = Scr_GetString(1);
  if (!strcmp(option, "weapon")) {
    const char *name = Scr_GetString(2);
    const int weapon = BG_FindWeaponIndexForName(name);
    if (!weapon) {
      Scr_ParamError(2, G_ScrText("Unknown weapon name \"%s\".\n", name));
      return;
    }
    ps->actionSlotType[i] = 1;
    // Only this option writes the parameter. The others change the type alone, so an older weapon
    // index can remain and means something only with type 1.
    ps->actionSlotParam[i] = weapon;
  } else if (!strcmp(option, "altmode")) {
    ps->actionSlotType[i] = 2;
  } else if (!strcmp(option, "nightvision")) {
    // The option words stand for fixed types: weapon is 1, altmode 2, nightvision 3, and an empty
    // option clears the slot to 0.
    ps->actionSlotType[i] = 3;
  } else if (!option[0]) {
    ps->actionSlotType[i] = 0;
  } else {
    Scr_Error("Invalid option: expected \"weapon\", \"altweapon\", or \"nightvision\".\n");
  }
}

void PlayerCmd_SetPerk(scr_entref_t entref) { SetPerkBit(entref, true); }
void PlayerCmd_UnsetPerk(scr_entref_t entref) { SetPerkBit(entref, false); }

void PlayerCmd_HasPerk(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const char *name = Scr_GetString(0);
  const int perk = BG_GetPerkIndexForName(name);
  if (perk == PERK_COUNT) {
    Scr_Error(G_ScrText("Unknown perk: %s\n", name));
    return;
  }
  // Shifts the perk's bit down to the lowest place, so the script gets a clean true or false.
  Scr_AddBool((ent->client->ps.perks >> perk) & 1);
}

void PlayerCmd_ClearPerks(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  // Both copies are cleared together, as SetPerkBit changes them together.
  ent->client->ps.perks = 0;
  ent->client->session.netClientState.perks = 0;
}

void PlayerCmd_UpdateScores(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  // The team scores travel as two commands, 'H' for the allies and 'G' for the axis, so either can
  // arrive without the other.
  Send(ent, UNRELIABLE, G_ScrText("%c %i", 'H', level.teamScore[TEAM_ALLIES]));
  Send(ent, UNRELIABLE, G_ScrText("%c %i", 'G', level.teamScore[TEAM_AXIS]));
}

// Sends the player's own score and that of one opponent, the first other client in rankedClients.
// With the list 4, 2, 7, client 4 gets the score of 2, while 2 and 7 both get that of 4. A player
// alone gets only the first command.
void PlayerCmd_UpdateDMScores(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  Send(ent, UNRELIABLE, G_ScrText("%c %i %i", 'I', ent->s.number, ent->client->session.score));
  for (int i = 0; i < level.connectedCount; ++i) {
    const int other = level.rankedClients[i];
    if (other == ent->s.number) continue;
    Send(ent, UNRELIABLE, G_ScrText("%c %i %i", 'I', other, level.clients[other].session.score));
    // One opponent is enough, so the loop ends here and not at the end of the list.
    break;
  }
}

void PlayerCmd_SetRank(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const int rank = Scr_GetInt(0);
  if (rank >= MAX_RANK) {
    Scr_Error(G_ScrText("'%i' is an illegal rank value.  Must be less than %i.\n", rank, MAX_RANK));
    return;
  }
  // Stored before prestige is read, so an illegal prestige leaves the new rank in place.
  ent->client->session.netClientState.rank = rank;
  // Prestige is optional; without it the earlier value stays.
  if (Scr_GetNumParam() < 2) return;
  const int prestige = Scr_GetInt(1);
  if (prestige >= MAX_RANK) {
    Scr_Error(G_ScrText("'%i' is an illegal prestige value.  Must be less than %i.\n", prestige, MAX_RANK));
    return;
  }
  ent->client->session.netClientState.prestige = prestige;
}

void PlayerCmd_AllowADS(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  if (Scr_GetNumParam() != 1) {
    Scr_Error("USAGE: <player> allowads( <boolean> )\n");
    return;
  }
  playerState_s *ps = &ent->client->ps;
  if (Scr_GetInt(0)) {
    ps->weapFlags &= ~WEAPFLAG_NO_ADS;
  } else {
    ps->weapFlags |= WEAPFLAG_NO_ADS;
    // The flag alone concerns aiming from now on; this takes a player who is already aiming out of
    // it at once.
    PM_ExitAimDownSight(ps);
  }
}

void PlayerCmd_AllowJump(scr_entref_t entref) { AllowMove(entref, PMF_NO_JUMP); }
void PlayerCmd_AllowSprint(scr_entref_t entref) { AllowMove(entref, PMF_NO_SPRINT); }

void PlayerCmd_PlayerADS(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  // Returns the fraction itself, so a script can also see a player partway into aiming.
  if (ent) Scr_AddFloat(ent->client->ps.fWeaponPosFrac);
}

void PlayerCmd_IsOnGround(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const playerState_s *ps = &ent->client->ps;
  // A player on a turret or in a vehicle counts as on the ground, whatever the ground entity says.
  Scr_AddInt((ps->eFlags & EF_TURRET_OR_VEHICLE) || ps->groundEntityNum != ENTITYNUM_NONE_GAME);
}

void PlayerCmd_PingPlayer(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  ent->client->ps.eFlags |= EF_PINGED;
  // The flag goes on now and the time at which the ping ends is stored: pinged at 10000, it ends
  // at 13000. A new ping during that time moves the end back.
  ent->client->pingTime = level.time + PING_MSEC;
}

void PlayerCmd_AttackButtonPressed(scr_entref_t entref) { ButtonPressed(entref, 0x1); }
// Two buttons count as use; either of them is enough.
void PlayerCmd_UseButtonPressed(scr_entref_t entref) { ButtonPressed(entref, 0x8 | 0x20); }
void PlayerCmd_MeleeButtonPressed(scr_entref_t entref) { ButtonPressed(entref, 0x4); }
void PlayerCmd_FragButtonPressed(scr_entref_t entref) { ButtonPressed(entref, 0x4000); }
void PlayerCmd_ADSButtonPressed(scr_entref_t entref) { ButtonPressed(entref, 0x800); }
void PlayerCmd_SecondaryOffhandButtonPressed(scr_entref_t entref) { ButtonPressed(entref, 0x8000); }

void PlayerCmd_ButtonPressed(scr_entref_t entref) {
  if (G_GetPlayerEntity(entref)) Scr_AddInt(0);
}
