// Model queries the sector tree asks before the model records are read: no model has collision
// surfaces yet.
#include "models/models.h"

uint32_t XModelGetContents(const XModel *) { return 0; }
arboolean XModelGetStaticBounds(const XModel *, const float (*)[3], float *, float *) { return qfalse; }
