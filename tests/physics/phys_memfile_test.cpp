// The memory file: its zero-run encoding byte for byte, round trips with and without deflate,
// segments found by their length words, and the overflow and corruption paths.
#include <cstring>
#include <functional>
#include <vector>

#include "core/cvar.h"
#include "tests/physics/phys_fixture.h"
#include "tests/support/error_storm.h"

namespace {
using phys_test::Printed;
using phys_test::StartCapture;

// Writes the data as a single segment and returns its encoded bytes. Setting up the file opens
// segment 0, so no start call is needed before writing; starting segment -1 closes it and opens no
// other. The length word at the front counts its own four bytes, which is why the result runs from
// 4 to length. Input must encode to fit the 1024-byte buffer.
std::vector<byte> Encode(const std::vector<byte> &data) {
  static byte buffer[1024];
  MemoryFile f;
  MemFile_InitForWriting(&f, sizeof(buffer), buffer, true, false);
  MemFile_WriteData(&f, static_cast<int>(data.size()), data.data());
  MemFile_StartSegment(&f, -1);
  int32_t length;
  memcpy(&length, buffer, 4);
  EXPECT_EQ(length, f.bufferSize);
  return std::vector<byte>(buffer + 4, buffer + length);
}

TEST(PhysMemFile, ZeroRunEncodingMatchesTheFormat) {
  std::vector<byte> ramp;
  // Holds 65 bytes with no zero among them, one more than a literal run can carry. The encoding
  // must split it into 64 bytes and a separate run for the last one.
  for (int i = 1; i <= 0x41; ++i)
    ramp.push_back(static_cast<byte>(i));
  std::vector<byte> rampEncoded = {0x3F};
  rampEncoded.insert(rampEncoded.end(), ramp.begin(), ramp.begin() + 64);
  rampEncoded.push_back(0x00);
  rampEncoded.push_back(0x41);
  struct Case {
    std::vector<byte> in, out;
  } cases[] = {
      {{0, 0, 0, 0, 5, 0, 0, 0}, {0x42, 0x00, 0x42, 0x05}},
      {{1, 2, 3, 4, 5, 0, 0, 0, 7}, {0x03, 1, 2, 3, 4, 0x42, 0x05, 0x00, 0x07}},
      {{1, 0, 2, 0, 0}, {0x40, 0x01, 0x41, 0x02}},
      {ramp, rampEncoded},
      {std::vector<byte>(100, 0), {0x7F, 0x00, 0x61, 0x00}},
      {{9, 8, 0, 0}, {0x81, 9, 8}},  // two literals, then a run of two zeros
      {{}, {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Encode(c.in), c.out) << c.in.size();
}

// A state record like the physics object's: 112 bytes, mostly zero.
std::vector<byte> SampleRecord() {
  // The last byte is set so that the record does not end in zeros; a reader that stopped early
  // would lose it.
  std::vector<byte> r(112, 0);
  const float pos[3] = {12.5f, -3.0f, 100.0f};
  memcpy(r.data() + 8, pos, sizeof(pos));
  r[60] = 1;
  r[111] = 0x7f;
  return r;
}

TEST(PhysMemFile, SegmentsRoundTripWithAndWithoutDeflate) {
  for (bool compress : {false, true}) {
    // The filler is not zero, so a byte the writer failed to set cannot pass for a zero it wrote.
    std::vector<byte> buffer(65536, 0xAA);
    MemoryFile f;
    MemFile_InitForWriting(&f, static_cast<int>(buffer.size()), buffer.data(), true, compress);
    EXPECT_TRUE(MemFile_IsWriting(&f));
    const std::vector<byte> record = SampleRecord();
    MemFile_WriteData(&f, 112, record.data());
    // Closes segment 0, which setting up the file had opened, and begins the next one.
    MemFile_StartSegment(&f, 1);
    MemFile_WriteCString(&f, "sample_crate");
    std::vector<byte> big(20000);  // more than the 8,192-byte staging buffer
    // Regular zeros keep breaking up the literal runs, so both kinds of run occur throughout the
    // data.
    for (size_t i = 0; i < big.size(); ++i)
      big[i] = static_cast<byte>((i % 7 == 0) ? 0 : i * 31);
    MemFile_StartSegment(&f, 2);
    MemFile_WriteData(&f, static_cast<int>(big.size()), big.data());
    // The last segment must be closed before reading, since bufferSize is handed to the reader
    // below as the size of the data.
    MemFile_StartSegment(&f, -1);
    ASSERT_FALSE(f.memoryOverflow);
    int32_t first;
    memcpy(&first, buffer.data(), 4);
    if (!compress) {
      // 116 is the 112-byte record plus its four-byte length word, the least it would take if
      // stored as is.
      EXPECT_LT(first, 116) << "the mostly-zero record must shrink";
    }

    MemoryFile r;
    // The reader is told whether the data was deflated, so the flag must match the one used for
    // writing.
    MemFile_InitForReading(&r, f.bufferSize, buffer.data(), compress);
    EXPECT_FALSE(MemFile_IsWriting(&r));
    // Filled with a non-zero value so that the record's many zeros must really be written by the
    // read, not just left in place.
    std::vector<byte> back(112, 0x55);
    MemFile_ReadData(&r, 112, back.data());
    EXPECT_EQ(back, record) << compress;
    // Segment 2 is found by the length words of 0 and 1.
    MemFile_MoveToSegment(&r, 2);
    std::vector<byte> bigBack(big.size());
    MemFile_ReadData(&r, static_cast<int>(bigBack.size()), bigBack.data());
    EXPECT_EQ(bigBack, big) << compress;
    // Goes back to an earlier segment after a later one was read, so segments need not be visited
    // in order.
    MemFile_MoveToSegment(&r, 1);
    EXPECT_STREQ(MemFile_ReadCString(&r), "sample_crate");
    EXPECT_FALSE(r.memoryOverflow);
  }
}

class PhysMemFileErrors : public testing::Test {
 protected:
  static void SetUpTestSuite() { Cvar_Init(); }
  void SetUp() override {
    zarvo_test::WaitOutErrorStorm();
    StartCapture();
  }
  // Runs the body and gives back the text of the drop it raised. A body that finishes normally
  // yields "no error", so a missing drop fails the caller's comparison instead of passing
  // unnoticed.
  static std::string DropText(const std::function<void()> &body) {
    try {
      body();
    } catch (const ComErrorJump &e) {
      EXPECT_EQ(e.code, ERR_DROP);
      return com_errorMessage;
    }
    return "no error";
  }
};

TEST_F(PhysMemFileErrors, TooSmallABufferSetsTheErrorFlagOrDrops) {
  // One byte short of enough: 68 bytes fail and the 69 of room below succeed. The failure comes
  // from setting up the file, which opens the first segment itself.
  byte buffer[68];
  MemoryFile f;
  MemFile_InitForWriting(&f, sizeof(buffer), buffer, false, false);
  EXPECT_NE(Printed().find("MemFile_StartSegment: Out of memory\n"), std::string::npos);
  EXPECT_TRUE(f.memoryOverflow);
  const byte data[4] = {1, 2, 3, 4};
  // Once the overflow flag is set, writing and starting segments must do nothing, so bytesUsed
  // stays at 0.
  MemFile_WriteData(&f, 4, data);
  MemFile_StartSegment(&f, 1);
  EXPECT_EQ(f.bytesUsed, 0);
  byte room[69];
  MemFile_InitForWriting(&f, sizeof(room), room, false, false);
  EXPECT_FALSE(f.memoryOverflow);
  // The fourth argument chooses how running out is reported: false prints a line and sets the
  // flag, true raises a drop with the same text but no newline.
  EXPECT_EQ(DropText([&] { MemFile_InitForWriting(&f, sizeof(buffer), buffer, true, false); }),
            "MemFile_StartSegment: Out of memory");
  // Running out while writing a segment.
  std::vector<byte> small(100);
  std::vector<byte> noise(200);
  // Values 1 to 200 contain no zeros and no repeats, so the encoding cannot shrink them into the
  // 100-byte buffer.
  for (size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<byte>(i + 1);
  StartCapture();
  MemFile_InitForWriting(&f, 100, small.data(), false, false);
  // The overflow already shows during this write, before any call closes the segment.
  MemFile_WriteData(&f, 200, noise.data());
  EXPECT_TRUE(f.memoryOverflow);
  EXPECT_LE(f.bytesUsed, 100);
  EXPECT_NE(Printed().find("MemFile_EndSegment: Out of memory\n"), std::string::npos);
  zarvo_test::WaitOutErrorStorm();
  // The write and the close are both inside the body because staging may delay the error until the
  // segment is closed.
  EXPECT_EQ(DropText([&] {
              MemFile_InitForWriting(&f, 100, small.data(), true, true);
              MemFile_WriteData(&f, 200, noise.data());
              MemFile_StartSegment(&f, -1);
            }),
            "MemFile_EndSegment: Out of memory");
}

TEST_F(PhysMemFileErrors, ReadingPastTheDataIsACorruptFile) {
  for (bool compress : {false, true}) {
    zarvo_test::WaitOutErrorStorm();
    std::vector<byte> buffer(256);
    MemoryFile f;
    MemFile_InitForWriting(&f, 256, buffer.data(), true, compress);
    const byte data[3] = {1, 0, 2};
    MemFile_WriteData(&f, 3, data);
    // A second segment follows directly, so a read past the end of the first has real bytes after
    // it and must still stop at the boundary.
    MemFile_StartSegment(&f, 1);
    MemFile_WriteData(&f, 3, data);
    MemFile_StartSegment(&f, -1);
    MemoryFile r;
    MemFile_InitForReading(&r, f.bufferSize, buffer.data(), compress);
    byte out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // Asks for four bytes where three exist. The drop comes only after the available ones are
    // delivered, so 1 and 2 have replaced the filler 9.
    EXPECT_EQ(DropText([&] { MemFile_ReadData(&r, 4, out); }), "Trying to read corrupted file") << compress;
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2], 2);
    zarvo_test::WaitOutErrorStorm();
    // A length word pointing past the end.
    int32_t bad = 1000;
    // Overwrites the length word of segment 0 with a value far beyond the 256-byte buffer. Opening
    // the file for reading must refuse it at once, before any data is asked for.
    memcpy(buffer.data(), &bad, 4);
    EXPECT_EQ(DropText([&] { MemFile_InitForReading(&r, f.bufferSize, buffer.data(), compress); }),
              "Trying to read corrupted file");
  }
}

}  // namespace
