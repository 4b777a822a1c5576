// The collision model (clip map) and world queries: loading a map's clip map, the entity sector
// tree, PVS clusters, model bounds and traces. Main thread.
#pragma once

#include "core/q_shared.h"

struct gentity_s;
struct dmaterial_t;

// The result of a trace; fraction 1 when nothing was hit.
struct trace_t {
  float fraction;
  vec3_t normal;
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
  byte walkable;
  byte padding;
};

enum {
  CLIPHANDLE_TEMP_BOX = 4095,  // the calling thread's temporary box model
};

void CM_DebugInit();
void CM_Shutdown();

// Loads the collision model of a map (from the zone or the BSP container) and writes its checksum.
void CM_LoadMap(const char *name, int *checksum);
// Builds the entity sector tree of the map just loaded.
void CM_LinkWorld();
int CM_PointLeafnum(const vec3_t p);
// A leaf's PVS cluster; negative outside the world.
int CM_LeafCluster(int leafnum);
// The PVS row of a cluster: bit c in byte c >> 3.
const byte *CM_ClusterPVS(int cluster);
arboolean CM_ClipHandleIsValid(int handle);
void CM_ModelBounds(int handle, vec3_t mins, vec3_t maxs);
int CM_ContentsOfModel(int handle);
void CM_TransformedBoxTraceExternal(trace_t *results, const vec3_t start, const vec3_t end, const vec3_t mins,
                                    const vec3_t maxs, int model, int brushmask, const vec3_t origin,
                                    const vec3_t angles);

// World links of game entities.
void SV_LinkEntity(gentity_s *ent);
void SV_UnlinkEntity(gentity_s *ent);
int SV_ClipHandleForEntity(const gentity_s *ent);
