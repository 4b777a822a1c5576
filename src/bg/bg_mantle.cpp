// Mantling. Not built yet: no mantle animation is made or released, no ledge is ever found, so a
// player never starts to mantle.
#include "bg/bg.h"
#include "bg/bg_pmove.h"

void Mantle_CreateAnims(void *(*)(int)) {}
void Mantle_ShutdownAnims() {}
void Mantle_ClearHint(playerState_s *) {}
void Mantle_Check(pmove_t *, pml_t *) {}
// Only reached while mantling, which never begins: the player stays where it is.
void Mantle_Move(pmove_t *, playerState_s *, pml_t *) {}
// No mantle ever runs, so the weapon is never lowered for one.
bool Mantle_IsWeaponInactive(const playerState_s *) { return false; }
