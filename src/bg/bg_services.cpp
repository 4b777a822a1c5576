// Entry points of the shared game rules that the engine core calls. Weapon definitions are not
// loaded yet, so there is nothing to release, and no weapon but "none" and the one the player
// already holds can be chosen.
#include "bg/bg.h"

#include "bg/bg_weapondef.h"
#include "net/msg_delta.h"

namespace {
// The one definition every index reads while no weapon is registered.
WeaponDef g_noWeaponDef = [] {
  WeaponDef def{};
  def.internalName = "none";
  return def;
}();
}  // namespace

WeaponDef *BG_GetWeaponDef(int) { return &g_noWeaponDef; }

// Items are not built yet: no weapon has an item.
const gitem_s *BG_FindItemForWeapon(int, int) { return nullptr; }

void BG_ShutdownWeaponDefFiles() {}

int BG_IsWeaponValid(const playerState_s *ps, int weapon) { return weapon == 0 || weapon == ps->weapon; }

void BG_EvaluateTrajectory(const trajectory_t *tr, int atTime, float *result) {
  constexpr int TR_LINEAR = 2;
  const float seconds = tr->trType == TR_LINEAR ? static_cast<float>(atTime - tr->trTime) * 0.001f : 0.0f;
  for (int i = 0; i < 3; ++i) result[i] = tr->trBase[i] + tr->trDelta[i] * seconds;
}
