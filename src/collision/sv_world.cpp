// The server's world: linking entities into the sector tree with their PVS clusters, and the
// traces, sight tests and point contents that combine the clip map with the linked entities, the
// static models and the rules that decide which entities a trace passes by. Main thread only.
#include <xmmintrin.h>

#include <cstddef>
#include <cstring>

#include "collision/cm_local.h"
#include "collision/cm_world.h"
#include "core/ar_math.h"
#include "game/game.h"
#include "models/models.h"
#include "server/server_local.h"

namespace {

constexpr int CONTENTS_SOLID = 0x1;
constexpr int CONTENTS_BODY = 0x2000000;
// The content bit that makes the player-blocking rules apply (part of the players' movement masks).
constexpr int CONTENTS_PLAYERCLIP_BLOCK = 0x10000;
constexpr int SVF_HITLOCATION_BOX = 0x02;  // linked with the fixed hit-location box
constexpr int SVF_ANIMATED_BOUNDS = 0x04;  // linked with the animated model's bounds
constexpr int MAX_LINK_LEAFS = 128;
constexpr int MAX_POINT_ENTITIES = 1024;
constexpr int MAX_CLIENT_ENTITY = 63;  // entity numbers 0..63 are players

const vec3_t kZeroBox = {0.0f, 0.0f, 0.0f};

// Hit-location bounds of an animated entity linked with the fixed box, around its origin.
const vec3_t kHitLocationBoxMins = {-64.0f, -64.0f, -32.0f};
const vec3_t kHitLocationBoxMaxs = {64.0f, 64.0f, 72.0f};

int SV_PackSolidValue(float v) {
  int i = static_cast<int>(v);
  if (i < 1) i = 1;
  if (i > 255) i = 255;
  return i;
}

int SV_PackedSolid(const gentity_s *ent) {
  if (ent->r.isBrushModel) return 0xFFFFFF;
  if (!(ent->r.contents & (CONTENTS_SOLID | CONTENTS_BODY))) return 0;
  return SV_PackSolidValue(ent->r.maxs[0]) | SV_PackSolidValue(1.0f - ent->r.mins[2]) << 8 |
         SV_PackSolidValue(ent->r.maxs[2] + 32.0f) << 16;
}

// The angles a trace turns an entity's clip model by: a brush model's own, none for a box.
const float *SV_EntityTraceAngles(const gentity_s *ent) { return ent->r.isBrushModel ? ent->r.worldAngles : kZeroBox; }

// The entity number of the entity's owner, or -1 without one.
int SV_OwnerNumber(const gentity_s *ent) { return ent->r.ownerNum.isDefined() ? ent->r.ownerNum.entnum() : -1; }

// Whether the entity is a pass entity of a sight test or owned by one.
bool SV_SightPasses(const int *passEntityNum, const gentity_s *touch) {
  const int owner = SV_OwnerNumber(touch);
  for (int i = 0; i < 2; ++i) {
    if (passEntityNum[i] == ENTITYNUM_NONE) continue;
    if (touch->s.number == passEntityNum[i] || owner == passEntityNum[i]) return true;
  }
  return false;
}

// The box of a trace centred on its path: minus and plus its half size, the half size widened by 1
// that the sector walks use as slack, and the path moved to the box's centre. Inlined: a call
// with nine pointers costs a movement trace as much as the work.
[[gnu::always_inline]] inline void SV_CentredClipBox(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, float *clipMins,
                       float *clipMaxs, float *outerSize, float *centredStart, float *centredEnd) {
  for (int i = 0; i < 3; ++i) {
    const float half = (maxs[i] - mins[i]) * 0.5f;
    const float centre = (mins[i] + maxs[i]) * 0.5f;
    clipMins[i] = -half;
    clipMaxs[i] = half;
    outerSize[i] = half + 1.0f;
    centredStart[i] = start[i] + centre;
    centredEnd[i] = end[i] + centre;
  }
}

bool SV_BoxHasExtent(const vec3_t mins, const vec3_t maxs) {
  return (maxs[0] - mins[0]) + (maxs[1] - mins[1]) + (maxs[2] - mins[2]) != 0.0f;
}

}  // namespace

int SV_ClipHandleForEntity(const gentity_s *ent) {
  if (ent->r.isBrushModel) return ent->s.index;
  return CM_TempBoxModel(ent->r.mins, ent->r.maxs);
}

void SV_UnlinkEntity(gentity_s *ent) {
  svEntity_s *svEnt = SV_SvEntityForGentity(ent);
  ent->r.isLinked = 0;
  CM_UnlinkEntity(svEnt);
}

void SV_LinkEntity(gentity_s *ent) {
  svEntity_s *svEnt = SV_SvEntityForGentity(ent);
  ent->s.solid = SV_PackedSolid(ent);
  SnapAngles(ent->r.worldAngles);

  const float *origin = ent->r.worldOrigin;
  const float *angles = ent->r.worldAngles;
  if (ent->r.isBrushModel && (angles[0] != 0.0f || angles[1] != 0.0f || angles[2] != 0.0f)) {
    const float radius = RadiusFromBounds(ent->r.mins, ent->r.maxs);
    for (int i = 0; i < 3; ++i) {
      ent->r.absmin[i] = origin[i] - radius;
      ent->r.absmax[i] = origin[i] + radius;
    }
  } else {
    for (int i = 0; i < 3; ++i) {
      ent->r.absmin[i] = origin[i] + ent->r.mins[i];
      ent->r.absmax[i] = origin[i] + ent->r.maxs[i];
    }
  }
  for (int i = 0; i < 3; ++i) {
    ent->r.absmin[i] -= 1.0f;
    ent->r.absmax[i] += 1.0f;
  }

  svEnt->numClusters = 0;
  svEnt->lastCluster = 0;
  if (!(ent->r.svFlags & (SVF_NOCLIENT | SVF_BROADCAST | SVF_BROADCAST2))) {
    uint16_t leafs[MAX_LINK_LEAFS];
    int lastLeaf = 0;
    const int numLeafs = CM_BoxLeafnums(ent->r.absmin, ent->r.absmax, leafs, MAX_LINK_LEAFS, &lastLeaf);
    if (!numLeafs) {
      CM_UnlinkEntity(svEnt);
      return;
    }
    for (int i = 0; i < numLeafs; ++i) {
      const int cluster = CM_LeafCluster(leafs[i]);
      if (cluster == -1) continue;
      svEnt->clusternums[svEnt->numClusters++] = cluster;
      if (svEnt->numClusters == MAX_ENT_CLUSTERS) {
        svEnt->lastCluster = CM_LeafCluster(lastLeaf);
        break;
      }
    }
  }

  ent->r.isLinked = 1;
  if (!ent->r.contents) {
    CM_UnlinkEntity(svEnt);
    return;
  }
  const int clipHandle = SV_ClipHandleForEntity(ent);
  vec3_t linkMins, linkMaxs;
  for (int i = 0; i < 3; ++i) {
    linkMins[i] = ent->r.absmin[i];
    linkMaxs[i] = ent->r.absmax[i];
  }
  if ((ent->r.svFlags & (SVF_HITLOCATION_BOX | SVF_ANIMATED_BOUNDS)) && Com_GetServerDObj(ent->s.number)) {
    vec3_t boundsMins, boundsMaxs;
    if (ent->r.svFlags & SVF_HITLOCATION_BOX) {
      for (int i = 0; i < 3; ++i) {
        boundsMins[i] = kHitLocationBoxMins[i];
        boundsMaxs[i] = kHitLocationBoxMaxs[i];
      }
    } else {
      DObjGetBounds(Com_GetServerDObj(ent->s.number), boundsMins, boundsMaxs);
    }
    for (int i = 0; i < 3; ++i) {
      linkMins[i] = origin[i] + boundsMins[i];
      linkMaxs[i] = origin[i] + boundsMaxs[i];
    }
  }
  CM_SetEntityAbsBox(svEnt, ent->r.absmin, ent->r.absmax);
  CM_LinkEntity(svEnt, linkMins, linkMaxs, clipHandle);
}

namespace {

// The box record of a box trace, all axes at once: h = (maxs - mins) / 2 and c = (mins + maxs) / 2
// give mins -h, maxs h, outer size h + 1, the path from start + c to end + c, and the box that
// path sweeps (its ends by min and max, not by a branch on the path's direction: minps(a, b) is
// a < b ? a : b, as the plain compares), with its x/y quad. Each row is stored as four floats in
// field order, the fourth lane landing on the next field before that is written (the last on the
// first of invDelta, which is only computed when needed); the walk points get the path's ends.
[[gnu::always_inline]] inline void SV_SetMoveClipBox(moveclip_t *clip, const float *start, const float *end,
                                                     __m128 vmins, __m128 vmaxs, __m128 size) {
  const __m128 halfScale = _mm_set1_ps(0.5f);
  const __m128 half = _mm_mul_ps(size, halfScale);
  const __m128 centre = _mm_mul_ps(_mm_add_ps(vmins, vmaxs), halfScale);
  const __m128 negHalf = _mm_xor_ps(half, _mm_set1_ps(-0.0f));
  const __m128 s = _mm_add_ps(CM_LoadVec3(start), centre);
  const __m128 e = _mm_add_ps(CM_LoadVec3(end), centre);
  const __m128 sweptMins = _mm_add_ps(_mm_min_ps(s, e), negHalf);
  const __m128 sweptMaxs = _mm_add_ps(_mm_max_ps(e, s), half);
  _mm_storeu_ps(clip->mins, negHalf);
  _mm_storeu_ps(clip->maxs, half);
  _mm_storeu_ps(clip->outerSize, _mm_add_ps(half, _mm_set1_ps(1.0f)));
  _mm_storeu_ps(clip->extents.start, s);
  _mm_storeu_ps(clip->extents.end, e);
  _mm_storeu_ps(clip->walkStart.p, s);
  _mm_storeu_ps(clip->walkEnd.p, e);
  _mm_storeu_ps(clip->sweptMins, sweptMins);
  _mm_storeu_ps(clip->sweptMaxs, sweptMaxs);
  _mm_storeu_ps(clip->sweptQuad, _mm_movelh_ps(sweptMaxs, _mm_xor_ps(sweptMins, _mm_set1_ps(-0.0f))));
}
static_assert(offsetof(moveclip_t, maxs) == offsetof(moveclip_t, mins) + 12 &&
                  offsetof(moveclip_t, outerSize) == offsetof(moveclip_t, maxs) + 12 &&
                  offsetof(moveclip_t, extents) == offsetof(moveclip_t, outerSize) + 12 &&
                  offsetof(moveclip_t, sweptMaxs) == offsetof(moveclip_t, sweptMins) + 12 &&
                  offsetof(moveclip_t, sweptQuad) == offsetof(moveclip_t, sweptMaxs) + 12,
              "the rows of a box record follow each other");
static_assert(offsetof(TraceExtents, end) == offsetof(TraceExtents, start) + 12 &&
                  offsetof(TraceExtents, invDelta) == offsetof(TraceExtents, end) + 12,
              "the path's rows follow each other");

// The game entity of a number, as SV_GentityNum finds it, without a call: the traces look up one
// or two for every entity they clip against.
[[gnu::always_inline]] inline const gentity_s *SV_WorldGentity(int num) {
  return reinterpret_cast<const gentity_s *>(reinterpret_cast<const byte *>(sv.gentities) + sv.gentitySize * num);
}

// The owner's number of the pass entity (none, -1, for ENTITYNUM_NONE or a number out of range).
[[gnu::always_inline]] inline int SV_PassOwnerNumber(int passEntityNum) {
  if (passEntityNum != ENTITYNUM_NONE && sv.gentities && passEntityNum >= 0 && passEntityNum < sv.num_entities) {
    const gentity_s *pass = SV_WorldGentity(passEntityNum);
    if (pass->r.ownerNum.isDefined()) return pass->r.ownerNum.entnum();
  }
  return -1;
}

// Inlined: every movement trace sets these up.
[[gnu::always_inline]] inline void SV_SetupIgnoreEntParamsInline(IgnoreEntParams *ignore, int passEntityNum) {
  ignore->baseEntity = passEntityNum;
  ignore->parentEntity = SV_PassOwnerNumber(passEntityNum);
  ignore->ignoreSelf = 1;
  ignore->ignoreParent = 0;
  ignore->ignoreSiblings = 1;
  ignore->ignoreChildren = 1;
}

// The pass owner of a box trace that has not looked it up yet: it is needed only when an entity
// with an owner reaches the owner rule, which few traces meet.
constexpr int kPassOwnerNotLookedUp = -2;

// The whole trace: the world, then the entities the path can reach. Inlined into both callers, so
// that a movement trace spends no call with ten arguments between the two. With kOwnIgnore (a
// movement trace's own rules for passEntityNum, `ignore` unused), the ignore record is built only
// where a point trace needs it, and the pass entity's owner only where an entity asks for it.
template <bool kOwnIgnore>
[[gnu::always_inline]] inline void SV_TraceInline(trace_t *results, const vec3_t start, const vec3_t mins,
                                                  const vec3_t maxs, const vec3_t end, int passEntityNum,
                                                  const IgnoreEntParams *ignore, int contentmask, int locational,
                                                  const unsigned char *priorityMap, int staticmodels) {
  // As CM_BoxTrace, without its call.
  memset(results, 0, sizeof(*results));
  results->fraction = 1.0f;
  CM_Trace(results, start, end, mins, maxs, 0, contentmask);
  // Whether the world was hit is anybody's guess for a movement trace: chosen, not branched on, by
  // the fraction's bits (1.0 has one pattern, and a NaN is not 1.0 here either; 0.0 is either zero).
  uint32_t fractionBits;
  memcpy(&fractionBits, &results->fraction, sizeof(fractionBits));
  const int hitWorld = fractionBits != 0x3F800000u;
  static_assert(TRACE_HITTYPE_NONE == 0 && TRACE_HITTYPE_ENTITY == 1, "the hit type is the answer");
  results->hitType = hitWorld;
  results->hitId = static_cast<unsigned short>(-hitWorld & ENTITYNUM_WORLD);
  if (!(fractionBits & 0x7FFFFFFFu)) return;
  // The box's three axes at once in the low lanes (the plain per-axis operations, lane by lane).
  const __m128 vmins = CM_LoadVec3(mins);
  const __m128 vmaxs = CM_LoadVec3(maxs);
  const __m128 size = _mm_sub_ps(vmaxs, vmins);
  const __m128 sizeSum =
      _mm_add_ss(_mm_add_ss(size, _mm_shuffle_ps(size, size, _MM_SHUFFLE(1, 1, 1, 1))), _mm_movehl_ps(size, size));
  if (_mm_cvtss_f32(sizeSum) != 0.0f) {
    moveclip_t clip;
    SV_SetMoveClipBox(&clip, start, end, vmins, vmaxs, size);
    clip.extentsReady = 0;
    clip.passEntityNum = kOwnIgnore ? passEntityNum : ignore->baseEntity;
    clip.passOwnerNum = kOwnIgnore ? kPassOwnerNotLookedUp : ignore->parentEntity;
    clip.contentmask = contentmask;
    clip.entities = sv.svEntities;
    CM_ClipMoveToEntities(&clip, results);
    return;
  }
  if (staticmodels) {
    CM_PointTraceStaticModels(results, start, end, contentmask);
    if (results->fraction == 0.0f) return;
  }
  IgnoreEntParams own;
  if (kOwnIgnore) {
    SV_SetupIgnoreEntParamsInline(&own, passEntityNum);
    ignore = &own;
  }
  pointtrace_t clip;
  cmv::Copy(start, clip.extents.start);
  cmv::Copy(end, clip.extents.end);
  CM_CalcTraceExtents(&clip.extents);
  clip.ignore = ignore;
  clip.contentmask = contentmask;
  clip.locational = locational;
  clip.priorityMap = priorityMap;
  CM_PointTraceToEntities(&clip, results);
}

}  // namespace

void SV_SetupIgnoreEntParams(IgnoreEntParams *ignore, int passEntityNum) {
  SV_SetupIgnoreEntParamsInline(ignore, passEntityNum);
}

void G_TraceCapsule(trace_t *results, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                    int passEntityNum, int contentmask) {
  SV_TraceInline<true>(results, start, mins, maxs, end, passEntityNum, nullptr, contentmask, 0, nullptr, 0);
}

void SV_Trace(trace_t *results, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
              const IgnoreEntParams *ignore, int contentmask, int locational, const unsigned char *priorityMap,
              int staticmodels) {
  SV_TraceInline<false>(results, start, mins, maxs, end, ENTITYNUM_NONE, ignore, contentmask, locational, priorityMap,
                        staticmodels);
}

namespace {

sightclip_t SV_SightClip(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int pass0,
                         int pass1, int contentmask) {
  sightclip_t clip;
  SV_CentredClipBox(start, mins, maxs, end, clip.mins, clip.maxs, clip.outerSize, clip.start, clip.end);
  clip.passEntityNum[0] = pass0;
  clip.passEntityNum[1] = pass1;
  clip.contentmask = contentmask;
  return clip;
}

sightpointtrace_t SV_SightPointTrace(const vec3_t start, const vec3_t end, int pass0, int pass1, int contentmask,
                                     int locational, const unsigned char *priorityMap) {
  sightpointtrace_t clip;
  cmv::Copy(start, clip.start);
  cmv::Copy(end, clip.end);
  clip.passEntityNum[0] = pass0;
  clip.passEntityNum[1] = pass1;
  clip.contentmask = contentmask;
  clip.locational = locational;
  clip.priorityMap = priorityMap;
  return clip;
}

}  // namespace

int SV_TracePassed(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int passEntityNum0,
                   int passEntityNum1, int contentmask, int locational, const unsigned char *priorityMap,
                   int staticmodels) {
  if (CM_BoxSightTrace(0, start, end, mins, maxs, 0, contentmask)) return 0;
  if (staticmodels && !CM_PointTraceStaticModelsComplete(start, end, contentmask)) return 0;
  if (SV_BoxHasExtent(mins, maxs)) {
    sightclip_t clip = SV_SightClip(start, mins, maxs, end, passEntityNum0, passEntityNum1, contentmask);
    return CM_ClipSightTraceToEntities(&clip) ? 0 : 1;
  }
  sightpointtrace_t clip =
      SV_SightPointTrace(start, end, passEntityNum0, passEntityNum1, contentmask, locational, priorityMap);
  return CM_PointSightTraceToEntities(&clip) ? 0 : 1;
}

void SV_SightTrace(int *hitNum, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                   int passEntityNum0, int passEntityNum1, int contentmask) {
  *hitNum = CM_BoxSightTrace(*hitNum, start, end, mins, maxs, 0, contentmask);
  if (*hitNum) return;
  if (SV_BoxHasExtent(mins, maxs)) {
    sightclip_t clip = SV_SightClip(start, mins, maxs, end, passEntityNum0, passEntityNum1, contentmask);
    *hitNum = CM_ClipSightTraceToEntities(&clip);
    return;
  }
  sightpointtrace_t clip = SV_SightPointTrace(start, end, passEntityNum0, passEntityNum1, contentmask, 0, nullptr);
  *hitNum = CM_PointSightTraceToEntities(&clip);
}

int SV_SightTraceToEntity(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int entityNum,
                          int contentmask) {
  const gentity_s *touch = SV_GentityNum(entityNum);
  if (!(contentmask & touch->r.contents)) return 0;
  for (int i = 0; i < 3; ++i) {
    const float lo = (start[i] < end[i] ? start[i] : end[i]) + mins[i] - 1.0f;
    const float hi = (start[i] < end[i] ? end[i] : start[i]) + maxs[i] + 1.0f;
    if (lo > touch->r.absmax[i] || hi < touch->r.absmin[i]) return 0;
  }
  return CM_TransformedBoxSightTrace(0, start, end, mins, maxs, SV_ClipHandleForEntity(touch), contentmask,
                                     touch->r.worldOrigin, SV_EntityTraceAngles(touch))
             ? -1
             : 0;
}

void SV_ClipToEntity(trace_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                     int entityNum, int contentmask) {
  const gentity_s *touch = SV_GentityNum(entityNum);
  memset(trace, 0, sizeof(*trace));
  trace->fraction = 1.0f;
  if (!(contentmask & touch->r.contents)) return;
  CM_TransformedBoxTrace(trace, start, end, mins, maxs, SV_ClipHandleForEntity(touch), contentmask,
                         touch->r.worldOrigin, SV_EntityTraceAngles(touch));
  if (trace->fraction < 1.0f) {
    trace->hitType = TRACE_HITTYPE_ENTITY;
    trace->hitId = static_cast<unsigned short>(touch->s.number);
  }
}

int SV_PointContents(const vec3_t p, int passEntityNum, int contentmask) {
  int contents = CM_PointContents(p, 0);
  int touch[MAX_POINT_ENTITIES];
  const int count = CM_AreaEntities(p, p, touch, MAX_POINT_ENTITIES, contentmask);
  for (int i = 0; i < count; ++i) {
    if (touch[i] == passEntityNum) continue;
    const gentity_s *hit = SV_GentityNum(touch[i]);
    contents |= CM_TransformedPointContents(p, SV_ClipHandleForEntity(hit), hit->r.worldOrigin, hit->r.worldAngles);
  }
  return contents & contentmask;
}

int G_ShouldEntitiesClip(const moveclip_t *clip, int touchNum, const gentity_s *touch) {
  if (clip->passEntityNum > MAX_CLIENT_ENTITY || !(clip->contentmask & CONTENTS_PLAYERCLIP_BLOCK)) return 1;
  // The pass entity and the owner are looked up only where a rule reads them.
  if (G_GetClientTeam(clip->passEntityNum) == 0) {
    if (SV_FFAPlayerCanBlock()) return 1;
    if (touchNum <= MAX_CLIENT_ENTITY) return 0;
    const int owner = SV_OwnerNumber(touch);
    if (owner < 0 || owner > MAX_CLIENT_ENTITY) return 1;
    return (touch->r.contents & CONTENTS_PLAYERCLIP_BLOCK) ? 0 : 1;
  }
  if (SV_FriendlyPlayerCanBlock()) return 1;
  const gentity_s *pass = SV_WorldGentity(clip->passEntityNum);
  if (touchNum <= MAX_CLIENT_ENTITY) return OnSameTeam(pass, touch) ? 0 : 1;
  const int owner = SV_OwnerNumber(touch);
  if (owner < 0 || owner > MAX_CLIENT_ENTITY || !(touch->r.contents & CONTENTS_PLAYERCLIP_BLOCK)) return 1;
  return OnSameTeam(pass, SV_WorldGentity(owner)) ? 0 : 1;
}

static_assert(offsetof(gentity_s, r.absmax) == offsetof(gentity_s, r.absmin) + 12 &&
                  offsetof(gentity_s, r.worldOrigin) == offsetof(gentity_s, r.absmax) + 12,
              "an entity's absolute box is followed by more floats of its record");

void SV_ClipMoveToEntity(moveclip_t *clip, svEntity_s *entity, trace_t *trace) {
  const int touchNum = static_cast<int>(entity - sv.svEntities);
  const gentity_s *touch = SV_WorldGentity(touchNum);
  if (!(clip->contentmask & touch->r.contents)) return;
  // The box rejects first: they drop most entities, and every test here only filters, so their
  // order changes no answer.
  // The three axes at once in the low lanes (the plain compares and sums, lane by lane; a fourth
  // lane reads the next field and is left out). Each box is widened by the trace's box.
  const __m128 absmin = _mm_loadu_ps(touch->r.absmin);
  const __m128 absmax = _mm_loadu_ps(touch->r.absmax);
  const __m128 beside = _mm_or_ps(_mm_cmpgt_ps(absmin, _mm_loadu_ps(clip->sweptMaxs)),
                                  _mm_cmplt_ps(absmax, _mm_loadu_ps(clip->sweptMins)));
  if (_mm_movemask_ps(beside) & 7) return;
  float mins[4], maxs[4];
  _mm_storeu_ps(mins, _mm_add_ps(absmin, _mm_loadu_ps(clip->mins)));
  _mm_storeu_ps(maxs, _mm_add_ps(absmax, _mm_loadu_ps(clip->maxs)));
  if (!clip->extentsReady) {
    // CM_CalcTraceExtents on the three axes at once: 1 / (start - end), 0 where that is 0 (a NaN
    // is not 0 in either form); three lanes are stored, the fourth field after them is not touched.
    TraceExtents &path = clip->extents;
    const __m128 d = _mm_sub_ps(_mm_loadu_ps(path.start), _mm_loadu_ps(path.end));
    const __m128 inv = _mm_and_ps(_mm_cmpneq_ps(d, _mm_setzero_ps()), _mm_div_ps(_mm_set1_ps(1.0f), d));
    _mm_storel_pi(reinterpret_cast<__m64 *>(path.invDelta), inv);
    _mm_store_ss(&path.invDelta[2], _mm_movehl_ps(inv, inv));
    clip->extentsReady = 1;
  }
  if (CM_TraceBoxInline(&clip->extents, mins, maxs, trace->fraction)) return;
  if (clip->passEntityNum != ENTITYNUM_NONE) {
    if (touchNum == clip->passEntityNum) return;
    const int owner = SV_OwnerNumber(touch);
    if (owner >= 0) {
      if (clip->passOwnerNum == kPassOwnerNotLookedUp) clip->passOwnerNum = SV_PassOwnerNumber(clip->passEntityNum);
      if (owner == clip->passEntityNum || owner == clip->passOwnerNum) return;
    }
    if (!G_ShouldEntitiesClip(clip, touchNum, touch)) return;
  }
  const float oldFraction = trace->fraction;
  if (touch->r.isBrushModel) {
    CM_TransformedBoxTrace(trace, clip->extents.start, clip->extents.end, clip->mins, clip->maxs, touch->s.index,
                           clip->contentmask, touch->r.worldOrigin, touch->r.worldAngles);
  } else {
    CM_TransformedTraceThroughTempBoxOf(trace, clip->extents.start, clip->extents.end, clip->mins, clip->maxs,
                                        clip->contentmask, touch->r.worldOrigin, touch->r.mins, touch->r.maxs);
  }
  if (trace->fraction < oldFraction) {
    trace->hitType = TRACE_HITTYPE_ENTITY;
    trace->hitId = static_cast<unsigned short>(touchNum);
  }
}

void SV_PointTraceToEntity(pointtrace_t *clip, svEntity_s *entity, trace_t *trace) {
  const int touchNum = SV_NumForSvEntity(entity);
  const gentity_s *touch = SV_GentityNum(touchNum);
  if (!(clip->contentmask & touch->r.contents)) return;
  // Most players a bullet's walk meets are far to one side of its path. For the actor it does not pass
  // by, whether his hit-location box was met is kept for the model step, which would test it again.
  bool actorBoxMet = false;
  const bool actor = (touch->r.svFlags & (SVF_HITLOCATION_BOX | SVF_ANIMATED_BOUNDS)) == SVF_HITLOCATION_BOX;
  if (SV_PointTracePassesActor(clip, touch, trace->fraction, &actorBoxMet)) return;
  const IgnoreEntParams *ignore = clip->ignore;
  if (ignore && ignore->baseEntity != ENTITYNUM_NONE) {
    if (ignore->ignoreSelf && touchNum == ignore->baseEntity) return;
    if (ignore->ignoreParent && touchNum == ignore->parentEntity) return;
    const int owner = SV_OwnerNumber(touch);
    if (owner >= 0) {
      if (ignore->ignoreSiblings && owner == ignore->parentEntity && touchNum != ignore->baseEntity) return;
      if (ignore->ignoreChildren && owner == ignore->baseEntity) return;
    }
  }
  if (DObj *obj = SV_LocationalTraceDObj(clip, touch)) {
    if (actor) {
      SV_PointTraceToActorIntern(clip, entity, trace, obj, actorBoxMet);
    } else {
      SV_PointTraceToEntityIntern(clip, entity, trace, obj);
    }
    return;
  }
  SV_PointTraceToEntityBox(clip, entity, trace);
}

void SV_PointTraceToEntityBox(const pointtrace_t *clip, const svEntity_s *entity, trace_t *trace) {
  const int touchNum = SV_NumForSvEntity(entity);
  const gentity_s *touch = SV_GentityNum(touchNum);
  if (!(clip->contentmask & entity->linkcontents)) return;
  if (CM_TraceBox(&clip->extents, touch->r.absmin, touch->r.absmax, trace->fraction)) return;
  const float oldFraction = trace->fraction;
  CM_TransformedBoxTrace(trace, clip->extents.start, clip->extents.end, kZeroBox, kZeroBox,
                         SV_ClipHandleForEntity(touch), clip->contentmask, touch->r.worldOrigin,
                         SV_EntityTraceAngles(touch));
  if (trace->fraction < oldFraction) {
    trace->modelIndex = 0;
    trace->partName = 0;
    trace->partGroup = 0;
    trace->hitType = TRACE_HITTYPE_ENTITY;
    trace->hitId = static_cast<unsigned short>(touchNum);
    trace->contents = touch->r.contents;
    trace->material = nullptr;
  }
}

int SV_ClipSightToEntity(sightclip_t *clip, svEntity_s *entity) {
  const gentity_s *touch = SV_GentityNum(SV_NumForSvEntity(entity));
  if (!(clip->contentmask & touch->r.contents)) return 0;
  if (SV_SightPasses(clip->passEntityNum, touch)) return 0;
  return CM_TransformedBoxSightTrace(0, clip->start, clip->end, clip->mins, clip->maxs, SV_ClipHandleForEntity(touch),
                                     clip->contentmask, touch->r.worldOrigin, SV_EntityTraceAngles(touch))
             ? -1
             : 0;
}

int SV_PointSightTraceToEntity(sightpointtrace_t *clip, svEntity_s *entity) {
  const gentity_s *touch = SV_GentityNum(SV_NumForSvEntity(entity));
  if (!(clip->contentmask & touch->r.contents)) return 0;
  if (SV_SightPasses(clip->passEntityNum, touch)) return 0;
  if (DObj *obj = SV_LocationalSightTraceDObj(clip, touch)) return SV_PointSightTraceToEntityIntern(clip, entity, obj);
  return SV_PointSightTraceToEntityBox(clip, entity);
}

int SV_PointSightTraceToEntityBox(const sightpointtrace_t *clip, const svEntity_s *entity) {
  const gentity_s *touch = SV_GentityNum(SV_NumForSvEntity(entity));
  return CM_TransformedBoxSightTrace(0, clip->start, clip->end, kZeroBox, kZeroBox, SV_ClipHandleForEntity(touch),
                                     clip->contentmask, touch->r.worldOrigin, SV_EntityTraceAngles(touch))
             ? -1
             : 0;
}
