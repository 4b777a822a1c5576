// The host-migration sender: every primed or active client serialized into one message of at most
// 262,144 bytes, sent to sv_hostmigrationtarget in out-of-band pieces of 1,000 bytes
// ("HostMigrationPacket", total size, CRC-32 of the whole, offset, the piece), 5 ms apart.
// Nothing registers it as a command. Main thread only.
#pragma once

struct client_s;
struct msg_t;
struct net_address_t;

enum {
  HOSTMIGRATION_MESSAGE_BYTES = 262144,
  HOSTMIGRATION_PIECE_BYTES = 1000,
};

// Resolves sv_hostmigrationtarget as an IPv4 address (an error when it is none) and sends.
void SV_DoHostMigration_f();
void SV_HostMigrationWriteData(const net_address_t *to);
void SV_HostMigrationPackSingleClientData(const client_s *cl, msg_t *msg);
// An overflowed or oversize message is an error and nothing is sent.
void SV_HostMigrationSendData(const msg_t *msg, const net_address_t *to);
// The receiving side: prints "Parsing host migration message!\n" / does nothing.
void SV_HostMigrationParsePacket();
void SV_HostMigrationReadPacket();
