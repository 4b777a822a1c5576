// Speed of the game frame: G_RunFrame on a level of 900 map entities (script origins, script
// models and plain entities spawned from the entity text) and no players, against a loop that only
// walks the same 1024 entity slots testing the in-use flag; both and their ratio are printed.
// Aim: at most 3 times the bare walk, and under 0.5 ms per frame.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <time.h>

#include "core/common.h"
#include "game/g_local.h"
#include "../tests/support/game_engine.h"
#include "../tests/support/script_engine.h"

namespace {

constexpr int kEntities = 900;
constexpr int kRounds = 20;
constexpr int kFramesPerRound = 1000;
constexpr int kFrameMsec = 50;

void StartLevel() {
  game_engine::InitGameRoom();
  cm_fuzz::QuietStdout(false);
  zarvo_test::ResetScriptTables();
  Scr_InitSystem();
  game_engine::StartLevel();
  std::string text = "{ \"classname\" \"worldspawn\" }\n";
  const char *const classes[] = {"script_origin", "script_model", "info_notnull"};
  for (int i = 0; i < kEntities; ++i) {
    text += "{ \"classname\" \"" + std::string(classes[i % 3]) + "\" \"origin\" \"" + std::to_string(i % 200) +
            " " + std::to_string(i / 200) + " 8\" \"targetname\" \"e" + std::to_string(i % 50) + "\" }\n";
  }
  G_SetEntityParsePoint(text.c_str());
  G_SpawnEntitiesFromString();
  if (level.entityCount != GAME_INITIAL_ENTITIES + kEntities) {
    fprintf(stderr, "spawned %d entities\n", level.entityCount - GAME_INITIAL_ENTITIES);
    exit(1);
  }
}

// The thread's own processor time, so that the time others' work takes the processor away is not
// counted (the machine is shared).
double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The bare walk: the in-use flag of every slot, and the frame counter of those in use.
int WalkSlots() {
  int sum = 0;
  for (int i = 0; i < MAX_GENTITIES_GAME; ++i) {
    const gentity_s *ent = &g_entities[i];
    if (ent->r.slotInUse) sum += ent->lastRunFrame;
  }
  return sum;
}

}  // namespace

int main() {
  StartLevel();
  for (int i = 0; i < 100; ++i) G_RunFrame(level.time + kFrameMsec);  // warm

  // Rounds alternate between the two sides, and each side keeps its best round, so that a burst
  // of load on the machine slows neither side alone.
  volatile int sink = 0;
  double frameSeconds = 1e9;
  double walkSeconds = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const double frameStart = ThreadSeconds();
    for (int i = 0; i < kFramesPerRound; ++i) G_RunFrame(level.time + kFrameMsec);
    frameSeconds = std::min(frameSeconds, (ThreadSeconds() - frameStart) / kFramesPerRound);

    const double walkStart = ThreadSeconds();
    for (int f = 0; f < kFramesPerRound; ++f) sink = sink + WalkSlots();
    walkSeconds = std::min(walkSeconds, (ThreadSeconds() - walkStart) / kFramesPerRound);
  }

  printf("G_RunFrame, %d entities, no players: %8.2f us per frame\n", kEntities, frameSeconds * 1e6);
  printf("bare walk of %d slots:              %8.2f us per frame\n", MAX_GENTITIES_GAME, walkSeconds * 1e6);
  printf("ratio: %.2f (aim: at most 3); frame %s 0.5 ms\n", frameSeconds / walkSeconds,
         frameSeconds < 0.0005 ? "under" : "over");
  return 0;
}
