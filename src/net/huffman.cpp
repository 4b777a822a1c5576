// The fixed Huffman code: the code table, the tree built from it at start-up, and the encoder and
// decoder, which run from tables derived from the same code at compile time.
// Framing (which bytes of a message are coded) belongs to the callers.
#include "net/huffman.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <emmintrin.h>

huff_t msgHuff;
int bloc;

namespace {

struct huffCodeDef_t {
  int length;  // bits
  int value;   // the code is the `length` low bits of value, most significant bit sent first
};

// The code of every symbol 0..255 and of the escape (256). Lengths satisfy the Kraft equality,
// so every bit string decodes.
constexpr huffCodeDef_t huffCodes[HUFF_SYMBOLS] = {
    {3, 0x4}, {5, 0x14}, {6, 0x36}, {6, 0x35}, {6, 0x3E}, {6, 0x32}, {5, 0x0}, {6, 0xE},
    {7, 0x57}, {7, 0x31}, {7, 0x6}, {8, 0xE5}, {8, 0xC2}, {8, 0xD2}, {8, 0xBB}, {7, 0x2D},
    {7, 0x11}, {7, 0x24}, {8, 0x65}, {8, 0x4E}, {9, 0x1FD}, {9, 0x1D7}, {7, 0x9}, {8, 0x4F},
    {8, 0x54}, {9, 0x1E0}, {8, 0xEF}, {8, 0xE}, {8, 0x69}, {8, 0x16}, {8, 0x60}, {8, 0xC6},
    {6, 0x14}, {9, 0x1BA}, {7, 0x17}, {9, 0x1FC}, {9, 0x187}, {9, 0x168}, {9, 0x1BD}, {9, 0x188},
    {9, 0x1C6}, {9, 0x69}, {9, 0x6B}, {9, 0x8E}, {8, 0x3D}, {9, 0x1C0}, {9, 0x1A6}, {9, 0x159},
    {7, 0x20}, {7, 0x18}, {8, 0xF5}, {8, 0xF4}, {8, 0xDC}, {8, 0x5C}, {8, 0x4C}, {8, 0x4D},
    {8, 0xBC}, {8, 0xA}, {9, 0x1D9}, {9, 0x174}, {9, 0x1A7}, {9, 0x1E2}, {8, 0x6C}, {8, 0xE1},
    {7, 0x2F}, {8, 0xB0}, {8, 0xF3}, {8, 0x4A}, {7, 0xC}, {8, 0x8}, {9, 0x1A0}, {9, 0x1EE},
    {8, 0x2B}, {9, 0x19D}, {9, 0x1C7}, {9, 0x7C}, {9, 0x154}, {9, 0x1FF}, {7, 0x21}, {7, 0x3B},
    {8, 0x1C}, {9, 0x12}, {9, 0x182}, {9, 0x13}, {9, 0xF8}, {9, 0xDC}, {9, 0xCD}, {9, 0x5B},
    {9, 0x1CF}, {9, 0xE9}, {9, 0x3B}, {9, 0x186}, {9, 0x16A}, {9, 0x22}, {9, 0x55}, {8, 0x5D},
    {8, 0xE9}, {8, 0x1A}, {9, 0x1C5}, {9, 0x169}, {8, 0x14}, {9, 0xF9}, {8, 0x44}, {9, 0x175},
    {8, 0xB}, {9, 0x7D}, {10, 0x3A9}, {9, 0x78}, {8, 0xC0}, {9, 0x1BE}, {9, 0x19F}, {9, 0x1E4},
    {8, 0x57}, {9, 0xFB}, {9, 0x1FE}, {9, 0x1CE}, {9, 0x173}, {10, 0x3F0}, {9, 0x1A2}, {9, 0xF5},
    {8, 0x1F}, {9, 0xD7}, {9, 0xFF}, {9, 0x165}, {9, 0x1FA}, {9, 0x198}, {8, 0x46}, {8, 0xA8},
    {6, 0x9}, {8, 0xA9}, {8, 0xC7}, {8, 0xBF}, {8, 0x4B}, {9, 0x58}, {9, 0x164}, {9, 0x17A},
    {8, 0xE8}, {9, 0xEA}, {9, 0x59}, {9, 0xF6}, {8, 0x29}, {9, 0xAC}, {8, 0xED}, {9, 0x19A},
    {9, 0x1ED}, {9, 0x6D}, {9, 0xAD}, {9, 0x8B}, {9, 0x16C}, {10, 0x3A8}, {9, 0x3A}, {9, 0x1E},
    {9, 0x171}, {9, 0xDD}, {9, 0x158}, {9, 0xD0}, {9, 0x1A3}, {9, 0x2B}, {9, 0x2A}, {9, 0x1CC},
    {8, 0x6D}, {9, 0x51}, {9, 0xB2}, {10, 0x3BA}, {9, 0xF7}, {10, 0x3B9}, {9, 0x1F}, {10, 0x388},
    {9, 0xAB}, {10, 0x2F7}, {9, 0x19E}, {10, 0x3F1}, {9, 0x8A}, {9, 0x1D8}, {9, 0x6A}, {9, 0x5A},
    {8, 0xB7}, {9, 0x183}, {9, 0x68}, {9, 0x40}, {9, 0xAA}, {9, 0x16B}, {8, 0x37}, {9, 0x189},
    {9, 0x1BF}, {9, 0x41}, {9, 0x23}, {9, 0xFA}, {9, 0x1D6}, {9, 0x1FB}, {9, 0x1E1}, {8, 0x1E},
    {7, 0x19}, {8, 0x79}, {8, 0x78}, {9, 0x1D5}, {8, 0x58}, {9, 0xE8}, {9, 0xD6}, {9, 0x16D},
    {8, 0x1B}, {9, 0x7F}, {10, 0x3CB}, {10, 0x389}, {9, 0x1BC}, {9, 0xCF}, {9, 0xB3}, {9, 0x170},
    {9, 0x1F9}, {9, 0x6C}, {9, 0x15A}, {9, 0x79}, {10, 0x3CA}, {11, 0x5ED}, {9, 0xC3}, {9, 0x50},
    {8, 0xAB}, {9, 0xD1}, {10, 0x3BB}, {9, 0xCC}, {9, 0x155}, {9, 0xCE}, {9, 0x1E3}, {8, 0x10},
    {8, 0xE4}, {9, 0x15B}, {9, 0x172}, {9, 0xFE}, {9, 0x17C}, {10, 0x3B8}, {9, 0x54}, {9, 0x17D},
    {9, 0x1CD}, {9, 0xF4}, {9, 0xC2}, {9, 0x7E}, {9, 0x19B}, {9, 0x8F}, {9, 0x1C1}, {8, 0x21},
    {8, 0xB3}, {9, 0x199}, {9, 0xEB}, {9, 0x1BB}, {9, 0x1EF}, {9, 0x19C}, {9, 0x1A1}, {8, 0x17},
    {8, 0x6A}, {9, 0x1EC}, {8, 0x6F}, {8, 0x64}, {8, 0x7E}, {8, 0xB1}, {8, 0xC5}, {6, 0x1C},
    {11, 0x5EC},
};

// Encoder entry: the code with its first bit in bit 0, the order in which bits go on the wire.
struct huffSendCode_t {
  uint16_t bits;
  uint8_t length;
};

// Decoder entry for the next 11 stream bits: the symbol whose code they start with, and its length.
struct huffLookup_t {
  uint16_t symbol;
  uint8_t length;
};

constexpr int HUFF_LOOKUP_SIZE = 1 << HUFF_MAX_CODE_BITS;

constexpr uint32_t Huff_ReverseBits(uint32_t value, int length) {
  uint32_t out = 0;
  for (int i = 0; i < length; i++) {
    out = (out << 1) | ((value >> i) & 1u);
  }
  return out;
}

constexpr std::array<huffSendCode_t, HUFF_SYMBOLS> Huff_BuildSendCodes() {
  std::array<huffSendCode_t, HUFF_SYMBOLS> out{};
  for (int s = 0; s < HUFF_SYMBOLS; s++) {
    out[s].bits = static_cast<uint16_t>(Huff_ReverseBits(huffCodes[s].value, huffCodes[s].length));
    out[s].length = static_cast<uint8_t>(huffCodes[s].length);
  }
  return out;
}

// Entries stay at length 0 when no code covers them; the checks below rule that out, and they
// also rule out two codes claiming one entry (a code that is a prefix of another).
constexpr std::array<huffLookup_t, HUFF_LOOKUP_SIZE> Huff_BuildLookup() {
  std::array<huffLookup_t, HUFF_LOOKUP_SIZE> out{};
  for (int s = 0; s < HUFF_SYMBOLS; s++) {
    const int length = huffCodes[s].length;
    const uint32_t first = Huff_ReverseBits(huffCodes[s].value, length);
    for (uint32_t rest = 0; rest < (1u << (HUFF_MAX_CODE_BITS - length)); rest++) {
      huffLookup_t &e = out[first | (rest << length)];
      e.length = static_cast<uint8_t>(e.length == 0 ? length : 0xFF);
      e.symbol = static_cast<uint16_t>(s);
    }
  }
  return out;
}

constexpr std::array<huffSendCode_t, HUFF_SYMBOLS> huffSend = Huff_BuildSendCodes();

// Encoder entry for two bytes at once (the first in the low 8 bits of the index): both codes in
// wire order in the low 22 bits, their total length above.
constexpr int HUFF_PAIR_LENGTH_SHIFT = 24;
constexpr int HUFF_PAIR_ENTRIES = 1 << 16;  // 256 KiB: every pair of bytes

// Filled at program start: 65536 entries are more than a compiler's constant evaluation allows.
struct huffPairCodes_t {
  uint32_t code[HUFF_PAIR_ENTRIES];
  huffPairCodes_t() {
    for (int pair = 0; pair < HUFF_PAIR_ENTRIES; pair++) {
      const huffSendCode_t a = huffSend[pair & 0xFF];
      const huffSendCode_t b = huffSend[pair >> 8];
      code[pair] = (static_cast<uint32_t>(a.bits) | static_cast<uint32_t>(b.bits) << a.length) |
                   static_cast<uint32_t>(a.length + b.length) << HUFF_PAIR_LENGTH_SHIFT;
    }
  }
};
const huffPairCodes_t huffSendPairs;

// The codes of single bytes in the pairs' form (the code in the low bits, its length from bit 24),
// 1 KiB: a short message is coded from these, two lookups a pair. The pair table's lines are
// seldom in cache when a server codes its few hundred bytes a client between game frames, and a
// cold line costs more than the second lookup and the shift.
struct huffByteCodes_t {
  uint32_t code[HUFF_BYTE_SYMBOLS];
  constexpr huffByteCodes_t() : code{} {
    for (int b = 0; b < HUFF_BYTE_SYMBOLS; b++) {
      code[b] = static_cast<uint32_t>(huffSend[b].bits) |
                static_cast<uint32_t>(huffSend[b].length) << HUFF_PAIR_LENGTH_SHIFT;
    }
  }
};
constexpr huffByteCodes_t huffSendBytes;
// Stretches shorter than this are coded from the byte codes; longer ones pay for the pair table's
// misses with its fewer steps.
constexpr int HUFF_PAIR_TABLE_MIN_BYTES = 4096;

constexpr int Huff_ShortestCode() {
  int shortest = HUFF_MAX_CODE_BITS;
  for (int s = 0; s < HUFF_BYTE_SYMBOLS; s++) shortest = huffSend[s].length < shortest ? huffSend[s].length : shortest;
  return shortest;
}
constexpr std::array<huffLookup_t, HUFF_LOOKUP_SIZE> huffLookup = Huff_BuildLookup();

// Decoder entry that decodes every whole code in the next 12 stream bits at once, up to four
// (game messages are mostly zero bytes, whose code has 3 bits): the bytes in order (unused ones
// 0, so four bytes can always be stored), their number and the bits they take together.
constexpr int HUFF_MULTI_BITS = 12;
constexpr int HUFF_MULTI_SIZE = 1 << HUFF_MULTI_BITS;
constexpr int HUFF_MULTI_MAX_SYMBOLS = 4;
struct huffMultiLookup_t {
  byte out[HUFF_MULTI_MAX_SYMBOLS];
  uint8_t count;
  uint8_t bits;
  uint8_t unused[2];  // eight bytes: one scaled address per lookup
};
static_assert(sizeof(huffMultiLookup_t) == 8, "entries are eight bytes");

constexpr std::array<huffMultiLookup_t, HUFF_MULTI_SIZE> Huff_BuildMultiLookup() {
  std::array<huffMultiLookup_t, HUFF_MULTI_SIZE> out{};
  for (uint32_t index = 0; index < HUFF_MULTI_SIZE; index++) {
    huffMultiLookup_t &e = out[index];
    uint32_t rest = index;
    int known = HUFF_MULTI_BITS;
    while (e.count < HUFF_MULTI_MAX_SYMBOLS) {
      // With the unknown bits taken as 0: a code no longer than the known bits does not depend
      // on them (no code is a prefix of another).
      const huffLookup_t &code = huffLookup[rest & (HUFF_LOOKUP_SIZE - 1)];
      if (code.length > known) break;
      e.out[e.count++] = code.symbol == HUFF_ESCAPE ? 0 : static_cast<byte>(code.symbol);
      e.bits = static_cast<uint8_t>(e.bits + code.length);
      rest >>= code.length;
      known -= code.length;
    }
  }
  return out;
}

constexpr std::array<huffMultiLookup_t, HUFF_MULTI_SIZE> huffMultiLookup = Huff_BuildMultiLookup();
constexpr uint32_t Huff_FourZeroBytes() {
  const uint32_t code = huffSend[0].bits;
  const int length = huffSend[0].length;
  return code | code << length | code << (2 * length) | code << (3 * length);
}
static_assert(huffSend[0].length == 3 && huffMultiLookup[Huff_FourZeroBytes()].count == HUFF_MULTI_MAX_SYMBOLS &&
                  huffMultiLookup[Huff_FourZeroBytes()].bits == 12,
              "four zero bytes come from one lookup");

constexpr bool Huff_CodeIsComplete() {
  for (const huffLookup_t &e : huffLookup) {
    if (e.length == 0 || e.length > HUFF_MAX_CODE_BITS) {
      return false;
    }
  }
  for (const huffCodeDef_t &c : huffCodes) {
    if (c.length < 1 || c.length > HUFF_MAX_CODE_BITS || (c.value >> c.length) != 0) {
      return false;
    }
  }
  return true;
}
static_assert(Huff_CodeIsComplete(), "the message code must be a complete prefix code");

// Leaves a tree node at the end of `code`, creating inner nodes on the way.
void Huff_AddLeaf(huff_t *huff, int *nodeCount, int symbol, const huffCodeDef_t &code) {
  huffNode_t *node = huff->tree;
  for (int i = code.length - 1; i >= 0; i--) {
    huffNode_t **child = ((code.value >> i) & 1) ? &node->right : &node->left;
    if (*child == nullptr) {
      huffNode_t *made = &huff->nodeList[(*nodeCount)++];
      made->left = made->right = nullptr;
      made->parent = node;
      made->symbol = i == 0 ? symbol : HUFF_INNER_SYMBOL;
      *child = made;
    }
    node = *child;
  }
  huff->loc[symbol] = node;
}

}  // namespace

void Huffman_InitMain() {
  static bool huffInit = false;
  if (huffInit) {
    return;
  }
  huffInit = true;

  std::memset(&msgHuff, 0, sizeof(msgHuff));
  int nodeCount = 0;
  msgHuff.tree = &msgHuff.nodeList[nodeCount++];
  msgHuff.tree->symbol = HUFF_INNER_SYMBOL;
  for (int s = 0; s < HUFF_SYMBOLS; s++) {
    Huff_AddLeaf(&msgHuff, &nodeCount, s, huffCodes[s]);
  }
}

namespace {

// The encoder's output between pieces of its input: fewer than 8 bits pending in acc (the bits above
// them 0), to be stored at out; every byte before out is complete.
struct huffOutput_t {
  uint32_t acc;
  int accBits;
  byte *out;
  int key;  // keyed coding: the key of the byte at out
};

// The key stream of keyed coding (see huffKeys_t). Unkeyed coding instantiates the same steps with
// Keyed false, where every key is 0 and no key is read.
template <bool Keyed>
uint32_t Huff_KeyWord(const huffKeys_t *keys, int at) {
  if constexpr (!Keyed) {
    return 0;
  } else {
    uint32_t word;
    std::memcpy(&word, keys->bytes + at, sizeof(word));  // little-endian host
    return word;
  }
}
// The key n bytes on; n is at most HUFF_KEY_STEP, no more than a period.
template <bool Keyed>
int Huff_KeyAdvance(const huffKeys_t *keys, int at, int n) {
  if constexpr (!Keyed) {
    return 0;
  } else {
    at += n;
    return at >= keys->period ? at - keys->period : at;
  }
}
template <bool Keyed>
byte Huff_KeyByte(const huffKeys_t *keys, int at) {
  if constexpr (!Keyed) {
    return 0;
  } else {
    return keys->bytes[at];
  }
}

// Most of the input goes four bytes at a time, as two pairs of codes from the table of byte pairs,
// with fewer than 8 bits pending between steps: the pending bits and both pairs' codes (at most
// 7 + 22 + 22 bits) are stored as two words without a branch, the output moves on by the bytes
// completed, and the pending bits are taken from whichever word holds the incomplete byte (a shift
// of the two words across 64 bits costs more on this target). The 8-byte store must stay inside the
// bytes the encoder returns: with HUFF_TAIL_BYTES still to come, at least 3 bits each, the code goes on
// for at least 57 more bits than this step's end, and the store reaches at most 64 - 12 bits past it
// (12: the shortest step). Bytes a store puts past the output's position are stored again, complete,
// when the output reaches them.
constexpr int HUFF_TAIL_BYTES = 19;
static_assert(Huff_ShortestCode() * HUFF_TAIL_BYTES >= 64 - 4 * Huff_ShortestCode(),
              "the tail keeps the 8-byte stores inside the output");

// Appends the code of one byte, first bit first (the code table stands for the walk from the
// byte's leaf up to the root and the bits on the way back down). Codes gather in a 64-bit word and
// are stored 4 whole bytes at a time; at most 31 + 11 bits are pending, so the word never overflows.
template <bool Keyed>
inline void Huff_send(uint64_t *wide, int *accBits, byte **out, int *key, const huffKeys_t *keys, int symbol) {
  const huffSendCode_t code = huffSend[symbol];
  *wide |= static_cast<uint64_t>(code.bits) << *accBits;
  *accBits += code.length;
  if (*accBits >= 32) {
    const uint32_t word = static_cast<uint32_t>(*wide) ^ Huff_KeyWord<Keyed>(keys, *key);
    std::memcpy(*out, &word, sizeof(word));  // little-endian host
    *out += 4;
    *key = Huff_KeyAdvance<Keyed>(keys, *key, 4);
    *wide >>= 32;
    *accBits -= 32;
  }
}

// Codes count bytes from in onto o; `after` more bytes are coded into the same output after them
// (as codes or as spliced copies of their codes, which take as many bits). HUFF_TAIL_BYTES or more
// where the output has 8 bytes of room past its end: then only the last 3 bytes or fewer are coded
// one at a time.
// Keyed, every store is XORed with the keys of the bytes it covers (bytes stored again later get
// the same keys again); the pending bits stay in registers unkeyed and are never read back.
// The pair code of bytes a and b (a first) from the byte codes: b's code goes above a's, and the
// lengths add in the top byte (22 bits at most, below it).
inline uint32_t Huff_ComposedPair(const uint32_t *bytes, const byte *in) {
  constexpr uint32_t LENGTH_BITS = ~0u << HUFF_PAIR_LENGTH_SHIFT;
  const uint32_t a = bytes[in[0]];
  const uint32_t b = bytes[in[1]];
  return (a + (b & LENGTH_BITS)) | (b & ~LENGTH_BITS) << (a >> HUFF_PAIR_LENGTH_SHIFT);
}

template <bool Keyed, bool PairTable>
[[gnu::always_inline]] inline void Huff_CodeBytes(huffOutput_t *o, const byte *in, int count, int after,
                                                  const huffKeys_t *keys) {
  constexpr uint32_t PAIR_CODE_MASK = (1u << (2 * HUFF_MAX_CODE_BITS)) - 1;
  uint32_t acc = o->acc;
  int accBits = o->accBits;
  byte *out = o->out;
  int key = o->key;
  const int bulkLimit = after >= HUFF_TAIL_BYTES ? count : count + after - HUFF_TAIL_BYTES;
  const byte *const end = in + count;
  if (bulkLimit >= 4) {
    const uint32_t *const pairs = huffSendPairs.code;
    const uint32_t *const bytes = huffSendBytes.code;
    const byte *const bulkEnd = in + (bulkLimit & ~3);
    do {
      uint32_t first, second;
      if constexpr (PairTable) {
        uint16_t firstIndex, secondIndex;
        std::memcpy(&firstIndex, in, sizeof(firstIndex));  // little-endian host: the first byte low
        std::memcpy(&secondIndex, in + 2, sizeof(secondIndex));
        first = pairs[firstIndex];
        second = pairs[secondIndex];
      } else {
        first = Huff_ComposedPair(bytes, in);
        second = Huff_ComposedPair(bytes, in + 2);
      }
      in += 4;
      // 6 <= at <= 29: the second pair starts inside the low word and may run into the high one
      // (a pair's code takes at least twice the shortest code).
      const int at = accBits + static_cast<int>(first >> HUFF_PAIR_LENGTH_SHIFT);
      const uint32_t secondCode = second & PAIR_CODE_MASK;
      const uint32_t low = acc | (first & PAIR_CODE_MASK) << accBits | secondCode << at;
      const uint32_t high = secondCode >> (32 - at);
      const uint32_t lowOut = low ^ Huff_KeyWord<Keyed>(keys, key);
      const uint32_t highOut = high ^ Huff_KeyWord<Keyed>(keys, key + 4);
      std::memcpy(out, &lowOut, sizeof(lowOut));  // little-endian host
      std::memcpy(out + 4, &highOut, sizeof(highOut));
      const int stepEnd = at + static_cast<int>(second >> HUFF_PAIR_LENGTH_SHIFT);
      out += stepEnd >> 3;
      key = Huff_KeyAdvance<Keyed>(keys, key, stepEnd >> 3);
      // The bits of the incomplete byte come from the word that holds it, not from the byte just
      // stored: reading that back waits for the store on every step. Bits above the codes are 0.
      acc = (stepEnd >= 32 ? high : low) >> (stepEnd & 24);
      accBits = stepEnd & 7;
    } while (in < bulkEnd);
  }
  uint64_t wide = acc;
  for (; in < end; ++in) Huff_send<Keyed>(&wide, &accBits, &out, &key, keys, *in);
  for (; accBits >= 8; accBits -= 8) {
    *out++ = static_cast<byte>(static_cast<uint32_t>(wide) ^ Huff_KeyByte<Keyed>(keys, key));
    key = Huff_KeyAdvance<Keyed>(keys, key, 1);
    wide >>= 8;
  }
  o->acc = static_cast<uint32_t>(wide);
  o->accBits = accBits;
  o->out = out;
  o->key = key;
}

// Input bytes after a stretch that vouch for 15 more output bytes (3 bits each at least), so that
// a copy may store its last 16 bytes whole and leave what lies past its end to be stored again.
constexpr int HUFF_SPARE_INPUT_BYTES = 40;
static_assert(HUFF_SPARE_INPUT_BYTES * 3 >= 15 * 8, "15 bytes of output follow");

// Appends the code of a stretch, `bits` bits with its first bit in bit 0 of code[0], shifted by the
// output's pending bits: 16 bytes a step, each 8-byte lane the code's 8 bytes shifted up, ORed with
// the 8 before them shifted down. Reads the 8 bytes before code and up to 16 past its last. Stores
// only complete bytes, unless `spare` says at least 15 more bytes follow in the output.
template <bool Keyed>
[[gnu::always_inline]] inline void Huff_AppendCode(huffOutput_t *o, const byte *code, int bits, bool spare,
                                                   const huffKeys_t *keys) {
  const int shift = o->accBits;
  const int total = shift + bits;
  const int whole = total >> 3;
  const uint32_t pending = o->acc;
  byte *const out = o->out;
  int key = o->key;
  // Byte j of the output: code byte j shifted up, the top bits of byte j - 1 below it.
  const auto outByte = [code, shift](int j) {
    return static_cast<uint32_t>((code[j] << shift | code[j - 1] >> (8 - shift)) & 0xFF);
  };
  int i = 0;
  const int stepsEnd = spare ? whole : whole - 15;
  if (stepsEnd > 0) {
    const __m128i up = _mm_cvtsi32_si128(shift);
    const __m128i down = _mm_cvtsi32_si128(64 - shift);  // 64: nothing, with no bits pending
    // Stores the 16 output bytes from i on, the pending bits ORed into the first step's only.
    const auto step = [&](int at, __m128i carry) {
      const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i *>(code + at));
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(code + at - 8));
      __m128i joined = _mm_or_si128(_mm_or_si128(_mm_sll_epi64(now, up), _mm_srl_epi64(before, down)), carry);
      if constexpr (Keyed) {
        joined = _mm_xor_si128(joined, _mm_loadu_si128(reinterpret_cast<const __m128i *>(keys->bytes + key)));
        key = Huff_KeyAdvance<Keyed>(keys, key, 16);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + at), joined);
    };
    step(0, _mm_cvtsi32_si128(static_cast<int>(pending)));
    i = 16;
    if constexpr (Keyed) {
      // The steps until the keys pass their period need no wrap test each: a stretch of them runs
      // with the keys in step, two at a time, and the keys wrap once at its end (a stretch ends
      // short of 16 keys past the period, within one period of it).
      const byte *const keyBytes = keys->bytes;
      const int period = keys->period;
      while (i < stepsEnd) {
        const int left = (stepsEnd - i + 15) >> 4;
        const int toWrap = (period - key + 15) >> 4;
        const int n = left < toWrap ? left : toWrap;
        const byte *c = code + i;
        const byte *k = keyBytes + key;
        byte *d = out + i;
        const auto keyedStep = [up, down](const byte *from, const byte *with, byte *to) {
          const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
          const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from - 8));
          const __m128i joined = _mm_or_si128(_mm_sll_epi64(now, up), _mm_srl_epi64(before, down));
          _mm_storeu_si128(reinterpret_cast<__m128i *>(to),
                           _mm_xor_si128(joined, _mm_loadu_si128(reinterpret_cast<const __m128i *>(with))));
        };
        // Four steps a turn on one offset into the code, the keys and the output, then the rest.
        const int fours = (n & ~3) << 4;
        int at = 0;
        for (; at < fours; at += 64) {
          keyedStep(c + at, k + at, d + at);
          keyedStep(c + at + 16, k + at + 16, d + at + 16);
          keyedStep(c + at + 32, k + at + 32, d + at + 32);
          keyedStep(c + at + 48, k + at + 48, d + at + 48);
        }
        for (; at < n << 4; at += 16) keyedStep(c + at, k + at, d + at);
        i += n << 4;
        key += n << 4;
        if (key >= period) key -= period;
      }
    } else {
      for (; i < stepsEnd; i += 16) step(i, _mm_setzero_si128());
    }
  } else if (whole > 0) {
    out[0] = static_cast<byte>((outByte(0) | pending) ^ Huff_KeyByte<Keyed>(keys, key));
    key = Huff_KeyAdvance<Keyed>(keys, key, 1);
    i = 1;
  }
  for (; i < whole; ++i) {
    out[i] = static_cast<byte>(outByte(i) ^ Huff_KeyByte<Keyed>(keys, key));
    key = Huff_KeyAdvance<Keyed>(keys, key, 1);
  }
  o->acc = (outByte(whole) | (whole == 0 ? pending : 0)) & ((1u << (total & 7)) - 1);
  o->accBits = total & 7;
  o->out = out + whole;
  if constexpr (Keyed) o->key = (o->key + whole) % keys->period;  // the stores above may run past whole
}

// Each stored code has HUFF_CODE_LEAD zero bytes before it (Huff_AppendCode reads them as the
// code's byte -1 and the lane before its first) and room behind it for the coder's 8-byte stores and
// the 16 bytes Huff_AppendCode reads past it, of which the first is 0.
constexpr int HUFF_CODE_LEAD = 8;
constexpr int HUFF_CODE_TRAIL = 16;
constexpr int HUFF_CODE_STORE_BYTES = 1 << 20;  // a frame's codes of shared stretches, many times over

// Codes of stretches, filled from the start; when one does not fit, the store starts over under a
// new generation, which leaves every record made before it to be coded again.
struct huffCodeStore_t {
  uint32_t generation = 1;  // 0 marks a record never coded
  int used = 0;
  byte bytes[HUFF_CODE_STORE_BYTES];
};
huffCodeStore_t huffCodeStore;
int64_t huffSplicedBytes;

// The stored code of length bytes at src: the record's own, or made now. Null when the stretch is
// too long for the store.
const byte *Huff_StoredCode(huffCode_t *record, const byte *src, int length) {
  huffCodeStore_t &store = huffCodeStore;
  if (record->generation == store.generation && record->length == length) return store.bytes + record->at;
  const int room = HUFF_CODE_LEAD + (HUFF_MAX_CODE_BITS * length + 7) / 8 + HUFF_CODE_TRAIL;
  if (room > HUFF_CODE_STORE_BYTES) return nullptr;
  if (store.used + room > HUFF_CODE_STORE_BYTES) {
    store.generation = store.generation + 1 == 0 ? 1 : store.generation + 1;
    store.used = 0;
  }
  std::memset(store.bytes + store.used, 0, HUFF_CODE_LEAD);
  byte *const code = store.bytes + store.used + HUFF_CODE_LEAD;
  huffOutput_t o = {0, 0, code, 0};
  // The trailing room lets the four-byte steps run to the end of the stretch.
  static_assert(HUFF_CODE_TRAIL >= 16, "room for the 8-byte stores and the 16-byte reads past the code's end");
  if (length >= HUFF_PAIR_TABLE_MIN_BYTES) {
    Huff_CodeBytes<false, true>(&o, src, length, HUFF_TAIL_BYTES, nullptr);
  } else {
    Huff_CodeBytes<false, false>(&o, src, length, HUFF_TAIL_BYTES, nullptr);
  }
  record->generation = store.generation;
  record->at = static_cast<int>(code - store.bytes);
  record->bits = static_cast<int>(o.out - code) * 8 + o.accBits;
  record->length = length;
  if (o.accBits > 0) *o.out++ = static_cast<byte>(o.acc);
  *o.out = 0;  // the byte Huff_AppendCode reads past the code
  store.used = static_cast<int>(o.out - store.bytes);
  return code;
}

// Keys of a period shorter than this are stretched before a spliced message is coded with them.
constexpr int HUFF_KEY_RUN_BYTES = 256;

template <bool Keyed, bool PairTable>
int Huff_WriteSplicedWith(const byte *src, byte *dst, int length, const huffSplice_t *splices, int count,
                          const huffKeys_t *keys) {
  if (length <= 0) {
    bloc = 0;
    return 0;
  }
  // The keys' pointer and period are held in a copy of their own: the output's byte stores could
  // alias the caller's record, and every step would read both again.
  huffKeys_t keysHeld{};
  // A short period is stretched to a multiple of itself (the same key for every byte), so that the
  // keys of a long spliced copy wrap seldom.
  alignas(16) byte keysLonger[2 * HUFF_KEY_RUN_BYTES + HUFF_KEY_STEP];
  if constexpr (Keyed) {
    keysHeld = *keys;
    keys = &keysHeld;
    if (keysHeld.period < HUFF_KEY_RUN_BYTES && count > 0 && length >= 2 * HUFF_KEY_RUN_BYTES) {
      const int period = keysHeld.period;
      const int longer = (HUFF_KEY_RUN_BYTES + period - 1) / period * period;
      std::memcpy(keysLonger, keysHeld.bytes, static_cast<size_t>(period));
      for (int filled = period; filled < longer + HUFF_KEY_STEP;) {
        const int more = std::min(filled, longer + HUFF_KEY_STEP - filled);
        std::memcpy(keysLonger + filled, keysLonger, static_cast<size_t>(more));
        filled += more;
      }
      keysHeld = {keysLonger, longer};
    }
  }
  huffOutput_t o = {0, 0, dst, 0};
  int at = 0;
  for (int i = 0; i < count; ++i) {
    const huffSplice_t &splice = splices[i];
    if (splice.start < at || splice.length <= 0 || splice.start > length - splice.length) continue;
    const int end = splice.start + splice.length;
    Huff_CodeBytes<Keyed, PairTable>(&o, src + at, splice.start - at, length - splice.start, keys);
    const byte *code = splice.code ? Huff_StoredCode(splice.code, src + splice.start, splice.length) : nullptr;
    if (code) {
      huffSplicedBytes += splice.length;
      Huff_AppendCode<Keyed>(&o, code, splice.code->bits, length - end >= HUFF_SPARE_INPUT_BYTES, keys);
    } else {
      Huff_CodeBytes<Keyed, PairTable>(&o, src + splice.start, splice.length, length - end, keys);
    }
    at = end;
  }
  Huff_CodeBytes<Keyed, PairTable>(&o, src + at, length - at, 0, keys);
  const int64_t bits = static_cast<int64_t>(o.out - dst) * 8 + o.accBits;
  if (o.accBits > 0) *o.out = static_cast<byte>(o.acc ^ Huff_KeyByte<Keyed>(keys, o.key));
  bloc = static_cast<int>(bits);
  return static_cast<int>((bits + 7) / 8);
}

// A long message is coded from the pair table, a short one from the byte codes; its spliced
// stretches count in its length.
template <bool Keyed>
int Huff_WriteSpliced(const byte *src, byte *dst, int length, const huffSplice_t *splices, int count,
                      const huffKeys_t *keys) {
  const bool pairTable = length >= HUFF_PAIR_TABLE_MIN_BYTES;
  return pairTable ? Huff_WriteSplicedWith<Keyed, true>(src, dst, length, splices, count, keys)
                   : Huff_WriteSplicedWith<Keyed, false>(src, dst, length, splices, count, keys);
}

}  // namespace

int MSG_WriteBitsCompress(const byte *src, byte *dst, int length) {
  return MSG_WriteBitsCompressSpliced(src, dst, length, nullptr, 0);
}

int MSG_WriteBitsCompressSpliced(const byte *src, byte *dst, int length, const huffSplice_t *splices, int count) {
  return Huff_WriteSpliced<false>(src, dst, length, splices, count, nullptr);
}

int MSG_WriteBitsCompressSplicedKeyed(const byte *src, byte *dst, int length, const huffSplice_t *splices, int count,
                                      const huffKeys_t &keys) {
  return Huff_WriteSpliced<true>(src, dst, length, splices, count, &keys);
}

int64_t Huff_SplicedBytes() { return huffSplicedBytes; }

int MSG_ReadBitsCompress(const byte *src, int srcLength, byte *dst, int dstMax) {
  bloc = 0;
  if (srcLength <= 0 || dstMax <= 0) {
    return 0;
  }
  // The bulk, one lookup a step while the step's 4-byte load stays inside the input and the output
  // has room for the 4 bytes a lookup stores. Bits wait in a register word, the next stream bit in
  // bit 0; `held` of them are known (at least 12 at each step, what one lookup takes), and the
  // bits above them are 0 or the stream's own. Each step tops the word up from the input while
  // its lookup runs on the bits already held: the load's address was fixed a step earlier, so the
  // only chain from one lookup to the next is the table entry and a shift. One lookup decodes
  // every whole code among its 12 bits.
  constexpr int kRefillBytes = 4;
  uint32_t bitPos = 0;
  int count = 0;
  const int bulkCount = dstMax - HUFF_MULTI_MAX_SYMBOLS;
  if (srcLength >= kRefillBytes && bulkCount >= 0) {
    byte *out = dst;
    byte *const outEnd = dst + bulkCount;
    const byte *in = src;
    const byte *const inEnd = src + (srcLength - kRefillBytes);
    // The empty asm hides where the table is, so its address is held in a register: the
    // position-independent code would otherwise form it from the GOT's at every lookup.
    const huffMultiLookup_t *table = huffMultiLookup.data();
    asm("" : "+r"(table));
    uint32_t bits;
    std::memcpy(&bits, in, sizeof(bits));  // little-endian host
    in += 3;
    uint32_t held = 24;
    static_assert(24 - HUFF_MULTI_BITS >= 0 && 24 >= 2 * HUFF_MULTI_BITS, "a top-up leaves a lookup's bits and more");
    while (in <= inEnd && out <= outEnd) {
      const huffMultiLookup_t &e = table[bits & (HUFF_MULTI_SIZE - 1)];
      // Whole bytes that fit above the held bits; the load's bits above those are the stream's
      // own and are stored again by the next top-up.
      uint32_t word;
      std::memcpy(&word, in, sizeof(word));
      const uint32_t topped = bits | word << held;
      in += (31 - held) >> 3;
      held |= 24;
      std::memcpy(out, e.out, HUFF_MULTI_MAX_SYMBOLS);
      out += e.count;
      bits = topped >> e.bits;
      held -= e.bits;
    }
    count = static_cast<int>(out - dst);
    bitPos = static_cast<uint32_t>(in - src) * 8 - held;
  }
  // The rest one code at a time, so nothing past srcLength is touched; the bits above the last
  // one read are 0. Bits wait in a word, first stream bit in bit 0.
  int next = static_cast<int>(bitPos >> 3);
  uint64_t acc = 0;
  int accBits = 0;
  if ((bitPos & 7) != 0) {
    acc = src[next++] >> (bitPos & 7);
    accBits = 8 - static_cast<int>(bitPos & 7);
  }
  while (count < dstMax) {
    while (accBits <= 56 && next < srcLength) {
      acc |= static_cast<uint64_t>(src[next++]) << accBits;
      accBits += 8;
    }
    if (accBits == 0) {
      break;
    }
    const huffLookup_t e = huffLookup[static_cast<uint32_t>(acc) & (HUFF_LOOKUP_SIZE - 1)];
    if (e.length > accBits) {
      // Only possible once the input is exhausted: the code is cut off, decoding ends here.
      accBits = 0;
      break;
    }
    dst[count++] = e.symbol == HUFF_ESCAPE ? 0 : static_cast<byte>(e.symbol);
    acc >>= e.length;
    accBits -= e.length;
  }
  bloc = static_cast<int>(static_cast<int64_t>(next) * 8 - accBits);
  return count;
}

int MSG_WriteBitsNoCompress(int /*ignored*/, const byte *src, byte *dst, int length) {
  if (length > 0) {
    std::memcpy(dst, src, length);
  }
  return length;
}
