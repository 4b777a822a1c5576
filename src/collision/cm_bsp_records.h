// The records of a map file's collision lumps as they lie on disk, little-endian and without
// pointers. The clip-map loader reads them and the map writer of tools/bspwriter writes them: one
// definition of the layout for both. Three of them (materials, borders, AABB trees) are also the
// clip map's own in-memory records. Plain data: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Lump numbers of the collision data; the entity text (39) and the primary lights (43) are listed
// with the container in cm_bsp.h.
enum {
  LUMP_MATERIALS = 0,
  LUMP_PLANES = 4,
  LUMP_BRUSHSIDES = 5,
  LUMP_BRUSHSIDE_EDGECOUNTS = 6,
  LUMP_BRUSHEDGES = 7,
  LUMP_BRUSHES = 8,
  LUMP_NODES = 27,
  LUMP_LEAFS = 28,
  LUMP_LEAFBRUSHES = 29,
  LUMP_LEAFSURFACES = 30,
  LUMP_COLLISIONVERTS = 31,
  LUMP_COLLISIONTRIS = 32,
  LUMP_COLLISIONEDGEWALKABLE = 33,
  LUMP_COLLISIONBORDERS = 34,
  LUMP_COLLISIONPARTITIONS = 35,
  LUMP_COLLISIONAABBS = 36,
  LUMP_MODELS = 37,
  LUMP_VISIBILITY = 38,
};

// Leaf records are 36 bytes below this version and 24 from it on.
enum { BSP_VERSION_SHORT_LEAFS = 15 };

enum { MATERIAL_NAME_CHARS = 64 };

// Lump 0, and the clip map's material table.
struct dmaterial_t {
  char name[MATERIAL_NAME_CHARS];
  int surfaceFlags;
  int contentFlags;
};
static_assert(sizeof(dmaterial_t) == 72, "material record of the map file and the clip map");

// Lump 4.
struct dplane_t {
  float normal[3];
  float dist;
};
static_assert(sizeof(dplane_t) == 16, "plane record of the map file");

// Lump 5. The first six sides of a brush are its axial faces (min x, max x, min y, max y, min z,
// max z) and `planeOrBound` holds the float bound; the rest hold a plane index.
struct dbrushside_t {
  uint32_t planeOrBound;
  uint32_t materialNum;
};
static_assert(sizeof(dbrushside_t) == 8, "brush side record of the map file");

// Lump 8: a brush owns the next numSides records of lump 5 (and as many edge-count bytes of lump 6).
struct dbrush_t {
  uint16_t numSides;
  uint16_t materialNum;
};
static_assert(sizeof(dbrush_t) == 4, "brush record of the map file");

// Lump 27. A child c >= 0 is node c, a negative one is leaf -1 - c. The bounds are not used by
// collision; the writer stores them as integers.
struct dnode_t {
  int32_t planeNum;
  int32_t children[2];
  int32_t mins[3];
  int32_t maxs[3];
};
static_assert(sizeof(dnode_t) == 36, "node record of the map file");

// Lump 28 from version 15 on.
struct dleaf_t {
  int32_t cluster;
  int32_t firstCollAabbIndex;
  int32_t collAabbCount;
  int32_t firstLeafBrush;
  int32_t numLeafBrushes;
  int32_t unused;
};
static_assert(sizeof(dleaf_t) == 24, "leaf record of the map file");

// Lump 28 below version 15.
struct dleaf_v14_t {
  int32_t cluster;
  int32_t unused0;
  int32_t firstCollAabbIndex;
  int32_t collAabbCount;
  int32_t firstLeafBrush;
  int32_t numLeafBrushes;
  int32_t unused1[3];
};
static_assert(sizeof(dleaf_v14_t) == 36, "leaf record of old map files");

// Lump 35: a run of triangles (of lump 32) and of borders (of lump 34).
struct dcollisionpartition_t {
  uint16_t unused;
  uint8_t triCount;
  uint8_t borderCount;
  uint32_t firstTri;
  uint32_t firstBorder;
};
static_assert(sizeof(dcollisionpartition_t) == 12, "partition record of the map file");

// Lump 37; model 0 is the world.
struct dmodel_t {
  float mins[3];
  float maxs[3];
  uint32_t unused[2];
  uint32_t firstCollAabbIndex;
  uint32_t collAabbCount;
  uint32_t firstBrush;
  uint32_t numBrushes;
};
static_assert(sizeof(dmodel_t) == 48, "model record of the map file");

// Lump 34, and the clip map's border record: the vertical wall of a partition standing on the
// line a x + b y = c (distEq = a, b, c). It runs along (b, -a) from `start` to `start` + `length`
// at height zBase + zSlope t for t in 0..length.
struct CollisionBorder {
  float distEq[3];
  float zBase;
  float zSlope;
  float start;
  float length;
};
static_assert(sizeof(CollisionBorder) == 28, "border record of the map file and the clip map");

// Lump 36, and the clip map's AABB tree node: a box (centre and half size), its material and
// either a run of child nodes or, without children, the partition it holds.
struct CollisionAabbTree {
  float origin[3];
  float halfSize[3];
  uint16_t materialIndex;
  uint16_t childCount;
  union {
    uint32_t firstChildIndex;
    uint32_t partitionIndex;
  } u;
};
static_assert(sizeof(CollisionAabbTree) == 32, "AABB tree record of the map file and the clip map");
static_assert(offsetof(CollisionAabbTree, u) == 28);
