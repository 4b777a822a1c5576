// Entry points of the model and animation system that start-up and restart call. No model is
// loaded before maps can be spawned, so these have nothing to set up or free yet.
#include "models/models.h"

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

// No model loader exists yet: every model is reported missing, and callers take the null model as
// "not found".
XModel *XModelPrecache(const char *name, void *(*)(int), void *(*)(int)) {
  Com_PrintError(CON_CHANNEL_ERROR, "ERROR: Cannot find xmodel '%s'.\n", name);
  return nullptr;
}

// Dynamic entities need models; until the model loader exists a map's "dyn_model" and
// "dyn_brushmodel" entities make none, and the clip map keeps its counts at zero.
void DynEnt_LoadEntities() {}
