// Missiles, grenades and missile attractors. Not built yet: nothing fires a missile, so there is
// none to run, explode or attract.
#include "gameworld/gameworld.h"

void G_ExplodeMissile(gentity_s *) {}
void G_TimedObjectThink(gentity_s *) {}
void G_RunMissile(gentity_s *) {}
void Missile_InitAttractors() {}
void Missile_FreeAttractorRefs(gentity_s *) {}
// Until missiles are built a grenade, launched grenade or rocket makes no missile, and a melee
// swing hits nothing.
gentity_s *Weapon_Throw_Grenade(gentity_s *, int, int, weaponParms *) { return nullptr; }
gentity_s *Weapon_GrenadeLauncher_Fire(gentity_s *, int, int, weaponParms *) { return nullptr; }
gentity_s *Weapon_RocketLauncher_Fire(gentity_s *, int, float, weaponParms *, const float *, gentity_s *,
                                      const float *) {
  return nullptr;
}
gentity_s *Weapon_Melee_internal(gentity_s *, weaponParms *, float, float, float) { return nullptr; }
