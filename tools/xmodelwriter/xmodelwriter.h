// Writes raw model files ("xmodel/<name>", "xmodelparts/<lod 0 file>", "xmodelsurfs/<lod file>",
// version 25) from a plain description of a model: its bones with local poses, hit boxes and part
// classes, its LODs with their surfaces and materials, and collision surfaces. The versions come
// from the server's models/xmodel_file.h, and the server's loader reads what this writes (tests
// check it). Plain functions on caller data: any thread.
//
// Use:
//   xmodelwriter::Model model;
//   model.name = "crate";
//   model.bones.push_back({"tag_origin", -1});
//   model.lods[0].file = "crate_lod0";
//   model.lods[0].surfaces.push_back(xmodelwriter::Box(0, {-8, -8, 0}, {8, 8, 16}));
//   for (const auto &[path, bytes] : xmodelwriter::Write(model)) ...
//
// Conventions: rotations are unit quaternions x, y, z, w, written as x, y, z in units of 1/32767
// (the loader derives w >= 0, so the writer flips a quaternion whose w is negative). A bone's
// translation is relative to its parent, in the parent's frame. Roots come first.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace xmodelwriter {

using Vec3 = std::array<float, 3>;

struct Bone {
  std::string name;
  int parent = -1;  // -1: a root bone
  Vec3 trans{};
  std::array<float, 4> rot{0, 0, 0, 1};
  uint8_t partClass = 0;
  Vec3 hitMins{};  // a zero box: no hit box
  Vec3 hitMaxs{};
};

struct Weight {
  int16_t bone;
  int16_t weight;
};

struct Vertex {
  Vec3 pos{};
  Vec3 normal{0, 0, 1};
  std::array<uint8_t, 4> color{255, 255, 255, 255};
  std::array<float, 2> uv{};
  Vec3 binormal{0, 1, 0};
  Vec3 tangent{1, 0, 0};
  int16_t bone = 0;              // the vertex's own bone (written unless the surface has one list)
  std::vector<Weight> weights;   // extra weights
};

struct RigidList {
  uint16_t vertCount;
  uint16_t bone;
};

struct Surface {
  uint8_t tileMode = 0;
  std::vector<RigidList> lists;  // in vertex order; none (or not adding up): a weighted surface
  std::vector<Vertex> verts;
  std::vector<std::array<uint16_t, 3>> tris;
  std::string material = "$default";
};

struct Lod {
  float distance = 0;
  std::string file;  // empty: the slot is unused
  std::vector<Surface> surfaces;
  int materialCountOverride = -1;  // writes this count in place of surfaces.size() (for bad files)
};

struct CollTriangle {
  std::array<float, 4> plane;
  std::array<float, 4> sEdge;
  std::array<float, 4> tEdge;
};

struct CollSurface {
  std::vector<CollTriangle> tris;
  Vec3 mins{};
  Vec3 maxs{};
  int32_t bone = 0;
  int32_t contents = 1;
  int32_t surfaceFlags = 0;
};

struct Model {
  std::string name;
  int16_t version = 25;
  int16_t partsVersion = 25;
  int16_t surfsVersion = 25;
  uint8_t flags = 0;
  std::array<float, 6> header{0, 0, 0, 0, 0, 0};  // the fourth is the radius
  std::string physPreset;
  std::array<Lod, 4> lods;
  int32_t collisionLod = 0;
  std::vector<CollSurface> coll;
  std::vector<Bone> bones;
  bool keepTranslations = true;
};

// The surface file's triangles make a closed box of 8 vertices bound to one bone.
Surface Box(uint16_t bone, const Vec3 &mins, const Vec3 &maxs);
// A collision triangle (plane and barycentric rows) through three points.
CollTriangle Triangle(const Vec3 &a, const Vec3 &b, const Vec3 &c);

std::string WriteModelFile(const Model &model);
std::string WritePartsFile(const Model &model);
std::string WriteSurfsFile(const Model &model, int lod);
// Every file of the model by its path under the game folder.
std::map<std::string, std::string> Write(const Model &model);

// The sample's player body "body_sample": a standing player, 70 units tall and 30 wide, with a root
// tag, pelvis, spine ("back_low", "back_mid", "back_up"), "neck", "head", "helmet", both arms and
// legs and the weapon tag "tag_weapon_right", each with a hit box of its hit-location class.
Model BodySample();
// The bone names of the body in bone order.
std::vector<std::string> BodySampleBones();
// The sample's static prop "prop_sample_barrel": a box 32 wide and 48 tall standing on its origin,
// with collision triangles of contents 1 (solid) on the same box.
Model PropSample();
// The sample's missile "projectile_sample" (the frag grenade and the launcher's rocket): a bar 16
// long along x and 4 thick on its origin, without collision.
Model ProjectileSample();
// The sample's mounted gun "turret_sample": a tripod with the turret tags "tag_aim",
// "tag_aim_animated", "tag_flash", "tag_butt", "tag_player" and "tag_weapon".
Model TurretSample();
// The sample's vehicles "defaultvehicle_mp" and "vehicle_sample_car" (a four-wheeled car with the
// wheel, seat, body, turret, barrel and flash tags) and "vehicle_sample_heli" (a helicopter with a
// four-barrel nose gun: body, turret, barrel and four flash tags).
Model DefaultVehicleSample();
Model GroundVehicleSample();
Model HelicopterSample();

// The files of the body in the order of the raw model fuzz target's selector byte (model, parts,
// surfaces), and its seeds: each file with its selector byte in front, by seed name.
std::vector<std::pair<std::string, std::string>> BodySampleFiles();
std::map<std::string, std::string> FuzzSeeds();

}  // namespace xmodelwriter
