// Models, animations and animated model instances (skeletons): the public face of the subsystem.
// Main thread only.
#pragma once

#include "core/q_shared.h"
#include "models/dobj.h"
#include "models/xanim.h"
#include "models/xmodel.h"

// On the map-file road: the clip map's dynamic-entity definitions and lists from the entity text.
void DynEnt_LoadEntities();
// The order of the definitions: brush entities first, then types without the ordering flag, then
// model entities grouped by model and brush entities by inline model.
struct DynEntityDef;
bool DynEnt_CompareEntities(const DynEntityDef &a, const DynEntityDef &b);
