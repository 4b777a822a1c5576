// Ladders. Not built yet: no ladder is ever found, so the ladder move never runs.
#include "bg/bg_pmove.h"

void PM_CheckLadderMove(pmove_t *, pml_t *) {}
void PM_LadderMove(pmove_t *, pml_t *) {}
