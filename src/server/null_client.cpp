// Empty replacements for the renderer, client and sound calls that shared code still makes: a
// dedicated server has none of them.
#include "server/server.h"

void R_ReflectionProbeRegisterDvars() {}
