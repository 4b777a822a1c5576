// The map's entity text on the map-file road: lump 39 reduced to the entities the game spawns at
// run time (static models, dynamic entities and editor-only classes are dropped, and lights without
// a primary-light index). Main thread, at load.
#include <cstring>

#include "collision/cm_local.h"
#include "core/ar_parse.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "game/game.h"

namespace {

const char *const g_purgeableEnts[] = {"misc_model", "misc_prefab",   "dyn_brushmodel", "dyn_model",
                                       "reflection_probe", "info_null", "func_group"};

bool CMod_HasSpawnString(const spawnVarList_s *spawnVars, const char *key) {
  const char *value;
  return G_SpawnString(spawnVars, key, "", &value) != 0;
}

bool MapEnts_CanPurgeEntity(const char *classname, const spawnVarList_s *spawnVars) {
  for (const char *purgeable : g_purgeableEnts) {
    if (!Ar_stricmp(classname, purgeable)) return true;
  }
  // The game frees lights without their primary-light index at once.
  if (!Ar_stricmp(classname, "light")) return !CMod_HasSpawnString(spawnVars, "pl#");
  return false;
}

}  // namespace

MapEnts *MapEnts_GetFromString(const char *name, const char *, int) {
  // The lump itself is the source, whatever the caller passes.
  int length = 0;
  const char *lump = Com_EntityString(&length);
  auto *ents = static_cast<MapEnts *>(CM_Hunk_Alloc(sizeof(MapEnts), "CMod_LoadEntityString"));
  const size_t nameLength = strlen(name) + 1;
  char *nameCopy = static_cast<char *>(CM_Hunk_Alloc(static_cast<int>(nameLength), "CMod_LoadEntityString"));
  memcpy(nameCopy, name, nameLength);
  ents->name = nameCopy;
  // One byte more than the lump: the kept text and its zero fit even when the lump has none.
  char *out = static_cast<char *>(CM_Hunk_Alloc(length + 1, "CMod_LoadEntityString"));
  ents->entityString = out;

  // The tokenizer stops only at a zero: it reads a terminated copy, never past the lump.
  char *text = static_cast<char *>(CM_Hunk_AllocateTempMemoryHigh(length + 1));
  if (length) memcpy(text, lump, static_cast<size_t>(length));
  text[length] = '\0';

  // The tokenizer's options of the caller are kept out of the entity text's parse.
  ParseSessionScope session("CMod_LoadEntityString");
  spawnVarList_s spawnVars;
  G_SetEntityParsePoint(text);
  int used = 0;
  for (;;) {
    const char *blockStart = G_GetEntityParsePoint();
    if (!G_ParseSpawnVars(&spawnVars)) break;
    const char *classname;
    G_SpawnString(&spawnVars, "classname", "", &classname);
    if (MapEnts_CanPurgeEntity(classname, &spawnVars)) continue;
    const char *blockEnd = G_GetEntityParsePoint();
    const size_t blockLength = static_cast<size_t>(blockEnd - blockStart);
    memcpy(out + used, blockStart, blockLength);
    used += static_cast<int>(blockLength);
  }
  out[used] = '\0';
  ents->numEntityChars = used + 1;
  G_SetEntityParsePoint(nullptr);
  CM_Hunk_ClearTempMemoryHigh();
  return ents;
}

MapEnts *MapEnts_RealLoad(const char *name) {
  int length = 0;
  const char *text = Com_EntityString(&length);
  return MapEnts_GetFromString(name, text, length);
}

MapEnts *MapEnts_VirtualLoad(const char *name) { return MapEnts_RealLoad(name); }

void CMod_LoadEntityString() { cm.mapEnts = MapEnts_RealLoad(cm.name); }

const char *CM_EntityString() { return cm.mapEnts ? cm.mapEnts->entityString : nullptr; }
