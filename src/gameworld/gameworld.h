// Game world features and the game's script builtins. Main thread.
#pragma once

void GScr_Shutdown();
// Reads the list of game types and their descriptions; at the start of every spawn.
void Scr_ParseGameTypeList();

// Weapons. A weapon's AI accuracy graphs into its definition: 1 on success (also for weapons
// without graphs), 0 after a warning.
struct WeaponDef;
int G_ParseWeaponAccurayGraphs(WeaponDef *weapDef);
// The index of a weapon: loaded and registered while the level initialises, afterwards only found
// among the registered ones; 0 for none or unknown.
int G_GetWeaponIndexForName(const char *name);
