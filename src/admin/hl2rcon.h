// Remote console over TCP (Source RCON packet format) on the game port. Main thread.
#pragma once

void HL2Rcon_Init();
