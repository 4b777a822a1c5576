// Posing an entity's animated model for the bones a query needs: the skeleton of the current
// server frame is made when missing, the entity's bone controller adjusts the bones, and the bones
// are composed (each at most once per frame). Main thread only.
#include "game/g_local.h"
#include "models/models.h"
#include "server/server.h"

void G_DObjCalcPose(gentity_s *ent, int *partBits) {
  DObj *obj = Com_GetServerDObj(ent->s.number);
  if (!obj) return;
  if (SV_DObjCreateSkelForBones(obj, partBits)) return;
  if (const auto controller = entityHandlers[ent->handler].controller) controller(ent, partBits);
  DObjCalcSkel(obj, partBits);
}
