// Writes a map file (.d3dbsp) from a simple description of its collision geometry: axial box
// brushes (optionally cut by extra planes), inline brush models, terrain meshes and the entity
// text. The records come from the server's own collision/cm_bsp_records.h, and the server's loader
// reads what this writes (tests check it). Plain functions on caller data: any thread.
//
// Use:
//   bspwriter::Map map;
//   bspwriter::Material stone{"stone", 0, 1};               // name, surface flags, content flags
//   map.brushes.push_back(bspwriter::Box({-512, -512, -16}, {512, 512, 0}, stone));  // a floor
//   map.models.push_back({{bspwriter::Box({-8, -8, 0}, {8, 8, 128}, stone)}});     // model *1
//   map.entities = "{\n\"classname\" \"worldspawn\"\n}\n"
//                  "{\n\"classname\" \"script_brushmodel\"\n\"model\" \"*1\"\n\"origin\" \"64 0 0\"\n}\n";
//   std::string error;
//   bspwriter::WriteFile(map, "base/main/maps/mp/mp_room.d3dbsp", &error);
//
// Conventions:
// - Coordinates are world units. A brush is solid where mins <= p <= maxs on every axis and
//   dot(normal, p) <= dist for each of its extra planes (plane normals need not be unit length;
//   they are normalised on writing).
// - An inline model's brushes are given in the model's own frame; the map places it through the
//   "origin" and "angles" keys of the entity that names it ("model" "*N", N counting from 1 in the
//   order of `models`). The writer does not write entity blocks: the caller's text is stored as is.
// - Terrain triangles are listed counter-clockwise as seen from the side that collides (a trace
//   moving against that side hits it; the back is never hit). An edge is marked walkable when its
//   triangle's normal points up by at least 0.7. Every outer edge of a mesh piece (64 triangles)
//   gets a vertical border up to the edge, which stops capsules moving sideways into the rim.
// - Every brush and triangle lands in the leafs of a k-d tree of axial node planes the writer
//   builds; each leaf is one cluster. With `visibility`, a visibility lump marks every cluster
//   visible from every other; without it the server makes its own all-visible row.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bspwriter {

using Vec3 = std::array<float, 3>;

struct Material {
  std::string name;  // at most 63 characters
  int surfaceFlags = 0;
  int contentFlags = 0;
};

struct Plane {
  Vec3 normal;  // outward
  float dist;   // solid where dot(normal, p) <= dist
};

struct Brush {
  Vec3 mins;
  Vec3 maxs;
  Material material;
  std::vector<Plane> extraPlanes;
};

inline Brush Box(const Vec3 &mins, const Vec3 &maxs, const Material &material) {
  return Brush{mins, maxs, material, {}};
}

struct InlineModel {
  std::vector<Brush> brushes;  // in the model's frame
};

struct Terrain {
  std::vector<Vec3> verts;
  std::vector<std::array<uint16_t, 3>> tris;  // counter-clockwise seen from the colliding side
  Material material;
};

struct Map {
  int version = 22;                  // 6 to 45; below 19 the old directory layout, below 15 long leafs
  std::vector<Brush> brushes;        // the world's
  std::vector<InlineModel> models;   // inline models 1, 2, ...
  std::vector<Terrain> terrains;
  std::string entities;              // the entity text; the writer adds the terminating zero
  bool visibility = false;           // write a visibility lump
  int maxLeafBrushes = 8;            // the k-d tree splits leafs holding more brushes than this
  // Lumps whose bytes replace what the writer would put there (empty: leave the lump out), for
  // files that must be broken in one chosen way.
  std::map<int, std::string> lumpOverrides;
};

// The file's bytes; "" with a reason in *error (when not null) for a description it cannot write
// (a bad version, a name too long, more than 65535 brushes, a triangle index past the vertices).
std::string Build(const Map &map, std::string *error);
// Build and write to path (the folders must exist); false with a reason on failure.
bool WriteFile(const Map &map, const std::string &path, std::string *error);

}  // namespace bspwriter
