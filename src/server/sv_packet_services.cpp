// Handlers of the out-of-band table that are not built yet. Each does nothing harmful: voice
// packets are dropped. The developer output says so.
#include "core/common.h"
#include "server/server_local.h"
#include "server/sv_packet.h"

namespace {
void NotBuilt(const char *what) { Com_DPrintf(CON_CHANNEL_SERVER, "%s is not built yet: packet dropped\n", what); }
}  // namespace

// Voice.
void SV_VoicePacket(net_address_t *, msg_t *) { NotBuilt("voice"); }

