// Dynamic entities of the map. Main thread only.
#include "models/models.h"

// Dynamic entities need the raw model files; until those are read a map's "dyn_model" and
// "dyn_brushmodel" entities make none, and the clip map keeps its counts at zero.
void DynEnt_LoadEntities() {}
