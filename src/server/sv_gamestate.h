// A client's gamestate and entering the world, and the per-frame client message upkeep.
// Main thread only.
#pragma once

struct client_s;
struct UserCmd;

void SV_ClientEnterWorld(client_s *cl, UserCmd *cmd);
// Counts each client's user commands per second; once per server frame.
void SV_ClientCalcFramerate();
