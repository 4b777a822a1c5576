// Bots: server-side fake clients. Main thread only.
#pragma once

void SV_RemoveAllBots();
void SV_UpdateBots();
