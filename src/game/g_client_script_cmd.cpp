// The player methods that apply damage, kill, clone a player's body and give, take, switch, drop
// and count weapons and ammunition. Each first checks that it is called on a player.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapons.h"
#include "collision/collision.h"
#include "core/ar_math.h"
#include "core/arshared.h"
#include "core/common.h"
#include "game/g_client_script.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "models/xanim.h"
#include "script/scr_conststrings.h"
#include "script/scr_stringlist.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "server/server.h"

namespace {

// These are bits of the entity's flags: the first ends damage after the knockback, the second lets
// damage take health down to 1 at the lowest, the third stops the push alone.
constexpr int FL_GODMODE = 0x1;
constexpr int FL_DEMI_GODMODE = 0x2;
constexpr int FL_NO_KNOCKBACK = 0x8;
constexpr int DFLAGS_NO_KNOCKBACK = 0x4;
constexpr int EF_TURRET_OR_VEHICLE = 0x300;
constexpr int STAT_HEALTH = 0;
constexpr int MAX_DAMAGE = 0xffff;
constexpr int MAX_KNOCKBACK = 60;
constexpr int KNOCKBACK_TIME_MIN = 50;
constexpr int KNOCKBACK_TIME_MAX = 200;
// These means-of-death numbers are compared with what G_MeansOfDeathFromScriptParam returns, so
// they must stay in step with its numbering.
constexpr int MOD_PISTOL_BULLET_INDEX = 1;
constexpr int MOD_RIFLE_BULLET_INDEX = 2;
constexpr int MOD_HEAD_SHOT_INDEX = 8;
constexpr int MOD_SUICIDE_INDEX = 12;
constexpr int HITLOC_HEAD = 2;
constexpr int EV_BULLET_HIT = 41;
constexpr int EV_BULLET_HIT_CLIENT_SMALL = 42;
constexpr int EV_BULLET_HIT_CLIENT_LARGE = 43;
constexpr int SURF_TYPE_FLESH = 7;
constexpr int BLOOD_LETHAL_BIT = 0x2;
constexpr int PERK_PISTOL_DEATH = 7;
constexpr int LAST_STAND_GRACE_MSEC = 500;
constexpr int DEATH_HEALTH = -999;
constexpr int SUICIDE_DAMAGE = 100000;
constexpr int SESSION_PLAYING = 0;
// A clone: falling trajectory, the corpse's flags, its think handler and collision.
constexpr int TR_GRAVITY = 5;
// Both bits are added to the flags a clone takes over from its player.
constexpr int EF_CORPSE_BITS = 0x20000 | 0x80000;
constexpr int CLONE_SVFLAGS = 2;
constexpr int CLONE_HITMASK = 0x10001;
constexpr int CLONE_CONTENTS = 0x4004000;
constexpr int HANDLER_BODY_END = 13;
// This bound is exclusive: setspreadoverride accepts 1 to 63.
constexpr int SPREAD_OVERRIDE_MAX = 64;
constexpr int SPREAD_STATE_RESET = 1;
constexpr int SPREAD_STATE_SET = 2;
constexpr float AIM_SPREAD_FULL = 255.0f;
constexpr char CMD_WEAPON_GIVEN = 'J';

int WeaponCount() { return BG_GetNumWeapons(); }

// Index 0 stands for no weapon, and the range is checked before the bit is read, so a stray index
// never reaches the weapon bits.
bool HasWeapon(const playerState_s *ps, int weapon) {
  return weapon > 0 && weapon < WeaponCount() && BG_WeaponBitIsSet(ps->weapons, weapon);
}

// Callers take 0 as "no such weapon" and must test for it before they index any array by weapon.
int WeaponArg(unsigned int i) { return G_GetWeaponIndexForName(Scr_GetString(i)); }

// The entity argument, or the world when it is undefined or not an entity.
gentity_s *EntityOrWorld(unsigned int i) {
  // The type is tested first because only a pointer value has a pointer type, and class 0 is
  // required because other classes, such as HUD elements, do not number into g_entities.
  if (Scr_GetType(i) == VAR_POINTER && Scr_GetPointerType(i) == VAR_ENTITY && Scr_GetEntityRef(i).classnum == 0)
    return &g_entities[Scr_GetEntityRef(i).entnum];
  return &g_entities[ENTITYNUM_WORLD_GAME];
}

// An optional vector argument: true when given.
bool OptionalVector(unsigned int i, float *out) {
  // When it returns false, out is left as it was, so callers zero their vector beforehand.
  if (i >= Scr_GetNumParam() || Scr_GetType(i) == VAR_UNDEFINED) return false;
  Scr_GetVector(i, out);
  return true;
}

// Picks one of four flinch animations from the yaw of the damage direction relative to the view.
// With a view yaw of 90 and a direction yaw of 180 the difference is 90, which gives 2; a
// direction yaw of 0 gives -90, normalised to 270, which gives 3.
int FlinchForDirection(const playerState_s *ps, const float *dir) {
  const float viewYaw = AngleNormalize360(ps->viewangles[1]);
  // A view yaw that is no number (set so by a script) counts as 0.
  float a = vectoyaw(dir) - (std::isfinite(viewYaw) ? truncf(viewYaw) : 0.0f);
  a = AngleNormalize360(a);
  // The quarter around 0 wraps past 360, so it needs an "or"; after it, the upper bounds alone
  // tell the remaining quarters apart.
  if (a >= 315.0f || a < 45.0f) return 0;
  if (a < 135.0f) return 2;
  if (a < 225.0f) return 1;
  return 3;
}

// Turns damage into a velocity change, scaled by stance. A damage of 100 gives a knockback of 30
// standing, 15 ducked and 2 prone. The cast drops the fraction, so 40 points on a prone player
// give 0.8, which becomes 0 and no push.
void ApplyKnockback(gentity_s *ent, int damage, int dflags, const float *dir) {
  if ((ent->flags & FL_NO_KNOCKBACK) || (dflags & DFLAGS_NO_KNOCKBACK)) return;
  playerState_s *ps = &ent->client->ps;
  float scale = 0.3f;
  if (ps->pm_flags & PMF_PRONE) {
    scale = 0.02f;
  } else if (ps->pm_flags & PMF_DUCKED) {
    scale = 0.15f;
  }
  int knockback = static_cast<int>(static_cast<float>(damage) * scale);
  // Standing, the cap is reached at about 200 points of damage; more damage pushes no harder.
  if (knockback > MAX_KNOCKBACK) knockback = MAX_KNOCKBACK;
  if (knockback <= 0 || (ps->eFlags & EF_TURRET_OR_VEHICLE)) return;
  // The cvar scales the push: with g_knockback at 1000, a knockback of 30 adds 30 * 1000 / 250 =
  // 120 to the speed along dir.
  const float push = static_cast<float>(knockback) * g_knockback->current.value / 250.0f;
  for (int i = 0; i < 3; ++i) ps->velocity[i] += dir[i] * push;
  // A movement timer that is already running is kept, so a quick series of hits adds velocity but
  // does not extend the time.
  if (ps->pm_time) return;
  int t = knockback * 2;
  // A knockback of 10 would give 20 and is raised to 50; one of 30 gives 60 and stays.
  if (t < KNOCKBACK_TIME_MIN) t = KNOCKBACK_TIME_MIN;
  if (t > KNOCKBACK_TIME_MAX) t = KNOCKBACK_TIME_MAX;
  ps->pm_time = t;
  ps->pm_flags |= PMF_TIME_KNOCKBACK;
}

// The two blood events of a bullet hit: one the others see, one the victim alone sees. Returns the
// first.
gentity_s *SpawnBloodEvents(gentity_s *ent, gentity_s *attacker, int weapon, const float *point, const float *dir,
                            int hitLoc) {
  const int victim = ent->s.number;
  gentity_s *hit = G_TempEntity(point, EV_BULLET_HIT);
  hit->s.weapon = weapon;
  hit->s.eventParm = DirToByte(dir);
  // Starts as 1 for a head hit and 0 otherwise; the caller may later add the lethal bit, so a
  // deadly head hit ends as 3.
  hit->s.un1 = hitLoc == HITLOC_HEAD ? 1 : 0;
  hit->s.surfType = SURF_TYPE_FLESH;
  hit->s.otherEntityNum = attacker->s.number;
  // A set bit in clientMask hides the event from that client. Victim 37 is bit 5 of word 1, as 37
  // >> 5 is 1 and 37 & 31 is 5.
  hit->r.clientMask[victim >> 5] |= 1 << (victim & 31);
  const int event = BG_GetWeaponDef(weapon)->rifleBullet ? EV_BULLET_HIT_CLIENT_LARGE : EV_BULLET_HIT_CLIENT_SMALL;
  gentity_s *own = G_TempEntity(point, event);
  own->s.weapon = weapon;
  own->s.surfType = SURF_TYPE_FLESH;
  own->s.otherEntityNum = attacker->s.number;
  own->s.clientNum = victim;
  // The reverse mask: every client is shut out first, then the victim's own bit is cleared.
  own->r.clientMask[0] = -1;
  own->r.clientMask[1] = -1;
  own->r.clientMask[victim >> 5] &= ~(1 << (victim & 31));
  // The caller needs this entity because it learns only after the health is reduced whether the
  // hit was lethal.
  return hit;
}

void AddDamageTimer(playerState_s *ps, int damage, const float *dir) {
  // The timer grows by whole units on top of what is still left, so hits in close succession add
  // up. With 10 per point, 30 damage adds 300. The sum is made in double so that a large damage or
  // cvar cannot overflow an int.
  const double timer = static_cast<double>(ps->damageTimer) +
                       std::trunc(static_cast<double>(damage) * player_dmgtimer_timePerPoint->current.value);
  // The bounds come before the cast, since converting a double outside the int range is undefined.
  ps->damageTimer = timer > INT32_MAX ? INT32_MAX : timer < 0 ? 0 : static_cast<int>(timer);
  ps->flinchYawAnim = dir ? FlinchForDirection(ps, dir) : 0;
  if (ps->damageTimer > player_dmgtimer_maxTime->current.integer)
    ps->damageTimer = player_dmgtimer_maxTime->current.integer;
  // The duration is set to the full timer after the cap, so both start equal at each hit.
  ps->damageDuration = ps->damageTimer;
}

// The name of the weapon a player holds: a weapon's name is kept interned for the level, as bots
// ask for theirs every time they check their magazine.
void AddCurrentWeaponName(const gentity_s *ent, int weapon) {
  // A player who is not in play, as well as one holding weapon 0, yields "none" rather than an
  // empty result.
  if (ent->client->session.sessionState != SESSION_PLAYING || weapon <= 0) {
    Scr_AddString("none");
    return;
  }
  G_AddWeaponString(weapon, BG_WeaponName(weapon));
}

void AddWeaponsList(const playerState_s *ps, bool primariesOnly) {
  // The array is made before the loop, so a player without weapons still returns an empty array;
  // each name is then pushed and appended in turn.
  Scr_MakeArray();
  for (int i = 1; i < WeaponCount(); ++i) {
    if (!BG_WeaponBitIsSet(ps->weapons, i)) continue;
    if (primariesOnly && BG_GetWeaponDef(i)->inventoryType != WEAPINVENTORY_PRIMARY) continue;
    Scr_AddString(BG_WeaponName(i));
    Scr_AddArray();
  }
}

// Only the shared reserve in ammoCount is counted, not the rounds in the clip. With 30 rounds and
// a full amount of 120 the result is 0.25; against the start amount it can exceed 1, as 90 rounds
// over 60 give 1.5.
void AddAmmoFraction(gentity_s *ent, bool ofMax) {
  const playerState_s *ps = &ent->client->ps;
  const int weapon = WeaponArg(0);
  // 1 is also the answer when the player lacks the weapon or its full amount is not positive,
  // which avoids a division by zero.
  float fraction = 1.0f;
  if (HasWeapon(ps, weapon)) {
    const WeaponDef *weapDef = BG_GetWeaponDef(weapon);
    const int full = ofMax ? weapDef->maxAmmo : weapDef->startAmmo;
    if (full > 0) {
      const int have = ps->ammoCount[weapDef->ammoIndex];
      fraction = have ? static_cast<float>(have) / static_cast<float>(full) : 0.0f;
    }
  }
  Scr_AddFloat(fraction);
}

// Tells the client to hold a weapon the player has; true when it does.
void SwitchTo(scr_entref_t entref, void (*tell)(int clientNum, int weapon)) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const char *name = Scr_GetString(0);
  const int weapon = G_GetWeaponIndexForName(name);
  // An unknown name is a script error, while a known weapon the player lacks just returns false
  // and tells the client nothing.
  if (!weapon) {
    Scr_ParamError(0, G_ScrText("unknown weapon '%s'", name));
    return;
  }
  const bool has = HasWeapon(&ent->client->ps, weapon);
  if (has) tell(ent->s.number, weapon);
  Scr_AddBool(has);
}

}  // namespace

gentity_s *G_GetPlayerEntity(scr_entref_t entref) {
  // Class 0 is the entity class; the number of an object of another class must not be used as an
  // index into g_entities.
  if (entref.classnum != 0) {
    Scr_ObjectError("not an entity");
    return nullptr;
  }
  gentity_s *ent = &g_entities[entref.entnum];
  if (!ent->client) {
    Scr_ObjectError(G_ScrText("entity %i is not a player", entref.entnum));
    // Script errors may return here, so every caller has to test for null before it touches the
    // client.
    return nullptr;
  }
  return ent;
}

// Walks from the weapon along its alternate modes and tops each up to its start ammunition. The
// walk ends at a mode that is 0, is the first weapon again or is not held by the player.
void G_InitializeAmmo(gentity_s *ent, int weapon, int weaponModel, int hadWeapon) {
  playerState_s *ps = &ent->client->ps;
  int index = weapon;
  // The step limit ends a chain that loops without coming back to its start, such as A to B to C
  // to B.
  for (int steps = 0; index && steps < WeaponCount(); ++steps) {
    const WeaponDef *weapDef = BG_GetWeaponDef(index);
    int have = ps->ammoCount[weapDef->ammoIndex];
    for (int i = 0; i <= bg_lastParsedWeaponIndex; ++i) {
      if (i == index || !BG_WeaponBitIsSet(ps->weapons, i)) continue;
      const WeaponDef *other = BG_GetWeaponDef(i);
      if (other->ammoIndex != weapDef->ammoIndex) continue;
      // Other held weapons may draw on the same reserve, so their start amounts are set aside and
      // their clips counted. With 40 in reserve and another weapon with 30 in its clip and a start
      // amount of 60, have is 40 + 30 - 60 = 10; a start amount of 90 then gives 80.
      have += ps->clipAmmoCount[other->clipIndex] - other->startAmmo;
    }
    // If the other weapons claim more than there is, this weapon counts as having nothing, so give
    // never exceeds its own start amount.
    if (have < 0) have = 0;
    const int give = weapDef->startAmmo - have;
    if (give > 0) {
      Add_Ammo(ent, index, weaponModel, give, !hadWeapon);
    } else if (!hadWeapon) {
      // The reserve already suffices, but a weapon that is new to the player still gets its clip
      // filled.
      Fill_Clip(ps, index);
    }
    index = weapDef->altWeaponIndex;
    if (index == weapon || !BG_WeaponBitIsSet(ps->weapons, index)) break;
  }
}

// Applies one hit: it reads the arguments, pushes the player, records the damage for the frame,
// lowers the health, notifies scripts and then runs the death, last stand or pain path. The order
// matters, as each early return decides which of these effects still happen.
void PlayerCmd_finishPlayerDamage(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  gclient_s *client = ent->client;
  playerState_s *ps = &client->ps;
  // Hits are ignored until the grace time after entering last stand is over, 500 on the level
  // clock.
  if (client->lastStand && level.time < client->lastStandTime) return;
  const int given = Scr_GetInt(2);
  // A negative damage counts by its size, so -25 hurts for 25. Negating as unsigned keeps the
  // lowest int well defined: it becomes 2147483648 and is then capped to 65535.
  const unsigned int magnitude = given < 0 ? 0u - static_cast<unsigned int>(given) : static_cast<unsigned int>(given);
  int damage = magnitude > MAX_DAMAGE ? MAX_DAMAGE : static_cast<int>(magnitude);
  if (!damage) return;
  gentity_s *inflictor = EntityOrWorld(0);
  gentity_s *attacker = EntityOrWorld(1);
  const int dflags = Scr_GetInt(3);
  const int mod = G_MeansOfDeathFromScriptParam(4);
  const int weapon = WeaponArg(5);
  float point[3] = {};
  float direction[3] = {};
  const bool hasPoint = OptionalVector(6, point);
  const bool hasDir = OptionalVector(7, direction);
  const int hitLoc = G_GetHitLocationIndexFromString(Scr_GetConstString(8));
  const int timeOffset = Scr_GetInt(9);
  if (ps->pm_type == PM_DEAD) {
    Scr_Error("Trying to do damage to a client that is already dead");
    return;
  }
  float dir[3] = {};
  // Without a direction dir stays zero, so the knockback below adds no velocity.
  if (hasDir) Vec3NormalizeTo(direction, dir);
  ApplyKnockback(ent, damage, dflags, dir);
  // This comes after the knockback, so a player in god mode is still pushed but bleeds and loses
  // nothing.
  if (ent->flags & FL_GODMODE) return;
  gentity_s *blood = nullptr;
  const bool bulletMod = mod == MOD_PISTOL_BULLET_INDEX || mod == MOD_RIFLE_BULLET_INDEX || mod == MOD_HEAD_SHOT_INDEX;
  // Blood needs both a bullet weapon and a bullet means of death, so a melee hit with a rifle
  // makes none.
  if (BG_GetWeaponDef(weapon)->weaponType == WEAPTYPE_BULLET && bulletMod) {
    blood = SpawnBloodEvents(ent, attacker, weapon, hasPoint ? point : ent->r.worldOrigin, dir, hitLoc);
  }
  // The frame total takes the damage before the demigod reduction below.
  client->frameDamage += damage;
  if (hasDir) {
    memcpy(client->frameDamageDir, dir, sizeof(dir));
    client->frameDamageNoDir = 0;
  } else {
    // With no direction the player's own position fills the field, and the flag tells readers not
    // to take it as a direction.
    memcpy(client->frameDamageDir, ent->r.worldOrigin, sizeof(dir));
    client->frameDamageNoDir = 1;
  }
  // With 30 health and 50 damage, damage becomes 29 and leaves 1; at 1 health it becomes 0.
  // Everything after this line, the script notify included, sees the reduced number.
  if ((ent->flags & FL_DEMI_GODMODE) && ent->health - damage <= 0) damage = ent->health - 1;
  AddDamageTimer(ps, damage, hasDir ? dir : nullptr);
  ent->health -= damage;
  Scr_AddEntity(attacker);
  Scr_AddInt(damage);
  // The count must match the two values pushed just above.
  Scr_Notify(ent, scr_const.damage, 2);
  const entityHandler_t &handler = entityHandlers[ent->handler];
  if (!handler.die) {
    Scr_Error(G_ScrText("No die handler for player entity type %i", ent->handler));
    return;
  }
  // The handlers and callbacks get the normalised direction, the zero vector for a damage without
  // one, so that scripts always receive a vector.
  if (ent->health <= 0) {
    // The perk turns the first lethal hit into last stand. Once lastStand is set, the next lethal
    // hit takes the death branch.
    if (!client->lastStand && (ps->perks & (1 << PERK_PISTOL_DEATH))) {
      client->lastStand = 1;
      client->lastStandTime = level.time + LAST_STAND_GRACE_MSEC;
      Scr_PlayerLastStand(ent, inflictor, attacker, damage, mod, weapon, dir, hitLoc, timeOffset);
    } else {
      if (blood) blood->s.un1 |= BLOOD_LETHAL_BIT;
      // A dead player keeps a health between -999 and -1: exactly 0 becomes -999, -40 stays and
      // -5000 becomes -999.
      if (ent->health == 0 || ent->health < DEATH_HEALTH) ent->health = DEATH_HEALTH;
      handler.die(ent, inflictor, attacker, damage, mod, weapon, dir, hitLoc, timeOffset);
      // The die handler may free the entity, in which case its player state must not be written.
      if (!ent->r.slotInUse) return;
    }
  } else if (handler.pain) {
    handler.pain(ent, attacker, damage, hasPoint ? point : nullptr, mod, dir, hitLoc, weapon);
  }
  // The health lives in the entity, and the player state holds a copy that has to be renewed after
  // the handlers, which may have changed it.
  ps->playerStats[STAT_HEALTH] = ent->health;
}

void PlayerCmd_suicide(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  // Both protections are removed and stay off afterwards; the death is then run directly through
  // player_die, so the last stand perk plays no part.
  ent->flags &= ~(FL_GODMODE | FL_DEMI_GODMODE);
  ent->health = 0;
  ent->client->ps.playerStats[STAT_HEALTH] = 0;
  player_die(ent, ent, ent, SUICIDE_DAMAGE, MOD_SUICIDE_INDEX, 0, nullptr, 0, 0);
}

// Makes a corpse from the player's present pose, box and motion, gives it a slot in the corpse
// table and returns it to the script. The player itself is left unchanged.
void PlayerCmd_ClonePlayer(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const int duration = Scr_GetInt(0);
  const playerState_s *ps = &ent->client->ps;
  gentity_s *body = G_SpawnPlayerClone();
  body->s.clientNum = ent->s.clientNum;
  // The teleport bit is the body's own, not the player's; the other flags come from the player.
  body->s.lerp.eFlags = (ps->eFlags & ~EF_TELEPORT_BIT) | (body->s.lerp.eFlags & EF_TELEPORT_BIT) | EF_CORPSE_BITS;
  G_SetOrigin(body, ps->origin);
  G_SetAngle(body, ent->r.worldAngles);
  // The body falls from the player's position, starting now with the player's velocity.
  body->s.lerp.pos.trType = TR_GRAVITY;
  body->s.lerp.pos.trTime = level.time;
  memcpy(body->s.lerp.pos.trDelta, ps->velocity, sizeof(ps->velocity));
  const float maxVelocity = g_clonePlayerMaxVelocity->current.value;
  for (int i = 0; i < 2; ++i) {
    if (body->s.lerp.pos.trDelta[i] > maxVelocity) body->s.lerp.pos.trDelta[i] = maxVelocity;
  }
  body->s.eType = ET_PLAYER_CORPSE;
  G_EntityPassRecheck(body);
  body->itemPhysics = 1;
  body->s.lerp.u.anonymous.data[0] = level.time;  // when the death animation started
  playerCorpseInfo_t *corpse = &g_scr_data.playerCorpseInfo[G_GetFreePlayerCorpseIndex()];
  corpse->corpseEntNum = body->s.number;
  corpse->creationTime = level.time;
  corpse->inFreeFall = 1;
  const clientInfo_s *ci = &level_bgs.clientinfo[ent->s.number];
  corpse->ci = *ci;
  // The struct copy above also copied the player's tree pointer. The slot's own tree is put back
  // so that the corpse and the living player do not animate the same one.
  corpse->ci.pXAnimTree = corpse->tree;
  // The animation state is copied between the trees only when both exist.
  if (ci->pXAnimTree && corpse->tree) XAnimCloneAnimTree(ci->pXAnimTree, corpse->tree);
  body->s.groundEntityNum = ENTITYNUM_NONE_GAME;
  body->r.svFlags = CLONE_SVFLAGS;
  memcpy(body->r.mins, ent->r.mins, sizeof(body->r.mins));
  memcpy(body->r.maxs, ent->r.maxs, sizeof(body->r.maxs));
  memcpy(body->r.absmin, ent->r.absmin, sizeof(body->r.absmin));
  memcpy(body->r.absmax, ent->r.absmax, sizeof(body->r.absmax));
  body->s.legsAnim = ps->legsAnim;
  body->s.torsoAnim = ps->torsoAnim;
  body->hitMask = CLONE_HITMASK;
  body->r.contents = CLONE_CONTENTS;
  // Linking comes after the origin, box and contents are set, as it enters the entity into the
  // world with them.
  SV_LinkEntity(body);
  const int64_t end = static_cast<int64_t>(level.time) + duration;  // a duration beyond the clock: never ends
  // At level time 10000 a duration of 3000 gives 13000; a sum beyond the int range is held at its
  // limit instead of wrapping into the past.
  body->thinkTime = end > INT32_MAX ? INT32_MAX : end < INT32_MIN ? INT32_MIN : static_cast<int>(end);
  body->handler = HANDLER_BODY_END;
  Scr_AddEntity(body);
}

void PlayerCmd_dropItem(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  // Every item is a weapon's: a name that names no weapon names no item either.
  const int weapon = WeaponArg(0);
  if (!weapon) return;
  // The second argument names the tag to drop from; the right hand's weapon tag is the default.
  const unsigned int tag = Scr_GetNumParam() > 1 ? Scr_GetConstString(1) : scr_const.tag_weapon_right;
  // When nothing was dropped, no value is returned to the script.
  if (gentity_s *dropped = Drop_Weapon(ent, weapon, ent->client->ps.weaponModels[weapon], tag)) Scr_AddEntity(dropped);
}

void PlayerCmd_setSpawnWeapon(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  playerState_s *ps = &ent->client->ps;
  const int weapon = WeaponArg(0);
  if (!BG_IsWeaponValid(ps, weapon)) return;
  // The weapon is put straight into the player state as well as selected on the client, so no
  // switch from an earlier weapon is needed.
  ps->weapon = weapon;
  ps->weaponstate = 0;
  // Weapon 37 is bit 5 of word 1.
  ps->weaponold[weapon >> 5] |= 1u << (weapon & 31);
  G_SelectWeaponIndex(ent->s.number, weapon);
}

void PlayerCmd_giveWeapon(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  playerState_s *ps = &ent->client->ps;
  const int weapon = WeaponArg(0);
  if (weapon <= 0) return;
  // This must be read before the weapon is given, since afterwards the bit would be set in any
  // case and a new weapon would not get its clip filled.
  const int had = BG_WeaponBitIsSet(ps->weapons, weapon);
  int variant = 0;
  if (Scr_GetNumParam() == 2) {
    variant = Scr_GetInt(1);
    // A model number the weapon does not have falls back to model 0.
    if (!G_HasGunModel(BG_GetWeaponDef(weapon), variant)) variant = 0;
  }
  // If the weapon could not be given, neither the client command nor the ammunition follows.
  if (!G_GivePlayerWeapon(ps, weapon, variant)) return;
  SV_GameSendServerCommand(ent->s.number, 0, G_ScrText("%c \"%i\"", CMD_WEAPON_GIVEN, 1));
  G_InitializeAmmo(ent, weapon, variant, had);
}

void PlayerCmd_takeWeapon(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const int weapon = WeaponArg(0);
  if (weapon > 0) BG_TakePlayerWeapon(&ent->client->ps, weapon, 1);
}

void PlayerCmd_takeAllWeapons(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  playerState_s *ps = &ent->client->ps;
  // The held weapon is cleared first, so the player is not left holding one that the loop takes
  // away.
  ps->weapon = 0;
  for (int i = 1; i < WeaponCount(); ++i) BG_TakePlayerWeapon(ps, i, 1);
}

void PlayerCmd_hasWeapon(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  // An unknown name is no error here: an index of 0 fails the range check in HasWeapon and gives
  // false.
  Scr_AddBool(HasWeapon(&ent->client->ps, BG_FindWeaponIndexForName(Scr_GetString(0))));
}

void PlayerCmd_switchToWeapon(scr_entref_t entref) { SwitchTo(entref, G_SelectWeaponIndex); }
void PlayerCmd_switchToOffhand(scr_entref_t entref) { SwitchTo(entref, G_SetEquippedOffHand); }

void PlayerCmd_getCurrentWeapon(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  AddCurrentWeaponName(ent, ent->client->ps.weapon);
}

void PlayerCmd_getCurrentOffhand(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  AddCurrentWeaponName(ent, ent->client->ps.offHandIndex);
}

void PlayerCmd_getWeaponsList(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  AddWeaponsList(&ent->client->ps, false);
}

void PlayerCmd_getWeaponsListPrimaries(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  AddWeaponsList(&ent->client->ps, true);
}

void PlayerCmd_giveStartAmmo(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const playerState_s *ps = &ent->client->ps;
  const int weapon = WeaponArg(0);
  // The last argument marks the weapon as already held, so a sufficient reserve leaves the clip as
  // it is.
  if (HasWeapon(ps, weapon)) G_InitializeAmmo(ent, weapon, ps->weaponModels[weapon], 1);
}

void PlayerCmd_giveMaxAmmo(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const playerState_s *ps = &ent->client->ps;
  const int weapon = WeaponArg(0);
  if (!HasWeapon(ps, weapon)) return;
  // Only the reserve is compared: a maximum of 180 with 150 in reserve gives 30, whatever the clip
  // holds.
  const int missing = BG_GetAmmoPlayerMax(ps, weapon, 0) - ps->ammoCount[BG_AmmoForWeapon(weapon)];
  if (missing > 0) Add_Ammo(ent, weapon, ps->weaponModels[weapon], missing, 0);
}

void PlayerCmd_getFractionStartAmmo(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (ent) AddAmmoFraction(ent, false);
}

void PlayerCmd_getFractionMaxAmmo(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (ent) AddAmmoFraction(ent, true);
}

void PlayerCmd_setWeaponAmmoClip(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const int weapon = WeaponArg(0);
  const int count = Scr_GetInt(1);
  if (!weapon) {
    Scr_AddInt(0);
    return;
  }
  const WeaponDef *weapDef = BG_GetWeaponDef(weapon);
  if (weapDef->clipSize <= 0) return;
  int &clip = ent->client->ps.clipAmmoCount[weapDef->clipIndex];
  // With a clip size of 30, -5 becomes 0 and 45 becomes 30. The reserve is not charged for the
  // rounds set here.
  clip = count < 0 ? 0 : (count < weapDef->clipSize ? count : weapDef->clipSize);
}

void PlayerCmd_setWeaponAmmoStock(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  playerState_s *ps = &ent->client->ps;
  const int weapon = WeaponArg(0);
  int count = Scr_GetInt(1);
  if (!weapon) return;
  const WeaponDef *weapDef = BG_GetWeaponDef(weapon);
  // A clip-only weapon has its rounds in the clip, so the clip size is its limit and the clip
  // count is what gets written below.
  const int most = BG_WeaponIsClipOnly(weapon) ? weapDef->clipSize : BG_GetAmmoPlayerMax(ps, weapon, 0);
  if (count > most) count = most;
  // The lower bound comes last, so the count ends at 0 even if the limit itself is negative.
  if (count < 0) count = 0;
  if (BG_WeaponIsClipOnly(weapon)) {
    ps->clipAmmoCount[weapDef->clipIndex] = count;
  } else {
    ps->ammoCount[weapDef->ammoIndex] = count;
  }
}

void PlayerCmd_getWeaponAmmoClip(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const int weapon = WeaponArg(0);
  Scr_AddInt(weapon ? ent->client->ps.clipAmmoCount[BG_ClipForWeapon(weapon)] : 0);
}

void PlayerCmd_getWeaponAmmoStock(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const playerState_s *ps = &ent->client->ps;
  const int weapon = WeaponArg(0);
  if (!weapon) {
    Scr_AddInt(0);
    return;
  }
  // The same split as in the setter, so a clip-only weapon reports its clip as stock.
  Scr_AddInt(BG_WeaponIsClipOnly(weapon) ? ps->clipAmmoCount[BG_ClipForWeapon(weapon)]
                                         : ps->ammoCount[BG_AmmoForWeapon(weapon)]);
}

void PlayerCmd_AnyAmmoForWeaponModes(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  const playerState_s *ps = &ent->client->ps;
  const char *name = Scr_GetString(0);
  const int weapon = Scr_VerifyWeaponIndex(G_GetWeaponIndexForName(name), name);
  if (!weapon) return;
  int ammo = BG_WeaponAmmo(ps, weapon);
  const int alt = BG_GetWeaponDef(weapon)->altWeaponIndex;
  // Rounds in the alternate mode alone are enough for a result of 1.
  if (alt) ammo += BG_WeaponAmmo(ps, alt);
  Scr_AddInt(ammo != 0);
}

void PlayerCmd_SetSpreadOverride(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  if (Scr_GetNumParam() != 1) {
    Scr_Error("USAGE: <player> setspreadoverride( <spread> )\n");
    return;
  }
  const int spread = Scr_GetInt(0);
  if (spread <= 0) {
    Scr_ParamError(0, "setspreadoverride: spread must be > 0");
    return;
  }
  if (spread >= SPREAD_OVERRIDE_MAX) {
    Scr_ParamError(0, G_ScrText("setspreadoverride: spread must be < %d", SPREAD_OVERRIDE_MAX));
    return;
  }
  ent->client->ps.spreadOverride = spread;
  // The value takes effect together with this state, and resetspreadoverride changes only the
  // state, leaving the number in place.
  ent->client->ps.spreadOverrideState = SPREAD_STATE_SET;
}

void PlayerCmd_ResetSpreadOverride(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  ent->client->ps.spreadOverrideState = SPREAD_STATE_RESET;
  ent->client->ps.aimSpreadScale = AIM_SPREAD_FULL;
  if (Scr_GetNumParam()) Scr_Error("USAGE: <player> resetspreadoverride()\n");
}

void PlayerCmd_setOffhandSecondaryClass(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  if (Scr_GetNumParam() != 1) {
    Scr_Error("Incorrect number of parameters.\n");
    return;
  }
  const char *word = Scr_GetString(0);
  // The words must match exactly, including case; any other word raises an error and leaves the
  // class as it was.
  if (!strcmp(word, "flash")) {
    ent->client->ps.offhandSecondary = 1;
  } else if (!strcmp(word, "smoke")) {
    ent->client->ps.offhandSecondary = 0;
  } else {
    Scr_Error("Must specify either 'smoke' or 'flash' class to set secondary offhand to.\n");
  }
}

void PlayerCmd_getOffhandSecondaryClass(scr_entref_t entref) {
  gentity_s *ent = G_GetPlayerEntity(entref);
  if (!ent) return;
  // Every stored value other than 1 reads as "smoke".
  Scr_AddString(ent->client->ps.offhandSecondary == 1 ? "flash" : "smoke");
}
