// Moving the player box along its velocity: sliding along what it hits, and climbing steps,
// sticking to the ground on the way down and limiting steps near the top of a jump.
#include <cmath>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "core/ar_math.h"
#include "game/g_local.h"

// Moves the player box for one frame and resolves what it runs into. The inner slide traces toward
// the goal, bends the velocity along the planes it meets and repeats with the time left. The outer
// move runs that slide flat and, when it may pay off, again from a raised start, then drops the
// box back down and keeps the result that got further along the starting velocity. Both write
// origin and velocity straight into the player state, so the outer move saves copies to return to.
enum { MAX_CLIP_PLANES = 8, MAX_BUMPS = 4 };

// Returns 0 only when the first trace reaches its end unhindered; PM_StepSlideMove takes any other
// result as a reason to try a step.
int PM_SlideMove(pmove_t *pm, pml_t *pml, int gravity) {
  playerState_s *ps = pm->ps;
  float primalVelocity[3], endVelocity[3];
  Vec3Copy(ps->velocity, primalVelocity);
  Vec3Copy(ps->velocity, endVelocity);
  if (gravity) {
    endVelocity[2] -= static_cast<float>(ps->gravity) * pml->frameSeconds;
    // Moving at the mean of the start and end speed gives the right fall for constant gravity.
    // From 0 with gravity 800 over 0.05 s the end speed is -40 and the move uses -20.
    ps->velocity[2] = (ps->velocity[2] + endVelocity[2]) * 0.5f;
    primalVelocity[2] = endVelocity[2];
    if (pml->groundPlaneHit) PM_ClipVelocity(ps->velocity, pml->groundTrace.normal, ps->velocity);
  }
  float timeLeft = pml->frameSeconds;
  float planes[MAX_CLIP_PLANES][3];
  int numplanes = 0;
  if (pml->groundPlaneHit) Vec3Copy(pml->groundTrace.normal, planes[numplanes++]);
  // The direction of travel counts as a plane too, so that later clipping does not turn the player
  // back against it.
  Vec3NormalizeTo(ps->velocity, planes[numplanes++]);

  int bumpcount;
  for (bumpcount = 0; bumpcount < MAX_BUMPS; ++bumpcount) {
    float end[3];
    for (int i = 0; i < 3; ++i) end[i] = ps->origin[i] + timeLeft * ps->velocity[i];
    trace_t trace;
    PM_playerTrace(pm, &trace, ps->origin, pm->mins, pm->maxs, end, ps->clientNum, pm->traceMask);
    if (trace.allsolid) {
      // Stuck in solid: the vertical speed is dropped so that falling speed does not build up
      // frame after frame.
      ps->velocity[2] = 0.0f;
      return 1;
    }
    if (trace.fraction > 0.0f) Vec3Lerp(ps->origin, end, trace.fraction, ps->origin);
    if (trace.fraction == 1.0f) break;
    PM_AddTouchEnt(pm, Trace_GetEntityHitId(&trace));
    // With 0.05 s left and a hit at 0.4 of the way, 0.03 s remain for the next pass.
    timeLeft -= timeLeft * trace.fraction;
    if (numplanes >= MAX_CLIP_PLANES) {
      ps->velocity[0] = ps->velocity[1] = ps->velocity[2] = 0.0f;
      return 1;
    }
    int same = 0;
    for (; same < numplanes; ++same) {
      // A plane already known was hit again. Adding its normal pushes the velocity off the
      // surface, and the plane is not stored twice.
      if (Vec3Dot(trace.normal, planes[same]) > 0.999f) break;
    }
    if (same < numplanes) {
      PM_ClipVelocity(ps->velocity, trace.normal, ps->velocity);
      Vec3Add(trace.normal, ps->velocity, ps->velocity);
      continue;
    }
    Vec3Copy(trace.normal, planes[numplanes++]);
    // The planes by how far the velocity goes into them, the deepest first; on a tie the later
    // plane first.
    int order[MAX_CLIP_PLANES];
    float into[MAX_CLIP_PLANES];
    for (int i = 0; i < numplanes; ++i) {
      const float value = Vec3Dot(ps->velocity, planes[i]);
      int at = i;
      // Insertion sort: values -5, 2, -8 end as planes 2, 0, 1.
      while (at > 0 && into[at - 1] >= value) {
        into[at] = into[at - 1];
        order[at] = order[at - 1];
        --at;
      }
      into[at] = value;
      order[at] = i;
    }
    // The list is sorted, so if the deepest plane is not entered none is, and the velocity can
    // stay.
    if (into[0] >= 0.1f) continue;
    const float *first = planes[order[0]];
    float clipVelocity[3], endClipVelocity[3];
    PM_ClipVelocity(ps->velocity, first, clipVelocity);
    // The end-of-frame velocity goes through the same clips, because with gravity it becomes the
    // final velocity.
    PM_ClipVelocity(endVelocity, first, endClipVelocity);
    for (int j = 1; j < numplanes; ++j) {
      const float *plane = planes[order[j]];
      if (Vec3Dot(clipVelocity, plane) >= 0.1f) continue;
      PM_ClipVelocity(clipVelocity, plane, clipVelocity);
      PM_ClipVelocity(endClipVelocity, plane, endClipVelocity);
      if (Vec3Dot(clipVelocity, first) >= 0.0f) continue;
      float dir[3];
      // Clipping to the second plane pushed the velocity back into the first. The cross product
      // runs along the crease between them, and only the speed along it is kept.
      Vec3Cross(first, plane, dir);
      Vec3Normalize(dir);
      Vec3Scale(dir, Vec3Dot(dir, ps->velocity), clipVelocity);
      Vec3Scale(dir, Vec3Dot(dir, endVelocity), endClipVelocity);
      for (int k = 1; k < numplanes; ++k) {
        if (k == j) continue;
        // A third plane blocks the crease as well: the player is in a corner and stops.
        if (Vec3Dot(clipVelocity, planes[order[k]]) < 0.1f) {
          ps->velocity[0] = ps->velocity[1] = ps->velocity[2] = 0.0f;
          return 1;
        }
      }
    }
    Vec3Copy(clipVelocity, ps->velocity);
    Vec3Copy(endClipVelocity, endVelocity);
  }
  if (gravity) Vec3Copy(endVelocity, ps->velocity);
  // While pm_time runs, hits bend the path but not the stored velocity, which goes back to its
  // value before clipping, with gravity applied.
  if (ps->pm_time) Vec3Copy(primalVelocity, ps->velocity);
  return bumpcount != 0;
}

void PM_StepSlideMove(pmove_t *pm, pml_t *pml, int gravity) {
  playerState_s *ps = pm->ps;
  bool stepDown = false;
  if (ps->pm_flags & PMF_LADDER) {
    Jump_ClearState(ps);
  } else if (pml->groundPlaneHit) {
    stepDown = true;
  } else if ((ps->pm_flags & PMF_JUMP_SLOWDOWN) && ps->pm_time) {
    Jump_ClearState(ps);
  }
  float startOrigin[3], startVelocity[3];
  Vec3Copy(ps->origin, startOrigin);
  Vec3Copy(ps->velocity, startVelocity);
  const int bumped = PM_SlideMove(pm, pml, gravity);
  float stepSize = PM_GetEffectiveStance(ps) == PM_STANCE_PRONE ? PM_STEP_SIZE_PRONE : PM_STEP_SIZE;
  bool jumpStep = false;
  // In the air the flat slide is final, except for a bumped jump that still has step height left
  // or a climb up a ladder.
  if (ps->groundEntityNum == ENTITYNUM_NONE) {
    if ((ps->pm_flags & PMF_JUMP_SLOWDOWN) && ps->pm_time) Jump_ClearState(ps);
    if (bumped && (ps->pm_flags & PMF_JUMP_SLOWDOWN) && Jump_GetStepHeight(ps, startOrigin, &stepSize)) {
      if (stepSize < 1.0f) return;
      jumpStep = true;
    } else if (!((ps->pm_flags & PMF_LADDER) && ps->velocity[2] > 0.0f)) {
      return;
    }
  }
  float downOrigin[3], downVelocity[3];
  Vec3Copy(ps->origin, downOrigin);
  Vec3Copy(ps->velocity, downVelocity);
  float stepHeight = 0.0f;
  trace_t trace;
  // Steep ground (a normal below 0.9, about 26 degrees) also gets a step try without a bump.
  if (bumped || (pml->groundPlaneHit && pml->groundTrace.normal[2] < 0.9f)) {
    float up[3] = {startOrigin[0], startOrigin[1], startOrigin[2] + stepSize + 1.0f};
    PM_playerTrace(pm, &trace, startOrigin, pm->mins, pm->maxs, up, ps->clientNum, pm->traceMask);
    // The probe goes one unit beyond the step and that unit is taken off again, which leaves
    // headroom. With a step of 18 a free trace gives 18, and one stopped halfway gives 8.5.
    stepHeight = (stepSize + 1.0f) * trace.fraction - 1.0f;
    if (stepHeight < 1.0f) {
      stepHeight = 0.0f;
    } else {
      Vec3Copy(startOrigin, ps->origin);
      ps->origin[2] += stepHeight;
      Vec3Copy(startVelocity, ps->velocity);
      PM_SlideMove(pm, pml, gravity);
    }
  }
  if (stepHeight != 0.0f || stepDown) {
    float down[3];
    Vec3Copy(ps->origin, down);
    down[2] -= stepHeight;
    // A player who began on the ground is searched for ground 9 units further down, so walking
    // down stairs or slopes keeps contact.
    if (stepDown) down[2] -= 9.0f;
    PM_playerTrace(pm, &trace, ps->origin, pm->mins, pm->maxs, down, ps->clientNum, pm->traceMask);
    const int hit = Trace_GetEntityHitId(&trace);
    // Entity numbers below GAME_MAX_CLIENTS are players: nobody steps up onto one, and the flat
    // result is restored.
    if (trace.fraction < 1.0f && hit < GAME_MAX_CLIENTS) {
      Vec3Copy(downOrigin, ps->origin);
      Vec3Copy(downVelocity, ps->velocity);
      return;
    }
    if (trace.fraction < 1.0f) {
      if (!trace.walkable && trace.normal[2] < 0.3f) {
        Vec3Copy(downOrigin, ps->origin);
        Vec3Copy(downVelocity, ps->velocity);
        return;
      }
      Vec3Lerp(ps->origin, down, trace.fraction, ps->origin);
      PM_ProjectVelocity(ps->velocity, trace.normal, ps->velocity);
    } else if (stepHeight != 0.0f) {
      // Nothing lies below, so the raise is taken back instead of leaving the player lifted.
      ps->origin[2] -= stepHeight;
    }
  }
  // Horizontal progress along the starting velocity, for the flat and the stepped result. Both use
  // the same unnormalized vector, so they compare directly.
  const float d0 = (downOrigin[0] - startOrigin[0]) * startVelocity[0] + (downOrigin[1] - startOrigin[1]) * startVelocity[1];
  const float d1 = (ps->origin[0] - startOrigin[0]) * startVelocity[0] + (ps->origin[1] - startOrigin[1]) * startVelocity[1];
  if (d0 + 0.001f >= d1 || (jumpStep && Jump_IsPlayerAboveMax(ps))) {
    Vec3Copy(downOrigin, ps->origin);
    Vec3Copy(downVelocity, ps->velocity);
    // The flat result has not been dropped to the ground yet, so the 9 unit search is repeated
    // from there.
    if (stepDown) {
      float down[3] = {ps->origin[0], ps->origin[1], ps->origin[2] - 9.0f};
      PM_playerTrace(pm, &trace, ps->origin, pm->mins, pm->maxs, down, ps->clientNum, pm->traceMask);
      if (trace.fraction < 1.0f) {
        Vec3Lerp(ps->origin, down, trace.fraction, ps->origin);
        PM_ClipVelocity(ps->velocity, trace.normal, ps->velocity);
      }
    }
  }
  if (jumpStep) Jump_ClampVelocity(ps, startOrigin);
  if (!stepDown || ps->pm_type > PM_LASTSTAND) return;
  if (PM_GetEffectiveStance(ps) == PM_STANCE_PRONE &&
      !BG_CheckProne(ps->clientNum, ps->origin, playerMaxs[0], 30.0f, ps->proneDirection, &ps->fTorsoPitch,
                     &ps->fWaistPitch, 1, 1, 1, pm->handlerIndex, 0, 50.0f)) {
    // The prone body would not fit where the step ends: the step is undone.
    Vec3Copy(startOrigin, ps->origin);
    Vec3Copy(startVelocity, ps->velocity);
    return;
  }
  const float height = ps->origin[2] - downOrigin[2];
  if (std::fabs(height) <= 0.5f) return;
  const int steps = static_cast<int>(std::floor(height + 0.5f));
  if (!steps) return;
  // The view offset is added once per command time, so running the same command again does not add
  // it twice.
  if (pm->stepViewTime < ps->commandTime) {
    pm->stepViewChange += height;
    pm->stepViewTime = ps->commandTime;
  }
  // Height costs speed: a change of half the step size keeps 0.5 * 0.8 + 0.2 = 0.6 of the
  // velocity, a full step 0.2.
  Vec3Scale(ps->velocity, (1.0f - std::fabs(ps->origin[2] - startOrigin[2]) / stepSize) * 0.8f + 0.2f, ps->velocity);
  pm->horizontalSpeed = Vec2Length(ps->velocity);
  if (std::abs(steps) > 3 && ps->groundEntityNum != ENTITYNUM_NONE && PM_ShouldMakeFootsteps(pm)) {
    const int oldCycle = ps->bobCycle;
    int half = std::abs(steps) / 2;
    if (half > 4) half = 4;
    // A change of 8 units gives half = 4 and advances the cycle by 12, the most possible. The mask
    // wraps it at 256.
    ps->bobCycle = (oldCycle + static_cast<int>(static_cast<float>(half) * 1.25f + 7.0f)) & 0xff;
    PM_FootstepEvent(pm, pml, oldCycle, ps->bobCycle, 1);
  }
}
