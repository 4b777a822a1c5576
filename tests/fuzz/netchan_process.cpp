// Fuzzes the net channel's receive side with a run of datagrams from one hostile peer: sequence
// numbers, fragment starts and lengths are all the sender's choice. The channel must stay inside
// the datagram, the fragment buffer and the message room, never accept a sequence twice, and hand
// back a message only when it fits.
//
// Input: one set-up byte, then datagrams, each a 2-byte little-endian length and its bytes.
// Set-up bits: 0 the receiving side (client/server channel), 1 drop traces on, 2-3 fragment
// buffer size, 4-5 room of the receiving message (bare datagram, read-only, up to 16 KB).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/cvar.h"
#include "fuzz_engine.h"
#include "net/netchan.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Init() {
  FuzzEngine_InitCore();
  Netchan_Init(0x2345);
  FuzzEngine_DropConsoleText();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  if (size < 1) return 0;
  const uint8_t setup = data[0];
  data++;
  size--;

  const int fragmentSizes[] = {0, 16, FRAGMENT_SIZE, 2048};
  const int fragmentBufferSize = fragmentSizes[(setup >> 2) & 3];
  const int roomChoice = (setup >> 4) & 3;
  Cvar_SetBool(showdrop, (setup & 2) != 0);

  // Exact-size buffers so the sanitizer sees any access past either end.
  std::vector<byte> fragments(static_cast<size_t>(fragmentBufferSize));
  std::vector<byte> unsent(16);
  net_address_t from{};
  from.type = NA_IP;
  from.ip[0] = 127;
  from.ip[3] = 1;
  from.port = 0x7A71;
  netChannel_t chan;
  Netchan_Setup((setup & 1) ? NS_SERVER : NS_CLIENT, &chan, &from, 0, unsent.data(), static_cast<int>(unsent.size()),
                fragments.empty() ? nullptr : fragments.data(), fragmentBufferSize);

  while (size >= 2) {
    size_t length = data[0] | (data[1] << 8);
    data += 2;
    size -= 2;
    if (length > size) length = size;

    const size_t rooms[] = {length, length, length + 64, 16384};
    const size_t room = rooms[roomChoice] < length ? length : rooms[roomChoice];
    std::vector<byte> buffer(room == 0 ? 1 : room);
    if (length) std::memcpy(buffer.data(), data, length);
    msg_t msg;
    if (roomChoice == 0) {
      MSG_InitReadOnly(&msg, buffer.data(), static_cast<int>(length));
    } else {
      MSG_Init(&msg, buffer.data(), static_cast<int>(room));
      msg.curSize = static_cast<int>(length);
    }

    const int before = chan.incomingSequence;
    const int result = Netchan_Process(&chan, &msg);
    Check(result == 0 || result == 1);
    Check(chan.fragmentLength >= 0 && chan.fragmentLength <= fragmentBufferSize);
    Check(chan.incomingSequence >= before);
    if (result == 1) {
      Check(chan.incomingSequence > before);
      Check(msg.curSize >= 4 && static_cast<size_t>(msg.curSize) <= room);
      Check(msg.readCount >= 4 && msg.readCount <= msg.curSize);
    } else {
      Check(chan.incomingSequence == before);
    }
    data += length;
    size -= length;
  }
  return 0;
}
