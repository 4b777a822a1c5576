// Traces through the entity sector tree: the four entity walks (box, point, box sight, point sight)
// that hand each entity of the sectors a path can reach to the server's per-entity steps, and the
// two walks over the static models. Main thread only.
#include <xmmintrin.h>

#include <cmath>
#include <cstddef>

#include "collision/cm_local.h"
#include "collision/cm_world.h"
#include "core/ar_math.h"
#include "models/models.h"
#include "server/server.h"

namespace {

bool CM_SectorMeetsEntities(const worldSector_t *sector, int contentmask) {
  return (contentmask & sector->entityContents) && (contentmask & sector->linkContents);
}

// A sector list's link is an entity's number + 1 as the linker wrote it, always a record of the
// array: the walks take the record without the range check of SV_SvEntityForNum.
svEntity_s *CM_SvEntityOfLink(uint16_t link) { return &sv_svEntities[link - 1]; }

// Where a path crossing a sector's split continues: the near child and the end of the near part, and
// the start of the far part (fractions f1 = (s + o) / |d| capped at 1, f2 = (s - o) / |d| raised to
// 0). Entity walks split only an exactly parallel path in two whole copies.
struct SectorSplit {
  int nearChild;
  PathPoint nearEnd;
  PathPoint farStart;
};

[[gnu::always_inline]] inline SectorSplit CM_SplitAtSector(float t1, float t2, float o, const PathPoint &p1,
                                                          const PathPoint &p2) {
  SectorSplit split;
  const float d = t2 - t1;
  const float s = d >= 0.0f ? -t1 : t1;
  const float absd = fabsf(d);
  float f1 = (s + o) / absd;
  if (f1 > 1.0f) f1 = 1.0f;
  float f2 = (s - o) / absd;
  if (f2 < 0.0f) f2 = 0.0f;
  split.nearChild = d >= 0.0f ? 1 : 0;
  split.nearEnd = CM_Lerp(p1, p2, f1);
  split.farStart = CM_Lerp(p1, p2, f2);
  return split;
}

// A point walk at a sector: the child a path on one side (or touching the split) continues in, or,
// for a path that crosses, the start's side and the crossing point.
struct PointSplit {
  bool crosses;
  int child;  // the side the path keeps to, or the start's side when it crosses
  PathPoint mid;
};

PointSplit CM_PointSplitAtSector(const worldSector_t *sector, const PathPoint &p1, const PathPoint &p2) {
  PointSplit split;
  const float t1 = p1.p[sector->axis] - sector->dist;
  const float t2 = p2.p[sector->axis] - sector->dist;
  split.crosses = t1 * t2 < 0.0f;
  if (!split.crosses) {
    split.child = (t1 < t2 ? t1 : t2) >= 0.0f ? 0 : 1;
    return split;
  }
  split.child = t2 >= 0.0f ? 1 : 0;
  split.mid = CM_Lerp(p1, p2, t1 / (t1 - t2));
  return split;
}

// Whether the path's swept box misses an x/y box stored as (min x, min y, max x, max y): then it
// misses every box inside it too. One compare of four lanes: the box's mins against the swept
// box's maxs, and its negated maxs against the swept box's negated mins (`sweptQuad`), so that a
// miss on any side sets a lane (negating is exact, and a NaN sets none, as in the plain compares).
bool CM_SweptMisses(const moveclip_t *clip, const float *box) {
  const __m128 negateMaxs = _mm_set_ps(-0.0f, -0.0f, 0.0f, 0.0f);
  const __m128 v = _mm_xor_ps(_mm_loadu_ps(box), negateMaxs);
  return _mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(clip->sweptQuad), v)) != 0;
}
static_assert(offsetof(worldSector_t, ownMaxs) == offsetof(worldSector_t, ownMins) + 8, "a sector's own box is one quad");
static_assert(offsetof(worldSector_t, belowMaxs) == offsetof(worldSector_t, belowMins) + 8,
              "a sector's subtree box is one quad");
static_assert(offsetof(svEntity_s, absmax) == offsetof(svEntity_s, absmin) + 8, "an entity's x/y box is one quad");
static_assert(offsetof(worldSectorRegion_t, maxs) == offsetof(worldSectorRegion_t, mins) + 8, "a region is one quad");

// Whether the box walk passes the entity by: the pass entity, an entity without matching link
// contents, and one beside the path's swept box on x or y (the entity's own step would reject them
// too), tested as one answer: nearly all entities a path meets are passed by, so the one branch is
// foreseen.
bool CM_MovePassesBy(const moveclip_t *clip, const svEntity_s *svEnt, int num) {
  const bool pass = num == clip->passListed;
  const bool noContents = !(clip->contentmask & svEnt->linkcontents);
  return pass | noContents | CM_SweptMisses(clip, svEnt->absmin);
}

// The entities of a sector's list in order; the callers pass by a list whose box lies beside the
// path first. The box walk reads the server's entity records as the one array they are
// (`entities` is record 0), and passes by the pass entity itself before its record's box, as its
// own step would. Inlined into the walks: most lists hold one or two entities.
[[gnu::always_inline]] inline void CM_ClipMoveToSectorEntities(moveclip_t *clip, const worldSector_t *sector,
                                                               trace_t *trace) {
  svEntity_s *entities = clip->entities;
  for (uint16_t link = sector->entityHead; link;) {
    svEntity_s *svEnt = &entities[link - 1];
    const int num = link - 1;
    link = svEnt->nextEntityInWorldSector;
    if (CM_MovePassesBy(clip, svEnt, num)) continue;
    SV_ClipMoveToEntity(clip, svEnt, trace);
  }
}

// Whether the box walk looks further into a sector than its content test and subtree box (sector
// 0, which stands for a missing child, is all zero and fails the content test).
bool CM_WalkEnters(const moveclip_t *clip, uint16_t sectorNum) {
  const worldSector_t *sector = &clip->sectors[sectorNum];
  return CM_SectorMeetsEntities(sector, clip->contentmask) && !CM_SweptMisses(clip, sector->belowMins);
}

void CM_ClipMoveToEntities_r(moveclip_t *clip, uint16_t sectorNum, const PathPoint *from, const PathPoint *to,
                             trace_t *trace);

// A subtree whose entities all lie beside the path, or that holds one entity only that the walk
// would pass by, is passed by whole. The path's ends are read where they lie (the far part of a
// split is kept here). Inlined where the walk starts; CM_ClipMoveToEntities_r is the same walk for
// the near parts of splits.
[[gnu::always_inline]] inline void CM_ClipMoveToEntitiesFrom(moveclip_t *clip, uint16_t sectorNum,
                                                             const PathPoint *from, const PathPoint *to,
                                                             trace_t *trace) {
  const worldSector_t *sectors = clip->sectors;
  const PathPoint &p2 = *to;
  PathPoint farStart;
  // The sector in hand has passed the content test (each entry tests its first one; a step on tests
  // the next before it goes there; sector 0 fails it).
  for (;;) {
    const worldSector_t *sector = &sectors[sectorNum];
    if (CM_SweptMisses(clip, sector->belowMins)) return;
    if (sector->entityCount == 1) {
      const int only = sector->entityXor - 1;
      if (CM_MovePassesBy(clip, &clip->entities[only], only)) return;
    }
    if (!CM_SweptMisses(clip, sector->ownMins)) CM_ClipMoveToSectorEntities(clip, sector, trace);
    // A sector without children ends the walk here: its split leads nowhere (most paths end in one).
    if (!(sector->children[0] | sector->children[1])) return;
    const PathPoint &p1 = *from;
    const int axis = sector->axis;
    const float t1 = p1.p[axis] - sector->dist;
    const float t2 = p2.p[axis] - sector->dist;
    const float o = clip->outerSize[axis];
    // A path wholly on one side goes on in that child, chosen without a branch of its own.
    const bool above = (t1 < t2 ? t1 : t2) >= o;
    const bool below = (t1 < t2 ? t2 : t1) <= -o;
    if (above | below) {
      sectorNum = sector->children[above ? 0 : 1];
    } else {
      if (p1.p[3] >= trace->fraction) return;
      // The first child is entered only when its own first tests would not send the walk back.
      if (t2 - t1 == 0.0f) {
        if (CM_WalkEnters(clip, sector->children[0])) {
          CM_ClipMoveToEntities_r(clip, sector->children[0], from, to, trace);
        }
        sectorNum = sector->children[1];
      } else {
        const SectorSplit split = CM_SplitAtSector(t1, t2, o, p1, p2);
        const uint16_t nearNum = sector->children[split.nearChild];
        if (CM_WalkEnters(clip, nearNum)) CM_ClipMoveToEntities_r(clip, nearNum, from, &split.nearEnd, trace);
        farStart = split.farStart;
        from = &farStart;
        sectorNum = sector->children[split.nearChild ^ 1];
      }
    }
    if (!CM_SectorMeetsEntities(&sectors[sectorNum], clip->contentmask)) return;
  }
}

void CM_ClipMoveToEntities_r(moveclip_t *clip, uint16_t sectorNum, const PathPoint *from, const PathPoint *to,
                             trace_t *trace) {
  CM_ClipMoveToEntitiesFrom(clip, sectorNum, from, to, trace);
}

// The deepest sector the box walk would reach from the root by one-sided steps, found from the
// pass entity's own sector, which a mover's path starts in: from it up to the first whose region
// the path keeps the slack from on every side (the tests of the walk's own steps, with the
// tightest split of each side). 1 when the search finds none, the slack is not positive, or that
// sector fails the content test: from there on the walk from the root decides.
uint16_t CM_MoveStartSector(const moveclip_t *clip, const PathPoint &p1, const PathPoint &p2) {
  const int pass = clip->passEntityNum;
  if (static_cast<unsigned>(pass) >= ENTITYNUM_NONE) return 1;
  const __m128 slack = _mm_setr_ps(clip->outerSize[0], clip->outerSize[1], clip->outerSize[0], clip->outerSize[1]);
  if ((_mm_movemask_ps(_mm_cmpgt_ps(slack, _mm_setzero_ps())) & 3) != 3) return 1;  // a NaN fails too
  uint16_t sectorNum = clip->entities[pass].worldSector;
  // The path's x/y extent less a region's (min x, min y, max x, max y), the max side negated (which
  // is exact), against the slack in one compare of four lanes: a region fits when all four hold.
  // The extent by min and max, not by a branch on the path's direction (minps(a, b) is a < b ? a :
  // b, as the walk's own compares).
  const __m128 from = _mm_loadu_ps(p1.p);
  const __m128 to = _mm_loadu_ps(p2.p);
  const __m128 extent = _mm_movelh_ps(_mm_min_ps(from, to), _mm_max_ps(to, from));
  const __m128 negateMaxs = _mm_set_ps(-0.0f, -0.0f, 0.0f, 0.0f);
  for (int steps = 0; static_cast<unsigned>(sectorNum - 2) < CM_WORLD_SECTORS - 2 && steps < CM_WORLD_SECTORS; ++steps) {
    const worldSectorRegion_t &region = cm_world.regions[sectorNum];
    const __m128 gap = _mm_xor_ps(_mm_sub_ps(extent, _mm_loadu_ps(region.mins)), negateMaxs);
    if (_mm_movemask_ps(_mm_cmpge_ps(gap, slack)) == 0xF) {
      return CM_SectorMeetsEntities(&clip->sectors[sectorNum], clip->contentmask) ? sectorNum : 1;
    }
    sectorNum = clip->sectors[sectorNum].parent;
  }
  return 1;
}

// The lists of the sectors above a start deeper than the stored paths: the chain of parents, read
// root first.
[[gnu::noinline]] void CM_ClipMoveToDeepAncestorEntities(moveclip_t *clip, uint16_t sectorNum, trace_t *trace) {
  const worldSector_t *sectors = clip->sectors;
  uint16_t chain[CM_WORLD_SECTORS];
  int depth = 0;
  for (uint16_t up = sectors[sectorNum].parent; up && depth < CM_WORLD_SECTORS; up = sectors[up].parent) {
    chain[depth++] = up;
  }
  while (depth) {
    const worldSector_t *sector = &sectors[chain[--depth]];
    if (!CM_SweptMisses(clip, sector->ownMins)) CM_ClipMoveToSectorEntities(clip, sector, trace);
  }
}

// What the walk from the root meets before it reaches the start sector: the lists of the sectors
// above it, the root's first. Their content summaries cover the start sector's, which passed the
// test; a sector above that the walk would leave by its subtree box or its one entity holds
// nothing here that the path does not pass by.
[[gnu::always_inline]] inline void CM_ClipMoveToAncestorEntities(moveclip_t *clip, uint16_t sectorNum,
                                                                 trace_t *trace) {
  const worldSectorRegion_t &region = cm_world.regions[sectorNum];
  if (region.depth > CM_WORLD_PATH_SECTORS) {
    CM_ClipMoveToDeepAncestorEntities(clip, sectorNum, trace);
    return;
  }
  // Only the sectors above whose lists hold entities, the root's first.
  for (unsigned listed = region.listedAbove; listed; listed &= listed - 1) {
    const worldSector_t *sector = &clip->sectors[region.path[__builtin_ctz(listed)]];
    if (!CM_SweptMisses(clip, sector->ownMins)) CM_ClipMoveToSectorEntities(clip, sector, trace);
  }
}

void CM_PointTraceToEntities_r(pointtrace_t *clip, uint16_t sectorNum, PathPoint p1, PathPoint p2, trace_t *trace) {
  while (sectorNum) {
    const worldSector_t *sector = &cm_world.sectors[sectorNum];
    if (!CM_SectorMeetsEntities(sector, clip->contentmask)) return;
    for (uint16_t link = sector->entityHead; link;) {
      svEntity_s *svEnt = CM_SvEntityOfLink(link);
      link = svEnt->nextEntityInWorldSector;
      SV_PointTraceToEntity(clip, svEnt, trace);
    }
    const PointSplit split = CM_PointSplitAtSector(sector, p1, p2);
    if (!split.crosses) {
      sectorNum = sector->children[split.child];
      continue;
    }
    if (p1.p[3] >= trace->fraction) return;
    CM_PointTraceToEntities_r(clip, sector->children[split.child], p1, split.mid, trace);
    p1 = split.mid;
    sectorNum = sector->children[split.child ^ 1];
  }
}

int CM_ClipSightTraceToEntities_r(sightclip_t *clip, uint16_t sectorNum, PathPoint p1, PathPoint p2) {
  while (sectorNum) {
    const worldSector_t *sector = &cm_world.sectors[sectorNum];
    if (!CM_SectorMeetsEntities(sector, clip->contentmask)) return 0;
    for (uint16_t link = sector->entityHead; link;) {
      svEntity_s *svEnt = CM_SvEntityOfLink(link);
      link = svEnt->nextEntityInWorldSector;
      if (const int hit = SV_ClipSightToEntity(clip, svEnt)) return hit;
    }
    const int axis = sector->axis;
    const float t1 = p1.p[axis] - sector->dist;
    const float t2 = p2.p[axis] - sector->dist;
    const float o = clip->outerSize[axis];
    if ((t1 < t2 ? t1 : t2) >= o) {
      sectorNum = sector->children[0];
      continue;
    }
    if ((t1 < t2 ? t2 : t1) <= -o) {
      sectorNum = sector->children[1];
      continue;
    }
    if (t2 - t1 == 0.0f) {
      if (const int hit = CM_ClipSightTraceToEntities_r(clip, sector->children[0], p1, p2)) return hit;
      sectorNum = sector->children[1];
      continue;
    }
    const SectorSplit split = CM_SplitAtSector(t1, t2, o, p1, p2);
    if (const int hit = CM_ClipSightTraceToEntities_r(clip, sector->children[split.nearChild], p1, split.nearEnd)) {
      return hit;
    }
    p1 = split.farStart;
    sectorNum = sector->children[split.nearChild ^ 1];
  }
  return 0;
}

// The children first, then the sector's own entities: a blocker deeper down is found before one of
// the sectors above it.
int CM_PointSightTraceToEntities_r(sightpointtrace_t *clip, uint16_t sectorNum, PathPoint p1, PathPoint p2) {
  if (!sectorNum) return 0;
  const worldSector_t *sector = &cm_world.sectors[sectorNum];
  if (!CM_SectorMeetsEntities(sector, clip->contentmask)) return 0;
  const PointSplit split = CM_PointSplitAtSector(sector, p1, p2);
  if (!split.crosses) {
    if (const int hit = CM_PointSightTraceToEntities_r(clip, sector->children[split.child], p1, p2)) return hit;
  } else {
    if (const int hit = CM_PointSightTraceToEntities_r(clip, sector->children[split.child], p1, split.mid)) return hit;
    if (const int hit = CM_PointSightTraceToEntities_r(clip, sector->children[split.child ^ 1], split.mid, p2)) {
      return hit;
    }
  }
  for (uint16_t link = sector->entityHead; link;) {
    svEntity_s *svEnt = CM_SvEntityOfLink(link);
    link = svEnt->nextEntityInWorldSector;
    if (const int hit = SV_PointSightTraceToEntity(clip, svEnt)) return hit;
  }
  return 0;
}

// Brings a world point into the model's frame: local[j] = sum over i of (p - origin)[i] * M[i][j].
void CM_StaticModelLocal(const cStaticModel_t *model, const float *p, float *out) {
  const vec3_t rel = {p[0] - model->origin[0], p[1] - model->origin[1], p[2] - model->origin[2]};
  for (int j = 0; j < 3; ++j) {
    out[j] = rel[0] * model->invScaledAxis[0][j] + rel[1] * model->invScaledAxis[1][j] +
             rel[2] * model->invScaledAxis[2][j];
  }
}

bool CM_StaticModelMeets(const cStaticModel_t *model, int contentmask) {
  return (XModelGetContents(model->xmodel) & static_cast<uint32_t>(contentmask)) != 0;
}

void CM_PointTraceStaticModels_r(const staticmodeltrace_t *clip, uint16_t sectorNum, PathPoint p1, PathPoint p2,
                                 trace_t *trace) {
  while (sectorNum) {
    const worldSector_t *sector = &cm_world.sectors[sectorNum];
    if (!(clip->contentmask & sector->staticContents)) return;
    for (uint16_t link = sector->staticHead; link;) {
      cStaticModel_t *model = &cm.staticModelList[link - 1];
      link = model->nextInSector;
      if (!CM_StaticModelMeets(model, clip->contentmask)) continue;
      if (CM_TraceBox(&clip->extents, model->absmin, model->absmax, trace->fraction)) continue;
      CM_TraceStaticModel(model, trace, clip->extents.start, clip->extents.end, clip->contentmask);
    }
    const PointSplit split = CM_PointSplitAtSector(sector, p1, p2);
    if (!split.crosses) {
      sectorNum = sector->children[split.child];
      continue;
    }
    if (p1.p[3] >= trace->fraction) return;
    CM_PointTraceStaticModels_r(clip, sector->children[split.child], p1, split.mid, trace);
    p1 = split.mid;
    sectorNum = sector->children[split.child ^ 1];
  }
}

int CM_PointTraceStaticModelsComplete_r(const staticmodeltrace_t *clip, uint16_t sectorNum, PathPoint p1,
                                        PathPoint p2) {
  while (sectorNum) {
    const worldSector_t *sector = &cm_world.sectors[sectorNum];
    if (!(clip->contentmask & sector->staticContents)) return 1;
    for (uint16_t link = sector->staticHead; link;) {
      const cStaticModel_t *model = &cm.staticModelList[link - 1];
      link = model->nextInSector;
      if (!CM_StaticModelMeets(model, clip->contentmask)) continue;
      if (CM_TraceBox(&clip->extents, model->absmin, model->absmax, 1.0f)) continue;
      if (!CM_TraceStaticModelComplete(model, clip->extents.start, clip->extents.end, clip->contentmask)) return 0;
    }
    const PointSplit split = CM_PointSplitAtSector(sector, p1, p2);
    if (!split.crosses) {
      sectorNum = sector->children[split.child];
      continue;
    }
    if (!CM_PointTraceStaticModelsComplete_r(clip, sector->children[split.child], p1, split.mid)) return 0;
    p1 = split.mid;
    sectorNum = sector->children[split.child ^ 1];
  }
  return 1;
}

PathPoint CM_WalkPoint(const float *p, float fraction) { return {{p[0], p[1], p[2], fraction}}; }

}  // namespace

void CM_ClipMoveToEntities(moveclip_t *clip, trace_t *trace) {
  // A tree whose root holds nothing the mask meets is passed by whole, before the start-sector search.
  if (!CM_SectorMeetsEntities(&cm_world.sectors[1], clip->contentmask)) return;
  clip->sectors = cm_world.sectors;
  clip->passListed = clip->passEntityNum != ENTITYNUM_NONE ? clip->passEntityNum : -1;
  clip->walkStart.p[3] = 0.0f;
  clip->walkEnd.p[3] = trace->fraction;
  const uint16_t start = CM_MoveStartSector(clip, clip->walkStart, clip->walkEnd);
  if (start != 1) CM_ClipMoveToAncestorEntities(clip, start, trace);
  CM_ClipMoveToEntitiesFrom(clip, start, &clip->walkStart, &clip->walkEnd, trace);
}

void CM_PointTraceToEntities(pointtrace_t *clip, trace_t *trace) {
  CM_PointTraceToEntities_r(clip, 1, CM_WalkPoint(clip->extents.start, 0.0f),
                            CM_WalkPoint(clip->extents.end, trace->fraction), trace);
}

int CM_ClipSightTraceToEntities(sightclip_t *clip) {
  return CM_ClipSightTraceToEntities_r(clip, 1, CM_WalkPoint(clip->start, 0.0f), CM_WalkPoint(clip->end, 0.0f));
}

int CM_PointSightTraceToEntities(sightpointtrace_t *clip) {
  return CM_PointSightTraceToEntities_r(clip, 1, CM_WalkPoint(clip->start, 0.0f), CM_WalkPoint(clip->end, 0.0f));
}

int CM_TraceStaticModel(cStaticModel_t *model, trace_t *trace, const vec3_t start, const vec3_t end,
                        int contentmask) {
  vec3_t localStart, localEnd;
  CM_StaticModelLocal(model, start, localStart);
  CM_StaticModelLocal(model, end, localEnd);
  const int bone = XModelTraceLine(model->xmodel, trace, localStart, localEnd, contentmask);
  if (bone < 0) return bone;
  trace->hitType = TRACE_HITTYPE_ENTITY;
  trace->hitId = ENTITYNUM_WORLD;
  const vec3_t n = {trace->normal[0], trace->normal[1], trace->normal[2]};
  for (int i = 0; i < 3; ++i) trace->normal[i] = cmv::Dot(n, model->invScaledAxis[i]);
  const float len = sqrtf(cmv::Dot(trace->normal, trace->normal));
  if (len != 0.0f) cmv::Scale(trace->normal, 1.0f / len, trace->normal);
  return bone;
}

int CM_TraceStaticModelComplete(const cStaticModel_t *model, const vec3_t start, const vec3_t end, int contentmask) {
  vec3_t localStart, localEnd;
  CM_StaticModelLocal(model, start, localStart);
  CM_StaticModelLocal(model, end, localEnd);
  trace_t local = {};
  local.fraction = 1.0f;
  return XModelTraceLine(model->xmodel, &local, localStart, localEnd, contentmask) < 0 ? 1 : 0;
}

void CM_PointTraceStaticModels(trace_t *results, const vec3_t start, const vec3_t end, int contentmask) {
  staticmodeltrace_t clip;
  clip.contentmask = contentmask;
  cmv::Copy(start, clip.extents.start);
  cmv::Copy(end, clip.extents.end);
  CM_CalcTraceExtents(&clip.extents);
  CM_PointTraceStaticModels_r(&clip, 1, CM_WalkPoint(start, 0.0f), CM_WalkPoint(end, results->fraction), results);
}

int CM_PointTraceStaticModelsComplete(const vec3_t start, const vec3_t end, int contentmask) {
  staticmodeltrace_t clip;
  clip.contentmask = contentmask;
  cmv::Copy(start, clip.extents.start);
  cmv::Copy(end, clip.extents.end);
  CM_CalcTraceExtents(&clip.extents);
  return CM_PointTraceStaticModelsComplete_r(&clip, 1, CM_WalkPoint(start, 0.0f), CM_WalkPoint(end, 0.0f));
}
