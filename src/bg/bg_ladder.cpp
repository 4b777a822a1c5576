// Ladders: surfaces with the ladder bit are grabbed by walking or hanging against them, and climbed
// by looking up or down along them; the ladder's normal is kept in vLadderVec.
#include <cmath>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "core/ar_math.h"
#include "game/g_local.h"

// Attaches a player to a ladder and moves them on it. PM_CheckLadderMove probes for a ladder
// surface and sets or drops PMF_LADDER; PM_LadderMove turns input into velocity along the surface
// and slides the player. The two share vLadderVec, so the check has to have attached the player
// before the move reads it. Detaching sets PMF_LADDER_FALL, which blocks a new grab while it stays
// set.
enum { SURF_LADDER = 0x8 };

static void LeaveLadder(playerState_s *ps) {
  if (!(ps->pm_flags & PMF_LADDER)) return;
  ps->pm_flags &= ~PMF_LADDER;
  ps->pm_flags |= PMF_LADDER_FALL;
}

void PM_CheckLadderMove(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  // A timed hard landing or knockback only prevents a new grab; a player already on the ladder
  // goes on to the checks below.
  if (ps->pm_time && !(ps->pm_flags & PMF_LADDER) && (ps->pm_flags & (PMF_TIME_HARDLANDING | PMF_TIME_KNOCKBACK))) {
    return;
  }
  const float distance = pml->onGround ? 8.0f : 30.0f;
  float dir[3];
  bool hanging = false;
  // A hanging player is probed against the stored normal instead of the view, so looking away
  // doesn't break the hold.
  if ((ps->pm_flags & PMF_LADDER) && ps->groundEntityNum == ENTITYNUM_NONE) {
    Vec3Scale(ps->vLadderVec, -1.0f, dir);
    hanging = true;
  } else {
    dir[0] = pml->forward[0];
    dir[1] = pml->forward[1];
    dir[2] = 0.0f;
    Vec3Normalize(dir);
  }
  if (ps->pm_type >= PM_DEAD) {
    ps->groundEntityNum = ENTITYNUM_NONE;
    pml->onGround = pml->groundPlaneHit = pml->nearGround = 0;
    LeaveLadder(ps);
    return;
  }
  // A jump at time 1000 keeps the ladder out of reach through 1299; otherwise jumping off would
  // grab it again at once.
  if ((ps->pm_flags & PMF_LADDER_FALL) || ps->viewHeightTarget == PM_VIEWHEIGHT_PRONE ||
      pm->cmd.serverTime - ps->jumpTime < 300) {
    LeaveLadder(ps);
    return;
  }
  // The box is 6 units narrower per side and starts 8 above the origin; the top is kept from
  // falling below that bottom.
  const float mins[3] = {pm->mins[0] + 6.0f, pm->mins[1] + 6.0f, 8.0f};
  const float maxs[3] = {pm->maxs[0] - 6.0f, pm->maxs[1] - 6.0f, pm->maxs[2] < 8.0f ? 8.0f : pm->maxs[2]};
  float end[3];
  for (int i = 0; i < 3; ++i) end[i] = ps->origin[i] + dir[i] * distance;
  trace_t trace;
  PM_playerTrace(pm, &trace, ps->origin, mins, maxs, end, ps->clientNum, pm->traceMask);
  if (trace.fraction < 1.0f && (trace.surfaceFlags & SURF_LADDER) && (!pml->onGround || pm->cmd.forwardmove >= 1)) {
    if (ps->pm_flags & PMF_LADDER) return;
    Vec3Copy(trace.normal, ps->vLadderVec);
    // The second probe runs straight into the surface found, so an oblique first hit alone doesn't
    // attach the player.
    for (int i = 0; i < 3; ++i) end[i] = ps->origin[i] - ps->vLadderVec[i] * distance;
    PM_playerTrace(pm, &trace, ps->origin, mins, maxs, end, ps->clientNum, pm->traceMask);
    if (trace.fraction < 1.0f && (trace.surfaceFlags & SURF_LADDER)) {
      ps->pm_flags |= PMF_LADDER;
      return;
    }
  }
  LeaveLadder(ps);
  if (hanging) BG_AnimScriptEvent(ps, pm->cmd.forwardmove < 0 ? ANIM_ET_JUMPBK : ANIM_ET_JUMP, 0, 1);
}

void PM_LadderMove(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  // A level view (0) gives 0.625, so forward still climbs; -0.25 gives no climb, 0.15 and up full
  // speed. This must be read before forward is flattened.
  float climb = (pml->forward[2] + 0.25f) * 2.5f;
  if (climb > 1.0f) climb = 1.0f;
  if (climb < -1.0f) climb = -1.0f;
  pml->forward[2] = 0.0f;
  Vec3Normalize(pml->forward);
  pml->right[2] = 0.0f;
  Vec3Normalize(pml->right);
  float ladderRight[3];
  ProjectPointOnPlane(pml->right, ps->vLadderVec, ladderRight);
  const float scale = PM_CmdScale(ps, &pm->cmd);
  float wishvel[3] = {0.0f, 0.0f, 0.0f};
  if (pm->cmd.forwardmove) wishvel[2] = static_cast<float>(pm->cmd.forwardmove) * scale * climb * 0.5f;
  if (pm->cmd.rightmove) {
    for (int i = 0; i < 3; ++i) wishvel[i] += ladderRight[i] * static_cast<float>(pm->cmd.rightmove) * scale * 0.2f;
  }
  float wishdir[3];
  Vec3Copy(wishvel, wishdir);
  const float wishspeed = Vec3Normalize(wishdir);
  PM_Accelerate(ps, pml, wishdir, wishspeed, 9.0f);
  if (!pm->cmd.forwardmove) {
    const float slow = static_cast<float>(ps->gravity) * pml->frameSeconds;
    if (ps->velocity[2] > 0.0f) {
      ps->velocity[2] = ps->velocity[2] > slow ? ps->velocity[2] - slow : 0.0f;
    } else {
      ps->velocity[2] = ps->velocity[2] < -slow ? ps->velocity[2] + slow : 0.0f;
    }
  }
  if (!pm->cmd.rightmove) {
    float d[3] = {pml->right[0], pml->right[1], 0.0f};
    Vec3Normalize(d);
    const float u = ps->velocity[0] * d[0] + ps->velocity[1] * d[1];
    if (u != 0.0f) {
      ps->velocity[0] -= u * d[0];
      ps->velocity[1] -= u * d[1];
      // At 100 units/s sideways and a 0.05 s frame, b is 80 and 20 remains. The minimum of 1 lets
      // slow drift reach zero.
      float b = u * pml->frameSeconds * 16.0f;
      if (std::fabs(b) < 1.0f) b = b < 0.0f ? -1.0f : 1.0f;
      if (std::fabs(b) < std::fabs(u)) {
        ps->velocity[0] += (u - b) * d[0];
        ps->velocity[1] += (u - b) * d[1];
      }
    }
  }
  if (!pml->onGround) {
    const float *lv = ps->vLadderVec;
    const float into = ps->velocity[0] * lv[0] + ps->velocity[1] * lv[1];
    ps->velocity[0] -= lv[0] * into;
    ps->velocity[1] -= lv[1] * into;
    const float *v = ps->velocity;
    if ((v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f) && v[0] * v[0] + v[1] * v[1] <= v[2] * v[2]) {
      // The normal points away from the ladder, so -50 presses the player onto it.
      ps->velocity[0] += lv[0] * -50.0f;
      ps->velocity[1] += lv[1] * -50.0f;
    }
  }
  PM_StepSlideMove(pm, pml, 0);
  int dir = static_cast<int>(AngleDelta(vectoyaw(ps->vLadderVec) + 180.0f, ps->viewangles[YAW]));
  if (dir > 75) dir = 75;
  if (dir < -75) dir = -75;
  ps->movementDir = dir;
}
