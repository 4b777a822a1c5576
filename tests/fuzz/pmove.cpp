// Fuzz target of player movement: arbitrary player states and command sequences on the movement
// test map, often placed at its stance, lean, prone and mantle features. Origins, velocities, view
// angles, eye heights and the lean stay finite; a player whose box started clear of solid never
// ends a command inside it unless it flies through everything (noclip, ufo), mantles (a climb
// follows its clip without traces, checked only where it begins) or is made to crouch by a last
// stand; every command reaches its own time, simulating exactly its own time but never more than
// one second of it, and a command from the past changes nothing.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "../support/pmove_map.h"

namespace {

struct Reader {
  const uint8_t *data;
  size_t size;
  uint8_t Byte() {
    if (!size) return 0;
    --size;
    return *data++;
  }
  int Word() { return Byte() | (Byte() << 8); }
  float Range(float range) { return (static_cast<float>(Word()) / 65535.0f * 2.0f - 1.0f) * range; }
};

constexpr int kBusyTorso = 1 << 20;

bool Finite(const float *v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

bool InSolid(pmove_t *pm) {
  trace_t trace;
  G_TraceCapsule(&trace, pm->ps->origin, pm->mins, pm->maxs, pm->ps->origin, pm->ps->clientNum, pm->traceMask);
  return trace.startsolid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  pmove_map::Load();
  Reader in{data, size};
  // Half the inputs start by one of the features: in front of the ledges and over walls, under the
  // low ceilings, against the wall and in its corner.
  static constexpr float kFeatures[][2] = {{-130, 710}, {-130, 460}, {-130, 840}, {-130, 960},
                                           {-200, -925}, {-200, -725}, {-284, 0}, {-570, -570}};
  const uint8_t place = in.Byte();
  float x = in.Range(1100.0f), y = in.Range(1100.0f), z = in.Range(450.0f);
  if (place & 1) {
    const auto &f = kFeatures[(place >> 1) % (sizeof(kFeatures) / sizeof(kFeatures[0]))];
    x = f[0] + x / 1100.0f * 8.0f;
    y = f[1] + y / 1100.0f * 8.0f;
    z = 0.125f;
  }
  pmove_map::Player p(x, y, z, in.Range(360.0f));
  playerState_s &ps = p.ps;
  for (float &v : ps.velocity) v = in.Range(4000.0f);
  ps.pm_type = in.Byte() % 10;
  ps.pm_flags = in.Word() | (in.Byte() << 16);
  ps.pm_time = in.Word() % 3000;
  ps.eFlags = in.Word();
  ps.gravity = 1 + in.Word() % 2000;
  ps.speed = 1 + in.Word() % 1000;
  ps.groundEntityNum = in.Byte() & 1 ? ENTITYNUM_WORLD : ENTITYNUM_NONE;
  ps.jumpOriginZ = in.Range(450.0f);
  ps.jumpTime = ps.commandTime - in.Word();
  ps.damageTimer = in.Word() % 1000;
  // Half the inputs keep the torso animation busy for far longer than any command: its timer,
  // which each step lowers by the step's time, then tells how much time a command simulated.
  const uint8_t leanAndTimer = in.Byte();
  ps.leanf = leanAndTimer & 1 ? 0.5f : 0.0f;
  if (leanAndTimer & 2) ps.torsoTimer = kBusyTorso;
  ps.viewangles[0] = in.Range(90.0f);
  const int heights[] = {60, 40, 22, 11};
  ps.viewHeightTarget = heights[in.Byte() & 3];
  for (float &v : ps.smoothedVelocity) v = in.Range(400.0f);
  // Stance, blend, prone body and mantle state as a client could leave them.
  ps.viewHeightCurrent = static_cast<float>(in.Byte() % 72);
  if (in.Byte() & 1) {
    ps.viewHeightLerpTime = ps.commandTime - in.Word() % 500;
    ps.viewHeightLerpTarget = heights[in.Byte() & 3];
    ps.viewHeightLerpDown = in.Byte() & 1;
  }
  ps.proneDirection = in.Range(360.0f);
  ps.proneDirectionPitch = in.Range(90.0f);
  ps.proneTorsoPitch = in.Range(90.0f);
  ps.delta_angles[0] = in.Range(180.0f);
  ps.delta_angles[1] = in.Range(180.0f);
  ps.mantleState.yaw = in.Range(360.0f);
  ps.mantleState.timer = in.Word() % 1200 - 100;
  ps.mantleState.transIndex = in.Byte() % 9;
  ps.mantleState.flags = in.Byte() & 0x1f;
  ps.playerStats[1] = in.Byte() & 1 ? 999 : 0;
  ps.vLadderVec[0] = in.Byte() & 1 ? 1.0f : 0.0f;
  ps.viewAngleClampRange[0] = in.Range(200.0f);
  ps.viewAngleClampRange[1] = in.Range(200.0f);
  ps.viewAngleClampBase[1] = in.Range(360.0f);
  if (ps.pm_type == PM_SPECTATOR) {
    // A spectator moves in its own box (the stance code sets it): tested in that box.
    const float mins[3] = {-8, -8, -8}, maxs[3] = {8, 8, 16};
    Vec3Copy(mins, p.pm.mins);
    Vec3Copy(maxs, p.pm.maxs);
  }
  // Noclip and ufo flight go through everything by design; every other type collides.
  bool startedClear = ps.pm_type != PM_NOCLIP && ps.pm_type != PM_UFO && !(ps.pm_flags & PMF_MANTLE) && !InSolid(&p.pm);
  // Three commands an input keep it fast; the state bytes vary far more than long sequences.
  for (int command = 0; command < 3 && in.size; ++command) {
    // The first command of one input in 32 may reach 1.5 s ahead (past the 1 s cap) or back; the
    // others stay within an eighth of a second, two steps at most each, so that an input runs fast.
    const int scale = command == 0 && (in.Byte() & 31) == 0 ? 12 : 1;
    const int delta = static_cast<int8_t>(in.Byte()) * scale;
    const int forward = static_cast<int8_t>(in.Byte());
    const int right = static_cast<int8_t>(in.Byte());
    const int buttons = in.Word() | ((in.Byte() & 0x1f) << 16);
    p.pm.cmd.angles[0] = in.Word();
    p.pm.cmd.angles[1] = in.Word();
    // A past command must change nothing: only then is the 12 KB state kept to compare.
    static playerState_s before;
    if (delta < 0) before = ps;
    p.pm.cmd.serverTime = ps.commandTime + delta;
    p.pm.cmd.forwardmove = static_cast<signed char>(forward);
    p.pm.cmd.rightmove = static_cast<signed char>(right);
    p.pm.cmd.buttons = buttons;
    const int target = p.pm.cmd.serverTime;
    const float topBefore = p.pm.maxs[2];
    const int torsoBefore = ps.torsoTimer;
    const bool mantlingBefore = ps.pm_flags & PMF_MANTLE;
    const int mantleTimerBefore = ps.mantleState.timer;
    Pmove(&p.pm);
    if (delta < 0) {
      if (memcmp(&before, &ps, sizeof(ps))) __builtin_trap();
      continue;
    }
    if (ps.commandTime != target || p.pm.cmd.serverTime != target) __builtin_trap();
    // At most one second is simulated; every step counts its time unless the player is in an
    // intermission or mantles (a climb's steps keep the timers; one that begins and ends within
    // the command shows in the climb's timer).
    if (torsoBefore == kBusyTorso) {
      const int simulated = torsoBefore - ps.torsoTimer;
      const int expected = delta > 1000 ? 1000 : delta;
      if (simulated > expected) __builtin_trap();
      const bool mantled = mantlingBefore || (ps.pm_flags & PMF_MANTLE) || p.pm.mantleBegan ||
                           ps.mantleState.timer != mantleTimerBefore;
      if (ps.pm_type != PM_INTERMISSION && !mantled && simulated != expected) __builtin_trap();
      ps.torsoTimer = kBusyTorso;
    }
    if (delta && p.pm.previousCmd.serverTime != target) __builtin_trap();
    if (p.pm.touchCount < 0 || p.pm.touchCount > PMOVE_MAX_TOUCH_ENTS) __builtin_trap();
    if (!Finite(ps.origin, 3) || !Finite(ps.velocity, 3) || !Finite(ps.smoothedVelocity, 2)) __builtin_trap();
    if (!Finite(ps.viewangles, 3) || !Finite(ps.delta_angles, 3) || !Finite(&ps.viewHeightCurrent, 1)) __builtin_trap();
    if (!std::isfinite(ps.leanf) || std::fabs(ps.leanf) > 0.5f || !std::isfinite(ps.proneDirection)) __builtin_trap();
    if (ps.pm_flags & PMF_MANTLE || p.pm.mantleBegan || (ps.mantleState.flags & MFLAG_DONE)) startedClear = false;
    // A player in last stand is crouched without a test of the crouched box: from prone its box
    // grows by 20 units wherever it lies, as the client predicts it too.
    if (ps.pm_type == PM_LASTSTAND && p.pm.maxs[2] > topBefore) startedClear = false;
    if (startedClear && InSolid(&p.pm)) __builtin_trap();
  }
  return 0;
}
