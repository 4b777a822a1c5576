// Reliable transport: queueing and pacing fragments, reading datagrams with their cumulative and
// selective acknowledgements, and in-order delivery. Sending goes out through NET_SendPacket;
// finding the peer of an incoming datagram is the server's packet entry.
#include "net/net_reliabletransport.h"

#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "net/netchan.h"

namespace {

// Fragment numbers grow without bound; slot indexing stays defined for every int by working on
// the unsigned value (a fragment number is never negative where a slot is looked up).
reliableFragment_t *Reliable_Slot(const reliableWindow_t *window, int number) {
  return &window->fragments[static_cast<unsigned>(number) & static_cast<unsigned>(window->slotCapacity - 1)];
}

bool Reliable_IsHeld(const reliableWindow_t *rx, int number) {
  return Reliable_Slot(rx, number)->number == number;
}

int Reliable_Deliverable(const reliableWindow_t *rx) {
  int count = 0;
  while (count < rx->windowSize && Reliable_IsHeld(rx, rx->sequence + count)) count++;
  return count;
}

// Slot arrays come in capacity classes, powers of two from 32 to 1024 slots, and two arrays of each
// class are kept when given back (a growth within one class needs a second array while the first
// is still in use). The send window grows with its queue and shrinks back to 32 slots once
// acknowledged, so a busy transport would otherwise ask the allocator for fresh arrays of up to
// 1.2 MB again and again; at most about 5 MB wait for reuse. A kept array is poisoned for the
// address sanitizer until handed out again. Main thread only, like the transports.
constexpr int SLOT_CLASSES = 6;  // 32, 64, ..., 1024 slots
constexpr int KEPT_PER_CLASS = 2;
static_assert(RELIABLE_MIN_SLOTS << (SLOT_CLASSES - 1) == RELIABLE_MAX_SEND_SLOTS, "slot classes");

reliableFragment_t *keptSlots[SLOT_CLASSES][KEPT_PER_CLASS];

int Reliable_SlotClass(int count) {
  int cls = 0;
  while (cls < SLOT_CLASSES - 1 && (RELIABLE_MIN_SLOTS << cls) < count) cls++;
  return cls;
}

size_t Reliable_SlotBytes(int slots) { return static_cast<size_t>(slots) * sizeof(reliableFragment_t); }

int Reliable_SlotCapacity(int count) { return RELIABLE_MIN_SLOTS << Reliable_SlotClass(count); }

// An array for count slots (count at most 1024), of count's class; null when memory ran out. A
// kept array holds what its last user left: neither window reads a slot before writing it (the
// send window fills each slot as it queues a fragment there, the receive window starts with
// every slot marked empty).
reliableFragment_t *Reliable_AllocSlots(int count) {
  const int cls = Reliable_SlotClass(count);
  const int capacity = RELIABLE_MIN_SLOTS << cls;
  for (reliableFragment_t *&kept : keptSlots[cls]) {
    if (kept == nullptr) continue;
    reliableFragment_t *slots = kept;
    kept = nullptr;
    ASAN_UNPOISON_MEMORY_REGION(slots, Reliable_SlotBytes(capacity));
    return slots;
  }
  return static_cast<reliableFragment_t *>(std::calloc(static_cast<size_t>(capacity), sizeof(reliableFragment_t)));
}

// Gives back an array that Reliable_AllocSlots made for count slots (or for its capacity).
void Reliable_FreeSlots(reliableFragment_t *slots, int count) {
  if (slots == nullptr) return;
  const int cls = Reliable_SlotClass(count);
  for (reliableFragment_t *&kept : keptSlots[cls]) {
    if (kept != nullptr) continue;
    ASAN_POISON_MEMORY_REGION(slots, Reliable_SlotBytes(RELIABLE_MIN_SLOTS << cls));
    kept = slots;
    return;
  }
  std::free(slots);
}

void Reliable_WriteSelectiveAcks(reliableWindow_t *rx, msg_t *msg) {
  const int countAt = msg->curSize;
  MSG_WriteByte(msg, 0);  // placeholder for the range count
  int opened = 0;
  bool inRun = false;
  int runStart = 0;
  int pos = rx->selectiveAckScan;
  for (; pos < rx->windowSize; pos++) {
    const bool held = Reliable_IsHeld(rx, rx->sequence + pos);
    if (held && !inRun) {
      MSG_WriteShort(msg, pos);
      inRun = true;
      runStart = pos;
      opened++;
    } else if (!held && inRun) {
      MSG_WriteShort(msg, pos - runStart);
      inRun = false;
      if (opened == RELIABLE_MAX_SACK_RANGES) {
        // The list is full: the next datagram reports the ranges after this one.
        rx->selectiveAckScan = pos + 1;
        msg->data[countAt] = static_cast<byte>(opened);
        return;
      }
    }
  }
  if (inRun) MSG_WriteShort(msg, pos - runStart);
  rx->selectiveAckScan = 1;
  msg->data[countAt] = static_cast<byte>(opened);
}

void Reliable_WriteHeader(reliableTransport_t *state, msg_t *msg, int sequence) {
  MSG_WriteLong(msg, RELIABLE_MARKER);
  MSG_WriteShort(msg, state->qport);
  MSG_WriteLong(msg, sequence);
  MSG_WriteLong(msg, state->rxwindow.sequence);
  MSG_WriteByte(msg, 0);
  Reliable_WriteSelectiveAcks(&state->rxwindow, msg);
  MSG_WriteShort(msg, state->txwindow.windowSize);
}

void Reliable_SendDatagram(reliableTransport_t *state, msg_t *msg) {
  NET_SendPacket(state->netsrc, msg->curSize, msg->data, &state->remoteAddress);
  state->txwindow.packets++;
  state->txwindow.rate.totalBytes += msg->curSize;
}

// The cursor walks the queued fragments of the window and starts again at the acknowledge. When
// fewer than a window are queued it waits after the last one instead of walking the empty
// positions: data queued meanwhile goes at once, and the walk starts again only once the oldest
// unacknowledged fragment has gone unanswered for longer than an acknowledge takes to come.
void Reliable_AdvanceCursor(reliableWindow_t *tx) {
  const int windowEnd = tx->acknowledge + tx->windowSize;
  const int end = tx->sequence < windowEnd ? tx->sequence : windowEnd;
  if (tx->sendCursor + 1 < end) {
    tx->sendCursor++;
  } else if (tx->sequence < windowEnd) {
    tx->sendCursor = tx->sequence;
  } else {
    tx->sendCursor = tx->acknowledge;
  }
}

// How long ago the fragment last went out as far as is known (its first send, or the early resend
// asked for it); 0 for one never sent.
int Reliable_UnansweredFor(const reliableTransport_t *state, int number) {
  const reliableFragment_t *fragment = Reliable_Slot(&state->txwindow, number);
  if (fragment->firstSendTime == 0) return 0;
  const int sent = state->fastResendFor == number && state->fastResendTime > fragment->firstSendTime
                       ? state->fastResendTime
                       : fragment->firstSendTime;
  return state->time - sent;
}

// How long the peer's acknowledge of a fragment is waited for before the walk sends it again:
// the time the last acknowledge took with a quarter more, but at least the peer's keepalive
// period and a frame (an idle peer acknowledges no more often) and at most the one second that
// the walk of a full window takes.
int Reliable_ResendAfter(const reliableTransport_t *state) {
  const int wait = state->lastAckLatency + state->lastAckLatency / 4;
  if (wait < RELIABLE_SHORTEST_RESEND_MSEC) return RELIABLE_SHORTEST_RESEND_MSEC;
  return wait > RELIABLE_WALK_RESEND_MSEC ? RELIABLE_WALK_RESEND_MSEC : wait;
}

void ReliableMessagesTransmitNextFragment(reliableTransport_t *state) {
  reliableWindow_t *tx = &state->txwindow;
  byte buffer[RELIABLE_DATAGRAM_SIZE];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));

  if (tx->acknowledge == tx->sequence) {
    if (state->time > state->nextKeepAlive) {
      Reliable_WriteHeader(state, &msg, RELIABLE_KEEPALIVE_SEQUENCE);
      MSG_WriteShort(&msg, 0);
      Reliable_SendDatagram(state, &msg);
      state->nextKeepAlive = state->time + RELIABLE_KEEPALIVE_MSEC;
    }
    return;
  }

  if (tx->sendCursor < tx->acknowledge) tx->sendCursor = tx->acknowledge;
  if (tx->sendCursor >= tx->sequence) {
    // Waiting after the last queued fragment (see Reliable_AdvanceCursor).
    if (Reliable_UnansweredFor(state, tx->acknowledge) < Reliable_ResendAfter(state)) return;
    tx->sendCursor = tx->acknowledge;
    state->fastResendFor = tx->acknowledge;
    state->fastResendTime = state->time;
  }
  // Fragments the peer already holds (selectively acknowledged) are passed over within the same
  // transmission: the pace is for datagrams sent, and a visit that sends nothing would waste one.
  for (int visited = 0; visited < tx->windowSize && tx->sendCursor < tx->sequence &&
                        Reliable_Slot(tx, tx->sendCursor)->number == tx->sendCursor;
       visited++) {
    Reliable_AdvanceCursor(tx);
  }
  if (tx->sendCursor < tx->sequence) {
    reliableFragment_t *fragment = Reliable_Slot(tx, tx->sendCursor);
    if (fragment->number != tx->sendCursor) {
      Reliable_WriteHeader(state, &msg, tx->sendCursor);
      MSG_WriteShort(&msg, fragment->length);
      MSG_WriteData(&msg, fragment->data, fragment->length);
      Reliable_SendDatagram(state, &msg);
      if (fragment->firstSendTime == 0) fragment->firstSendTime = state->time;
      state->nextKeepAlive = state->time + RELIABLE_KEEPALIVE_MSEC;
    }
  }
  Reliable_AdvanceCursor(tx);
}

void Reliable_UpdateRate(reliableWindow_t *window, int now) {
  if (window->rate.nextUpdateTime >= now) return;
  window->rate.payloadBytesPerSecond = window->rate.totalPayloadBytes - window->rate.lastPayloadBytes;
  window->rate.bytesPerSecond = window->rate.totalBytes - window->rate.lastTotalBytes;
  window->rate.lastPayloadBytes = window->rate.totalPayloadBytes;
  window->rate.lastTotalBytes = window->rate.totalBytes;
  window->rate.nextUpdateTime = now + RELIABLE_RATE_PERIOD_MSEC;
}

void Reliable_StartRate(reliableWindow_t *window, int now) {
  window->rate.nextUpdateTime = now + RELIABLE_RATE_PERIOD_MSEC;
  window->rate.lastPayloadBytes = window->rate.totalPayloadBytes;
  window->rate.lastTotalBytes = window->rate.totalBytes;
}

}  // namespace

reliableTransport_t *ReliableMessageSetup(int qport, int netsrc, const net_address_t *remote) {
  auto *state = static_cast<reliableTransport_t *>(std::calloc(1, sizeof(reliableTransport_t)));
  if (state == nullptr) {
    Com_PrintError(CON_CHANNEL_NETWORK, "ReliableMessageSetup(): Out of memory\n");
    return nullptr;
  }
  state->txwindow.fragments = Reliable_AllocSlots(RELIABLE_MIN_SLOTS);
  state->rxwindow.fragments = Reliable_AllocSlots(RELIABLE_MIN_SLOTS);
  if (state->txwindow.fragments == nullptr || state->rxwindow.fragments == nullptr) {
    ReliableMessageDisconnect(state);
    return nullptr;
  }
  state->txwindow.bufferSize = RELIABLE_MIN_SLOTS;
  state->txwindow.slotCapacity = RELIABLE_MIN_SLOTS;
  state->txwindow.windowSize = RELIABLE_SEND_WINDOW;
  state->rxwindow.bufferSize = RELIABLE_MIN_SLOTS;
  state->rxwindow.slotCapacity = RELIABLE_MIN_SLOTS;
  state->rxwindow.windowSize = RELIABLE_RECEIVE_WINDOW;
  // 0xFF bytes: every receive slot numbered -1, i.e. empty.
  std::memset(state->rxwindow.fragments, 0xFF, sizeof(reliableFragment_t) * RELIABLE_MIN_SLOTS);
  MSG_Init(&state->fragmentBuffer, state->fragmentBufferData, sizeof(state->fragmentBufferData));
  state->netsrc = netsrc;
  state->remoteAddress = *remote;
  state->qport = qport;
  return state;
}

void ReliableMessageDisconnect(reliableTransport_t *state) {
  if (state == nullptr) return;
  Reliable_FreeSlots(state->txwindow.fragments, state->txwindow.slotCapacity);
  Reliable_FreeSlots(state->rxwindow.fragments, state->rxwindow.slotCapacity);
  std::free(state);
}

int ReliableMessageChangeSendBufferSize(reliableTransport_t *state, int count) {
  reliableWindow_t *tx = &state->txwindow;
  if (count <= RELIABLE_MIN_SLOTS) {
    count = RELIABLE_MIN_SLOTS;
    if (tx->bufferSize == RELIABLE_MIN_SLOTS) return RELIABLE_MIN_SLOTS;
  }
  const int used = tx->sequence - tx->acknowledge;
  if (used >= count) return -1;
  const int capacity = Reliable_SlotCapacity(count);
  if (capacity == tx->slotCapacity) {
    tx->bufferSize = count;  // the same array: every fragment keeps its slot
    return count;
  }
  reliableFragment_t *fragments = Reliable_AllocSlots(count);
  if (fragments == nullptr) return -1;
  for (int number = tx->acknowledge; number < tx->sequence; number++) {
    const reliableFragment_t *from = Reliable_Slot(tx, number);
    reliableFragment_t *to = &fragments[static_cast<unsigned>(number) & static_cast<unsigned>(capacity - 1)];
    int length = from->length;
    if (length > RELIABLE_FRAGMENT_SIZE) length = RELIABLE_FRAGMENT_SIZE;
    if (length < 0) length = 1;
    std::memcpy(to->data, from->data, static_cast<size_t>(length));
    to->length = length;
    to->number = from->number;
    to->firstSendTime = from->firstSendTime;
  }
  Reliable_FreeSlots(tx->fragments, tx->slotCapacity);
  tx->fragments = fragments;
  tx->bufferSize = count;
  tx->slotCapacity = capacity;
  return count;
}

int ReliableMessageSend(reliableTransport_t *state, const void *data, int length) {
  if (state == nullptr) return 0;
  if (length < 0) Com_Error(ERR_FATAL, "ReliableMessageSend: Invalid length: %d", length);
  reliableWindow_t *tx = &state->txwindow;
  const int used = tx->sequence - tx->acknowledge;
  int free = tx->bufferSize - used;
  if (length / RELIABLE_FRAGMENT_SIZE >= free) {
    const int needed = used + length / RELIABLE_FRAGMENT_SIZE + 1;
    int count = needed + needed / 2;
    if (count > RELIABLE_MAX_SEND_SLOTS) count = RELIABLE_MAX_SEND_SLOTS;
    if (count > tx->bufferSize && ReliableMessageChangeSendBufferSize(state, count) > 0) {
      free = tx->bufferSize - used;
    }
  }
  if (free <= 0) return 0;

  const byte *in = static_cast<const byte *>(data);
  int queued = 0;
  while (queued < length && free > 0) {
    int piece = length - queued;
    if (piece > RELIABLE_FRAGMENT_SIZE) piece = RELIABLE_FRAGMENT_SIZE;
    reliableFragment_t *fragment = Reliable_Slot(tx, tx->sequence);
    std::memcpy(fragment->data, in + queued, static_cast<size_t>(piece));
    fragment->length = piece;
    fragment->number = -1;
    fragment->firstSendTime = 0;
    tx->sequence++;
    tx->rate.totalPayloadBytes += piece;
    queued += piece;
    free--;
  }
  return queued;
}

int ReliableMessageReceive(reliableTransport_t *state, void *buffer, int size) {
  if (state == nullptr || size <= 0) return 0;
  reliableWindow_t *rx = &state->rxwindow;
  msg_t *partial = &state->fragmentBuffer;
  byte *out = static_cast<byte *>(buffer);
  const int deliverable = Reliable_Deliverable(rx);

  int copied = 0;
  const int held = partial->curSize - partial->readCount;
  if (held > 0) {
    copied = held < size ? held : size;
    std::memcpy(out, partial->data + partial->readCount, static_cast<size_t>(copied));
    partial->readCount += copied;
  }
  if (held >= size || deliverable == 0) return copied;

  int delivered = 0;
  while (delivered < deliverable && copied < size) {
    const reliableFragment_t *fragment = Reliable_Slot(rx, rx->sequence + delivered);
    const int room = size - copied;
    if (fragment->length < room) {
      std::memcpy(out + copied, fragment->data, static_cast<size_t>(fragment->length));
      copied += fragment->length;
    } else {
      std::memcpy(out + copied, fragment->data, static_cast<size_t>(room));
      copied += room;
      MSG_Clear(partial);
      const int rest = fragment->length - room;
      std::memcpy(partial->data, fragment->data + room, static_cast<size_t>(rest));
      partial->curSize = rest;
    }
    delivered++;
  }
  rx->sequence += delivered;
  if (delivered > 1) rx->selectiveAckScan = 1;
  return copied;
}

int ReliableMessageReceiveSingleFragment(reliableTransport_t *state, void *buffer, int size) {
  if (state == nullptr || size < RELIABLE_FRAGMENT_SIZE) return 0;
  // Bytes left over from a partly read fragment come first in the stream.
  if (state->fragmentBuffer.curSize > state->fragmentBuffer.readCount) return 0;
  reliableWindow_t *rx = &state->rxwindow;
  if (!Reliable_IsHeld(rx, rx->sequence)) return 0;
  const reliableFragment_t *fragment = Reliable_Slot(rx, rx->sequence);
  std::memcpy(buffer, fragment->data, static_cast<size_t>(fragment->length));
  rx->sequence++;
  return fragment->length;
}

void ReliableMessagesReceiveNextFragment(reliableTransport_t *state, msg_t *msg) {
  if (state == nullptr) return;
  reliableWindow_t *rx = &state->rxwindow;
  reliableWindow_t *tx = &state->txwindow;

  const int sequence = MSG_ReadLong(msg);
  const int acknowledge = MSG_ReadLong(msg);
  MSG_ReadByte(msg);
  rx->packets++;
  rx->rate.totalBytes += msg->curSize;
  // A datagram shorter than its header carries nothing trustworthy.
  if (msg->overflowed) return;

  if (static_cast<int64_t>(sequence) >= static_cast<int64_t>(rx->sequence) + rx->windowSize) return;

  if (static_cast<int64_t>(acknowledge) > static_cast<int64_t>(tx->acknowledge) + tx->windowSize) {
    Com_PrintError(CON_CHANNEL_NETWORK, "Illegible reliable acknowledge - got: %d current: %d\n", acknowledge,
                   tx->acknowledge);
    return;
  }
  // An acknowledge older than the one taken came in a datagram overtaken by a later one: normal
  // for UDP. Its fragment and its selective acknowledges still count; the acknowledge itself says
  // nothing new.
  if (acknowledge > tx->sequence) {
    Com_PrintError(CON_CHANNEL_NETWORK, "Invalid reliable acknowledge. acknowledge(%d) > sequence(%d)\n",
                   acknowledge, tx->sequence);
    return;
  }

  const int ranges = MSG_ReadByte(msg);
  if (msg->overflowed) return;
  if (ranges > RELIABLE_MAX_SACK_RANGES) {
    Com_PrintError(CON_CHANNEL_NETWORK, "Bad selective acknowledge count: %d\n", ranges);
    return;
  }
  for (int i = 0; i < ranges; i++) {
    const int relStart = MSG_ReadShort(msg);
    const int length = MSG_ReadShort(msg);
    if (msg->overflowed) return;
    // Unsigned: a negative length or a start before 0 lands far above the limits.
    const unsigned start = static_cast<unsigned>(acknowledge) + static_cast<unsigned>(relStart);
    const unsigned limit = static_cast<unsigned>(acknowledge) + static_cast<unsigned>(tx->windowSize) -
                           static_cast<unsigned>(length);
    if (static_cast<unsigned>(length) > static_cast<unsigned>(tx->windowSize) || start > limit) {
      Com_PrintError(CON_CHANNEL_NETWORK, "Selective acknowledge %d is out of windowsize acknowledge %d\n",
                     static_cast<int>(start + static_cast<unsigned>(length)), acknowledge);
      Com_PrintError(CON_CHANNEL_NETWORK, "startack: %u\n", start);
      Com_PrintError(CON_CHANNEL_NETWORK, "length: %d\n", length);
      return;
    }
    for (unsigned k = start; k != start + static_cast<unsigned>(length); k++) {
      // Below the acknowledge (a late datagram's ranges) the slot may hold a later fragment.
      if (static_cast<int>(k) >= tx->acknowledge) Reliable_Slot(tx, static_cast<int>(k))->number = static_cast<int>(k);
    }
  }
  // The peer lacks the first unacknowledged fragment: that one goes next instead of when the
  // cursor's walk of the whole window comes back to it (up to a second later, the walk passing
  // over the empty positions after the last queued fragment). The peer says so by holding
  // fragments past it (its receive window takes nothing further until it comes), or by still not
  // acknowledging it a quarter second after it went out, longer than a round trip takes.
  if (acknowledge >= tx->acknowledge && acknowledge < tx->sequence &&
      Reliable_Slot(tx, acknowledge)->number != acknowledge &&
      (ranges > 0 || Reliable_UnansweredFor(state, acknowledge) >= RELIABLE_FAST_RESEND_MSEC) &&
      (state->fastResendFor != acknowledge || state->time - state->fastResendTime >= RELIABLE_FAST_RESEND_MSEC)) {
    tx->sendCursor = acknowledge;
    state->fastResendFor = acknowledge;
    state->fastResendTime = state->time;
  }

  MSG_ReadShort(msg);  // the peer's send window: not needed to receive
  const int length = MSG_ReadShort(msg);
  if (msg->overflowed) return;
  // Negative lengths would be copied as huge ones when delivered.
  if (length > RELIABLE_FRAGMENT_SIZE || length < 0) {
    Com_PrintError(CON_CHANNEL_NETWORK, "Invalid fragmentsize (%d)\n", length);
    return;
  }
  // A datagram cut short would hand bytes that never arrived to the user.
  if (msg->curSize - msg->readCount < length) return;

  if (acknowledge > tx->acknowledge) {
    tx->acknowledge = acknowledge;
    state->lastAckLatency = state->time - Reliable_Slot(tx, acknowledge - 1)->firstSendTime;
    if (tx->sequence - tx->acknowledge < RELIABLE_MIN_SLOTS && tx->bufferSize > RELIABLE_MIN_SLOTS) {
      ReliableMessageChangeSendBufferSize(state, RELIABLE_MIN_SLOTS);
    }
  }

  if (sequence == RELIABLE_KEEPALIVE_SEQUENCE || sequence < rx->sequence) return;
  reliableFragment_t *fragment = Reliable_Slot(rx, sequence);
  MSG_ReadData(msg, fragment->data, length);
  fragment->length = length;
  rx->rate.totalPayloadBytes += length;
  fragment->number = sequence;
}

void ReliableMessagesFrame(reliableTransport_t *state, int now) {
  if (state == nullptr) return;
  const int elapsed = now - state->time;
  state->time = now;
  // After a pause (or on the first call) the clock only restarts: no burst to catch up.
  if (elapsed > RELIABLE_MAX_FRAME_GAP_MSEC) return;

  reliableWindow_t *tx = &state->txwindow;
  const int units = elapsed * tx->windowSize + tx->pacingRemainder;
  tx->pacingRemainder = units % 1000;
  for (int i = 0; i < units / 1000; i++) ReliableMessagesTransmitNextFragment(state);

  if (tx->rate.nextUpdateTime == 0 && state->rxwindow.rate.nextUpdateTime == 0) {
    Reliable_StartRate(tx, now);
    Reliable_StartRate(&state->rxwindow, now);
    return;
  }
  Reliable_UpdateRate(tx, now);
  Reliable_UpdateRate(&state->rxwindow, now);
}

int ReliableMessageGetSendBufferSize(const reliableTransport_t *state) {
  return (state->txwindow.sequence - state->txwindow.acknowledge) * RELIABLE_FRAGMENT_SIZE;
}

int ReliableMessageGetDataSendWindowSize(const reliableTransport_t *state) {
  return state->txwindow.windowSize * RELIABLE_FRAGMENT_SIZE;
}

int ReliableMessageGetUsedSendBufferSize(const reliableTransport_t *state) {
  if (state == nullptr) return 0;
  return state->txwindow.sequence - state->txwindow.acknowledge;
}

int ReliableMessageGetAvailableSendBufferSize(const reliableTransport_t *state) {
  if (state == nullptr) return 0;
  return state->txwindow.bufferSize - (state->txwindow.sequence - state->txwindow.acknowledge);
}

void ReliableMessageSetCurrentTime(reliableTransport_t *state, int time) { state->time = time; }

int ReliableMessageGetCurrentTime(const reliableTransport_t *state) { return state->time; }

// ---------------------------------------------------------------------------------------------
// Self-test stream: int32 values 1, 2, 3, ... for the first 4,194,304 values, then zeros, up to a
// 64 MiB pattern. The pattern is computed, not stored: no 64 MiB area is held for a debugging aid.

namespace {

constexpr int64_t RELIABLE_TEST_AREA_BYTES = 64 * 1024 * 1024;
constexpr int64_t RELIABLE_TEST_FILLED_VALUES = 4194304;
constexpr int RELIABLE_TEST_RECEIVE_BYTES = 32768;

int64_t reliableTestSendOffset;  // next pattern byte to queue
int reliableTestExpected = 1;    // next value the verifier expects
byte reliableTestCarry[4];       // bytes of a value split across receives
int reliableTestCarryLength;

byte Reliable_TestPatternByte(int64_t offset) {
  const int64_t index = offset / 4;
  const uint32_t value = index < RELIABLE_TEST_FILLED_VALUES ? static_cast<uint32_t>(index + 1) : 0;
  return static_cast<byte>(value >> (8 * (offset % 4)));
}

}  // namespace

void ReliableMessageAddTestData(reliableTransport_t *state, int count) {
  int64_t bytes = static_cast<int64_t>(count) * 4;
  if (bytes < 0) bytes = 0;
  if (bytes > RELIABLE_TEST_AREA_BYTES - reliableTestSendOffset) bytes = RELIABLE_TEST_AREA_BYTES - reliableTestSendOffset;
  Com_Printf(CON_CHANNEL_NETWORK, "Sending %d bytes...\n", static_cast<int>(bytes));
  byte chunk[RELIABLE_FRAGMENT_SIZE];
  while (bytes > 0) {
    const int piece = bytes < RELIABLE_FRAGMENT_SIZE ? static_cast<int>(bytes) : RELIABLE_FRAGMENT_SIZE;
    for (int i = 0; i < piece; i++) chunk[i] = Reliable_TestPatternByte(reliableTestSendOffset + i);
    const int queued = ReliableMessageSend(state, chunk, piece);
    reliableTestSendOffset += queued;
    bytes -= queued;
    if (queued < piece) break;
  }
}

void ReliableMessageGetTestData(reliableTransport_t *state) {
  static byte buffer[RELIABLE_TEST_RECEIVE_BYTES];
  const int received = ReliableMessageReceive(state, buffer, sizeof(buffer));
  Com_Printf(CON_CHANNEL_NETWORK, "Received %d bytes\n", received);
  for (int i = 0; i < received; i++) {
    reliableTestCarry[reliableTestCarryLength++] = buffer[i];
    if (reliableTestCarryLength < 4) continue;
    reliableTestCarryLength = 0;
    const int got = static_cast<int>(static_cast<uint32_t>(reliableTestCarry[0]) |
                                     static_cast<uint32_t>(reliableTestCarry[1]) << 8 |
                                     static_cast<uint32_t>(reliableTestCarry[2]) << 16 |
                                     static_cast<uint32_t>(reliableTestCarry[3]) << 24);
    if (got != reliableTestExpected) {
      Com_Printf(CON_CHANNEL_NETWORK, "Verify error! Expected: %d Got: %d\n", reliableTestExpected, got);
    }
    reliableTestExpected++;
  }
}
