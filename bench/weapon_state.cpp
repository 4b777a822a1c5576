// Speed of the weapon step: 64 players on the movement test map, each holding a full-auto rifle
// with the sample rifle's timings (fire every 100 ms, 30-round clip, reload 2.5 s with the rounds
// in at 1.8 s) and firing it with the attack button held, one command each every 10 ms, so each
// fires 10 shots a second; a third of them aim down the sight while firing, and a player whose
// reserve runs dry is handed more. One run with player_sustainAmmo on (a steady 10 shots a second),
// one with the clip emptying and reloading. Each command runs the steps movement runs around the weapon
// (spread, aim flag) and then PM_Weapon, which alone is timed. Printed: microseconds per PM_Weapon
// call (median, p99, mean), shots per player-second and reloads (the bullets the shots fire are
// the bullet code's and not part of this figure).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_short.h"
#include "../tests/support/pmove_map.h"

namespace {

constexpr int kPlayers = 64;
constexpr int kCommandMsec = 10;
constexpr int kCommandsPerSecond = 1000 / kCommandMsec;
constexpr int kRifle = 1;
constexpr int kButtonAds = 0x800;

using Clock = std::chrono::steady_clock;

WeaponDef g_none, g_rifle;

void DefineRifle() {
  for (WeaponDef *d : {&g_none, &g_rifle}) {
    *d = WeaponDef{};
    BG_SetWeaponStringsEmpty(d);
    d->sharedAmmoCapIndex = -1;
  }
  g_rifle.internalName = "sample_rifle_mp";
  g_rifle.ammoIndex = g_rifle.clipIndex = kRifle;
  g_rifle.fireTime = 100;
  g_rifle.clipSize = 30;
  g_rifle.maxAmmo = 120;
  g_rifle.reloadTime = 2500;
  g_rifle.reloadEmptyTime = 3100;
  g_rifle.reloadAddTime = 1800;
  g_rifle.raiseTime = 600;
  g_rifle.dropTime = 500;
  g_rifle.meleeDamage = 135;
  g_rifle.meleeTime = 500;
  g_rifle.meleeDelay = 100;
  g_rifle.aimDownSight = 1;
  g_rifle.adsInRate = 1.0f / 200.0f;
  g_rifle.adsOutRate = 1.0f / 250.0f;
  g_rifle.hipSpreadStandMin = 3.0f;
  g_rifle.hipSpreadDuckedMin = 2.5f;
  g_rifle.hipSpreadProneMin = 2.0f;
  g_rifle.hipSpreadMax = 8.0f;
  g_rifle.hipSpreadDuckedMax = 6.0f;
  g_rifle.hipSpreadProneMax = 4.0f;
  g_rifle.hipSpreadDecayRate = 8.0f;
  g_rifle.hipSpreadFireAdd = 4.0f;
  g_rifle.adsSpread = 0.6f;
  bg_weaponDefs[0] = &g_none;
  bg_weaponDefs[kRifle] = &g_rifle;
  bg_lastParsedWeaponIndex = kRifle;
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

bool Run(int seconds, const char *what) {
  std::vector<playerState_s> states(kPlayers);
  std::vector<pmove_t> moves(kPlayers);
  for (int i = 0; i < kPlayers; ++i) {
    playerState_s &ps = states[static_cast<size_t>(i)];
    memset(&ps, 0, sizeof(ps));
    ps.clientNum = i;
    ps.commandTime = 1000;
    ps.speed = 190;
    ps.groundEntityNum = ENTITYNUM_WORLD;
    ps.viewHeightTarget = 60;
    ps.viewHeightCurrent = 60.0f;
    ps.otherFlags = 0x4;
    ps.holdBreathScale = 1.0f;
    ps.throwBackGrenadeOwner = ENTITYNUM_NONE;
    ps.cursorHintEntIndex = ENTITYNUM_NONE;
    ps.weapon = kRifle;
    ps.weapons[0] = ps.weaponold[0] = 1u << kRifle;
    ps.clipAmmoCount[kRifle] = 30;
    ps.ammoCount[kRifle] = 120;
    ps.commandTime += i % kCommandMsec;  // the players' commands do not all fall on one millisecond
    pmove_t &pm = moves[static_cast<size_t>(i)];
    memset(&pm, 0, sizeof(pm));
    pm.ps = &ps;
    pm.cmd.weapon = kRifle;
  }

  std::vector<double> us;
  us.reserve(static_cast<size_t>(seconds) * kCommandsPerSecond * kPlayers);
  long long shots = 0, reloads = 0;
  for (int c = 0; c < seconds * kCommandsPerSecond; ++c) {
    for (int i = 0; i < kPlayers; ++i) {
      playerState_s &ps = states[static_cast<size_t>(i)];
      pmove_t &pm = moves[static_cast<size_t>(i)];
      if (ps.ammoCount[kRifle] == 0 && ps.weaponstate == WSTATE_READY) ps.ammoCount[kRifle] = 120;
      pm.previousCmd = pm.cmd;
      pm.cmd.serverTime = ps.commandTime + kCommandMsec;
      pm.cmd.buttons = BUTTON_ATTACK | (i % 3 == 0 ? kButtonAds : 0);
      pml_t pml = {};
      pml.frameMsec = kCommandMsec;
      pml.frameSeconds = kCommandMsec * 0.001f;
      pml.onGround = pml.nearGround = 1;
      ps.commandTime = pm.cmd.serverTime;
      const int before = ps.eventSequence;
      PM_AdjustAimSpreadScale(&pm, &pml);
      PM_UpdateAimDownSightFlag(&pm, &pml);
      const auto t0 = Clock::now();
      PM_Weapon(&pm, &pml);
      const auto t1 = Clock::now();
      us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      for (int e = before; e != ps.eventSequence; e = (e + 1) % 256) {
        const int event = ps.events[e & 3];
        if (event == EV_FIRE_WEAPON || event == EV_FIRE_WEAPON_LASTSHOT) ++shots;
        if (event == EV_RELOAD || event == EV_RELOAD_FROM_EMPTY) ++reloads;
      }
    }
  }

  double total = 0.0;
  for (double v : us) total += v;
  const double calls = static_cast<double>(us.size());
  const double playerSeconds = static_cast<double>(kPlayers) * seconds;
  printf("weapon_state, %s: %d players x %d commands/s x %d s = %.0f PM_Weapon calls, full-auto rifle held down%s\n",
         what, kPlayers, kCommandsPerSecond, seconds, calls, bench_short::Short() ? " (short mode)" : "");
  printf("%-24s median %6.3f us   p99 %6.3f us   mean %6.3f us\n", "PM_Weapon", Percentile(us, 0.5),
         Percentile(us, 0.99), total / calls);
  printf("%-24s %.2f shots and %.3f reloads per player-second (a 30-round clip lasts 3 s, then 3.1 s of reload)\n",
         "fire rate", static_cast<double>(shots) / playerSeconds, static_cast<double>(reloads) / playerSeconds);
  return shots > 0;
}

}  // namespace

int main() {
  pmove_map::Load();
  cm_fuzz::QuietStdout(false);
  DefineRifle();
  const int seconds = bench_short::Pick(30, 1);
  // Two runs: with player_sustainAmmo on the clip never empties (a steady 10 shots a second);
  // then with the clip emptying and reloading as in play.
  bool fired = true;
  for (const bool sustained : {true, false}) {
    Cvar_SetBool(player_sustainAmmo, sustained);
    fired = Run(seconds, sustained ? "sustained fire" : "with reloads") && fired;
  }
  return fired ? 0 : 1;
}
