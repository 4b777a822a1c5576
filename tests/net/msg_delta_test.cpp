// Delta codec: the exact bit patterns of every field kind, the record deltas and the player-state
// delta, pinned against patterns built from the message primitives (and a few raw bytes), so that a
// mistake shared by the writer and the readers still fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/cvar.h"
#include "net/msg_delta.h"
#include "net/msg_engine_fixture.h"
#include "server/server_local.h"

namespace {

constexpr int BUFFER_BYTES = 16384;

class DeltaTest : public MsgCodecTest {};

struct Stream {
  std::vector<byte> buffer = std::vector<byte>(BUFFER_BYTES);
  msg_t msg{};
  Stream() { MSG_Init(&msg, buffer.data(), BUFFER_BYTES); }
  std::vector<byte> Bytes() const { return {msg.data, msg.data + msg.curSize}; }
};

// The stream the primitives make: the reference for a writer's output.
std::vector<byte> Pattern(const std::function<void(msg_t *)> &write) {
  Stream s;
  write(&s.msg);
  return s.Bytes();
}

void B(msg_t *m, int bit) {
  if (bit) {
    MSG_WriteBit1(m);
  } else {
    MSG_WriteBit0(m);
  }
}

int FloatWord(float f) {
  int w;
  std::memcpy(&w, &f, sizeof(w));
  return w;
}

float WordFloat(int w) {
  float f;
  std::memcpy(&f, &w, sizeof(f));
  return f;
}

// One field of kind `kind` at word 0 of a one-word record.
std::vector<byte> WriteOne(int kind, int from, int to, int time = 1000, byte hint = 0) {
  const deltaField_t field{"x", 0, kind, hint};
  deltaInfo_s info{};
  Stream s;
  MSG_WriteDeltaField(&info, &s.msg, time, reinterpret_cast<const byte *>(&from), reinterpret_cast<const byte *>(&to),
                      &field, 0, qfalse);
  return s.Bytes();
}

int ReadOne(const std::vector<byte> &bytes, int kind, int from, int time = 1000, int outStart = 0) {
  const deltaField_t field{"x", 0, kind, 0};
  msg_t m;
  MSG_InitReadOnly(&m, bytes.data(), static_cast<int>(bytes.size()));
  MSG_BeginReading(&m);
  int out = outStart;
  MSG_ReadDeltaField(&m, time, reinterpret_cast<const byte *>(&from), reinterpret_cast<byte *>(&out), &field, qfalse,
                     qfalse);
  return out;
}

struct FieldCase {
  const char *name;
  int kind;
  int from;
  int to;
  std::function<void(msg_t *)> pattern;
};

TEST_F(DeltaTest, FieldFormsHaveTheirExactBits) {
  const int time = 1000;
  const std::vector<FieldCase> cases = {
      {"float +0 against 1", 0, FloatWord(1.0f), FloatWord(0.0f), [](msg_t *m) { B(m, 1), B(m, 0), B(m, 0); }},
      {"float -0 against 1", 0, FloatWord(1.0f), FloatWord(-0.0f), [](msg_t *m) { B(m, 1), B(m, 0), B(m, 1); }},
      {"float 5 against 3", 0, FloatWord(3.0f), FloatWord(5.0f),
       [](msg_t *m) {
         B(m, 1), B(m, 1), B(m, 0);
         B(m, 0), B(m, 1), B(m, 1), B(m, 0), B(m, 0);
         MSG_WriteByte(m, 0);
       }},
      {"float 5.5 against 0", 0, 0, FloatWord(5.5f),
       [](msg_t *m) { B(m, 1), B(m, 1), B(m, 1), MSG_WriteLong(m, FloatWord(5.5f)); }},
      {"float 9000 against 1", 0, FloatWord(1.0f), FloatWord(9000.0f),
       [](msg_t *m) { B(m, 1), B(m, 1), B(m, 1), MSG_WriteLong(m, FloatWord(9000.0f) ^ FloatWord(1.0f)); }},
      {"float 5 against 20000", 0, FloatWord(20000.0f), FloatWord(5.0f),
       [](msg_t *m) { B(m, 1), B(m, 1), B(m, 1), MSG_WriteLong(m, FloatWord(5.0f) ^ FloatWord(20000.0f)); }},
      {"small float 100 against 5000", -99, FloatWord(5000.0f), FloatWord(100.0f),
       [](msg_t *m) { B(m, 1), B(m, 1), B(m, 1), MSG_WriteLong(m, FloatWord(100.0f) ^ FloatWord(5000.0f)); }},
      {"small float 3 against 1", -99, FloatWord(1.0f), FloatWord(3.0f),
       [](msg_t *m) {
         // (3 + 2048) ^ (1 + 2048) = 2: low 4 bits 2, byte 0.
         B(m, 1), B(m, 1), B(m, 0), MSG_WriteBits(m, 2, 4), MSG_WriteByte(m, 0);
       }},
      {"10-bit to zero", 10, 517, 0, [](msg_t *m) { B(m, 1), B(m, 0); }},
      {"10-bit 5 against 1", 10, 1, 5,
       [](msg_t *m) { B(m, 1), B(m, 1), MSG_WriteBits(m, 4, 2), MSG_WriteByte(m, 1); }},
      {"signed 8-bit -3 against 0", -8, 0, -3, [](msg_t *m) { B(m, 1), B(m, 1), MSG_WriteByte(m, 0xFD); }},
      {"time at the reference", -97, 0, time, [](msg_t *m) { B(m, 1), B(m, 0), MSG_WriteBits(m, 0, 8); }},
      {"time 255 before", -97, 0, time - 255, [](msg_t *m) { B(m, 1), B(m, 0), MSG_WriteBits(m, 255, 8); }},
      {"time one after", -97, 0, time + 1, [](msg_t *m) { B(m, 1), B(m, 1), MSG_WriteLong(m, time + 1); }},
      {"ground world", -96, 0, 1022, [](msg_t *m) { B(m, 1), B(m, 1); }},
      {"ground zero", -96, 5, 0, [](msg_t *m) { B(m, 1), B(m, 0), B(m, 1); }},
      {"ground 300", -96, 0, 300,
       [](msg_t *m) { B(m, 1), B(m, 0), B(m, 0), MSG_WriteBits(m, 0, 2), MSG_WriteByte(m, 75); }},
      {"flags one bit", -98, 0x100, 0x120, [](msg_t *m) { B(m, 1), B(m, 0), MSG_WriteBits(m, 5, 5); }},
      {"flags two bits", -98, 0x100, 0x160,
       [](msg_t *m) { B(m, 1), B(m, 1), MSG_WriteByte(m, 0x60), MSG_WriteByte(m, 0x01), MSG_WriteByte(m, 0); }},
      {"origin within rounding", -92, FloatWord(100.2f), FloatWord(100.4f), [](msg_t *m) { B(m, 0); }},
      {"hundreds", -95, 0, 1234, [](msg_t *m) { B(m, 1), MSG_WriteBits(m, 12, 7); }},
      {"hundreds same", -95, 1201, 1299, [](msg_t *m) { B(m, 0); }},
      {"byte", -94, 0, 0x1AB, [](msg_t *m) { B(m, 1), MSG_WriteByte(m, 0xAB); }},
      {"raw", -88, 0x11, 0x33, [](msg_t *m) { B(m, 1), MSG_WriteLong(m, 0x22); }},
      {"angle or zero, zero", -100, FloatWord(90.0f), 0, [](msg_t *m) { B(m, 1), B(m, 0); }},
      {"angle or zero, 90", -100, 0, FloatWord(90.0f), [](msg_t *m) { B(m, 1), B(m, 1), MSG_WriteShort(m, 16384); }},
      {"angle", -87, 0, FloatWord(90.0f), [](msg_t *m) { B(m, 1), MSG_WriteShort(m, 16384); }},
      {"font scale 1.4", -86, FloatWord(2.0f), FloatWord(1.4f), [](msg_t *m) { B(m, 1), MSG_WriteBits(m, 0, 5); }},
      {"font scale 2.0", -86, 0, FloatWord(2.0f), [](msg_t *m) { B(m, 1), MSG_WriteBits(m, 6, 5); }},
      {"font scale 4.5", -86, 0, FloatWord(4.5f), [](msg_t *m) { B(m, 1), MSG_WriteBits(m, 31, 5); }},
      {"colour same rgb", -85, 0x10203040, static_cast<int>(0x80203040),
       [](msg_t *m) { B(m, 1), B(m, 0), B(m, 1), MSG_WriteBits(m, 0x80 >> 3, 5); }},
      {"colour new rgb", -85, 0x10203040, static_cast<int>(0xF8050607),
       [](msg_t *m) {
         B(m, 1), B(m, 0), B(m, 0), MSG_WriteByte(m, 7), MSG_WriteByte(m, 6), MSG_WriteByte(m, 5);
         MSG_WriteBits(m, 0xF8 >> 3, 5);
       }},
  };
  for (const FieldCase &c : cases) {
    EXPECT_EQ(WriteOne(c.kind, c.from, c.to, time), Pattern(c.pattern)) << c.name;
  }
}

TEST_F(DeltaTest, RawBytesOfTheFloatSmallForm) {
  // Bits 1, 1, 0 and the five bits of 6 fill the first byte lowest first: 1 1 0 0 1 1 0 0 = 0x33;
  // then the byte 0.
  EXPECT_EQ(WriteOne(0, FloatWord(3.0f), FloatWord(5.0f)), (std::vector<byte>{0x33, 0x00}));
  // Kind -8 value -3: bits 1, 1 in a bit byte, then the byte 0xFD after it.
  EXPECT_EQ(WriteOne(-8, 0, -3), (std::vector<byte>{0x03, 0xFD}));
}

// Origins are equal when they round to the same integer, exactly as the library's nearbyint
// rounds them: halves to even, both signs, the edges of the float's integer range, and values that
// are not finite (never equal).
TEST_F(DeltaTest, OriginsCompareByTheirNearestIntegers) {
  const float edges[] = {0.0f, -0.0f, 0.5f, -0.5f, 1.5f, -1.5f, 2.5f, -2.5f, 0.49999997f, 8388607.5f, -8388607.5f,
                         8388608.0f, 16777215.0f, 1e30f, -1e30f, 1e-30f, INFINITY, -INFINITY, NAN};
  std::vector<float> values(std::begin(edges), std::end(edges));
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t word = rng();
    float f;
    std::memcpy(&f, &word, sizeof(f));
    values.push_back(f);
    values.push_back(static_cast<float>(static_cast<int>(rng() % 20001) - 10000) * 0.25f);
  }
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    const float a = values[i];
    const float b = values[i + 1];
    const float near = std::nearbyint(a) + (rng() % 2 ? 0.25f : -0.25f);  // a neighbour of the same integer
    for (const float other : {b, near}) {
      const bool expected = std::isfinite(a) && std::isfinite(other) &&
                            std::nearbyint(static_cast<double>(a)) == std::nearbyint(static_cast<double>(other));
      ASSERT_EQ(MSG_ValuesAreEqual(-92, FloatWord(a), FloatWord(other)) != 0, expected || FloatWord(a) == FloatWord(other))
          << a << " " << other;
    }
  }
}

TEST_F(DeltaTest, EveryKindReadsBackWhatWasWritten) {
  const int kinds[] = {1, 7, 10, 16, 21, 24, 32, -8, -16, 0, -99, -100, -87, -98, -97, -96, -95, -94, -92, -88};
  std::mt19937 rng(1234);
  const int time = 500000;
  for (int kind : kinds) {
    for (int round = 0; round < 200; ++round) {
      int from = static_cast<int>(rng());
      int to = static_cast<int>(rng());
      switch (kind) {
        case 0:
        case -99:
          from = FloatWord(static_cast<float>(static_cast<int>(rng() % 6000) - 3000) * (round % 3 ? 1.0f : 0.37f));
          to = FloatWord(static_cast<float>(static_cast<int>(rng() % 6000) - 3000) * (round % 2 ? 1.0f : 0.5f));
          break;
        case -100:
        case -87:
          to = FloatWord(static_cast<float>(rng() % 65536) * 0.0054931640625f - 180.0f);
          break;
        case -98:
          // Entity flags live in the low 24 bits; the one-bit form keeps the base's upper bits.
          from &= 0xFFFFFF;
          to &= 0xFFFFFF;
          if (round % 2) to = from & 0xFFFFFF;
          if (round % 2) to ^= 1 << (rng() % 24);
          break;
        case -97:
          to = round % 2 ? time - static_cast<int>(rng() % 256) : to;
          break;
        case -96:
          to = static_cast<int>(rng() % 1024);
          break;
        case -95:
          to = static_cast<int>(rng() % 127) * 100;
          break;
        case -94:
          to &= 0xFF;
          break;
        case -92:
          to = FloatWord(static_cast<float>(rng() % 100000) / 7.0f);
          break;
        default:
          if (kind > 0 && kind < 32) to &= static_cast<int>((1u << kind) - 1);
          if (kind < 0 && kind >= -84) to = static_cast<int>(rng() % 200) - 100;
          break;
      }
      const int got = ReadOne(WriteOne(kind, from, to, time), kind, from, time);
      if (kind == -100 || kind == -87) {
        EXPECT_FLOAT_EQ(std::remainder(WordFloat(got) - WordFloat(to), 360.0f), 0.0f) << kind;
      } else if (kind == -92) {
        EXPECT_TRUE(got == to || MSG_ValuesAreEqual(kind, from, to)) << kind;
      } else {
        EXPECT_EQ(got, to) << "kind " << kind << " from " << from;
      }
    }
  }
}

TEST_F(DeltaTest, ReadersMapTheirFormsBack) {
  EXPECT_EQ(ReadOne(WriteOne(-86, 0, FloatWord(2.0f)), -86, 0), FloatWord(2.0f));
  EXPECT_EQ(ReadOne(WriteOne(-86, 0, FloatWord(4.5f)), -86, 0), FloatWord(4.5f));
  // The colour reader keeps the output's red, green and blue when the second bit is 1.
  EXPECT_EQ(ReadOne(WriteOne(-85, 0x10203040, static_cast<int>(0x80203040)), -85, 0x10203040, 1000, 0x10203040),
            static_cast<int>(0x80203040));
  EXPECT_EQ(ReadOne(WriteOne(-85, 0x10203040, static_cast<int>(0xF8050607)), -85, 0x10203040),
            static_cast<int>(0xF8050607));
  EXPECT_EQ(ReadOne(WriteOne(-8, 0, -3), -8, 0), -3);
  EXPECT_EQ(ReadOne(WriteOne(0, 0, FloatWord(-0.0f)), 0, 0), FloatWord(-0.0f));
  // An always-sent field has no change bit: an unchanged nonzero byte is bit 1 and the XOR 0.
  EXPECT_EQ(WriteOne(8, 5, 5, 1000, DELTA_HINT_ALWAYS), Pattern([](msg_t *m) {
              B(m, 1), MSG_WriteByte(m, 0);
            }));
}

entityState_s Entity(int number, int eType) {
  entityState_s e{};
  e.number = number;
  e.eType = eType;
  return e;
}

TEST_F(DeltaTest, EntityDeltaBlocks) {
  deltaInfo_s info{};
  const int time = 2000;
  {
    // Unchanged, not forced: nothing at all.
    Stream s;
    entityState_s a = Entity(7, 0), b = a;
    EXPECT_EQ(MSG_WriteDeltaEntity(&info, &s.msg, time, &a, &b, qfalse), 0);
    EXPECT_EQ(s.msg.curSize, 0);
  }
  {
    // Forced: the number, bits 0, 0.
    Stream s;
    entityState_s a = Entity(7, 0), b = a;
    EXPECT_GT(MSG_WriteDeltaEntity(&info, &s.msg, time, &a, &b, qtrue), 0);
    EXPECT_EQ(s.Bytes(), Pattern([](msg_t *m) {
                MSG_WriteEntityIndex(nullptr, m, 7, 10);
                B(m, 0), B(m, 0);
              }));
  }
  {
    // A general entity whose only change is row 12 (time2): lc 13, rows 0..11 single 0 bits.
    Stream s;
    entityState_s a = Entity(7, 0), b = a;
    b.time2 = time;
    MSG_WriteDeltaEntity(&info, &s.msg, time, &a, &b, qfalse);
    EXPECT_EQ(s.Bytes(), Pattern([](msg_t *m) {
                MSG_WriteEntityIndex(nullptr, m, 7, 10);
                B(m, 0), B(m, 1);
                MSG_WriteBits(m, 13, 6);
                for (int i = 0; i < 12; ++i) B(m, 0);
                B(m, 1), B(m, 0), MSG_WriteBits(m, 0, 8);
              }));
  }
  {
    // An event entity (type 25) uses the event table: its row 1 is trBase[0], a full float.
    Stream s;
    entityState_s a = Entity(3, 25), b = a;
    b.lerp.pos.trBase[0] = 12.0f;
    MSG_WriteDeltaEntity(&info, &s.msg, time, &a, &b, qfalse);
    EXPECT_EQ(s.Bytes(), Pattern([](msg_t *m) {
                MSG_WriteEntityIndex(nullptr, m, 3, 10);
                B(m, 0), B(m, 1), MSG_WriteBits(m, 2, 6);
                B(m, 0);
                B(m, 1), MSG_WriteFloat(m, 12.0f);
              }));
  }
  {
    // Removal: the number and bit 1.
    Stream s;
    entityState_s a = Entity(9, 0);
    MSG_WriteDeltaEntity(&info, &s.msg, time, &a, nullptr, qfalse);
    EXPECT_EQ(s.Bytes(), Pattern([](msg_t *m) { MSG_WriteEntityIndex(nullptr, m, 9, 10), B(m, 1); }));
  }
}

// The unchanged rows below the last changed one are written together; a message that ends on the
// way must still end where, and overflow as, one 0 bit per row would make it: for each message size,
// each count of free bits in the open byte, and an open byte followed by bytes written after it.
TEST_F(DeltaTest, UnchangedRowsOverflowAsSingleBitsWould) {
  deltaInfo_s info{};
  const int time = 2000;
  entityState_s a = Entity(7, 0);
  entityState_s b = a;
  b.lerp.pos.trBase[2] = 12.0f;    // row 4
  b.lerp.pos.trDuration = 250;     // row 38: a run of 33 unchanged rows before it
  b.partBits[3] = 5;               // row 58
  auto reference = [&](msg_t *m) {
    MSG_WriteEntityIndex(&info, m, 7, 10);
    B(m, 0), B(m, 1), MSG_WriteBits(m, 59, 6);
    for (int i = 0; i < 59; ++i) {
      MSG_WriteDeltaField(&info, m, time, reinterpret_cast<const byte *>(&a), reinterpret_cast<const byte *>(&b),
                          &entityStateFields[i], i, qfalse);
    }
  };
  int overflowed = 0;
  for (int lead = 0; lead < 9; ++lead) {
    for (int size = 1; size < 48; ++size) {
      SCOPED_TRACE(testing::Message() << "lead " << lead << " size " << size);
      // lead 8: an open bit byte with a byte written after it.
      auto start = [lead](msg_t *m) {
        for (int i = 0; i < lead % 8; ++i) B(m, 1);
        if (lead == 8) B(m, 1), MSG_WriteByte(m, 0x5A);
      };
      std::vector<byte> want(size + 8), got(size + 8);
      msg_t w, g;
      MSG_Init(&w, want.data(), size);
      MSG_Init(&g, got.data(), size);
      start(&w);
      start(&g);
      reference(&w);
      entityState_s to = b;
      MSG_WriteDeltaEntity(&info, &g, time, &a, &to, qfalse);
      ASSERT_EQ(g.overflowed, w.overflowed);
      ASSERT_EQ(g.curSize, w.curSize);
      ASSERT_EQ(g.bitPos, w.bitPos);
      ASSERT_EQ(std::vector<byte>(got.begin(), got.begin() + g.curSize),
                std::vector<byte>(want.begin(), want.begin() + w.curSize));
      overflowed += w.overflowed ? 1 : 0;
    }
  }
  EXPECT_GT(overflowed, 9 * 10) << "many sizes end inside the delta";
}

TEST_F(DeltaTest, TableWidthsFollowTheirRowCounts) {
  EXPECT_EQ(MSG_LastChangedFieldBits(58), 6);
  EXPECT_EQ(MSG_LastChangedFieldBits(59), 6);
  EXPECT_EQ(MSG_LastChangedFieldBits(60), 6);
  EXPECT_EQ(MSG_LastChangedFieldBits(24), 5);
  EXPECT_EQ(MSG_LastChangedFieldBits(69), 7);
  EXPECT_EQ(MSG_LastChangedFieldBits(141), 8);
  EXPECT_EQ(netFieldList[12].numFields, 58);
  EXPECT_EQ(netFieldList[13].numFields, 60);
  // Every table starts with eType and names words inside the record.
  for (const netFieldList_t &list : netFieldList) {
    EXPECT_STREQ(list.fields[0].fieldName, "eType");
    for (int i = 0; i < list.numFields; ++i) EXPECT_LT(list.fields[i].wordOffset, 61);
  }
  // A name change in the fifth character changes only netname[4].
  EXPECT_STREQ(clientStateFields[6].fieldName, "netname[4]");
  EXPECT_EQ(clientStateFields[6].wordOffset, static_cast<int>(offsetof(clientState_s, netname) / 4 + 1));
}

// The first row of every table, as the clients decode it: a delta whose only change is that word
// sends one row, in that row's form, and nothing after it. The reference rows are the wire format's,
// written out here apart from the tables, so that a change to a first row (its word, kind or hint)
// fails even though the writer and the readers share the table. A 1 bit written after each delta
// shows where it ended, so that a row one bit wider or narrower fails too.
// The last changed row of every table against a scan of its rows from the last: random records
// with a few words changed (at random, or by amounts that some kinds count as no change: an angle
// within its unit, a float within its rounding, a count within its hundred), each record exactly
// as long as its table reads.
// A table of delta rows, and the words its records take.
struct Table {
  const deltaField_t *fields;
  int count;
  int Words() const {
    int words = 0;
    for (int i = 0; i < count; ++i) words = std::max(words, fields[i].wordOffset + 1);
    return words;
  }
};

// The tables of whole-record deltas: every entity list, archived entities and client states.
std::vector<Table> RecordTables() {
  std::vector<Table> tables;
  for (const netFieldList_t &list : netFieldList) tables.push_back({list.fields, list.numFields});
  tables.push_back({archivedEntityFields, ARCHIVED_ENTITY_FIELDS});
  tables.push_back({clientStateFields, CLIENT_STATE_FIELDS});
  return tables;
}

TEST_F(DeltaTest, TheLastChangedRowIsTheLastRowWhoseValueDiffers) {
  std::vector<Table> tables = RecordTables();
  tables.push_back({hudElemFields, HUDELEM_FIELDS});
  tables.push_back({objectiveFields, OBJECTIVE_FIELDS});
  tables.push_back({playerStateFields, PLAYER_STATE_FIELDS});
  // Tables the word index cannot serve, scanned row by row: two rows on one word, and a word past
  // the index's reach. Tables are indexed by their address: copies at several addresses meet both
  // a free entry of their own and one taken by another table.
  static const deltaField_t sharedWord[8][5] = {
#define SHARED_WORD_ROWS {{"a", 1, 8, 0}, {"b", 2, 0, 0}, {"a again", 1, 16, 0}, {"c", 3, -100, 0}, {"d", 5, 32, 0}}
      SHARED_WORD_ROWS, SHARED_WORD_ROWS, SHARED_WORD_ROWS, SHARED_WORD_ROWS,
      SHARED_WORD_ROWS, SHARED_WORD_ROWS, SHARED_WORD_ROWS, SHARED_WORD_ROWS};
#undef SHARED_WORD_ROWS
  static const deltaField_t farWord[] = {{"near", 1, 8, 0}, {"far", 130, 32, 0}, {"angle", 7, -87, 0}};
  for (const auto &copy : sharedWord) tables.push_back({copy, 5});
  tables.push_back({farWord, 3});
  const auto scan = [](const int32_t *from, const int32_t *to, const Table &t) {
    for (int i = t.count - 1; i >= 0; --i) {
      const int w = t.fields[i].wordOffset;
      if (from[w] != to[w] && !MSG_ValuesAreEqual(t.fields[i].kind, from[w], to[w])) return i;
    }
    return -1;
  };
  std::mt19937 rng(41);
  int unchangedSeen = 0;
  int lastRowsSeen = 0;
  for (const Table &t : tables) {
    const int words = t.Words();
    for (int round = 0; round < 400; ++round) {
      std::vector<int32_t> from(static_cast<size_t>(words)), to;
      for (int32_t &w : from) w = static_cast<int32_t>(rng() % 4 == 0 ? 0 : rng());
      to = from;
      for (int k = static_cast<int>(rng() % 4); k > 0; --k) {
        const int row = static_cast<int>(rng() % static_cast<unsigned>(t.count));
        int32_t &w = to[static_cast<size_t>(t.fields[row].wordOffset)];
        float f;
        switch (rng() % 4) {
          case 0: w = static_cast<int32_t>(rng()); break;
          case 1: w += 1; break;
          case 2:
            std::memcpy(&f, &w, sizeof(f));
            f = std::isfinite(f) ? f * 1.0000001f : 0.25f;
            std::memcpy(&w, &f, sizeof(f));
            break;
          default: w = w / 100 * 100 + static_cast<int32_t>(rng() % 100); break;
        }
      }
      const int expected = scan(from.data(), to.data(), t);
      ASSERT_EQ(MSG_WriteDelta_LastChangedField(reinterpret_cast<const byte *>(from.data()),
                                                reinterpret_cast<const byte *>(to.data()), t.fields, t.count),
                expected)
          << t.fields[0].fieldName << " table, round " << round;
      unchangedSeen += expected == -1;
      lastRowsSeen += expected == t.count - 1;
    }
  }
  EXPECT_GT(unchangedSeen, 200);
  EXPECT_GT(lastRowsSeen, 20);
}

// A record delta is written from the rows the comparison found changed (and those always written):
// it must give the bytes of writing its rows one by one up to the last changed one, each through
// the field writer, on every table of records, for records alike, changed in a few rows or in
// many, in rows that compare equal by their kind, forced or not, at any bit offset.
TEST_F(DeltaTest, ARecordDeltaFromItsChangedRowsIsTheRowByRowBytes) {
  std::mt19937 rng(43);
  deltaInfo_s info{};
  int alwaysRowsUnchanged = 0;
  for (const Table &t : RecordTables()) {
    const int words = t.Words();
    for (int round = 0; round < 300; ++round) {
      std::vector<int32_t> from(static_cast<size_t>(words)), to;
      for (int32_t &w : from) w = static_cast<int32_t>(rng() % 3 == 0 ? 0 : rng() % 5 == 0 ? rng() : rng() % 300);
      to = from;
      const int changes = rng() % 5 == 0 ? t.count : static_cast<int>(rng() % 4);
      for (int k = changes; k > 0; --k) {
        int32_t &w = to[static_cast<size_t>(t.fields[rng() % static_cast<unsigned>(t.count)].wordOffset)];
        switch (rng() % 4) {
          case 0: w = static_cast<int32_t>(rng()); break;
          case 1: w += 1; break;
          case 2: w = 0; break;
          default: w = w / 100 * 100 + static_cast<int32_t>(rng() % 100); break;
        }
      }
      from[0] = to[0] = static_cast<int32_t>(rng() % 1000);  // the record's number
      const auto *a = reinterpret_cast<const byte *>(from.data());
      const auto *b = reinterpret_cast<const byte *>(to.data());
      const arboolean force = rng() % 3 == 0 ? qtrue : qfalse;
      const int lead = static_cast<int>(rng() % 8);  // bits before the delta
      const int time = 5000 + static_cast<int>(rng() % 400);
      const int lc = MSG_WriteDelta_LastChangedField(a, b, t.fields, t.count) + 1;
      const std::vector<byte> expected = Pattern([&](msg_t *m) {
        MSG_ClearLastReferencedEntity(m);
        if (lead) MSG_WriteBits(m, 0x55, lead);
        if (lc == 0 && !force) return;
        MSG_WriteEntityIndex(&info, m, from[0], ENTITY_NUM_BITS);
        MSG_WriteBit0(m);
        if (lc == 0) {
          MSG_WriteBit0(m);
          return;
        }
        MSG_WriteBit1(m);
        MSG_WriteBits(m, lc, MSG_LastChangedFieldBits(t.count));
        for (int i = 0; i < lc; ++i) {
          MSG_WriteDeltaField(&info, m, time, a, b, &t.fields[i], i, qfalse);
          const int w = t.fields[i].wordOffset;
          alwaysRowsUnchanged += t.fields[i].changeHint == DELTA_HINT_ALWAYS && from[w] == to[w];
        }
      });
      Stream s;
      MSG_ClearLastReferencedEntity(&s.msg);
      if (lead) MSG_WriteBits(&s.msg, 0x55, lead);
      MSG_WriteDeltaStruct(&info, &s.msg, time, a, b, force, t.count, ENTITY_NUM_BITS, t.fields, qfalse);
      ASSERT_EQ(s.Bytes(), expected) << t.fields[0].fieldName << " table (" << t.count << " rows), round " << round
                                     << ", last changed " << lc;
    }
  }
  EXPECT_GT(alwaysRowsUnchanged, 100) << "rows written unchanged";
}

// A word such as the fields hold: nothing, small counts, whole and broken floats inside and outside
// the small forms' ranges, negative zero, times near the reference and any bits at all.
int32_t AnyFieldWord(std::mt19937 &rng, int time) {
  switch (rng() % 8) {
    case 0: return 0;
    case 1: return static_cast<int32_t>(rng() % 300);
    case 2: return FloatWord(static_cast<float>(static_cast<int>(rng() % 10000) - 5000));
    case 3: return FloatWord(static_cast<float>(static_cast<int>(rng() % 100000) - 50000) / 7.0f);
    case 4: return FloatWord(-0.0f);
    case 5: return time - static_cast<int32_t>(rng() % 300);
    case 6: return -static_cast<int32_t>(rng() % 3000);
    default: return static_cast<int32_t>(rng());
  }
}

// A message as a delta finds it: a few bits of an earlier record in its open byte, perhaps with
// bytes written after that byte, and room for all of the delta or only some of it.
struct Lead {
  int bits, bytes, room;
  void Apply(msg_t *m) const {
    MSG_ClearLastReferencedEntity(m);
    if (bits) MSG_WriteBits(m, 0x2D, bits);
    for (int i = 0; i < bytes; ++i) MSG_WriteByte(m, 0xA0 + i);
    if (room >= 0) m->maxSize = m->curSize + room;
  }
  static Lead Any(std::mt19937 &rng, int shortRoom) {
    return {static_cast<int>(rng() % 8), static_cast<int>(rng() % 3),
            rng() % 6 == 0 ? static_cast<int>(rng() % static_cast<unsigned>(shortRoom)) : -1};
  }
};

// The message after write, with the direct stores on or off.
struct Written {
  std::vector<byte> bytes;
  int bitPos;
  bool overflowed;
  bool operator==(const Written &) const = default;
};
Written WriteWith(bool direct, const Lead &lead, const std::function<void(msg_t *)> &write) {
  MSG_SetDirectDeltaWrites(direct);
  Stream s;
  lead.Apply(&s.msg);
  write(&s.msg);
  MSG_SetDirectDeltaWrites(true);
  return {s.Bytes(), s.msg.bitPos, s.msg.overflowed != 0};
}

TEST_F(DeltaTest, DirectStoresGiveTheMessageLayersBytesForRandomRecords) {
  std::mt19937 rng(91);
  deltaInfo_s info{};
  int overflowed = 0;
  for (const Table &t : RecordTables()) {
    const int words = t.Words();
    for (int round = 0; round < 400; ++round) {
      const int time = 5000 + static_cast<int>(rng() % 400);
      std::vector<int32_t> from(static_cast<size_t>(words)), to;
      for (int32_t &w : from) w = rng() % 2 ? 0 : AnyFieldWord(rng, time);
      to = from;
      const int changes = rng() % 4 == 0 ? words : static_cast<int>(rng() % 8);
      for (int k = 0; k < changes; ++k) {
        int32_t &w = to[static_cast<size_t>(t.fields[rng() % static_cast<unsigned>(t.count)].wordOffset)];
        w = rng() % 4 == 0 ? w + 1 : AnyFieldWord(rng, time);
      }
      from[0] = to[0] = static_cast<int32_t>(rng() % 1000);
      const arboolean force = rng() % 3 == 0 ? qtrue : qfalse;
      const Lead lead = Lead::Any(rng, 6 * t.count);
      const auto write = [&](msg_t *m) {
        MSG_WriteDeltaStruct(&info, m, time, reinterpret_cast<const byte *>(from.data()),
                             reinterpret_cast<const byte *>(to.data()), force, t.count, ENTITY_NUM_BITS, t.fields,
                             qfalse);
      };
      const Written plain = WriteWith(false, lead, write);
      ASSERT_EQ(WriteWith(true, lead, write), plain) << t.fields[0].fieldName << " table, round " << round;
      overflowed += plain.overflowed;
    }
  }
  EXPECT_GT(overflowed, 20) << "messages that ran out of room";
}

// The entity writer finds changed rows from the state's changed words and codes only those; it must
// give the bytes, bit position, overflow and bit count of the general row-by-row writer through the
// message layer, for every entity type's table, any word changed (also words no row reads, and
// words that change while their value in its travelling form does not), forced or not, after any
// lead and near the message's end.
TEST_F(DeltaTest, TheEntityWriterGivesTheGeneralWritersBytesForEveryTableAndKind) {
  std::mt19937 rng(77);
  deltaInfo_s info{};
  constexpr int words = static_cast<int>(sizeof(entityState_s) / 4);
  std::vector<int> kindsInTables, kindsChanged;
  int lastRowChanged = 0, sameValueChanges = 0, overflowed = 0, recordingsCopied = 0;
  for (int type = 0; type < NET_FIELD_LISTS + 2; ++type) {
    const netFieldList_t &list = netFieldList[std::min(type, NET_FIELD_LISTS - 1)];
    for (int i = 0; i < list.numFields; ++i) kindsInTables.push_back(list.fields[i].kind);
    for (int round = 0; round < 500; ++round) {
      const int time = 5000 + static_cast<int>(rng() % 400);
      entityState_s from{}, to{};
      auto *f = reinterpret_cast<int32_t *>(&from);
      auto *t = reinterpret_cast<int32_t *>(&to);
      for (int w = 0; w < words; ++w) f[w] = rng() % 2 ? 0 : AnyFieldWord(rng, time);
      to = from;
      const int changes = rng() % 6 == 0 ? words : static_cast<int>(rng() % 6);
      for (int k = 0; k < changes; ++k) {
        // Mostly a table's row; now and then any word, the number included.
        int32_t &w = rng() % 4 == 0 ? t[rng() % words]
                                    : t[list.fields[rng() % static_cast<unsigned>(list.numFields)].wordOffset];
        switch (rng() % 4) {
          case 0: w += 1; break;  // a float's next value: often the same angle unit or nearest integer
          case 1: w = FloatWord(WordFloat(w) + 0.001f); break;
          default: w = AnyFieldWord(rng, time); break;
        }
      }
      if (rng() % 8 == 0) {
        // The last row alone.
        to = from;
        t[list.fields[list.numFields - 1].wordOffset] ^= 1 << (rng() % 31);
      }
      to.eType = type;
      to.number = static_cast<int>(rng() % 1024);
      if (rng() % 2) from.number = to.number;
      const int lc = MSG_WriteDelta_LastChangedField(reinterpret_cast<const byte *>(&from),
                                                     reinterpret_cast<const byte *>(&to), list.fields,
                                                     list.numFields) + 1;
      lastRowChanged += lc == list.numFields;
      for (int i = 0; i < list.numFields; ++i) {
        const int w = list.fields[i].wordOffset;
        if (f[w] == t[w]) continue;
        if (MSG_ValuesAreEqual(list.fields[i].kind, f[w], t[w])) {
          ++sameValueChanges;
        } else {
          kindsChanged.push_back(list.fields[i].kind);
        }
      }
      const arboolean force = rng() % 3 == 0 ? qtrue : qfalse;
      const Lead lead = Lead::Any(rng, 6 * list.numFields);
      const int lastNumber = rng() % 2 ? to.number - 1 : static_cast<int>(rng() % 1024) - 1;
      int plainBits = -1, entityBits = -1, entityPlainBits = -1;
      const Written plain = WriteWith(false, lead, [&](msg_t *m) {
        m->lastEntityNum = lastNumber;
        plainBits = MSG_WriteDeltaStruct(&info, m, time, reinterpret_cast<const byte *>(&from),
                                         reinterpret_cast<const byte *>(&to), force, list.numFields,
                                         ENTITY_NUM_BITS, list.fields, qfalse);
      });
      const auto entity = [&](int *bits) {
        return [&, bits](msg_t *m) {
          m->lastEntityNum = lastNumber;
          *bits = MSG_WriteDeltaEntityAsIs(&info, m, time, &from, &to, force);
        };
      };
      ASSERT_EQ(WriteWith(true, lead, entity(&entityBits)), plain) << "type " << type << ", round " << round;
      ASSERT_EQ(WriteWith(false, lead, entity(&entityPlainBits)), plain) << "type " << type << ", round " << round;
      // Recorded once and copied into a message: the same bytes wherever the copy has the room.
      static deltaRecording_t rec;
      MSG_RecordDeltaEntity(&rec, time, &from, &to, force);
      bool copied = false;
      const Written replayed = WriteWith(true, lead, [&](msg_t *m) {
        m->lastEntityNum = lastNumber;
        copied = rec.valid && MSG_WriteRecordedDelta(&info, m, &rec, to.number, ENTITY_NUM_BITS, qfalse);
      });
      if (copied) {
        // A copy that fills the open byte leaves the position at some byte boundary: where, no
        // later write can tell (the next bit starts a byte at the end either way).
        ASSERT_EQ(replayed.bytes, plain.bytes) << "type " << type << ", round " << round << " recorded";
        ASSERT_EQ(replayed.overflowed, plain.overflowed);
        ASSERT_EQ(plain.bitPos & 7 ? replayed.bitPos : replayed.bitPos & 7, plain.bitPos & 7 ? plain.bitPos : 0);
        ++recordingsCopied;
      }
      if (!plain.overflowed) {
        ASSERT_EQ(entityBits, plainBits) << "type " << type << ", round " << round;
        ASSERT_EQ(entityPlainBits, plainBits) << "type " << type << ", round " << round;
      }
      overflowed += plain.overflowed;
    }
  }
  std::sort(kindsInTables.begin(), kindsInTables.end());
  kindsInTables.erase(std::unique(kindsInTables.begin(), kindsInTables.end()), kindsInTables.end());
  std::sort(kindsChanged.begin(), kindsChanged.end());
  kindsChanged.erase(std::unique(kindsChanged.begin(), kindsChanged.end()), kindsChanged.end());
  EXPECT_EQ(kindsChanged, kindsInTables) << "every kind of the entity tables written changed";
  EXPECT_GT(lastRowChanged, 200) << "deltas up to the table's last row";
  EXPECT_GT(sameValueChanges, 200) << "changed words of an unchanged value";
  EXPECT_GT(overflowed, 20) << "messages that ran out of room";
  EXPECT_GT(recordingsCopied, 5000) << "recordings copied into messages";
}

TEST_F(DeltaTest, EveryTablesFirstRowIsSentAloneInItsForm) {
  const int time = 3000;
  deltaInfo_s info{};
  auto row = [](const char *name, size_t offset, int kind) {
    return deltaField_t{name, static_cast<int>(offset / 4), kind, 0};
  };
  // Entity tables, by the type that picks them: eType (kind 8) first in all of them.
  const deltaField_t eType = row("eType", offsetof(entityState_s, eType), 8);
  std::vector<int> types;
  for (int t = 0; t < 17; ++t) types.push_back(t);
  types.push_back(255);  // an event entity, with the value that needs all 8 bits
  for (int type : types) {
    entityState_s a = Entity(7, type == 0 ? 1 : 0), b = a;
    b.eType = type;
    Stream s;
    MSG_WriteDeltaEntity(&info, &s.msg, time, &a, &b, qfalse);
    MSG_WriteBit1(&s.msg);
    const int lcBits = MSG_LastChangedFieldBits(netFieldList[type < 17 ? type : 17].numFields);
    EXPECT_EQ(s.Bytes(), Pattern([&](msg_t *m) {
                MSG_WriteEntityIndex(nullptr, m, 7, ENTITY_NUM_BITS);
                B(m, 0), B(m, 1), MSG_WriteBits(m, 1, lcBits);
                MSG_WriteDeltaField(&info, m, time, reinterpret_cast<const byte *>(&a),
                                    reinterpret_cast<const byte *>(&b), &eType, 0, qfalse);
                B(m, 1);
              }))
        << "entity type " << type;
  }
  {
    // Archived entities: r.absmin[1], a float.
    const deltaField_t first = row("r.absmin[1]", offsetof(archivedEntity_s, r.absmin[1]), 0);
    archivedEntity_s a{}, b{};
    a.s.number = b.s.number = 40;
    b.r.absmin[1] = -1234.5f;
    Stream s;
    MSG_WriteDeltaArchivedEntity(&info, &s.msg, time, &a, &b, 1);
    MSG_WriteBit1(&s.msg);
    EXPECT_EQ(s.Bytes(), Pattern([&](msg_t *m) {
                MSG_WriteEntityIndex(nullptr, m, 40, ENTITY_NUM_BITS);
                B(m, 0), B(m, 1), MSG_WriteBits(m, 1, MSG_LastChangedFieldBits(ARCHIVED_ENTITY_FIELDS));
                MSG_WriteDeltaField(&info, m, time, reinterpret_cast<const byte *>(&a),
                                    reinterpret_cast<const byte *>(&b), &first, 0, qfalse);
                B(m, 1);
              }));
  }
  {
    // Client states: modelindex in 9 bits.
    const deltaField_t first = row("modelindex", offsetof(clientState_s, modelindex), 9);
    clientState_s a{}, b{};
    a.clientNum = b.clientNum = 5;
    b.modelindex = 511;
    Stream s;
    MSG_WriteDeltaClient(&info, &s.msg, time, &a, &b, qfalse);
    MSG_WriteBit1(&s.msg);
    EXPECT_EQ(s.Bytes(), Pattern([&](msg_t *m) {
                B(m, 1), MSG_WriteEntityIndex(nullptr, m, 5, CLIENT_NUM_BITS);
                B(m, 0), B(m, 1), MSG_WriteBits(m, 1, MSG_LastChangedFieldBits(CLIENT_STATE_FIELDS));
                MSG_WriteDeltaField(&info, m, time, reinterpret_cast<const byte *>(&a),
                                    reinterpret_cast<const byte *>(&b), &first, 0, qfalse);
                B(m, 1);
              }));
  }
  {
    // Hud elements: the colour first; one element, row 0 the last that differs.
    const deltaField_t first = row("color.rgba", offsetof(hudElemState_s, color), -85);
    hudElemState_s a{}, b{};
    a.type = b.type = 1;
    b.color.rgba = 0x11223344;
    Stream s;
    MSG_WriteDeltaHudElems(&info, &s.msg, time, &a, &b, 1);
    MSG_WriteBit1(&s.msg);
    EXPECT_EQ(s.Bytes(), Pattern([&](msg_t *m) {
                MSG_WriteBits(m, 1, 5), MSG_WriteBits(m, 0, 6);
                MSG_WriteDeltaField(&info, m, time, reinterpret_cast<const byte *>(&a),
                                    reinterpret_cast<const byte *>(&b), &first, 0, qfalse);
                B(m, 1);
              }));
  }
  {
    // Objectives: origin[0] first; a changed objective sends all six rows, the others unchanged.
    const deltaField_t first = row("origin[0]", offsetof(objectiveSlot_s, origin[0]), 0);
    objectiveSlot_s a{}, b{};
    b.origin[0] = 12.5f;
    Stream s;
    MSG_WriteDeltaObjective(&info, &s.msg, time, &a, &b);
    MSG_WriteBit1(&s.msg);
    EXPECT_EQ(s.Bytes(), Pattern([&](msg_t *m) {
                B(m, 1);
                MSG_WriteDeltaField(&info, m, time, reinterpret_cast<const byte *>(&a),
                                    reinterpret_cast<const byte *>(&b), &first, 0, qfalse);
                for (int i = 1; i < OBJECTIVE_FIELDS; ++i) B(m, 0);
                B(m, 1);
              }));
  }
  {
    // The player state in the archive: commandTime in the time form; the view angles (rows 1 to 3)
    // always go along there, unchanged (a 0 bit each); then the arrays, all unchanged (13 bits).
    const deltaField_t first = row("commandTime", offsetof(playerState_s, commandTime), -97);
    auto a = std::make_unique<playerState_s>(), b = std::make_unique<playerState_s>();
    b->commandTime = time - 50;
    deltaInfo_s archive{};
    archive.archived = 1;
    Stream s;
    MSG_WriteDeltaPlayerstate(&archive, &s.msg, time, a.get(), b.get());
    MSG_WriteBit1(&s.msg);
    EXPECT_EQ(s.Bytes(), Pattern([&](msg_t *m) {
                B(m, 1), MSG_WriteBits(m, 4, 8);
                MSG_WriteDeltaField(&archive, m, time, reinterpret_cast<const byte *>(a.get()),
                                    reinterpret_cast<const byte *>(b.get()), &first, 0, qfalse);
                for (int i = 0; i < 3 + 13; ++i) B(m, 0);
                B(m, 1);
              }));
  }
}

TEST_F(DeltaTest, ClientStateBlocks) {
  deltaInfo_s info{};
  {
    Stream s;
    clientState_s a{};
    a.clientNum = 5;
    MSG_WriteDeltaClient(&info, &s.msg, 0, &a, nullptr, qfalse);
    EXPECT_EQ(s.Bytes(), Pattern([](msg_t *m) { B(m, 1), MSG_WriteEntityIndex(nullptr, m, 5, 6), B(m, 1); }));
  }
  {
    // Against a null base the state is coded against zeros: rank (row 2) 3 gives lc 3.
    Stream s;
    clientState_s b{};
    b.clientNum = 5;
    b.rank = 3;
    MSG_WriteDeltaClient(&info, &s.msg, 0, nullptr, &b, qfalse);
    EXPECT_EQ(s.Bytes(), Pattern([](msg_t *m) {
                B(m, 1), MSG_WriteEntityIndex(nullptr, m, 5, 6);
                B(m, 0), B(m, 1), MSG_WriteBits(m, 3, 5);
                B(m, 0), B(m, 0);
                B(m, 1), B(m, 1), MSG_WriteByte(m, 3);
              }));
    msg_t r;
    MSG_InitReadOnly(&r, s.msg.data, s.msg.curSize);
    MSG_BeginReading(&r);
    ASSERT_EQ(MSG_ReadBit(&r), 1);
    const int number = MSG_ReadEntityIndex(&r, 6);
    clientState_s got{};
    EXPECT_EQ(MSG_ReadDeltaClient(&r, 0, nullptr, &got, static_cast<unsigned>(number)), 0);
    EXPECT_EQ(std::memcmp(&got, &b, sizeof(b)), 0);
  }
  {
    // Changed bit 0: a copy of the base with the given number.
    const std::vector<byte> bytes = Pattern([](msg_t *m) { B(m, 0), B(m, 0); });
    msg_t r;
    MSG_InitReadOnly(&r, bytes.data(), static_cast<int>(bytes.size()));
    MSG_BeginReading(&r);
    clientState_s base{};
    base.clientNum = 2;
    base.perks = 77;
    clientState_s got{};
    MSG_ReadDeltaClient(&r, 0, &base, &got, 9);
    EXPECT_EQ(got.clientNum, 9);
    EXPECT_EQ(got.perks, 77);
  }
}

TEST_F(DeltaTest, ArchivedEntitiesRoundTrip) {
  deltaInfo_s info{};
  info.archived = 1;
  archivedEntity_s a{}, b{};
  a.s.number = b.s.number = 40;
  b.r.absmax[1] = 33.5f;
  b.s.partBits[3] = 0x12345678;
  b.s.lerp.eFlags = 0x40;
  Stream s;
  EXPECT_EQ(MSG_WriteDeltaArchivedEntity(&info, &s.msg, 100, &a, &b, 1), 1);
  msg_t r;
  MSG_InitReadOnly(&r, s.msg.data, s.msg.curSize);
  MSG_BeginReading(&r);
  const int number = MSG_ReadEntityIndex(&r, 10);
  archivedEntity_s got{};
  EXPECT_EQ(MSG_ReadDeltaArchivedEntity(&r, 100, &a, &got, static_cast<unsigned>(number)), 0);
  EXPECT_EQ(std::memcmp(&got, &b, sizeof(b)), 0);
  EXPECT_FALSE(r.overflowed);
  // Unchanged and not allowed to be skipped: still written.
  Stream same;
  EXPECT_EQ(MSG_WriteDeltaArchivedEntity(&info, &same.msg, 100, &b, &b, 0), 1);
  EXPECT_EQ(MSG_WriteDeltaArchivedEntity(&info, &same.msg, 100, &b, &b, 1), 0);
}

TEST_F(DeltaTest, LastChangedCountBeyondTheTableIsRefused) {
  // Changed bit 1 and an lc of 31 for the 24-row client table.
  const std::vector<byte> bytes = Pattern([](msg_t *m) { B(m, 0), B(m, 1), MSG_WriteBits(m, 31, 5); });
  msg_t r;
  MSG_InitReadOnly(&r, bytes.data(), static_cast<int>(bytes.size()));
  MSG_BeginReading(&r);
  clientState_s got{};
  MSG_ReadDeltaClient(&r, 0, nullptr, &got, 1);
  EXPECT_TRUE(r.overflowed);
}

// ---- player state ----

class PlayerStateDeltaTest : public DeltaTest {
 protected:
  void SetUp() override {
    std::memset(&svs.clients[0].predictedOrigin, 0, sizeof(svs.clients[0].predictedOrigin));
    svs.clients[0].predictedTime = 0;
    svsHeader.clientArchive = 1;
  }
  void TearDown() override { svsHeader.clientArchive = 0; }

  static std::unique_ptr<playerState_s> State() { return std::make_unique<playerState_s>(); }

  static std::unique_ptr<playerState_s> RoundTrip(const playerState_s *from, const playerState_s *to) {
    deltaInfo_s info{};
    info.archived = 1;
    Stream s;
    MSG_WriteDeltaPlayerstate(&info, &s.msg, 100, from, to);
    EXPECT_FALSE(s.msg.overflowed);
    msg_t r;
    MSG_InitReadOnly(&r, s.msg.data, s.msg.curSize);
    MSG_BeginReading(&r);
    auto got = State();
    MSG_ReadDeltaPlayerstate(0, &r, 100, from, got.get(), qfalse);
    EXPECT_FALSE(r.overflowed);
    return got;
  }
};

// The leading origin bit and 8-bit field count of a player-state delta.
int LeadingBits(const Stream &s, int *lc) {
  msg_t r;
  MSG_InitReadOnly(&r, s.msg.data, s.msg.curSize);
  MSG_BeginReading(&r);
  const int origin = MSG_ReadBit(&r);
  *lc = MSG_ReadBits(&r, 8);
  return origin;
}

TEST_F(PlayerStateDeltaTest, ALivePredictionKeepsOriginAndVelocityOut) {
  auto from = State(), to = State();
  from->viewlocked_entNum = to->viewlocked_entNum = PS_VIEWLOCK_NONE;
  to->commandTime = 50;
  to->origin[0] = 100.0f;
  to->velocity[1] = 5.0f;
  to->bobCycle = 3;
  svs.clients[0].predictedOrigin[0] = 100.05f;  // 0.0025 squared: within the 0.01 allowance
  svs.clients[0].predictedTime = 50;
  deltaInfo_s info{};
  Stream live;
  MSG_WriteDeltaPlayerstate(&info, &live.msg, 100, from.get(), to.get());
  int lc = 0;
  EXPECT_EQ(LeadingBits(live, &lc), 0);
  // Only commandTime (row 0) counts: the hint-3 rows stay out, so lc is 1.
  EXPECT_EQ(lc, 1);

  // The same state for the archive always carries the origin.
  info.archived = 1;
  Stream archived;
  MSG_WriteDeltaPlayerstate(&info, &archived.msg, 100, from.get(), to.get());
  EXPECT_EQ(LeadingBits(archived, &lc), 1);
  EXPECT_EQ(lc, 8);  // velocity[1], row 7, is the last that differs

  // Off by more than the allowance: every origin and velocity row goes out (the last is row 19).
  svs.clients[0].predictedOrigin[0] = 100.2f;
  info.archived = 0;
  Stream off;
  MSG_WriteDeltaPlayerstate(&info, &off.msg, 100, from.get(), to.get());
  EXPECT_EQ(LeadingBits(off, &lc), 1);
  EXPECT_EQ(lc, 20);
}

TEST_F(PlayerStateDeltaTest, ViewAnglesOfALiveClientStayOut) {
  auto from = State(), to = State();
  from->viewlocked_entNum = to->viewlocked_entNum = PS_VIEWLOCK_NONE;
  to->viewangles[1] = 45.0f;
  svs.clients[0].predictedTime = -1;  // no prediction: origins would go, but none changed
  deltaInfo_s info{};
  Stream s;
  MSG_WriteDeltaPlayerstate(&info, &s.msg, 100, from.get(), to.get());
  int lc = -1;
  LeadingBits(s, &lc);
  // origin rows (hint 3) are "sent" under the origin bit; the last of them is row 19 (velocity[2]).
  EXPECT_EQ(lc, 20);
  // With the server driving the view (otherFlags bit 1) the angle goes out: row 1.
  to->otherFlags = 2;
  Stream driven;
  MSG_WriteDeltaPlayerstate(&info, &driven.msg, 100, from.get(), to.get());
  LeadingBits(driven, &lc);
  EXPECT_EQ(lc, 50);  // otherFlags itself is row 49
}

TEST_F(PlayerStateDeltaTest, ArraysOutsideTheTable) {
  auto from = State(), to = State();
  to->ammoCount[70] = 9;  // never sent
  to->ammoCount[3] = 30;
  to->clipAmmoCount[100] = 4;
  to->playerStats[3] = 70;  // 6 bits: arrives as 6
  to->playerStats[0] = -5;
  to->objectives[2].state = 3;
  to->objectives[2].icon = 11;
  for (int i = 0; i < 5; ++i) to->hudElems.current[i].type = 1 + i;
  to->hudElems.current[2].x = 10.0f;
  to->weaponModels[5] = 2;
  auto got = RoundTrip(from.get(), to.get());
  EXPECT_EQ(got->ammoCount[70], 0);
  EXPECT_EQ(got->ammoCount[3], 30);
  EXPECT_EQ(got->clipAmmoCount[100], 4);
  EXPECT_EQ(got->playerStats[3], 6);
  EXPECT_EQ(got->playerStats[0], -5);
  EXPECT_EQ(got->objectives[2].state, 3);
  EXPECT_EQ(got->objectives[2].icon, 11);
  EXPECT_EQ(got->hudElems.current[4].type, 5);
  EXPECT_EQ(got->hudElems.current[2].x, 10.0f);
  EXPECT_EQ(got->weaponModels[5], 2);

  // Five used elements after a base of seven: the reader clears from the sixth on.
  auto base = State();
  for (int i = 0; i < 7; ++i) base->hudElems.archived[i].type = 1;
  auto next = State();
  *next = *base;
  next->hudElems.archived[5].type = 0;
  next->hudElems.archived[6].type = 0;
  auto cleared = RoundTrip(base.get(), next.get());
  EXPECT_EQ(cleared->hudElems.archived[4].type, 1);
  EXPECT_EQ(cleared->hudElems.archived[5].type, 0);
  EXPECT_EQ(cleared->hudElems.archived[6].type, 0);
}

TEST_F(PlayerStateDeltaTest, AnUnchangedHudElementIsTheRowZeroAndOneBit) {
  auto from = State(), to = State();
  from->hudElems.current[0].type = to->hudElems.current[0].type = 1;
  deltaInfo_s info{};
  Stream s;
  MSG_WriteDeltaHudElems(&info, &s.msg, 0, from->hudElems.current, to->hudElems.current, PS_MAX_HUDELEMS);
  EXPECT_EQ(s.Bytes(), Pattern([](msg_t *m) { MSG_WriteBits(m, 1, 5), MSG_WriteBits(m, 0, 6), B(m, 0); }));
}

TEST_F(PlayerStateDeltaTest, TheTableRoundTripsForTheArchive) {
  auto from = State(), to = State();
  std::mt19937 rng(77);
  for (int i = 0; i < PLAYER_STATE_FIELDS; ++i) {
    const deltaField_t &f = playerStateFields[i];
    int w = static_cast<int>(rng());
    if (f.kind > 0 && f.kind < 32) w &= static_cast<int>((1u << f.kind) - 1);
    if (f.kind == -8 || f.kind == -16) w = static_cast<int>(rng() % 100) - 50;
    if (f.kind == 0 || f.kind == -87 || f.kind == -100) w = FloatWord(static_cast<float>(rng() % 360));
    if (f.kind == -97) w = 100 - static_cast<int>(rng() % 300);
    if (f.kind == -98) w &= 0xFFFFFF;
    std::memcpy(reinterpret_cast<byte *>(to.get()) + f.wordOffset * 4, &w, 4);
  }
  auto got = RoundTrip(from.get(), to.get());
  for (int i = 0; i < PLAYER_STATE_FIELDS; ++i) {
    const deltaField_t &f = playerStateFields[i];
    int a, b;
    std::memcpy(&a, reinterpret_cast<byte *>(to.get()) + f.wordOffset * 4, 4);
    std::memcpy(&b, reinterpret_cast<byte *>(got.get()) + f.wordOffset * 4, 4);
    EXPECT_TRUE(MSG_ValuesAreEqual(f.kind, a, b)) << f.fieldName;
  }
}


// The writer's whole output over many pairs of player states, against the hash of what it wrote
// before its unchanged rows were found by a comparison of whole blocks: the same bytes for pairs that
// differ in no row, in a few rows or in many, with words that differ in their bits but not in their
// value (negative zero), live clients whose prediction holds or fails, the archive, view angles
// the server drives, and arrays past the table that change or not.
TEST_F(PlayerStateDeltaTest, DirectStoresGiveTheMessageLayersBytesForRandomStates) {
  std::mt19937 rng(5151);
  auto from = State(), to = State();
  int overflowed = 0;
  for (int pair = 0; pair < 1500; ++pair) {
    const int time = 20000 + static_cast<int>(rng() % 400);
    *from = playerState_s{};
    for (int i = 0; i < PLAYER_STATE_FIELDS; ++i) {
      const int32_t w = rng() % 3 ? 0 : AnyFieldWord(rng, time);
      std::memcpy(reinterpret_cast<byte *>(from.get()) + playerStateFields[i].wordOffset * 4, &w, 4);
    }
    from->viewlocked_entNum = rng() % 4 ? PS_VIEWLOCK_NONE : 5;
    for (int i = 0; i < PS_MAX_WEAPONS; ++i) from->clipAmmoCount[i] = rng() % 2 ? 0 : static_cast<int>(rng() % 90);
    *to = *from;
    const int changes = rng() % 4 == 0 ? static_cast<int>(PLAYER_STATE_FIELDS) : static_cast<int>(rng() % 12);
    for (int c = 0; c < changes; ++c) {
      const deltaField_t &f = playerStateFields[rng() % PLAYER_STATE_FIELDS];
      int32_t w;
      std::memcpy(&w, reinterpret_cast<byte *>(to.get()) + f.wordOffset * 4, 4);
      w = rng() % 4 == 0 ? w + 1 : AnyFieldWord(rng, time);
      std::memcpy(reinterpret_cast<byte *>(to.get()) + f.wordOffset * 4, &w, 4);
    }
    if (rng() % 8 == 0) to->eFlags ^= 2;
    if (rng() % 8 == 0) to->otherFlags ^= 2;
    if (rng() % 8 == 0) to->pm_type = 5;
    for (int k = static_cast<int>(rng() % 4); k > 0; --k) to->playerStats[rng() % PS_MAX_STATS] = AnyFieldWord(rng, 0);
    for (int k = static_cast<int>(rng() % 20); k > 0; --k) to->ammoCount[rng() % PS_MAX_WEAPONS] += 3;
    for (int k = static_cast<int>(rng() % 40); k > 0; --k) to->clipAmmoCount[rng() % PS_MAX_WEAPONS] = AnyFieldWord(rng, 0);
    if (rng() % 6 == 0) to->objectives[rng() % PS_MAX_OBJECTIVES].state = 1;
    if (rng() % 6 == 0) to->hudElems.current[0].type = 1 + static_cast<int>(rng() % 3);
    if (rng() % 6 == 0) to->weaponModels[rng() % PS_MAX_WEAPONS] = 2;
    const bool predicted = rng() % 2;
    for (int k = 0; k < 3; ++k) svs.clients[0].predictedOrigin[k] = to->origin[k] + (predicted ? 0.0f : 1.0f);
    svs.clients[0].predictedTime = rng() % 4 ? to->commandTime : to->commandTime + 1;
    deltaInfo_s info{};
    info.archived = rng() % 2;
    const playerState_s *base = rng() % 16 ? from.get() : nullptr;
    const Lead lead = Lead::Any(rng, 1200);
    const auto write = [&](msg_t *m) { MSG_WriteDeltaPlayerstate(&info, m, time, base, to.get()); };
    const Written plain = WriteWith(false, lead, write);
    ASSERT_EQ(WriteWith(true, lead, write), plain) << "pair " << pair;
    overflowed += plain.overflowed;
  }
  EXPECT_GT(overflowed, 30) << "messages that ran out of room";
}

TEST_F(PlayerStateDeltaTest, TheWriterKeepsItsBytesForStatesThatChangeLittleOrMuch) {
  std::mt19937 rng(4242);
  auto from = State(), to = State();
  uint64_t hash = 1469598103934665603ull;
  int bytes = 0;
  for (int pair = 0; pair < 400; ++pair) {
    *from = playerState_s{};
    for (int i = 0; i < PLAYER_STATE_FIELDS; ++i) {
      int w = static_cast<int>(rng() % 3 ? rng() % 64 : rng());
      std::memcpy(reinterpret_cast<byte *>(from.get()) + playerStateFields[i].wordOffset * 4, &w, 4);
    }
    from->viewlocked_entNum = rng() % 4 ? PS_VIEWLOCK_NONE : 5;
    *to = *from;
    const int changes = static_cast<int>(rng() % 5 == 0 ? 0 : rng() % 4 == 0 ? 60 : rng() % 4);
    for (int c = 0; c < changes; ++c) {
      const deltaField_t &f = playerStateFields[rng() % PLAYER_STATE_FIELDS];
      byte *at = reinterpret_cast<byte *>(to.get()) + f.wordOffset * 4;
      int w = rng() % 6 ? static_cast<int>(rng() % 200) : FloatWord(rng() % 2 ? -0.0f : 0.0f);
      std::memcpy(at, &w, 4);
    }
    if (rng() % 8 == 0) to->eFlags ^= 2;
    if (rng() % 8 == 0) to->otherFlags ^= 2;
    if (rng() % 8 == 0) to->pm_type = 5;
    if (rng() % 6 == 0) to->playerStats[rng() % PS_MAX_STATS] += 1;
    if (rng() % 6 == 0) to->ammoCount[rng() % PS_MAX_WEAPONS] += 3;
    if (rng() % 6 == 0) to->clipAmmoCount[rng() % PS_MAX_WEAPONS] += 2;
    if (rng() % 6 == 0) to->objectives[rng() % PS_MAX_OBJECTIVES].state = 1;
    if (rng() % 6 == 0) to->hudElems.current[0].type = 1 + static_cast<int>(rng() % 3);
    if (rng() % 6 == 0) to->weaponModels[rng() % PS_MAX_WEAPONS] = 2;
    const bool predicted = rng() % 2;
    for (int k = 0; k < 3; ++k) svs.clients[0].predictedOrigin[k] = to->origin[k] + (predicted ? 0.0f : 1.0f);
    svs.clients[0].predictedTime = rng() % 4 ? to->commandTime : to->commandTime + 1;
    deltaInfo_s info{};
    info.archived = rng() % 4 == 0;
    Stream s;
    MSG_WriteDeltaPlayerstate(&info, &s.msg, 100, rng() % 16 ? from.get() : nullptr, to.get());
    ASSERT_FALSE(s.msg.overflowed);
    for (byte b : s.Bytes()) hash = (hash ^ b) * 1099511628211ull;
    bytes += s.msg.curSize;
  }
  EXPECT_EQ(bytes, 37106);
  EXPECT_EQ(hash, 9587181348441404025ull);
}

}  // namespace
