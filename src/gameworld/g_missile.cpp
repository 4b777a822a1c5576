// Missiles, grenades and missile attractors. Not built yet: nothing fires a missile, so there is
// none to run, explode or attract.
#include "gameworld/gameworld.h"

void G_ExplodeMissile(gentity_s *) {}
void G_TimedObjectThink(gentity_s *) {}
void G_RunMissile(gentity_s *) {}
void Missile_InitAttractors() {}
void Missile_FreeAttractorRefs(gentity_s *) {}
