// Empty replacements for the renderer, client and sound calls that shared code still makes: a
// dedicated server has none of them.
#include "core/xml.h"
#include "server/server.h"

void R_ReflectionProbeRegisterDvars() {}

// Assets a definition file names by type: the server has no effects, materials or sounds, and
// registers no models until the model subsystem exists.
XModel *R_RegisterModel(const char *) { return nullptr; }
const FxEffectDef *FX_Register(const char *) { return nullptr; }
Material *Material_RegisterHandle(const char *) { return nullptr; }
snd_alias_list_t *Com_FindSoundAlias(const char *) { return nullptr; }
