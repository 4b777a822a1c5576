// The server's operator commands. Main thread only.
#pragma once

// Adds the operator commands to the command table with their powers.
void SV_AddOperatorCommands();
void SV_Map_f();
void SV_MapRestart_f();
void SV_FastRestart_f();
void SV_KillServer_f();
