// The clip map's life: loading it on the zone or the map-file road, shutting it down, the hunk
// helpers of the loaders, the per-thread trace records with their temporary boxes, and the clip
// handle accessors. Loading is main thread only; the accessors serve any thread that traces.
#include <cstring>

#include "assets/assets.h"
#include "collision/cm_bsp.h"
#include "collision/cm_local.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "models/models.h"

clipMap_t cm;

namespace {

cbrush_t g_box_brush[THREAD_CONTEXT_COUNT];
cmodel_t g_box_model[THREAD_CONTEXT_COUNT];

void CM_LoadMapData_FastFile(const char *name) {
  // Registering the asset stored the zone's record into cm; a map zone without one drops.
  DB_FindXAssetHeaderReal(ASSET_TYPE_CLIPMAP_PVS, name);
}

}  // namespace

// ---- Load-time memory ----

void *CM_Hunk_Alloc(int size, const char *name) { return Hunk_AllocAlignInternal(size, 32); }

void *CM_Hunk_AllocArray(uint32_t count, uint32_t size, const char *name) {
  const uint64_t bytes = uint64_t{count} * size;
  if (bytes > 0x7fffffff) Com_Error(ERR_DROP, "\x15%s: %u records do not fit the hunk", name, count);
  return CM_Hunk_Alloc(static_cast<int>(bytes), name);
}

void *CM_Hunk_AllocateTempMemoryHigh(int size) { return Hunk_AllocateTempMemoryHigh(size); }
void CM_Hunk_ClearTempMemoryHigh() { Hunk_ClearTempMemoryHigh(); }
void CM_Hunk_CheckTempMemoryHighClear() {}

// ---- Loading ----

void CM_LoadMapData_LoadObj(const char *name) {
  if (cm.isInUse && cm.name && !Ar_stricmp(cm.name, name)) return;
  CM_LoadMapFromBsp(name, true);
  CM_LoadStaticModels();
  DynEnt_LoadEntities();
}

void CM_LoadMapData(const char *name) {
  if (com_useFastFiles->current.enabled) {
    CM_LoadMapData_FastFile(name);
  } else {
    CM_LoadMapData_LoadObj(name);
  }
}

void CM_LoadMap(const char *name, int *checksum) {
  if (!name || !name[0]) Com_Error(ERR_DROP, "CM_LoadMap: NULL name");
  CM_LoadMapData(name);
  CM_InitAllThreadData();
  CM_BuildWalkNodes();
  CM_BuildBrushBoxes();
  cm.isInUse = 1;
  *checksum = static_cast<int>(cm.checksum);
}

void CM_Shutdown() {
  const char *name = cm.name;
  memset(&cm, 0, sizeof(cm));
  cm.name = name;
  cm_walkNodes = {};
  cm_brushBoxes = {};
  // The thread records pointed into the released hunk.
  for (int i = 0; i < THREAD_CONTEXT_COUNT; ++i) {
    g_traceThreadInfo[i].partitions = nullptr;
    memset(&g_box_brush[i], 0, sizeof(g_box_brush[i]));
    memset(&g_box_model[i], 0, sizeof(g_box_model[i]));
  }
}

void CM_Unload() {
  if (cm.isInUse) Sys_Error("Cannot unload collision while it is in use");
}

// ---- Per-thread trace data ----

void CM_InitThreadData(int threadContext) {
  TraceThreadInfo *info = &g_traceThreadInfo[threadContext];
  info->checkcount = 0;
  info->partitions = cm.numPartitions > 0 ? static_cast<int *>(CM_Hunk_AllocArray(static_cast<uint32_t>(cm.numPartitions), sizeof(int), "CM_InitThreadData")) : nullptr;
  info->boxBrush = &g_box_brush[threadContext];
  info->boxModel = &g_box_model[threadContext];
  // A clip map without a box template (an empty one) leaves zeroed boxes.
  if (cm.boxBrush) {
    g_box_brush[threadContext] = *cm.boxBrush;
  } else {
    memset(&g_box_brush[threadContext], 0, sizeof(cbrush_t));
  }
  g_box_model[threadContext] = cm.boxModel;
}

void CM_InitAllThreadData() {
  for (int i = 0; i < THREAD_CONTEXT_COUNT; ++i) CM_InitThreadData(i);
}

TraceThreadInfo *CM_GetThreadInfo() {
  auto *info = static_cast<TraceThreadInfo *>(Sys_GetValue(THREAD_VALUE_TRACE));
  // Only the main and database threads have a value store; any other caller is a fault that
  // would otherwise crash here: it shares the main thread's record.
  return info ? info : &g_traceThreadInfo[THREAD_CONTEXT_MAIN];
}

// ---- Clip handles ----

int CM_TempBoxModel(const vec3_t mins, const vec3_t maxs) {
  CM_SetTempBox(CM_GetThreadInfo(), mins, maxs);
  return CLIPHANDLE_TEMP_BOX;
}

cmodel_t *CM_ClipHandleToModel(int handle) {
  if (static_cast<unsigned int>(handle) < cm.numSubModels) return &cm.cmodels[handle];
  return static_cast<cmodel_t *>(CM_GetThreadInfo()->boxModel);
}

arboolean CM_ClipHandleIsValid(int handle) {
  return static_cast<unsigned int>(handle) < cm.numSubModels || handle == CLIPHANDLE_TEMP_BOX;
}

void CM_ModelBounds(int handle, vec3_t mins, vec3_t maxs) {
  const cmodel_t *model = CM_ClipHandleToModel(handle);
  for (int i = 0; i < 3; ++i) {
    mins[i] = model->mins[i];
    maxs[i] = model->maxs[i];
  }
}

int CM_ContentsOfModel(int handle) {
  const cmodel_t *model = CM_ClipHandleToModel(handle);
  return model->leaf.brushContents | model->leaf.terrainContents;
}

int CM_InlineModel(int index) {
  if (index < 0 || static_cast<unsigned int>(index) >= cm.numSubModels) Com_Error(ERR_DROP, "CM_InlineModel: bad number");
  return index;
}

int CM_NumInlineModels() { return static_cast<int>(cm.numSubModels); }

int CM_LeafCluster(int leafnum) {
  if (leafnum < 0 || leafnum >= cm.numLeafs) {
    Com_PrintError(CON_CHANNEL_ERROR, "CM_LeafCluster: bad number\n");
    return 0;
  }
  return cm.leafs[leafnum].cluster;
}

int SetPlaneSignbits(cplane_s *plane) {
  int bits = 0;
  for (int i = 0; i < 3; ++i) {
    if (plane->normal[i] < 0.0f) bits |= 1 << i;
  }
  plane->signbits = static_cast<byte>(bits);
  return bits;
}
