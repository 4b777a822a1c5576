// The write side of the delta codec, private to the message layer: every field form and the body of
// a record delta, written through an output type so that one writer serves both a message
// (MsgDeltaOut) and a recording that is later copied into many messages (MsgDeltaRecordOut).
// Both outputs see the same sequence of bit and byte writes, so a replayed recording puts the same
// bytes into a message as the writer itself would.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/common.h"
#include "net/msg.h"
#include "net/msg_delta.h"

namespace msg_delta_detail {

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

inline float AsFloat(int word) {
  float f;
  std::memcpy(&f, &word, sizeof(f));
  return f;
}

inline int AsWord(float f) {
  int w;
  std::memcpy(&w, &f, sizeof(w));
  return w;
}

inline int Word(const byte *record, const deltaField_t *field) {
  int w;
  std::memcpy(&w, record + field->wordOffset * 4, sizeof(w));
  return w;
}

// The float truncated toward zero; values outside the int range (and NaN) give INT_MIN, which no
// biased range test accepts.
inline int TruncToInt(float f) {
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
  return static_cast<int>(f);
}

inline bool InBiasedRange(int value, int bias) { return value != INT32_MIN && value >= -bias && value < bias; }

inline uint32_t WidthMask(int bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u; }

// Whether two different words of a kind can still hold the same value (MSG_ValuesAreEqual is then
// asked): angles in the units they travel in, hundreds, and whole floats rounded.
inline bool KindComparesValues(int kind) {
  return kind == KIND_ANGLE_OR_ZERO || kind == KIND_ANGLE || kind == KIND_HUNDREDS || kind == KIND_FULL_FLOAT_X ||
         kind == KIND_FULL_FLOAT_Y || kind == KIND_FULL_FLOAT_Z;
}
// The width of a last-changed count for a table of numFields rows: enough bits for numFields.
inline int LastChangedBits(int numFields) {
  return numFields > 0 ? 32 - __builtin_clz(static_cast<unsigned>(numFields)) : 1;
}

inline int AngleUnits(int word) { return TruncToInt(AsFloat(word) * 65536.0f / 360.0f) & 0xFFFF; }

// The nearest integer of a float in the current rounding mode, as nearbyint gives it, without the
// library call (32-bit x86 libraries save and restore the whole floating-point environment in it):
// adding and taking away 2^52 leaves a double below it rounded to an integer by the addition. A
// float of 2^23 or more is an integer already. The sign of a zero may differ; only equality is used.
inline double RoundedToInteger(float f) {
  constexpr double TWO_POW_52 = 4503599627370496.0;
  constexpr float TWO_POW_23 = 8388608.0f;
  const double d = f;
  if (!(std::fabs(f) < TWO_POW_23)) return d;
  return d >= 0.0 ? (d + TWO_POW_52) - TWO_POW_52 : (d - TWO_POW_52) + TWO_POW_52;
}

// Both floats round to the same nearest integer; a value that is not finite never equals another.
inline bool SameRounded(int fromW, int toW) {
  const float a = AsFloat(fromW);
  const float b = AsFloat(toW);
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  return RoundedToInteger(a) == RoundedToInteger(b);
}

// MSG_ValuesAreEqual itself, inline: the delta writers ask it for every changed angle and origin
// word of every entity, where the call costs more than the comparison.
inline bool ValuesAreEqual(int kind, int from, int to) {
  if (from == to) return true;
  switch (kind) {
    case KIND_ANGLE_OR_ZERO:
    case KIND_ANGLE:
      return AngleUnits(from) == AngleUnits(to);
    case KIND_HUNDREDS:
      return from / 100 == to / 100;
    case KIND_FULL_FLOAT_X:
    case KIND_FULL_FLOAT_Y:
    case KIND_FULL_FLOAT_Z:
      return SameRounded(from, to);
    default:
      return false;
  }
}

// MSG_ValuesAreEqual, without the switch for the kinds whose words alone decide.
inline bool SameValue(int kind, int from, int to) {
  return from == to || (KindComparesValues(kind) && ValuesAreEqual(kind, from, to));
}

// Output into a message: the message layer's own writers.
struct MsgDeltaOut {
  msg_t *msg;
  void Bit0() { MSG_WriteBit0(msg); }
  void Bit1() { MSG_WriteBit1(msg); }
  void Bits(int value, int count) { MSG_WriteBits(msg, value, count); }
  void Byte(int c) { MSG_WriteByte(msg, c); }
  void Short(int c) { MSG_WriteShort(msg, c); }
  void Long(int c) { MSG_WriteLong(msg, c); }
  void Float(float f) { MSG_WriteFloat(msg, f); }
  void Angle16(float f) { MSG_WriteAngle16(msg, f); }
  // n 0 bits, the same as n single ones: in runs of up to 32 while the room lets neither overflow
  // (a run needs 4 bytes of room, single bits only the bytes they start).
  void ZeroBits(int n) {
    while (n > 0) {
      const int run = n < 32 ? n : 32;
      if (msg->readOnly || msg->maxSize - msg->curSize < 8) {
        for (int i = 0; i < run; ++i) MSG_WriteBit0(msg);
      } else {
        MSG_WriteBits(msg, 0, run);
      }
      n -= run;
    }
  }
};

// The delta writers' room test for MsgDeltaDirectOut: a row's form takes at most 3 bits and 4
// bytes, and a bit run stores 5 bytes ahead of where it starts.
constexpr int DIRECT_ROW_BYTES = 5;
constexpr int DIRECT_SPARE_BYTES = 16;
inline bool DirectRoomFor(const msg_t *msg, int rows) {
  return !msg->readOnly && msg->maxSize - msg->curSize >= rows * DIRECT_ROW_BYTES + DIRECT_SPARE_BYTES;
}
// Off (for the tests' comparison): every delta goes through the message layer's writers.
extern bool directDeltaWrites;

// Output straight into a message's bytes, the message's position kept in locals until Finish:
// the same bytes and position as MsgDeltaOut's calls into the message layer, for a writer that
// checked with DirectRoomFor that none of them can overflow (each row is a handful of inline
// stores instead of a call per bit). Bits fill the open bit byte, or start a byte at the end;
// bytes go to the end, past an open bit byte that still has free bits.
struct MsgDeltaDirectOut {
  msg_t *msg;
  byte *data;
  int curSize;
  int bitPos;

  explicit MsgDeltaDirectOut(msg_t *m) : msg(m), data(m->data), curSize(m->curSize), bitPos(m->bitPos) {}
  void Finish() {
    msg->curSize = curSize;
    msg->bitPos = bitPos;
  }

  void StartBit() {
    if ((bitPos & 7) == 0) {
      data[curSize] = 0;
      bitPos = curSize * 8;
      ++curSize;
    }
  }
  void Bit0() {
    StartBit();
    ++bitPos;
  }
  void Bit1() {
    StartBit();
    data[bitPos >> 3] |= static_cast<byte>(1u << (bitPos & 7));
    ++bitPos;
  }
  // count is 1..32.
  void Bits(int value, int count) {
    const uint32_t field = static_cast<uint32_t>(value) & WidthMask(count);
    const int shift = bitPos & 7;
    if (shift == 0 || (bitPos >> 3) == curSize - 1) {
      // The run lands at the end: one little-endian store of four bytes, and a fifth byte when
      // the open byte's bits and the run pass 32.
      const int at = shift == 0 ? curSize : curSize - 1;
      const uint32_t low = (shift == 0 ? 0u : data[at]) | field << shift;
      std::memcpy(data + at, &low, sizeof(low));
      const int used = shift + count;
      if (used > 32) data[at + 4] = static_cast<byte>(field >> (32 - shift));
      curSize = at + ((used + 7) >> 3);
      bitPos = at * 8 + used;
      return;
    }
    // Bytes were written since the open byte: its free bits first, the rest from a new byte.
    const int n = count < 8 - shift ? count : 8 - shift;
    data[bitPos >> 3] |= static_cast<byte>((field & ((1u << n) - 1)) << shift);
    bitPos += n;
    if (count > n) Bits(static_cast<int>(field >> n), count - n);
  }
  void ZeroBits(int n) {
    for (; n > 32; n -= 32) Bits(0, 32);
    if (n > 0) Bits(0, n);
  }
  void Byte(int c) { data[curSize++] = static_cast<byte>(c); }
  void Short(int c) {
    const uint16_t v = static_cast<uint16_t>(c);
    std::memcpy(data + curSize, &v, sizeof(v));
    curSize += 2;
  }
  void Long(int c) {
    std::memcpy(data + curSize, &c, sizeof(c));
    curSize += 4;
  }
  void Float(float f) { Long(AsWord(f)); }
  void Angle16(float f) { Short(TruncToInt(f * 65536.0f / 360.0f) & 65535); }
};

// Output into a recording: bits and bytes are kept apart, with the order of the runs, so that a
// replay can give them to any message in the order the writer gave them. Byte forms go through the
// message layer's writers into a byte-only message over the recording's byte store. A recording
// that runs out of room is marked invalid; its user writes the delta itself.
struct MsgDeltaRecordOut {
  deltaRecording_t *rec;
  msg_t bytes;

  explicit MsgDeltaRecordOut(deltaRecording_t *r) : rec(r) {
    rec->numOps = 0;
    rec->numBits = 0;
    rec->numBytes = 0;
    rec->valid = 1;
    rec->written = 1;
    rec->phaseReady = 0;
    MSG_Init(&bytes, rec->bytes, sizeof(rec->bytes));
  }

  void Run(int kind, int count) {
    if (rec->numOps > 0 && (rec->ops[rec->numOps - 1] & DELTA_RECORDING_BYTE_RUN) == kind) {
      rec->ops[rec->numOps - 1] = static_cast<uint16_t>(rec->ops[rec->numOps - 1] + count);
      return;
    }
    if (rec->numOps >= DELTA_RECORDING_MAX_OPS) {
      rec->valid = 0;
      return;
    }
    rec->ops[rec->numOps++] = static_cast<uint16_t>(kind | count);
  }
  void Bits(int value, int count) {
    if (count <= 0 || count > 32 || rec->numBits + count > DELTA_RECORDING_MAX_BITS) {
      rec->valid = 0;
      return;
    }
    const uint64_t field = static_cast<uint32_t>(value) & WidthMask(count);
    const int at = rec->numBits;
    // Words are cleared as the bits reach them: a recording reuses its store.
    if ((at & 31) == 0) rec->bits[at >> 5] = 0;
    if ((at & 31) + count > 32) rec->bits[(at >> 5) + 1] = 0;
    uint64_t run;
    std::memcpy(&run, &rec->bits[at >> 5], sizeof(run));
    run |= field << (at & 31);
    std::memcpy(&rec->bits[at >> 5], &run, sizeof(run));
    rec->numBits += count;
    Run(0, count);
  }
  void Bit0() { Bits(0, 1); }
  void Bit1() { Bits(1, 1); }
  void ZeroBits(int n) {
    for (; n > 32; n -= 32) Bits(0, 32);
    if (n > 0) Bits(0, n);
  }
  template <class Write>
  void ByteForm(Write write) {
    const int before = bytes.curSize;
    write(&bytes);
    if (bytes.overflowed) {
      rec->valid = 0;
      return;
    }
    rec->numBytes = bytes.curSize;
    Run(DELTA_RECORDING_BYTE_RUN, bytes.curSize - before);
  }
  void Byte(int c) { ByteForm([c](msg_t *m) { MSG_WriteByte(m, c); }); }
  void Long(int c) { ByteForm([c](msg_t *m) { MSG_WriteLong(m, c); }); }
  void Float(float f) { ByteForm([f](msg_t *m) { MSG_WriteFloat(m, f); }); }
  void Angle16(float f) { ByteForm([f](msg_t *m) { MSG_WriteAngle16(m, f); }); }
};

// An XOR pattern of bits width: the odd bits first, then whole bytes lowest first.
template <class Out>
void WriteWideBits(Out &out, uint32_t x, int bits) {
  const int lead = bits & 7;
  if (lead) {
    out.Bits(static_cast<int>(x & WidthMask(lead)), lead);
    x >>= lead;
  }
  for (int i = lead; i < bits; i += 8) {
    out.Byte(static_cast<int>(x & 0xFF));
    x >>= 8;
  }
}

template <class Out>
void WriteInteger(Out &out, int fromW, int toW, int bits) {
  if (toW == 0) {
    out.Bit0();
    return;
  }
  out.Bit1();
  WriteWideBits(out, (static_cast<uint32_t>(toW) ^ static_cast<uint32_t>(fromW)) & WidthMask(bits), bits);
}

// Kind 0 and kind -99 share a form: a whole value within the bias goes as its biased XOR in
// lowBits bits and a byte, anything else as the raw XOR of the words.
template <class Out>
void WriteBiasedFloat(Out &out, int fromW, int toW, int bias, int lowBits) {
  const float to = AsFloat(toW);
  const int toI = TruncToInt(to);
  const int fromI = TruncToInt(AsFloat(fromW));
  const bool whole = toI != INT32_MIN && static_cast<float>(toI) == to;
  const bool smallForm = whole && InBiasedRange(toI, bias) && InBiasedRange(fromI, bias) &&
                         !(bias == SMALL_FLOAT_INT_BIAS && static_cast<uint32_t>(toW) == NEGATIVE_ZERO);
  if (smallForm) {
    out.Bit0();
    const int x = (toI + bias) ^ (fromI + bias);
    out.Bits(x & ((1 << lowBits) - 1), lowBits);
    out.Byte(x >> lowBits);
  } else {
    out.Bit1();
    out.Long(toW ^ fromW);
  }
}

template <class Out>
void WriteTime(Out &out, int time, int toW) {
  const int64_t back = static_cast<int64_t>(time) - toW;
  if (back >= 0 && back <= TIME_BACK_WINDOW) {
    out.Bit0();
    out.Bits(static_cast<int>(back), 8);
  } else {
    out.Bit1();
    out.Long(toW);
  }
}

template <class Out>
void WriteGroundEntity(Out &out, int toW) {
  if (toW == GROUND_ENTITY_WORLD) {
    out.Bit1();
    return;
  }
  out.Bit0();
  if (toW == 0) {
    out.Bit1();
    return;
  }
  out.Bit0();
  out.Bits(toW & 3, 2);
  out.Byte((toW >> 2) & 0xFF);
}

template <class Out>
void WriteFontScale(Out &out, int toW) {
  const float scaled = static_cast<float>((static_cast<double>(AsFloat(toW)) - FONT_SCALE_BASE) * 10.0);
  const long steps = std::isfinite(scaled) && std::fabs(scaled) < 1.0e9f ? std::lround(scaled) : 0;
  out.Bits(static_cast<int>(steps & ((1 << FONT_SCALE_BITS) - 1)), FONT_SCALE_BITS);
}

template <class Out>
void WriteColor(Out &out, int fromW, int toW) {
  hudelem_color_t from, to;
  from.rgba = fromW;
  to.rgba = toW;
  out.Bit0();
  if (from.bytes[0] == to.bytes[0] && from.bytes[1] == to.bytes[1] && from.bytes[2] == to.bytes[2]) {
    out.Bit1();
  } else {
    out.Bit0();
    out.Byte(to.bytes[0]);
    out.Byte(to.bytes[1]);
    out.Byte(to.bytes[2]);
  }
  out.Bits(to.bytes[3] >> 3, 5);
}

template <class Out>
void WriteEFlags(Out &out, int from, int to) {
  const uint32_t d = (static_cast<uint32_t>(to) ^ static_cast<uint32_t>(from)) & WidthMask(EFLAGS_BITS);
  if (d != 0 && (d & (d - 1)) == 0) {
    int bit = 0;
    while (!(d & (1u << bit))) ++bit;
    out.Bit0();
    out.Bits(bit, EFLAG_NUMBER_BITS);
    return;
  }
  out.Bit1();
  out.Byte(to & 0xFF);
  out.Byte((to >> 8) & 0xFF);
  out.Byte((to >> 16) & 0xFF);
}

template <class Out>
void WriteKindForm(Out &out, int time, int fromW, int toW, int kind) {
  if (kind >= 1 && kind <= 32) {
    WriteInteger(out, fromW, toW, kind);
    return;
  }
  if (kind <= -1 && kind >= KIND_SIGNED_MIN) {
    WriteInteger(out, fromW, toW, -kind);
    return;
  }
  switch (kind) {
    case KIND_FLOAT:
      if ((static_cast<uint32_t>(toW) & ~NEGATIVE_ZERO) == 0) {
        out.Bit0();
        if (toW) {
          out.Bit1();
        } else {
          out.Bit0();
        }
        return;
      }
      out.Bit1();
      WriteBiasedFloat(out, fromW, toW, FLOAT_INT_BIAS, FLOAT_INT_LOW_BITS);
      return;
    case KIND_SMALL_FLOAT:
      if (toW == 0) {
        out.Bit0();
        return;
      }
      out.Bit1();
      WriteBiasedFloat(out, fromW, toW, SMALL_FLOAT_INT_BIAS, SMALL_FLOAT_INT_LOW_BITS);
      return;
    case KIND_ANGLE_OR_ZERO:
      if (toW == 0) {
        out.Bit0();
        return;
      }
      out.Bit1();
      out.Angle16(AsFloat(toW));
      return;
    case KIND_ANGLE:
      out.Angle16(AsFloat(toW));
      return;
    case KIND_EFLAGS:
      WriteEFlags(out, fromW, toW);
      return;
    case KIND_TIME:
      WriteTime(out, time, toW);
      return;
    case KIND_GROUND_ENTITY:
      WriteGroundEntity(out, toW);
      return;
    case KIND_HUNDREDS:
      out.Bits(static_cast<int>(static_cast<uint32_t>(toW) / 100u), HUNDREDS_BITS);
      return;
    case KIND_BYTE_A:
    case KIND_BYTE_B:
      out.Byte(toW & 0xFF);
      return;
    case KIND_FULL_FLOAT_X:
    case KIND_FULL_FLOAT_Y:
    case KIND_FULL_FLOAT_Z:
      out.Float(AsFloat(toW));
      return;
    case KIND_RAW:
      out.Long(toW ^ fromW);
      return;
    case KIND_FONT_SCALE:
      WriteFontScale(out, toW);
      return;
    case KIND_COLOR:
      WriteColor(out, fromW, toW);
      return;
    default:
      Com_Error(ERR_FATAL, "MSG_WriteDeltaField: unknown field kind %i", kind);
  }
}

template <class Out>
void WriteDeltaField(Out &out, int time, const byte *from, const byte *to, const deltaField_t *field,
                     arboolean force) {
  const int fromW = force ? 0 : Word(from, field);
  const int toW = Word(to, field);
  if (field->changeHint != DELTA_HINT_ALWAYS) {
    if (!force && SameValue(field->kind, fromW, toW)) {
      out.Bit0();
      return;
    }
    out.Bit1();
  }
  WriteKindForm(out, time, fromW, toW, field->kind);
}

// What follows a record's number in its delta: the not-removed bit, the changed bit and, when
// lastChanged (lc) is not 0, the count and the rows up to it.
template <class Out>
void WriteDeltaStructBody(Out &out, int time, const byte *from, const byte *to, int lc, int numFields,
                          const deltaField_t *fields) {
  out.Bit0();
  if (lc == 0) {
    out.Bit0();
    return;
  }
  out.Bit1();
  out.Bits(lc, LastChangedBits(numFields));
  // Most rows below the last changed one kept their value: their 0 bits go out together.
  // A changed row is written as WriteDeltaField writes it, from the words compared here.
  int unchanged = 0;
  for (int i = 0; i < lc; ++i) {
    const deltaField_t *field = &fields[i];
    const int fromW = Word(from, field);
    const int toW = Word(to, field);
    const bool always = field->changeHint == DELTA_HINT_ALWAYS;
    if (!always && SameValue(field->kind, fromW, toW)) {
      ++unchanged;
      continue;
    }
    out.ZeroBits(unchanged);
    unchanged = 0;
    if (!always) out.Bit1();
    WriteKindForm(out, time, fromW, toW, field->kind);
  }
  out.ZeroBits(unchanged);
}

// WriteDeltaStructBody for a table whose rows below lc that are to be written (changed, or always
// written) are known, a bit each in rows: the others are unchanged, a 0 bit each. Row lc - 1 changed
// (it is the last changed one), so the rows end with a written one.
template <class Out>
void WriteDeltaStructRows(Out &out, int time, const byte *from, const byte *to, int lc, int numFields,
                          const deltaField_t *fields, const uint32_t *rows) {
  out.Bit0();
  out.Bit1();
  out.Bits(lc, LastChangedBits(numFields));
  int next = 0;  // the first row not yet written
  for (int group = 0; group * 32 < lc; ++group) {
    for (uint32_t bits = rows[group]; bits; bits &= bits - 1) {
      const int i = group * 32 + __builtin_ctz(bits);
      if (i >= lc) break;
      const deltaField_t *field = &fields[i];
      out.ZeroBits(i - next);
      next = i + 1;
      if (field->changeHint != DELTA_HINT_ALWAYS) out.Bit1();
      WriteKindForm(out, time, Word(from, field), Word(to, field), field->kind);
    }
  }
}

}  // namespace msg_delta_detail
