// The item list: one entry per weapon and model variant, set while the weapon is registered. The
// pickup rules that read it come with the items of the game.
#include "bg/bg.h"

int bg_itemlist[MAX_WEAPON_ITEMS];
