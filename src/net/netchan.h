// Net channels: the sequenced, fragmenting datagram channel of one connected client; out-of-band
// packets; NET_SendPacket, the single exit for every datagram of the server; the in-memory loopback
// queue. Sockets themselves belong to sys_net, addresses to net_address.
// Threads: main thread only (channels live in the client records, the cvars and the packet buffers
// are shared).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/q_shared.h"
#include "net/msg.h"
#include "net/net_address.h"

struct cvar_record_t;

// Which side owns a channel: a client-side channel writes its qport into every packet, a
// server-side one reads and skips it.
enum netsrc_t {
  NS_CLIENT = 0,
  NS_SERVER = 1,
};

enum {
  // A fragment of exactly this size means more follow; messages this long or longer are sent as
  // fragments (so a multiple of it ends with an empty fragment).
  FRAGMENT_SIZE = 1300,
  // Every channel packet is built in a buffer of this size: the largest fragment and its headers.
  MAX_PACKETLEN = 1400,
  // Bit 31 of a packet's sequence number marks a fragment.
  FRAGMENT_BIT = static_cast<int>(0x80000000u),
  // Out-of-band packets: four 0xFF bytes (the long -1), then at most this much text or data.
  MAX_OOB_PAYLOAD = 131068,
  // Loopback queue: the newest this many packets per source are kept.
  MAX_LOOPBACK = 16,
};

// The channel record; it lives inside the server's client record, so its layout is fixed.
struct netChannel_t {
  int32_t outgoingSequence;  // sequence of the next packet to send; starts at 1
  int32_t source;            // netsrc_t
  int32_t dropped;           // packets missing before the last one received
  int32_t incomingSequence;  // sequence of the last message accepted
  net_address_t remoteAddress;
  uint16_t qport;            // the peer's qport
  int32_t fragmentSequence;  // sequence of the message being put together
  int32_t fragmentLength;    // bytes of it received so far
  byte *fragmentBuffer;      // the caller's buffer for putting fragments together
  int32_t fragmentBufferSize;
  int32_t unsentFragments;   // boolean: a fragmented message is still being sent
  int32_t unsentFragmentStart;  // offset of the next fragment to send
  int32_t unsentLength;         // length of the message being sent
  byte *unsentBuffer;           // the caller's copy of that message
  int32_t unsentBufferSize;
};
static_assert(offsetof(netChannel_t, remoteAddress) == 16, "channel layout");
static_assert(offsetof(netChannel_t, qport) == 48, "channel layout");
static_assert(offsetof(netChannel_t, fragmentSequence) == 52, "channel layout");
static_assert(offsetof(netChannel_t, fragmentBuffer) == 60, "channel layout");
static_assert(offsetof(netChannel_t, unsentBuffer) == 80, "channel layout");
static_assert(sizeof(netChannel_t) == 88, "channel layout (32-bit build)");

// One loopback queue (one per source).
struct loopmsg_t {
  byte data[MAX_PACKETLEN];
  int32_t datalen;
};
struct loopback_t {
  loopmsg_t msgs[MAX_LOOPBACK];
  int32_t get;   // read count
  int32_t send;  // write count
};
extern loopback_t loopbacks[2];

extern cvar_record_t *showpackets;
extern cvar_record_t *showdrop;
extern cvar_record_t *net_qport;

// Registers the channel cvars (net_qport defaults to the low 16 bits of randomValue), draws the
// cookie secret and registers the message cvars. Once, at start-up.
void Netchan_Init(int randomValue);

// Clears chan and sets it up for one peer. The two buffers are the caller's and must outlive the
// channel: unsentBuffer holds a fragmented message while it is sent, fragmentBuffer a received one
// while it is put together (its size is the largest message accepted in fragments).
void Netchan_Setup(int source, netChannel_t *chan, const net_address_t *address, int qport, byte *unsentBuffer,
                   int unsentBufferSize, byte *fragmentBuffer, int fragmentBufferSize);

// Sends one message: whole when shorter than FRAGMENT_SIZE (NET_SendPacket's result), else its
// first fragment (result 1); call Netchan_TransmitNextFragment while unsentFragments is set.
// A length above unsentBufferSize (or below 0) is ERR_DROP.
int Netchan_Transmit(netChannel_t *chan, int length, const byte *data);
int Netchan_TransmitNextFragment(netChannel_t *chan);

// msg holds one received datagram. 1 when msg now holds a complete message, read position just
// after the header (for a message put together from fragments: the 4-byte sequence, then the
// message); 0 when there is nothing to process (late, duplicate, lost or bad fragment, a fragment
// with more to come, a truncated header). A completed fragmented message is rebuilt in msg's own
// buffer, at most maxSize bytes, so that buffer must be writable even when msg is read-only.
int Netchan_Process(netChannel_t *chan, msg_t *msg);

// Nonzero when the datagram went out or a plugin took it over. Loopback addresses go to the
// loopback queue, bot addresses nowhere (0), everything else to the socket layer.
int NET_SendPacket(int source, int length, const void *data, const net_address_t *to);
// 0xFF 0xFF 0xFF 0xFF and the formatted text (at most MAX_OOB_PAYLOAD characters, no terminator).
void NET_OutOfBandPrint(int source, const net_address_t *to, const char *format, ...) ZARVO_PRINTF(3, 4);
// 0xFF 0xFF 0xFF 0xFF and length bytes of data; a length outside 0..MAX_OOB_PAYLOAD sends nothing.
// NET_OutOfBandPrint of the count texts one after another ("%s%s..."), without the formatter:
// the query replies carry a kilobyte or more of text each.
void NET_OutOfBandTexts(int source, const net_address_t *to, const char *const *texts, int count);
// The same with each text's length given (none is looked for): lengths[i] characters of texts[i].
void NET_OutOfBandPieces(int source, const net_address_t *to, const char *const *texts, const size_t *lengths,
                         int count);
void NET_OutOfBandData(int source, const net_address_t *to, const byte *data, int length);

// Sends msg's curSize bytes on a TCP socket: NET_TcpSendData's result.
int NET_SendData(int sock, const msg_t *msg);

// The loopback queue of the other source; packets over MAX_PACKETLEN bytes are not queued.
void NET_SendLoopPacket(int source, int length, const void *data, const net_address_t *to);
// The oldest of the newest MAX_LOOPBACK waiting packets into msg (curSize = its length; a packet
// that does not fit msg's maxSize is discarded); from becomes a zeroed loopback address. 1 or 0.
int NET_GetLoopPacket(int source, net_address_t *from, msg_t *msg);
