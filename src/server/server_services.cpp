// Steps of the server core that are not built yet, as the spawn and the frame call them. Each does
// nothing harmful: no demo, bot or single-player map exists yet.
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_bots.h"
#include "server/sv_demo.h"
#include "server/sv_gamestate.h"
#include "server/sv_snapshot.h"



// Demos and bots.
void SV_StopRecord(client_s *) {}
void SV_DemoSystemShutdown() {}
void SV_RemoveAllBots() {}
void SV_UpdateBots() {}


// Single-player maps.
void SV_SpMaps_OnMapLoaded() {}

// In-game admin commands from chat.
void SV_RemoteCmdInit() {}
