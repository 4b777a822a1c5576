// Point and leaf queries of the clip map: the leaf of a point, the leafs of a box, visibility rows,
// the contents at a point, the trace-result helpers and the quick box reject every trace uses.
// Pure reads of cm: any thread that may trace.
#include <cstring>

#include "collision/cm_local.h"
#include "core/ar_math.h"

namespace {

// What an empty clip map (or a cluster outside the rows) sees: nothing.
const byte cm_noVisibility[CM_MAX_CLUSTER_BYTES] = {};

int CM_PointLeafnum_r(const float *p, int num) {
  while (num >= 0) {
    const cNode_t *node = &cm.nodes[num];
    const cplane_t *plane = node->plane;
    const float d = plane->type < 3 ? p[plane->type] - plane->dist : cmv::Dot(p, plane->normal) - plane->dist;
    num = d < 0.0f ? node->children[1] : node->children[0];
  }
  return -1 - num;
}

void CM_StoreLeafs(leafList_t *ll, int nodenum) {
  const int leafnum = -1 - nodenum;
  if (cm.leafs[leafnum].cluster != -1) ll->lastLeaf = leafnum;
  if (ll->count < ll->maxcount) {
    ll->list[ll->count++] = static_cast<uint16_t>(leafnum);
  } else {
    ll->overflowed = 1;
  }
}

int CM_PointContentsLeafBrushNode_r(const float *p, const cLeafBrushNode_t *node) {
  int contents = 0;
  while (node->leafBrushCount <= 0) {
    if (node->leafBrushCount < 0) contents |= CM_PointContentsLeafBrushNode_r(p, node + 1);
    const cLeafBrushNodeChildren_t &c = node->data.children;
    node += p[node->axis] > c.dist ? c.childOffset[0] : c.childOffset[1];
  }
  for (int i = 0; i < node->leafBrushCount; ++i) {
    const cbrush_t *brush = CM_LeafBrush(node->data.leaf.brushes[i]);
    bool inside = true;
    for (int j = 0; j < 3 && inside; ++j) inside = brush->mins[j] <= p[j] && p[j] <= brush->maxs[j];
    // The axial faces are the bounds; only the other sides are tested by plane, and a point on a
    // side plane is inside.
    for (unsigned int s = 0; s < brush->numSides && inside; ++s) {
      const cplane_t *plane = brush->sides[s].plane;
      inside = cmv::Dot(p, plane->normal) <= plane->dist;
    }
    if (inside) contents |= brush->contents;
  }
  return contents;
}

// One face pass of CM_TraceBox, as a call of its own.
[[gnu::noinline]] int CM_TraceBoxInternal(const TraceExtents *extents, const float *bound, float sign, float *fraction) {
  return CM_TraceBoxFaces(extents, bound, sign, fraction);
}

}  // namespace

int Trace_GetEntityHitId(const trace_t *trace) {
  switch (trace->hitType) {
    case TRACE_HITTYPE_ENTITY:
      return trace->hitId;
    case TRACE_HITTYPE_DYNENT_MODEL:
    case TRACE_HITTYPE_DYNENT_BRUSH:
      return ENTITYNUM_WORLD;
    default:
      return ENTITYNUM_NONE;
  }
}

uint16_t Trace_GetDynEntHitId(const trace_t *trace, arboolean *isBrush) {
  if (trace->hitType == TRACE_HITTYPE_DYNENT_MODEL) {
    *isBrush = qfalse;
    return trace->hitId;
  }
  if (trace->hitType == TRACE_HITTYPE_DYNENT_BRUSH) {
    *isBrush = qtrue;
    return trace->hitId;
  }
  return 0xffff;
}

void CM_CalcTraceExtents(TraceExtents *extents) {
  for (int i = 0; i < 3; ++i) {
    const float d = extents->start[i] - extents->end[i];
    extents->invDelta[i] = d != 0.0f ? 1.0f / d : 0.0f;
  }
}

int CM_TraceBox(const TraceExtents *extents, const vec3_t mins, const vec3_t maxs, float fraction) {
  float f = fraction;
  if (CM_TraceBoxInternal(extents, mins, -1.0f, &f)) return 1;
  return CM_TraceBoxInternal(extents, maxs, 1.0f, &f);
}

int CM_PointLeafnum(const vec3_t p) {
  if (!cm.numNodes) return 0;
  return CM_PointLeafnum_r(p, 0);
}

const byte *CM_ClusterPVS(int cluster) {
  if (!cm.visibility) return cm_noVisibility;
  if (!cm.hasVisibility) return cm.visibility;
  // A point outside the world has cluster -1: it sees nothing rather than a row before the first.
  if (cluster < 0 || cluster >= cm.numClusters || cm.clusterBytes > CM_MAX_CLUSTER_BYTES) return cm_noVisibility;
  return cm.visibility + cluster * cm.clusterBytes;
}

void CM_BoxLeafnums_r(leafList_t *ll, int nodenum) {
  while (nodenum >= 0) {
    const cNode_t *node = &cm.nodes[nodenum];
    const int side = BoxOnPlaneSide(ll->bounds[0], ll->bounds[1], node->plane);
    if (side == 1) {
      nodenum = node->children[0];
    } else if (side == 2) {
      nodenum = node->children[1];
    } else {
      CM_BoxLeafnums_r(ll, node->children[0]);
      nodenum = node->children[1];
    }
  }
  CM_StoreLeafs(ll, nodenum);
}

int CM_BoxLeafnums(const vec3_t mins, const vec3_t maxs, uint16_t *list, int maxcount, int *lastLeaf) {
  leafList_t ll;
  cmv::Copy(mins, ll.bounds[0]);
  cmv::Copy(maxs, ll.bounds[1]);
  ll.count = 0;
  ll.maxcount = maxcount;
  ll.overflowed = 0;
  ll.list = list;
  ll.lastLeaf = 0;
  if (cm.numNodes) CM_BoxLeafnums_r(&ll, 0);
  *lastLeaf = ll.lastLeaf;
  return ll.count;
}

int CM_PointContents(const vec3_t p, int handle) {
  const cLeaf_t *leaf;
  if (handle == 0) {
    if (!cm.numLeafs) return 0;
    leaf = &cm.leafs[CM_PointLeafnum(p)];
  } else {
    leaf = &CM_ClipHandleToModel(handle)->leaf;
  }
  if (!leaf->leafBrushNode) return 0;
  for (int i = 0; i < 3; ++i) {
    if (p[i] <= leaf->mins[i] || p[i] >= leaf->maxs[i]) return 0;
  }
  return CM_PointContentsLeafBrushNode_r(p, &cm.leafBrushNodes[leaf->leafBrushNode]);
}

int CM_TransformedPointContents(const vec3_t p, int handle, const vec3_t origin, const vec3_t angles) {
  vec3_t local;
  cmv::Sub(p, origin, local);
  // Only exact zeros skip the rotation: (0, 360, 0) rotates and may differ in the last bits.
  if (angles[0] != 0.0f || angles[1] != 0.0f || angles[2] != 0.0f) {
    vec3_t axis[3];
    AnglesToAxis(angles, axis);
    const vec3_t temp = {local[0], local[1], local[2]};
    for (int i = 0; i < 3; ++i) local[i] = cmv::Dot(temp, axis[i]);
  }
  return CM_PointContents(local, handle);
}
