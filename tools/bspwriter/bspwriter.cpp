// The map-file writer: lays out the collision lumps from a geometry description, builds a k-d tree
// of axial node planes over the world's brushes and terrain, and writes the container in the
// directory layout of the chosen version.
#include "bspwriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "collision/cm_bsp.h"
#include "collision/cm_bsp_records.h"

namespace bspwriter {

namespace {

// A leaf of the k-d tree stops splitting at this depth even when it holds many brushes.
constexpr int KD_MAX_DEPTH = 32;
// Empty slabs are carved only this near the root: the outside of the map and the largest open
// spaces; deeper down the median splits do better.
constexpr int KD_SLAB_DEPTH = 8;
// An empty slab of at least this share of a region's extent is split off before the median split.
constexpr float EMPTY_SLAB_SHARE = 0.25f;
// A gap between brushes of at least this share of a region's extent takes the split.
constexpr float GAP_SHARE = 0.05f;
// Triangles per mesh partition: the partition record counts them in one byte.
constexpr size_t TRIS_PER_PARTITION = 64;
// Edges of triangles whose normal rises at least this much are walkable.
constexpr float WALKABLE_NORMAL_Z = 0.7f;
constexpr float HUGE_BOUND = 1e30f;

template <typename T>
void Append(std::string &out, const T &record) {
  out.append(reinterpret_cast<const char *>(&record), sizeof(record));
}

uint32_t FloatBits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof(u));
  return u;
}

struct Bounds {
  Vec3 mins{HUGE_BOUND, HUGE_BOUND, HUGE_BOUND};
  Vec3 maxs{-HUGE_BOUND, -HUGE_BOUND, -HUGE_BOUND};
  void Add(const Vec3 &p) {
    for (int i = 0; i < 3; ++i) {
      mins[i] = std::min(mins[i], p[i]);
      maxs[i] = std::max(maxs[i], p[i]);
    }
  }
  bool Empty() const { return mins[0] > maxs[0]; }
};

// The lump data in the making.
struct Lumps {
  std::vector<dmaterial_t> materials;
  std::vector<dplane_t> planes;
  std::vector<dbrushside_t> sides;
  std::vector<dbrush_t> brushes;
  std::vector<dnode_t> nodes;
  std::vector<dleaf_t> leafs;
  std::vector<uint32_t> leafBrushes;
  std::vector<Vec3> verts;
  std::vector<uint16_t> triIndices;
  std::vector<uint8_t> edgeWalkable;
  std::vector<dcollisionpartition_t> partitions;
  std::vector<CollisionAabbTree> aabbTrees;
  std::vector<CollisionBorder> borders;
  std::vector<dmodel_t> models;
};

class Writer {
 public:
  Writer(const Map &map, std::string *error) : map_(map), error_(error) {}

  std::string Build() {
    if (map_.version < BSP_VERSION_MIN || map_.version > BSP_VERSION_MAX) return Fail("version out of 6..45");
    size_t total = map_.brushes.size();
    for (const InlineModel &m : map_.models) total += m.brushes.size();
    if (total > 0xffff) return Fail("more than 65535 brushes");
    if (map_.models.size() + 1 > 4095) return Fail("more than 4094 inline models");
    for (const Brush &b : map_.brushes) AddBrush(b);
    for (const InlineModel &m : map_.models) {
      for (const Brush &b : m.brushes) AddBrush(b);
    }
    if (!failed_) AddTerrains();
    if (failed_) return "";
    AddWorldTree();
    AddModels();
    return Container();
  }

 private:
  std::string Fail(const std::string &why) {
    if (error_ && !failed_) *error_ = why;
    failed_ = true;
    return "";
  }

  uint32_t MaterialIndex(const Material &m) {
    if (m.name.size() >= MATERIAL_NAME_CHARS) {
      Fail("material name longer than 63 characters: " + m.name);
      return 0;
    }
    for (size_t i = 0; i < lumps_.materials.size(); ++i) {
      const dmaterial_t &d = lumps_.materials[i];
      if (m.name == d.name && d.surfaceFlags == m.surfaceFlags && d.contentFlags == m.contentFlags) {
        return static_cast<uint32_t>(i);
      }
    }
    dmaterial_t d{};
    memcpy(d.name, m.name.data(), m.name.size());
    d.surfaceFlags = m.surfaceFlags;
    d.contentFlags = m.contentFlags;
    lumps_.materials.push_back(d);
    return static_cast<uint32_t>(lumps_.materials.size() - 1);
  }

  uint32_t AddPlane(const Vec3 &normal, float dist) {
    lumps_.planes.push_back(dplane_t{{normal[0], normal[1], normal[2]}, dist});
    return static_cast<uint32_t>(lumps_.planes.size() - 1);
  }

  void AddBrush(const Brush &b) {
    uint32_t mat = MaterialIndex(b.material);
    for (int axis = 0; axis < 3; ++axis) {
      lumps_.sides.push_back(dbrushside_t{FloatBits(b.mins[axis]), mat});
      lumps_.sides.push_back(dbrushside_t{FloatBits(b.maxs[axis]), mat});
    }
    for (const Plane &p : b.extraPlanes) {
      double len = std::sqrt(double(p.normal[0]) * p.normal[0] + double(p.normal[1]) * p.normal[1] +
                             double(p.normal[2]) * p.normal[2]);
      if (len == 0.0) {
        Fail("a brush plane without a normal");
        return;
      }
      Vec3 n{float(p.normal[0] / len), float(p.normal[1] / len), float(p.normal[2] / len)};
      lumps_.sides.push_back(dbrushside_t{AddPlane(n, float(p.dist / len)), mat});
    }
    if (6 + b.extraPlanes.size() > 0xffff) Fail("a brush with too many planes");
    AddBrushEdges(b);
    lumps_.brushes.push_back(dbrush_t{static_cast<uint16_t>(6 + b.extraPlanes.size()), static_cast<uint16_t>(mat)});
    Bounds bounds;
    bounds.Add(b.mins);
    bounds.Add(b.maxs);
    brushBounds_.push_back(bounds);
  }

  // The ring of neighbouring faces around each face of the brush (face numbers: 2 x axis + 1 for
  // the maximum side, 6 + n for extra plane n), clockwise about the face's outward normal seen from
  // outside, so that consecutive neighbours with the face give its corners: the data the physics
  // narrow phase builds face windings from. A face cut away to less than a polygon gets none.
  void AddBrushEdges(const Brush &b) {
    struct P {
      double n[3], d;
    };
    std::vector<P> planes;
    for (int axis = 0; axis < 3; ++axis) {
      P lo{{0, 0, 0}, -double(b.mins[axis])}, hi{{0, 0, 0}, double(b.maxs[axis])};
      lo.n[axis] = -1;
      hi.n[axis] = 1;
      planes.push_back(lo);
      planes.push_back(hi);
    }
    for (const Plane &p : b.extraPlanes) {
      const double len = std::sqrt(double(p.normal[0]) * p.normal[0] + double(p.normal[1]) * p.normal[1] +
                                   double(p.normal[2]) * p.normal[2]);
      if (len == 0.0) return;
      planes.push_back(P{{p.normal[0] / len, p.normal[1] / len, p.normal[2] / len}, p.dist / len});
    }
    auto dot = [](const double *a, const double *c) { return a[0] * c[0] + a[1] * c[1] + a[2] * c[2]; };
    struct V {
      double p[3];
      int tag;  // the face beyond the edge that leaves this corner; -1 for the starting square's
    };
    constexpr double kFar = 1e7, kOn = 1e-6, kSame = 1e-4;
    for (size_t f = 0; f < planes.size(); ++f) {
      const P &face = planes[f];
      // u, v span the plane with u x v = n; walking +u, +v, -u, -v turns about n counter-clockwise,
      // so the corners go in the opposite order.
      const int minor = std::fabs(face.n[0]) < 0.5 ? 0 : (std::fabs(face.n[1]) < 0.5 ? 1 : 2);
      double a[3] = {0, 0, 0};
      a[minor] = 1;
      double u[3] = {a[1] * face.n[2] - a[2] * face.n[1], a[2] * face.n[0] - a[0] * face.n[2],
                     a[0] * face.n[1] - a[1] * face.n[0]};
      const double ul = std::sqrt(dot(u, u));
      for (double &x : u) x /= ul;
      const double v[3] = {face.n[1] * u[2] - face.n[2] * u[1], face.n[2] * u[0] - face.n[0] * u[2],
                           face.n[0] * u[1] - face.n[1] * u[0]};
      std::vector<V> poly;
      const double su[4] = {1, -1, -1, 1}, sv[4] = {1, 1, -1, -1};
      for (int k = 3; k >= 0; --k) {
        V c{{0, 0, 0}, -1};
        for (int i = 0; i < 3; ++i) c.p[i] = face.n[i] * face.d + kFar * (su[k] * u[i] + sv[k] * v[i]);
        poly.push_back(c);
      }
      for (size_t g = 0; g < planes.size() && poly.size() >= 3; ++g) {
        if (g == f) continue;
        const P &cut = planes[g];
        std::vector<V> out;
        for (size_t i = 0; i < poly.size(); ++i) {
          const V &p0 = poly[i], &p1 = poly[(i + 1) % poly.size()];
          const double d0 = dot(cut.n, p0.p) - cut.d, d1 = dot(cut.n, p1.p) - cut.d;
          if (d0 <= kOn) out.push_back(p0);
          if ((d0 <= kOn) != (d1 <= kOn)) {
            V x{{0, 0, 0}, d0 <= kOn ? int(g) : p0.tag};
            const double t = d0 / (d0 - d1);
            for (int k = 0; k < 3; ++k) x.p[k] = p0.p[k] + (p1.p[k] - p0.p[k]) * t;
            out.push_back(x);
          }
        }
        poly.swap(out);
      }
      // A corner the next one repeats leaves an edge of no length: the later corner's edge stays.
      for (size_t i = 0; i < poly.size() && poly.size() >= 3;) {
        const V &next = poly[(i + 1) % poly.size()];
        double d2 = 0;
        for (int k = 0; k < 3; ++k) d2 += (next.p[k] - poly[i].p[k]) * (next.p[k] - poly[i].p[k]);
        if (d2 < kSame * kSame) {
          poly.erase(poly.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
      bool closed = poly.size() >= 3 && poly.size() <= 255;
      for (const V &c : poly) closed = closed && c.tag >= 0;
      const uint8_t count = closed ? static_cast<uint8_t>(poly.size()) : 0;
      brushEdgeCounts_.push_back(count);
      for (int i = 0; i < count; ++i) brushEdges_.push_back(static_cast<uint8_t>(poly[i].tag));
      if (closed && (f > 255 || planes.size() > 256)) Fail("a brush with more faces than its edges can name");
    }
  }

  // One AABB tree per terrain: a root box over the whole mesh whose children each hold one
  // partition. The roots come first in the tree array, so every leaf a mesh reaches lists them all
  // as one run (the box cull skips the meshes a trace does not come near).
  void AddTerrains() {
    const size_t roots = map_.terrains.size();
    lumps_.aabbTrees.resize(roots);
    for (size_t t = 0; t < roots; ++t) {
      const Terrain &terrain = map_.terrains[t];
      const uint32_t firstVert = static_cast<uint32_t>(lumps_.verts.size());
      if (firstVert + terrain.verts.size() > 0x10000) {
        Fail("more than 65536 mesh vertices");
        return;
      }
      lumps_.verts.insert(lumps_.verts.end(), terrain.verts.begin(), terrain.verts.end());
      const uint16_t mat = static_cast<uint16_t>(MaterialIndex(terrain.material));
      Bounds all;
      const uint32_t firstChild = static_cast<uint32_t>(lumps_.aabbTrees.size());
      for (size_t first = 0; first < terrain.tris.size(); first += TRIS_PER_PARTITION) {
        size_t count = std::min(TRIS_PER_PARTITION, terrain.tris.size() - first);
        Bounds part;
        dcollisionpartition_t p{};
        p.triCount = static_cast<uint8_t>(count);
        p.firstTri = static_cast<uint32_t>(lumps_.triIndices.size() / 3);
        for (size_t i = first; i < first + count; ++i) {
          const auto &tri = terrain.tris[i];
          for (uint16_t v : tri) {
            if (v >= terrain.verts.size()) {
              Fail("a triangle corner past the mesh's vertices");
              return;
            }
            part.Add(terrain.verts[v]);
          }
          // Stored clockwise seen from the front: the order the mesh traces expect.
          const uint16_t corners[3] = {tri[0], tri[2], tri[1]};
          for (uint16_t v : corners) lumps_.triIndices.push_back(static_cast<uint16_t>(firstVert + v));
          AddWalkableBits(terrain.verts[tri[0]], terrain.verts[tri[1]], terrain.verts[tri[2]]);
        }
        p.firstBorder = static_cast<uint32_t>(lumps_.borders.size());
        p.borderCount = static_cast<uint8_t>(AddBorders(terrain, first, count));
        lumps_.partitions.push_back(p);
        all.Add(part.mins);
        all.Add(part.maxs);
        lumps_.aabbTrees.push_back(TreeNode(part, mat, 0, static_cast<uint32_t>(lumps_.partitions.size() - 1)));
      }
      const uint32_t children = static_cast<uint32_t>(lumps_.aabbTrees.size()) - firstChild;
      if (children > 0xffff) {
        Fail("a mesh of too many triangles");
        return;
      }
      if (children == 0) all.Add({0, 0, 0});
      lumps_.aabbTrees[t] = TreeNode(all, mat, static_cast<uint16_t>(children), firstChild);
      terrainBounds_.push_back(all);
    }
  }

  // The partition's outline: a vertical border under every edge that only one of its triangles
  // has, facing away from that triangle, so capsules moving sideways meet the mesh's rim. At most
  // 255 (the partition counts them in a byte); edges without horizontal length have none.
  size_t AddBorders(const Terrain &terrain, size_t first, size_t count) {
    std::map<std::pair<uint16_t, uint16_t>, int> uses;
    for (size_t i = first; i < first + count; ++i) {
      for (int k = 0; k < 3; ++k) {
        uint16_t a = terrain.tris[i][k], b = terrain.tris[i][(k + 1) % 3];
        ++uses[{std::min(a, b), std::max(a, b)}];
      }
    }
    size_t added = 0;
    for (size_t i = first; i < first + count && added < 255; ++i) {
      for (int k = 0; k < 3 && added < 255; ++k) {
        const uint16_t ia = terrain.tris[i][k], ib = terrain.tris[i][(k + 1) % 3];
        if (uses[{std::min(ia, ib), std::max(ia, ib)}] != 1) continue;
        const Vec3 &p0 = terrain.verts[ia], &p1 = terrain.verts[ib], &other = terrain.verts[terrain.tris[i][(k + 2) % 3]];
        const float dx = p1[0] - p0[0], dy = p1[1] - p0[1];
        const float length = std::sqrt(dx * dx + dy * dy);
        if (length <= 0.0f) continue;
        // Running from p0 to p1 along (b, -a): (a, b) is the direction turned a quarter to the left,
        // which must face away from the triangle's third corner; else the edge runs the other way.
        float a = -dy / length, b = dx / length;
        const Vec3 *from = &p0, *to = &p1;
        if (a * (other[0] - p0[0]) + b * (other[1] - p0[1]) > 0.0f) {
          a = -a;
          b = -b;
          std::swap(from, to);
        }
        CollisionBorder border{};
        border.distEq[0] = a;
        border.distEq[1] = b;
        border.distEq[2] = a * (*from)[0] + b * (*from)[1];
        border.zBase = (*from)[2];
        border.zSlope = ((*to)[2] - (*from)[2]) / length;
        border.start = (*from)[0] * b - (*from)[1] * a;
        border.length = length;
        lumps_.borders.push_back(border);
        ++added;
      }
    }
    return added;
  }

  static CollisionAabbTree TreeNode(const Bounds &b, uint16_t material, uint16_t childCount, uint32_t index) {
    CollisionAabbTree node{};
    for (int i = 0; i < 3; ++i) {
      node.origin[i] = (b.mins[i] + b.maxs[i]) * 0.5f;
      node.halfSize[i] = (b.maxs[i] - b.mins[i]) * 0.5f;
    }
    node.materialIndex = material;
    node.childCount = childCount;
    node.u.firstChildIndex = index;
    return node;
  }

  void AddWalkableBits(const Vec3 &a, const Vec3 &b, const Vec3 &c) {
    const Vec3 e0{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Vec3 e1{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const Vec3 n{e0[1] * e1[2] - e0[2] * e1[1], e0[2] * e1[0] - e0[0] * e1[2], e0[0] * e1[1] - e0[1] * e1[0]};
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const bool walkable = len > 0.0f && n[2] / len >= WALKABLE_NORMAL_Z;
    const size_t tri = lumps_.triIndices.size() / 3 - 1;
    for (size_t k = 0; k < 3; ++k) {
      size_t bit = 3 * tri + k;
      if (lumps_.edgeWalkable.size() <= bit / 8) lumps_.edgeWalkable.resize(bit / 8 + 1, 0);
      if (walkable) lumps_.edgeWalkable[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  }

  static bool Overlaps(const Bounds &b, const Bounds &region) {
    for (int i = 0; i < 3; ++i) {
      if (b.maxs[i] < region.mins[i] || b.mins[i] > region.maxs[i]) return false;
    }
    return true;
  }

  // As map compilers carve open air into leafs of its own: near the root, a slab of the region that
  // no brush reaches, at least a quarter of the region on its axis, is split off first (the largest
  // such slab). Traces through open space then cross few leafs.
  bool EmptySlab(const Bounds &region, const std::vector<uint32_t> &brushes, int *axis, float *split) const {
    if (brushes.empty()) return false;
    Bounds used;
    for (uint32_t b : brushes) {
      used.Add(brushBounds_[b].mins);
      used.Add(brushBounds_[b].maxs);
    }
    float best = 0.0f;
    for (int i = 0; i < 3; ++i) {
      const float extent = region.maxs[i] - region.mins[i];
      const float above = region.maxs[i] - used.maxs[i];
      const float below = used.mins[i] - region.mins[i];
      if (above > best && above >= extent * EMPTY_SLAB_SHARE) {
        best = above;
        *axis = i;
        *split = used.maxs[i];
      }
      if (below > best && below >= extent * EMPTY_SLAB_SHARE) {
        best = below;
        *axis = i;
        *split = used.mins[i];
      }
    }
    return best > 0.0f;
  }

  // A split in the middle of the widest space between brushes along an axis, when it is at least a
  // twentieth of the region: open corridors and rooms get leafs whose brushes stay clear of them.
  bool WidestGap(const Bounds &region, const std::vector<uint32_t> &brushes, int *axis, float *split) const {
    float bestShare = GAP_SHARE;
    bool found = false;
    std::vector<std::pair<float, float>> spans;
    for (int i = 0; i < 3; ++i) {
      const float extent = region.maxs[i] - region.mins[i];
      if (extent <= 0.0f) continue;
      spans.clear();
      for (uint32_t b : brushes) spans.push_back({brushBounds_[b].mins[i], brushBounds_[b].maxs[i]});
      std::sort(spans.begin(), spans.end());
      float reach = spans.empty() ? region.mins[i] : spans[0].second;
      for (size_t k = 1; k < spans.size(); ++k) {
        const float gap = spans[k].first - reach;
        const float middle = (spans[k].first + reach) * 0.5f;
        if (gap / extent > bestShare && middle > region.mins[i] && middle < region.maxs[i]) {
          bestShare = gap / extent;
          *axis = i;
          *split = middle;
          found = true;
        }
        reach = std::max(reach, spans[k].second);
      }
    }
    return found;
  }

  // Builds the node below `region` holding `brushes`; returns the child number (node or -1 - leaf).
  // A brush that touches a split plane goes to both sides, so every leaf holds every brush that can
  // reach its region.
  int BuildNode(const Bounds &region, const std::vector<uint32_t> &brushes, int depth) {
    const bool mustSplit = depth == 0;  // the file needs at least one node
    if (!mustSplit && (brushes.size() <= static_cast<size_t>(std::max(map_.maxLeafBrushes, 1)) || depth >= KD_MAX_DEPTH)) {
      return MakeLeaf(region, brushes);
    }
    int axis = 0;
    float split = 0.0f;
    const bool slab = depth < KD_SLAB_DEPTH && EmptySlab(region, brushes, &axis, &split);
    if (!slab && !WidestGap(region, brushes, &axis, &split)) {
      for (int i = 1; i < 3; ++i) {
        if (region.maxs[i] - region.mins[i] > region.maxs[axis] - region.mins[axis]) axis = i;
      }
      std::vector<float> centres;
      for (uint32_t b : brushes) centres.push_back((brushBounds_[b].mins[axis] + brushBounds_[b].maxs[axis]) * 0.5f);
      split = (region.mins[axis] + region.maxs[axis]) * 0.5f;
      if (!centres.empty()) {
        std::nth_element(centres.begin(), centres.begin() + centres.size() / 2, centres.end());
        split = std::clamp(centres[centres.size() / 2], region.mins[axis], region.maxs[axis]);
      }
    }
    std::vector<uint32_t> front, back;
    for (uint32_t b : brushes) {
      if (brushBounds_[b].maxs[axis] >= split) front.push_back(b);
      if (brushBounds_[b].mins[axis] <= split) back.push_back(b);
    }
    // A median split that would not thin the lists ends here; a slab split thins the region instead.
    if (!mustSplit && !slab && (front.size() == brushes.size() || back.size() == brushes.size())) {
      return MakeLeaf(region, brushes);  // the split would not thin the lists
    }
    Vec3 normal{0, 0, 0};
    normal[axis] = 1.0f;
    const int node = static_cast<int>(lumps_.nodes.size());
    dnode_t record{};
    record.planeNum = static_cast<int32_t>(AddPlane(normal, split));
    for (int i = 0; i < 3; ++i) {
      record.mins[i] = static_cast<int32_t>(std::floor(std::max(region.mins[i], -1e9f)));
      record.maxs[i] = static_cast<int32_t>(std::ceil(std::min(region.maxs[i], 1e9f)));
    }
    lumps_.nodes.push_back(record);
    Bounds frontRegion = region, backRegion = region;
    frontRegion.mins[axis] = split;
    backRegion.maxs[axis] = split;
    const int c0 = BuildNode(frontRegion, front, depth + 1);
    const int c1 = BuildNode(backRegion, back, depth + 1);
    lumps_.nodes[node].children[0] = c0;
    lumps_.nodes[node].children[1] = c1;
    return node;
  }

  int MakeLeaf(const Bounds &region, const std::vector<uint32_t> &brushes) {
    dleaf_t leaf{};
    leaf.cluster = static_cast<int32_t>(lumps_.leafs.size());
    leaf.firstLeafBrush = static_cast<int32_t>(lumps_.leafBrushes.size());
    leaf.numLeafBrushes = static_cast<int32_t>(brushes.size());
    lumps_.leafBrushes.insert(lumps_.leafBrushes.end(), brushes.begin(), brushes.end());
    bool meshes = false;
    for (const Bounds &t : terrainBounds_) meshes = meshes || Overlaps(t, region);
    if (meshes) leaf.collAabbCount = static_cast<int32_t>(map_.terrains.size());
    lumps_.leafs.push_back(leaf);
    return -static_cast<int>(lumps_.leafs.size());
  }

  void AddWorldTree() {
    Bounds region;
    std::vector<uint32_t> world;
    for (uint32_t b = 0; b < map_.brushes.size(); ++b) {
      world.push_back(b);
      region.Add(brushBounds_[b].mins);
      region.Add(brushBounds_[b].maxs);
    }
    for (const Bounds &t : terrainBounds_) {
      region.Add(t.mins);
      region.Add(t.maxs);
    }
    if (region.Empty()) region = Bounds{{-1, -1, -1}, {1, 1, 1}};
    worldBounds_ = region;
    // The tree's region reaches a margin past the geometry, so the first splits carve the outside
    // (open air above, below and around the map) into empty leafs of its own.
    float margin = 0.0f;
    for (int i = 0; i < 3; ++i) margin = std::max(margin, region.maxs[i] - region.mins[i]);
    Bounds tree = region;
    for (int i = 0; i < 3; ++i) {
      tree.mins[i] -= margin;
      tree.maxs[i] += margin;
    }
    BuildNode(tree, world, 0);
  }

  void AddModels() {
    dmodel_t world{};
    for (int i = 0; i < 3; ++i) {
      world.mins[i] = worldBounds_.mins[i];
      world.maxs[i] = worldBounds_.maxs[i];
    }
    world.collAabbCount = static_cast<uint32_t>(map_.terrains.size());
    world.numBrushes = static_cast<uint32_t>(map_.brushes.size());
    lumps_.models.push_back(world);
    uint32_t first = static_cast<uint32_t>(map_.brushes.size());
    for (const InlineModel &m : map_.models) {
      dmodel_t record{};
      Bounds b;
      for (uint32_t i = 0; i < m.brushes.size(); ++i) {
        b.Add(brushBounds_[first + i].mins);
        b.Add(brushBounds_[first + i].maxs);
      }
      if (b.Empty()) b = Bounds{{0, 0, 0}, {0, 0, 0}};
      for (int i = 0; i < 3; ++i) {
        record.mins[i] = b.mins[i];
        record.maxs[i] = b.maxs[i];
      }
      record.firstCollAabbIndex = 0;
      record.collAabbCount = 0;
      record.firstBrush = first;
      record.numBrushes = static_cast<uint32_t>(m.brushes.size());
      first += record.numBrushes;
      lumps_.models.push_back(record);
    }
  }

  template <typename T>
  static std::string Bytes(const std::vector<T> &v) {
    return std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(T));
  }

  std::string LeafBytes() const {
    if (map_.version >= BSP_VERSION_SHORT_LEAFS) return Bytes(lumps_.leafs);
    std::string out;
    for (const dleaf_t &l : lumps_.leafs) {
      dleaf_v14_t old{};
      old.cluster = l.cluster;
      old.firstCollAabbIndex = l.firstCollAabbIndex;
      old.collAabbCount = l.collAabbCount;
      old.firstLeafBrush = l.firstLeafBrush;
      old.numLeafBrushes = l.numLeafBrushes;
      Append(out, old);
    }
    return out;
  }

  std::string VisibilityBytes() const {
    const uint32_t clusters = static_cast<uint32_t>(lumps_.leafs.size());
    const uint32_t rowBytes = (clusters + 63) / 64 * 8;
    std::string out;
    Append(out, clusters);
    Append(out, rowBytes);
    out.append(size_t{clusters} * rowBytes, '\xff');
    return out;
  }

  std::map<int, std::string> AllLumps() const {
    std::map<int, std::string> lumps;
    lumps[LUMP_MATERIALS] = Bytes(lumps_.materials);
    lumps[LUMP_PLANES] = Bytes(lumps_.planes);
    lumps[LUMP_BRUSHSIDES] = Bytes(lumps_.sides);
    lumps[LUMP_BRUSHSIDE_EDGECOUNTS] = std::string(brushEdgeCounts_.begin(), brushEdgeCounts_.end());
    lumps[LUMP_BRUSHEDGES] = std::string(brushEdges_.begin(), brushEdges_.end());
    lumps[LUMP_BRUSHES] = Bytes(lumps_.brushes);
    lumps[LUMP_NODES] = Bytes(lumps_.nodes);
    lumps[LUMP_LEAFS] = LeafBytes();
    lumps[LUMP_LEAFBRUSHES] = Bytes(lumps_.leafBrushes);
    lumps[LUMP_COLLISIONVERTS] = Bytes(lumps_.verts);
    lumps[LUMP_COLLISIONTRIS] = Bytes(lumps_.triIndices);
    lumps[LUMP_COLLISIONEDGEWALKABLE] = Bytes(lumps_.edgeWalkable);
    lumps[LUMP_COLLISIONBORDERS] = Bytes(lumps_.borders);
    lumps[LUMP_COLLISIONPARTITIONS] = Bytes(lumps_.partitions);
    lumps[LUMP_COLLISIONAABBS] = Bytes(lumps_.aabbTrees);
    lumps[LUMP_MODELS] = Bytes(lumps_.models);
    if (map_.visibility) lumps[LUMP_VISIBILITY] = VisibilityBytes();
    lumps[LUMP_ENTITIES] = map_.entities + std::string(1, '\0');
    for (const auto &[lump, bytes] : map_.lumpOverrides) lumps[lump] = bytes;
    for (auto it = lumps.begin(); it != lumps.end();) it = it->second.empty() ? lumps.erase(it) : std::next(it);
    return lumps;
  }

  std::string Container() {
    const std::map<int, std::string> lumps = AllLumps();
    std::string out;
    Append(out, BSP_MAGIC);
    Append(out, static_cast<uint32_t>(map_.version));
    if (map_.version < BSP_VERSION_LUMP_INDEX) {
      // Old layout: entry i describes lump i; the data follow the directory.
      const uint32_t count = lumpsForVersion[map_.version - BSP_VERSION_MIN];
      uint32_t offset = BSP_HEADER_SIZE + count * BSP_LUMP_ENTRY_SIZE;
      std::string data;
      for (uint32_t i = 0; i < count; ++i) {
        auto it = lumps.find(static_cast<int>(i));
        const uint32_t length = it == lumps.end() ? 0 : static_cast<uint32_t>(it->second.size());
        Append(out, length);
        Append(out, length ? offset : 0u);
        if (length) {
          data += it->second;
          data.append((BSP_LUMP_ALIGN - length % BSP_LUMP_ALIGN) % BSP_LUMP_ALIGN, '\0');
          offset = BSP_HEADER_SIZE + count * BSP_LUMP_ENTRY_SIZE + static_cast<uint32_t>(data.size());
        }
      }
      for (const auto &entry : lumps) {
        if (static_cast<uint32_t>(entry.first) >= count) return Fail("a lump the old layout has no entry for");
      }
      return out + data;
    }
    Append(out, static_cast<uint32_t>(lumps.size()));
    for (const auto &[lump, bytes] : lumps) {
      Append(out, static_cast<uint32_t>(lump));
      Append(out, static_cast<uint32_t>(bytes.size()));
    }
    for (const auto &entry : lumps) {
      out += entry.second;
      out.append((BSP_LUMP_ALIGN - entry.second.size() % BSP_LUMP_ALIGN) % BSP_LUMP_ALIGN, '\0');
    }
    return out;
  }

  const Map &map_;
  std::string *error_;
  bool failed_ = false;
  Lumps lumps_;
  std::vector<Bounds> brushBounds_;
  std::vector<uint8_t> brushEdgeCounts_;  // one per side record, in side order
  std::vector<uint8_t> brushEdges_;
  std::vector<Bounds> terrainBounds_;
  Bounds worldBounds_;
};

}  // namespace

std::string Build(const Map &map, std::string *error) { return Writer(map, error).Build(); }

bool WriteFile(const Map &map, const std::string &path, std::string *error) {
  std::string bytes = Build(map, error);
  if (bytes.empty()) return false;
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (fclose(f) != 0 || !ok) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace bspwriter
