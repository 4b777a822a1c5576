// Master-server registration (heartbeats and flatlines) and the status file written every ten
// seconds. Main thread; registrations themselves run on worker threads.
#pragma once

// Builds the master list from sv_masterservers.
void SV_MasterHeartbeatInit();
// Sends heartbeats to the masters when one is due.
void SV_MasterHeartbeat(const char *gamename);
// Tells every master the server is going away.
void SV_MasterShutdown();
// Makes the next frame send heartbeats to all masters.
void SV_Heartbeat_f();
void serverStatus_Write();
