// Script movers, script models, script origins and lights. Not built yet: such an entity from the
// map stays with its fields and does not move.
#include "gameworld/gameworld.h"

void SP_script_model(gentity_s *) {}
void SP_script_origin(gentity_s *) {}
void SP_script_brushmodel(gentity_s *) {}
void Reached_ScriptMover(gentity_s *) {}
void G_RunMover(gentity_s *) {}
