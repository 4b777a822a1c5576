// Fuzz target of the entity-text parser and spawner: arbitrary entity text is spawned as a level's
// map entities (the first byte chooses whether a world block is put first), and the level is shut
// down again. A drop error is an accepted outcome; after the shutdown no entity slot may be in use
// and no entity handle bound.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/common.h"
#include "game/g_local.h"
#include "../support/game_engine.h"

namespace {

const char kWorld[] = "{ \"classname\" \"worldspawn\" }\n";

bool Init() {
  game_engine::InitGameRoom();
  return true;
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
  try {
    G_SpawnEntitiesFromString();
  } catch (const ComErrorJump &) {
  }
  G_ShutdownGame(0);
  for (const gentity_s &ent : g_entities) {
    if (ent.r.slotInUse) __builtin_trap();
  }
  if (g_usedEntHandle != 0 || level.entityCount != 0) __builtin_trap();
  return 0;
}
