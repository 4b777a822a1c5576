// Entry points of the shared game rules that the server core calls before items are built.
#include "bg/bg.h"

// Items are not built yet: no weapon has an item.
const gitem_s *BG_FindItemForWeapon(int, int) { return nullptr; }
