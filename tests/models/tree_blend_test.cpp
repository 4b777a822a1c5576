// Trees beyond single leaves: additive layers on top of a base pose, sync groups sharing one time,
// copying a tree, the debug dump of a tree, and an instance archived and rebuilt around a reload.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "models_fixture.h"

namespace {

using models_test::ConstRot;

class TreeBlendTest : public ModelsTest {
 protected:
  XModel *Arm() { return Model("arm", {{"shoulder", -1}, {"hand", 0, {0, 0, 0, 1}, {10, 0, 0}}}); }
  XAnimParts *Turn(const char *name, float degrees) {
    xanimwriter::Clip clip;
    clip.bones.push_back(ConstRot("shoulder", 0, 0, std::sin(degrees * 3.14159265f / 360.0f)));
    return Clip(name, clip);
  }
  XAnimParts *Looping(const char *name, int rate) {
    xanimwriter::Clip clip;
    clip.frames = 10;
    clip.looping = true;
    clip.frameRate = static_cast<int16_t>(rate);
    return Clip(name, clip);
  }
};

TEST_F(TreeBlendTest, AnAdditiveLayerTurnsTheBasePoseByItsWeight) {
  Turn("rest", 0.0f);
  Turn("turn90", 90.0f);
  // 0 root {1 rest, 2 add (additive) {3 turn90}}
  XAnimList *list = XAnimCreateAnims("additive", 4, Hunk_AllocXAnimPrecache);
  XAnimBlend(list, 0, "root", 1, 2, 0);
  XAnimCreate(list, 1, "rest");
  XAnimBlend(list, 2, "add", 3, 1, XANIM_FLAG_ADDITIVE);
  XAnimCreate(list, 3, "turn90");
  XAnimTree *tree = Tree(list);
  DObj *obj = Obj({Arm()}, tree);
  XAnimSetGoalWeight(obj, 1, 1.0f, 0.0f, 1.0f, 0, 0, 0);
  XAnimSetCompleteGoalWeight(obj, 3, 1.0f, 0.0f, 1.0f, 0, 0, 0);
  struct Case {
    float addWeight;
    float x, y;  // the hand
  };
  // Weight w of a 90-degree layer: d = (0, 0, w s, 1 - w + w s) with s = 0.7071068, a turn of
  // 2 atan(w s / (1 - w + w s)): 90 degrees at 1, 45 at 0.5, none at 0.
  const Case cases[] = {{1.0f, 0.0f, 10.0f}, {0.5f, 7.0710678f, 7.0710678f}, {0.0f, 10.0f, 0.0f}};
  for (const Case &c : cases) {
    XAnimSetGoalWeight(obj, 2, c.addWeight, 0.0f, 1.0f, 0, 0, 0);
    const DObjAnimMat *m = Skeleton(obj);
    EXPECT_NEAR(m[1].trans[0], c.x, 2e-3f) << c.addWeight;
    EXPECT_NEAR(m[1].trans[1], c.y, 2e-3f) << c.addWeight;
  }
  // An additive layer with nothing under it to add to gives no pose of its own.
  XAnimSetGoalWeight(obj, 1, 0.0f, 0.0f, 1.0f, 0, 0, 0);
  XAnimSetGoalWeight(obj, 2, 1.0f, 0.0f, 1.0f, 0, 0, 0);
  const DObjAnimMat *m = Skeleton(obj);
  EXPECT_NEAR(m[1].trans[0], 10.0f, 1e-4f) << "the shoulder keeps the identity";
  // Nesting another additive under an additive is refused when the list is built.
  XAnimList *nested = XAnimCreateAnims("nested", 3, Hunk_AllocXAnimPrecache);
  XAnimBlend(nested, 0, "root", 1, 1, XANIM_FLAG_ADDITIVE);
  nested->entries[2].parent = 1;
  print_capture::Take();
  EXPECT_THROW(XAnimBlend(nested, 1, "inner", 2, 1, XANIM_FLAG_ADDITIVE), ComErrorJump);
  EXPECT_NE(print_capture::Take().find("Do not nest additives"), std::string::npos);
}

TEST_F(TreeBlendTest, ASyncGroupMovesAllItsClipsByTheWeightedFrequency) {
  Looping("fast", 10);  // frequency 1
  Looping("slow", 5);   // frequency 0.5
  XAnimList *list = XAnimCreateAnims("sync", 4, Hunk_AllocXAnimPrecache);
  XAnimBlend(list, 0, "root", 1, 1, 0);
  XAnimBlend(list, 1, "group", 2, 2, XANIM_FLAG_SYNC_LOOPING);
  XAnimCreate(list, 2, "fast");
  XAnimCreate(list, 3, "slow");
  XAnimSetupSyncNodes(list);
  EXPECT_TRUE(list->entries[1].u.blend.flags & XANIM_FLAG_SYNC_ROOT);
  XAnimTree *tree = Tree(list);
  DObj *obj = Obj({Model("body", {{"root", -1}})}, tree);
  XAnimSetCompleteGoalWeight(obj, 2, 0.5f, 0.0f, 1.0f, 0, 0, 0);
  XAnimSetCompleteGoalWeight(obj, 3, 0.5f, 0.0f, 1.0f, 0, 0, 0);
  DObjInitServerTime(obj, 0.2f);
  DObjUpdateServerInfo(obj, 0.2f, 0);
  // (0.5 * 1 + 0.5 * 0.5) / 1 = 0.75 cycles a second: 0.15 after 0.2 s, for the group and both.
  for (unsigned int index : {1u, 2u, 3u}) EXPECT_NEAR(XAnimGetTime(tree, index), 0.15f, 1e-5f) << index;
  // A copy of the tree plays the same.
  XAnimTree *copy = Tree(list);
  XAnimCloneAnimTree(tree, copy);
  for (unsigned int index : {1u, 2u, 3u}) {
    EXPECT_EQ(XAnimGetTime(copy, index), XAnimGetTime(tree, index));
    EXPECT_EQ(XAnimGetWeight(copy, index), XAnimGetWeight(tree, index));
  }
  EXPECT_EQ(FreeRecords(), XANIM_INFO_COUNT - 1 - 8);
  // Mixed looping in one group is a list error.
  xanimwriter::Clip once;
  once.frames = 10;
  Clip("once", once);
  XAnimList *mixed = XAnimCreateAnims("mixed", 3, Hunk_AllocXAnimPrecache);
  XAnimBlend(mixed, 0, "root", 1, 1, XANIM_FLAG_SYNC_LOOPING);
  XAnimBlend(mixed, 1, "g", 2, 1, 0);
  XAnimCreate(mixed, 2, "once");
  print_capture::Take();
  EXPECT_THROW(XAnimSetupSyncNodes(mixed), ComErrorJump);
  EXPECT_NE(print_capture::Take().find("cannot be sync looping and nonlooping"), std::string::npos);
  // A group inside a sync group that names its own sync is a list error.
  XAnimList *nested = XAnimCreateAnims("nested", 3, Hunk_AllocXAnimPrecache);
  XAnimBlend(nested, 0, "outer", 1, 1, XANIM_FLAG_SYNC_LOOPING);
  XAnimBlend(nested, 1, "inner", 2, 1, XANIM_FLAG_SYNC_LOOPING);
  XAnimCreate(nested, 2, "once");
  std::string message = "<no error>";
  try {
    XAnimSetupSyncNodes(nested);
  } catch (const ComErrorJump &) {
    message = com_errorMessage;
  }
  EXPECT_NE(message.find("duplicate specification of animation sync in '"),
            std::string::npos)
      << message;
}

TEST_F(TreeBlendTest, BlendsNestedPastTheCalculationBufferAreDroppedWithAWarning) {
  Turn("rest", 0.0f);
  // Each level blends a leaf with the next level; every level below the first needs a run of 128
  // entries, and 768 hold six.
  constexpr int kLevels = 9;
  XAnimList *list = XAnimCreateAnims("deep", 2 * kLevels + 1, Hunk_AllocXAnimPrecache);
  for (int level = 0; level < kLevels; ++level) {
    const unsigned int node = 2 * level;
    XAnimBlend(list, node, "level", node + 1, level + 1 < kLevels ? 2 : 1, 0);
    XAnimCreate(list, node + 1, "rest");
  }
  XAnimTree *tree = Tree(list);
  std::vector<models_test::BoneSpec> bones(128, models_test::BoneSpec{"bone", -1});
  bones[0].name = "shoulder";
  DObj *obj = Obj({Model("wide", bones)}, tree);
  for (int level = 0; level < kLevels; ++level) {
    XAnimSetCompleteGoalWeight(obj, static_cast<unsigned int>(2 * level + 1), 1.0f, 0.0f, 1.0f, 0, 0, 0);
  }
  print_capture::Take();
  const DObjAnimMat *m = Skeleton(obj);
  EXPECT_NE(print_capture::Take().find("max calculation buffer exceeded\n"), std::string::npos);
  EXPECT_NEAR(m[0].quat[3] * m[0].quat[3] * m[0].transWeight, 2.0f, 1e-4f) << "still a rotation";
}

TEST_F(TreeBlendTest, TheDebugDumpShowsEveryRecordIndentedByLevel) {
  Looping("walk", 10);
  XAnimTree *tree = Tree(LeafList({"walk"}));
  DObj *obj = Obj({Model("body", {{"root", -1}})}, tree);
  XAnimSetGoalWeight(obj, 1, 0.5f, 0.2f, 1.0f, Name("anim"), 0, 0);
  print_capture::Take();
  DObjDisplayAnim(obj, "ent 100: ");
  EXPECT_EQ(print_capture::Take(),
            "ent 100: 0: (weight) 1.00 -> 1.00\n"
            " ^4walk: (weight) 0.00 -> 0.50, (time) 0.00 -> 0.00, (realtimedelta) 0.00, 'anim'\n\n");
}

TEST_F(TreeBlendTest, AnArchivedInstanceIsRebuiltWithItsAttachmentAndHiddenParts) {
  XModel *arm = Arm();
  XModel *gun = Model("gun", {{"tag_weapon", -1}});
  Turn("turn90", 90.0f);
  XAnimTree *tree = Tree(LeafList({"turn90"}));
  DObj *obj = Obj({arm, gun}, tree, 100, {0, Name("hand")});
  XAnimSetGoalWeight(obj, 1, 1.0f, 0.0f, 1.0f, 0, 0, 0);
  const unsigned int hidden[4] = {0x40000000u, 0, 0, 0};
  DObjSetHidePartBits(obj, hidden);
  DB_SaveDObjs();
  DB_LoadDObjs();
  ASSERT_EQ(Com_GetServerDObj(100), obj);
  EXPECT_EQ(obj->modelCount, 2);
  EXPECT_EQ(DObjGetModelParentBone(obj, 1), 1);
  EXPECT_EQ(DObjGetTree(obj), tree);
  unsigned int bits[4];
  DObjGetHidePartBits(obj, bits);
  EXPECT_EQ(bits[0], 0x40000000u);
  const DObjAnimMat *m = Skeleton(obj);
  EXPECT_NEAR(m[2].trans[1], 10.0f, 2e-3f) << "the gun sits on the turned hand";
}

}  // namespace

// The pass over random trees (two blends of random clips under the root, an additive layer on
// top, random weights, zero ones among them, and times) and random bone masks of bodies of 30 to
// 40 bones (across the second word of a bone set), normalising four components at a time, gives
// every bit (NaNs aside) of the plain steps.
TEST_F(TreeBlendTest, ThePassFourWideGivesThePlainStepsBitsOverRandomTrees) {
  std::mt19937 rng(66);
  std::uniform_int_distribution<int> key(-32767, 32767);
  std::vector<std::string> names;
  for (int b = 0; b < 40; ++b) names.push_back("b" + std::to_string(b));
  // 0 root {1 legs {4 c0, 5 c1}, 2 torso {6 c2, 7 c3}, 3 add (additive) {8 c4}}
  const char *clips[5] = {"c0", "c1", "c2", "c3", "c4"};
  for (int c = 0; c < 5; ++c) {
    xanimwriter::Clip clip;
    clip.frames = static_cast<uint16_t>(4 + c);
    for (int b = c; b < 40; b += 1 + c % 3) {
      xanimwriter::Bone bone;
      bone.name = names[static_cast<size_t>(b)];
      for (int k = 0; k < (b % 2 ? 1 : clip.frames); ++k) {
        bone.rot.keys.push_back({static_cast<int16_t>(key(rng) / 2), static_cast<int16_t>(key(rng) / 2),
                                 static_cast<int16_t>(key(rng) / 2)});
      }
      if (b % 3 == 0) {
        bone.trans.constant = true;
        bone.trans.value = {static_cast<float>(b), -2.0f, 0.5f * static_cast<float>(c)};
      }
      clip.bones.push_back(bone);
    }
    Clip(clips[c], clip);
  }
  XAnimList *list = XAnimCreateAnims("mixed", 9, Hunk_AllocXAnimPrecache);
  XAnimBlend(list, 0, "root", 1, 3, 0);
  XAnimBlend(list, 1, "legs", 4, 2, 0);
  XAnimBlend(list, 2, "torso", 6, 2, 0);
  XAnimBlend(list, 3, "add", 8, 1, XANIM_FLAG_ADDITIVE);
  for (int c = 0; c < 5; ++c) XAnimCreate(list, static_cast<unsigned int>(4 + c), clips[c]);
  XAnimSetupSyncNodes(list);
  int compared = 0;
  for (int round = 0; round < 80; ++round) {
    const int boneCount = 30 + round % 11;
    std::vector<models_test::BoneSpec> bones;
    for (int b = 0; b < boneCount; ++b) bones.push_back({names[static_cast<size_t>(b)].c_str(), b - 1});
    XAnimTree *tree = Tree(list);
    DObj *obj = Obj({Model("body", bones)}, tree, 100 + round % 8);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (unsigned int node = 1; node <= 8; ++node) {
      const float weight = rng() % 4 ? unit(rng) : 0.0f;
      XAnimSetGoalWeight(obj, node, weight, 0.0f, 1.0f, 0, 0, 0);
      if (node >= 4) XAnimSetTime(tree, node, rng() % 5 ? unit(rng) : 1.0f);
    }
    int mask[4] = {-1, -1, -1, -1};
    if (round % 2) {
      for (int &w : mask) w = static_cast<int>(rng());
    }
    DObjAnimMat results[2][DOBJ_MAX_BONES];
    for (int fourWide = 0; fourWide < 2; ++fourWide) {
      XAnimSetCalcFourWide(fourWide != 0);
      memset(results[fourWide], 0, sizeof(results[fourWide]));
      DObjSkelExists(obj, 2000 + 2 * round + fourWide);
      DObjCreateSkel(obj, results[fourWide], 2000 + 2 * round + fourWide);
      DObjCalcAnim(obj, mask);  // the local poses, weights included, before composing
    }
    XAnimSetCalcFourWide(true);
    for (int b = 0; b < boneCount; ++b) {
      const float *x = results[0][b].quat, *y = results[1][b].quat;
      for (int i = 0; i < 8; ++i) {
        if (std::isnan(x[i]) && std::isnan(y[i])) continue;
        ASSERT_EQ(memcmp(&x[i], &y[i], sizeof(float)), 0) << "round " << round << " bone " << b << " float " << i;
        ++compared;
      }
    }
    Com_SafeServerDObjFree(100 + round % 8);
  }
  EXPECT_GT(compared, 10000);
}
