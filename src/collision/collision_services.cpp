// Entry points of the collision model that start-up and shutdown call. No clip map is loaded
// until maps can be spawned, so there is nothing to clear or debug yet.
#include "collision/collision.h"

void CM_DebugInit() {}
void CM_Shutdown() {}
