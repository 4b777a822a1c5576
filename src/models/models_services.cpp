// Entry points of the model and animation system that start-up and restart call. No model is
// loaded before maps can be spawned, so these have nothing to set up or free yet.
#include "models/models.h"

#include "assets/assets.h"
#include "core/common.h"

void XAnimInit() {}
void XAnimShutdown() {}
void DObjInit() {}
void DObjShutdown() {}
void Com_InitDObj() {}
void Com_ShutdownDObj() {}

// No model or animation record is ever created yet, so none is released.
void XAnimFreeList(XAnimList *) {}
void XModelPartsFree(XModelParts *) {}
void XAnimFree(XAnimParts *) {}

// No model loader exists yet: a model a loaded zone supplied is taken as the zone holds it, any
// other is reported missing, and callers take the null model as "not found".
XModel *XModelPrecache(const char *name, void *(*)(int), void *(*)(int)) {
  if (!DB_IsXAssetDefault(ASSET_TYPE_XMODEL, name)) {
    return static_cast<XModel *>(DB_FindXAssetHeader(ASSET_TYPE_XMODEL, name, 0, 0).data);
  }
  Com_PrintError(CON_CHANNEL_ERROR, "ERROR: Cannot find xmodel '%s'.\n", name);
  return nullptr;
}

// No entity gets an animated model instance yet, so every query below is only ever asked about
// none; each answers as for an instance without skeleton, bones or models.
DObj *Com_GetServerDObj(int) { return nullptr; }
arboolean DObjSkelExists(const DObj *, int) { return qfalse; }
arboolean DObjSkelIsBoneUpToDate(const DObj *, int) { return qfalse; }
arboolean DObjSkelAreBonesUpToDate(const DObj *, const int *) { return qfalse; }
int DObjGetAllocSkelSize(const DObj *) { return 0; }
void DObjCreateSkel(DObj *, void *, int) {}
arboolean DObjGetBoneIndex(const DObj *, unsigned int, unsigned char *) { return qfalse; }
DObjAnimMat *DObjGetRotTransArray(const DObj *) { return nullptr; }
int DObjUpdateServerInfo(DObj *, float, int) { return 0; }
void DObjInitServerTime(DObj *, float) {}
XAnimTree_s *DObjGetTree(const DObj *) { return nullptr; }
void DObjDisplayAnim(const DObj *, const char *) {}
void DObjGetBounds(const DObj *, float *mins, float *maxs) {
  for (int i = 0; i < 3; ++i) mins[i] = maxs[i] = 0.0f;
}
void DObjDumpInfo(const DObj *) {}
void DObjGetBoneInfo(const DObj *, XBoneInfo **boneInfo) { *boneInfo = nullptr; }
int DObjGetNumModels(const DObj *) { return 0; }
XModel *DObjGetModel(const DObj *, int) { return nullptr; }
int XModelNumBones(const XModel *) { return 0; }
arboolean DObjIgnoreCollision(const DObj *, int) { return qtrue; }

// Dynamic entities need models; until the model loader exists a map's "dyn_model" and
// "dyn_brushmodel" entities make none, and the clip map keeps its counts at zero.
void DynEnt_LoadEntities() {}
