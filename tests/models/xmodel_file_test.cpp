// Raw model files: what the loader makes of the sample body (bones, base pose, hit boxes, part
// classes), base poses composed parent first, the bone limit, the surface road with the cvar
// dedicated at 0 (rigid lists, weights, collision trees, bounds), collision surfaces, and the
// refusal of bad files with their messages, cut at every length.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "core/cvar.h"
#include "models/xmodel_file.h"
#include "models_fixture.h"
#include "server/server.h"
#include "xmodelwriter.h"

namespace {

using xmodelwriter::Vec3;

// Writes model descriptions to raw files under the test's root, loads them back and compares the
// records, or the exact printed messages, with the description. Load reports a failure as null,
// while Precache goes through the cache and its result is judged with XModelBad. The cvar
// dedicated is shared state: SetUp puts it at 2, where only the model and part files matter, and
// tests of the surface file set it to 0 before loading. Loaded data stays cached on the hunk, so
// tests that reuse a model name call Hunk_Clear before each new load.
class XModelFileTest : public ModelsTest {
 protected:
  void SetUp() override {
    ModelsTest::SetUp();
    // The cvar outlives a single test, so it is registered only when nothing has done so yet. The
    // name table is static so that its strings stay valid after SetUp returns.
    if (!com_dedicated) {
      static const char *const names[] = {"listen server", "dedicated LAN server", "dedicated internet server", nullptr};
      com_dedicated = Cvar_RegisterEnum("dedicated", names, 2, 0, "dedicated server kind");
    }
    Cvar_SetInt(com_dedicated, 2);
  }
  void TearDown() override {
    // Puts back the value that tests of the surface file change to 0, so the setting does not leak
    // into whichever test runs next.
    Cvar_SetInt(com_dedicated, 2);
    Hunk_Clear();  // the cached part sets give their bone names back
    ModelsTest::TearDown();
  }

  void WriteModel(const xmodelwriter::Model &model) {
    // One description yields several files, keyed by their path below main. They are all rewritten
    // on each call, so a model reusing a name replaces the earlier files on disk, though not what
    // the hunk has cached.
    for (const auto &[path, bytes] : xmodelwriter::Write(model)) compiler_test::WriteFile(root_ + "/main/" + path, bytes);
  }
  void WriteRaw(const std::string &path, const std::string &bytes) {
    compiler_test::WriteFile(root_ + "/main/" + path, bytes);
  }
  // Takes the cached route: a second request for a name can be answered without reading its files.
  // Tests that need the loader's own null result use Load instead.
  static XModel *Precache(const std::string &name) {
    return XModelPrecache(name.c_str(), Hunk_AllocXModelPrecache, Hunk_AllocXModelPrecacheColl);
  }
  XModel *Load(const xmodelwriter::Model &model) {
    WriteModel(model);
    return XModelLoad(model.name.c_str(), Hunk_AllocXModelPrecache, Hunk_AllocXModelPrecacheColl);
  }

  // A model of one root and `count - 1` bones chained under it.
  static xmodelwriter::Model Chain(const std::string &name, int count) {
    // Bone i names i - 1 as its parent, so bone 0 gets -1 and is the root, and parents come before
    // their children as the loader demands. The part file is called after the model with "_lod0"
    // added, which is the name the expected messages quote.
    xmodelwriter::Model m;
    m.name = name;
    m.lods[0].file = name + "_lod0";
    for (int i = 0; i < count; ++i) {
      xmodelwriter::Bone b;
      b.name = "bone" + std::to_string(i);
      b.parent = i - 1;
      b.trans = {1, 0, 0};
      m.bones.push_back(b);
    }
    return m;
  }
};

// The model-space position of a bone of the writer's description: its parents' translations added.
Vec3 BodyPosition(const xmodelwriter::Model &m, int bone) {
  Vec3 p{};
  // Walks from the bone up to the root and stops at the negative parent. Adding translations is
  // enough only because the sample's bones are not rotated; for a turned parent the child's offset
  // would have to be rotated first.
  for (int b = bone; b >= 0; b = m.bones[static_cast<size_t>(b)].parent) {
    for (int a = 0; a < 3; ++a) p[static_cast<size_t>(a)] += m.bones[static_cast<size_t>(b)].trans[static_cast<size_t>(a)];
  }
  return p;
}

TEST_F(XModelFileTest, TheSampleBodyHasItsBonesStandingWithAHitBoxForEveryLocation) {
  const xmodelwriter::Model body = xmodelwriter::BodySample();
  WriteModel(body);
  // A dedicated server never opens the surface file.
  std::filesystem::remove(root_ + "/main/xmodelsurfs/body_sample_lod0");
  // Empties the captured output, so that the empty text expected after loading proves that the
  // removed surface file was not even reported.
  print_capture::Take();
  XModel *model = Precache("body_sample");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(print_capture::Take(), "");
  EXPECT_FALSE(XModelBad(model));
  EXPECT_STREQ(XModelGetName(model), "body_sample");
  const std::vector<std::string> names = xmodelwriter::BodySampleBones();
  ASSERT_EQ(XModelNumBones(model), static_cast<int>(names.size()));
  EXPECT_EQ(model->rootBoneCount, 1);
  for (const char *required : {"tag_origin", "pelvis", "back_low", "back_mid", "back_up", "neck", "head", "helmet",
                               "tag_weapon_right", "j_shoulder_le", "j_wrist_ri", "j_knee_le", "j_ankle_ri"}) {
    unsigned char index = 255;
    EXPECT_TRUE(XModelGetBoneIndex(model, Name(required), 0, &index)) << required;
  }
  float top = 0, left = 0, right = 0;
  bool classes[19] = {};
  for (int b = 0; b < model->boneCount; ++b) {
    EXPECT_STREQ(SL_ConvertToString(model->boneNames[b]), names[static_cast<size_t>(b)].c_str());
    const xmodelwriter::Bone &spec = body.bones[static_cast<size_t>(b)];
    // The root has no parent entry, so the table starts at bone 1 and entry b - 1 belongs to bone
    // b. An entry is the distance back to the parent: bone 5 with an entry of 2 hangs under bone
    // 3.
    if (b > 0) {
      EXPECT_EQ(b - model->parentOffsets[b - 1], spec.parent) << names[static_cast<size_t>(b)];
    }
    const Vec3 at = BodyPosition(body, b);
    const DObjAnimMat &pose = model->basePose[b];
    for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(pose.trans[a], at[static_cast<size_t>(a)]) << names[static_cast<size_t>(b)];
    EXPECT_EQ(pose.quat[3], 1.0f);
    EXPECT_EQ(pose.transWeight, 2.0f);
    const XBoneInfo &info = model->boneInfo[b];
    float r = 0;
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(info.bounds[0][a], spec.hitMins[static_cast<size_t>(a)]);
      EXPECT_EQ(info.bounds[1][a], spec.hitMaxs[static_cast<size_t>(a)]);
      EXPECT_FLOAT_EQ(info.offset[a], (spec.hitMins[static_cast<size_t>(a)] + spec.hitMaxs[static_cast<size_t>(a)]) / 2);
      // Sums the squared half extents, which gives the squared distance from the box centre to a
      // corner. Half extents of 1, 2 and 2 give 1 + 4 + 4 = 9.
      r += (spec.hitMaxs[static_cast<size_t>(a)] - info.offset[a]) * (spec.hitMaxs[static_cast<size_t>(a)] - info.offset[a]);
    }
    EXPECT_FLOAT_EQ(info.radiusSquared, r);
    ASSERT_LT(model->partClasses[b], 19);
    // A bone without a box has radius 0 and must not count as covering its location, or the check
    // of locations 1 to 18 below could pass with nothing to hit there.
    if (info.radiusSquared > 0) classes[model->partClasses[b]] = true;
    // The box is in the bone's own space. Adding the bone's position gives model space only
    // because the pose is unrotated, as the quaternion check above confirms for each bone.
    top = std::max(top, at[2] + spec.hitMaxs[2]);
    left = std::max(left, at[1] + spec.hitMaxs[1]);
    right = std::min(right, at[1] + spec.hitMins[1]);
  }
  for (int loc = 1; loc < 19; ++loc) EXPECT_TRUE(classes[loc]) << "no hit box of location " << loc;
  EXPECT_EQ(model->boneInfo[0].radiusSquared, 0.0f) << "the root tag has no hit box";
  EXPECT_FLOAT_EQ(top, 70.0f);
  EXPECT_LE(left - right, 30.0f);
  // A dedicated server keeps no render surfaces; the LODs still come from the model file.
  EXPECT_EQ(model->surfaceCount, 0);
  EXPECT_EQ(model->lodCount, 1);
  EXPECT_EQ(model->lods[0].surfaceCount, 1);
  EXPECT_EQ(model->lods[1].distance, XMODEL_NO_LOD_DISTANCE);
  // The bounds come from the surfaces, so they stay at zero here. The same body loaded with
  // dedicated at 0 gets real ones in the surface test below.
  EXPECT_EQ(model->mins[2], 0.0f);
  EXPECT_EQ(model->maxs[2], 0.0f);
  EXPECT_EQ(model->collisionLod, -1);
  // The upper-case spelling must return the same pointer, so the cache compares names without
  // regard to case.
  EXPECT_EQ(Precache("BODY_SAMPLE"), model) << "the cache answers a second request";
}

TEST_F(XModelFileTest, BasePosesComposeParentFirstAndTheTranslationFlagClearsOnlyTheLocalOnes) {
  xmodelwriter::Model m = Chain("turned", 3);
  const float h = std::sqrt(0.5f);
  m.bones[1].rot = {0, 0, h, h};  // a quarter turn about z
  m.bones[1].trans = {10, 0, 0};
  m.bones[2].trans = {5, 0, 0};
  m.bones[2].rot = {h, 0, 0, -h};  // a negative w is written flipped: the same rotation
  // The cleared flag zeroes the stored local translations, yet the base pose must still contain
  // them. The pose therefore has to be composed from the offsets in the file, not from the zeroed
  // ones.
  m.keepTranslations = false;
  XModel *model = Load(m);
  ASSERT_NE(model, nullptr);
  const DObjAnimMat &tip = model->basePose[2];
  // Bone 1 stands at (10, 0, 0), and its quarter turn about z carries the child's (5, 0, 0) to (0,
  // 5, 0), giving (10, 5, 0). The root's own offset of 1 from Chain is not part of the expected
  // result.
  EXPECT_NEAR(tip.trans[0], 10.0f, 1e-3f);
  EXPECT_NEAR(tip.trans[1], 5.0f, 1e-3f) << "the child's offset turns with its parent";
  EXPECT_NEAR(tip.trans[2], 0.0f, 1e-3f);
  // The parent's turn, then the child's own: z (90) * x (-90) = (-0.5, -0.5, 0.5, 0.5) up to sign.
  const float expect[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
  // A quaternion and its negation are the same rotation, so the result is brought to a positive w
  // before the components are compared.
  const float sign = tip.quat[3] < 0 ? -1.0f : 1.0f;
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(sign * tip.quat[c], expect[c], 1e-3f) << c;
  EXPECT_NEAR(tip.transWeight, 2.0f, 1e-3f);
  // One other component is 0.7071 * 32767, stored as 23170 in size, and the remaining two are 0.
  // The root of 32767^2 - 23170^2 is about 23169.54, and adding 0.5 before the floor gives 23170.
  EXPECT_EQ(model->rotations[1][3], 23170) << "w derived as floor(sqrt(32767^2 - x^2 - y^2 - z^2) + 0.5)";
  EXPECT_EQ(model->translations[0][0], 0.0f);
  EXPECT_EQ(model->translations[1][0], 0.0f);
}

TEST_F(XModelFileTest, APartSetHoldsAtMost127Bones) {
  // 127 is the last count accepted and 128 the first refused, so the pair pins the limit from both
  // sides.
  WriteModel(Chain("wide127", 127));
  XModel *ok = Precache("wide127");
  EXPECT_FALSE(XModelBad(ok));
  EXPECT_EQ(ok->boneCount, 127);
  WriteModel(Chain("wide128", 128));
  print_capture::Take();
  XModel *bad = Precache("wide128");
  EXPECT_TRUE(XModelBad(bad));
  // The messages come from the inside out: the part reader gives the reason, the model loader then
  // misses its parts, and the precache call reports the whole model. Load would not print the last
  // line.
  EXPECT_EQ(print_capture::Take(),
            "^1Error: ERROR: xmodel 'wide128' has more than 127 bones\n"
            "^1Error: ERROR: Cannot find xmodelparts 'wide128_lod0'.\n"
            "^1Error: ERROR: Cannot find xmodel 'wide128'.\n");
}

TEST_F(XModelFileTest, BadFilesAreRefusedWithTheirMessages) {
  struct Case {
    const char *what;
    std::function<void(xmodelwriter::Model &)> change;
    const char *message;
  };
  // One character more than the 1023 the message allows. The lambda below captures this string by
  // reference, so it must stay alive until the last case has run.
  const std::string longName(1024, 'p');
  const Case cases[] = {
      {"model version", [](xmodelwriter::Model &m) { m.version = 24; },
       "^1Error: ERROR: xmodel 'bad' out of date (version 24, expecting 25).\n"},
      {"parts version", [](xmodelwriter::Model &m) { m.partsVersion = 26; },
       "^1Error: ERROR: xmodelparts 'bad_lod0' out of date (version 26, expecting 25).\n"
       "^1Error: ERROR: Cannot find xmodelparts 'bad_lod0'.\n"},
      {"parent after the bone", [](xmodelwriter::Model &m) { m.bones[1].parent = 2; },
       "^1Error: ERROR: xmodelparts 'bad_lod0': bone 1 names parent 2, which does not come before it\n"
       "^1Error: ERROR: Cannot find xmodelparts 'bad_lod0'.\n"},
      {"preset name of 1024", [&](xmodelwriter::Model &m) { m.physPreset = longName; },
       "^1Error: ERROR: xmodel 'bad' holds a name longer than 1023 characters\n"},
      {"collision bone", [](xmodelwriter::Model &m) { m.coll.push_back({}); m.coll[0].bone = 3; },
       "^1Error: ERROR: xmodel 'bad' has a collision surface on bone 3, which it does not have\n"},
  };
  for (const Case &c : cases) {
    // The cases share the name 'bad', so without this a part set cached by an earlier case could
    // answer for the part file just written.
    Hunk_Clear();
    xmodelwriter::Model m = Chain("bad", 3);
    c.change(m);
    print_capture::Take();
    EXPECT_EQ(Load(m), nullptr) << c.what;
    // The whole output is compared, so an extra or missing line fails too. Faults in the part file
    // add a "Cannot find xmodelparts" line, while faults in the model file itself print only their
    // own.
    EXPECT_EQ(print_capture::Take(), c.message) << c.what;
  }
  print_capture::Take();
  EXPECT_EQ(XModelLoad("xmodel/bad", Hunk_AllocXModelPrecache, Hunk_AllocXModelPrecacheColl), nullptr);
  EXPECT_EQ(print_capture::Take(), "^1Error: ERROR: Remove xmodel prefix from model name 'xmodel/bad'\n");
  EXPECT_EQ(XModelLoad("nowhere", Hunk_AllocXModelPrecache, Hunk_AllocXModelPrecacheColl), nullptr);
  EXPECT_EQ(print_capture::Take(), "^1Error: ERROR: xmodel 'nowhere' not found\n");
  // An existing file of no bytes gets a different message from a missing one, so both are tried.
  WriteRaw("xmodel/empty", "");
  EXPECT_EQ(XModelLoad("empty", Hunk_AllocXModelPrecache, Hunk_AllocXModelPrecacheColl), nullptr);
  EXPECT_EQ(print_capture::Take(), "^1Error: ERROR: xmodel 'empty' has 0 length\n");
  EXPECT_EQ(XModelLoad(std::string(60, 'n').c_str(), Hunk_AllocXModelPrecache, Hunk_AllocXModelPrecacheColl), nullptr);
  // The message shows the path as cut to fit: "xmodel/" takes 7 characters and 56 of the 60
  // letters follow, 63 in all.
  EXPECT_EQ(print_capture::Take(), "^1Error: ERROR: filename 'xmodel/" + std::string(56, 'n') + "' too long\n");
}

TEST_F(XModelFileTest, EveryCutOfEveryFileIsRefused) {
  // The surface file is read only with dedicated at 0; at 2, cutting it would go unnoticed and the
  // load would succeed.
  Cvar_SetInt(com_dedicated, 0);
  xmodelwriter::Model body = xmodelwriter::BodySample();
  const std::map<std::string, std::string> files = xmodelwriter::Write(body);
  for (const auto &[path, bytes] : files) {
    // Lengths 1 to 64 are tried one by one, where the headers lie close together, and then every
    // 37th: 101, 138 and so on. The full length is left out because it must load, and length 0 has
    // its own test above.
    for (size_t len = 1; len < bytes.size(); len += (len < 64 ? 1 : 37)) {
      // A part set still cached from the previous round would hide a cut part file, so the cache
      // is emptied before each load.
      Hunk_Clear();
      // All the files are rewritten each round, so the one cut in an earlier round is whole again
      // and exactly one is short.
      for (const auto &[p, b] : files) WriteRaw(p, p == path ? b.substr(0, len) : b);
      EXPECT_EQ(XModelLoad("body_sample", Hunk_AllocXModelPrecache, Hunk_AllocXModelPrecacheColl), nullptr)
          << path << " cut to " << len;
    }
  }
  print_capture::Take();
}

// ---- the surface road (dedicated 0) ----

TEST_F(XModelFileTest, SurfacesSplitIntoRigidListsWithTreesAndGiveTheBounds) {
  Cvar_SetInt(com_dedicated, 0);
  xmodelwriter::Model body = xmodelwriter::BodySample();
  body.lods[0].surfaces[0].tris.pop_back();  // 23 triangles: one degenerate is added
  WriteModel(body);
  print_capture::Take();
  XModel *model = Precache("body_sample");
  ASSERT_FALSE(XModelBad(model)) << print_capture::Take();
  ASSERT_EQ(model->surfaceCount, 1);
  EXPECT_EQ(model->lodRampType, 0);
  XSurface *surfaces = nullptr;
  ASSERT_EQ(XModelGetSurfaces(model, &surfaces, 0), 1);
  const XSurface &s = surfaces[0];
  EXPECT_FALSE(s.deformed);
  EXPECT_EQ(s.vertexCount, 16);
  EXPECT_EQ(s.triangleCount, 24);
  // The added triangle repeats the last corner of triangle 22 three times. It has no area and only
  // makes the count even.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(s.triangleIndices[3 * 23 + c], s.triangleIndices[3 * 22 + 2]);
  ASSERT_EQ(s.rigidListCount, 2);
  // A bone is stored as its index times 64, so the two lists belong to bones 3 and 6.
  EXPECT_EQ(s.rigidLists[0].boneOffset, 3 * 64);
  EXPECT_EQ(s.rigidLists[0].triOffset, 0);
  EXPECT_EQ(s.rigidLists[0].triCount, 12);
  EXPECT_EQ(s.rigidLists[1].boneOffset, 6 * 64);
  EXPECT_EQ(s.rigidLists[1].triOffset, 12);
  // The second list keeps its 11 real triangles, 12 to 22. The degenerate triangle 23 belongs to
  // no list and so never reaches a collision tree.
  EXPECT_EQ(s.rigidLists[1].triCount, 11);
  // Bone 0 is the highest bit of the first word, so bones 3 and 6 give 0x10000000 | 0x02000000 =
  // 0x12000000.
  EXPECT_EQ(s.partBits[0], (0x80000000u >> 3) | (0x80000000u >> 6));
  EXPECT_EQ(model->lods[0].partBits[0], s.partBits[0]);
  // Each list's tree: one leaf node over its leaves (at most 16), every leaf entry a triangle of
  // the list, with a second triangle marked by 0x8000.
  for (int l = 0; l < 2; ++l) {
    const XRigidVertList &list = s.rigidLists[l];
    const XSurfaceCollisionTree *tree = list.collisionTree;
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tree->nodes) % 16, 0u);
    ASSERT_EQ(tree->nodeCount, 1);
    EXPECT_EQ(tree->nodes[0].childCount, 0x8000 | tree->leafCount);
    int tris = 0;
    for (int i = 0; i < tree->leafCount; ++i) {
      // The low 15 bits name the first triangle of the leaf. The top bit says the leaf holds a
      // second one, so it must be masked off before the range check and counted as two below.
      const int t = tree->leafs[i] & 0x7FFF;
      EXPECT_GE(t, list.triOffset);
      EXPECT_LT(t, list.triOffset + list.triCount);
      tris += (tree->leafs[i] & 0x8000) ? 2 : 1;
    }
    EXPECT_EQ(tris, list.triCount);
    // Node bounds are quantized to 16 bits across the list's own box, so the only node of a tree
    // spans the full range from 0 to 65535.
    EXPECT_EQ(tree->nodes[0].mins[0], 0);
    EXPECT_EQ(tree->nodes[0].maxs[2], 65535);
  }
  // Quantizing adds trans and then multiplies by scale. The first box runs from z = 42 to 60, so
  // 42 becomes 0 and 60 becomes 18 * (65535 / 18) = 65535.
  EXPECT_NEAR(s.rigidLists[0].collisionTree->trans[2], -42.0f, 1e-4f);
  EXPECT_NEAR(s.rigidLists[0].collisionTree->scale[2], 65535.0f / 18.0f, 1e-2f);
  EXPECT_EQ(model->mins[0], -7.0f);
  EXPECT_EQ(model->mins[2], 42.0f);
  EXPECT_EQ(model->maxs[1], 11.0f);
  EXPECT_EQ(model->maxs[2], 68.0f);
  float pos[16 * 3];
  XSurfaceGetVerts(&s, pos, nullptr, nullptr);
  // Vertex 8 is the first of the second list, which shows that the vertices come out in list
  // order.
  EXPECT_EQ(pos[8 * 3 + 2], 63.0f);
}

TEST_F(XModelFileTest, AFlatQuadSharesOneLeafAndAThirdTriangleOpensAnother) {
  Cvar_SetInt(com_dedicated, 0);
  xmodelwriter::Model m = Chain("quad", 1);
  xmodelwriter::Surface s;
  s.lists.push_back({5, 0});
  for (const Vec3 &p : std::vector<Vec3>{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {20, 20, 20}}) {
    xmodelwriter::Vertex v;
    v.pos = p;
    s.verts.push_back(v);
  }
  // The first two triangles share the edge 0-2 and lie in the plane z = 0, so they fit one leaf.
  // The third shares the edge 2-3 but rises to vertex 4 at z = 20, so it needs its own.
  s.tris = {{0, 1, 2}, {0, 2, 3}, {2, 3, 4}};
  m.lods[0].surfaces.push_back(s);
  XModel *model = Load(m);
  ASSERT_NE(model, nullptr);
  const XSurfaceCollisionTree *tree = model->surfaces[0].rigidLists[0].collisionTree;
  ASSERT_EQ(tree->leafCount, 2);
  // Triangle 0 with the mark for a second triangle, which here is triangle 1.
  EXPECT_EQ(tree->leafs[0], 0x8000);
  EXPECT_EQ(tree->leafs[1], 2);
}

TEST_F(XModelFileTest, WeightedVerticesAreGroupedByTheirExtraWeights) {
  Cvar_SetInt(com_dedicated, 0);
  xmodelwriter::Model m = Chain("skin", 4);
  xmodelwriter::Surface s;
  const std::vector<std::vector<xmodelwriter::Weight>> weights = {{{1, 100}, {2, 200}}, {}, {{3, 50}}, {}};
  for (size_t i = 0; i < weights.size(); ++i) {
    xmodelwriter::Vertex v;
    v.pos = {static_cast<float>(i), 0, 0};
    // Base bones alternate 0, 1, 0, 1. With no rigid lists in the surface, each vertex carries its
    // own bone and the surface counts as deformed.
    v.bone = static_cast<int16_t>(i % 2);
    v.weights = weights[i];
    s.verts.push_back(v);
  }
  s.tris = {{0, 1, 2}, {1, 2, 3}};
  m.lods[0].surfaces.push_back(s);
  XModel *model = Load(m);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->lodRampType, 1);
  const XSurface &surf = model->surfaces[0];
  EXPECT_TRUE(surf.deformed);
  EXPECT_EQ(surf.rigidListCount, 0);
  // Entry c is the number of vertices with c extra weights, not the number of weights.
  const int16_t counts[4] = {2, 1, 1, 0};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(surf.weightCounts[c], counts[c]) << c;
  // No extra weights (vertices 1 and 3), one (vertex 2), two (vertex 0); bones as index * 64.
  const int16_t data[] = {64, 64, 0, 192, 50, 0, 64, 100, 128, 200};
  // A vertex takes 1 + 2n shorts: its base bone, then a bone and a weight for each extra. Two
  // vertices without extras, one with one and one with two make 2 + 3 + 5 = 10. Vertices of one
  // group keep their file order.
  for (size_t i = 0; i < sizeof(data) / sizeof(data[0]); ++i) EXPECT_EQ(surf.weightData[i], data[i]) << i;
  // Bones 0 and 1 are bases and 1, 2 and 3 come from the extra weights, so the top four bits are
  // set.
  EXPECT_EQ(surf.partBits[0], 0xF0000000u);
}

TEST_F(XModelFileTest, SurfacesTheRecordsCannotHoldAreRefused) {
  Cvar_SetInt(com_dedicated, 0);
  struct Case {
    const char *what;
    std::function<void(xmodelwriter::Surface &, xmodelwriter::Lod &)> change;
    const char *message;
  };
  const Case cases[] = {
      {"four extra weights", [](xmodelwriter::Surface &s, xmodelwriter::Lod &) {
         // The rigid lists have to go first, so that the vertices are bound through their own
         // bones and weights.
         s.lists.clear();
         s.verts[0].weights = {{0, 1}, {0, 1}, {0, 1}, {0, 1}};
       }, "^1Error: ERROR: xmodelsurfs 'bad_lod0' has a vertex with more than 3 extra bone weights\n"},
      {"129 rigid lists", [](xmodelwriter::Surface &s, xmodelwriter::Lod &) {
         s.lists.assign(129, {0, 0});
         for (auto &l : s.lists) l.vertCount = 1;
       }, "^1Error: ERROR: xmodelsurfs 'bad_lod0' has a surface with more rigid vertex lists than the loader holds\n"},
      {"unknown bone", [](xmodelwriter::Surface &s, xmodelwriter::Lod &) { s.lists[0].bone = 2; },
       "^1Error: ERROR: xmodelsurfs 'bad_lod0' binds vertices to a bone the model does not have\n"},
      {"triangle past the vertices", [](xmodelwriter::Surface &s, xmodelwriter::Lod &) { s.tris[0][1] = 8; },
       "^1Error: ERROR: xmodelsurfs 'bad_lod0' has a triangle naming a vertex the surface does not have\n"},
      {"material count", [](xmodelwriter::Surface &, xmodelwriter::Lod &l) {
         // Growing the vector may move its elements and leave a reference to the first surface
         // dangling, so this case leaves that parameter unnamed and works through the LOD alone.
         l.surfaces.push_back(l.surfaces[0]);
         l.materialCountOverride = 1;
       }, "^1Error: ERROR: File conflict (between non-kxd and kxd file) on xmodelsurfs 'bad_lod0' for xmodel 'bad'.\n"
          "Rename the export file to fix.\n"},
  };
  for (const Case &c : cases) {
    Hunk_Clear();
    xmodelwriter::Model m = Chain("bad", 2);
    xmodelwriter::Surface s = xmodelwriter::Box(0, {0, 0, 0}, {1, 1, 1});
    m.lods[0].surfaces.push_back(s);
    c.change(m.lods[0].surfaces[0], m.lods[0]);
    print_capture::Take();
    EXPECT_EQ(Load(m), nullptr) << c.what;
    // Each refusal ends with the same line from the caller, so the table holds only the specific
    // reason and the shared line is added here.
    EXPECT_EQ(print_capture::Take(), std::string(c.message) + "^1Error: ERROR: Cannot find 'xmodelsurfs 'bad_lod0'.\n")
        << c.what;
  }
}

TEST_F(XModelFileTest, CollisionSurfacesAreWidenedAndTheirContentsCleaned) {
  xmodelwriter::Model m = Chain("crate", 2);
  m.header = {1, 2, 3, 4, 5, 6};
  m.flags = 7;
  m.collisionLod = 2;
  xmodelwriter::CollSurface c;
  c.tris.push_back(xmodelwriter::Triangle({0, 0, 0}, {8, 0, 0}, {0, 8, 0}));
  c.mins = {0, 0, 0};
  c.maxs = {8, 8, 1};
  c.bone = 1;
  c.contents = 0x20000005;
  c.surfaceFlags = 0x100;
  m.coll.push_back(c);
  // The first surface was copied into the model, so the description can be changed and pushed
  // again without affecting it.
  c.contents = 0x10;
  m.coll.push_back(c);
  XModel *model = Load(m);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->radius, 4.0f);
  EXPECT_EQ(model->flags, 7);
  EXPECT_EQ(model->collisionLod, 2);
  ASSERT_EQ(model->collisionSurfaceCount, 2);
  const XModelCollisionSurface &s = model->collisionSurfaces[0];
  // Each side is moved out by 0.001, which gives even a flat box some thickness.
  EXPECT_FLOAT_EQ(s.mins[0], -0.001f);
  EXPECT_FLOAT_EQ(s.maxs[2], 1.001f);
  // The bits 0x20000000 and 0x4 are dropped from 0x20000005, leaving 0x1. The model's contents
  // join the cleaned values of its surfaces: 0x1 | 0x10 = 0x11.
  EXPECT_EQ(s.contents, 0x1u);
  EXPECT_EQ(s.surfaceFlags, 0x100u);
  EXPECT_EQ(s.boneIndex, 1);
  EXPECT_EQ(model->contents, 0x11u);
  ASSERT_EQ(s.triangleCount, 1);
  EXPECT_FLOAT_EQ(s.triangles[0].plane[2], 1.0f);
  // The barycentric rows: the corner (8, 0, 0) has s = 1, t = 0.
  const float *sRow = s.triangles[0].sEdge;
  // The fourth value of a row is subtracted, like a plane's distance. The corner at the origin has
  // s = 0, so that value is 0 and the first one is 1/8.
  EXPECT_FLOAT_EQ(8 * sRow[0] - sRow[3], 1.0f);
}


TEST_F(XModelFileTest, ModelPiecesNameTheirModelsAndOffsets) {
  WriteModel(Chain("chunk", 2));
  // Builds the file by hand: version and piece count as little-endian 16-bit values, then for each
  // piece a name with its closing zero and three floats.
  auto pieces = [](const std::vector<std::string> &names, int16_t version = 1) {
    std::string bytes;
    auto u16 = [&bytes](int v) {
      bytes.push_back(static_cast<char>(v & 0xFF));
      bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    u16(version);
    u16(static_cast<int>(names.size()));
    float offset = 1;
    for (const std::string &n : names) {
      bytes.append(n.c_str(), n.size() + 1);
      // The offset keeps counting across pieces, so the first gets (1, 2, 3) and the second (4, 5,
      // 6). A reader that lost its place would show up in the values.
      for (int c = 0; c < 3; ++c, offset += 1) bytes.append(reinterpret_cast<const char *>(&offset), 4);
    }
    return bytes;
  };
  WriteRaw("xmodelpieces/crate_bits", pieces({"chunk", "chunk"}));
  XModelPieces *p = XModelPiecesPrecache("crate_bits", Hunk_AllocXModelPrecache);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->name, "crate_bits");
  ASSERT_EQ(p->numpieces, 2);
  // Both pieces name the same model, so the cache must hand them one shared pointer.
  EXPECT_EQ(p->pieces[0].model, p->pieces[1].model);
  EXPECT_FALSE(XModelBad(p->pieces[0].model));
  EXPECT_EQ(p->pieces[1].offset[2], 6.0f);
  EXPECT_EQ(XModelPiecesPrecache("CRATE_BITS", Hunk_AllocXModelPrecache), p);
  const std::string longName(64, 'x');
  WriteRaw("xmodelpieces/long", pieces({"chunk", longName}));
  WriteRaw("xmodelpieces/old", pieces({"chunk"}, 2));
  print_capture::Take();
  EXPECT_EQ(XModelPiecesPrecache("long", Hunk_AllocXModelPrecache), nullptr);
  EXPECT_EQ(print_capture::Take(), "^1Error: ERROR: piecename '" + longName + "' too long\n"
                                   "^1Error: ERROR: Cannot find xmodel pieces 'long'.\n");
  EXPECT_EQ(XModelPiecesPrecache("old", Hunk_AllocXModelPrecache), nullptr);
  EXPECT_EQ(print_capture::Take(), "^1Error: ERROR: xmodelpieces 'old' out of date (version 2, expecting 1).\n"
                                   "^1Error: ERROR: Cannot find xmodel pieces 'old'.\n");
}

}  // namespace

namespace {

std::string ReadSourceFile(const std::string &path) {
  // Binary mode keeps line-ending bytes untouched. A file that cannot be opened yields an empty
  // string, which then differs from any seed that has content.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(XModelSeeds, TheRawModelFuzzCorpusIsWhatTheGeneratorWrites) {
  const std::string corpus = std::string(ZARVO_SOURCE_DIR) + "/tests/fuzz/corpus/xmodel_raw/";
  for (const auto &[name, bytes] : xmodelwriter::FuzzSeeds()) {
    // The strings are compared inside EXPECT_TRUE so that a mismatch does not print raw binary.
    // Only seeds the generator names are checked; additional files in the directory go unnoticed.
    EXPECT_TRUE(ReadSourceFile(corpus + name) == bytes)
        << "the generator's output changed: run build/tools/xmodelwriter/xmodel_seeds " << corpus << " (" << name << ")";
  }
}

}  // namespace
