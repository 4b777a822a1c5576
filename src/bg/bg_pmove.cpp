// Player movement's trace and event plumbing: the handler table, traces that may start inside
// another player, and the list of entities a command touched.
#include "bg/bg_pmove.h"

const pmoveHandler_t pmoveHandlers[2] = {
    {CG_TraceCapsule, nullptr},
    {G_TraceCapsule, G_PlayerEvent},
};

void PM_trace(pmove_t *pm, trace_t *results, const float *start, const float *mins, const float *maxs,
              const float *end, int passEntityNum, int contentMask) {
  pmoveHandlers[pm->handlerIndex].trace(results, start, mins, maxs, end, passEntityNum, contentMask);
}

void PM_playerTrace(pmove_t *pm, trace_t *results, const float *start, const float *mins, const float *maxs,
                    const float *end, int passEntityNum, int contentMask) {
  PM_trace(pm, results, start, mins, maxs, end, passEntityNum, contentMask);
  if (!results->startsolid || !(results->contents & CONTENTS_PLAYER_BODY)) return;
  const int hit = Trace_GetEntityHitId(results);
  if (hit != ENTITYNUM_WORLD) PM_AddTouchEnt(pm, hit);
  // Started inside another player: pass through player bodies for the rest of the command.
  pm->traceMask &= ~CONTENTS_PLAYER_BODY;
  PM_trace(pm, results, start, mins, maxs, end, passEntityNum, contentMask & ~CONTENTS_PLAYER_BODY);
}

void PM_AddTouchEnt(pmove_t *pm, int entityNum) {
  if (entityNum == ENTITYNUM_WORLD || pm->touchCount >= PMOVE_MAX_TOUCH_ENTS) return;
  for (int i = 0; i < pm->touchCount; ++i) {
    if (pm->touchEnts[i] == entityNum) return;
  }
  pm->touchEnts[pm->touchCount++] = entityNum;
}

void PM_AddEvent(playerState_s *ps, int newEvent) { BG_AddPredictableEventToPlayerstate(newEvent, 0, ps); }
