// Remote console over TCP (Source RCON packet format) on the game port. Main thread.
#pragma once

void HL2Rcon_Init();

// Tells the remote-console connections that stream events that a slot entered the world.
void HL2Rcon_EventClientEnterWorld(int slot);
// Tells the remote-console connections that stream events that a slot left.
void HL2Rcon_EventClientLeave(int slot);
// Sends the level-start event to the TCP console connections that stream events.
void HL2Rcon_EventLevelStart();
