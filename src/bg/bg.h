// Shared game rules: movement, weapons, player animation. Main thread.
#pragma once

void BG_ShutdownWeaponDefFiles();
