// Small map entities: primary lights, which carry a light of the world's light list to the
// clients (scripts may move them as movers), and position markers. Their spawn table is the game's.
#include <cmath>
#include <cstring>

#include "core/ar_math.h"
#include "core/common.h"
#include "core/com_dataloaders.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "server/server.h"

namespace {

constexpr int HANDLER_PRIMARY_LIGHT = 20;

byte ColorByte(float c) {
  const float v = std::floor(c * 255.0f + 0.5f);
  // Written so that a NaN colour gives 0 rather than an undefined conversion.
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255 : static_cast<byte>(v);
}

void SetWordFloat(gentity_s *ent, int word, float v) { memcpy(&ent->s.lerp.u.anonymous.data[word], &v, sizeof(v)); }

}  // namespace

void SP_light(gentity_s *ent) {
  int n;
  if (!G_SpawnInt("pl#", "0", &n)) {
    G_FreeEntity(ent);
    return;
  }
  // The number comes from the map's text: one outside the world's list is refused, never used.
  if (n < 0 || !comWorld.primaryLights || static_cast<unsigned int>(n) >= comWorld.primaryLightCount) {
    Com_PrintWarning(CON_CHANNEL_SERVER,
                     "WARNING: light at (%g %g %g) names primary light %i, but the world has %u; it gets no light\n",
                     ent->r.worldOrigin[0], ent->r.worldOrigin[1], ent->r.worldOrigin[2], n,
                     comWorld.primaryLights ? comWorld.primaryLightCount : 0u);
    G_FreeEntity(ent);
    return;
  }
  const ComPrimaryLight *light = &comWorld.primaryLights[n];
  ent->s.index = n;
  float color[3];
  const float intensity = ColorNormalize(light->color, color);
  const byte bytes[4] = {ColorByte(color[0]), ColorByte(color[1]), ColorByte(color[2]), light->exponent};
  memcpy(&ent->s.lerp.u.anonymous.data[0], bytes, sizeof(bytes));
  SetWordFloat(ent, 1, intensity);
  SetWordFloat(ent, 2, light->radius);
  SetWordFloat(ent, 3, light->cosHalfFovOuter);
  SetWordFloat(ent, 4, light->cosHalfFovInner);
  const float back[3] = {-light->dir[0], -light->dir[1], -light->dir[2]};
  float angles[3];
  vectoangles(back, angles);
  G_SetAngle(ent, angles);
  G_SetOrigin(ent, light->origin);
  for (int i = 0; i < 3; ++i) {
    ent->r.mins[i] = -light->radius;
    ent->r.maxs[i] = light->radius;
  }
  ent->s.eType = ET_PRIMARY_LIGHT;
  G_EntityPassRecheck(ent);
  ent->handler = HANDLER_PRIMARY_LIGHT;
  SV_LinkEntity(ent);
}

void SP_info_notnull(gentity_s *ent) {
  const float origin[3] = {ent->r.worldOrigin[0], ent->r.worldOrigin[1], ent->r.worldOrigin[2]};
  G_SetOrigin(ent, origin);
}
