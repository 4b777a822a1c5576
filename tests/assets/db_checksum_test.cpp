// The zone stream's Adler-32 against zlib's own adler32(): every run length around the modulo's
// limit, unaligned starts, continued values and the sums' worst case (all bytes 0xff).
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "assets/db_local.h"

namespace assets_test {
namespace {

// Fails on a row weight off by one or reversed, a run longer than the 32-bit sums allow before
// the modulo, a tail byte dropped, or the two halves of a continued value swapped.
TEST(ZoneChecksum, EqualsZlibsAdler32ForEveryLengthStartAndValue) {
  std::mt19937 rng(64);
  std::vector<uint8_t> noise((4u << 20) + 64);
  for (uint8_t &b : noise) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> ones(noise.size(), 0xff);
  std::vector<size_t> lengths = {0, 1, 2, 15, 16, 17, 31, 32, 33, 5551, 5552, 5553, 5567, 5568, 11104, 11105,
                                 65536, 1u << 20, (3u << 20) + 7, 4u << 20};
  for (int i = 0; i < 12; ++i) lengths.push_back(rng() % (4u << 20));
  // 1 starts a stream; 0xfff0fff0 puts both sums at their largest.
  const uint32_t starts[] = {1, 0, 0xfff0fff0u, 0x12345678u % (65521u << 16)};
  for (const std::vector<uint8_t> *bytes : {&noise, &ones}) {
    for (size_t len : lengths) {
      for (uint32_t start : starts) {
        const size_t offset = rng() % 16;
        const uint8_t *data = bytes->data() + offset;
        SCOPED_TRACE(testing::Message() << "len " << len << " offset " << offset << " start " << start
                                        << (bytes == &ones ? " all 0xff" : " random"));
        const uint32_t want = static_cast<uint32_t>(adler32(start, data, static_cast<uInt>(len)));
        EXPECT_EQ(DB_Adler32(start, data, len), want);
        const size_t split = len ? rng() % len : 0;
        EXPECT_EQ(DB_Adler32(DB_Adler32(start, data, split), data + split, len - split), want);
      }
    }
  }
}

}  // namespace
}  // namespace assets_test
