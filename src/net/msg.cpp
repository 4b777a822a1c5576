// The message stream: set-up, byte and bit writers and readers with the interleaving rule,
// strings, base64, entity numbers, length fields and reliable command text.
// What a message means, and what an overflowed one means, is left to the callers.
#include "net/msg.h"

#include <atomic>
#include <climits>
#include <cstring>

#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "net/huffman.h"

cvar_record_t *msg_printEntityNums;
cvar_record_t *msg_gamepadDebugHP;

namespace {

constexpr int MSG_ENTITYNUM_FULL_FORM_BITS = 10;  // only this width has the 4-bit delta form
constexpr int MSG_BASE64_GROUP_CHARS = 4;
constexpr int MSG_BASE64_GROUP_BYTES = 3;
constexpr char msgBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline int MSG_StreamSize(const msg_t *msg) {
  return msg->curSize + msg->splitSize;
}

inline byte MSG_ByteAt(const msg_t *msg, int where) {
  return where < msg->curSize ? msg->data[where] : msg->splitData[where - msg->curSize];
}

// Room check shared by the byte writers: the whole value or nothing.
inline bool MSG_Reserve(msg_t *msg, int width) {
  if (msg->readOnly || msg->maxSize - msg->curSize < width) {
    msg->overflowed = qtrue;
    return false;
  }
  return true;
}

inline void MSG_PutBytes(msg_t *msg, const void *bytes, int width) {
  std::memcpy(msg->data + msg->curSize, bytes, width);
  msg->curSize += width;
}

// Little-endian storage of the low `width` bytes of value.
inline void MSG_PutLE(msg_t *msg, uint64_t value, int width) {
  byte out[8];
  for (int i = 0; i < width; i++) {
    out[i] = static_cast<byte>(value >> (8 * i));
  }
  MSG_PutBytes(msg, out, width);
}

inline uint64_t MSG_GetLE(const msg_t *msg, int where, int width) {
  uint64_t value = 0;
  if (where + width <= msg->curSize) {
    // The stream is little-endian, as the machine is: one load of the constant width.
    std::memcpy(&value, msg->data + where, static_cast<size_t>(width));
    return value;
  }
  // The value straddles the two buffers of a split message: put it together byte by byte.
  for (int i = 0; i < width; i++) {
    value |= static_cast<uint64_t>(MSG_ByteAt(msg, where + i)) << (8 * i);
  }
  return value;
}

// Reads `width` bytes at readCount when they are all there. A failed read leaves readCount at
// the end of the data, so every later byte read fails the same way.
inline bool MSG_Take(msg_t *msg, int width, uint64_t *value) {
  const int size = MSG_StreamSize(msg);
  if (msg->readCount < 0 || msg->readCount > size - width) {
    msg->overflowed = qtrue;
    if (msg->readCount < size) {
      msg->readCount = size;
    }
    return false;
  }
  *value = MSG_GetLE(msg, msg->readCount, width);
  msg->readCount += width;
  return true;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "bit runs are stored as the machine's words");

// A mask of the low count (1..32) bits.
inline uint32_t MSG_LowBits(int count) {
  return count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
}

// `bytes` bytes (1..5) at p as a little-endian number; `available` bytes may be read from p.
inline uint64_t MSG_LoadLE(const byte *p, int bytes, int available) {
  if (bytes <= 4 && available >= 4) {
    uint32_t word;
    std::memcpy(&word, p, sizeof(word));
    return word;  // the caller masks what it takes
  }
  uint64_t run = 0;
  for (int i = 0; i < bytes; i++) run |= static_cast<uint64_t>(p[i]) << (8 * i);
  return run;
}

// Bit rule, writer side: a bit on a byte boundary first appends a fresh bit byte at curSize.
// False (and `overflowed` set) when that byte has no room, or the message is read-only.
inline bool MSG_StartBit(msg_t *msg) {
  if (msg->readOnly) {
    msg->overflowed = qtrue;
    return false;
  }
  if ((msg->bitPos & 7) == 0) {
    if (msg->curSize >= msg->maxSize) {
      msg->overflowed = qtrue;
      return false;
    }
    msg->data[msg->curSize] = 0;
    msg->bitPos = msg->curSize * 8;
    msg->curSize++;
  }
  return true;
}

// Bit rule, reader side: on a byte boundary the next bit byte is taken at readCount.
inline bool MSG_StartReadBit(msg_t *msg) {
  if ((msg->bitPos & 7) == 0) {
    if (msg->readCount < 0 || msg->readCount >= MSG_StreamSize(msg)) {
      msg->overflowed = qtrue;
      return false;
    }
    msg->bitPos = msg->readCount * 8;
    msg->readCount++;
  }
  return true;
}

// x86's truncating conversion: NaN and out-of-range values give INT_MIN instead of undefined
// behaviour.
inline int MSG_TruncToInt(float f) {
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) {
    return INT_MIN;
  }
  return static_cast<int>(f);
}

void MSG_WriteBoundedString(msg_t *msg, const char *s, int maxChars, const char *tooLong) {
  if (s == nullptr) {
    MSG_WriteByte(msg, 0);
    return;
  }
  const size_t length = std::strlen(s);
  if (length > static_cast<size_t>(maxChars)) {
    Com_Printf(CON_CHANNEL_SYSTEM, "%s", tooLong);
    MSG_WriteByte(msg, 0);
    return;
  }
  const int width = static_cast<int>(length) + 1;
  if (MSG_Reserve(msg, width)) {
    MSG_PutBytes(msg, s, width);
  }
}

char *MSG_ReadStringUntil(msg_t *msg, char *buffer, int size, bool stopAtNewline) {
  if (size <= 0) {
    return buffer;
  }
  int l = 0;
  // The bytes that lie in the first buffer are taken straight from it; the end of the data (with
  // its overflow) and the second buffer of a split message are left to the byte reader below.
  // The ends are found with the library's byte searches rather than one byte at a time.
  if (msg->readCount >= 0 && msg->readCount < msg->curSize) {
    const byte *from = msg->data + msg->readCount;
    const int rest = msg->curSize - msg->readCount;
    const int span = rest < size - 1 ? rest : size - 1;
    const byte *stop = static_cast<const byte *>(memchr(from, 0, static_cast<size_t>(span)));
    if (stopAtNewline) {
      const size_t before = stop ? static_cast<size_t>(stop - from) : static_cast<size_t>(span);
      if (const void *newline = memchr(from, '\n', before)) stop = static_cast<const byte *>(newline);
    }
    l = stop ? static_cast<int>(stop - from) : span;
    memcpy(buffer, from, static_cast<size_t>(l));
    for (char *p = buffer; (p = static_cast<char *>(memchr(p, '%', static_cast<size_t>(buffer + l - p)))) != nullptr;) {
      *p++ = '.';
    }
    msg->readCount += l;
    if (stop) {
      msg->readCount++;  // the terminator is read with the text
      buffer[l] = 0;
      return buffer;
    }
  }
  while (l < size - 1) {
    const int c = MSG_ReadByte(msg);
    if (c == -1 || c == 0 || (stopAtNewline && c == '\n')) {
      buffer[l] = 0;
      return buffer;
    }
    buffer[l++] = static_cast<char>(c == '%' ? '.' : c);
  }
  buffer[l] = 0;
  // The buffer is full. A terminator right behind the text still belongs to it: leaving it in the
  // stream would hand the next reader an empty string in place of the next value.
  if (msg->readCount < MSG_StreamSize(msg)) {
    const int next = MSG_ByteAt(msg, msg->readCount);
    if (next == 0 || (stopAtNewline && next == '\n')) {
      msg->readCount++;
    }
  }
  return buffer;
}

int MSG_Base64Value(int c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Where the copies of shared layouts lie in the one message that has noted them (see
// MSG_WriteLayoutCoded), in order. 128 stretches: two for each of 64 copies, more than a snapshot's
// runs of entities; copies past them are coded as plain bytes.
constexpr int MSG_SPLICES_MAX = 128;
// Shorter stretches are coded in less time than a splice takes to set up.
constexpr int MSG_SPLICE_MIN_BYTES = 16;
// Only the thread that noted them touches the notes; other threads' messages only compare their
// buffer with `data` (never equal: a buffer belongs to one thread at a time), hence the atomic.
struct msgSplices_t {
  std::atomic<const byte *> data;  // the buffer of the message that noted them
  int count;
  huffSplice_t splices[MSG_SPLICES_MAX];
};
msgSplices_t msgSplices;

inline bool MSG_HasSplices(const byte *data) { return msgSplices.data.load(std::memory_order_relaxed) == data; }

inline void MSG_DropSplices(const byte *data) {
  if (MSG_HasSplices(data)) msgSplices.count = 0;
}

}  // namespace

void MSG_Init(msg_t *msg, byte *data, int length) {
  MSG_DropSplices(data);
  std::memset(msg, 0, sizeof(*msg));
  msg->data = data;
  msg->maxSize = length;
}

void MSG_InitReadOnly(msg_t *msg, const byte *data, int length) {
  // Writers refuse read-only messages, so the buffer is never written through this pointer.
  MSG_Init(msg, const_cast<byte *>(data), length);
  msg->curSize = length;
  msg->readOnly = qtrue;
}

void MSG_InitReadOnlySplit(msg_t *msg, const byte *data, int length, const byte *data2, int length2) {
  MSG_InitReadOnly(msg, data, length);
  msg->splitData = const_cast<byte *>(data2);
  msg->splitSize = length2;
  msg->maxSize = length + length2;
}

void MSG_Clear(msg_t *msg) {
  if (msg->readOnly || msg->splitData != nullptr) {
    Com_Error(ERR_FATAL, "MSG_Clear: Can not clear a read only msg");
  }
  MSG_DropSplices(msg->data);
  msg->curSize = 0;
  msg->overflowed = qfalse;
  msg->bitPos = 0;
  msg->readCount = 0;
}

void MSG_BeginReading(msg_t *msg) {
  msg->overflowed = qfalse;
  msg->readCount = 0;
  msg->bitPos = 0;
}

void MSG_Copy(msg_t *dst, byte *buffer, int size, const msg_t *src) {
  if (size < src->curSize) {
    Com_Error(ERR_DROP, "MSG_Copy: can't copy into a smaller msg_t buffer");
  }
  MSG_DropSplices(buffer);
  *dst = *src;
  dst->data = buffer;
  // Room beyond the new buffer would let later writes run past it.
  if (dst->maxSize > size) {
    dst->maxSize = size;
  }
  if (src->curSize > 0) {
    std::memcpy(buffer, src->data, src->curSize);
  }
}

int MSG_GetUsedBitCount(const msg_t *msg) {
  return MSG_StreamSize(msg) * 8 - ((8 - msg->bitPos % 8) % 8);
}

void MSG_ClearLastReferencedEntity(msg_t *msg) {
  msg->lastEntityNum = -1;
}

void MSG_RegisterCvars() {
  msg_printEntityNums = Cvar_RegisterBool("msg_printEntityNums", 0, 0, "Print entity numbers");
  msg_gamepadDebugHP =
      Cvar_RegisterBool("msg_gamepadDebugHP", 0, 0, "Trace gamepad high-precision usercmd decode to console");
}

// ---------------------------------------------------------------------------------------------
// Byte writers

void MSG_WriteByte(msg_t *msg, int c) {
  if (MSG_Reserve(msg, 1)) {
    msg->data[msg->curSize++] = static_cast<byte>(c);
  }
}

void MSG_WriteShort(msg_t *msg, int c) {
  if (MSG_Reserve(msg, 2)) {
    MSG_PutLE(msg, static_cast<uint32_t>(c), 2);
  }
}

void MSG_WriteLong(msg_t *msg, int c) {
  if (MSG_Reserve(msg, 4)) {
    MSG_PutLE(msg, static_cast<uint32_t>(c), 4);
  }
}

void MSG_WriteInt64(msg_t *msg, int64_t v) {
  if (MSG_Reserve(msg, 8)) {
    MSG_PutLE(msg, static_cast<uint64_t>(v), 8);
  }
}

void MSG_WriteFloat(msg_t *msg, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  if (MSG_Reserve(msg, 4)) {
    MSG_PutLE(msg, bits, 4);
  }
}

void MSG_WriteVector(msg_t *msg, const vec3_t v) {
  if (!MSG_Reserve(msg, 12)) {
    return;
  }
  for (int i = 0; i < 3; i++) {
    uint32_t bits;
    std::memcpy(&bits, &v[i], sizeof(bits));
    MSG_PutLE(msg, bits, 4);
  }
}

void MSG_WriteAngle(msg_t *msg, float angle) {
  MSG_WriteByte(msg, MSG_TruncToInt(angle * 256.0f / 360.0f) & 255);
}

void MSG_WriteAngle16(msg_t *msg, float angle) {
  MSG_WriteShort(msg, MSG_TruncToInt(angle * 65536.0f / 360.0f) & 65535);
}

void MSG_WriteData(msg_t *msg, const void *data, int length) {
  if (length <= 0) {
    return;
  }
  int room = msg->readOnly ? 0 : msg->maxSize - msg->curSize;
  if (room < 0) {
    room = 0;
  }
  const int fits = length < room ? length : room;
  if (fits > 0) {
    MSG_PutBytes(msg, data, fits);
  }
  if (fits < length) {
    msg->overflowed = qtrue;
  }
}

void MSG_WriteString(msg_t *msg, const char *s) {
  MSG_WriteBoundedString(msg, s, MSG_MAX_STRING_CHARS - 1, "MSG_WriteString: MAX_STRING_CHARS");
}

void MSG_WriteBigString(msg_t *msg, const char *s) {
  MSG_WriteBoundedString(msg, s, MSG_BIG_STRING_CHARS - 1, "MSG_WriteString: BIG_INFO_STRING");
}

void MSG_WriteBase64(msg_t *msg, const byte *data, int length) {
  for (int i = 0; i < length; i += MSG_BASE64_GROUP_BYTES) {
    const int n = length - i < MSG_BASE64_GROUP_BYTES ? length - i : MSG_BASE64_GROUP_BYTES;
    uint32_t group = static_cast<uint32_t>(data[i]) << 16;
    if (n > 1) group |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (n > 2) group |= data[i + 2];
    char out[MSG_BASE64_GROUP_CHARS];
    out[0] = msgBase64Alphabet[(group >> 18) & 63];
    out[1] = msgBase64Alphabet[(group >> 12) & 63];
    out[2] = n > 1 ? msgBase64Alphabet[(group >> 6) & 63] : '=';
    out[3] = n > 2 ? msgBase64Alphabet[group & 63] : '=';
    if (MSG_Reserve(msg, MSG_BASE64_GROUP_CHARS)) {
      MSG_PutBytes(msg, out, MSG_BASE64_GROUP_CHARS);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Bit writers

void MSG_WriteBit0(msg_t *msg) {
  if (MSG_StartBit(msg)) {
    msg->bitPos++;
  }
}

void MSG_WriteBit1(msg_t *msg) {
  if (MSG_StartBit(msg)) {
    msg->data[msg->bitPos >> 3] |= static_cast<byte>(1u << (msg->bitPos & 7));
    msg->bitPos++;
  }
}

void MSG_WriteBits(msg_t *msg, int value, int count) {
  if (msg->readOnly || msg->maxSize - msg->curSize < 4) {
    msg->overflowed = qtrue;
    return;
  }
  uint32_t bits = static_cast<uint32_t>(value);
  // The common case: the bits go to the end of the data (the open bit byte is the last byte, or
  // a new one starts at curSize), so they land as one little-endian run of at most five bytes.
  // The room test above covers the four new bytes that 32 bits can take.
  const int shift = msg->bitPos & 7;
  if (count > 0 && count <= 32 && (shift == 0 || (msg->bitPos >> 3) == msg->curSize - 1)) {
    const int at = shift == 0 ? msg->curSize : msg->curSize - 1;
    const uint32_t kept = shift == 0 ? 0 : msg->data[at];
    const uint32_t field = bits & MSG_LowBits(count);
    // Four bytes are always stored (what lies past the new end is zero and belongs to nobody
    // yet): the room test leaves them inside the buffer, and a fifth when the run needs it.
    const uint32_t low = kept | field << shift;
    std::memcpy(msg->data + at, &low, sizeof(low));
    const int used = shift + count;
    if (used > 32) msg->data[at + 4] = static_cast<byte>(field >> (32 - shift));
    msg->curSize = at + ((used + 7) >> 3);
    msg->bitPos = at * 8 + used;
    return;
  }
  while (count > 0) {
    // Counts above 32 are not meant to happen; the per-byte room test keeps them in the buffer.
    if (!MSG_StartBit(msg)) {
      return;
    }
    const int shift = msg->bitPos & 7;
    const int n = count < 8 - shift ? count : 8 - shift;
    msg->data[msg->bitPos >> 3] |= static_cast<byte>((bits & ((1u << n) - 1)) << shift);
    bits >>= n;
    msg->bitPos += n;
    count -= n;
  }
}

int MSG_FreeBits(const msg_t *msg) { return (msg->bitPos & 7) ? 8 - (msg->bitPos & 7) : 0; }

void MSG_BeginLayout(msg_t *scratch, byte *buffer, int size, int freeBits) {
  MSG_Init(scratch, buffer, size);
  buffer[0] = 0;
  scratch->curSize = 1;
  scratch->bitPos = 8 - freeBits;
}

namespace {

inline void MSG_PutLayout(msg_t *msg, byte openBits, const byte *data, int size, int endBit) {
  if (msg->bitPos & 7) msg->data[msg->bitPos >> 3] |= openBits;
  const int end = msg->curSize;
  std::memcpy(msg->data + end, data, static_cast<size_t>(size));
  msg->curSize += size;
  if (endBit < 8) {
    msg->bitPos = (msg->bitPos & ~7) + endBit;  // still in the open byte
  } else {
    msg->bitPos = (end + (endBit >> 3) - 1) * 8 + (endBit & 7);
  }
}

}  // namespace

void MSG_WriteLayout(msg_t *msg, byte openBits, const byte *data, int size, int endBit) {
  MSG_PutLayout(msg, openBits, data, size, endBit);
}

void MSG_WriteLayoutCoded(msg_t *msg, byte openBits, const byte *data, int size, int endBit, huffCode_t codes[2]) {
  const int end = msg->curSize;
  MSG_PutLayout(msg, openBits, data, size, endBit);
  // With its last bits inside one of its bytes, the copy leaves that byte open: later bits go there.
  const int open = endBit >= 8 && (endBit & 7) != 0 ? (endBit >> 3) - 1 : size;
  if (!MSG_HasSplices(msg->data)) {
    msgSplices.data.store(msg->data, std::memory_order_relaxed);
    msgSplices.count = 0;
  }
  int count = msgSplices.count;
  if (open >= MSG_SPLICE_MIN_BYTES && count < MSG_SPLICES_MAX) {
    msgSplices.splices[count++] = {end, open, &codes[0]};
  }
  if (size - open - 1 >= MSG_SPLICE_MIN_BYTES && count < MSG_SPLICES_MAX) {
    msgSplices.splices[count++] = {end + open + 1, size - open - 1, &codes[1]};
  }
  msgSplices.count = count;
}

void MSG_ForgetCopiedLayouts() { msgSplices.count = 0; }

namespace {

// Keys null: plain coding.
int MSG_WriteCompressedWith(const msg_t *msg, int first, byte *dst, const huffKeys_t *keys) {
  if (first < 0) first = 0;
  const int length = msg->curSize - first;
  const auto code = [keys, dst](const byte *src, int n, const huffSplice_t *splices, int count) {
    return keys ? MSG_WriteBitsCompressSplicedKeyed(src, dst, n, splices, count, *keys)
                : MSG_WriteBitsCompressSpliced(src, dst, n, splices, count);
  };
  if (length <= 0) return code(msg->data, 0, nullptr, 0);
  if (!MSG_HasSplices(msg->data) || msg->overflowed || msg->readOnly) {
    return code(msg->data + first, length, nullptr, 0);
  }
  // Positions move to the coded part; stretches before it are left out, the encoder drops those
  // past the end.
  huffSplice_t splices[MSG_SPLICES_MAX];
  int count = 0;
  for (int i = 0; i < msgSplices.count; ++i) {
    const huffSplice_t &s = msgSplices.splices[i];
    if (s.start >= first) splices[count++] = {s.start - first, s.length, s.code};
  }
  return code(msg->data + first, length, splices, count);
}

}  // namespace

int MSG_WriteCompressed(const msg_t *msg, int first, byte *dst) { return MSG_WriteCompressedWith(msg, first, dst, nullptr); }

int MSG_WriteCompressedKeyed(const msg_t *msg, int first, byte *dst, const huffKeys_t &keys) {
  return MSG_WriteCompressedWith(msg, first, dst, &keys);
}

// ---------------------------------------------------------------------------------------------
// Readers

int MSG_ReadByte(msg_t *msg) {
  if (msg->readCount >= 0 && msg->readCount < msg->curSize) {
    return msg->data[msg->readCount++];
  }
  uint64_t v;
  return MSG_Take(msg, 1, &v) ? static_cast<int>(v) : -1;
}

int MSG_ReadShort(msg_t *msg) {
  uint64_t v;
  return MSG_Take(msg, 2, &v) ? static_cast<int16_t>(v) : -1;
}

int MSG_ReadLong(msg_t *msg) {
  uint64_t v;
  return MSG_Take(msg, 4, &v) ? static_cast<int32_t>(static_cast<uint32_t>(v)) : -1;
}

int64_t MSG_ReadInt64(msg_t *msg) {
  uint64_t v;
  return MSG_Take(msg, 8, &v) ? static_cast<int64_t>(v) : -1;
}

float MSG_ReadFloat(msg_t *msg) {
  uint64_t v;
  if (!MSG_Take(msg, 4, &v)) {
    return -1.0f;
  }
  const uint32_t bits = static_cast<uint32_t>(v);
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

float MSG_ReadAngle16(msg_t *msg) {
  // 360 / 65536 is exact in binary, and so is every product with a 16-bit value.
  return static_cast<float>(MSG_ReadShort(msg)) * 0.0054931640625f;
}

void MSG_ReadData(msg_t *msg, void *buffer, int length) {
  byte *out = static_cast<byte *>(buffer);
  // The common case, bytes lying whole in the first buffer, in one copy (fragments of a
  // kilobyte and more are read here per datagram).
  if (length > 0 && msg->readCount >= 0 && msg->readCount <= msg->curSize - length) {
    std::memcpy(out, msg->data + msg->readCount, static_cast<size_t>(length));
    msg->readCount += length;
    return;
  }
  for (int i = 0; i < length; i++) {
    out[i] = static_cast<byte>(MSG_ReadByte(msg));
  }
}

char *MSG_ReadString(msg_t *msg, char *buffer, int size) {
  return MSG_ReadStringUntil(msg, buffer, size, false);
}

char *MSG_ReadStringLine(msg_t *msg, char *buffer, int size) {
  return MSG_ReadStringUntil(msg, buffer, size, true);
}

int MSG_ReadBit(msg_t *msg) {
  if (!MSG_StartReadBit(msg)) {
    return -1;
  }
  const int bit = (MSG_ByteAt(msg, msg->bitPos >> 3) >> (msg->bitPos & 7)) & 1;
  msg->bitPos++;
  return bit;
}

int MSG_ReadBits(msg_t *msg, int count) {
  if (count < 1) {
    return 0;
  }
  // The mirror of the writer's common case: the open bit byte is the byte just read (or a new
  // one starts at readCount) and the whole run lies in the first buffer.
  const int shift = msg->bitPos & 7;
  if (count <= 32 && msg->readCount >= 0 && (shift == 0 || (msg->readCount > 0 && (msg->bitPos >> 3) == msg->readCount - 1))) {
    const int at = shift == 0 ? msg->readCount : msg->readCount - 1;
    const int bytes = (shift + count + 7) >> 3;
    if (at + bytes <= msg->curSize) {
      const uint64_t run = MSG_LoadLE(msg->data + at, bytes, msg->curSize - at) >> shift;
      msg->readCount = at + bytes;
      msg->bitPos = at * 8 + shift + count;
      return static_cast<int>(static_cast<uint32_t>(run) & MSG_LowBits(count));
    }
  }
  uint32_t value = 0;
  int got = 0;
  while (got < count) {
    if (!MSG_StartReadBit(msg)) {
      return -1;
    }
    const int shift = msg->bitPos & 7;
    const int n = count - got < 8 - shift ? count - got : 8 - shift;
    const uint32_t chunk = (static_cast<uint32_t>(MSG_ByteAt(msg, msg->bitPos >> 3)) >> shift) & ((1u << n) - 1);
    if (got < 32) {
      value |= chunk << got;  // bits beyond the 32nd of an oversized count are consumed, not kept
    }
    msg->bitPos += n;
    got += n;
  }
  return static_cast<int>(value);
}

int MSG_ReadBase64(msg_t *msg, byte *buffer, int size) {
  if (size <= 0) {
    return 0;
  }
  int stored = 0;
  for (;;) {
    uint32_t group = 0;
    int chars = 0;
    while (chars < MSG_BASE64_GROUP_CHARS) {
      const int sextet = MSG_Base64Value(MSG_ReadByte(msg));
      if (sextet < 0) {
        break;
      }
      group = (group << 6) | static_cast<uint32_t>(sextet);
      chars++;
    }
    // Two characters give one byte, three give two, four give three.
    const int bytes = chars > 0 ? chars - 1 : 0;
    group <<= 6 * (MSG_BASE64_GROUP_CHARS - chars);
    for (int k = 0; k < bytes && stored < size - 1; k++) {
      buffer[stored++] = static_cast<byte>(group >> (16 - 8 * k));
    }
    if (chars < MSG_BASE64_GROUP_CHARS) {
      break;
    }
    // After a full group at i..i+2: stop while the next group and its terminator would still
    // leave a byte to spare.
    if (stored + 4 >= size) {
      break;
    }
  }
  buffer[stored] = 0;
  return stored;
}

// ---------------------------------------------------------------------------------------------
// Values at a position

int MSG_GetByte(const msg_t *msg, int where) {
  return MSG_ByteAt(msg, where);
}

int MSG_GetShort(const msg_t *msg, int where) {
  return static_cast<int16_t>(MSG_GetLE(msg, where, 2));
}

int MSG_GetLong(const msg_t *msg, int where) {
  return static_cast<int32_t>(static_cast<uint32_t>(MSG_GetLE(msg, where, 4)));
}

int64_t MSG_GetInt64(const msg_t *msg, int where) {
  return static_cast<int64_t>(MSG_GetLE(msg, where, 8));
}

float MSG_GetFloat(const msg_t *msg, int where) {
  const uint32_t bits = static_cast<uint32_t>(MSG_GetLE(msg, where, 4));
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

// ---------------------------------------------------------------------------------------------
// Entity numbers

void MSG_WriteEntityIndex(deltaInfo_s * /*info*/, msg_t *msg, int number, int indexBits) {
  const int delta = number - msg->lastEntityNum;
  if (delta == 1) {
    MSG_WriteBit1(msg);
  } else {
    MSG_WriteBit0(msg);
    if (indexBits == MSG_ENTITYNUM_FULL_FORM_BITS) {
      // A step that is not 2..15 (a gap, or numbers out of order) takes the full form: a 4-bit
      // field could not carry it.
      if (delta > MSG_ENTITYNUM_DELTA_MAX || delta < 2) {
        MSG_WriteBit1(msg);
        MSG_WriteBits(msg, number, indexBits);
      } else {
        MSG_WriteBit0(msg);
        MSG_WriteBits(msg, delta, MSG_ENTITYNUM_DELTA_BITS);
      }
    } else {
      MSG_WriteBits(msg, number, indexBits);
    }
  }
  msg->lastEntityNum = number;
}

int MSG_ReadEntityIndex(msg_t *msg, int indexBits) {
  const bool trace = msg_printEntityNums != nullptr && msg_printEntityNums->current.enabled;
  int number;
  if (MSG_ReadBit(msg) == 1) {
    if (trace) {
      Com_Printf(CON_CHANNEL_SYSTEM, "Entity num: 1 bit (inc)\n");
    }
    number = msg->lastEntityNum + 1;
  } else if (indexBits != MSG_ENTITYNUM_FULL_FORM_BITS || MSG_ReadBit(msg) == 1) {
    if (trace) {
      Com_Printf(CON_CHANNEL_SYSTEM, "Entity num: %i bits (full)\n", indexBits + 2);
    }
    number = MSG_ReadBits(msg, indexBits);
  } else {
    if (trace) {
      Com_Printf(CON_CHANNEL_SYSTEM, "Entity num: %i bits (delta)\n", 2 + MSG_ENTITYNUM_DELTA_BITS);
    }
    number = msg->lastEntityNum + MSG_ReadBits(msg, MSG_ENTITYNUM_DELTA_BITS);
  }
  if (trace) {
    Com_Printf(CON_CHANNEL_SYSTEM, "Read entity num %i\n", number);
  }
  msg->lastEntityNum = number;
  return number;
}

// ---------------------------------------------------------------------------------------------
// Length fields

void MSG_BeginWriteMessageLength(msg_t *msg) {
  if (msg->curSize >= msg->maxSize) {
    msg->overflowed = qtrue;
    return;
  }
  msg->lastEntityNum = msg->curSize;
  MSG_WriteLong(msg, 0);
}

void MSG_EndWriteMessageLength(msg_t *msg) {
  const int start = msg->lastEntityNum;
  // A field that was never opened (or did not fit) has no place to be written to.
  if (msg->readOnly || start < 0 || start > msg->curSize - 4) {
    msg->overflowed = qtrue;
    return;
  }
  MSG_DropSplices(msg->data);
  const uint32_t length = static_cast<uint32_t>(msg->curSize - start - 4);
  for (int i = 0; i < 4; i++) {
    msg->data[start + i] = static_cast<byte>(length >> (8 * i));
  }
}

// ---------------------------------------------------------------------------------------------
// Reliable command text

void MSG_WriteReliableCommandToBuffer(const char *source, char *destination, int size) {
  if (size <= 0) {
    return;
  }
  if (source == nullptr || *source == 0) {
    Com_PrintWarning(CON_CHANNEL_SYSTEM, "WARNING: Empty reliable command\n");
    destination[0] = 0;
    return;
  }
  int i = 0;
  for (; i < size - 1 && source[i] != 0; i++) {
    const char c = I_CleanChar(source[i]);
    destination[i] = c == '%' ? '.' : c;
  }
  destination[i] = 0;
  if (source[i] != 0) {
    Com_PrintWarning(CON_CHANNEL_SYSTEM,
                     "WARNING: Reliable command is too long (%i/%i) and will be truncated: '%s'\n",
                     static_cast<int>(std::strlen(source)) + 1, size, source);
  }
}
