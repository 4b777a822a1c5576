// Fuzzes the physics collision-map reader with any text as "phys_collmaps/fuzz.map": a load either
// refuses the map, ends it with the tokenizer's drop error (a box or cylinder without its closing
// brace), or makes a map whose brushes' adjacency and side records stay inside their arrays; the
// hunk is cleared after every input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/ar_parse.h"
#include "models/physics.h"
#include "models_fuzz.h"
#include "server/server.h"

namespace {

int g_file = -1;

bool Init() {
  g_file = FuzzEngine_OpenInputFile(ModelsFuzz_Init("physcollmap") + "phys_collmaps/fuzz.map");
  return true;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckMap(const PhysCollmap *map) {
  for (uint32_t g = 0; g < map->count; ++g) {
    const PhysCollmapBrush *b = map->geoms[g].brush;
    if (!b) continue;
    uint32_t edges = 0;
    for (int s = 0; s < 2; ++s) {
      for (int a = 0; a < 3; ++a) {
        Check(b->firstAdjacentSideOffsets[s][a] + b->edgeCount[s][a] <= b->totalEdgeCount);
        edges += b->edgeCount[s][a];
      }
    }
    for (uint32_t s = 0; s < b->numsides; ++s) {
      Check(b->sides[s].plane == &b->planes[s]);
      Check(b->sides[s].firstAdjacentSideOffset + b->sides[s].edgeCount <= b->totalEdgeCount);
      edges += b->sides[s].edgeCount;
    }
    Check(edges == b->totalEdgeCount);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  FuzzEngine_RewriteInputFile(g_file, data, size);
  try {
    if (const PhysCollmap *map = XModel_LoadPhysicsCollMap("fuzz", Hunk_AllocXModelPrecache)) CheckMap(map);
  } catch (const ComErrorJump &) {
    Com_ResetParseSessions();
  }
  Hunk_Clear();
  return 0;
}
