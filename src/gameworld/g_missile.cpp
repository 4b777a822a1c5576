// Missiles and grenades: firing them as entities, their flight along trajectories (acceleration,
// curving, guidance, wobble and attractors), what an impact does (bounce, rest, stick, dud or
// explosion) and their explosion. Main thread, inside the game frame.
#include <algorithm>
#include <cfloat>
#include <climits>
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
#include "core/cvar.h"
#include "game/bullet.h"
#include "game/g_local.h"
#include "models/xmodel.h"
#include "gameworld/gameworld.h"
#include "gameworld/g_missile_local.h"
#include "script/scr_conststrings.h"
#include "script/scr_vm.h"

namespace {

// Added to the height of the unit firing direction, which is then normalised again. A level shot
// (1, 0, 0) becomes (1, 0, 0.3) and so leaves about 16.7 degrees upwards.
constexpr float MYJAVELINOFFSET = 0.3f;
constexpr float MYJAVELINOFFSET_RIGHT = 10.0f;
constexpr float MY_STRAIGHTUPNORMAL[3] = {0.0f, 0.0f, 1.0f};
// The cap for both a rocket's lifetime and a grenade's fuse, whatever the weapon file or the
// caller asks for.
constexpr int LIFETIME_MAX_MS = 60000;
// The fuse a grenade gets when no positive think time came out of the fuse rules in G_FireGrenade.
constexpr int NO_FUSE_MS = 30000;
constexpr int SMOKE_FALL_MAX_MS = 60000;
constexpr int SMOKE_EFFECT_MS = 61000;
constexpr int EFFECT_TRACE_MASK = 0x811;
// A travelled distance so far below zero that later moves can't bring it up to
// projectileActivateDist. A float of this size has steps of 1024, so the small moves of single
// frames are rounded away and a dud stays a dud.
constexpr float DUD_TRAVEL = -1.0e10f;

// The weapon of a missile, its index bounded to the registered weapons (0, the default weapon,
// for anything else): a missile's weapon is a byte of its state that anyone may have written.
const WeaponDef *MissileWeapon(const gentity_s *m) {
  const int weapon = m->s.weapon;
  if (weapon > 0 && weapon < BG_GetNumWeapons() && weapon < MAX_WEAPONS) {
    if (const WeaponDef *def = BG_GetWeaponDef(weapon)) return def;
  }
  return BG_GetWeaponDef(0);
}

// An undefined handle gives null, so callers must allow for a missile without owner, parent or
// target.
gentity_s *HandleEntity(const EntHandle &handle) { return handle.isDefined() ? handle.ent() : nullptr; }
// The entity a trace should pass through; without an owner it is the "none" number, so no entity
// is skipped.
int HandleNumber(const EntHandle &handle) { return handle.isDefined() ? handle.entnum() : ENTITYNUM_NONE_GAME; }

// Tells whether an entity is still the one seen before a call that can run script. The slot being
// in use isn't enough: it may have been freed and given to another entity, so the generation read
// before the call must match too.
bool Alive(const gentity_s *ent, int generation) { return ent->r.slotInUse && ent->generation == generation; }

// The surface type sits in bits 20 to 24 of the surface flags, giving 0 to 31: flags of 0x00700000
// give 7.
int SurfaceType(const trace_t &trace) { return (trace.surfaceFlags >> 20) & 0x1f; }

// Scripts may remove the entity in answer to this, so callers that go on using it compare its
// generation afterwards.
void Notify(gentity_s *ent, unsigned short name) {
  if (Scr_IsSystemActive()) Scr_Notify(ent, name, 0);
}

// Pushes one argument in either case, so the count handed to Scr_Notify stays right when the
// entity is missing.
void AddEntityOrUndefined(gentity_s *ent) {
  if (ent) {
    Scr_AddEntity(ent);
  } else {
    Scr_AddUndefined();
  }
}

// The weapon name and the missile, notified on the owner ("missile_fire", "grenade_fire").
void NotifyFired(gentity_s *owner, gentity_s *missile, const WeaponDef *def, unsigned short name) {
  // The test comes before the first push, so no argument is left behind without the Scr_Notify
  // that consumes it.
  if (!owner || !Scr_IsSystemActive()) return;
  Scr_AddString(def->internalName);
  Scr_AddEntity(missile);
  Scr_Notify(owner, name, 2);
}

// Cuts towards zero, not down: 12.7 becomes 12 and -12.7 becomes -12.
void TruncVec3(float *v) {
  for (int i = 0; i < 3; ++i) v[i] = std::trunc(v[i]);
}

// level time + ms with the sum held below the int range (a weapon file's lifetime or a script's
// fuse may be anything).
int TimeAfter(int64_t ms) {
  const int64_t t = static_cast<int64_t>(level.time) + ms;
  return static_cast<int>(std::clamp<int64_t>(t, INT_MIN, INT_MAX));
}

// Milliseconds of a float count, clamped to the int range (NaN counts as the largest).
int64_t MsOf(float ms) {
  if (!(ms < 2.0e9f)) return INT_MAX;
  if (ms < -2.0e9f) return INT_MIN;
  return static_cast<int64_t>(ms);
}

// A faster missile gets a shorter delay, held to 20 to 50 ms: speed 600 gives 50, speed 900 gives
// 32.5 cut to 32, and speed 1200 gives 15, raised to 20.
int ClientLaunchDelay(float speed) {
  const float ms = std::trunc(speed * -35.0f / 600.0f + 85.0f);
  return static_cast<int>(std::clamp(ms, 20.0f, 50.0f));
}

// A point trace of the missile's move with the bullets' hit priorities; a start inside something
// counts as an immediate hit facing back along the move.
void MissileTrace(trace_t *trace, const float *start, const float *end, int passNum, int mask) {
  G_LocationalTrace(trace, start, end, passNum, mask, bulletPriorityMap);
  if (!trace->startsolid) return;
  // With fraction 0 the callers see a hit at the start point, and the made-up normal gives the
  // bounce and crumple formulas a surface facing the missile head-on.
  trace->fraction = 0.0f;
  Vec3Sub(start, end, trace->normal);
  Vec3Normalize(trace->normal);
}

// Turns a trace's fraction back into a point: 0 gives the start, 1 the end.
void TraceEnd(const float *start, const float *end, float fraction, float *out) {
  for (int i = 0; i < 3; ++i) out[i] = start[i] + (end[i] - start[i]) * fraction;
}

bool InWater(const float *point) { return (SV_PointContents(point, -1, CONTENTS_WATER) & CONTENTS_WATER) != 0; }

// The water surface above a point in water, when it is within missileWaterMaxDepth: its point and
// normal.
bool WaterSurfaceAbove(const float *point, int passNum, float *surface, float *normal) {
  // The trace runs downwards from the highest allowed surface height to the point. Starting inside
  // water means the surface is higher still, so the point counts as too deep.
  const float top[3] = {point[0], point[1], point[2] + missileWaterMaxDepth->current.value};
  trace_t trace;
  G_LocationalTrace(&trace, top, point, passNum, CONTENTS_WATER, nullptr);
  // On failure the outputs are left unwritten; callers must not read them unless the result is
  // true.
  if (trace.startsolid || !(trace.fraction < 1.0f)) return false;
  TraceEnd(top, point, trace.fraction, surface);
  Vec3Copy(trace.normal, normal);
  return true;
}

// The moment of the hit inside the frame's time span. With the last frame at 1000, this one at
// 1050 and a fraction of 0.5, it is 1025.
int HitTime(float fraction) {
  return level.lastFrameTime + static_cast<int>(static_cast<float>(level.time - level.lastFrameTime) * fraction);
}

// Brings an angle into -180 up to but not including 180: 270 becomes -90, and 180 becomes -180.
// Differences of angles then have a sign and take the short way round.
float AngleWrap(float a) { return a - 360.0f * std::floor(a / 360.0f + 0.5f); }

// The cone is handed on as a cosine: 60 degrees gives 0.5. From 180 degrees up it is fixed at -1,
// since the cosine would rise again beyond 180 and narrow the cone.
float SplashCone(const WeaponDef *def) {
  return def->damageConeAngle < 180.0f ? std::cos(def->damageConeAngle * static_cast<float>(M_PI) / 180.0f) : -1.0f;
}

// The cause of death comes from the missile's handler, except that a grenade of the heavy
// explosion type counts as an explosive.
int SplashMeansOfDeath(const gentity_s *m, int explosionType) {
  const int mod = entityHandlers[m->handler].splashMeansOfDeath;
  return mod == MOD_GRENADE_SPLASH && explosionType == PROJ_EXPLODE_HEAVY ? MOD_EXPLOSIVE : mod;
}

}  // namespace

// ---- Firing ----

gentity_s *G_FireRocket(gentity_s *owner, int weaponIndex, float *start, float *dir, const float *gunVel,
                        gentity_s *target, const float *targetOffset) {
  if (weaponIndex <= 0 || weaponIndex >= BG_GetNumWeapons() || weaponIndex >= MAX_WEAPONS) return nullptr;
  // A point or direction that is not a number would never stop being one: no missile.
  if (!Finite3(start) || !Finite3(dir) || !Finite3(gunVel) || (targetOffset && !Finite3(targetOffset))) return nullptr;
  const WeaponDef *def = BG_GetWeaponDef(weaponIndex);
  // Both dir and start belong to the caller and are changed in place: dir is normalised here, and
  // a javelin also tilts dir and shifts start.
  Vec3Normalize(dir);
  if (def->guidedMissileType == GUIDED_JAVELIN) {
    dir[2] += MYJAVELINOFFSET;
    Vec3Normalize(dir);
    float right[3];
    // The sideways shift follows the owner's own angles and not dir, which has just been tilted.
    AngleVectors(owner->s.lerp.apos.trBase, nullptr, right, nullptr);
    for (int i = 0; i < 3; ++i) start[i] += right[i] * MYJAVELINOFFSET_RIGHT;
  }
  gentity_s *m = G_Spawn();
  G_SetConstString(&m->classname, "rocket");
  m->s.eType = ET_MISSILE;
  m->s.lerp.eFlags |= EF_ROCKET;
  m->s.weapon = weaponIndex & 0xff;
  m->s.weaponModel = 0;
  // For a client the launch lies 20 to 50 ms ahead. Until that time has passed, MissileTrajectory
  // only evaluates the stored trajectory and neither accelerates nor guides the rocket.
  m->s.lerp.u.missile.launchTime = level.time + (owner->client ? ClientLaunchDelay(static_cast<float>(def->projectileSpeed)) : 0);
  G_EntityPassRecheck(m);
  m->r.ownerNum.setEnt(owner);
  m->parent.setEnt(owner);
  m->handler = HANDLER_ROCKET;
  // The lifetime is in seconds: 2.5 gives 2500 ms. Negative values count as 0 and anything above
  // 60000 is cut, so the rocket has a bounded think time.
  m->thinkTime = TimeAfter(std::clamp<int64_t>(MsOf(1000.0f * def->projectileLifetime), 0, LIFETIME_MAX_MS));
  auto &mis = m->u.missile;
  mis.travelDist = 0.0f;
  m->missileTarget.setEnt(target);
  for (int i = 0; i < 3; ++i) mis.targetOffset[i] = targetOffset ? targetOffset[i] : 0.0f;
  mis.team = owner->client ? G_GetClientTeam(owner->s.number) : 0;
  G_BroadcastEntity(m);
  trajectory_t &pos = m->s.lerp.pos;
  pos.trType = TR_LINEAR;
  // An accelerating rocket starts with no speed of its own; MissileTrajectory adds it frame by
  // frame, which needs TR_INTERPOLATE because a linear trajectory is returned early there.
  if (def->timeToAccelerate > 0.0f) {
    pos.trType = TR_INTERPOLATE;
    for (float &c : pos.trDelta) c = 0.0f;
  } else {
    Vec3Scale(dir, static_cast<float>(def->projectileSpeed), pos.trDelta);
  }
  pos.trTime = level.time;
  Vec3Copy(start, pos.trBase);
  // The gun's velocity is added after the branch above, so an accelerating rocket still starts
  // with the motion of what fired it. The result is cut to whole units.
  for (int i = 0; i < 3; ++i) pos.trDelta[i] = std::trunc(pos.trDelta[i] + gunVel[i]);
  Vec3Copy(start, m->r.worldOrigin);
  float angles[3];
  vectoangles(dir, angles);
  G_SetAngle(m, angles);
  // Chooses a constant sideways acceleration across the flight direction: theta picks the
  // direction around the axis formed by right and up, and b scales its strength. MissileTrajectory
  // adds it to the velocity over time.
  if (def->projectileCurvature > 0.0f) {
    pos.trType = TR_INTERPOLATE;
    float right[3], up[3];
    AngleVectors(angles, nullptr, right, up);
    const float a = G_random();
    const float b = G_random();
    const float theta = a * 2.0f * static_cast<float>(M_PI);
    for (int i = 0; i < 3; ++i)
      mis.curvature[i] = b * def->projectileCurvature * (std::cos(theta) * right[i] + std::sin(theta) * up[i]);
  }
  // A guided rocket is moved step by step, and its angles follow its velocity. trDuration is
  // zeroed because SidewinderGuidance uses it as a flag: 0 while the first climb goes on, 1 once
  // it is over.
  if (def->guidedMissileType != GUIDED_NONE) {
    pos.trType = TR_INTERPOLATE;
    m->s.lerp.apos.trType = TR_INTERPOLATE;
    pos.trDuration = 0;
    // A javelin first falls under gravity (stage 0) until JavelinGuidance sees its ignition delay
    // pass. Mode 1 is the direct attack; 0 is the attack from above.
    if (def->guidedMissileType == GUIDED_JAVELIN) {
      pos.trType = TR_GRAVITY;
      pos.trTime = level.time;
      mis.javelinStage = 0;
      mis.javelinMode = 1;
    }
  }
  // The milliseconds needed to fly the stable distance: 1000 units at speed 2000 give 500. A speed
  // of 0 gives infinity or NaN, which MsOf later turns into the largest int, so the wobble doesn't
  // begin.
  mis.destabilizeTime = static_cast<float>(def->destabilizeDistance) / static_cast<float>(def->projectileSpeed) * 1000.0f;
  // Without a rate there is no wobble to schedule; the flag keeps G_RunMissile from calling
  // DestabilizeAndAttract, which also means no attractor acts on this rocket.
  if (def->destabilizationRateTime == 0.0f) {
    m->flags |= FL_STABLE_MISSILE;
    SV_LinkEntity(m);
    return m;
  }
  // Otherwise the rocket takes over the owner's flag, so an owner marked stable fires rockets that
  // don't wobble.
  m->flags |= owner->flags & FL_STABLE_MISSILE;
  SV_LinkEntity(m);
  NotifyFired(owner, m, def, scr_const.missile_fire);
  return m;
}

void G_InitGrenadeEntity(gentity_s *owner, gentity_s *grenade) {
  // The caller must have set the weapon and its model before this: the definition is looked up
  // from the first, and a frag grenade's index is packed from both.
  const WeaponDef *def = MissileWeapon(grenade);
  grenade->s.eType = ET_MISSILE;
  grenade->s.lerp.eFlags = EF_GRENADE;
  grenade->s.lerp.u.missile.launchTime = level.time;
  G_EntityPassRecheck(grenade);
  grenade->r.contents = 0x2100;
  for (int i = 0; i < 3; ++i) {
    grenade->r.mins[i] = -1.5f;
    grenade->r.maxs[i] = 1.5f;
  }
  const playerState_s *ps = owner->client ? &owner->client->ps : nullptr;
  if (ps && ps->grenadeTimeLeft < 0 && ps->throwBackGrenadeOwner != ENTITYNUM_NONE_GAME) {
    // A grenade thrown back still belongs to whoever threw it first.
    const int first = ps->throwBackGrenadeOwner;
    // If the first thrower's slot is no longer in use, the grenade is left without owner and
    // parent, and not credited to the one who threw it back.
    gentity_s *firstThrower = first >= 0 && first < MAX_GENTITIES_GAME && g_entities[first].r.slotInUse ? &g_entities[first] : nullptr;
    grenade->r.ownerNum.setEnt(firstThrower);
    grenade->parent.setEnt(HandleEntity(grenade->r.ownerNum));
  } else {
    grenade->r.ownerNum.setEnt(owner);
    grenade->parent.setEnt(owner);
  }
  grenade->handler = HANDLER_GRENADE;
  grenade->missileTarget.setEnt(nullptr);
  grenade->r.svFlags = 4;
  // A frag grenade gets a smaller box than the others, 2 units wide and not 3, and an extra
  // contents bit.
  if (def->offhandClass == OFFHAND_FRAG) {
    for (int i = 0; i < 3; ++i) {
      grenade->r.mins[i] = -1.0f;
      grenade->r.maxs[i] = 1.0f;
    }
    grenade->r.contents |= 0x200000;
    // Packs weapon and model into one number: weapon 5 with model 2 gives 5 + 2 * MAX_WEAPONS. The
    // mask works as a remainder only while MAX_WEAPONS is a power of two, and only the low four
    // bits of the model fit.
    grenade->s.index = (grenade->s.weapon & (MAX_WEAPONS - 1)) + MAX_WEAPONS * (grenade->s.weaponModel & 0xf);
    grenade->s.clientNum = GAME_MAX_CLIENTS;
  }
  // The team is that of whoever throws now, even for a grenade thrown back whose owner is the
  // first thrower.
  grenade->u.missile.team = owner->client ? G_GetClientTeam(owner->s.number) : 0;
}

void G_InitGrenadeMovement(gentity_s *grenade, const float *start, const float *velocity, int rotate) {
  grenade->u.missile.travelDist = 0.0f;
  trajectory_t &pos = grenade->s.lerp.pos;
  pos.trType = TR_GRAVITY;
  pos.trTime = level.time;
  Vec3Copy(start, grenade->r.worldOrigin);
  Vec3Copy(start, pos.trBase);
  Vec3Copy(velocity, pos.trDelta);
  float angles[3];
  // The angles are taken from the exact velocity, before the stored one is cut to whole units.
  vectoangles(velocity, angles);
  TruncVec3(pos.trDelta);
  if (!rotate) {
    G_SetAngle(grenade, angles);
    return;
  }
  trajectory_t &apos = grenade->s.lerp.apos;
  apos.trType = TR_LINEAR;
  apos.trTime = level.time;
  Vec3Copy(angles, apos.trBase);
  // A spinning grenade starts pitched back 120 degrees from its flight direction.
  apos.trBase[PITCH] = AngleNormalize360(angles[PITCH] - 120.0f);
  // The lowest random bit becomes -1 or 1, so the spin has a random sense as well as a random
  // speed; the yaw isn't spun.
  const float pitchSpin = G_flrand(320.0f, 800.0f) * static_cast<float>((G_rand() & 1) * 2 - 1);
  const float rollSpin = G_flrand(180.0f, 540.0f) * static_cast<float>((G_rand() & 1) * 2 - 1);
  apos.trDelta[0] = pitchSpin;
  apos.trDelta[1] = 0.0f;
  apos.trDelta[2] = rollSpin;
  Vec3Copy(apos.trBase, grenade->r.worldAngles);
}

gentity_s *G_FireGrenade(gentity_s *owner, const float *start, const float *velocity, int weaponIndex,
                         int weaponModel, int allowRotate, int fuseMs) {
  if (weaponIndex <= 0 || weaponIndex >= BG_GetNumWeapons() || weaponIndex >= MAX_WEAPONS) return nullptr;
  if (!Finite3(start) || !Finite3(velocity)) return nullptr;
  const WeaponDef *def = BG_GetWeaponDef(weaponIndex);
  gentity_s *g = G_Spawn();
  G_SetConstString(&g->classname, "grenade");
  g->s.weapon = weaponIndex;
  g->s.weaponModel = weaponModel & 0xff;
  // This must follow the two assignments above, since it reads the weapon and model from the
  // entity.
  G_InitGrenadeEntity(owner, g);
  G_InitGrenadeMovement(g, start, velocity, allowRotate && def->rotate);
  // The call above set the launch time to now; a client's throw is moved 20 to 50 ms later,
  // depending on its speed.
  if (owner->client) g->s.lerp.u.missile.launchTime += ClientLaunchDelay(VectorLength(velocity));
  playerState_s *ps = owner->client ? &owner->client->ps : nullptr;
  // A grenade with an activation distance gets no fuse here unless the caller passes a positive
  // one; it is left to the fallback below.
  if (def->projectileActivateDist == 0 || fuseMs > 0) {
    if (!ps) {
      g->thinkTime = TimeAfter(fuseMs);
    } else if (!def->timedDetonation) {
      // A client's grenade that doesn't detonate by time gets no think time in this branch. The
      // cooking time is still cleared, so it can't carry over to the next throw.
      ps->grenadeTimeLeft = 0;
    } else if (ps->grenadeTimeLeft != 0) {
      g->thinkTime = TimeAfter(ps->grenadeTimeLeft);  // the cooked time left
      ps->grenadeTimeLeft = 0;
    } else {
      g->thinkTime = TimeAfter(fuseMs);
    }
  }
  g->u.missile.timeOfBirth = level.time;
  // A think time at or before 0 would never run: like none, it becomes the late fuse.
  if (g->thinkTime <= 0) g->thinkTime = TimeAfter(NO_FUSE_MS);
  // The cap comes after the fallback, so it bounds every way the fuse may have been set.
  g->thinkTime = std::min(g->thinkTime, TimeAfter(LIFETIME_MAX_MS));
  if (def->projectileModel) {
    G_SetModel(g, def->projectileModel->name);
    G_DObjUpdate(g);
  }
  // Announced as the last step, so that scripts see the grenade with its motion, fuse and model in
  // place.
  if (def->projectileActivateDist == 0) NotifyFired(owner, g, def, scr_const.grenade_fire);
  return g;
}

// ---- Explosion ----

void G_ExplodeMissile(gentity_s *m) {
  const WeaponDef *def = MissileWeapon(m);
  auto &mis = m->u.missile;
  // A smoke grenade must lie on something before it goes off. While it is in the air this call
  // only puts itself off; after 60 seconds of life the grenade is removed with a "death" but no
  // smoke.
  if (def->offhandClass == OFFHAND_SMOKE && m->s.groundEntityNum == ENTITYNUM_NONE_GAME) {
    if (level.time - mis.timeOfBirth <= SMOKE_FALL_MAX_MS) {
      m->thinkTime = 50;  // already past: the test repeats next frame
      return;
    }
    Notify(m, scr_const.death);
    if (m->r.slotInUse) G_FreeEntity(m);
    return;
  }
  // Remembered now because the notifications and the damage below can run scripts that remove the
  // missile; each such step is followed by an Alive test.
  const int generation = m->generation;
  float origin[3];
  BG_EvaluateTrajectory(&m->s.lerp.pos, level.time, origin);
  TruncVec3(origin);
  G_SetOrigin(m, origin);
  bool hasEffect = true;
  bool inWater = false;
  float effectPos[3], effectDir[3];
  Vec3Copy(origin, effectPos);
  // Under water the effect moves up to the surface. If the surface is out of reach there is no
  // effect at all, but the damage further down is still dealt.
  if (InWater(origin)) {
    inWater = true;
    hasEffect = WaterSurfaceAbove(origin, m->s.number, effectPos, effectDir);
  }
  m->s.lerp.eFlags |= EF_MISSILE_EXPLODED;
  if (Scr_IsSystemActive()) {
    Scr_AddVector(origin);
    Scr_Notify(m, scr_const.explode, 1);
    if (!Alive(m, generation)) return;
  }
  gentity_s *effect = nullptr;
  if (hasEffect) {
    // The effect is an entity of its own, because the missile is freed at the end of this function
    // while the event still has to reach the clients.
    effect = G_Spawn();
    effect->s.eType = ET_GENERAL;
    effect->s.lerp.eFlags = EF_MISSILE_EXPLODED;
    effect->s.weapon = m->s.weapon;
    effect->s.weaponModel = m->s.weaponModel;
    effect->r.contents = m->r.contents;
    G_BroadcastEntity(effect);
    if (inWater) {
      G_SetOrigin(effect, effectPos);
      effect->s.surfType = SURFTYPE_WATER;
    } else {
      G_SetOrigin(effect, origin);
      float down[3] = {0.0f, 0.0f, -1.0f};
      // A grenade stuck to a wall or ceiling looks for its surface against the stored normal;
      // looking straight down would miss it and give the wrong surface type.
      if (def->stickiness == STICK_ALL && m->s.groundEntityNum != ENTITYNUM_NONE_GAME)
        Vec3Scale(mis.surfaceNormal, -1.0f, down);
      // Only a surface within 16 units gives the explosion its direction and surface type.
      const float end[3] = {origin[0] + 16.0f * down[0], origin[1] + 16.0f * down[1], origin[2] + 16.0f * down[2]};
      trace_t trace;
      G_LocationalTrace(&trace, origin, end, m->s.number, EFFECT_TRACE_MASK, nullptr);
      Vec3Copy(def->projExplosionEffectForceNormalUp ? MY_STRAIGHTUPNORMAL : trace.normal, effectDir);
      effect->s.surfType = SurfaceType(trace);
    }
    int event;
    switch (def->projExplosionType) {
      case PROJ_EXPLODE_GRENADE:
      case PROJ_EXPLODE_HEAVY:
        event = EV_GRENADE_EXPLODE;
        break;
      case PROJ_EXPLODE_ROCKET:
        event = EV_ROCKET_EXPLODE;
        break;
      case PROJ_EXPLODE_FLASHBANG:
        event = EV_FLASHBANG_EXPLODE;
        break;
      default:
        event = EV_CUSTOM_EXPLODE;
        effect->s.lerp.u.missile.launchTime = level.time;
        break;
    }
    // The event carries the direction as a single number packed by DirToByte, so effectDir must be
    // set on both branches above.
    G_AddEvent(effect, event, static_cast<unsigned int>(DirToByte(effectDir)));
    // Smoke outlives its event, so its entity is kept and not freed after the event. time2 marks
    // its end 61 seconds ahead, and the think one millisecond from now lets the first-frame flag
    // be taken off again by G_TimedObjectThink.
    if (def->projExplosionType == PROJ_EXPLODE_SMOKE && def->projExplosionEffect) {
      float snapped[3];
      Vec3Copy(effect->s.lerp.pos.trBase, snapped);
      TruncVec3(snapped);
      G_SetOrigin(effect, snapped);
      effect->s.lerp.eFlags |= static_cast<int>(EF_FREE_AT_TIME2) | static_cast<int>(EF_SMOKE_FIRST_FRAME);
      effect->s.lerp.u.missile.launchTime = level.time;
      effect->s.time2 = level.time + SMOKE_EFFECT_MS;
      effect->handler = HANDLER_TIMED_OBJECT;
      effect->thinkTime = level.time + 1;
      G_EntityPassRecheck(effect);
    } else {
      G_FreeEntityAfterEvent(effect);
    }
  }
  gentity_s *parent = HandleEntity(m->parent);
  if (def->explosionInnerDamage != 0) {
    float coneDir[3];
    // The damage cone points along the missile's own angles; MissileImpact passes on the direction
    // of the last move for this instead.
    AngleVectors(m->r.worldAngles, coneDir, nullptr, nullptr);
    G_RadiusDamage(origin, m, parent, static_cast<float>(def->explosionInnerDamage),
                   static_cast<float>(def->explosionOuterDamage), static_cast<float>(def->explosionRadius),
                   SplashCone(def), coneDir, m, SplashMeansOfDeath(m, def->projExplosionType), -1);
    if (!Alive(m, generation)) return;
  }
  if (def->projExplosionType == PROJ_EXPLODE_FLASHBANG) {
    // The parent is resolved from its handle again, since scripts run by the radius damage may
    // have removed it.
    G_FlashbangBlast(origin, static_cast<float>(def->explosionRadius), static_cast<float>(def->explosionRadiusMin),
                     HandleEntity(m->parent), mis.team);
    if (!Alive(m, generation)) return;
  }
  // Scripts may have freed the effect in the meantime, so its slot is checked before it is linked.
  if (effect && effect->r.slotInUse) SV_LinkEntity(effect);
  Notify(m, scr_const.death);
  if (Alive(m, generation)) G_FreeEntity(m);
}

void G_TimedObjectThink(gentity_s *ent) { ent->s.lerp.eFlags &= ~EF_SMOKE_FIRST_FRAME; }

// ---- Impact ----

int CheckCrumpleMissile(gentity_s *m, const trace_t *trace) {
  if (MissileWeapon(m)->weaponType != WEAPTYPE_PROJECTILE) return 0;
  if (trace->surfaceFlags == SURF_FLESH_FLAGS) return 1;
  float v[3];
  BG_EvaluateTrajectoryDelta(&m->s.lerp.pos, HitTime(trace->fraction), v);
  const float speed = VectorLength(v);
  if (!(speed >= 500.0f)) return 0;
  // Minus the cosine between velocity and normal. For velocity (300, 0, -500) on a floor it is 500
  // / 583 = 0.86, so it breaks; for (500, 0, -300) it is 0.51, so it bounces.
  return -Vec3Dot(v, trace->normal) / speed > 0.707f ? 1 : 0;
}

// Finds the angles after touching a surface. With forceAlign the missile comes to rest lying along
// it; without, it is only turned part of the way and its spin is changed for the bounce.
void MissileLandAngles(gentity_s *m, const trace_t *trace, float *angles, int forceAlign) {
  const int hitTime = HitTime(trace->fraction);
  trajectory_t &apos = m->s.lerp.apos;
  BG_EvaluateTrajectory(&apos, hitTime, angles);
  const float *n = trace->normal;
  if (n[2] > 0.1f) {
    // delta is the signed turn from the current pitch to the pitch that lies along the surface at
    // this yaw.
    const float surfacePitch = PitchForYawOnNormal(angles[YAW], n);
    const float delta = AngleWrap(surfacePitch - angles[PITCH]);
    if (!forceAlign) {
      Vec3Copy(angles, apos.trBase);
      apos.trTime = hitTime;
      const float factor = 0.85f + 0.3f * G_random();
      // The spin keeps 85 to 115 percent of its speed. It is reversed when the missile lands
      // fairly flat and keeps its sense when it lands nearly on end, 80 degrees or more off the
      // surface.
      apos.trDelta[PITCH] *= std::fabs(delta) >= 80.0f ? factor : -factor;
    }
    angles[PITCH] = AngleWrap(angles[PITCH]);
    if (forceAlign || std::fabs(delta) < 45.0f) {
      // A missile lying on its back stays that way: a pitch of 170 over a level floor settles at
      // 180, not 0, which avoids a visible flip.
      angles[PITCH] = AngleNormalize360(std::fabs(angles[PITCH]) > 90.0f ? surfacePitch + 180.0f : surfacePitch);
    } else {
      // Between 45 and 80 degrees the pitch goes a quarter of the way: 60 over a level floor has a
      // delta of -60 and becomes 45. From 80 up it is left as it is.
      angles[PITCH] = AngleNormalize360(std::fabs(delta) >= 80.0f ? angles[PITCH] : angles[PITCH] + delta * 0.25f);
    }
    return;
  }
  // On walls and ceilings the angles stay as they were and only the pitch spin is changed, by a
  // random -63 to 64.
  if (!forceAlign) apos.trDelta[PITCH] = AngleNormalize360(apos.trDelta[PITCH] + static_cast<float>((G_rand() & 127) - 63));
}

// Reflects the missile, or lays it to rest. The answer is 1 when the touch should be heard (coming
// to rest, or a strong enough bounce) and 0 otherwise; the callers add the bounce event.
int BounceMissile(gentity_s *m, const trace_t *trace) {
  const WeaponDef *def = MissileWeapon(m);
  auto &mis = m->u.missile;
  trajectory_t &pos = m->s.lerp.pos;
  const bool inWater = InWater(m->r.worldOrigin);
  const int hitTime = HitTime(trace->fraction);
  float v[3];
  BG_EvaluateTrajectoryDelta(&pos, hitTime, v);
  const float *n = trace->normal;
  const float vn = Vec3Dot(v, n);
  // Mirrors the velocity at the surface: (100, 0, -200) on a floor has vn = -200 and becomes (100,
  // 0, 200). Losses are taken off further down.
  for (int i = 0; i < 3; ++i) pos.trDelta[i] = v[i] - 2.0f * vn * n[i];
  const int hitNum = Trace_GetEntityHitId(trace) & (MAX_GENTITIES_GAME - 1);
  gentity_s *hit = &g_entities[hitNum];
  bool maySetGround = true;
  bool mayStick = true;
  // Client slots come first in g_entities, so a low number means a player: a sticky missile
  // neither sticks to one nor takes one as its ground.
  if (def->stickiness != STICK_NONE && hitNum < GAME_MAX_CLIENTS) maySetGround = mayStick = false;
  const bool hitMissile = hit->s.eType == ET_MISSILE;
  // No missile comes to rest on another missile; it bounces off.
  if (hitMissile) mayStick = false;
  // Outside STICK_ALL, only surfaces less than about 45 degrees from level count as ground. The
  // entity underneath is flagged as carrying something.
  if (maySetGround && !hitMissile && (def->stickiness == STICK_ALL || n[2] > 0.7f)) {
    m->s.groundEntityNum = hitNum;
    hit->flags |= FL_GROUND_ENT;
  }
  const float speed = VectorLength(v);
  if ((m->s.lerp.eFlags & EF_GRENADE) && speed > 0.0f && vn <= 0.0f) {
    const int surf = SurfaceType(*trace) % WEAPON_SURFACE_TYPES;
    const float par = def->parallelBounce[surf];
    const float perp = def->perpendicularBounce[surf];
    // Blends the two bounce factors by the angle of the hit: vn / -speed is 0 for a graze and 1
    // for head-on. With a parallel factor of 0.6, a perpendicular one of 0.2 and a value of 0.5,
    // the speed is scaled by 0.4.
    Vec3Scale(pos.trDelta, par + (vn / -speed) * (perp - par), pos.trDelta);
  }
  const bool groundLike = n[2] > 0.7f;
  // Tested after the damping, so a grenade that doesn't stick rests once what is left of its
  // bounce is under 20 units on ground-like surfaces.
  const bool rests = def->stickiness == STICK_ALL ||
                     (groundLike && (def->stickiness == STICK_GROUND || def->stickiness == STICK_GROUND_YAW)) ||
                     (groundLike && def->stickiness == STICK_NONE && VectorLength(pos.trDelta) < 20.0f);
  if (mayStick && rests) {
    const float origin[3] = {m->r.worldOrigin[0], m->r.worldOrigin[1], m->r.worldOrigin[2]};
    G_SetOrigin(m, origin);
    float angles[3];
    if (def->stickiness == STICK_NONE) {
      MissileLandAngles(m, trace, angles, 1);
    } else {
      BG_EvaluateTrajectory(&m->s.lerp.apos, hitTime, angles);
      if (def->stickiness == STICK_GROUND_YAW) {
        angles[PITCH] = PitchForYawOnNormal(angles[YAW], n);
      } else {
        float onPlane[3];
        NearestPitchAndYawOnPlane(angles, n, onPlane);
        Vec3Copy(onPlane, angles);
      }
      float right[3], up[3];
      AngleVectors(angles, nullptr, right, up);
      // Rolls the missile about its own axis until its up vector agrees with the surface normal;
      // it is 0 when they already agree.
      angles[ROLL] = std::atan2(Vec3Dot(right, n), Vec3Dot(up, n)) * 180.0f / static_cast<float>(M_PI);
    }
    G_SetAngle(m, angles);
    // Kept for later frames: G_RunMissile probes along it to see whether the support is still
    // there, and G_ExplodeMissile looks for the surface with it.
    Vec3Copy(n, mis.surfaceNormal);
    // A missile that isn't on a timer loses its pending think when it rests, so the fallback fuse
    // no longer sets it off.
    if (!def->timedDetonation) m->thinkTime = 0;
    const float radiusSq = static_cast<float>(def->explosionRadius) * static_cast<float>(def->explosionRadius);
    const int generation = m->generation;
    // Tells each client within the explosion radius about the grenade. A script may remove the
    // missile while answering, which ends the loop, as the missile is one of the arguments.
    for (int i = 0; i < level.maxclients && i < GAME_MAX_CLIENTS; ++i) {
      gentity_s *client = &g_entities[i];
      if (!client->r.slotInUse || !G_WithinDamageRadius(m->r.worldOrigin, radiusSq, client)) continue;
      if (!Scr_IsSystemActive()) continue;
      Scr_AddString(def->internalName);
      AddEntityOrUndefined(HandleEntity(m->parent));
      Scr_AddEntity(m);
      Scr_Notify(client, scr_const.grenade, 3);
      if (!Alive(m, generation)) break;
    }
    return 1;
  }
  // Moves the missile slightly off the surface so that the next trace doesn't start inside it. The
  // height is only ever lowered, for surfaces facing down; on a floor it isn't raised.
  float *origin = m->r.worldOrigin;
  origin[0] += 0.1f * n[0];
  origin[1] += 0.1f * n[1];
  origin[2] += std::min(0.0f, 0.1f * n[2]);
  // The trajectory starts anew from the touching point at the current time, with the reflected
  // velocity set above.
  Vec3Copy(origin, pos.trBase);
  pos.trTime = level.time;
  float angles[3];
  MissileLandAngles(m, trace, angles, 0);
  Vec3Copy(angles, m->s.lerp.apos.trBase);
  m->s.lerp.apos.trTime = level.time;
  // A bounce under water isn't reported. Elsewhere the velocity must change by more than 100:
  // falling at 60 and leaving at 30 is a change of 90 and stays silent.
  if (inWater) return 0;
  float change[3];
  Vec3Sub(pos.trDelta, v, change);
  return VectorLength(change) > 100.0f ? 1 : 0;
}

namespace {

// The explosion of a missile where it hit (MissileImpact's last step).
void ExplodeOnImpact(gentity_s *m, const trace_t *trace, const float *dir, const float *point, gentity_s *hit,
                     bool explodes, int explosionType, int damage, int mod, bool accuracy) {
  const WeaponDef *def = MissileWeapon(m);
  auto &mis = m->u.missile;
  gentity_s *owner = HandleEntity(m->r.ownerNum);
  // Scripts run by the trigger damage and by the "death" notification below can remove the
  // missile, so this is compared after each of them.
  const int generation = m->generation;
  if (damage != 0) {
    G_CheckHitTriggerDamage(owner ? owner : &g_entities[ENTITYNUM_WORLD_GAME], m->r.worldOrigin, point, damage, mod);
    if (!Alive(m, generation)) return;
  }
  // Hits that count for accuracy or that strike a named model part choose the events without
  // marks.
  const bool noMarks = accuracy || trace->partName != 0;
  const bool inWater = InWater(m->r.worldOrigin);
  bool tooDeep = false;
  bool dirSet = false;
  float waterPos[3], direction[3];
  if (inWater) {
    dirSet = WaterSurfaceAbove(point, m->s.number, waterPos, direction);
    tooDeep = !dirSet;
  }
  if (!dirSet) {
    // A javelin in top mode that strikes its own target throws its effect straight up, whatever
    // the slope of the spot it hit.
    const bool topHit = def->guidedMissileType == GUIDED_JAVELIN && mis.javelinMode == 0 && m->missileTarget.isDefined() &&
                        m->missileTarget.entnum() == hit->s.number;
    Vec3Copy(topHit || def->projExplosionEffectForceNormalUp ? MY_STRAIGHTUPNORMAL : trace->normal, direction);
  }
  const unsigned int parm = static_cast<unsigned int>(DirToByte(direction));
  // Too far under water, the event is the dud's whatever the explosion type; the radius damage
  // below depends only on explodes.
  if (tooDeep) {
    G_AddEvent(m, EV_DUD_EXPLODE, parm);
  } else {
    switch (explosionType) {
      case PROJ_EXPLODE_GRENADE:
      case PROJ_EXPLODE_HEAVY:
        G_AddEvent(m, EV_GRENADE_EXPLODE, parm);
        break;
      case PROJ_EXPLODE_ROCKET:
        G_AddEvent(m, noMarks ? EV_ROCKET_EXPLODE_NOMARKS : EV_ROCKET_EXPLODE, parm);
        break;
      case PROJ_EXPLODE_NONE:
        G_AddEvent(m, noMarks ? EV_CUSTOM_EXPLODE_NOMARKS : EV_CUSTOM_EXPLODE, parm);
        break;
      case PROJ_EXPLODE_FLASHBANG:
        G_AddEvent(m, EV_FLASHBANG_EXPLODE, parm);
        break;
      case PROJ_EXPLODE_DUD:
        // A javelin dud points its effect back along its flight and not along the surface normal.
        if (def->guidedMissileType == GUIDED_JAVELIN) {
          float back[3];
          Vec3Scale(m->s.lerp.pos.trDelta, -1.0f, back);
          Vec3Normalize(back);
          G_AddEvent(m, EV_DUD_IMPACT, static_cast<unsigned int>(DirToByte(back)));
        } else {
          G_AddEvent(m, EV_DUD_EXPLODE, parm);
        }
        break;
      default:  // smoke: no event
        break;
    }
  }
  m->s.surfType = inWater ? SURFTYPE_WATER : SurfaceType(*trace);
  const float impact[3] = {point[0], point[1], point[2]};
  gentity_s *parent = HandleEntity(m->parent);
  Notify(m, scr_const.death);
  // A script that removed the missile on "death" leaves the explosion without its inflictor.
  const bool alive = Alive(m, generation);
  if (alive) {
    // Unlike G_ExplodeMissile, the missile itself carries the event and is freed after it.
    // Flipping the teleport bit marks the move to the final point as a jump.
    G_FreeEntityAfterEvent(m);
    m->s.lerp.eFlags ^= EF_TELEPORT_BIT;
    m->s.lerp.eFlags |= EF_MISSILE_EXPLODED;
    G_SetOrigin(m, inWater && !tooDeep ? waterPos : impact);
  }
  const int team = mis.team;
  if (explodes && def->explosionInnerDamage != 0 && parent) {
    G_RadiusDamage(impact, alive ? m : nullptr, parent, static_cast<float>(def->explosionInnerDamage),
                   static_cast<float>(def->explosionOuterDamage), static_cast<float>(def->explosionRadius),
                   SplashCone(def), dir, hit, SplashMeansOfDeath(m, explosionType), -1);
    // The parent may have been removed by scripts during the damage, so its slot is checked before
    // it is notified.
    if (parent->r.slotInUse && Scr_IsSystemActive()) {
      Scr_AddInt(def->explosionRadius);
      Scr_AddVector(impact);
      Scr_AddString(def->internalName);
      Scr_Notify(parent, scr_const.projectile_impact, 3);
    }
  }
  if (explosionType == PROJ_EXPLODE_FLASHBANG) {
    G_FlashbangBlast(impact, static_cast<float>(def->explosionRadius), static_cast<float>(def->explosionRadiusMin),
                     parent && parent->r.slotInUse ? parent : nullptr, team);
  }
  if (Alive(m, generation)) SV_LinkEntity(m);
}

}  // namespace

// Settles a hit in order: whether the missile is armed, the direct damage, then a bounce or the
// final explosion event. Callers must compare the generation afterwards, as the damage and the
// notifications can remove the missile.
void MissileImpact(gentity_s *m, trace_t *trace, const float *dir, const float *point) {
  const WeaponDef *def = MissileWeapon(m);
  auto &mis = m->u.missile;
  const int generation = m->generation;
  gentity_s *hit = &g_entities[Trace_GetEntityHitId(trace) & (MAX_GENTITIES_GAME - 1)];
  m->s.surfType = SurfaceType(*trace);
  bool explodes = def->projImpactExplode != 0;
  int explosionType = def->projExplosionType;
  const int damage = def->damage;
  // A missile that hits before its activation distance, or a javelin whose motor hasn't started,
  // becomes a dud for good: travelDist is set so low that a later hit can't arm it.
  if ((def->projectileActivateDist > 0 && mis.travelDist < static_cast<float>(def->projectileActivateDist)) ||
      (def->guidedMissileType == GUIDED_JAVELIN && mis.javelinStage == 0)) {
    mis.travelDist = DUD_TRAVEL;
    explodes = false;
    explosionType = PROJ_EXPLODE_DUD;
  }
  int mod;
  int hitLoc;
  if (explodes) {
    // An exploding missile's direct hit takes the cause of death of its handler and ignores the
    // body part unless that cause is a plain impact; one that doesn't explode counts as an impact
    // on the part it hit.
    mod = entityHandlers[m->handler].hitMeansOfDeath;
    hitLoc = mod == MOD_IMPACT ? trace->partGroup : 0;
  } else {
    mod = MOD_IMPACT;
    hitLoc = trace->partGroup;
  }
  gentity_s *owner = HandleEntity(m->r.ownerNum);
  bool accuracy = false;
  if (hit->damageable && damage != 0) {
    accuracy = LogAccuracyHit(hit, owner ? owner : &g_entities[ENTITYNUM_NONE_GAME]);
    float v[3];
    BG_EvaluateTrajectoryDelta(&m->s.lerp.pos, level.time, v);
    // A missile without velocity would give the damage no direction, so it is made to point up.
    if (v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f) v[2] = 1.0f;
    // Grenades hurt by touch only above a minimum speed, so one rolling against a player does
    // nothing; other weapon types have no such limit.
    if (def->weaponType != WEAPTYPE_GRENADE || VectorLength(v) > g_minGrenadeDamageSpeed->current.value) {
      const float origin[3] = {m->r.worldOrigin[0], m->r.worldOrigin[1], m->r.worldOrigin[2]};
      G_Damage(hit, m, owner, v, origin, damage, 0, mod, m->s.weapon, hitLoc, trace->modelIndex, trace->partName, 0);
      // The damage callback's script may have removed the missile.
      if (!Alive(m, generation)) return;
    }
  }
  // A missile that doesn't explode may bounce off anything damageable, and a grenade off anything
  // at all. A rocket dud on plain world geometry skips both branches and goes straight to its
  // final event.
  if (!explodes) {
    if (hit->damageable) {
      // A client hit without surface flags is treated as flesh, so CheckCrumpleMissile lets a
      // projectile break up on it at any speed.
      if (hit->client && trace->surfaceFlags == 0) trace->surfaceFlags = SURF_FLESH_FLAGS;
      if (!CheckCrumpleMissile(m, trace)) {
        if (BounceMissile(m, trace) && !trace->startsolid) G_AddEvent(m, EV_GRENADE_BOUNCE, static_cast<unsigned int>(SurfaceType(*trace)));
        return;
      }
    } else if (m->s.lerp.eFlags & EF_GRENADE) {
      if (!CheckCrumpleMissile(m, trace)) {
        if (BounceMissile(m, trace) && !trace->startsolid) G_AddEvent(m, EV_GRENADE_BOUNCE, static_cast<unsigned int>(SurfaceType(*trace)));
        if (!Alive(m, generation)) return;
        // A grenade with an activation distance that has come to rest unexploded turns into a dud
        // here: the event tells the clients, and the entity goes away after it.
        if (def->projectileActivateDist > 0 && m->s.lerp.pos.trType == TR_STATIONARY) {
          G_AddEvent(m, EV_CHANGE_TO_DUD, static_cast<unsigned int>(DirToByte(trace->normal)));
          G_FreeEntityAfterEvent(m);
        }
        return;
      }
    }
  }
  ExplodeOnImpact(m, trace, dir, point, hit, explodes, explosionType, damage, mod, accuracy);
}

// ---- Flight ----

namespace {

void DebugLine(const float *from, const float *to, const float *color, int duration) {
  if (missileDebugDraw->current.enabled) G_DebugLineWithDuration(from, to, color, 1, duration);
}

void JavelinDebugText(const char *text) {
  if (missileDebugText->current.enabled) Com_Printf(GAME_PRINT_CHANNEL, "%s", text);
}

// Changes the velocity for one frame towards T: a sideways turn along a circle through the target,
// then a separate correction of the climb. The position is advanced by MissileTrajectory
// afterwards.
void SidewinderGuidance(gentity_s *m, const WeaponDef *def, const float *T) {
  trajectory_t &pos = m->s.lerp.pos;
  float h[2] = {pos.trDelta[0], pos.trDelta[1]};
  const float hs = Vec2Normalize(h);
  const float r[3] = {T[0] - pos.trBase[0], T[1] - pos.trBase[1], T[2] - pos.trBase[2]};
  // The target seen from the heading: x is the distance ahead and y the distance to the right,
  // both level.
  const float x = r[0] * h[0] + r[1] * h[1];
  const float y = r[0] * h[1] - r[1] * h[0];
  const float z = r[2];
  DebugLine(pos.trBase, T, colorGreen, 200);
  // The radius of the circle that touches the heading and passes through the target: x = 300 and y
  // = 100 give 100000 / 200 = 500. Straight ahead y is 0, which stands for an endless radius. The
  // sign tells right from left.
  const float R = y == 0.0f ? FLT_MAX : (x * x + y * y) / (2.0f * y);
  const float accel = def->maxSteeringAccel;
  // The tightest circle the missile can fly: speed 1000 with an acceleration of 5000 gives 200.
  const float Rmin = static_cast<float>(def->projectileSpeed) * static_cast<float>(def->projectileSpeed) / accel;
  float a = 0.0f;
  // Without horizontal speed the missile has no heading to turn from, and the turn's formula
  // would give 0 / 0 (a NaN velocity, then a NaN position sent to every client): it only climbs
  // or dives.
  const bool heading = hs > 0.0f;
  if (heading && x > 0.0f) {
    // The target is ahead: steer with twice the acceleration the circle needs, within the limit.
    // If the target lies inside the tightest circle the missile flies straight on, which opens the
    // distance for a later turn.
    if (y != 0.0f && !(Rmin > std::fabs(R))) a = std::clamp(2.0f * hs * hs / R, -accel, accel);
  } else if (heading && !(Rmin + 60.0f > std::fabs(R))) {
    // The target is beside or behind: turn fully to its side, but only when the circle has 60
    // units to spare over the tightest one.
    a = y > 0.0f ? accel : -accel;
  }
  const float dt = missile_frametime;
  // (h[1], -h[0]) is the level right-hand direction, so a positive a turns to the right.
  float side[3] = {a * dt * h[1], a * dt * -h[0], 0.0f};
  float n[2] = {x, y};
  const float d = Vec2Normalize(n);
  float vertical = 0.0f;
  if (d != 0.0f) {
    if (def->guidedMissileType == GUIDED_SIDEWINDER || pos.trDuration != 0) {
      if (!(n[0] < 0.0f)) {
        // The climb speed that reaches the target's height on arrival: level speed 1000 with the
        // target dead ahead, 100 higher and 500 away, gives 200. A target behind leaves the climb
        // as it is.
        const float wanted = std::fabs(hs * n[0]) * z / d;
        vertical = std::clamp((wanted - pos.trDelta[2]) * 20.0f, -accel, accel) * dt;
      }
    } else {
      const float speed = static_cast<float>(def->projectileSpeed);
      const float t = x > 0.0f && hs != 0.0f ? x / speed : d / speed;
      // During the first climb the missile aims above the target, as if it would later fall
      // towards it at accel: with z = 0, t = 2 and accel = 100 it wants 90. A steepest slope
      // bounds this.
      const float wanted = std::min(hs * missileHellfireMaxSlope->current.value, (z / t + 0.5f * accel * t) * 0.9f);
      if (wanted > pos.trDelta[2]) {
        vertical = std::min((wanted - pos.trDelta[2]) * 20.0f, missileHellfireUpAccel->current.value) * dt;
      } else {
        // Once the missile rises as fast as wanted, this flag sends later frames to the branch
        // above, which flies directly at the target.
        pos.trDuration = 1;  // the climb is over
      }
    }
  }
  side[2] = vertical;
  Vec3Add(pos.trDelta, side, pos.trDelta);
}

// Flies a javelin through its stages: 0 falls under gravity, 1 climbs towards a point above the
// target, 2 goes for the target itself. The stage only moves forwards.
void JavelinGuidance(gentity_s *m, const float *T) {
  auto &mis = m->u.missile;
  trajectory_t &pos = m->s.lerp.pos;
  const WeaponDef *def = MissileWeapon(m);
  if (mis.javelinStage == 0) {
    if (level.time - m->s.lerp.u.missile.launchTime < def->projIgnitionDelay) {
      JavelinDebugText("Javelin: softlaunch\n");
      return;
    }
    mis.javelinStage = 1;
    pos.trType = TR_INTERPOLATE;
    // During the fall trBase still held the launch point. From here on it is advanced step by
    // step, so it must begin where the missile is now, or the missile would jump back.
    Vec3Copy(m->r.worldOrigin, pos.trBase);
  }
  const bool direct = mis.javelinMode != 0;
  float aim[3];
  Vec3Copy(T, aim);
  const float height = pos.trBase[2] - T[2] - mis.targetOffset[2];
  const float ceiling = direct ? missileJavClimbCeilingDirect->current.value : missileJavClimbCeilingTop->current.value;
  if (mis.javelinStage == 1) {
    if (height > ceiling) {
      float hdir[2] = {pos.trDelta[0], pos.trDelta[1]};
      Vec2Normalize(hdir);
      const float along = (T[0] - pos.trBase[0]) * hdir[0] + (T[1] - pos.trBase[1]) * hdir[1];
      // The angle away from straight down at which the target is seen: 300 ahead and 1000 below
      // give about 16.7 degrees. It shrinks as the missile nears the point overhead, and falling
      // under the limit ends the climb.
      const float climbAngle = std::fabs(std::atan(along / (T[2] - pos.trBase[2]))) * 180.0f / static_cast<float>(M_PI);
      const float limit = direct ? missileJavClimbAngleDirect->current.value : missileJavClimbAngleTop->current.value;
      const float flat[2] = {T[0] - pos.trBase[0], T[1] - pos.trBase[1]};
      if (limit > climbAngle) {
        mis.javelinStage = 2;
        JavelinDebugText("Javelin: *** Exceeded climb angle ***\n");
      } else if (Vec2Length(flat) < 400.0f) {
        mis.javelinStage = 2;
        JavelinDebugText("Javelin: *** Exceeded climb distance ***\n");
      }
    }
    // Tested again because the block above may just have ended the climb; then aim stays on the
    // target itself in this same frame.
    if (mis.javelinStage == 1) {
      if (direct) {
        aim[2] += missileJavClimbHeightDirect->current.value;
        const gentity_s *owner = &g_entities[HandleNumber(m->r.ownerNum)];
        const gentity_s *target = HandleEntity(m->missileTarget);
        // The direct attack also shifts the aim point from the target back towards the owner.
        float toOwner[2] = {owner->s.lerp.pos.trBase[0] - (target ? target->s.lerp.pos.trBase[0] : 0.0f),
                            owner->s.lerp.pos.trBase[1] - (target ? target->s.lerp.pos.trBase[1] : 0.0f)};
        Vec2Normalize(toOwner);
        aim[0] += toOwner[0] * missileJavClimbToOwner->current.value;
        aim[1] += toOwner[1] * missileJavClimbToOwner->current.value;
      } else {
        aim[2] += missileJavClimbHeightTop->current.value;
      }
    }
  }
  float toAim[3];
  Vec3Sub(aim, pos.trBase, toAim);
  Vec3Normalize(toAim);
  float c[3];
  Vec3Copy(pos.trDelta, c);
  float s = Vec3Normalize(c);
  float newDir[3];
  // turn is 0 when the new direction was reached in this frame, and otherwise the whole angle to
  // it, so a finished turn costs no speed.
  const float turn = JavelinRotateDir(m, c, toAim, newDir);
  const float dt = missile_frametime;
  // The missile accelerates only when it is nearly on course, with separate limits for climbing
  // and descending; still moving upwards counts as climbing even in stage 2.
  if (turn < 30.0f) {
    if (mis.javelinStage == 1 || pos.trDelta[2] > 0.0f) {
      s = std::min(s + missileJavAccelClimb->current.value * dt, missileJavSpeedLimitClimb->current.value);
    } else {
      s = std::min(missileJavSpeedLimitDescend->current.value, s + missileJavAccelDescend->current.value * dt);
    }
  }
  // Turning costs speed in proportion to the angle: at 90 degrees with a factor of 1, half of it
  // is lost in a frame.
  s *= 1.0f - turn / 180.0f * missileJavTurnDecel->current.value;
  Vec3Scale(newDir, s, pos.trDelta);
  if (missileDebugText->current.enabled) {
    const float flat[2] = {T[0] - pos.trBase[0], T[1] - pos.trBase[1]};
    Com_Printf(GAME_PRINT_CHANNEL, "Jav:%s h:%.0f/%.0f dist 2d:%.0f 3d:%.0f\n", mis.javelinStage == 1 ? "a" : "d",
               height, ceiling, Vec2Length(flat), Distance(pos.trBase, T));
  }
}

}  // namespace

// Turns the direction c towards d by at most one frame's share of the turn rate and writes it to
// out. Both must be unit vectors, since their dot product is taken as a cosine. It returns the
// angle before the turn, or 0 if d was reached.
float JavelinRotateDir(gentity_s *m, const float *c, const float *d, float *out) {
  const bool direct = m->u.missile.javelinMode != 0;
  const float rate = direct ? missileJavTurnRateDirect->current.value : missileJavTurnRateTop->current.value;
  const float angle = Ar_acos(Vec3Dot(c, d)) * 180.0f / static_cast<float>(M_PI);
  char text[96];
  if (angle <= 0.1f) {
    Vec3Copy(d, out);
    Com_sprintf(text, sizeof(text), "dot:%.2f ", angle);
    JavelinDebugText(text);
    return 0.0f;
  }
  // The rate that would finish the turn in this frame: 10 degrees in 0.05 seconds need 200 a
  // second. With a rate of 100 the slerp below goes half the way.
  const float needed = angle / missile_frametime;
  if (rate > needed) {
    Vec3Copy(d, out);
    Com_sprintf(text, sizeof(text), "dot:%.2f (%.0f > %.0f) ", angle, rate, needed);
    JavelinDebugText(text);
    return 0.0f;
  }
  Com_sprintf(text, sizeof(text), "dot:%.2f frac:%.2f =%.0f/%.0f ", angle, rate / needed, rate, needed);
  JavelinDebugText(text);
  float fromAngles[3], toAngles[3], qa[4], qb[4], q[4];
  vectoangles(c, fromAngles);
  vectoangles(d, toAngles);
  AnglesToQuat(fromAngles, qa);
  AnglesToQuat(toAngles, qb);
  QuatSlerp(qa, qb, rate / needed, q);
  // The quaternion is brought back to unit length because UnitQuatToForward relies on it.
  Vec4Normalize(q);
  UnitQuatToForward(q, out);
  if (missileDebugDraw->current.enabled) {
    const float *base = m->s.lerp.pos.trBase;
    const float *dirs[3] = {c, d, out};
    const float *colors[3] = {colorBlue, colorLtGrey, colorGreen};
    for (int i = 0; i < 3; ++i) {
      const float end[3] = {base[0] + dirs[i][0] * 100.0f, base[1] + dirs[i][1] * 100.0f, base[2] + dirs[i][2] * 100.0f};
      G_DebugLineWithDuration(base, end, colors[i], 1, 200);
    }
  }
  return angle;
}

// Gives the position for this frame. Except for the plain cases returned first, it also changes
// the stored velocity, base and angles, so it must run just once a frame: a second call would move
// the rocket another step.
void MissileTrajectory(gentity_s *m, float *out) {
  trajectory_t &pos = m->s.lerp.pos;
  if (level.time <= m->s.lerp.u.missile.launchTime || pos.trType == TR_LINEAR || m->handler != HANDLER_ROCKET) {
    BG_EvaluateTrajectory(&pos, level.time, out);
    return;
  }
  const WeaponDef *def = MissileWeapon(m);
  auto &mis = m->u.missile;
  const float dt = missile_frametime;
  const float speed = static_cast<float>(def->projectileSpeed);
  const float entry[3] = {m->r.worldOrigin[0], m->r.worldOrigin[1], m->r.worldOrigin[2]};
  if (def->timeToAccelerate > 0.0f) {
    float f[3];
    AngleVectors(m->r.worldAngles, f, nullptr, nullptr);
    const float s = Vec3Dot(f, pos.trDelta);
    // Works on the speed along the nose only. Below the full speed it adds a fixed share: speed
    // 2000 over 0.5 seconds at a frame time of 0.05 gives 200 a frame. At or above it, the surplus
    // is taken off again.
    const float add = s >= speed ? speed - s : speed / def->timeToAccelerate * dt;
    for (int i = 0; i < 3; ++i) pos.trDelta[i] += f[i] * add;
  }
  if (def->projectileCurvature > 0.0f) {
    for (int i = 0; i < 3; ++i) pos.trDelta[i] += mis.curvature[i] * dt;
  }
  // Guidance waits until the acceleration time has passed since trTime, which this function leaves
  // unchanged.
  const bool accelerated = static_cast<float>(level.time - pos.trTime) / 1000.0f >= def->timeToAccelerate;
  gentity_s *target = HandleEntity(m->missileTarget);
  if (def->guidedMissileType != GUIDED_NONE && target && accelerated) {
    float T[3];
    Vec3Add(target->r.worldOrigin, mis.targetOffset, T);
    if (def->guidedMissileType == GUIDED_JAVELIN) {
      JavelinGuidance(m, T);
    } else {
      SidewinderGuidance(m, def, T);
    }
  }
  // Tested after the guidance, which may have started the motor in this very call; then trBase is
  // already the current position and the step below applies.
  if (def->guidedMissileType == GUIDED_JAVELIN && mis.javelinStage == 0) {
    BG_EvaluateTrajectory(&pos, level.time, out);
  } else {
    for (int i = 0; i < 3; ++i) pos.trBase[i] += pos.trDelta[i] * dt;
    Vec3Copy(pos.trBase, out);
  }
  DebugLine(entry, out, def->guidedMissileType == GUIDED_JAVELIN && mis.javelinStage == 1 ? colorOrange : colorRed, 200);
  // Once up to speed, the rocket's angles follow its velocity. The type is set again after
  // G_SetAngle so that this test holds in the next frame as well.
  if (m->s.lerp.apos.trType == TR_INTERPOLATE &&
      static_cast<float>(level.time - pos.trTime) / 1000.0f >= def->timeToAccelerate) {
    float angles[3];
    vectoangles(pos.trDelta, angles);
    G_SetAngle(m, angles);
    m->s.lerp.apos.trType = TR_INTERPOLATE;
  }
}

namespace {

// Wobble of an unguided projectile, then the pull of attractors and push of repulsors on it.
void DestabilizeAndAttract(gentity_s *m, const WeaponDef *def) {
  auto &mis = m->u.missile;
  trajectory_t &pos = m->s.lerp.pos;
  // The first time this is the end of the stable flight; later it is the next change of wobble, as
  // trTime and destabilizeTime are both renewed below. The sum is 64-bit, since MsOf may give the
  // largest int.
  const int64_t due = MsOf(mis.destabilizeTime) + pos.trTime;
  if (due >= level.time) {
    if (!(m->flags & FL_DESTABILIZED)) return;
  } else {
    const float c = def->destabilizationCurvatureMax;
    float fresh[3];
    if (!(m->flags & FL_DESTABILIZED)) {
      // The first wobble may turn either way on each axis.
      for (float &v : fresh) v = G_flrand(-c, c);
    } else {
      for (float &v : fresh) v = G_flrand(0.0f, c);
      // Later signs follow from the previous ones, so pitch and yaw go round the cycle (+,+),
      // (+,-), (-,-), (-,+) and the rocket winds about its path instead of drifting to one side.
      if (mis.curvature[1] < 0.0f) fresh[0] = -fresh[0];
      if (mis.curvature[0] > 0.0f) fresh[1] = -fresh[1];
    }
    Vec3Copy(fresh, mis.curvature);
    pos.trTime = level.time;
    mis.destabilizeTime = 1000.0f * def->destabilizationRateTime;
    m->flags |= FL_DESTABILIZED;
  }
  const float speed = static_cast<float>(def->projectileSpeed);
  float angles[3];
  // Here curvature holds turning rates for the angles, unlike in MissileTrajectory, where it is
  // added to the velocity.
  for (int i = 0; i < 3; ++i) angles[i] = m->s.lerp.apos.trBase[i] + mis.curvature[i] * missile_frametime;
  G_SetAngle(m, angles);
  float forward[3];
  AngleVectors(angles, forward, nullptr, nullptr);
  Vec3Scale(forward, speed, pos.trDelta);
  Vec3Copy(m->r.worldOrigin, pos.trBase);
  // This takes the rocket off its linear trajectory, so that MissileTrajectory moves it step by
  // step with the velocity set here.
  pos.trType = TR_INTERPOLATE;
  m->s.lerp.apos.trType = TR_INTERPOLATE;
  float sum[3];
  if (!Missile_AttractorPull(pos.trBase, pos.trDelta, speed, sum)) return;
  float steered[3];
  for (int i = 0; i < 3; ++i) steered[i] = pos.trDelta[i] + sum[i] * missile_frametime;
  // A pull that isn't finite is dropped before it is stored, and the wobble's velocity stays in
  // force.
  if (!std::isfinite(steered[0]) || !std::isfinite(steered[1]) || !std::isfinite(steered[2])) return;
  Vec3Normalize(steered);
  // Attractors only turn the rocket; its speed stays the projectile speed.
  Vec3Scale(steered, speed, pos.trDelta);
  vectoangles(steered, m->s.lerp.apos.trBase);
}

// The move's trace with water entry and breakable glass handled: the trace the missile goes by.
void TraceMove(gentity_s *m, const WeaponDef *def, const float *from, const float *to, trace_t *trace) {
  const int pass = HandleNumber(m->r.ownerNum);
  int mask = MISSILE_CLIPMASK;
  // Water stops the trace only for a missile moving up or down at more than 30 units that starts
  // outside water, so level flight over a surface makes no splash.
  if (std::fabs(m->s.lerp.pos.trDelta[2]) > 30.0f && !InWater(from)) mask |= CONTENTS_WATER;
  MissileTrace(trace, from, to, pass, mask);
  if (SurfaceType(*trace) == SURFTYPE_WATER) {
    gentity_s *splash = G_TempEntity(from, EV_GRENADE_BOUNCE);
    splash->s.eventParm = DirToByte(trace->normal);
    splash->s.un1 = 0;
    splash->s.surfType = SURFTYPE_WATER;
    splash->s.otherEntityNum = m->s.number;
    splash->s.weapon = m->s.weapon;
    // After the splash the same move is traced again without water, so the missile carries on
    // through the surface.
    MissileTrace(trace, from, to, pass, MISSILE_CLIPMASK);
  }
  const int hitNum = Trace_GetEntityHitId(trace);
  if (SurfaceType(*trace) != SURFTYPE_GLASS || def->damage == 0 || hitNum > ENTITYNUM_WORLD_GAME - 1) return;
  gentity_s *glass = &g_entities[hitNum];
  if (!glass->damageable) return;
  float v[3];
  BG_EvaluateTrajectoryDelta(&m->s.lerp.pos, level.time, v);
  if (!(VectorLength(v) >= 1.0f)) return;
  // Breaking the glass can run scripts. If they remove the missile, the function returns with the
  // old trace, and the caller must test the missile before using it.
  const int generation = m->generation;
  G_Damage(glass, m, HandleEntity(m->r.ownerNum), v, from, def->damage, 0, MOD_IMPACT, m->s.weapon, trace->partGroup,
           trace->modelIndex, trace->partName, 0);
  if (!Alive(m, generation) || !glass->r.slotInUse) return;
  const int contents = glass->r.contents;
  // The contents are cleared only for this trace, so the missile flies on through the pane it has
  // just hit and meets what is behind, then put back.
  glass->r.contents = 0;
  MissileTrace(trace, from, to, pass, MISSILE_CLIPMASK);
  glass->r.contents = contents;
}

// A grenade keeps to the surface it slides on: a short probe along the surface normal (sticky
// grenades) or straight down replaces the move's trace when it finds the surface.
void HugSurface(gentity_s *m, const WeaponDef *def, trace_t *trace) {
  // Moves both the world origin and the trajectory's base by the same offset; changing only one
  // would make the missile jump back when the trajectory is next evaluated.
  float *origin = m->r.worldOrigin;
  trajectory_t &pos = m->s.lerp.pos;
  const int pass = HandleNumber(m->r.ownerNum);
  const float *n = trace->normal;
  const bool groundSticky = def->stickiness == STICK_GROUND || def->stickiness == STICK_GROUND_YAW;
  // Sticky grenades are probed along the normal of the surface they hit, from 0.135 in front of it
  // to 1.5 behind.
  if (trace->fraction < 1.0f && (def->stickiness == STICK_ALL || (groundSticky && n[2] > 0.7f))) {
    const float start[3] = {origin[0] + 0.135f * n[0], origin[1] + 0.135f * n[1], origin[2] + 0.135f * n[2]};
    const float target[3] = {origin[0] - 1.5f * n[0], origin[1] - 1.5f * n[1], origin[2] - 1.5f * n[2]};
    trace_t probe;
    MissileTrace(&probe, start, target, pass, MISSILE_CLIPMASK);
    if (probe.fraction == 1.0f) return;
    *trace = probe;
    float e[3];
    TraceEnd(start, target, probe.fraction, e);
    for (int i = 0; i < 3; ++i) {
      pos.trBase[i] += e[i] - target[i];
      // Leaves the origin 1.5 units off the surface. With a floor at 0 and the origin on it, the
      // target is -1.5 and e is 0, so the origin becomes 1.5.
      origin[i] = e[i] + (e[i] - target[i]);
    }
    return;
  }
  // Hits on walls and steep slopes are left to the normal bounce. A move that hit nothing goes on
  // to the probe below, so a grenade just above the floor is treated as touching it.
  if (trace->fraction < 1.0f && !(n[2] > 0.7f)) return;
  const float start[3] = {origin[0], origin[1], origin[2] + 0.135f};
  const float target[3] = {origin[0], origin[1], origin[2] - 1.5f};
  trace_t probe;
  MissileTrace(&probe, start, target, pass, MISSILE_CLIPMASK);
  if (!(probe.fraction < 1.0f)) return;
  *trace = probe;
  float e[3];
  TraceEnd(start, target, probe.fraction, e);
  // With the origin at height 10.5 over a floor at 10, e is 10 and the base rises by 1; the origin
  // then becomes 11.5, the same rise.
  pos.trBase[2] += e[2] + 1.5f - origin[2];
  origin[0] = e[0];
  origin[1] = e[1];
  origin[2] = e[2] + 1.5f;
}

}  // namespace

// One frame of a missile: check its support, find the next position, trace the way there, deal
// with a hit or the free flight, then think. Each step that can run scripts is followed by a test
// that the missile still exists.
void G_RunMissile(gentity_s *m) {
  const WeaponDef *def = MissileWeapon(m);
  if (!def) {
    // No weapon is registered at all (not even the default one): nothing says how it flies, so
    // it only keeps its think.
    G_RunThink(m);
    return;
  }
  const int generation = m->generation;
  auto &mis = m->u.missile;
  trajectory_t &pos = m->s.lerp.pos;
  const int ground = m->s.groundEntityNum;
  if (def->stickiness == STICK_ALL && ground >= 0 && ground < ENTITYNUM_WORLD_GAME &&
      g_entities[ground].vehicleRecord) {
    // Stuck to a vehicle, the missile takes over its type of motion and is neither traced nor
    // bounced; only its think goes on.
    pos.trType = g_entities[ground].s.lerp.pos.trType;
    G_RunThink(m);
    if (Alive(m, generation)) SV_LinkEntity(m);
    return;
  }
  // A missile resting on an entity must notice when that moves or vanishes; the world itself stays
  // put, so no probe is needed there. The 1.635 is the 1.5 of HugSurface plus its 0.135.
  if (pos.trType == TR_STATIONARY && ground != ENTITYNUM_WORLD_GAME) {
    const float below[3] = {m->r.worldOrigin[0] - 1.635f * mis.surfaceNormal[0],
                            m->r.worldOrigin[1] - 1.635f * mis.surfaceNormal[1],
                            m->r.worldOrigin[2] - 1.635f * mis.surfaceNormal[2]};
    trace_t probe;
    MissileTrace(&probe, m->r.worldOrigin, below, HandleNumber(m->r.ownerNum), MISSILE_CLIPMASK);
    if (probe.fraction == 1.0f) {
      // Its support is gone: it falls.
      pos.trType = TR_GRAVITY;
      pos.trTime = level.time;
      pos.trDuration = 0;
      Vec3Copy(m->r.worldOrigin, pos.trBase);
      for (float &c : pos.trDelta) c = 0.0f;
    }
  }
  const float oldOrigin[3] = {m->r.worldOrigin[0], m->r.worldOrigin[1], m->r.worldOrigin[2]};
  float next[3];
  MissileTrajectory(m, next);
  float dir[3];
  Vec3Sub(next, oldOrigin, dir);
  // Resting missiles end here each frame: without a move there is no direction to trace or to hand
  // to MissileImpact, but the fuse must still run.
  if (Vec3Normalize(dir) < 0.001f) {
    G_RunThink(m);
    return;
  }
  trace_t trace;
  TraceMove(m, def, oldOrigin, next, &trace);
  if (!Alive(m, generation)) return;
  TraceEnd(oldOrigin, next, trace.fraction, m->r.worldOrigin);
  // May replace the trace by its probe's, so a grenade that hit nothing during its move can still
  // have an impact below.
  if (m->s.lerp.eFlags & EF_GRENADE) HugSurface(m, def, &trace);
  SV_LinkEntity(m);
  // Counted before the impact, so the distance of this move already helps to arm the missile that
  // hits.
  if (def->projectileActivateDist > 0) mis.travelDist += Distance(oldOrigin, m->r.worldOrigin);
  if (entityHandlers[m->handler].hitMeansOfDeath == MOD_GRENADE) {
    const float newOrigin[3] = {m->r.worldOrigin[0], m->r.worldOrigin[1], m->r.worldOrigin[2]};
    G_GrenadeTouchTriggerDamage(m, oldOrigin, newOrigin, def->explosionInnerDamage, MOD_GRENADE);
    if (!Alive(m, generation)) return;
  }
  if (trace.fraction < 1.0f) {
    // A missile that reaches the sky vanishes without an explosion; scripts still get its "death".
    if (trace.surfaceFlags & SURF_SKY) {
      Notify(m, scr_const.death);
      if (Alive(m, generation)) G_FreeEntity(m);
      return;
    }
    // The bounce formulas need a normal of unit length.
    Vec3Normalize(trace.normal);
    const float point[3] = {m->r.worldOrigin[0], m->r.worldOrigin[1], m->r.worldOrigin[2]};
    MissileImpact(m, &trace, dir, point);
    // After an exploding impact the entity only carries its event until it is freed, so it must
    // not think again.
    if (!Alive(m, generation) || m->s.eType != ET_MISSILE || m->freeWhenEventDone) return;
  } else if (pos.trDelta[0] != 0.0f || pos.trDelta[1] != 0.0f || pos.trDelta[2] != 0.0f) {
    m->s.groundEntityNum = ENTITYNUM_NONE_GAME;
    // Only an unguided projectile in free flight wobbles. The new velocity takes effect in the
    // next frame, as this frame's move is already done.
    if (def->weaponType == WEAPTYPE_PROJECTILE && !(m->flags & FL_STABLE_MISSILE) && def->guidedMissileType == GUIDED_NONE)
      DestabilizeAndAttract(m, def);
  }
  if (missileDebugAttractors->current.enabled) Missile_DrawAttractors();
  // The think comes after the move, so a fuse that ends in this frame finds the missile at its new
  // position.
  G_RunThink(m);
}
