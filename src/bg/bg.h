// Shared game rules: movement, weapons, player animation. Main thread.
#pragma once

struct playerState_s;

void BG_ShutdownWeaponDefFiles();
// Whether the player may select that weapon.
int BG_IsWeaponValid(const playerState_s *ps, int weapon);

struct trajectory_t;
// The position of a trajectory at a time (milliseconds). Only the stationary and the linear kinds
// move as they will: every other kind stays at its base until player movement is built.
void BG_EvaluateTrajectory(const trajectory_t *tr, int atTime, float *result);
