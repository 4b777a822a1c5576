// The objective boxes of a single-player map's prepared entity text, which comes from a file: any
// text is scanned against a small map written by the map writer, its clip map restored before each
// input. Any input: at most 48 boxes are made, each a model whose node names its own brush, and a
// trace through every new box stays inside the records (the sanitizers watch the brush lookup).
#include <cmath>
#include <cstdint>
#include <string>

#include "bspwriter.h"
#include "collision/cm_clipmap.h"
#include "collision/collision.h"
#include "server/sv_spmaps.h"
#include "../support/cm_engine.h"

namespace {

clipMap_t loaded;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Init() {
  cm_fuzz::InitCollisionEngine();
  using bspwriter::Box;
  const bspwriter::Material stone{"stone", 0x10, 0x1};
  bspwriter::Map map;
  map.brushes = {Box({-256, -256, -16}, {256, 256, 0}, stone), Box({100, -32, 0}, {164, 32, 64}, stone)};
  map.models.push_back({{Box({-8, -8, 0}, {8, 8, 128}, stone)}});
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  cm_fuzz::LoadBuiltMap(map, "maps/mp/spfuzz.d3dbsp");
  loaded = cm;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  cm = loaded;  // the map's own records: the first box of this input installs fresh copies
  const std::string text(reinterpret_cast<const char *>(data), size);
  const int base = static_cast<int>(cm.numSubModels);
  const int found = SV_SP_MakeObjectiveBoxes(text.c_str());
  const int models = static_cast<int>(cm.numSubModels);
  Check(found >= models - base && models - base <= 48);
  Check(SV_SP_BaseSubModels() == base);
  const vec3_t zero = {0, 0, 0};
  for (int m = base; m < models; ++m) {
    const cmodel_t *model = CM_ClipHandleToModel(m);
    const cLeafBrushNode_t &node = cm.leafBrushNodes[model->leaf.leafBrushNode];
    Check(node.leafBrushCount == 1 && node.data.leaf.brushes[0] == cm.numBrushes + 1 + (m - base));
    vec3_t start, end;
    for (int i = 0; i < 3; ++i) {
      start[i] = model->mins[i] - 1.0f;
      end[i] = model->maxs[i] + 1.0f;
    }
    trace_t tr;
    CM_BoxTrace(&tr, start, end, zero, zero, m, -1);
    Check(!(tr.fraction < 0.0f) && !(tr.fraction > 1.0f));
  }
  return 0;
}
