// Animated model instances and their skeletons: melding models, duplicates and attachments, the
// animation pass with blends of clips, model-space composition checked against poses worked out by
// hand, bone controllers and the checks on bone indexes, ancestor masks and the instance pool.
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "models/xanim_local.h"
#include "models_fixture.h"

namespace {

using models_test::BoneSpec;
using models_test::ConstRot;

constexpr float kHalf = 0.70710678f;

void ExpectVec(const float *got, float x, float y, float z, float tol = 2e-3f) {
  EXPECT_NEAR(got[0], x, tol);
  EXPECT_NEAR(got[1], y, tol);
  EXPECT_NEAR(got[2], z, tol);
}

class SkeletonTest : public ModelsTest {
 protected:
  // A two-bone arm: the shoulder at the origin, the hand 10 units along its x axis.
  XModel *Arm() { return Model("arm", {{"shoulder", -1}, {"hand", 0, {0, 0, 0, 1}, {10, 0, 0}}}); }

  // A one-frame clip turning the shoulder about z by `degrees`.
  XAnimParts *Turn(const char *name, float degrees) {
    xanimwriter::Clip clip;
    const float h = degrees * 3.14159265f / 360.0f;
    clip.bones.push_back(ConstRot("shoulder", 0, 0, std::sin(h)));
    return Clip(name, clip);
  }
};

TEST_F(SkeletonTest, ATwoBoneArmTurnedNinetyDegreesPutsTheHandOnTheYAxis) {
  Turn("turn90", 90.0f);
  XAnimTree *tree = Tree(LeafList({"turn90"}));
  DObj *obj = Obj({Arm()}, tree);
  XAnimSetCompleteGoalWeight(obj, 1, 1.0f, 0.0f, 1.0f, 0, 0, 0);
  const DObjAnimMat *m = Skeleton(obj);
  // Shoulder: the clip's rotation; hand: its parent's rotation and the base offset turned.
  EXPECT_NEAR(m[0].quat[2], kHalf, 1e-4f);
  EXPECT_NEAR(m[0].quat[3], kHalf, 1e-4f);
  ExpectVec(m[0].trans, 0, 0, 0);
  ExpectVec(m[1].trans, 0, 10, 0);
  float axis[3][3];
  ConvertQuatToMat(&m[1], axis);
  ExpectVec(axis[0], 0, 1, 0);
  ExpectVec(axis[1], -1, 0, 0);
  ExpectVec(axis[2], 0, 0, 1);
  // A point one unit along the hand's x axis, expressed back in the hand's frame.
  const float world[3] = {0, 11, 0};
  float local[3];
  LocalInvMatrixTransformVectorQuatTrans(world, &m[1], local);
  ExpectVec(local, 1, 0, 0);
}

// Rotations about two different axes compose parent first: the elbow's own quarter turn about x
// takes the hand's offset along y up to z, which the shoulder's turn about z leaves there. The
// other order would put the hand at (-10, 10, 0).
TEST_F(SkeletonTest, AChildsRotationAboutAnotherAxisComposesInsideItsParents) {
  xanimwriter::Clip clip;
  clip.bones.push_back(ConstRot("shoulder", 0, 0, kHalf));
  clip.bones.push_back(ConstRot("elbow", kHalf, 0, 0));
  Clip("bend", clip);
  XAnimTree *tree = Tree(LeafList({"bend"}));
  DObj *obj = Obj({Model("chain", {{"shoulder", -1}, {"elbow", 0, {0, 0, 0, 1}, {10, 0, 0}},
                                   {"hand", 1, {0, 0, 0, 1}, {0, 10, 0}}})},
                  tree);
  XAnimSetCompleteGoalWeight(obj, 1, 1.0f, 0.0f, 1.0f, 0, 0, 0);
  const DObjAnimMat *m = Skeleton(obj);
  ExpectVec(m[1].trans, 0, 10, 0);
  ExpectVec(m[2].trans, 0, 10, 10);
  // The hand's frame: x along the turned shoulder (y), y up (z), z along -x.
  float axis[3][3];
  ConvertQuatToMat(&m[2], axis);
  ExpectVec(axis[0], 0, 1, 0);
  ExpectVec(axis[1], 0, 0, 1);
  ExpectVec(axis[2], 1, 0, 0);
}

TEST_F(SkeletonTest, ABlendOfTwoClipsAtAQuarterTurnsTheArmByTheNormalisedSum) {
  Turn("rest", 0.0f);
  Turn("turn90", 90.0f);
  XAnimTree *tree = Tree(LeafList({"rest", "turn90"}));
  DObj *obj = Obj({Arm()}, tree);
  XAnimSetGoalWeight(obj, 1, 0.75f, 0.0f, 1.0f, 0, 0, 0);
  XAnimSetGoalWeight(obj, 2, 0.25f, 0.0f, 1.0f, 0, 0, 0);
  const DObjAnimMat *m = Skeleton(obj);
  // q = 0.75 (0,0,0,1) + 0.25 (0,0,s,s) with s = 0.7071068, over the summed weight 1:
  // z = 0.1767767, w = 0.9267767, |q|^2 = 0.890165; cos = (w^2 - z^2) / |q|^2 = 0.929788,
  // sin = 2 w z / |q|^2 = 0.368089.
  EXPECT_NEAR(m[0].quat[2], 0.1767767f, 2e-4f);
  EXPECT_NEAR(m[0].quat[3], 0.9267767f, 2e-4f);
  EXPECT_NEAR(m[0].transWeight, 2.0f / 0.890165f, 2e-3f);
  ExpectVec(m[1].trans, 9.29788f, 3.68089f, 0.0f);
}

TEST_F(SkeletonTest, BonesNoClipAnimatesTakeTheModelPoseAndEachBoneIsComputedOncePerFrame) {
  XModel *arm = Model("arm", {{"shoulder", -1},
                              {"hand", 0, {0, 0, kHalf, kHalf}, {10, 0, 0}},
                              {"finger", 1, {0, 0, 0, 1}, {2, 0, 0}},
                              {"thumb", 1, {0, 0, -kHalf, kHalf}, {0, 3, 0}},
                              {"nail", 3, {0, 0, 0, 1}, {1, 0, 0}}});
  DObj *obj = Obj({arm}, nullptr);
  DObjAnimMat *m = Skeleton(obj);
  ExpectVec(m[1].trans, 10, 0, 0);
  ExpectVec(m[2].trans, 10, 2, 0);  // the finger follows the hand's own turn
  // The thumb turns back by as much (a negative component): its nail lies along the arm again.
  ExpectVec(m[3].trans, 7, 0, 0);
  ExpectVec(m[4].trans, 8, 0, 0);
  // A second request in the same frame changes nothing, even with the matrices disturbed.
  m[2].trans[0] = 99.0f;
  const int all[4] = {-1, -1, -1, -1};
  DObjCalcSkel(obj, all);
  EXPECT_EQ(m[2].trans[0], 99.0f);
  EXPECT_TRUE(DObjSkelAreBonesUpToDate(obj, all));
  // A new stamp wipes the state.
  EXPECT_FALSE(DObjSkelExists(obj, -5));
  EXPECT_FALSE(DObjSkelIsBoneUpToDate(obj, 0));
}

TEST_F(SkeletonTest, AMaskedRequestComputesOnlyTheBoneAndItsAncestors) {
  Turn("turn90", 90.0f);
  XAnimTree *tree = Tree(LeafList({"turn90"}));
  XModel *model = Model("branches", {{"shoulder", -1}, {"hand", 0, {0, 0, 0, 1}, {10, 0, 0}},
                                     {"finger", 1, {0, 0, 0, 1}, {2, 0, 0}}, {"elbow", 0, {0, 0, 0, 1}, {5, 0, 0}}});
  DObj *obj = Obj({model}, tree);
  XAnimSetGoalWeight(obj, 1, 1.0f, 0.0f, 1.0f, 0, 0, 0);
  std::vector<DObjAnimMat> mats(4);
  mats[3].trans[0] = -7.0f;  // a bone outside the request keeps what it held
  DObjCreateSkel(obj, mats.data(), 3);
  int mask[4];
  DObjGetHierarchyBits(obj, 2, mask);
  EXPECT_EQ(static_cast<uint32_t>(mask[0]), 0xE0000000u);
  DObjCalcSkel(obj, mask);
  ExpectVec(mats[2].trans, 0, 12, 0);  // the finger, 12 along the turned arm
  EXPECT_EQ(mats[3].trans[0], -7.0f);
  EXPECT_FALSE(DObjSkelIsBoneUpToDate(obj, 3));
  EXPECT_TRUE(DObjSkelIsBoneUpToDate(obj, 2));
  // The elbow later in the frame: only it is computed, from the shoulder already done.
  int elbow[4];
  DObjGetHierarchyBits(obj, 3, elbow);
  DObjCalcSkel(obj, elbow);
  ExpectVec(mats[3].trans, 0, 5, 0);
}

TEST_F(SkeletonTest, ControllersAreTakenOnceAndOnlyForBonesOfTheInstanceInTheMask) {
  DObj *obj = Obj({Arm()}, nullptr);
  std::vector<DObjAnimMat> mats(2);
  DObjCreateSkel(obj, mats.data(), 7);
  int mask[4] = {static_cast<int>(0xC0000000u), 0, 0, 0};
  const float yaw[3] = {0, 90, 0};
  const float trans[3] = {1, 2, 3};
  // Outside the instance, or the reserved tag numbers: refused whatever the mask says.
  int wide[4] = {-1, -1, -1, -1};
  EXPECT_EQ(DObjSetLocalBoneIndex(obj, wide, 2, trans, yaw), 0);
  EXPECT_EQ(DObjSetLocalBoneIndex(obj, wide, -1, trans, yaw), 0);
  EXPECT_EQ(DObjSetRotTransIndex(obj, wide, 127), 0);
  DObjSetLocalTag(obj, wide, 254, trans, yaw);
  EXPECT_EQ(obj->skeleton.localSetBits[0], 0);
  // The hand turned by a controller: taken once.
  DObjSetControlTagAngles(obj, mask, 1, yaw);
  DObjSetLocalTag(obj, mask, 1, trans, nullptr);
  EXPECT_NEAR(mats[1].quat[2], kHalf, 1e-5f);
  DObjCalcSkel(obj, mask);
  ExpectVec(mats[1].trans, 10, 0, 0);  // the controller turns the hand, not its offset
  float axis[3][3];
  ConvertQuatToMat(&mats[1], axis);
  ExpectVec(axis[0], 0, 1, 0);
  // A zero rotation from a controller becomes the identity.
  DObjSkelExists(obj, 8);
  DObjCreateSkel(obj, mats.data(), 8);
  DObjSetLocalBoneIndex(obj, mask, 0, nullptr, nullptr);
  mats[0].quat[3] = 0.0f;
  DObjCalcSkel(obj, mask);
  EXPECT_EQ(mats[0].quat[3], 1.0f);
  EXPECT_EQ(mats[0].transWeight, 2.0f);
}

TEST_F(SkeletonTest, MeldingMakesDuplicatesAttachesByBoneAndDropsModelsPastTheBoneLimit) {
  XModel *body = Arm();
  XModel *sleeve = Model("sleeve", {{"shoulder", -1}, {"cuff", 0, {0, 0, 0, 1}, {5, 0, 0}}});
  XModel *gun = Model("gun", {{"tag_weapon", -1}});
  DObj *obj = Obj({body, sleeve, gun}, nullptr, 100, {0, 0, Name("hand")});
  ASSERT_EQ(obj->boneCount, 5);
  EXPECT_EQ(obj->dupPartsSize, 17 + 2);
  const uint8_t *dup = DObjGetDuplicateParts(obj);
  EXPECT_EQ(dup[16], 3);  // bone 2 (+1) copies bone 0 (+1)
  EXPECT_EQ(dup[17], 1);
  EXPECT_EQ(DObjGetModelParentBone(obj, 2), 1);
  EXPECT_FLOAT_EQ(DObjGetRadius(obj), 24.0f);
  unsigned char cache = 254;
  EXPECT_TRUE(DObjGetBoneIndex(obj, Name("cuff"), &cache));
  EXPECT_EQ(cache, 3);
  cache = 254;
  EXPECT_FALSE(DObjGetBoneIndex(obj, Name("nose"), &cache));
  EXPECT_EQ(cache, 255);
  // The gun's bone: itself, the hand it hangs from, the shoulder, and always bone 0.
  int bits[4];
  DObjGetHierarchyBits(obj, 4, bits);
  EXPECT_EQ(static_cast<uint32_t>(bits[0]), 0xC8000000u);
  int cuff[4] = {static_cast<int>(0x10000000u), 0, 0, 0};  // bone 3
  DObjCompleteHierarchyBits(obj, cuff);
  EXPECT_EQ(static_cast<uint32_t>(cuff[0]), 0xB0000000u);  // 3, its parent 2, whose source is 0
  // The duplicate follows its source; the gun sits on the hand.
  const DObjAnimMat *m = Skeleton(obj);
  ExpectVec(m[2].trans, m[0].trans[0], m[0].trans[1], m[0].trans[2]);
  ExpectVec(m[3].trans, 5, 0, 0);
  ExpectVec(m[4].trans, 10, 0, 0);
  // 100 + 40 bones: the second model is dropped.
  std::vector<BoneSpec> many(100, BoneSpec{"b", -1});
  std::vector<BoneSpec> more(40, BoneSpec{"c", -1});
  DObj *big = Obj({Model("big", many), Model("more", more)}, nullptr, 101);
  EXPECT_EQ(big->modelCount, 1);
  EXPECT_EQ(big->boneCount, 100);
}

TEST_F(SkeletonTest, ABodyWithNineteenAttachmentsFillsAllHundredAndTwentyEightBones) {
  std::vector<BoneSpec> body(109, BoneSpec{"bone", -1});
  body[0].name = "root";
  std::vector<XModel *> models{Model("body", body)};
  std::vector<unsigned int> parents{0};
  for (int i = 0; i < 19; ++i) {
    models.push_back(Model("attachment", {{"tag", -1}}));
    parents.push_back(Name("root"));
  }
  DObj *obj = Obj(models, nullptr, 102, parents);
  EXPECT_EQ(obj->modelCount, 20);
  EXPECT_EQ(obj->boneCount, 128);
  const DObjAnimMat *m = Skeleton(obj);
  EXPECT_EQ(m[127].quat[3], 1.0f);
  EXPECT_EQ(m[127].transWeight, 2.0f);
}

TEST_F(SkeletonTest, ThePoolRefusesTheInstanceThatWouldLeaveNoFreeSlot) {
  XModel *one = Model("one", {{"root", -1}});
  DObjModelEntry entry{one, 0, 0};
  std::vector<DObj *> live;
  for (int i = 0; i < DOBJ_POOL_SIZE - 2; ++i) live.push_back(Com_ServerDObjCreate(&entry, 1, nullptr, i % 1024));
  EXPECT_EQ(objFreeCount, 1);
  print_capture::Take();
  EXPECT_THROW(live.push_back(Com_ServerDObjCreate(&entry, 1, nullptr, 5)), ComErrorJump);
  EXPECT_NE(print_capture::Take().find("No free DObjs"), std::string::npos);
  for (int slot = 1; slot < DOBJ_POOL_SIZE; ++slot) {
    if (objAlloced[slot]) DObjFree(&objBuf[slot]);
  }
  Com_InitDObj();
}

}  // namespace

namespace {

// Bit-for-bit equal, any NaN counting as any other: which NaN an operation with two passes on is
// the compiler's choice of operand order, in either path.
bool SameBits(const DObjAnimMat &a, const DObjAnimMat &b) {
  const float *x = a.quat, *y = b.quat;
  for (int i = 0; i < 8; ++i) {
    if (std::isnan(x[i]) && std::isnan(y[i])) continue;
    if (memcmp(&x[i], &y[i], sizeof(float)) != 0) return false;
  }
  return true;
}

// A float of the kinds a broken clip or controller can hand on as well as ordinary ones: zero of
// either sign, values whose squares vanish or overflow, a NaN.
float OddFloat(std::mt19937 &rng, float scale) {
  const unsigned int kind = rng() % 144;  // one NaN in 144: a NaN spreads to every bone below it
  if (kind == 0) return std::nanf("");
  if (kind < 4) return kind & 1 ? 0.0f : -0.0f;
  if (kind < 7) return kind & 1 ? 1e-25f : -3e19f;
  return std::uniform_real_distribution<float>(-scale, scale)(rng);
}

}  // namespace

// Composing four components at a time gives every bit (NaNs aside) of the one-at-a-time path, over
// random bodies with an attached model, random local poses, controlled bones and the odd values a
// pose can carry (zero and vanishing rotations, overflowing ones, NaNs).
TEST_F(SkeletonTest, BonesComposedFourWideAreThoseComposedOneComponentAtATimeOverRandomPoses) {
  std::mt19937 rng(64);
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("r" + std::to_string(i));
  int checked = 0;
  for (int round = 0; round < 60; ++round) {
    const int bodyBones = 2 + static_cast<int>(rng() % 30);
    std::vector<BoneSpec> body;
    for (int b = 0; b < bodyBones; ++b) {
      const int parent = b == 0 ? -1 : static_cast<int>(rng() % static_cast<unsigned int>(b));
      BoneSpec spec{names[static_cast<size_t>(b)].c_str(), parent};
      for (float &c : spec.trans) c = std::uniform_real_distribution<float>(-20.0f, 20.0f)(rng);
      body.push_back(spec);
    }
    std::vector<BoneSpec> gun{{"g0", -1}, {"g1", 0, {0, 0, 0, 1}, {3, 1, -2}}, {"g2", 1, {0, 0, 0, 1}, {0, 4, 0}}};
    const unsigned int hangsFrom = Name(names[rng() % static_cast<size_t>(bodyBones)].c_str());
    DObj *obj = Obj({Model("body", body), Model("gun", gun)}, nullptr, 100 + round % 8, {0, hangsFrom});
    ASSERT_EQ(obj->boneCount, bodyBones + 3);
    const int all[4] = {-1, -1, -1, -1};
    std::vector<DObjAnimMat> local(static_cast<size_t>(obj->boneCount));
    std::vector<bool> controlled(local.size());
    for (size_t b = 0; b < local.size(); ++b) {
      const float scale = rng() % 4 ? 1.0f : 200.0f;
      for (float &c : local[b].quat) c = OddFloat(rng, scale);
      for (float &c : local[b].trans) c = OddFloat(rng, 50.0f);
      local[b].transWeight = OddFloat(rng, 4.0f);
      controlled[b] = rng() % 6 == 0;
    }
    DObjAnimMat results[2][DOBJ_MAX_BONES];
    for (int fourWide = 0; fourWide < 2; ++fourWide) {
      DObjSetBonesComposedFourWide(fourWide != 0);
      DObjSkelExists(obj, 1000 + 2 * round + fourWide);
      DObjCreateSkel(obj, results[fourWide], 1000 + 2 * round + fourWide);
      for (int b = 0; b < obj->boneCount; ++b) {
        const float angles[3] = {local[static_cast<size_t>(b)].trans[0], 30.0f, -70.0f};
        if (controlled[static_cast<size_t>(b)]) {
          DObjSetControlTagAngles(obj, const_cast<int *>(all), static_cast<unsigned int>(b), angles);
        } else {
          ASSERT_EQ(DObjSetRotTransIndex(obj, all, b), 1);
          results[fourWide][b] = local[static_cast<size_t>(b)];
        }
      }
      DObjCalcSkel(obj, all);
    }
    DObjSetBonesComposedFourWide(true);
    for (int b = 0; b < obj->boneCount; ++b) {
      EXPECT_TRUE(SameBits(results[0][b], results[1][b])) << "round " << round << " bone " << b;
      if (!std::isnan(results[0][b].trans[0])) ++checked;
    }
    Com_SafeServerDObjFree(100 + round % 8);
  }
  EXPECT_GT(checked, 500);  // most bones are finite: the comparison is not between NaNs
}

// The axes worked out four components at a time (composing bones, the hit spheres) are
// ConvertQuatToMat's to the bit, NaNs aside, for quaternions and weights of every kind.
TEST(SkeletonAxesTest, AxesFourWideAreConvertQuatToMatsOverOddQuaternions) {
  std::mt19937 rng(65);
  for (int n = 0; n < 200000; ++n) {
    DObjAnimMat mat{};
    for (float &c : mat.quat) c = OddFloat(rng, n % 3 ? 1.0f : 1e4f);
    mat.transWeight = OddFloat(rng, 4.0f);
    float plain[3][3];
    ConvertQuatToMat(&mat, plain);
    __m128 rows[3];
    DObjQuatAxesFourWide(_mm_loadu_ps(mat.quat), mat.transWeight, rows);
    for (int r = 0; r < 3; ++r) {
      float lanes[4];
      _mm_storeu_ps(lanes, rows[r]);
      for (int i = 0; i < 3; ++i) {
        if (std::isnan(plain[r][i]) && std::isnan(lanes[i])) continue;
        ASSERT_EQ(memcmp(&plain[r][i], &lanes[i], sizeof(float)), 0) << "case " << n << " axis " << r << "," << i;
      }
    }
  }
}
