// Damage, death and hit locations. Not built yet: the hit-location damage table is not read and
// nothing takes damage.
#include "game/g_local.h"

const char *const modNames[MOD_COUNT] = {
    "MOD_UNKNOWN",    "MOD_PISTOL_BULLET", "MOD_RIFLE_BULLET", "MOD_GRENADE", "MOD_GRENADE_SPLASH",
    "MOD_PROJECTILE", "MOD_PROJECTILE_SPLASH", "MOD_MELEE",    "MOD_HEAD_SHOT", "MOD_CRUSH",
    "MOD_TELEFRAG",   "MOD_FALLING",       "MOD_SUICIDE",      "MOD_TRIGGER_HURT", "MOD_EXPLOSIVE",
    "MOD_IMPACT"};

void G_ParseHitLocDmgTable() {}
void G_Damage(gentity_s *, gentity_s *, gentity_s *, const float *, const float *, int, int, int, int, int, int,
              unsigned int, int) {}
void player_die(gentity_s *, gentity_s *, gentity_s *, int, int, int, const float *, int, int) {}
