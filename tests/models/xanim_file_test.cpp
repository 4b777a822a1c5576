// Raw animation files: what the loader makes of a clip file (frame counts, bone order by part kind,
// frame-index widths and tables, notes and the closing "end"), the default clip in place of a
// missing one, and the refusal of bad files with their messages, cut at every length.
#include <string>

#include "models_fixture.h"

namespace {

using models_test::ConstRot;
using models_test::Key;

class XAnimFileTest : public ModelsTest {
 protected:
  XAnimParts *Load(const std::string &name, const xanimwriter::Clip &clip) {
    Write(name, clip);
    return XAnimLoadFile(name.c_str(), Hunk_AllocXAnimPrecache);
  }
  void TearDown() override {
    Hunk_Clear();  // loaded clips that were not registered give their names back too
    ModelsTest::TearDown();
  }
  // A loaded clip that is not registered in the hunk's cache: its names are given back here.
  void Release(XAnimParts *parts) {
    if (parts) XAnimFree(parts);
  }

  // A bone with an animated full rotation of k keys on frames 0 .. k - 1.
  static xanimwriter::Bone Animated(const char *name, int keys) {
    xanimwriter::Bone b;
    b.name = name;
    for (int i = 0; i < keys; ++i) b.rot.keys.push_back(Key(0, 0, 0.01f * static_cast<float>(i % 50)));
    return b;
  }
};

TEST_F(XAnimFileTest, FrameCountsAndTheClosingEndNote) {
  struct Case {
    int frames;
    bool looping;
    int rate;
    int frameCount;
    float frequency;
  };
  const Case cases[] = {{1, false, 30, 0, 0.0f}, {30, true, 30, 30, 1.0f}, {31, false, 15, 30, 0.5f}};
  for (const Case &c : cases) {
    xanimwriter::Clip clip;
    clip.frames = static_cast<uint16_t>(c.frames);
    clip.looping = c.looping;
    clip.frameRate = static_cast<int16_t>(c.rate);
    clip.notes = {{"hit", 1}};
    XAnimParts *parts = Load("c", clip);
    ASSERT_NE(parts, nullptr);
    EXPECT_EQ(parts->frameCount, c.frameCount) << c.frames;
    EXPECT_FLOAT_EQ(parts->frequency, c.frequency) << c.frames;
    ASSERT_EQ(parts->noteCount, 2);
    EXPECT_FLOAT_EQ(parts->notes[0].time, c.frameCount ? 1.0f / static_cast<float>(c.frameCount) : 0.0f);
    EXPECT_STREQ(SL_ConvertToString(parts->notes[1].name), "end");
    EXPECT_EQ(parts->notes[1].time, 1.0f);
    Release(parts);
  }
}

TEST_F(XAnimFileTest, BonesAreOrderedByPartKindAndTheirNamesFollowThem) {
  xanimwriter::Clip clip;
  clip.frames = 10;
  clip.bones.push_back(Animated("full", 3));                  // kind 2
  clip.bones.push_back(ConstRot("constant", 0, 0, 0.5f));      // kind 4
  xanimwriter::Bone none;
  none.name = "none";
  none.yawOnly = true;                                         // kind 0
  none.trans.constant = true;
  none.trans.value = {1, 2, 3};
  clip.bones.push_back(none);
  xanimwriter::Bone yaw;
  yaw.name = "yaw";
  yaw.yawOnly = true;
  yaw.rot.keys = {Key(0, 0, 0.3f)};                            // kind 3
  yaw.trans.keys = {{0, 0, 0}, {255, 255, 255}};                // kind 5, keys on frames 0 and 1
  yaw.trans.frames = {0, 9};
  yaw.trans.size = {255, 255, 255};
  clip.bones.push_back(yaw);
  XAnimParts *parts = Load("order", clip);
  ASSERT_NE(parts, nullptr);
  const char *order[] = {"none", "full", "yaw", "constant"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(SL_ConvertToString(parts->boneNames[i]), order[i]);
  const uint8_t counts[10] = {1, 0, 1, 1, 1, 1, 0, 1, 2, 4};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(parts->partCounts[k], counts[k]) << "kind " << k;
  // The byte stream: the three frame indices of "full", then the translations by their new bone
  // numbers: "yaw" (2) with small keys and its two indices, "none" (0) constant, then the rest.
  const uint8_t bytes[] = {0, 1, 2, 2, 0, 9, 0, 1, 3};
  ASSERT_EQ(parts->byteStreamSize, sizeof(bytes));
  for (size_t i = 0; i < sizeof(bytes); ++i) EXPECT_EQ(parts->byteStream[i], bytes[i]) << i;
  EXPECT_EQ(parts->floatStream[6], 1.0f);
  EXPECT_FLOAT_EQ(parts->floatStream[3], 1.0f) << "the size is scaled to one key step";
  Release(parts);
}

TEST_F(XAnimFileTest, FrameIndexWidthsAndTheTwoLevelTableOfLongTracks) {
  struct Case {
    int frames;
    int keys;
    uint16_t shortStreamSize;  // k, then the inline indices or the coarse table
    uint32_t tableSize;
    uint16_t byteStreamSize;
  };
  const Case cases[] = {
      {256, 3, 1, 0, 3 + 1},        // 256 addressable frames: byte indices
      {257, 3, 1 + 3, 0, 1},        // 257: u16 indices inline
      {400, 64, 1 + 64, 0, 1},      // 64 keys stay inline
      {400, 65, 1 + 2, 65, 1},      // 65 move to the table with a coarse table of 2
      {400, 300, 1 + 3, 300, 1},    // keys 0, 256 and the last
  };
  for (const Case &c : cases) {
    xanimwriter::Clip clip;
    clip.frames = static_cast<uint16_t>(c.frames);
    xanimwriter::Bone b = Animated("b", c.keys);
    b.rot.frames.clear();
    for (int i = 0; i < c.keys - 1; ++i) b.rot.frames.push_back(static_cast<uint16_t>(i));
    b.rot.frames.push_back(static_cast<uint16_t>(c.frames - 1));
    clip.bones.push_back(b);
    XAnimParts *parts = Load("w", clip);
    ASSERT_NE(parts, nullptr) << c.frames << " " << c.keys;
    EXPECT_EQ(parts->shortStreamSize, c.shortStreamSize) << c.frames << " " << c.keys;
    EXPECT_EQ(parts->frameIndexTableSize, c.tableSize) << c.frames << " " << c.keys;
    EXPECT_EQ(parts->byteStreamSize, c.byteStreamSize) << c.frames << " " << c.keys;
    if (c.tableSize) {
      const auto *coarse = reinterpret_cast<const uint16_t *>(parts->shortStream + 1);
      EXPECT_EQ(coarse[0], 0);
      EXPECT_EQ(coarse[c.shortStreamSize - 2], c.frames - 1) << "the last key's frame";
    }
    Release(parts);
  }
}

TEST_F(XAnimFileTest, BadFilesAreRefusedWithTheirMessage) {
  xanimwriter::Clip good;
  good.frames = 10;
  good.bones.push_back(Animated("b", 2));
  struct Case {
    const char *what;
    xanimwriter::Clip clip;
    const char *message;
  };
  std::vector<Case> cases;
  cases.push_back({"old version", good, "ERROR: xanim 'bad' out of date (version 16, expecting 17)\n"});
  cases.back().clip.version = 16;
  cases.push_back({"too many bones", good, "ERROR: xanim 'bad' has 129 bones; at most 128 can be animated\n"});
  cases.back().clip.boneCountOverride = 129;
  cases.push_back({"too many notes", good, "ERROR: xanim 'bad' has 255 notetracks; at most 254 fit\n"});
  cases.back().clip.noteCountOverride = 255;
  cases.push_back({"no rotation, not yaw-only", good, "is refused: a bone without rotation keys is not marked yaw-only"});
  cases.back().clip.bones[0].rot.keys.clear();
  cases.push_back({"more keys than frames", good, "is refused: a track has more keys than the clip has frames"});
  cases.back().clip.bones[0] = Animated("b", 11);
  cases.push_back({"no frames", good, "is refused: it has no frames"});
  cases.back().clip.frames = 0;
  for (const Case &c : cases) {
    print_capture::Take();
    EXPECT_EQ(Load("bad", c.clip), nullptr) << c.what;
    EXPECT_NE(print_capture::Take().find(c.message), std::string::npos) << c.what;
  }
  print_capture::Take();
  EXPECT_EQ(XAnimLoadFile("absent", Hunk_AllocXAnimPrecache), nullptr);
  EXPECT_NE(print_capture::Take().find("ERROR: xanim 'absent' not found\n"), std::string::npos);
  const std::string longName(60, 'x');
  EXPECT_EQ(XAnimLoadFile(longName.c_str(), Hunk_AllocXAnimPrecache), nullptr);
  EXPECT_NE(print_capture::Take().find("ERROR: filename '" + longName + "' too long\n"), std::string::npos);
}

TEST_F(XAnimFileTest, AFileCutAtAnyLengthIsRefusedAndGivesBackWhatItInterned) {
  xanimwriter::Clip clip;
  clip.frames = 300;  // u16 indices
  clip.rootMotion = true;
  clip.rootRot.keys = {Key(0, 0, 0.1f), Key(0, 0, 0.2f)};
  clip.rootTrans.keys = {{0, 0, 0}, {9, 9, 9}};
  clip.rootTrans.small = false;
  clip.bones.push_back(Animated("b", 3));
  clip.bones.push_back(ConstRot("c", 0.1f, 0.2f, 0.3f));
  clip.notes = {{"n", 4}};
  const std::string bytes = xanimwriter::Write(clip);
  const int b = static_cast<int>(Name("b"));
  const int refsBefore = SL_GetRefCount(b);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    compiler_test::WriteFile(root_ + "/main/xanim/cut", bytes.substr(0, cut));
    print_capture::Take();
    EXPECT_EQ(XAnimLoadFile("cut", Hunk_AllocXAnimPrecache), nullptr) << cut;
    const std::string printed = print_capture::Take();
    EXPECT_NE(printed.find(cut ? "ERROR: xanim 'cut' ends before its contents do\n" : "has 0 length"),
              std::string::npos)
        << cut << printed;
  }
  EXPECT_EQ(SL_GetRefCount(b), refsBefore);
  compiler_test::WriteFile(root_ + "/main/xanim/cut", bytes);
  XAnimParts *whole = XAnimLoadFile("cut", Hunk_AllocXAnimPrecache);
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(whole->rootDelta, nullptr);
  EXPECT_EQ(whole->rootDelta->quat->size, 1);
  EXPECT_EQ(whole->rootDelta->trans->size, 1);
  Release(whole);
}

TEST_F(XAnimFileTest, AMissingClipIsACopyOfVoidFoundAgainByName) {
  print_capture::Take();
  XAnimParts *missing = XAnimPrecache("nosuch", Hunk_AllocXAnimPrecache);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->isDefault, 1);
  EXPECT_STREQ(missing->name, "nosuch");
  EXPECT_NE(print_capture::Take().find("WARNING: Couldn't find xanim 'nosuch', using default xanim 'void' instead\n"),
            std::string::npos);
  EXPECT_EQ(XAnimPrecache("nosuch", Hunk_AllocXAnimPrecache), missing);
  EXPECT_EQ(print_capture::Take(), "");
  XAnimParts *def = XAnimFindData_LoadObj("void");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(missing->notes, def->notes) << "the copy shares the default's data";
  // A sync group keeps a substitute whose looping matches, and swaps in "void_loop" otherwise.
  XAnimList *list = XAnimCreateAnims("sync", 2, Hunk_AllocXAnimPrecache);
  XAnimBlend(list, 0, "root", 1, 1, XANIM_FLAG_SYNC_LOOPING);
  XAnimCreate(list, 1, "nosuch");
  XAnimSetupSyncNodes(list);
  EXPECT_STREQ(XAnimGetAnimName(list, 1), "void_loop");
  EXPECT_TRUE(list->entries[0].u.blend.flags & XANIM_FLAG_SYNC_ROOT);
}

}  // namespace
