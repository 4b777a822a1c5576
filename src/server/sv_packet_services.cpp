// Handlers of the out-of-band table that are not built yet. Each does nothing harmful: voice
// packets and update-backend traffic are dropped. The developer output says so.
#include "core/common.h"
#include "server/server_local.h"
#include "server/sv_packet.h"

namespace {
void NotBuilt(const char *what) { Com_DPrintf(CON_CHANNEL_SERVER, "%s is not built yet: packet dropped\n", what); }
}  // namespace

// Voice.
void SV_VoicePacket(net_address_t *, msg_t *) { NotBuilt("voice"); }

// Update-backend proxy.
void SV_UpdateProxyUpdateBadChallenge(net_address_t *) { NotBuilt("update backend"); }
void SV_UpdateProxyChallengeResponse(net_address_t *) { NotBuilt("update backend"); }
void SV_UpdateProxyConnectResponse(net_address_t *) { NotBuilt("update backend"); }
void SV_ReceiveFromUpdateProxy(msg_t *) { NotBuilt("update backend"); }
void SV_PassToUpdateProxy(msg_t *, client_s *) { NotBuilt("update backend"); }
