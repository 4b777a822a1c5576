// Bullets: the firing parameters of one shot, the path and hit records of one bullet, the firing
// of a shot with the players moved back to where the shooter saw them, and the anti-lag store the
// melee swing uses too. Main thread only.
#pragma once

#include <cstdint>

#include "collision/collision.h"
#include "core/q_shared.h"

struct WeaponDef;
struct gentity_s;

// The firing parameters of one shot, built by each caller on its stack.
struct weaponParms {
  float forward[3];
  float right[3];
  float up[3];
  float muzzlePoint[3];
  float barrelForward[3];  // projectiles and vehicles only
  const WeaponDef *weaponDef;
};

struct bulletPath_t {
  int shooterEntNum;  // 1022 when no weapon entity fired
  int skipEntNum;     // the entity the next trace passes through
  float damageScale;  // strength left
  int meansOfDeath;
  float origin[3];  // the muzzle: falloff is measured from it
  float start[3];
  float end[3];
  float dir[3];
};

struct bulletHit_t {
  trace_t hitTrace;
  gentity_s *hitEnt;  // null for the world
  float hitPos[3];
  uint8_t hitSelf;
  int penetrationSurface;  // surface type for the penetration depth, 0..31
};

// Impact flags of a hit's event.
enum {
  BULLET_IMPACT_HEAD = 0x1,
  BULLET_IMPACT_KILLED = 0x2,
  BULLET_IMPACT_EXIT = 0x4,
};

// Saved origins of the clients an anti-lag rewind moved.
struct AntilagClientStore {
  float realClientPositions[64][3];
  uint8_t clientMoved[64];
};

extern const unsigned char bulletPriorityMap[19];
extern const unsigned char riflePriorityMap[19];

void Bullet_Fire(gentity_s *attacker, float spread, const weaponParms *wp, gentity_s *weaponEnt, int gameTime);
void Bullet_Endpos(int seed, float spread, float *end, float *dir, const weaponParms *wp, float range);
// The two draws of a bullet's place in the spread cone (angle and radius, each in [0, 1)) for its seed.
void Bullet_SpreadDraws(int seed, float *r1, float *r2);
bool Bullet_Trace(const bulletPath_t *path, const WeaponDef *weapDef, gentity_s *attacker, bulletHit_t *hit,
                  int lastSurfaceType);
void Bullet_Process(const bulletPath_t *path, bulletHit_t *hit, const WeaponDef *weapDef, gentity_s *attacker,
                    int dFlags, int gameTime, int *impactFlags, bool drawImpact);
void Bullet_ImpactEffect(const bulletPath_t *path, const bulletHit_t *hit, const float *normal,
                         const WeaponDef *weapDef, gentity_s *attacker, int flags, gentity_s **tempEnt);
void G_AntiLagRewindClientPos(int gameTime, AntilagClientStore *store);
void G_AntiLag_RestoreClientPos(AntilagClientStore *store);
void G_DebugBulletImpact(gentity_s *attacker, const float *start, const float *end);

// A player's weapon actions of the client events: a shot of the current weapon, a melee swing.
void FireWeapon(gentity_s *ent, int gameTime);
void FireWeaponMelee(gentity_s *ent, int gameTime);
