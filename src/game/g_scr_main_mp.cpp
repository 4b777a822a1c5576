// Game script helpers. Until they are built here, only the killed callback runs: the plugins hear
// "OnPlayerKilled" and the game type's "CodeCallback_PlayerKilled" gets its nine arguments.
#include <initializer_list>

#include "game/g_local.h"
#include "bg/bg_weapons.h"
#include "plugins/plugins.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"

void Scr_PlayerKilled(gentity_s *self, gentity_s *inflictor, gentity_s *attacker, int damage, int mod, int weapon,
                      const float *dir, int hitLoc, int psTimeOffset, int deathAnimDuration) {
  PHandler_Event(PLUGINS_ONPLAYERKILLED, self, inflictor, attacker, damage, mod, weapon, hitLoc);
  if (!g_scr_data.playerkilled || !Scr_IsSystemActive()) return;
  Scr_AddInt(deathAnimDuration);
  Scr_AddInt(psTimeOffset);
  Scr_AddConstString(G_GetHitLocationString(hitLoc));
  if (dir) {
    Scr_AddVector(dir);
  } else {
    Scr_AddUndefined();
  }
  const int weaponIndex = weapon >= 0 && weapon < BG_GetNumWeapons() ? weapon : 0;
  const WeaponDef *def = BG_GetWeaponDef(static_cast<unsigned int>(weaponIndex));
  Scr_AddString(def ? def->internalName : "");
  Scr_AddString(mod >= 0 && mod < MOD_COUNT ? modNames[mod] : "badMOD");
  Scr_AddInt(damage);
  for (gentity_s *ent : {attacker, inflictor}) {
    if (ent) {
      Scr_AddEntity(ent);
    } else {
      Scr_AddUndefined();
    }
  }
  Scr_FreeThread(Scr_ExecEntThreadNum(self->s.number, 0, g_scr_data.playerkilled, 9));
}
