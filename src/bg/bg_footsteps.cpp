// Footsteps, move animations and view bob. Not built yet: no footstep events and no bob.
#include "bg/bg_pmove.h"

void PM_Footsteps(pmove_t *, pml_t *) {}
int PM_ShouldMakeFootsteps(pmove_t *) { return 0; }
void PM_FootstepEvent(pmove_t *, pml_t *, int, int, int) {}
