// Shared game rules: movement, weapons, player animation. Main thread.
#pragma once

struct playerState_s;

void BG_ShutdownWeaponDefFiles();
// Whether the player may select that weapon.
int BG_IsWeaponValid(const playerState_s *ps, int weapon);
