// Triggers. Not built yet: a trigger from the map stays an entity with its fields and reacts to
// nothing.
#include "gameworld/gameworld.h"

void SP_trigger_radius(gentity_s *) {}
void SP_trigger_multiple(gentity_s *) {}
void SP_trigger_disk(gentity_s *) {}
void SP_trigger_hurt(gentity_s *) {}
void SP_trigger_once(gentity_s *) {}
void SP_trigger_damage(gentity_s *) {}
void SP_trigger_lookat(gentity_s *) {}
void trigger_use(gentity_s *) {}
void trigger_use_touch(gentity_s *) {}
void Touch_Multi(gentity_s *, gentity_s *, int) {}
void hurt_touch(gentity_s *, gentity_s *, int) {}
void hurt_use(gentity_s *, gentity_s *, gentity_s *) {}
void Use_trigger_damage(gentity_s *, gentity_s *, gentity_s *) {}
void Pain_trigger_damage(gentity_s *, gentity_s *, int, const float *, int, const float *, int, int) {}
void Die_trigger_damage(gentity_s *, gentity_s *, gentity_s *, int, int, int, const float *, int, int) {}
void use_trigger_use(gentity_s *, gentity_s *, gentity_s *) {}
