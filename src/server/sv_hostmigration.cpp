// The host-migration sender: the connected clients, serialized into one message and sent to another
// server in numbered out-of-band pieces. Nothing starts it (the operator function is not a
// registered command) and the receiving side only prints. Main thread only.
#include "server/sv_hostmigration.h"

#include <cstring>
#include <vector>

#include "core/arshared.h"
#include "core/common.h"
#include "core/crc32.h"
#include "core/cvar.h"
#include "core/sys_platform.h"
#include "net/msg.h"
#include "net/netchan.h"
#include "server/server_local.h"
#include "server/sv_client.h"

namespace {

// Turns the client table into one message and ships it in pieces. SV_DoHostMigration_f resolves
// the target, SV_HostMigrationWriteData builds the message in a heap buffer, with one
// SV_HostMigrationPackSingleClientData call for each primed or active slot, and
// SV_HostMigrationSendData splits the result. The fields carry no tags, so a reader must take them
// in exactly the order and widths written here.
constexpr int HOSTMIGRATION_FILLER_LONGS = 56565;
// A packet holds the 19-letter tag with its terminator, three 4-byte numbers and at most 1,000
// bytes of the message, 1,032 bytes in all, so this buffer has room to spare.
constexpr int HOSTMIGRATION_PACKET_BYTES = 1200;
constexpr int HOSTMIGRATION_WAIT_MSEC = 5;
constexpr int HOSTMIGRATION_IDENTITY_VALUES = 5;
constexpr uint32_t HOSTMIGRATION_FILLER = 0xDEADBEEF;

}  // namespace

void SV_HostMigrationPackSingleClientData(const client_s *cl, msg_t *msg) {
  const net_address_t &adr = cl->netchan.remoteAddress;
  MSG_WriteData(msg, adr.ip, sizeof(adr.ip));
  MSG_WriteByte(msg, adr.type);
  MSG_WriteShort(msg, cl->netchan.qport);
  MSG_WriteLong(msg, cl->power);
  MSG_WriteLong(msg, cl->firstEnterTime);
  MSG_WriteData(msg, cl->xver, sizeof(cl->xver));
  MSG_WriteLong(msg, cl->protocol);
  // The slot holds three of the record's five identity values; the other two go as 0.
  const uint64_t identity[HOSTMIGRATION_IDENTITY_VALUES] = {cl->steamId, cl->altId, cl->playerId, 0, 0};
  for (uint64_t value : identity) MSG_WriteInt64(msg, static_cast<int64_t>(value));
  MSG_WriteLong(msg, cl->authState);
  MSG_WriteLong(msg, cl->muteValue);
  MSG_WriteLong(msg, cl->undercover);
  MSG_WriteString(msg, cl->name);
  MSG_WriteString(msg, cl->clanTag);
  MSG_WriteString(msg, cl->userinfo);
  MSG_WriteLong(msg, cl->challenge);
  MSG_WriteLong(msg, cl->rate);
  MSG_WriteLong(msg, cl->ackedServerId);
  MSG_WriteByte(msg, cl->joinPasswordGiven);
}

void SV_HostMigrationSendData(const msg_t *msg, const net_address_t *to) {
  // Tested before the first piece goes out, so a message that cannot be completed is not started
  // either.
  if (msg->overflowed || msg->curSize > HOSTMIGRATION_MESSAGE_BYTES) {
    Com_PrintError(CON_CHANNEL_SERVER, "Oversize hostmigration message generated!\n");
    return;
  }
  const int total = msg->curSize;
  // Rounds the piece count up: two counters and the filler alone make 226,268 bytes, and (226,268
  // + 999) / 1,000 gives 227 packets.
  Com_Printf(CON_CHANNEL_SERVER, "Writing %d packets to %s.%d\n",
             (total + HOSTMIGRATION_PIECE_BYTES - 1) / HOSTMIGRATION_PIECE_BYTES, NET_AdrToString(to), to->sock);
  const uint32_t crc = crc32_16bytes(msg->data, static_cast<size_t>(total), 0);
  byte buffer[HOSTMIGRATION_PACKET_BYTES];
  for (int offset = 0; offset < total; offset += HOSTMIGRATION_PIECE_BYTES) {
    // The pause blocks the calling thread before each piece, so those 227 packets take at least
    // 1,135 ms.
    Sys_SleepMSec(HOSTMIGRATION_WAIT_MSEC);
    msg_t packet;
    MSG_Init(&packet, buffer, sizeof(buffer));
    MSG_WriteString(&packet, "HostMigrationPacket");
    MSG_WriteLong(&packet, total);
    // Total size and checksum are the same in each piece and only the offset differs, which ties
    // the pieces of one message together.
    MSG_WriteLong(&packet, static_cast<int>(crc));
    MSG_WriteLong(&packet, offset);
    // The last piece is usually shorter: at offset 226,000 of 226,268 only 268 bytes are left.
    const int piece = total - offset < HOSTMIGRATION_PIECE_BYTES ? total - offset : HOSTMIGRATION_PIECE_BYTES;
    MSG_WriteData(&packet, msg->data + offset, piece);
    Com_Printf(CON_CHANNEL_SERVER, "Write packet with offset %d total size %d\n", offset, total);
    NET_OutOfBandData(NS_SERVER, to, packet.data, packet.curSize);
  }
}

void SV_HostMigrationWriteData(const net_address_t *to) {
  std::vector<byte> buffer(HOSTMIGRATION_MESSAGE_BYTES);
  msg_t msg;
  MSG_Init(&msg, buffer.data(), HOSTMIGRATION_MESSAGE_BYTES);
  const int slots = SV_ClientSlotCount();
  int active = 0;
  for (int i = 0; i < slots; ++i) active += svs.clients[i].state == CS_ACTIVE;
  MSG_WriteLong(&msg, svs.time);
  MSG_WriteLong(&msg, active);
  for (int i = 0; i < slots; ++i) {
    const client_s *cl = &svs.clients[i];
    if (cl->state == CS_PRIMED || cl->state == CS_ACTIVE) SV_HostMigrationPackSingleClientData(cl, &msg);
  }
  // 56,565 longs take 226,260 bytes, which leaves 262,144 - 226,260 - 8 = 35,876 bytes for client
  // records; beyond that the message overflows and nothing is sent.
  for (int i = 0; i < HOSTMIGRATION_FILLER_LONGS; ++i) MSG_WriteLong(&msg, static_cast<int>(HOSTMIGRATION_FILLER));
  SV_HostMigrationSendData(&msg, to);
}

void SV_DoHostMigration_f() {
  const char *target = Cvar_VariableString("sv_hostmigrationtarget");
  net_address_t to;
  std::memset(&to, 0, sizeof(to));
  if (!NET_StringToAdr(target, &to, NA_IP)) {
    Com_PrintError(CON_CHANNEL_SERVER, "Host migration target \"%s\" is not an IPv4 address\n", target);
    return;
  }
  SV_HostMigrationWriteData(&to);
}

void SV_HostMigrationParsePacket() { Com_Printf(CON_CHANNEL_SERVER, "Parsing host migration message!\n"); }

void SV_HostMigrationReadPacket() {}
