// What the compiler needs of the animation trees, which are not built yet: "#using_animtree"
// checks its name and numbers the tree so "#animtree" compiles to it; "%name" references stay -1
// (no animation), since nothing loads the trees or links the references yet.
#include <cstring>
#include <string>
#include <vector>

#include "script/scr_compiler_local.h"

namespace {

// 128: the trees one tree list can hold.
constexpr size_t MAX_USING_TREES = 128;

std::vector<std::string> &UsingTrees() {
  static std::vector<std::string> trees;
  return trees;
}

bool IsTreeNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

void Scr_UsingTree(const char *filename, unsigned int sourcePos) {
  for (const char *p = filename; *p; ++p) {
    if (!IsTreeNameChar(*p)) CompileError(sourcePos, "bad anim tree name");
  }
  std::vector<std::string> &trees = UsingTrees();
  size_t i = 0;
  while (i < trees.size() && trees[i] != filename) ++i;
  if (i == trees.size() && trees.size() < MAX_USING_TREES) trees.emplace_back(filename);
  scrCompileGlob.usingTreeIndex = static_cast<int>(i + 1);
}

void Scr_EmitAnimation(char *pos, unsigned int animName, unsigned int sourcePos) {
  if (!scrCompileGlob.usingTreeIndex) CompileError(sourcePos, "#using_animtree was not specified");
}
