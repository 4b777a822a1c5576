// Whether a prone body fits at a facing and at which torso and leg pitches it lies, and the eye
// position, view axes and HUD fade colour the think code and the HUD share. Main thread.
#include <cmath>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "core/ar_math.h"
#include "core/cvar.h"
#include "game/g_local.h"

namespace {

constexpr int PRONE_MASK_PLAYERS = 0x810011;
constexpr int PRONE_MASK_OTHER = 0x820011;
constexpr float PROBE_BOX = 6.0f;           // half size of the probe box of the body traces
constexpr float ROOM_RAISE = 10.0f;         // the box must fit this far above the origin
constexpr float BEND_RAISE = 22.0f;         // a blocked body bends its feet up by this much
constexpr float TORSO_GROUND_AHEAD = 18.0f; // the torso's ground is probed this far along the body
constexpr float LEG_CLIMB_RAISE = 18.0f;
constexpr float LEG_REACH_SHORTEN = 24.0f;
constexpr float SIGHT_RAISE = 5.0f;
constexpr float POSE_MIN = -50.0f;  // torso minus waist pitch, inclusive
constexpr float POSE_MAX = 70.0f;
constexpr float EYE_MIN_HEIGHT = 8.0f;
constexpr float VIEW_LEAN_ROLL = 16.0f;
constexpr float VIEW_LEAN_DISTANCE = 20.0f;

// Removes whole turns so that angles can be subtracted and compared; 350 becomes -10, and results
// stay within half a turn of zero.
float WrapPitch(float x) {
  const float turns = x * 0.0027777778f;
  return (turns - std::floor(turns + 0.5f)) * 360.0f;
}

struct ProneTracer {
  pmoveTrace_t trace;
  int passEntity;
  int mask;
  // A box trace; end receives where it stopped.
  trace_t Box(const float *start, const float *end, float *stop, float half = PROBE_BOX) const {
    const float mins[3] = {-half, -half, -half}, maxs[3] = {half, half, half};
    trace_t tr;
    trace(&tr, start, mins, maxs, end, passEntity, mask);
    // The stop point is the centre of the box, not the surface it met, so callers add or subtract
    // PROBE_BOX to reach the contact.
    if (stop) Vec3Lerp(start, end, tr.fraction, stop);
    return tr;
  }
};

void Offset(const float *p, float x, float y, float z, float *out) {
  out[0] = p[0] + x;
  out[1] = p[1] + y;
  out[2] = p[2] + z;
}

}  // namespace

// The traces run in a fixed order, later ones building on earlier stops: room above the origin,
// the body line, the torso's ground, the legs if the body was blocked, the feet's ground, then two
// sight lines. The plain return 0 exits leave the pitch outputs untouched.
int BG_CheckProneValid(int passEntityNum, const float *origin, float halfWidth, float height, float yaw,
                       float *torsoPitchOut, float *waistPitchOut, byte alreadyProne, byte onGround,
                       byte groundWalkable, byte handler, int checkType, float proneLength) {
  // The handler indexes the two-row table unchecked, so it must be PMOVE_HANDLER_CLIENT or
  // PMOVE_HANDLER_SERVER.
  const ProneTracer tracer{pmoveHandlers[handler].trace, passEntityNum, checkType ? PRONE_MASK_OTHER : PRONE_MASK_PLAYERS};
  trace_t tr;
  // Refuses a grounded player but accepts an airborne one lying level, overwriting any pitches
  // already measured with 0.
  auto fallback = [&]() -> int {
    if (onGround) return 0;
    if (torsoPitchOut) *torsoPitchOut = 0.0f;
    if (waistPitchOut) *waistPitchOut = 0.0f;
    return 1;
  };
  if (!alreadyProne) {
    const float mins[3] = {-halfWidth, -halfWidth, 0.0f}, maxs[3] = {halfWidth, halfWidth, height};
    float raised[3];
    Offset(origin, 0, 0, ROOM_RAISE, raised);
    tracer.trace(&tr, origin, mins, maxs, raised, passEntityNum, tracer.mask);
    // A trace that is merely cut short passes; only one that is solid throughout refuses.
    if (tr.allsolid) return 0;
  }
  if (onGround && !groundWalkable) return 0;

  // The body, from the head toward the feet.
  const float back[3] = {0.0f, yaw - 180.0f, 0.0f};
  float dir[3];
  AngleVectors(back, dir, nullptr, nullptr);
  // The inset keeps the probe box's top at the body height: with height 30 its centre is at 24 and
  // it spans 18 to 30. The reach is shortened likewise, so the box's far face ends at proneLength.
  const float a = height - PROBE_BOX;
  float start[3], end[3], p1[3];
  Offset(origin, 0, 0, a, start);
  const float reach = proneLength - PROBE_BOX;
  for (int i = 0; i < 3; ++i) end[i] = start[i] + dir[i] * reach;
  tr = tracer.Box(start, end, p1);
  float feet = proneLength;
  bool blocked = false;
  if (tr.fraction < 1.0f) {
    if (!onGround) return 0;
    // Measured from the origin to the box's far face, hence the added half size.
    feet = reach * tr.fraction + PROBE_BOX;
    if (feet < halfWidth + 2.0f) return 0;
    const float bendAt = a * 0.7f + 18.0f;
    blocked = true;
    // With height 30 the limit is 24 * 0.7 + 18 = 34.8. A longer stretch stays blocked and is
    // settled by the leg step below; a shorter one must first gain room by tilting up. The tilt
    // also changes dir, which the torso probe and leg step use.
    if (feet < bendAt) {
      end[2] += BEND_RAISE;
      float v[3];
      Vec3Sub(end, start, v);
      const float n = VectorLength(v);
      if (n > 0.0f) Vec3Scale(v, 1.0f / n, dir);
      tr = tracer.Box(start, end, p1);
      if (tr.fraction == 1.0f) {
        feet = proneLength;
        blocked = false;
      } else {
        feet = n * tr.fraction + PROBE_BOX;
        if (feet < bendAt) return 0;
      }
    }
  }

  // The ground under the torso.
  float g0[3], gEnd[3], torsoGround[3];
  for (int i = 0; i < 3; ++i) g0[i] = origin[i] + dir[i] * TORSO_GROUND_AHEAD;
  g0[2] += a;
  // Along a level body the box's bottom face ends 2.5 half widths below the origin. With halfWidth
  // 15 and a 24 the depth is 55.5; flat ground at origin height stops it after 18, giving a
  // groundDist of 24.
  const float depth = halfWidth * 2.5f + a - PROBE_BOX;
  Offset(g0, 0, 0, -depth, gEnd);
  tr = tracer.Box(g0, gEnd, torsoGround);
  if (tr.fraction == 1.0f) return fallback();
  // Ground too steep to walk on refuses even an airborne player, unlike finding no ground at all.
  if (!tr.walkable) return 0;
  const float groundDist = depth * tr.fraction + PROBE_BOX;
  torsoGround[2] -= PROBE_BOX;

  if (blocked) {
    // Equivalent to feet being less than a quarter of groundDist.
    if (feet - groundDist < -0.75f * groundDist) return fallback();
    float v[3];
    // Aims from the torso's ground to a point just above where the body trace met the obstacle,
    // giving the slope the legs are laid along.
    for (int i = 0; i < 3; ++i) v[i] = dir[i] * PROBE_BOX + p1[i] - torsoGround[i];
    v[2] += PROBE_BOX;
    if (VectorLength(v) != 0.0f) Vec3Normalize(v);
    const float legs = proneLength - LEG_REACH_SHORTEN;
    float m[3];
    // Horizontally the leg target is halfway between the unobstructed body end and the end of the
    // sloped legs; its height comes from the slope alone.
    for (int i = 0; i < 2; ++i) m[i] = ((origin[i] + dir[i] * reach) + (g0[i] + v[i] * legs)) * 0.5f;
    m[2] = g0[2] + v[2] * legs;
    tr = tracer.Box(g0, m, p1);
    if (tr.fraction < 1.0f) {
      float from[3], to[3];
      Offset(p1, 0, 0, LEG_CLIMB_RAISE, from);
      Offset(m, 0, 0, LEG_CLIMB_RAISE, to);
      // The second try continues from where the first stopped, raised by 18. Either success leaves
      // p1 at the leg end, where the feet probe starts.
      tr = tracer.Box(from, to, p1);
      if (tr.fraction < 1.0f) return fallback();
    }
  }

  // The ground under the feet.
  float fEnd[3], feetGround[3];
  // Reaches as far below the torso's ground as p1 is above it, plus halfWidth: 24 above with
  // halfWidth 15 gives a drop of 63.
  Offset(p1, 0, 0, -(2.0f * (p1[2] - torsoGround[2]) + halfWidth), fEnd);
  tr = tracer.Box(p1, fEnd, feetGround);
  if (tr.fraction == 1.0f) return fallback();
  if (!tr.walkable) return 0;
  feetGround[2] -= PROBE_BOX;

  float v[3];
  // Both vectors point toward the head, so a straight body has equal pitches and a bend of 0.
  // Torso 10 with waist -45 bends 55 and passes; torso -30 with waist 25 bends -55 and fails.
  Vec3Sub(origin, torsoGround, v);
  const float torsoPitch = WrapPitch(vectopitch(v));
  Vec3Sub(torsoGround, feetGround, v);
  const float waistPitch = WrapPitch(vectopitch(v));
  const float bend = WrapPitch(torsoPitch - waistPitch);
  bool acceptable = bend >= POSE_MIN && bend <= POSE_MAX;
  float s0[3], s1[3], s2[3];
  Offset(origin, 0, 0, SIGHT_RAISE, s0);
  Offset(torsoGround, 0, 0, SIGHT_RAISE, s1);
  Offset(feetGround, 0, 0, SIGHT_RAISE, s2);
  // A zero-size box makes these line traces, which catch a rise between the three ground points.
  if (tracer.Box(s0, s1, nullptr, 0.0f).fraction < 1.0f) acceptable = false;
  if (tracer.Box(s1, s2, nullptr, 0.0f).fraction < 1.0f) acceptable = false;
  // Written before the verdict, so a grounded refusal here still hands out the measured pitches.
  if (torsoPitchOut) *torsoPitchOut = torsoPitch;
  if (waistPitchOut) *waistPitchOut = waistPitch;
  return acceptable ? 1 : fallback();
}

bool BG_CheckProne(int passEntityNum, const float *origin, float halfWidth, float height, float yaw,
                   float *torsoPitchOut, float *waistPitchOut, byte alreadyProne, byte onGround, byte groundWalkable,
                   byte handler, int checkType, float proneLength) {
  return BG_CheckProneValid(passEntityNum, origin, halfWidth, height, yaw, torsoPitchOut, waistPitchOut, alreadyProne,
                            onGround, groundWalkable, handler, checkType, proneLength) != 0;
}

void BG_GetPlayerViewOrigin(const playerState_s *ps, float *out, int time) {
  Vec3Copy(ps->origin, out);
  out[2] += ps->viewHeightCurrent;
  const float cycle = BG_GetBobCycle(ps);
  const float speed = BG_GetSpeed(ps, time);
  const float bobMax = bg_bobMax->current.value;
  out[2] += BG_GetVerticalBobFactor(ps, cycle, speed, bobMax);
  const float h = BG_GetHorizontalBobFactor(ps, cycle, speed, bobMax);
  float right[3];
  AngleVectors(ps->viewangles, nullptr, right, nullptr);
  for (int i = 0; i < 3; ++i) out[i] += right[i] * h;
  AddLeanToPosition(out, ps->viewangles[YAW], ps->leanf, VIEW_LEAN_ROLL, VIEW_LEAN_DISTANCE);
  // Must come last, since bob and lean can both move the eye after the view height is added.
  if (out[2] < ps->origin[2] + EYE_MIN_HEIGHT) out[2] = ps->origin[2] + EYE_MIN_HEIGHT;
}

void BG_GetPlayerViewDirection(const playerState_s *ps, float *forward, float *right, float *up) {
  AngleVectors(ps->viewangles, forward, right, up);
}

void BG_LerpHudColors(const hudElemState_s *elem, int time, hudelem_color_t *out) {
  const int elapsed = time - elem->fadeStartTime;
  if (elem->fadeTime > 0 && elapsed < elem->fadeTime) {
    // A fade that has not started yet holds fromColor. From 200 to 100, a quarter of the way
    // through, gives 175; fractions are truncated.
    const float f = static_cast<float>(elapsed > 0 ? elapsed : 0) / static_cast<float>(elem->fadeTime);
    for (int i = 0; i < 4; ++i) {
      const int from = elem->fromColor.bytes[i], to = elem->color.bytes[i];
      out->bytes[i] = static_cast<byte>(static_cast<int>(static_cast<float>(from) + static_cast<float>(to - from) * f));
    }
    return;
  }
  *out = elem->color;
}
