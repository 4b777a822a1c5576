// Damage, death and hit locations: every hurt goes through G_Damage, which lowers the health of
// other entities and runs their pain and die handlers, and hands a player's damage, scaled by hit
// location, to the game type's damage callback; the death of a player; the hit-location damage
// table; radius damage with its exposure test; the flashbang notification. Main thread only.
// A vehicle ignores the kinds of damage its definition is immune to.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapons.h"
#include "collision/collision.h"
#include "core/ar_math.h"
#include "core/arshared.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/info.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "models/models.h"
#include "script/scr_conststrings.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "server/server.h"

// Turns hits into health loss, script events and deaths. G_Damage splits on the target: a player's
// hit is scaled and passed to the script callback without lowering his health here, while another
// entity loses health at once and has its pain or die handler run. G_RadiusDamage sends it one hit
// per exposed entity, using the sample traces of CanDamage, which G_FlashbangBlast shares to
// notify scripts without hurting. player_die makes a living player a corpse. Script arguments are
// pushed last parameter first, so the order and number of the pushes are a contract with the
// scripts.
const char *const modNames[MOD_COUNT] = {
    "MOD_UNKNOWN",    "MOD_PISTOL_BULLET", "MOD_RIFLE_BULLET", "MOD_GRENADE", "MOD_GRENADE_SPLASH",
    "MOD_PROJECTILE", "MOD_PROJECTILE_SPLASH", "MOD_MELEE",    "MOD_HEAD_SHOT", "MOD_CRUSH",
    "MOD_TELEFRAG",   "MOD_FALLING",       "MOD_SUICIDE",      "MOD_TRIGGER_HURT", "MOD_EXPLOSIVE",
    "MOD_IMPACT"};

const char *const g_HitLocNames[HITLOC_COUNT] = {
    "none",           "helmet",          "head",            "neck",           "torso_upper",
    "torso_lower",    "right_arm_upper", "left_arm_upper",  "right_arm_lower", "left_arm_lower",
    "right_hand",     "left_hand",       "right_leg_upper", "left_leg_upper", "right_leg_lower",
    "left_leg_lower", "right_foot",      "left_foot",       "gun"};
// Interned script strings by hit location; 0 marks one not interned yet, which
// G_GetHitLocationString fills in on demand.
uint16_t g_HitLocConstNames[HITLOC_COUNT];
// Every entry is 0 until G_ParseHitLocDmgTable has run, which would cut a scaled hit to the
// minimum of 1.
float g_fHitLocDamageMult[HITLOC_COUNT];

namespace {

// The names of the means of death (the last one "badMOD") and of the weapons by index, as every
// player's damage and death hands them to the scripts.
keptString_t keptMeansOfDeath[MOD_COUNT + 1];
keptString_t keptWeaponNames[MAX_WEAPONS];

constexpr int FL_GODMODE = 0x1;
constexpr int FL_DEMI_GODMODE = 0x2;
constexpr int MIN_ENTITY_HEALTH = -999;
constexpr int MOD_MELEE = 7;
constexpr int MOD_SUICIDE = 12;
constexpr int PERK_GRENADE_PULL_DEATH = 0x40;     // specialty_grenadepulldeath
constexpr int ANIM_COND_GRENADE_DEATH = 9;
constexpr int WEAPCLASS_TURRET = 7;
constexpr int EF_TURRET_ACTIVE = 0x100 | 0x200;
constexpr int PMF_VEHICLE_LOCKED = 0x100000;
constexpr int OTHERFLAG_NO_DEATH = 0x2;
constexpr int HANDLER_DEAD_PLAYER = 12;
constexpr int CONTENTS_CORPSE = 0x4000000;
constexpr float DEAD_BOX_TOP = 30.0f;
constexpr int SESSION_SPECTATOR = 2;
constexpr float SQRT2 = 1.4142135f;
constexpr int RADIUS_DAMAGE_MASK = 0x802011;
constexpr int FLASHBANG_MASK = 0x801;
constexpr int RADIUS_DAMAGE_FLAGS = 5;
constexpr int AREA_ENTITY_LIST = 1024;
// Marks a blast without a cone. As a cosine, -1 would admit every direction anyway, so skipping
// the test changes no result.
constexpr float NO_CONE = -1.0f;
constexpr int DEBUG_LINE_DURATION = 300;
constexpr float PLAYER_SAMPLE_SIDE = 15.0f;
constexpr int HITLOC_GUN = 18;
const char *const HITLOC_TABLE_FILE = "info/mp_lochit_dmgtable";

const float colorOrange[4] = {1.0f, 0.5f, 0.0f, 1.0f};
const float colorDebugWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const float colorDebugRed[4] = {1.0f, 0.0f, 0.0f, 1.0f};

bool IsPlayer(const gentity_s *ent) { return ent && ent->client; }

void PushEntity(gentity_s *ent) {
  if (ent) {
    Scr_AddEntity(ent);
  } else {
    Scr_AddUndefined();
  }
}

void PushVector(const float *v) {
  if (v) {
    Scr_AddVector(v);
  } else {
    Scr_AddUndefined();
  }
}

void PushStringId(unsigned int id) {
  if (id) {
    Scr_AddConstString(id);
  } else {
    Scr_AddString("");
  }
}

const char *MeansOfDeathName(int mod) { return mod >= 0 && mod < MOD_COUNT ? modNames[mod] : "badMOD"; }

// The weapon a damage without one names comes from: a player's view-locked entity or view-model
// weapon, another entity's own.
int WeaponOfEntity(const gentity_s *ent) {
  if (!ent->client) return ent->s.weapon;
  const playerState_s &ps = ent->client->ps;
  // On a turret or locked to a vehicle, the player fires that entity's weapon. The range check
  // keeps a bad entity number from indexing past g_entities and yields weapon 0 instead.
  if ((ps.eFlags & EF_TURRET_ACTIVE) || (ps.pm_flags & PMF_VEHICLE_LOCKED)) {
    if (ps.viewlocked_entNum >= 0 && ps.viewlocked_entNum < MAX_GENTITIES_GAME) return g_entities[ps.viewlocked_entNum].s.weapon;
    return 0;
  }
  return (ps.weapFlags & 0x2) ? ps.offHandIndex : ps.weapon;
}

// Weapon indexes come from entity states, scripts and clients: anything outside the registry is
// the default weapon.
const WeaponDef *WeaponDefOrNull(int weapon) {
  // Index 0 gives null too, so callers fall back to general values for it; WeaponInternalName
  // below does look up entry 0.
  if (weapon <= 0 || weapon >= BG_GetNumWeapons()) return nullptr;
  return BG_GetWeaponDef(static_cast<unsigned int>(weapon));
}

const char *WeaponInternalName(int weapon) {
  if (weapon < 0 || weapon >= BG_GetNumWeapons()) weapon = 0;
  const WeaponDef *def = BG_GetWeaponDef(static_cast<unsigned int>(weapon));
  return def ? def->internalName : "";
}

// Bullet weapons outside the turret class carry their own multipliers per location; everything
// else, unknown weapons included, uses the shared table. A bad location counts as 0, "none".
float HitLocationMultiplier(int weapon, int hitLoc) {
  if (hitLoc < 0 || hitLoc >= HITLOC_COUNT) hitLoc = 0;
  const WeaponDef *def = WeaponDefOrNull(weapon);
  if (def && def->weaponType == WEAPTYPE_BULLET && def->weaponClass != WEAPCLASS_TURRET)
    return def->locationDamageMultipliers[hitLoc];
  return g_fHitLocDamageMult[hitLoc];
}

}  // namespace

void G_AddMeansOfDeathString(int mod) {
  // Every mod out of range shares the extra last slot, which is why the array has MOD_COUNT + 1
  // entries.
  G_AddKeptString(&keptMeansOfDeath[mod >= 0 && mod < MOD_COUNT ? mod : MOD_COUNT], MeansOfDeathName(mod));
}

void G_AddWeaponString(int weapon, const char *name) {
  if (weapon >= 0 && weapon < MAX_WEAPONS) {
    G_AddKeptString(&keptWeaponNames[weapon], name);
  } else {
    Scr_AddString(name);
  }
}

bool LogAccuracyHit(const gentity_s *target, const gentity_s *attacker) {
  if (!target->damageable || target == attacker || !IsPlayer(target) || !IsPlayer(attacker)) return false;
  // Relies on the numeric order of pm_type: values above PM_LASTSTAND count as no longer alive.
  // G_RadiusDamage therefore has to ask before it deals the damage.
  if (target->client->ps.pm_type > PM_LASTSTAND) return false;
  return !OnSameTeam(target, attacker);
}

namespace {

// Filters and scales a player's hit, then leaves the outcome to the script callback. The client's
// health isn't changed here, so a caller can't take the hit as applied.
void G_DamageClient(gentity_s *targ, gentity_s *inflictor, gentity_s *attacker, const float *dir, const float *point,
                    int damage, int dFlags, int mod, int weapon, int hitLoc, int timeOffset) {
  gclient_s *client = targ->client;
  if (!targ->damageable || damage <= 0 || client->noclip || client->ufo) return;
  if (client->session.connected != CON_CONNECTED || client->ps.pm_type == PM_DEAD) return;
  // A weapon of -1 means the caller named none. The inflictor is asked before the attacker here,
  // whereas G_Damage asks the attacker alone for other entities.
  if (weapon == -1) {
    const gentity_s *source = inflictor ? inflictor : attacker;
    weapon = source ? WeaponOfEntity(source) : 0;
  }
  if (mod != MOD_MELEE) {
    // The cast drops the fraction: 45 at a multiplier of 1.5 gives 67. A result below 1 is raised
    // to 1, so even a multiplier of 0 leaves one point. Melee skips this and keeps its full
    // damage.
    const int scaled = static_cast<int>(static_cast<float>(damage) * HitLocationMultiplier(weapon, hitLoc));
    damage = scaled < 1 ? 1 : scaled;
  }
  // Tested before the first push, so no arguments are left behind when there is no callback to
  // take them.
  if (!g_scr_data.playerdamage || !Scr_IsSystemActive()) return;
  Scr_AddInt(timeOffset);
  Scr_AddConstString(G_GetHitLocationString(hitLoc));
  PushVector(dir);
  PushVector(point);
  G_AddWeaponString(weapon, WeaponInternalName(weapon));
  G_AddMeansOfDeathString(mod);
  Scr_AddInt(dFlags);
  Scr_AddInt(damage);
  PushEntity(attacker);
  PushEntity(inflictor);
  // The 10 must match the pushes above. PushEntity and PushVector push undefined for null, so a
  // missing attacker or direction doesn't shift the other arguments.
  Scr_FreeThread(Scr_ExecEntThreadNum(targ->s.number, 0, g_scr_data.playerdamage, 10));
}

void NotifyDamage(gentity_s *targ, gentity_s *attacker, const float *dir, const float *point, int damage, int dFlags,
                  int mod, int modelIndex, unsigned int partName) {
  if (!Scr_IsSystemActive()) return;
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  unsigned int modelName = 0;
  unsigned int tagName = 0;
  // modelIndex counts from 1, with 0 meaning no attached model: a value of 3 reads slot 2. Names
  // left at 0 reach the script as empty strings.
  if (modelIndex > 0 && modelIndex <= GAME_MAX_ATTACHED_MODELS) {
    const int model = targ->attachedModels[modelIndex - 1];
    if (model) modelName = G_ModelName(model);
    tagName = targ->attachedTags[modelIndex - 1];
  }
  Scr_AddInt(dFlags);
  PushStringId(partName);
  PushStringId(tagName);
  PushStringId(modelName);
  G_AddMeansOfDeathString(mod);
  Scr_AddVector(point ? point : zero);
  Scr_AddVector(dir ? dir : zero);
  // The attacker is pushed without a null test; G_Damage has already put the world entity in place
  // of a missing one.
  Scr_AddEntity(attacker);
  Scr_AddInt(damage);
  Scr_Notify(targ, scr_const.damage, 9);
}

void NotifyDeath(gentity_s *ent, gentity_s *attacker) {
  if (!Scr_IsSystemActive()) return;
  PushEntity(attacker);
  Scr_Notify(ent, scr_const.death, 1);
}

// One sample point of CanDamage: outside the cone (skipped), reached, or blocked.
enum class SamplePoint { OutsideCone, Passed, Blocked };

SamplePoint TestSamplePoint(const float *origin, const float *point, float coneCos, const float *coneDir,
                            int passEnt0, int passEnt1, int contentmask) {
  SamplePoint result = SamplePoint::Blocked;
  // Both vectors are normalized, so their dot product is the cosine of the angle between them. A
  // coneCos of 0.5 admits points up to 60 degrees off the axis. A null coneDir turns the test off
  // whatever the cosine.
  if (coneCos != NO_CONE && coneDir) {
    float v[3] = {point[0] - origin[0], point[1] - origin[1], point[2] - origin[2]};
    float dir[3] = {coneDir[0], coneDir[1], coneDir[2]};
    Vec3Normalize(v);
    Vec3Normalize(dir);
    if (v[0] * dir[0] + v[1] * dir[1] + v[2] * dir[2] < coneCos) result = SamplePoint::OutsideCone;
  }
  if (result != SamplePoint::OutsideCone &&
      G_LocationalTracePassed(origin, point, passEnt0, passEnt1, contentmask, nullptr))
    result = SamplePoint::Passed;
  if (radius_damage_debug && radius_damage_debug->current.enabled) {
    const float *color = result == SamplePoint::OutsideCone ? colorOrange
                         : result == SamplePoint::Passed    ? colorDebugWhite
                                                            : colorDebugRed;
    G_DebugLineWithDuration(origin, point, color, 1, DEBUG_LINE_DURATION);
  }
  return result;
}

// The distance vector of radius damage: to a brush model's box, else to the origin.
void RadiusDistance(const gentity_s *ent, const float *origin, float *out) {
  for (int i = 0; i < 3; ++i) {
    if (!ent->r.isBrushModel) {
      out[i] = ent->r.worldOrigin[i] - origin[i];
    } else if (origin[i] < ent->r.absmin[i]) {
      out[i] = ent->r.absmin[i] - origin[i];
    } else if (origin[i] > ent->r.absmax[i]) {
      out[i] = origin[i] - ent->r.absmax[i];
    } else {
      out[i] = 0.0f;
    }
  }
}

int AreaEntitiesAround(const float *origin, float radius, int *list) {
  // The query box is wider than the blast, 141 units each way for a radius of 100, so it returns
  // entities beyond the radius. Callers must test the distance themselves.
  const float reach = radius * SQRT2;
  const float mins[3] = {origin[0] - reach, origin[1] - reach, origin[2] - reach};
  const float maxs[3] = {origin[0] + reach, origin[1] + reach, origin[2] + reach};
  return CM_AreaEntities(mins, maxs, list, AREA_ENTITY_LIST, -1);
}

void AddScrTeamName(int team) {
  static const char *const names[4] = {"free", "axis", "allies", "spectator"};
  if (team >= 0 && team < 4) {
    Scr_AddString(names[team]);
    return;
  }
  // An unknown team still pushes one value, which keeps the argument count of the notification
  // right.
  Com_Printf(GAME_PRINT_CHANNEL, "AddScrTeamName(): Unhandled team name %i.\n", team);
  Scr_AddUndefined();
}

}  // namespace

// Entry point for a single hit; targ must not be null. For anything but a player the order is
// immunity, god mode, limits, health, damage notification, then pain or death. A lethal hit thus
// sends the damage notification before the death one.
void G_Damage(gentity_s *targ, gentity_s *inflictor, gentity_s *attacker, const float *dir, const float *point,
              int damage, int dFlags, int mod, int weapon, int hitLoc, int modelIndex, unsigned int partName,
              int timeOffset) {
  if (targ->client) {
    G_DamageClient(targ, inflictor, attacker, dir, point, damage, dFlags, mod, weapon, hitLoc, timeOffset);
    return;
  }
  if (!targ->damageable) return;
  // The world stands in for a missing inflictor or attacker, so the notifications and handlers
  // below get a real entity.
  if (!inflictor) inflictor = &g_entities[ENTITYNUM_WORLD_GAME];
  if (!attacker) attacker = &g_entities[ENTITYNUM_WORLD_GAME];
  if (weapon == -1) weapon = WeaponOfEntity(attacker);
  if (targ->vehicleRecord && G_VehImmuneToDamage(targ, mod, dFlags, weapon)) return;
  float localDir[3] = {0.0f, 0.0f, 0.0f};
  // Handlers receive this unit vector, or zero without a direction, while the script notification
  // gets dir at its given length.
  if (dir) Vec3NormalizeTo(dir, localDir);
  // Returns before health changes and before any notification, so scripts hear nothing of a hit on
  // such an entity.
  if (targ->flags & FL_GODMODE) return;
  if (damage < 1) damage = 1;
  // Leaves one point of health: 80 damage against 50 health becomes 49. It follows the minimum of
  // 1 above so that a target at 1 health takes 0 and survives; the notification still goes out.
  if ((targ->flags & FL_DEMI_GODMODE) && targ->health - damage <= 0) damage = targ->health - 1;
  if (g_debugDamage && g_debugDamage->current.enabled) {
    Com_Printf(GAME_PRINT_CHANNEL, "target:%i health:%i damage:%i\n", targ->s.number, targ->health, damage);
  }
  targ->health -= damage;
  NotifyDamage(targ, attacker, dir, point, damage, dFlags, mod, modelIndex, partName);
  const entityHandler_t &handler = entityHandlers[targ->handler];
  if (targ->health > 0) {
    if (handler.pain) handler.pain(targ, attacker, damage, point, mod, localDir, hitLoc, weapon);
    return;
  }
  // Limits how far below zero an overkill leaves the health, before the death notification and the
  // die handler run: -5000 becomes -999.
  if (targ->health < MIN_ENTITY_HEALTH) targ->health = MIN_ENTITY_HEALTH;
  NotifyDeath(targ, attacker);
  if (handler.die) handler.die(targ, inflictor, attacker, damage, mod, weapon, localDir, hitLoc, timeOffset);
}

namespace {

// A grenade a dying player lets go of: from above his origin, tumbling at a random velocity.
void DropDeathGrenade(gentity_s *self, int weapon, int fuseMs) {
  // The MAX_WEAPONS check guards the weaponModels lookup below. Weapon 0 drops nothing.
  if (weapon <= 0 || weapon >= BG_GetNumWeapons() || weapon >= MAX_WEAPONS) return;
  const float start[3] = {self->r.worldOrigin[0], self->r.worldOrigin[1], self->r.worldOrigin[2] + 40.0f};
  float velocity[3];
  for (float &c : velocity) c = G_crandom() * 160.0f;
  G_FireGrenade(self, start, velocity, weapon, self->client->ps.weaponModels[weapon], 1, fuseMs);
}

}  // namespace

// Runs a player's death in a fixed order: drop grenades, notify, mark him dead, call the scripts,
// then turn the entity into a corpse. The grenades come first, while the player state still
// describes the living player.
void player_die(gentity_s *self, gentity_s *inflictor, gentity_s *attacker, int damage, int mod, int weapon,
                const float *dir, int hitLoc, int psTimeOffset) {
  gclient_s *client = self->client;
  if (!client) return;
  // A lethal hit in the frame the player spawned comes before the end of frame has made its model
  // instance; without one now it would live on with no health, and the dead player's handler (it
  // has no die function) would make its next hit a script error.
  if (!Com_GetServerDObj(self->s.number) && self->s.eType == ET_PLAYER) G_BuildPlayerDObj(self);
  if (!Com_GetServerDObj(self->s.number)) return;
  playerState_s &ps = client->ps;
  // Only a living player can die. As pm_type is set to a dead value further down, a second call
  // for the same death returns here.
  if (ps.pm_type != PM_NORMAL && ps.pm_type != PM_NORMAL_LINKED && ps.pm_type != PM_LASTSTAND) return;
  if (ps.otherFlags & OTHERFLAG_NO_DEATH) return;
  // A death by a manned turret is credited to the entity that owns the turret, not to the gun.
  if (attacker && attacker->s.eType == ET_MG42 && attacker->r.ownerNum.isDefined()) attacker = attacker->r.ownerNum.ent();
  // A grenade being cooked falls from the dying hand with the fuse time it has left.
  if (ps.grenadeTimeLeft != 0) {
    const int held = (ps.weapFlags & WEAPFLAG_OFFHAND) ? ps.offHandIndex : ps.weapon;
    DropDeathGrenade(self, held, ps.grenadeTimeLeft);
  }
  // The perk drops a further grenade, with a full fuse, except on suicide. Its weapon name comes
  // from a dvar, and a name that yields index 0 drops nothing.
  if (mod != MOD_SUICIDE && (ps.perks & PERK_GRENADE_PULL_DEATH)) {
    const int pulled = G_GetWeaponIndexForName(perk_grenadeDeath->current.string);
    if (pulled) {
      DropDeathGrenade(self, pulled, BG_GetWeaponDef(static_cast<unsigned int>(pulled))->fuseTime);
      BG_SetConditionValue(static_cast<unsigned int>(self->s.number), ANIM_COND_GRENADE_DEATH, 2, 0);
    }
  }
  NotifyDeath(self, attacker);
  // A linked player stays linked in death. This is set before Scr_PlayerKilled, so a nested call
  // from the scripts finds him already dead.
  ps.pm_type = ps.pm_type == PM_NORMAL_LINKED ? PM_DEAD_LINKED : PM_DEAD;
  const int deathAnimDuration = BG_AnimScriptEvent(&ps, ANIM_ET_DEATH, 0, 1);
  ps.playerStats[0] = 0;
  Scr_PlayerKilled(self, inflictor, attacker, damage, mod, weapon, dir, hitLoc, psTimeOffset, deathAnimDuration);
  // Spectators watching the dead player get a fresh scoreboard, after the scripts have handled the
  // kill.
  for (int i = 0; i < level.maxclients; ++i) {
    gentity_s *other = &g_entities[i];
    if (!other->r.slotInUse || !other->client || other->client->session.connected != CON_CONNECTED) continue;
    if (other->client->session.sessionState == SESSION_SPECTATOR && other->client->spectatorClient == self->s.number)
      SendScoreboard(other);
  }
  self->damageable = 1;
  self->r.contents = CONTENTS_CORPSE;
  self->r.worldAngles[2] = 0.0f;
  // Prefers the attacker, then the inflictor, and never the victim himself. The yaw towards the
  // killer goes into playerStats[1]: one standing due +y gives 90. With no killer, the victim's
  // own yaw is used.
  const gentity_s *killer = attacker && attacker != self ? attacker : (inflictor && inflictor != self ? inflictor : nullptr);
  if (killer) {
    const float d[3] = {killer->r.worldOrigin[0] - self->r.worldOrigin[0], killer->r.worldOrigin[1] - self->r.worldOrigin[1],
                        killer->r.worldOrigin[2] - self->r.worldOrigin[2]};
    ps.playerStats[1] = static_cast<int>(vectoyaw(d));
  } else {
    ps.playerStats[1] = static_cast<int>(self->r.worldAngles[1]);
  }
  for (int i = 0; i < 3; ++i) ps.viewangles[i] = self->r.worldAngles[i];
  self->s.loopSound = 0;
  // The box has to be changed between unlinking and linking, since linking works out the world
  // bounds from it. Otherwise traces would go on meeting the standing height.
  SV_UnlinkEntity(self);
  self->r.maxs[2] = DEAD_BOX_TOP;
  SV_LinkEntity(self);
  self->health = 0;
  self->handler = HANDLER_DEAD_PLAYER;
}

// Returns the exposed share of the target, from 0 to 1. A player is sampled at five points and can
// be partly exposed; for other entities one clear point is enough for 1. Both the target and the
// inflictor are ignored by the traces.
float CanDamage(gentity_s *targ, gentity_s *inflictor, const float *origin, float coneCos, const float *coneDir,
                int contentmask) {
  const int passInflictor = inflictor ? inflictor->s.number : ENTITYNUM_NONE_GAME;
  const int passTarget = targ->s.number;
  const auto test = [&](const float *point) {
    return TestSamplePoint(origin, point, coneCos, coneDir, passTarget, passInflictor, contentmask);
  };
  if (targ->client) {
    float eye[3];
    G_GetPlayerViewOrigin(&targ->client->ps, eye);
    const float *base = targ->r.worldOrigin;
    // The centre lies midway between the origin and the eye. With the eye 60 units up, it sits at
    // 30 and h is 30, so the outer samples are at foot and eye height.
    const float c[3] = {(eye[0] + base[0]) * 0.5f, (eye[1] + base[1]) * 0.5f, (eye[2] + base[2]) * 0.5f};
    const float h = (eye[2] - base[2]) * 0.5f;
    float line[2] = {origin[0] - c[0], origin[1] - c[1]};
    Vec2Normalize(line);
    // Sideways as seen from the blast: for a blast along +x this is the y axis, and the samples
    // lie 15 units to either side, across the outline it faces.
    const float s[2] = {-line[1], line[0]};
    int passed = test(c) == SamplePoint::Passed ? 1 : 0;
    for (int side = -1; side <= 1; side += 2) {
      for (int up = -1; up <= 1; up += 2) {
        const float p[3] = {c[0] + side * PLAYER_SAMPLE_SIDE * s[0], c[1] + side * PLAYER_SAMPLE_SIDE * s[1], c[2] + up * h};
        if (test(p) == SamplePoint::Passed) ++passed;
      }
    }
    if (!passed) return 0.0f;
    // Three clear points out of five already count as full exposure; one gives a third and two
    // give two thirds.
    return passed <= 3 ? static_cast<float>(passed) / 3.0f : 1.0f;
  }
  float mins[3], maxs[3];
  const DObj *obj = Com_GetServerDObj(targ->s.number);
  if (obj && targ->classname == scr_const.script_model && targ->model) {
    // These bounds are relative to the model, so the entity's origin is added; absmin and absmax
    // are in world space already. The origin alone is added, not the rotation.
    DObjPhysicsGetBounds(obj, mins, maxs);
    for (int i = 0; i < 3; ++i) {
      mins[i] += targ->r.worldOrigin[i];
      maxs[i] += targ->r.worldOrigin[i];
    }
  } else {
    memcpy(mins, targ->r.absmin, sizeof(mins));
    memcpy(maxs, targ->r.absmax, sizeof(maxs));
  }
  const float c[3] = {(mins[0] + maxs[0]) * 0.5f, (mins[1] + maxs[1]) * 0.5f, (mins[2] + maxs[2]) * 0.5f};
  float d[3] = {origin[0] - c[0], origin[1] - c[1], origin[2] - c[2]};
  Vec3Normalize(d);
  // a is horizontal and b completes the set, so both span the plane facing the blast, in which the
  // four outer samples lie.
  float a[3] = {-d[1], d[0], 0.0f};
  Vec3Normalize(a);
  float b[3];
  Vec3Cross(d, a, b);
  Vec3Normalize(b);
  // Projects the half-size of the box onto an axis, dropping the fraction of each term. With
  // half-sizes 20, 20, 40 and a blast along +x, a gives 20 and b gives 40. a has no z part, hence
  // its two axes.
  const auto extent = [&](const float *v, int axes) {
    int sum = 0;
    for (int i = 0; i < axes; ++i) sum += std::abs(static_cast<int>(v[i] * (maxs[i] - c[i])));
    return static_cast<float>(sum);
  };
  const float ea = extent(a, 2);
  const float eb = extent(b, 3);
  if (test(c) == SamplePoint::Passed) return 1.0f;
  for (int sa = -1; sa <= 1; sa += 2) {
    for (int sb = -1; sb <= 1; sb += 2) {
      float p[3];
      for (int i = 0; i < 3; ++i) p[i] = c[i] + sa * ea * a[i] + sb * eb * b[i];
      if (test(p) == SamplePoint::Passed) return 1.0f;
    }
  }
  return 0.0f;
}

// Takes the radius already squared, to avoid a square root. An entity exactly on the radius is
// outside.
int G_WithinDamageRadius(const float *origin, float radiusSquared, const gentity_s *ent) {
  float v[3];
  RadiusDistance(ent, origin, v);
  return VectorLengthSquared(v) < radiusSquared ? 1 : 0;
}

// Returns 1 if at least one hit counts for the attacker's accuracy, not whether anything was hurt.
// Without an attacker no damage is dealt at all.
int G_RadiusDamage(const float *origin, gentity_s *inflictor, gentity_s *attacker, float innerDamage,
                   float outerDamage, float radius, float coneAngleCos, const float *coneDirection, gentity_s *ignore,
                   int mod, int weapon) {
  if (!attacker) return 0;
  if (radius < 1.0f) radius = 1.0f;
  int list[AREA_ENTITY_LIST];
  const int count = AreaEntitiesAround(origin, radius, list);
  int hitClient = 0;
  for (int e = 0; e < count; ++e) {
    gentity_s *ent = &g_entities[list[e]];
    if (ent == ignore || !ent->damageable) continue;
    if (ent->client && level.radiusDamageIgnoresPlayers) continue;
    float v[3];
    RadiusDistance(ent, origin, v);
    const float dist = VectorLength(v);
    if (!(dist * dist < radius * radius)) continue;
    // Falls in a straight line from innerDamage at the centre to outerDamage at the edge. With
    // 300, 50 and a radius of 200, a distance of 100 gives 175; an exposure of two thirds then
    // makes it 116.
    const float damage = outerDamage + (innerDamage - outerDamage) * (1.0f - dist / radius);
    const float fraction = CanDamage(ent, inflictor, origin, coneAngleCos, coneDirection, RADIUS_DAMAGE_MASK);
    if (!(fraction > 0.0f)) continue;
    // Asked before G_Damage, since a death there changes the pm_type that LogAccuracyHit reads.
    if (LogAccuracyHit(ent, attacker)) hitClient = 1;
    // The added 24 tilts the direction upwards, so a target level with the blast is hit from
    // slightly below.
    const float dir[3] = {ent->r.worldOrigin[0] - origin[0], ent->r.worldOrigin[1] - origin[1],
                          ent->r.worldOrigin[2] - origin[2] + 24.0f};
    G_Damage(ent, inflictor, attacker, dir, origin, static_cast<int>(damage * fraction), RADIUS_DAMAGE_FLAGS, mod,
             weapon, 0, 0, 0, 0);
  }
  return hitClient;
}

void G_FlashbangBlast(const float *origin, float outerRadius, float innerRadius, gentity_s *attacker, int team) {
  // Clamping keeps 1 <= inner <= outer. If both are equal, the falloff below never divides by
  // zero, because whatever gets past the distance test is within inner.
  const float inner = innerRadius < 1.0f ? 1.0f : innerRadius;
  const float outer = outerRadius < inner ? inner : outerRadius;
  int list[AREA_ENTITY_LIST];
  const int count = AreaEntitiesAround(origin, outer, list);
  for (int e = 0; e < count; ++e) {
    gentity_s *ent = &g_entities[list[e]];
    if (!ent->client || !ent->damageable) continue;
    float v[3];
    RadiusDistance(ent, origin, v);
    const float dist = VectorLength(v);
    if (dist > outer) continue;
    // The null direction switches the cone off, so the 1.0 has no effect. The exposure serves as a
    // yes or no and doesn't weaken the flash.
    if (!(CanDamage(ent, attacker, origin, 1.0f, nullptr, FLASHBANG_MASK) > 0.0f)) continue;
    // Full strength within inner, then fading to 0 at outer: with 200 and 800, a distance of 500
    // gives 0.5.
    const float amount = dist <= inner ? 1.0f : 1.0f - (dist - inner) / (outer - inner);
    const playerState_s &ps = ent->client->ps;
    float forward[3];
    AngleVectors(ps.viewangles, forward, nullptr, nullptr);
    float toBlast[3] = {origin[0] - ps.origin[0], origin[1] - ps.origin[1], origin[2] - (ps.origin[2] + ps.viewHeightCurrent)};
    // The reciprocal square root of the fast bit trick, one Newton step.
    const float lenSq = VectorLengthSquared(toBlast);
    // A blast exactly at the eye has no direction; the vector stays zero and look comes out as
    // 0.5.
    if (lenSq > 0.0f) {
      int32_t bits;
      memcpy(&bits, &lenSq, sizeof(bits));
      bits = 0x5f3759df - (bits >> 1);
      float inv;
      memcpy(&inv, &bits, sizeof(inv));
      inv = inv * (1.5f - 0.5f * lenSq * inv * inv);
      for (float &c : toBlast) c *= inv;
    }
    // Maps the cosine from -1..1 to 0..1: about 1 when facing the blast, 0.5 side-on and 0 when
    // turned away.
    const float look = (1.0f + forward[0] * toBlast[0] + forward[1] * toBlast[1] + forward[2] * toBlast[2]) * 0.5f;
    if (!Scr_IsSystemActive()) continue;
    AddScrTeamName(team);
    PushEntity(attacker);
    Scr_AddFloat(look);
    Scr_AddFloat(amount);
    Scr_Notify(ent, scr_const.flashbang, 4);
  }
}

// Sets defaults first, 1 for each location and 0 for the gun, and then overlays the file, so the
// table need only name the locations that differ.
void G_ParseHitLocDmgTable() {
  for (int i = 0; i < HITLOC_COUNT; ++i) {
    g_fHitLocDamageMult[i] = 1.0f;
    g_HitLocConstNames[i] = static_cast<uint16_t>(Scr_AllocString(g_HitLocNames[i]));
  }
  g_fHitLocDamageMult[HITLOC_GUN] = 0.0f;
  char buffer[INFO_STRING_FILE_BUFFER];
  const char *info = Com_LoadInfoString(HITLOC_TABLE_FILE, "hitloc damage table", "LOCDMGTABLE", buffer);
  for (int i = 0; i < HITLOC_COUNT; ++i) {
    const char *value = Info_ValueForKey(info, g_HitLocNames[i]);
    if (!value || !value[0]) continue;
    char *end = nullptr;
    const float f = std::strtof(value, &end);
    // The whole value has to be one finite number: "1.5x" leaves text after the number and stops
    // the load, as do "inf" and "nan".
    if (end == value || *end || !std::isfinite(f)) {
      Com_Error(ERR_DROP, "\x15" "Error parsing hitloc damage table %s\n", HITLOC_TABLE_FILE);
    }
    g_fHitLocDamageMult[i] = f;
  }
}

unsigned int G_GetHitLocationString(int hitLoc) {
  // A location out of range is reported as "none", entry 0.
  if (hitLoc < 0 || hitLoc >= HITLOC_COUNT) hitLoc = 0;
  if (!g_HitLocConstNames[hitLoc]) g_HitLocConstNames[hitLoc] = static_cast<uint16_t>(Scr_AllocString(g_HitLocNames[hitLoc]));
  return g_HitLocConstNames[hitLoc];
}

// By the text: a script may name a location before the table's load interned the names.
int G_GetHitLocationIndexFromString(unsigned int name) {
  const char *text = name ? SL_ConvertToString(static_cast<int>(name)) : nullptr;
  // No text and an unknown name both end as 0, so a caller can't tell them from "none".
  if (!text) return 0;
  for (int i = 0; i < HITLOC_COUNT; ++i) {
    if (g_HitLocConstNames[i] == name || !strcmp(g_HitLocNames[i], text)) return i;
  }
  return 0;
}

int G_MeansOfDeathFromScriptParam(unsigned int paramNum) {
  const unsigned int id = Scr_GetConstString(paramNum);
  if (!id) return 0;  // the argument's cast raised its error
  // Most often the name a callback was handed, passed on: its kept string is the same id.
  const unsigned int generation = SL_GameStringsGeneration();
  for (int i = 0; i < MOD_COUNT; ++i) {
    // The generation has to match as well as the id, since a kept id counts only for the set of
    // game strings it was made in.
    if (keptMeansOfDeath[i].id == id && keptMeansOfDeath[i].generation == generation) return i;
  }
  const char *name = SL_ConvertToString(static_cast<int>(id));
  // "badMOD" isn't in this table, so handing that name back raises the error below, although
  // G_AddMeansOfDeathString can produce it.
  for (int i = 0; i < MOD_COUNT; ++i) {
    if (!strcmp(name, modNames[i])) return i;
  }
  Scr_Errorf("Unknown means of death \"%s\"\n", name);
  return 0;
}
