// Models, animations and animated model instances (skeletons). Main thread.
#pragma once

void XAnimInit();
void XAnimShutdown();
void DObjInit();
void DObjShutdown();
void Com_InitDObj();
void Com_ShutdownDObj();

// Release actions for model and animation records kept on the hunk.
struct XAnimList;
struct XModelParts;
struct XAnimParts;
void XAnimFreeList(XAnimList *list);
void XModelPartsFree(XModelParts *modelParts);
void XAnimFree(XAnimParts *parts);

// Finds or loads a model, taking its data and its collision data from the two allocators.
struct XModel;
XModel *XModelPrecache(const char *name, void *(*allocData)(int size), void *(*allocColl)(int size));

// On the map-file road: the clip map's dynamic-entity definitions and lists from the entity text.
void DynEnt_LoadEntities();
