// Sending to clients each server frame: every connected client's reliable transport does its
// frame work and its side-channel messages are read; a client that is due gets its snapshot built
// and one message with its pending server commands, config data and the snapshot as a delta
// against the one it acknowledged, Huffman-coded and scrambled, paced by its rate and requested
// snapshot interval. Afterwards the frame goes into the snapshot archive.
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_platform.h"
#include "net/huffman.h"
#include "net/net_reliabletransport.h"
#include "net/netchan.h"
#include "net/sys_net.h"
#include "server/server_local.h"
#include "server/sv_connect.h"
#include "server/sv_demo.h"
#include "server/sv_download.h"
#include "server/sv_gamestate.h"
#include "server/sv_netchan.h"
#include "server/sv_snapshot.h"
#include "server/sv_voice.h"

namespace {

constexpr int MESSAGE_BUFFER_BYTES = 131072;
constexpr int RATE_COUNTED_BYTES_MAX = 1500;
constexpr int RATE_PACKET_OVERHEAD = 48;
constexpr int MIN_MAX_RATE = 1000;
constexpr int NOT_ACTIVE_INTERVAL_MSEC = 1000;
constexpr int BPS_WINDOW = 20;

byte messageBuffer[MESSAGE_BUFFER_BYTES];
byte archiveBuffer[MESSAGE_BUFFER_BYTES];
// Room for the uncoded prefix plus 11 bits for each message byte, rounded up to whole bytes: 11 *
// 131072 / 8 is 180224 bytes.
byte compressedBuffer[HUFF_UNCODED_PREFIX_BYTES + (11 * MESSAGE_BUFFER_BYTES + 7) / 8];

// This frame's byte totals, for the statistics.
int frameCompressedBytes;
int frameUncompressedBytes;

// Zombies count as well: they still get a snapshot written, though SV_SendClientMessages builds
// entities only for active clients.
bool SendsSnapshot(const client_s *cl) { return cl->state == CS_ACTIVE || cl->state == CS_ZOMBIE; }

void SV_BeginClientSnapshot(client_s *cl, msg_t *msg) {
  MSG_Init(msg, messageBuffer, sizeof(messageBuffer));
  MSG_ClearLastReferencedEntity(msg);
  MSG_WriteLong(msg, cl->clientCommandSequence);
  if (cl->state != CS_FREE) SV_UpdateServerCommandsToClient(cl, msg);
  if (cl->state > CS_ZOMBIE && cl->gamestateState) SV_UpdateConfigData(cl, msg);
}

void SV_EndClientSnapshot(client_s *cl, msg_t *msg) {
  if (cl->state != CS_ZOMBIE) SV_WriteDownloadToClient(cl);
  // A client that has become free by now gets no end marker; SV_WriteAndSend tests the same state
  // again and sends nothing.
  if (cl->state == CS_FREE) return;
  MSG_WriteByte(msg, SVC_EOF);
  if (!msg->overflowed) return;
  Com_PrintWarning(CON_CHANNEL_SERVER, "WARNING: msg overflowed for %s, trying to recover\n", cl->name);
  if (SendsSnapshot(cl)) SV_ShowClientUnAckCommands(cl);
  // The overflowed message is thrown away and rebuilt in the same buffer with only the command
  // sequence and the server commands, so config data and snapshot are missing from this one.
  MSG_Init(msg, messageBuffer, sizeof(messageBuffer));
  MSG_WriteLong(msg, cl->clientCommandSequence);
  SV_UpdateServerCommandsToClientRecover(cl, msg);
  MSG_WriteByte(msg, SVC_EOF);
  // If even the reduced message does not fit, the client is told by an out-of-band packet, which
  // does not depend on this message, and then dropped.
  if (msg->overflowed) {
    Com_PrintWarning(CON_CHANNEL_SERVER, "WARNING: client disconnected for msg overflow: %s\n", cl->name);
    NET_OutOfBandPrint(NS_SERVER, &cl->netchan.remoteAddress, "disconnect");
    SV_DropClient(cl, "EXE_SERVERMESSAGEOVERFLOW");
  }
}

void SV_WriteAndSend(client_s *cl) {
  msg_t msg;
  SV_BeginClientSnapshot(cl, &msg);
  if (SendsSnapshot(cl)) SV_WriteSnapshotToClient(cl, &msg);
  SV_EndClientSnapshot(cl, &msg);
  if (cl->state == CS_FREE) return;
  SV_SendMessageToClient(&msg, cl);
}

void SV_UpdateBandwidthStatistics(int sendingClients) {
  // The client count is a divisor in the printed line, so a frame without sending clients is not
  // recorded.
  if (!SV_CvarBool(sv_showAverageBPS) || sendingClients <= 0) return;
  // Both windows move one place down, which leaves the newest frame at index 19 and discards the
  // oldest.
  std::memmove(sv.bpsWindow, sv.bpsWindow + 1, sizeof(sv.bpsWindow) - sizeof(sv.bpsWindow[0]));
  std::memmove(sv.ubpsWindow, sv.ubpsWindow + 1, sizeof(sv.ubpsWindow) - sizeof(sv.ubpsWindow[0]));
  sv.bpsWindow[BPS_WINDOW - 1] = frameCompressedBytes;
  sv.ubpsWindow[BPS_WINDOW - 1] = frameUncompressedBytes;
  if (frameCompressedBytes > sv.bpsMaxBytes) sv.bpsMaxBytes = frameCompressedBytes;
  if (frameUncompressedBytes > sv.ubpsMaxBytes) sv.ubpsMaxBytes = frameUncompressedBytes;
  // The windows take in every counted frame, but averages are worked out and printed only on each
  // twentieth one.
  if (++sv.bpsWindowSteps < BPS_WINDOW) return;
  sv.bpsWindowSteps = 0;
  float compressed = 0.0f;
  float uncompressed = 0.0f;
  for (int i = 0; i < BPS_WINDOW; ++i) {
    compressed += static_cast<float>(sv.bpsWindow[i]);
    uncompressed += static_cast<float>(sv.ubpsWindow[i]);
  }
  compressed /= BPS_WINDOW;
  uncompressed /= BPS_WINDOW;
  // Percentage saved by coding: averages of 3000 coded and 10000 uncoded bytes give 70. The test
  // avoids a division by zero.
  const float ratio = uncompressed > 0.0f ? (1.0f - compressed / uncompressed) * 100.0f : 0.0f;
  sv.ucompAve += ratio;
  ++sv.ucompNum;
  Com_DPrintf(CON_CHANNEL_SERVER, "bpspc(%2.0f) bps(%2.0f) pk(%i) ubps(%2.0f) upk(%i) cr(%2.2f) acr(%2.2f)\n",
              static_cast<double>(compressed / static_cast<float>(sendingClients)), static_cast<double>(compressed),
              sv.bpsMaxBytes, static_cast<double>(uncompressed), sv.ubpsMaxBytes, static_cast<double>(ratio),
              static_cast<double>(sv.ucompAve / static_cast<float>(sv.ucompNum)));
}

void SV_WriteArchive() {
  msg_t msg;
  MSG_Init(&msg, archiveBuffer, sizeof(archiveBuffer));
  SV_ArchiveSnapshot(&msg);
  // A partly written snapshot is never stored; the archive simply lacks this frame.
  if (msg.overflowed) {
    Com_DPrintf(CON_CHANNEL_SERVER, "SV_ArchiveSnapshot: ignoring snapshot because it overflowed.\n");
    return;
  }
  SV_StoreArchivedSnapshot(&msg);
}

}  // namespace

// Milliseconds the client's rate needs for a message. At a rate of 25000 with no lower server
// limit, 1200 bytes give 1248 * 1000 / 25000 = 49, and 5000 bytes count as 1500 and give 61.
int SV_RateMsec(const client_s *cl, int bytes) {
  if (bytes > RATE_COUNTED_BYTES_MAX) bytes = RATE_COUNTED_BYTES_MAX;
  int maxRate = SV_CvarInt(sv_maxRate);
  // Zero means no server limit; any other value below 1000 is raised to 1000.
  if (maxRate && maxRate < MIN_MAX_RATE) maxRate = MIN_MAX_RATE;
  int rate = cl->rate;
  if (maxRate && maxRate < rate) rate = maxRate;
  // Keeps the division below valid when the client's rate is zero or negative.
  if (rate <= 0) rate = MIN_MAX_RATE;
  return (bytes + RATE_PACKET_OVERHEAD) * 1000 / rate;
}

svCodedMessage_t SV_CodeMessageForClient(const msg_t *msg, client_s *cl) {
  // The keys of one message; main thread only, and too large for a frame's stack.
  static byte keyBytes[SV_NETCHAN_KEY_BYTES];
  huffKeys_t keys{};
  // A drop sends on the channel before this message leaves, which moves its keys on.
  const bool scrambled =
      !cl->pendingDropReason && !SV_DemoRecordsMessages(cl) && SV_Netchan_OutgoingKeys(cl, keyBytes, &keys);
  // The length starts at the prefix size, and the coder's result is added to it further down.
  svCodedMessage_t coded = {compressedBuffer, HUFF_UNCODED_PREFIX_BYTES, scrambled};
  // The channel keeps a message of fragments in its unsent buffer: coded there, it is not copied.
  // One likely to go whole is coded in the shared buffer, which the cache still holds.
  const int body = msg->curSize - HUFF_UNCODED_PREFIX_BYTES;
  const netChannel_t &chan = cl->netchan;
  // The channel's buffer may be written only while no fragments of an earlier message wait in it,
  // and only if the 11-bit worst case fits: a body of 2000 bytes needs 2750 plus the prefix.
  if (scrambled && !chan.unsentFragments && chan.unsentBuffer && msg->curSize >= FRAGMENT_SIZE &&
      HUFF_UNCODED_PREFIX_BYTES + (11 * static_cast<int64_t>(body) + 7) / 8 <= chan.unsentBufferSize) {
    coded.data = chan.unsentBuffer;
  }
  std::memcpy(coded.data, msg->data, HUFF_UNCODED_PREFIX_BYTES);
  byte *const out = coded.data + HUFF_UNCODED_PREFIX_BYTES;
  coded.length += scrambled ? MSG_WriteCompressedKeyed(msg, HUFF_UNCODED_PREFIX_BYTES, out, keys)
                            : MSG_WriteCompressed(msg, HUFF_UNCODED_PREFIX_BYTES, out);
  return coded;
}

// The flag must be the one set when the message was coded, since it tells which of the two
// transmit calls matches the bytes.
int SV_TransmitCodedMessage(client_s *cl, const svCodedMessage_t &coded) {
  return coded.scrambled ? SV_Netchan_TransmitScrambled(cl, coded.data, coded.length)
                         : SV_Netchan_Transmit(cl, coded.data, coded.length);
}

void SV_SendMessageToClient(msg_t *msg, client_s *cl) {
  const svCodedMessage_t coded = SV_CodeMessageForClient(msg, cl);
  const int compressed = coded.length;
  // The message is already coded, unscrambled, when the drop happens, and it is still sent
  // afterwards.
  if (cl->pendingDropReason) {
    SV_DropClient(cl, cl->pendingDropReason);
    cl->pendingDropReason = nullptr;
  }
  // The sequence is read after a possible drop, which advances the channel, and before the
  // transmit, so the record lands in the slot of the sequence this message goes out with.
  clientSnapshot_t *frame = &cl->frames[cl->netchan.outgoingSequence & PACKET_MASK];
  frame->messageSize = compressed;
  frame->messageSent = Sys_Milliseconds();
  frame->messageAcked = -1;
  // Demos take unscrambled bytes only; SV_CodeMessageForClient does not scramble for a client
  // whose messages are being recorded.
  if (!coded.scrambled) SV_WriteDemoMessageForClient(coded.data, compressed, cl);
  SV_TransmitCodedMessage(cl, coded);
  frameCompressedBytes += compressed;
  frameUncompressedBytes += msg->curSize;

  const int type = cl->netchan.remoteAddress.type;
  if (type == NA_LOOPBACK || Sys_IsLANAddress(&cl->netchan.remoteAddress)) {
    // A time already past makes local clients due again on the next frame, whatever their rate or
    // snapshot interval.
    cl->nextSnapshotTime = svs.time - 1;
    return;
  }
  // Pacing uses the size before coding, not the bytes actually sent.
  const int r = SV_RateMsec(cl, msg->curSize);
  // During a download the rate alone sets the pace, and the requested snapshot interval is
  // ignored.
  if (cl->downloadName[0]) {
    cl->snapshotRateDelayed = 1;
    cl->nextSnapshotTime = svs.time + r;
    return;
  }
  // The slower of rate and interval wins. With an interval of 50, a rate time of 49 waits 50 and
  // is not marked as delayed; 61 waits 61 and is.
  cl->nextSnapshotTime = svs.time + (r > cl->snapshotMsec ? r : cl->snapshotMsec);
  cl->snapshotRateDelayed = r >= cl->snapshotMsec ? 1 : 0;
  if (cl->state != CS_ACTIVE && cl->nextSnapshotTime < svs.time + NOT_ACTIVE_INTERVAL_MSEC) {
    cl->nextSnapshotTime = svs.time + NOT_ACTIVE_INTERVAL_MSEC;
  }
}

// Sends to one client outside the frame loop, so it sets and restores the static header itself;
// SV_SendClientMessages does that once around all its clients.
void SV_SendClientSnapshot(client_s *cl) {
  SV_SetServerStaticHeader();
  SV_WriteAndSend(cl);
  SV_GetServerStaticHeader();
}

// Works in two passes: the first services transports, decides who is due and builds their
// snapshots; the second writes and sends them. Both find a client's frame through its outgoing
// sequence, so nothing between them may advance it for a due client.
void SV_SendClientMessages() {
  NET_BeginSendBatch();  // the frame's datagrams leave together at its end
  frameCompressedBytes = 0;
  frameUncompressedBytes = 0;
  const int slots = SV_ClientSlotCount();
  bool due[MAX_CLIENTS] = {};
  int sendingClients = 0;
  if (sv.state == SS_GAME) SV_ExpireBroadcastTimes();
  for (int i = 0; i < slots; ++i) {
    client_s *cl = &svs.clients[i];
    if (cl->state == CS_FREE || SV_IsBotClient(cl)) continue;
    if (cl->reliableTransport) {
      ReliableMessagesFrame(cl->reliableTransport, svs.time);
      SV_ReceiveReliableMessages(cl);
    }
    // The state is tested again because handling the side-channel messages can end the connection.
    if (cl->state == CS_FREE || svs.time < cl->nextSnapshotTime) continue;
    ++sendingClients;
    // Leftover fragments go before any new message, one per due time, and the client is not marked
    // due. With 1400 bytes left at a rate of 25000, the next one waits 57 milliseconds.
    if (cl->netchan.unsentFragments) {
      cl->nextSnapshotTime = svs.time + SV_RateMsec(cl, cl->netchan.unsentLength - cl->netchan.unsentFragmentStart);
      SV_Netchan_TransmitNextFragment(cl);
      continue;
    }
    due[i] = true;
    if (!SendsSnapshot(cl)) continue;
    clientSnapshot_t *frame = &cl->frames[cl->netchan.outgoingSequence & PACKET_MASK];
    // Slots are reused in a ring, so the counts are cleared first; a zombie, or an active client
    // without an entity, would otherwise send what an older frame left there.
    frame->num_entities = 0;
    frame->num_clients = 0;
    if (cl->state == CS_ACTIVE && cl->gentity && sv.state == SS_GAME) SV_BuildClientSnapshot(cl);
  }
  SV_SetServerStaticHeader();
  for (int i = 0; i < slots; ++i) {
    // An entry marked in the first pass may have been freed since then.
    if (!due[i] || svs.clients[i].state == CS_FREE) continue;
    SV_WriteAndSend(&svs.clients[i]);
    SV_SendClientVoiceData(&svs.clients[i]);
  }
  SV_UpdateBandwidthStatistics(sendingClients);
  if (sv.state == SS_GAME) SV_WriteArchive();
  // Restored only after the archive is written, so the archive snapshot is made under the same
  // header as the client messages.
  SV_GetServerStaticHeader();
  NET_FlushSendBatch();
}
