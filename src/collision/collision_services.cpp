// Pieces of the collision model built in a later step: the entity sector tree and the server's
// world links, and the static models of "misc_model" entities (they need the model loader). Until
// then linked entities touch no sector and a map's static models do not collide.
#include "collision/cm_local.h"
#include "game/game.h"

void CM_LoadStaticModels() {
  cm.numStaticModels = 0;
  cm.staticModelList = nullptr;
}

void CM_LinkWorld() {}

void SV_LinkEntity(gentity_s *ent) {
  for (int i = 0; i < 3; ++i) {
    ent->r.absmin[i] = ent->r.worldOrigin[i] + ent->r.mins[i];
    ent->r.absmax[i] = ent->r.worldOrigin[i] + ent->r.maxs[i];
  }
  ent->r.isLinked = 1;
}

void SV_UnlinkEntity(gentity_s *ent) { ent->r.isLinked = 0; }

int SV_ClipHandleForEntity(const gentity_s *ent) { return ent->r.isBrushModel ? ent->s.index : CLIPHANDLE_TEMP_BOX; }
