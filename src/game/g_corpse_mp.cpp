// Player corpses: the eight corpse records, which of them a new corpse takes, and the end of a
// corpse's time as a body. Not built yet: a corpse is not moved by its animation, does not fall
// and plays no animation of its own.
#include "game/g_local.h"
#include "script/scr_conststrings.h"
#include "scrlib/scrlib.h"

void PlayerCorpse_Free(gentity_s *ent) {
  for (playerCorpseInfo_t &corpse : g_scr_data.playerCorpseInfo) {
    if (corpse.corpseEntNum == ent->s.number) corpse.corpseEntNum = -1;
  }
}

// A corpse's frame: its think (the end of its time as a body). Moving with the death animation and
// falling come with the animation's root motion and the falling trajectories.
void G_RunCorpse(gentity_s *ent) { G_RunThink(ent); }
// A corpse's time is up: it stops being a body players collide with and is no longer sent.
void BodyEnd(gentity_s *ent) {
  constexpr int EF_BODY = 0x80000;
  constexpr int CONTENTS_CORPSE = 0x4000000;
  ent->s.lerp.eFlags &= ~EF_BODY;
  ent->r.contents = CONTENTS_CORPSE;
  ent->r.svFlags = 0;
}

int G_GetFreePlayerCorpseIndex() {
  const float *from = nullptr;
  static const float origin[3] = {};
  for (int i = 0; i < level.entityCount && !from; ++i) {
    const gentity_s *ent = &g_entities[i];
    if (ent->r.slotInUse && ent->classname && ent->classname == scr_const.player) from = ent->s.lerp.pos.trBase;
  }
  // Without a player (the caller always is one) distances count from the world's origin.
  if (!from) from = origin;
  float farthest = -1.0f;
  int chosen = 0;
  for (int i = 0; i < MAX_PLAYER_CORPSES; ++i) {
    const playerCorpseInfo_t &corpse = g_scr_data.playerCorpseInfo[i];
    if (corpse.corpseEntNum < 0) return i;
    const float *at = g_entities[corpse.corpseEntNum].r.worldOrigin;
    float d = 0.0f;
    for (int k = 0; k < 3; ++k) d += (at[k] - from[k]) * (at[k] - from[k]);
    if (d > farthest) {
      farthest = d;
      chosen = i;
    }
  }
  G_FreeEntity(&g_entities[g_scr_data.playerCorpseInfo[chosen].corpseEntNum]);
  g_scr_data.playerCorpseInfo[chosen].corpseEntNum = -1;
  return chosen;
}
