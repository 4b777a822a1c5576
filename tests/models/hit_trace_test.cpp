// Hit traces against animated models: the hit-box trace with its priorities, inheritance and the
// edge rules of a line inside a box, and the triangle traces of collision surfaces.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "collision/collision.h"
#include "core/ar_math.h"
#include "models_fixture.h"
#include "support/hit_body.h"

namespace {

const unsigned char kRifleMap[19] = {1, 9, 9, 9, 8, 7, 6, 6, 6, 6, 5, 5, 4, 4, 4, 4, 3, 3, 0};
const unsigned char kFlatMap[19] = {1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0};

// Bones of the standing body around the head: an arm box in front of the head at head height.
std::vector<hit_body::BoneSpec> ArmInFront() {
  return {
      {"tag_origin", -1, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
      {"torso", 0, {0, 0, 40}, 4, {-10, -10, -10}, {10, 10, 10}},
      {"head", 1, {0, 0, 20}, 2, {-5, -5, -5}, {5, 5, 5}},
      {"arm", 1, {-20, 0, 20}, 6, {-5, -5, -5}, {5, 5, 5}},
      {"neck", 1, {0, 0, 12}, 3, {-2, -2, -2}, {2, 2, 2}},
  };
}

// The hit-box trace written out bone by bone as its rules read, without anything kept: the answer
// the trace must give.
DObjTraceResult RuleByRuleTrace(const DObj *obj, const float *start, const float *end, const unsigned char *map,
                                float fraction) {
  DObjTraceResult r{};
  r.fraction = fraction;
  const float d[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
  const float lenSq = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const DObjAnimMat *mats = obj->skeleton.boneMatrices;
  if (lenSq == 0.0f || !mats || !obj->modelCount) return r;
  int best = 2, hitBone = -1, hitAxis = 0;
  float hitSign = -1.0f;
  uint8_t settled[DOBJ_MAX_BONES];
  const uint8_t *pair = DObjGetDuplicateParts(obj) + 16;
  for (int m = 0, k = 0; m < obj->modelCount; ++m) {
    const XModel *model = DObjGetModel(obj, m);
    for (int j = 0; j < model->boneCount; ++j, ++k) {
      int cls = model->partClasses[j] < 19 ? model->partClasses[j] : 0;
      int p = map[cls];
      if (pair[0] && pair[0] - 1 == k) {
        if (p == 1) p = map[cls = settled[pair[1] - 1]];
        pair += 2;
      } else if (p == 1) {
        const uint8_t up = DObjGetModelParentBone(obj, m);
        cls = j >= model->rootBoneCount ? settled[k - model->parentOffsets[j - model->rootBoneCount]]
                                        : (up == DOBJ_NO_PARENT ? 0 : settled[up]);
        p = map[cls];
      }
      settled[k] = static_cast<uint8_t>(cls);
      const XBoneInfo &info = model->boneInfo[j];
      if (DObjIgnoreCollision(obj, m) || info.radiusSquared == 0.0f || DObjBitIsSet(obj->hiddenPartBits, k) || p < best)
        continue;
      float axis[3][3], c[3];
      ConvertQuatToMat(&mats[k], axis);
      for (int i = 0; i < 3; ++i)
        c[i] = mats[k].trans[i] + info.offset[0] * axis[0][i] + info.offset[1] * axis[1][i] + info.offset[2] * axis[2][i];
      const float sc[3] = {start[0] - c[0], start[1] - c[1], start[2] - c[2]};
      float u = -(d[0] * sc[0] + d[1] * sc[1] + d[2] * sc[2]) / lenSq;
      u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
      const float n[3] = {sc[0] + u * d[0], sc[1] + u * d[1], sc[2] + u * d[2]};
      const float rr = info.radiusSquared - (n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      if (rr <= 0.0f || (p == best && u - std::sqrt(rr / lenSq) >= r.fraction)) continue;
      float ls[3], le[3];
      LocalInvMatrixTransformVectorQuatTrans(start, &mats[k], ls);
      LocalInvMatrixTransformVectorQuatTrans(end, &mats[k], le);
      float enter = 0.0f, exit = p == best ? r.fraction : fraction;
      bool startIn = true, endIn = true, missed = false;
      int entryAxis = 0;
      float entrySign = -1.0f;
      for (int side = 0; side < 2 && !missed; ++side) {
        const float sign = side ? 1.0f : -1.0f;
        for (int a = 0; a < 3 && !missed; ++a) {
          const float d1 = (ls[a] - info.bounds[side][a]) * sign, d2 = (le[a] - info.bounds[side][a]) * sign;
          if (d1 > 0.0f) {
            if (d2 > 0.0f) missed = true;
            if (!missed && d1 > enter * (d1 - d2)) {
              enter = d1 / (d1 - d2);
              entryAxis = a;
              entrySign = sign;
              missed = enter >= exit;
            }
            startIn = false;
          } else if (d2 > 0.0f) {
            if (d1 > exit * (d1 - d2)) {
              exit = d1 / (d1 - d2);
              missed = enter >= exit;
            }
            endIn = false;
          }
        }
      }
      if (missed) continue;
      if (startIn) {
        if (!endIn || d[0] * start[0] + d[1] * start[1] >= 0.0f) continue;
        r = {0.0f, 0, {start[0], start[1], 0.0f}, static_cast<uint16_t>(m), model->boneNames[j], static_cast<uint16_t>(cls)};
        Vec2Normalize(r.normal);
        return r;
      }
      if (p == best && enter >= r.fraction) continue;
      r.fraction = enter;
      r.modelIndex = static_cast<uint16_t>(m);
      r.partName = model->boneNames[j];
      r.partGroup = static_cast<uint16_t>(cls);
      best = p;
      hitBone = k;
      hitAxis = entryAxis;
      hitSign = entrySign;
    }
  }
  if (hitBone >= 0) {
    float axis[3][3];
    ConvertQuatToMat(&mats[hitBone], axis);
    for (int i = 0; i < 3; ++i) r.normal[i] = hitSign * axis[hitAxis][i];
  }
  return r;
}

class HitTraceTest : public ModelsTest {
 protected:
  // A new frame's skeleton (a random pose, or the base pose without a generator) with the bones
  // its hit-box traces need: the time stamp the trace keeps its spheres for.
  int PosedForHitTraces(DObj *obj, std::mt19937 *random) {
    if (random) {
      RandomPose(obj, *random);
    } else {
      Skeleton(obj);
    }
    int partBits[DOBJ_BONE_WORDS];
    DObjTracelinePartBits(obj, partBits);
    return obj->skeleton.timeStamp;
  }
  DObjTraceResult Trace(DObj *obj, const float *start, const float *end, const unsigned char *map) {
    Skeleton(obj);
    DObjTraceResult r{};
    r.fraction = 1.0f;
    DObjTraceline(obj, start, end, map, &r);
    return r;
  }
  std::string Part(const DObjTraceResult &r) { return r.partName ? SL_ConvertToString(r.partName) : ""; }
  // A new frame's skeleton with a random rotation of every bone (the weight of a rotation), moved
  // a little, as a pose would.
  void RandomPose(DObj *obj, std::mt19937 &random) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    DObjAnimMat *mats = Skeleton(obj);
    for (int b = 1; b < obj->boneCount; ++b) {
      float qq = 0.0f;
      for (float &c : mats[b].quat) {
        c = unit(random);
        qq += c * c;
      }
      mats[b].transWeight = 2.0f / qq;
      for (float &c : mats[b].trans) c += 4.0f * unit(random);
    }
  }
};

TEST_F(HitTraceTest, HigherPriorityWinsOverNearerAndEqualPrioritiesTakeTheNearest) {
  hit_body::Body body(ArmInFront());
  DObj *obj = Obj({&body.model}, nullptr);
  const float start[3] = {-100, 0, 60};
  const float end[3] = {100, 0, 60};
  const DObjTraceResult rifle = Trace(obj, start, end, kRifleMap);
  EXPECT_EQ(rifle.partGroup, 2) << "the head behind the arm";
  EXPECT_EQ(Part(rifle), "head");
  EXPECT_NEAR(rifle.fraction, 95.0f / 200.0f, 1e-5f);
  EXPECT_FLOAT_EQ(rifle.normal[0], -1.0f) << "entered through the head's minimum x face";
  const DObjTraceResult flat = Trace(obj, start, end, kFlatMap);
  EXPECT_EQ(flat.partGroup, 6) << "the nearer arm at equal priority";
  EXPECT_NEAR(flat.fraction, 75.0f / 200.0f, 1e-5f);
  // An entry fraction nearer than every box: nothing is hit, the fraction stays.
  DObjTraceResult limited{};
  limited.fraction = 0.3f;
  DObjTraceline(obj, start, end, kRifleMap, &limited);
  EXPECT_FLOAT_EQ(limited.fraction, 0.3f);
  EXPECT_EQ(limited.partName, 0);
}

TEST_F(HitTraceTest, LinesInsideABoxHitOnlyWhenWhollyInsideAndHeadingForTheAxis) {
  hit_body::Body body(ArmInFront());
  DObj *obj = Obj({&body.model}, nullptr);
  struct Case {
    float start[3];
    float end[3];
    bool hit;
  } cases[] = {
      {{3, 1, 60}, {1, 1, 60}, true},    // inside, towards the axis
      {{1, 0, 60}, {3, 0, 60}, false},   // inside, away from it
      {{0, 0, 60}, {100, 0, 60}, false}, // starts inside and leaves
      {{2, 2, 60}, {2, 2, 60}, false},   // zero length
  };
  for (const Case &c : cases) {
    const DObjTraceResult r = Trace(obj, c.start, c.end, kRifleMap);
    EXPECT_EQ(r.partGroup != 0, c.hit) << c.start[0] << " -> " << c.end[0];
    if (!c.hit) {
      EXPECT_FLOAT_EQ(r.fraction, 1.0f);
      continue;
    }
    EXPECT_FLOAT_EQ(r.fraction, 0.0f);
    EXPECT_NEAR(r.normal[0], 3.0f / std::sqrt(10.0f), 1e-5f) << "horizontal, from the axis to the start";
    EXPECT_NEAR(r.normal[1], 1.0f / std::sqrt(10.0f), 1e-5f);
    EXPECT_FLOAT_EQ(r.normal[2], 0.0f);
  }
}

TEST_F(HitTraceTest, InheritedClassesHiddenBonesAndIgnoredModels) {
  hit_body::Body body(ArmInFront());
  DObj *obj = Obj({&body.model}, nullptr);
  const float neckStart[3] = {-100, 0, 52};
  const float neckEnd[3] = {100, 0, 52};
  unsigned char map[19];
  memcpy(map, kRifleMap, sizeof(map));
  map[3] = 1;  // the neck takes its parent's class
  DObjTraceResult r = Trace(obj, neckStart, neckEnd, map);
  EXPECT_EQ(r.partGroup, 4) << "the torso's class";
  EXPECT_EQ(Part(r), "neck");
  // The root bone of the first model with priority 1 reports class 0.
  std::vector<hit_body::BoneSpec> rootBox = ArmInFront();
  rootBox[0] = {"tag_origin", -1, {0, 0, 0}, 5, {-3, -3, -3}, {3, 3, 3}};
  hit_body::Body rootBody(rootBox, "root_box");
  DObj *rootObj = Obj({&rootBody.model}, nullptr, 101);
  memcpy(map, kRifleMap, sizeof(map));
  map[5] = 1;
  map[0] = 2;
  const float low[3] = {-100, 0, 0};
  const float lowEnd[3] = {100, 0, 0};
  r = Trace(rootObj, low, lowEnd, map);
  EXPECT_EQ(Part(r), "tag_origin");
  EXPECT_EQ(r.partGroup, 0);
  // A class past the maps' end counts as class 0.
  rootBody.classes[0] = 200;
  r = Trace(rootObj, low, lowEnd, map);
  EXPECT_EQ(Part(r), "tag_origin");
  EXPECT_EQ(r.partGroup, 0);

  // A hidden head is never hit; the ray goes on to the arm it passed. The bones a trace needs
  // follow a part hidden after they were first asked for.
  int bits[4];
  DObjTracelinePartBits(obj, bits);
  EXPECT_TRUE(DObjBitIsSet(bits, body.Bone("head")));
  unsigned int hidden[4] = {0, 0, 0, 0};
  DObjSetBit(reinterpret_cast<int *>(hidden), body.Bone("head"));
  DObjSetHidePartBits(obj, hidden);
  const float start[3] = {-100, 0, 60};
  const float end[3] = {100, 0, 60};
  r = Trace(obj, start, end, kRifleMap);
  EXPECT_EQ(r.partGroup, 6);
  DObjTracelinePartBits(obj, bits);
  EXPECT_FALSE(DObjBitIsSet(bits, body.Bone("head")));
  EXPECT_TRUE(DObjBitIsSet(bits, body.Bone("torso")));
  EXPECT_TRUE(DObjBitIsSet(bits, 0)) << "bone 0 always";

  // A model marked to ignore collision is never hit.
  DObjModelEntry entry{&body.model, 0, 1};
  DObj *ignored = Com_ServerDObjCreate(&entry, 1, nullptr, 102);
  r = Trace(ignored, start, end, kRifleMap);
  EXPECT_FLOAT_EQ(r.fraction, 1.0f);
  EXPECT_EQ(r.partName, 0);
}

// An instance made again in its pool slot, even with its model list at the same address, has its
// hit bones worked out from its new models.
TEST_F(HitTraceTest, AnInstanceMadeAgainTakesTheHitBonesOfItsNewModels) {
  hit_body::Body withHead(ArmInFront());
  std::vector<hit_body::BoneSpec> headless = ArmInFront();
  headless[2].mins = headless[2].maxs = {0, 0, 0};
  hit_body::Body withoutHead(headless, "headless");
  DObj *first = Obj({&withHead.model}, nullptr, 103);
  const uint8_t *firstModels = first->modelBlock;
  int bits[4];
  DObjTracelinePartBits(first, bits);
  EXPECT_TRUE(DObjBitIsSet(bits, withHead.Bone("head")));
  // As a reload of the assets makes its instances again where they are.
  DObjFree(first);
  DObjModelEntry entry{&withoutHead.model, 0, 0};
  DObjCreate(&entry, 1, nullptr, first, first->entityNumber);
  DObj *again = first;
  ASSERT_EQ(again->modelBlock, firstModels) << "the case needs the model list at the same address";
  DObjTracelinePartBits(again, bits);
  EXPECT_FALSE(DObjBitIsSet(bits, withoutHead.Bone("head")));
  EXPECT_TRUE(DObjBitIsSet(bits, withoutHead.Bone("torso")));
}

// An instance made again where it was, with a model list at the same address, is traced with its
// new models' boxes and classes: what the traces kept for its old models is not taken for them,
// for a player's instance (kept by his entity) as for any other's (kept by its pool slot).
TEST_F(HitTraceTest, AnInstanceMadeAgainIsTracedWithItsNewModelsBoxesAndClasses) {
  std::vector<hit_body::BoneSpec> headless = ArmInFront();
  headless[2].mins = headless[2].maxs = {0, 0, 0};
  hit_body::Body withoutHead(headless, "headless");
  std::vector<hit_body::BoneSpec> neckClassed = ArmInFront();
  neckClassed[2].partClass = 3;
  hit_body::Body withHead(neckClassed, "head_as_neck");
  for (const int entity : {104, 4}) {
    DObj *obj = Obj({&withoutHead.model}, nullptr, entity);
    const uint8_t *models = obj->modelBlock;
    const float start[3] = {0, 0, 100}, end[3] = {0, 0, 58};  // down through the head alone
    EXPECT_EQ(Part(Trace(obj, start, end, kRifleMap)), "") << "entity " << entity;
    DObjFree(obj);
    DObjModelEntry entry{&withHead.model, 0, 0};
    DObjCreate(&entry, 1, nullptr, obj, obj->entityNumber);
    ASSERT_EQ(obj->modelBlock, models) << "the case needs the model list at the same address";
    const DObjTraceResult r = Trace(obj, start, end, kRifleMap);
    EXPECT_EQ(Part(r), "head") << "entity " << entity;
    EXPECT_EQ(r.partGroup, 3) << "entity " << entity;
    Com_SafeServerDObjFree(entity);
  }
}

// A pose with a bone placed at NaN (a broken clip or controller) is traced as its rules read bone
// by bone, whichever bone it is: the sphere kept around the bones does not pass by a trace the
// rules would answer.
TEST_F(HitTraceTest, APoseWithABoneAtNaNGivesTheBoneByBoneAnswer) {
  hit_body::Body standing;
  std::mt19937 random(79);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  DObj *obj = Obj({&standing.model}, nullptr, 150);
  int hits = 0;
  for (int pose = 0; pose < 64; ++pose) {
    DObjAnimMat *mats = Skeleton(obj);
    const int broken = 1 + pose % (obj->boneCount - 1);
    mats[broken].trans[pose % 3] = std::nanf("");
    for (int n = 0; n < 8; ++n) {
      const float start[3] = {200.0f * unit(random), 200.0f * unit(random), 40.0f + 40.0f * unit(random)};
      const float end[3] = {-start[0] + 10.0f * unit(random), -start[1] + 10.0f * unit(random), 40.0f};
      DObjTraceResult r{};
      r.fraction = 1.0f;
      DObjTraceline(obj, start, end, kFlatMap, &r);
      const DObjTraceResult rule = RuleByRuleTrace(obj, start, end, kFlatMap, 1.0f);
      ASSERT_EQ(memcmp(&r, &rule, sizeof(r)), 0) << "pose " << pose << " trace " << n << ": " << Part(r) << " against "
                                                 << Part(rule);
      hits += rule.partName != 0;
    }
  }
  EXPECT_GT(hits, 100);
}

// A player's instance made again in another pool slot with the same model list (as every change
// of his upper body's animation does) is traced with the lists kept for the old one, giving the
// bone-by-bone answer; after the assets are loaded again with his model changed in place, with its
// new boxes.
TEST_F(HitTraceTest, AnInstanceMadeAgainWithItsModelsKeepsItsAnswersUntilTheAssetsAreLoadedAgain) {
  std::vector<hit_body::BoneSpec> headless = ArmInFront();
  headless[2].mins = headless[2].maxs = {0, 0, 0};
  hit_body::Body body(headless, "headless_kept");
  const hit_body::Body withHead(ArmInFront(), "with_head_kept");
  const float start[3] = {0, 0, 100}, end[3] = {0, 0, 58};  // down through the head alone
  std::mt19937 random(73);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  DObj *obj = nullptr;
  for (int life = 0; life < 6; ++life) {
    Com_SafeServerDObjFree(4);
    DObj *again = Obj({&body.model}, nullptr, 4);
    ASSERT_NE(again, obj) << "the case needs a new pool slot each time";
    obj = again;
    EXPECT_EQ(Part(Trace(obj, start, end, kRifleMap)), "") << "life " << life;
    for (int n = 0; n < 20; ++n) {
      RandomPose(obj, random);
      const float s[3] = {30.0f * unit(random), 30.0f * unit(random), 30.0f + 30.0f * unit(random)};
      const float e[3] = {-s[0], -s[1], 60.0f - s[2]};
      DObjTraceResult r{};
      r.fraction = 1.0f;
      DObjTraceline(obj, s, e, kRifleMap, &r);
      const DObjTraceResult rule = RuleByRuleTrace(obj, s, e, kRifleMap, 1.0f);
      ASSERT_EQ(memcmp(&r, &rule, sizeof(r)), 0) << "life " << life << " trace " << n;
    }
  }
  DB_SaveDObjs();
  body.boneInfo[2] = withHead.boneInfo[2];  // the head's box
  DB_LoadDObjs();
  EXPECT_EQ(Part(Trace(obj, start, end, kRifleMap)), "head");
  Com_SafeServerDObjFree(4);
}

// The spheres a pooled instance keeps for its skeleton of the frame, and the sphere around them all
// that a passing bullet leaves by, change no answer: the same trace of the same instance copied out
// of the pool (which keeps nothing) gives the same record to the bit, over random poses of two bodies,
// random segments through, past and beside them (short ones, bullet-long ones, some starting in a
// box) and both priority maps, with several traces meeting each skeleton.
TEST_F(HitTraceTest, KeptSpheresGiveTheAnswersOfTheBonesThemselves) {
  hit_body::Body standing;
  hit_body::Body arm(ArmInFront(), "arm_in_front");
  std::mt19937 random(64);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  DObj *objs[2] = {Obj({&standing.model}, nullptr, 100), Obj({&arm.model}, nullptr, 101)};
  int hits = 0, passes = 0;
  for (int pose = 0; pose < 400; ++pose) {
    DObj *obj = objs[pose % 2];
    RandomPose(obj, random);  // each pose a new frame's skeleton
    DObj copy = *obj;
    for (int n = 0; n < 12; ++n) {
      const float aim[3] = {20.0f * unit(random), 20.0f * unit(random), 40.0f + 40.0f * unit(random)};
      float dir[3] = {unit(random), unit(random), 0.5f * unit(random)};
      const float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
      const float reach = n % 3 == 0 ? 8192.0f : 100.0f;
      const float before = n % 5 == 0 ? 0.0f : reach * std::fabs(unit(random));
      float start[3], end[3];
      for (int i = 0; i < 3; ++i) {
        start[i] = aim[i] - before * dir[i] / len;
        end[i] = aim[i] + reach * dir[i] / len;
      }
      const unsigned char *map = n % 2 ? kRifleMap : kFlatMap;
      DObjTraceResult kept{}, own{}, bones{};
      kept.fraction = own.fraction = bones.fraction = n % 4 == 0 ? 0.5f : 1.0f;
      DObjTraceline(obj, start, end, map, &kept);
      DObjTraceline(&copy, start, end, map, &own);
      ASSERT_EQ(memcmp(&kept, &own, sizeof(kept)), 0)
          << "pose " << pose << " trace " << n << ": " << kept.fraction << " " << Part(kept) << " against "
          << own.fraction << " " << Part(own);
      // Told that the body's sphere is met, the trace goes through the kept bones even for a segment
      // the sphere passes by, with the same answer.
      DObjTraceline(obj, start, end, map, &bones, true);
      ASSERT_EQ(memcmp(&bones, &own, sizeof(bones)), 0) << "pose " << pose << " trace " << n;
      (own.partName ? hits : passes) += 1;
    }
  }
  EXPECT_GT(hits, 400);
  EXPECT_GT(passes, 400);
}

// Over random instances (a body with a second model melded onto it by its bone names, so that
// some of its bones are duplicates; random hidden bones, ignored models, priority maps with
// inheritance, poses and segments), every trace of a skeleton, the first and those after it, gives
// the answer of its rules taken bone by bone.
TEST_F(HitTraceTest, TracesGiveTheBoneByBoneAnswerOfTheRulesOverRandomInstances) {
  hit_body::Body standing;
  hit_body::Body arm(ArmInFront(), "arm_in_front");
  std::mt19937 random(67);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> priorityOf(0, 5), boneOf(0, 12);
  DObj *obj = Obj({&standing.model, &arm.model}, nullptr, 130);
  ASSERT_NE(DObjGetDuplicateParts(obj)[16], 0) << "the case needs duplicate bones";
  int hits = 0, inherited = 0;
  for (int pose = 0; pose < 400; ++pose) {
    unsigned int hidden[4] = {0, 0, 0, 0};
    if (pose % 3 == 0) DObjSetBit(reinterpret_cast<int *>(hidden), boneOf(random));
    DObjSetHidePartBits(obj, hidden);
    obj->ignoreCollisionBits = pose % 7 == 0 ? 1u << (pose % 2) : 0u;
    RandomPose(obj, random);
    unsigned char map[19];
    for (unsigned char &p : map) p = static_cast<unsigned char>(priorityOf(random));
    for (int n = 0; n < 8; ++n) {
      const float aim[3] = {15.0f * unit(random), 15.0f * unit(random), 40.0f + 35.0f * unit(random)};
      float dir[3] = {unit(random), unit(random), 0.5f * unit(random)};
      const float reach = n % 3 == 0 ? 2000.0f : 60.0f;
      const float before = n % 4 == 0 ? 0.0f : reach * std::fabs(unit(random));
      float start[3], end[3];
      for (int i = 0; i < 3; ++i) {
        start[i] = aim[i] - before * dir[i];
        end[i] = aim[i] + reach * dir[i];
      }
      const float fraction = n % 5 == 0 ? 0.4f : 1.0f;
      DObjTraceResult r{};
      r.fraction = fraction;
      DObjTraceline(obj, start, end, map, &r);
      const DObjTraceResult rule = RuleByRuleTrace(obj, start, end, map, fraction);
      ASSERT_EQ(memcmp(&r, &rule, sizeof(r)), 0) << "pose " << pose << " trace " << n << ": " << Part(r) << " class "
                                                 << r.partGroup << " at " << r.fraction << " against " << Part(rule)
                                                 << " class " << rule.partGroup << " at " << rule.fraction;
      hits += rule.partName != 0;
      // A hit that reports a class other than its bone's own took it by inheritance.
      const hit_body::Body &body = rule.modelIndex ? arm : standing;
      const int bone = rule.partName ? body.Bone(Part(rule).c_str()) : -1;
      inherited += bone >= 0 && body.classes[static_cast<size_t>(bone)] != rule.partGroup;
    }
  }
  EXPECT_GT(hits, 600);
  EXPECT_GT(inherited, 0);
}

// A body of more bones than one block of the sphere test takes (120 in a branching tree, every
// fourth without a box, random classes and boxes, some bones hidden): traces through its crowd of
// boxes give the answer of the rules bone by bone, on the first trace of a skeleton and the next.
TEST_F(HitTraceTest, ABodyOfManyBonesGivesTheBoneByBoneAnswerInEveryBlockOfBones) {
  std::mt19937 random(71);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> classOf(0, 18), priorityOf(0, 5), boneOf(1, 119);
  std::vector<std::string> names;
  for (int b = 0; b < 120; ++b) names.push_back("many_" + std::to_string(b));
  std::vector<hit_body::BoneSpec> bones;
  bones.push_back({names[0].c_str(), -1, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}});
  for (int b = 1; b < 120; ++b) {
    const float half = 2.0f + 3.0f * std::fabs(unit(random));
    const std::array<float, 3> lo = {-half, -half, -half}, hi = {half, half, half};
    const std::array<float, 3> none = {0, 0, 0};
    bones.push_back({names[static_cast<size_t>(b)].c_str(), (b - 1) / 2,
                     {6.0f * unit(random), 6.0f * unit(random), 4.0f + 4.0f * unit(random)}, classOf(random),
                     b % 4 ? lo : none, b % 4 ? hi : none});
  }
  hit_body::Body many(bones, "many_bones");
  DObj *obj = Obj({&many.model}, nullptr, 140);
  int hits = 0, farHits = 0;
  for (int pose = 0; pose < 200; ++pose) {
    unsigned int hidden[4] = {0, 0, 0, 0};
    for (int h = 0; h < pose % 4; ++h) DObjSetBit(reinterpret_cast<int *>(hidden), boneOf(random));
    DObjSetHidePartBits(obj, hidden);
    RandomPose(obj, random);
    unsigned char map[19];
    for (unsigned char &p : map) p = static_cast<unsigned char>(priorityOf(random));
    for (int n = 0; n < 10; ++n) {
      const float aim[3] = {20.0f * unit(random), 20.0f * unit(random), 30.0f + 30.0f * unit(random)};
      const float dir[3] = {unit(random), unit(random), unit(random)};
      const float reach = n % 3 == 0 ? 1000.0f : 40.0f;
      float start[3], end[3];
      for (int i = 0; i < 3; ++i) {
        start[i] = aim[i] - reach * dir[i];
        end[i] = aim[i] + reach * dir[i];
      }
      DObjTraceResult r{};
      r.fraction = 1.0f;
      DObjTraceline(obj, start, end, map, &r);
      const DObjTraceResult rule = RuleByRuleTrace(obj, start, end, map, 1.0f);
      ASSERT_EQ(memcmp(&r, &rule, sizeof(r)), 0) << "pose " << pose << " trace " << n << ": " << Part(r) << " at "
                                                 << r.fraction << " against " << Part(rule) << " at " << rule.fraction;
      hits += rule.partName != 0;
      farHits += rule.partName != 0 && many.Bone(Part(rule).c_str()) >= 64;
    }
  }
  EXPECT_GT(hits, 500);
  EXPECT_GT(farHits, 100);
}

// Two instances of different bodies that share a kept entry (pool slots 64 apart), posed in turn,
// and a priority map changed in place between traces: the kept classes follow the instance and the
// map's bytes, giving the answers of the instance copied out of the pool.
TEST_F(HitTraceTest, KeptClassesFollowTheInstanceAndThePriorityMapsBytes) {
  hit_body::Body standing;
  hit_body::Body arm(ArmInFront(), "arm_in_front");
  std::vector<DObj *> made;
  for (int e = 0; e <= 64; ++e) made.push_back(Obj({e ? &arm.model : &standing.model}, nullptr, 120 + e));
  DObj *objs[2] = {made.front(), made.back()};
  ASSERT_EQ(objs[1] - objs[0], 64) << "the case needs instances 64 pool slots apart";
  unsigned char map[19];
  memcpy(map, kRifleMap, sizeof(map));
  std::mt19937 random(66);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> classOf(0, 18), priorityOf(0, 9);
  int hits = 0;
  for (int pose = 0; pose < 300; ++pose) {
    DObj *obj = objs[pose % 2];
    RandomPose(obj, random);
    DObj copy = *obj;
    for (int n = 0; n < 6; ++n) {
      if (n % 2) map[classOf(random)] = static_cast<unsigned char>(priorityOf(random));
      const float aim[3] = {12.0f * unit(random), 12.0f * unit(random), 40.0f + 30.0f * unit(random)};
      const float start[3] = {aim[0] - 100.0f, aim[1] + 20.0f * unit(random), aim[2] + 20.0f * unit(random)};
      const float end[3] = {aim[0] + 100.0f, aim[1], aim[2]};
      DObjTraceResult kept{}, own{};
      kept.fraction = own.fraction = 1.0f;
      DObjTraceline(obj, start, end, map, &kept);
      DObjTraceline(&copy, start, end, map, &own);
      ASSERT_EQ(memcmp(&kept, &own, sizeof(kept)), 0)
          << "pose " << pose << " trace " << n << ": " << Part(kept) << " class " << kept.partGroup << " against "
          << Part(own) << " class " << own.partGroup;
      hits += own.partName != 0;
    }
  }
  EXPECT_GT(hits, 300);
}

// A bullet that meets a player again in the frame is passed by in the world, before its segment is
// brought into his frame, only where the hit-box trace in his frame finds nothing: over random
// poses, placements (turned every way, moved between traces as anti-lag moves players) and
// segments. Nothing is passed by for another frame's skeleton or before the first trace kept the
// spheres, and most misses are passed by.
TEST_F(HitTraceTest, APlayerPassedByInTheWorldIsOneTheTraceInHisFrameMisses) {
  hit_body::Body standing;
  hit_body::Body arm(ArmInFront(), "arm_in_front");
  std::mt19937 random(65);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  DObj *objs[2] = {Obj({&standing.model}, nullptr, 100), Obj({&arm.model}, nullptr, 101)};
  int hits = 0, misses = 0, passedBy = 0;
  for (int pose = 0; pose < 300; ++pose) {
    DObj *obj = objs[pose % 2];
    RandomPose(obj, random);
    const int stamp = obj->skeleton.timeStamp;
    int partBits[DOBJ_BONE_WORDS];
    DObjTracelinePartBits(obj, partBits);
    float origin[3] = {2000.0f * unit(random), 2000.0f * unit(random), 200.0f * unit(random)};
    float angles[3] = {180.0f * unit(random), 180.0f * unit(random), 180.0f * unit(random)};
    const float far[3] = {origin[0] + 500.0f, origin[1], origin[2] + 500.0f};
    const float farEnd[3] = {origin[0] + 500.0f, origin[1] + 10.0f, origin[2] + 500.0f};
    EXPECT_FALSE(DObjPosedHitBoxesMiss(obj, stamp, origin, angles, far, farEnd)) << "before the spheres are kept";
    for (int n = 0; n < 16; ++n) {
      if (n % 4 == 0) {
        // Moved (and turned, now and then) between two bullets of the frame.
        for (float &c : origin) c += 40.0f * unit(random);
        if (n % 8 == 0) angles[1] += 90.0f * unit(random);
      }
      const float aim[3] = {20.0f * unit(random), 20.0f * unit(random), 40.0f + 40.0f * unit(random)};
      float dir[3] = {unit(random), unit(random), 0.5f * unit(random)};
      const float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
      const float reach = n % 3 == 0 ? 8192.0f : 100.0f;
      const float before = n % 5 == 0 ? 0.0f : reach * std::fabs(unit(random));
      // The aim point is placed with the player: the segment is made in his frame and carried out.
      vec3_t axis[4];
      AnglesToAxis(angles, axis);
      for (int i = 0; i < 3; ++i) axis[3][i] = origin[i];
      float from[3], to[3], start[3], end[3];
      for (int i = 0; i < 3; ++i) {
        from[i] = aim[i] - before * dir[i] / len;
        to[i] = aim[i] + reach * dir[i] / len;
      }
      for (int i = 0; i < 3; ++i) {
        start[i] = origin[i] + from[0] * axis[0][i] + from[1] * axis[1][i] + from[2] * axis[2][i];
        end[i] = origin[i] + to[0] * axis[0][i] + to[1] * axis[1][i] + to[2] * axis[2][i];
      }
      // As the hit-location step does: the segment brought into his frame, his pose, his boxes.
      float localStart[3], localEnd[3];
      MatrixTransposeTransformVector43(start, axis, localStart);
      MatrixTransposeTransformVector43(end, axis, localEnd);
      DObjTraceResult r{};
      r.fraction = 1.0f;
      DObjTraceline(obj, localStart, localEnd, n % 2 ? kRifleMap : kFlatMap, &r);
      const bool hit = r.partName != 0 || r.fraction < 1.0f;
      (hit ? hits : misses) += 1;
      const bool passed = DObjPosedHitBoxesMiss(obj, stamp, origin, angles, start, end);
      passedBy += passed;
      ASSERT_FALSE(passed && hit) << "pose " << pose << " trace " << n << ": passed by, but the trace hit "
                                  << Part(r) << " at " << r.fraction;
      if (passed) {
        EXPECT_FALSE(DObjPosedHitBoxesMiss(obj, stamp + 1, origin, angles, start, end)) << "a skeleton of another frame";
      }
    }
  }
  EXPECT_GT(hits, 500);
  EXPECT_GT(passedBy, misses / 6);
}

// A trace that comes with what it hit so far (a fraction) is cut where the bones lie past it: over
// random poses and segments, fractions at, one step on either side of, and well before or after
// the nearest box's own entry give the rules' answer bone by bone, and a player passed by in the
// world before the fraction is one his own trace misses there. Some segments that reach the body
// only past the fraction are passed by in the world.
TEST_F(HitTraceTest, ATraceCutAtItsFractionGivesTheRulesAnswerAndPassesByOnlyPlayersItMissesBeforeIt) {
  hit_body::Body standing;
  hit_body::Body arm(ArmInFront(), "arm_in_front");
  std::mt19937 random(66);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> priorityOf(0, 5);
  DObj *objs[2] = {Obj({&standing.model}, nullptr, 100), Obj({&arm.model}, nullptr, 101)};
  int hits = 0, cutHits = 0, passedByPast = 0;
  for (int pose = 0; pose < 300; ++pose) {
    DObj *obj = objs[pose % 2];
    const int stamp = PosedForHitTraces(obj, &random);
    const float origin[3] = {2000.0f * unit(random), 2000.0f * unit(random), 200.0f * unit(random)};
    const float angles[3] = {0.0f, 180.0f * unit(random), 0.0f};
    vec3_t axis[4];
    AnglesToAxis(angles, axis);
    for (int i = 0; i < 3; ++i) axis[3][i] = origin[i];
    unsigned char map[19];
    for (unsigned char &p : map) p = static_cast<unsigned char>(priorityOf(random));
    const unsigned char *maps[3] = {kRifleMap, kFlatMap, map};
    for (int n = 0; n < 6; ++n) {
      const float aim[3] = {20.0f * unit(random), 20.0f * unit(random), 40.0f + 40.0f * unit(random)};
      float dir[3] = {unit(random), unit(random), 0.5f * unit(random)};
      const float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
      const float reach = n % 3 == 0 ? 8192.0f : 100.0f;
      const float before = n % 2 ? 300.0f * std::fabs(unit(random)) : reach * std::fabs(unit(random));
      float start[3], end[3];
      for (int i = 0; i < 3; ++i) {
        start[i] = aim[i] - before * dir[i] / len;
        end[i] = aim[i] + reach * dir[i] / len;
      }
      const unsigned char *m = maps[n % 3];
      const DObjTraceResult whole = RuleByRuleTrace(obj, start, end, m, 1.0f);
      const float at = whole.fraction;
      const float fractions[8] = {at,
                                  std::nextafter(at, 0.0f),
                                  std::nextafter(at, 2.0f),
                                  at * 0.5f,
                                  at + (1.0f - at) * 0.25f,
                                  at * (1.0f + 1e-4f),
                                  std::fabs(unit(random)),
                                  0.0f};
      float worldStart[3], worldEnd[3];
      for (int i = 0; i < 3; ++i) {
        worldStart[i] = origin[i] + start[0] * axis[0][i] + start[1] * axis[1][i] + start[2] * axis[2][i];
        worldEnd[i] = origin[i] + end[0] * axis[0][i] + end[1] * axis[1][i] + end[2] * axis[2][i];
      }
      for (const float fraction : fractions) {
        DObjTraceResult r{};
        r.fraction = fraction;
        DObjTraceline(obj, start, end, m, &r);
        const DObjTraceResult rule = RuleByRuleTrace(obj, start, end, m, fraction);
        ASSERT_EQ(memcmp(&r, &rule, sizeof(r)), 0)
            << "pose " << pose << " trace " << n << " cut at " << fraction << " (whole " << at << "): " << Part(r)
            << " at " << r.fraction << " against " << Part(rule) << " at " << rule.fraction;
        const bool hit = rule.partName != 0;
        hits += hit;
        cutHits += hit && fraction < 1.0f && fraction <= at * (1.0f + 1e-4f);
        const bool passed = DObjPosedHitBoxesMiss(obj, stamp, origin, angles, worldStart, worldEnd, fraction);
        ASSERT_FALSE(passed && hit) << "pose " << pose << " trace " << n << " cut at " << fraction
                                    << ": passed by, but the trace hit " << Part(rule) << " at " << rule.fraction;
        passedByPast += passed && whole.partName != 0;
      }
    }
  }
  EXPECT_GT(hits, 1000);
  EXPECT_GT(cutHits, 300);
  EXPECT_GT(passedByPast, 100);

  // A lone box, whose sphere is the body's: a segment through a corner enters the box where it
  // enters the sphere, so that a cut even a little before the fraction drops a hit one step past
  // the corner.
  hit_body::Body lone({{"tag_origin", -1, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
                       {"chest", 0, {0, 0, 40}, 4, {-10, -10, -10}, {10, 10, 10}}},
                      "lone_box");
  DObj *obj = Obj({&lone.model}, nullptr, 102);
  int cornerHits = 0;
  for (int n = 0; n < 200; ++n) {
    const int stamp = PosedForHitTraces(obj, nullptr);
    const float corner[3] = {n & 1 ? 10.0f : -10.0f, n & 2 ? 10.0f : -10.0f, n & 4 ? 50.0f : 30.0f};
    const float out[3] = {corner[0] / 10.0f, corner[1] / 10.0f, (corner[2] - 40.0f) / 10.0f};
    const float away = 20.0f + 200.0f * std::fabs(unit(random));
    float start[3], end[3];
    for (int i = 0; i < 3; ++i) {
      start[i] = corner[i] + away * out[i];
      end[i] = corner[i] - 3.0f * out[i];
    }
    const DObjTraceResult whole = RuleByRuleTrace(obj, start, end, kFlatMap, 1.0f);
    ASSERT_NE(whole.partName, 0) << "corner " << n;
    const float origin[3] = {0.0f, 0.0f, 0.0f}, angles[3] = {0.0f, 0.0f, 0.0f};
    for (const float fraction : {std::nextafter(whole.fraction, 2.0f), whole.fraction}) {
      DObjTraceResult r{};
      r.fraction = fraction;
      DObjTraceline(obj, start, end, kFlatMap, &r);
      const DObjTraceResult rule = RuleByRuleTrace(obj, start, end, kFlatMap, fraction);
      ASSERT_EQ(memcmp(&r, &rule, sizeof(r)), 0) << "corner " << n << " cut at " << fraction << ": " << Part(r)
                                                 << " against " << Part(rule);
      const bool hit = rule.partName != 0;
      cornerHits += hit;
      ASSERT_FALSE(hit && DObjPosedHitBoxesMiss(obj, stamp, origin, angles, start, end, fraction))
          << "corner " << n << " cut at " << fraction;
    }
  }
  EXPECT_GE(cornerHits, 200);
}

// A part shown again after a trace met the skeleton is hit by the next trace of the same skeleton.
TEST_F(HitTraceTest, APartShownAgainInTheFrameIsHit) {
  hit_body::Body body(ArmInFront());
  DObj *obj = Obj({&body.model}, nullptr);
  Skeleton(obj);
  unsigned int hidden[4] = {0, 0, 0, 0};
  DObjSetBit(reinterpret_cast<int *>(hidden), body.Bone("head"));
  DObjSetHidePartBits(obj, hidden);
  // Through the head alone, from above.
  const float start[3] = {0, 0, 100};
  const float end[3] = {0, 0, 64};
  DObjTraceResult r{};
  r.fraction = 1.0f;
  DObjTraceline(obj, start, end, kRifleMap, &r);
  EXPECT_EQ(Part(r), "");
  hidden[0] = 0;
  DObjSetHidePartBits(obj, hidden);
  r = {};
  r.fraction = 1.0f;
  DObjTraceline(obj, start, end, kRifleMap, &r);
  EXPECT_EQ(Part(r), "head");
}

// One surface with one triangle on the plane z = 0 over x, y in the unit triangle scaled by 10.
struct TriangleModel {
  XModelCollisionTriangle tris[2];
  XModelCollisionSurface surfs[2];
  XModel model{};
  explicit TriangleModel(int surfaces = 1) {
    for (int s = 0; s < 2; ++s) {
      tris[s] = {{0, 0, 1, 0}, {0.1f, 0, 0, 0}, {0, 0.1f, 0, 0}};
      surfs[s] = {&tris[s], 1, {-1, -1, -1}, {11, 11, 1}, s, 0x1, 0x700000};
    }
    model.name = "triangle";
    model.boneCount = 2;
    model.collisionSurfaces = surfs;
    model.collisionSurfaceCount = surfaces;
  }
};

TEST(XModelTraceTest, TriangleHitsMissesAndEdgeTolerance) {
  TriangleModel m;
  struct Case {
    float start[3];
    float end[3];
    int mask;
    float fraction;  // 1: no hit
  } cases[] = {
      {{2, 2, 10}, {2, 2, -10}, 1, (10.0f - 0.125f) / 20.0f},
      {{2, 2, 10}, {2, 2, 1}, 1, 1.0f},           // ends in front of the plane
      {{2, 2, -1}, {2, 2, -10}, 1, 1.0f},         // starts behind it
      {{2, 2, 0.1f}, {2, 2, -10}, 1, 0.0f},       // within 0.125: never negative
      {{-0.01f, 2, 10}, {-0.01f, 2, -10}, 1, (10.0f - 0.125f) / 20.0f},  // s = -0.001 still hits
      {{-0.011f, 2, 10}, {-0.011f, 2, -10}, 1, 1.0f},                    // s = -0.0011 misses
      {{2, 2, 10}, {2, 2, -10}, 0x10, 1.0f},      // contents outside the mask
  };
  for (const Case &c : cases) {
    trace_t t{};
    t.fraction = 1.0f;
    t.allsolid = 1;
    const int bone = XModelTraceLine(&m.model, &t, c.start, c.end, c.mask);
    EXPECT_NEAR(t.fraction, c.fraction, 1e-6f) << c.start[0] << " " << c.start[2];
    EXPECT_EQ(bone, c.fraction < 1.0f ? 0 : -1);
    if (c.fraction < 1.0f) {
      EXPECT_EQ(t.surfaceFlags, 0x700000);
      EXPECT_EQ(t.allsolid, 0);
      EXPECT_FLOAT_EQ(t.normal[2], 1.0f);
    }
  }
  TriangleModel two(2);
  trace_t t{};
  t.fraction = 1.0f;
  const float s[3] = {2, 2, 10}, e[3] = {2, 2, -10};
  EXPECT_EQ(XModelTraceLine(&two.model, &t, s, e, 1), 0) << "at an equal fraction the first surface stays";
  two.model.collisionLod = -1;
  t.fraction = 1.0f;
  EXPECT_EQ(XModelTraceLine(&two.model, &t, s, e, 1), -1);
  EXPECT_FLOAT_EQ(t.fraction, 1.0f);
}

TEST_F(HitTraceTest, GeometryTracesMapSurfacesThroughTheBasePoseAndSkipHiddenBones) {
  hit_body::Body body(ArmInFront());
  TriangleModel tri(2);
  body.model.collisionSurfaces = tri.surfs;
  body.model.collisionSurfaceCount = 2;
  tri.surfs[1].boneIndex = 3;  // the arm
  // The base pose puts the arm 60 below where the skeleton has it: its surface is met 60 higher.
  DObjAnimMat base[5];
  const float at[5][3] = {{0, 0, 0}, {0, 0, 40}, {0, 0, 60}, {-20, 0, 0}, {0, 0, 52}};
  for (int b = 0; b < 5; ++b) base[b] = {{0, 0, 0, 1}, {at[b][0], at[b][1], at[b][2]}, 2.0f};
  body.model.basePose = base;
  DObj *obj = Obj({&body.model}, nullptr);
  Skeleton(obj);
  int bits[4];
  DObjGeomTracelinePartBits(obj, 1, bits);
  EXPECT_TRUE(DObjBitIsSet(bits, 3));
  EXPECT_TRUE(DObjBitIsSet(bits, 1)) << "the arm's parent";
  DObjGeomTracelinePartBits(obj, 0x10, bits);
  EXPECT_FALSE(DObjBitIsSet(bits, 3)) << "no surface matches the mask";
  const auto trace = [&](float z0, float z1) {
    const float s[3] = {2, 2, z0}, e[3] = {2, 2, z1};
    DObjTraceResult r{};
    r.fraction = 1.0f;
    DObjGeomTraceline(obj, s, e, 1, &r);
    return r;
  };
  DObjTraceResult r = trace(10, -10);
  EXPECT_NEAR(r.fraction, (10.0f - 0.125f) / 20.0f, 1e-6f);
  EXPECT_EQ(Part(r), "tag_origin");
  EXPECT_EQ(r.surfaceFlags, 0x700000);
  r = trace(70, 50);
  EXPECT_NEAR(r.fraction, (10.0f - 0.125f) / 20.0f, 1e-6f);
  EXPECT_EQ(Part(r), "arm");
  unsigned int hidden[4] = {0x80000000u, 0, 0, 0};  // bone 0
  DObjSetHidePartBits(obj, hidden);
  DObjGeomTracelinePartBits(obj, 1, bits);
  EXPECT_TRUE(DObjBitIsSet(bits, 3));
  r = trace(10, -10);
  EXPECT_FLOAT_EQ(r.fraction, 1.0f) << "bone 0's surface is hidden";
  EXPECT_EQ(r.partName, 0);
}

}  // namespace
