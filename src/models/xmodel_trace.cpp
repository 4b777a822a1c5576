// Line traces against a model's collision surfaces. The surfaces' collision trees are not read
// yet, so a segment passes every model untouched.
#include "collision/collision.h"
#include "models/models.h"

int XModelTraceLine(const XModel *, trace_t *, const float *, const float *, int) { return -1; }
