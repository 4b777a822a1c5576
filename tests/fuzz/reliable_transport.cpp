// Fuzzes the reliable transport's datagram reader with the calls that surround it in the server:
// the input is a script of received datagrams (read from the sequence field on, as the packet
// entry hands them over), frames, deliveries and sends. The state must stay consistent, deliveries
// must fit their buffers, and the queue must stay within its ceiling.
//
// Input: one byte of initially queued data (x300 bytes), then operations of one byte and a 2-byte
// little-endian argument: 0 a datagram of that many following bytes, 1 a frame (time step in the
// op's upper bits), 2 a delivery into a buffer of that size, 3 a send of that many bytes (modulo
// four fragments); at most 1024 operations.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/arcommon_mem.h"
#include "core/cvar.h"
#include "fuzz_engine.h"
#include "net/msg.h"
#include "net/net_reliabletransport.h"
#include "net/netchan.h"

namespace {

// An input runs at most this many operations, and a send queues at most this many fragments:
// enough for the queue to reach its ceiling of 1024 slots in one input, while an input's time stays
// small (every operation is checked, and large queues fill fresh pages).
constexpr int kMaxOperations = 1024;
constexpr int kMaxSendFragments = 4;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The receive slots are looked at only after the operations that store or deliver fragments
// (datagrams, deliveries): frames and sends leave them as they were. The checks run after every
// operation and guide nothing: they are left out of the coverage instrumentation, whose compare
// hooks would otherwise cost more than the operations checked.
__attribute__((no_sanitize("coverage"))) void CheckState(const reliableTransport_t *t, bool receiveSlotsTouched) {
  const reliableWindow_t &tx = t->txwindow;
  const reliableWindow_t &rx = t->rxwindow;
  Check(tx.acknowledge >= 0 && tx.acknowledge <= tx.sequence);
  Check(tx.sequence - tx.acknowledge <= tx.bufferSize);
  Check(tx.bufferSize >= RELIABLE_MIN_SLOTS && tx.bufferSize <= RELIABLE_MAX_SEND_SLOTS);
  Check(tx.slotCapacity >= tx.bufferSize && (tx.slotCapacity & (tx.slotCapacity - 1)) == 0);
  Check(rx.sequence >= 0 && rx.bufferSize == RELIABLE_MIN_SLOTS);
  Check(t->fragmentBuffer.readCount >= 0 && t->fragmentBuffer.readCount <= t->fragmentBuffer.curSize);
  Check(t->fragmentBuffer.curSize <= RELIABLE_FRAGMENT_SIZE);
  if (!receiveSlotsTouched) return;
  for (int i = 0; i < rx.bufferSize; i++) {
    const reliableFragment_t &f = rx.fragments[i];
    if (f.number != -1) Check(f.length >= 0 && f.length <= RELIABLE_FRAGMENT_SIZE);
  }
}

// Larger than any datagram of an input (a 2-byte length).
constexpr size_t kDatagramBlockBytes = 65536;
byte *datagramBlock;

bool Init() {
  datagramBlock = new byte[kDatagramBlockBytes];
  FuzzEngine_InitCore();
  Netchan_Init(0x2345);  // the packet exit reads the channel cvars
  FuzzEngine_DropConsoleText();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  if (size < 1) return 0;
  // A bot address: everything the transport sends goes nowhere.
  net_address_t to{};
  to.type = NA_BOT;
  reliableTransport_t *t = ReliableMessageSetup(1, NS_SERVER, &to);
  static byte payload[64 * 1200];
  ReliableMessageSend(t, payload, data[0] * 300);  // up to 64 fragments to acknowledge
  int now = 1000;
  static byte out[4096];  // deliveries land here; allocated once

  size_t at = 1;
  for (int ops = 0; ops < kMaxOperations && at + 3 <= size; ++ops) {
    const uint8_t op = data[at];
    const size_t length = static_cast<size_t>(data[at + 1]) | static_cast<size_t>(data[at + 2]) << 8;
    at += 3;
    switch (op & 3) {
      case 0: {
        const size_t n = length < size - at ? length : size - at;
        // Copied to the end of a heap block, so a read past the datagram meets the block's redzone.
        byte *datagram = datagramBlock + kDatagramBlockBytes - n;
        if (n) memcpy(datagram, data + at, n);
        at += n;
        msg_t msg;
        MSG_InitReadOnly(&msg, n ? datagram : nullptr, static_cast<int>(n));
        ReliableMessagesReceiveNextFragment(t, &msg);
        break;
      }
      case 1:
        now += op >> 2;  // 0..63 ms
        ReliableMessagesFrame(t, now);
        break;
      case 2: {
        const int want = static_cast<int>(length % sizeof(out)) + 1;
        const int got = ReliableMessageReceive(t, out, want);
        Check(got >= 0 && got <= want);
        break;
      }
      case 3: {
        const int want = static_cast<int>(length % (kMaxSendFragments * RELIABLE_FRAGMENT_SIZE + 1));
        const int queued = ReliableMessageSend(t, payload, want);
        Check(queued >= 0 && queued <= want);
        break;
      }
    }
    CheckState(t, (op & 3) == 0 || (op & 3) == 2);
  }
  ReliableMessageDisconnect(t);
  return 0;
}
