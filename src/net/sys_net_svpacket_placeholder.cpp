// TEMPORARY: the server's packet entry is not built yet, so received datagrams end here unread.
// This file goes as soon as the server defines SV_PacketEvent itself.
#include "server/server.h"

void SV_PacketEvent(net_address_t *, msg_t *) {}
