// Building the clip map from the lumps of the map file held by the BSP container: materials,
// planes, brushes, leafs, inline models, nodes, the collision meshes, visibility and the entity
// text. Every count and index of the file is checked before it is used; the leaf-brush partition
// trees are cm_leafbrush.cpp's. Main thread, while no trace runs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "collision/cm_bsp.h"
#include "collision/cm_local.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/com_dataloaders.h"
#include "core/common.h"

namespace {

// Content bits that only the map compiler uses; the BSP road drops them from every material.
constexpr int MATERIAL_COMPILER_CONTENTS = 0x4 | 0x20000000;

// Wraps the lump's bytes in place, nothing is copied here. sizeof(T) is the record size given to
// Com_GetBspLump and also the stride of the view, so T has to match the file's record layout
// exactly.
template <typename T>
LumpView<T> CMod_GetLump(int lump, uint32_t *count) {
  return {static_cast<const byte *>(Com_GetBspLump(lump, sizeof(T), count))};
}

// A copy of a lump of count records of T in a hunk array of that size (null when empty).
template <typename T>
T *CMod_CopyLump(int lump, int *count, const char *name) {
  uint32_t n;
  const LumpView<T> in = CMod_GetLump<T>(lump, &n);
  *count = static_cast<int>(n);
  // *count is already 0 at this point, so a caller that loops up to it never touches the null
  // array.
  if (!n) return nullptr;
  T *out = static_cast<T *>(CM_Hunk_AllocArray(n, sizeof(T), name));
  // The bytes are taken over unchanged, which only works for a T laid out the same in the file and
  // in memory. A byte copy also puts no demand on the alignment of the source.
  memcpy(out, in.data, size_t{n} * sizeof(T));
  return out;
}

// Reinterprets the bits instead of converting the number: 0x3f800000 gives 1.0, where a cast would
// give 1065353216. Axial brush sides keep their bound this way in planeOrBound, the field that is
// a plane index on the other sides.
float CMod_FloatFromBits(uint32_t bits) {
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

void CMod_LoadMaterials() {
  uint32_t count;
  const LumpView<dmaterial_t> in = CMod_GetLump<dmaterial_t>(LUMP_MATERIALS, &count);
  if (!count) Com_Error(ERR_DROP, "Map with no materials");
  // One all-zero record before index 0: the box brush's faces name material -1.
  dmaterial_t *out = static_cast<dmaterial_t *>(CM_Hunk_AllocArray(count + 1, sizeof(dmaterial_t), "CMod_LoadMaterials"));
  // The array starts at the second record, so index -1 lands on the spare one. The spare is not
  // counted in cm.numMaterials, and cm.materials is not the start of the hunk block.
  cm.materials = out + 1;
  cm.numMaterials = static_cast<int>(count);
  memcpy(cm.materials, in.data, size_t{count} * sizeof(dmaterial_t));
  for (uint32_t i = 0; i < count; ++i) {
    cm.materials[i].name[MATERIAL_NAME_CHARS - 1] = '\0';  // a name the file left unterminated is cut
    // This has to happen before the brushes load, because CMod_LoadBrushes copies contentFlags
    // into each brush. A material with 0x20000005 keeps 0x1.
    cm.materials[i].contentFlags &= ~MATERIAL_COMPILER_CONTENTS;
  }
}

void CMod_LoadPlanes() {
  uint32_t count;
  const LumpView<dplane_t> in = CMod_GetLump<dplane_t>(LUMP_PLANES, &count);
  if (!count) Com_Error(ERR_DROP, "Map with no planes");
  if (count > CM_MAX_PLANES) Com_Error(ERR_DROP, "Number of planes exceeds %i", CM_MAX_PLANES);
  cm.planes = static_cast<cplane_t *>(CM_Hunk_AllocArray(count, sizeof(cplane_t), "CMod_LoadPlanes"));
  cm.numPlanes = static_cast<int>(count);
  for (uint32_t i = 0; i < count; ++i) {
    cplane_t *out = &cm.planes[i];
    const dplane_t plane = in[i];
    for (int j = 0; j < 3; ++j) out->normal[j] = plane.normal[j];
    out->dist = plane.dist;
    // Types 0 to 2 promise a normal of exactly +1 on that axis, since CM_NodeDistances then
    // subtracts dist from one coordinate and ignores the normal. A normal of (-1, 0, 0) therefore
    // gets type 3 and goes through the dot product.
    if (out->normal[0] == 1.0f) {
      out->type = 0;
    } else if (out->normal[1] == 1.0f) {
      out->type = 1;
    } else if (out->normal[2] == 1.0f) {
      out->type = 2;
    } else {
      out->type = 3;
    }
    // Bit i is set when component i is negative: (-0.6, 0, -0.8) gives 1 | 4 = 5.
    SetPlaneSignbits(out);
  }
}

// ---- Brushes ----

struct BrushLumps {
  LumpView<dbrush_t> brushes;
  uint32_t brushCount;
  // The sides of all brushes stand back to back in brush order, each brush giving its six axial
  // sides first. Where a brush begins is found by summing the side counts before it, so one wrong
  // count would shift every later brush.
  LumpView<dbrushside_t> sides;
  uint32_t sideCount;
  // One byte per side, in the order of sides.
  const uint8_t *edgeCounts;
  uint32_t edgeCountCount;
  // The size of the brush-edge lump, which is the ceiling for the sum of all edge counts.
  uint32_t edgeBytes;
};

// Axial faces in file order: min x, max x, min y, max y, min z, max z.
constexpr int BRUSH_AXIAL_SIDES = 6;

// The brush lumps' consistency, checked whole before anything is built: the fatal text of the
// first fault, or null. Inconsistent brush data ends the process (the map compiler wrote garbage).
const char *CMod_BrushLumpError(const BrushLumps &l, int numMaterials, int numPlanes) {
  // One index walks both lumps, so with unequal counts the edge counts could be read past their
  // end.
  if (l.edgeCountCount != l.sideCount) {
    return va("CMod_LoadBrushes: bad number of side edge counts: %i != %i", l.edgeCountCount, l.sideCount);
  }
  // cm.numBrushes and the leaf-brush entries are 16 bits wide.
  if (l.brushCount > 0xffff) return "CMod_LoadBrushes: cm.numBrushes exceeded";
  // Sums are kept in 64 bits so that a huge side count cannot wrap round and pass the range test.
  uint64_t side = 0;
  uint64_t edge = 0;
  for (uint32_t b = 0; b < l.brushCount; ++b) {
    const uint32_t total = l.brushes[b].numSides;
    // CMod_LoadBrushes reads six axial sides for every brush and subtracts six from its count, so
    // fewer than six would wrap the unsigned result.
    if (total < BRUSH_AXIAL_SIDES || side + total > l.sideCount) {
      return va("CMod_LoadBrushes: brush %u has bad side count %u", b, total);
    }
    // Restarts for each brush, as stored offsets are relative to the brush's own first edge, while
    // edge runs on over the whole lump.
    int offset = 0;
    for (uint32_t s = 0; s < total; ++s) {
      const dbrushside_t in = l.sides[static_cast<uint32_t>(side + s)];
      if (in.materialNum >= static_cast<uint32_t>(numMaterials)) {
        return va("CMod_LoadBrushes: bad materialNum: %d brushIter", static_cast<int>(in.materialNum));
      }
      // Axial materials are stored as int16_t in the brush. The other sides keep theirs in an int
      // and need no such limit.
      if (s < BRUSH_AXIAL_SIDES && in.materialNum > 0x7fff) return "CMod_LoadBrushes: axialMaterialNum exceeded";
      // The first six sides hold the bits of a float in planeOrBound, so testing those as a plane
      // index would refuse good maps.
      if (s >= BRUSH_AXIAL_SIDES && in.planeOrBound >= static_cast<uint32_t>(numPlanes)) {
        return va("CMod_LoadBrushes: bad plane index: %u", in.planeOrBound);
      }
      // Tested before this side's edges are added, because only the offset at which a side begins
      // is stored in 16 bits. The last side of a brush may end beyond 0x7fff.
      if (offset > 0x7fff) return "CMod_LoadBrushes: maximum edge offset exceeded";
      offset += l.edgeCounts[side + s];
      edge += l.edgeCounts[side + s];
    }
    if (l.brushes[b].materialNum >= numMaterials) {
      return va("CMod_LoadBrushes: bad materialNum: %d brushIter", l.brushes[b].materialNum);
    }
    side += total;
  }
  // A sum below the lump's size is accepted; the surplus bytes are copied but no brush refers to
  // them.
  if (edge > l.edgeBytes) return "CMod_LoadBrushes: side edges exceed the brush edges";
  return nullptr;
}

// Gathers the views of the brush lumps for both users: CMod_LoadBrushes, which checks and then
// builds, and CMod_BrushLumpsError, which only checks. The edge bytes come back through *edges,
// their size in edgeBytes.
BrushLumps CMod_GetBrushLumps(const uint8_t **edges) {
  BrushLumps l;
  l.brushes = CMod_GetLump<dbrush_t>(LUMP_BRUSHES, &l.brushCount);
  l.sides = CMod_GetLump<dbrushside_t>(LUMP_BRUSHSIDES, &l.sideCount);
  l.edgeCounts = CMod_GetLump<uint8_t>(LUMP_BRUSHSIDE_EDGECOUNTS, &l.edgeCountCount).data;
  *edges = CMod_GetLump<uint8_t>(LUMP_BRUSHEDGES, &l.edgeBytes).data;
  return l;
}

// Needs the materials and planes in cm, since sides become pointers into cm.planes and contents
// are copied from cm.materials. The lumps are checked as a whole first, so the build loop indexes
// them without further tests; only the bounds are judged as they are built.
void CMod_LoadBrushes() {
  const uint8_t *edges;
  const BrushLumps l = CMod_GetBrushLumps(&edges);
  const uint32_t edgeBytes = l.edgeBytes;
  // Maps come from downloads: a bad brush lump drops the map like every other map error.
  if (const char *error = CMod_BrushLumpError(l, cm.numMaterials, cm.numPlanes)) Com_Error(ERR_DROP, "%s", error);

  cm.numBrushEdges = static_cast<int>(edgeBytes);
  if (edgeBytes) {
    cm.brushEdges = static_cast<uint8_t *>(CM_Hunk_Alloc(static_cast<int>(edgeBytes), "CMod_LoadBrushes"));
    memcpy(cm.brushEdges, edges, edgeBytes);
  }
  // Only non-axial sides get records of their own, the axial ones live inside the brush. Two
  // brushes with 15 sides in all need 15 - 12 = 3 records. The check made sure of six sides per
  // brush, so this cannot go below zero.
  const uint32_t nonAxial = l.sideCount - BRUSH_AXIAL_SIDES * l.brushCount;
  cm.numBrushSides = static_cast<int>(nonAxial);
  if (nonAxial) cm.brushSides = static_cast<cbrushside_t *>(CM_Hunk_AllocArray(nonAxial, sizeof(cbrushside_t), "CMod_LoadBrushes"));
  // One more record after the last: the box brush.
  cm.brushes = static_cast<cbrush_t *>(CM_Hunk_AllocArray(l.brushCount + 1, sizeof(cbrush_t), "CMod_LoadBrushes"));
  // The spare box brush is not counted, so it sits at cm.brushes[cm.numBrushes].
  cm.numBrushes = static_cast<uint16_t>(l.brushCount);

  uint32_t side = 0;  // the next record of lump 5, and its edge-count byte
  // nextSide and adjacent are never reset between brushes, so each brush owns one unbroken run in
  // the shared side and edge arrays.
  cbrushside_t *nextSide = cm.brushSides;
  uint8_t *adjacent = cm.brushEdges;
  for (uint32_t b = 0; b < l.brushCount; ++b) {
    cbrush_t *out = &cm.brushes[b];
    out->numSides = l.brushes[b].numSides - BRUSH_AXIAL_SIDES;
    // A brush that is a plain box has six sides in the file, 0 here and no side array.
    out->sides = out->numSides ? nextSide : nullptr;
    // Taken before any of this brush's edges are counted. With edge counts 4, 4 and 3, the first
    // three sides get offsets 0, 4 and 8 from this base.
    out->baseAdjacentSide = adjacent;
    int offset = 0;
    // The nesting follows the file order, two sides for each axis, while the brush's arrays are
    // indexed the other way round, [s][axis]. The fourth side, max y, lands in [1][1].
    for (int axis = 0; axis < 3; ++axis) {
      for (int s = 0; s < 2; ++s, ++side) {
        const dbrushside_t in = l.sides[side];
        const float bound = CMod_FloatFromBits(in.planeOrBound);
        if (s == 0) {
          out->mins[axis] = bound;
        } else {
          out->maxs[axis] = bound;
        }
        out->axialMaterialNum[s][axis] = static_cast<int16_t>(in.materialNum);
        out->edgeCount[s][axis] = l.edgeCounts[side];
        out->firstAdjacentSideOffsets[s][axis] = static_cast<int16_t>(offset);
        offset += l.edgeCounts[side];
        adjacent += l.edgeCounts[side];
      }
    }
    // side carries on from the axial loop and now stands on the brush's seventh record. offset
    // carries on too, so the edges of these sides follow those of the axial ones.
    for (uint32_t i = 0; i < out->numSides; ++i, ++side, ++nextSide) {
      const dbrushside_t in = l.sides[side];
      nextSide->plane = &cm.planes[in.planeOrBound];
      nextSide->materialNum = static_cast<int>(in.materialNum);
      nextSide->edgeCount = l.edgeCounts[side];
      nextSide->firstAdjacentSideOffset = static_cast<int16_t>(offset);
      offset += l.edgeCounts[side];
      adjacent += l.edgeCounts[side];
    }
    // The contents come from the brush's own material, not from those of its sides.
    out->contents = cm.materials[l.brushes[b].materialNum].contentFlags;
    // Every walk compares against the bounds: a value that orders with nothing is refused.
    for (int axis = 0; axis < 3; ++axis) {
      if (!std::isfinite(out->mins[axis]) || !std::isfinite(out->maxs[axis])) {
        Com_Error(ERR_DROP, "CMod_LoadBrushes: brush %u has bad bounds", b);
      }
    }
  }
}

void CMod_LoadLeafBrushes() {
  uint32_t count;
  const LumpView<uint32_t> in = CMod_GetLump<uint32_t>(LUMP_LEAFBRUSHES, &count);
  // One more entry after the last: the box hull's brush.
  cm.leafBrushes = static_cast<LeafBrush *>(CM_Hunk_AllocArray(count + 1, sizeof(LeafBrush), "CMod_LoadLeafBrushes"));
  // The spare entry stays out of the count, so range checks against cm.numLeafBrushes do not reach
  // it.
  cm.numLeafBrushes = static_cast<int>(count);
  for (uint32_t i = 0; i < count; ++i) {
    // A brush the map does not have would be read past the brush array.
    if (in[i] > 0xffff || in[i] >= cm.numBrushes) Com_Error(ERR_DROP, "CMod_LoadLeafBrushes: brushIndex exceeded");
    cm.leafBrushes[i] = static_cast<LeafBrush>(in[i]);
  }
}

// Only the material index is checked here. The trees as a whole wait for CM_CheckAabbTrees, which
// CM_LoadMapFromBsp calls after the collision meshes and partitions are loaded.
void CMod_LoadCollisionAabbTrees() {
  cm.aabbTrees = CMod_CopyLump<CollisionAabbTree>(LUMP_COLLISIONAABBS, &cm.numAabbTrees, "CMod_LoadCollisionAabbTrees");
  for (int i = 0; i < cm.numAabbTrees; ++i) {
    if (cm.aabbTrees[i].materialIndex >= cm.numMaterials) {
      Com_Error(ERR_DROP, "CMod_LoadCollisionAabbTrees: bad materialIndex %i", cm.aabbTrees[i].materialIndex);
    }
  }
}

// Drops the load unless the run lies inside cm.aabbTrees and both numbers fit the 16-bit fields
// that will hold them. With 10 trees, first 8 and count 2 pass, while first 9 and count 2 drop. An
// empty run may name any first up to 0xffff, as there is nothing to read.
void CMod_CheckAabbRun(uint32_t first, uint32_t count, const char *firstError, const char *countError) {
  if (count > 0xffff) Com_Error(ERR_DROP, "%s", countError);
  if (first > 0xffff) Com_Error(ERR_DROP, "%s", firstError);
  if (count && uint64_t{first} + count > static_cast<uint32_t>(cm.numAabbTrees)) Com_Error(ERR_DROP, "%s", firstError);
}

// The leaf records of both layouts, read into the fields the partition trees need too.
struct LeafRecord {
  // Signed, because a leaf may carry a negative cluster; such a leaf does not raise
  // cm.numClusters.
  int32_t cluster;
  // The indices and counts are unsigned, so a negative number from the file turns into a huge one
  // and fails the range checks.
  uint32_t firstCollAabbIndex;
  uint32_t collAabbCount;
  uint32_t firstLeafBrush;
  uint32_t numLeafBrushes;
};

// Reads record i in the layout the version calls for. The version also sets the stride, so it must
// be the one the lump was fetched with.
LeafRecord CMod_LeafRecord(const byte *leafs, uint32_t i, uint32_t version) {
  if (version >= BSP_VERSION_SHORT_LEAFS) {
    dleaf_t in;
    memcpy(&in, leafs + i * sizeof(dleaf_t), sizeof(in));
    return {in.cluster, static_cast<uint32_t>(in.firstCollAabbIndex), static_cast<uint32_t>(in.collAabbCount),
            static_cast<uint32_t>(in.firstLeafBrush), static_cast<uint32_t>(in.numLeafBrushes)};
  }
  dleaf_v14_t in;
  memcpy(&in, leafs + i * sizeof(dleaf_v14_t), sizeof(in));
  return {in.cluster, static_cast<uint32_t>(in.firstCollAabbIndex), static_cast<uint32_t>(in.collAabbCount),
          static_cast<uint32_t>(in.firstLeafBrush), static_cast<uint32_t>(in.numLeafBrushes)};
}

void CMod_LoadLeafs(uint32_t version, bool loadVisibility) {
  uint32_t count;
  // Must make the same choice as CMod_LeafRecord, or count would not match the records read below.
  const uint32_t size = version >= BSP_VERSION_SHORT_LEAFS ? sizeof(dleaf_t) : sizeof(dleaf_v14_t);
  const byte *in = static_cast<const byte *>(Com_GetBspLump(LUMP_LEAFS, size, &count));
  if (!count) Com_Error(ERR_DROP, "Map with no leafs");
  cm.leafs = static_cast<cLeaf_t *>(CM_Hunk_AllocArray(count, sizeof(cLeaf_t), "CMod_LoadLeafs"));
  cm.numLeafs = static_cast<int>(count);
  for (uint32_t i = 0; i < count; ++i) {
    const LeafRecord r = CMod_LeafRecord(in, i, version);
    cLeaf_t *out = &cm.leafs[i];
    if (loadVisibility) {
      if (r.cluster < -0x8000 || r.cluster > 0x7fff) Com_Error(ERR_DROP, "CMod_LoadLeafs: cluster exceeded");
      out->cluster = static_cast<int16_t>(r.cluster);
      // Ends as the highest cluster plus one: leafs in clusters 0, 5 and 2 leave 6.
      // CMod_LoadVisibility takes this as the least number of clusters its rows must cover.
      // Without loadVisibility it stays 0.
      if (cm.numClusters <= r.cluster) cm.numClusters = r.cluster + 1;
    }
    CMod_CheckAabbRun(r.firstCollAabbIndex, r.collAabbCount, "CMod_LoadLeafs: firstCollAabbIndex exceeded",
                      "CMod_LoadLeafs: collAabbCount exceeded");
    out->firstCollAabbIndex = static_cast<uint16_t>(r.firstCollAabbIndex);
    out->collAabbCount = static_cast<uint16_t>(r.collAabbCount);
  }
}

void CMod_LoadSubmodels() {
  uint32_t count;
  const LumpView<dmodel_t> models = CMod_GetLump<dmodel_t>(LUMP_MODELS, &count);
  if (!count) Com_Error(ERR_DROP, "Map with no brush models (should at least have the world model)");
  if (count > MAX_SUBMODELS) Com_Error(ERR_DROP, "MAX_SUBMODELS exceeded");
  cm.cmodels = static_cast<cmodel_t *>(CM_Hunk_AllocArray(count, sizeof(cmodel_t), "CMod_LoadSubmodels"));
  cm.numSubModels = count;
  for (uint32_t i = 0; i < count; ++i) {
    cmodel_t *out = &cm.cmodels[i];
    const dmodel_t in = models[i];
    vec3_t extent;
    for (int j = 0; j < 3; ++j) {
      out->mins[j] = in.mins[j] - 1.0f;
      out->maxs[j] = in.maxs[j] + 1.0f;
      // Takes the side farther from the origin on each axis, so the radius is that of a sphere
      // about the origin, not about the box's centre. File bounds of -9 and 4 widen to -10 and 5
      // and give 10.
      extent[j] = fabsf(out->mins[j]) > fabsf(out->maxs[j]) ? fabsf(out->mins[j]) : fabsf(out->maxs[j]);
    }
    out->radius = sqrtf(extent[0] * extent[0] + extent[1] * extent[1] + extent[2] * extent[2]);
    if (i == 0) continue;  // the world's leaf is the whole tree
    if (in.collAabbCount > 0xffff) Com_Error(ERR_DROP, "CMod_LoadSubmodels: collAabbCount exceeded");
    CMod_CheckAabbRun(in.firstCollAabbIndex, in.collAabbCount, "CMod_LoadSubmodels: firstCollAabbIndex exceeded",
                      "CMod_LoadSubmodels: collAabbCount exceeded");
    out->leaf.collAabbCount = static_cast<uint16_t>(in.collAabbCount);
    out->leaf.firstCollAabbIndex = static_cast<uint16_t>(in.firstCollAabbIndex);
  }
}

// The loader's refusals of a check's reason.
void CMod_Check(bool ok, const CM_Reason reason) {
  // reason is read only when the check failed. It goes through "%s" so that a percent sign in it
  // is not taken as a format.
  if (!ok) Com_Error(ERR_DROP, "%s", reason);
}

void CMod_LoadNodes() {
  uint32_t count;
  const LumpView<dnode_t> in = CMod_GetLump<dnode_t>(LUMP_NODES, &count);
  if (!count) Com_Error(ERR_DROP, "Map has no nodes");
  cm.nodes = static_cast<cNode_t *>(CM_Hunk_AllocArray(count, sizeof(cNode_t), "CMod_LoadNodes"));
  // Set before the loop, so CM_CheckNodeChild sees the final number of nodes even while later
  // nodes are still unfilled.
  cm.numNodes = static_cast<int>(count);
  for (uint32_t i = 0; i < count; ++i) {
    const dnode_t n = in[i];
    Com_Printf(CON_CHANNEL_SYSTEM, "Node %d, plane %d, childs %d %d, mins %g %g %g, maxs %g %g %g\n", i, n.planeNum,
               n.children[0], n.children[1], double(n.mins[0]), double(n.mins[1]), double(n.mins[2]),
               double(n.maxs[0]), double(n.maxs[1]), double(n.maxs[2]));
    if (n.planeNum < 0 || n.planeNum >= cm.numPlanes) Com_Error(ERR_DROP, "Mod_LoadNodes: node %u has a bad plane %i", i, n.planeNum);
    cm.nodes[i].plane = &cm.planes[n.planeNum];
    for (int j = 0; j < 2; ++j) {
      // Tested on the file's wider value, since the cast below would turn 40000 into -25536, a
      // different child.
      if (n.children[j] < -0x8000 || n.children[j] > 0x7fff) Com_Error(ERR_DROP, "Mod_LoadNodes: children exceeded");
      CM_Reason reason;
      CMod_Check(CM_CheckNodeChild(cm, static_cast<int>(i), n.children[j], reason), reason);
      cm.nodes[i].children[j] = static_cast<int16_t>(n.children[j]);
    }
  }
  CM_Reason reason;
  // Depth is a property of the whole tree, so it is checked once every node has its children.
  CMod_Check(CM_CheckNodeDepth(cm, reason), reason);
}

void CMod_LoadCollisionVerts() {
  uint32_t count;
  // The pointer may be misaligned for a float, so it is only handed to memcpy and never
  // dereferenced.
  const float *in = static_cast<const float *>(Com_GetBspLump(LUMP_COLLISIONVERTS, sizeof(vec3_t), &count));
  cm.numVerts = static_cast<int>(count);
  if (!count) return;
  cm.verts = static_cast<vec3_t *>(CM_Hunk_AllocArray(count, sizeof(vec3_t), "CMod_LoadCollisionVerts"));
  memcpy(cm.verts, in, size_t{count} * sizeof(vec3_t));
}

void CMod_LoadCollisionTriangles() {
  uint32_t count;
  const LumpView<uint16_t> in = CMod_GetLump<uint16_t>(LUMP_COLLISIONTRIS, &count);
  // count is the number of indices, three to a triangle. A remainder is copied but belongs to no
  // triangle: 8 indices give 2 triangles, and 6 are checked.
  cm.numTriangles = static_cast<int>(count / 3);
  if (count) {
    cm.triIndices = static_cast<uint16_t *>(CM_Hunk_AllocArray(count, sizeof(uint16_t), "CMod_LoadCollisionTriangles"));
    memcpy(cm.triIndices, in.data, size_t{count} * sizeof(uint16_t));
  }
  for (int i = 0; i < cm.numTriangles * 3; ++i) {
    // Relies on CMod_LoadCollisionVerts having set cm.numVerts.
    if (cm.triIndices[i] >= cm.numVerts) Com_Error(ERR_DROP, "CMod_LoadCollisionTriangles: bad vertex %i", cm.triIndices[i]);
  }
}

// The walkable bits fill whole 32-bit words, one bit per triangle edge, whatever the lump's length.
void CMod_LoadCollisionEdgeWalkable() {
  uint32_t count;
  const byte *in = CMod_GetLump<uint8_t>(LUMP_COLLISIONEDGEWALKABLE, &count).data;
  // Rounds up to whole words: 11 triangles have 33 edges, which take 2 words or 8 bytes.
  const uint32_t bytes = (3 * static_cast<uint32_t>(cm.numTriangles) + 31) / 32 * 4;
  if (!bytes) return;
  cm.triEdgeWalkable = static_cast<uint8_t *>(CM_Hunk_Alloc(static_cast<int>(bytes), "CMod_LoadCollisionEdgeWalkable"));
  // Copies the smaller of the two sizes, so a long lump cannot run past the allocation and a short
  // one is not read past its end.
  if (count) memcpy(cm.triEdgeWalkable, in, count < bytes ? count : bytes);
}

void CMod_LoadCollisionPartitions() {
  uint32_t count;
  const LumpView<dcollisionpartition_t> partitions = CMod_GetLump<dcollisionpartition_t>(LUMP_COLLISIONPARTITIONS, &count);
  // CM_InitThreadData also sizes each thread's partitions array by this count.
  cm.numPartitions = static_cast<int>(count);
  if (!count) return;
  cm.partitions = static_cast<CollisionPartition *>(CM_Hunk_AllocArray(count, sizeof(CollisionPartition), "CMod_LoadCollisionPartitions"));
  for (uint32_t i = 0; i < count; ++i) {
    const dcollisionpartition_t in = partitions[i];
    // Triangles and borders must be loaded before this, as their counts are the limits. The sums
    // are made in 64 bits so that they cannot wrap to a small value.
    if (uint64_t{in.firstTri} + in.triCount > static_cast<uint32_t>(cm.numTriangles) ||
        uint64_t{in.firstBorder} + in.borderCount > static_cast<uint32_t>(cm.numBorders)) {
      Com_Error(ERR_DROP, "CMod_LoadCollisionPartitions: partition %u runs past the mesh", i);
    }
    CollisionPartition *out = &cm.partitions[i];
    out->triCount = in.triCount;
    out->borderCount = in.borderCount;
    out->firstTri = static_cast<int>(in.firstTri);
    // Without borders the test above lets through only a first border and count of 0, so the null
    // is never indexed.
    out->borders = cm.borders ? &cm.borders[in.firstBorder] : nullptr;
  }
}

// Rows are made of whole 64-bit words.
constexpr int CM_CLUSTER_ROW_BITS = 64;

void CMod_LoadVisibility() {
  uint32_t length;
  const byte *in = static_cast<const byte *>(Com_GetBspLump(LUMP_VISIBILITY, 1, &length));
  if (!length) {
    // The width must be worked out before numClusters is overwritten. 100 clusters round up to 128
    // bits, which the next line turns into 16 bytes.
    cm.clusterBytes = (cm.numClusters + CM_CLUSTER_ROW_BITS - 1) & ~(CM_CLUSTER_ROW_BITS - 1);
    cm.clusterBytes /= 8;
    // One row with every bit set stands in for the absent lump, and cm.hasVisibility stays 0.
    cm.numClusters = 1;
    if (!cm.clusterBytes) cm.clusterBytes = CM_CLUSTER_ROW_BITS / 8;  // a map whose leafs name no cluster
    cm.visibility = static_cast<uint8_t *>(CM_Hunk_Alloc(cm.clusterBytes, "CMod_LoadVisibility"));
    memset(cm.visibility, 0xff, static_cast<size_t>(cm.clusterBytes));
    return;
  }
  // Holds the number of clusters, then the bytes per row. A lump too short for it leaves zeros,
  // and the condition below tests the length first, so its subtraction cannot wrap.
  int32_t header[2] = {0, 0};
  if (length >= sizeof(header)) memcpy(header, in, sizeof(header));
  // Really the highest named cluster plus one, as CMod_LoadLeafs left it, which is why header[0]
  // may equal it.
  const int highestCluster = cm.numClusters;
  // The rows must cover every cluster a leaf names, and fit the lump.
  if (length < sizeof(header) || header[0] < highestCluster || header[0] > 0x8000 || header[1] <= 0 ||
      header[1] > CM_MAX_CLUSTER_BYTES || header[1] * 8 < header[0] ||
      uint64_t(header[0]) * uint64_t(header[1]) > length - sizeof(header)) {
    Com_Error(ERR_DROP, "CMod_LoadVisibility: the visibility lump does not match the leafs' clusters");
  }
  cm.hasVisibility = 1;
  cm.numClusters = header[0];
  cm.clusterBytes = header[1];
  // Counts bytes, not rows: 100 clusters of 16 bytes need at least 1600, and any surplus is copied
  // as well.
  const uint32_t rows = length - sizeof(header);
  cm.visibility = static_cast<uint8_t *>(CM_Hunk_Alloc(static_cast<int>(rows), "CMod_LoadVisibility"));
  memcpy(cm.visibility, in + sizeof(header), rows);
}

}  // namespace

// Runs the check of CMod_LoadBrushes but returns the text instead of dropping, and writes nothing
// to cm. The limits come from the caller, so materials and planes need not be loaded.
const char *CMod_BrushLumpsError(int numMaterials, int numPlanes) {
  const uint8_t *edges;
  return CMod_BrushLumpError(CMod_GetBrushLumps(&edges), numMaterials, numPlanes);
}

// Called with the leaf records by the partition-tree builder.
uint32_t CMod_LeafBrushRun(uint32_t leaf, uint32_t version, uint32_t *firstLeafBrush) {
  uint32_t count;
  const uint32_t size = version >= BSP_VERSION_SHORT_LEAFS ? sizeof(dleaf_t) : sizeof(dleaf_v14_t);
  const byte *in = static_cast<const byte *>(Com_GetBspLump(LUMP_LEAFS, size, &count));
  // leaf must be below the number of leafs, since the record is read at that index directly.
  const LeafRecord r = CMod_LeafRecord(in, leaf, version);
  // Needs CMod_LoadLeafBrushes to have run. The spare box hull entry is outside the limit, so no
  // leaf can name it.
  if (uint64_t{r.firstLeafBrush} + r.numLeafBrushes > static_cast<uint32_t>(cm.numLeafBrushes)) {
    Com_Error(ERR_DROP, "CMod_LoadLeafs: leaf %u names leaf brushes past the list", leaf);
  }
  *firstLeafBrush = r.firstLeafBrush;
  return r.numLeafBrushes;
}

// The order matters: leaf brushes are checked against the number of brushes, and the runs of leafs
// and submodels against the number of collision trees. The partition trees come last, as they are
// built from all of these.
void CMod_LoadBrushRelated(uint32_t version, bool loadVisibility) {
  CMod_LoadBrushes();
  CMod_LoadLeafBrushes();
  CMod_LoadCollisionAabbTrees();
  CMod_LoadLeafs(version, loadVisibility);
  CMod_LoadSubmodels();
  CMod_LoadLeafBrushNodes(version);
}

void CM_LoadMapFromBsp(const char *name, bool loadVisibility) {
  // The loaders count on this: several leave a pointer or count untouched when their lump is
  // empty. It also clears cm.isInUse, which CM_LoadMap sets again at its end, so a load that
  // dropped halfway is not taken for a finished one.
  memset(&cm, 0, sizeof(cm));
  const size_t nameLength = strlen(name) + 1;
  // The name gets its own copy on the hunk, so cm.name does not depend on how long the caller
  // keeps its string.
  char *copy = static_cast<char *>(CM_Hunk_Alloc(static_cast<int>(nameLength), "CM_LoadMapFromBsp"));
  memcpy(copy, name, nameLength);
  cm.name = copy;
  const uint32_t version = Com_GetBspVersion();

  CMod_LoadMaterials();
  CMod_LoadPlanes();
  CMod_LoadBrushRelated(version, loadVisibility);
  CMod_LoadNodes();
  cm.leafSurfaces = CMod_CopyLump<uint32_t>(LUMP_LEAFSURFACES, &cm.numLeafSurfaces, "CMod_LoadLeafSurfaces");
  CMod_LoadCollisionVerts();
  CMod_LoadCollisionTriangles();
  CMod_LoadCollisionEdgeWalkable();
  // Has to come before the partitions, which point into cm.borders and are checked against
  // cm.numBorders.
  cm.borders = CMod_CopyLump<CollisionBorder>(LUMP_COLLISIONBORDERS, &cm.numBorders, "CMod_LoadCollisionBorders");
  CMod_LoadCollisionPartitions();
  CM_Reason reason;
  CMod_Check(CM_CheckAabbTrees(cm, reason), reason);
  if (loadVisibility) {
    // Runs after the leafs, whose clusters set the number of rows the lump has to supply.
    CMod_LoadVisibility();
  } else if (Com_BspHasLump(LUMP_VISIBILITY)) {
    Com_Error(ERR_DROP, "In single player, do not compile the bsp with visibility");
  }
  CMod_LoadEntityString();
}
