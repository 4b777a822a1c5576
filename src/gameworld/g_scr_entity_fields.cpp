// The entity fields whose writes do more than store the value: origin, angles and health.
#include "collision/collision.h"
#include "core/arshared.h"
#include "core/common.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_variable.h"

namespace {

constexpr int STAT_HEALTH = 0;

const float *G_VectorValue(const VariableValue *value) {
  if (value->type != VAR_VECTOR) Scr_Error(va("type %s is not a vector", var_typename[value->type]));
  return value->u.vectorValue;
}

}  // namespace

void Scr_SetOrigin(gentity_s *ent, const VariableValue *value) {
  G_SetOrigin(ent, G_VectorValue(value));
  if (ent->r.isLinked) SV_LinkEntity(ent);
}

void Scr_SetAngles(gentity_s *ent, const VariableValue *value) { G_SetAngle(ent, G_VectorValue(value)); }

void Scr_SetHealth(gentity_s *ent, const VariableValue *value) {
  if (value->type != VAR_INTEGER) Scr_Error(va("type %s is not an int", var_typename[value->type]));
  ent->health = value->u.intValue;
  if (ent->client) {
    ent->client->ps.playerStats[STAT_HEALTH] = ent->health;
  } else {
    ent->maxHealth = ent->health;
  }
}
