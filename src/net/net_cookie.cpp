// Challenge cookies and the SHA-1 compression step they use. Who checks a cookie, and what a
// wrong one means, is left to the connection and query code.
#include "net/net_cookie.h"

#include <cstring>

#include "core/common_helpers.h"

// Derives a 32-bit cookie from a peer's address and port by mixing them with a random secret in
// one 64-byte block and running a single SHA-1 compression over it. NET_CookieInit has to fill the
// secret before the first hash, and a second call would change the cookies of peers already
// challenged. Hashing only reads the secret and works on local buffers, so the same peer gets the
// same cookie while the secret stands.
byte net_cookieSecret[NET_COOKIE_SECRET_BYTES];

namespace {

constexpr int COOKIE_IPV4_HEAD_BYTES = 6;   // 4 address bytes, 2 port bytes
constexpr int COOKIE_IPV6_HEAD_BYTES = 18;  // 16 address bytes, 2 port bytes
constexpr int SHA1_ROUND_STEPS = 20;
static_assert(COOKIE_IPV4_HEAD_BYTES + NET_COOKIE_SECRET_BYTES == SHA1_BLOCK_BYTES, "the secret fills the block");

// n must lie in 1 to 31: with 0 the right shift would be by 32, which is undefined.
inline uint32_t Rotl(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

}  // namespace

void NET_CookieInit() {
  Com_RandomBytes(net_cookieSecret, sizeof(net_cookieSecret));
}

uint32_t NET_CookieHash(const net_address_t *address) {
  byte block[SHA1_BLOCK_BYTES];
  if (address->type == NA_IP) {
    std::memcpy(block, address->ip, 4);
    std::memcpy(block + 4, &address->port, 2);
    std::memcpy(block + COOKIE_IPV4_HEAD_BYTES, net_cookieSecret, SHA1_BLOCK_BYTES - COOKIE_IPV4_HEAD_BYTES);
  } else if (address->type == NA_IP6) {
    std::memcpy(block, address->ip, 16);
    std::memcpy(block + 16, &address->port, 2);
    // The longer head leaves 46 bytes, so only the first 46 of the 58 secret bytes enter an IPv6
    // cookie.
    std::memcpy(block + COOKIE_IPV6_HEAD_BYTES, net_cookieSecret, SHA1_BLOCK_BYTES - COOKIE_IPV6_HEAD_BYTES);
  } else {
    return 0;
  }
  uint32_t state[SHA1_STATE_WORDS];
  uint32_t work[SHA1_WORK_WORDS];
  sha_init(state);
  sha_transform(state, block, work);
  return state[0];
}

void sha_init(uint32_t state[SHA1_STATE_WORDS]) {
  state[0] = 0x67452301u;
  state[1] = 0xEFCDAB89u;
  state[2] = 0x98BADCFEu;
  state[3] = 0x10325476u;
  state[4] = 0xC3D2E1F0u;
}

void sha_transform(uint32_t state[SHA1_STATE_WORDS], const byte block[SHA1_BLOCK_BYTES],
                   uint32_t work[SHA1_WORK_WORDS]) {
  for (int t = 0; t < 16; t++) {
    const byte *p = block + 4 * t;
    // Big-endian load: bytes 01 02 03 04 give 0x01020304 on any host.
    work[t] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  }
  // Word 16, for example, mixes words 13, 8, 2 and 0.
  for (int t = 16; t < SHA1_WORK_WORDS; t++) {
    work[t] = Rotl(work[t - 3] ^ work[t - 8] ^ work[t - 14] ^ work[t - 16], 1);
  }

  uint32_t a = state[0];
  uint32_t b = state[1];
  uint32_t c = state[2];
  uint32_t d = state[3];
  uint32_t e = state[4];
  for (int t = 0; t < SHA1_WORK_WORDS; t++) {
    uint32_t f;
    uint32_t k;
    switch (t / SHA1_ROUND_STEPS) {
      case 0:
        f = (b & c) | (~b & d);
        k = 0x5A827999u;
        break;
      case 1:
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
        break;
      case 2:
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDCu;
        break;
      default:
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
        break;
    }
    // Unsigned sums wrap modulo 2^32, as SHA-1 requires.
    const uint32_t temp = Rotl(a, 5) + f + e + k + work[t];
    // Shifted from e upwards, so each word is read before it is overwritten.
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = temp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}
