// The raw model files "xmodel/%s" with their part, surface and piece files. Main thread only.
#include "core/arshared.h"
#include "core/common.h"
#include "core/filesystem.h"
#include "models/xmodel.h"

// Raw model files are not read yet: a model whose file exists says so, and every name yields the
// placeholder of the precache.
XModel *XModelLoad(const char *name, void *(*)(int), void *(*)(int)) {
  constexpr int XMODEL_PATH_MAX = 64;
  char path[XMODEL_PATH_MAX];
  Com_sprintf(path, sizeof(path), "xmodel/%s", name);
  if (FS_ReadFile(path, nullptr) > 0) {
    Com_PrintWarning(CON_CHANNEL_ANIM, "WARNING: xmodel '%s': raw model files are not read by this server yet\n", name);
  }
  return nullptr;
}
