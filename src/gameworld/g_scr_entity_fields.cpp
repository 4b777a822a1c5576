// The entity fields whose writes do more than store the value: origin, angles and health.
#include "collision/collision.h"
#include "core/arshared.h"
#include "core/common.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "gameworld/g_missile_local.h"
#include "script/scr_variable.h"

namespace {

constexpr int STAT_HEALTH = 0;

const float *G_VectorValue(const VariableValue *value) {
  if (value->type != VAR_VECTOR) Scr_Error(va("type %s is not a vector", var_typename[value->type]));
  return value->u.vectorValue;
}

// A missile flies from its origin along its angles: neither may be other than finite numbers.
const float *G_PlaceValue(const gentity_s *ent, const VariableValue *value) {
  const float *v = G_VectorValue(value);
  if (ent->s.eType == ET_MISSILE && !Finite3(v)) Scr_Error("a missile's origin and angles must be finite");
  return v;
}

}  // namespace

void Scr_SetOrigin(gentity_s *ent, const VariableValue *value) {
  G_SetOrigin(ent, G_PlaceValue(ent, value));
  if (ent->r.isLinked) SV_LinkEntity(ent);
}

void Scr_SetAngles(gentity_s *ent, const VariableValue *value) { G_SetAngle(ent, G_PlaceValue(ent, value)); }

void Scr_SetHealth(gentity_s *ent, const VariableValue *value) {
  if (value->type != VAR_INTEGER) Scr_Error(va("type %s is not an int", var_typename[value->type]));
  ent->health = value->u.intValue;
  if (ent->client) {
    ent->client->ps.playerStats[STAT_HEALTH] = ent->health;
  } else {
    ent->maxHealth = ent->health;
  }
}
