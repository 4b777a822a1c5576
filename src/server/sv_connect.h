// Challenges and connecting, the client identity texts, the user information of a slot, and the
// reliable-message side channel with the client stats. Main thread only.
#pragma once

#include <cstdint>

#include "core/q_shared.h"

struct client_s;
struct msg_t;

// 16 lower-case hex digits, most significant first.
void SV_GuidHex16(uint64_t guid, char *out, int size);
// Up to 16 hex digits of either case, stopping at the first other character; 0 for none.
uint64_t SV_ParseHex64(const char *text);
// Forgets every waiting client (tests).
void SV_ResetConnectQueue();

// ---- side channel and stats ----
enum {
  RELIABLE_MSG_GAMESTATE = 1,
  RELIABLE_MSG_DOWNLOAD = 5,
  RELIABLE_MSG_STATS = 9,
  RELIABLE_MSG_ANTICHEAT = 12,
  RELIABLE_MSG_IGNORED = 11337,
  RELIABLE_INPUT_BYTES = 16384,
  RELIABLE_INPUT_MIN_BYTES = 1200,
  // No client message on the side channel is larger than a stats upload (8192 bytes and its
  // header) or a download request: a longer announced length drops the client instead of making
  // the server hold it.
  RELIABLE_INPUT_MAX_BYTES = 32768,
  STATS_BYTE_COUNT = 2000,
  STATS_INT_FIRST = 2000,
  STATS_INT_END = 3498,
  STATS_BLOCK_HEADER_BYTES = 4,
};

arboolean SV_SetupReliableMessageProtocol(client_s *cl);
void SV_DisconnectReliableMessageProtocol(client_s *cl);
// msg starts with an int32 0 reserved for the length.
void SV_SendReliableServerCommand(client_s *cl, msg_t *msg);
void SV_ReceiveReliableMessages(client_s *cl);
void SV_RelocateReliableMessageProtocolBuffer(msg_t *msg, int size);
arboolean SV_RequestStats(client_s *cl);
void SV_SetClientStat(int slot, int index, int value);
int SV_GetClientStat(int slot, int index);
// Decrypts a stats block in place with the client's challenge as the key (AES-128-CBC).
arboolean SV_DecryptStats(int challenge, byte *block, int length);
// The client's side of the same obfuscation (tests and the test client).
arboolean SV_EncryptStats(int challenge, byte *block, int length);
