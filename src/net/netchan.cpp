// Net channels (sequencing, drop detection, fragments), out-of-band packets, the datagram exit
// NET_SendPacket and the loopback queue. What a message says is left to the server; sockets to
// sys_net. Lost packets are never resent: the server resends state as deltas instead.
#include "net/netchan.h"

#include <cstdarg>
#include <cstring>

#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "net/net_cookie.h"
#include "net/net_tcp.h"
#include "net/sys_net.h"
#include "plugins/plugins.h"

// These three stay null until Netchan_Init registers them, so the small helpers below test the
// pointers before reading a value.
cvar_record_t *showpackets;
cvar_record_t *showdrop;
cvar_record_t *net_qport;

// Indexed by the side that reads: NET_SendLoopPacket writes the queue of the opposite side and
// NET_GetLoopPacket reads its own. The send and get counters only grow and are masked to find a
// slot.
loopback_t loopbacks[2];

namespace {

constexpr int OOB_HEADER_BYTES = 4;
// The sequence number put in front of a message rebuilt from fragments.
constexpr int REBUILT_HEADER_BYTES = 4;
// Masking a counter gives its slot only while MAX_LOOPBACK is a power of two.
constexpr int LOOPBACK_MASK = MAX_LOOPBACK - 1;
constexpr int QPORT_MIN = 1;
constexpr int QPORT_MAX = 65535;
constexpr int NET_ADDRESS_TEXT_BYTES = 128;

const char *const netsrcString[2] = {"client", "server"};

// Out-of-band packets: header and text together. Static, as the channel is main thread only.
byte oobPacket[OOB_HEADER_BYTES + MAX_OOB_PAYLOAD];

// Any source other than NS_SERVER is named as the client, which keeps the index inside the
// two-entry table.
const char *Netchan_SourceName(const netChannel_t *chan) {
  return netsrcString[chan->source == NS_SERVER ? NS_SERVER : NS_CLIENT];
}

bool Netchan_ShowPackets() {
  return showpackets != nullptr && showpackets->current.enabled;
}

bool Netchan_ShowDrops() {
  return Netchan_ShowPackets() || (showdrop != nullptr && showdrop->current.enabled);
}

// A client writes this into each packet header. The cvar wins over the number given to
// Netchan_Setup, which serves only while the cvar is not registered.
int Netchan_OwnQport(const netChannel_t *chan) {
  return net_qport != nullptr ? net_qport->current.integer : chan->qport;
}

}  // namespace

void Netchan_Init(int randomValue) {
  showpackets = Cvar_RegisterBool("showpackets", 0, 0, "Show all sent and received packets");
  showdrop = Cvar_RegisterBool("showdrop", 0, 0, "Show dropped packets");
  // 0 is not a valid qport; the one start in 65536 that draws it takes 1 instead.
  int qport = randomValue & 0xFFFF;
  if (qport < QPORT_MIN) qport = QPORT_MIN;
  net_qport = Cvar_RegisterInt("net_qport", qport, QPORT_MIN, QPORT_MAX, CVAR_WRITEPROTECTED, "The net_chan qport");
  NET_CookieInit();
  MSG_RegisterCvars();
}

// The channel keeps pointers to both buffers and does not own them, so they must outlive its use.
// Sequences start at 1 because the cleared incomingSequence of a new channel is 0 and
// Netchan_Process accepts only larger numbers; a first packet numbered 0 would be refused as out
// of order.
void Netchan_Setup(int source, netChannel_t *chan, const net_address_t *address, int qport, byte *unsentBuffer,
                   int unsentBufferSize, byte *fragmentBuffer, int fragmentBufferSize) {
  std::memset(chan, 0, sizeof(*chan));
  chan->source = source;
  chan->remoteAddress = *address;
  chan->qport = static_cast<uint16_t>(qport);
  chan->outgoingSequence = 1;
  chan->unsentBuffer = unsentBuffer;
  chan->unsentBufferSize = unsentBufferSize;
  chan->fragmentBuffer = fragmentBuffer;
  chan->fragmentBufferSize = fragmentBufferSize;
}

// ---------------------------------------------------------------------------------------------
// Sending

int Netchan_TransmitNextFragment(netChannel_t *chan) {
  // Sends one fragment per call, so the caller repeats the call until unsentFragments clears. For
  // example, a message of two full fragments plus 10 bytes takes three calls, and the last one
  // carries 10 bytes.
  if (!chan->unsentFragments) return 0;

  int fragmentLength = FRAGMENT_SIZE;
  if (chan->unsentLength - chan->unsentFragmentStart < FRAGMENT_SIZE) {
    fragmentLength = chan->unsentLength - chan->unsentFragmentStart;
  }

  byte buffer[MAX_PACKETLEN];
  msg_t send;
  MSG_Init(&send, buffer, sizeof(buffer));
  MSG_WriteLong(&send, chan->outgoingSequence | FRAGMENT_BIT);
  // Only a client adds its qport, so the header is 4 + 2 + 4 + 2 = 12 bytes from a client and 10
  // from a server. Netchan_Process must read the fields in this same order.
  if (chan->source == NS_CLIENT) MSG_WriteShort(&send, Netchan_OwnQport(chan));
  MSG_WriteLong(&send, chan->unsentFragmentStart);
  MSG_WriteShort(&send, fragmentLength);
  const int header = send.curSize;
  const int datagram = header + fragmentLength;

  if (Netchan_ShowPackets()) {
    Com_Printf(CON_CHANNEL_NETWORK, "%s send %4i : s=%i fragment=%i,%i\n", Netchan_SourceName(chan), datagram,
               chan->outgoingSequence, chan->unsentFragmentStart, fragmentLength);
  }
  int result;
  byte *const fragment = chan->unsentBuffer + chan->unsentFragmentStart;
  // At offset 0 there are no bytes before the fragment to borrow, so the first one is copied
  // behind its header in the local buffer instead. Later fragments start at least one full
  // fragment into the message.
  if (chan->unsentFragmentStart >= header) {
    // Past the first fragment, the header stands in for the last bytes of the one before (sent
    // already), which are put back after the send: the fragment is not copied behind a header.
    // Every sender copies the datagram before it returns.
    byte kept[MAX_PACKETLEN - FRAGMENT_SIZE];
    static_assert(sizeof(kept) >= 12, "room for the longest header");
    std::memcpy(kept, fragment - header, static_cast<size_t>(header));
    std::memcpy(fragment - header, buffer, static_cast<size_t>(header));
    result = NET_SendPacket(chan->source, datagram, fragment - header, &chan->remoteAddress);
    // Without this restore the unsent buffer would keep header bytes in the middle of the message.
    std::memcpy(fragment - header, kept, static_cast<size_t>(header));
  } else {
    MSG_WriteData(&send, fragment, fragmentLength);
    result = NET_SendPacket(chan->source, send.curSize, send.data, &chan->remoteAddress);
  }

  // The offset moves on whatever the send returned, so a fragment that failed to go out is not
  // tried again.
  chan->unsentFragmentStart += fragmentLength;
  // A full-size fragment always has a successor, even an empty one, so the receiver can tell the
  // end of a message whose length is a multiple of the fragment size.
  if (chan->unsentFragmentStart == chan->unsentLength && fragmentLength != FRAGMENT_SIZE) {
    // All fragments of one message share a sequence number, which is how the receiver groups them;
    // it may advance only after the last one.
    chan->outgoingSequence++;
    chan->unsentFragments = qfalse;
  }
  return result;
}

// Short messages leave at once in one datagram; longer ones are kept in the unsent buffer and only
// their first fragment goes out here. Fragments of an earlier message must be finished with
// Netchan_TransmitNextFragment first, since this call resets the offset and reuses the buffer.
int Netchan_Transmit(netChannel_t *chan, int length, const byte *data) {
  if (length < 0 || length > chan->unsentBufferSize) {
    Com_Error(ERR_DROP, "Netchan_Transmit: length = %i", length);
  }
  chan->unsentFragmentStart = 0;

  // A message of exactly FRAGMENT_SIZE bytes also takes this path: it goes out as one full
  // fragment followed by an empty one.
  if (length >= FRAGMENT_SIZE) {
    chan->unsentFragments = qtrue;
    chan->unsentLength = length;
    // The caller may have built the message in the unsent buffer already, in which case nothing is
    // copied; memmove also allows for a partial overlap.
    if (data != chan->unsentBuffer) std::memmove(chan->unsentBuffer, data, length);
    Netchan_TransmitNextFragment(chan);
    // Reports 1 whatever became of the first fragment, unlike the short path, which returns the
    // result of its send.
    return 1;
  }

  byte buffer[MAX_PACKETLEN];
  msg_t send;
  MSG_Init(&send, buffer, sizeof(buffer));
  const int sequence = chan->outgoingSequence;
  MSG_WriteLong(&send, sequence);
  // The number is used up even if the send fails; the peer then counts that packet as dropped.
  chan->outgoingSequence++;
  if (chan->source == NS_CLIENT) MSG_WriteShort(&send, Netchan_OwnQport(chan));
  MSG_WriteData(&send, data, length);

  if (Netchan_ShowPackets()) {
    Com_Printf(CON_CHANNEL_NETWORK, "%s send %4i : s=%i ack=%i\n", Netchan_SourceName(chan), send.curSize, sequence,
               chan->incomingSequence);
  }
  return NET_SendPacket(chan->source, send.curSize, send.data, &chan->remoteAddress);
}

// ---------------------------------------------------------------------------------------------
// Receiving

int Netchan_Process(netChannel_t *chan, msg_t *msg) {
  // Returns 1 when msg holds a complete new message with the read position at its payload, and 0
  // when the datagram was refused or more fragments are needed. incomingSequence advances only on
  // a return of 1, so the fragments of an unfinished message all pass the sequence check.
  MSG_BeginReading(msg);
  int sequence = MSG_ReadLong(msg);
  const bool fragmented = (sequence & FRAGMENT_BIT) != 0;
  sequence &= ~FRAGMENT_BIT;
  if (chan->source == NS_SERVER) MSG_ReadShort(msg);  // the qport, already matched by the caller
  int fragmentStart = 0;
  int fragmentLength = 0;
  if (fragmented) {
    fragmentStart = MSG_ReadLong(msg);
    fragmentLength = MSG_ReadShort(msg);
  }
  // A datagram shorter than its header would otherwise pass as sequence 0x7FFFFFFF and shut the
  // channel for good.
  if (msg->overflowed) return 0;

  // A message can lie in two buffers, so its size is the sum of both parts.
  const int datagramSize = msg->curSize + msg->splitSize;
  if (Netchan_ShowPackets()) {
    if (fragmented) {
      Com_Printf(CON_CHANNEL_NETWORK, "%s recv %4i : s=%i fragment=%i,%i\n", Netchan_SourceName(chan), datagramSize,
                 sequence, fragmentStart, fragmentLength);
    } else {
      Com_Printf(CON_CHANNEL_NETWORK, "%s recv %4i : s=%i\n", Netchan_SourceName(chan), datagramSize, sequence);
    }
  }

  // Refuses duplicates as well as late packets: with incomingSequence at 7, both 7 and 5 are
  // ignored.
  if (sequence <= chan->incomingSequence) {
    if (Netchan_ShowDrops()) {
      Com_Printf(CON_CHANNEL_NETWORK, "%s:Out of order packet %i at %i\n", NET_AdrToString(&chan->remoteAddress),
                 sequence, chan->incomingSequence);
    }
    return 0;
  }

  // Counts the numbers skipped: going from 7 to 10 gives 10 - 7 - 1 = 2. For a fragmented message
  // each fragment computes the same value again, because incomingSequence has not moved yet.
  chan->dropped = sequence - chan->incomingSequence - 1;
  if (chan->dropped > 0 && Netchan_ShowDrops()) {
    Com_Printf(CON_CHANNEL_NETWORK, "%s:Dropped %i packets at %i\n", NET_AdrToString(&chan->remoteAddress),
               chan->dropped, sequence);
  }

  if (!fragmented) {
    chan->incomingSequence = sequence;
    return 1;
  }

  // A different sequence abandons whatever was collected before, as there is room for one partial
  // message per channel.
  if (sequence != chan->fragmentSequence) {
    chan->fragmentSequence = sequence;
    chan->fragmentLength = 0;
  }
  // Fragments are only appended, so each must start where the collected data ends. A repeated
  // fragment is refused here, and after a lost one the rest of that message is refused too.
  if (fragmentStart != chan->fragmentLength) {
    if (Netchan_ShowDrops()) {
      Com_Printf(CON_CHANNEL_NETWORK, "%s:Dropped a message fragment seq: %d, fragmentStart: %d, chan->fragmentLength: %d\n",
                 NET_AdrToString(&chan->remoteAddress), sequence, fragmentStart, chan->fragmentLength);
    }
    return 0;
  }
  // The sender chooses these numbers: only what fits the datagram and the caller's buffer is taken.
  if (fragmentLength < 0 || fragmentLength > datagramSize - msg->readCount ||
      fragmentLength > chan->fragmentBufferSize - chan->fragmentLength) {
    if (Netchan_ShowDrops()) {
      Com_Printf(CON_CHANNEL_NETWORK, "%s:illegal fragment length: Current %i Fragment length %i Max %i\n",
                 NET_AdrToString(&chan->remoteAddress), fragmentStart, fragmentLength, chan->fragmentBufferSize);
    }
    return 0;
  }
  MSG_ReadData(msg, chan->fragmentBuffer + chan->fragmentLength, fragmentLength);
  chan->fragmentLength += fragmentLength;
  // A full-size fragment means another follows; a shorter one, even an empty one, ends the
  // message.
  if (fragmentLength == FRAGMENT_SIZE) return 0;

  // The last fragment: rebuild msg as the sequence followed by the whole message. A split
  // message's first buffer is the only room that can be written.
  const int room = msg->splitData != nullptr ? msg->curSize : msg->maxSize;
  if (chan->fragmentLength + REBUILT_HEADER_BYTES > room) {
    Com_Printf(CON_CHANNEL_NETWORK, "%s:fragmentLength %i > msg->maxsize\n", NET_AdrToString(&chan->remoteAddress),
               chan->fragmentLength);
    return 0;
  }
  // Written low byte first whatever the byte order of the machine: 0x01020304 is stored as 04 03
  // 02 01.
  for (int i = 0; i < REBUILT_HEADER_BYTES; i++) {
    msg->data[i] = static_cast<byte>(static_cast<uint32_t>(sequence) >> (8 * i));
  }
  if (chan->fragmentLength > 0) {
    std::memmove(msg->data + REBUILT_HEADER_BYTES, chan->fragmentBuffer, chan->fragmentLength);
  }
  // From here msg is a single buffer again. The rebuilt form has no qport or fragment fields, so
  // reading resumes right after the 4 sequence bytes, at bit 32.
  msg->splitData = nullptr;
  msg->splitSize = 0;
  msg->maxSize = room;
  msg->curSize = chan->fragmentLength + REBUILT_HEADER_BYTES;
  msg->overflowed = qfalse;
  msg->readCount = REBUILT_HEADER_BYTES;
  msg->bitPos = REBUILT_HEADER_BYTES * 8;
  chan->fragmentLength = 0;
  // Marks the message as received, so a late copy of any of its fragments now fails the sequence
  // check.
  chan->incomingSequence = sequence;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Datagram exit, out-of-band packets, loopback

int NET_SendPacket(int source, int length, const void *data, const net_address_t *to) {
  // A plugin handler gets the packet first and can set takenOver; the packet then goes no further
  // and counts as sent.
  int takenOver = 0;
  if (PHandler_EventHandled(PLUGINS_ONUDPNETSEND)) PHandler_Event(PLUGINS_ONUDPNETSEND, to, data, length, &takenOver);
  if (takenOver) return 1;

  // Only out-of-band packets, whose first four bytes are all 0xFF, are printed here, because the
  // channel functions print their own. The length test ensures four bytes exist, and memcpy avoids
  // an unaligned read.
  if (Netchan_ShowPackets() && length >= OOB_HEADER_BYTES) {
    int32_t first;
    std::memcpy(&first, data, sizeof(first));
    if (first == -1) {
      char text[NET_ADDRESS_TEXT_BYTES];
      Com_Printf(CON_CHANNEL_NETWORK, "NET_SendPacket %4i destination %s\n", length,
                 NET_AdrToStringMT(to, text, sizeof(text)));
    }
  }

  if (to->type == NA_LOOPBACK) {
    NET_SendLoopPacket(source, length, data, to);
    return 1;
  }
  // Nothing is sent to a bot, and the caller gets 0.
  if (to->type == NA_BOT) return 0;
  return Sys_SendPacket(length, data, to);
}

void NET_OutOfBandPrint(int source, const net_address_t *to, const char *format, ...) {
  std::memset(oobPacket, 0xFF, OOB_HEADER_BYTES);
  char *text = reinterpret_cast<char *>(oobPacket + OOB_HEADER_BYTES);
  va_list args;
  va_start(args, format);
  Ar_vsnprintf(text, MAX_OOB_PAYLOAD, format, args);
  va_end(args);
  // The length is measured in the buffer, so text cut by the formatter is sent at its cut length.
  // The terminator is not sent.
  const int length = static_cast<int>(strnlen(text, MAX_OOB_PAYLOAD));
  NET_SendPacket(source, OOB_HEADER_BYTES + length, oobPacket, to);
}

void NET_OutOfBandTexts(int source, const net_address_t *to, const char *const *texts, int count) {
  constexpr int MAX_PIECES = 16;
  size_t lengths[MAX_PIECES];
  // The lengths live in a fixed array on the stack, so the count must be checked before the loop
  // fills it.
  if (count > MAX_PIECES) Com_Error(ERR_FATAL, "NET_OutOfBandTexts: more than %i texts", MAX_PIECES);
  for (int i = 0; i < count; i++) lengths[i] = strnlen(texts[i], MAX_OOB_PAYLOAD - 1);
  NET_OutOfBandPieces(source, to, texts, lengths, count);
}

// Joins the pieces into one packet without a formatter, so percent signs in them have no meaning.
// Text that does not fit is cut: if the payload limit were 100, pieces of 60 and 50 bytes would
// give 60 + 39 = 99, and further pieces would add nothing.
void NET_OutOfBandPieces(int source, const net_address_t *to, const char *const *texts, const size_t *lengths,
                         int count) {
  std::memset(oobPacket, 0xFF, OOB_HEADER_BYTES);
  char *text = reinterpret_cast<char *>(oobPacket + OOB_HEADER_BYTES);
  size_t length = 0;
  for (int i = 0; i < count; i++) {
    // Cut where the formatter would cut: the payload keeps room for its terminator.
    const size_t room = MAX_OOB_PAYLOAD - 1 - length;
    const size_t n = lengths[i] < room ? lengths[i] : room;
    std::memcpy(text + length, texts[i], n);
    length += n;
  }
  text[length] = 0;
  NET_SendPacket(source, OOB_HEADER_BYTES + static_cast<int>(length), oobPacket, to);
}

// Binary data needs no terminator, so it may fill the whole payload; a longer block is refused
// rather than cut.
void NET_OutOfBandData(int source, const net_address_t *to, const byte *data, int length) {
  if (length < 0 || length > MAX_OOB_PAYLOAD) {
    Com_PrintWarning(CON_CHANNEL_NETWORK, "NET_OutOfBandData: bad length %i\n", length);
    return;
  }
  std::memset(oobPacket, 0xFF, OOB_HEADER_BYTES);
  // The data may already sit in the static packet, where it needs no copy or may overlap its
  // destination.
  if (length > 0 && data != oobPacket + OOB_HEADER_BYTES) std::memmove(oobPacket + OOB_HEADER_BYTES, data, length);
  NET_SendPacket(source, OOB_HEADER_BYTES + length, oobPacket, to);
}

int NET_SendData(int sock, const msg_t *msg) {
  return NET_TcpSendData(sock, msg->data, msg->curSize, nullptr, 0);
}

// Never blocks or reports a full queue: once MAX_LOOPBACK packets wait, the next one overwrites
// the oldest. A length out of range is dropped silently.
void NET_SendLoopPacket(int source, int length, const void *data, const net_address_t *) {
  if (length < 0 || length > MAX_PACKETLEN) return;
  loopback_t *loop = &loopbacks[(source ^ 1) & 1];
  loopmsg_t *slot = &loop->msgs[loop->send & LOOPBACK_MASK];
  loop->send++;
  if (length > 0) std::memcpy(slot->data, data, length);
  slot->datalen = length;
}

// Delivers one packet per call, so the caller repeats until it gets 0.
int NET_GetLoopPacket(int source, net_address_t *from, msg_t *msg) {
  loopback_t *loop = &loopbacks[source & 1];
  // Skips packets that were overwritten before they were read: if send is MAX_LOOPBACK + 3 ahead
  // of get, the three oldest are gone and get moves up by 3.
  if (loop->send - loop->get > MAX_LOOPBACK) loop->get = loop->send - MAX_LOOPBACK;
  while (loop->get < loop->send) {
    const loopmsg_t *slot = &loop->msgs[loop->get & LOOPBACK_MASK];
    loop->get++;
    if (msg->readOnly || slot->datalen > msg->maxSize) continue;  // discarded: it does not fit
    std::memcpy(msg->data, slot->data, slot->datalen);
    msg->curSize = slot->datalen;
    std::memset(from, 0, sizeof(*from));
    from->type = NA_LOOPBACK;
    return 1;
  }
  return 0;
}
