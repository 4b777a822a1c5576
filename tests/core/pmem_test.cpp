// Physical memory on a small private block: both stacks' arithmetic, named segments freed last in
// first out, the fatal ends (block exhausted, free out of order, a 33rd segment), the report text,
// and the real block committed by PMem_Init.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/arcommon_mem.h"
#include "core/physicalmemory.h"
#include "isolated.h"
#include "print_capture.h"

namespace {

// Runs the two-ended allocator on a private 4 MB block swapped into the global g_mem: the low
// stack grows up from offset 0, the high stack grows down from the end, and the gap between them
// is the free space. The fixture replaces the global state before a test and puts it back
// afterwards, so its tests start with both stacks empty. They allocate, then check positions,
// segment records, printed text or, in child processes, the fatal exit. The last test does without
// the fixture and uses the memory that PMem_Init sets up.
constexpr unsigned kBlockSize = 4 * 1048576;
constexpr int kMeg = 1048576;

// Prints reach the console only; a death test sees stderr, so echo them there.
void EchoToStderr(const char *text, int) { fputs(text, stderr); }

class PMemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Allocated by the first test and reused by later ones, so old bytes carry over; the tests
    // look at positions and records, not contents. The 4096 alignment makes an aligned offset an
    // aligned address too, for the alignments used here.
    static byte *block = static_cast<byte *>(aligned_alloc(4096, kBlockSize));
    saved_ = g_mem;
    savedInit_ = g_physicalMemoryInit;
    PMem_InitPhysicalMemory(&g_mem, "main", block, kBlockSize);
    g_physicalMemoryInit = 1;
  }
  void TearDown() override {
    g_mem = saved_;
    g_physicalMemoryInit = savedInit_;
  }
  static unsigned LowPos() { return g_mem.prim[PMEM_STACK_LOW].pos; }
  static unsigned HighPos() { return g_mem.prim[PMEM_STACK_HIGH].pos; }
  static unsigned Offset(const void *p) { return static_cast<unsigned>(static_cast<const byte *>(p) - g_mem.buf); }

 private:
  // The global state from before the test. The struct is copied whole, so positions and segment
  // records come back with it.
  PhysicalMemory saved_{};
  byte savedInit_ = 0;
};

using PMemDeathTest = PMemTest;

TEST_F(PMemTest, BothStacksAlignAndMoveTowardsEachOther) {
  EXPECT_EQ(LowPos(), 0u);
  EXPECT_EQ(HighPos(), kBlockSize);
  // One byte moves the low position to 1, so the next request has to skip ahead: 1 rounds up to
  // 4096, and its 10 bytes end at 4106.
  _PMem_AllocNamed(1, 1, 0, PMEM_STACK_LOW, "a", TRACK_FASTFILE);
  void *low = _PMem_AllocNamed(10, 4096, 0, PMEM_STACK_LOW, "b", TRACK_FASTFILE);
  EXPECT_EQ(Offset(low), 4096u);
  EXPECT_EQ(LowPos(), 4106u);

  void *high = _PMem_AllocNamed(100, 64, 0, PMEM_STACK_HIGH, "c", TRACK_SCRIPT_VARIABLES);
  EXPECT_EQ(Offset(high), kBlockSize - 128);  // 100 below the top, rounded down to 64
  EXPECT_EQ(HighPos(), kBlockSize - 128);
  // Zero or less means that the stacks have not crossed; a positive value would be the number of
  // bytes missing.
  EXPECT_LE(PMem_GetOverAllocatedSize(), 0);

  // Exactly filling the gap between the stacks fits.
  unsigned gap = HighPos() - LowPos();
  // Alignment 1 adds no padding, so the whole gap of 4194176 - 4106 = 4190070 bytes can be used
  // and the two positions meet.
  void *rest = _PMem_AllocNamed(gap, 1, 0, PMEM_STACK_LOW, "d", TRACK_FASTFILE);
  EXPECT_EQ(Offset(rest), 4106u);
  EXPECT_EQ(PMem_GetOverAllocatedSize(), 0);
  EXPECT_EQ(LowPos(), HighPos());
}

TEST_F(PMemTest, SegmentsAreFreedLastInFirstOutByNamePointer) {
  static const char init[] = "$init";
  static const char scriptVars[] = "ScriptVars";
  static char sameText[] = "ScriptVars";

  PMem_BeginAlloc(init, PMEM_STACK_HIGH, TRACK_INIT);
  EXPECT_EQ(g_mem.prim[PMEM_STACK_HIGH].allocName, init);
  _PMem_AllocNamed(kMeg, 16, 0, PMEM_STACK_HIGH, init, TRACK_INIT);
  // Ending a segment clears the open name but keeps its record, which is why the count below
  // reaches 2.
  PMem_EndAlloc(init, PMEM_STACK_HIGH);
  EXPECT_EQ(g_mem.prim[PMEM_STACK_HIGH].allocName, nullptr);
  unsigned afterInit = HighPos();

  PMem_BeginAlloc(scriptVars, PMEM_STACK_HIGH, TRACK_SCRIPT_VARIABLES);
  _PMem_AllocNamed(kMeg / 2, 16, 0, PMEM_STACK_HIGH, scriptVars, TRACK_SCRIPT_VARIABLES);
  PMem_EndAlloc(scriptVars, PMEM_STACK_HIGH);
  EXPECT_EQ(g_mem.prim[PMEM_STACK_HIGH].allocListCount, 2);

  print_capture::Start();
  // Both stacks are tried, and each prints its line even when nothing matches.
  PMem_Free(sameText);  // same text, other pointer: nothing
  EXPECT_EQ(g_mem.prim[PMEM_STACK_HIGH].allocListCount, 2);
  EXPECT_EQ(print_capture::Take(), "PMem_Free( ScriptVars, Low )\nPMem_Free( ScriptVars, High )\n");

  PMem_Free(scriptVars);
  EXPECT_EQ(HighPos(), afterInit);
  EXPECT_EQ(g_mem.prim[PMEM_STACK_HIGH].allocListCount, 1);
  PMem_Free(init);
  EXPECT_EQ(HighPos(), kBlockSize);
  EXPECT_EQ(g_mem.prim[PMEM_STACK_HIGH].allocListCount, 0);
}

// A segment below the freed one that carries no name goes with it.
TEST_F(PMemTest, UnnamedSegmentsBelowAFreedOneGoWithIt) {
  static const char zone[] = "mp_zone";
  // No later PMem_Free can match this segment by name. Freeing the zone above it drops both
  // records and takes the position from 2000 back to 0.
  PMem_BeginAlloc(nullptr, PMEM_STACK_LOW, TRACK_FASTFILE);
  _PMem_AllocNamed(1000, 4, 0, PMEM_STACK_LOW, nullptr, TRACK_FASTFILE);
  PMem_BeginAlloc(zone, PMEM_STACK_LOW, TRACK_FASTFILE);
  _PMem_AllocNamed(1000, 4, 0, PMEM_STACK_LOW, zone, TRACK_FASTFILE);
  PMem_Free(zone);
  EXPECT_EQ(g_mem.prim[PMEM_STACK_LOW].allocListCount, 0);
  EXPECT_EQ(LowPos(), 0u);
}

// The lines run from the top of the block downwards: high segments oldest first, the gap, then low
// segments newest first. The high stack ends at 2621440 and the low one at 419433, which leaves
// 2202007 bytes, printed as 2.1.
TEST_F(PMemTest, ReportListsHighSegmentsFreeSpaceThenLowSegments) {
  static const char init[] = "$init";
  static const char vars[] = "ScriptVars";
  static const char common[] = "common_mp";
  static const char map[] = "mp_a_very_long_zone_name";
  PMem_BeginAlloc(init, PMEM_STACK_HIGH, TRACK_INIT);
  _PMem_AllocNamed(kMeg, 16, 0, PMEM_STACK_HIGH, init, TRACK_INIT);
  PMem_BeginAlloc(vars, PMEM_STACK_HIGH, TRACK_SCRIPT_VARIABLES);
  _PMem_AllocNamed(kMeg / 2, 16, 0, PMEM_STACK_HIGH, vars, TRACK_SCRIPT_VARIABLES);
  PMem_BeginAlloc(common, PMEM_STACK_LOW, TRACK_FASTFILE);
  _PMem_AllocNamed(kMeg * 3 / 10, 16, 0, PMEM_STACK_LOW, common, TRACK_FASTFILE);
  PMem_BeginAlloc(map, PMEM_STACK_LOW, TRACK_FASTFILE);
  _PMem_AllocNamed(kMeg / 10, 16, 0, PMEM_STACK_LOW, map, TRACK_FASTFILE);

  print_capture::Start();
  PMem_DumpMemStats();
  // Names are cut to 18 characters so that the sizes stay in one column.
  EXPECT_EQ(print_capture::Take(),
            "$init                1.0\n"
            "ScriptVars           0.5\n"
            "free physical        2.1\n"
            "mp_a_very_long_zon   0.1\n"
            "common_mp            0.3\n"
            "------------------------\n");
}

TEST_F(PMemDeathTest, RunningOutAndMisuseAreFatal) {
  // The threadsafe style starts the test program anew for each child, which goes through SetUp
  // again and so begins with empty stacks. Nothing done in a child reaches the parent or the next
  // child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The low stack leaves 64 bytes, so a request for 100 from the high side is 36 too many.
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        Com_AddRedirect(EchoToStderr);
        _PMem_AllocNamed(kBlockSize - 64, 1, 0, PMEM_STACK_LOW, "low", TRACK_FASTFILE);
        _PMem_AllocNamed(100, 1, 0, PMEM_STACK_HIGH, "high", TRACK_FASTFILE);
      },
      ::testing::ExitedWithCode(1), "requested size:  100  over allocation:  36\n(.|\n)*System is out of memory");
  // The same collision from the low side, which has its own message: 64 bytes are taken at the
  // top, and kBlockSize - 60 overlaps them by 4.
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        Com_AddRedirect(EchoToStderr);
        _PMem_AllocNamed(64, 1, 0, PMEM_STACK_HIGH, "high", TRACK_FASTFILE);
        _PMem_AllocNamed(kBlockSize - 60, 1, 0, PMEM_STACK_LOW, "low", TRACK_FASTFILE);
      },
      ::testing::ExitedWithCode(1),
      "Need 4 more bytes of 'main' physical ram for alloc to succeed\n(.|\n)*System is out of memory");
  // The second segment lies on top of the first, so the first cannot be released yet.
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        static const char first[] = "first";
        static const char second[] = "second";
        PMem_BeginAlloc(first, PMEM_STACK_HIGH, TRACK_FASTFILE);
        PMem_BeginAlloc(second, PMEM_STACK_HIGH, TRACK_FASTFILE);
        PMem_Free(first);
      },
      ::testing::ExitedWithCode(1), "free does not match allocation");
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        static char names[PMEM_MAX_SEGMENTS + 1][8];
        for (int i = 0; i <= PMEM_MAX_SEGMENTS; ++i) {
          // Each name needs its own storage, since segments are known by pointer. Numbering starts
          // at 0, so the failing 33rd is z32.
          snprintf(names[i], sizeof(names[i]), "z%d", i);
          PMem_BeginAlloc(names[i], PMEM_STACK_LOW, TRACK_FASTFILE);
        }
      },
      ::testing::ExitedWithCode(1), "PMem_BeginAlloc\\( z32 \\): more than 32 segments on the Low stack");
}

TEST(PMemInitTest, CommitsTheWholeBlockOnce) {
  PMem_Init();
  ASSERT_EQ(g_physicalMemoryInit, 1);
  EXPECT_STREQ(g_mem.name, "main");
  EXPECT_EQ(g_mem.size, static_cast<unsigned>(PHYSICAL_MEMORY_SIZE));
  EXPECT_EQ(g_mem.prim[PMEM_STACK_HIGH].pos, g_mem.size);
  byte *block = g_mem.buf;
  block[0] = 1;  // committed read/write from start to end
  block[PHYSICAL_MEMORY_SIZE - 1] = 1;
  // A second call must keep the block, or pointers into it would be left behind.
  PMem_Init();
  EXPECT_EQ(g_mem.buf, block);
}

}  // namespace
