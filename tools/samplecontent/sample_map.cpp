// The geometry and entities of the sample arena. World units: the room is 1536 units square and
// 384 high, the floor's top at height 0; a player is 30 units wide and 70 tall. Besides cover it
// holds what movement needs: stairs, a ladder, a ledge to mantle onto, a low wall to mantle over
// and a wall with a window.
#include "sample_map.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "collision/cm_bsp.h"

namespace {

using bspwriter::Box;
using bspwriter::Material;

// Content bits of the materials: 0x1 stops everything, 0x10000 stops players only (it is part of
// the players' movement mask but not of bullets' or spectators').
constexpr int CONTENTS_SOLID = 0x1;
constexpr int CONTENTS_PLAYERCLIP = 0x10000;

const Material kFloor{"sample/floor", 0, CONTENTS_SOLID};
const Material kWall{"sample/wall", 0, CONTENTS_SOLID};
const Material kCrate{"sample/crate", 0, CONTENTS_SOLID};
const Material kPillar{"sample/pillar", 0, CONTENTS_SOLID};
const Material kPlayerClip{"sample/clip_player", 0, CONTENTS_PLAYERCLIP};
// Movement features: ladder faces carry the ladder surface bit; mantle ledges the mantle bits and
// the mantle contents the mantle search traces for.
constexpr int SURF_LADDER = 0x8;
constexpr int SURF_MANTLE_ON = 0x2000000;
constexpr int SURF_MANTLE_OVER = 0x4000000;
constexpr int CONTENTS_MANTLE = 0x1000000;
const Material kStairs{"sample/stairs", 0, CONTENTS_SOLID};
const Material kLadder{"sample/ladder", SURF_LADDER, CONTENTS_SOLID};
const Material kLedge{"sample/ledge", SURF_MANTLE_ON, CONTENTS_SOLID | CONTENTS_MANTLE};
const Material kLowWall{"sample/low_wall", SURF_MANTLE_OVER, CONTENTS_SOLID | CONTENTS_MANTLE};
const Material kWindowWall{"sample/window_wall", 0, CONTENTS_SOLID};

constexpr float kHalf = 768;    // inside half-width of the room
constexpr float kHeight = 384;  // inside height
constexpr float kThick = 32;    // floor, ceiling and walls
constexpr float kCrateEdge = 64;
constexpr float kPillarEdge = 48;

struct SpawnPoint {
  const char *classname;
  float x, y;
};

// Free-for-all points spread over the room; team points in two lines facing each other across it
// None stands where the car in the south-east corner parks: a player would spawn on its roof.
const SpawnPoint kSpawnPoints[] = {
    {"mp_dm_spawn", 600, 0},     {"mp_dm_spawn", -600, 0},    {"mp_dm_spawn", 0, 600},
    {"mp_dm_spawn", 0, -600},    {"mp_dm_spawn", 520, 520},   {"mp_dm_spawn", -520, 520},
    {"mp_dm_spawn", 520, -420},  {"mp_dm_spawn", -400, -200},
    {"mp_tdm_spawn", -640, -240}, {"mp_tdm_spawn", -640, -80}, {"mp_tdm_spawn", -640, 80},
    {"mp_tdm_spawn", -640, 240},  {"mp_tdm_spawn", 640, -240}, {"mp_tdm_spawn", 640, -80},
    {"mp_tdm_spawn", 640, 80},    {"mp_tdm_spawn", 640, 240},
};

// The primary-light list of a map file from version 17 on: records of 128 bytes, the light type in
// the first byte. Every list opens with two reserved records of types 0 and 1; the sample arena has
// no lights beyond them.
constexpr size_t kLightRecordSize = 128;
constexpr int kReservedLights = 2;

std::string ReservedLights() {
  std::string records(kReservedLights * kLightRecordSize, '\0');
  for (int type = 0; type < kReservedLights; ++type) records[type * kLightRecordSize] = static_cast<char>(type);
  return records;
}

// Spawn points stand a little above the floor; the game type sets them down on it.
constexpr float kSpawnHeight = 16;

std::string Entity(const std::vector<std::pair<std::string, std::string>> &keys) {
  std::string text = "{\n";
  for (const auto &[key, value] : keys) text += "\"" + key + "\" \"" + value + "\"\n";
  return text + "}\n";
}

std::string Vector(float x, float y, float z) {
  char text[64];
  snprintf(text, sizeof(text), "%g %g %g", x, y, z);
  return text;
}

std::string Vector1(float x) {
  char text[32];
  snprintf(text, sizeof(text), "%g", x);
  return text;
}

// Barrels (the static prop model, 32 wide and 48 tall at scale 1) standing on the floor as cover
// between the spawn points: static models of the map, which stop shots but not players.
struct StaticProp {
  float x, y, yaw, scale;
};
const StaticProp kStaticProps[] = {{-150, 150, 0, 1}, {150, -150, 30, 1}, {-520, -140, 0, 1.5f}};

std::string Entities() {
  std::string text = Entity({{"classname", "worldspawn"}, {"message", "Sample arena"}});
  for (const SpawnPoint &s : kSpawnPoints) {
    // Facing the middle of the room.
    const float yaw = std::round(std::atan2(-s.y, -s.x) * 180.0f / static_cast<float>(M_PI));
    text += Entity({{"classname", s.classname}, {"origin", Vector(s.x, s.y, kSpawnHeight)}, {"angles", Vector(0, yaw, 0)}});
  }
  text += Entity({{"classname", "mp_global_intermission"}, {"origin", Vector(0, 0, 300)}, {"angles", Vector(30, 45, 0)}});
  for (const StaticProp &p : kStaticProps) {
    std::vector<std::pair<std::string, std::string>> keys = {{"classname", "misc_model"},
                                                             {"model", "xmodel/prop_sample_barrel"},
                                                             {"origin", Vector(p.x, p.y, 0)},
                                                             {"angles", Vector(0, p.yaw, 0)}};
    if (p.scale != 1.0f) keys.push_back({"modelscale", Vector1(p.scale)});
    text += Entity(keys);
  }
  return text;
}

void AddCrate(bspwriter::Map *map, float x, float y, float z) {
  map->brushes.push_back(Box({x, y, z}, {x + kCrateEdge, y + kCrateEdge, z + kCrateEdge}, kCrate));
}

// Six steps of 16 (a player climbs up to 18) along the north wall up to a landing 96 high.
constexpr int kStairSteps = 6;
constexpr float kStairRise = 16;
constexpr float kStairRun = 40;

void AddMovementFeatures(bspwriter::Map *map) {
  for (int i = 0; i < kStairSteps; ++i) {
    const float x = 160 + kStairRun * static_cast<float>(i);
    map->brushes.push_back(Box({x, 688, 0}, {x + kStairRun, kHalf, kStairRise * static_cast<float>(i + 1)}, kStairs));
  }
  map->brushes.push_back(Box({160 + kStairRun * kStairSteps, 688, 0}, {480, kHalf, kStairRise * kStairSteps}, kStairs));
  // A ladder up the north wall, its face at y = 744.
  map->brushes.push_back(Box({-320, 744, 0}, {-256, kHalf, 256}, kLadder));
  // A ledge 40 high to climb onto, and a wall 32 high and 8 thick to climb over, by the south wall.
  map->brushes.push_back(Box({-200, -kHalf, 0}, {-100, -700, 40}, kLedge));
  map->brushes.push_back(Box({100, -650, 0}, {200, -642, 32}, kLowWall));
  // A wall 160 high with a window 48 up, 40 wide and 48 tall.
  map->brushes.push_back(Box({300, -300, 0}, {500, -284, 48}, kWindowWall));
  map->brushes.push_back(Box({300, -300, 96}, {500, -284, 160}, kWindowWall));
  map->brushes.push_back(Box({300, -300, 48}, {380, -284, 96}, kWindowWall));
  map->brushes.push_back(Box({420, -300, 48}, {500, -284, 96}, kWindowWall));
}

// ---- Movers: a lift and a door the map's own script moves ----
// A lift 96 square whose top stands 8 above the floor (a player steps onto it), and a door 64 wide,
// 8 thick and 112 tall hinged at the east end of the window wall; the level script raises the lift
// by 128 and swings the door open and shut. Their brush models take the next inline model numbers.
const Material kLift{"sample/lift", 0, CONTENTS_SOLID};
const Material kDoor{"sample/door", 0, CONTENTS_SOLID};

void AddMover(bspwriter::Map *map, const char *targetname, const bspwriter::Brush &brush, float x, float y, float z) {
  map->models.push_back({{brush}});
  map->entities += Entity({{"classname", "script_brushmodel"},
                           {"targetname", targetname},
                           {"model", "*" + std::to_string(map->models.size())},
                           {"origin", Vector(x, y, z)}});
}

void AddMovers(bspwriter::Map *map) {
  AddMover(map, "sample_lift", Box({-48, -48, -8}, {48, 48, 0}, kLift), -200, -450, 8);
  AddMover(map, "sample_door", Box({0, -4, 0}, {64, 4, 112}, kDoor), 500, -292, 0);
}

// The mounted gun by the west wall, facing the middle of the room, and beside it a use trigger
// (a pad of the map's own brush models) whose script in mp_sample.gsc sends its user to the
// marker across the room.
constexpr int kContentsTrigger = 0x40000000;

void AddTurretCorner(bspwriter::Map *map) {
  map->entities += Entity({{"classname", "misc_turret"},
                           {"model", "turret_sample"},
                           {"weaponinfo", "sample_turret_mp"},
                           {"targetname", "sample_turret"},
                           {"origin", Vector(-600, 440, 0)},
                           {"angles", Vector(0, 0, 0)}});
  const bspwriter::Material kTeleporter{"sample/teleporter", 0, kContentsTrigger};
  map->models.push_back({{Box({-700, 560, 0}, {-660, 600, 72}, kTeleporter)}});
  map->entities += Entity({{"classname", "trigger_use"},
                           {"model", "*" + std::to_string(map->models.size())},
                           {"targetname", "sample_teleporter"},
                           {"cursorhint", "HINT_ACTIVATE"}});
  map->entities += Entity({{"classname", "info_notnull"},
                           {"targetname", "sample_teleport_target"},
                           {"origin", Vector(600, 320, kSpawnHeight)},
                           {"angles", Vector(0, 180, 0)}});
}

// The sample car in the south-east corner, facing north, usable (spawn flag 1), and its collision
// map: a brush model around the model origin that the vehicle code gives the car by the model's
// name.
void AddVehicleBay(bspwriter::Map *map) {
  const Material kCollmap{"sample/vehicle_collmap", 0, CONTENTS_SOLID};
  map->models.push_back({{Box({-36, -60, 0}, {36, 60, 48}, kCollmap)}});
  map->entities += Entity({{"classname", "script_vehicle_collmap"},
                           {"model", "*" + std::to_string(map->models.size())},
                           {"targetname", "vehicle_sample_car"}});
  map->entities += Entity({{"classname", "script_vehicle_mp"},
                           {"model", "vehicle_sample_car"},
                           {"vehicletype", "sample_car_mp"},
                           {"targetname", "sample_car"},
                           {"spawnflags", "1"},
                           {"origin", Vector(560, -560, 0)},
                           {"angles", Vector(0, 90, 0)}});
}

}  // namespace

bspwriter::Map SampleMap_Describe() {
  bspwriter::Map map;
  const float outer = kHalf + kThick;
  map.brushes.push_back(Box({-outer, -outer, -kThick}, {outer, outer, 0}, kFloor));
  map.brushes.push_back(Box({-outer, -outer, kHeight}, {outer, outer, kHeight + kThick}, kWall));
  map.brushes.push_back(Box({-outer, kHalf, 0}, {outer, outer, kHeight}, kWall));
  map.brushes.push_back(Box({-outer, -outer, 0}, {outer, -kHalf, kHeight}, kWall));
  map.brushes.push_back(Box({kHalf, -kHalf, 0}, {outer, kHalf, kHeight}, kWall));
  map.brushes.push_back(Box({-outer, -kHalf, 0}, {-kHalf, kHalf, kHeight}, kWall));

  // Pillars from floor to ceiling, one in each quarter of the room.
  for (float x : {-384.0f, 384.0f}) {
    for (float y : {-384.0f, 384.0f}) {
      map.brushes.push_back(
          Box({x - kPillarEdge / 2, y - kPillarEdge / 2, 0}, {x + kPillarEdge / 2, y + kPillarEdge / 2, kHeight}, kPillar));
    }
  }
  // Cover in the middle, one crate on each side of the centre.
  AddCrate(&map, -kCrateEdge / 2, 224, 0);
  AddCrate(&map, -kCrateEdge / 2, -224 - kCrateEdge, 0);
  AddCrate(&map, 224, -kCrateEdge / 2, 0);
  AddCrate(&map, -224 - kCrateEdge, -kCrateEdge / 2, 0);
  // A stack in one corner, with a player clip over it so that nobody camps on top.
  AddCrate(&map, -704, -704, 0);
  AddCrate(&map, -640, -704, 0);
  AddCrate(&map, -704, -704, kCrateEdge);
  map.brushes.push_back(Box({-704, -704, kCrateEdge}, {-576, -576, kHeight}, kPlayerClip));
  AddMovementFeatures(&map);

  map.entities = Entities();
  AddMovers(&map);
  AddTurretCorner(&map);
  AddVehicleBay(&map);
  map.lumpOverrides[LUMP_PRIMARY_LIGHTS] = ReservedLights();
  return map;
}

std::string SampleMap_Build(std::string *error) { return bspwriter::Build(SampleMap_Describe(), error); }
