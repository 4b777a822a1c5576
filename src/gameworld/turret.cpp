// Turrets. Not built yet: a turret from the map stays an entity with its fields; no turret record
// exists to clear or free.
#include "gameworld/gameworld.h"

void SP_turret(gentity_s *) {}
void turret_think_init(gentity_s *) {}
void turret_think(gentity_s *) {}
void turret_use(gentity_s *, gentity_s *, gentity_s *) {}
void turret_controller(const gentity_s *, int *) {}
void G_InitTurrets() {}
void G_FreeTurret(gentity_s *) {}
// No player uses a turret until turrets are built: nothing to leave or run.
void G_ClientStopUsingTurret(gentity_s *) {}
void turret_think_client(gentity_s *) {}
// No turret can be used until turrets are built.
int G_IsTurretUsable(gentity_s *, gentity_s *) { return 0; }
