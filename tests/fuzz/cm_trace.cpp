// Fuzz target of the traces: random start, end, box and model against a fixed room written by the
// map writer (brushes with a slope, inline models, a terrain mesh whose material has a content bit
// of its own, the temporary box). Every result has a finite normal and a fraction in 0..1, is the
// one the walk that tests every brush beyond the hit gives, and a trace reported clear never ends
// with its box inside a brush. The rest of the input links, moves
// and unlinks entities between area queries and entity traces: the sector tree keeps every linked
// entity in exactly one sector, and nothing unlinked is ever found.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "bspwriter.h"
#include "collision/cm_bsp.h"
#include "collision/cm_local.h"
#include "collision/cm_world.h"
#include "core/arcommon_mem.h"
#include "core/cvar.h"
#include "game/game.h"
#include "server/server_local.h"
#include "../support/cm_engine.h"

namespace {

constexpr int CONTENTS_BRUSH = 0x1;
constexpr int CONTENTS_TERRAIN = 0x2;
constexpr float kRange = 600.0f;  // coordinates reach a little past the room's walls
constexpr int kFuzzEntities = 64;  // entity numbers 60..123: players and others
constexpr int kFirstFuzzEntity = 60;

gentity_s g_ents[MAX_GENTITIES_GAME];

bool Init() {
  cm_fuzz::InitCollisionEngine();
  using bspwriter::Box;
  const bspwriter::Material stone{"stone", 0x10, CONTENTS_BRUSH};
  bspwriter::Map map;
  map.brushes = {Box({-512, -512, -16}, {512, 512, 0}, stone), Box({-512, -512, 256}, {512, 512, 272}, stone),
                 Box({-528, -512, 0}, {-512, 512, 256}, stone), Box({512, -512, 0}, {528, 512, 256}, stone),
                 Box({-512, -528, 0}, {512, -512, 256}, stone), Box({-512, 512, 0}, {512, 528, 256}, stone),
                 Box({100, -32, 0}, {164, 32, 64}, stone)};
  bspwriter::Brush wedge = Box({-200, -64, 0}, {-100, 64, 64}, stone);
  wedge.extraPlanes.push_back({{-1, 0, 1}, 200});
  map.brushes.push_back(wedge);
  map.models.push_back({{Box({-8, -8, 0}, {8, 8, 128}, stone)}});
  map.models.push_back({{Box({-8, -64, 0}, {8, 64, 128}, stone)}});
  bspwriter::Terrain hill;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      hill.verts.push_back({-450.0f + 50 * x, 200.0f + 50 * y, 5.0f + 10.0f * ((x * 7 + y * 3) % 4)});
    }
  }
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      const uint16_t a = static_cast<uint16_t>(y * 4 + x);
      hill.tris.push_back({a, static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + 5)});
      hill.tris.push_back({a, static_cast<uint16_t>(a + 5), static_cast<uint16_t>(a + 4)});
    }
  }
  hill.material = {"dirt", 0x20, CONTENTS_TERRAIN};
  map.terrains.push_back(hill);
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  const std::string bytes = bspwriter::Build(map, nullptr);
  if (!cm_fuzz::HoldMapImage(bytes.data(), bytes.size(), "maps/mp/fuzz_room.d3dbsp")) abort();
  int checksum;
  CM_LoadMap("maps/mp/fuzz_room.d3dbsp", &checksum);
  Com_UnloadBsp();
  CM_LinkWorld();
  g_FFAPlayerCanBlock = Cvar_RegisterBool("g_FFAPlayerCanBlock", qfalse, 0, "");
  g_friendlyPlayerCanBlock = Cvar_RegisterBool("g_friendlyPlayerCanBlock", qfalse, 0, "");
  for (int i = 0; i < MAX_GENTITIES_GAME; ++i) g_ents[i].s.number = i;
  SV_LocateGameData(g_ents, MAX_GENTITIES_GAME, sizeof(gentity_s), nullptr, 0);
  return true;
}

// Input bytes as values in a range; missing bytes read as zero.
struct Reader {
  const uint8_t *data;
  size_t size;
  uint8_t Byte() {
    if (!size) return 0;
    --size;
    return *data++;
  }
  float Coord(float range) {
    uint16_t v = static_cast<uint16_t>(Byte() | (Byte() << 8));
    return (static_cast<float>(v) / 65535.0f * 2.0f - 1.0f) * range;
  }
};

void Check(const trace_t &tr) {
  if (!(tr.fraction >= 0.0f && tr.fraction <= 1.0f)) __builtin_trap();
  for (float n : tr.normal) {
    if (!std::isfinite(n)) __builtin_trap();
  }
}

// The same trace with the leaf-brush walk testing every brush, also those beyond the hit and those
// its path stays clear of, gives the very same record.
template <typename Trace>
void CheckAsEveryBrush(const trace_t &tr, Trace again) {
  trace_t every;
  cm_passBrushesBeyondHit = false;
  cm_passBrushesOffPath = false;
  again(&every);
  cm_passBrushesBeyondHit = true;
  cm_passBrushesOffPath = true;
  if (memcmp(&tr, &every, sizeof(tr))) __builtin_trap();
}

// Every entity of the tree's lists, once each, in the sector its record names; sectors on the free
// list are not in the tree.
void CheckTree(uint16_t num, int *seen, int depth) {
  if (depth > CM_WORLD_SECTORS) __builtin_trap();
  const worldSector_t &sector = cm_world.sectors[num];
  for (uint16_t link = sector.entityHead; link; link = sv.svEntities[link - 1].nextEntityInWorldSector) {
    if (sv.svEntities[link - 1].worldSector != num || ++seen[link - 1] > 1) __builtin_trap();
  }
  for (uint16_t child : sector.children) {
    if (child && cm_world.sectors[child].parent != num) __builtin_trap();
    if (child) CheckTree(child, seen, depth + 1);
  }
}

void CheckTreeWhole() {
  static int seen[MAX_GENTITIES_GAME];
  memset(seen, 0, sizeof(seen));
  CheckTree(1, seen, 0);
  for (int i = 0; i < MAX_GENTITIES_GAME; ++i) {
    if (seen[i] != (sv.svEntities[i].worldSector ? 1 : 0)) __builtin_trap();
  }
}

void RunEntities(Reader &in) {
  while (in.size) {
    const uint8_t op = in.Byte();
    const int num = kFirstFuzzEntity + (in.Byte() % kFuzzEntities);
    gentity_s *ent = &g_ents[num];
    switch (op & 3) {
      case 0:
        SV_UnlinkEntity(ent);
        break;
      case 1: {
        for (int i = 0; i < 3; ++i) ent->r.worldOrigin[i] = in.Coord(kRange);
        const float half = 1.0f + std::fabs(in.Coord(200.0f));
        for (int i = 0; i < 3; ++i) {
          ent->r.mins[i] = -half;
          ent->r.maxs[i] = half;
        }
        ent->r.contents = op & 4 ? 0x2000000 : (op & 8 ? CONTENTS_BRUSH : 0);
        ent->r.isBrushModel = (op & 16) && !(op & 32);
        if (ent->r.isBrushModel) {
          ent->s.index = 1 + (op >> 6 & 1);
          CM_ModelBounds(ent->s.index, ent->r.mins, ent->r.maxs);
          ent->r.worldAngles[1] = in.Coord(180.0f);
        }
        SV_LinkEntity(ent);
        break;
      }
      case 2: {
        vec3_t mins, maxs;
        for (int i = 0; i < 3; ++i) {
          mins[i] = in.Coord(kRange);
          maxs[i] = mins[i] + std::fabs(in.Coord(300.0f));
        }
        int list[MAX_GENTITIES_GAME];
        const int count = CM_AreaEntities(mins, maxs, list, MAX_GENTITIES_GAME, -1);
        for (int i = 0; i < count; ++i) {
          if (!sv.svEntities[list[i]].worldSector) __builtin_trap();
        }
        break;
      }
      default: {
        vec3_t start, end;
        for (int i = 0; i < 3; ++i) start[i] = in.Coord(kRange);
        for (int i = 0; i < 3; ++i) end[i] = in.Coord(kRange);
        const float h = op & 4 ? 0.0f : 15.0f;
        const vec3_t mins = {-h, -h, 0}, maxs = {h, h, 2 * h};
        trace_t tr;
        G_TraceCapsule(&tr, start, mins, maxs, end, op & 8 ? num : ENTITYNUM_NONE, -1);
        Check(tr);
        CheckAsEveryBrush(tr, [&](trace_t *every) {
          G_TraceCapsule(every, start, mins, maxs, end, op & 8 ? num : ENTITYNUM_NONE, -1);
        });
        if (tr.fraction < 1.0f && tr.hitId != ENTITYNUM_WORLD && !sv.svEntities[tr.hitId].worldSector) {
          __builtin_trap();
        }
        int hit = 0;
        SV_SightTrace(&hit, start, mins, maxs, end, ENTITYNUM_NONE, ENTITYNUM_NONE, -1);
        break;
      }
    }
  }
  CheckTreeWhole();
  for (int i = 0; i < kFuzzEntities; ++i) SV_UnlinkEntity(&g_ents[kFirstFuzzEntity + i]);
  if (cm_world.sectors[1].entityHead || cm_world.sectors[1].children[0] || cm_world.sectors[1].children[1]) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  Reader in{data, size};
  const uint8_t kind = in.Byte();
  static const int models[] = {0, 1, 2, CLIPHANDLE_TEMP_BOX};
  const int model = models[kind & 3];
  const bool point = kind & 4;
  const bool still = kind & 8;
  const int mask = kind & 16 ? CONTENTS_BRUSH : -1;
  vec3_t start, end, mins, maxs, origin = {0, 0, 0}, angles = {0, 0, 0};
  for (int i = 0; i < 3; ++i) start[i] = in.Coord(kRange);
  for (int i = 0; i < 3; ++i) end[i] = still ? start[i] : in.Coord(kRange);
  for (int i = 0; i < 3; i += 2) {
    const float a = point ? 0.0f : in.Coord(64.0f);
    const float b = point ? 0.0f : in.Coord(64.0f);
    mins[i] = a < b ? a : b;
    maxs[i] = a < b ? b : a;
  }
  // Boxes are as wide in y as in x, as every mover's is: the capsule's radius (the smaller of the x
  // and z half extents) is used on y too, while the tree walks cull with the y half extent.
  mins[1] = mins[0];
  maxs[1] = maxs[0];
  if (model == 1 || model == 2) {
    for (int i = 0; i < 3; ++i) origin[i] = in.Coord(300.0f);
    for (int i = 0; i < 3; ++i) angles[i] = kind & 32 ? in.Coord(180.0f) : 0.0f;
  }
  if (model == CLIPHANDLE_TEMP_BOX) {
    vec3_t boxMins, boxMaxs;
    for (int i = 0; i < 3; ++i) {
      boxMins[i] = in.Coord(100.0f);
      boxMaxs[i] = boxMins[i] + 1.0f + std::fabs(in.Coord(64.0f));
    }
    CM_TempBoxModel(boxMins, boxMaxs);
  }

  trace_t tr;
  CM_TransformedBoxTraceExternal(&tr, start, end, mins, maxs, model, mask, origin, angles);
  Check(tr);
  CheckAsEveryBrush(tr, [&](trace_t *every) {
    CM_TransformedBoxTraceExternal(every, start, end, mins, maxs, model, mask, origin, angles);
  });
  const int sight = CM_TransformedBoxSightTrace(0, start, end, mins, maxs, model, mask, origin, angles);
  (void)sight;
  RunEntities(in);
  if (model == CLIPHANDLE_TEMP_BOX || tr.startsolid || tr.fraction < 1.0f) return 0;
  // Reported clear: the box standing at the end overlaps no brush. (Meshes are left out: their
  // back faces stop nothing, so a clear trace may end inside one from behind.)
  trace_t at;
  CM_TransformedBoxTraceExternal(&at, end, end, mins, maxs, model, mask & ~CONTENTS_TERRAIN, origin, angles);
  if (at.startsolid) __builtin_trap();
  return 0;
}
