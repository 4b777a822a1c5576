// Whether a box overlaps a physics collision map: the inside test the mass sampler asks of every
// cell of its grid (one cell, or a row of cells at a time), so it has a file of its own (the fuzz
// build leaves its comparisons untraced, as they are tens of thousands a map and steer nothing the
// parser reads).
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

// The cells among `cells` (bit k: the cell at height z[k], k < count) that overlap one geometry,
// each answered as BoxOverlapsGeom answers it; the parts of a test that hold along the whole row
// are made once, and the row's cells are tested without branches.
uint32_t RowOverlapsGeom(const float *c, const float *z, int count, uint32_t cells, const float *h,
                         const PhysCollmapGeom &g) {
  uint32_t in = cells;
  switch (g.type) {
    case PHYS_GEOM_BRUSH: {
      const PhysCollmapBrush *b = g.brush;
      for (int a = 0; a < 2; ++a) {
        if (!(c[a] - h[a] < b->maxs[a] && c[a] + h[a] > b->mins[a])) return 0;
      }
      const float low = b->mins[2], high = b->maxs[2];
      uint32_t across = 0;
      for (int k = 0; k < count; ++k) across |= uint32_t{z[k] - h[2] < high && z[k] + h[2] > low} << k;
      in &= across;
      for (uint32_t s = 0; s < b->numsides && in; ++s) {
        const PhysCollmapPlane &p = b->planes[s];
        const float reach = std::fabs(p.normal[0] * h[0]) + std::fabs(p.normal[1] * h[1]) + std::fabs(p.normal[2] * h[2]);
        const float front = p.normal[0] * c[0] + p.normal[1] * c[1], up = p.normal[2], dist = p.dist;
        uint32_t out = 0;
        for (int k = 0; k < count; ++k) out |= uint32_t{front + up * z[k] - dist - reach >= 0.0f} << k;
        in &= ~out;
      }
      return in;
    }
    case PHYS_GEOM_BOX:
      for (int i = 0; i < 3 && in; ++i) {
        const float *a = g.orientation[i];
        const float reach = std::fabs(a[0] * h[0]) + std::fabs(a[1] * h[1]) + std::fabs(a[2] * h[2]);
        const float front = a[0] * (c[0] - g.offset[0]) + a[1] * (c[1] - g.offset[1]), up = a[2];
        const float origin = g.offset[2], length = g.halfLengths[i];
        uint32_t out = 0;
        for (int k = 0; k < count; ++k) {
          out |= uint32_t{std::fabs(front + up * (z[k] - origin)) - length - reach >= 0.0f} << k;
        }
        in &= ~out;
      }
      return in;
    case PHYS_GEOM_CYLINDER: {
      float reach[3];
      for (int j = 0; j < 3; ++j) {
        float e = std::fabs(g.orientation[0][j]);
        if (e > 1.0f) e = 1.0f;
        reach[j] = e * g.halfLengths[0] + std::sqrt(1.0f - e * e) * g.halfLengths[1];
      }
      for (int j = 0; j < 2; ++j) {
        if (std::fabs(g.offset[j] - c[j]) - h[j] - reach[j] >= 0.0f) return 0;
      }
      const float origin = g.offset[2];
      uint32_t out = 0;
      for (int k = 0; k < count; ++k) out |= uint32_t{std::fabs(origin - z[k]) - h[2] - reach[2] >= 0.0f} << k;
      return in & ~out;
    }
    default:
      return 0;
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

uint32_t IsBoxInGeomRow(float x, float y, const float *z, int count, const float *halfSize, const void *collmap) {
  const auto *map = static_cast<const PhysCollmap *>(collmap);
  const float c[2] = {x, y};
  const uint32_t cells = count >= 32 ? ~0u : (1u << count) - 1;
  uint32_t in = 0;
  for (uint32_t i = 0; i < map->count && in != cells; ++i) {
    in |= RowOverlapsGeom(c, z, count, cells & ~in, halfSize, map->geoms[i]);
  }
  return in;
}
