// Message stream: exact bytes of the wire forms, the bit/byte interleaving, split buffers,
// overflow and read-only behaviour, strings, base64, entity numbers and length fields.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/isolated.h"
#include "core/common.h"
#include "core/cvar.h"
#include "net/net.h"

namespace {

// Everything printed, collected through a permanent redirect (registered once per process).
std::string &Printed() {
  // The string is a function-local static, so it is built on first use and exists whenever the
  // print callback first fires, whatever the order of static initialisation.
  static std::string text;
  return text;
}

// The length comes with the text, so the callback appends exactly that many characters and needs
// no terminator.
void CapturePrint(const char *text, int len) {
  Printed().append(text, len);
}

// A test calls this before the action whose output it checks. The first call adds the callback and
// later calls only empty the text, since a second registration would risk collecting each print
// twice. The text is shared by the whole process, so without the clear a test would see what
// earlier tests printed.
void StartCapture() {
  static bool added = false;
  if (!added) {
    Com_AddRedirect(CapturePrint);
    added = true;
  }
  Printed().clear();
}

// The error path and the cvars need the small zone and the cvar registry.
class MsgEngineTest : public testing::Test {
 protected:
  // The order matters: the zone comes first, then the cvar registry, then the cvars registered in
  // it. The static flag lets the setup run once per process even when the test framework runs the
  // suite again, as it does when tests are repeated.
  static void SetUpTestSuite() {
    static bool initialized = false;
    if (!initialized) {
      Com_InitSmallZoneMemory();
      Cvar_Init();
      MSG_RegisterCvars();
      initialized = true;
    }
  }
};

// Takes curSize bytes of the first buffer only, so it suits messages built by writers and would
// miss the second half of a split one. A bit byte that is only partly filled counts as a whole
// byte.
std::vector<byte> Bytes(const msg_t &msg) {
  return std::vector<byte>(msg.data, msg.data + msg.curSize);
}

struct WriteCase {
  const char *name;
  void (*write)(msg_t *);
  std::vector<byte> expected;
};

TEST(MsgWrite, ByteWritersProduceLittleEndianBytes) {
  // Angles are scaled to a full turn and cut to their width. For 16 bits, 90 / 360 * 65536 = 16384
  // = 0x4000, -90 gives -16384 whose low 16 bits are 0xC000, 0.01 gives 1.82 and is cut to 1, and
  // 360 gives 65536, whose low 16 bits are 0. In the one-byte form 45 / 360 * 256 = 32 = 0x20.
  const WriteCase cases[] = {
      {"byte keeps low 8 bits", [](msg_t *m) { MSG_WriteByte(m, 0x1FE); }, {0xFE}},
      {"short", [](msg_t *m) { MSG_WriteShort(m, 0x1234); }, {0x34, 0x12}},
      {"negative short", [](msg_t *m) { MSG_WriteShort(m, -2); }, {0xFE, 0xFF}},
      {"long", [](msg_t *m) { MSG_WriteLong(m, 0x12345678); }, {0x78, 0x56, 0x34, 0x12}},
      {"negative long", [](msg_t *m) { MSG_WriteLong(m, -1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"int64 low word first",
       [](msg_t *m) { MSG_WriteInt64(m, 0x0102030405060708LL); },
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {"float", [](msg_t *m) { MSG_WriteFloat(m, 1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
      {"vector",
       [](msg_t *m) {
         const vec3_t v = {1.0f, -2.0f, 0.5f};
         MSG_WriteVector(m, v);
       },
       {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x3F}},
      {"angle16 of 90", [](msg_t *m) { MSG_WriteAngle16(m, 90.0f); }, {0x00, 0x40}},
      {"angle16 of -90 wraps", [](msg_t *m) { MSG_WriteAngle16(m, -90.0f); }, {0x00, 0xC0}},
      {"angle16 truncates", [](msg_t *m) { MSG_WriteAngle16(m, 0.01f); }, {0x01, 0x00}},
      {"angle16 of 360 is 0", [](msg_t *m) { MSG_WriteAngle16(m, 360.0f); }, {0x00, 0x00}},
      {"angle of 45", [](msg_t *m) { MSG_WriteAngle(m, 45.0f); }, {0x20}},
      {"data", [](msg_t *m) { MSG_WriteData(m, "\x01\x02\x03", 3); }, {0x01, 0x02, 0x03}},
      {"string with terminator", [](msg_t *m) { MSG_WriteString(m, "ab%"); }, {'a', 'b', '%', 0}},
      {"null string", [](msg_t *m) { MSG_WriteString(m, nullptr); }, {0}},
      {"empty string", [](msg_t *m) { MSG_WriteBigString(m, ""); }, {0}},
  };
  for (const WriteCase &c : cases) {
    byte buffer[64];
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    c.write(&msg);
    EXPECT_EQ(Bytes(msg), c.expected) << c.name;
    EXPECT_FALSE(msg.overflowed) << c.name;
  }
}

// The width is both the size of the value on the wire and the capacity of the message, so one byte
// written first leaves the value exactly one byte short. The string counts its terminator (3 + 1)
// and three raw bytes make one base64 group of 4.
TEST(MsgWrite, ValueThatDoesNotFitWholeIsDroppedAndFlagged) {
  struct Case {
    const char *name;
    int width;
    void (*write)(msg_t *);
  };
  const Case cases[] = {
      {"byte", 1, [](msg_t *m) { MSG_WriteByte(m, 1); }},
      {"short", 2, [](msg_t *m) { MSG_WriteShort(m, 1); }},
      {"long", 4, [](msg_t *m) { MSG_WriteLong(m, 1); }},
      {"int64", 8, [](msg_t *m) { MSG_WriteInt64(m, 1); }},
      {"float", 4, [](msg_t *m) { MSG_WriteFloat(m, 1.0f); }},
      {"vector", 12, [](msg_t *m) {
         const vec3_t v = {1, 2, 3};
         MSG_WriteVector(m, v);
       }},
      {"angle16", 2, [](msg_t *m) { MSG_WriteAngle16(m, 1.0f); }},
      {"string", 4, [](msg_t *m) { MSG_WriteString(m, "abc"); }},
      {"base64 group", 4, [](msg_t *m) { MSG_WriteBase64(m, reinterpret_cast<const byte *>("abc"), 3); }},
  };
  for (const Case &c : cases) {
    byte buffer[16];
    // The filler shows any partial write: a writer that stored some bytes before noticing the lack
    // of room would leave something other than 0xEE, inside the capacity or beyond it.
    std::memset(buffer, 0xEE, sizeof(buffer));
    msg_t msg;
    MSG_Init(&msg, buffer, c.width);
    MSG_WriteByte(&msg, 0x11);  // leaves width - 1 bytes of room
    c.write(&msg);
    EXPECT_TRUE(msg.overflowed) << c.name;
    EXPECT_EQ(msg.curSize, 1) << c.name;
    for (int i = 1; i < 16; i++) {
      ASSERT_EQ(buffer[i], 0xEE) << c.name << " wrote byte " << i;
    }
    // The flag stays set even when a later, smaller value fits.
    MSG_Init(&msg, buffer, 8);
    // The flag is set by hand on a message with plenty of room, so the write itself succeeds and
    // only a writer that resets the flag could clear it.
    msg.overflowed = qtrue;
    MSG_WriteByte(&msg, 1);
    EXPECT_TRUE(msg.overflowed);
  }
}

// Unlike the fixed-width writers, raw data is not all or nothing: with 3 bytes of room the first 3
// of 5 are kept and the flag is set. The fourth buffer byte must stay 0, because the capacity
// given to the message is smaller than the array.
TEST(MsgWrite, DataWritesWhatFitsAndDropsTheRest) {
  byte buffer[8] = {};
  msg_t msg;
  MSG_Init(&msg, buffer, 3);
  MSG_WriteData(&msg, "\x01\x02\x03\x04\x05", 5);
  EXPECT_TRUE(msg.overflowed);
  EXPECT_EQ(Bytes(msg), (std::vector<byte>{1, 2, 3}));
  EXPECT_EQ(buffer[3], 0);
}

// The limit counts the terminator: 1023 characters plus a zero make 1024 bytes and pass, while
// 1024 characters are refused. A refused string is not cut short but sent as an empty one, a
// single zero, with a printed notice. The buffer has room for every case, so overflow plays no
// part.
TEST(MsgWrite, StringLimits) {
  StartCapture();
  byte buffer[16384];
  msg_t msg;
  struct Case {
    int length;
    bool big;
    int bytesWritten;
    const char *printed;
  };
  const Case cases[] = {
      {1023, false, 1024, ""},
      {1024, false, 1, "MSG_WriteString: MAX_STRING_CHARS"},
      {8191, true, 8192, ""},
      {8192, true, 1, "MSG_WriteString: BIG_INFO_STRING"},
  };
  for (const Case &c : cases) {
    Printed().clear();
    const std::string text(c.length, 'x');
    MSG_Init(&msg, buffer, sizeof(buffer));
    if (c.big) {
      MSG_WriteBigString(&msg, text.c_str());
    } else {
      MSG_WriteString(&msg, text.c_str());
    }
    EXPECT_EQ(msg.curSize, c.bytesWritten) << c.length;
    EXPECT_EQ(buffer[msg.curSize - 1], 0) << c.length;
    EXPECT_EQ(Printed(), c.printed) << c.length;
  }
}

TEST(MsgWrite, ReadOnlyMessagesRefuseEveryWriter) {
  byte a[4] = {1, 2, 3, 4};
  byte b[4] = {5, 6, 7, 8};
  msg_t msg;
  // The message starts with curSize 2 and maxSize 6, so a writer that compared only those two
  // would find 4 bytes of room and store into a[2], which is outside the first part. The check on
  // a[2] below catches that.
  MSG_InitReadOnlySplit(&msg, a, 2, b, 4);
  // A split message has room on paper (maxSize 6, curSize 2), but its first buffer is full.
  MSG_WriteByte(&msg, 0xAA);
  MSG_WriteData(&msg, "\xAA", 1);
  MSG_WriteBit1(&msg);
  MSG_WriteBits(&msg, 0xFF, 8);
  EXPECT_TRUE(msg.overflowed);
  EXPECT_EQ(msg.curSize, 2);
  EXPECT_EQ(a[2], 3);
  // A read-only message part way through a bit byte must not write into the received bytes.
  MSG_InitReadOnly(&msg, a, 4);
  // Reading one bit leaves the position inside byte 0, where a bit writer would normally need no
  // new byte. Had the write gone through, bit 1 would be set and a[0] would turn from 1 into 3.
  EXPECT_EQ(MSG_ReadBit(&msg), 1);
  MSG_WriteBit1(&msg);
  EXPECT_TRUE(msg.overflowed);
  EXPECT_EQ(a[0], 1);
}

TEST(MsgBits, InterleavedBitsAndBytes) {
  byte buffer[8];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  MSG_WriteBit1(&msg);
  MSG_WriteByte(&msg, 0xAB);
  MSG_WriteBit0(&msg);
  MSG_WriteBit1(&msg);
  // The first bit opens byte 0 and 0xAB goes behind it as byte 1. The next bits, 0 and 1, return
  // to bits 1 and 2 of byte 0, giving 1 + 4 = 5. Two bytes are in use with 5 bits of the bit byte
  // still free, hence 16 - 5 = 11.
  EXPECT_EQ(Bytes(msg), (std::vector<byte>{0x05, 0xAB}));
  EXPECT_EQ(MSG_GetUsedBitCount(&msg), 11);

  msg_t in;
  MSG_InitReadOnly(&in, buffer, msg.curSize);
  EXPECT_EQ(MSG_ReadBit(&in), 1);
  EXPECT_EQ(MSG_ReadByte(&in), 0xAB);
  EXPECT_EQ(MSG_ReadBit(&in), 0);
  EXPECT_EQ(MSG_ReadBit(&in), 1);
  EXPECT_FALSE(in.overflowed);
}

TEST(MsgBits, WriteBitsFillsThePartlyUsedBitByteFirst) {
  byte buffer[16];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  MSG_WriteBits(&msg, 0x5, 3);  // bit byte 0: bits 0..2
  MSG_WriteByte(&msg, 0x77);    // byte 1
  MSG_WriteBits(&msg, 0x3FF, 10);  // 5 bits into byte 0, then a new bit byte 2 for the other 5
  MSG_WriteBits(&msg, -1, 32);  // 3 bits into byte 2, then bytes 3..5, and 5 bits of byte 6
  // Byte 0 holds 5 in its low three bits and five ones above them: 0x05 + 0xF8 = 0xFD. The last
  // write splits as 3 + 24 + 5 bits, so byte 6 ends as 0x1F with 3 bits free. The sum of the
  // writes, 3 + 8 + 10 + 32 = 53, equals 7 * 8 - 3.
  EXPECT_EQ(Bytes(msg), (std::vector<byte>{0xFD, 0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F}));
  EXPECT_EQ(MSG_GetUsedBitCount(&msg), 7 * 8 - 3);

  msg_t in;
  MSG_InitReadOnly(&in, buffer, msg.curSize);
  EXPECT_EQ(MSG_ReadBits(&in, 3), 5);
  EXPECT_EQ(MSG_ReadByte(&in), 0x77);
  EXPECT_EQ(MSG_ReadBits(&in, 10), 0x3FF);
  // A full 32-bit read comes back as a signed int, so all ones read as -1 here without any
  // overflow. Only the flag tells this apart from a failed read.
  EXPECT_EQ(MSG_ReadBits(&in, 32), -1);
  EXPECT_EQ(MSG_ReadBits(&in, 0), 0);
  EXPECT_FALSE(in.overflowed);
}

TEST(MsgBits, FullMessageAndRoomRules) {
  byte buffer[4];
  msg_t msg;

  // Full at a byte boundary: nothing changes but the flag.
  MSG_Init(&msg, buffer, 1);
  MSG_WriteByte(&msg, 0x42);
  msg_t before = msg;
  MSG_WriteBit1(&msg);
  EXPECT_TRUE(msg.overflowed);
  // Putting the flag back makes it possible to compare the whole struct with the earlier copy,
  // which shows that the refused bit moved no size or position.
  msg.overflowed = qfalse;
  EXPECT_EQ(std::memcmp(&msg, &before, sizeof(msg)), 0);
  EXPECT_EQ(buffer[0], 0x42);

  // Full, but inside a bit byte: the bit still has a home.
  MSG_Init(&msg, buffer, 1);
  // The first bit takes the only byte there is; the second goes into bit 1 of that same byte, so
  // it needs no room and the byte becomes 2.
  MSG_WriteBit0(&msg);
  MSG_WriteBit1(&msg);
  EXPECT_FALSE(msg.overflowed);
  EXPECT_EQ(buffer[0], 0x02);

  // WriteBits wants 4 bytes of room, whatever the count.
  MSG_Init(&msg, buffer, 4);
  // One byte used out of 4 leaves 3, which is too little for even a single bit through this call.
  // The single-bit writers ask for less, so the two are not interchangeable near the end of a
  // buffer.
  MSG_WriteByte(&msg, 0);
  MSG_WriteBits(&msg, 1, 1);
  EXPECT_TRUE(msg.overflowed);
  EXPECT_EQ(msg.curSize, 1);
  MSG_Init(&msg, buffer, 4);
  MSG_WriteBits(&msg, 0x12345678, 32);
  EXPECT_FALSE(msg.overflowed);
  EXPECT_EQ(Bytes(msg), (std::vector<byte>{0x78, 0x56, 0x34, 0x12}));
}

TEST(MsgBits, ReadingPastTheEndOfBits) {
  const byte data[1] = {0xFF};
  msg_t msg;
  MSG_InitReadOnly(&msg, data, 1);
  EXPECT_EQ(MSG_ReadBits(&msg, 7), 0x7F);
  EXPECT_EQ(MSG_ReadBit(&msg), 1);  // last bit of the bit byte: no new byte needed
  EXPECT_FALSE(msg.overflowed);
  // The eight bits of the only byte are used up, so the ninth needs a new byte and fails. The
  // 3-bit read after it fails as well: once the end is hit, later reads keep returning -1.
  EXPECT_EQ(MSG_ReadBit(&msg), -1);
  EXPECT_TRUE(msg.overflowed);
  EXPECT_EQ(MSG_ReadBits(&msg, 3), -1);

  MSG_InitReadOnly(&msg, data, 1);
  EXPECT_EQ(MSG_ReadBits(&msg, 9), -1);  // runs out on the second bit byte
  EXPECT_TRUE(msg.overflowed);
}

// Any sequence of bit and byte operations reads back when the reader mirrors it.
TEST(MsgBits, RandomMixedSequencesRoundTrip) {
  // A fixed seed makes each run use the same sequences, so the round, kind and cut printed by a
  // failure are enough to find it again.
  std::mt19937 rng(1234);
  for (int round = 0; round < 200; round++) {
    struct Op {
      int kind;
      int count;
      int64_t value;
    };
    std::vector<Op> ops;
    std::vector<byte> buffer(4096);
    msg_t msg;
    MSG_Init(&msg, buffer.data(), static_cast<int>(buffer.size()));
    for (int i = 0; i < 100; i++) {
      Op op{static_cast<int>(rng() % 6), static_cast<int>(rng() % 33), static_cast<int64_t>(rng())};
      switch (op.kind) {
        case 0: op.value &= 1; op.value ? MSG_WriteBit1(&msg) : MSG_WriteBit0(&msg); break;
        case 1:
          // The expected value must have the form the reader returns: 32 bits come back signed,
          // fewer come back zero-extended. All ones are therefore kept as -1 for a count of 32 but
          // as 0x7FFFFFFF for 31. A count of 0 masks to 0, which is what an empty read gives.
          op.value = op.count == 32 ? static_cast<int32_t>(op.value) : op.value & ((1LL << op.count) - 1);
          MSG_WriteBits(&msg, static_cast<int>(op.value), op.count);
          break;
        case 2: op.value &= 0xFF; MSG_WriteByte(&msg, static_cast<int>(op.value)); break;
        // Shorts are read back sign-extended, so the stored value is narrowed the same way: 0xFFFE
        // becomes -2. Bytes in the case above are read unsigned and are only masked.
        case 3: op.value = static_cast<int16_t>(op.value); MSG_WriteShort(&msg, static_cast<int>(op.value)); break;
        case 4: op.value = static_cast<int32_t>(op.value); MSG_WriteLong(&msg, static_cast<int>(op.value)); break;
        case 5: op.value = (op.value << 32) ^ rng(); MSG_WriteInt64(&msg, op.value); break;
      }
      ops.push_back(op);
    }
    ASSERT_FALSE(msg.overflowed);
    // Read back as a split message cut at a random point: the position rule must hide the seam.
    const int cut = static_cast<int>(rng() % (msg.curSize + 1));
    // The halves are separate copies of exactly their own size. Had the two parts stayed next to
    // each other in one buffer, a reader that ignored the seam would still find the right bytes.
    std::vector<byte> first(buffer.begin(), buffer.begin() + cut);
    std::vector<byte> second(buffer.begin() + cut, buffer.begin() + msg.curSize);
    msg_t in;
    MSG_InitReadOnlySplit(&in, first.data(), cut, second.data(), msg.curSize - cut);
    for (const Op &op : ops) {
      int64_t got = 0;
      switch (op.kind) {
        case 0: got = MSG_ReadBit(&in); break;
        case 1: got = MSG_ReadBits(&in, op.count); break;
        case 2: got = MSG_ReadByte(&in); break;
        case 3: got = MSG_ReadShort(&in); break;
        case 4: got = MSG_ReadLong(&in); break;
        case 5: got = MSG_ReadInt64(&in); break;
      }
      ASSERT_EQ(got, op.value) << "round " << round << " kind " << op.kind << " cut " << cut;
    }
    EXPECT_FALSE(in.overflowed);
    // The read position runs on across both halves, so after the last operation it equals the
    // whole size and not the size of the second part.
    EXPECT_EQ(in.readCount, msg.curSize);
  }
}

// The bit rule, one bit at a time, as a model of the wire: a bit on a byte boundary appends a
// fresh bit byte; later bits fill it even after bytes were written behind it.
struct BitRuleModel {
  std::vector<byte> data;
  // Counts bits from the start of the data: byte index times 8 plus the bit within it. A multiple
  // of 8 means that no bit byte is open.
  int bitPos = 0;
  void bit(int b) {
    if ((bitPos & 7) == 0) {
      data.push_back(0);
      // The position jumps to the byte just appended and does not simply carry on. After one bit,
      // one whole byte and seven more bits it stands at 8, which is the start of the plain byte;
      // the next bit must open byte 2 and so start at 16.
      bitPos = static_cast<int>(data.size() - 1) * 8;
    }
    data[bitPos >> 3] |= static_cast<byte>((b & 1) << (bitPos & 7));
    bitPos++;
  }
  void bits(uint32_t v, int count) {
    for (int i = 0; i < count; i++) bit(static_cast<int>(v >> i) & 1);
  }
  // Whole bytes go to the end, low byte first, and leave bitPos alone. That is what keeps an
  // earlier bit byte open for later bits.
  void bytes(uint64_t v, int width) {
    for (int i = 0; i < width; i++) data.push_back(static_cast<byte>(v >> (8 * i)));
  }
};

// The writers and readers of every width lay out and find exactly the model's bytes, whether
// bits run on at the end of the data or fill a bit byte that bytes were written behind.
TEST(MsgBits, RandomSequencesLayOutTheBytesOfTheBitRule) {
  std::mt19937 rng(99);
  for (int round = 0; round < 300; round++) {
    std::vector<byte> buffer(8192);
    msg_t msg;
    MSG_Init(&msg, buffer.data(), static_cast<int>(buffer.size()));
    BitRuleModel model;
    struct Op {
      int kind, count;
      uint32_t value;
    };
    std::vector<Op> ops;
    // Rounds differ in how often bytes come between bits, from never to most of the time.
    const unsigned byteShare = rng() % 4;
    for (int i = 0; i < 200; i++) {
      Op op{rng() % 4 < byteShare ? 2 : static_cast<int>(rng() % 2), 1 + static_cast<int>(rng() % 32), rng()};
      // The count of a single-bit step is set to 1 before the mask below, so that its value is cut
      // to one bit. The mask is skipped for a count of 32, because shifting a 32-bit value by 32
      // is undefined.
      if (op.kind == 0) op.count = 1;
      if (op.count < 32) op.value &= (1u << op.count) - 1;
      if (op.kind == 2) op.value &= 0xFF;
      switch (op.kind) {
        case 0: op.value ? MSG_WriteBit1(&msg) : MSG_WriteBit0(&msg); break;
        case 1: MSG_WriteBits(&msg, static_cast<int>(op.value), op.count); break;
        case 2: MSG_WriteByte(&msg, static_cast<int>(op.value)); break;
      }
      op.kind == 2 ? model.bytes(op.value, 1) : model.bits(op.value, op.count);
      ops.push_back(op);
    }
    ASSERT_FALSE(msg.overflowed);
    ASSERT_EQ(std::vector<byte>(buffer.begin(), buffer.begin() + msg.curSize), model.data) << "round " << round;
    msg_t in;
    // The reader is given the model's bytes and not the writer's buffer, so it is checked against
    // the bit rule itself and a mistake shared by writer and reader cannot cancel out.
    MSG_InitReadOnly(&in, model.data.data(), static_cast<int>(model.data.size()));
    for (const Op &op : ops) {
      const int got = op.kind == 0 ? MSG_ReadBit(&in) : op.kind == 1 ? MSG_ReadBits(&in, op.count) : MSG_ReadByte(&in);
      // A 32-bit read with the top bit set comes back negative; the cast to unsigned restores the
      // stored pattern before the comparison.
      ASSERT_EQ(static_cast<uint32_t>(got), op.value) << "round " << round;
    }
    EXPECT_EQ(in.readCount, static_cast<int>(model.data.size()));
    EXPECT_FALSE(in.overflowed);
  }
}

TEST(MsgRead, ReadersDecodeTheWireForms) {
  // The bytes divide as a short (FE FF), a long (four FF), a float (00 00 80 3F), a 16-bit angle
  // (00 C0) and a byte (C8). The angle is read signed: 0xC000 is -16384, and -16384 * 360 / 65536
  // = -90.
  const byte data[] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F, 0x00, 0xC0, 0xC8};
  msg_t msg;
  MSG_InitReadOnly(&msg, data, sizeof(data));
  EXPECT_EQ(MSG_ReadShort(&msg), -2);
  EXPECT_EQ(MSG_ReadLong(&msg), -1);  // a real -1, not the end of data
  EXPECT_FALSE(msg.overflowed);
  EXPECT_EQ(MSG_ReadFloat(&msg), 1.0f);
  EXPECT_EQ(MSG_ReadAngle16(&msg), -90.0f);
  EXPECT_EQ(MSG_ReadByte(&msg), 200);
  EXPECT_FALSE(msg.overflowed);

  const byte angles[] = {0x01, 0x00, 0xFF, 0x7F};
  MSG_InitReadOnly(&msg, angles, sizeof(angles));
  // One step is 360 / 65536, which a float holds exactly, as it does 32767 times that. The results
  // can therefore be compared for equality without a tolerance.
  EXPECT_EQ(MSG_ReadAngle16(&msg), 0.0054931640625f);
  EXPECT_EQ(MSG_ReadAngle16(&msg), 32767 * 0.0054931640625f);
}

TEST(MsgRead, PastTheEndReturnsMinusOneAndKeepsFailing) {
  const byte data[] = {1, 2, 3};
  msg_t msg;
  MSG_InitReadOnly(&msg, data, sizeof(data));
  EXPECT_EQ(MSG_ReadLong(&msg), -1);
  EXPECT_TRUE(msg.overflowed);
  // The failed long needed 4 bytes where 3 were left. Those 3 are not handed out afterwards: a
  // failed read ends the reading, so a caller may check the flag once after a series of reads.
  EXPECT_EQ(MSG_ReadByte(&msg), -1);

  struct Case {
    const char *name;
    int avail;
    double (*read)(msg_t *);
  };
  const Case cases[] = {
      {"byte", 0, [](msg_t *m) { return double(MSG_ReadByte(m)); }},
      {"short", 1, [](msg_t *m) { return double(MSG_ReadShort(m)); }},
      {"long", 3, [](msg_t *m) { return double(MSG_ReadLong(m)); }},
      {"int64", 7, [](msg_t *m) { return double(MSG_ReadInt64(m)); }},
      {"float", 3, [](msg_t *m) { return double(MSG_ReadFloat(m)); }},
      {"angle16", 1, [](msg_t *m) { return double(MSG_ReadAngle16(m)); }},
  };
  // None of these values reads as -1, so a reader that used the bytes it had instead of failing
  // would give a different result.
  const byte ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  for (const Case &c : cases) {
    MSG_InitReadOnly(&msg, ones, c.avail);
    // The angle reader has no failure value of its own: the -1 of the failed short is scaled like
    // any other, giving -360 / 65536. Callers cannot compare an angle with -1 to find the end of
    // data.
    const double expected = std::string(c.name) == "angle16" ? -0.0054931640625 : -1.0;
    EXPECT_EQ(c.read(&msg), expected) << c.name;
    EXPECT_TRUE(msg.overflowed) << c.name;
  }

  byte out[4];
  MSG_InitReadOnly(&msg, data, sizeof(data));
  MSG_ReadData(&msg, out, 4);
  // A raw read that runs short still delivers what was there and fills the rest with 0xFF, so the
  // destination is fully set even though the message is flagged.
  EXPECT_EQ(std::vector<byte>(out, out + 4), (std::vector<byte>{1, 2, 3, 0xFF}));
  EXPECT_TRUE(msg.overflowed);

  // Starting the reading again clears the flag as well as the position, so the same data can be
  // read from its first byte.
  MSG_BeginReading(&msg);
  EXPECT_FALSE(msg.overflowed);
  EXPECT_EQ(MSG_ReadByte(&msg), 1);
}

TEST(MsgRead, ValuesStraddlingTheSplitReadWhole) {
  const byte first[] = {0xAA, 0x78, 0x56};
  const byte second[] = {0x34, 0x12, 0x00, 0x00, 0x80, 0x3F};
  msg_t msg;
  MSG_InitReadOnlySplit(&msg, first, 3, second, sizeof(second));
  EXPECT_EQ(msg.maxSize, 9);
  EXPECT_EQ(MSG_ReadByte(&msg), 0xAA);
  // The long covers offsets 1 to 4: 78 and 56 from the first part, 34 and 12 from the second.
  EXPECT_EQ(MSG_ReadLong(&msg), 0x12345678);
  // The two peeks below take an offset and do not move the read position: the short joins 56 and
  // 34 over the seam, and the float at offset 5 is read again by the next normal read.
  EXPECT_EQ(MSG_GetShort(&msg, 2), 0x3456);
  EXPECT_EQ(MSG_GetFloat(&msg, 5), 1.0f);
  EXPECT_EQ(MSG_ReadFloat(&msg), 1.0f);
  EXPECT_FALSE(msg.overflowed);
  EXPECT_EQ(MSG_ReadByte(&msg), -1);
  EXPECT_TRUE(msg.overflowed);
  // Both parts count, 9 bytes of 8 bits, although the first holds only 3.
  EXPECT_EQ(MSG_GetUsedBitCount(&msg), 72);
}

TEST(MsgRead, Strings) {
  struct Case {
    const char *name;
    // The text is built with an explicit length because it contains zeros that belong to the wire
    // form; a plain literal would end at the first one.
    std::string wire;
    int size;
    bool line;
    const char *expected;
    int nextByte;  // -1: end of data
  };
  // The next byte shows how much each read consumed. With size 8, 7 characters and a terminator
  // are stored, and the eighth character, '7', is left for the next read. When the text fits
  // exactly, its end mark is consumed too, so the following read starts at 'h' and not at a
  // leftover zero.
  const Case cases[] = {
      {"10 chars into 8 bytes keep the rest", std::string("0123456789\0", 11), 8, false, "0123456", '7'},
      {"percent becomes dot", std::string("a%b\0z", 5), 16, false, "a.b", 'z'},
      {"newline ends a line", std::string("ab\ncd\0", 6), 16, true, "ab", 'c'},
      {"newline is text for a string", std::string("ab\ncd\0", 6), 16, false, "ab\ncd", -1},
      {"end of data without terminator", std::string("abc"), 16, false, "abc", -1},
      {"text filling the buffer exactly takes its terminator", std::string("abcdefg\0h", 9), 8, false,
       "abcdefg", 'h'},
      {"line filling the buffer exactly takes its newline", std::string("abc\nh", 5), 4, true, "abc", 'h'},
      {"size 2", std::string("xy\0", 3), 2, false, "x", 'y'},
      {"a zero ends a line before its newline", std::string("ab\0c\nd", 6), 16, true, "ab", 'c'},
      {"every percent becomes a dot", std::string("%%a%\0", 5), 16, false, "..a.", -1},
      {"size 1 takes nothing but a terminator", std::string("\0x", 2), 1, false, "", 'x'},
  };
  for (const Case &c : cases) {
    msg_t msg;
    MSG_InitReadOnly(&msg, reinterpret_cast<const byte *>(c.wire.data()), static_cast<int>(c.wire.size()));
    char buffer[32];
    std::memset(buffer, 0x55, sizeof(buffer));
    char *result = c.line ? MSG_ReadStringLine(&msg, buffer, c.size) : MSG_ReadString(&msg, buffer, c.size);
    EXPECT_EQ(result, buffer) << c.name;
    EXPECT_STREQ(buffer, c.expected) << c.name;
    // The sizes are at most 16 and the array is 32, so the byte just past the allowed size exists
    // and still holds the filler unless the reader ran over.
    EXPECT_EQ(buffer[c.size], 0x55) << c.name << ": wrote past the buffer";
    EXPECT_EQ(MSG_ReadByte(&msg), c.nextByte) << c.name;
  }
}

TEST(MsgBase64, WritesRfc4648Text) {
  const struct {
    const char *input;
    const char *encoded;
  } cases[] = {
      {"", ""},        {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto &c : cases) {
    byte buffer[32];
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    MSG_WriteBase64(&msg, reinterpret_cast<const byte *>(c.input), static_cast<int>(strlen(c.input)));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), msg.curSize), c.encoded) << c.input;
  }
  // These bits reach the last two characters of the alphabet: 111110 and 111111 are '+' and '/',
  // and the remaining 1111 is padded with zeros to 60, which is '8'. One '=' completes the group
  // of four.
  const byte high[] = {0xFB, 0xFF};
  byte buffer[8];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  MSG_WriteBase64(&msg, high, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), msg.curSize), "+/8=");
}

TEST(MsgBase64, ReadsUntilTheFirstForeignCharacterOrTheSizeRule) {
  // Decoding goes by groups of four characters, three bytes each, and stops for good at a foreign
  // character: in the case with a dot, the valid group behind it is not read. A size of 2 leaves
  // room for one byte and the terminator.
  const struct {
    const char *text;
    int size;
    const char *expected;
  } cases[] = {
      {"Zm9vYmFy", 16, "foobar"},
      {"Zm9vYg==", 16, "foob"},
      {"Zm9vYmE=", 16, "fooba"},
      {"Zm9v.Zm9v", 16, "foo"},
      {"Zm9vYmFy", 8, "foobar"},  // after the first group 0 + 7 < 8: go on
      {"Zm9vYmFy", 7, "foo"},     // 0 + 7 >= 7: stop after the first group
      {"Zm9vYmFy", 2, "f"},       // never past the buffer, however small
      {"", 4, ""},
  };
  for (const auto &c : cases) {
    msg_t msg;
    MSG_InitReadOnly(&msg, reinterpret_cast<const byte *>(c.text), static_cast<int>(strlen(c.text)));
    byte buffer[32];
    // The filler is not zero, so the string comparison below succeeds only if the reader wrote a
    // terminator itself. The returned count leaves that terminator out.
    std::memset(buffer, 0x55, sizeof(buffer));
    const int stored = MSG_ReadBase64(&msg, buffer, c.size);
    EXPECT_STREQ(reinterpret_cast<char *>(buffer), c.expected) << c.text << " size " << c.size;
    EXPECT_EQ(stored, static_cast<int>(strlen(c.expected)));
    EXPECT_EQ(buffer[c.size], 0x55) << c.text << " size " << c.size;
  }
}

TEST(MsgEntityIndex, WireFormsAndRoundTrip) {
  byte buffer[64];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  // After the clear, entity 0 counts as one step further and costs a single bit. The reader must
  // be cleared at the same point as the writer, because each number is coded relative to the one
  // before.
  MSG_ClearLastReferencedEntity(&msg);
  // 0, 1: one bit each; 5: 0, 0 and 4 in 4 bits; 40: 0, 1 and 40 in 10 bits.
  for (int n : {0, 1, 5, 40}) {
    MSG_WriteEntityIndex(nullptr, &msg, n, 10);
  }
  // In writing order, low bits first: 1, 1, then 0 0 and 4 as 0010, then 0 1 and 40 as 0001010000.
  // The first eight bits make 0x43, the next eight 0xA2 and the last four are zero; the sum is 1 +
  // 1 + 6 + 12 = 20.
  EXPECT_EQ(Bytes(msg), (std::vector<byte>{0x43, 0xA2, 0x00}));
  EXPECT_EQ(MSG_GetUsedBitCount(&msg), 20);

  msg_t in;
  MSG_InitReadOnly(&in, buffer, msg.curSize);
  MSG_ClearLastReferencedEntity(&in);
  for (int n : {0, 1, 5, 40}) {
    EXPECT_EQ(MSG_ReadEntityIndex(&in, 10), n);
  }
  EXPECT_FALSE(in.overflowed);

  // Other widths: bit 0 and the number in full, even for small steps.
  MSG_Init(&msg, buffer, sizeof(buffer));
  MSG_ClearLastReferencedEntity(&msg);
  // With 10 bits this step of 4 would take the short form. With 6 bits it is a 0 followed by 3 in
  // six bits, which puts ones at bits 1 and 2: 0x06.
  MSG_WriteEntityIndex(nullptr, &msg, 3, 6);
  EXPECT_EQ(Bytes(msg), (std::vector<byte>{0x06}));
}

TEST(MsgEntityIndex, StepsThe4BitFormCannotCarryUseTheFullForm) {
  const std::vector<std::vector<int>> lists = {
      {0, 2, 17, 18, 1023},  // steps 2 and 15 are short, 16 is not
      {40, 30, 30, 0},       // out of order and repeated numbers still decode
  };
  for (const auto &list : lists) {
    byte buffer[64];
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    MSG_ClearLastReferencedEntity(&msg);
    for (int n : list) {
      MSG_WriteEntityIndex(nullptr, &msg, n, 10);
    }
    msg_t in;
    MSG_InitReadOnly(&in, buffer, msg.curSize);
    MSG_ClearLastReferencedEntity(&in);
    for (int n : list) {
      EXPECT_EQ(MSG_ReadEntityIndex(&in, 10), n);
    }
    EXPECT_FALSE(in.overflowed);
  }
  // The short form costs 6 bits: 2 -> 17 is a step of 15.
  byte buffer[16];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  // Setting the previous number directly keeps the message empty, so the bit count below is the
  // cost of this one number: two selecting bits and four for the step.
  msg.lastEntityNum = 2;
  MSG_WriteEntityIndex(nullptr, &msg, 17, 10);
  EXPECT_EQ(MSG_GetUsedBitCount(&msg), 6);
}

TEST(MsgLengthField, HoldsTheBytesWrittenAfterIt) {
  byte buffer[32];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  MSG_WriteByte(&msg, 0x99);
  // The position of the open field is kept in lastEntityNum, the same state entity numbers are
  // coded against. An entity number must therefore not be written between opening and closing the
  // field.
  MSG_BeginWriteMessageLength(&msg);
  MSG_WriteString(&msg, "hey");
  MSG_WriteShort(&msg, 1);
  MSG_EndWriteMessageLength(&msg);
  // The field takes bytes 1 to 4 and is filled in on closing. It counts only what follows it, 4
  // bytes of string with terminator plus 2 of the short = 6, not itself and not the byte before
  // it.
  EXPECT_EQ(Bytes(msg), (std::vector<byte>{0x99, 6, 0, 0, 0, 'h', 'e', 'y', 0, 1, 0}));
  EXPECT_FALSE(msg.overflowed);

  // Opened on a full message: only the flag, and closing it writes nothing.
  MSG_Init(&msg, buffer, 1);
  MSG_ClearLastReferencedEntity(&msg);
  MSG_WriteByte(&msg, 0x77);
  MSG_BeginWriteMessageLength(&msg);
  EXPECT_TRUE(msg.overflowed);
  MSG_EndWriteMessageLength(&msg);
  EXPECT_EQ(Bytes(msg), (std::vector<byte>{0x77}));
}

// Layouts copied with their codes kept, as the snapshot writer copies runs of entities: a few
// layouts, each made for every count of free bits, copied into many messages between random bit
// and byte writes. Later bits land in the open byte a copy leaves, and differ from message to
// message, so a code that took that byte in would be wrong for the next message that copies the
// layout. Each message's coded form must be what coding its bytes gives, from any first byte.
class MsgLayoutCodes : public testing::Test {
 protected:
  struct Layout {
    // The bits that belong in the byte the receiving message already has open; the vector below
    // holds the whole bytes that follow it.
    byte openBits;
    std::vector<byte> bytes;
    int endBit;
    // These records start empty and stay with the layout, so codes made for one message can be
    // used again by a later message that copies the same layout.
    huffCode_t codes[2];
  };

  static void SetUpTestSuite() { Huffman_InitMain(); }

  void RandomWrites(msg_t *msg, int count) {
    for (int i = 0; i < count; ++i) {
      switch (Pick(4)) {
        case 0:
          MSG_WriteBits(msg, static_cast<int>(rng_()), 1 + Pick(32));
          break;
        case 1:
          MSG_WriteByte(msg, Pick(256));
          break;
        case 2:
          MSG_WriteLong(msg, static_cast<int>(rng_()));
          break;
        default: {
          byte data[40];
          // About two bytes in three are zero and the rest random, so the data mixes long runs of
          // one value with varied bytes.
          for (byte &b : data) b = static_cast<byte>(Pick(3) ? 0 : rng_());
          MSG_WriteData(msg, data, Pick(41));
        }
      }
    }
  }

  void MakeLayouts(int count) {
    layouts_.assign(count, {});
    for (auto &phases : layouts_) {
      const unsigned seed = static_cast<unsigned>(rng_());
      // Bits sit at different places depending on how full the open byte is, so a layout needs one
      // variant for each of the 8 counts, 0 meaning that no byte is open.
      for (int freeBits = 0; freeBits < 8; ++freeBits) {
        // One layout's writes alike for every count of free bits.
        rng_.seed(seed);
        byte scratch[2048];
        msg_t m;
        MSG_BeginLayout(&m, scratch, sizeof(scratch), freeBits);
        RandomWrites(&m, 2 + Pick(12));
        // The first scratch byte stands for the open byte of the message to come and is kept
        // apart. The bytes proper start behind it, so the vector is one shorter than curSize,
        // while bitPos still counts from the scratch start.
        phases[freeBits] = {scratch[0], std::vector<byte>(scratch + 1, scratch + m.curSize), m.bitPos, {}};
      }
    }
  }

  void CopyLayout(msg_t *msg) {
    // The variant must match the free bits of the message at this moment, or its bits would land
    // at the wrong place. The reference is needed: a copy of the layout would lose the codes
    // recorded by the call below.
    Layout &layout = layouts_[Pick(static_cast<int>(layouts_.size()))][MSG_FreeBits(msg)];
    // With too little room the copy is left out, so these messages never overflow through a copy
    // and the comparison is always between complete messages.
    if (msg->maxSize - msg->curSize < static_cast<int>(layout.bytes.size()) + 8) return;
    MSG_WriteLayoutCoded(msg, layout.openBits, layout.bytes.data(), static_cast<int>(layout.bytes.size()),
                         layout.endBit, layout.codes);
  }

  // A message of writes and copies, ended by a few bits.
  void WriteMessage(msg_t *msg, int copies) {
    for (int c = 0; c < copies; ++c) {
      RandomWrites(msg, Pick(3));
      CopyLayout(msg);
      if (Pick(2)) MSG_WriteBits(msg, static_cast<int>(rng_()), 1 + Pick(7));
    }
    RandomWrites(msg, Pick(3));
  }

  static std::vector<byte> Coded(const msg_t &msg, int first) {
    // The room is 11 bits for each message byte, rounded up to whole bytes, plus 8 spare. A
    // message of 3 bytes gets (33 + 7) / 8 + 8 = 13. The resize then cuts the vector to the length
    // the coder returns.
    std::vector<byte> out((11 * msg.curSize + 7) / 8 + 8);
    out.resize(MSG_WriteCompressed(&msg, first, out.data()));
    return out;
  }

  // The yardstick: it codes the plain bytes and is handed nothing about layouts or copies, so it
  // cannot be misled by codes that were kept.
  static std::vector<byte> CodedBytes(const msg_t &msg, int first) {
    std::vector<byte> out((11 * msg.curSize + 7) / 8 + 8);
    out.resize(MSG_WriteBitsCompress(msg.data + first, out.data(), msg.curSize - first));
    return out;
  }

  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  // The test framework builds a new fixture object for each test, so each one starts from this
  // seed and does not depend on which tests ran before.
  std::mt19937 rng_{41};
  std::vector<std::array<Layout, 8>> layouts_;
  // Every message of a test reuses this one array, so copies noted for an earlier message name
  // addresses that now hold other bytes.
  byte buffer_[16384];
};

TEST_F(MsgLayoutCodes, MessagesCodeAsTheirBytesWhateverFollowsACopy) {
  MakeLayouts(6);
  int copied = 0;
  for (int round = 0; round < 300; ++round) {
    msg_t msg;
    MSG_Init(&msg, buffer_, sizeof(buffer_));
    WriteMessage(&msg, 1 + Pick(12));
    ASSERT_FALSE(msg.overflowed);
    // A third of the rounds start at 0, and of the others a third start at any byte up to the end
    // and the rest at 4. A start inside a copied layout means that its kept codes cannot simply be
    // taken whole.
    const int first = Pick(3) == 0 ? 0 : Pick(3) == 0 ? Pick(msg.curSize + 1) : 4;
    ASSERT_EQ(Coded(msg, first), CodedBytes(msg, first)) << "round " << round << " from " << first;
    copied += msg.curSize;
    if (round == 0) {
      EXPECT_EQ(Coded(msg, -3), CodedBytes(msg, 0)) << "nothing before the start";
      EXPECT_TRUE(Coded(msg, msg.curSize + 5).empty()) << "nothing past the end";
    }
  }
  // Layouts made again hold other bytes; their records start empty.
  MakeLayouts(6);
  for (int round = 0; round < 50; ++round) {
    msg_t msg;
    MSG_Init(&msg, buffer_, sizeof(buffer_));
    WriteMessage(&msg, 1 + Pick(12));
    ASSERT_EQ(Coded(msg, 4), CodedBytes(msg, 4)) << "round " << round;
  }
  // The count takes in whole messages, their own writes included. The lower bound keeps the test
  // from passing on messages that are too small to prove anything.
  EXPECT_GT(copied, 100000);
}

// Whatever starts the buffer again or rewrites bytes inside it forgets where the copies were: the
// same buffer then holds other bytes at their places.
TEST_F(MsgLayoutCodes, StartingTheBufferAgainOrRewritingItForgetsTheCopies) {
  struct Case {
    const char *name;
    void (*rewrite)(msg_t *msg, const msg_t &other);
  };
  const Case cases[] = {
      {"MSG_Clear", [](msg_t *msg, const msg_t &other) {
         MSG_Clear(msg);
         MSG_WriteData(msg, other.data, other.curSize);
       }},
      {"MSG_Init", [](msg_t *msg, const msg_t &other) {
         MSG_Init(msg, msg->data, msg->maxSize);
         MSG_WriteData(msg, other.data, other.curSize);
       }},
      {"MSG_Copy", [](msg_t *msg, const msg_t &other) { MSG_Copy(msg, msg->data, msg->maxSize, &other); }},
      {"a length field closed over a copy", [](msg_t *msg, const msg_t &) {
         // The field's position is the entity-number state: it can point into a copy.
         for (int at = 8; at + 4 < msg->curSize; at += 37) {
           msg->lastEntityNum = at;
           MSG_EndWriteMessageLength(msg);
         }
       }},
  };
  byte otherBuffer[16384];
  for (const Case &c : cases) {
    MakeLayouts(4);
    for (int round = 0; round < 40; ++round) {
      msg_t msg;
      MSG_Init(&msg, buffer_, sizeof(buffer_));
      WriteMessage(&msg, 8);
      // Codes made from the message as written...
      ASSERT_EQ(Coded(msg, 0), CodedBytes(msg, 0)) << c.name;
      msg_t other;
      MSG_Init(&other, otherBuffer, sizeof(otherBuffer));
      RandomWrites(&other, 80);  // no copies: the notes of msg stay the ones kept
      c.rewrite(&msg, other);
      // ... are not taken for the bytes there now.
      ASSERT_EQ(Coded(msg, 0), CodedBytes(msg, 0)) << c.name << " round " << round;
    }
  }
}

TEST(MsgState, InitClearCopyAndBitCount) {
  byte buffer[16];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  EXPECT_EQ(msg.maxSize, 16);
  EXPECT_EQ(msg.splitData, nullptr);
  EXPECT_EQ(MSG_GetUsedBitCount(&msg), 0);
  MSG_WriteBit1(&msg);
  MSG_WriteLong(&msg, 7);
  // The bit opens byte 0 and the long fills bytes 1 to 4; 5 * 8 minus the 7 bits still free in
  // byte 0 gives 33.
  EXPECT_EQ(MSG_GetUsedBitCount(&msg), 33);

  byte copyBuffer[8];
  msg_t copy;
  MSG_Copy(&copy, copyBuffer, sizeof(copyBuffer), &msg);
  EXPECT_EQ(copy.data, copyBuffer);
  EXPECT_EQ(copy.curSize, 5);
  // The bit position goes along with the bytes, so further bits written to the copy would continue
  // in the same open byte.
  EXPECT_EQ(copy.bitPos, msg.bitPos);
  EXPECT_EQ(std::memcmp(copyBuffer, buffer, 5), 0);
  // Room is bounded by the new buffer, not by the source's capacity.
  for (int i = 0; i < 8; i++) MSG_WriteByte(&copy, 0xCC);
  EXPECT_TRUE(copy.overflowed);
  EXPECT_EQ(copy.curSize, 8);

  MSG_Clear(&msg);
  EXPECT_EQ(msg.curSize, 0);
  EXPECT_EQ(msg.bitPos, 0);
  EXPECT_EQ(msg.readCount, 0);
  EXPECT_FALSE(msg.overflowed);
}

TEST_F(MsgEngineTest, CopyIntoASmallerBufferIsADropError) {
  byte buffer[16] = {};
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  MSG_WriteLong(&msg, 1);
  byte small[3];
  msg_t copy;
  // A drop error leaves the call as a ComErrorJump exception, so the line after the copy is
  // reached only if no error was raised. The 4-byte message does not fit into 3 bytes.
  try {
    MSG_Copy(&copy, small, sizeof(small), &msg);
    FAIL() << "no error";
  } catch (const ComErrorJump &e) {
    EXPECT_EQ(e.code, ERR_DROP);
    EXPECT_STREQ(com_errorMessage, "MSG_Copy: can't copy into a smaller msg_t buffer");
  }
}

TEST_F(MsgEngineTest, EntityNumberTraceWhenEnabled) {
  ASSERT_NE(msg_printEntityNums, nullptr);
  ASSERT_NE(msg_gamepadDebugHP, nullptr);
  EXPECT_EQ(msg_printEntityNums->current.enabled, 0);
  EXPECT_STREQ(msg_printEntityNums->description, "Print entity numbers");
  EXPECT_STREQ(msg_gamepadDebugHP->description, "Trace gamepad high-precision usercmd decode to console");

  byte buffer[16];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  MSG_ClearLastReferencedEntity(&msg);
  // Writing happens while the trace is still off and before the capture starts, so the text
  // compared below comes from the reader alone.
  for (int n : {0, 5, 40}) {
    MSG_WriteEntityIndex(nullptr, &msg, n, 10);
  }
  msg_t in;
  MSG_InitReadOnly(&in, buffer, msg.curSize);
  MSG_ClearLastReferencedEntity(&in);

  StartCapture();
  Cvar_SetBool(msg_printEntityNums, 1);
  for (int n : {0, 5, 40}) {
    EXPECT_EQ(MSG_ReadEntityIndex(&in, 10), n);
  }
  // The cvar belongs to the whole process, so it is switched off again to keep later tests from
  // printing.
  Cvar_SetBool(msg_printEntityNums, 0);
  // From the cleared state 0 is a step of one, 5 is a step of 5 in the short form, and 40 is a
  // step of 35, too wide for 4 bits, so it is written in full.
  EXPECT_EQ(Printed(),
            "Entity num: 1 bit (inc)\nRead entity num 0\n"
            "Entity num: 6 bits (delta)\nRead entity num 5\n"
            "Entity num: 12 bits (full)\nRead entity num 40\n");
}

TEST(MsgStateDeathTest, ClearingAReadOnlyMessageIsFatal) {
  const byte data[2] = {1, 2};
  // The statement runs in a child process, so neither the exit nor the change of folder touches
  // the other tests. The child must end with code 1 and print the text to its error output.
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();  // the fatal error writes sys_error.txt
        msg_t msg;
        MSG_InitReadOnly(&msg, data, 2);
        MSG_Clear(&msg);
      },
      testing::ExitedWithCode(1), "MSG_Clear: Can not clear a read only msg");
}

TEST(MsgReliableCommand, CleansAndTruncates) {
  StartCapture();
  char out[8];
  // Byte 0x92 becomes a plain apostrophe and the percent sign a dot, and neither change causes a
  // warning.
  MSG_WriteReliableCommandToBuffer("a\x92%b", out, sizeof(out));
  EXPECT_STREQ(out, "a'.b");
  EXPECT_EQ(Printed(), "");

  // Ten characters and a terminator need 11 bytes where 8 are given, hence 11/8 in the warning; 7
  // characters are kept and the last byte is the terminator.
  MSG_WriteReliableCommandToBuffer("print 1234", out, sizeof(out));
  EXPECT_STREQ(out, "print 1");
  EXPECT_NE(Printed().find("WARNING: Reliable command is too long (11/8) and will be truncated: 'print 1234'\n"),
            std::string::npos)
      << Printed();

  Printed().clear();
  MSG_WriteReliableCommandToBuffer("1234567", out, sizeof(out));  // exactly fits
  EXPECT_STREQ(out, "1234567");
  EXPECT_EQ(Printed(), "");

  // The filler removes the text of the previous case, so the result is empty only if the call
  // writes a terminator even for an empty command.
  std::memset(out, 'z', sizeof(out));
  MSG_WriteReliableCommandToBuffer("", out, sizeof(out));
  EXPECT_STREQ(out, "");
  EXPECT_NE(Printed().find("WARNING: Empty reliable command\n"), std::string::npos) << Printed();
}

}  // namespace
