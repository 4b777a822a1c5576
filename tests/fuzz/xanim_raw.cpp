// Fuzzes the raw animation loader with any bytes as "xanim/fuzz": a load either refuses the file
// or makes a clip whose every stream the evaluation and the root-motion reads stay inside (each
// allocation of the load is its own block, so a read past one is caught), and afterwards the
// script strings and memory the load took are all given back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/script_engine.h"
#include "core/sys_platform.h"
#include "fuzz_engine.h"
#include "models/models.h"
#include "script/scr_memorytree_local.h"

namespace {

int g_clipFile = -1;  // the clip each input is written over, kept open
std::vector<void *> g_blocks;

void *BlockAlloc(int size) {
  void *p = calloc(1, static_cast<size_t>(size > 0 ? size : 1));
  if (!p) std::abort();
  g_blocks.push_back(p);
  return p;
}

void FreeBlocks() {
  for (void *p : g_blocks) free(p);
  g_blocks.clear();
}

bool Init() {
  FuzzEngine_InitCore();
  zarvo_test::InitScriptFileEngine();
  const std::string root = FuzzEngine_ScratchDir("xanim");
  std::filesystem::create_directories(root + "/main");
  std::filesystem::create_directories(root + "/userraw/xanim");
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  FuzzEngine_WriteFile(root + "/main/kx_00.kxd", emptyZip, sizeof(emptyZip));
  // In the first folder of the search path, so that a load finds it at its first look.
  g_clipFile = FuzzEngine_OpenInputFile(root + "/userraw/xanim/fuzz");
  Cvar_Set("fs_basepath", root.c_str());
  Cvar_Set("fs_homepath", root.c_str());
  FS_Startup("main");
  zarvo_test::ResetScriptTables();
  XAnimInit();
  DObjInit();
  FuzzEngine_DropConsoleText();
  return true;
}

// Plays the clip on an instance whose bones are the clip's own, at a few times.
void Evaluate(XAnimParts *parts) {
  XModel model{};
  model.name = "fuzz";
  model.boneCount = parts->partCounts[PART_TYPE_ALL];
  model.rootBoneCount = model.boneCount;
  model.boneNames = parts->boneNames;
  auto *list = static_cast<XAnimList *>(BlockAlloc(static_cast<int>(offsetof(XAnimList, entries) + 2 * sizeof(XAnimListEntry))));
  list->size = 2;
  XAnimBlend(list, 0, "root", 1, 1, 0);
  list->entries[1].u.parts = parts;
  XAnimTree tree{list, 0};
  DObj obj{};
  DObjModelEntry entry{&model, 0, 0};
  DObjCreate(&entry, 1, &tree, &obj, 0);
  XAnimSetGoalWeight(&obj, 1, 1.0f, 0.0f, 1.0f, 0, 0, 0);
  DObjAnimMat mats[DOBJ_MAX_BONES];
  const int all[4] = {-1, -1, -1, -1};
  const float times[] = {0.0f, 0.37f, 0.999f, 1.0f};
  for (int i = 0; i < 4; ++i) {
    XAnimSetTime(&tree, 1, times[i]);
    DObjSkelExists(&obj, i + 1);
    DObjCreateSkel(&obj, mats, i + 1);
    DObjCalcSkel(&obj, all);
    float rot[2], trans[4];
    XAnim_CalcDeltaForTime(parts, times[i], rot, trans);
  }
  XAnimClearTree(&tree);
  DObjFree(&obj);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  FuzzEngine_RewriteInputFile(g_clipFile, data, size);
  const int before = mt.totalAlloc;
  XAnimParts *parts = nullptr;
  try {
    parts = XAnimLoadFile("fuzz", BlockAlloc);
    if (parts) Evaluate(parts);
  } catch (const ComErrorJump &) {
    std::abort();  // the loader refuses bad files softly
  }
  if (parts) XAnimFree(parts);
  FreeBlocks();
  if (mt.totalAlloc != before) std::abort();  // strings or blocks of the load left behind
  return 0;
}
