// Huffman message code: golden encodings, the shape of the code and its tree, round trips, and
// decoder and encoder bounds on truncated and garbage input (guard pages catch any stray access).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "net/net.h"

namespace {

std::vector<byte> Encode(const std::vector<byte> &in) {
  std::vector<byte> out((11 * in.size() + 7) / 8 + 1);
  const int n = MSG_WriteBitsCompress(in.data(), out.data(), static_cast<int>(in.size()));
  out.resize(n);
  return out;
}

std::vector<byte> Decode(const std::vector<byte> &in, int dstMax) {
  std::vector<byte> out(dstMax);
  const int n = MSG_ReadBitsCompress(in.data(), static_cast<int>(in.size()), out.data(), dstMax);
  out.resize(n);
  return out;
}

// Memory whose first byte past `size` is an inaccessible page: any access beyond it faults.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    pages_ = (size + page - 1) / page + 1;
    base_ = static_cast<byte *>(
        mmap(nullptr, pages_ * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    mprotect(base_ + (pages_ - 1) * page, page, PROT_NONE);
    data_ = base_ + (pages_ - 1) * page - size;
  }
  ~GuardedBuffer() { munmap(base_, pages_ * static_cast<size_t>(sysconf(_SC_PAGESIZE))); }
  byte *data() { return data_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  size_t pages_;
  byte *base_;
  byte *data_;
};

class HuffmanTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { Huffman_InitMain(); }
};

TEST_F(HuffmanTest, GoldenEncodings) {
  EXPECT_EQ(Encode({0}), (std::vector<byte>{0x01}));  // bits 1, 0, 0
  EXPECT_EQ(bloc, 3);
  EXPECT_EQ(Encode({0, 0, 0}), (std::vector<byte>{0x49, 0x00}));
  EXPECT_EQ(bloc, 9);
  EXPECT_EQ(Encode({6}), (std::vector<byte>{0x00}));  // five 0 bits
  // 255 is 6 bits 011100; 213 is 11 bits 10111101101.
  EXPECT_EQ(Encode({255}), (std::vector<byte>{0x0E}));
  EXPECT_EQ(Encode({213}), (std::vector<byte>{0xBD, 0x05}));
  EXPECT_EQ(Encode({}), (std::vector<byte>{}));
}

TEST_F(HuffmanTest, GoldenDecodings) {
  // The five zero fill bits of 0x01 decode into one more byte, 6.
  EXPECT_EQ(Decode({0x01}, 8), (std::vector<byte>{0, 6}));
  EXPECT_EQ(bloc, 8);
  // The escape code 10111101100 decodes to the byte 0; its fill decodes to 6.
  EXPECT_EQ(Decode({0xBD, 0x01}, 8), (std::vector<byte>{0, 6}));
  EXPECT_EQ(Decode({0xBD, 0x01}, 1), (std::vector<byte>{0}));
  EXPECT_EQ(bloc, 11);
  // dstMax 1 stops after the first symbol whatever follows.
  EXPECT_EQ(Decode({0x49, 0x00}, 1), (std::vector<byte>{0}));
  EXPECT_EQ(bloc, 3);
  EXPECT_EQ(Decode({0x49, 0x00}, 3), (std::vector<byte>{0, 0, 0}));
  // An 11-bit code cut off after 8 bits ends decoding without a symbol.
  EXPECT_EQ(Decode({0xBD}, 8), (std::vector<byte>{}));
  EXPECT_EQ(bloc, 8);
  // Neither length positive: nothing.
  byte out[4];
  const byte in[2] = {0x01, 0x01};
  EXPECT_EQ(MSG_ReadBitsCompress(in, 0, out, 4), 0);
  EXPECT_EQ(MSG_ReadBitsCompress(in, 2, out, 0), 0);
  EXPECT_EQ(MSG_ReadBitsCompress(in, -1, out, 4), 0);
}

// The code's shape: how many codes of each length, measured on the encoder itself.
TEST_F(HuffmanTest, CodeLengthsMatchTheDistribution) {
  int countByLength[HUFF_MAX_CODE_BITS + 2] = {};
  double kraft = 0;
  byte out[4];
  for (int s = 0; s < 256; s++) {
    const byte in = static_cast<byte>(s);
    MSG_WriteBitsCompress(&in, out, 1);
    ASSERT_GE(bloc, 1);
    ASSERT_LE(bloc, HUFF_MAX_CODE_BITS);
    countByLength[bloc]++;
    kraft += 1.0 / (1 << bloc);
  }
  const int expected[HUFF_MAX_CODE_BITS + 1] = {0, 0, 0, 1, 0, 2, 8, 15, 69, 147, 13, 1};
  for (int len = 1; len <= HUFF_MAX_CODE_BITS; len++) {
    EXPECT_EQ(countByLength[len], expected[len]) << "length " << len;
  }
  // The escape's 11 bits complete the code.
  EXPECT_DOUBLE_EQ(kraft + 1.0 / (1 << 11), 1.0);
}

TEST_F(HuffmanTest, TreeHasEveryLeafAtTheEndOfItsCode) {
  EXPECT_EQ(msgHuff.tree->parent, nullptr);
  EXPECT_EQ(msgHuff.tree->symbol, HUFF_INNER_SYMBOL);
  int inner = 0, leaves = 0, roots = 0;
  for (const huffNode_t &n : msgHuff.nodeList) {
    if (n.parent == nullptr) roots++;
    if (n.symbol == HUFF_INNER_SYMBOL) {
      inner++;
      ASSERT_NE(n.left, nullptr);
      ASSERT_NE(n.right, nullptr);
      EXPECT_EQ(n.left->parent, &n);
      EXPECT_EQ(n.right->parent, &n);
    } else {
      leaves++;
      EXPECT_EQ(n.left, nullptr);
      EXPECT_EQ(n.right, nullptr);
    }
  }
  EXPECT_EQ(inner, 256);
  EXPECT_EQ(leaves, 257);
  EXPECT_EQ(roots, 1);

  // Walking the encoder's bits from the root lands on the symbol's leaf.
  for (int s = 0; s < 256; s++) {
    const byte in = static_cast<byte>(s);
    byte out[4] = {};
    MSG_WriteBitsCompress(&in, out, 1);
    const huffNode_t *node = msgHuff.tree;
    for (int bit = 0; bit < bloc; bit++) {
      ASSERT_EQ(node->symbol, HUFF_INNER_SYMBOL) << "symbol " << s << " code is a prefix of another";
      node = ((out[bit >> 3] >> (bit & 7)) & 1) ? node->right : node->left;
    }
    EXPECT_EQ(node, msgHuff.loc[s]);
    EXPECT_EQ(node->symbol, s);
  }
  EXPECT_EQ(msgHuff.loc[HUFF_ESCAPE]->symbol, HUFF_ESCAPE);

  // A second call leaves the tree alone.
  const huffNode_t *root = msgHuff.tree;
  Huffman_InitMain();
  EXPECT_EQ(msgHuff.tree, root);
}

// The table-driven decoder against a plain walk of the tree, on garbage.
TEST_F(HuffmanTest, DecoderAgreesWithTheTreeOnGarbage) {
  std::mt19937 rng(99);
  for (int round = 0; round < 300; round++) {
    std::vector<byte> in(rng() % 64 + 1);
    for (byte &b : in) b = static_cast<byte>(rng());
    int dstMax = static_cast<int>(rng() % 128) + 1;
    if (round % 2) {
      // Odd rounds: a coded message of mostly zero bytes (long runs of short codes, as game
      // messages have), cut anywhere, into an output that may end before or after it.
      std::vector<byte> plain(rng() % 300 + 1);
      for (byte &b : plain) b = rng() % 5 == 0 ? static_cast<byte>(rng()) : 0;
      std::vector<byte> coded((11 * plain.size() + 7) / 8);
      coded.resize(MSG_WriteBitsCompress(plain.data(), coded.data(), static_cast<int>(plain.size())));
      in.assign(coded.begin(), coded.begin() + 1 + rng() % coded.size());
      dstMax = static_cast<int>(rng() % (2 * plain.size())) + 1;
    }

    std::vector<byte> expected;
    const int totalBits = static_cast<int>(in.size()) * 8;
    int pos = 0;
    while (pos < totalBits && static_cast<int>(expected.size()) < dstMax) {
      const huffNode_t *node = msgHuff.tree;
      while (node->symbol == HUFF_INNER_SYMBOL && pos < totalBits) {
        node = ((in[pos >> 3] >> (pos & 7)) & 1) ? node->right : node->left;
        pos++;
      }
      if (node->symbol == HUFF_INNER_SYMBOL) break;  // cut off
      expected.push_back(node->symbol == HUFF_ESCAPE ? 0 : static_cast<byte>(node->symbol));
    }
    EXPECT_EQ(Decode(in, dstMax), expected) << "round " << round;
    EXPECT_EQ(bloc, pos) << "round " << round;
  }
}

TEST_F(HuffmanTest, RandomMegabyteRoundTrips) {
  const int size = 1 << 20;
  std::mt19937 rng(7);
  std::vector<byte> in(size);
  for (byte &b : in) b = static_cast<byte>(rng());
  const std::vector<byte> coded = Encode(in);
  EXPECT_EQ(static_cast<int>(coded.size()), (bloc + 7) / 8);

  // Room for more than the input: the fill bits may add one byte 6 at most.
  const std::vector<byte> decoded = Decode(coded, size + 16);
  ASSERT_GE(decoded.size(), in.size());
  ASSERT_LE(decoded.size(), in.size() + 1);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), decoded.begin()));
  if (decoded.size() > in.size()) {
    EXPECT_EQ(decoded.back(), 6);
  }
  // Exactly the input's size: output full, as a caller sees an oversize message.
  EXPECT_EQ(Decode(coded, size), in);

  // Skewed data, as real messages are: mostly zeros.
  std::vector<byte> sparse(size);
  for (byte &b : sparse) b = rng() % 8 == 0 ? static_cast<byte>(rng()) : 0;
  const std::vector<byte> sparseCoded = Encode(sparse);
  EXPECT_LT(sparseCoded.size(), sparse.size() / 2);
  const std::vector<byte> sparseDecoded = Decode(sparseCoded, size);
  EXPECT_EQ(sparseDecoded, sparse);
}

TEST_F(HuffmanTest, DecoderStaysInsideItsBuffersOnAnyInput) {
  std::mt19937 rng(5);
  std::vector<byte> message(300);
  for (byte &b : message) b = static_cast<byte>(rng());
  const std::vector<byte> coded = Encode(message);

  for (int round = 0; round < 2000; round++) {
    // Truncations of a real encoding, and pure garbage, at every small length.
    std::vector<byte> in;
    if (round % 2 == 0) {
      in.assign(coded.begin(), coded.begin() + (round / 2) % (coded.size() + 1));
    } else {
      in.resize(rng() % 40);
      for (byte &b : in) b = static_cast<byte>(rng());
    }
    const int dstMax = round % 7 == 0 ? static_cast<int>(rng() % 4) + 1 : static_cast<int>(rng() % 600) + 1;

    GuardedBuffer src(in.size());
    if (!in.empty()) std::memcpy(src.data(), in.data(), in.size());
    GuardedBuffer dst(dstMax);
    const int n = MSG_ReadBitsCompress(src.data(), static_cast<int>(in.size()), dst.data(), dstMax);
    ASSERT_GE(n, 0);
    ASSERT_LE(n, dstMax);
    ASSERT_LE(bloc, static_cast<int>(in.size()) * 8);
    if (round % 2 == 0) {
      // Every symbol decoded from a prefix of a real encoding is the message's own; only the
      // fill bits of the complete encoding may add a byte past the message.
      const size_t exact = std::min<size_t>(n, message.size());
      EXPECT_EQ(std::memcmp(dst.data(), message.data(), exact), 0) << "round " << round;
    }
  }
}

// The table-driven encoder against the tree's own codes (each leaf's path from the root, first bit
// first), at every length around the encoder's bulk steps and its tail, for the shortest and the
// longest codes and mixtures.
// The code of a message by walking the tree from each byte's leaf, and its length in bits.
std::vector<byte> TreeCode(const std::vector<byte> &in, int *bits) {
  std::vector<byte> expected((11 * in.size() + 7) / 8 + 1, 0);
  *bits = 0;
  for (const byte symbol : in) {
    int path[HUFF_MAX_CODE_BITS + 1];
    int depth = 0;
    for (const huffNode_t *node = msgHuff.loc[symbol]; node->parent; node = node->parent) {
      path[depth++] = node->parent->right == node ? 1 : 0;
    }
    while (depth > 0) {
      if (path[--depth]) expected[*bits >> 3] = static_cast<byte>(expected[*bits >> 3] | 1 << (*bits & 7));
      ++*bits;
    }
  }
  expected.resize((*bits + 7) / 8);
  return expected;
}

// Random, all-zero, all-longest-code and mostly-zero messages.
void FillMessage(std::vector<byte> *in, int kind, std::mt19937 &rng) {
  for (byte &b : *in) {
    b = kind == 0 ? static_cast<byte>(rng()) : kind == 1 ? 0 : kind == 2 ? 213 : static_cast<byte>(rng() % 3 ? 0 : rng());
  }
}

TEST_F(HuffmanTest, EncoderAgreesWithTheTree) {
  std::mt19937 rng(3);
  for (int round = 0; round < 600; round++) {
    std::vector<byte> in(round < 80 ? round : rng() % 700);
    FillMessage(&in, round % 4, rng);
    int bits = 0;
    const std::vector<byte> expected = TreeCode(in, &bits);
    EXPECT_EQ(Encode(in), expected) << "round " << round << " length " << in.size();
    EXPECT_EQ(bloc, bits);
  }
}

// Short messages are coded from the codes of single bytes and long ones from the table of byte
// pairs: both give the tree's code, on either side of the length that parts them.
TEST_F(HuffmanTest, LongMessagesAgreeWithTheTreeAsShortOnesDo) {
  std::mt19937 rng(5);
  for (int round = 0; round < 48; round++) {
    std::vector<byte> in(round < 16 ? 4088 + round : 4096 + rng() % 9000);
    FillMessage(&in, round % 4, rng);
    int bits = 0;
    const std::vector<byte> expected = TreeCode(in, &bits);
    ASSERT_EQ(Encode(in), expected) << "round " << round << " length " << in.size();
    EXPECT_EQ(bloc, bits);
  }
}

TEST_F(HuffmanTest, EncoderWritesExactlyTheBytesItReturns) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; round++) {
    std::vector<byte> in(rng() % 120);
    for (byte &b : in) b = static_cast<byte>(rng() % 4 == 0 ? 213 : rng() % 3 == 0 ? 0 : rng());  // 213: a longest code
    // First measure, then encode into a buffer of exactly that size with a guard page behind it.
    std::vector<byte> probe((11 * in.size() + 7) / 8 + 1);
    const int n = MSG_WriteBitsCompress(in.data(), probe.data(), static_cast<int>(in.size()));
    GuardedBuffer dst(n);
    std::memset(dst.data(), 0xFF, n);
    ASSERT_EQ(MSG_WriteBitsCompress(in.data(), dst.data(), static_cast<int>(in.size())), n);
    EXPECT_EQ(std::memcmp(dst.data(), probe.data(), n), 0);
    // Spare bits of the last byte are 0.
    if (n > 0 && bloc % 8 != 0) {
      EXPECT_EQ(dst.data()[n - 1] >> (bloc % 8), 0);
    }
  }
}

// Spliced codes against coding the same bytes: random inputs cut into stretches (at the start and
// the end, side by side, short and long, with gaps of 0 to 40 bytes), each coded once from its
// record on first use and copied from it on the second, into a buffer of exactly the returned size
// with a guard page behind it. Records are shared between inputs that hold the same stretch, so a
// copy lands at other bit offsets than the code was made at; every offset 0..7 is met.
TEST_F(HuffmanTest, SplicedCodesGiveTheBytesOfCodingTheWholeInput) {
  std::mt19937 rng(29);
  const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  struct Stretch {
    std::vector<byte> bytes;
    huffCode_t code;
  };
  std::vector<Stretch> stretches(40);
  for (Stretch &st : stretches) {
    st.bytes.resize(1 + pick(pick(4) == 0 ? 600 : 40));
    for (byte &b : st.bytes) b = static_cast<byte>(pick(3) == 0 ? rng() : pick(2) ? 0 : 213);
    st.code = huffCode_t{};
  }
  int offsetsSeen = 0;
  int splicesMade = 0;
  for (int round = 0; round < 400; round++) {
    std::vector<byte> in;
    std::vector<huffSplice_t> splices;
    const int pieces = pick(8);
    for (int p = 0; p < pieces; p++) {
      // A gap of plain bytes (often none), then a stretch.
      const int gap = pick(3) == 0 ? 0 : pick(41);
      for (int g = 0; g < gap; g++) in.push_back(static_cast<byte>(pick(2) ? rng() : 0));
      Stretch &st = stretches[pick(static_cast<int>(stretches.size()))];
      splices.push_back({static_cast<int>(in.size()), static_cast<int>(st.bytes.size()), &st.code});
      in.insert(in.end(), st.bytes.begin(), st.bytes.end());
    }
    if (pick(2)) {
      for (int g = pick(30); g > 0; g--) in.push_back(static_cast<byte>(rng()));
    }
    const std::vector<byte> expected = Encode(in);
    const int expectedBits = bloc;
    for (const huffSplice_t &sp : splices) {
      Encode(std::vector<byte>(in.begin(), in.begin() + sp.start));
      offsetsSeen |= 1 << (bloc & 7);
    }
    for (int pass = 0; pass < 2; pass++) {
      GuardedBuffer dst(expected.size());
      const int n = MSG_WriteBitsCompressSpliced(in.data(), dst.data(), static_cast<int>(in.size()), splices.data(),
                                                 static_cast<int>(splices.size()));
      ASSERT_EQ(n, static_cast<int>(expected.size())) << "round " << round << " pass " << pass;
      EXPECT_EQ(std::memcmp(dst.data(), expected.data(), expected.size()), 0) << "round " << round << " pass " << pass;
      EXPECT_EQ(bloc, expectedBits);
    }
    splicesMade += static_cast<int>(splices.size());
  }
  EXPECT_EQ(offsetsSeen, 0xFF) << "stretches began at every bit offset";
  EXPECT_GT(splicesMade, 1000);
}

// Keyed coding against coding and then XORing the keys over the result: random inputs, some of
// them stretches spliced from records (made on the first use, copied on later ones at other bit
// offsets), with periods short enough to wrap many times within a stretch and long ones, into a
// buffer of exactly the returned size with a guard page behind it.
TEST_F(HuffmanTest, KeyedCodesAreTheCodesXoredWithTheirKeys) {
  std::mt19937 rng(37);
  const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<std::vector<byte>> stretches(12);
  std::vector<huffCode_t> codes(stretches.size());
  for (std::vector<byte> &st : stretches) {
    st.resize(1 + pick(pick(3) == 0 ? 700 : 50));
    for (byte &b : st) b = static_cast<byte>(pick(3) == 0 ? rng() : pick(2) ? 0 : 213);
  }
  int wrapsMet = 0;
  for (int round = 0; round < 300; round++) {
    std::vector<byte> in;
    std::vector<huffSplice_t> splices;
    for (int p = pick(6); p > 0; p--) {
      for (int g = pick(3) == 0 ? 0 : pick(41); g > 0; g--) in.push_back(static_cast<byte>(pick(2) ? rng() : 0));
      const int s = pick(static_cast<int>(stretches.size()));
      splices.push_back({static_cast<int>(in.size()), static_cast<int>(stretches[s].size()), &codes[s]});
      in.insert(in.end(), stretches[s].begin(), stretches[s].end());
    }
    for (int g = pick(2) ? pick(30) : 0; g > 0; g--) in.push_back(static_cast<byte>(rng()));
    const std::vector<byte> plain = Encode(in);
    const int plainBits = bloc;
    const int period = HUFF_KEY_STEP + (pick(2) ? pick(40) : pick(4096));
    std::vector<byte> keyBytes(period + HUFF_KEY_STEP);
    for (int k = 0; k < period; k++) keyBytes[k] = static_cast<byte>(rng());
    for (int k = 0; k < HUFF_KEY_STEP; k++) keyBytes[period + k] = keyBytes[k];
    std::vector<byte> expected = plain;
    for (size_t k = 0; k < expected.size(); k++) expected[k] ^= keyBytes[k % period];
    wrapsMet += static_cast<int>(plain.size()) > period;
    for (const bool spliced : {true, false}) {
      GuardedBuffer dst(expected.size());
      const int n = MSG_WriteBitsCompressSplicedKeyed(in.data(), dst.data(), static_cast<int>(in.size()),
                                                      spliced ? splices.data() : nullptr,
                                                      spliced ? static_cast<int>(splices.size()) : 0,
                                                      huffKeys_t{keyBytes.data(), period});
      ASSERT_EQ(n, static_cast<int>(expected.size())) << "round " << round;
      EXPECT_EQ(std::memcmp(dst.data(), expected.data(), expected.size()), 0)
          << "round " << round << " period " << period << (spliced ? " spliced" : " plain");
      EXPECT_EQ(bloc, plainBits);
    }
  }
  EXPECT_GT(wrapsMet, 100);
}

// Long spliced messages with periods around the lengths the coder stretches short keys to and
// around its 16-key steps: the copies' keys wrap inside and at the edges of their runs of steps.
TEST_F(HuffmanTest, LongSplicedMessagesKeepTheirKeysAtEveryPeriodEdge) {
  std::mt19937 rng(41);
  std::vector<byte> stretch(3000);
  for (byte &b : stretch) b = static_cast<byte>(rng() % 3 == 0 ? rng() : 0);
  for (const int period : {16, 17, 31, 32, 33, 48, 100, 255, 256, 257, 511, 512, 4096}) {
    std::vector<byte> keyBytes(period + HUFF_KEY_STEP);
    for (int k = 0; k < period; k++) keyBytes[k] = static_cast<byte>(rng());
    for (int k = 0; k < HUFF_KEY_STEP; k++) keyBytes[period + k] = keyBytes[k];
    huffCode_t code{};
    for (int lead = 0; lead < 24; lead++) {
      std::vector<byte> in(lead, 0x5A);
      const int length = 600 + static_cast<int>(rng() % 2400);
      in.insert(in.end(), stretch.begin(), stretch.begin() + length);
      in.insert(in.end(), lead % 3 == 0 ? 50 : 2, 7);
      std::vector<byte> expected = Encode(in);
      for (size_t k = 0; k < expected.size(); k++) expected[k] ^= keyBytes[k % period];
      const std::vector<huffSplice_t> splices = {{lead, length, &code}};
      GuardedBuffer dst(expected.size());
      const int n = MSG_WriteBitsCompressSplicedKeyed(in.data(), dst.data(), static_cast<int>(in.size()),
                                                      splices.data(), 1, huffKeys_t{keyBytes.data(), period});
      ASSERT_EQ(n, static_cast<int>(expected.size())) << "period " << period << " lead " << lead;
      EXPECT_EQ(std::memcmp(dst.data(), expected.data(), expected.size()), 0) << "period " << period << " lead " << lead;
    }
  }
}

// Records outlive the store's codes and their stretches' bytes: a store that has started over makes
// every record code again, and a record taken for a stretch of another length codes that one.
// Stretches out of order, overlapping or outside the input are coded as plain bytes.
TEST_F(HuffmanTest, SplicedCodesSurviveStoreTurnoverAndStretchesThatDoNotFit) {
  std::mt19937 rng(31);
  std::vector<byte> big(20000);
  for (byte &b : big) b = static_cast<byte>(rng() % 5 == 0 ? rng() : 0);
  std::vector<byte> out((11 * big.size() + 7) / 8 + 16);
  const auto spliced = [&out](const std::vector<byte> &in, std::vector<huffSplice_t> splices) {
    const int n = MSG_WriteBitsCompressSpliced(in.data(), out.data(), static_cast<int>(in.size()), splices.data(),
                                               static_cast<int>(splices.size()));
    return std::vector<byte>(out.begin(), out.begin() + n);
  };
  huffCode_t first{};
  const std::vector<huffSplice_t> firstOnly = {{3, 5000, &first}};
  ASSERT_EQ(spliced(big, firstOnly), Encode(big));
  // Other stretches until the store has started over.
  bool turnedOver = false;
  for (int round = 0; round < 1000 && !turnedOver; round++) {
    huffCode_t other{};
    std::rotate(big.begin(), big.begin() + 7, big.end());
    ASSERT_EQ(spliced(big, {{0, 20000, &other}}), Encode(big)) << "round " << round;
    turnedOver = other.generation != first.generation;
  }
  ASSERT_TRUE(turnedOver);
  // The first record's code is gone; its stretch now holds other bytes, and is coded again.
  EXPECT_EQ(spliced(big, firstOnly), Encode(big));
  huffCode_t shortOne{};
  ASSERT_EQ(spliced(big, {{0, 300, &shortOne}}), Encode(big));
  EXPECT_EQ(spliced(big, {{10, 299, &shortOne}}), Encode(big)) << "another length";
  huffCode_t a{}, b{};
  EXPECT_EQ(spliced(big, {{100, 50, &a}, {120, 40, &b}}), Encode(big)) << "overlapping";
  EXPECT_EQ(spliced(big, {{100, 50, &a}, {20, 40, &b}}), Encode(big)) << "out of order";
  EXPECT_EQ(spliced(big, {{19990, 40, &a}, {-5, 40, &b}, {0, 0, &b}}), Encode(big)) << "outside";
  EXPECT_EQ(spliced(big, {{0, 40, nullptr}}), Encode(big)) << "no record";
}

TEST(HuffmanPlain, NoCompressCopies) {
  const byte in[3] = {1, 2, 3};
  byte out[3] = {};
  EXPECT_EQ(MSG_WriteBitsNoCompress(0, in, out, 3), 3);
  EXPECT_EQ(std::memcmp(in, out, 3), 0);
}

}  // namespace
