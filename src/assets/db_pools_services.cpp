// Asset-pool facts the server publishes to clients. No zone is ever loaded yet, so every pool
// keeps its default size and no setting discards the map's weapons.
#include "assets/assets.h"

void DB_BuildOverallocatedXAssetList(char *text, int size) {
  if (size > 0) text[0] = 0;
}

arboolean DB_DiscardBspWeapons() { return qfalse; }
