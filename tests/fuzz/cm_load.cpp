// Fuzz target of the clip-map loader: arbitrary bytes as a map file, held by the BSP container as
// Com_LoadBsp holds a file it read (the reading itself is the container target's), then loaded as a
// map spawn does with zone files off. Drops are the expected refusals; brush data the loader would end the process for
// (by design, tested by a death test) is recognised first and skipped. A map that loads answers a
// few queries with finite fractions in 0..1.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "collision/cm_bsp.h"
#include "collision/cm_local.h"
#include "core/arcommon_mem.h"
#include "../support/cm_engine.h"

namespace {

constexpr char kMap[] = "maps/mp/fuzz.d3dbsp";

bool Init() {
  cm_fuzz::InitCollisionEngine();
  return true;
}

// The loader's fatal brush checks need the material and plane counts it reads before them.
bool BrushDataIsFatal() {
  uint32_t materials = 0, planes = 0;
  Com_GetBspLump(LUMP_MATERIALS, sizeof(dmaterial_t), &materials);
  Com_GetBspLump(LUMP_PLANES, sizeof(dplane_t), &planes);
  if (!materials || !planes || planes > CM_MAX_PLANES) return false;  // dropped before the brushes
  return CMod_BrushLumpsError(static_cast<int>(materials), static_cast<int>(planes)) != nullptr;
}

void CheckTrace(const trace_t &tr) {
  if (!(tr.fraction >= 0.0f && tr.fraction <= 1.0f)) __builtin_trap();
  for (float n : tr.normal) {
    if (!std::isfinite(n)) __builtin_trap();
  }
}

void Query() {
  const vec3_t points[] = {{0, 0, 0}, {100, -50, 20}, {-300, 200, 64}};
  const vec3_t mins = {-15, -15, 0}, maxs = {15, 15, 70}, zero = {0, 0, 0};
  for (const float *p : points) {
    CM_PointContents(p, 0);
    trace_t tr;
    const vec3_t end = {p[0] + 200, p[1] - 100, p[2] - 300};
    CM_BoxTrace(&tr, p, end, zero, zero, 0, -1);
    CheckTrace(tr);
    CM_BoxTrace(&tr, p, end, mins, maxs, 0, -1);
    CheckTrace(tr);
    CM_BoxTrace(&tr, p, p, mins, maxs, 0, -1);
    for (unsigned int model = 1; model < cm.numSubModels && model < 4; ++model) {
      CM_BoxTrace(&tr, p, end, mins, maxs, static_cast<int>(model), -1);
      CheckTrace(tr);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  try {
    if (cm_fuzz::HoldMapImage(data, size, kMap) && !BrushDataIsFatal()) {
      int checksum = 0;
      CM_LoadMap(kMap, &checksum);
      Query();
    }
  } catch (const ComErrorJump &) {
  }
  CM_Shutdown();
  Hunk_Clear();
  Com_UnloadBsp();
  return 0;
}
