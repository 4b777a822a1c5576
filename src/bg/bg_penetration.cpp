// Surface types: the names of the 29 kinds of surface a trace can hit, shared by weapons (bounce
// sounds and factors), bullets and the map's materials; and the bullet penetration depths by
// surface type, not read yet (bullets are not built).
#include "bg/bg.h"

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
