// Damage, death and hit locations. Not built yet: the hit-location damage table is not read and
// nothing takes damage.
#include "game/g_local.h"

void G_ParseHitLocDmgTable() {}
void player_die(gentity_s *, gentity_s *, gentity_s *, int, int, int, const float *, int, int) {}
