// The host-migration sender over the in-process loopback: the pieces a message leaves in, which
// put back together give the message and its CRC-32; the client record's layout; the whole
// message with its filler, and the oversize message that is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "net/msg.h"
#include "server/sv_clients_fixture.h"
#include "server/sv_hostmigration.h"

namespace {

// A parsed datagram: total and crc describe the whole message and are repeated in its pieces,
// while offset says where data belongs in it.
struct Piece {
  int total;
  uint32_t crc;
  int offset;
  std::string data;
};

int Long(const std::string &s, size_t at) {
  int v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// An out-of-band "HostMigrationPacket" datagram; a piece with total -1 for anything else.
Piece ParsePiece(const std::string &packet) {
  static const std::string head = std::string(4, '\xff') + "HostMigrationPacket" + std::string(1, '\0');
  // The head is 4 + 19 + 1 = 24 bytes, so the three longs lie at 24, 28 and 32 and the data starts
  // at 36. The size test keeps Long from reading past a short packet.
  if (packet.compare(0, head.size(), head) != 0 || packet.size() < head.size() + 12) return {-1, 0, 0, ""};
  const size_t at = head.size();
  return {Long(packet, at), static_cast<uint32_t>(Long(packet, at + 4)), Long(packet, at + 8), packet.substr(at + 12)};
}

class HostMigrationTest : public sv_clients_test::ServerClientsTest {
 protected:
  static net_address_t Loopback() {
    net_address_t to{};
    to.type = NA_LOOPBACK;
    return to;
  }
};

TEST_F(HostMigrationTest, AMessageLeavesInNumberedPiecesThatReassembleWithItsChecksum) {
  std::vector<byte> bytes(2500);
  // The pattern repeats after 256 bytes, but the pieces at 0, 1000 and 2000 start with 3, 91 and
  // 179, so swapped pieces would not match.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<byte>(i * 7 + 3);
  msg_t msg;
  MSG_Init(&msg, bytes.data(), static_cast<int>(bytes.size()));
  // Set by hand because the bytes were put straight into the buffer and not through the MSG_Write
  // calls.
  msg.curSize = static_cast<int>(bytes.size());
  const net_address_t to = Loopback();
  SV_HostMigrationSendData(&msg, &to);

  const std::vector<std::string> packets = DrainLoopback();
  ASSERT_EQ(packets.size(), 3u);
  std::string joined;
  for (size_t i = 0; i < packets.size(); ++i) {
    const Piece p = ParsePiece(packets[i]);
    EXPECT_EQ(p.total, 2500);
    // The checksum covers the whole message, so it is the same in all three pieces and can be
    // verified once they are joined.
    EXPECT_EQ(p.crc, crc32_16bytes(bytes.data(), bytes.size(), 0));
    EXPECT_EQ(p.offset, static_cast<int>(i) * HOSTMIGRATION_PIECE_BYTES);
    joined += p.data;
  }
  EXPECT_EQ(joined, std::string(bytes.begin(), bytes.end()));
  const std::string printed = Printed();
  EXPECT_EQ(printed.find("Writing 3 packets to "), 0u) << printed;
  EXPECT_NE(printed.find("Write packet with offset 2000 total size 2500\n"), std::string::npos);
}

// The record has no field tags, so its order is the format. Apart from the two zero 64-bit values,
// neighbouring fields get different values, which makes a swapped pair fail.
TEST_F(HostMigrationTest, ClientRecordHoldsTheSlotsFieldsInOrder) {
  client_s *cl = Client(3, CS_ACTIVE, "Mover");
  cl->netchan.remoteAddress.type = NA_IP;
  const byte ip[4] = {10, 1, 2, 3};
  std::memcpy(cl->netchan.remoteAddress.ip, ip, sizeof(ip));
  cl->netchan.qport = 4242;
  cl->power = 60;
  cl->firstEnterTime = 1234;
  // Copies the full eight bytes, zero padding included, which lets the value read back be compared
  // as a string.
  std::memcpy(cl->xver, "1.7a\0\0\0\0", 8);
  cl->protocol = 17;
  cl->steamId = 0x1100001000000AAull;
  cl->altId = 7;
  cl->playerId = 0x1100001000000BBull;
  cl->authState = -1;
  cl->muteValue = 2;
  cl->undercover = 1;
  Ar_strncpyz(cl->clanTag, "TAG", sizeof(cl->clanTag));
  Ar_strncpyz(cl->userinfo, "\\name\\Mover", sizeof(cl->userinfo));
  cl->challenge = -99;
  cl->rate = 25000;
  cl->ackedServerId = 31;
  cl->joinPasswordGiven = 1;

  byte buffer[4096];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  SV_HostMigrationPackSingleClientData(cl, &msg);
  MSG_BeginReading(&msg);
  byte address[16];
  MSG_ReadData(&msg, address, sizeof(address));
  // The record gives the address 16 bytes, but an IPv4 address fills the first four, so the rest
  // is not compared.
  EXPECT_EQ(std::memcmp(address, ip, sizeof(ip)), 0);
  EXPECT_EQ(MSG_ReadByte(&msg), NA_IP);
  EXPECT_EQ(MSG_ReadShort(&msg), 4242);
  EXPECT_EQ(MSG_ReadLong(&msg), 60);
  EXPECT_EQ(MSG_ReadLong(&msg), 1234);
  char xver[8];
  MSG_ReadData(&msg, xver, sizeof(xver));
  EXPECT_STREQ(xver, "1.7a");
  EXPECT_EQ(MSG_ReadLong(&msg), 17);
  // Five 64-bit values follow the protocol: the three identifiers set above, then two that are
  // zero for this client.
  const uint64_t identity[5] = {cl->steamId, 7, cl->playerId, 0, 0};
  for (uint64_t value : identity) EXPECT_EQ(static_cast<uint64_t>(MSG_ReadInt64(&msg)), value);
  EXPECT_EQ(MSG_ReadLong(&msg), -1);
  EXPECT_EQ(MSG_ReadLong(&msg), 2);
  EXPECT_EQ(MSG_ReadLong(&msg), 1);
  char text[MAX_INFO_STRING_CHARS];
  // The strings are zero-terminated and vary in length, so the fields after them are found just by
  // reading in order.
  EXPECT_STREQ(MSG_ReadString(&msg, text, sizeof(text)), "Mover");
  EXPECT_STREQ(MSG_ReadString(&msg, text, sizeof(text)), "TAG");
  EXPECT_STREQ(MSG_ReadString(&msg, text, sizeof(text)), "\\name\\Mover");
  EXPECT_EQ(MSG_ReadLong(&msg), -99);
  EXPECT_EQ(MSG_ReadLong(&msg), 25000);
  EXPECT_EQ(MSG_ReadLong(&msg), 31);
  EXPECT_EQ(MSG_ReadByte(&msg), 1);
  EXPECT_FALSE(msg.overflowed);
  EXPECT_EQ(msg.readCount, msg.curSize) << "nothing after the last field";
}

TEST_F(HostMigrationTest, WholeMessageCarriesPrimedAndActiveClientsThenTheFiller) {
  Client(0, CS_ACTIVE, "A");
  Client(1, CS_PRIMED, "B");
  Client(2, CS_CONNECTED, "C");
  byte buffer[4096];
  // Packs the two expected clients separately to learn the size of their records. Slot 2 is merely
  // connected and must add nothing to the total.
  msg_t record;
  MSG_Init(&record, buffer, sizeof(buffer));
  SV_HostMigrationPackSingleClientData(&svs.clients[0], &record);
  SV_HostMigrationPackSingleClientData(&svs.clients[1], &record);
  // Eight bytes besides the records and the filler, whose 56565 longs take 226,260 bytes.
  const int expectedTotal = 8 + record.curSize + 56565 * 4;
  const net_address_t to = Loopback();
  SV_HostMigrationWriteData(&to);

  // The loopback queue keeps the newest 16 datagrams: the end of the message.
  const std::vector<std::string> packets = DrainLoopback();
  ASSERT_EQ(packets.size(), static_cast<size_t>(MAX_LOOPBACK));
  // Division rounded up: 2500 bytes in pieces of 1000 give (2500 + 999) / 1000 = 3.
  const int pieces = (expectedTotal + HOSTMIGRATION_PIECE_BYTES - 1) / HOSTMIGRATION_PIECE_BYTES;
  EXPECT_EQ(Printed().find("Writing " + std::to_string(pieces) + " packets to "), 0u);
  const Piece last = ParsePiece(packets.back());
  EXPECT_EQ(last.total, expectedTotal);
  EXPECT_EQ(last.offset, (pieces - 1) * HOSTMIGRATION_PIECE_BYTES);
  EXPECT_EQ(static_cast<int>(last.data.size()), expectedTotal - last.offset);
  // The last piece lies wholly inside the filler. Stepping by four from its start needs the filler
  // to begin at a multiple of four in the message, so client strings of another length can break
  // the match.
  for (size_t i = 0; i + 4 <= last.data.size(); i += 4) {
    ASSERT_EQ(static_cast<uint32_t>(Long(last.data, i)), 0xDEADBEEFu) << "filler at " << i;
  }
}

TEST_F(HostMigrationTest, OversizeMessageIsRefusedAndABadTargetSendsNothing) {
  Cvar_SetInt(sv_maxclients, 64);
  // One character short of the limit leaves room for the terminating zero, giving 64 client
  // records of about the largest size.
  const std::string info(MAX_INFO_STRING_CHARS - 1, 'x');
  for (int i = 0; i < 64; ++i) {
    client_s *cl = Client(i, CS_ACTIVE, "Full");
    Ar_strncpyz(cl->userinfo, info.c_str(), sizeof(cl->userinfo));
  }
  const net_address_t to = Loopback();
  SV_HostMigrationWriteData(&to);
  // The exact comparison also shows that no "Writing" line was printed, so the message was refused
  // before it was split.
  EXPECT_EQ(Printed(), "^1Error: Oversize hostmigration message generated!\n");
  EXPECT_TRUE(DrainLoopback().empty());

  // This test gives the command no target address, so it stops at the address check and queues
  // nothing.
  SV_DoHostMigration_f();
  EXPECT_NE(Printed().find("is not an IPv4 address"), std::string::npos);
  EXPECT_TRUE(DrainLoopback().empty());
}

}  // namespace
