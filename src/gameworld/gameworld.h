// Game world features and the game's script builtins. Main thread.
#pragma once

void GScr_Shutdown();
// Reads the list of game types and their descriptions; at the start of every spawn.
void Scr_ParseGameTypeList();
