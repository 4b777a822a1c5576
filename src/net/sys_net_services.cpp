// Socket entry points that start-up, the frame loop and shutdown call. Sockets are not opened yet:
// the server does not listen on any port.
#include "net/sys_net.h"

void NET_Init() {}
void NET_Shutdown() {}
int NET_Sleep(unsigned int) { return 0; }
