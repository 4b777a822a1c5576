// The collision model while its loader is not built: a map's clip map loads empty (no brushes, no
// leaves, no PVS), so traces hit nothing and linked entities touch no cluster. Only the temporary
// box model exists.
#include <cstring>

#include "collision/cm_bsp.h"
#include "collision/collision.h"
#include "core/arshared.h"
#include "core/common.h"
#include "game/game.h"

namespace {

constexpr int CM_NAME_CHARS = 64;
constexpr int EMPTY_PVS_BYTES = 8192;  // one row wide enough for every 16-bit cluster number

char cm_name[CM_NAME_CHARS];
const byte cm_emptyPVS[EMPTY_PVS_BYTES] = {};

}  // namespace

void CM_DebugInit() {}
void CM_Shutdown() {}

void CM_LoadMap(const char *name, int *checksum) {
  Ar_strncpyz(cm_name, name, sizeof(cm_name));
  // The BSP container, when one was read, still identifies the map to clients.
  *checksum = !Ar_stricmp(comBspGlob.name, name) ? static_cast<int>(comBspGlob.checksum) : 0;
  Com_Printf(CON_CHANNEL_SYSTEM, "Collision model of %s loaded empty: the clip map loader is not built yet\n",
             name);
}

void CM_LinkWorld() {}
int CM_PointLeafnum(const vec3_t) { return 0; }
int CM_LeafCluster(int) { return -1; }
const byte *CM_ClusterPVS(int) { return cm_emptyPVS; }
arboolean CM_ClipHandleIsValid(int handle) { return handle == CLIPHANDLE_TEMP_BOX; }

void CM_ModelBounds(int, vec3_t mins, vec3_t maxs) {
  for (int i = 0; i < 3; ++i) {
    mins[i] = 0.0f;
    maxs[i] = 0.0f;
  }
}

int CM_ContentsOfModel(int) { return 0; }

void CM_TransformedBoxTraceExternal(trace_t *results, const vec3_t, const vec3_t, const vec3_t, const vec3_t, int,
                                    int, const vec3_t, const vec3_t) {
  memset(results, 0, sizeof(*results));
  results->fraction = 1.0f;
}

void SV_LinkEntity(gentity_s *ent) {
  for (int i = 0; i < 3; ++i) {
    ent->r.absmin[i] = ent->r.currentOrigin[i] + ent->r.mins[i];
    ent->r.absmax[i] = ent->r.currentOrigin[i] + ent->r.maxs[i];
  }
  ent->r.linked = 1;
}

void SV_UnlinkEntity(gentity_s *ent) { ent->r.linked = 0; }

int SV_ClipHandleForEntity(const gentity_s *ent) { return ent->r.bmodel ? ent->modelindex : CLIPHANDLE_TEMP_BOX; }
