// Asset lookups by type and name. Zone loading is not built yet, so no asset is ever loaded: every
// lookup finds nothing. A missing raw file is NULL in any case; the other types have no default
// assets yet, so they are NULL too and the callers report them as not found.
#include "assets/assets.h"

XAssetHeader DB_FindXAssetHeaderReal(XAssetType type, const char *name) {
  XAssetHeader header;
  header.data = nullptr;
  return header;
}
