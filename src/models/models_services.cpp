// Entry points of the model and animation system that start-up and restart call. No model is
// loaded before maps can be spawned, so these have nothing to set up or free yet.
#include "models/models.h"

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
