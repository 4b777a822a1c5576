// Entity field reads in a compiled script loop, as a game type's player threads make them: self
// is a player carrying a game type's worth of script fields, and each loop reads one field a
// turn (self.origin, self.health, self.sessionteam, a script-only field) into a local; the same
// loop reading a local is the floor. Printed: nanoseconds of thread time per turn, and per turn
// less the floor's turn, the read itself, against the floor.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_clock.h"
#include "bench_short.h"
#include "core/sys_platform.h"
#include "game/g_local.h"
#include "script/scr_conststrings.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "../tests/support/cm_engine.h"
#include "../tests/support/game_engine.h"
#include "../tests/support/script_engine.h"

namespace {

// The loops: one per field; n turns each. "setup" gives the player the script fields that a game
// type's spawn gives each player (so that the player's own names fill its hash chains as in a
// match).
const char kScript[] = R"(
setup()
{
  self.pers_team = "axis";
  self.spawnedonce = 1;
  self.lastspawntime = 0;
  self.killstreak = 0;
  self.hasdoneintro = 1;
  self.wasaliveatmatchstart = 1;
  self.lastdamagetime = 0;
  self.lastkiller = undefined;
  self.botnextthink = 0;
  self.botenemy = undefined;
  self.botgoal = (0, 0, 0);
  self.botstuck = 0;
  self.friendlydamage = 0;
  self.tag_stowed_back = "";
  self.objective = 0;
  self.isplanting = 0;
}
readlocal(n)
{
  x = (1, 2, 3);
  for (i = 0; i < n; i++)
    v = x;
}
readorigin(n)
{
  for (i = 0; i < n; i++)
    v = self.origin;
}
readhealth(n)
{
  for (i = 0; i < n; i++)
    v = self.health;
}
readsessionteam(n)
{
  for (i = 0; i < n; i++)
    v = self.sessionteam;
}
readscriptfield(n)
{
  for (i = 0; i < n; i++)
    v = self.spawnedonce;
}
)";

struct Loop {
  const char *label;
  const char *name;
  int handle = 0;
  double best = 0;  // ns a turn, the best of the rounds
};

// One run of the loop on player 0: ns of thread time a turn.
double Time(int handle, int turns) {
  Scr_AddInt(turns);
  const double t0 = bench_clock::ThreadMicros();
  Scr_FreeThread(Scr_ExecEntThreadNum(0, 0, handle, 1));
  return (bench_clock::ThreadMicros() - t0) * 1000.0 / turns;
}

}  // namespace

int main() {
  game_engine::InitGameRoom();
  // The engine's set-up steps its clock a second a reading; the loop guard needs the real one.
  Sys_SetClockSource(nullptr);
  char dir[] = "/tmp/zarvo-bench-fields-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  if (!game_engine::BeginGameScriptLoad(dir, "fields", kScript)) return 1;
  Loop loops[] = {{"a local", "readlocal"},
                  {"self.origin", "readorigin"},
                  {"self.health", "readhealth"},
                  {"self.sessionteam", "readsessionteam"},
                  {"a script field", "readscriptfield"}};
  for (Loop &l : loops) l.handle = Scr_GetFunctionHandle("fields", l.name);
  const int setup = Scr_GetFunctionHandle("fields", "setup");
  Scr_SetClassMap(0);
  GScr_AddFieldsForEntity();
  Scr_EndLoadScripts();
  std::filesystem::remove_all(dir);
  for (const Loop &l : loops) {
    if (!l.handle || !setup) return 1;
  }
  game_engine::StartLevel();
  gentity_s *ent = &g_entities[0];
  G_InitGentity(ent);
  ent->client = &g_clients[0];
  memset(ent->client, 0, sizeof(*ent->client));
  ent->client->session.connected = CON_CONNECTED;
  ent->client->session.netClientState.team = TEAM_AXIS;
  ent->health = 100;
  const float origin[3] = {10, 20, 30};
  G_SetOrigin(ent, origin);
  Scr_FreeThread(Scr_ExecEntThreadNum(0, 0, setup, 0));

  const int turns = bench_short::Pick(200000, 1000);
  const int rounds = bench_short::Pick(7, 1);
  // The loops take turns, round by round, and each keeps its best: a loaded machine's
  // preemptions fall on one round of one loop, not on a ratio.
  for (int r = 0; r < rounds; ++r) {
    for (Loop &l : loops) {
      const double ns = Time(l.handle, turns);
      if (r == 0 || ns < l.best) l.best = ns;
    }
  }
  cm_fuzz::QuietStdout(false);
  const double floor = loops[0].best;
  printf("entity field reads in a script loop (%d turns, best of %d rounds; thread time)\n", turns, rounds);
  printf("  %-18s %7.1f ns a turn (the floor)\n", loops[0].label, floor);
  for (size_t i = 1; i < sizeof(loops) / sizeof(loops[0]); ++i) {
    printf("  %-18s %7.1f ns a turn, %6.1f ns over the floor's turn; turn / floor %.2f\n", loops[i].label, loops[i].best,
           loops[i].best - floor, loops[i].best / floor);
  }
  return 0;
}
