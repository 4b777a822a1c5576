// Steps of the server core that are not built yet, as the spawn and the frame call them. Each does
// nothing harmful: no single-player map exists yet.
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_gamestate.h"
#include "server/sv_snapshot.h"




// Single-player maps.
void SV_SpMaps_OnMapLoaded() {}

