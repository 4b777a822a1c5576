// The player animation script. Not built yet: the weapon (player anim type) names it keeps are
// not stored, since nothing chooses animations by them until the script is loaded.
#include "bg/bg.h"

void BG_InitWeaponString(int, const char *) {}

void BG_InitWeaponStrings() { BG_LoadWeaponStrings(); }
