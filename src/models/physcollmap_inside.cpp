// Whether a box overlaps a physics collision map: the inside test the mass sampler asks of every
// cell of its grid, so it has a file of its own (the fuzz build leaves its comparisons untraced, as
// they are tens of thousands a map and steer nothing the parser reads).
#include <cmath>
#include <cstdint>

#include "models/physics.h"

namespace {

bool BoxOverlapsGeom(const float *c, const float *h, const PhysCollmapGeom &g) {
  switch (g.type) {
    case PHYS_GEOM_BRUSH: {
      const PhysCollmapBrush *b = g.brush;
      for (int a = 0; a < 3; ++a) {
        if (!(c[a] - h[a] < b->maxs[a] && c[a] + h[a] > b->mins[a])) return false;
      }
      for (uint32_t s = 0; s < b->numsides; ++s) {
        const PhysCollmapPlane &p = b->planes[s];
        const float reach = std::fabs(p.normal[0] * h[0]) + std::fabs(p.normal[1] * h[1]) + std::fabs(p.normal[2] * h[2]);
        if (p.normal[0] * c[0] + p.normal[1] * c[1] + p.normal[2] * c[2] - p.dist - reach >= 0.0f) return false;
      }
      return true;
    }
    case PHYS_GEOM_BOX:
      for (int i = 0; i < 3; ++i) {
        const float *a = g.orientation[i];
        const float reach = std::fabs(a[0] * h[0]) + std::fabs(a[1] * h[1]) + std::fabs(a[2] * h[2]);
        const float along = a[0] * (c[0] - g.offset[0]) + a[1] * (c[1] - g.offset[1]) + a[2] * (c[2] - g.offset[2]);
        if (std::fabs(along) - g.halfLengths[i] - reach >= 0.0f) return false;
      }
      return true;
    case PHYS_GEOM_CYLINDER:
      for (int j = 0; j < 3; ++j) {
        float e = std::fabs(g.orientation[0][j]);
        if (e > 1.0f) e = 1.0f;
        const float reach = e * g.halfLengths[0] + std::sqrt(1.0f - e * e) * g.halfLengths[1];
        if (std::fabs(g.offset[j] - c[j]) - h[j] - reach >= 0.0f) return false;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsBoxInGeom(const float *centre, const float *halfSize, const void *collmap) {
  const auto *map = static_cast<const PhysCollmap *>(collmap);
  for (uint32_t i = 0; i < map->count; ++i) {
    if (BoxOverlapsGeom(centre, halfSize, map->geoms[i])) return true;
  }
  return false;
}

