// Damage, death and hit locations. Not built yet: the hit-location damage table is not read,
// nothing takes damage and a player's death does nothing; hit locations and means of death are
// named.
#include <cstring>

#include "core/arshared.h"
#include "core/common.h"
#include "game/g_local.h"
#include "script/scr_stringlist.h"
#include "script/scr_vm.h"

const char *const modNames[MOD_COUNT] = {
    "MOD_UNKNOWN",    "MOD_PISTOL_BULLET", "MOD_RIFLE_BULLET", "MOD_GRENADE", "MOD_GRENADE_SPLASH",
    "MOD_PROJECTILE", "MOD_PROJECTILE_SPLASH", "MOD_MELEE",    "MOD_HEAD_SHOT", "MOD_CRUSH",
    "MOD_TELEFRAG",   "MOD_FALLING",       "MOD_SUICIDE",      "MOD_TRIGGER_HURT", "MOD_EXPLOSIVE",
    "MOD_IMPACT"};

void G_ParseHitLocDmgTable() {}
void G_Damage(gentity_s *, gentity_s *, gentity_s *, const float *, const float *, int, int, int, int, int, int,
              unsigned int, int) {}
void player_die(gentity_s *, gentity_s *, gentity_s *, int, int, int, const float *, int, int) {}

namespace {
const char *const hitLocNames[HITLOC_COUNT] = {
    "none",           "helmet",          "head",           "neck",           "torso_upper",
    "torso_lower",    "right_arm_upper", "left_arm_upper", "right_arm_lower", "left_arm_lower",
    "right_hand",     "left_hand",       "right_leg_upper", "left_leg_upper", "right_leg_lower",
    "left_leg_lower", "right_foot",      "left_foot",      "gun"};
}  // namespace

unsigned int G_GetHitLocationString(int hitLoc) {
  if (hitLoc < 0 || hitLoc >= HITLOC_COUNT) hitLoc = 0;
  const unsigned int id = static_cast<unsigned int>(SL_FindString(hitLocNames[hitLoc]));
  return id ? id : static_cast<unsigned int>(Scr_AllocString(hitLocNames[hitLoc]));
}

int G_GetHitLocationIndexFromString(unsigned int sname) {
  const char *name = sname ? SL_ConvertToString(static_cast<int>(sname)) : nullptr;
  if (!name) return 0;
  for (int i = 0; i < HITLOC_COUNT; ++i) {
    if (!strcmp(hitLocNames[i], name)) return i;
  }
  return 0;
}

int G_MeansOfDeathFromScriptParam(unsigned int scrParam) {
  const char *name = Scr_GetString(scrParam);
  for (int i = 0; i < MOD_COUNT; ++i) {
    if (!strcmp(modNames[i], name)) return i;
  }
  Scr_Errorf("Unknown means of death \"%s\"\n", name);
  return 0;
}
