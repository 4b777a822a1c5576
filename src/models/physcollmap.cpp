// Physics collision maps "phys_collmaps/%s.map". Main thread only.
#include "core/arshared.h"
#include "core/common.h"
#include "core/filesystem.h"
#include "models/physics.h"
#include "models/xfile_reader.h"

// Collision maps are not built yet: a model whose map file exists says so and gets none.
PhysCollmap *XModel_LoadPhysicsCollMap(const char *name, void *(*)(int)) {
  char path[1024];
  if (XFilePath(path, sizeof(path), "phys_collmaps/%s.map", name) && FS_ReadFile(path, nullptr) > 0) {
    Com_PrintWarning(CON_CHANNEL_ANIM, "WARNING: physics collmap '%s' is not read by this server yet\n", path);
  }
  return nullptr;
}
