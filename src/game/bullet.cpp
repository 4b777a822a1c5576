// Bullets: the bullets of one shot of a bullet weapon, each aimed inside the spread cone by a
// seeded generator, traced through the world and the entities with hit-location priorities,
// damaging what they hit, leaving impact events for the clients and passing through surfaces where
// the weapon and the server allow it; around the shot every player is moved back to where the
// shooter saw them and put back before the shot returns. Main thread only.
#include "game/bullet.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapons.h"
#include "core/ar_math.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_snapshot.h"

// Bullet_Fire drives the shot: between rewinding and restoring the players it builds one
// bulletPath_t per bullet, has Bullet_Endpos fill in its end and direction, and hands it to
// PenetratingBullet or SimpleBullet. Both loops alternate Bullet_Trace, which turns a trace into a
// bulletHit_t, with Bullet_Process, which works out the damage, deals it and asks
// Bullet_ImpactEffect for the impact event. The path is the running state of one bullet:
// BG_AdvanceTrace updates it between traces and damageScale shrinks on it, so a hit has to be
// processed before the path is advanced. The random spread depends on nothing but the seed, so
// equal inputs give equal bullets.
const unsigned char bulletPriorityMap[19] = {1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0};
// Bullet_Trace passes this table for rifle bullets. It grades entries 1 to 17 from 9 down to 3,
// where the table above gives all of them 3.
const unsigned char riflePriorityMap[19] = {1, 9, 9, 9, 8, 7, 6, 6, 6, 6, 5, 5, 4, 4, 4, 4, 3, 3, 0};

namespace {

// A damage from a weapon file near 2^31 no longer fits an int once it is a float: it is held to
// the int's range (a NaN does nothing).
int DamageToInt(float damage) {
  // NaN fails every ordered comparison, so it has to be caught before the range checks. Converting
  // a float outside the int range is undefined in C++, hence the two clamps.
  if (damage != damage) return 0;
  if (damage >= 2147483648.0f) return INT_MAX;
  if (damage <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(damage);
}

constexpr int BULLET_MASK = 0x2806831;
constexpr int CONTENTS_GLASS = 0x10;
constexpr int SURF_SKY = 0x4;
constexpr int SURF_NOPENETRATE = 0x100;
constexpr int SURF_FLESH = 0x700000;
constexpr int WEAPCLASS_SPREAD = 3;
constexpr float DEFAULT_RANGE = 8192.0f;
constexpr int MAX_SIMPLE_TRACES = 12;
constexpr int MAX_PENETRATIONS = 5;
constexpr float ADVANCE_PAST_SURFACE = 0.135f;
constexpr float REVERSE_NUDGE = 0.01f;
constexpr int DFLAG_ARMOR_PIERCING = 0x2;
constexpr int DFLAG_PENETRATION = 0x8;
constexpr int MOD_PISTOL_BULLET = 1;
constexpr int MOD_RIFLE_BULLET = 2;
constexpr int PERK_BULLET_PENETRATION = 0x20;
constexpr int EV_BULLET_HIT = 41;
constexpr int ANTILAG_MAX_MSEC = 400;
constexpr int SESSION_PLAYING = 0;
constexpr int LOC_DEBUG_DURATION = 100;
constexpr int BULLET_DEBUG_DURATION = 2;
constexpr float DEBUG_CONE_TAN = 0.2679492f;  // tan 15 degrees
constexpr float DEBUG_BOX_HALF_WIDTH = 14.0f;
constexpr float DEBUG_BOX_HEIGHT = 64.0f;

const float colorBulletRed[4] = {1.0f, 0.0f, 0.0f, 1.0f};
const float colorBulletBlue[4] = {0.0f, 0.0f, 1.0f, 1.0f};

bool CvarEnabled(const cvar_record_t *cvar) { return cvar && cvar->current.enabled; }

// The surface type sits in bits 20 to 24, giving 0 to 31; SURF_FLESH, 0x700000, comes out as 7.
int SurfaceType(int surfaceFlags) { return (surfaceFlags >> 20) & 31; }

float Distance3(const float *a, const float *b) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

float DistanceSq3(const float *a, const float *b) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

// The minimal standard generator of the spread: x -> 16807 x mod (2^31 - 1), the step taken by
// Schrage's method, whose result is the residue in [0, 2^31 - 1) for every 32-bit state, negative ones
// included (a negative intermediate gets the modulus added). So the state n steps on is 16807^n times
// the first state's residue, modulo 2^31 - 1: a draw reads three states of its table's fill of 40
// steps (the 40th, the one its index picks and the one after) by those powers instead of stepping
// through all of them.
constexpr int64_t RANDOM_MODULUS = 2147483647;
constexpr int RANDOM_FILL_STEPS = 40;

// a * b mod (2^31 - 1) for a, b in [0, 2^31 - 1): the product's high and low 31 bits summed, as
// 2^31 is 1 modulo 2^31 - 1.
constexpr uint32_t RandomMulMod(uint32_t a, uint32_t b) {
  const uint64_t product = static_cast<uint64_t>(a) * b;
  uint64_t folded = (product & 0x7fffffffu) + (product >> 31);
  folded = (folded & 0x7fffffffu) + (folded >> 31);
  return static_cast<uint32_t>(folded >= static_cast<uint64_t>(RANDOM_MODULUS) ? folded - RANDOM_MODULUS : folded);
}

struct RandomPowers {
  uint32_t of[RANDOM_FILL_STEPS + 2];  // of[n]: 16807^n mod (2^31 - 1)
};

constexpr RandomPowers MakeRandomPowers() {
  RandomPowers p{};
  p.of[0] = 1;
  for (int n = 1; n < RANDOM_FILL_STEPS + 2; ++n) p.of[n] = RandomMulMod(p.of[n - 1], 16807u);
  return p;
}
constexpr RandomPowers randomPowers = MakeRandomPowers();

// One draw from the shuffled table seeded by seed (its entry n holds the state 40 - n steps on; the
// entry read is picked by the last one's top bits); *after, when asked, the state one step after
// filling the table.
float RandomDraw(int32_t seed, int32_t *after) {
  // The state's residue: a state is at least -2^31, one below minus the modulus.
  int64_t residue = static_cast<int32_t>(-static_cast<int64_t>(seed));
  if (residue >= RANDOM_MODULUS) residue -= RANDOM_MODULUS;
  if (residue < 0) residue += RANDOM_MODULUS;
  if (residue < 0) residue += RANDOM_MODULUS;
  const uint32_t first = static_cast<uint32_t>(residue);
  const int32_t last = static_cast<int32_t>(RandomMulMod(first, randomPowers.of[RANDOM_FILL_STEPS]));
  if (after) *after = static_cast<int32_t>(RandomMulMod(first, randomPowers.of[RANDOM_FILL_STEPS + 1]));
  const int j = (last / 67108864) & 31;
  const int32_t picked = static_cast<int32_t>(RandomMulMod(first, randomPowers.of[RANDOM_FILL_STEPS - j]));
  const double value = picked * (1.0 / 2147483647.0);
  const float cap = 0.99999988f;
  return value > cap ? cap : static_cast<float>(value);
}

float PenetrationDepth(const WeaponDef *weapDef, gentity_s *attacker, int surfaceType) {
  // The perk multiplies the depth for attackers that are clients; without the cvar the factor is
  // 1.
  float depth = BG_GetSurfacePenetrationDepth(weapDef, surfaceType);
  if (attacker && attacker->client && (attacker->client->ps.perks & PERK_BULLET_PENETRATION))
    depth *= perk_bulletPenetrationMultiplier ? perk_bulletPenetrationMultiplier->current.value : 1.0f;
  return depth;
}

bool Finite3(const float *v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Squared so that callers can compare it with DistanceSq3 and need no square root: a setting of 30
// is returned as 900.
float MinFxDistSq() {
  const float d = bullet_penetrationMinFxDist ? bullet_penetrationMinFxDist->current.value : 0.0f;
  return d * d;
}

void SimpleBullet(bulletPath_t *path, const WeaponDef *weapDef, gentity_s *attacker, int gameTime) {
  bulletHit_t hit;
  // The cap bounds the work for one bullet, since glass, the shooter and players hit by a rifle
  // bullet all lead to another trace.
  for (int traces = 0; traces < MAX_SIMPLE_TRACES; ++traces) {
    if (!Bullet_Trace(path, weapDef, attacker, &hit, 0)) return;
    int impactFlags = 0;
    Bullet_Process(path, &hit, weapDef, attacker, 0, gameTime, &impactFlags, true);
    // Glass is processed like any other hit, so it can take damage and show an impact, and the
    // bullet goes on behind it with its damageScale unchanged.
    if (hit.hitTrace.contents & CONTENTS_GLASS) {
      if (!BG_AdvanceTrace(path, &hit, ADVANCE_PAST_SURFACE)) return;
      continue;
    }
    if (!hit.hitEnt || !hit.hitEnt->damageable) return;
    // A hit on the shooter dealt no damage in Bullet_Process; the bullet goes on at full strength.
    if (hit.hitSelf) {
      BG_AdvanceTrace(path, &hit, 0.0f);
      continue;
    }
    // Rifle bullets alone go on, and only through players. Each player passed halves the scale, so
    // a 40 damage bullet deals 40, then 20, then 10 before any loss over distance.
    if (!weapDef->rifleBullet || !hit.hitEnt->client) return;
    const bool friendlyFire = Cvar_VariableIntegerValue("scr_friendlyfire") != 0;
    // With friendly fire off, a teammate stops the bullet instead of letting it through to whoever
    // stands behind.
    if (!friendlyFire && attacker && attacker->client && OnSameTeam(hit.hitEnt, attacker)) return;
    path->damageScale *= 0.5f;
    BG_AdvanceTrace(path, &hit, 0.0f);
  }
}

void PenetratingBullet(bulletPath_t *path, const WeaponDef *weapDef, gentity_s *attacker, int gameTime) {
  bulletHit_t hit;
  if (!Bullet_Trace(path, weapDef, attacker, &hit, 0)) return;
  int impactFlags = 0;
  Bullet_Process(path, &hit, weapDef, attacker, 0, gameTime, &impactFlags, true);
  const float minFxDistSq = MinFxDistSq();
  // Each pass begins with hit as the surface being entered, already processed. It finds the next
  // hit, measures what lies between by tracing backwards, pays for the thickness out of
  // damageScale, and then makes the next hit the current one.
  for (int pass = 0; pass < MAX_PENETRATIONS; ++pass) {
    float depth = PenetrationDepth(weapDef, attacker, hit.penetrationSurface);
    // Written as a negation so that a NaN depth also ends the bullet.
    if (!(depth > 0.0f)) return;
    float entry[3];
    // Kept apart because hit is overwritten with nextHit before the entry point is used for the
    // last time.
    memcpy(entry, hit.hitPos, sizeof(entry));
    if (!BG_AdvanceTrace(path, &hit, ADVANCE_PAST_SURFACE)) return;
    bulletHit_t nextHit;
    const bool hasNext = Bullet_Trace(path, weapDef, attacker, &nextHit, hit.penetrationSurface);

    // A second bullet runs back from the far end to find where this one leaves the material. Its
    // end lies 0.01 in front of the entry point, so the entry surface itself is within the traced
    // stretch.
    bulletPath_t reverse = *path;
    for (int i = 0; i < 3; ++i) {
      reverse.dir[i] = -path->dir[i];
      reverse.start[i] = path->end[i];
      reverse.end[i] = entry[i] - REVERSE_NUDGE * path->dir[i];
    }
    // The backward bullet meets the next surface from the other side, hence the flipped normal.
    // With a next hit it is advanced from there, so the measurement does not include what lies
    // beyond it.
    bulletHit_t reverseHit = nextHit;
    for (float &c : reverseHit.hitTrace.normal) c = -c;
    if (hasNext) BG_AdvanceTrace(&reverse, &reverseHit, REVERSE_NUDGE);
    bulletHit_t exitHit;
    const bool hasExit = Bullet_Trace(&reverse, weapDef, attacker, &exitHit, reverseHit.penetrationSurface);
    // Either the backward trace never left solid matter, or both traces began inside it. There is
    // no usable exit point then, and the whole backward stretch counts as thickness.
    const bool allSolid = (hasExit && exitHit.hitTrace.allsolid) ||
                          (nextHit.hitTrace.startsolid && exitHit.hitTrace.startsolid);
    float thickness;
    if (allSolid) {
      thickness = Distance3(reverse.start, reverse.end);
    } else if (hasExit) {
      thickness = Distance3(entry, exitHit.hitPos);
    } else {
      // Nothing was met on the way back, so there is no thickness to charge: the bullet reaches
      // the next hit with damageScale untouched, or ends if there is none.
      if (!hasNext) return;
      hit = nextHit;
      Bullet_Process(path, &hit, weapDef, attacker, DFLAG_PENETRATION, gameTime, &impactFlags,
                     DistanceSq3(entry, hit.hitPos) > minFxDistSq);
      continue;
    }
    // Even the thinnest sheet costs as much as one unit of material.
    if (thickness < 1.0f) thickness = 1.0f;
    if (hasExit) {
      const float exitDepth = PenetrationDepth(weapDef, attacker, exitHit.penetrationSurface);
      // The weaker of the two sides decides. With 48 on entry, 24 on exit and 12 units of
      // thickness, the bullet loses 12/24, half of its original damage, rather than a quarter.
      if (exitDepth < depth) {
        if (exitDepth <= 0.0f) return;
        depth = exitDepth;
      }
    }
    path->damageScale -= thickness / depth;
    // The bullet is spent inside the material. This comes before the exit effect, so no exit mark
    // appears for a bullet that did not get out.
    if (path->damageScale <= 0.0f) return;
    // Still inside solid matter: the next hit becomes the entry of the following pass without
    // dealing damage or leaving an impact.
    if (allSolid) {
      if (!hasNext) return;
      hit = nextHit;
      continue;
    }
    const bool drawExit = DistanceSq3(exitHit.hitPos, nextHit.hitPos) > minFxDistSq;
    // No exit mark is left when the bullet flies from the exit straight into the sky.
    if (drawExit && !(hasNext && (nextHit.hitTrace.surfaceFlags & SURF_SKY))) {
      gentity_s *tempEnt = nullptr;
      // The mark belongs to the back face, so it uses the backward path and hit, with the bullet's
      // own direction as the normal. impactFlags still holds the result of the last processed hit.
      Bullet_ImpactEffect(&reverse, &exitHit, path->dir, weapDef, attacker, impactFlags | BULLET_IMPACT_EXIT, &tempEnt);
    }
    if (!hasNext) return;
    hit = nextHit;
    Bullet_Process(path, &hit, weapDef, attacker, DFLAG_PENETRATION, gameTime, &impactFlags, drawExit);
  }
}

// Moves a linked entity to an origin: linked again where it stands, which keeps it in its sector of
// the world tree when it still fits there (an unlink first would empty and re-sort the sectors).
void SV_MoveLinkedEntity(gentity_s *ent, const float *origin) {
  memcpy(ent->r.worldOrigin, origin, sizeof(vec3_t));
  SV_LinkEntity(ent);
}

void SendDebugLine(int clientNum, const float *a, const float *b) {
  SV_AddDebugLine(clientNum, a, b, colorBulletBlue, 0, BULLET_DEBUG_DURATION);
}

}  // namespace

void Bullet_SpreadDraws(int seed, float *r1, float *r2) {
  int32_t nextState = 0;
  *r1 = RandomDraw(seed, &nextState);
  *r2 = RandomDraw(static_cast<int32_t>(-static_cast<int64_t>(nextState)), nullptr);
}

void Bullet_Endpos(int seed, float spread, float *end, float *dir, const weaponParms *wp, float range) {
  const float aimOffset = static_cast<float>(std::tan(static_cast<double>(spread) * M_PI / 180.0)) * range;
  float r1, r2;
  Bullet_SpreadDraws(seed, &r1, &r2);
  const float angle = r1 * 360.0f;
  const float radians = static_cast<float>(static_cast<double>(angle) * M_PI / 180.0);
  const float x = std::cos(radians) * r2 * aimOffset;
  const float y = std::sin(radians) * r2 * aimOffset;
  for (int i = 0; i < 3; ++i) end[i] = wp->muzzlePoint[i] + range * wp->forward[i] + x * wp->right[i] + y * wp->up[i];
  if (!dir) return;
  for (int i = 0; i < 3; ++i) dir[i] = end[i] - wp->muzzlePoint[i];
  const float len = VectorLength(dir);
  if (len > 0.0f) {
    for (int i = 0; i < 3; ++i) dir[i] /= len;
  }
}

// Returns false when nothing was hit; hitPos, hitEnt and penetrationSurface are then still zero,
// while hitTrace holds what the trace wrote. lastSurfaceType is the type of the surface being
// passed through, 0 if none.
bool Bullet_Trace(const bulletPath_t *path, const WeaponDef *weapDef, gentity_s *attacker, bulletHit_t *hit,
                  int lastSurfaceType) {
  memset(hit, 0, sizeof(*hit));
  G_LocationalTraceAllowChildren(&hit->hitTrace, path->start, path->end, path->skipEntNum, BULLET_MASK,
                                 weapDef->rifleBullet ? riflePriorityMap : bulletPriorityMap);
  if (hit->hitTrace.hitType == TRACE_HITTYPE_NONE) return false;
  const int entnum = Trace_GetEntityHitId(&hit->hitTrace);
  // The world and anything numbered above it have no entity here: hitEnt is null and the callers
  // treat the hit as plain geometry.
  hit->hitEnt = entnum >= 0 && entnum < ENTITYNUM_WORLD_GAME ? &g_entities[entnum] : nullptr;
  for (int i = 0; i < 3; ++i) hit->hitPos[i] = path->start[i] + (path->end[i] - path->start[i]) * hit->hitTrace.fraction;
  if (hit->hitEnt) {
    const int type = hit->hitEnt->s.eType;
    // Players and corpses hit without surface flags count as flesh, so they get a surface type for
    // the penetration depth and the impact event.
    if ((type == ET_PLAYER || type == ET_PLAYER_CORPSE) && hit->hitTrace.surfaceFlags == 0)
      hit->hitTrace.surfaceFlags = SURF_FLESH;
    hit->hitSelf = hit->hitEnt == attacker ? 1 : 0;
  }
  int surface = SurfaceType(hit->hitTrace.surfaceFlags);
  // The no-penetrate flag wins over both the surface's own type and the inherited one. A surface
  // without a type otherwise takes on that of the material the bullet is already in.
  if (hit->hitTrace.surfaceFlags & SURF_NOPENETRATE) {
    surface = 0;
  } else if (!surface && lastSurfaceType) {
    surface = lastSurfaceType;
  }
  hit->penetrationSurface = surface;
  return true;
}

void Bullet_Process(const bulletPath_t *path, bulletHit_t *hit, const WeaponDef *weapDef, gentity_s *attacker,
                    int dFlags, int gameTime, int *impactFlags, bool drawImpact) {
  *impactFlags = 0;
  int damage = weapDef->damage;
  // Equal ranges would divide by zero below; such a weapon deals full damage at any distance.
  if (weapDef->damage != weapDef->minDamage && weapDef->minDamageRange - weapDef->maxDamageRange != 0.0f) {
    // Measured from origin, which Bullet_Fire sets to the muzzle, and not from start, so that
    // distance covered before a penetrated surface still counts.
    const float d = Distance3(hit->hitPos, path->origin);
    // Full damage out to the full-damage range comes first: a weapon whose minimum-damage range is
    // the nearer one keeps its full damage out to the farther range and then drops to the minimum.
    if (d >= weapDef->maxDamageRange) {
      if (d < weapDef->minDamageRange) {
        // With damage 40 falling to 20 between 500 and 1500 units, a hit at 1000 gives f = 0.5 and
        // 30 damage; a damageScale of 0.5 then makes it 15.
        float f = (d - weapDef->maxDamageRange) / (weapDef->minDamageRange - weapDef->maxDamageRange);
        // Ranges from a weapon file can be infinite: the blend stays between the two damages.
        f = f >= 0.0f ? (f > 1.0f ? 1.0f : f) : 0.0f;
        damage = DamageToInt(static_cast<float>(weapDef->damage) * (1.0f - f) +
                             static_cast<float>(weapDef->minDamage) * f);
      } else {
        damage = weapDef->minDamage;
      }
    }
  }
  const int finalDamage = DamageToInt(static_cast<float>(damage) * path->damageScale);
  G_CheckHitTriggerDamage(attacker, path->start, hit->hitPos, finalDamage, path->meansOfDeath);
  gentity_s *tempEnt = nullptr;
  // The event is created before the damage is dealt, so its head and kill bits are not known yet;
  // they are added at the end through tempEnt, which stays null if no event was made.
  if (drawImpact) Bullet_ImpactEffect(path, hit, hit->hitTrace.normal, weapDef, attacker, 0, &tempEnt);
  gentity_s *target = hit->hitEnt;
  if (target && target->damageable && !hit->hitSelf) {
    if (weapDef->armorPiercing) dFlags |= DFLAG_ARMOR_PIERCING;
    // Read before G_Damage so that the kill bit is set for the bullet that took the last health,
    // and not for later ones hitting something already dead. A target whose slot was freed by the
    // damage counts as killed.
    const int healthBefore = target->health;
    const int hitLoc = hit->hitTrace.partGroup;
    if (hitLoc == 1 || hitLoc == 2) *impactFlags |= BULLET_IMPACT_HEAD;
    if (CvarEnabled(g_debugLocDamage)) CL_AddDebugStar(hit->hitPos, colorBulletRed, LOC_DEBUG_DURATION);
    G_Damage(target, attacker, attacker, path->dir, hit->hitPos, finalDamage, dFlags, path->meansOfDeath, -1, hitLoc,
             hit->hitTrace.modelIndex, hit->hitTrace.partName, level.time - gameTime);
    if (healthBefore > 0 && (!target->r.slotInUse || target->health <= 0)) *impactFlags |= BULLET_IMPACT_KILLED;
  }
  if (tempEnt) tempEnt->s.un1 |= *impactFlags;
}

void Bullet_ImpactEffect(const bulletPath_t *path, const bulletHit_t *hit, const float *normal,
                         const WeaponDef *weapDef, gentity_s *, int flags, gentity_s **tempEnt) {
  *tempEnt = nullptr;
  // No event for the shooter's own body, for sky, or for a trace that ran its full length; the
  // negated comparison also rejects a NaN fraction.
  if (hit->hitSelf || (hit->hitTrace.surfaceFlags & SURF_SKY) || !(hit->hitTrace.fraction < 1.0f)) return;
  // Hits on players leave no impact event here, though Bullet_Process still damages them.
  if (hit->hitEnt && hit->hitEnt->client) return;
  if (CvarEnabled(sv_clientSideBullets)) return;
  gentity_s *ent = G_TempEntity(hit->hitPos, EV_BULLET_HIT);
  ent->s.weapon = BG_GetWeaponIndex(weapDef) & 0xff;
  ent->s.eventParm = DirToByte(normal);
  ent->s.un1 = flags & 0xff;
  ent->s.surfType = SurfaceType(hit->hitTrace.surfaceFlags);
  ent->s.otherEntityNum = path->shooterEntNum;
  *tempEnt = ent;
}

void Bullet_Fire(gentity_s *attacker, float spread, const weaponParms *wp, gentity_s *weaponEnt, int gameTime) {
  AntilagClientStore store;
  // Everything up to the restore at the end runs with players moved, so no path may return in
  // between; a bullet that cannot be fired is skipped with continue.
  G_AntiLagRewindClientPos(gameTime, &store);
  const WeaponDef *weapDef = wp->weaponDef;
  int shots = 1;
  float range = DEFAULT_RANGE;
  // Spread weapons fire shotCount bullets, none if it is zero or less, and reach no farther than
  // their minimum-damage range.
  if (weapDef->weaponClass == WEAPCLASS_SPREAD) {
    shots = weapDef->shotCount;
    range = weapDef->minDamageRange;
  }
  const bool penetrate = CvarEnabled(bullet_penetrationEnabled) && weapDef->penetrateType != 0;
  for (int i = 0; i < shots; ++i) {
    bulletPath_t path;
    path.shooterEntNum = weaponEnt ? weaponEnt->s.number : ENTITYNUM_WORLD_GAME;
    // The trace starts at the muzzle, so the firing entity is skipped from the start.
    path.skipEntNum = path.shooterEntNum;
    path.damageScale = 1.0f;
    path.meansOfDeath = weapDef->rifleBullet ? MOD_RIFLE_BULLET : MOD_PISTOL_BULLET;
    memcpy(path.origin, wp->muzzlePoint, sizeof(path.origin));
    memcpy(path.start, wp->muzzlePoint, sizeof(path.start));
    // Each bullet has its own seed, the shot's time plus its index, so one shot spreads
    // differently from bullet to bullet and a repeat with the same time and aim gives the same
    // pattern.
    Bullet_Endpos(gameTime + i, spread, path.end, path.dir, wp, range);
    // A weapon file or an aim can hand in any number: a bullet without a finite path is not fired.
    if (!Finite3(path.start) || !Finite3(path.end) || !Finite3(path.dir)) continue;
    G_DebugBulletImpact(attacker, path.start, path.end);
    if (penetrate) {
      PenetratingBullet(&path, weapDef, attacker, gameTime);
    } else {
      SimpleBullet(&path, weapDef, attacker, gameTime);
    }
  }
  G_AntiLag_RestoreClientPos(&store);
}

void G_AntiLagRewindClientPos(int gameTime, AntilagClientStore *store) {
  if (!CvarEnabled(g_antilag)) return;
  // Cleared ahead of the early returns below, so that the restore finds no moved players when
  // nothing was rewound.
  memset(store, 0, sizeof(*store));
  // A shot is rewound by at most 400 ms: at level time 10000, a gameTime of 9300 becomes 9600.
  if (gameTime < level.time - ANTILAG_MAX_MSEC) gameTime = level.time - ANTILAG_MAX_MSEC;
  const int frameMsec = g_framesPerSecond > 0 ? 1000 / g_framesPerSecond : 50;
  // A shot no older than one server frame is traced against the current positions; at 20 frames
  // per second that is 50 ms.
  if (level.time - gameTime <= frameMsec) return;
  // Static buffers are shared by all calls, which the single game thread permits. The angles are
  // fetched but not applied: players are moved without being turned.
  static float origins[64][3];
  static float angles[64][3];
  static byte valid[64];
  if (!SV_GetClientPositionsAtTime(gameTime, origins, angles, valid)) return;
  const int count = level.maxclients < 64 ? level.maxclients : 64;
  for (int i = 0; i < count; ++i) {
    gentity_s *ent = &g_entities[i];
    gclient_s *client = ent->client;
    if (!valid[i] || !client || !ent->r.slotInUse) continue;
    if (client->session.connected != CON_CONNECTED || client->session.sessionState != SESSION_PLAYING) continue;
    // A player who stands where the shooter saw it needs no move (and no move back).
    if (!memcmp(origins[i], ent->r.worldOrigin, sizeof(vec3_t))) continue;
    // The real origin has to be saved first, since the move overwrites it. The flag set afterwards
    // is what tells the restore to use it.
    memcpy(store->realClientPositions[i], ent->r.worldOrigin, sizeof(vec3_t));
    SV_MoveLinkedEntity(ent, origins[i]);
    store->clientMoved[i] = 1;
  }
}

void G_AntiLag_RestoreClientPos(AntilagClientStore *store) {
  if (!CvarEnabled(g_antilag)) return;
  for (int i = 0; i < 64; ++i) {
    if (!store->clientMoved[i]) continue;
    SV_MoveLinkedEntity(&g_entities[i], store->realClientPositions[i]);
    // Clearing the flag makes a second restore with the same store do nothing.
    store->clientMoved[i] = 0;
  }
}

void G_DebugBulletImpact(gentity_s *attacker, const float *start, const float *end) {
  if (!g_debugBullets || !g_debugBullets->current.integer || !attacker || !attacker->client) return;
  const int clientNum = attacker->s.number;
  trace_t trace;
  // A separate trace that ignores the attacker and uses no priority table, so the star can differ
  // from what the real bullet hits.
  G_LocationalTrace(&trace, start, end, attacker->s.number, BULLET_MASK, nullptr);
  float hitPos[3];
  for (int i = 0; i < 3; ++i) hitPos[i] = start[i] + (end[i] - start[i]) * trace.fraction;
  SV_AddDebugStar(clientNum, hitPos, colorBulletRed, BULLET_DEBUG_DURATION);
  // Setting 1 stops at the star; 2 and above also outline the player closest to the aim.
  if (g_debugBullets->current.integer < 2) return;
  const playerState_s &ps = attacker->client->ps;
  const float viewAngles[3] = {ps.viewangles[0], ps.viewangles[1], 0.0f};
  float forward[3], right[3], up[3];
  AngleVectors(viewAngles, forward, right, up);
  const gentity_s *best = nullptr;
  float bestScore = 1000.0f;
  for (int i = 0; i < level.maxclients; ++i) {
    const gentity_s *other = &g_entities[i];
    if (other == attacker || !other->r.slotInUse || !other->client) continue;
    if (other->client->session.connected != CON_CONNECTED || other->client->session.sessionState != SESSION_PLAYING)
      continue;
    const float d[3] = {other->r.worldOrigin[0] - attacker->r.worldOrigin[0],
                        other->r.worldOrigin[1] - attacker->r.worldOrigin[1],
                        other->r.worldOrigin[2] - attacker->r.worldOrigin[2]};
    const float f = d[0] * forward[0] + d[1] * forward[1] + d[2] * forward[2];
    // Skips players behind or level with the attacker, and keeps the divisions by f below away
    // from zero.
    if (f < 0.001f) continue;
    // Sideways offset in units of a 15 degree cone: 100 units ahead, 26.8 units to the side gives
    // 1. The limit of 2 on each axis lets in players up to about 28 degrees off the view.
    const float a = std::fabs((d[0] * right[0] + d[1] * right[1] + d[2] * right[2]) / DEBUG_CONE_TAN / f);
    const float b = std::fabs((d[0] * up[0] + d[1] * up[1] + d[2] * up[2]) / DEBUG_CONE_TAN / f);
    if (a > 2.0f || b > 2.0f) continue;
    const float score = std::sqrt(a * b);
    if (score < bestScore) {
      bestScore = score;
      best = other;
    }
  }
  if (!best) return;
  // The horizontal perpendicular of the line from attacker to player: an offset of (100, 0) gives
  // (0, 100), normalized to (0, 1). The box therefore faces the attacker.
  float side[3] = {-(best->r.worldOrigin[1] - attacker->r.worldOrigin[1]), best->r.worldOrigin[0] - attacker->r.worldOrigin[0], 0.0f};
  Vec3Normalize(side);
  const float *o = best->r.worldOrigin;
  float corners[4][3];
  // The corners go round the rectangle, low left to low right to high right to high left in terms
  // of side, so each shares an edge with the next and the modulo below closes the outline. It is
  // 28 units wide and 64 high.
  for (int c = 0; c < 4; ++c) {
    const float s = (c == 0 || c == 3) ? -DEBUG_BOX_HALF_WIDTH : DEBUG_BOX_HALF_WIDTH;
    const float h = c >= 2 ? DEBUG_BOX_HEIGHT : 0.0f;
    for (int i = 0; i < 3; ++i) corners[c][i] = o[i] + s * side[i];
    corners[c][2] += h;
  }
  for (int c = 0; c < 4; ++c) SendDebugLine(clientNum, corners[c], corners[(c + 1) % 4]);
}
