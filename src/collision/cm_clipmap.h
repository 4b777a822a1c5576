// The clip map: the collision geometry of the running map, one global `cm` that every trace and
// point test reads in place. Its records have the layout of the map zone's clip-map asset (32-bit
// pointers), so the asset database loads a zone's clip map straight into them; the map-file loader
// (cm_load_obj.cpp) builds the same records from the lumps. Loaded on the main thread while no
// trace runs; read without locks afterwards by the main and database threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "collision/cm_bsp_records.h"
#include "core/ar_math.h"
#include "core/q_shared.h"

struct XModel;
struct FxEffectDef;
struct XModelPieces;
struct PhysPreset;

// cplane_t (20 bytes: normal, dist, type, signbits, 2 pad) is the maths library's plane record.

// A non-axial side of a brush.
struct cbrushside_t {
  cplane_t *plane;
  int materialNum;
  int16_t firstAdjacentSideOffset;  // into the brush's adjacency bytes
  uint8_t edgeCount;
  uint8_t pad;
};

// A child c >= 0 is node c, a negative child is leaf -1 - c; child 0 holds the points whose
// distance to the plane is 0 or more.
struct cNode_t {
  cplane_t *plane;
  int16_t children[2];
};

struct cLeaf_t {
  uint16_t firstCollAabbIndex;
  uint16_t collAabbCount;
  int brushContents;    // OR of the contents of its brushes
  int terrainContents;  // OR of the content flags of the materials of its AABB trees
  vec3_t mins;          // bounds of its brushes widened by 0.125
  vec3_t maxs;
  int leafBrushNode;    // root of its partition tree; 0 when it has no brushes
  int16_t cluster;
  int16_t pad;
};

// A node of a leaf-brush partition tree. leafBrushCount > 0: a leaf with that many brushes;
// 0: an inner node; -1: an inner node whose straddling brushes form the subtree at the next record.
struct cLeafBrushNodeLeaf_t {
  uint16_t *brushes;
};

struct cLeafBrushNodeChildren_t {
  float dist;
  float range;  // smallest gap between dist and the nearest face of a brush on either side
  uint16_t childOffset[2];  // records forward to child 0 (at or above dist) and child 1 (below)
};

union cLeafBrushNodeData_t {
  cLeafBrushNodeLeaf_t leaf;
  cLeafBrushNodeChildren_t children;
};

struct cLeafBrushNode_t {
  uint8_t axis;
  uint8_t pad;
  int16_t leafBrushCount;
  int contents;
  cLeafBrushNodeData_t data;
};

// A run of mesh triangles and the borders that close it.
struct CollisionPartition {
  uint8_t triCount;
  uint8_t borderCount;
  uint8_t pad[2];
  int firstTri;
  CollisionBorder *borders;
};

struct cmodel_t {
  vec3_t mins;
  vec3_t maxs;
  float radius;
  cLeaf_t leaf;
};

typedef uint16_t LeafBrush;

// A brush: its axial faces are its bounds, `sides` its non-axial faces. Index [0][a] of the
// per-face arrays is the minimum face on axis a, [1][a] the maximum face.
struct alignas(16) cbrush_t {
  vec3_t mins;
  int contents;
  vec3_t maxs;
  unsigned int numSides;
  cbrushside_t *sides;
  int16_t axialMaterialNum[2][3];
  uint8_t *baseAdjacentSide;
  int16_t firstAdjacentSideOffsets[2][3];
  uint8_t edgeCount[2][3];
  uint8_t pad[10];
};

// A static model placed by a "misc_model" entity.
struct cStaticModel_t {
  uint16_t nextInSector;  // 1-based, 0 ends the sector's list
  uint16_t pad;
  XModel *xmodel;
  vec3_t origin;
  vec3_t invScaledAxis[3];  // world to model space: transposed rotation divided by the scale
  vec3_t absmin;
  vec3_t absmax;
};

// The map's entity text as the game reads it.
struct MapEnts {
  const char *name;
  char *entityString;
  int numEntityChars;  // includes the terminating zero
};

// Dynamic entities (clutter and destructible props): the definitions are read from the map; the
// three run-time records are zero-filled arrays whose fields belong to the dynamic-entity code.
struct DynEntityPlacement {
  float quat[4];  // orientation from the "angles" key
  vec3_t origin;
};

struct DynEntityDef {
  int type;  // row of the dynamic-entity type table, 1 or 2
  DynEntityPlacement pose;
  XModel *xModel;
  uint16_t brushModel;
  uint16_t physicsBrushModel;
  FxEffectDef *destroyFx;
  XModelPieces *destroyPieces;
  PhysPreset *physPreset;
  int health;
  vec3_t mass[3];  // centre of mass, moments and products of inertia
  int contents;
};
typedef DynEntityDef DynEntDef;

struct DynEntityPose {
  byte data[32];
};

struct DynEntityClient {
  byte data[12];
};

struct DynEntityColl {
  byte data[20];
};

enum {
  DYNENT_DRAW_MODEL = 0,  // draw type 0: model entities
  DYNENT_DRAW_BRUSH = 1,  // draw type 1: brush entities
  DYNENT_DRAW_COUNT = 2,
};

struct clipMap_t {
  const char *name;
  int isInUse;
  int numPlanes;
  cplane_t *planes;
  int numStaticModels;
  cStaticModel_t *staticModelList;
  int numMaterials;
  dmaterial_t *materials;
  int numBrushSides;
  cbrushside_t *brushSides;
  int numBrushEdges;
  uint8_t *brushEdges;
  int numNodes;
  cNode_t *nodes;
  int numLeafs;
  cLeaf_t *leafs;
  int numLeafBrushNodes;
  cLeafBrushNode_t *leafBrushNodes;
  int numLeafBrushes;
  LeafBrush *leafBrushes;
  int numLeafSurfaces;
  uint32_t *leafSurfaces;
  int numVerts;
  vec3_t *verts;
  int numTriangles;
  uint16_t *triIndices;
  uint8_t *triEdgeWalkable;  // bit 3 t + e per triangle edge, in whole 32-bit words
  int numBorders;
  CollisionBorder *borders;
  int numPartitions;
  CollisionPartition *partitions;
  int numAabbTrees;
  CollisionAabbTree *aabbTrees;
  unsigned int numSubModels;  // at most MAX_SUBMODELS
  cmodel_t *cmodels;          // 0 is the world model
  uint16_t numBrushes;
  uint16_t pad;
  cbrush_t *brushes;
  int numClusters;
  int clusterBytes;  // bytes per visibility row
  uint8_t *visibility;
  int hasVisibility;
  MapEnts *mapEnts;
  cbrush_t *boxBrush;
  cmodel_t boxModel;
  uint16_t dynEntCount[DYNENT_DRAW_COUNT];
  DynEntityDef *dynEntDefList[DYNENT_DRAW_COUNT];
  DynEntityPose *dynEntPoseList[DYNENT_DRAW_COUNT];
  DynEntityClient *dynEntClientList[DYNENT_DRAW_COUNT];
  DynEntityColl *dynEntCollList[DYNENT_DRAW_COUNT];
  uint32_t checksum;
};

enum {
  MAX_SUBMODELS = 4095,
  CM_MAX_PLANES = 65536,
};

extern clipMap_t cm;

// A brush a leaf-brush node names. The box model's node names the one past the map's brushes:
// built from a map file that is the last record of the brush array, but a zone brings the box
// brush as a record of its own, past whose array the plain index would read. Indexes beyond it
// exist only where a single-player map's objective boxes follow the box brush in the array.
inline const cbrush_t *CM_LeafBrush(int index) {
  if (index < static_cast<int>(cm.numBrushes)) return &cm.brushes[index];
  return index == static_cast<int>(cm.numBrushes) ? cm.boxBrush : &cm.brushes[index];
}

// The checks of the walked trees return false with their reason filled in.
using CM_Reason = char[256];
// Every index and offset a walk follows, on a clip map taken whole from a zone (cm_check.cpp).
bool CM_CheckClipMapTrees(const clipMap_t &map, CM_Reason reason);

// The layout of the map zone's records, which load in place on this 32-bit program.
static_assert(sizeof(void *) == 4, "the clip map's records hold 32-bit pointers");
static_assert(sizeof(cplane_t) == 20);
static_assert(sizeof(cbrushside_t) == 12);
static_assert(sizeof(cNode_t) == 8);
static_assert(sizeof(cLeaf_t) == 44);
static_assert(offsetof(cLeaf_t, leafBrushNode) == 36 && offsetof(cLeaf_t, cluster) == 40);
static_assert(sizeof(cLeafBrushNode_t) == 20);
static_assert(offsetof(cLeafBrushNode_t, leafBrushCount) == 2 && offsetof(cLeafBrushNode_t, data) == 8);
static_assert(offsetof(cLeafBrushNode_t, data.children.childOffset) == 16);
static_assert(sizeof(CollisionPartition) == 12 && offsetof(CollisionPartition, borders) == 8);
static_assert(sizeof(cmodel_t) == 72 && offsetof(cmodel_t, leaf) == 28);
static_assert(sizeof(cbrush_t) == 80 && alignof(cbrush_t) == 16);
static_assert(offsetof(cbrush_t, contents) == 12 && offsetof(cbrush_t, maxs) == 16);
static_assert(offsetof(cbrush_t, numSides) == 28 && offsetof(cbrush_t, sides) == 32);
static_assert(offsetof(cbrush_t, axialMaterialNum) == 36 && offsetof(cbrush_t, baseAdjacentSide) == 48);
static_assert(offsetof(cbrush_t, firstAdjacentSideOffsets) == 52 && offsetof(cbrush_t, edgeCount) == 64);
static_assert(sizeof(cStaticModel_t) == 80 && offsetof(cStaticModel_t, xmodel) == 4);
static_assert(offsetof(cStaticModel_t, invScaledAxis) == 20 && offsetof(cStaticModel_t, absmin) == 56);
static_assert(sizeof(MapEnts) == 12);
static_assert(sizeof(DynEntityDef) == 96);
static_assert(offsetof(DynEntityDef, xModel) == 32 && offsetof(DynEntityDef, destroyFx) == 40);
static_assert(offsetof(DynEntityDef, destroyPieces) == 44 && offsetof(DynEntityDef, physPreset) == 48);
static_assert(offsetof(DynEntityDef, contents) == 92);
static_assert(sizeof(DynEntityPose) == 32 && sizeof(DynEntityClient) == 12 && sizeof(DynEntityColl) == 20);

static_assert(sizeof(clipMap_t) == 284, "the zone's clip-map record");
static_assert(offsetof(clipMap_t, planes) == 12 && offsetof(clipMap_t, staticModelList) == 20);
static_assert(offsetof(clipMap_t, materials) == 28 && offsetof(clipMap_t, brushSides) == 36);
static_assert(offsetof(clipMap_t, brushEdges) == 44 && offsetof(clipMap_t, nodes) == 52);
static_assert(offsetof(clipMap_t, leafs) == 60 && offsetof(clipMap_t, leafBrushNodes) == 68);
static_assert(offsetof(clipMap_t, numLeafBrushes) == 72 && offsetof(clipMap_t, leafBrushes) == 76);
static_assert(offsetof(clipMap_t, leafSurfaces) == 84 && offsetof(clipMap_t, verts) == 92);
static_assert(offsetof(clipMap_t, numTriangles) == 96 && offsetof(clipMap_t, triIndices) == 100);
static_assert(offsetof(clipMap_t, triEdgeWalkable) == 104 && offsetof(clipMap_t, borders) == 112);
static_assert(offsetof(clipMap_t, partitions) == 120 && offsetof(clipMap_t, aabbTrees) == 128);
static_assert(offsetof(clipMap_t, numSubModels) == 132 && offsetof(clipMap_t, cmodels) == 136);
static_assert(offsetof(clipMap_t, numBrushes) == 140 && offsetof(clipMap_t, brushes) == 144);
static_assert(offsetof(clipMap_t, numClusters) == 148 && offsetof(clipMap_t, clusterBytes) == 152);
static_assert(offsetof(clipMap_t, visibility) == 156 && offsetof(clipMap_t, hasVisibility) == 160);
static_assert(offsetof(clipMap_t, mapEnts) == 164 && offsetof(clipMap_t, boxBrush) == 168);
static_assert(offsetof(clipMap_t, boxModel) == 172 && offsetof(clipMap_t, dynEntCount) == 244);
static_assert(offsetof(clipMap_t, dynEntDefList) == 248 && offsetof(clipMap_t, dynEntPoseList) == 256);
static_assert(offsetof(clipMap_t, dynEntClientList) == 264 && offsetof(clipMap_t, dynEntCollList) == 272);
static_assert(offsetof(clipMap_t, checksum) == 280);
