// Sight traces: whether anything blocks a box swept from start to end, answered by the first blocker
// met, with a number naming it that the caller hands back next time so that the same brush is tested
// first. They share the box trace's work record and walks but neither look for the nearest hit nor
// stop short of surfaces. Runs on the calling thread (main or database).
#include <cmath>

#include "collision/cm_local.h"
#include "core/ar_math.h"

namespace {

// Cuts the path down to the part between enter and leave that lies inside the widened brush. If
// something is left the result is the brush's index plus one, so 0 can mean clear. A start inside
// the brush blocks as well.
int CM_SightTraceThroughBrush(const TraceWork *tw, const cbrush_t *brush) {
  float enter = 0.0f;
  float leave = 1.0f;
  const float *start = tw->extents.start;
  const float *end = tw->extents.end;
  for (int pass = 0; pass < 2; ++pass) {
    const float *bound = pass == 0 ? brush->mins : brush->maxs;
    const float s = pass == 0 ? -1.0f : 1.0f;
    for (int i = 0; i < 3; ++i) {
      // Positive distances are outside the face. For a min face at 10, radiusOffset 2, start 0 and
      // end 16, d1 = 8 and d2 = -8, so the path enters at 0.5.
      const float d1 = (start[i] - bound[i]) * s - tw->radiusOffset[i];
      const float d2 = (end[i] - bound[i]) * s - tw->radiusOffset[i];
      if (d1 > 0.0f) {
        if (d2 > 0.0f) return 0;
        const float e = d1 * tw->extents.invDelta[i] * s;
        if (leave <= e) return 0;
        if (e > enter) enter = e;
      } else if (d2 > 0.0f) {
        const float l = d1 * tw->extents.invDelta[i] * s;
        if (enter >= l) return 0;
        if (l < leave) leave = l;
      }
    }
  }
  for (unsigned int k = 0; k < brush->numSides; ++k) {
    const cplane_t *plane = brush->sides[k].plane;
    // The plane is pushed out by the capsule's reach along its normal: offsetZ 20, normal z 0.6
    // and radius 15 add 12 + 15 = 27.
    const float dist = fabsf(tw->offsetZ * plane->normal[2]) + tw->radius + plane->dist;
    const float d1 = cmv::Dot(start, plane->normal) - dist;
    const float d2 = cmv::Dot(end, plane->normal) - dist;
    if (d1 > 0.0f) {
      if (d2 > 0.0f) return 0;
      // Asks whether d1 / (d1 - d2) is later than enter, without dividing. In the leaving branch
      // below d1 - d2 is negative, so the same comparison there means earlier than leave.
      if (d1 > enter * (d1 - d2)) {
        const float f = d1 / (d1 - d2);
        if (leave <= f) return 0;
        enter = f;
      }
    } else if (d2 > 0.0f && d1 > leave * (d1 - d2)) {
      const float f = d1 / (d1 - d2);
      if (enter >= f) return 0;
      leave = f;
    }
  }
  return static_cast<int>(brush - cm.brushes) + 1;
}

int CM_SightTraceThroughLeafBrushNode_r(const TraceWork *tw, const cLeafBrushNode_t *node, PathPoint p1,
                                        PathPoint p2) {
  for (;;) {
    if (!(tw->contents & node->contents)) return 0;
    if (node->leafBrushCount > 0) {
      for (int i = 0; i < node->leafBrushCount; ++i) {
        const cbrush_t *brush = CM_LeafBrush(node->data.leaf.brushes[i]);
        if (!(tw->contents & brush->contents)) continue;
        if (const int hit = CM_SightTraceThroughBrush(tw, brush)) return hit;
      }
      return 0;
    }
    // A negative count marks a split node that also has brushes under the node right after it.
    // Those are tested with the undivided path before the two children.
    if (node->leafBrushCount < 0) {
      if (const int hit = CM_SightTraceThroughLeafBrushNode_r(tw, node + 1, p1, p2)) return hit;
    }
    const cLeafBrushNodeChildren_t &c = node->data.children;
    const float t1 = p1.p[node->axis] - c.dist;
    const float t2 = p2.p[node->axis] - c.dist;
    // range is how far each child may reach across the split, and offset is the gap still needed
    // to miss a child.
    const float offset = tw->size[node->axis] + SURFACE_CLIP_EPSILON - c.range;
    const float lo = t1 < t2 ? t1 : t2;
    const float hi = t1 < t2 ? t2 : t1;
    // Possible only with a negative offset, when the children stand apart. With range 40 and size
    // 15 the offset is about -25, and a path staying within 24 of the split passes between them.
    if (lo >= offset && hi <= -offset) return 0;
    if (lo >= offset) {
      node += c.childOffset[0];
      continue;
    }
    if (hi <= -offset) {
      node += c.childOffset[1];
      continue;
    }
    int nearSide;
    PathPoint nearEnd;
    const PathPoint farStart = CM_SplitPath(t1, t2, offset, p1, p2, &nearSide, &nearEnd);
    // The near part is searched by recursion; the far part takes over p1 and node and stays in the
    // loop.
    if (const int hit = CM_SightTraceThroughLeafBrushNode_r(tw, node + c.childOffset[nearSide], p1, nearEnd)) {
      return hit;
    }
    p1 = farStart;
    node += c.childOffset[nearSide ^ 1];
  }
}

// Tests brushes before terrain. local must come in with fraction 1, because any other value after
// a mesh trace is read as a blocker.
int CM_SightTraceThroughLeaf(const TraceWork *tw, const cLeaf_t *leaf, trace_t *local) {
  if (tw->contents & leaf->brushContents) {
    vec3_t mins, maxs;
    for (int i = 0; i < 3; ++i) {
      mins[i] = leaf->mins[i] - tw->size[i];
      maxs[i] = leaf->maxs[i] + tw->size[i];
    }
    // The leaf's bounds are grown by the box's size so that the path can be tested as a line. A
    // true result means the path misses them.
    if (!CM_TraceBox(&tw->extents, mins, maxs, 1.0f)) {
      // The fourth component is the fraction of the path, 0 at the start and 1 at the end.
      const PathPoint p1 = {{tw->extents.start[0], tw->extents.start[1], tw->extents.start[2], 0.0f}};
      const PathPoint p2 = {{tw->extents.end[0], tw->extents.end[1], tw->extents.end[2], 1.0f}};
      if (const int hit = CM_SightTraceThroughLeafBrushNode_r(tw, &cm.leafBrushNodes[leaf->leafBrushNode], p1, p2)) {
        return hit;
      }
    }
  }
  if (tw->contents & leaf->terrainContents) {
    for (int i = 0; i < leaf->collAabbCount; ++i) {
      const int k = leaf->firstCollAabbIndex + i;
      CM_TraceThroughAabbTree(tw, &cm.aabbTrees[k], local);
      // Mesh trees are numbered after the brushes: with 500 brushes, hits 1 to 500 are brushes and
      // tree 0 is 501.
      if (local->fraction != 1.0f) return cm.numBrushes + 1 + k;
    }
  }
  return 0;
}

// Walks the near side of each split first and returns the first blocker. Zero and positive numbers
// are nodes; negative ones are leaves, -1 being leaf 0 and -2 leaf 1.
int CM_SightTraceThroughTree(const TraceWork *tw, int num, PathPoint p1, PathPoint p2, trace_t *local) {
  while (num >= 0) {
    const cNode_t *node = &cm.nodes[num];
    const cplane_t *plane = node->plane;
    float t1, t2, offset;
    CM_NodeDistances(tw, plane, p1, p2, &t1, &t2, &offset);
    if (t1 >= offset && t2 >= offset) {
      num = node->children[0];
      continue;
    }
    if (t1 <= -offset && t2 <= -offset) {
      num = node->children[1];
      continue;
    }
    int nearSide;
    PathPoint nearEnd;
    const PathPoint farStart = CM_SplitPath(t1, t2, offset, p1, p2, &nearSide, &nearEnd);
    if (const int hit = CM_SightTraceThroughTree(tw, node->children[nearSide], p1, nearEnd, local)) return hit;
    p1 = farStart;
    num = node->children[nearSide ^ 1];
  }
  return CM_SightTraceThroughLeaf(tw, &cm.leafs[-1 - num], local);
}

// 1 clear, 0 blocked. The set-back is the box trace's |v| × 0.125 / b, a small fraction of the path:
// its inverse, b × 0.125 / |v|, grows with the path's length and would report a capsule beyond the
// end of any long path as a blocker.
int CM_SightTraceSphereThroughSphere(const TraceWork *tw, const float *sphereStart, const float *centre, float radius,
                                     const trace_t *local) {
  vec3_t v;
  cmv::Sub(sphereStart, centre, v);
  const float r = radius + tw->radius;
  const float k = cmv::Dot(v, v) - r * r;
  // Starting in contact blocks whatever the direction; after that, moving away is clear.
  if (k <= 0.0f) return 0;
  const float b = cmv::Dot(v, tw->delta);
  if (b >= 0.0f) return 1;
  const float disc = b * b - k * tw->deltaLenSq;
  if (disc < 0.0f) return 1;
  // b is negative here, so the second term moves the contact earlier and a sphere stopping just
  // short is still blocked.
  const float t = (-b - sqrtf(disc)) / tw->deltaLenSq + sqrtf(cmv::Dot(v, v)) * SURFACE_CLIP_EPSILON / b;
  return t >= local->fraction ? 1 : 0;
}

// -1 blocked, 0 clear.
int CM_SightTraceCapsuleThroughCapsule(const TraceWork *tw, const trace_t *local) {
  const cmodel_t *box = CM_WorkBoxModel(tw);
  if (!(tw->contents & CM_WorkBoxBrush(tw)->contents)) return 0;
  for (int i = 0; i < 3; ++i) {
    if (tw->bounds[0][i] > box->maxs[i] + 1.0f || tw->bounds[1][i] < box->mins[i] - 1.0f) return 0;
  }
  const BoxCapsule c = CM_BoxCapsule(box);
  const float *start = tw->extents.start;
  const float *end = tw->extents.end;
  vec3_t startTop, startBottom;
  cmv::Copy(start, startTop);
  cmv::Copy(start, startBottom);
  startTop[2] += tw->offsetZ;
  startBottom[2] -= tw->offsetZ;
  const float endTop = end[2] + tw->offsetZ;
  const float endBottom = end[2] - tw->offsetZ;
  // The straight parts overlap in height while the centres are no more than h apart.
  const float h = tw->offsetZ + c.offsetZ;

  // The moving capsule starts above, so its lower sphere can meet the other's top. If that misses
  // and it is not descending, nothing else can be met. The next block mirrors this from below.
  if (c.top[2] < startBottom[2]) {
    if (!CM_SightTraceSphereThroughSphere(tw, startBottom, c.top, c.radius, local)) return -1;
    if (tw->delta[2] >= 0.0f) return 0;
  }
  if (c.bottom[2] > startTop[2]) {
    if (!CM_SightTraceSphereThroughSphere(tw, startTop, c.bottom, c.radius, local)) return -1;
    if (tw->delta[2] <= 0.0f) return 0;
  }

  const vec3_t v = {start[0] - c.centre[0], start[1] - c.centre[1], start[2] - c.centre[2]};
  const float r = c.radius + tw->radius;
  // From here on the sides are compared as circles seen from above; k <= 0 means they overlap at
  // the start.
  const float k = v[0] * v[0] + v[1] * v[1] - r * r;
  if (k <= 0.0f) {
    if (fabsf(v[2]) <= h) return -1;
  } else {
    const float b = v[0] * tw->delta[0] + v[1] * tw->delta[1];
    const float a = tw->delta[0] * tw->delta[0] + tw->delta[1] * tw->delta[1];
    if (b < 0.0f) {
      const float disc = b * b - k * a;
      if (disc >= 0.0f) {
        // b is negative, so epsilon is too. It is taken off again for the height check, which
        // needs the true moment of contact.
        const float epsilon = sqrtf(v[0] * v[0] + v[1] * v[1]) * SURFACE_CLIP_EPSILON / b;
        const float t = (-b - sqrtf(disc)) / a + epsilon;
        if (t < 1.0f && fabsf((t - epsilon) * tw->delta[2] + start[2] - c.centre[2]) <= h) return -1;
      }
    }
  }

  // What is left is a path that ends above or below the other capsule. The end spheres are swept
  // unless the same pair was already tested at the start, or the move ends level with the other
  // capsule.
  if (endBottom <= c.top[2]) {
    if (c.bottom[2] <= endTop || startTop[2] < c.bottom[2]) return 0;
    return CM_SightTraceSphereThroughSphere(tw, startTop, c.bottom, c.radius, local) ? 0 : -1;
  }
  if (c.top[2] < startBottom[2]) return 0;
  return CM_SightTraceSphereThroughSphere(tw, startBottom, c.top, c.radius, local) ? 0 : -1;
}

}  // namespace

// Returns 0 for a clear path, a positive number naming a brush or mesh tree, or -1 for the
// temporary box, which has no number to hand back.
int CM_BoxSightTrace(int oldHitNum, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                     int model, int brushmask) {
  const cmodel_t *cmod = CM_ClipHandleToModel(model);
  TraceWork tw;
  CM_SetupTraceWork(&tw, start, end, mins, maxs, brushmask);
  // A sight trace has no position-test road: a still box walks the trees with a zero path.
  tw.isPoint = tw.size[0] + tw.size[1] + tw.size[2] == 0.0f;
  // The capsule's reach from its centre along each axis, by which the axial brush faces are
  // widened. It has to be set before any brush is tested.
  tw.radiusOffset[0] = tw.radius;
  tw.radiusOffset[1] = tw.radius;
  tw.radiusOffset[2] = tw.radius + tw.offsetZ;
  trace_t local = {};
  local.fraction = 1.0f;
  if (model == CLIPHANDLE_TEMP_BOX) return CM_SightTraceCapsuleThroughCapsule(&tw, &local);
  // Other models have a single leaf and no node tree, so they are tested without the earlier hit.
  if (model != 0) return CM_SightTraceThroughLeaf(&tw, &cmod->leaf, &local);
  // Mesh hits are numbered above numBrushes and so are not retried. If the remembered brush no
  // longer blocks, the full walk follows.
  if (oldHitNum > 0 && oldHitNum <= cm.numBrushes) {
    if (const int hit = CM_SightTraceThroughBrush(&tw, &cm.brushes[oldHitNum - 1])) return hit;
  }
  if (!cm.numNodes) return 0;
  const PathPoint p1 = {{tw.extents.start[0], tw.extents.start[1], tw.extents.start[2], 0.0f}};
  const PathPoint p2 = {{tw.extents.end[0], tw.extents.end[1], tw.extents.end[2], 1.0f}};
  return CM_SightTraceThroughTree(&tw, 0, p1, p2, &local);
}

// Moves the path into the model's space and runs the plain sight trace there; the hit number
// passes through unchanged both ways.
int CM_TransformedBoxSightTrace(int hitNum, const vec3_t start, const vec3_t end, const vec3_t mins,
                                const vec3_t maxs, int model, int brushmask, const vec3_t origin, const vec3_t angles) {
  vec3_t offset, localStart, localEnd, localMins, localMaxs;
  for (int i = 0; i < 3; ++i) {
    // Centres the box on its path: mins z 0 and maxs z 72 give an offset of 36, local bounds of
    // -36 and 36, and a path raised by 36, so the space swept stays the same.
    offset[i] = (mins[i] + maxs[i]) * 0.5f;
    localStart[i] = start[i] + offset[i] - origin[i];
    localEnd[i] = end[i] + offset[i] - origin[i];
    localMins[i] = mins[i] - offset[i];
    localMaxs[i] = maxs[i] - offset[i];
  }
  if (angles[0] != 0.0f || angles[1] != 0.0f || angles[2] != 0.0f) {
    vec3_t axis[3];
    AnglesToAxis(angles, axis);
    // Copies are needed because the loop overwrites localStart and localEnd while the later axes
    // still need the unturned values. Only the path is turned; the box keeps its bounds.
    const vec3_t s = {localStart[0], localStart[1], localStart[2]};
    const vec3_t e = {localEnd[0], localEnd[1], localEnd[2]};
    for (int i = 0; i < 3; ++i) {
      localStart[i] = cmv::Dot(s, axis[i]);
      localEnd[i] = cmv::Dot(e, axis[i]);
    }
  }
  return CM_BoxSightTrace(hitNum, localStart, localEnd, localMins, localMaxs, model, brushmask);
}
