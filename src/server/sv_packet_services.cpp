// Handlers of the out-of-band table and steps of a client packet that are not built yet. Each does
// nothing harmful: a connect or challenge gets no answer (no client can join this build), stats and
// voice packets are dropped, and update-backend traffic is dropped. Client messages are not read.
// The developer output says so.
#include "core/common.h"
#include "server/server_local.h"
#include "server/sv_packet.h"

// Not configured: no master is built yet, so no getstatus reports the master's protocol.
net_address_t nuvomaster;

namespace {
void NotBuilt(const char *what) { Com_DPrintf(CON_CHANNEL_SERVER, "%s is not built yet: packet dropped\n", what); }
}  // namespace

// Challenges and connecting.
void SV_GetChallenge(net_address_t *) { NotBuilt("getchallenge"); }
void SV_DirectConnect(net_address_t *) { NotBuilt("connect"); }

// Client stats and voice.
void SV_ReceiveStats(net_address_t *, msg_t *) { NotBuilt("stats"); }
void SV_VoicePacket(net_address_t *, msg_t *) { NotBuilt("voice"); }

// Update-backend proxy.
void SV_UpdateProxyUpdateBadChallenge(net_address_t *) { NotBuilt("update backend"); }
void SV_UpdateProxyChallengeResponse(net_address_t *) { NotBuilt("update backend"); }
void SV_UpdateProxyConnectResponse(net_address_t *) { NotBuilt("update backend"); }
void SV_ReceiveFromUpdateProxy(msg_t *) { NotBuilt("update backend"); }
void SV_PassToUpdateProxy(msg_t *, client_s *) { NotBuilt("update backend"); }

// Client messages: scrambling and the message reader.
void SV_Netchan_Decode(client_s *, byte *, int) {}
void SV_ExecuteClientMessage(client_s *, msg_t *) { NotBuilt("client message reader"); }
