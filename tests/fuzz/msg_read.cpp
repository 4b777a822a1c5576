// Fuzzes every message-stream reader on arbitrary bytes: the head of the input is a script of
// read operations, the rest the message, cut into a split message at a chosen point. Readers must
// stay inside the data and their output buffers, and keep their results in range.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/msg.h"

namespace {

void Check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const size_t scriptLength = data[0] % 64;
  if (size < 2 + scriptLength) {
    return 0;
  }
  const uint8_t cutByte = data[1];
  const uint8_t *script = data + 2;
  const uint8_t *body = script + scriptLength;
  const size_t bodyLength = size - 2 - scriptLength;
  const size_t cut = bodyLength == 0 ? 0 : cutByte % (bodyLength + 1);

  // Separate exact-size buffers for both halves so any stray read is caught.
  std::vector<byte> first(body, body + cut);
  std::vector<byte> second(body + cut, body + bodyLength);
  msg_t msg;
  MSG_InitReadOnlySplit(&msg, first.empty() ? nullptr : first.data(), static_cast<int>(first.size()),
                        second.empty() ? nullptr : second.data(), static_cast<int>(second.size()));
  MSG_ClearLastReferencedEntity(&msg);
  const int total = static_cast<int>(bodyLength);

  for (size_t i = 0; i < scriptLength; i++) {
    const uint8_t op = script[i];
    const int arg = op >> 4;  // 0..15
    switch (op & 15) {
      case 0: {
        const int v = MSG_ReadByte(&msg);
        Check(v >= -1 && v <= 255);
        break;
      }
      case 1: {
        const int v = MSG_ReadShort(&msg);
        Check(v >= -32768 && v <= 32767);
        break;
      }
      case 2: MSG_ReadLong(&msg); break;
      case 3: MSG_ReadInt64(&msg); break;
      case 4: MSG_ReadFloat(&msg); MSG_ReadAngle16(&msg); break;
      case 5: {
        const int v = MSG_ReadBit(&msg);
        Check(v >= -1 && v <= 1);
        break;
      }
      case 6: {
        const int count = arg * 2 + 1;  // 1..31
        const int v = MSG_ReadBits(&msg, count);
        Check(v == -1 || (static_cast<unsigned>(v) >> count) == 0);
        break;
      }
      case 7: MSG_ReadBits(&msg, 32); break;
      case 8: {
        const int n = arg + 1;
        std::vector<byte> out(n);
        MSG_ReadData(&msg, out.data(), n);
        break;
      }
      case 9:
      case 10: {
        const int bufferSize = arg * 70 + 2;  // 2..1052
        std::vector<char> out(bufferSize);
        char *s = (op & 15) == 9 ? MSG_ReadString(&msg, out.data(), bufferSize)
                                 : MSG_ReadStringLine(&msg, out.data(), bufferSize);
        Check(s == out.data() && std::memchr(out.data(), 0, bufferSize) != nullptr);
        Check(std::memchr(out.data(), '%', std::strlen(out.data())) == nullptr);
        break;
      }
      case 11: {
        const int bufferSize = arg + 1;
        std::vector<byte> out(bufferSize);
        const int stored = MSG_ReadBase64(&msg, out.data(), bufferSize);
        Check(stored >= 0 && stored < bufferSize && out[stored] == 0);
        break;
      }
      case 12: MSG_ReadEntityIndex(&msg, 10); break;
      case 13: MSG_ReadEntityIndex(&msg, arg + 1); break;
      case 14: MSG_ClearLastReferencedEntity(&msg); break;
      case 15:
        if (arg == 0) {
          MSG_BeginReading(&msg);
        } else {
          // Positioned reads are only defined inside the data: callers check first, as here.
          const int at = msg.readCount;
          if (at + 8 <= total) MSG_GetInt64(&msg, at);
          if (at + 4 <= total) {
            MSG_GetLong(&msg, at);
            MSG_GetFloat(&msg, at);
          }
          if (at + 2 <= total) MSG_GetShort(&msg, at);
          if (at + 1 <= total) MSG_GetByte(&msg, at);
        }
        break;
    }
    Check(msg.readCount >= 0 && msg.readCount <= total);
  }
  return 0;
}
