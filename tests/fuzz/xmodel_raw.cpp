// Fuzzes the raw model reader: the first byte selects which of the sample body's three files (model,
// parts, surfaces) the rest of the input replaces, the other two staying the body's. A load either
// refuses the files or makes a model whose bones, surfaces, rigid lists and collision trees index
// only what it holds; the hunk and the cached part sets are cleared after every input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "models/xmodel.h"
#include "models_fuzz.h"
#include "server/server.h"
#include "xmodelwriter.h"

namespace {

std::vector<std::pair<std::string, std::string>> g_files;
// The body's files, each kept open and written over in place.
std::vector<int> g_fds;

bool Init() {
  const std::string folder = ModelsFuzz_Init("xmodel");
  g_files = xmodelwriter::BodySampleFiles();
  for (const auto &[name, bytes] : g_files) {
    g_fds.push_back(FuzzEngine_OpenInputFile(folder + name));
    FuzzEngine_RewriteInputFile(g_fds.back(), bytes.data(), bytes.size());
  }
  return true;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckSurface(const XSurface &s) {
  for (int i = 0; i < 3 * s.triangleCount; ++i) Check(s.triangleIndices[i] < s.vertexCount);
  for (int l = 0; l < s.rigidListCount; ++l) {
    const XRigidVertList &list = s.rigidLists[l];
    Check(list.triOffset + list.triCount <= s.triangleCount);
    const XSurfaceCollisionTree *tree = list.collisionTree;
    Check(tree != nullptr);
    for (int i = 0; i < tree->leafCount; ++i) Check((tree->leafs[i] & 0x7FFF) < s.triangleCount);
    for (int n = 0; n < tree->nodeCount; ++n) {
      const XSurfaceCollisionNode &node = tree->nodes[n];
      const int count = node.childCount & 0x7FFF;
      const int limit = (node.childCount & 0x8000) ? tree->leafCount : tree->nodeCount;
      Check(node.childBeginIndex + count <= limit);
    }
  }
}

void CheckModel(const XModel *m) {
  Check(m->boneCount <= 127);
  for (int b = m->rootBoneCount; b < m->boneCount; ++b) {
    const int offset = m->parentOffsets[b - m->rootBoneCount];
    Check(offset >= 1 && offset <= b);
  }
  for (int s = 0; s < m->collisionSurfaceCount; ++s) Check(m->collisionSurfaces[s].boneIndex < m->boneCount);
  for (int l = 0; l < XMODEL_LOD_COUNT; ++l) {
    if (!m->surfaces) break;
    Check(m->lods[l].firstSurface + m->lods[l].surfaceCount <= m->surfaceCount || !m->lods[l].surfaceCount);
  }
  for (int s = 0; s < m->surfaceCount; ++s) CheckSurface(m->surfaces[s]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  if (!size) return 0;
  // Only the file the last input replaced goes back to the body's.
  static size_t lastReplaced = g_files.size();
  const size_t replaced = data[0] % g_files.size();
  if (lastReplaced < g_files.size() && lastReplaced != replaced) {
    const std::string &bytes = g_files[lastReplaced].second;
    FuzzEngine_RewriteInputFile(g_fds[lastReplaced], bytes.data(), bytes.size());
  }
  FuzzEngine_RewriteInputFile(g_fds[replaced], data + 1, size - 1);
  lastReplaced = replaced;
  try {
    if (const XModel *model = XModelLoad("body_sample", Hunk_AllocXModelPrecache, Hunk_AllocXModelPrecacheColl)) {
      CheckModel(model);
    }
  } catch (const ComErrorJump &) {
    // More collision-tree nodes than the builder holds is the drop error of the format.
  }
  Hunk_Clear();
  return 0;
}
