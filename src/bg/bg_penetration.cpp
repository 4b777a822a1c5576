// Surface types: the names of the 29 kinds of surface a trace can hit, shared by weapons (bounce
// sounds and factors), bullets and the map's materials; and the bullet penetration depths by
// surface type, not read yet (every depth is 0 until the table is loaded); the lookup and the
// step that moves a bullet past a surface.
#include "bg/bg.h"
#include "bg/bg_weapons.h"
#include "game/bullet.h"

void BG_LoadPenetrationDepthTable() {}

namespace {
constexpr int SURFACE_TYPE_COUNT = 29;
const char *const surfaceTypeNames[SURFACE_TYPE_COUNT] = {
    "default", "bark",  "brick", "carpet",  "cloth",  "concrete", "dirt",    "flesh",   "foliage", "glass",
    "grass",   "gravel", "ice",  "metal",   "mud",    "paper",    "plaster", "rock",    "sand",    "snow",
    "water",   "wood",  "asphalt", "ceramic", "plastic", "rubber", "cushion", "fruit", "paintedmetal"};
}  // namespace

const char *Com_SurfaceTypeToName(int surfaceType) {
  if (surfaceType < 1 || surfaceType >= SURFACE_TYPE_COUNT) return surfaceTypeNames[0];
  return surfaceTypeNames[surfaceType];
}

// ---- Depth lookup and advancing a bullet past a surface ----

float penetrationDepthTable[PENETRATE_TYPE_COUNT][PENETRATION_SURFACE_TYPES];

float BG_GetSurfacePenetrationDepth(const WeaponDef *weapDef, int surfaceType) {
  if (surfaceType <= 0 || surfaceType >= PENETRATION_SURFACE_TYPES) return 0.0f;
  const int type = weapDef->penetrateType;
  if (type < 0 || type >= PENETRATE_TYPE_COUNT) return 0.0f;
  return penetrationDepthTable[type][surfaceType];
}

int BG_AdvanceTrace(bulletPath_t *path, const bulletHit_t *hit, float distance) {
  constexpr float MIN_COSINE = 0.125f;
  constexpr float GRAZING_STEP = 8.0f;
  path->skipEntNum = Trace_GetEntityHitId(&hit->hitTrace);
  if (path->skipEntNum == ENTITYNUM_WORLD && distance > 0.0f) {
    const float *n = hit->hitTrace.normal;
    const float c = -(n[0] * path->dir[0] + n[1] * path->dir[1] + n[2] * path->dir[2]);
    if (c >= MIN_COSINE) {
      for (int i = 0; i < 3; ++i) path->start[i] = hit->hitPos[i] + path->dir[i] * distance / c;
      return 1;
    }
    for (int i = 0; i < 3; ++i) path->start[i] = hit->hitPos[i] + path->dir[i] * distance * GRAZING_STEP;
    return 0;
  }
  for (int i = 0; i < 3; ++i) path->start[i] = hit->hitPos[i];
  return 1;
}
