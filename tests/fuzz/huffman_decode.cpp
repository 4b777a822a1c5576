// Fuzzes the Huffman decoder on arbitrary bytes: it must stay inside both buffers, and what it
// decodes must encode and decode back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/huffman.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) {
    return 0;
  }
  // The first two bytes choose the output room, from a single byte to more than a message holds.
  const int dstMax = ((data[0] << 8) | data[1]) % 4200 + 1;
  data += 2;
  size -= 2;

  // Exact-size copies so the sanitizer sees any access past either end.
  std::vector<byte> src(data, data + size);
  byte *dst = static_cast<byte *>(std::malloc(dstMax));
  const int n = MSG_ReadBitsCompress(src.empty() ? nullptr : src.data(), static_cast<int>(size), dst, dstMax);
  if (n < 0 || n > dstMax || (size == 0 && n != 0) || bloc > static_cast<int>(size) * 8) {
    std::abort();
  }

  if (n > 0) {
    std::vector<byte> coded((11 * n + 7) / 8);
    const int codedLength = MSG_WriteBitsCompress(dst, coded.data(), n);
    std::vector<byte> again(n);
    if (MSG_ReadBitsCompress(coded.data(), codedLength, again.data(), n) != n ||
        std::memcmp(again.data(), dst, n) != 0) {
      std::abort();
    }
  }
  std::free(dst);
  return 0;
}
