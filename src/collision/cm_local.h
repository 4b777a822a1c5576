// Shared inside the collision model: the hunk helpers of the loaders, the per-thread trace data,
// the trace work record and the steps the trace files call in one another.
#pragma once

#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "collision/cm_clipmap.h"
#include "collision/collision.h"
#include "core/sys_thread.h"

// Hits stop this far short of brush and mesh surfaces.
constexpr float SURFACE_CLIP_EPSILON = 0.125f;
// Leaf bounds are widened by this much around their brushes.
constexpr float LEAF_BOUNDS_EPSILON = 0.125f;
constexpr float CM_FLOAT_MAX = 3.4028235e38f;
// Visibility rows hold at most this many bytes (32768 clusters, as many as a leaf can name).
constexpr int CM_MAX_CLUSTER_BYTES = 4096;
// A normal rising at least this much is walkable ground.
constexpr float MIN_WALK_NORMAL = 0.7f;

// Small vector helpers of the trace code, kept inline on its hot paths.
namespace cmv {
inline float Dot(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void Copy(const float *in, float *out) {
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
}
inline void Sub(const float *a, const float *b, float *out) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}
inline void Cross(const float *a, const float *b, float *out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
// out = a + s b
inline void MA(const float *a, float s, const float *b, float *out) {
  out[0] = a[0] + s * b[0];
  out[1] = a[1] + s * b[1];
  out[2] = a[2] + s * b[2];
}
inline void Scale(const float *v, float s, float *out) {
  out[0] = v[0] * s;
  out[1] = v[1] * s;
  out[2] = v[2] * s;
}
}  // namespace cmv

// A lump's records read in place. The old directory layout places lumps at any offset, so a record
// may be misaligned for its type: each is copied out.
template <typename T>
struct LumpView {
  const byte *data = nullptr;
  T operator[](uint32_t i) const {
    T record;
    memcpy(&record, data + size_t{i} * sizeof(T), sizeof(T));
    return record;
  }
};

// ---- Load-time memory ----
void *CM_Hunk_Alloc(int size, const char *name);
// count records of size bytes; a count whose size does not fit the hunk drops.
void *CM_Hunk_AllocArray(uint32_t count, uint32_t size, const char *name);
void *CM_Hunk_AllocateTempMemoryHigh(int size);
void CM_Hunk_ClearTempMemoryHigh();
void CM_Hunk_CheckTempMemoryHighClear();

// ---- The map-file road ----
void CM_LoadMapFromBsp(const char *name, bool loadVisibility);
// The leaf-brush partition trees of every leaf and inline model and the box hull.
void CMod_LoadBrushRelated(uint32_t version, bool loadVisibility);
void CMod_LoadLeafBrushNodes(uint32_t version);
// The fatal text the brush lumps of the held map file would end the load with, or null; for
// callers that must not end the process (the fuzz target of the loader).
const char *CMod_BrushLumpsError(int numMaterials, int numPlanes);
// A leaf record's run of leaf brushes (checked against the list): the count, and its first entry.
uint32_t CMod_LeafBrushRun(uint32_t leaf, uint32_t version, uint32_t *firstLeafBrush);
void CMod_LoadEntityString();
MapEnts *MapEnts_RealLoad(const char *name);
MapEnts *MapEnts_VirtualLoad(const char *name);
MapEnts *MapEnts_GetFromString(const char *name, const char *text, int length);
void CM_InitBoxHull();
// Static models come from the entity text; filled in with the static-model loader.
void CM_LoadStaticModels();
// One static model record whose xmodel is set: placement and world bounds; false when the model has
// no collision surfaces (the bounds stay zero).
arboolean CM_InitStaticModel(cStaticModel_t *model, const vec3_t origin, const vec3_t angles, float scale);
XModel *CM_XModelPrecache(const char *name);

// ---- Per-thread trace data ----
void CM_InitThreadData(int threadContext);
void CM_InitAllThreadData();
TraceThreadInfo *CM_GetThreadInfo();

// ---- The box reject of CM_TraceBox ----
// The face passes of the box reject: pass 0 the minimum faces (sign -1), pass 1 the maximum ones.
[[gnu::always_inline]] inline int CM_TraceBoxFaces(const TraceExtents *extents, const float *bound, float sign,
                                                   float *fraction) {
  for (int i = 0; i < 3; ++i) {
    const float a = (extents->start[i] - bound[i]) * sign;
    const float b = (extents->end[i] - bound[i]) * sign;
    if (a > 0.0f) {
      if (b > 0.0f) return 1;  // both ends outside this face
      if (a * extents->invDelta[i] * sign >= *fraction) return 1;
    } else if (b > 0.0f) {
      const float t = a * extents->invDelta[i] * sign;
      if (t <= 0.0f) return 1;
      if (t < *fraction) *fraction = t;
    }
  }
  return 0;
}

// CM_TraceBox inlined, for the entity walk's step, which meets it once per entity near the path.
[[gnu::always_inline]] inline int CM_TraceBoxInline(const TraceExtents *extents, const float *mins, const float *maxs,
                                                    float fraction) {
  float f = fraction;
  if (CM_TraceBoxFaces(extents, mins, -1.0f, &f)) return 1;
  return CM_TraceBoxFaces(extents, maxs, 1.0f, &f);
}

// ---- Trace work ----
struct TraceWork {
  TraceExtents extents;  // the centred path
  vec3_t delta;
  float deltaLen;
  float deltaLenSq;
  vec3_t midpoint;
  vec3_t halfDelta;
  vec3_t halfDeltaAbs;
  vec3_t size;  // half extents of the centred box
  vec3_t bounds[2];  // the volume swept by the capsule
  vec3_t pathMins;   // the box of the centred path's two ends
  vec3_t pathMaxs;
  int contents;
  byte isPoint;
  byte axialCullOnly;
  float radius;
  float offsetZ;
  vec3_t radiusOffset;
  float boundingRadius;
  TraceThreadInfo threadInfo;
};

// ---- Pieces of the box trace that the sight traces share (cm_trace.cpp) ----
// Below this a straddled plane is taken as parallel to the path.
constexpr float CM_PARALLEL_EPSILON = 4.76837158e-7f;  // 2^-21

// Three floats into the low lanes of a vector (the fourth 0), reading nothing past them.
[[gnu::always_inline]] inline __m128 CM_LoadVec3(const float *v) {
  return _mm_movelh_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(v)), _mm_load_ss(v + 2));
}

// A point of a path: its position and the fraction of the whole path it stands for.
struct PathPoint {
  float p[4];
};

inline PathPoint CM_Lerp(const PathPoint &a, const PathPoint &b, float f) {
  PathPoint out;
  for (int i = 0; i < 4; ++i) out.p[i] = a.p[i] + f * (b.p[i] - a.p[i]);
  return out;
}

// Splits a path that straddles a plane (signed distances t1, t2 of its ends, slack offset): the
// part on the near side, ending at *nearEnd, is walked first through child nearSide; the far side
// begins at the returned point.
inline PathPoint CM_SplitPath(float t1, float t2, float offset, const PathPoint &p1, const PathPoint &p2, int *nearSide,
                       PathPoint *nearEnd) {
  const float d = t2 - t1;
  float f1 = 1.0f;
  float f2 = 0.0f;
  *nearSide = 0;
  if (fabsf(d) > CM_PARALLEL_EPSILON) {
    const float s = d >= 0.0f ? -t1 : t1;
    const float absd = fabsf(d);
    f1 = (s + offset) / absd;
    if (f1 > 1.0f) f1 = 1.0f;
    f2 = (s - offset) / absd;
    if (f2 < 0.0f) f2 = 0.0f;
    *nearSide = d >= 0.0f ? 1 : 0;
  }
  *nearEnd = CM_Lerp(p1, p2, f1);
  return CM_Lerp(p1, p2, f2);
}


// The signed distances of a path's ends from a BSP node's plane and the slack the box needs there:
// an axial plane's is the box's half size on that axis, any other's the box's bounding radius (0
// for a point), each with the 0.125 set-back.
inline void CM_NodeDistances(const TraceWork *tw, const cplane_t *plane, const PathPoint &p1, const PathPoint &p2,
                             float *t1, float *t2, float *offset) {
  if (plane->type < 3) {
    *t1 = p1.p[plane->type] - plane->dist;
    *t2 = p2.p[plane->type] - plane->dist;
    *offset = tw->size[plane->type] + SURFACE_CLIP_EPSILON;
  } else {
    *t1 = cmv::Dot(plane->normal, p1.p) - plane->dist;
    *t2 = cmv::Dot(plane->normal, p2.p) - plane->dist;
    *offset = tw->isPoint ? SURFACE_CLIP_EPSILON : tw->boundingRadius + SURFACE_CLIP_EPSILON;
  }
}

// The work record of a trace: the centred path, the capsule, the swept bounds and a copy of the
// thread's trace record after its check counter moved on.
void CM_SetupTraceWork(TraceWork *tw, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                       int brushmask);
cbrush_t *CM_WorkBoxBrush(const TraceWork *tw);
cmodel_t *CM_WorkBoxModel(const TraceWork *tw);
// CM_TransformedBoxTrace against the temporary box (CLIPHANDLE_TEMP_BOX, set by CM_TempBoxModel)
// with angles (0, 0, 0), the same answer with only the set-up its capsule tests read: the entity
// walk's step against every entity that is not a brush model.
void CM_TransformedTraceThroughTempBox(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins,
                                       const vec3_t maxs, int brushmask, const vec3_t origin);
// CM_TempBoxModel(boxMins, boxMaxs) followed by the call above, with one look-up of the thread's
// trace record for both.
void CM_TransformedTraceThroughTempBoxOf(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins,
                                         const vec3_t maxs, int brushmask, const vec3_t origin, const vec3_t boxMins,
                                         const vec3_t boxMaxs);
// The temporary box of the thread's trace record set to the bounds (CM_TempBoxModel's work): both
// read first, then three floats stored to each of the four places.
inline void CM_SetTempBox(TraceThreadInfo *info, const vec3_t mins, const vec3_t maxs) {
  auto *model = static_cast<cmodel_t *>(info->boxModel);
  auto *brush = static_cast<cbrush_t *>(info->boxBrush);
  const __m128 lo = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(mins));
  const __m128 hi = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(maxs));
  const float loZ = mins[2], hiZ = maxs[2];
  for (float *to : {model->mins, brush->mins}) {
    _mm_storel_pi(reinterpret_cast<__m64 *>(to), lo);
    to[2] = loZ;
  }
  for (float *to : {model->maxs, brush->maxs}) {
    _mm_storel_pi(reinterpret_cast<__m64 *>(to), hi);
    to[2] = hiZ;
  }
}
// The temporary box as a vertical capsule: its centre, radius, half height of the cylinder part,
// and the centres of its top and bottom spheres.
struct BoxCapsule {
  vec3_t centre;
  float radius;
  float offsetZ;
  vec3_t top;
  vec3_t bottom;
};
BoxCapsule CM_BoxCapsule(const cmodel_t *box);

// A node of the BSP tree as the trace walk reads it: its plane's type and distance and its
// children beside what lies below it, so that the walk and its reach test meet one record where
// the map's node, its plane and a record of what lies below would be three. Below the node: the
// box of the bounds of the leafs with brushes and the OR of their brush contents; a node with a
// mesh below (whose own culls the box does not cover) has an endless box and every content bit,
// so that the walk never passes it by. A child that is a leaf also has its bounds here, in whole
// units rounded outwards (CM_WALK_ENDLESS for a side without a bound: a leaf with meshes, or
// bounds beyond the range), so that the walk passes by a leaf its path cannot reach without
// reading the leaf; a leaf without brushes or meshes has an empty box.
constexpr int16_t CM_WALK_ENDLESS = -32768;
struct alignas(64) CM_WalkNode {
  float dist;
  int16_t children[2];
  uint8_t type;  // the plane's: below 3 an axial plane, whose distance is dist
  int brushContents;
  vec3_t mins;
  vec3_t maxs;
  int16_t leafMins[2][3];  // by child side
  int16_t leafMaxs[2][3];
};
static_assert(sizeof(CM_WalkNode) == 64, "one record a cache line");
struct CM_WalkNodeTable {
  CM_WalkNode *nodes;
  const cNode_t *of;  // cm.nodes when the table was built
  int count;          // cm.numNodes then
};
extern CM_WalkNodeTable cm_walkNodes;
// Builds the table on the hunk for the loaded clip map (either road); CM_Shutdown forgets it.
void CM_BuildWalkNodes();

// Whether the leaf-brush walk passes by the brushes wholly beyond the part of the path before the
// hit (cm_trace.cpp's CM_HitReach); always, except in the test that holds it to the walk that
// tests them all.
extern bool cm_passBrushesBeyondHit;

// The box of each brush of the clip map as its centre and half size, two to a cache line, so that
// the leaf-brush walk can pass by a brush its whole path stays clear of without reading the brush
// (cm_trace.cpp's CM_PathCull): the brush records lie anywhere in memory, and most brushes a long
// trace meets in its leafs are such. The temporary box brush, whose bounds change, is not here.
struct alignas(32) CM_BrushBox {
  float centre[4];  // the fourth lanes are 0
  float half[4];
};
struct CM_BrushBoxTable {
  CM_BrushBox *boxes;
  const cbrush_t *of;  // cm.brushes when the table was built
  int count;           // cm.numBrushes then
};
extern CM_BrushBoxTable cm_brushBoxes;
// Builds the table on the hunk for the loaded clip map; CM_Shutdown forgets it.
void CM_BuildBrushBoxes();
// Whether the walk passes by brushes its path stays clear of; always, except in the tests and the
// fuzz target that hold it to the walk that tests them all.
extern bool cm_passBrushesOffPath;

// Every brush of the clip map against the trace, in the world's frame and without the trees: the
// reference the tree walks must agree with and the baseline their speed is measured against. The
// result is prepared by the caller as for CM_Trace; meshes and inline models are not looked at.
void CM_TraceAllBrushes(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                        int brushmask);

// Mesh traces and tests (cm_trace_mesh.cpp).
void CM_TraceThroughAabbTree(const TraceWork *tw, const CollisionAabbTree *aabbTree, trace_t *trace);
void CM_MeshTestInLeaf(const TraceWork *tw, const cLeaf_t *leaf, trace_t *trace);
bool CM_CullBox(const TraceWork *tw, const float *origin, const float *halfSize);
double CM_DistanceSquaredBetweenSegments(const double *p, const double *d1, const double *q, const double *d2);


// ---- Checks of the walked trees (cm_check.cpp) ----

bool CM_CheckNodeChild(const clipMap_t &map, int node, int child, CM_Reason reason);
bool CM_CheckNodeDepth(const clipMap_t &map, CM_Reason reason);
bool CM_CheckAabbTrees(const clipMap_t &map, CM_Reason reason);
bool CM_CheckLeafBrushNodes(const clipMap_t &map, CM_Reason reason);
