// Scrambling of game messages between the server and a connected client: a rolling XOR key built
// from values both sides hold (the challenge, a sequence or acknowledge number, the text of a
// command the other side already received). Also the sending of server messages on the client's
// net channel, keeping the client's snapshot frame slots in step with the packets sent.
#include <bit>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "net/huffman.h"
#include "net/netchan.h"
#include "server/server_local.h"
#include "server/sv_netchan.h"
#include "server/sv_snapshot.h"
#include "server/sv_packet.h"

namespace {

constexpr int SERVER_MESSAGE_CLEAR_BYTES = 4;  // the client-command sequence stays readable

// The frame of the next packet's sequence starts empty, at the current positions of the rings.
void SV_ResetNextFrame(client_s *cl) {
  clientSnapshot_t *frame = &cl->frames[cl->netchan.outgoingSequence & PACKET_MASK];
  SV_ClearSnapshotFrame(cl, frame);
  frame->first_entity = svs.nextSnapshotEntities;
  frame->first_client = svs.nextSnapshotClients;
}

// The key of byte i is the key before it XOR the text byte i mod the text's length, shifted left
// by one on odd i. Four bytes at a time: the text's four bytes are shifted as one word, a prefix
// XOR across the word's bytes gives each byte's key, and the last byte's key carries to the next
// word. The bytes are the same as one byte at a time. The carried key is kept in all four bytes
// of a word, so that carrying it is one XOR and not a multiply on every word. `out` may be `in`.
void SV_NetchanXorBytesByWords(byte *out, const byte *in, int length, int key, const byte *t, int textLength) {
  uint32_t k = static_cast<uint32_t>(key) & 0xFF;
  int i = 0;
  if (textLength == 0) {
    const uint32_t keys = k * 0x01010101u;
    for (; i + 4 <= length; i += 4) {
      uint32_t word;
      std::memcpy(&word, in + i, 4);
      word ^= keys;
      std::memcpy(out + i, &word, 4);
    }
    for (; i < length; ++i) out[i] = static_cast<byte>(in[i] ^ k);
    return;
  }
  // The text is repeated into a buffer long enough that every word's four text bytes lie side by
  // side (a text shorter than a word first to one that is not: byte i mod the repeated length is
  // byte i mod the text's length). A text longer than the buffer is left to the bytewise loop.
  constexpr int MAX_WORD_TEXT = 2048;
  byte repeated[MAX_WORD_TEXT + 3];
  const int period = textLength < 4 ? textLength * 4 : textLength;
  const byte *cycle = t;
  int j = 0;
  uint32_t carried = k * 0x01010101u;
  if (period <= MAX_WORD_TEXT) {
    for (int n = 0; n < period + 3; ++n) repeated[n] = t[n % textLength];
    cycle = repeated;
    for (; i + 4 <= length; i += 4) {
      uint32_t window;
      std::memcpy(&window, repeated + j, 4);
      j += 4;
      if (j >= period) j -= period;
      // i is a multiple of four: bytes 1 and 3 of the word sit at odd i.
      uint32_t keys = (window & 0x00FF00FFu) | ((window << 1) & 0xFE00FE00u);
      keys ^= keys << 8;
      keys ^= keys << 16;
      uint32_t word;
      std::memcpy(&word, in + i, 4);
      word ^= keys ^ carried;
      std::memcpy(out + i, &word, 4);
      carried ^= (keys >> 24) * 0x01010101u;
    }
  }
  k = carried & 0xFF;
  for (; i < length; ++i) {
    k = (k ^ (static_cast<uint32_t>(cycle[j]) << (i & 1))) & 0xFF;
    out[i] = static_cast<byte>(in[i] ^ k);
    if (++j == period) j = 0;
  }
}

// The keys repeat: what a text byte adds depends on its place in the text and on the parity of i,
// which together repeat every P = lcm(length, 2) bytes, so key i + P is key i XOR the keys that one
// period adds, and key i + 2P is key i again. Longer messages take their keys from 2P of them made
// once, 16 bytes a step; 4,096 for the longest command text.
constexpr int MAX_KEY_PERIOD = 4 * MAX_CLIENT_COMMAND_CHARS;
constexpr int KEY_STEP = 16;
constexpr byte keyZeros[MAX_KEY_PERIOD + KEY_STEP] = {};

// The period of a text's keys. An empty text keeps one key: any period will do.
int KeyPeriod(int textLength) {
  int period = textLength == 0 ? KEY_STEP : 2 * (textLength % 2 ? 2 * textLength : textLength);
  while (period < KEY_STEP) period *= 2;  // a step then never passes more than one period
  return period;
}

// The keys of bytes 0 .. period + KEY_STEP - 1 (a period of them and the first KEY_STEP again).
void MakeKeys(byte *keys, int period, int key, const byte *t, int textLength) {
  SV_NetchanXorBytesByWords(keys, keyZeros, period + KEY_STEP, key, t, textLength);
}

}  // namespace

void SV_NetchanXorBytesTo(byte *out, const byte *in, int length, int key, const char *text) {
  static_assert(std::endian::native == std::endian::little, "the word path reads the text's bytes in order");
  const byte *t = reinterpret_cast<const byte *>(text ? text : "");
  const int textLength = static_cast<int>(std::strlen(reinterpret_cast<const char *>(t)));
  const int period = KeyPeriod(textLength);
  if (period > MAX_KEY_PERIOD || length < 2 * period) {
    SV_NetchanXorBytesByWords(out, in, length, key, t, textLength);
    return;
  }
  // The keys of bytes 0 .. period + 15, so that 16 keys from any place below the period lie side by side.
  byte keys[MAX_KEY_PERIOD + KEY_STEP];
  MakeKeys(keys, period, key, t, textLength);
  int i = 0;
  int j = 0;
  for (; i + KEY_STEP <= length; i += KEY_STEP) {
    const __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
    const __m128i keyed = _mm_xor_si128(data, _mm_loadu_si128(reinterpret_cast<const __m128i *>(keys + j)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), keyed);
    j += KEY_STEP;
    if (j >= period) j -= period;
  }
  for (; i < length; ++i) out[i] = static_cast<byte>(in[i] ^ keys[j++]);
}

void SV_NetchanXorBytes(byte *data, int length, int key, const char *text) {
  SV_NetchanXorBytesTo(data, data, length, key, text);
}

void SV_Netchan_Encode(client_s *cl, byte *data, int length) {
  if (length <= SERVER_MESSAGE_CLEAR_BYTES) return;
  SV_NetchanXorBytes(data + SERVER_MESSAGE_CLEAR_BYTES, length - SERVER_MESSAGE_CLEAR_BYTES,
                     cl->challenge ^ cl->netchan.outgoingSequence, cl->clientCommandText);
}

void SV_Netchan_Decode(client_s *cl, byte *data, int length) {
  if (length <= 0) return;
  const reliableCommand_t &acknowledged = cl->serverCommands[cl->serverCommandAcknowledge & (MAX_RELIABLE_COMMANDS - 1)];
  SV_NetchanXorBytes(data, length, cl->challenge ^ cl->ackedServerId ^ cl->messageAcknowledge, acknowledged.text);
}

int SV_Netchan_Transmit(client_s *cl, byte *data, int length) {
  netChannel_t *chan = &cl->netchan;
  int result;
  if (length >= FRAGMENT_SIZE && length <= chan->unsentBufferSize) {
    // A message sent in fragments is kept in the channel's buffer: it is scrambled on its way
    // there instead of scrambled in place and then copied.
    std::memcpy(chan->unsentBuffer, data, SERVER_MESSAGE_CLEAR_BYTES);
    SV_NetchanXorBytesTo(chan->unsentBuffer + SERVER_MESSAGE_CLEAR_BYTES, data + SERVER_MESSAGE_CLEAR_BYTES,
                         length - SERVER_MESSAGE_CLEAR_BYTES, cl->challenge ^ chan->outgoingSequence,
                         cl->clientCommandText);
    result = Netchan_Transmit(chan, length, chan->unsentBuffer);
  } else {
    if (length != SERVER_MESSAGE_CLEAR_BYTES) SV_Netchan_Encode(cl, data, length);
    result = Netchan_Transmit(chan, length, data);
  }
  if (!cl->netchan.unsentFragments) SV_ResetNextFrame(cl);
  return result;
}

bool SV_Netchan_OutgoingKeys(const client_s *cl, byte *storage, huffKeys_t *keys) {
  static_assert(SV_NETCHAN_KEY_BYTES == MAX_KEY_PERIOD + KEY_STEP && KEY_STEP == HUFF_KEY_STEP, "one key layout");
  const byte *t = reinterpret_cast<const byte *>(cl->clientCommandText);
  const int textLength = static_cast<int>(strnlen(cl->clientCommandText, sizeof(cl->clientCommandText)));
  if (textLength == static_cast<int>(sizeof(cl->clientCommandText))) return false;  // not a text: as before
  const int period = KeyPeriod(textLength);
  if (period > MAX_KEY_PERIOD) return false;
  MakeKeys(storage, period, cl->challenge ^ cl->netchan.outgoingSequence, t, textLength);
  keys->bytes = storage;
  keys->period = period;
  return true;
}

int SV_Netchan_TransmitScrambled(client_s *cl, byte *data, int length) {
  const int result = Netchan_Transmit(&cl->netchan, length, data);
  if (!cl->netchan.unsentFragments) SV_ResetNextFrame(cl);
  return result;
}

int SV_Netchan_TransmitNextFragment(client_s *cl) {
  Netchan_TransmitNextFragment(&cl->netchan);
  if (cl->netchan.unsentFragments) return 1;
  SV_ResetNextFrame(cl);
  return 0;
}
