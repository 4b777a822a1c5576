// Hit-location traces against animated entities: which entities a locational trace tests by their
// model, and the model steps: after a cheap reject against the entity's hit-location box (or its
// model radius), the segment is moved into the entity's frame, the bones the trace needs are posed
// and the instance's hit boxes (ranked by the trace's priority map) or collision geometry are traced.
// Main thread only (posing writes the instance's skeleton).
#include <xmmintrin.h>

#include <cstring>

#include "collision/cm_local.h"
#include "collision/cm_world.h"
#include "core/ar_math.h"
#include "game/game.h"
#include "models/models.h"
#include "server/server.h"
#include "server/sv_snapshot.h"

namespace {

constexpr int SVF_HITLOCATION_BOX = 0x02;
constexpr int SVF_ANIMATED_BOUNDS = 0x04;
constexpr float WALKABLE_NORMAL_Z = 0.7f;

const vec3_t actorLocationalMins = {-64.0f, -64.0f, -32.0f};
const vec3_t actorLocationalMaxs = {64.0f, 64.0f, 72.0f};

DObj *SV_LocationalDObj(int locational, const unsigned char *priorityMap, const gentity_s *touch) {
  if (!locational || !(touch->r.svFlags & (SVF_HITLOCATION_BOX | SVF_ANIMATED_BOUNDS))) return nullptr;
  if ((touch->r.svFlags & SVF_HITLOCATION_BOX) && !priorityMap) return nullptr;
  return Com_GetServerDObj(touch->s.number);
}

// The box a segment must reach before the model is posed; false when the model has nothing the
// mask can hit.
bool SV_LocationalBounds(const gentity_s *touch, const DObj *obj, int contentmask, vec3_t mins, vec3_t maxs) {
  const float *origin = touch->r.worldOrigin;
  if (touch->r.svFlags & SVF_ANIMATED_BOUNDS) {
    if (!DObjHasContents(obj, contentmask)) return false;
    const float radius = DObjGetRadius(obj);
    for (int i = 0; i < 3; ++i) {
      mins[i] = origin[i] - radius;
      maxs[i] = origin[i] + radius;
    }
    return true;
  }
  for (int i = 0; i < 3; ++i) {
    mins[i] = origin[i] + actorLocationalMins[i];
    maxs[i] = origin[i] + actorLocationalMaxs[i];
  }
  return true;
}

// Whether a segment lies wholly beyond one face of a box: both its ends past it on one axis,
// which the box test finds too (a NaN end is beside nothing). The three axes at once in the low
// lanes; the fourth lane of each load is the field after the vector and is left out.
inline bool SV_SegmentBesideBox(__m128 start, __m128 end, __m128 mins, __m128 maxs) {
  const __m128 below = _mm_and_ps(_mm_cmplt_ps(start, mins), _mm_cmplt_ps(end, mins));
  const __m128 above = _mm_and_ps(_mm_cmpgt_ps(start, maxs), _mm_cmpgt_ps(end, maxs));
  return (_mm_movemask_ps(_mm_or_ps(below, above)) & 7) != 0;
}

// The axis of each entity's angles as last asked for: a player near a firefight is met by many
// bullets a frame at the same angles, and the sines and cosines are most of bringing a segment into
// his frame. Keyed by the angles' bits.
struct EntityAxis {
  bool valid;
  float angles[3];
  vec3_t axis[3];
};
EntityAxis entityAxes[MAX_GENTITIES_GAME];

void SV_EntityAxis(const gentity_s *touch, vec3_t axis[3]) {
  EntityAxis *kept = touch->s.number >= 0 && touch->s.number < MAX_GENTITIES_GAME ? &entityAxes[touch->s.number] : nullptr;
  if (!kept) {
    AnglesToAxis(touch->r.worldAngles, axis);
    return;
  }
  if (!kept->valid || memcmp(kept->angles, touch->r.worldAngles, sizeof(kept->angles)) != 0) {
    AnglesToAxis(touch->r.worldAngles, kept->axis);
    memcpy(kept->angles, touch->r.worldAngles, sizeof(kept->angles));
    kept->valid = true;
  }
  memcpy(axis, kept->axis, sizeof(kept->axis));
}

// The segment in the entity's frame; axis keeps the entity's rotation for turning normals back.
void SV_LocalSegment(const gentity_s *touch, const float *start, const float *end, vec3_t axis[4], float *localStart,
                     float *localEnd) {
  SV_EntityAxis(touch, axis);
  memcpy(axis[3], touch->r.worldOrigin, sizeof(vec3_t));
  MatrixTransposeTransformVector43(start, axis, localStart);
  MatrixTransposeTransformVector43(end, axis, localEnd);
}

// Poses the bones the trace needs and traces the model: geometry for entities flagged for it, else
// hit boxes. A skeleton known to hold every bone the hit boxes need is not asked for them again, and
// its body's sphere, which the segment was just found not to pass by, is not tested again.
void SV_TraceModel(gentity_s *touch, DObj *obj, const float *localStart, const float *localEnd, int contentmask,
                   const unsigned char *priorityMap, bool posed, DObjTraceResult *result) {
  int partBits[DOBJ_BONE_WORDS];
  if (touch->r.svFlags & SVF_ANIMATED_BOUNDS) {
    DObjGeomTracelinePartBits(obj, contentmask, partBits);
    G_DObjCalcPose(touch, partBits);
    DObjGeomTraceline(obj, localStart, localEnd, contentmask, result);
  } else {
    if (!posed) {
      DObjTracelinePartBits(obj, partBits);
      G_DObjCalcPose(touch, partBits);
    }
    DObjTraceline(obj, localStart, localEnd, priorityMap, result, posed);
  }
}

}  // namespace

DObj *SV_LocationalTraceDObj(const pointtrace_t *clip, const gentity_s *touch) {
  return SV_LocationalDObj(clip->locational, clip->priorityMap, touch);
}

DObj *SV_LocationalSightTraceDObj(const sightpointtrace_t *clip, const gentity_s *touch) {
  return SV_LocationalDObj(clip->locational, clip->priorityMap, touch);
}

bool SV_PointTracePassesActor(const pointtrace_t *clip, const gentity_s *touch, float fraction, bool *actorBoxMet) {
  if ((touch->r.svFlags & (SVF_HITLOCATION_BOX | SVF_ANIMATED_BOUNDS)) != SVF_HITLOCATION_BOX) return false;
  if (actorBoxMet) *actorBoxMet = false;
  static const float boxMins[4] = {actorLocationalMins[0], actorLocationalMins[1], actorLocationalMins[2], 0.0f};
  static const float boxMaxs[4] = {actorLocationalMaxs[0], actorLocationalMaxs[1], actorLocationalMaxs[2], 0.0f};
  const __m128 start = _mm_loadu_ps(clip->extents.start), end = _mm_loadu_ps(clip->extents.end);
  // The hit-location box as SV_LocationalBounds makes it, and the linked box the box step tests:
  // each passed by when the path lies to one side of it, else when the box test says so.
  const __m128 origin = _mm_loadu_ps(touch->r.worldOrigin);
  const __m128 mins = _mm_add_ps(origin, _mm_loadu_ps(boxMins)), maxs = _mm_add_ps(origin, _mm_loadu_ps(boxMaxs));
  if (!SV_SegmentBesideBox(start, end, mins, maxs)) {
    float lo[4], hi[4];
    _mm_storeu_ps(lo, mins);
    _mm_storeu_ps(hi, maxs);
    if (!CM_TraceBoxInline(&clip->extents, lo, hi, fraction)) {
      if (actorBoxMet) *actorBoxMet = true;
      return false;
    }
  }
  return SV_SegmentBesideBox(start, end, _mm_loadu_ps(touch->r.absmin), _mm_loadu_ps(touch->r.absmax)) ||
         CM_TraceBoxInline(&clip->extents, touch->r.absmin, touch->r.absmax, fraction);
}

namespace {

// The model step from the box test on: the segment brought into the entity's frame, its pose and its
// model traced, and a nearer hit written into the result.
void SV_PointTraceToEntityModel(pointtrace_t *clip, gentity_s *touch, trace_t *trace, DObj *obj) {
  // A player met again in the frame by a bullet that passes him by, or meets him only past what it
  // hit already, leaves here, before the segment is brought into his frame and his pose is looked at.
  bool posed = false;
  if (!(touch->r.svFlags & SVF_ANIMATED_BOUNDS) &&
      DObjPosedHitBoxesMiss(obj, SV_GetSkeletonTimeStamp(), touch->r.worldOrigin, touch->r.worldAngles,
                            clip->extents.start, clip->extents.end, trace->fraction, &posed))
    return;
  vec3_t axis[4];
  float localStart[3], localEnd[3];
  SV_LocalSegment(touch, clip->extents.start, clip->extents.end, axis, localStart, localEnd);
  DObjTraceResult local{};
  local.fraction = trace->fraction;
  SV_TraceModel(touch, obj, localStart, localEnd, clip->contentmask, clip->priorityMap, posed, &local);
  if (!(local.fraction < trace->fraction)) return;
  trace->fraction = local.fraction;
  trace->surfaceFlags = local.surfaceFlags;
  trace->modelIndex = local.modelIndex;
  trace->partName = local.partName;
  trace->partGroup = local.partGroup;
  for (int i = 0; i < 3; ++i) {
    trace->normal[i] = local.normal[0] * axis[0][i] + local.normal[1] * axis[1][i] + local.normal[2] * axis[2][i];
  }
  trace->walkable = trace->normal[2] >= WALKABLE_NORMAL_Z ? 1 : 0;
  trace->hitType = TRACE_HITTYPE_ENTITY;
  trace->hitId = static_cast<unsigned short>(touch->s.number);
  trace->contents = touch->r.contents;
  trace->material = nullptr;
}

}  // namespace

void SV_PointTraceToEntityIntern(pointtrace_t *clip, svEntity_s *entity, trace_t *trace, DObj *obj) {
  gentity_s *touch = SV_GentityNum(SV_NumForSvEntity(entity));
  vec3_t mins, maxs;
  if (!SV_LocationalBounds(touch, obj, clip->contentmask, mins, maxs)) return;
  if (CM_TraceBox(&clip->extents, mins, maxs, trace->fraction)) return;
  SV_PointTraceToEntityModel(clip, touch, trace, obj);
}

void SV_PointTraceToActorIntern(pointtrace_t *clip, svEntity_s *entity, trace_t *trace, DObj *obj, bool actorBoxMet) {
  // An actor's bounds are his hit-location box whatever the mask, the box the quick passes built the
  // same way and tested at this same fraction.
  if (!actorBoxMet) return;
  SV_PointTraceToEntityModel(clip, SV_GentityNum(SV_NumForSvEntity(entity)), trace, obj);
}

int SV_PointSightTraceToEntityIntern(sightpointtrace_t *clip, svEntity_s *entity, DObj *obj) {
  gentity_s *touch = SV_GentityNum(SV_NumForSvEntity(entity));
  vec3_t mins, maxs;
  if (!SV_LocationalBounds(touch, obj, clip->contentmask, mins, maxs)) return 0;
  TraceExtents extents;
  memcpy(extents.start, clip->start, sizeof(vec3_t));
  memcpy(extents.end, clip->end, sizeof(vec3_t));
  CM_CalcTraceExtents(&extents);
  if (CM_TraceBox(&extents, mins, maxs, 1.0f)) return 0;
  vec3_t axis[4];
  float localStart[3], localEnd[3];
  SV_LocalSegment(touch, clip->start, clip->end, axis, localStart, localEnd);
  DObjTraceResult local{};
  local.fraction = 1.0f;
  SV_TraceModel(touch, obj, localStart, localEnd, clip->contentmask, clip->priorityMap, false, &local);
  return local.fraction < 1.0f ? -1 : 0;
}
