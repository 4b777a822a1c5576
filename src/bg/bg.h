// Shared game rules: movement, weapons, player animation. Main thread.
#pragma once

#include "bg/bg_weapons.h"

struct playerState_s;

struct trajectory_t;
// The position of a trajectory at a time (milliseconds). Only the stationary and the linear kinds
// move as they will: every other kind stays at its base until player movement is built.
void BG_EvaluateTrajectory(const trajectory_t *tr, int atTime, float *result);

// The item list: entry weapon + 128 × model variant is 1 while that weapon is registered.
extern int bg_itemlist[MAX_WEAPON_ITEMS];

// The player animation code's table of weapon (player anim type) names.
void BG_InitWeaponString(int index, const char *name);
void BG_InitWeaponStrings();

// The name of a surface type, "default" outside 1..28.
const char *Com_SurfaceTypeToName(int surfaceType);
