// Hit-location traces against animated entities: which entities a locational trace tests by their
// model. The hit boxes themselves are not traced yet: such an entity is traced as its box, so a
// bullet hits it without a body part.
#include "collision/cm_world.h"
#include "game/game.h"
#include "models/models.h"

namespace {

constexpr int SVF_HITLOCATION_BOX = 0x02;
constexpr int SVF_ANIMATED_BOUNDS = 0x04;

DObj *SV_LocationalDObj(int locational, const unsigned char *priorityMap, const gentity_s *touch) {
  if (!locational || !(touch->r.svFlags & (SVF_HITLOCATION_BOX | SVF_ANIMATED_BOUNDS))) return nullptr;
  if ((touch->r.svFlags & SVF_HITLOCATION_BOX) && !priorityMap) return nullptr;
  return Com_GetServerDObj(touch->s.number);
}

}  // namespace

DObj *SV_LocationalTraceDObj(const pointtrace_t *clip, const gentity_s *touch) {
  return SV_LocationalDObj(clip->locational, clip->priorityMap, touch);
}

DObj *SV_LocationalSightTraceDObj(const sightpointtrace_t *clip, const gentity_s *touch) {
  return SV_LocationalDObj(clip->locational, clip->priorityMap, touch);
}

void SV_PointTraceToEntityIntern(pointtrace_t *clip, svEntity_s *entity, trace_t *trace, DObj *) {
  SV_PointTraceToEntityBox(clip, entity, trace);
}

int SV_PointSightTraceToEntityIntern(sightpointtrace_t *clip, svEntity_s *entity, DObj *) {
  return SV_PointSightTraceToEntityBox(clip, entity);
}
