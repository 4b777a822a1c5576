// One field of a delta: compared with its base, written and read back according to its kind.
// Every form is bit-exact wire format. The structure-level rules (which rows, counts, markers) are
// in msg_delta_struct.cpp and msg_delta_playerstate.cpp.
#include <cmath>
#include <cstring>

#include "core/common.h"
#include "net/msg_delta.h"
#include "net/msg_delta_write.h"

namespace {

using namespace msg_delta_detail;

// wordOffset counts 4-byte words, so row 3 lands at byte 12. The copy goes through memcpy because
// a record is only a byte pointer here.
void SetWord(byte *record, const deltaField_t *field, int w) {
  std::memcpy(record + field->wordOffset * 4, &w, sizeof(w));
}

// The bits left over from whole bytes come first and are the lowest; the bytes follow in rising
// order. For 12 bits, 4 bits fill positions 0 to 3 and one byte fills 4 to 11; for 32 bits there
// is no lead, just four bytes.
uint32_t ReadWideBits(msg_t *msg, int bits) {
  const int lead = bits & 7;
  uint32_t x = 0;
  int shift = 0;
  if (lead) {
    x = static_cast<uint32_t>(MSG_ReadBits(msg, lead)) & WidthMask(lead);
    shift = lead;
  }
  for (int i = lead; i < bits; i += 8) {
    x |= (static_cast<uint32_t>(MSG_ReadByte(msg)) & 0xFF) << shift;
    shift += 8;
  }
  return x;
}

// A first bit of 0 means the value is zero, whatever the base held. Otherwise the stream carries
// the XOR with the base's low bits, so the base must be the one the writer used.
int ReadInteger(msg_t *msg, int fromW, int bits, bool isSigned) {
  if (MSG_ReadBit(msg) == 0) return 0;
  const uint32_t mask = WidthMask(bits);
  uint32_t value = (static_cast<uint32_t>(fromW) & mask) ^ ReadWideBits(msg, bits);
  // Widens the sign bit: with 8 bits, 0xF0 becomes 0xFFFFFFF0, which is -16. A 32-bit value
  // already fills the word.
  if (isSigned && bits < 32 && (value & (1u << (bits - 1)))) value |= ~mask;
  return static_cast<int>(value);
}

// A 0 bit announces a whole number, sent as the XOR of the two biased integers; a 1 bit announces
// the XOR of the raw float words. With a bias of 16, say, a base of 3.0 gives 19, and a received 1
// turns it into 18, so the result is 2.0.
int ReadBiasedFloat(msg_t *msg, int fromW, int bias, int lowBits) {
  if (MSG_ReadBit(msg) == 0) {
    const int lo = MSG_ReadBits(msg, lowBits) & ((1 << lowBits) - 1);
    const int hi = MSG_ReadByte(msg) & 0xFF;
    // A base outside the range cannot have been written in this form; its truncation is kept in
    // unsigned arithmetic so that a hostile stream only gets a wrong value, never an overflow.
    const uint32_t fromBiased = static_cast<uint32_t>(TruncToInt(AsFloat(fromW))) + static_cast<uint32_t>(bias);
    const int value = static_cast<int>((fromBiased ^ static_cast<uint32_t>(hi * (1 << lowBits) + lo)) -
                                       static_cast<uint32_t>(bias));
    return AsWord(static_cast<float>(value));
  }
  return MSG_ReadLong(msg) ^ fromW;
}

// The short form is a distance back from the time passed in, not from the base: time 1000 and byte
// 50 give 950. It reaches 255 at most.
int ReadTime(msg_t *msg, int time) {
  if (MSG_ReadBit(msg) == 0) {
    return static_cast<int>(static_cast<uint32_t>(time) - static_cast<uint32_t>(MSG_ReadBits(msg, 8) & 0xFF));
  }
  return MSG_ReadLong(msg);
}

// The red, green and blue of a colour whose second bit is 1 stay what the output word holds.
int ReadColor(msg_t *msg, int outW) {
  hudelem_color_t out;
  out.rgba = outW;
  // The first bit has no effect on the result but must be consumed, or every later read would be
  // shifted.
  MSG_ReadBit(msg);
  if (MSG_ReadBit(msg) == 0) {
    out.bytes[0] = static_cast<byte>(MSG_ReadByte(msg));
    out.bytes[1] = static_cast<byte>(MSG_ReadByte(msg));
    out.bytes[2] = static_cast<byte>(MSG_ReadByte(msg));
  }
  // Alpha keeps only its top five bits, so it comes back in steps of 8, from 0 to 248.
  out.bytes[3] = static_cast<byte>((MSG_ReadBits(msg, 5) & 31) << 3);
  return out.rgba;
}

// Returns the field's new word, floats as their bit pattern. The kind itself is the bit width for
// plain integers, negative when signed; other kinds select a form in the switch. Only the colour
// form uses outW.
int ReadKindForm(msg_t *msg, int time, int fromW, int outW, int kind) {
  if (kind >= 1 && kind <= 32) return ReadInteger(msg, fromW, kind, false);
  if (kind <= -1 && kind >= KIND_SIGNED_MIN) return ReadInteger(msg, fromW, -kind, true);
  switch (kind) {
    case KIND_FLOAT:
      // A second bit tells 0.0 from -0.0, which keeps the sign of zero exact.
      if (MSG_ReadBit(msg) == 0) return MSG_ReadBit(msg) == 1 ? static_cast<int>(NEGATIVE_ZERO) : 0;
      return ReadBiasedFloat(msg, fromW, FLOAT_INT_BIAS, FLOAT_INT_LOW_BITS);
    case KIND_SMALL_FLOAT:
      if (MSG_ReadBit(msg) == 0) return 0;
      return ReadBiasedFloat(msg, fromW, SMALL_FLOAT_INT_BIAS, SMALL_FLOAT_INT_LOW_BITS);
    case KIND_ANGLE_OR_ZERO:
      if (MSG_ReadBit(msg) == 0) return 0;
      return AsWord(MSG_ReadAngle16(msg));
    case KIND_ANGLE:
      return AsWord(MSG_ReadAngle16(msg));
    case KIND_EFLAGS:
      return MSG_ReadEFlags(msg, fromW);
    case KIND_TIME:
      return ReadTime(msg, time);
    case KIND_GROUND_ENTITY:
      return MSG_ReadDeltaGroundEntity(msg);
    case KIND_HUNDREDS:
      // Seven bits count hundreds, so 5 reads as 500 and the ceiling is 12700.
      return (MSG_ReadBits(msg, HUNDREDS_BITS) & 127) * 100;
    case KIND_BYTE_A:
    case KIND_BYTE_B:
      return MSG_ReadByte(msg) & 0xFF;
    case KIND_FULL_FLOAT_X:
    case KIND_FULL_FLOAT_Y:
    case KIND_FULL_FLOAT_Z:
      return AsWord(MSG_ReadFloat(msg));
    case KIND_RAW:
      return MSG_ReadLong(msg) ^ fromW;
    case KIND_FONT_SCALE:
      return AsWord(static_cast<float>(MSG_ReadBits(msg, FONT_SCALE_BITS) & 31) / 10.0f + FONT_SCALE_BASE);
    case KIND_COLOR:
      return ReadColor(msg, outW);
    default:
      Com_Error(ERR_FATAL, "MSG_ReadDeltaField: unknown field kind %i", kind);
  }
  return 0;
}

}  // namespace

int MSG_ValuesAreEqual(int kind, int from, int to) { return ValuesAreEqual(kind, from, to) ? 1 : 0; }

void MSG_WriteEFlags(int /*clientNum*/, msg_t *msg, int from, int to) {
  MsgDeltaOut out{msg};
  WriteEFlags(out, from, to);
}

int MSG_ReadEFlags(msg_t *msg, int from) {
  if (MSG_ReadBit(msg) == 0) {
    const int bit = MSG_ReadBits(msg, EFLAG_NUMBER_BITS) & 31;
    // The short form names the single flag that flipped: base 0x10 with bit 1 gives 0x12.
    return static_cast<int>(static_cast<uint32_t>(from) ^ (1u << bit));
  }
  const uint32_t b0 = static_cast<uint32_t>(MSG_ReadByte(msg)) & 0xFF;
  const uint32_t b1 = static_cast<uint32_t>(MSG_ReadByte(msg)) & 0xFF;
  const uint32_t b2 = static_cast<uint32_t>(MSG_ReadByte(msg)) & 0xFF;
  // The long form replaces the flags outright instead of XORing them with the base; bits 24 to 31
  // come back as 0.
  return static_cast<int>(b0 | (b1 << 8) | (b2 << 16));
}

// Two one-bit shortcuts cover the world and entity 0. Any other number takes ten bits, the low two
// first: 77 arrives as 1, then 19, since 1 + 19 * 4 = 77.
int MSG_ReadDeltaGroundEntity(msg_t *msg) {
  if (MSG_ReadBit(msg) == 1) return GROUND_ENTITY_WORLD;
  if (MSG_ReadBit(msg) == 1) return 0;
  const int low = MSG_ReadBits(msg, 2) & 3;
  return low | ((MSG_ReadByte(msg) & 0xFF) << 2);
}

void MSG_WriteDeltaField(deltaInfo_s * /*info*/, msg_t *msg, int time, const byte *from, const byte *to,
                         const deltaField_t *field, int /*fieldIndex*/, arboolean force) {
  MsgDeltaOut out{msg};
  WriteDeltaField(out, time, from, to, field, force);
}

// With zeroBase the field is decoded against 0, matching a writer that forced it; an unchanged
// field then becomes 0 too.
void MSG_ReadDeltaField(msg_t *msg, int time, const byte *from, byte *to, const deltaField_t *field,
                        arboolean /*print*/, arboolean zeroBase) {
  const int fromW = zeroBase ? 0 : Word(from, field);
  // The hint is tested first because a field that is always sent has no changed bit to read.
  if (field->changeHint != DELTA_HINT_ALWAYS && MSG_ReadBit(msg) != 1) {
    SetWord(to, field, fromW);
    return;
  }
  // The old output word is passed in, so a colour's red, green and blue must already be in place
  // before the call.
  SetWord(to, field, ReadKindForm(msg, time, fromW, Word(to, field), field->kind));
}
