// Line traces against a model's collision surfaces: static models in model space, and the models of
// an animated instance with each surface brought into its bone's base pose. Only nearer hits change
// the caller's result. Read-only on the model data.
#include <cstring>

#include "collision/collision.h"
#include "core/ar_math.h"
#include "models/models.h"

namespace {

// Distance from the plane, measured along the triangle's normal, at which a hit stops. The trace
// ends just in front of the surface instead of on it.
constexpr float SURFACE_CLIP_EPSILON = 0.125f;
// Slack on the edge tests, in units of the edge coordinates, so a segment through an edge shared
// by two triangles does not slip between them.
constexpr float EDGE_EPSILON = 0.001f;

float Dot3(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// One triangle against the segment S..E; a nearer hit than the result's fraction replaces it.
bool XModelTraceTriangle(const XModelCollisionTriangle &tri, const float *s, const float *e, trace_t *results) {
  // Triangles are one-sided: the start must lie strictly in front of the plane and the end
  // strictly behind it. This also makes dS - dE positive, so the divisions below never divide by
  // zero.
  const float dE = Dot3(tri.plane, e) - tri.plane[3];
  if (dE >= 0.0f) return false;
  const float dS = Dot3(tri.plane, s) - tri.plane[3];
  if (dS <= 0.0f) return false;
  // With dS = 10 and dE = -10 this gives 9.875 / 20 = 0.49375, while the true crossing is at 0.5.
  // A start closer than the epsilon gives a negative value, which is clamped to 0.
  float f = (dS - SURFACE_CLIP_EPSILON) / (dS - dE);
  if (f < 0.0f) f = 0.0f;
  // An equal fraction is rejected too, so of two hits at the same distance the first one tested
  // stays.
  if (f >= results->fraction) return false;
  // The edge tests need the point on the plane itself, so the crossing is computed again without
  // the epsilon.
  const float cross = dS / (dS - dE);
  const float h[3] = {s[0] + (e[0] - s[0]) * cross, s[1] + (e[1] - s[1]) * cross, s[2] + (e[2] - s[2]) * cross};
  // sc and tc run from 0 to 1 along two sides of the triangle, and inside means neither is
  // negative and their sum is at most 1. For example, sc = 0.7 with tc = 0.4 passes each single
  // check but fails on the sum of 1.1.
  const float sc = Dot3(h, tri.sEdge) - tri.sEdge[3];
  if (sc < -EDGE_EPSILON || sc > 1.0f + EDGE_EPSILON) return false;
  const float tc = Dot3(h, tri.tEdge) - tri.tEdge[3];
  if (tc < -EDGE_EPSILON || sc + tc > 1.0f + EDGE_EPSILON) return false;
  results->fraction = f;
  for (int i = 0; i < 3; ++i) results->normal[i] = tri.plane[i];
  return true;
}

// The surface's triangles; the surface's bone when one of them hit, else -1.
int XModelTraceSurface(const XModelCollisionSurface &surf, const float *s, const float *e, trace_t *results) {
  int hit = -1;
  for (int t = 0; t < surf.triangleCount; ++t) {
    // Each accepted hit lowers the fraction, so the last one accepted is the nearest and may
    // overwrite the fields below.
    if (!XModelTraceTriangle(surf.triangles[t], s, e, results)) continue;
    results->surfaceFlags = static_cast<int>(surf.surfaceFlags);
    results->contents = static_cast<int>(surf.contents);
    results->allsolid = 0;
    results->startsolid = 0;
    hit = surf.boneIndex;
  }
  return hit;
}

// Whether the segment can reach the surface's box before the result's fraction.
bool XModelSurfaceReachable(const XModelCollisionSurface &surf, const float *s, const float *e, float fraction) {
  TraceExtents extents;
  memcpy(extents.start, s, sizeof(vec3_t));
  memcpy(extents.end, e, sizeof(vec3_t));
  CM_CalcTraceExtents(&extents);
  // The box test is true when the segment misses, hence the negation.
  return !CM_TraceBox(&extents, surf.mins, surf.maxs, fraction);
}

// Exact comparison: a pose that differs by rounding just takes the longer path through ToBasePose.
bool SameMatrix(const DObjAnimMat &a, const DObjAnimMat &b) {
  return a.quat[0] == b.quat[0] && a.quat[1] == b.quat[1] && a.quat[2] == b.quat[2] && a.quat[3] == b.quat[3] &&
         a.trans[0] == b.trans[0] && a.trans[1] == b.trans[1] && a.trans[2] == b.trans[2];
}

// p moved from the animated frame of a bone into its base pose: B applied to A^-1 p.
void ToBasePose(const float *p, const DObjAnimMat &animated, const DObjAnimMat &base, float *out) {
  float local[3];
  LocalInvMatrixTransformVectorQuatTrans(p, &animated, local);
  float axis[3][3];
  ConvertQuatToMat(&base, axis);
  // The rows of axis are the base bone's axes. Without rotation, p at x = 12, an animated bone at
  // 10 and a base bone at 4 give local 2 and out 6.
  for (int i = 0; i < 3; ++i) out[i] = base.trans[i] + local[0] * axis[0][i] + local[1] * axis[1][i] + local[2] * axis[2][i];
}

bool BoneHidden(const DObj *obj, int bone) {
  unsigned int hidden[DOBJ_BONE_WORDS];
  DObjGetHidePartBits(obj, hidden);
  return DObjBitIsSet(reinterpret_cast<const int *>(hidden), bone);
}

}  // namespace

// The caller must set results->fraction beforehand, since it limits how far a hit may lie.
int XModelTraceLine(const XModel *model, trace_t *results, const float *start, const float *end, int contentmask) {
  if (model->collisionLod < 0) return -1;
  int hit = -1;
  for (int i = 0; i < model->collisionSurfaceCount; ++i) {
    const XModelCollisionSurface &surf = model->collisionSurfaces[i];
    if (!(surf.contents & static_cast<uint32_t>(contentmask))) continue;
    // The fraction already reflects earlier surfaces, so boxes beyond the nearest hit so far are
    // skipped.
    if (!surf.triangleCount || !XModelSurfaceReachable(surf, start, end, results->fraction)) continue;
    const int bone = XModelTraceSurface(surf, start, end, results);
    if (bone >= 0) hit = bone;
  }
  return hit;
}

// boneMatrices is indexed by the model's own bone numbers, and the returned bone is one of those
// too. firstBone only shifts the index for the hidden-part lookup.
int XModelTraceLineAnimated(const DObj *obj, int modelIndex, int firstBone, trace_t *results,
                            const DObjAnimMat *boneMatrices, const float *start, const float *end, int contentmask) {
  const XModel *model = DObjGetModel(obj, modelIndex);
  if (model->collisionLod < 0 || !model->collisionSurfaceCount) return -1;
  const DObjAnimMat *basePose = model->basePose;
  int hit = -1;
  for (int i = 0; i < model->collisionSurfaceCount; ++i) {
    const XModelCollisionSurface &surf = model->collisionSurfaces[i];
    if (!(surf.contents & static_cast<uint32_t>(contentmask))) continue;
    // Keeps the lookups in boneMatrices and basePose within the model's bones.
    if (surf.boneIndex < 0 || surf.boneIndex >= model->boneCount) continue;
    if (BoneHidden(obj, firstBone + surf.boneIndex)) continue;
    float s[3], e[3];
    const DObjAnimMat &animated = boneMatrices[surf.boneIndex];
    if (!basePose || SameMatrix(animated, basePose[surf.boneIndex])) {
      memcpy(s, start, sizeof(s));
      memcpy(e, end, sizeof(e));
    } else {
      // Both ends go through the same transform, so a fraction along the moved segment equals that
      // along the original and stays comparable between surfaces. The normal stored on a hit
      // remains in base pose space.
      ToBasePose(start, animated, basePose[surf.boneIndex], s);
      ToBasePose(end, animated, basePose[surf.boneIndex], e);
    }
    if (!surf.triangleCount || !XModelSurfaceReachable(surf, s, e, results->fraction)) continue;
    const int bone = XModelTraceSurface(surf, s, e, results);
    if (bone >= 0) hit = bone;
  }
  return hit;
}

// Marks the bones whose matrices XModelTraceLineAnimated may read, so its filters must stay in
// step with that function's. Bits are only added, and they use the object's bone numbering, with
// firstBone included.
void XModelTraceLineAnimatedPartBits(const DObj *obj, int modelIndex, int firstBone, int contentmask, int *partBits) {
  const XModel *model = DObjGetModel(obj, modelIndex);
  if (model->collisionLod < 0) return;
  for (int i = 0; i < model->collisionSurfaceCount; ++i) {
    const XModelCollisionSurface &surf = model->collisionSurfaces[i];
    if (!(surf.contents & static_cast<uint32_t>(contentmask))) continue;
    if (surf.boneIndex < 0 || surf.boneIndex >= model->boneCount) continue;
    const int bone = firstBone + surf.boneIndex;
    if (!BoneHidden(obj, bone)) DObjSetBit(partBits, bone);
  }
}
