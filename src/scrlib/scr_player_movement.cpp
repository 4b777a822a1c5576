// The player methods of movement, stance and input: what the player's last user command presses,
// per-player gravity, jump height and speed, velocity, a forced stance, the ground reference, the
// spectated client and an immediate spawn at a given place. Main thread only.
#include <cstdio>
#include <cstring>

#include "bg/bg_pmove.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "scrlib/scrlib_local.h"
#include "server/server_local.h"

namespace {

// Inclusive limits for the gravity, jump height and move speed setters. Zero is rejected as well
// as negative numbers, so 1 is the lowest accepted value.
constexpr int SETTER_MIN = 1;
constexpr int SETTER_MAX = 50000;
// Highest index accepted for an entity argument, compared inclusively, so 0 and 1023 both pass.
constexpr int ENTITY_NUMBER_MAX = 1023;
// Single-bit masks for the buttons word of a user command. Several bits can be set at once, so
// they are tested with & and never compared for equality.
constexpr int BUTTON_RELOAD = 0x10;
constexpr int BUTTON_PRONE = 0x100;
constexpr int BUTTON_CROUCH = 0x200;
constexpr int BUTTON_ADS = 0x800;
constexpr int BUTTON_HOLD_BREATH = 0x2000;
constexpr int BUTTON_AIM = 0x80000;

// The button queries: no argument, a client slot, one boolean from its last command.
const UserCmd *PlayerCmd_LastCommand(scr_entref_t entref, const char *usage) {
  // The count is tested before the client lookup, so a call with any argument gets the usage text
  // even on an entity that is not a client.
  if (Scr_GetNumParam()) Scr_Error(usage);
  const client_s *cl = VM_GetClientForEntRef(entref);
  if (!cl) Scr_ObjectError("not a client\n");
  // The pointer leads into the client slot itself and is not a copy. Callers read one field at
  // once and do not keep it.
  return &cl->lastUserCmd;
}

// Reads argument 0 as an integer and holds it to the shared limits. The calling setter checks the
// argument count first and passes its own range text.
int PlayerCmd_RangeArg(const char *rangeError) {
  const int value = Scr_GetInt(0);
  if (value < SETTER_MIN || value > SETTER_MAX) Scr_Error(rangeError);
  return value;
}

}  // namespace

// forwardmove is signed: above zero means forward, below zero means back. Zero makes both this
// query and the back query false, and they can never both be true for one command.
void PlayerCmd_ForwardButtonPressed(scr_entref_t entref) {
  Scr_AddBool(PlayerCmd_LastCommand(entref, "Usage: <client> ForwardButtonPressed()\n")->forwardmove > 0);
}
void PlayerCmd_BackButtonPressed(scr_entref_t entref) {
  Scr_AddBool(PlayerCmd_LastCommand(entref, "Usage: <client> BackButtonPressed()\n")->forwardmove < 0);
}
// Sideways movement uses the same sign rule on rightmove: negative is left, positive is right.
void PlayerCmd_MoveLeftButtonPressed(scr_entref_t entref) {
  Scr_AddBool(PlayerCmd_LastCommand(entref, "Usage: <client> MoveLeftButtonPressed()\n")->rightmove < 0);
}
void PlayerCmd_MoveRightButtonPressed(scr_entref_t entref) {
  Scr_AddBool(PlayerCmd_LastCommand(entref, "Usage: <client> MoveRightButtonPressed()\n")->rightmove > 0);
}
// The masked value is compared with zero so that the script gets a plain boolean and not the bit's
// numeric value.
void PlayerCmd_SprintButtonPressed(scr_entref_t entref) {
  Scr_AddBool((PlayerCmd_LastCommand(entref, "Usage: <client> SprintButtonPressed()\n")->buttons & BUTTON_SPRINT) != 0);
}
void PlayerCmd_ReloadButtonPressed(scr_entref_t entref) {
  Scr_AddBool((PlayerCmd_LastCommand(entref, "Usage: <client> ReloadButtonPressed()\n")->buttons & BUTTON_RELOAD) != 0);
}
void PlayerCmd_LeanLeftButtonPressed(scr_entref_t entref) {
  Scr_AddBool(
      (PlayerCmd_LastCommand(entref, "Usage: <client> LeanLeftButtonPressed()\n")->buttons & BUTTON_LEAN_LEFT) != 0);
}
void PlayerCmd_LeanRightButtonPressed(scr_entref_t entref) {
  Scr_AddBool(
      (PlayerCmd_LastCommand(entref, "Usage: <client> LeanRightButtonPressed()\n")->buttons & BUTTON_LEAN_RIGHT) != 0);
}
// Reads the prone bit of the last command, not the stance held in the player state, so it tells
// what the client asked for. IsCrouching and IsStanding work from the same word.
void PlayerCmd_IsProning(scr_entref_t entref) {
  Scr_AddBool((PlayerCmd_LastCommand(entref, "Usage: <client> IsProning()\n")->buttons & BUTTON_PRONE) != 0);
}
void PlayerCmd_IsCrouching(scr_entref_t entref) {
  Scr_AddBool((PlayerCmd_LastCommand(entref, "Usage: <client> IsCrouching()\n")->buttons & BUTTON_CROUCH) != 0);
}
void PlayerCmd_IsStanding(scr_entref_t entref) {
  const int buttons = PlayerCmd_LastCommand(entref, "Usage: <client> IsStanding()\n")->buttons;
  // Standing has no bit of its own; it is the absence of both others. With the combined mask
  // 0x300, buttons of 0x10 give true while 0x200 or 0x110 give false.
  Scr_AddBool(!(buttons & (BUTTON_PRONE | BUTTON_CROUCH)));
}
void PlayerCmd_JumpButtonPressed(scr_entref_t entref) {
  Scr_AddBool((PlayerCmd_LastCommand(entref, "Usage: <client> JumpButtonPressed()\n")->buttons & BUTTON_JUMP) != 0);
}
// Tests bit 0x800, whereas AimButtonPressed tests 0x80000. The two are separate bits, so their
// answers can differ for the same command.
void PlayerCmd_IsInADS(scr_entref_t entref) {
  Scr_AddBool((PlayerCmd_LastCommand(entref, "Usage: <client> IsInADS()\n")->buttons & BUTTON_ADS) != 0);
}
void PlayerCmd_HoldBreathButtonPressed(scr_entref_t entref) {
  Scr_AddBool(
      (PlayerCmd_LastCommand(entref, "Usage: <client> HoldBreathButtonPressed()\n")->buttons & BUTTON_HOLD_BREATH) != 0);
}
void PlayerCmd_AimButtonPressed(scr_entref_t entref) {
  Scr_AddBool((PlayerCmd_LastCommand(entref, "Usage: <client> AimButtonPressed()\n")->buttons & BUTTON_AIM) != 0);
}

// Sets the gravity of one player in two places: the player state on the server and, by a server
// command, that player's client. Both must get the same number or the two sides would work with
// different gravity.
void PlayerCmd_SetGravity(scr_entref_t entref) {
  gentity_s *ent = PlayerCmd_CheckPlayerArgs(entref, 1, "Usage: self setgravity( <integer> )\n");
  if (!ent) return;
  const int gravity = PlayerCmd_RangeArg("setgravity range is between 1 and 50000\n");
  ent->client->ps.gravity = gravity;
  // The entity number doubles as the index of the client slot, which holds only because the player
  // check above has passed.
  SV_SendServerCommandNoLoss(&svs.clients[entref.entnum], "v g_gravity \"%d\"", gravity);
}

// Works like setgravity, but the height is kept in the game client record and not in the player
// state. The command to the client carries the same number.
void PlayerCmd_SetJumpHeight(scr_entref_t entref) {
  gentity_s *ent = PlayerCmd_CheckPlayerArgs(entref, 1, "Usage: self setjumpheight( <integer> )\n");
  if (!ent) return;
  const int height = PlayerCmd_RangeArg("setjumpheight range is between 1 and 50000\n");
  ent->client->jumpHeight = height;
  SV_GameSendServerCommand(entref.entnum, 1, va("v jump_height \"%d\"", height));
}

void PlayerCmd_SetMoveSpeed(scr_entref_t entref) {
  gentity_s *ent = PlayerCmd_CheckPlayerArgs(entref, 1, "Usage: self setmovespeed( <integer> )\n");
  if (!ent) return;
  const int speed = PlayerCmd_RangeArg("setmovespeed range is between 0 and 50000\n");
  // The speed is stored as a factor of the g_speed value at this moment: with g_speed 190, an
  // argument of 95 gives 0.5. Both sides are cast first because integer division would turn 95 /
  // 190 into 0. A later change of g_speed does not recompute the factor.
  ent->client->session.moveSpeedScaleMultiplier =
      static_cast<float>(speed) / static_cast<float>(g_speed->current.integer);
  // Printed on each accepted call, after the multiplier has been stored, so the call still takes
  // effect.
  Com_PrintWarning(CON_CHANNEL_SCRIPT_WARNING,
                   "PlayerCmd_SetMoveSpeed() is deprecated! Please use setmovespeedscale(speed / 190)\n");
}

void PlayerCmd_SetGroundReferenceEnt(scr_entref_t entref) {
  gentity_s *ent = PlayerCmd_CheckPlayerArgs(entref, 1, "Usage: self SetGroundReferenceEnt( <entity id> )\n");
  if (!ent) return;
  const int number = Scr_GetInt(0);
  // The range test has to come before the next step, which uses the number as an index into
  // g_entities.
  if (number < 0 || number > ENTITY_NUMBER_MAX) Scr_Error("SetGroundReferenceEnt must be in range 0-1023\n");
  // An entity with a client record is a player and is refused, which includes the calling player
  // itself.
  if (g_entities[number].client) {
    char text[64];
    snprintf(text, sizeof(text), "player entity %i can not be a ground reference entity", number);
    Scr_ObjectError(text);
  }
  // Only the number is stored, not a pointer.
  ent->s.groundEntityNum = number;
}

void PlayerCmd_SetVelocity(scr_entref_t entref) {
  gclient_s *client = VM_GetGClientForEntRef(entref);
  if (!client) Scr_ObjectError("Not a client");
  if (Scr_GetNumParam() != 1) Scr_Error("usage: <player> setVelocity(<vec origin>);");
  // The vector is written straight into the player state, so it replaces the current velocity and
  // is not added to it. The client and the argument count are checked first, because nothing can
  // be undone after this write.
  Scr_GetVector(0, client->ps.velocity);
}

// Turns a stance name into a forced-stance event for the player. The stance itself is not changed
// here.
void PlayerCmd_SetStance(scr_entref_t entref) {
  if (Scr_GetNumParam() != 1) Scr_Error("usage: <client> setStance(<string stance>);");
  gclient_s *client = VM_GetGClientForEntityNumber(entref);
  if (!client) Scr_ObjectError("entity is not a client");
  const char *stance = SL_ConvertToString(Scr_GetConstString(0));
  int event;
  // The comparison respects letter case: "crouch" is accepted, "Crouch" ends in the parameter
  // error.
  if (!strcmp(stance, "stand")) {
    event = EV_STANCE_FORCE_STAND;
  } else if (!strcmp(stance, "crouch")) {
    event = EV_STANCE_FORCE_CROUCH;
  } else if (!strcmp(stance, "prone")) {
    event = EV_STANCE_FORCE_PRONE;
  } else {
    Scr_ParamError(0, "stance must be one of {stand, crouch, prone}");
    // Leaves before the event is queued, since no branch has given it a value for an unknown name.
    return;
  }
  // The event goes into the player state with parameter 0, and the code that handles player events
  // carries out the change.
  BG_AddPredictableEventToPlayerstate(event, 0, &client->ps);
}

// Respawns the player within the call itself: argument 0 is the origin and argument 1 the view
// angles. Both are read before ClientSpawn, so it starts with complete values.
void PlayerCmd_spawn(scr_entref_t entref) {
  gentity_s *ent = PlayerCmd_CheckPlayer(entref);
  if (!ent) return;
  float origin[3];
  float angles[3];
  Scr_GetVector(0, origin);
  Scr_GetVector(1, angles);
  ClientSpawn(ent, origin, angles);
}

void PlayerCmd_GetSpectatorClient(scr_entref_t entref) {
  gentity_s *ent = PlayerCmd_CheckPlayerArgs(entref, 0, "Usage: self getSpectatorClient()\n");
  if (!ent) return;
  const int watched = ent->client->spectatorClient;
  // A negative number means no client is being watched and gives undefined. Zero is a valid
  // client, so the test must not be widened to include it.
  if (watched < 0) {
    Scr_AddUndefined();
    return;
  }
  // A client's number is also the index of its entity, so no further lookup is needed.
  Scr_AddEntity(&g_entities[watched]);
}
