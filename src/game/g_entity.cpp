// Entity links to other entities' tags, attached models, model and configstring indexes and the
// animated models of entities. Not built yet: no entity can be linked to another or have an
// animated model, so there is nothing to unlink, free or advance; models and sound aliases get no
// index (0), so an entity's model field stays empty.
#include "game/g_local.h"

void G_EntUnlink(gentity_s *) {}
void G_GeneralLink(gentity_s *) {}
void G_SafeDObjFree(gentity_s *) {}
int G_DObjUpdateServerTime(gentity_s *, int) { return 0; }
void G_SetModel(gentity_s *ent, const char *) { ent->model = 0; }
int G_SoundAliasIndex(const char *) { return 0; }
