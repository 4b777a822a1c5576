// Recorded deltas: a recording replayed into a message must give exactly the bytes (and leave
// exactly the stream state) of the delta writer itself, at every position of a message: after any
// mix of bits and bytes, so that the open bit byte has any number of free bits and any number of
// bytes written past it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "net/msg_delta.h"
#include "net/msg_engine_fixture.h"

namespace {

constexpr int BUFFER_BYTES = 8192;

class DeltaRecordingTest : public MsgCodecTest {};

struct Stream {
  std::vector<byte> buffer = std::vector<byte>(BUFFER_BYTES);
  msg_t msg{};
  explicit Stream(int size = BUFFER_BYTES) { MSG_Init(&msg, buffer.data(), size); }
};

// A word of a new state: the forms the field kinds tell apart (unchanged, zero, small and large
// integers, whole and fractional floats inside and outside the short float range, negative zero,
// times just before the delta time).
int NewWord(std::mt19937 &rng, int old, int time) {
  auto word = [](float f) {
    int w;
    std::memcpy(&w, &f, sizeof(w));
    return w;
  };
  switch (rng() % 10) {
    case 0:
    case 1:
      return old;
    case 2:
      return 0;
    case 3:
      return static_cast<int>(rng() % 64);
    case 4:
      return static_cast<int>(rng());
    case 5:
      return word(static_cast<float>(static_cast<int>(rng() % 8192) - 4096));
    case 6:
      return word(static_cast<float>(static_cast<int>(rng() % 100000) - 50000) * 0.37f);
    case 7:
      return word(-0.0f);
    case 8:
      return time - static_cast<int>(rng() % 300);
    default:
      return old ^ (1 << (rng() % 32));
  }
}

template <class State>
void RandomPair(std::mt19937 &rng, int time, State *from, State *to) {
  int words[sizeof(State) / 4];
  for (int &w : words) w = NewWord(rng, 0, time);
  std::memcpy(from, words, sizeof(State));
  for (int &w : words) w = NewWord(rng, w, time);
  std::memcpy(to, words, sizeof(State));
}

// Some bits and bytes in any order, and a last referenced entity, as earlier records leave them.
void RandomPrefix(std::mt19937 &rng, msg_t *msg) {
  const int ops = static_cast<int>(rng() % 12);
  for (int i = 0; i < ops; ++i) {
    if (rng() % 2) {
      MSG_WriteBits(msg, static_cast<int>(rng()), 1 + static_cast<int>(rng() % 13));
    } else {
      MSG_WriteByte(msg, static_cast<int>(rng() & 0xFF));
    }
  }
  msg->lastEntityNum = static_cast<int>(rng() % 1100) - 50;
}

void SamePrefix(int seed, msg_t *a, msg_t *b) {
  std::mt19937 rng(seed);
  RandomPrefix(rng, a);
  rng.seed(seed);
  RandomPrefix(rng, b);
}

// The same tail after both writes shows that they left the same bit position.
void Tail(msg_t *msg) {
  MSG_WriteBit1(msg);
  MSG_WriteByte(msg, 0x5A);
  MSG_WriteBits(msg, 0x2D, 7);
}

void ExpectSameStreams(const msg_t &plain, const msg_t &replayed, int round) {
  ASSERT_EQ(plain.curSize, replayed.curSize) << "round " << round;
  EXPECT_EQ(plain.bitPos, replayed.bitPos) << "round " << round;
  EXPECT_EQ(plain.lastEntityNum, replayed.lastEntityNum) << "round " << round;
  EXPECT_EQ(std::memcmp(plain.data, replayed.data, plain.curSize), 0) << "round " << round;
}

TEST_F(DeltaRecordingTest, AReplayedEntityDeltaIsTheWritersBytesAtAnyPosition) {
  std::mt19937 rng(1234);
  int written = 0;
  for (int round = 0; round < 4000; ++round) {
    const int time = 100000 + static_cast<int>(rng() % 1000);
    entityState_s from, to;
    RandomPair(rng, time, &from, &to);
    // Every table: the types name the field list, and a few share the from type.
    to.eType = static_cast<int>(rng() % 22);
    if (rng() % 3 == 0) from.eType = to.eType;
    to.number = 64 + static_cast<int>(rng() % 959);  // not a player: no viewer's form
    from.number = to.number;
    if (rng() % 8 == 0) to = from;  // unchanged: nothing written

    deltaRecording_t rec;
    MSG_RecordDeltaEntity(&rec, time, &from, &to, qfalse);
    ASSERT_TRUE(rec.valid) << "round " << round;

    Stream plain, replayed;
    SamePrefix(round, &plain.msg, &replayed.msg);
    deltaInfo_s info{};
    entityState_s copy = to;
    MSG_WriteDeltaEntity(&info, &plain.msg, time, &from, &copy, qfalse);
    ASSERT_TRUE(MSG_WriteRecordedDelta(&info, &replayed.msg, &rec, to.number, ENTITY_NUM_BITS, qfalse));
    written += rec.written;
    Tail(&plain.msg);
    Tail(&replayed.msg);
    ExpectSameStreams(plain.msg, replayed.msg, round);
    if (HasFailure()) return;
  }
  EXPECT_GT(written, 3000) << "most pairs differ and write a delta";
}

// A recording is laid out for a bit offset at its first use there and copied from that layout
// into the next messages at the same offset: every message, whatever it held before the open byte
// and past it, must get the writer's bytes and stream state.
TEST_F(DeltaRecordingTest, ARecordingCopiedIntoManyMessagesIsTheWritersBytesInEach) {
  std::mt19937 rng(4321);
  for (int round = 0; round < 300; ++round) {
    const int time = 100000 + static_cast<int>(rng() % 1000);
    entityState_s from, to;
    RandomPair(rng, time, &from, &to);
    to.eType = static_cast<int>(rng() % 22);
    to.number = from.number = 64 + static_cast<int>(rng() % 959);
    if (round % 3 == 0) {  // short deltas, which fit a kept layout
      to = from;
      to.lerp.pos.trBase[rng() % 3] += 8.0f;
    }
    deltaRecording_t rec;
    MSG_RecordDeltaEntity(&rec, time, &from, &to, qfalse);
    ASSERT_TRUE(rec.valid);
    for (int copy = 0; copy < 24; ++copy) {
      Stream plain, replayed;
      SamePrefix(round * 100 + copy, &plain.msg, &replayed.msg);
      deltaInfo_s info{};
      entityState_s viewed = to;
      MSG_WriteDeltaEntity(&info, &plain.msg, time, &from, &viewed, qfalse);
      ASSERT_TRUE(MSG_WriteRecordedDelta(&info, &replayed.msg, &rec, to.number, ENTITY_NUM_BITS, qfalse));
      Tail(&plain.msg);
      Tail(&replayed.msg);
      ExpectSameStreams(plain.msg, replayed.msg, round * 100 + copy);
      if (HasFailure()) return;
    }
  }
}

// The one-pass replay of a recording's runs (after the number, written as the writer writes it)
// must give the writer's bytes and stream state wherever the message stands, in a buffer whose
// bytes past the end hold leftovers of earlier messages. Entities enter views from their
// baselines forced, so an unchanged state still writes its number and an empty body.
TEST_F(DeltaRecordingTest, ARecordingsRunsWrittenInOnePassAreTheWritersBytesAtAnyPosition) {
  std::mt19937 rng(2718);
  int longOnes = 0;
  for (int round = 0; round < 4000; ++round) {
    const int time = 100000 + static_cast<int>(rng() % 1000);
    entityState_s from, to;
    RandomPair(rng, time, &from, &to);
    to.eType = static_cast<int>(rng() % 22);
    to.number = from.number = 64 + static_cast<int>(rng() % 959);
    if (rng() % 8 == 0) to = from;
    deltaRecording_t rec;
    MSG_RecordDeltaEntity(&rec, time, &from, &to, qtrue);
    ASSERT_TRUE(rec.valid && rec.written) << "round " << round;
    longOnes += rec.numBytes + rec.numBits / 8 > DELTA_RECORDING_PHASE_BYTES;

    Stream plain, replayed;
    const byte leftover = static_cast<byte>(rng());
    std::memset(plain.buffer.data(), leftover, BUFFER_BYTES);
    std::memset(replayed.buffer.data(), leftover, BUFFER_BYTES);
    SamePrefix(round, &plain.msg, &replayed.msg);
    deltaInfo_s info{};
    entityState_s copy = to;
    MSG_WriteDeltaEntity(&info, &plain.msg, time, &from, &copy, qtrue);
    ASSERT_GE(replayed.msg.maxSize - replayed.msg.curSize, MSG_RecordedRunsRoom(&rec));
    MSG_WriteEntityIndex(&info, &replayed.msg, to.number, ENTITY_NUM_BITS);
    MSG_WriteRecordedRuns(&replayed.msg, &rec);
    Tail(&plain.msg);
    Tail(&replayed.msg);
    ExpectSameStreams(plain.msg, replayed.msg, round);
    if (HasFailure()) return;
  }
  EXPECT_GT(longOnes, 1000) << "deltas too long for a kept layout";
}

TEST_F(DeltaRecordingTest, AReplayedClientDeltaIsTheWritersBytesWithItsLeadBit) {
  std::mt19937 rng(99);
  for (int round = 0; round < 2000; ++round) {
    const int time = 5000;
    clientState_s from, to;
    RandomPair(rng, time, &from, &to);
    to.clientNum = static_cast<int>(rng() % 64);
    from.clientNum = to.clientNum;
    const arboolean force = rng() % 4 == 0 ? qtrue : qfalse;
    if (rng() % 6 == 0) to = from;

    deltaRecording_t rec;
    MSG_RecordDeltaClient(&rec, time, &from, &to, force);
    ASSERT_TRUE(rec.valid);
    Stream plain, replayed;
    SamePrefix(round, &plain.msg, &replayed.msg);
    deltaInfo_s info{};
    MSG_WriteDeltaClient(&info, &plain.msg, time, &from, &to, force);
    ASSERT_TRUE(MSG_WriteRecordedDelta(&info, &replayed.msg, &rec, to.clientNum, CLIENT_NUM_BITS, qtrue));
    Tail(&plain.msg);
    Tail(&replayed.msg);
    ExpectSameStreams(plain.msg, replayed.msg, round);
    if (HasFailure()) return;
  }
}

TEST_F(DeltaRecordingTest, AMessageWithoutRoomForTheRecordingIsLeftToTheWriter) {
  entityState_s from{}, to{};
  from.number = to.number = 300;
  to.eType = 3;
  for (int i = 0; i < 20; ++i) to.lerp.pos.trBase[i % 3] += 1000.5f;  // long forms
  to.time2 = 123456789;
  deltaRecording_t rec;
  MSG_RecordDeltaEntity(&rec, 0, &from, &to, qfalse);
  ASSERT_TRUE(rec.valid);
  ASSERT_TRUE(rec.written);

  const int need = rec.numBytes + (rec.numBits + 7) / 8;
  Stream tight(need + 2);
  deltaInfo_s info{};
  EXPECT_FALSE(MSG_WriteRecordedDelta(&info, &tight.msg, &rec, to.number, ENTITY_NUM_BITS, qfalse));
  EXPECT_EQ(tight.msg.curSize, 0) << "nothing written";
  EXPECT_FALSE(tight.msg.overflowed);

  // A recording of nothing is written anywhere, as the writer writes nothing.
  deltaRecording_t none;
  MSG_RecordDeltaEntity(&none, 0, &from, &from, qfalse);
  EXPECT_FALSE(none.written);
  EXPECT_TRUE(MSG_WriteRecordedDelta(&info, &tight.msg, &none, from.number, ENTITY_NUM_BITS, qfalse));
  EXPECT_EQ(tight.msg.curSize, 0);
}

}  // namespace
