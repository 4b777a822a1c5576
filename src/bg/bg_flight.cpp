// Free flight (noclip, ufo, spectator). Not built yet: a flying player stays where it is.
#include "bg/bg_pmove.h"

void PM_NoclipMove(pmove_t *, pml_t *) {}
void PM_UFOMove(pmove_t *, pml_t *) {}
void PM_SpectatorMove(pmove_t *, pml_t *) {}
