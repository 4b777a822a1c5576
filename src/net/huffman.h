// The fixed Huffman code of game messages: 257 leaves (every byte value plus an escape leaf that is
// never sent), built once at start-up, the same for every client and every message.
// Threads: Huffman_InitMain and the encoders and decoder are main thread only (they share the bit
// position `bloc` and the store of spliced codes); the code tables themselves are constant.
#pragma once

#include <cstdint>

#include "core/q_shared.h"

enum {
  HUFF_BYTE_SYMBOLS = 256,
  HUFF_ESCAPE = 256,              // escape leaf: decodes to the byte 0, never produced by the encoder
  HUFF_SYMBOLS = 257,
  HUFF_INNER_SYMBOL = 257,        // symbol carried by every inner node
  HUFF_NODES = 2 * HUFF_SYMBOLS - 1,  // 257 leaves and 256 inner nodes
  HUFF_MAX_CODE_BITS = 11,        // the escape code and symbol 213
  // Server messages and demo frames keep their first 4 bytes (the client-command sequence,
  // read before any decoding) as they are; only what follows is coded.
  HUFF_UNCODED_PREFIX_BYTES = 4,
};

// One node of the code tree. A 0 bit steps to `left`, a 1 bit to `right`.
struct huffNode_t {
  huffNode_t *left;
  huffNode_t *right;
  huffNode_t *parent;  // null only for the root
  int symbol;          // 0..255 a byte, 256 the escape, 257 an inner node
};

struct huff_t {
  huffNode_t *tree;               // the root
  huffNode_t *loc[HUFF_SYMBOLS];  // leaf of each symbol
  huffNode_t nodeList[HUFF_NODES];
};

// The code tree; complete after Huffman_InitMain.
extern huff_t msgHuff;
// Bit position after the latest encode or decode (bits written or consumed).
extern int bloc;

// Builds msgHuff once; later calls do nothing. The encoder and decoder below do not depend on it:
// their tables are derived from the same code at compile time (the encoder's table of byte pairs
// at program start).
void Huffman_InitMain();

// Encodes length bytes of src into dst and returns the bytes written, (bits + 7) / 8; the spare
// bits of the last byte are 0. dst must hold (11 * length + 7) / 8 bytes and not overlap src.
int MSG_WriteBitsCompress(const byte *src, byte *dst, int length);

// The code of a stretch of bytes that many messages hold alike, kept between the messages: made
// when a message holding the stretch is first coded and copied, shifted to its bit position, into
// the codes of the later ones. Zero-initialised, a record holds no code. A record stands for one
// stretch's bytes: other bytes take another record (or this one zeroed, once no input still to be
// coded holds the old bytes). The codes themselves live in a store of the encoder's that starts
// over when it is full (every record then codes its stretch again on its next use).
struct huffCode_t {
  uint32_t generation;  // of the store when coded; 0: no code
  int at;               // in the store
  int bits;
  int length;           // bytes coded
};

// A stretch of an encoder's input whose code is spliced in from a record.
struct huffSplice_t {
  int start;  // bytes into the input
  int length;
  huffCode_t *code;
};

// As MSG_WriteBitsCompress, with the same output and `bloc`, but each stretch's code copied from
// its record (made from the input's bytes where the record holds none). Stretches must come in
// order; one that overlaps the previous or leaves the input is coded as plain bytes. Only the
// record vouches for a stretch's bytes: a stretch whose bytes differ from its record's gets the
// record's code.
int MSG_WriteBitsCompressSpliced(const byte *src, byte *dst, int length, const huffSplice_t *splices, int count);

// A key stream that the encoder XORs into its output as it writes it, so that a message leaves the
// coder scrambled without a pass of its own: output byte i gets bytes[i % period]. period is at
// least HUFF_KEY_STEP, and bytes holds period + HUFF_KEY_STEP keys (the first ones repeated), so
// that the keys of any 16 bytes in a row lie side by side.
enum { HUFF_KEY_STEP = 16 };
struct huffKeys_t {
  const byte *bytes;
  int period;
};

// As MSG_WriteBitsCompressSpliced, each output byte XORed with its key (the same bytes as coding and
// then XORing the keys over the result; `bloc` as unkeyed).
int MSG_WriteBitsCompressSplicedKeyed(const byte *src, byte *dst, int length, const huffSplice_t *splices, int count,
                                      const huffKeys_t &keys);

// Input bytes whose code the spliced encoder has copied from a record, since start (statistics).
int64_t Huff_SplicedBytes();

// Decodes srcLength bytes of src into at most dstMax bytes of dst and returns the bytes decoded
// (0 when either length is not positive). A count equal to dstMax means the output was cut short.
// Never reads past srcLength nor writes past dstMax; a code cut off by the end of src ends
// decoding. The zero fill bits of the last byte may decode into one extra symbol: message readers
// stop at their own end operation.
int MSG_ReadBitsCompress(const byte *src, int srcLength, byte *dst, int dstMax);

// Plain copy of length bytes; returns length.
int MSG_WriteBitsNoCompress(int ignored, const byte *src, byte *dst, int length);
