// UDP and TCP sockets of the game port and the network wait. Main thread.
#pragma once

void NET_Init();
void NET_Shutdown();
void NET_Sleep(unsigned int usec);
void NET_TcpServerPacketEventLoop();
