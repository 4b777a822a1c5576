// The collision model (clip map) and world queries: loading a map's clip map, clip handles, traces
// and point tests against it, PVS clusters, the entity text, and the server's entity links.
// Loading runs on the main thread while no trace runs. Traces, point tests and the leaf queries read
// the clip map in place and may run on the main and the database thread at once (each has its own
// trace record and temporary box, found through its thread value slot 3); other threads must not
// trace.
#pragma once

#include "core/q_shared.h"

struct gentity_s;
struct dmaterial_t;
struct cmodel_t;
struct cplane_s;

// The result of a trace; fraction 1 when nothing was hit.
struct trace_t {
  float fraction;
  vec3_t normal;  // unit normal of the surface hit, towards the side the trace came from
  int surfaceFlags;
  int contents;
  const dmaterial_t *material;  // the material record of the surface hit; null for entity and model hits
  int hitType;
  unsigned short hitId;
  unsigned short modelIndex;
  unsigned short partName;
  unsigned short partGroup;
  byte allsolid;
  byte startsolid;
  byte walkable;  // normal z >= 0.7, or the walkable bit of a mesh edge
  byte padding;
};
static_assert(sizeof(trace_t) == 44);

enum {
  TRACE_HITTYPE_NONE = 0,
  TRACE_HITTYPE_ENTITY = 1,
  TRACE_HITTYPE_DYNENT_MODEL = 2,
  TRACE_HITTYPE_DYNENT_BRUSH = 3,
};

enum {
  ENTITYNUM_WORLD = 1022,
  ENTITYNUM_NONE = 1023,
};

enum {
  CLIPHANDLE_TEMP_BOX = 4095,  // the calling thread's temporary box model
};

// A segment: invDelta[i] = 1 / (start[i] - end[i]), 0 where they are equal (note the sign).
struct TraceExtents {
  vec3_t start;
  vec3_t end;
  vec3_t invDelta;
};

// Working record of the box-leaf query.
struct leafList_t {
  int count;
  int maxcount;
  int overflowed;
  uint16_t *list;
  vec3_t bounds[2];
  int lastLeaf;  // the last leaf visited whose cluster is not -1
};

// ---- Loading and the clip map's life ----
void CM_DebugInit();
// Loads the map's clip map (from the zone, or from the map file held by the BSP container) and
// writes its checksum. A null or empty name drops.
void CM_LoadMap(const char *name, int *checksum);
void CM_LoadMapData(const char *name);
void CM_LoadMapData_LoadObj(const char *name);
// Clears the clip map (its name pointer stays).
void CM_Shutdown();
// The asset database's removal of the clip map: fatal while it is in use.
void CM_Unload();
const char *CM_EntityString();

// ---- Clip handles ----
int CM_InlineModel(int index);  // drops for a bad number
int CM_NumInlineModels();
cmodel_t *CM_ClipHandleToModel(int handle);
arboolean CM_ClipHandleIsValid(int handle);
void CM_ModelBounds(int handle, vec3_t mins, vec3_t maxs);
int CM_ContentsOfModel(int handle);
// Sets the calling thread's temporary box; returns CLIPHANDLE_TEMP_BOX.
int CM_TempBoxModel(const vec3_t mins, const vec3_t maxs);
int SetPlaneSignbits(cplane_s *plane);

// ---- Points, leafs and visibility ----
int CM_PointLeafnum(const vec3_t p);
int CM_LeafCluster(int leafnum);  // 0 with an error line for a bad number
// The PVS row of a cluster: bit c in byte c >> 3.
const byte *CM_ClusterPVS(int cluster);
int CM_BoxLeafnums(const vec3_t mins, const vec3_t maxs, uint16_t *list, int maxcount, int *lastLeaf);
void CM_BoxLeafnums_r(leafList_t *ll, int nodenum);
int CM_PointContents(const vec3_t p, int handle);
int CM_TransformedPointContents(const vec3_t p, int handle, const vec3_t origin, const vec3_t angles);

// ---- Trace results and segments ----
int Trace_GetEntityHitId(const trace_t *trace);
uint16_t Trace_GetDynEntHitId(const trace_t *trace, arboolean *isBrush);
void CM_CalcTraceExtents(TraceExtents *extents);
// 1 when the segment certainly cannot touch the box before fraction.
int CM_TraceBox(const TraceExtents *extents, const vec3_t mins, const vec3_t maxs, float fraction);

// ---- Traces ----
// `results` must be prepared by the caller: its fraction is the limit, and only nearer hits change it.
void CM_Trace(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs, int model,
              int brushmask);
// Clears the result and sets fraction 1 first.
void CM_BoxTrace(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                 int model, int brushmask);
void CM_TransformedBoxTrace(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins,
                            const vec3_t maxs, int model, int brushmask, const vec3_t origin, const vec3_t angles);
void CM_TransformedBoxTraceRotated(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins,
                                   const vec3_t maxs, int model, int brushmask, const vec3_t origin,
                                   const vec3_t axis[3]);
void CM_TransformedBoxTraceExternal(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins,
                                    const vec3_t maxs, int model, int brushmask, const vec3_t origin,
                                    const vec3_t angles);

// ---- Sight traces: whether anything blocks, and a number naming the blocker ----
// 0 clear; 1..numBrushes brush (number - 1); numBrushes + 1 + k mesh tree k; -1 the temporary box.
// A brush number handed back from the last call is tested first.
int CM_BoxSightTrace(int oldHitNum, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                     int model, int brushmask);
int CM_TransformedBoxSightTrace(int hitNum, const vec3_t start, const vec3_t end, const vec3_t mins,
                                const vec3_t maxs, int model, int brushmask, const vec3_t origin, const vec3_t angles);

// ---- The entity sector tree ----
struct svEntity_s;
// Rebuilds the tree for the map just loaded and links its static models.
void CM_LinkWorld();
void CM_LinkEntity(svEntity_s *svEnt, const float *absmin, const float *absmax, int clipHandle);
void CM_UnlinkEntity(svEntity_s *svEnt);
// The numbers of the entities whose contents meet the mask and whose absolute box touches
// [mins, maxs], in the tree's walk order; at most maxcount (a developer line when more match).
int CM_AreaEntities(const vec3_t mins, const vec3_t maxs, int *list, int maxcount, int contentmask);

// ---- Static models ----
// Nearest hit of the segment against the static models below the result's fraction.
void CM_PointTraceStaticModels(trace_t *results, const vec3_t start, const vec3_t end, int contentmask);
// 1 when the segment passes every static model.
int CM_PointTraceStaticModelsComplete(const vec3_t start, const vec3_t end, int contentmask);

// ---- The server's world queries (main thread) ----
// Which entities a point trace passes by: the base entity (1023 = none), its owner (-1 = none),
// and whether the base itself, its owner, entities sharing its owner and entities it owns are
// ignored.
struct IgnoreEntParams {
  int baseEntity;
  int parentEntity;
  byte ignoreSelf;
  byte ignoreParent;
  byte ignoreSiblings;
  byte ignoreChildren;
};
void SV_LinkEntity(gentity_s *ent);
void SV_UnlinkEntity(gentity_s *ent);
// The clip handle of a brush-model entity, else the calling thread's temporary box of its bounds.
int SV_ClipHandleForEntity(const gentity_s *ent);
void SV_SetupIgnoreEntParams(IgnoreEntParams *ignore, int passEntityNum);
void G_TraceCapsule(trace_t *results, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                    int passEntityNum, int contentmask);
void SV_Trace(trace_t *results, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
              const IgnoreEntParams *ignore, int contentmask, int locational, const unsigned char *priorityMap,
              int staticmodels);
int SV_TracePassed(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int passEntityNum0,
                   int passEntityNum1, int contentmask, int locational, const unsigned char *priorityMap,
                   int staticmodels);
// *hitNum: the blocker of the last call in, 0 (clear) or a blocker out.
void SV_SightTrace(int *hitNum, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                   int passEntityNum0, int passEntityNum1, int contentmask);
int SV_SightTraceToEntity(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int entityNum,
                          int contentmask);
void SV_ClipToEntity(trace_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                     int entityNum, int contentmask);
int SV_PointContents(const vec3_t p, int passEntityNum, int contentmask);
