// A player's weapon actions: a shot of the current weapon (bullet weapons fire their bullets; the
// grenades and projectiles of the game world are not built yet, so such a weapon fires nothing) and
// a melee swing, around which the players are moved back to where the player saw them (the swing
// itself is not built yet). Main thread only.
#include <cstring>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapons.h"
#include "core/ar_math.h"
#include "core/common.h"
#include "game/bullet.h"
#include "game/g_local.h"
#include "script/scr_conststrings.h"
#include "script/scr_vm.h"

namespace {

constexpr int EF_TURRET_ACTIVE = 0x100 | 0x200;
constexpr float AIM_SPREAD_FULL = 255.0f;

bool UsingActiveTurret(const gentity_s *ent) { return (ent->client->ps.eFlags & EF_TURRET_ACTIVE) && ent->active; }

// The aim of the player's view: its axes and the eye as muzzle.
void PlayerAim(gentity_s *ent, weaponParms *wp) {
  const playerState_s &ps = ent->client->ps;
  AngleVectors(ps.viewangles, wp->forward, wp->right, wp->up);
  G_GetPlayerViewOrigin(&ps, wp->muzzlePoint);
  memcpy(wp->barrelForward, wp->forward, sizeof(wp->barrelForward));
}

}  // namespace

void FireWeapon(gentity_s *ent, int gameTime) {
  if (!ent->client || UsingActiveTurret(ent)) return;
  if (Scr_IsSystemActive()) Scr_Notify(ent, scr_const.weapon_fired, 0);
  const playerState_s &ps = ent->client->ps;
  // The weapon comes from the entity state, which a client's commands fill: outside the registry it
  // is the default weapon.
  int weapon = ent->s.weapon;
  if (weapon < 0 || weapon >= BG_GetNumWeapons()) weapon = 0;
  weaponParms wp;
  wp.weaponDef = BG_GetWeaponDef(static_cast<unsigned int>(weapon));
  if (!wp.weaponDef) return;
  PlayerAim(ent, &wp);
  float minSpread, maxSpread;
  BG_GetSpreadForWeapon(&ps, wp.weaponDef, &minSpread, &maxSpread);
  float f = ps.aimSpreadScale / AIM_SPREAD_FULL;
  f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
  const float spread = ps.fWeaponPosFrac == 1.0f ? wp.weaponDef->adsSpread + (maxSpread - wp.weaponDef->adsSpread) * f
                                                 : minSpread + (maxSpread - minSpread) * f;
  switch (wp.weaponDef->weaponType) {
    case WEAPTYPE_BULLET:
      Bullet_Fire(ent, spread, &wp, ent, gameTime);
      break;
    case WEAPTYPE_GRENADE:
    case WEAPTYPE_PROJECTILE:
      break;
    default:
      Com_Error(ERR_DROP, "\x15Unknown weapon type %i for %s\n", wp.weaponDef->weaponType, wp.weaponDef->internalName);
  }
}

void FireWeaponMelee(gentity_s *ent, int gameTime) {
  if (!ent->client || UsingActiveTurret(ent)) return;
  weaponParms wp;
  wp.weaponDef = nullptr;
  PlayerAim(ent, &wp);
  AntilagClientStore store;
  G_AntiLagRewindClientPos(gameTime, &store);
  G_AntiLag_RestoreClientPos(&store);
}
