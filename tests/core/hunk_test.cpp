// The hunk on a real reservation: its size, permanent and temporary memory at both ends, the page
// commits (recommitted pages read as zero, released pages fault), marks releasing per-map data,
// drop errors on exhaustion, the meminfo text; user hunks, the debug memory and large locals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/cvar.h"
#include "isolated.h"
#include "print_capture.h"

namespace {

// The page-fault and page-sharing tests build sizes and offsets from this constant, so they follow
// the unit in which the hunk commits and releases memory.
constexpr int kPage = HUNK_PAGE_SIZE;

// Registers the cvar and hands back its record, so a test can call it again to get the record.
// Com_InitHunkMemory picks the hunk size from this value, so set it before calling that.
cvar_record_t *UseFastFiles() {
  return Cvar_RegisterBool("useFastFiles", 1, CVAR_WRITEPROTECTED, "Enables loading data from fast files");
}

bool AllZero(const byte *p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Five drop errors less than 400 ms apart make the fifth fatal: keep the tests' errors apart.
void PauseBetweenErrors() { usleep(410 * 1000); }

// These two wrappers give the allocators the plain function shape that Hunk_SetDataForFile and
// Hunk_AddData take. The choice of wrapper decides at which end the record lives, and so which
// clear releases it.
void *LowAlloc(int size) { return Hunk_AllocLowInternal(size); }
void *HighAlloc(int size) { return Hunk_Alloc(size); }

// The tests share one process-wide hunk and check its raw counters, so each starts and ends with
// Hunk_Clear. Many expectations are absolute offsets or byte counts, which hold only from an empty
// hunk of the fast-file size.
class HunkTest : public ::testing::Test {
 protected:
  // googletest calls this once per suite name, so the HunkDeathTest alias runs it again. The cvar
  // must be set before Com_InitHunkMemory, which reads it to choose the size.
  static void SetUpTestSuite() {
    Com_InitSmallZoneMemory();
    Cvar_SetBool(UseFastFiles(), 1);
    Com_InitHunkMemory();
  }
  void SetUp() override { Hunk_Clear(); }
  void TearDown() override { Hunk_Clear(); }
  static byte *Base() { return s_hunkData; }
  static int Total() { return s_hunkTotal; }
};

using HunkDeathTest = HunkTest;

// Captures what the command prints. Start and Take must enclose the call, or text printed
// elsewhere would end up in the comparison.
std::string Meminfo() {
  print_capture::Start();
  Com_Meminfo_f();
  return print_capture::Take();
}

TEST_F(HunkTest, SizeFollowsUseFastFilesAndMeminfoStartsEmpty) {
  EXPECT_EQ(Total(), HUNK_SIZE_FASTFILES);
  std::string text = Meminfo();
  const std::string head =
      "10485760 bytes total hunk\n"
      "\n"
      "       0 low permanent\n"
      "\n"
      "       0 high permanent\n"
      "\n"
      "       0 total hunk in use\n";
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  // With fast files the physical-memory report follows, then a blank line.
  EXPECT_NE(text.find("free physical"), std::string::npos) << text;
  // Guards the substr below: with fewer than 26 characters the subtraction would wrap and substr
  // would throw. The 26 are 24 dashes and two line breaks.
  ASSERT_GE(text.size(), 26u);
  EXPECT_EQ(text.substr(text.size() - 26), "------------------------\n\n") << text;

  cvar_record_t *fast = UseFastFiles();
  Cvar_SetBool(fast, 0);
  // Changing the cvar alone does not resize the hunk. The new size appears only after the hunk is
  // initialised again.
  Com_InitHunkMemory();
  EXPECT_EQ(Total(), HUNK_SIZE_LOOSEFILES);
  EXPECT_EQ(Meminfo(),
            "167772160 bytes total hunk\n\n       0 low permanent\n\n       0 high permanent\n\n"
            "       0 total hunk in use\n\n");
  // Later tests use the same hunk and have the 10 MB size written into their expectations, so the
  // fast-file size must be put back here.
  Cvar_SetBool(fast, 1);
  Com_InitHunkMemory();
  EXPECT_EQ(Total(), HUNK_SIZE_FASTFILES);
}

// Low temp: 100 is rounded up to 112, then a 16-byte header and 10 bytes give 138. High temp: 64 +
// 20 = 84 is rounded up to 96, with no header. The total in use counts permanent memory only: 100
// + 64 = 164.
TEST_F(HunkTest, MeminfoShowsTempLinesOnlyWhenTheyDiffer) {
  Hunk_AllocLowInternal(100);
  Hunk_Alloc(64);
  Hunk_AllocateTempMemory(10);
  Hunk_AllocateTempMemoryHigh(20);
  std::string text = Meminfo();
  const std::string head =
      "10485760 bytes total hunk\n"
      "\n"
      "     100 low permanent\n"
      "     138 low temp\n"
      "\n"
      "      64 high permanent\n"
      "      96 high temp\n"
      "\n"
      "     164 total hunk in use\n";
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
}

TEST_F(HunkTest, PermanentAllocationsFromBothEnds) {
  struct Case {
    bool high;
    int size;
    int alignment;
    int expectOffset;  // from the base (low) or from the end (high)
  } cases[] = {
      {true, 100, 32, 128},  {true, 1, 32, 160},   {true, 10, 1, 170},   {true, 3, 16, 176},
      {false, 10, 32, 0},    {false, 1, 32, 32},   {false, 5, 1, 33},    {false, 8, 64, 64},
  };
  // The cases build on one another, so their order matters. At the high end the size is added
  // first and the sum rounded up: 128 + 1 = 129 becomes 160 with alignment 32. At the low end the
  // start is rounded up before the size is added: after 38 bytes, alignment 64 puts the block at
  // 64 and ends it at 72.
  for (const Case &c : cases) {
    auto *p = static_cast<byte *>(c.high ? Hunk_AllocAlignInternal(c.size, c.alignment)
                                         : Hunk_AllocLowAlignInternal(c.size, c.alignment));
    if (c.high) {
      EXPECT_EQ(Base() + Total() - p, c.expectOffset) << c.size;
      EXPECT_EQ(hunk_high.permanent, c.expectOffset);
      EXPECT_EQ(hunk_high.temp, c.expectOffset);
    } else {
      EXPECT_EQ(p - Base(), c.expectOffset) << c.size;
      EXPECT_EQ(hunk_low.permanent, c.expectOffset + c.size);
    }
    EXPECT_TRUE(AllZero(p, c.size));
  }
  EXPECT_EQ(Hunk_Used(), 176 + 72);
  EXPECT_TRUE(Hunk_DataOnHunk(Base()));
  EXPECT_TRUE(Hunk_DataOnHunk(Base() + Total() - 1));
  // The range is half open: the last byte belongs to the hunk, the address just past it does not.
  EXPECT_FALSE(Hunk_DataOnHunk(Base() + Total()));
  EXPECT_FALSE(Hunk_DataOnHunk(&cases));
}

TEST_F(HunkTest, AllocationsSpanningPagesAreWritableAndZeroed) {
  auto *low = static_cast<byte *>(Hunk_AllocLowInternal(3 * kPage + 100));
  auto *high = static_cast<byte *>(Hunk_Alloc(5 * kPage + 7));
  // Filling both blocks faults if any page in the span was left uncommitted. It also leaves
  // non-zero bytes behind, so the zero checks after the clear mean something.
  memset(low, 0xCD, 3 * kPage + 100);
  memset(high, 0xCD, 5 * kPage + 7);
  Hunk_Clear();
  // Released and committed again: the old contents are gone.
  low = static_cast<byte *>(Hunk_AllocateTempMemory(3 * kPage));
  high = static_cast<byte *>(Hunk_AllocateTempMemoryHigh(5 * kPage));
  EXPECT_TRUE(AllZero(low, 3 * kPage));
  EXPECT_TRUE(AllZero(high, 5 * kPage));
}

TEST_F(HunkTest, TempMemoryIsAStackWithSixteenByteHeaders) {
  Hunk_AllocLowInternal(48);  // low temp 48: a multiple of 16
  int start = hunk_low.temp;
  // The header takes 16 bytes and the data one, so the level moves from 48 to 65.
  void *a = Hunk_AllocateTempMemory(1);
  EXPECT_EQ(hunk_low.temp - start, 17);
  // The level 65 is first rounded up to 80, then 17 bytes follow, ending at 97, which is 49 past
  // the start.
  void *b = Hunk_AllocateTempMemory(1);
  EXPECT_EQ(hunk_low.temp - start, 49);  // 15 bytes of padding, the header and the byte
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  EXPECT_EQ(static_cast<hunkHeader_t *>(a)[-1].magic, HUNK_TEMP_MAGIC);
  // Blocks must be freed in reverse order. Freeing this one also gives back the 15 bytes of
  // padding in front of its header, so the level returns to 65 and not 80.
  Hunk_FreeTempMemory(b);
  EXPECT_EQ(hunk_low.temp - start, 17);
  Hunk_FreeTempMemory(a);
  EXPECT_EQ(hunk_low.temp, start);
  // Reading the header after the free works only because the 48 permanent bytes keep its page
  // committed.
  EXPECT_EQ(static_cast<hunkHeader_t *>(a)[-1].magic, HUNK_FREE_MAGIC);
  EXPECT_EQ(hunk_low.permanent, 48);
}

TEST_F(HunkTest, ClearingTempMemoryAndMarks) {
  Hunk_AllocLowInternal(100);
  Hunk_AllocateTempMemory(500);
  Hunk_ClearTempMemory();
  EXPECT_EQ(hunk_low.temp, 100);

  Hunk_Alloc(64);
  Hunk_AllocateTempMemoryHigh(1000);
  // 1000 is rounded up to 1008, a multiple of 16.
  EXPECT_EQ(hunk_high.temp, 64 + 1008);
  Hunk_ClearTempMemoryHigh();
  EXPECT_EQ(hunk_high.temp, 64);

  // A permanent allocation drops the temporary memory of its end.
  Hunk_AllocateTempMemoryHigh(1000);
  // 64 + 1 is rounded up to 96 with the default 32-byte alignment. Counting starts from the
  // permanent level, so the 1008 temporary bytes above it are overwritten, not skipped.
  Hunk_Alloc(1);
  EXPECT_EQ(hunk_high.permanent, 96);
  EXPECT_EQ(hunk_high.temp, 96);

  // Hiding makes the low temporary memory permanent until shown again.
  Hunk_AllocateTempMemory(200);
  int temp = hunk_low.temp;
  // The returned mark is the earlier permanent level. The caller has to keep it, since
  // Hunk_ShowTempMemory needs it to undo the change.
  int mark = Hunk_HideTempMemory();
  EXPECT_EQ(mark, 100);
  EXPECT_EQ(hunk_low.permanent, temp);
  Hunk_ClearTempMemory();
  EXPECT_EQ(hunk_low.temp, temp);
  Hunk_ShowTempMemory(mark);
  EXPECT_EQ(hunk_low.permanent, 100);

  // A mark below the current level cuts permanent and temporary memory of the low end alike and
  // leaves the high end alone.
  Hunk_ClearToMarkLow(40);
  EXPECT_EQ(hunk_low.permanent, 40);
  EXPECT_EQ(hunk_low.temp, 40);
  EXPECT_EQ(hunk_high.permanent, 96);
}

// Released pages are given back: touching one faults.
TEST_F(HunkDeathTest, ReleasedPagesAreNoLongerMapped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first write, to the fourth page, shows that the page was mapped. After the clear the same
  // write must raise SIGSEGV; if it does not, the child reaches _exit(0) and the test fails.
  EXPECT_EXIT(
      {
        auto *p = static_cast<byte *>(Hunk_AllocLowInternal(4 * kPage));
        p[3 * kPage] = 1;
        Hunk_ClearToMarkLow(0);
        p[3 * kPage] = 2;
        _exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

// When the hunk is nearly full the low end and the high end can share a page; releasing either
// end must not take that page from the other.
TEST_F(HunkTest, EndsSharingAPageKeepEachOthersData) {
  // High end starts at offset 6000, inside the second page.
  auto *high = static_cast<byte *>(Hunk_AllocAlignInternal(Total() - 6000, 1));
  memset(high, 0x5A, 64);
  // The 16-byte header and 4800 bytes end at 4816. Freeing them drops the low end to 0, yet the
  // page holding that end also holds the start of the high block at 6000, so it must stay
  // committed.
  void *temp = Hunk_AllocateTempMemory(4800);  // low temp reaches 4816, same page
  Hunk_FreeTempMemory(temp);
  EXPECT_EQ(high[0], 0x5A);
  EXPECT_EQ(high[63], 0x5A);

  Hunk_Clear();
  auto *low = static_cast<byte *>(Hunk_AllocLowAlignInternal(5000, 1));  // up to 5000, second page
  memset(low + 4900, 0x3C, 100);
  // The same case mirrored: the temporary block starts at offset 6016, while the low block ends at
  // 5000 in the same page.
  Hunk_AllocateTempMemoryHigh(Total() - 6000 - 16);  // high temp starts in the second page
  Hunk_ClearTempMemoryHigh();
  EXPECT_EQ(low[4900], 0x3C);
  EXPECT_EQ(low[4999], 0x3C);
}

// The levels in the messages include the refused request: 2 MB in use plus 6 MB asked gives "high
// 8 MB". For low temporary memory the header counts too: 5 MB + 1 + 16 = 5242897 bytes, which is
// 17 more than the 5 MB left between the ends.
TEST_F(HunkTest, ExhaustionIsADropErrorThatLeavesTheHunkAsItWas) {
  Hunk_AllocLowInternal(3 * 1048576);
  Hunk_Alloc(2 * 1048576);
  struct Case {
    void (*call)();
    const char *message;
  } cases[] = {
      {[] { Hunk_Alloc(6 * 1048576); },
       "\x15" "Hunk_AllocAlign failed on 6291456 bytes (total 10 MB, low 3 MB, high 8 MB)"},
      {[] { Hunk_AllocLowInternal(6 * 1048576); },
       "\x15" "Hunk_AllocLowAlign failed on 6291456 bytes (total 10 MB, low 9 MB, high 2 MB)"},
      {[] { Hunk_AllocateTempMemory(5 * 1048576 + 1); },
       "\x15" "Hunk_AllocateTempMemory: failed on 5242897 bytes (total 10 MB, low 8 MB, high 2 MB), needs 17 more hunk "
       "bytes"},
      {[] { Hunk_AllocateTempMemoryHigh(6 * 1048576); },
       "\x15" "Hunk_AllocateTempMemoryHigh: failed on 6291456 bytes (total 10 MB, low 3 MB, high 8 MB)"},
      {[] { Hunk_Alloc(-1); }, nullptr},
  };
  for (const Case &c : cases) {
    PauseBetweenErrors();
    // A drop error leaves the call as a ComErrorJump exception. The counters checked afterwards
    // must show that the failed request was taken back.
    EXPECT_THROW(c.call(), ComErrorJump) << (c.message ? c.message : "negative");
    if (c.message) {
      EXPECT_STREQ(com_errorMessage, c.message);
    }
    EXPECT_EQ(hunk_low.permanent, 3 * 1048576);
    EXPECT_EQ(hunk_low.temp, 3 * 1048576);
    EXPECT_EQ(hunk_high.permanent, 2 * 1048576);
    EXPECT_EQ(hunk_high.temp, 2 * 1048576);
  }
  // What is left still serves.
  EXPECT_NE(Hunk_AllocateTempMemory(5 * 1048576 - 32), nullptr);
}

// The first free replaces the header's HUNK_TEMP_MAGIC with HUNK_FREE_MAGIC, so the second free no
// longer finds the mark of a live block and ends the process with code 1.
TEST_F(HunkDeathTest, FreeingTempMemoryTwiceIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        Hunk_AllocLowInternal(32);  // keeps the header's page committed after the first free
        void *p = Hunk_AllocateTempMemory(100);
        Hunk_FreeTempMemory(p);
        Hunk_FreeTempMemory(p);
      },
      ::testing::ExitedWithCode(1), "Hunk_FreeTempMemory: bad magic");
}

TEST_F(HunkTest, TempMemoryBeforeTheHunkComesFromTheHeap) {
  byte *saved = s_hunkData;
  // A null base stands for the time before Com_InitHunkMemory. The real pointer must be put back
  // before the test ends, because TearDown and later tests work on the same hunk.
  s_hunkData = nullptr;
  auto *p = static_cast<byte *>(Hunk_AllocateTempMemory(300));
  EXPECT_TRUE(AllZero(p, 300));
  int lowTemp = hunk_low.temp;
  Hunk_FreeTempMemory(p);
  EXPECT_EQ(hunk_low.temp, lowTemp);
  s_hunkData = saved;
  EXPECT_FALSE(Hunk_DataOnHunk(p));
}

TEST_F(HunkTest, ClearingToAMarkReleasesTheRecordsAboveIt) {
  int below = 11;
  int above = 22;
  int high = 33;
  // The record keeps the caller's data pointer itself, as the comparisons with &below show, while
  // the returned name is a copy on the hunk with its case preserved.
  const char *kept = Hunk_SetDataForFile(FILEDATA_PHYSPRESET, "physic/Below.preset", &below, LowAlloc);
  Hunk_AddData(FILEDATA_XMODELPIECES, &below, LowAlloc);
  // Taken after the first two records, so both lie below the mark and survive, and the next two
  // lie above it.
  int mark = hunk_low.permanent;
  Hunk_SetDataForFile(FILEDATA_PHYSPRESET, "physic/above", &above, LowAlloc);
  Hunk_AddData(FILEDATA_XMODELPIECES, &above, LowAlloc);
  Hunk_SetDataForFile(FILEDATA_XMODEL, "xmodel/high", &high, HighAlloc);

  EXPECT_STREQ(kept, "physic/Below.preset");
  EXPECT_TRUE(Hunk_DataOnHunk(kept));
  EXPECT_EQ(Hunk_FindDataForFile(FILEDATA_PHYSPRESET, "PHYSIC/below.PRESET"), &below);  // case ignored
  EXPECT_EQ(Hunk_FindDataForFile(FILEDATA_XMODEL, "physic/below.preset"), nullptr);  // kind must match
  EXPECT_EQ(Hunk_FindDataForFile(FILEDATA_PHYSPRESET, "physic/above"), &above);
  ASSERT_NE(com_hunkData, nullptr);
  // The list runs from newest to oldest, so its head is the last record added with Hunk_AddData.
  EXPECT_EQ(com_hunkData->data, &above);

  Hunk_ClearToMarkLow(mark);
  EXPECT_EQ(Hunk_FindDataForFile(FILEDATA_PHYSPRESET, "physic/above"), nullptr);
  EXPECT_EQ(Hunk_FindDataForFile(FILEDATA_PHYSPRESET, "physic/below.preset"), &below);
  // This record was allocated at the high end, so clearing the low end does not reach it.
  EXPECT_EQ(Hunk_FindDataForFile(FILEDATA_XMODEL, "xmodel/high"), &high);
  ASSERT_NE(com_hunkData, nullptr);
  // The head has to move back to the older record; otherwise the list would start in released
  // memory.
  EXPECT_EQ(com_hunkData->data, &below);
  EXPECT_EQ(com_hunkData->next, nullptr);

  int other = 44;
  // Swaps the data pointer of the existing record. The name is matched without regard to case, as
  // in a lookup.
  Hunk_OverrideDataForFile(FILEDATA_XMODEL, "XMODEL/HIGH", &other);
  EXPECT_EQ(Hunk_FindDataForFile(FILEDATA_XMODEL, "xmodel/high"), &other);
  Hunk_OverrideDataForFile(FILEDATA_XMODEL, "xmodel/none", &other);  // no record: nothing

  Hunk_Clear();
  EXPECT_EQ(Hunk_FindDataForFile(FILEDATA_PHYSPRESET, "physic/below.preset"), nullptr);
  EXPECT_EQ(Hunk_FindDataForFile(FILEDATA_XMODEL, "xmodel/high"), nullptr);
  EXPECT_EQ(com_hunkData, nullptr);

  // A clear skips the table's buckets once it holds no record: the count must come back right.
  Hunk_SetDataForFile(FILEDATA_XMODEL, "xmodel/again", &high, HighAlloc);
  Hunk_Clear();
  EXPECT_EQ(Hunk_FindDataForFile(FILEDATA_XMODEL, "xmodel/again"), nullptr);
}

TEST_F(HunkTest, GrowableUserHunkChainsBlocksAndResetReleasesThem) {
  // A block starts with a 32-byte header, so 65536 bytes hold 65504 of data. The 40 KB request
  // (40960) fits, but another 30 KB (30720) would make 71680, so a second block is chained.
  HunkUser *user = Hunk_UserCreate(65536, "test", false, 3, 9);
  EXPECT_EQ(user->current, user);
  EXPECT_EQ(user->pos, reinterpret_cast<byte *>(user) + 32);
  auto *a = static_cast<byte *>(Hunk_UserAlloc(user, 40 * 1024, 16));
  memset(a, 0x77, 40 * 1024);
  EXPECT_EQ(user->next, nullptr);
  auto *b = static_cast<byte *>(Hunk_UserAlloc(user, 30 * 1024, 16));
  memset(b, 0x77, 30 * 1024);
  ASSERT_NE(user->next, nullptr);
  HunkUser *second = user->next;
  // Allocation moves on to the new block, while the caller keeps using the first one as the
  // handle.
  EXPECT_EQ(user->current, second);
  EXPECT_EQ(b, reinterpret_cast<byte *>(second) + 32);
  // A chained block takes over the name, type, memTrack and growable setting of the first.
  EXPECT_STREQ(second->name, "test");
  EXPECT_EQ(second->type, 3);
  EXPECT_EQ(second->memTrack, 9);
  EXPECT_EQ(second->fixed, 0);

  Hunk_UserReset(user);
  EXPECT_EQ(user->next, nullptr);
  EXPECT_EQ(user->current, user);
  EXPECT_EQ(user->pos, reinterpret_cast<byte *>(user) + 32);
  // The first block's pages read as zero again, header page included.
  auto *again = static_cast<byte *>(Hunk_UserAlloc(user, 40 * 1024, 16));
  EXPECT_EQ(again, a);
  EXPECT_TRUE(AllZero(again, 40 * 1024));
  Hunk_UserDestroy(user);
}

// Uses a fixed hunk, so everything stays in one block and the pointers can be compared directly.
TEST_F(HunkTest, UserHunkAlignmentStringsAndRewinding) {
  HunkUser *user = Hunk_UserCreate(1 << 20, "fixed", true, 0, 0);
  auto *one = static_cast<byte *>(Hunk_UserAllocAlign(user, 3));
  auto *two = static_cast<byte *>(Hunk_UserAllocAlignStrict(user, 1));
  EXPECT_EQ(two, one + 3);  // byte granularity: no gaps
  auto *aligned = static_cast<byte *>(Hunk_UserAlloc(user, 8, 64));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0u);
  char *copy = Hunk_CopyString(user, "scr_code");
  EXPECT_STREQ(copy, "scr_code");
  // Rewinding gives up everything allocated after this position, so the next allocation returns
  // the same address again.
  Hunk_UserSetPos(user, one);
  EXPECT_EQ(Hunk_UserAllocAlign(user, 10), one);
  // Moving forward past pages never used still leaves writable memory behind.
  Hunk_UserSetPos(user, one + 5 * kPage);
  memset(one, 1, 5 * kPage);
  EXPECT_EQ(Hunk_UserAllocAlign(user, 1), one + 5 * kPage);
  Hunk_UserDestroy(user);
}

// A 65536-byte block has room for 65504 bytes. A fixed hunk cannot take 40000 twice. A growable
// one refuses 65536 - 31 = 65505 bytes, one more than even an empty block holds.
TEST_F(HunkDeathTest, UserHunkThatCannotHoldAnAllocationIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        HunkUser *user = Hunk_UserCreate(65536, "fixed", true, 0, 0);
        Hunk_UserAlloc(user, 40000, 1);
        Hunk_UserAlloc(user, 40000, 1);
      },
      ::testing::ExitedWithCode(1), "Hunk_UserAlloc: out of memory");
  // Larger than any block: refused at once instead of chaining blocks for ever.
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        HunkUser *user = Hunk_UserCreate(65536, "growable", false, 0, 0);
        Hunk_UserAlloc(user, 65536 - 31, 1);
      },
      ::testing::ExitedWithCode(1), "Hunk_UserAlloc: out of memory");
}

// The limit from the accepting side: 65504 bytes are just right for an empty block. The 100 bytes
// already in the first block force them into the next one.
TEST_F(HunkTest, GrowableUserHunkTakesABlockFilledExactly) {
  HunkUser *user = Hunk_UserCreate(65536, "growable", false, 0, 0);
  auto *p = static_cast<byte *>(Hunk_UserAlloc(user, 100, 1));
  auto *q = static_cast<byte *>(Hunk_UserAlloc(user, 65536 - 32, 1));
  EXPECT_EQ(p, reinterpret_cast<byte *>(user) + 32);
  EXPECT_EQ(q, reinterpret_cast<byte *>(user->next) + 32);
  // Writes the last byte of the block, index 65503, to show that it is usable memory.
  q[65536 - 33] = 1;
  Hunk_UserDestroy(user);
}

// Each start is rounded up to a multiple of 4: 5 bytes put the next block at 8, and 5 more end at
// 13, so the third starts at 16, which is b + 8.
TEST_F(HunkTest, DebugMemoryIsFourByteAlignedAndResetAsAWhole) {
  Hunk_InitDebugMemory();
  ASSERT_NE(g_debugUser, nullptr);
  EXPECT_STREQ(g_debugUser->name, "Hunk_InitDebugMemory");
  EXPECT_EQ(g_debugUser->maxSize, DEBUG_MEMORY_SIZE);
  auto *a = static_cast<byte *>(Hunk_AllocDebugMem(5));
  auto *b = static_cast<byte *>(Hunk_AllocDebugMem(5));
  EXPECT_EQ(b - a, 8);
  Hunk_FreeDebugMem(a);
  EXPECT_EQ(Hunk_AllocDebugMem(1), b + 8);  // freeing gave nothing back
  // Only a reset gives debug memory back, and it takes all blocks at once, so the next allocation
  // lands on the first address again.
  Hunk_ResetDebugMem();
  EXPECT_EQ(Hunk_AllocDebugMem(4), a);
  Hunk_ShutdownDebugMemory();
  EXPECT_EQ(g_debugUser, nullptr);
}

// Sizes are rounded up to a multiple of 4, so 10 bytes take 12 and the inner slice ends at 112.
// Each destructor moves the position back, which works only if objects die in reverse order of
// creation, as locals in nested scopes do.
TEST(LargeLocalTest, SlicesAreTakenAndGivenBackInStackOrder) {
  LargeLocalReset();
  {
    LargeLocal outer(10);
    EXPECT_EQ(outer.GetBuf(), g_largeLocalBuf);
    EXPECT_EQ(g_largeLocalPos, 12);
    {
      LargeLocal inner(100);
      EXPECT_EQ(inner.GetBuf(), g_largeLocalBuf + 12);
      EXPECT_EQ(g_largeLocalPos, 112);
      memset(inner.GetBuf(), 1, 100);
    }
    EXPECT_EQ(g_largeLocalPos, 12);
    // The 12 bytes of the outer slice plus this one fill the buffer to its last byte, which is
    // still accepted.
    LargeLocal whole(LARGE_LOCAL_BUF_SIZE - 12);
    EXPECT_EQ(g_largeLocalPos, LARGE_LOCAL_BUF_SIZE);
  }
  EXPECT_EQ(g_largeLocalPos, 0);
}

// Two halves would fill the buffer exactly, so the extra byte in the second slice takes it past
// the end and must end the process with code 1.
TEST(LargeLocalDeathTest, SlicesPastTheBufferAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        zarvo_test::EnterScratchFolder();
        LargeLocalReset();
        LargeLocal first(LARGE_LOCAL_BUF_SIZE / 2);
        LargeLocal second(LARGE_LOCAL_BUF_SIZE / 2 + 1);
      },
      ::testing::ExitedWithCode(1), "LargeLocal");
}

}  // namespace
