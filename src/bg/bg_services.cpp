// Entry points of the shared game rules that the engine core calls. Weapon definitions are not
// loaded yet, so there is nothing to release.
#include "bg/bg.h"

void BG_ShutdownWeaponDefFiles() {}
