// The world collider's walk of the collision map: the leaves a shape's bounds touch, their brushes
// through the leaf-brush trees and their terrain through the collision AABB trees (each partition
// once per query), handed to the narrow phase of the shape's kind; optionally game entities as
// upright capsules.
#include <cmath>
#include <cstring>

#include "collision/cm_local.h"
#include "collision/collision.h"
#include "core/sys_thread.h"
#include "game/game.h"
#include "physics/phys_coll.h"
#include "server/server.h"

namespace {

// Brushes a query has tested: a brush several leaves share would otherwise be tested once per
// leaf and repeat every contact. Past the room the repeats are tested again (only costs time).
constexpr int PHYS_MAX_SEEN_BRUSHES = 256;
// Lives on the stack of a single Phys_CollideQueryWithWorld call, so the list starts empty for
// each query and is not shared between threads. Only the first seenCount entries of seen hold
// valid pointers; the rest is uninitialised and must not be read.
struct BrushTestContext {
  PhysBrushTestContext test;  // first: the per-brush callback reads it
  int seenCount;
  const cbrush_t *seen[PHYS_MAX_SEEN_BRUSHES];
};

// The brush callback of the world walk: each brush once per query.
void Phys_TestGeomInBrushOnce(const cbrush_t *brush, void *context) {
  auto *ctx = static_cast<BrushTestContext *>(context);
  for (int i = 0; i < ctx->seenCount; ++i) {
    if (ctx->seen[i] == brush) return;
  }
  // Recorded before the test rather than after a hit, so a brush that gave no contact is not tried
  // again from the next leaf either.
  if (ctx->seenCount < PHYS_MAX_SEEN_BRUSHES) ctx->seen[ctx->seenCount++] = brush;
  Phys_TestGeomInBrush(brush, &ctx->test);
}

// The contents that stop physics objects.
constexpr int PHYS_WORLD_CONTENTS = 0x2806c91;
constexpr int PHYS_MAX_QUERY_LEAFS = 1024;
constexpr int PHYS_MAX_QUERY_ENTITIES = 1024;

}  // namespace

// Walks one leaf-brush tree and calls back for each brush whose box meets the bounds. The sign of
// leafBrushCount tells the node kinds apart: positive holds brushes and ends the path, zero is a
// plain split, negative is a split with one more subtree directly behind it. The loop follows one
// side and recurses only where both are needed, which keeps the stack shallow. A brush may be
// reported by more than one call, so callers that care must filter repeats.
void CM_ForEachBrushInLeafBrushNode_r(const cLeafBrushNode_t *node, const float *mins, const float *maxs,
                                      int testContents, int contentsMask, PhysBrushCallback callback, void *userData) {
  for (;;) {
    // This drops the whole subtree, so a node's contents must include the contents of everything
    // below it. With testContents zero, neither nodes nor brushes are filtered.
    if (testContents && !(node->contents & contentsMask)) return;
    if (node->leafBrushCount > 0) {
      for (int i = 0; i < node->leafBrushCount; ++i) {
        const cbrush_t *brush = CM_LeafBrush(node->data.leaf.brushes[i]);
        bool overlaps = true;
        // Inclusive on both ends: a brush that merely touches the bounds is still reported.
        for (int k = 0; k < 3 && overlaps; ++k) overlaps = brush->mins[k] <= maxs[k] && brush->maxs[k] >= mins[k];
        if (!overlaps) continue;
        if (testContents && !(brush->contents & contentsMask)) continue;
        callback(brush, userData);
      }
      return;
    }
    // The subtree at node + 1 is independent of the split, so it is walked whichever side the
    // bounds fall on.
    if (node->leafBrushCount < 0) {
      CM_ForEachBrushInLeafBrushNode_r(node + 1, mins, maxs, testContents, contentsMask, callback, userData);
    }
    const cLeafBrushNodeChildren_t &c = node->data.children;
    // Child 0 is the side above dist and child 1 the side below. With dist 64, bounds of 70 to 90
    // take child 0, 40 to 60 take child 1, and 50 to 80 take both; bounds that just touch 64 also
    // take both. The offsets are relative to the current node, not to the start of the array.
    if (c.dist < mins[node->axis]) {
      node += c.childOffset[0];
    } else if (c.dist <= maxs[node->axis]) {
      CM_ForEachBrushInLeafBrushNode_r(node + c.childOffset[0], mins, maxs, testContents, contentsMask, callback,
                                       userData);
      node += c.childOffset[1];
    } else {
      node += c.childOffset[1];
    }
  }
}

// Sends one brush to the narrow phase of the query's kind. Once the list is full it returns at
// once; the walk itself is not stopped, but each remaining brush then costs only this check. An
// unlisted kind adds nothing.
void Phys_TestGeomInBrush(const cbrush_t *brush, void *context) {
  auto *ctx = static_cast<PhysBrushTestContext *>(context);
  if (ctx->list->contactCount >= ctx->list->maxContacts) return;
  switch (ctx->query->kind) {
    case PHYS_QUERY_BOX:
      Phys_CollideBoxWithBrush(brush, ctx->query, ctx->list);
      break;
    case PHYS_QUERY_BRUSHMODEL:
      Phys_CollideOrientedBrushModelWithBrush(brush, ctx->query, ctx->list);
      break;
    case PHYS_QUERY_BRUSH:
      Phys_CollideOrientedBrushWithBrush(ctx->query->shape.brush, brush, ctx->query, ctx->list);
      break;
    case PHYS_QUERY_CYLINDER:
      Phys_CollideCylinderWithBrush(brush, ctx->query, ctx->list);
      break;
    case PHYS_QUERY_CAPSULE:
      Phys_CollideCapsuleWithBrush(brush, ctx->query, ctx->list);
      break;
    default:
      break;
  }
}

// Descends one terrain tree and hands the triangles of its leaves to the narrow phase. The overlap
// test uses pos as the middle of the bounds, so mins and maxs must lie symmetrically around it, as
// Phys_SetupWorldQuery leaves them. Bounds 32 wide against a halfSize of 10 are apart once the
// centres differ by more than 26 on some axis.
void CM_PositionGeomTestInAabbTree_r(const CollisionAabbTree *tree, PhysGeomQuery *query, PhysContactList *list) {
  for (int k = 0; k < 3; ++k) {
    if (fabsf(query->pos[k] - tree->origin[k]) > (query->maxs[k] - query->mins[k]) * 0.5f + tree->halfSize[k]) return;
  }
  // childCount decides which member of the union is valid: firstChildIndex for a parent,
  // partitionIndex for a leaf.
  if (tree->childCount) {
    for (int i = 0; i < tree->childCount; ++i) {
      CM_PositionGeomTestInAabbTree_r(&cm.aabbTrees[tree->u.firstChildIndex + i], query, list);
    }
    return;
  }
  // The marks are not cleared between queries; the raised checkcount is what makes earlier ones
  // stale. Marking before the collision call keeps other trees that share the partition from
  // adding its contacts again.
  int *mark = &query->partitions[tree->u.partitionIndex];
  if (static_cast<int16_t>(*mark) == static_cast<int16_t>(query->checkcount)) return;
  *mark = query->checkcount;
  const CollisionPartition *partition = &cm.partitions[tree->u.partitionIndex];
  // Three indices per triangle: firstTri 10 starts at index 30.
  const uint16_t *indices = cm.triIndices + 3 * partition->firstTri;
  const auto *verts = reinterpret_cast<const float (*)[3]>(cm.verts);
  const int count = partition->triCount;
  const int surfaceFlags = cm.materials[tree->materialIndex].surfaceFlags;
  switch (query->kind) {
    case PHYS_QUERY_BOX:
      Phys_CollideBoxWithTriangleList(indices, verts, count, query, surfaceFlags, list);
      break;
    case PHYS_QUERY_BRUSHMODEL:
      Phys_CollideOrientedBrushModelWithTriangleList(indices, verts, count, query, surfaceFlags, list);
      break;
    case PHYS_QUERY_BRUSH:
      Phys_CollideOrientedBrushWithTriangleList(query->shape.brush, indices, verts, count, query, surfaceFlags, list);
      break;
    case PHYS_QUERY_CYLINDER:
      Phys_CollideCylinderWithTriangleList(indices, verts, count, query, surfaceFlags, list);
      break;
    case PHYS_QUERY_CAPSULE:
      Phys_CollideCapsuleWithTriangleList(indices, verts, count, query, surfaceFlags, list);
      break;
    default:
      break;
  }
}

// Needs the final pos. The extra unit on each side lets the walk find surfaces just outside the
// shape: pos 100 with half extent 15 gives 84 to 116.
void Phys_SetupWorldQuery(PhysGeomQuery *query, const float *halfExtent) {
  for (int k = 0; k < 3; ++k) {
    query->mins[k] = query->pos[k] - (halfExtent[k] + 1.0f);
    query->maxs[k] = query->pos[k] + (halfExtent[k] + 1.0f);
  }
}

// Runs a prepared query against brushes, then terrain, then entities, and returns the list's total
// count. Kind, shape, pos, axes and bounds must be set beforehand; contents, checkcount,
// partitions, traceState and radius are filled in here. A null entityBoxHalf leaves entities out,
// and so does a query that touches no leaf.
int Phys_CollideQueryWithWorld(PhysGeomQuery *query, const float *entityBoxHalf, PhysContactList *list) {
  if (!cm.numNodes || !cm.leafs) return 0;
  uint16_t leafs[PHYS_MAX_QUERY_LEAFS];
  leafList_t ll;
  memcpy(ll.bounds[0], query->mins, sizeof(ll.bounds[0]));
  memcpy(ll.bounds[1], query->maxs, sizeof(ll.bounds[1]));
  ll.count = 0;
  ll.maxcount = PHYS_MAX_QUERY_LEAFS;
  ll.overflowed = 0;
  ll.list = leafs;
  ll.lastLeaf = 0;
  CM_BoxLeafnums_r(&ll, 0);
  if (!ll.count) return 0;

  query->contents = PHYS_WORLD_CONTENTS;
  TraceThreadInfo *info = CM_GetThreadInfo();
  // Raised before it is copied, so this query's number differs from the one left by the previous
  // query on the thread.
  ++info->checkcount;
  query->checkcount = info->checkcount;
  query->partitions = info->partitions;
  query->traceState[0] = info->boxBrush;
  query->traceState[1] = info->boxModel;
  float rmins[3], rmaxs[3];
  // Taken relative to pos, so the radius measures the reach of the padded bounds around the shape
  // and not its distance from the map origin.
  for (int k = 0; k < 3; ++k) {
    rmins[k] = query->mins[k] - query->pos[k];
    rmaxs[k] = query->maxs[k] - query->pos[k];
  }
  query->radius = RadiusFromBounds(rmins, rmaxs);

  BrushTestContext ctx;
  ctx.test = {query, list};
  ctx.seenCount = 0;
  for (int i = 0; i < ll.count; ++i) {
    const cLeaf_t *leaf = &cm.leafs[leafs[i]];
    if (leaf->brushContents & query->contents) {
      bool overlaps = true;
      // Strict, unlike the brush test: a leaf that only touches the padded bounds is skipped.
      for (int k = 0; k < 3 && overlaps; ++k) overlaps = leaf->mins[k] < query->maxs[k] && leaf->maxs[k] > query->mins[k];
      if (overlaps && cm.leafBrushNodes) {
        CM_ForEachBrushInLeafBrushNode_r(&cm.leafBrushNodes[leaf->leafBrushNode], query->mins, query->maxs, 1,
                                         query->contents, Phys_TestGeomInBrushOnce, &ctx);
      }
    }
    // Partition marks belong to the thread; without them (no map's meshes) terrain is not walked.
    if ((leaf->terrainContents & query->contents) && query->partitions) {
      for (int t = 0; t < leaf->collAabbCount; ++t) {
        const CollisionAabbTree *tree = &cm.aabbTrees[leaf->firstCollAabbIndex + t];
        if (cm.materials[tree->materialIndex].contentFlags & query->contents) {
          CM_PositionGeomTestInAabbTree_r(tree, query, list);
        }
      }
    }
  }

  // Entities come last and only use the room that the world's contacts have left.
  if (Phys_CvarOn(phys_collUseEntities) && entityBoxHalf && list->contactCount < list->maxContacts) {
    int entities[PHYS_MAX_QUERY_ENTITIES];
    const int count = CM_AreaEntities(query->mins, query->maxs, entities, PHYS_MAX_QUERY_ENTITIES, query->contents);
    float boxR[12];
    for (int r = 0; r < 3; ++r) {
      // Turns the stored axes back into a row-major 3x4 matrix, with axis c as column c, which is
      // the layout the box collider is given.
      for (int c = 0; c < 3; ++c) boxR[r * 4 + c] = query->axis[c][r];
      boxR[r * 4 + 3] = 0.0f;
    }
    const float sides[3] = {2.0f * entityBoxHalf[0], 2.0f * entityBoxHalf[1], 2.0f * entityBoxHalf[2]};
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (int e = 0; e < count && list->contactCount < list->maxContacts; ++e) {
      const gentity_s *ent = SV_GentityNum(entities[e]);
      const float *lo = ent->r.absmin, *hi = ent->r.absmax;
      const float centre[3] = {(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
      // The width comes from the x extent alone, and the caps are taken out of the height: an
      // entity 30 wide and 72 high gets radius 15 and length 42, passed on as a half length of 21.
      const float radius = (hi[0] - lo[0]) * 0.5f;
      const float length = (hi[2] - lo[2]) - (hi[0] - lo[0]);
      // The slot is counted only after a hit, so a miss leaves it to be reused by the next entity.
      PhysContact *slot = Phys_ContactAt(list->contacts, list->contactCount, list->stride);
      if (ODE_CollideCapsuleBox(query->pos, boxR, sides, centre, identity, radius, length * 0.5f, 0, slot)) {
        slot->surfFlags = 0;
        ++list->contactCount;
      }
    }
  }
  return list->contactCount;
}
