// Speed of player movement: 64 scripted players on the movement test map, one command each per
// frame at 125 frames a second, running, strafing, jumping and crouching towards waypoints (a
// player who falls into the pit or off the map starts again at its spawn). Each command is timed,
// and every trace it makes through the movement's trace handler is recorded; after each simulated
// second the same traces are replayed alone, each command's batch timed the same way, with the
// players linked where they stood when the traces were made, each through the same wrapper the
// command's traces passed (only the command pays for the recording itself). Printed: microseconds
// per command (median, p99), traces and steps (up or down) per command, the traces' own time, and
// the ratio. Aims: a command at most 1.5 times its traces, and a median under 8 us.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_short.h"
#include "capsule_traces.h"
#include "../tests/support/pmove_map.h"

namespace {

constexpr int kPlayers = 64;
constexpr int kFrameMsec = 8;  // 125 commands a second
constexpr int kFramesPerSecond = 1000 / kFrameMsec;
constexpr int kButtonCrouch = 0x200;

float g_sink;

using Clock = std::chrono::steady_clock;

double Micros(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }

struct Bot {
  pmove_map::Player p;
  float spawn[2];
  float goal[2];
  int script;  // which of the moves the player makes in its current stretch
  int stretchLeft;
  Bot(float x, float y) : p(x, y, 1.0f), spawn{x, y}, goal{x, y}, script(0), stretchLeft(0) {}
};

void LinkBody(int num, const float *origin) {
  gentity_s *ent = &pmove_map::g_ents[num];
  for (int i = 0; i < 3; ++i) {
    ent->r.mins[i] = playerMins[i];
    ent->r.maxs[i] = playerMaxs[i];
    ent->r.worldOrigin[i] = origin[i];
  }
  ent->r.contents = CONTENTS_PLAYER_BODY;
  SV_LinkEntity(ent);
}

// The next command of a bot: towards its waypoint, in the move of its stretch.
void Script(Bot &b, std::mt19937 &rng, int frame) {
  playerState_s &ps = b.p.ps;
  std::uniform_real_distribution<float> where(-900.0f, 900.0f);
  if (ps.origin[2] < -200.0f) {  // in the pit or off the map
    const float spawn[3] = {b.spawn[0], b.spawn[1], 1.0f};
    Vec3Copy(spawn, ps.origin);
    memset(ps.velocity, 0, sizeof(ps.velocity));
    ps.groundEntityNum = ENTITYNUM_NONE;
  }
  const float dx = b.goal[0] - ps.origin[0], dy = b.goal[1] - ps.origin[1];
  if (dx * dx + dy * dy < 64.0f * 64.0f || b.stretchLeft <= 0) {
    if (dx * dx + dy * dy < 64.0f * 64.0f) {
      // Half the waypoints are across the map's features: the steps, the ramps, the wall, the
      // corner, the ladder and the slick strip.
      static constexpr float kFeatures[][2] = {{320, -550}, {320, -350}, {330, 350}, {330, 550},
                                               {-330, 0},   {-570, -570}, {470, -850}, {-800, -800}};
      if (rng() % 2) {
        const auto &g = kFeatures[rng() % (sizeof(kFeatures) / sizeof(kFeatures[0]))];
        b.goal[0] = g[0], b.goal[1] = g[1];
      } else {
        b.goal[0] = where(rng), b.goal[1] = where(rng);
      }
    }
    b.script = static_cast<int>(rng() % 4);
    b.stretchLeft = 60 + static_cast<int>(rng() % 200);
  }
  --b.stretchLeft;
  // The bot turns with its command's yaw (16-bit angle units; the player's delta is 0).
  UserCmd &cmd = b.p.pm.cmd;
  ps.delta_angles[1] = 0.0f;
  cmd.angles[1] = static_cast<int>(std::atan2(dy, dx) * (32768.0f / 3.14159265f)) & 0xffff;
  cmd.serverTime = ps.commandTime + kFrameMsec;
  cmd.buttons = 0;
  cmd.forwardmove = 127;
  cmd.rightmove = 0;
  switch (b.script) {
    case 1:  // strafe while running, changing side every half second
      cmd.rightmove = (frame / 60) % 2 ? 127 : -127;
      break;
    case 2:  // jump, pressing the button afresh every 40 commands
      if (frame % 40 < 2) cmd.buttons |= BUTTON_JUMP;
      break;
    case 3:  // crouch
      cmd.buttons |= kButtonCrouch;
      break;
    default:  // run
      break;
  }
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

}  // namespace

int main() {
  pmove_map::Load();
  cm_fuzz::QuietStdout(false);
  const int seconds = bench_short::Pick(60, 1);

  std::mt19937 rng(35);
  std::vector<Bot> bots;
  bots.reserve(kPlayers);
  for (int i = 0; i < kPlayers; ++i) {
    // Spawns on an 8 x 8 grid over the open floor west of the steps.
    const float x = -900.0f + 110.0f * static_cast<float>(i % 8), y = -100.0f + 110.0f * static_cast<float>(i / 8);
    bots.emplace_back(x, y);
    bots.back().p.ps.clientNum = i;
    LinkBody(i, bots.back().p.ps.origin);
  }

  std::vector<double> commandUs, tracesUs;
  commandUs.reserve(static_cast<size_t>(seconds) * kFramesPerSecond * kPlayers);
  tracesUs.reserve(commandUs.capacity());
  long long steps = 0, traceCount = 0;
  double commandTotal = 0.0, tracesTotal = 0.0;
  std::vector<float> before(static_cast<size_t>(kFramesPerSecond) * kPlayers * 3);
  std::vector<size_t> firstTrace(static_cast<size_t>(kFramesPerSecond) * kPlayers + 1);
  for (int second = 0; second < seconds; ++second) {
    capsule_traces::recorded.clear();
    for (int f = 0; f < kFramesPerSecond; ++f) {
      const int frame = second * kFramesPerSecond + f;
      for (int i = 0; i < kPlayers; ++i) {
        Bot &b = bots[static_cast<size_t>(i)];
        Vec3Copy(b.p.ps.origin, &before[(static_cast<size_t>(f) * kPlayers + static_cast<size_t>(i)) * 3]);
      }
      for (int i = 0; i < kPlayers; ++i) {
        Bot &b = bots[static_cast<size_t>(i)];
        Script(b, rng, frame);
        const float viewChange = b.p.pm.stepViewChange;
        firstTrace[static_cast<size_t>(f) * kPlayers + static_cast<size_t>(i)] = capsule_traces::recorded.size();
        capsule_traces::recording = true;
        const auto t0 = Clock::now();
        Pmove(&b.p.pm);
        const auto t1 = Clock::now();
        capsule_traces::recording = false;
        commandUs.push_back(Micros(t0, t1));
        commandTotal += commandUs.back();
        if (b.p.pm.stepViewChange != viewChange) ++steps;
      }
      // The bodies move to where their commands left them, for the next frame.
      for (int i = 0; i < kPlayers; ++i) LinkBody(i, bots[static_cast<size_t>(i)].p.ps.origin);
    }
    firstTrace.back() = capsule_traces::recorded.size();
    traceCount += static_cast<long long>(capsule_traces::recorded.size());
    // The same second's traces alone, each frame's with the bodies where they stood then.
    for (int f = 0; f < kFramesPerSecond; ++f) {
      for (int i = 0; i < kPlayers; ++i) LinkBody(i, &before[(static_cast<size_t>(f) * kPlayers + static_cast<size_t>(i)) * 3]);
      for (int i = 0; i < kPlayers; ++i) {
        const size_t c = static_cast<size_t>(f) * kPlayers + static_cast<size_t>(i);
        const auto t0 = Clock::now();
        for (size_t k = firstTrace[c]; k < firstTrace[c + 1]; ++k) {
          const capsule_traces::Args &a = capsule_traces::recorded[k];
          trace_t tr;
          // Through the same wrapper the command's traces pass, not recording now.
          G_TraceCapsule_Wrap(&tr, a.start, a.mins, a.maxs, a.end, a.passEntityNum, a.contentmask);
          g_sink += tr.fraction;
        }
        const auto t1 = Clock::now();
        tracesUs.push_back(Micros(t0, t1));
        tracesTotal += tracesUs.back();
      }
    }
    for (int i = 0; i < kPlayers; ++i) LinkBody(i, bots[static_cast<size_t>(i)].p.ps.origin);
  }

  const double commands = static_cast<double>(commandUs.size());
  printf("pmove: %d players x %d commands/s x %d s = %.0f commands on the movement test map%s\n", kPlayers,
         kFramesPerSecond, seconds, commands, bench_short::Short() ? " (short mode)" : "");
  printf("       scripts: run, strafe, jump, crouch (the crouch button: stance changes with their box fits)\n");
  const double cmdMedian = Percentile(commandUs, 0.5), cmdP99 = Percentile(commandUs, 0.99);
  const double trMedian = Percentile(tracesUs, 0.5), trP99 = Percentile(tracesUs, 0.99);
  printf("%-28s median %7.2f us   p99 %7.2f us   mean %7.2f us\n", "command (Pmove)", cmdMedian, cmdP99,
         commandTotal / commands);
  printf("%-28s median %7.2f us   p99 %7.2f us   mean %7.2f us\n", "its traces alone (floor)", trMedian, trP99,
         tracesTotal / commands);
  printf("%-28s %.2f traces, %.5f steps up or down (%lld in all) per command\n", "per command",
         static_cast<double>(traceCount) / commands, static_cast<double>(steps) / commands, steps);
  printf("%-28s each %d ms command is one movement step (Pmove slices only commands over 66 ms)\n", "", kFrameMsec);
  printf("%-28s median %.2fx   mean %.2fx (aim <= 1.5x)\n", "command / traces", cmdMedian / trMedian,
         commandTotal / tracesTotal);
  printf("%-28s median %.2f us against the 8 us aim: %s\n", "aim", cmdMedian, cmdMedian < 8.0 ? "met" : "missed");
  return g_sink == 12345.0f ? 1 : 0;
}
