// The script methods on players (stance, ammunition, health fraction, shellshock, depth of field,
// view kick, move speed), on use and damage triggers (cursor hints, hint strings, team, claims,
// grenade touch damage), on rockets, dropped weapon items and turrets.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapons.h"
#include "core/arshared.h"
#include "core/common.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "gameworld/g_missile_local.h"
#include "script/scr_conststrings.h"
#include "script/scr_stringlist.h"
#include "script/scr_vm.h"
#include "server/server.h"

namespace {

constexpr conChannel_t CON_CHANNEL_GAME_SCRIPT = 23;
constexpr int HINTSTRING_COUNT = 32;
// Lies above the 32 possible slots, so it can never be mistaken for a real hint string.
constexpr int HINTSTRING_NONE = 255;
constexpr int CS_SHELLSHOCKS = 1954;
// Slot 0 means no shellshock, which leaves slots 1 to 15 for names.
constexpr int SHELLSHOCK_COUNT = 16;
constexpr int MAX_SHELLSHOCK_MS = 60000;
constexpr int FL_GRENADE_TOUCH_DAMAGE = 0x4000;
constexpr int FL_STABLE_MISSILES = 0x20000;
// Must stay nonzero and outside the numbers derived from kHintNames, because G_CursorHintIndex
// returns 0 for "no match".
constexpr int HINT_INHERIT = -1;
constexpr int MAX_VIEWKICK_DAMAGE = 0x40000000;
constexpr int CONFIGSTRING_CHARS = 1024;
constexpr int WEAPON_ITEM_VARIANTS = 128;
// The order matters: a name's position plus 1 is the number stored in the entity, so HINT_NOICON
// is 1 and HINT_FRIENDLY is 4. Reordering the list changes what every hint name sends.
constexpr const char *kHintNames[] = {"HINT_NOICON", "HINT_ACTIVATE", "HINT_HEALTH", "HINT_FRIENDLY"};

// Id 0 stands for no string, so it takes the fallback without a lookup.
const char *StringOr(uint16_t id, const char *fallback) {
  const char *text = id ? SL_ConvertToString(id) : nullptr;
  return text ? text : fallback;
}

// The player a player method is called on; the script errors for anything else.
gentity_s *MethodPlayer(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return nullptr;
  if (!ent->client) {
    Scr_Errorf("only valid on players; called on entity %i at %.0f %.0f %.0f classname %s targetname %s\n",
               ent->s.number, ent->r.worldOrigin[0], ent->r.worldOrigin[1], ent->r.worldOrigin[2],
               StringOr(ent->classname, ""), StringOr(ent->targetname, "<undefined>"));
    return nullptr;
  }
  return ent;
}

// A health value truncated toward zero; anything not above 0 (NaN too) counts as 0, and values
// beyond the int range are held at its top.
int TruncatedHealth(float value) {
  // Written as a negated comparison because every comparison with NaN is false; "value <= 0" would
  // let NaN through to the cast.
  if (!(value > 0.0f)) return 0;
  // 2147483520 is the largest float below 2^31. Converting anything larger to int would be
  // undefined, so the top is substituted from here on.
  return value >= 2147483520.0f ? INT32_MAX : static_cast<int>(value);
}

bool IsUseTrigger(const gentity_s *ent) {
  // Class names are compared as string ids, not as text.
  return ent->classname == scr_const.trigger_use || ent->classname == scr_const.trigger_use_touch;
}

// The use trigger a method names; the error "<context>: trigger entity must be of type ..." else.
bool RequireUseTrigger(const gentity_s *ent, const char *context) {
  if (IsUseTrigger(ent)) return true;
  Scr_Errorf("%s: trigger entity must be of type %s or %s", context, "trigger_use", "trigger_use_touch");
  return false;
}

// The player state flags of a player for isonladder and ismantling; false after the error.
bool PlayerFlags(scr_entref_t entref, const char *method, int *flags) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return false;
  if (!ent->client) {
    Scr_Errorf("%s: entity %i is not a player entity", method, ent->s.number);
    return false;
  }
  *flags = ent->client->ps.pm_flags;
  return true;
}

turretInfo_s *MethodTurret(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return nullptr;
  // The turret record doubles as the type test: an entity without one is rejected before the cast.
  if (!ent->turretRecord) {
    Scr_Error("entity is not a turret");
    return nullptr;
  }
  return static_cast<turretInfo_s *>(ent->turretRecord);
}

constexpr int TURRET_PITCH = 0;
constexpr int TURRET_YAW = 1;

// A turret limit from degrees: an upper limit (left, bottom) is the degrees and never below 0, a
// lower one (right, top) their negative and never above 0.
void SetArc(scr_entref_t entref, bool upper, int axis) {
  turretInfo_s *turret = MethodTurret(entref);
  if (!turret) return;
  const float degrees = Scr_GetFloat(0);
  if (upper) {
    // For example, setLeftArc(30) stores arcMax 30 on the yaw axis and setRightArc(45) stores
    // arcMin -45. A negative argument to either gives 0, so the range between the limits always
    // includes the rest angle 0.
    turret->arcMax[axis] = degrees < 0.0f ? 0.0f : degrees;
  } else {
    turret->arcMin[axis] = -degrees > 0.0f ? 0.0f : -degrees;
  }
}

void SetGrenadeTouchDamage(scr_entref_t entref, bool on) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return;
  if (ent->classname != scr_const.trigger_damage) {
    Scr_Error("Currently on supported on damage triggers");
    return;
  }
  if (on) {
    ent->flags |= FL_GRENADE_TOUCH_DAMAGE;
  } else {
    ent->flags &= ~FL_GRENADE_TOUCH_DAMAGE;
  }
}

// Claiming and releasing: the client the method is called on and the use trigger of argument 0.
bool ClaimArgs(scr_entref_t entref, const char *context, const char *clientError, gentity_s **claimer,
               gentity_s **trigger) {
  *claimer = Scr_GetMethodEntity(entref);
  if (!*claimer) return false;
  if (!(*claimer)->client) {
    Scr_Error(clientError);
    return false;
  }
  *trigger = Scr_GetEntity(0);
  return *trigger && RequireUseTrigger(*trigger, context);
}

}  // namespace

void PlayerCmd_GetAmmoCount(scr_entref_t entref) {
  gentity_s *ent = MethodPlayer(entref);
  if (!ent) return;
  const int weapon = G_GetWeaponIndexForName(Scr_GetString(0));
  // A weapon index of 0 gives the script a count of 0 and no error.
  Scr_AddInt(weapon ? BG_WeaponAmmo(&ent->client->ps, weapon) : 0);
}

void PlayerCmd_Shellshock(scr_entref_t entref) {
  gentity_s *ent = MethodPlayer(entref);
  if (!ent) return;
  if (Scr_GetNumParam() != 2) {
    Scr_Error("USAGE: <player> shellshock(<shellshockname>, <duration>)\n");
    return;
  }
  const char *name = Scr_GetString(0);
  // The search skips entry 0 and covers the 15 after it. Adding 1 turns its zero-based result into
  // a slot and its not-found result of -1 into 0, which the next test rejects.
  const int slot = G_FindConfigstringNamed(name, CS_SHELLSHOCKS + 1, SHELLSHOCK_COUNT - 1) + 1;
  if (slot == 0) {
    Scr_Errorf("shellshock '%s' was not precached\n", name);
    return;
  }
  // Converts seconds to the nearest millisecond: 1.5 becomes 1500.5 and then 1500, and 0.0004
  // becomes 0.
  const double rounded = std::floor(static_cast<double>(Scr_GetFloat(1) * 1000.0f + 0.5f));
  // The range is tested as a negated condition so that NaN fails it too, which also keeps the cast
  // to int below within range. The message turns the value back into seconds.
  if (!(rounded >= 0.0 && rounded <= MAX_SHELLSHOCK_MS)) {
    char text[96];
    snprintf(text, sizeof(text), "duration %g should be >= 0 and <= 60", rounded * 0.001);
    Scr_ParamError(1, text);
    return;
  }
  const int ms = static_cast<int>(rounded);
  playerState_s *ps = &ent->client->ps;
  ps->shellshockIndex = slot;
  ps->shellshockTime = level.time;
  ps->shellshockDuration = ms;
  // The index, start time and duration are recorded in any case, but the flag and the animation
  // event are for living players only.
  if (ent->health > 0) {
    ps->pm_flags |= PMF_SHELLSHOCKED;
    BG_AnimScriptEvent(ps, ANIM_ET_SHELLSHOCK, 0, 1);
  }
}

void PlayerCmd_StopShellshock(scr_entref_t entref) {
  gentity_s *ent = MethodPlayer(entref);
  if (!ent) return;
  if (Scr_GetNumParam()) {
    Scr_Error("USAGE: <player> stopshellshock()\n");
    return;
  }
  playerState_s *ps = &ent->client->ps;
  // Clears everything PlayerCmd_Shellshock sets, including the flag, whatever the player's health
  // is.
  ps->shellshockIndex = 0;
  ps->shellshockTime = 0;
  ps->shellshockDuration = 0;
  ps->pm_flags &= ~PMF_SHELLSHOCKED;
}

void PlayerCmd_SetDepthOfField(scr_entref_t entref) {
  gentity_s *ent = MethodPlayer(entref);
  if (!ent) return;
  if (Scr_GetNumParam() != 6) {
    Scr_Error("Incorrect number of parameters\n");
    return;
  }
  // All six values are read and checked before the player state is touched, so a rejected call
  // leaves the previous depth of field in place.
  float nearStart = Scr_GetFloat(0);
  float nearEnd = Scr_GetFloat(1);
  float farStart = Scr_GetFloat(2);
  float farEnd = Scr_GetFloat(3);
  const float nearBlur = Scr_GetFloat(4);
  const float farBlur = Scr_GetFloat(5);
  constexpr float NEAR_BLUR_MIN = 4.0f;
  constexpr float NEAR_BLUR_MAX = 10.0f;
  char text[96];
  if (nearStart < 0.0f) return Scr_ParamError(0, "near start must be >= 0");
  if (nearEnd < 0.0f) return Scr_ParamError(1, "near end must be >= 0");
  if (farStart < 0.0f) return Scr_ParamError(2, "far start must be >= 0");
  if (farEnd < 0.0f) return Scr_ParamError(3, "far end must be >= 0");
  if (nearBlur < NEAR_BLUR_MIN || nearBlur > NEAR_BLUR_MAX) {
    snprintf(text, sizeof(text), "near blur should be between %g and %g", NEAR_BLUR_MIN, NEAR_BLUR_MAX);
    return Scr_ParamError(4, text);
  }
  // Near blur serves as the upper bound here, so it has to be validated first.
  if (farBlur < 0.0f || farBlur > nearBlur) {
    snprintf(text, sizeof(text), "far blur should be >= %g and <= near blur", 0.0);
    return Scr_ParamError(5, text);
  }
  // An empty near range switches near blur off. Setting its end to 0 also matters for the far
  // check below: near 50 to 50 with a far start of 10 is accepted, because 10 is then compared
  // with 0.
  if (nearStart >= nearEnd) nearStart = nearEnd = 0.0f;
  // Far blur is switched off by an empty range or zero blur, and then its start need not lie
  // beyond the near end. Otherwise the ranges may not overlap: near 0 to 50 with far 10 to 100 is
  // an error.
  if (farStart >= farEnd || farBlur == 0.0f) {
    farStart = farEnd = 0.0f;
  } else if (farStart < nearEnd) {
    return Scr_ParamError(2,
                          "far start must be >= near end, or far depth of field should be disabled with far start >= "
                          "far end or far blur == 0");
  }
  playerState_s *ps = &ent->client->ps;
  ps->dofNearStart = nearStart;
  ps->dofNearEnd = nearEnd;
  ps->dofFarStart = farStart;
  ps->dofFarEnd = farEnd;
  ps->dofNearBlur = nearBlur;
  ps->dofFarBlur = farBlur;
}

void PlayerCmd_ViewKick(scr_entref_t entref) {
  gentity_s *ent = MethodPlayer(entref);
  if (!ent) return;
  if (Scr_GetNumParam() != 2) {
    Scr_Error("USAGE: <player> viewkick <force 0-127> <source position>\n");
    return;
  }
  const int force = Scr_GetInt(0);
  float source[3];
  Scr_GetVector(1, source);
  gclient_s *client = ent->client;
  // Treats force as a percentage of the player's maximum health, with 50 added to round: force 33
  // at maximum 150 gives (4950 + 50) / 100 = 50. The product is 64-bit because a large force would
  // overflow an int.
  const int64_t amount = (static_cast<int64_t>(force) * client->session.maxHealth + 50) / 100;
  if (amount < 0) {
    Scr_Errorf("viewkick: damage %g < 0\n", static_cast<double>(force));
    return;
  }
  // The feedback count is capped far below this; the cap leaves room for the frame's real damage.
  client->frameDamage = amount > MAX_VIEWKICK_DAMAGE ? MAX_VIEWKICK_DAMAGE : static_cast<int>(amount);
  // The vector points from the source to the player and is not normalized.
  for (int i = 0; i < 3; ++i) client->frameDamageDir[i] = ent->r.worldOrigin[i] - source[i];
  client->frameDamageNoDir = 0;
}

void PlayerCmd_SetMoveSpeedScale(scr_entref_t entref) {
  gentity_s *ent = MethodPlayer(entref);
  if (ent) ent->client->session.moveSpeedScaleMultiplier = Scr_GetFloat(0);
}

void GScr_GetStance(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return;
  if (!ent->client) {
    Scr_Error("GetStance is only defined for players.");
    return;
  }
  const int flags = ent->client->ps.pm_flags;
  // Prone is tested first, so it wins if both flags are set; with neither flag the player counts
  // as standing.
  Scr_AddConstString((flags & PMF_PRONE) ? scr_const.prone : (flags & PMF_DUCKED) ? scr_const.crouch : scr_const.stand);
}

void GScr_IsOnLadder(scr_entref_t entref) {
  int flags;
  if (PlayerFlags(entref, "isonladder", &flags)) Scr_AddInt((flags & PMF_LADDER) ? 1 : 0);
}

void GScr_IsMantling(scr_entref_t entref) {
  int flags;
  if (PlayerFlags(entref, "ismantling", &flags)) Scr_AddInt((flags & PMF_MANTLE) ? 1 : 0);
}

void GScr_GetNormalHealth(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return;
  if (!ent->client) {
    // An entity that is not a player reports its raw health, not a fraction of its maximum.
    Scr_AddFloat(static_cast<float>(ent->health));
    return;
  }
  const int maxHealth = ent->client->session.maxHealth;
  // The test for maxHealth avoids a division by zero. A player with 30 of 100 health gives 0.3.
  Scr_AddFloat(ent->health && maxHealth ? static_cast<float>(ent->health) / static_cast<float>(maxHealth) : 0.0f);
}

void GScr_SetNormalHealth(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return;
  float fraction = Scr_GetFloat(0);
  // Caps the result at full health; the lower end is handled by the refusal of 0 below.
  if (fraction > 1.0f) fraction = 1.0f;
  int health;
  if (ent->client) {
    // Players are rounded to the nearest point while other entities are truncated: 0.5 of 75 gives
    // a player 38 and another entity 37.
    health = TruncatedHealth(std::floor(fraction * static_cast<float>(ent->client->session.maxHealth) + 0.5f));
    char command[32];
    // The command always reads J "0". It is sent before the health is checked, so the client
    // receives it even when the new value is refused.
    snprintf(command, sizeof(command), "%c \"%i\"", 'J', 0);
    SV_GameSendServerCommand(ent->s.number, 0, command);
  } else if (ent->maxHealth) {
    health = TruncatedHealth(static_cast<float>(ent->maxHealth) * fraction);
  } else {
    // Without a maximum the argument itself is the health. As it is capped at 1, only an argument
    // of 1 or more gets past the check below, and the health becomes 1.
    health = TruncatedHealth(fraction);
  }
  // A script cannot kill through this method: the message is printed and the old health stays.
  if (health <= 0) {
    Com_PrintError(CON_CHANNEL_GAME_SCRIPT, "ERROR: Cannot setnormalhealth to 0 or below.\n");
    return;
  }
  ent->health = health;
}

void GScr_GetClanId(scr_entref_t entref) {
  if (Scr_GetMethodEntity(entref)) Scr_AddString("0");
}

void GScr_GetClanName(scr_entref_t entref) {
  if (Scr_GetMethodEntity(entref)) Scr_AddString("");
}

void GScr_UseBy(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return;
  gentity_s *player = Scr_GetEntity(0);
  if (!player) return;
  // Pushes the one argument that Scr_Notify is told to take, so nothing else may be pushed between
  // these two lines.
  Scr_AddEntity(player);
  Scr_Notify(ent, scr_const.trigger, 1);
  const entityHandler_t &handler = entityHandlers[ent->handler];
  // Not every handler has a use function. The notification goes out regardless, and the same
  // entity is passed for both of the function's last two arguments.
  if (handler.use) handler.use(ent, player, player);
}

void GScr_SetStableMissile(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return;
  if (ent->s.eType != ET_PLAYER) {
    Scr_Error("Type should be a player");
    return;
  }
  if (Scr_GetInt(0)) {
    ent->flags |= FL_STABLE_MISSILES;
  } else {
    ent->flags &= ~FL_STABLE_MISSILES;
  }
}

// Gives HINT_INHERIT (-1) only when useTrigger is set, otherwise the name's position plus 1, or 0
// if unknown. Case is ignored, so "hint_health" gives 3.
int G_CursorHintIndex(const char *name, int useTrigger) {
  if (useTrigger && !Ar_stricmp(name, "HINT_INHERIT")) return HINT_INHERIT;
  for (int i = 0; i < static_cast<int>(std::size(kHintNames)); ++i) {
    if (!Ar_stricmp(name, kHintNames[i])) return i + 1;
  }
  return 0;
}

int G_HintStringSlot(const char *text) {
  int slot;
  // Folds the success flag and the output slot into one value, with -1 when no slot could be had.
  return G_GetHintStringIndex(&slot, text) ? slot : -1;
}

void GScr_SetCursorHint(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return;
  const char *name = Scr_GetString(0);
  const bool useTrigger = IsUseTrigger(ent);
  // Any nonzero result is a valid hint, including the -1 of HINT_INHERIT; testing for a positive
  // number would break that one.
  if (const int hint = G_CursorHintIndex(name, useTrigger)) {
    ent->s.un2 = hint;
    return;
  }
  // The list is printed before the error is raised, because the error text refers to it as
  // standing above.
  Com_Printf(CON_CHANNEL_GAME_SCRIPT, "List of valid hint type strings\n");
  if (useTrigger) Com_Printf(CON_CHANNEL_GAME_SCRIPT, "HINT_INHERIT (for trigger_use or trigger_use_touch entities only)\n");
  for (const char *hint : kHintNames) Com_Printf(CON_CHANNEL_GAME_SCRIPT, "%s\n", hint);
  Scr_Errorf("%s is not a valid hint type. See above for list of valid hint types\n", name);
}

void GScr_SetHintString(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return;
  if (!IsUseTrigger(ent)) {
    Scr_Error("The setHintString command only works on trigger_use or trigger_use_touch entities.\n");
    return;
  }
  // An empty plain string removes the hint without using one of the limited slots. The type is
  // checked first, so arguments of other types go on to the message building below.
  if (Scr_GetType(0) == VAR_STRING && !Scr_GetString(0)[0]) {
    ent->s.un1 = HINTSTRING_NONE;
    return;
  }
  char text[CONFIGSTRING_CHARS];
  // All arguments from 0 to the last are combined into one message, which lets a hint mix text
  // with inserted values.
  Scr_ConstructMessageString(0, static_cast<int>(Scr_GetNumParam()) - 1, "Hint String", text, sizeof(text));
  int slot;
  // Fails when the text would need a new slot and the table is full; the trigger then keeps its
  // earlier hint.
  if (!G_GetHintStringIndex(&slot, text)) {
    Scr_Errorf("Too many different hintstring values. Max allowed is %i different strings", HINTSTRING_COUNT);
    return;
  }
  ent->s.un1 = slot;
}

void GScr_UseTriggerRequireLookAt(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return;
  // Narrower than IsUseTrigger: trigger_use_touch is refused here.
  if (ent->classname != scr_const.trigger_use) {
    Scr_Error("The UseTriggerRequireLookAt command only works on trigger_use entities.\n");
    return;
  }
  ent->u.useTrigger.requireLookAt = 1;
}

void GScr_SetTeamForTrigger(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent || !RequireUseTrigger(ent, "setteamfortrigger")) return;
  // The name is fetched as a string id to match the script constants. An unknown name raises an
  // error and leaves the team unchanged.
  const unsigned int team = Scr_GetConstString(0);
  if (team == scr_const.allies) {
    ent->team = TEAM_ALLIES;
  } else if (team == scr_const.axis) {
    ent->team = TEAM_AXIS;
  } else if (team == scr_const.none) {
    ent->team = TEAM_FREE;
  } else {
    Scr_Errorf("setteamfortrigger: invalid team used must be %s, %s or %s", "allies", "axis", "none");
  }
}

void GScr_ClientClaimTrigger(scr_entref_t entref) {
  gentity_s *claimer, *trigger;
  if (!ClaimArgs(entref, "clientclaimtrigger", "clientclaimtrigger: claimer must be a client.", &claimer, &trigger))
    return;
  int &claimedBy = trigger->u.useTrigger.claimedBy;
  // A claim succeeds on a free trigger or one the caller already holds. If client 3 holds it, a
  // claim by client 5 silently changes nothing.
  if (claimedBy == ENTITYNUM_NONE_GAME || claimedBy == claimer->s.number) claimedBy = claimer->s.number;
}

void GScr_ClientReleaseTrigger(scr_entref_t entref) {
  gentity_s *releaser, *trigger;
  if (!ClaimArgs(entref, "clientreleasetrigger", "clientreleasetrigger: releaser must be a client.", &releaser,
                 &trigger))
    return;
  int &claimedBy = trigger->u.useTrigger.claimedBy;
  // Only the holder can release a trigger this way; a call by another client has no effect and
  // raises no error.
  if (claimedBy == releaser->s.number) claimedBy = ENTITYNUM_NONE_GAME;
}

void GScr_ReleaseClaimedTrigger(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  // Unlike clientreleasetrigger, this is called on the trigger itself and frees it whoever holds
  // it.
  if (ent && RequireUseTrigger(ent, "releaseclaimedtrigger")) ent->u.useTrigger.claimedBy = ENTITYNUM_NONE_GAME;
}

void GScr_EnableGrenadeTouchDamage(scr_entref_t entref) { SetGrenadeTouchDamage(entref, true); }
void GScr_DisableGrenadeTouchDamage(scr_entref_t entref) { SetGrenadeTouchDamage(entref, false); }

void GScr_MissileSetTarget(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return;
  if (ent->classname != scr_const.rocket) {
    Scr_Errorf("Entity %i is not a rocket\n", ent->s.number);
    return;
  }
  // Passing undefined is the way to clear the target; anything else must be an entity.
  gentity_s *target = Scr_GetType(0) == VAR_UNDEFINED ? nullptr : Scr_GetEntity(0);
  float offset[3] = {};
  if (Scr_GetNumParam() > 1) Scr_GetVector(1, offset);
  // Checked before either field is written, so a bad offset changes neither the target nor the
  // stored offset. An omitted offset is zero and passes.
  if (!Finite3(offset)) {
    Scr_ParamError(1, "the target offset must be a finite vector");
    return;
  }
  ent->missileTarget.setEnt(target);
  memcpy(ent->u.missile.targetOffset, offset, sizeof(offset));
}

void GScr_ItemWeaponSetAmmo(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent) return;
  if (ent->s.eType != ET_ITEM) {
    Scr_Error("Entity is not an item.");
    return;
  }
  // The item index carries more than the weapon, and the remainder recovers it: index 130 is
  // weapon 2. Slot 0 must hold a weapon even when the script addresses slot 1.
  const int weapon = ent->u.item[0].index % WEAPON_ITEM_VARIANTS;
  if (weapon <= 0 || weapon > bg_lastParsedWeaponIndex) {
    Scr_Error("Item entity is not a weapon.");
    return;
  }
  // Argument 0 is the clip and argument 1 the reserve; both are validated before the item is
  // changed.
  const int clip = Scr_GetInt(0);
  if (clip < 0) return Scr_ParamError(0, "Ammo count must not be negative");
  const int reserve = Scr_GetInt(1);
  if (reserve < 0) return Scr_ParamError(1, "Ammo count must not be negative");
  unsigned int slot = 0;
  if (Scr_GetNumParam() > 2) {
    // The cast turns a negative slot into a huge number, so the single test below rejects both
    // ends: -1 becomes 4294967295.
    slot = static_cast<unsigned int>(Scr_GetInt(2));
    if (slot > 1) {
      char text[64];
      snprintf(text, sizeof(text), "Value out of range.  Allowed values: 0 to %i", 1);
      return Scr_ParamError(2, text);
    }
  }
  // Slot 0 holds the weapon itself, slot 1 its alternate mode; an empty slot stays as it is.
  const int slotWeapon = ent->u.item[slot].index % WEAPON_ITEM_VARIANTS;
  if (slotWeapon <= 0 || slotWeapon > bg_lastParsedWeaponIndex) return;
  ent->u.item[slot].ammoCount = reserve;
  const int clipSize = BG_GetWeaponDef(slotWeapon)->clipSize;
  // The clip is cut to what the weapon holds and the excess is dropped, not moved to the reserve:
  // 50 rounds for a clip of 30 leave 30. The reserve is stored as given.
  ent->u.item[slot].clipAmmoCount = clip > clipSize ? clipSize : clip;
}

void GScr_SetRightArc(scr_entref_t entref) { SetArc(entref, false, TURRET_YAW); }
void GScr_SetLeftArc(scr_entref_t entref) { SetArc(entref, true, TURRET_YAW); }
void GScr_SetTopArc(scr_entref_t entref) { SetArc(entref, false, TURRET_PITCH); }
void GScr_SetBottomArc(scr_entref_t entref) { SetArc(entref, true, TURRET_PITCH); }
