// The server's world queries that the game calls: the ignore rules of a trace and full traces, pass
// tests and sight tests. The entity sector tree is not built yet, so they answer for the world
// geometry alone.
#include "collision/collision.h"
#include "game/game.h"
#include "server/server_local.h"

void SV_SetupIgnoreEntParams(IgnoreEntParams *ignore, int passEntityNum) {
  ignore->baseEntity = passEntityNum;
  ignore->parentEntity = -1;
  if (passEntityNum != ENTITYNUM_NONE && sv.gentities && passEntityNum >= 0 && passEntityNum < sv.num_entities) {
    const gentity_s *pass = SV_GentityNum(passEntityNum);
    if (pass->r.ownerNum.isDefined()) ignore->parentEntity = pass->r.ownerNum.entnum();
  }
  ignore->ignoreSelf = 1;
  ignore->ignoreParent = 0;
  ignore->ignoreSiblings = 1;
  ignore->ignoreChildren = 1;
}

void SV_Trace(trace_t *results, const float *start, const float *mins, const float *maxs, const float *end,
              const IgnoreEntParams *, int contentmask, int, const unsigned char *, int) {
  CM_BoxTrace(results, start, end, mins, maxs, 0, contentmask);
  if (results->fraction != 1.0f) {
    results->hitType = TRACE_HITTYPE_ENTITY;
    results->hitId = ENTITYNUM_WORLD;
  } else {
    results->hitType = TRACE_HITTYPE_NONE;
    results->hitId = 0;
  }
}

int SV_TracePassed(const float *start, const float *mins, const float *maxs, const float *end, int, int,
                   int contentmask, int, const unsigned char *, int) {
  trace_t trace;
  CM_BoxTrace(&trace, start, end, mins, maxs, 0, contentmask);
  return trace.fraction == 1.0f && !trace.startsolid ? 1 : 0;
}

void SV_SightTrace(int *hitNum, const float *start, const float *mins, const float *maxs, const float *end, int,
                   int, int contentmask) {
  trace_t trace;
  CM_BoxTrace(&trace, start, end, mins, maxs, 0, contentmask);
  *hitNum = trace.fraction != 1.0f || trace.startsolid ? -1 : 0;
}

void G_TraceCapsule(trace_t *results, const float *start, const float *mins, const float *maxs, const float *end,
                    int passEntityNum, int contentMask) {
  IgnoreEntParams ignore;
  SV_SetupIgnoreEntParams(&ignore, passEntityNum);
  SV_Trace(results, start, mins, maxs, end, &ignore, contentMask, 0, nullptr, 0);
}
