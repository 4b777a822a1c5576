// The collision model's entity sector tree and the query records of its walks (private to the
// collision folder; the server's world functions in sv_world.cpp build the queries). Main thread.
#pragma once

#include <cstdint>

#include "collision/cm_local.h"
#include "collision/collision.h"

struct svEntity_s;
struct IgnoreEntParams;
struct cStaticModel_t;

enum {
  CM_WORLD_SECTORS = 1024,  // sector 0 stays empty, 1 is the root
};

// One cache line each, so that a walk reads one line per sector it enters.
struct alignas(64) worldSector_t {
  int staticContents;  // OR of the contents of the static models linked through it or below
  int entityContents;  // OR of the game contents of the entities linked at or below it
  int linkContents;    // OR of the clip-model contents of the entities linked at or below it
  uint16_t entityHead;  // entity number + 1, 0 = empty
  uint16_t staticHead;  // static-model index + 1, 0 = empty
  float dist;           // split position
  uint16_t axis;        // 0 splits on x, 1 on y
  uint16_t parent;      // the parent (0 for the root); the next free sector while free
  uint16_t children[2]; // [0] wholly above dist, [1] wholly below; 0 = none
  // The entities linked at or below it: how many, and the exclusive OR of their numbers + 1, which
  // names the one entity of a sector whose count is 1 (a trace that would pass that entity by passes
  // its whole subtree by without walking it).
  uint16_t entityCount;
  uint16_t entityXor;
  // The x/y box that holds the absolute boxes (`svEntity_s` absmin/absmax) of its own entities,
  // and the one that holds those of every entity at or below it; empty is +inf..-inf, and an entity
  // box with a NaN makes it infinite. A box trace whose swept box misses one passes by the sector's
  // list, respectively its whole subtree, as it would pass by each of those entities.
  float ownMins[2];
  float ownMaxs[2];
  float belowMins[2];
  float belowMaxs[2];
};
static_assert(sizeof(worldSector_t) == 64, "a sector fills one cache line");

// The x/y region a sector's ancestors' splits leave it: mins from the splits it lies above,
// maxs from those it lies below, infinite on a side no split bounds. A path that keeps the walk's
// slack from every side of a sector's region reaches that sector from the root by one-sided steps
// only.
// With it, the sectors above it, the root's first (all of them while there are at most
// CM_WORLD_PATH_SECTORS; a walk that starts deeper meets their lists first).
enum {
  CM_WORLD_PATH_SECTORS = 13,
};
struct worldSectorRegion_t {
  float mins[2];
  float maxs[2];
  uint16_t depth;  // how many sectors lie above it
  uint16_t path[CM_WORLD_PATH_SECTORS];
  // Which of the sectors of `path` have entities in their own lists, bit i for path[i]; kept by
  // every change of a list between empty and not (lists of the sectors above the start of a walk
  // are mostly empty).
  uint16_t listedAbove;
};

struct worldTree_t {
  float mins[3];
  float maxs[3];
  uint16_t freeHead;
  worldSector_t sectors[CM_WORLD_SECTORS];
  worldSectorRegion_t regions[CM_WORLD_SECTORS];
};
extern worldTree_t cm_world;

struct areaParms_t {
  const float *mins;
  const float *maxs;
  int *list;
  int count;
  int maxcount;
  int contentmask;
};

// Whether area queries pass by sectors whose boxes lie beside the query (on by default; the tests
// turn it off to hold the answers to the walk that reads every list).
extern bool cm_areaPassesSectorsBy;

void CM_SortNode(uint16_t sectorNum, const float *mins, const float *maxs);
// Recomputes the sector's own entity box and the subtree boxes from it up to the root, stopping
// where a subtree box comes out as it was.
void CM_UpdateSectorBounds(uint16_t sectorNum);
// Gives a linked or unlinked entity its new x/y absolute box (before it is linked with it) and
// keeps its sector's own box exact: by the two boxes alone where they allow it, so that an entity
// moving inside a crowded sector does not walk the sector's whole list at every link.
void CM_SetEntityAbsBox(svEntity_s *svEnt, const float *absmin, const float *absmax);
void CM_AddEntityToNode(svEntity_s *svEnt, uint16_t sectorNum);
// After the sector's list went from empty to not or back (wasListed is how it was): renews the bit
// of the sector in `listedAbove` of every sector below it.
void CM_NoteListChange(uint16_t sectorNum, bool wasListed);

// ---- Query records of the sector-tree walks ----

struct moveclip_t {
  vec3_t mins;       // minus the half size of the centred box
  vec3_t maxs;       // the half size
  vec3_t outerSize;  // half size + 1
  TraceExtents extents;  // the centred path
  int passEntityNum;  // ENTITYNUM_NONE = none
  int passOwnerNum;   // the pass entity's owner, -1 = none, -2 = not looked up yet
  int contentmask;
  // The box the centred path sweeps (its two ends widened by the box): entities wholly outside it
  // are passed by with six compares before the slab test.
  vec3_t sweptMins;
  vec3_t sweptMaxs;
  // Its x/y maxs and negated x/y mins, which the walks compare with a box in one step.
  float sweptQuad[4];
  // Whether `extents.invDelta` is set: it is computed when the first entity reaches the slab test,
  // so a trace that meets none spends no divisions on it.
  int extentsReady;
  // The server's entity records as one array (record 0), which the walk reads its lists through.
  svEntity_s *entities;
  // Set by the walk itself: the sectors it reads, and the pass entity's number as the lists are
  // compared with it (-1 without one, which no entity has).
  const worldSector_t *sectors;
  int passListed;
  // The centred path's ends as the walk's points (x, y, z, fraction): their positions are set up
  // with `extents`, their fractions (0 and the result's) by the walk.
  PathPoint walkStart;
  PathPoint walkEnd;
};

struct pointtrace_t {
  TraceExtents extents;
  const IgnoreEntParams *ignore;  // may be null
  int contentmask;
  int locational;
  const unsigned char *priorityMap;
};

struct sightclip_t {
  vec3_t mins;
  vec3_t maxs;
  vec3_t outerSize;
  vec3_t start;  // centred
  vec3_t end;
  int passEntityNum[2];
  int contentmask;
};

struct sightpointtrace_t {
  vec3_t start;
  vec3_t end;
  int passEntityNum[2];
  int contentmask;
  int locational;
  const unsigned char *priorityMap;
};

struct staticmodeltrace_t {
  int contentmask;
  TraceExtents extents;
};

// The sector-tree walks (cm_world_trace.cpp).
void CM_ClipMoveToEntities(moveclip_t *clip, trace_t *trace);
void CM_PointTraceToEntities(pointtrace_t *clip, trace_t *trace);
int CM_ClipSightTraceToEntities(sightclip_t *clip);
int CM_PointSightTraceToEntities(sightpointtrace_t *clip);

// The per-entity steps of those walks (sv_world.cpp).
void SV_ClipMoveToEntity(moveclip_t *clip, svEntity_s *entity, trace_t *trace);
void SV_PointTraceToEntity(pointtrace_t *clip, svEntity_s *entity, trace_t *trace);
int SV_ClipSightToEntity(sightclip_t *clip, svEntity_s *entity);
int SV_PointSightTraceToEntity(sightpointtrace_t *clip, svEntity_s *entity);

// One static model against a segment in world space: the nearest hit below the result's fraction
// (the bone index hit or -1), or whether the segment passes it (1) or not (0).
int CM_TraceStaticModel(cStaticModel_t *model, trace_t *trace, const vec3_t start, const vec3_t end, int contentmask);
int CM_TraceStaticModelComplete(const cStaticModel_t *model, const vec3_t start, const vec3_t end, int contentmask);

// Hit-location traces of animated entities (sv_world_hitloc.cpp): the instance a locational trace
// tests by its model instead of its box, or null; the model steps; and the box steps they fall
// back on.
struct DObj;
struct gentity_s;
DObj *SV_LocationalTraceDObj(const pointtrace_t *clip, const gentity_s *touch);
DObj *SV_LocationalSightTraceDObj(const sightpointtrace_t *clip, const gentity_s *touch);
// True only when the entity is an actor traced by its hit-location box and the point trace, with
// the result's fraction, passes by that box and its linked box: whichever step the entity takes
// would leave it at its box test.
// When an actor is not passed by, *actorBoxMet (when asked for) tells whether the box test met his
// hit-location box at that fraction, which the model step would test again.
bool SV_PointTracePassesActor(const pointtrace_t *clip, const gentity_s *touch, float fraction,
                              bool *actorBoxMet = nullptr);
void SV_PointTraceToEntityIntern(pointtrace_t *clip, svEntity_s *entity, trace_t *trace, DObj *obj);
// SV_PointTraceToEntityIntern for an actor that SV_PointTracePassesActor did not pass by, at the
// result's fraction of then: his hit-location box is the one it met (or not), and is not tested again.
void SV_PointTraceToActorIntern(pointtrace_t *clip, svEntity_s *entity, trace_t *trace, DObj *obj, bool actorBoxMet);
int SV_PointSightTraceToEntityIntern(sightpointtrace_t *clip, svEntity_s *entity, DObj *obj);
void SV_PointTraceToEntityBox(const pointtrace_t *clip, const svEntity_s *entity, trace_t *trace);
int SV_PointSightTraceToEntityBox(const sightpointtrace_t *clip, const svEntity_s *entity);
