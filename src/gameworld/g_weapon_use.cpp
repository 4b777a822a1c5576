// What a player's weapon does beyond bullets: the melee swing's traces and damage, the thrown
// grenade, the grenade launcher and the rocket launcher. Main thread, inside client events.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapons.h"
#include "collision/collision.h"
#include "core/ar_math.h"
#include "game/bullet.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "gameworld/g_missile_local.h"

namespace {

// Turns a weapon's muzzle point and aim axes into melee hits and launched missiles. A melee swing
// goes through Melee_Trace, whose trace and end point then drive the hit events and damage. Both
// grenade paths build a launch velocity, fire, and then add the thrower's own motion to the
// missile, while the rocket path scatters its direction and pushes the shooter back.
constexpr int MELEE_MASK = 0x2806891;
constexpr float ROCKET_RECOIL = 64.0f;
// The (right, up) factors of the five melee traces.
constexpr float traceOffsets[5][2] = {{0, 0}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}};

// Offsets of 1 or -1 reach a full width or height from the centre line. With range 64, width 10,
// height 10 and offset {1, -1}, the target lies 64 forward, 10 right and 10 down.
void MeleeTarget(const weaponParms *wp, float range, float width, float height, const float *offset, float *out) {
  for (int i = 0; i < 3; ++i)
    out[i] = wp->muzzlePoint[i] + wp->forward[i] * range + wp->right[i] * (width * offset[0]) +
             wp->up[i] * (height * offset[1]);
}

void MeleeDebugLine(const float *from, const float *to, const float *color) {
  if (melee_debug->current.enabled) G_DebugLineWithDuration(from, to, color, 1, 200);
}

// The reciprocal square root of the bit trick, refined once.
float FastInvSqrt(float x) {
  int32_t bits;
  memcpy(&bits, &x, sizeof(bits));
  bits = 0x5f3759df - (bits >> 1);
  float y;
  memcpy(&y, &bits, sizeof(y));
  return y * (1.5f - 0.5f * x * y * y);
}

// Along the aim at the weapon's projectile speed, plus its upward speed.
void LaunchVelocity(const weaponParms *wp, float *v) {
  Vec3Scale(wp->forward, static_cast<float>(wp->weaponDef->projectileSpeed), v);
  v[2] += static_cast<float>(wp->weaponDef->projectileSpeedUp);
}

// The thrower's own motion along the throw joins the missile's.
void AddThrowerMotion(gentity_s *thrower, gentity_s *missile, const float *velocity) {
  if (!missile || !thrower->client) return;
  float d[3];
  Vec3Copy(velocity, d);
  Vec3Normalize(d);
  const float along = Vec3Dot(d, thrower->client->ps.velocity);
  for (int i = 0; i < 3; ++i) missile->s.lerp.pos.trDelta[i] += d[i] * along;
}

}  // namespace

bool Melee_Trace(gentity_s *attacker, const weaponParms *wp, int damage, float range, float width, float height,
                 trace_t *trace, float *endPoint) {
  // Without width and height all five targets would coincide, so one trace is enough.
  const int traces = width > 0.0f || height > 0.0f ? 5 : 1;
  const int pass = attacker->s.number;
  for (int i = 0; i < traces; ++i) {
    float target[3];
    MeleeTarget(wp, range, width, height, traceOffsets[i], target);
    G_LocationalTrace(trace, wp->muzzlePoint, target, pass, MELEE_MASK, bulletPriorityMap);
    for (int k = 0; k < 3; ++k) endPoint[k] = wp->muzzlePoint[k] + (target[k] - wp->muzzlePoint[k]) * trace->fraction;
    MeleeDebugLine(wp->muzzlePoint, target, colorRed);
    // Only the centre ray damages triggers, so a swing does this once, and only up to the point
    // where that ray stopped.
    if (i == 0) G_CheckHitTriggerDamage(attacker, wp->muzzlePoint, endPoint, damage, MOD_MELEE);
    // A fraction of 1.0 means nothing was struck. A no-impact surface does not count as a hit
    // either, and the next ray is tried.
    if (trace->fraction != 1.0f && !(trace->surfaceFlags & SURF_NOIMPACT)) {
      MeleeDebugLine(wp->muzzlePoint, endPoint, colorGreen);
      return true;
    }
  }
  if (traces <= 2) return false;
  // Across the far edges: the top pair, then the bottom pair.
  for (int edge = 1; edge <= 3; edge += 2) {
    float from[3], to[3];
    MeleeTarget(wp, range, width, height, traceOffsets[edge], from);
    MeleeTarget(wp, range, width, height, traceOffsets[edge + 1], to);
    G_LocationalTrace(trace, from, to, pass, MELEE_MASK, bulletPriorityMap);
    MeleeDebugLine(from, to, colorRed);
    // These traces start at a corner of the swing instead of the muzzle, so one may begin inside
    // something solid; such a result is rejected.
    if (trace->fraction != 1.0f && !trace->startsolid && !(trace->surfaceFlags & SURF_NOIMPACT)) {
      for (int k = 0; k < 3; ++k) endPoint[k] = from[k] + (to[k] - from[k]) * trace->fraction;
      return true;
    }
  }
  return false;
}

// Returns the entity damaged, or null. A swing that strikes the world or something not damageable
// still sends its event, yet returns null.
gentity_s *Weapon_Melee_internal(gentity_s *ent, weaponParms *wp, float range, float width, float height) {
  const WeaponDef *def = wp->weaponDef;
  if (!def) return nullptr;
  const int damage = def->meleeDamage;
  trace_t trace;
  float end[3];
  if (!Melee_Trace(ent, wp, damage, range, width, height, &trace, end)) return nullptr;
  gentity_s *hit = &g_entities[Trace_GetEntityHitId(&trace) & (MAX_GENTITIES_GAME - 1)];
  if (ent->client && hit->client) G_AddEvent(ent, EV_MELEE_BLOOD, 0);
  gentity_s *event = G_TempEntity(end, hit->client ? EV_MELEE_HIT : EV_MELEE_MISS);
  event->s.otherEntityNum = hit->s.number;
  event->s.eventParm = def->knifeModel && ent->client ? 1 : 0;
  event->s.weapon = ent->s.weapon;
  event->s.weaponModel = ent->s.weaponModel;
  if (hit->s.number == ENTITYNUM_WORLD_GAME || !hit->damageable) return nullptr;
  // The random part adds 0 to 4, so a melee damage of 50 deals 50 to 54.
  G_Damage(hit, ent, ent, wp->forward, end, damage + G_rand() % 5, 0, MOD_MELEE, -1, trace.partGroup,
           trace.modelIndex, trace.partName, 0);
  return hit;
}

gentity_s *Weapon_Throw_Grenade(gentity_s *ent, int weapon, int weaponModel, weaponParms *wp) {
  const WeaponDef *def = wp->weaponDef;
  float v[3];
  LaunchVelocity(wp, v);
  if (def->projectileSpeedForward != 0) {
    // The aim is flattened and normalized, so the extra forward speed does not shrink with pitch.
    // For forward (0.6, 0, 0.8) and an extra speed of 100, flatSq is 0.36, inv is about 167 and
    // v[0] gains about 100. Aiming straight up has no flat direction and skips this.
    const float flatSq = wp->forward[0] * wp->forward[0] + wp->forward[1] * wp->forward[1];
    if (flatSq > 0.0f) {
      const float inv = FastInvSqrt(flatSq) * static_cast<float>(def->projectileSpeedForward);
      v[0] += wp->forward[0] * inv;
      v[1] += wp->forward[1] * inv;
    }
  }
  const int fuse = ent->client ? def->fuseTime : def->aifuseTime;
  gentity_s *g = G_FireGrenade(ent, wp->muzzlePoint, v, weapon, weaponModel, 1, fuse);
  AddThrowerMotion(ent, g, v);
  return g;
}

gentity_s *Weapon_RocketLauncher_Fire(gentity_s *ent, int weapon, float spread, weaponParms *wp, const float *gunVel,
                                      gentity_s *target, const float *targetOffset) {
  // The spread is an angle in degrees, turned into a radius 16 units ahead: 2 degrees gives about
  // 0.56. One random number picks the direction around the aim, the other scales the radius.
  const float r = std::tan(spread * static_cast<float>(M_PI) / 180.0f) * 16.0f;
  const float a = G_random();
  const float b = G_random();
  const float theta = a * 2.0f * static_cast<float>(M_PI);
  float dir[3];
  for (int i = 0; i < 3; ++i)
    dir[i] = wp->forward[i] * 16.0f + wp->right[i] * (std::cos(theta) * b * r) + wp->up[i] * (std::sin(theta) * b * r);
  Vec3Normalize(dir);
  float start[3];
  Vec3Copy(wp->muzzlePoint, start);
  gentity_s *m = G_FireRocket(ent, weapon, start, dir, gunVel, target, targetOffset);
  if (ent->client) {
    // The recoil follows the unscattered aim, so firing downward pushes the player up.
    for (int i = 0; i < 3; ++i) ent->client->ps.velocity[i] -= wp->forward[i] * ROCKET_RECOIL;
  }
  return m;
}

gentity_s *Weapon_GrenadeLauncher_Fire(gentity_s *ent, int weapon, int weaponModel, weaponParms *wp) {
  float v[3];
  LaunchVelocity(wp, v);
  gentity_s *g = G_FireGrenade(ent, wp->muzzlePoint, v, weapon, weaponModel, 0, 0);
  // The launch may yield no missile, so the flag needs this check; AddThrowerMotion makes its own.
  if (g) g->flags |= FL_STABLE_MISSILE;
  AddThrowerMotion(ent, g, v);
  return g;
}
