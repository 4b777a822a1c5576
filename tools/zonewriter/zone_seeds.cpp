// Writes the seed corpus of the zone-file fuzz target: one small zone of each record kind the
// loader knows and one holding every kind, a clip map with shared records and run-time arrays,
// script strings, and a zone the loader refuses. Usage: zone_seeds <folder>
#include <cstdio>
#include <cstring>
#include <string>

#include "collision/cm_clipmap.h"
#include "core/com_dataloaders.h"
#include "zone_samples.h"
#include "zonewriter.h"

namespace {

// Builds six small zones and saves each to the folder given on the command line. Every zone has
// its own scope and a fresh ZoneWriter, so nothing carries over from one to the next. Simple
// assets go through the writer's own calls, while the clip map and path data are laid out by hand
// with Put, which writes as many bytes as the type of its value has. Save writes a zone out and
// reports a failure, and main turns any failure into its exit status.
template <typename T>
void Put(void *record, int offset, T v) {
  memcpy(static_cast<uint8_t *>(record) + offset, &v, sizeof(T));
}

// Prints the writer's error and returns false without exiting, so one failed seed doesn't keep the
// others from being written.
bool Save(const std::string &folder, const char *name, ZoneWriter &zone) {
  std::string error;
  if (zone.Write(folder + "/" + name, &error)) return true;
  fprintf(stderr, "%s: %s\n", name, error.c_str());
  return false;
}

void AddClipMap(ZoneWriter &zone) {
  auto *cm = static_cast<uint8_t *>(zone.KeepBytes(284));
  Put(cm, 0, zone.KeepString("maps/mp/mp_seed.d3dbsp"));
  auto *planes = static_cast<uint8_t *>(zone.KeepBytes(3 * 20));
  Put(cm, 8, 3);
  Put(cm, 12, planes);
  auto *sides = static_cast<uint8_t *>(zone.KeepBytes(2 * 12));
  // The sides use the second and third 20-byte planes and the node below uses the first, so these
  // pointers lead into one shared array, two of them past its start.
  Put(sides, 0, planes + 20);
  Put(sides + 12, 0, planes + 40);
  Put(cm, 32, 2);
  Put(cm, 36, sides);
  auto *nodes = static_cast<uint8_t *>(zone.KeepBytes(8));
  Put(nodes, 0, planes);
  Put<int16_t>(nodes, 4, -1);  // both children are leaf 0
  Put<int16_t>(nodes, 6, -1);
  Put(cm, 48, 1);
  Put(cm, 52, nodes);
  Put(cm, 56, 1);
  Put(cm, 60, zone.KeepBytes(44));
  auto *leafBrushes = static_cast<uint16_t *>(zone.KeepBytes(4));
  Put(cm, 72, 2);
  Put(cm, 76, leafBrushes);
  auto *lbn = static_cast<uint8_t *>(zone.KeepBytes(80));
  Put<int16_t>(lbn, 2, 2);
  Put(lbn, 8, leafBrushes);
  Put<int16_t>(lbn + 20, 2, -1);  // straddling brushes at the next record, children after it
  // Child offsets count from this record, number 1: 1 + 1 = 2 and 1 + 2 = 3, the two records the
  // loop fills. They share the brush list of record 0.
  Put<uint16_t>(lbn + 20, 16, 1);
  Put<uint16_t>(lbn + 20, 18, 2);
  for (int i = 2; i < 4; ++i) {
    Put<int16_t>(lbn + 20 * i, 2, 1);
    Put(lbn + 20 * i, 8, leafBrushes);
  }
  Put(cm, 64, 4);
  Put(cm, 68, lbn);
  // Eleven triangles of three 16-bit indices make 66 bytes. One bit for each of their 33 edges,
  // rounded up to whole 32-bit words, makes the 8 bytes at 104.
  Put(cm, 96, 11);
  Put(cm, 100, zone.KeepBytes(66));
  Put(cm, 104, zone.KeepBytes(8));
  auto *brushes = static_cast<uint8_t *>(zone.KeepBytes(80));
  Put(brushes, 32, sides + 12);
  Put(brushes, 48, zone.KeepBytes(1));
  Put<uint16_t>(cm, 140, 1);
  Put(cm, 144, brushes);
  // The same brush block that the array at 144 starts with, so the record reaches it by two
  // routes.
  Put(cm, 168, brushes);
  Put(cm, 148, 1);
  Put(cm, 152, 4);
  Put(cm, 156, zone.KeepBytes(4));
  auto *ents = static_cast<MapEnts *>(zone.KeepBytes(sizeof(MapEnts)));
  ents->name = zone.KeepString("maps/mp/mp_seed.d3dbsp");
  ents->entityString = const_cast<char *>(zone.KeepString("{\n}\n"));
  // Four characters and the terminating zero.
  ents->numEntityChars = 5;
  Put(cm, 164, ents);
  auto *pieces = static_cast<uint8_t *>(zone.KeepBytes(12));
  Put(pieces, 0, zone.KeepString("pieces"));
  auto *defs = static_cast<uint8_t *>(zone.KeepBytes(96));
  Put(defs, 44, pieces);
  auto *phys = static_cast<uint8_t *>(zone.KeepBytes(44));
  Put(phys, 0, zone.KeepString("default"));
  Put(phys, 28, zone.KeepString("phys_sound"));
  Put(defs, 48, phys);
  auto *defs2 = static_cast<uint8_t *>(zone.KeepBytes(96));
  Put(defs2, 44, pieces);
  // Both definition lists point to the same pieces and physics records, which are built once.
  Put(defs2, 48, phys);
  Put<uint16_t>(cm, 244, 1);
  Put<uint16_t>(cm, 246, 1);
  Put(cm, 248, defs);
  Put(cm, 252, defs2);
  zone.AddAsset(ASSET_TYPE_CLIPMAP_PVS, cm);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: zone_seeds <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  // Collected with &=, so every seed is tried. The program returns 0 if all were saved, 1 if any
  // failed and 2 for wrong usage.
  bool ok = true;
  {
    ZoneWriter zone;
    zone.AddRawFile("maps/mp/mp_seed.gsc", "main()\n{\n}\n");
    zone.AddRawFile("empty.txt", "");
    ok &= Save(folder, "rawfiles.ff", zone);
  }
  {
    // Just large enough to be inflated ahead of the record walk on the loader's helper thread.
    ZoneWriter zone;
    std::string text;
    while (text.size() < (1u << 20)) text += "level thread wait; self notify(\"spawned\");\n";
    zone.AddRawFile("maps/mp/mp_large.gsc", text);
    // Added after the big file, so the zone still has a record to read once the large text is
    // done.
    zone.AddLocalize("SEED_LARGE", "after the large file");
    ok &= Save(folder, "large.ff", zone);
  }
  {
    ZoneWriter zone;
    zone.AddStringTable("mp/defaultStringTable.csv", 1, 1, {"default"});
    // The cell list must hold rows times columns entries, here 2 * 2 = 4.
    zone.AddStringTable("mp/ranks.csv", 2, 2, {"a", "b", "c", "d"});
    zone.AddLocalize("MENU_TITLE", "Title &&1");
    zone.AddLocalize("CGAME_UNKNOWN", "?");
    ok &= Save(folder, "tables.ff", zone);
  }
  {
    ZoneWriter zone;
    auto *world = static_cast<ComWorld *>(zone.KeepBytes(sizeof(ComWorld)));
    auto *lights = static_cast<ComPrimaryLight *>(zone.KeepBytes(2 * sizeof(ComPrimaryLight)));
    // Only the second of the two lights gets a definition name.
    lights[1].defName = zone.KeepString("light_point");
    world->name = zone.KeepString("maps/mp/mp_seed.d3dbsp");
    world->primaryLightCount = 2;
    world->primaryLights = lights;
    zone.AddAsset(ASSET_TYPE_COMWORLD, world);
    zone.AddGameWorldMp("maps/mp/mp_seed.d3dbsp");
    AddClipMap(zone);
    ok &= Save(folder, "map.ff", zone);
  }
  {
    ZoneWriter zone;
    // The path data sits at 4 of the world: node count and nodes, their run-time records, then
    // (at 36 and 40 of the world) the node tree's count and records.
    auto *world = static_cast<uint8_t *>(zone.KeepBytes(44));
    Put(world, 0, zone.KeepString("maps/mp/mp_seed.d3dbsp"));
    // One node is counted for two arrays: the 128-byte node at 8 and its 16-byte run-time record
    // at 12.
    Put(world, 4, 1);
    auto *node = static_cast<uint8_t *>(zone.KeepBytes(128));
    Put<uint16_t>(node, 6, zone.AddScriptString("targetname"));
    Put<uint16_t>(node, 8, zone.AddScriptString("target"));
    Put(world, 8, node);
    Put(world, 12, zone.KeepBytes(16));
    Put(world, 36, 1);
    auto *tree = static_cast<uint8_t *>(zone.KeepBytes(16));
    // A negative first word makes this tree record a leaf: it then holds a count, 1, and a list of
    // 2-byte node numbers.
    Put(tree, 0, -1);
    Put(tree, 8, 1);
    Put(tree, 12, zone.KeepBytes(2));
    Put(world, 40, tree);
    zone.AddAsset(ASSET_TYPE_GAMEWORLD_SP, world);
    ok &= Save(folder, "pathnodes.ff", zone);
  }
  {
    ZoneWriter zone;
    ZoneSamples_AddEveryKind(zone, "", true);
    ok &= Save(folder, "every_kind.ff", zone);
  }
  return ok ? 0 : 1;
}
