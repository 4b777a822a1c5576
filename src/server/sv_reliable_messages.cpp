// The reliable side channel of a client: length-framed typed messages on its reliable transport
// (gamestate out; stats, downloads and anti-cheat data in), and the stats exchange with its
// obfuscated upload and the per-stat get and set. Main thread only.
#include <tomcrypt.h>

#include <cstdlib>
#include <cstring>

#include "admin/admin.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "net/net_reliabletransport.h"
#include "net/netchan.h"
#include "server/server_local.h"
#include "server/sv_connect.h"
#include "server/sv_download.h"
#include "server/sv_packet.h"

namespace {

// The first byte of a stats upload picks one of these kinds; STATS_KIND_NONE ends the exchange
// without touching cl->stats.
constexpr int STATS_KIND_NONE = 0;
constexpr int STATS_KIND_PLAIN = 1;
constexpr int STATS_KIND_ENCRYPTED = 2;
constexpr int AES_BLOCK_BYTES = 16;
// Each framed message starts with this prefix, which counts only the bytes after itself: a message
// holding just its 4-byte type has length 4 and takes 8 bytes in the buffer.
constexpr int LENGTH_FIELD_BYTES = 4;
constexpr char STAT_COMMAND = 'N';
// The stats upload is obfuscation between this server and its clients, not protection: the
// vector is shared and the key is the challenge. Stat values are checked where they are used.
constexpr char DEFAULT_STATS_IV[] = "5a6172766f4d6f72726f775374617473";

// Null until StatsIv first runs, which registers the setting on demand.
cvar_record_t *sv_statsIv;

int StatsCipher() {
  // The library's table index is kept between calls; while it is still negative, each call tries
  // the registration again.
  static int cipher = -1;
  if (cipher < 0) {
    register_cipher(&aes_desc);
    cipher = find_cipher("aes");
  }
  return cipher;
}

// The vector from its setting: 32 hex digits; anything else uses the built-in default.
void StatsIv(byte iv[AES_BLOCK_BYTES]) {
  if (!sv_statsIv) {
    sv_statsIv = Cvar_RegisterString("sv_statsIv", DEFAULT_STATS_IV, 0,
                                     "Initialisation vector (32 hex digits) that the clients' stats uploads share");
  }
  const char *text = SV_CvarString(sv_statsIv);
  // The length test comes first because the loop below reads exactly 32 characters.
  if (strlen(text) != 2 * AES_BLOCK_BYTES) text = DEFAULT_STATS_IV;
  for (int i = 0; i < AES_BLOCK_BYTES; ++i) {
    // Each pair is copied out with its own terminator so that strtoul stops after two digits: "1f"
    // gives 31.
    const char pair[3] = {text[2 * i], text[2 * i + 1], 0};
    char *end = nullptr;
    iv[i] = static_cast<byte>(strtoul(pair, &end, 16));
  }
}

// Works in place on whole 16-byte blocks and starts from the same vector on every call, so each
// call stands alone and both sides need only the challenge and the setting. An empty or uneven
// length is refused before the data is touched.
arboolean StatsCrypt(int challenge, byte *block, int length, bool encrypt) {
  if (length <= 0 || length % AES_BLOCK_BYTES) return qfalse;
  const int cipher = StatsCipher();
  if (cipher < 0) return qfalse;
  byte key[AES_BLOCK_BYTES];
  // The four challenge bytes, lowest first, are repeated four times to fill the key: 0x11223344
  // gives 44 33 22 11, then the same again. The unsigned cast keeps the shift well defined for a
  // negative challenge.
  for (int i = 0; i < AES_BLOCK_BYTES; ++i) key[i] = static_cast<byte>(static_cast<uint32_t>(challenge) >> (8 * (i & 3)));
  byte iv[AES_BLOCK_BYTES];
  StatsIv(iv);
  symmetric_CBC cbc;
  // Zero rounds lets the library choose the standard number for this key size.
  if (cbc_start(cipher, iv, key, AES_BLOCK_BYTES, 0, &cbc) != CRYPT_OK) return qfalse;
  const int err = encrypt ? cbc_encrypt(block, block, static_cast<unsigned long>(length), &cbc)
                          : cbc_decrypt(block, block, static_cast<unsigned long>(length), &cbc);
  cbc_done(&cbc);
  return err == CRYPT_OK ? qtrue : qfalse;
}

void SV_ReceiveStats_f(client_s *cl, msg_t *msg) {
  const int kind = MSG_ReadByte(msg);
  if (kind == STATS_KIND_NONE) {
    cl->statsState = CLIENT_STATS_RECEIVED;
    return;
  }
  if (kind != STATS_KIND_PLAIN && kind != STATS_KIND_ENCRYPTED) return;
  const int length = MSG_ReadLong(msg);
  if (length != CLIENT_STATS_BYTES) {
    SV_DropClient(cl, "Received stats data of invalid length");
    return;
  }
  // Once a block is accepted, a later one is ignored, so it cannot overwrite values that
  // SV_SetClientStat has changed since.
  if (cl->statsState == CLIENT_STATS_RECEIVED) return;
  static byte block[CLIENT_STATS_BYTES];
  MSG_ReadData(msg, block, sizeof(block));
  // The length field can be right while the message itself ends early; only the read shows that.
  if (msg->overflowed) {
    SV_DropClient(cl, "Received stats data of invalid length");
    return;
  }
  // A plain block is not taken: only the client's own upload form counts.
  if (kind == STATS_KIND_PLAIN) return;
  // A failed decryption leaves both the stats and the state as they were, so another upload can
  // still be accepted.
  if (!StatsCrypt(cl->challenge, block, sizeof(block), false)) return;
  std::memcpy(cl->stats, block, sizeof(cl->stats));
  Com_DPrintf(CON_CHANNEL_SERVER, "Received packet %i of stats data\n", 0);
  cl->statsState = CLIENT_STATS_RECEIVED;
}

// The length excludes the prefix but includes the type. A handler may drop the client, so the
// caller must check it again afterwards.
void SV_ExecuteReliableMessage(client_s *cl, int length) {
  msg_t msg;
  MSG_InitReadOnly(&msg, cl->reliableInput.data + LENGTH_FIELD_BYTES, length);
  MSG_BeginReading(&msg);
  const int type = MSG_ReadLong(&msg);
  Com_DPrintf(CON_CHANNEL_SERVER, "SV_ExecuteReliableMessage() cmd: %d\n", type);
  switch (type) {
    case RELIABLE_MSG_DOWNLOAD:
      SV_ExecuteDownloadCmd(cl, &msg);
      break;
    case RELIABLE_MSG_STATS:
      SV_ReceiveStats_f(cl, &msg);
      break;
    case RELIABLE_MSG_ANTICHEAT:  // the module's data; without a module the hook does nothing
      SV_PassNETMessageYMC(cl, &msg);
      break;
    case RELIABLE_MSG_IGNORED:
      break;
    // An unknown type costs only a warning: the caller discards the whole frame by its length, so
    // the next message still starts at the right byte.
    default:
      Com_PrintWarning(CON_CHANNEL_SERVER, "Unknown clientcommand: %d\n", type);
      break;
  }
}

// Keeps the data pointer and maxSize, so the same buffer takes the next message.
void ResetInput(msg_t *msg) {
  msg->curSize = 0;
  msg->readCount = 0;
  msg->bitPos = 0;
  msg->overflowed = qfalse;
}

// Bytes asked for from the transport into the input buffer; false when fewer arrived.
bool ReceiveInto(client_s *cl, int wanted) {
  // The wanted count is a fill level, not an increment: with 4 bytes held and 20 wanted, 16 are
  // requested. Bytes that did arrive stay counted in curSize, so a later call continues from
  // there. The buffer must already have room for the wanted level.
  msg_t *in = &cl->reliableInput;
  while (in->curSize < wanted) {
    const int n = ReliableMessageReceive(cl->reliableTransport, in->data + in->curSize, wanted - in->curSize);
    if (n <= 0) return false;
    in->curSize += n;
  }
  return true;
}

}  // namespace

arboolean SV_EncryptStats(int challenge, byte *block, int length) { return StatsCrypt(challenge, block, length, true); }
arboolean SV_DecryptStats(int challenge, byte *block, int length) { return StatsCrypt(challenge, block, length, false); }

arboolean SV_SetupReliableMessageProtocol(client_s *cl) {
  if (cl->netchan.remoteAddress.type == NA_BOT) {
    Com_Error(ERR_FATAL, "SV_SetupRelibiableMessageProtocol() called without setting up netchan");
  }
  byte *buffer = static_cast<byte *>(malloc(RELIABLE_INPUT_BYTES));
  // A failed allocation leaves a null buffer of size 0, at which SV_ReceiveReliableMessages
  // returns at once; the result below reports only on the transport.
  MSG_Init(&cl->reliableInput, buffer, buffer ? RELIABLE_INPUT_BYTES : 0);
  cl->reliableTransport = ReliableMessageSetup(cl->netchan.qport, cl->netchan.source, &cl->netchan.remoteAddress);
  return cl->reliableTransport != nullptr ? qtrue : qfalse;
}

// Clearing the transport and the buffer pointer is what lets a running SV_ReceiveReliableMessages
// notice that the connection went away.
void SV_DisconnectReliableMessageProtocol(client_s *cl) {
  ReliableMessageDisconnect(cl->reliableTransport);
  cl->reliableTransport = nullptr;
  free(cl->reliableInput.data);
  std::memset(&cl->reliableInput, 0, sizeof(cl->reliableInput));
}

void SV_RelocateReliableMessageProtocolBuffer(msg_t *msg, int size) {
  // Never smaller than the bytes already received, so a partly read message survives the move.
  const int bytes = size > msg->curSize ? size : msg->curSize;
  byte *buffer = static_cast<byte *>(malloc(static_cast<size_t>(bytes)));
  // The old buffer and maxSize stay in force on failure, so a caller that needs the room must
  // compare maxSize afterwards.
  if (!buffer) return;
  if (msg->curSize > 0) std::memcpy(buffer, msg->data, static_cast<size_t>(msg->curSize));
  free(msg->data);
  msg->data = buffer;
  msg->maxSize = bytes;
}

// The caller must begin the message with a 4-byte placeholder, which is overwritten here. The
// request of SV_RequestStats is 9 bytes long (placeholder, type, one byte), so its prefix becomes
// 5.
void SV_SendReliableServerCommand(client_s *cl, msg_t *msg) {
  const int length = msg->curSize - LENGTH_FIELD_BYTES;
  std::memcpy(msg->data, &length, sizeof(length));
  const int queued = ReliableMessageSend(cl->reliableTransport, msg->data, msg->curSize);
  if (queued < msg->curSize) {
    Com_PrintWarning(CON_CHANNEL_SERVER, "Reliable message of %i bytes to %s: only %i queued\n", msg->curSize,
                     NET_AdrToString(&cl->netchan.remoteAddress), queued);
  }
}

// Handles as many complete messages as have arrived. A partial one stays in reliableInput, and the
// next call resumes it, with curSize telling how far it got.
void SV_ReceiveReliableMessages(client_s *cl) {
  msg_t *in = &cl->reliableInput;
  for (;;) {
    if (!cl->reliableTransport || !in->data) return;
    if (in->maxSize < RELIABLE_INPUT_MIN_BYTES) SV_RelocateReliableMessageProtocolBuffer(in, RELIABLE_INPUT_MIN_BYTES);
    if (in->curSize == 0 && !ReceiveInto(cl, LENGTH_FIELD_BYTES)) {
      // With no message under way, a buffer that was resized for an earlier one returns to its
      // usual size.
      if (in->curSize == 0 && in->maxSize != RELIABLE_INPUT_BYTES) {
        SV_RelocateReliableMessageProtocolBuffer(in, RELIABLE_INPUT_BYTES);
      }
      return;
    }
    // Completes a prefix of which an earlier call received only part, such as 2 of 4 bytes.
    if (!ReceiveInto(cl, LENGTH_FIELD_BYTES)) return;
    int length;
    std::memcpy(&length, in->data, sizeof(length));
    if (length < 0) return;
    // A length beyond any message a client sends is refused rather than buffered.
    if (length > RELIABLE_INPUT_MAX_BYTES - LENGTH_FIELD_BYTES) {
      SV_DropClient(cl, "Insufficient memory on server");
      return;
    }
    const int total = length + LENGTH_FIELD_BYTES;
    if (in->maxSize < total) SV_RelocateReliableMessageProtocolBuffer(in, total);
    if (in->maxSize < total) {
      SV_DropClient(cl, "Insufficient memory on server");
      return;
    }
    // When the body is incomplete, the prefix stays at the front of the buffer and is decoded
    // again on the next call.
    if (!ReceiveInto(cl, total)) return;
    SV_ExecuteReliableMessage(cl, length);
    // The handler may have dropped the client and freed the buffer, so both are checked before the
    // input is touched again.
    if (!in->data || cl->state <= CS_ZOMBIE) return;
    char name[MAX_CLIENT_NAME_CHARS * 4];
    Com_DPrintf(CON_CHANNEL_SERVER, "^2Processed %d bytes for client %s\n", length,
                SV_EscapeRemoteText(name, sizeof(name), cl->name));
    ResetInput(in);
  }
}

// Returns true only once the stats are in; until then a caller has to ask again. The request goes
// out once, since the requested state makes further calls return early.
arboolean SV_RequestStats(client_s *cl) {
  if (cl->statsState == CLIENT_STATS_REQUESTED) return qfalse;
  if (cl->statsState == CLIENT_STATS_RECEIVED) return qtrue;
  byte buffer[16];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  // Room for the length that SV_SendReliableServerCommand fills in.
  MSG_WriteLong(&msg, 0);
  MSG_WriteLong(&msg, RELIABLE_MSG_STATS);
  MSG_WriteByte(&msg, 0);
  SV_SendReliableServerCommand(cl, &msg);
  cl->statsState = CLIENT_STATS_REQUESTED;
  return qfalse;
}

void SV_ReceiveStats(net_address_t *from, msg_t *msg) {
  // The mask undoes sign extension: a port read as -1 becomes 65535.
  const int qport = MSG_ReadShort(msg) & 0xFFFF;
  client_s *cl = SV_ReadPackets(from, static_cast<unsigned short>(qport));
  if (!cl) {
    Com_DPrintf(CON_CHANNEL_SERVER,
                "SV_ReceiveStats: Received statspacket from disconnected remote client: %s qport: %d\n",
                NET_AdrToString(from), qport);
    return;
  }
  // Leaving the requested or received state lets SV_RequestStats send a new request and
  // SV_ReceiveStats_f accept a new block.
  cl->statsState = CLIENT_STATS_ANNOUNCED;
  cl->lastPacketTime = svs.time;
  NET_OutOfBandPrint(NS_SERVER, from, "statResponse %i", 0);
}

// Low indices address single bytes; those from STATS_INT_FIRST address 4-byte integers stored
// right after the bytes. Other indices are ignored, and an unchanged value sends no command.
void SV_SetClientStat(int slot, int index, int value) {
  if (slot < 0 || slot >= MAX_CLIENTS) return;
  client_s *cl = &svs.clients[slot];
  if (index >= 0 && index < STATS_BYTE_COUNT) {
    byte *stat = &cl->stats[STATS_BLOCK_HEADER_BYTES + index];
    if (*stat == value) return;
    *stat = static_cast<byte>(value);
  } else if (index >= STATS_INT_FIRST && index < STATS_INT_END) {
    // Index STATS_INT_FIRST + 2 lies 8 bytes into the integer area. The value is moved with memcpy
    // because the byte array promises no integer alignment.
    byte *stat = &cl->stats[STATS_BLOCK_HEADER_BYTES + STATS_BYTE_COUNT + 4 * (index - STATS_INT_FIRST)];
    int old;
    std::memcpy(&old, stat, sizeof(old));
    if (old == value) return;
    std::memcpy(stat, &value, sizeof(value));
  } else {
    return;
  }
  // Queued as no-loss so that it is kept when the lossy pending commands are discarded; index 5
  // with value 10 goes out as "N 5 10".
  SV_SendServerCommandNoLoss(cl, "%c %i %i", STAT_COMMAND, index, value);
}

// An invalid slot or index reads as 0, which a caller cannot tell from a stat that is 0.
int SV_GetClientStat(int slot, int index) {
  if (slot < 0 || slot >= MAX_CLIENTS) return 0;
  const client_s *cl = &svs.clients[slot];
  if (index >= 0 && index < STATS_BYTE_COUNT) return cl->stats[STATS_BLOCK_HEADER_BYTES + index];
  if (index >= STATS_INT_FIRST && index < STATS_INT_END) {
    int value;
    std::memcpy(&value, &cl->stats[STATS_BLOCK_HEADER_BYTES + STATS_BYTE_COUNT + 4 * (index - STATS_INT_FIRST)],
                sizeof(value));
    return value;
  }
  return 0;
}
