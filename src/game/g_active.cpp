// A client's think: each user command clamped in time and run through movement and the weapon
// code, the events it raised turned into game actions (shots, grenades, melee, falling damage,
// script notifies), touches, the inactivity timer and the per-frame runner of client entities.
// The end of frame, the spectators and the entity state others see live in g_client_end_frame.cpp.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapondef.h"
#include "collision/collision.h"
#include "core/ar_math.h"
#include "core/arshared.h"
#include "core/common.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_conststrings.h"
#include "script/scr_vm.h"
#include "server/server.h"

namespace {

constexpr int COMMAND_AHEAD_MSEC = 200;     // a command's time is at most this far ahead of the level
constexpr int COMMAND_BEHIND_MSEC = 1000;   // and at most this far behind it
// A command stands for at most 200 ms of view and sway motion, even when the client was silent for
// longer.
constexpr int COMMAND_MAX_MSEC = 200;
constexpr int BUTTON_USE = 0x8;
constexpr int BUTTON_USE_ALT = 0x20;
constexpr int BUTTON_LOCATION_CONFIRM = 0x10000;
constexpr int BUTTON_LOCATION_CANCEL = 0x20000;
// Every other button is stripped from the client's button fields while a map location is being
// chosen.
constexpr int BUTTONS_KEPT_CHOOSING_LOCATION = 0x1300;
constexpr int BUTTONS_ACTIVE = BUTTON_ATTACK | BUTTON_JUMP;  // count as activity with movement
constexpr int INACTIVITY_OFF_MSEC = 60000;
constexpr int INACTIVITY_WARNING_MSEC = 10000;
constexpr int MASK_MANTLE_BLOCK = 0x10000;
constexpr int MANTLE_BLOCK_SVFLAGS = 0x21;
constexpr int ENTITY_HANDLER_FREE_ON_THINK = 21;
// Has to stay a power of two: the slot of an event is taken with a mask of this value less one.
constexpr int EVENT_RING_SLOTS = 4;
constexpr int EVENT_SEQUENCE_MODULO = 256;
// The old sequence counts as wrapped once it is more than this far above the new one.
constexpr int EVENT_WRAP_SLACK = 64;
constexpr int FL_GODMODE = 0x1;
constexpr int FL_DEMI_GODMODE = 0x2;
constexpr int OFFHAND_CLASS_FRAG = 1;
constexpr int WEAPON_TYPE_BULLET = 0;
constexpr int WEAPON_TYPE_GRENADE = 1;
constexpr int WEAPON_TYPE_PROJECTILE = 2;
constexpr int WEAPON_CLASS_GRENADE = 5;
constexpr int SUICIDE_DAMAGE = 100000;
constexpr int MOD_GRENADE = 3;
constexpr int MOD_FALLING = 11;
constexpr int MOD_SUICIDE = 12;

enum {
  EV_FIRE_WEAPON_MG42 = 38,
  EV_LANDING_PAIN_LAST = 134,
};

bool G_IsClientSlot(int clientNum) { return clientNum >= 0 && clientNum < GAME_MAX_CLIENTS; }

// The definition of a weapon an event names, null for a number no weapon has.
const WeaponDef *G_EventWeaponDef(int weapon) {
  // Both limits matter, the number of loaded weapons and the size of the per-weapon arrays.
  // Callers must be ready for null.
  if (weapon < 0 || weapon >= BG_GetNumWeapons() || weapon >= MAX_WEAPONS) return nullptr;
  return BG_GetWeaponDef(static_cast<unsigned int>(weapon));
}

// The time a shot is judged at: the shooter's acknowledged time under anti-lag.
int G_ShotTime(const gclient_s *client) { return g_antilag->current.enabled ? client->lastServerTime : level.time; }

// The aim of shots: the shot view's pitch and yaw with the view's roll, from the eye.
void G_SetShotAim(gentity_s *ent, weaponParms *wp) {
  // G_CalculateShotView must have run for this client first: it is what fills shotViewAngles, and
  // it stores pitch and yaw only.
  const gclient_s *client = ent->client;
  const float angles[3] = {client->shotViewAngles[0], client->shotViewAngles[1], client->ps.viewangles[ROLL]};
  AngleVectors(angles, wp->forward, wp->right, wp->up);
  G_GetPlayerViewOrigin(&client->ps, wp->muzzlePoint);
}

bool G_OnTurret(const playerState_s *ps) { return (ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE)) != 0; }

// Script notifies reach the player only while the script system runs.
void G_NotifyPlayer(gentity_s *ent, unsigned short notify) {
  if (Scr_IsSystemActive()) Scr_Notify(ent, notify, 0);
}

void G_NotifyWeaponName(gentity_s *ent, int weapon, unsigned short notify) {
  if (!Scr_IsSystemActive()) return;
  const WeaponDef *weapDef = G_EventWeaponDef(weapon);
  // A number no weapon has still pushes a string, because the notify below announces one parameter
  // and the script stack has to match.
  Scr_AddString(weapDef ? weapDef->internalName : "");
  Scr_Notify(ent, notify, 1);
}

// Hands a live frag grenade to the player who is looking at it. The grenade is the entity of the
// cursor hint, and the event's weapon, the grenade's weapon and the time left must all qualify
// before anything in the player state changes.
void G_ThrowBackGrenade(gentity_s *ent, int weapon) {
  playerState_s *ps = &ent->client->ps;
  const int grenadeNum = ps->cursorHintEntIndex;
  if (grenadeNum <= 0 || grenadeNum >= MAX_GENTITIES_GAME) return;
  const WeaponDef *held = G_EventWeaponDef(weapon);
  if (!held || held->offhandClass != OFFHAND_CLASS_FRAG) return;
  gentity_s *grenade = &g_entities[grenadeNum];
  if (!grenade->r.slotInUse || grenade->s.eType != ET_MISSILE) return;
  // The entity's index can hold more than the weapon number, which is its remainder by
  // MAX_WEAPONS.
  const WeaponDef *thrown = G_EventWeaponDef(grenade->s.index % MAX_WEAPONS);
  if (!thrown || thrown->offhandClass != OFFHAND_CLASS_FRAG || !ps->throwBackGrenadeTimeLeft) return;
  void (*touch)(gentity_s *, gentity_s *, int) = entityHandlers[grenade->handler].touch;
  if (!touch) return;
  // The first thrower is kept so that G_OwnGrenadeDeath can credit him if the grenade goes off in
  // the hand. A grenade without a parent is put down to the world.
  ps->throwBackGrenadeOwner = grenade->parent.isDefined() ? grenade->parent.entnum() : ENTITYNUM_WORLD_GAME;
  // The fuse goes on from what was left of it instead of starting anew.
  ps->grenadeTimeLeft = ps->throwBackGrenadeTimeLeft;
  // The grenade's own touch handler does the pickup. Its last argument is 0 here, while ordinary
  // contact in ClientImpacts and G_TouchTriggers passes 1.
  touch(grenade, ent, 0);
}

// Kills the player whose grenade went off in his hand. Health and its copy in the player stats are
// zeroed here because player_die is called directly, without going through G_Damage. Either god
// mode flag prevents the death.
void G_OwnGrenadeDeath(gentity_s *ent, int weapon) {
  if (!ent->client || (ent->flags & (FL_GODMODE | FL_DEMI_GODMODE))) return;
  playerState_s *ps = &ent->client->ps;
  ent->health = 0;
  ps->playerStats[0] = 0;
  gentity_s *killer = ent;
  int mod = MOD_SUICIDE;
  // With no earlier thrower on record the death is a suicide. Otherwise the entity that first
  // threw the grenade gets the kill, as a grenade kill.
  if (ps->throwBackGrenadeOwner != ENTITYNUM_NONE_GAME && ps->throwBackGrenadeOwner >= 0 &&
      ps->throwBackGrenadeOwner < MAX_GENTITIES_GAME) {
    killer = &g_entities[ps->throwBackGrenadeOwner];
    mod = MOD_GRENADE;
  }
  player_die(ent, killer, killer, SUICIDE_DAMAGE, mod, weapon, nullptr, 0, 0);
}

void G_FallingDamage(gentity_s *ent, int eventParm) {
  constexpr int HARD_LANDING = 99;
  constexpr float HARD_LANDING_SCALE = 1.1f;
  if (ent->s.eType != ET_PLAYER) return;
  // The event parameter is a percentage of player stat 2, and above 99 it becomes a fixed 110
  // percent. With that stat at 100, a parameter of 50 takes 50 health, and 100 or 120 both take
  // 110.
  const float scale = eventParm > HARD_LANDING ? HARD_LANDING_SCALE : static_cast<float>(eventParm) * 0.01f;
  if (scale == 0.0f) return;
  const int damage = static_cast<int>(scale * static_cast<float>(ent->client->ps.playerStats[2]));
  G_Damage(ent, nullptr, nullptr, nullptr, nullptr, damage, 0, MOD_FALLING, -1, 0, 0, 0, 0);
}

// Turns the confirm or cancel button into a script notify while the player picks a point on the
// map. Confirm wins when both are newly pressed. The buttons are masked at the end even when
// scripts are not running, so the choice can't leak into other actions.
void G_ChooseLocation(gentity_s *ent, const UserCmd *cmd) {
  gclient_s *client = ent->client;
  if (!Scr_IsSystemActive()) {
  } else if (client->newButtons & BUTTON_LOCATION_CONFIRM) {
    // The command carries each coordinate as a signed byte. Adding 128 and dividing by 255 maps
    // -128 to 0, the upper left edge, and 127 to 1, the far edge; a byte of 0 gives 128/255, about
    // 0.502.
    const float bx = static_cast<float>(static_cast<signed char>(cmd->selectedLocation[0]));
    const float by = static_cast<float>(static_cast<signed char>(cmd->selectedLocation[1]));
    const float fx = (bx + 128.0f) / 255.0f * level.compassMapWorldSize[0];
    const float fy = (by + 128.0f) / 255.0f * level.compassMapWorldSize[1];
    // Turns map offsets into world axes by the north direction. With the upper left corner at
    // (-1000, 1000), fx 200 and fy 300, north (0, 1) gives (-800, 700) and north (1, 0) gives
    // (-1300, 800). The height is left at 0.
    const float c = level.northDirection[0];
    const float s = level.northDirection[1];
    const float point[3] = {fx * s + level.compassMapUpperLeft[0] - fy * c,
                            level.compassMapUpperLeft[1] - fx * c - fy * s, 0.0f};
    Scr_AddVector(point);
    Scr_Notify(ent, scr_const.confirm_location, 1);
  } else if (client->newButtons & BUTTON_LOCATION_CANCEL) {
    G_NotifyPlayer(ent, scr_const.cancel_location);
  }
  // Only the client's fields are masked. The command itself is unchanged, so the movement code
  // still receives its full buttons.
  client->buttons &= BUTTONS_KEPT_CHOOSING_LOCATION;
  client->buttonsThisFrame &= BUTTONS_KEPT_CHOOSING_LOCATION;
  client->newButtons &= BUTTONS_KEPT_CHOOSING_LOCATION;
}

// The view and weapon angle offsets of this command; shots take the view with them.
void G_CalculateShotView(gentity_s *ent, int msec) {
  gclient_s *client = ent->client;
  playerState_s *ps = &client->ps;
  const float speed = BG_GetSpeed(ps, level.time);
  const float seconds = static_cast<float>(msec) * 0.001f;
  // Refreshed on each command ahead of Pmove, so a change of the g_speed setting applies from the
  // next command.
  ps->speed = g_speed->current.integer;
  // The idle time is passed by address, here and to the weapon angles below, so both calls work on
  // the client's own value.
  ViewAngleParms viewParms = {ps,    client->damageKickTime, level.time, client->damageKickPitch, client->damageKickRoll,
                              speed, seconds,                client->weaponIdleScale, &client->weaponIdleTime};
  float offsets[3];
  BG_CalculateViewAngles(&viewParms, offsets);
  float view[3];
  Vec3Add(ps->viewangles, offsets, view);
  // The flag goes once the shock has run out: a shock begun at 1000 for 500 ms is cleared by the
  // first command at level time 1500 or later.
  if (ps->shellshockTime + ps->shellshockDuration - level.time <= 0) ps->pm_flags &= ~PMF_SHELLSHOCKED;
  BG_CalculateWeaponPosition_Sway(ps, client->swayViewAngles, client->swayOffset, client->swayAngles, 1.0f, msec);
  WeaponAngleParms weaponParms{};
  weaponParms.ps = ps;
  weaponParms.bobSpeed = speed;
  weaponParms.frameSeconds = seconds;
  // The offset, idle scale and recoil go in as copies and are written back after the call. A field
  // left out of either step would lose its motion from one command to the next.
  Vec3Copy(client->weaponAngleOffset, weaponParms.angleOffset);
  weaponParms.idleScale = client->weaponIdleScale;
  weaponParms.time = level.time;
  weaponParms.damageKickTime = client->damageKickTime;
  weaponParms.damageKickPitch = client->damageKickPitch;
  weaponParms.damageKickRoll = client->damageKickRoll;
  Vec3Copy(client->recoilAngles, weaponParms.recoilAngles);
  Vec3Copy(client->recoilSpeed, weaponParms.recoilSpeed);
  Vec3Copy(client->swayAngles, weaponParms.swayAngles);
  weaponParms.idleTime = &client->weaponIdleTime;
  float weaponAngles[3];
  BG_CalculateWeaponAngles(&weaponParms, weaponAngles);
  const WeaponDef *weapDef = G_EventWeaponDef(ps->weapon);
  // Through iron sights the shot follows the weapon, so that it lands where the sights point. From
  // the hip, or with a scope overlay, it follows the view with its offsets only.
  if (weapDef && BG_IsAimDownSightWeapon(ps->weapon) && ps->fWeaponPosFrac != 0.0f && !weapDef->adsOverlayReticle) {
    vec3_t weaponAxis[3];
    vec3_t viewAxis[3];
    vec3_t shotAxis[3];
    AnglesToAxis(weaponAngles, weaponAxis);
    AnglesToAxis(view, viewAxis);
    // The weapon's angles are relative to the view, so its axes are multiplied by the view's to
    // bring them into the world. Adding the angles would go wrong as soon as roll or steep pitch
    // is involved.
    MatrixMultiply(weaponAxis, viewAxis, shotAxis);
    AxisToAngles(shotAxis, view);
  }
  Vec3Copy(weaponParms.angleOffset, client->weaponAngleOffset);
  client->weaponIdleScale = weaponParms.idleScale;
  Vec3Copy(weaponParms.recoilAngles, client->recoilAngles);
  Vec3Copy(weaponParms.recoilSpeed, client->recoilSpeed);
  // Roll is dropped here; G_SetShotAim takes it from the player's view angles.
  client->shotViewAngles[0] = view[PITCH];
  client->shotViewAngles[1] = view[YAW];
}

// The entity that keeps others out of a mantle's end until the player has climbed there.
void G_SpawnMantleBlock(gentity_s *ent, const pmove_t *pm) {
  gentity_s *block = G_Spawn();
  gentity_s *player = &g_entities[ent->client->ps.clientNum];
  // The player owns the block, which marks it as his own rather than as something in the way of
  // his climb.
  block->parent.setEnt(player);
  block->r.ownerNum.setEnt(player);
  block->r.contents = MASK_MANTLE_BLOCK;
  block->hitMask = MASK_MANTLE_BLOCK;
  block->r.svFlags = MANTLE_BLOCK_SVFLAGS;
  block->s.eType = ET_INVISIBLE;
  G_EntityPassRecheck(block);
  block->handler = ENTITY_HANDLER_FREE_ON_THINK;
  // The caller stores the box Pmove ended with only after this call, so the block gets the box the
  // player had before the move.
  Vec3Copy(ent->r.mins, block->r.mins);
  Vec3Copy(ent->r.maxs, block->r.maxs);
  G_SetOrigin(block, pm->mantleEndOrigin);
  SV_LinkEntity(block);
  // The handler frees the block at its think time, after the climb and a margin: at level time
  // 10000, with a buffer of 500 and a mantle of 800 ms, that is 11300.
  block->thinkTime = level.time + g_mantleBlockTimeBuffer->current.integer + pm->mantleLength;
}

}  // namespace

// Records the time that G_ShotTime judges shots at under anti-lag. It is held to at most one
// second behind the level: at level time 5000, a command time of 3500 counts as 4000.
void G_SetLastServerTime(int clientNum, int commandTime) {
  if (!G_IsClientSlot(clientNum)) return;
  gclient_s *client = &g_clients[clientNum];
  // The difference is taken in 64 bits, since an extreme command time would overflow an int.
  int64_t t = commandTime;
  if (static_cast<int64_t>(level.time) - t > COMMAND_BEHIND_MSEC) t = static_cast<int64_t>(level.time) - COMMAND_BEHIND_MSEC;
  // Time normally doesn't go back, but a value at or past the level time is taken even if it is
  // lower than the stored one. At level time 5000 with 5200 stored, 5100 is accepted and 4900 is
  // not.
  if (t >= client->lastServerTime || t >= level.time) client->lastServerTime = static_cast<int>(t);
}

// Takes in a new user command. The command is stored in either mode, but with synchronous clients
// it is G_RunClient that runs it, once per server frame.
void ClientThink(int clientNum) {
  if (!G_IsClientSlot(clientNum)) return;
  gentity_s *ent = &g_entities[clientNum];
  if (!ent->r.slotInUse || !ent->client) return;
  gclient_s *client = ent->client;
  bgs = &level_bgs;
  // The old command must be saved before the fetch overwrites it; Pmove gets it as previousCmd.
  client->session.previousCmd = client->session.cmd;
  SV_GetUsercmd(clientNum, &client->session.cmd);
  client->lastCommandTime = level.time;
  if (!g_synchronousClients->current.enabled) ClientThink_real(ent, &client->session.cmd);
}

// Runs one command. The order matters: buttons and shot view are settled before Pmove, the entity
// is brought up to date before the events it raised are handled, and touches come last, when the
// entity is linked at its new place.
void ClientThink_real(gentity_s *ent, UserCmd *cmd) {
  gclient_s *client = ent->client;
  if (client->session.connected != CON_CONNECTED) return;
  playerState_s *ps = &client->ps;
  const int64_t now = level.time;
  // The clamp is written into the command, so Pmove sees it too. At level time 5000 the accepted
  // range is 4000 to 5200.
  if (cmd->serverTime > now + COMMAND_AHEAD_MSEC) cmd->serverTime = static_cast<int>(now + COMMAND_AHEAD_MSEC);
  if (cmd->serverTime < now - COMMAND_BEHIND_MSEC) cmd->serverTime = static_cast<int>(now - COMMAND_BEHIND_MSEC);
  int64_t msec = static_cast<int64_t>(cmd->serverTime) - ps->commandTime;
  // A command no newer than the last one run is dropped. A player state that carries another
  // client's number is let through, because its command time is not this client's.
  if (msec <= 0 && ps->clientNum == ent->s.number) return;
  if (msec > COMMAND_MAX_MSEC) msec = COMMAND_MAX_MSEC;

  // During intermission no movement or weapon code runs; button presses are still gathered.
  if (client->session.sessionState == SESS_STATE_INTERMISSION) {
    client->previousButtons = client->buttons;
    client->buttons = client->session.cmd.buttons;
    client->newButtons |= client->buttons & ~client->previousButtons;
    return;
  }
  if (client->session.sessionState == SESS_STATE_SPECTATOR) {
    SpectatorThink(ent, cmd);
    return;
  }
  // Comes after the intermission and spectator returns, so neither state is timed for inactivity.
  // Zero means the client has just been dropped and must not be processed further.
  if (!ClientInactivityTimer(client)) return;

  client->previousButtons = client->buttons;
  // Until useButtonDone is set, a held use button counts as newly pressed in each command. With
  // 0x8 held, the previous buttons lose that bit and buttonsThisFrame gets it again. Releasing
  // both use buttons resets useButtonDone below.
  if (!client->useButtonDone) client->previousButtons &= ~(BUTTON_USE | BUTTON_USE_ALT);
  client->buttons = client->session.cmd.buttons;
  if (!(client->buttons & (BUTTON_USE | BUTTON_USE_ALT))) client->useButtonDone = 0;
  client->buttonsThisFrame = client->buttons & ~client->previousButtons;
  // Presses add up here over several commands, whereas buttonsThisFrame holds those of this
  // command alone.
  client->newButtons |= client->buttonsThisFrame;
  if (ps->locationSelectionInfo) G_ChooseLocation(ent, cmd);

  const int oldEventSequence = ps->eventSequence;
  pmove_t pm;
  // The results read after Pmove, such as mantleBegan and the touch count, have to start at zero.
  memset(&pm, 0, sizeof(pm));
  pm.ps = ps;
  pm.cmd = *cmd;
  pm.previousCmd = client->session.previousCmd;
  pm.traceMask = ps->pm_type < PM_DEAD ? MASK_PLAYER_LIVING : MASK_PLAYER_DEAD;
  pm.handlerIndex = PMOVE_HANDLER_SERVER;
  // The body as it stands; the stance code sets the box of the stance it ends in.
  Vec3Copy(ent->r.mins, pm.mins);
  Vec3Copy(ent->r.maxs, pm.maxs);
  Vec3Copy(ps->origin, client->previousOrigin);
  // Works on the player state as the previous command left it. Shots among the events handled
  // below take their aim from the result.
  G_CalculateShotView(ent, static_cast<int>(msec));

  Pmove(&pm);

  if (pm.mantleBegan) G_SpawnMantleBlock(ent, &pm);
  if (ps->eventSequence != oldEventSequence) {
    ent->lastEventTime = level.time;
    ent->r.lastEventTime = level.time;
  }
  // The event handlers read the entity, FireWeapon its weapon number for one, so the entity has to
  // match the moved player before they run.
  G_UpdateEntityStateFromPlayerState(ps, ent);
  Vec3Copy(ent->s.lerp.pos.trBase, ent->r.worldOrigin);
  Vec3Copy(pm.mins, ent->r.mins);
  Vec3Copy(pm.maxs, ent->r.maxs);

  // Only the last four events are still in the ring: going from 10 to 16, the loop starts at 12
  // and the two older ones are lost.
  int i = oldEventSequence > ps->eventSequence - EVENT_RING_SLOTS ? oldEventSequence : ps->eventSequence - EVENT_RING_SLOTS;
  // The sequence wraps at 256. From 254 to 2, i becomes -2 and the loop runs -2, -1, 0, 1; the
  // mask turns these into slots 2, 3, 0, 1, the ones 254, 255, 0 and 1 were written to.
  if (i > ps->eventSequence + EVENT_WRAP_SLACK) i -= EVENT_SEQUENCE_MODULO;
  for (; i < ps->eventSequence; ++i) {
    const int slot = i & (EVENT_RING_SLOTS - 1);
    HandleClientEvent(client, ent, ps->events[slot], ps->eventParms[slot]);
  }

  SV_LinkEntity(ent);
  // From here on the world origin is the player state's exact origin, in place of the entity
  // state's trajectory base used above.
  Vec3Copy(ps->origin, ent->r.worldOrigin);
  ent->r.worldAngles[0] = 0.0f;
  ent->r.worldAngles[1] = ps->viewangles[YAW];
  ent->r.worldAngles[2] = 0.0f;
  ClientImpacts(ent, &pm);
  // Compared with the sequence from before the move, so events raised by the handlers or touches
  // count as well.
  if (ps->eventSequence != oldEventSequence) ent->lastEventTime = level.time;
  Player_UpdateActivate(ent);
}

namespace {

constexpr int PM_LAST_TOUCHING = 1;  // movement types 0 and 1 touch
constexpr float TOUCH_REACH = 20.0f;
constexpr int MASK_TOUCHABLE = 0x405C0008;
constexpr int TOUCH_LIST = 1024;
}  // namespace


// Touches what the player stands in, without his having bumped into it. A box grown by 20 units
// collects candidates cheaply, then each gets an exact test against the player's real box.
void G_TouchTriggers(gentity_s *ent) {
  gclient_s *client = ent->client;
  if (!client || client->ps.pm_type < 0 || client->ps.pm_type > PM_LAST_TOUCHING) return;
  float range[2][3];
  float mins[3];
  float maxs[3];
  for (int i = 0; i < 3; ++i) {
    range[0][i] = ent->r.absmin[i] - TOUCH_REACH;
    range[1][i] = ent->r.absmax[i] + TOUCH_REACH;
    mins[i] = client->ps.origin[i] + ent->r.mins[i];
    maxs[i] = client->ps.origin[i] + ent->r.maxs[i];
  }
  ExpandBoundsToWidth(mins, maxs);
  // One list serves all calls, so a touch handler run from the loop below must not lead back into
  // this function.
  static int list[TOUCH_LIST];
  const int count = CM_AreaEntities(range[0], range[1], list, TOUCH_LIST, MASK_TOUCHABLE);
  const auto touch = [](const gentity_s *e) { return entityHandlers[e->handler].touch; };
  for (int i = 0; i < count; ++i) {
    gentity_s *hit = &g_entities[list[i]];
    // Whether the slot is in use is asked again for each entry, since a handler run earlier in the
    // loop may have freed it. An entity is skipped only if neither side has a touch handler.
    if (!hit->r.slotInUse || (!touch(hit) && !touch(ent))) continue;
    // Items have their own reach test; everything else has to meet the player's box.
    if (hit->s.eType == ET_ITEM ? !BG_PlayerTouchesItem(&client->ps, &hit->s, level.time)
                                : !SV_EntityContact(mins, maxs, hit)) {
      continue;
    }
    if (Scr_IsSystemActive()) {
      Scr_AddEntity(ent);
      Scr_Notify(hit, scr_const.touch, 1);
      Scr_AddEntity(hit);
      Scr_Notify(ent, scr_const.touch, 1);
    }
    // Only the other entity's handler is called here, while ClientImpacts calls both sides.
    if (touch(hit)) touch(hit)(hit, ent, 1);
  }
}

// Per-frame work of a client: runs the stored command in synchronous mode, then makes a player
// attached to another entity follow it.
void G_RunClient(gentity_s *ent) {
  gclient_s *client = ent->client;
  if (g_synchronousClients->current.enabled) {
    // The stored command is stamped with the level time, or a repeat of it would be dropped as
    // already run.
    client->session.cmd.serverTime = level.time;
    ClientThink_real(ent, &client->session.cmd);
  }
  if (client->noclip) return;
  playerState_s *ps = &client->ps;
  if (!ent->tagLink) {
    // Once the link is gone, the linked movement types go back to their free counterparts; other
    // types stay as they are.
    if (ps->pm_type == PM_NORMAL_LINKED) ps->pm_type = PM_NORMAL;
    if (ps->pm_type == PM_DEAD_LINKED) ps->pm_type = PM_DEAD;
    return;
  }
  // Set again each frame, so a player who dies while linked changes over to the dead type.
  ps->pm_type = client->session.sessionState == SESS_STATE_DEAD ? PM_DEAD_LINKED : PM_NORMAL_LINKED;
  G_SetFixedLink(ent, 2);
  G_SetOrigin(ent, ent->r.worldOrigin);
  G_SetAngle(ent, ent->r.worldAngles);
  // The link moves the entity anew each frame, so its trajectories must carry no motion of their
  // own.
  for (trajectory_t *tr : {&ent->s.lerp.pos, &ent->s.lerp.apos}) {
    tr->trType = 1;
    tr->trTime = 0;
    tr->trDuration = 0;
    for (float &d : tr->trDelta) d = 0.0f;
  }
  SV_LinkEntity(ent);
  // Keeps the player state with the link; the next command would otherwise start from the old
  // place.
  Vec3Copy(ent->r.worldOrigin, ps->origin);
}

void G_SetClientContents(gentity_s *ent) {
  const gclient_s *client = ent->client;
  if (client->noclip || client->ufo || client->session.sessionState == SESS_STATE_DEAD) {
    // Empty contents match no trace mask, so shots and movement pass through the body.
    ent->r.contents = 0;
  } else {
    ent->r.contents = CONTENTS_PLAYER_BODY;
  }
}

// Returns 0 only when it has just dropped the client. Moving, attacking or jumping restarts the
// timer; turning the view does not.
int ClientInactivityTimer(gclient_s *client) {
  const int seconds = g_inactivity->current.integer;
  if (!seconds) {
    // With the limit off, the drop time is kept a minute ahead, so switching the limit on doesn't
    // drop idle players at once.
    client->idleDropTime = level.time + INACTIVITY_OFF_MSEC;
    client->idleWarningSent = 0;
    return 1;
  }
  const UserCmd &cmd = client->session.cmd;
  if (cmd.forwardmove || cmd.rightmove || (cmd.buttons & BUTTONS_ACTIVE)) {
    client->idleDropTime = level.time + seconds * 1000;
    client->idleWarningSent = 0;
    return 1;
  }
  if (client->session.localClient) return 1;
  // The number comes from the position in the array, so the client must be an element of
  // g_clients.
  const int clientNum = static_cast<int>(client - g_clients);
  if (level.time > client->idleDropTime) {
    SV_GameDropClient(clientNum, "GAME_DROPPEDFORINACTIVITY");
    return 0;
  }
  // With a limit of 300 seconds and the last activity at 100000, the warning goes out after 390000
  // and the drop follows after 400000. The flag keeps it to one warning per idle spell.
  if (level.time > client->idleDropTime - INACTIVITY_WARNING_MSEC && !client->idleWarningSent) {
    client->idleWarningSent = 1;
    SV_GameSendServerCommand(clientNum, 1, va("%c \"GAME_INACTIVEDROPWARNING\"", 'c'));
  }
  return 1;
}

// Notifies and touches what Pmove bumped into. An entity can be listed more than once during a
// move, and only its first entry counts: 5, 7, 5 touches 5 and 7 once each.
void ClientImpacts(gentity_s *ent, pmove_t *pm) {
  for (int i = 0; i < pm->touchCount; ++i) {
    const int num = pm->touchEnts[i];
    bool seen = false;
    for (int j = 0; j < i && !seen; ++j) seen = pm->touchEnts[j] == num;
    if (seen || num < 0 || num >= MAX_GENTITIES_GAME) continue;
    gentity_s *other = &g_entities[num];
    if (Scr_IsSystemActive()) {
      Scr_AddEntity(other);
      Scr_Notify(ent, scr_const.touch, 1);
      Scr_AddEntity(ent);
      Scr_Notify(other, scr_const.touch, 1);
    }
    if (void (*touch)(gentity_s *, gentity_s *, int) = entityHandlers[other->handler].touch) touch(other, ent, 1);
    if (void (*touch)(gentity_s *, gentity_s *, int) = entityHandlers[ent->handler].touch) touch(ent, other, 1);
  }
}

void G_PlayerEvent(int clientNum, int event) {
  if (!G_IsClientSlot(clientNum)) return;
  if (event != EV_FIRE_WEAPON && event != EV_FIRE_WEAPON_LASTSHOT && event != EV_FIRE_WEAPON_MG42) return;
  gclient_s *client = &g_clients[clientNum];
  float kick[3];
  // Only the recoil speed is kept, and G_CalculateShotView works it into the weapon angles on the
  // next command. The kick is not used here.
  BG_WeaponFireRecoil(&client->ps, client->recoilSpeed, kick);
}

// The bone controllers of the player's body come with the body animation: until then the
// skeleton keeps the animation's pose.
void G_PlayerController(const gentity_s *, int *) {}

// Turns one event from the movement code into its game action. What eventParm means depends on the
// event: a weapon number for grenades, a damage percentage for landings. Events with no case here
// are ignored.
void HandleClientEvent(gclient_s *client, gentity_s *ent, int event, int eventParm) {
  switch (event) {
    case EV_RELOAD_START_NOTIFY:
      G_NotifyPlayer(ent, scr_const.reload_start);
      return;
    case EV_RELOAD_ADDAMMO:
      G_NotifyPlayer(ent, scr_const.reload);
      return;
    case EV_PULLBACK_WEAPON:
    case EV_PREP_OFFHAND:
      G_NotifyWeaponName(ent, eventParm, scr_const.grenade_pullback);
      return;
    case EV_FIRE_WEAPON:
    case EV_FIRE_WEAPON_LASTSHOT:
    case EV_FIRE_WEAPON_MG42:
      FireWeapon(ent, G_ShotTime(client));
      return;
    case EV_FIRE_MELEE:
      FireWeaponMelee(ent, G_ShotTime(client));
      return;
    case EV_USE_OFFHAND:
      G_UseOffHand(ent);
      return;
    case EV_SWITCH_OFFHAND:
      G_ThrowBackGrenade(ent, eventParm);
      return;
    case EV_GRENADE_SUICIDE:
      G_OwnGrenadeDeath(ent, eventParm);
      return;
    case EV_DETONATE:
      G_NotifyPlayer(ent, scr_const.detonate);
      return;
    default:
      // Landing pain is a range of event numbers, so it is tested here rather than listed as
      // cases.
      if (event >= EV_LANDING_PAIN_FIRST && event <= EV_LANDING_PAIN_LAST) G_FallingDamage(ent, eventParm);
      return;
  }
}

void FireWeapon(gentity_s *ent, int gameTime) {
  const playerState_s *ps = &ent->client->ps;
  // A player using a turret doesn't fire the weapon he carries.
  if (G_OnTurret(ps) && ent->active) return;
  // Sent before the weapon is looked up, so scripts hear of the shot even if no definition is
  // found.
  G_NotifyPlayer(ent, scr_const.weapon_fired);
  const int weapon = ent->s.weapon;
  weaponParms wp{};
  wp.weaponDef = G_EventWeaponDef(weapon);
  if (!wp.weaponDef) return;
  G_SetShotAim(ent, &wp);
  float minSpread;
  float maxSpread;
  BG_GetSpreadForWeapon(ps, wp.weaponDef, &minSpread, &maxSpread);
  const float f = ent->client->liveAimSpreadScale;
  // Fully aimed, the spread grows from adsSpread, otherwise from the stance's minimum, by the live
  // scale. With adsSpread 1, minimum 2, maximum 6 and a scale of 0.5 that is 3.5 aimed and 4
  // otherwise. A partly raised weapon still gets the second formula.
  const float spread = ps->fWeaponPosFrac == 1.0f ? wp.weaponDef->adsSpread + (maxSpread - wp.weaponDef->adsSpread) * f
                                                  : minSpread + (maxSpread - minSpread) * f;
  const int weaponModel = ps->weaponModels[weapon & (MAX_WEAPONS - 1)];
  switch (wp.weaponDef->weaponType) {
    case WEAPON_TYPE_BULLET:
      // Only bullets take the shot time; grenades and rockets start in the present.
      Bullet_Fire(ent, spread, &wp, ent, gameTime);
      return;
    case WEAPON_TYPE_GRENADE:
      Weapon_Throw_Grenade(ent, weapon, weaponModel, &wp);
      return;
    case WEAPON_TYPE_PROJECTILE:
      if (wp.weaponDef->weaponClass == WEAPON_CLASS_GRENADE) {
        Weapon_GrenadeLauncher_Fire(ent, weapon, weaponModel, &wp);
      } else {
        const float zero[3] = {0.0f, 0.0f, 0.0f};
        Weapon_RocketLauncher_Fire(ent, weapon, spread, &wp, zero, nullptr, zero);
      }
      return;
    default:
      Com_Error(ERR_DROP, "\x15Unknown weapon type %i for %s\n", wp.weaponDef->weaponType, wp.weaponDef->internalName);
  }
}

void G_UseOffHand(gentity_s *ent) {
  const playerState_s *ps = &ent->client->ps;
  weaponParms wp{};
  // The offhand weapon is thrown without becoming the current one, so its number comes from
  // offHandIndex and not from the entity's weapon.
  wp.weaponDef = G_EventWeaponDef(ps->offHandIndex);
  if (!wp.weaponDef) return;
  G_SetShotAim(ent, &wp);
  Weapon_Throw_Grenade(ent, ps->offHandIndex, ps->weaponModels[ps->offHandIndex & (MAX_WEAPONS - 1)], &wp);
}

void FireWeaponMelee(gentity_s *ent, int gameTime) {
  const playerState_s *ps = &ent->client->ps;
  if (G_OnTurret(ps) && ent->active) return;
  weaponParms wp{};
  wp.weaponDef = G_EventWeaponDef(ent->s.weapon);
  G_GetPlayerViewOrigin(ps, wp.muzzlePoint);
  // A swing follows the plain view direction, without the weapon sway and recoil that shots take
  // from the shot view.
  BG_GetPlayerViewDirection(ps, wp.forward, wp.right, wp.up);
  AntilagClientStore store;
  // The other players are moved to where they were at the swing's time, and the swing is judged
  // there. They must be put back before anything else runs.
  G_AntiLagRewindClientPos(gameTime, &store);
  Weapon_Melee_internal(ent, &wp, player_meleeRange->current.value, player_meleeWidth->current.value,
                        player_meleeHeight->current.value);
  // The store is not initialised here, so its flags are read only under anti-lag.
  if (!g_antilag->current.enabled) return;
  for (int i = 0; i < level.maxclients && i < GAME_MAX_CLIENTS; ++i) {
    if (!store.clientMoved[i]) continue;
    gentity_s *other = &g_entities[i];
    // Unlinked before the move and linked after it, so that the collision world finds the player
    // at his real place again.
    SV_UnlinkEntity(other);
    Vec3Copy(store.realClientPositions[i], other->r.worldOrigin);
    SV_LinkEntity(other);
  }
}
