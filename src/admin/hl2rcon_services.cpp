// Start-up entry of the TCP remote console. The TCP server and the service are not built yet, so
// nothing is registered and no TCP console is reachable.
#include "admin/hl2rcon.h"

void HL2Rcon_Init() {}

// No TCP console connection exists, so no one streams events.
void HL2Rcon_EventClientEnterWorld(int) {}
void HL2Rcon_EventClientLeave(int) {}
void HL2Rcon_EventLevelStart() {}
