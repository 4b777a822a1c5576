// One field of a delta: compared with its base, written and read back according to its kind.
// Every form is bit-exact wire format. The structure-level rules (which rows, counts, markers) are
// in msg_delta_struct.cpp and msg_delta_playerstate.cpp.
#include <cmath>
#include <cstring>

#include "core/common.h"
#include "net/msg_delta.h"

namespace {

// Field kinds, as the tables give them; positive kinds 1..32 are unsigned integers of that width,
// negative kinds down to -84 signed ones.
enum {
  KIND_FLOAT = 0,
  KIND_SIGNED_MIN = -84,
  KIND_FONT_SCALE = -86,
  KIND_COLOR = -85,
  KIND_ANGLE = -87,
  KIND_RAW = -88,
  KIND_FULL_FLOAT_Z = -90,
  KIND_FULL_FLOAT_Y = -91,
  KIND_FULL_FLOAT_X = -92,
  KIND_BYTE_B = -93,
  KIND_BYTE_A = -94,
  KIND_HUNDREDS = -95,
  KIND_GROUND_ENTITY = -96,
  KIND_TIME = -97,
  KIND_EFLAGS = -98,
  KIND_SMALL_FLOAT = -99,
  KIND_ANGLE_OR_ZERO = -100,
};

constexpr int FLOAT_INT_BIAS = 4096;         // whole floats of -4096..4095 take 13 bits
constexpr int FLOAT_INT_LOW_BITS = 5;
constexpr int SMALL_FLOAT_INT_BIAS = 2048;   // small floats: -2048..2047 in 12 bits
constexpr int SMALL_FLOAT_INT_LOW_BITS = 4;
constexpr int TIME_BACK_WINDOW = 255;        // times up to 255 ms before the reference take a byte
constexpr int GROUND_ENTITY_WORLD = 1022;
constexpr int EFLAGS_BITS = 24;              // bits 24..31 of the entity flags never travel
constexpr int EFLAG_NUMBER_BITS = 5;
constexpr int HUNDREDS_BITS = 7;
constexpr int FONT_SCALE_BITS = 5;
constexpr float FONT_SCALE_BASE = 1.4f;
constexpr uint32_t NEGATIVE_ZERO = 0x80000000u;

float AsFloat(int word) {
  float f;
  std::memcpy(&f, &word, sizeof(f));
  return f;
}

int AsWord(float f) {
  int w;
  std::memcpy(&w, &f, sizeof(w));
  return w;
}

int Word(const byte *record, const deltaField_t *field) {
  int w;
  std::memcpy(&w, record + field->wordOffset * 4, sizeof(w));
  return w;
}

void SetWord(byte *record, const deltaField_t *field, int w) {
  std::memcpy(record + field->wordOffset * 4, &w, sizeof(w));
}

// The float truncated toward zero; values outside the int range (and NaN) give INT_MIN, which no
// biased range test accepts.
int TruncToInt(float f) {
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
  return static_cast<int>(f);
}

bool InBiasedRange(int value, int bias) {
  return value != INT32_MIN && value >= -bias && value < bias;
}

int AngleUnits(int word) { return TruncToInt(AsFloat(word) * 65536.0f / 360.0f) & 0xFFFF; }

// Both floats round to the same nearest integer; a value that is not finite never equals another.
bool SameRounded(int fromW, int toW) {
  const float a = AsFloat(fromW);
  const float b = AsFloat(toW);
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  return std::nearbyint(static_cast<double>(a)) == std::nearbyint(static_cast<double>(b));
}

uint32_t WidthMask(int bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u; }

// An XOR pattern of bits width: the odd bits first, then whole bytes lowest first.
void WriteWideBits(msg_t *msg, uint32_t x, int bits) {
  const int lead = bits & 7;
  if (lead) {
    MSG_WriteBits(msg, static_cast<int>(x & WidthMask(lead)), lead);
    x >>= lead;
  }
  for (int i = lead; i < bits; i += 8) {
    MSG_WriteByte(msg, static_cast<int>(x & 0xFF));
    x >>= 8;
  }
}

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

void WriteInteger(msg_t *msg, int fromW, int toW, int bits) {
  if (toW == 0) {
    MSG_WriteBit0(msg);
    return;
  }
  MSG_WriteBit1(msg);
  WriteWideBits(msg, (static_cast<uint32_t>(toW) ^ static_cast<uint32_t>(fromW)) & WidthMask(bits), bits);
}

int ReadInteger(msg_t *msg, int fromW, int bits, bool isSigned) {
  if (MSG_ReadBit(msg) == 0) return 0;
  const uint32_t mask = WidthMask(bits);
  uint32_t value = (static_cast<uint32_t>(fromW) & mask) ^ ReadWideBits(msg, bits);
  if (isSigned && bits < 32 && (value & (1u << (bits - 1)))) value |= ~mask;
  return static_cast<int>(value);
}

// Kind 0 and kind -99 share a form: a whole value within the bias goes as its biased XOR in
// lowBits bits and a byte, anything else as the raw XOR of the words.
void WriteBiasedFloat(msg_t *msg, int fromW, int toW, int bias, int lowBits) {
  const float to = AsFloat(toW);
  const int toI = TruncToInt(to);
  const int fromI = TruncToInt(AsFloat(fromW));
  const bool whole = toI != INT32_MIN && static_cast<float>(toI) == to;
  const bool smallForm = whole && InBiasedRange(toI, bias) && InBiasedRange(fromI, bias) &&
                         !(bias == SMALL_FLOAT_INT_BIAS && static_cast<uint32_t>(toW) == NEGATIVE_ZERO);
  if (smallForm) {
    MSG_WriteBit0(msg);
    const int x = (toI + bias) ^ (fromI + bias);
    MSG_WriteBits(msg, x & ((1 << lowBits) - 1), lowBits);
    MSG_WriteByte(msg, x >> lowBits);
  } else {
    MSG_WriteBit1(msg);
    MSG_WriteLong(msg, toW ^ fromW);
  }
}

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

void WriteTime(msg_t *msg, int time, int toW) {
  const int64_t back = static_cast<int64_t>(time) - toW;
  if (back >= 0 && back <= TIME_BACK_WINDOW) {
    MSG_WriteBit0(msg);
    MSG_WriteBits(msg, static_cast<int>(back), 8);
  } else {
    MSG_WriteBit1(msg);
    MSG_WriteLong(msg, toW);
  }
}

int ReadTime(msg_t *msg, int time) {
  if (MSG_ReadBit(msg) == 0) {
    return static_cast<int>(static_cast<uint32_t>(time) - static_cast<uint32_t>(MSG_ReadBits(msg, 8) & 0xFF));
  }
  return MSG_ReadLong(msg);
}

void WriteGroundEntity(msg_t *msg, int toW) {
  if (toW == GROUND_ENTITY_WORLD) {
    MSG_WriteBit1(msg);
    return;
  }
  MSG_WriteBit0(msg);
  if (toW == 0) {
    MSG_WriteBit1(msg);
    return;
  }
  MSG_WriteBit0(msg);
  MSG_WriteBits(msg, toW & 3, 2);
  MSG_WriteByte(msg, (toW >> 2) & 0xFF);
}

void WriteFontScale(msg_t *msg, int toW) {
  const float scaled = static_cast<float>((static_cast<double>(AsFloat(toW)) - FONT_SCALE_BASE) * 10.0);
  const long steps = std::isfinite(scaled) && std::fabs(scaled) < 1.0e9f ? std::lround(scaled) : 0;
  MSG_WriteBits(msg, static_cast<int>(steps & ((1 << FONT_SCALE_BITS) - 1)), FONT_SCALE_BITS);
}

void WriteColor(msg_t *msg, int fromW, int toW) {
  hudelem_color_t from, to;
  from.rgba = fromW;
  to.rgba = toW;
  MSG_WriteBit0(msg);
  if (from.bytes[0] == to.bytes[0] && from.bytes[1] == to.bytes[1] && from.bytes[2] == to.bytes[2]) {
    MSG_WriteBit1(msg);
  } else {
    MSG_WriteBit0(msg);
    MSG_WriteByte(msg, to.bytes[0]);
    MSG_WriteByte(msg, to.bytes[1]);
    MSG_WriteByte(msg, to.bytes[2]);
  }
  MSG_WriteBits(msg, to.bytes[3] >> 3, 5);
}

// The red, green and blue of a colour whose second bit is 1 stay what the output word holds.
int ReadColor(msg_t *msg, int outW) {
  hudelem_color_t out;
  out.rgba = outW;
  MSG_ReadBit(msg);
  if (MSG_ReadBit(msg) == 0) {
    out.bytes[0] = static_cast<byte>(MSG_ReadByte(msg));
    out.bytes[1] = static_cast<byte>(MSG_ReadByte(msg));
    out.bytes[2] = static_cast<byte>(MSG_ReadByte(msg));
  }
  out.bytes[3] = static_cast<byte>((MSG_ReadBits(msg, 5) & 31) << 3);
  return out.rgba;
}

void WriteKindForm(msg_t *msg, int time, int fromW, int toW, int kind) {
  if (kind >= 1 && kind <= 32) {
    WriteInteger(msg, fromW, toW, kind);
    return;
  }
  if (kind <= -1 && kind >= KIND_SIGNED_MIN) {
    WriteInteger(msg, fromW, toW, -kind);
    return;
  }
  switch (kind) {
    case KIND_FLOAT:
      if ((static_cast<uint32_t>(toW) & ~NEGATIVE_ZERO) == 0) {
        MSG_WriteBit0(msg);
        if (toW) {
          MSG_WriteBit1(msg);
        } else {
          MSG_WriteBit0(msg);
        }
        return;
      }
      MSG_WriteBit1(msg);
      WriteBiasedFloat(msg, fromW, toW, FLOAT_INT_BIAS, FLOAT_INT_LOW_BITS);
      return;
    case KIND_SMALL_FLOAT:
      if (toW == 0) {
        MSG_WriteBit0(msg);
        return;
      }
      MSG_WriteBit1(msg);
      WriteBiasedFloat(msg, fromW, toW, SMALL_FLOAT_INT_BIAS, SMALL_FLOAT_INT_LOW_BITS);
      return;
    case KIND_ANGLE_OR_ZERO:
      if (toW == 0) {
        MSG_WriteBit0(msg);
        return;
      }
      MSG_WriteBit1(msg);
      MSG_WriteAngle16(msg, AsFloat(toW));
      return;
    case KIND_ANGLE:
      MSG_WriteAngle16(msg, AsFloat(toW));
      return;
    case KIND_EFLAGS:
      MSG_WriteEFlags(0, msg, fromW, toW);
      return;
    case KIND_TIME:
      WriteTime(msg, time, toW);
      return;
    case KIND_GROUND_ENTITY:
      WriteGroundEntity(msg, toW);
      return;
    case KIND_HUNDREDS:
      MSG_WriteBits(msg, static_cast<int>(static_cast<uint32_t>(toW) / 100u), HUNDREDS_BITS);
      return;
    case KIND_BYTE_A:
    case KIND_BYTE_B:
      MSG_WriteByte(msg, toW & 0xFF);
      return;
    case KIND_FULL_FLOAT_X:
    case KIND_FULL_FLOAT_Y:
    case KIND_FULL_FLOAT_Z:
      MSG_WriteFloat(msg, AsFloat(toW));
      return;
    case KIND_RAW:
      MSG_WriteLong(msg, toW ^ fromW);
      return;
    case KIND_FONT_SCALE:
      WriteFontScale(msg, toW);
      return;
    case KIND_COLOR:
      WriteColor(msg, fromW, toW);
      return;
    default:
      Com_Error(ERR_FATAL, "MSG_WriteDeltaField: unknown field kind %i", kind);
  }
}

int ReadKindForm(msg_t *msg, int time, int fromW, int outW, int kind) {
  if (kind >= 1 && kind <= 32) return ReadInteger(msg, fromW, kind, false);
  if (kind <= -1 && kind >= KIND_SIGNED_MIN) return ReadInteger(msg, fromW, -kind, true);
  switch (kind) {
    case KIND_FLOAT:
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

int MSG_ValuesAreEqual(int kind, int from, int to) {
  if (from == to) return 1;
  switch (kind) {
    case KIND_ANGLE_OR_ZERO:
    case KIND_ANGLE:
      return AngleUnits(from) == AngleUnits(to);
    case KIND_HUNDREDS:
      return from / 100 == to / 100;
    case KIND_FULL_FLOAT_X:
    case KIND_FULL_FLOAT_Y:
    case KIND_FULL_FLOAT_Z:
      return SameRounded(from, to) ? 1 : 0;
    default:
      return 0;
  }
}

void MSG_WriteEFlags(int /*clientNum*/, msg_t *msg, int from, int to) {
  const uint32_t d = (static_cast<uint32_t>(to) ^ static_cast<uint32_t>(from)) & WidthMask(EFLAGS_BITS);
  if (d != 0 && (d & (d - 1)) == 0) {
    int bit = 0;
    while (!(d & (1u << bit))) ++bit;
    MSG_WriteBit0(msg);
    MSG_WriteBits(msg, bit, EFLAG_NUMBER_BITS);
    return;
  }
  MSG_WriteBit1(msg);
  MSG_WriteByte(msg, to & 0xFF);
  MSG_WriteByte(msg, (to >> 8) & 0xFF);
  MSG_WriteByte(msg, (to >> 16) & 0xFF);
}

int MSG_ReadEFlags(msg_t *msg, int from) {
  if (MSG_ReadBit(msg) == 0) {
    const int bit = MSG_ReadBits(msg, EFLAG_NUMBER_BITS) & 31;
    return static_cast<int>(static_cast<uint32_t>(from) ^ (1u << bit));
  }
  const uint32_t b0 = static_cast<uint32_t>(MSG_ReadByte(msg)) & 0xFF;
  const uint32_t b1 = static_cast<uint32_t>(MSG_ReadByte(msg)) & 0xFF;
  const uint32_t b2 = static_cast<uint32_t>(MSG_ReadByte(msg)) & 0xFF;
  return static_cast<int>(b0 | (b1 << 8) | (b2 << 16));
}

int MSG_ReadDeltaGroundEntity(msg_t *msg) {
  if (MSG_ReadBit(msg) == 1) return GROUND_ENTITY_WORLD;
  if (MSG_ReadBit(msg) == 1) return 0;
  const int low = MSG_ReadBits(msg, 2) & 3;
  return low | ((MSG_ReadByte(msg) & 0xFF) << 2);
}

void MSG_WriteDeltaField(deltaInfo_s * /*info*/, msg_t *msg, int time, const byte *from, const byte *to,
                         const deltaField_t *field, int /*fieldIndex*/, arboolean force) {
  const int fromW = force ? 0 : Word(from, field);
  const int toW = Word(to, field);
  if (field->changeHint != DELTA_HINT_ALWAYS) {
    if (!force && MSG_ValuesAreEqual(field->kind, fromW, toW)) {
      MSG_WriteBit0(msg);
      return;
    }
    MSG_WriteBit1(msg);
  }
  WriteKindForm(msg, time, fromW, toW, field->kind);
}

void MSG_ReadDeltaField(msg_t *msg, int time, const byte *from, byte *to, const deltaField_t *field,
                        arboolean /*print*/, arboolean zeroBase) {
  const int fromW = zeroBase ? 0 : Word(from, field);
  if (field->changeHint != DELTA_HINT_ALWAYS && MSG_ReadBit(msg) != 1) {
    SetWord(to, field, fromW);
    return;
  }
  SetWord(to, field, ReadKindForm(msg, time, fromW, Word(to, field), field->kind));
}
