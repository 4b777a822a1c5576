// The Adler-32 of a zone's inflated stream, computed sixteen bytes at a time with SSE2 (the
// target's baseline): zlib's own is a byte loop costing about a tenth of inflate's time. The value
// is zlib's adler32() exactly; any thread.
#include <emmintrin.h>

#include <algorithm>

#include "assets/db_local.h"

namespace {

constexpr uint32_t ADLER_BASE = 65521;  // the largest prime below 2^16
// 5552: the longest run whose sums cannot overflow 32 bits before the modulo, even with every byte
// 0xff and both sums just below the base (255n(n+1)/2 + (n+1)(BASE-1) <= 2^32-1); a multiple of 16.
constexpr uint32_t ADLER_NMAX = 5552;
constexpr uint32_t ADLER_LANES = 16;

uint32_t DB_SumLanes(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

}  // namespace

uint32_t DB_Adler32(uint32_t adler, const byte *data, size_t len) {
  uint32_t s1 = adler & 0xffff;
  uint32_t s2 = adler >> 16;
  const __m128i zero = _mm_setzero_si128();
  // Byte j of a 16-byte row counts 16 - j times in s2 within its row.
  const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  while (len >= ADLER_LANES) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(len, ADLER_NMAX)) & ~(ADLER_LANES - 1);
    len -= n;
    // Every byte of the run adds s1 as it was before the run to s2.
    s2 += s1 * n;
    __m128i rowSums = zero;    // s1 of the run so far, two 32-bit lanes
    __m128i priorSums = zero;  // rowSums before each row: each counts 16 more times in s2
    __m128i weighted = zero;   // the rows' own weighted sums
    for (uint32_t rows = n / ADLER_LANES; rows; --rows) {
      const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data));
      priorSums = _mm_add_epi32(priorSums, rowSums);
      rowSums = _mm_add_epi32(rowSums, _mm_sad_epu8(row, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(row, zero), weightsLow));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(row, zero), weightsHigh));
      data += ADLER_LANES;
    }
    s1 += DB_SumLanes(rowSums);
    s2 += ADLER_LANES * DB_SumLanes(priorSums) + DB_SumLanes(weighted);
    s1 %= ADLER_BASE;
    s2 %= ADLER_BASE;
  }
  for (; len; --len) {
    s1 += *data++;
    s2 += s1;
  }
  return (s2 % ADLER_BASE) << 16 | s1 % ADLER_BASE;
}
