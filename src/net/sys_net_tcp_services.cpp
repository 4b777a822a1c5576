// The TCP server of the game port is not built yet: accepted connections are not served, and the
// listening sockets' pending connections stay queued in the kernel until the process ends.
#include "net/sys_net.h"

void NET_TcpServerInit() {}
int NET_TcpServerConnectEvent(const netReadSet_t *) { return 0; }
void NET_TcpServerPacketEventLoop() {}
void NET_TcpServerCloseConnections() {}
