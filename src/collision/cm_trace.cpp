// Box and capsule traces through the clip map: the set-up of the trace work record, the BSP and
// leaf-brush tree walks (with the walk and brush-box tables built at load), the capsule against
// brushes and against the temporary box, the position tests of a standing capsule, and traces
// against rotated models. Mesh geometry is cm_trace_mesh.cpp's. Runs on the calling thread (main
// or database), writing only the caller's result and the thread's trace record.
#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "collision/cm_local.h"
#include "core/ar_math.h"

CM_WalkNodeTable cm_walkNodes;
bool cm_passBrushesBeyondHit = true;
CM_BrushBoxTable cm_brushBoxes;
bool cm_passBrushesOffPath = true;

namespace {

// Position tests look at this many leafs of the BSP tree; more are dropped.
constexpr int CM_MAX_POSITION_LEAFS = 1024;

// The unit vector of v, or zero for a zero vector.
void CM_Normalized(const float *v, float *out) {
  const float len = sqrtf(cmv::Dot(v, v));
  const float inv = len > 0.0f ? 1.0f / len : 0.0f;
  cmv::Scale(v, inv, out);
}


// ---- Capsule against one brush ----

void CM_TraceThroughBrush(const TraceWork *tw, const cbrush_t *brush, trace_t *trace) {
  float enter = 0.0f;
  float leave = trace->fraction;
  bool endInside = true;
  // The lead face: an axial one (pass, axis) or a side; none while leadSide is null and leadAxis < 0.
  int leadAxis = -1;
  int leadPass = 0;
  const cbrushside_t *leadSide = nullptr;
  const float *start = tw->extents.start;
  const float *end = tw->extents.end;

  for (int pass = 0; pass < 2; ++pass) {
    const float *bound = pass == 0 ? brush->mins : brush->maxs;
    const float s = pass == 0 ? -1.0f : 1.0f;
    for (int i = 0; i < 3; ++i) {
      const float d1 = (start[i] - bound[i]) * s - tw->radiusOffset[i];
      const float d2 = (end[i] - bound[i]) * s - tw->radiusOffset[i];
      if (d1 > 0.0f) {
        if (d2 >= (d1 < SURFACE_CLIP_EPSILON ? d1 : SURFACE_CLIP_EPSILON)) return;
        const float e = (d1 - SURFACE_CLIP_EPSILON) * tw->extents.invDelta[i] * s;
        if (e >= leave) return;
        if (d2 > 0.0f) endInside = false;
        if (e > enter || (leadAxis < 0 && !leadSide)) {
          if (e > enter) enter = e;
          leadAxis = i;
          leadPass = pass;
          leadSide = nullptr;
        }
      } else if (d2 > 0.0f) {
        const float l = d1 * tw->extents.invDelta[i] * s;
        if (enter >= l) return;
        if (l < leave) leave = l;
        endInside = false;
      }
    }
  }

  for (unsigned int k = 0; k < brush->numSides; ++k) {
    const cbrushside_t *side = &brush->sides[k];
    const cplane_t *plane = side->plane;
    const float dist = fabsf(tw->offsetZ * plane->normal[2]) + tw->radius + plane->dist;
    const float d1 = cmv::Dot(start, plane->normal) - dist;
    const float d2 = cmv::Dot(end, plane->normal) - dist;
    if (d1 > 0.0f) {
      if (d2 >= (d1 < SURFACE_CLIP_EPSILON ? d1 : SURFACE_CLIP_EPSILON)) return;
      if (d2 > 0.0f) endInside = false;
      if (d1 - SURFACE_CLIP_EPSILON > enter * (d1 - d2)) {
        enter = (d1 - SURFACE_CLIP_EPSILON) / (d1 - d2);
        if (enter >= leave) return;
        leadSide = side;
        leadAxis = -1;
      } else if (leadAxis < 0 && !leadSide) {
        leadSide = side;
      }
    } else if (d2 > 0.0f) {
      if (d1 > leave * (d1 - d2)) {
        leave = d1 / (d1 - d2);
        if (enter >= leave) return;
      }
      endInside = false;
    }
  }

  trace->contents = brush->contents;
  if (leadSide || leadAxis >= 0) {
    int materialNum;
    trace->fraction = enter;
    if (leadSide) {
      cmv::Copy(leadSide->plane->normal, trace->normal);
      materialNum = leadSide->materialNum;
    } else {
      trace->normal[0] = trace->normal[1] = trace->normal[2] = 0.0f;
      trace->normal[leadAxis] = leadPass == 0 ? -1.0f : 1.0f;
      materialNum = brush->axialMaterialNum[leadPass][leadAxis];
    }
    trace->surfaceFlags = cm.materials[materialNum].surfaceFlags;
    trace->material = &cm.materials[materialNum];
    trace->walkable = 0;
    return;
  }
  // Inside every face at the start.
  trace->startsolid = 1;
  if (endInside) {
    trace->allsolid = 1;
    trace->fraction = 0.0f;
    trace->surfaceFlags = 0;
  }
}

// ---- Leaf-brush trees ----

// Once the trace has hit something, a brush whose box lies wholly beyond one face of the box
// around the part of the path before the hit, widened by the capsule's reach and the 0.125
// set-back, is passed by without its test. For the result's fraction f, that part ends at the
// point at f (1 + 2^-16), and the box is widened by 2^-16 of the sum of the ends' magnitudes and
// the reach, and 2^-10 more, well beyond the rounding of the brush test's distances, its entry
// fraction and the point itself: such a brush's test would find the start outside that face by
// more than 0.125 and the entry at or beyond f, and return without writing anything. Before a
// hit, or where the point would lie at or past the end, every brush is tested.
struct CM_HitReach {
  float fraction = 1.0f;  // the fraction the box was made for; 1: none
  float lo[4], hi[4];       // kept unaligned, so that no caller's frame needs realigning

  bool Beyond(const TraceWork *tw, const trace_t *trace, const cbrush_t *brush) {
    if (!(trace->fraction < 1.0f) || !cm_passBrushesBeyondHit) return false;
    if (trace->fraction != fraction && !Trim(tw, trace->fraction)) return false;
    const __m128 below = _mm_cmplt_ps(_mm_loadu_ps(brush->maxs), _mm_loadu_ps(lo));
    const __m128 above = _mm_cmpgt_ps(_mm_loadu_ps(brush->mins), _mm_loadu_ps(hi));
    return (_mm_movemask_ps(_mm_or_ps(below, above)) & 7) != 0;
  }
  bool Trim(const TraceWork *tw, float f) {
    const float g = f * (1.0f + 1.0f / 65536.0f);
    if (!(g < 1.0f)) return false;
    fraction = f;
    const __m128 start = CM_LoadVec3(tw->extents.start);
    const __m128 end = CM_LoadVec3(tw->extents.end);
    const __m128 reach = _mm_add_ps(CM_LoadVec3(tw->radiusOffset), _mm_set1_ps(SURFACE_CLIP_EPSILON));
    const __m128 signless = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 magnitude = _mm_add_ps(_mm_add_ps(_mm_and_ps(start, signless), _mm_and_ps(end, signless)), reach);
    const __m128 widen =
        _mm_add_ps(_mm_add_ps(reach, _mm_mul_ps(magnitude, _mm_set1_ps(1.0f / 65536.0f))), _mm_set1_ps(1.0f / 1024.0f));
    const __m128 point = _mm_add_ps(start, _mm_mul_ps(_mm_set1_ps(g), CM_LoadVec3(tw->delta)));
    _mm_storeu_ps(lo, _mm_sub_ps(_mm_min_ps(start, point), widen));
    _mm_storeu_ps(hi, _mm_add_ps(_mm_max_ps(start, point), widen));
    return true;
  }
};

// A brush whose box the whole path, from start to end, stays clear of by more than the capsule's
// reach on each axis (the reach its axial faces are tested with), the 0.125 set-back and a
// rounding margin is passed by without reading the brush: its test would find the path outside
// one axial face all along, or entering it only beyond where it leaves another, and write
// nothing. A brush's sides only cut into its box, so they never make its test hit where the box
// is missed. The path is a segment and the widened box is convex: they are apart when one of the
// box's three axes or one of the crosses of the path with them separates them. The margin, 2^-10
// and 2^-16 of the magnitudes of the path and the box on each axis, lies far beyond the rounding
// of both tests; each cross comparison also allows 2^-20 of its terms. A path with a coordinate
// that is no finite number passes nothing by.
constexpr float CM_CULL_MIN_LENGTH = 128.0f;

struct CM_PathCull {
  int count = 0;       // brushes of the table below this index are looked at; 0: none
  float mid[4], half[4], halfAbs[4];
  float reach[4];      // the capsule's reach, the set-back and the margin's fixed part
  float magnitude[4];  // |mid| + |half| on each axis

  explicit CM_PathCull(const TraceWork *tw) {
    // A short path, such as a player's move, meets few brushes, near it and lately read: their own
    // tests turn most away as soon as this one would.
    if (!(tw->deltaLenSq >= CM_CULL_MIN_LENGTH * CM_CULL_MIN_LENGTH)) return;
    for (int i = 0; i < 3; ++i) {
      mid[i] = tw->midpoint[i];
      half[i] = tw->halfDelta[i];
      halfAbs[i] = tw->halfDeltaAbs[i];
      magnitude[i] = fabsf(mid[i]) + halfAbs[i];
      reach[i] = tw->radiusOffset[i] + SURFACE_CLIP_EPSILON + 1.0f / 1024.0f + tw->radiusOffset[i] * (1.0f / 65536.0f);
      if (!(magnitude[i] <= CM_FLOAT_MAX) || !(reach[i] <= CM_FLOAT_MAX)) return;
    }
    mid[3] = half[3] = halfAbs[3] = reach[3] = magnitude[3] = 0.0f;
    if (cm_passBrushesOffPath && cm_brushBoxes.of == cm.brushes && cm_brushBoxes.count == static_cast<int>(cm.numBrushes))
      count = cm_brushBoxes.count;
  }

  bool Misses(const CM_BrushBox &box) const {
    const __m128 signless = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 centre = _mm_load_ps(box.centre);
    const __m128 h = _mm_load_ps(box.half);
    const __m128 e = _mm_loadu_ps(half);
    const __m128 ea = _mm_loadu_ps(halfAbs);
    const __m128 d = _mm_sub_ps(_mm_loadu_ps(mid), centre);
    const __m128 scale = _mm_add_ps(_mm_add_ps(_mm_and_ps(centre, signless), h), _mm_loadu_ps(magnitude));
    const __m128 reachOf = _mm_add_ps(_mm_add_ps(h, _mm_loadu_ps(reach)), _mm_mul_ps(scale, _mm_set1_ps(1.0f / 65536.0f)));
    // The box's axes: the path's middle farther from the box's centre than both half sizes.
    __m128 apart = _mm_cmpgt_ps(_mm_and_ps(d, signless), _mm_add_ps(reachOf, ea));
    // The crosses of the path with x, y, z, in lanes 0, 1, 2: axes (y, z), (z, x), (x, y).
    const __m128 d1 = _mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 d2 = _mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 e1 = _mm_shuffle_ps(e, e, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 e2 = _mm_shuffle_ps(e, e, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 ea1 = _mm_shuffle_ps(ea, ea, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 ea2 = _mm_shuffle_ps(ea, ea, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 r1 = _mm_shuffle_ps(reachOf, reachOf, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 r2 = _mm_shuffle_ps(reachOf, reachOf, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 p = _mm_mul_ps(d1, e2);
    const __m128 q = _mm_mul_ps(d2, e1);
    const __m128 distance = _mm_and_ps(_mm_sub_ps(p, q), signless);
    const __m128 extent = _mm_add_ps(_mm_mul_ps(r1, ea2), _mm_mul_ps(r2, ea1));
    const __m128 slack = _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_and_ps(p, signless), _mm_and_ps(q, signless)), extent),
                                    _mm_set1_ps(1.0f / 1048576.0f));
    apart = _mm_or_ps(apart, _mm_cmpgt_ps(distance, _mm_add_ps(extent, slack)));
    return (_mm_movemask_ps(apart) & 7) != 0;
  }
};

void CM_TraceThroughLeafBrushNode_r(const TraceWork *tw, const cLeafBrushNode_t *node, PathPoint p1, PathPoint p2,
                                    trace_t *trace, CM_HitReach *reach, const CM_PathCull &cull) {
  for (;;) {
    if (!(tw->contents & node->contents)) return;
    if (node->leafBrushCount > 0) {
      for (int i = 0; i < node->leafBrushCount; ++i) {
        const int index = node->data.leaf.brushes[i];
        if (index < cull.count && cull.Misses(cm_brushBoxes.boxes[index])) continue;
        const cbrush_t *brush = CM_LeafBrush(index);
        if ((tw->contents & brush->contents) && !reach->Beyond(tw, trace, brush)) CM_TraceThroughBrush(tw, brush, trace);
      }
      return;
    }
    if (node->leafBrushCount < 0) CM_TraceThroughLeafBrushNode_r(tw, node + 1, p1, p2, trace, reach, cull);
    const cLeafBrushNodeChildren_t &c = node->data.children;
    const float t1 = p1.p[node->axis] - c.dist;
    const float t2 = p2.p[node->axis] - c.dist;
    const float offset = tw->size[node->axis] + SURFACE_CLIP_EPSILON - c.range;
    const float lo = t1 < t2 ? t1 : t2;
    const float hi = t1 < t2 ? t2 : t1;
    if (lo >= offset && hi <= -offset) return;  // the path lies in the empty gap between the children
    if (lo >= offset) {
      node += c.childOffset[0];
      continue;
    }
    if (hi <= -offset) {
      node += c.childOffset[1];
      continue;
    }
    if (p1.p[3] >= trace->fraction) return;
    int nearSide;
    PathPoint nearEnd;
    const PathPoint farStart = CM_SplitPath(t1, t2, offset, p1, p2, &nearSide, &nearEnd);
    CM_TraceThroughLeafBrushNode_r(tw, node + c.childOffset[nearSide], p1, nearEnd, trace, reach, cull);
    p1 = farStart;
    node += c.childOffset[nearSide ^ 1];
  }
}

// False when the leaf's box is missed or the trace still goes on; true when it is now at fraction 0.
bool CM_TraceThroughLeafBrushNode(const TraceWork *tw, const cLeaf_t *leaf, trace_t *trace, const CM_PathCull &cull) {
  vec3_t mins, maxs;
  cmv::Sub(leaf->mins, tw->size, mins);
  for (int i = 0; i < 3; ++i) maxs[i] = leaf->maxs[i] + tw->size[i];
  if (CM_TraceBoxInline(&tw->extents, mins, maxs, trace->fraction)) return false;
  const PathPoint p1 = {{tw->extents.start[0], tw->extents.start[1], tw->extents.start[2], 0.0f}};
  const PathPoint p2 = {{tw->extents.end[0], tw->extents.end[1], tw->extents.end[2], trace->fraction}};
  CM_HitReach reach;
  CM_TraceThroughLeafBrushNode_r(tw, &cm.leafBrushNodes[leaf->leafBrushNode], p1, p2, trace, &reach, cull);
  return trace->fraction == 0.0f;
}

// The path's cull is made once a trace, by its caller.
void CM_TraceThroughLeaf(const TraceWork *tw, const cLeaf_t *leaf, trace_t *trace, const CM_PathCull &cull) {
  if (trace->fraction == 0.0f) return;
  if ((tw->contents & leaf->brushContents) && CM_TraceThroughLeafBrushNode(tw, leaf, trace, cull)) return;
  if (!(tw->contents & leaf->terrainContents)) return;
  for (int i = 0; i < leaf->collAabbCount && trace->fraction != 0.0f; ++i) {
    CM_TraceThroughAabbTree(tw, &cm.aabbTrees[leaf->firstCollAabbIndex + i], trace);
  }
}

// The BSP tree as the walk below reads it: the walk table when it was built for this clip map,
// else the map's own nodes (a clip map set up by hand), whose walk passes nothing by.
struct CM_TableNodes {
  const CM_WalkNode *nodes;
  // The trace's box half size and the box of its path's ends, three lanes each.
  __m128 size;
  __m128 pathMins;
  __m128 pathMaxs;

  CM_TableNodes(const CM_WalkNode *table, const TraceWork *tw)
      : nodes(table), size(CM_LoadVec3(tw->size)), pathMins(CM_LoadVec3(tw->pathMins)),
        pathMaxs(CM_LoadVec3(tw->pathMaxs)) {}

  // Whether every leaf below the child of the node on the side would turn the trace away unread:
  // none has brushes the mask asks for, or the path lies wholly beyond one face of the box of all
  // their leaf bounds widened by the trace box, so that each leaf's own box test would reject it.
  // Never true above a mesh (its record's box is endless and has every content bit). A leaf child
  // is tested against its rounded bounds in the node's record, whose faces lie at or beyond its
  // own. The faces are compared on the three axes at once, each lane as pathMaxs < mins - size
  // and pathMins > maxs + size.
  bool OutOfReach(const TraceWork *tw, int num, int side) const {
    const CM_WalkNode &parent = nodes[num];
    const int child = parent.children[side];
    __m128 mins, maxs;
    if (child < 0) {
      mins = LeafBound(parent.leafMins[side], -HUGE_VALF);
      maxs = LeafBound(parent.leafMaxs[side], HUGE_VALF);
    } else {
      const CM_WalkNode &r = nodes[child];
      if (!(tw->contents & r.brushContents)) return true;
      mins = CM_LoadVec3(r.mins);
      maxs = CM_LoadVec3(r.maxs);
    }
    const __m128 below = _mm_cmplt_ps(pathMaxs, _mm_sub_ps(mins, size));
    const __m128 above = _mm_cmpgt_ps(pathMins, _mm_add_ps(maxs, size));
    return (_mm_movemask_ps(_mm_or_ps(below, above)) & 7) != 0;
  }
  // A leaf bound's three whole units as floats, an endless side as endless.
  static __m128 LeafBound(const int16_t *bound, float endless) {
    const __m128 v = _mm_setr_ps(bound[0], bound[1], bound[2], 0.0f);
    const __m128 open = _mm_cmpeq_ps(v, _mm_set1_ps(CM_WALK_ENDLESS));
    return _mm_or_ps(_mm_and_ps(open, _mm_set1_ps(endless)), _mm_andnot_ps(open, v));
  }
  void Distances(const TraceWork *tw, int num, const PathPoint &p1, const PathPoint &p2, float *t1, float *t2,
                 float *offset) const {
    const CM_WalkNode &node = nodes[num];
    if (node.type < 3) {
      *t1 = p1.p[node.type] - node.dist;
      *t2 = p2.p[node.type] - node.dist;
      *offset = tw->size[node.type] + SURFACE_CLIP_EPSILON;
    } else {
      CM_NodeDistances(tw, cm.nodes[num].plane, p1, p2, t1, t2, offset);
    }
  }
  int Child(int num, int side) const { return nodes[num].children[side]; }
};

struct CM_MapNodes {
  bool OutOfReach(const TraceWork *, int, int) const { return false; }
  void Distances(const TraceWork *tw, int num, const PathPoint &p1, const PathPoint &p2, float *t1, float *t2,
                 float *offset) const {
    CM_NodeDistances(tw, cm.nodes[num].plane, p1, p2, t1, t2, offset);
  }
  int Child(int num, int side) const { return cm.nodes[num].children[side]; }
};

// The reach test of a node below is asked only where the path straddles a plane and both children
// would be walked: elsewhere it would cost more than it saves. A leaf's is asked before every step
// into it, as the record at hand holds it. The walk goes down the near side of a straddled plane
// first and keeps the far side's part of the path for when that is done, in a list of its own as
// deep as most walks go (deeper ones walk the near side in a call of their own).
constexpr int CM_WALK_PENDING = 48;

template <typename Nodes>
void CM_TraceThroughTree(const TraceWork *tw, const Nodes &nodes, int num, PathPoint p1, PathPoint p2,
                         trace_t *trace, const CM_PathCull &cull) {
  struct Pending {
    int num;
    PathPoint p1;
    PathPoint p2;
  };
  Pending pending[CM_WALK_PENDING];
  int pendingCount = 0;
  for (;;) {
    bool reached = true;  // false when this part of the path ends above a leaf
    while (num >= 0) {
      float t1, t2, offset;
      nodes.Distances(tw, num, p1, p2, &t1, &t2, &offset);
      int side = -1;
      if (t1 >= offset && t2 >= offset) {
        side = 0;
      } else if (t1 <= -offset && t2 <= -offset) {
        side = 1;
      }
      if (side >= 0) {
        const int child = nodes.Child(num, side);
        if (child < 0 && nodes.OutOfReach(tw, num, side)) {
          reached = false;
          break;
        }
        num = child;
        continue;
      }
      if (p1.p[3] >= trace->fraction) {
        reached = false;
        break;
      }
      int nearSide;
      PathPoint nearEnd;
      const PathPoint farStart = CM_SplitPath(t1, t2, offset, p1, p2, &nearSide, &nearEnd);
      const int nearChild = nodes.Child(num, nearSide);
      const bool nearInReach = !nodes.OutOfReach(tw, num, nearSide);
      const bool farInReach = !nodes.OutOfReach(tw, num, nearSide ^ 1);
      const int farChild = nodes.Child(num, nearSide ^ 1);
      if (!farInReach) {
        if (!nearInReach) {
          reached = false;
          break;
        }
        num = nearChild;
        p2 = nearEnd;
        continue;
      }
      if (!nearInReach) {
        num = farChild;
        p1 = farStart;
        continue;
      }
      if (pendingCount == CM_WALK_PENDING) {
        CM_TraceThroughTree(tw, nodes, nearChild, p1, nearEnd, trace, cull);
        num = farChild;
        p1 = farStart;
        continue;
      }
      pending[pendingCount++] = {farChild, farStart, p2};
      num = nearChild;
      p2 = nearEnd;
    }
    if (reached) CM_TraceThroughLeaf(tw, &cm.leafs[-1 - num], trace, cull);
    if (!pendingCount) return;
    const Pending &next = pending[--pendingCount];
    num = next.num;
    p1 = next.p1;
    p2 = next.p2;
  }
}

void CM_TraceThroughWorld(const TraceWork *tw, PathPoint p1, PathPoint p2, trace_t *trace) {
  if (cm_walkNodes.of == cm.nodes && cm_walkNodes.count == cm.numNodes) {
    CM_TraceThroughTree(tw, CM_TableNodes(cm_walkNodes.nodes, tw), 0, p1, p2, trace, CM_PathCull(tw));
  } else {
    CM_TraceThroughTree(tw, CM_MapNodes{}, 0, p1, p2, trace, CM_PathCull(tw));
  }
}

// ---- The temporary box as a second capsule ----

void CM_SetBoxHit(const TraceWork *tw, trace_t *trace, float fraction, const float *normal) {
  trace->fraction = fraction;
  cmv::Copy(normal, trace->normal);
  trace->contents = CM_WorkBoxBrush(tw)->contents;
  trace->surfaceFlags = 0;
  trace->walkable = 0;
}

// 0 when it recorded a hit, 1 when not.
int CM_TraceSphereThroughSphere(const TraceWork *tw, const float *vStart, const float *vEnd, const float *centre,
                                float radius, trace_t *trace) {
  vec3_t v, n;
  cmv::Sub(vStart, centre, v);
  const float r = radius + tw->radius;
  const float k = cmv::Dot(v, v) - r * r;
  CM_Normalized(v, n);
  if (k <= 0.0f) {
    CM_SetBoxHit(tw, trace, 0.0f, n);
    trace->startsolid = 1;
    vec3_t e;
    cmv::Sub(vEnd, centre, e);
    if (cmv::Dot(e, e) <= r * r) trace->allsolid = 1;
    return 0;
  }
  const float b = cmv::Dot(v, tw->delta);
  if (b >= 0.0f) return 1;
  const float disc = b * b - k * tw->deltaLenSq;
  if (disc < 0.0f) return 1;
  const float t = (-b - sqrtf(disc)) / tw->deltaLenSq + sqrtf(cmv::Dot(v, v)) * SURFACE_CLIP_EPSILON / b;
  if (t >= trace->fraction) return 1;
  CM_SetBoxHit(tw, trace, t > 0.0f ? t : 0.0f, n);
  return 0;
}

void CM_TraceCapsuleThroughCapsule(const TraceWork *tw, trace_t *trace) {
  const cmodel_t *box = CM_WorkBoxModel(tw);
  if (!(tw->contents & CM_WorkBoxBrush(tw)->contents)) return;
  for (int i = 0; i < 3; ++i) {
    if (tw->bounds[0][i] > box->maxs[i] + 1.0f || tw->bounds[1][i] < box->mins[i] - 1.0f) return;
  }
  const BoxCapsule c = CM_BoxCapsule(box);
  const float *start = tw->extents.start;
  const float *end = tw->extents.end;
  vec3_t startTop, startBottom, endTop, endBottom;
  cmv::Copy(start, startTop);
  cmv::Copy(start, startBottom);
  cmv::Copy(end, endTop);
  cmv::Copy(end, endBottom);
  startTop[2] += tw->offsetZ;
  startBottom[2] -= tw->offsetZ;
  endTop[2] += tw->offsetZ;
  endBottom[2] -= tw->offsetZ;

  if (startBottom[2] > c.top[2]) {
    if (!CM_TraceSphereThroughSphere(tw, startBottom, endBottom, c.top, c.radius, trace) || tw->delta[2] >= 0.0f) return;
  }
  if (c.bottom[2] > startTop[2]) {
    if (!CM_TraceSphereThroughSphere(tw, startTop, endTop, c.bottom, c.radius, trace) || tw->delta[2] <= 0.0f) return;
  }

  // The cylinders' sides.
  const vec3_t v = {start[0] - c.centre[0], start[1] - c.centre[1], start[2] - c.centre[2]};
  const vec3_t vh = {v[0], v[1], 0.0f};
  vec3_t n;
  CM_Normalized(vh, n);
  const float r = c.radius + tw->radius;
  const float h = tw->offsetZ + c.offsetZ;
  const float k = v[0] * v[0] + v[1] * v[1] - r * r;
  if (k <= 0.0f) {
    if (fabsf(v[2]) <= h) {
      CM_SetBoxHit(tw, trace, 0.0f, n);
      trace->startsolid = 1;
      if (fabsf(end[2] - c.centre[2]) <= h) trace->allsolid = 1;
      return;
    }
  } else {
    const float b = v[0] * tw->delta[0] + v[1] * tw->delta[1];
    const float a = tw->delta[0] * tw->delta[0] + tw->delta[1] * tw->delta[1];
    if (b < 0.0f) {
      const float disc = b * b - k * a;
      if (disc >= 0.0f) {
        const float epsilon = sqrtf(cmv::Dot(vh, vh)) * SURFACE_CLIP_EPSILON / b;
        const float t = (-b - sqrtf(disc)) / a + epsilon;
        if (t < trace->fraction && fabsf((t - epsilon) * tw->delta[2] + start[2] - c.centre[2]) <= h) {
          CM_SetBoxHit(tw, trace, t > 0.0f ? t : 0.0f, n);
          return;
        }
      }
    }
  }

  // The end spheres.
  if (endBottom[2] > c.top[2]) {
    if (!(c.top[2] < startBottom[2])) CM_TraceSphereThroughSphere(tw, startBottom, endBottom, c.top, c.radius, trace);
  } else if (!(c.bottom[2] <= endTop[2] || startTop[2] < c.bottom[2])) {
    CM_TraceSphereThroughSphere(tw, startTop, endTop, c.bottom, c.radius, trace);
  }
}

// ---- Position tests ----

void CM_SetStartSolid(trace_t *trace) {
  trace->startsolid = 1;
  trace->allsolid = 1;
  trace->fraction = 0.0f;
  trace->surfaceFlags = 0;
}

// Whether the standing capsule overlaps the brush; marks the result solid when it does.
bool CM_TestInBrush(const TraceWork *tw, const cbrush_t *brush, trace_t *trace) {
  for (int j = 0; j < 3; ++j) {
    if (!(tw->bounds[0][j] < brush->maxs[j] && tw->bounds[1][j] > brush->mins[j])) return false;
  }
  for (unsigned int s = 0; s < brush->numSides; ++s) {
    const cplane_t *plane = brush->sides[s].plane;
    const float dist = fabsf(tw->offsetZ * plane->normal[2]) + tw->radius + plane->dist;
    if (cmv::Dot(tw->extents.start, plane->normal) - dist > 0.0f) return false;
  }
  CM_SetStartSolid(trace);
  trace->contents = brush->contents;
  return true;
}

void CM_TestInLeafBrushNode_r(const TraceWork *tw, const cLeafBrushNode_t *node, trace_t *trace) {
  for (;;) {
    if (!(tw->contents & node->contents)) return;
    if (node->leafBrushCount > 0) {
      for (int i = 0; i < node->leafBrushCount; ++i) {
        const cbrush_t *brush = CM_LeafBrush(node->data.leaf.brushes[i]);
        if ((tw->contents & brush->contents) && CM_TestInBrush(tw, brush, trace)) return;
      }
      return;
    }
    if (node->leafBrushCount < 0) {
      CM_TestInLeafBrushNode_r(tw, node + 1, trace);
      if (trace->allsolid) return;
    }
    const cLeafBrushNodeChildren_t &c = node->data.children;
    if (c.dist < tw->bounds[0][node->axis]) {
      node += c.childOffset[0];
    } else if (c.dist <= tw->bounds[1][node->axis]) {
      CM_TestInLeafBrushNode_r(tw, node + c.childOffset[0], trace);
      if (trace->allsolid) return;
      node += c.childOffset[1];
    } else {
      node += c.childOffset[1];
    }
  }
}

void CM_TestInLeaf(const TraceWork *tw, const cLeaf_t *leaf, trace_t *trace) {
  if (tw->contents & leaf->brushContents) {
    bool overlaps = true;
    for (int i = 0; i < 3 && overlaps; ++i) {
      overlaps = leaf->mins[i] < tw->bounds[1][i] && leaf->maxs[i] > tw->bounds[0][i];
    }
    if (overlaps) {
      CM_TestInLeafBrushNode_r(tw, &cm.leafBrushNodes[leaf->leafBrushNode], trace);
      if (trace->allsolid) return;
    }
  }
  if (tw->contents & leaf->terrainContents) CM_MeshTestInLeaf(tw, leaf, trace);
}

void CM_PositionTestCapsuleInCapsule(const TraceWork *tw, trace_t *trace) {
  if (!(tw->contents & CM_WorkBoxBrush(tw)->contents)) return;
  const BoxCapsule c = CM_BoxCapsule(CM_WorkBoxModel(tw));
  const float *start = tw->extents.start;
  const float startTop = start[2] + tw->offsetZ;
  const float startBottom = start[2] - tw->offsetZ;
  const float r = tw->radius + c.radius;
  const float r2 = r * r;
  const float dx = start[0] - c.centre[0];
  const float dy = start[1] - c.centre[1];
  const float dxy2 = dx * dx + dy * dy;
  auto sq = [](float x) { return x * x; };
  const bool solid = dxy2 + sq(c.top[2] - startTop) < r2 || dxy2 + sq(c.top[2] - startBottom) < r2 ||
                     dxy2 + sq(c.bottom[2] - startTop) < r2 || dxy2 + sq(c.bottom[2] - startBottom) < r2 ||
                     (fabsf(start[2] - c.centre[2]) <= c.offsetZ + tw->offsetZ && dxy2 < r2);
  if (solid) CM_SetStartSolid(trace);
}

void CM_PositionTest(const TraceWork *tw, int model, const cmodel_t *cmod, trace_t *trace) {
  if (model == CLIPHANDLE_TEMP_BOX) {
    CM_PositionTestCapsuleInCapsule(tw, trace);
    return;
  }
  if (trace->allsolid) return;
  if (model != 0) {
    CM_TestInLeaf(tw, &cmod->leaf, trace);
    return;
  }
  if (!cm.numNodes) return;
  uint16_t leafs[CM_MAX_POSITION_LEAFS];
  leafList_t ll;
  for (int i = 0; i < 3; ++i) {
    ll.bounds[0][i] = tw->extents.start[i] - tw->size[i] - 1.0f;
    ll.bounds[1][i] = tw->extents.start[i] + tw->size[i] + 1.0f;
  }
  ll.count = 0;
  ll.maxcount = CM_MAX_POSITION_LEAFS;
  ll.overflowed = 0;
  ll.list = leafs;
  ll.lastLeaf = 0;
  CM_BoxLeafnums_r(&ll, 0);
  for (int i = 0; i < ll.count && !trace->allsolid; ++i) CM_TestInLeaf(tw, &cm.leafs[leafs[i]], trace);
}

// The last step of every trace: a hit that set no walkable flag of its own is walkable ground when
// its normal rises enough; a solid start keeps what it has.
void CM_SetWalkable(trace_t *results) {
  if (!results->startsolid && !results->walkable) results->walkable = results->normal[2] >= MIN_WALK_NORMAL;
}

}  // namespace

cbrush_t *CM_WorkBoxBrush(const TraceWork *tw) { return static_cast<cbrush_t *>(tw->threadInfo.boxBrush); }
cmodel_t *CM_WorkBoxModel(const TraceWork *tw) { return static_cast<cmodel_t *>(tw->threadInfo.boxModel); }

BoxCapsule CM_BoxCapsule(const cmodel_t *box) {
  BoxCapsule c;
  vec3_t half;
  for (int i = 0; i < 3; ++i) {
    c.centre[i] = (box->mins[i] + box->maxs[i]) * 0.5f;
    half[i] = box->maxs[i] - c.centre[i];
  }
  c.radius = half[2] < half[0] ? half[2] : half[0];
  c.offsetZ = half[2] - c.radius;
  cmv::Copy(c.centre, c.top);
  cmv::Copy(c.centre, c.bottom);
  c.top[2] += c.offsetZ;
  c.bottom[2] -= c.offsetZ;
  return c;
}

namespace {

// The capsule of the work record's half size (its radius and the half length of its axis) and the
// volume it sweeps along the centred path.
[[gnu::always_inline]] inline void CM_SetWorkCapsule(TraceWork *tw) {
  tw->radius = tw->size[2] < tw->size[0] ? tw->size[2] : tw->size[0];
  tw->offsetZ = tw->size[2] - tw->radius;
  for (int i = 0; i < 3; ++i) {
    const float reach = i == 2 ? tw->offsetZ + tw->radius : tw->radius;
    const bool forward = tw->extents.start[i] < tw->extents.end[i];
    tw->bounds[0][i] = (forward ? tw->extents.start[i] : tw->extents.end[i]) - reach;
    tw->bounds[1][i] = (forward ? tw->extents.end[i] : tw->extents.start[i]) + reach;
  }
}

// A copy of the thread's trace record after its check counter moved on.
[[gnu::always_inline]] inline void CM_TakeWorkThreadInfo(TraceWork *tw, TraceThreadInfo *info) {
  ++info->checkcount;
  tw->threadInfo = *info;
}
[[gnu::always_inline]] inline void CM_TakeWorkThreadInfo(TraceWork *tw) { CM_TakeWorkThreadInfo(tw, CM_GetThreadInfo()); }

}  // namespace

// The work record of a trace: the centred path, the capsule, the swept bounds and a copy of the
// thread's trace record after its check counter moved on. A moving trace also gets isPoint and
// the capsule's reach per axis.
void CM_SetupTraceWork(TraceWork *tw, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                       int brushmask) {
  // Every field is written below (a clearing of the whole record first costs a quarter of the
  // set-up of a short trace).
  for (int i = 0; i < 3; ++i) {
    const float offset = (mins[i] + maxs[i]) * 0.5f;
    tw->size[i] = maxs[i] - offset;
    tw->extents.start[i] = start[i] + offset;
    tw->extents.end[i] = end[i] + offset;
    tw->midpoint[i] = (tw->extents.start[i] + tw->extents.end[i]) * 0.5f;
    tw->delta[i] = tw->extents.end[i] - tw->extents.start[i];
    tw->halfDelta[i] = tw->delta[i] * 0.5f;
    tw->halfDeltaAbs[i] = fabsf(tw->halfDelta[i]);
    tw->pathMins[i] = tw->extents.start[i] < tw->extents.end[i] ? tw->extents.start[i] : tw->extents.end[i];
    tw->pathMaxs[i] = tw->extents.start[i] < tw->extents.end[i] ? tw->extents.end[i] : tw->extents.start[i];
  }
  CM_CalcTraceExtents(&tw->extents);
  tw->deltaLenSq = cmv::Dot(tw->delta, tw->delta);
  tw->deltaLen = sqrtf(tw->deltaLenSq);
  CM_SetWorkCapsule(tw);
  tw->boundingRadius = sqrtf(cmv::Dot(tw->size, tw->size));
  // The cross-product axes of the mesh cull gain little when the swept bounds fit the path closely.
  tw->axialCullOnly = 16.0f * tw->size[0] * tw->size[1] * tw->size[2] * tw->deltaLen >
                     (tw->bounds[1][2] - tw->bounds[0][2]) * (tw->bounds[1][0] - tw->bounds[0][0]) *
                         (tw->bounds[1][1] - tw->bounds[0][1]);
  tw->contents = brushmask;
  CM_TakeWorkThreadInfo(tw);

  if (start[0] != end[0] || start[1] != end[1] || start[2] != end[2]) {
    tw->isPoint = tw->size[0] + tw->size[1] + tw->size[2] == 0.0f;
    tw->radiusOffset[0] = tw->radius;
    tw->radiusOffset[1] = tw->radius;
    tw->radiusOffset[2] = tw->radius + tw->offsetZ;
  } else {
    tw->isPoint = 0;
    tw->radiusOffset[0] = tw->radiusOffset[1] = tw->radiusOffset[2] = 0.0f;
  }
}

void CM_Trace(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs, int model,
              int brushmask) {
  TraceWork tw;
  CM_SetupTraceWork(&tw, start, end, mins, maxs, brushmask);
  // The clip model is looked up only by the traces that read it (the world and the temporary box
  // have their own paths); the work record holds the thread's box model that a handle out of range
  // names, so there is no second thread look-up.
  const auto clipModel = [&tw, model]() -> const cmodel_t * {
    return static_cast<unsigned int>(model) < cm.numSubModels ? &cm.cmodels[model] : CM_WorkBoxModel(&tw);
  };
  if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2]) {
    CM_PositionTest(&tw, model, model != 0 && model != CLIPHANDLE_TEMP_BOX ? clipModel() : nullptr, results);
  } else {
    if (model == 0) {
      if (cm.numNodes) {
        const PathPoint p1 = {{tw.extents.start[0], tw.extents.start[1], tw.extents.start[2], 0.0f}};
        const PathPoint p2 = {{tw.extents.end[0], tw.extents.end[1], tw.extents.end[2], results->fraction}};
        CM_TraceThroughWorld(&tw, p1, p2, results);
      }
    } else if (model == CLIPHANDLE_TEMP_BOX) {
      CM_TraceCapsuleThroughCapsule(&tw, results);
    } else {
      CM_TraceThroughLeaf(&tw, &clipModel()->leaf, results, CM_PathCull(&tw));
    }
  }
  CM_SetWalkable(results);
}

namespace {

// What lies below a node's child (a node or -1 - leaf) merged into *into. States: 0 not reached,
// 1 being built, 2 built. A child out of range, a cycle or a chain deeper than the walk should meet
// makes the node one the walk always enters, as a mesh below does.
constexpr int CM_MAX_REACH_DEPTH = 256;
constexpr float CM_ENDLESS = HUGE_VALF;

void CM_SetEndless(CM_WalkNode *into) {
  for (int i = 0; i < 3; ++i) {
    into->mins[i] = -CM_ENDLESS;
    into->maxs[i] = CM_ENDLESS;
  }
  into->brushContents = -1;
}

void CM_MergeReach(const CM_WalkNode &from, CM_WalkNode *into) {
  for (int i = 0; i < 3; ++i) {
    if (from.mins[i] < into->mins[i]) into->mins[i] = from.mins[i];
    if (from.maxs[i] > into->maxs[i]) into->maxs[i] = from.maxs[i];
  }
  into->brushContents |= from.brushContents;
}

void CM_BuildWalkNode_r(int num, uint8_t *state, int depth);

// A leaf's bound on one axis in whole units, rounded outwards (down for a minimum); beyond the
// range, or no number, it is endless.
int16_t CM_WalkLeafBound(float bound, bool isMin) {
  const float whole = isMin ? floorf(bound) : ceilf(bound);
  if (!(whole >= -32767.0f && whole <= 32767.0f)) return CM_WALK_ENDLESS;
  return static_cast<int16_t>(whole);
}

// The bounds of the leaf child on the side, as the walk tests them before stepping into it.
void CM_SetWalkLeafBounds(int child, int side, CM_WalkNode *into) {
  const int leafNum = -1 - child;
  const cLeaf_t *leaf = leafNum < cm.numLeafs ? &cm.leafs[leafNum] : nullptr;
  for (int i = 0; i < 3; ++i) {
    if (!leaf || (leaf->collAabbCount > 0 && leaf->terrainContents != 0)) {
      into->leafMins[side][i] = into->leafMaxs[side][i] = CM_WALK_ENDLESS;
    } else if (!leaf->brushContents) {
      into->leafMins[side][i] = 32767;  // nothing to reach: an empty box
      into->leafMaxs[side][i] = -32767;
    } else {
      into->leafMins[side][i] = CM_WalkLeafBound(leaf->mins[i], true);
      into->leafMaxs[side][i] = CM_WalkLeafBound(leaf->maxs[i], false);
    }
  }
}

void CM_AddChildReach(int child, CM_WalkNode *into, uint8_t *state, int depth) {
  if (child < 0) {
    const int leafNum = -1 - child;
    if (leafNum >= cm.numLeafs) {
      CM_SetEndless(into);
      return;
    }
    const cLeaf_t &leaf = cm.leafs[leafNum];
    if (leaf.collAabbCount > 0 && leaf.terrainContents != 0) {
      CM_SetEndless(into);
    } else if (leaf.brushContents) {
      CM_WalkNode r{};
      cmv::Copy(leaf.mins, r.mins);
      cmv::Copy(leaf.maxs, r.maxs);
      r.brushContents = leaf.brushContents;
      CM_MergeReach(r, into);
    }
    return;
  }
  if (child >= cm.numNodes || state[child] == 1 || depth >= CM_MAX_REACH_DEPTH) {
    CM_SetEndless(into);
    return;
  }
  CM_BuildWalkNode_r(child, state, depth + 1);
  CM_MergeReach(cm_walkNodes.nodes[child], into);
}

void CM_BuildWalkNode_r(int num, uint8_t *state, int depth) {
  if (state[num] == 2) return;
  state[num] = 1;
  const cNode_t &node = cm.nodes[num];
  CM_WalkNode r{};
  r.dist = node.plane->dist;
  r.type = node.plane->type;
  r.children[0] = node.children[0];
  r.children[1] = node.children[1];
  for (int i = 0; i < 3; ++i) {
    r.mins[i] = CM_FLOAT_MAX;
    r.maxs[i] = -CM_FLOAT_MAX;
  }
  for (int side = 0; side < 2; ++side) {
    CM_AddChildReach(node.children[side], &r, state, depth);
    if (node.children[side] < 0) CM_SetWalkLeafBounds(node.children[side], side, &r);
  }
  cm_walkNodes.nodes[num] = r;
  state[num] = 2;
}

// An array of count records on the hunk, starting on the record type's alignment (the hunk gives
// less): one record more is taken for the start to move into.
template <typename Record>
Record *CM_HunkAlignedArray(uint32_t count, const char *name) {
  constexpr uint32_t align = alignof(Record);
  auto *block = static_cast<uint8_t *>(CM_Hunk_AllocArray(count + 1, sizeof(Record), name));
  return reinterpret_cast<Record *>(block + (align - reinterpret_cast<uintptr_t>(block) % align) % align);
}

}  // namespace

void CM_BuildWalkNodes() {
  cm_walkNodes = {};
  if (cm.numNodes <= 0) return;
  const uint32_t count = static_cast<uint32_t>(cm.numNodes);
  // One record a cache line: the walk meets a node's every field at once.
  cm_walkNodes.nodes = CM_HunkAlignedArray<CM_WalkNode>(count, "CM_BuildWalkNodes");
  std::vector<uint8_t> state(count, 0);
  for (int i = 0; i < cm.numNodes; ++i) CM_BuildWalkNode_r(i, state.data(), 0);
  cm_walkNodes.of = cm.nodes;
  cm_walkNodes.count = cm.numNodes;
}

void CM_BuildBrushBoxes() {
  cm_brushBoxes = {};
  if (cm.numBrushes <= 0) return;
  const uint32_t count = static_cast<uint32_t>(cm.numBrushes);
  CM_BrushBox *boxes = CM_HunkAlignedArray<CM_BrushBox>(count, "CM_BuildBrushBoxes");
  for (uint32_t i = 0; i < count; ++i) {
    const cbrush_t &brush = cm.brushes[i];
    CM_BrushBox &box = boxes[i];
    for (int k = 0; k < 3; ++k) {
      // A box of no number, or of endless size, is never passed by: its lanes compare false.
      box.centre[k] = (brush.mins[k] + brush.maxs[k]) * 0.5f;
      box.half[k] = (brush.maxs[k] - brush.mins[k]) * 0.5f;
    }
    box.centre[3] = box.half[3] = 0.0f;
  }
  cm_brushBoxes.boxes = boxes;
  cm_brushBoxes.of = cm.brushes;
  cm_brushBoxes.count = cm.numBrushes;
}

void CM_TraceAllBrushes(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                        int brushmask) {
  TraceWork tw;
  CM_SetupTraceWork(&tw, start, end, mins, maxs, brushmask);
  const bool still = start[0] == end[0] && start[1] == end[1] && start[2] == end[2];
  for (int i = 0; i < cm.numBrushes; ++i) {
    const cbrush_t *brush = &cm.brushes[i];
    if (!(brushmask & brush->contents)) continue;
    if (!still) {
      CM_TraceThroughBrush(&tw, brush, results);
    } else if (CM_TestInBrush(&tw, brush, results)) {
      break;
    }
  }
  CM_SetWalkable(results);
}

void CM_BoxTrace(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                 int model, int brushmask) {
  memset(results, 0, sizeof(*results));
  results->fraction = 1.0f;
  CM_Trace(results, start, end, mins, maxs, model, brushmask);
}

void CM_TransformedBoxTraceRotated(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins,
                                   const vec3_t maxs, int model, int brushmask, const vec3_t origin,
                                   const vec3_t axis[3]) {
  vec3_t offset, halfSize, localStart, localEnd, startRel, endRel;
  for (int i = 0; i < 3; ++i) {
    offset[i] = (mins[i] + maxs[i]) * 0.5f;
    halfSize[i] = maxs[i] - offset[i];
    startRel[i] = start[i] + offset[i] - origin[i];
    endRel[i] = end[i] + offset[i] - origin[i];
  }
  for (int i = 0; i < 3; ++i) {
    localStart[i] = cmv::Dot(startRel, axis[i]);
    localEnd[i] = cmv::Dot(endRel, axis[i]);
  }
  const vec3_t negHalf = {-halfSize[0], -halfSize[1], -halfSize[2]};
  const float oldFraction = results->fraction;
  CM_Trace(results, localStart, localEnd, negHalf, halfSize, model, brushmask);
  if (results->fraction < oldFraction) {
    const vec3_t n = {results->normal[0], results->normal[1], results->normal[2]};
    for (int i = 0; i < 3; ++i) results->normal[i] = n[0] * axis[0][i] + n[1] * axis[1][i] + n[2] * axis[2][i];
  }
}

void CM_TransformedBoxTrace(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins,
                            const vec3_t maxs, int model, int brushmask, const vec3_t origin, const vec3_t angles) {
  if (angles[0] == 0.0f && angles[1] == 0.0f && angles[2] == 0.0f) {
    vec3_t offset, localStart, localEnd, localMins, localMaxs;
    for (int i = 0; i < 3; ++i) {
      offset[i] = (mins[i] + maxs[i]) * 0.5f;
      localStart[i] = start[i] + offset[i] - origin[i];
      localEnd[i] = end[i] + offset[i] - origin[i];
      localMins[i] = mins[i] - offset[i];
      localMaxs[i] = maxs[i] - offset[i];
    }
    CM_Trace(results, localStart, localEnd, localMins, localMaxs, model, brushmask);
    return;
  }
  vec3_t axis[3];
  AnglesToAxis(angles, axis);
  CM_TransformedBoxTraceRotated(results, start, end, mins, maxs, model, brushmask, origin, axis);
}

namespace {

[[gnu::always_inline]] inline void CM_TraceThroughTempBoxInline(trace_t *results, const vec3_t start, const vec3_t end,
                                                                const vec3_t mins, const vec3_t maxs, int brushmask,
                                                                const vec3_t origin, TraceThreadInfo *info) {
  // The local path and box of the unrotated case above, then of the work record only what the
  // capsule tests read, each computed as CM_SetupTraceWork computes it: the three axes at once in
  // the low lanes, the same operations lane by lane. Rows are stored as four floats in field
  // order, the fourth lane landing on the next field (invDelta, deltaLen, bounds) before that is
  // written or where the capsule tests never read.
  const __m128 halfScale = _mm_set1_ps(0.5f);
  const __m128 vmins = CM_LoadVec3(mins);
  const __m128 vmaxs = CM_LoadVec3(maxs);
  const __m128 vorigin = CM_LoadVec3(origin);
  const __m128 offset = _mm_mul_ps(_mm_add_ps(vmins, vmaxs), halfScale);
  const __m128 localStart = _mm_sub_ps(_mm_add_ps(CM_LoadVec3(start), offset), vorigin);
  const __m128 localEnd = _mm_sub_ps(_mm_add_ps(CM_LoadVec3(end), offset), vorigin);
  const __m128 localMins = _mm_sub_ps(vmins, offset);
  const __m128 localMaxs = _mm_sub_ps(vmaxs, offset);
  const __m128 localOffset = _mm_mul_ps(_mm_add_ps(localMins, localMaxs), halfScale);
  const __m128 centredStart = _mm_add_ps(localStart, localOffset);
  const __m128 delta = _mm_sub_ps(_mm_add_ps(localEnd, localOffset), centredStart);
  TraceWork tw;
  _mm_storeu_ps(tw.extents.start, centredStart);
  _mm_storeu_ps(tw.extents.end, _mm_add_ps(localEnd, localOffset));
  _mm_storeu_ps(tw.delta, delta);
  _mm_storeu_ps(tw.size, _mm_sub_ps(localMaxs, localOffset));
  const __m128 squares = _mm_mul_ps(delta, delta);
  tw.deltaLenSq = _mm_cvtss_f32(_mm_add_ss(_mm_add_ss(squares, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(1, 1, 1, 1))),
                                           _mm_movehl_ps(squares, squares)));
  // CM_SetWorkCapsule with the bounds on the three axes at once: min(s, e) is s < e ? s : e and
  // max(e, s) is s < e ? e : s, the branches of the plain form; three lanes of each are stored.
  tw.radius = tw.size[2] < tw.size[0] ? tw.size[2] : tw.size[0];
  tw.offsetZ = tw.size[2] - tw.radius;
  const __m128 reach = _mm_setr_ps(tw.radius, tw.radius, tw.offsetZ + tw.radius, 0.0f);
  const __m128 low = _mm_sub_ps(_mm_min_ps(centredStart, _mm_add_ps(localEnd, localOffset)), reach);
  const __m128 high = _mm_add_ps(_mm_max_ps(_mm_add_ps(localEnd, localOffset), centredStart), reach);
  _mm_storel_pi(reinterpret_cast<__m64 *>(tw.bounds[0]), low);
  _mm_store_ss(&tw.bounds[0][2], _mm_movehl_ps(low, low));
  _mm_storel_pi(reinterpret_cast<__m64 *>(tw.bounds[1]), high);
  _mm_store_ss(&tw.bounds[1][2], _mm_movehl_ps(high, high));
  tw.contents = brushmask;
  CM_TakeWorkThreadInfo(&tw, info);
  if ((_mm_movemask_ps(_mm_cmpeq_ps(localStart, localEnd)) & 7) == 7) {
    CM_PositionTestCapsuleInCapsule(&tw, results);
  } else {
    CM_TraceCapsuleThroughCapsule(&tw, results);
  }
  CM_SetWalkable(results);
}

}  // namespace

void CM_TransformedTraceThroughTempBox(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins,
                                       const vec3_t maxs, int brushmask, const vec3_t origin) {
  CM_TraceThroughTempBoxInline(results, start, end, mins, maxs, brushmask, origin, CM_GetThreadInfo());
}

void CM_TransformedTraceThroughTempBoxOf(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins,
                                         const vec3_t maxs, int brushmask, const vec3_t origin, const vec3_t boxMins,
                                         const vec3_t boxMaxs) {
  TraceThreadInfo *info = CM_GetThreadInfo();
  CM_SetTempBox(info, boxMins, boxMaxs);
  CM_TraceThroughTempBoxInline(results, start, end, mins, maxs, brushmask, origin, info);
}
static_assert(offsetof(TraceWork, extents) == 0 && offsetof(TraceExtents, end) == 12 &&
                  offsetof(TraceExtents, invDelta) == 24 && offsetof(TraceWork, delta) == 36 &&
                  offsetof(TraceWork, deltaLen) == 48 && offsetof(TraceWork, bounds) == offsetof(TraceWork, size) + 12,
              "the rows of the work record lie as the temporary-box trace stores them");

void CM_TransformedBoxTraceExternal(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins,
                                    const vec3_t maxs, int model, int brushmask, const vec3_t origin,
                                    const vec3_t angles) {
  memset(results, 0, sizeof(*results));
  results->fraction = 1.0f;
  CM_TransformedBoxTrace(results, start, end, mins, maxs, model, brushmask, origin, angles);
}
