// Challenge cookies and their SHA-1 compression step, checked against libtomcrypt's SHA-1: the
// state after one 64-byte block, and whole digests of one- and two-block messages.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <tomcrypt.h>

#include <array>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "net/net_cookie.h"

namespace {

using Block = std::array<byte, SHA1_BLOCK_BYTES>;

// The generator is taken by reference so that successive calls give different blocks, while the
// fixed seeds in the tests keep every run the same.
Block RandomBlock(std::mt19937 &rng) {
  Block b;
  for (byte &x : b) x = static_cast<byte>(rng());
  return b;
}

// libtomcrypt's state after it has compressed exactly one block from the initial state.
std::array<uint32_t, 5> ReferenceState(const Block &block) {
  hash_state md;
  // sha1_done is left out on purpose: it would add padding and compress again, and the state would
  // no longer be that of the single block.
  sha1_init(&md);
  sha1_process(&md, block.data(), SHA1_BLOCK_BYTES);
  std::array<uint32_t, 5> out;
  for (int i = 0; i < 5; i++) out[static_cast<size_t>(i)] = static_cast<uint32_t>(md.sha1.state[i]);
  return out;
}

// Each call starts from a fresh initial state, so results do not depend on earlier blocks. A
// message of several blocks has to call sha_transform repeatedly on one state instead.
std::array<uint32_t, 5> Transform(const Block &block) {
  uint32_t state[SHA1_STATE_WORDS];
  uint32_t work[SHA1_WORK_WORDS];
  sha_init(state);
  sha_transform(state, block.data(), work);
  return {state[0], state[1], state[2], state[3], state[4]};
}

// SHA-1 writes its state words out big-endian, so the bytes A9 99 3E 36 become 0xA9993E36.
// Widening to uint32_t before the shift keeps a byte of 0x80 or more from being shifted into the
// sign bit of an int.
std::array<uint32_t, 5> DigestWords(const byte digest[20]) {
  std::array<uint32_t, 5> w;
  for (int i = 0; i < 5; i++) {
    const byte *p = digest + 4 * i;
    w[static_cast<size_t>(i)] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }
  return w;
}

// Any type but NA_IP is parsed as IPv6 text. The port is stored in network byte order, and the
// fields not set here stay zero.
net_address_t Address(int type, const char *text, int port) {
  net_address_t a{};
  a.type = type;
  inet_pton(type == NA_IP ? AF_INET : AF_INET6, text, a.ip);
  a.port = htons(static_cast<uint16_t>(port));
  return a;
}

net_address_t Ipv4(const char *text, int port) {
  return Address(NA_IP, text, port);
}

net_address_t Ipv6(const char *text, int port) {
  return Address(NA_IP6, text, port);
}

class CookieTest : public testing::Test {
 protected:
  // The secret is a global that some tests alter, so it is set again before each one. Its bytes
  // all differ, running from 0xA0 to 0xD9, so a secret copied from the wrong offset would change
  // the hashed block.
  void SetUp() override {
    for (int i = 0; i < NET_COOKIE_SECRET_BYTES; i++) net_cookieSecret[i] = static_cast<byte>(0xA0 + i);
  }
};

TEST(ShaTransform, InitialStateIsTheStandardOne) {
  uint32_t state[SHA1_STATE_WORDS];
  sha_init(state);
  const uint32_t expected[] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  EXPECT_EQ(std::memcmp(state, expected, sizeof(expected)), 0);
}

TEST(ShaTransform, OneBlockMatchesLibtomcryptsCompression) {
  std::mt19937 rng(1);
  // The all-zero block and the all-ones block added below cover the extremes of the input, next to
  // two random ones.
  std::vector<Block> blocks = {Block{}, RandomBlock(rng), RandomBlock(rng)};
  Block ones;
  ones.fill(0xFF);
  blocks.push_back(ones);
  for (const Block &b : blocks) EXPECT_EQ(Transform(b), ReferenceState(b));
}

TEST(ShaTransform, WholeDigestsOfOneAndTwoBlockMessages) {
  // "abc", padded by hand into one block: its digest is the state after that one step.
  Block padded{};
  padded[0] = 'a';
  padded[1] = 'b';
  padded[2] = 'c';
  padded[3] = 0x80;
  padded[63] = 24;  // length in bits, big-endian
  byte digest[20];
  hash_state md;
  sha1_init(&md);
  sha1_process(&md, reinterpret_cast<const unsigned char *>("abc"), 3);
  sha1_done(&md, digest);
  EXPECT_EQ(Transform(padded), DigestWords(digest));
  EXPECT_EQ(Transform(padded)[0], 0xA9993E36u) << "FIPS 180 example";

  // A full 64-byte message: its block, then the padding block, chained through the state.
  std::mt19937 rng(2);
  const Block message = RandomBlock(rng);
  // The message fills its block, so the padding needs one of its own: the 0x80 marker, zeros, then
  // the length. 64 bytes are 512 bits, or 0x0200, which puts 0x02 in byte 62 and leaves byte 63
  // zero.
  Block tail{};
  tail[0] = 0x80;
  tail[62] = 0x02;  // 512 bits
  uint32_t state[SHA1_STATE_WORDS];
  uint32_t work[SHA1_WORK_WORDS];
  sha_init(state);
  sha_transform(state, message.data(), work);
  // This call continues from the state the message block left. Calling sha_init in between, or
  // swapping the two blocks, would give a different digest.
  sha_transform(state, tail.data(), work);
  sha1_init(&md);
  sha1_process(&md, message.data(), SHA1_BLOCK_BYTES);
  sha1_done(&md, digest);
  EXPECT_EQ((std::array<uint32_t, 5>{state[0], state[1], state[2], state[3], state[4]}), DigestWords(digest));
}

TEST_F(CookieTest, IsTheFirstStateWordOfTheAddressBlock) {
  const net_address_t v4 = Ipv4("203.0.113.7", 28960);
  Block block;
  // The IPv4 layout is 4 address bytes, 2 port bytes as stored in network order, and 58 secret
  // bytes, which fill the 64-byte block exactly with no room for padding.
  std::memcpy(block.data(), v4.ip, 4);
  std::memcpy(block.data() + 4, &v4.port, 2);
  std::memcpy(block.data() + 6, net_cookieSecret, 58);
  EXPECT_EQ(NET_CookieHash(&v4), ReferenceState(block)[0]);

  const net_address_t v6 = Ipv6("2001:db8::1:2", 4000);
  // The longer address leaves less room for the secret: 16 + 2 + 46 = 64.
  std::memcpy(block.data(), v6.ip, 16);
  std::memcpy(block.data() + 16, &v6.port, 2);
  std::memcpy(block.data() + 18, net_cookieSecret, 46);
  EXPECT_EQ(NET_CookieHash(&v6), ReferenceState(block)[0]);

  // The last 12 secret bytes are past an IPv6 block.
  net_cookieSecret[57] ^= 1;
  EXPECT_EQ(NET_CookieHash(&v6), ReferenceState(block)[0]);
  EXPECT_NE(NET_CookieHash(&v4), 0u);
}

TEST_F(CookieTest, DependsOnAddressPortAndSecretOnly) {
  net_address_t a = Ipv4("127.0.0.1", 28960);
  const uint32_t cookie = NET_CookieHash(&a);
  net_address_t same = a;
  same.sock = 77;  // the receiving socket and the rest of the record do not count
  same.scope_id = 3;
  EXPECT_EQ(NET_CookieHash(&same), cookie);

  // insert reports false for a value already present, so the five variants must differ from one
  // another as well as from the first cookie.
  std::set<uint32_t> cookies = {cookie};
  for (const net_address_t &other : {Ipv4("127.0.0.1", 28961), Ipv4("127.0.0.2", 28960), Ipv4("10.0.0.1", 28960),
                                     Ipv6("::1", 28960), Ipv6("::1", 28961)}) {
    EXPECT_TRUE(cookies.insert(NET_CookieHash(&other)).second);
  }

  net_cookieSecret[0] ^= 0x80;
  EXPECT_NE(NET_CookieHash(&a), cookie);
}

TEST_F(CookieTest, OtherAddressTypesGiveZero) {
  for (const int type : {NA_BOT, NA_BAD, NA_LOOPBACK, NA_BROADCAST, NA_TCP, NA_TCP6, NA_MULTICAST6, NA_UNSPEC}) {
    net_address_t a = Ipv4("127.0.0.1", 28960);
    // Address and port stay those of a valid IPv4 record, so the type alone leads to the zero.
    a.type = type;
    EXPECT_EQ(NET_CookieHash(&a), 0u) << "type " << type;
  }
}

// This test does without the fixture because NET_CookieInit overwrites the secret itself. The
// copies are needed since the next call replaces the array in place.
TEST(CookieSecret, IsDrawnFromRandomBytes) {
  NET_CookieInit();
  const std::vector<byte> first(net_cookieSecret, net_cookieSecret + NET_COOKIE_SECRET_BYTES);
  NET_CookieInit();
  const std::vector<byte> second(net_cookieSecret, net_cookieSecret + NET_COOKIE_SECRET_BYTES);
  EXPECT_NE(first, second);
  EXPECT_NE(first, std::vector<byte>(NET_COOKIE_SECRET_BYTES, 0));
  // A restart changes every cookie.
  const net_address_t a = Ipv4("198.51.100.4", 1234);
  const uint32_t before = NET_CookieHash(&a);
  NET_CookieInit();
  EXPECT_NE(NET_CookieHash(&a), before);
}

}  // namespace
