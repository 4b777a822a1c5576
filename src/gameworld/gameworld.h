// Game world features and the game's script builtins. Main thread.
#pragma once

void GScr_Shutdown();
