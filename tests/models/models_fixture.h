// Set-up shared by the model and animation tests: the script library's scratch game folder (raw
// clip files are written there and loaded through the server's own precache), models built in
// memory from a list of bones with known local poses, lists and trees built with the list calls,
// and the check at the end that no state record, instance or script string is left behind.
#pragma once

#include <array>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "../scrlib/scrlib_fixture.h"
#include "core/arcommon_mem.h"
#include "models/models.h"
#include "script/scr_stringlist.h"
#include "xanimwriter.h"

namespace models_test {

struct BoneSpec {
  const char *name;
  int parent;                                 // -1 for a root bone (roots come first)
  std::array<float, 4> rot{0, 0, 0, 1};       // local rotation x y z w (non-root bones)
  std::array<float, 3> trans{0, 0, 0};        // base translation from the parent
};

// A constant full rotation key of a unit quaternion (x, y, z; the loader derives w).
inline std::array<int16_t, 3> Key(float x, float y, float z) {
  return {static_cast<int16_t>(std::lround(x * 32767.0f)), static_cast<int16_t>(std::lround(y * 32767.0f)),
          static_cast<int16_t>(std::lround(z * 32767.0f))};
}

inline xanimwriter::Bone ConstRot(const char *name, float x, float y, float z) {
  xanimwriter::Bone b;
  b.name = name;
  b.rot.keys = {Key(x, y, z)};
  return b;
}

}  // namespace models_test

class ModelsTest : public ScrLibTest {
 protected:
  void SetUp() override {
    ScrLibTest::SetUp();
    XAnimInit();
    DObjInit();
    Com_InitDObj();
    g_notifyListSize = 0;
    Write("void", xanimwriter::VoidClip(false));
    Write("void_loop", xanimwriter::VoidClip(true));
  }

  void TearDown() override {
    for (int e = 0; e < DOBJ_SERVER_MAP_SIZE; ++e) Com_SafeServerDObjFree(e);
    for (XAnimTree *tree : trees_) XAnimClearTree(tree);
    for (int id : names_) SL_RemoveRefToString(id);
    EXPECT_EQ(FreeRecords(), XANIM_INFO_COUNT - 1) << "state records left in trees";
    DObjShutdown();
    XAnimShutdown();
    Hunk_Clear();  // the loaded clips give their names back
    ScrLibTest::TearDown();
  }

  static int FreeRecords() {
    int n = 0;
    for (unsigned int i = g_xAnimInfo[0].nextSibling; i && n <= XANIM_INFO_COUNT; i = g_xAnimInfo[i].nextSibling) ++n;
    return n;
  }

  unsigned int Name(const char *text) {
    const int id = SL_GetString(text, 0);
    names_.push_back(id);
    return static_cast<unsigned int>(id);
  }

  void Write(const std::string &name, const xanimwriter::Clip &clip) {
    compiler_test::WriteFile(root_ + "/main/xanim/" + name, xanimwriter::Write(clip));
  }

  XAnimParts *Clip(const std::string &name, const xanimwriter::Clip &clip) {
    Write(name, clip);
    return XAnimPrecache(name.c_str(), Hunk_AllocXAnimPrecache);
  }

  // A model of the bones, in memory owned by the test.
  XModel *Model(const char *name, const std::vector<models_test::BoneSpec> &bones, float radius = 8.0f) {
    Storage &s = storage_.emplace_back();
    int roots = 0;
    while (roots < static_cast<int>(bones.size()) && bones[static_cast<size_t>(roots)].parent < 0) ++roots;
    for (const auto &b : bones) s.names.push_back(static_cast<uint16_t>(Name(b.name)));
    for (size_t i = static_cast<size_t>(roots); i < bones.size(); ++i) {
      s.parents.push_back(static_cast<uint8_t>(static_cast<int>(i) - bones[i].parent));
      std::array<int16_t, 4> q{};
      for (int c = 0; c < 4; ++c) q[static_cast<size_t>(c)] = static_cast<int16_t>(std::lround(bones[i].rot[static_cast<size_t>(c)] * 32767.0f));
      s.quats.push_back(q);
      s.trans.push_back({bones[i].trans[0], bones[i].trans[1], bones[i].trans[2], 0.0f});
    }
    s.boneInfo.resize(bones.size());
    s.model = XModel{};
    s.model.name = name;
    s.model.boneCount = static_cast<uint8_t>(bones.size());
    s.model.rootBoneCount = static_cast<uint8_t>(roots);
    s.model.boneNames = s.names.data();
    s.model.parentOffsets = s.parents.data();
    s.model.rotations = reinterpret_cast<int16_t(*)[4]>(s.quats.data());
    s.model.translations = reinterpret_cast<float(*)[4]>(s.trans.data());
    s.model.boneInfo = s.boneInfo.data();
    s.model.radius = radius;
    s.model.lodCount = 1;
    return &s.model;
  }

  // A list from a root blend node over leaves named by clip: entry 0 root, entries 1.. the clips.
  XAnimList *LeafList(const std::vector<std::string> &clips, unsigned int rootFlags = 0) {
    XAnimList *list = XAnimCreateAnims("test", static_cast<unsigned int>(clips.size() + 1), Hunk_AllocXAnimPrecache);
    XAnimBlend(list, 0, "root", 1, static_cast<unsigned int>(clips.size()), rootFlags);
    for (size_t i = 0; i < clips.size(); ++i) XAnimCreate(list, static_cast<unsigned int>(i + 1), clips[i].c_str());
    XAnimSetupSyncNodes(list);
    return list;
  }

  XAnimTree *Tree(XAnimList *list) {
    XAnimTree *tree = XAnimCreateTree(list, Hunk_AllocXAnimPrecache);
    trees_.push_back(tree);
    return tree;
  }

  DObj *Obj(const std::vector<XModel *> &models, XAnimTree *tree, int entnum = 100,
            const std::vector<unsigned int> &parents = {}) {
    std::vector<DObjModelEntry> entries;
    for (size_t i = 0; i < models.size(); ++i) {
      entries.push_back({models[i], static_cast<uint16_t>(i < parents.size() ? parents[i] : 0), 0});
    }
    return Com_ServerDObjCreate(entries.data(), static_cast<uint16_t>(entries.size()), tree, entnum);
  }

  // Runs the skeleton of every bone for a new frame.
  DObjAnimMat *Skeleton(DObj *obj) {
    static int stamp = 0;
    ++stamp;
    DObjSkelExists(obj, stamp);
    mats_.assign(DOBJ_MAX_BONES, DObjAnimMat{});
    DObjCreateSkel(obj, mats_.data(), stamp);
    const int all[4] = {-1, -1, -1, -1};
    DObjCalcSkel(obj, all);
    return mats_.data();
  }

 private:
  struct Storage {
    XModel model;
    std::vector<uint16_t> names;
    std::vector<uint8_t> parents;
    std::vector<std::array<int16_t, 4>> quats;
    std::vector<std::array<float, 4>> trans;
    std::vector<XBoneInfo> boneInfo;
  };
  std::deque<Storage> storage_;
  std::vector<int> names_;
  std::vector<XAnimTree *> trees_;
  std::vector<DObjAnimMat> mats_;
};
