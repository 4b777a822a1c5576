// Fuzz target of the entity-text parser and spawner: arbitrary entity text is spawned as a level's
// map entities (the first byte chooses whether a world block is put first), and the level is shut
// down again. A drop error is an accepted outcome; after the shutdown no entity slot may be in use
// and no entity handle bound.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "game/g_local.h"
#include "../support/game_engine.h"
#include "fuzz_engine.h"

namespace {

const char kWorld[] = "{ \"classname\" \"worldspawn\" }\n";

// Spawned models are looked for on disk: an empty base folder answers with the placeholder model.
void StartEmptyGameFolder() {
  const std::string root = FuzzEngine_ScratchDir("entity_string");
  if (mkdir((root + "/main").c_str(), 0700) != 0) abort();
  // The base game folder needs one archive: an empty zip is its end record alone.
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  FILE *f = fopen((root + "/main/kx_00.kxd").c_str(), "wb");
  if (!f || fwrite(emptyZip, 1, sizeof(emptyZip), f) != sizeof(emptyZip)) abort();
  fclose(f);
  Cvar_Set("fs_basepath", root.c_str());
  Cvar_Set("fs_homepath", root.c_str());
  FS_Startup("main");
  FuzzEngine_DropConsoleText();
}

bool Init() {
  game_engine::InitGameRoom();
  StartEmptyGameFolder();
  return true;
}

// The check walks every entity slot and guides nothing: left out of the coverage instrumentation.
__attribute__((no_sanitize("coverage"))) void CheckLevelEmpty() {
  for (const gentity_s &ent : g_entities) {
    if (ent.r.slotInUse) __builtin_trap();
  }
  if (g_usedEntHandle != 0 || level.entityCount != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  if (!size) return 0;
  std::string text = (data[0] & 1) ? kWorld : "";
  text.append(reinterpret_cast<const char *>(data + 1), size - 1);
  game_engine::StartLevel();
  G_SetEntityParsePoint(text.c_str());
  // As at a map start: the level's start-up may give models and effects their indexes.
  level.startingUp = 1;
  try {
    G_SpawnEntitiesFromString();
  } catch (const ComErrorJump &) {
  }
  level.startingUp = 0;
  G_ShutdownGame(0);
  CheckLevelEmpty();
  return 0;
}
