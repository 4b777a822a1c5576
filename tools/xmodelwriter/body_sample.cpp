// The sample's player body: a standing player 70 units tall and 30 wide (x forward, y left, z up),
// every bone upright (no rotation), its hit box in its own frame and its part class the hit
// location a bullet there reports.
#include "xmodelwriter.h"

namespace xmodelwriter {
namespace {

// Hit locations of the game's location-damage table.
enum : uint8_t {
  LOC_NONE = 0,
  LOC_HELMET = 1,
  LOC_HEAD = 2,
  LOC_NECK = 3,
  LOC_TORSO_UPPER = 4,
  LOC_TORSO_LOWER = 5,
  LOC_RIGHT_ARM_UPPER = 6,
  LOC_LEFT_ARM_UPPER = 7,
  LOC_RIGHT_ARM_LOWER = 8,
  LOC_LEFT_ARM_LOWER = 9,
  LOC_RIGHT_HAND = 10,
  LOC_LEFT_HAND = 11,
  LOC_RIGHT_LEG_UPPER = 12,
  LOC_LEFT_LEG_UPPER = 13,
  LOC_RIGHT_LEG_LOWER = 14,
  LOC_LEFT_LEG_LOWER = 15,
  LOC_RIGHT_FOOT = 16,
  LOC_LEFT_FOOT = 17,
  LOC_GUN = 18,
};

struct BodyBone {
  const char *name;
  int parent;
  Vec3 trans;
  uint8_t partClass;
  Vec3 hitMins;
  Vec3 hitMaxs;
};

// Heights: feet 0 to 4, shins to 19, thighs to 36, pelvis at 38, spine to 60, neck to 63, head to 68,
// helmet to 70. Shoulders at +-12 and arms 2.5 thick reach 14.5 to either side.
const BodyBone kBody[] = {
    {"tag_origin", -1, {0, 0, 0}, LOC_NONE, {0, 0, 0}, {0, 0, 0}},
    {"pelvis", 0, {0, 0, 38}, LOC_TORSO_LOWER, {-6, -10, -6}, {6, 10, 4}},
    {"back_low", 1, {0, 0, 4}, LOC_TORSO_LOWER, {-6, -10, 0}, {6, 10, 6}},
    {"back_mid", 2, {0, 0, 6}, LOC_TORSO_UPPER, {-7, -11, 0}, {7, 11, 6}},
    {"back_up", 3, {0, 0, 6}, LOC_TORSO_UPPER, {-7, -11, 0}, {7, 11, 6}},
    {"neck", 4, {0, 0, 6}, LOC_NECK, {-3, -3, 0}, {3, 3, 3}},
    {"head", 5, {0, 0, 3}, LOC_HEAD, {-4, -4, 0}, {4, 4, 5}},
    {"helmet", 6, {0, 0, 5}, LOC_HELMET, {-4.5f, -4.5f, 0}, {4.5f, 4.5f, 2}},
    {"j_shoulder_le", 4, {0, 12, 5}, LOC_LEFT_ARM_UPPER, {-2.5f, -2.5f, -11}, {2.5f, 2.5f, 0}},
    {"j_elbow_le", 8, {0, 0, -11}, LOC_LEFT_ARM_LOWER, {-2.5f, -2.5f, -10}, {2.5f, 2.5f, 0}},
    {"j_wrist_le", 9, {0, 0, -10}, LOC_LEFT_HAND, {-2, -2, -5}, {2, 2, 0}},
    {"j_shoulder_ri", 4, {0, -12, 5}, LOC_RIGHT_ARM_UPPER, {-2.5f, -2.5f, -11}, {2.5f, 2.5f, 0}},
    {"j_elbow_ri", 11, {0, 0, -11}, LOC_RIGHT_ARM_LOWER, {-2.5f, -2.5f, -10}, {2.5f, 2.5f, 0}},
    {"j_wrist_ri", 12, {0, 0, -10}, LOC_RIGHT_HAND, {-2, -2, -5}, {2, 2, 0}},
    {"tag_weapon_right", 13, {4, 0, -3}, LOC_GUN, {-2, -1, -2}, {16, 1, 2}},
    {"j_hip_le", 1, {0, 5, -2}, LOC_LEFT_LEG_UPPER, {-3.5f, -3.5f, -17}, {3.5f, 3.5f, 0}},
    {"j_knee_le", 15, {0, 0, -17}, LOC_LEFT_LEG_LOWER, {-3, -3, -15}, {3, 3, 0}},
    {"j_ankle_le", 16, {0, 0, -15}, LOC_LEFT_FOOT, {-3, -3, -4}, {7, 3, 0}},
    {"j_hip_ri", 1, {0, -5, -2}, LOC_RIGHT_LEG_UPPER, {-3.5f, -3.5f, -17}, {3.5f, 3.5f, 0}},
    {"j_knee_ri", 18, {0, 0, -17}, LOC_RIGHT_LEG_LOWER, {-3, -3, -15}, {3, 3, 0}},
    {"j_ankle_ri", 19, {0, 0, -15}, LOC_RIGHT_FOOT, {-3, -3, -4}, {7, 3, 0}},
};

}  // namespace

Model BodySample() {
  Model m;
  m.name = "body_sample";
  m.header = {0, 0, 0, 36, 0, 0};  // radius: from the pelvis to the farthest corner
  m.collisionLod = -1;             // bullets use the hit boxes, not collision surfaces
  for (const BodyBone &b : kBody) {
    Bone bone;
    bone.name = b.name;
    bone.parent = b.parent;
    bone.trans = b.trans;
    bone.partClass = b.partClass;
    bone.hitMins = b.hitMins;
    bone.hitMaxs = b.hitMaxs;
    m.bones.push_back(bone);
  }
  // One LOD: the torso and the head as two rigid boxes of one surface.
  Lod &lod = m.lods[0];
  lod.file = "body_sample_lod0";
  Surface torso = Box(3, {-7, -11, 42}, {7, 11, 60});
  const Surface head = Box(6, {-4, -4, 63}, {4, 4, 68});
  torso.lists.push_back(head.lists[0]);
  for (const auto &t : head.tris) {
    torso.tris.push_back({static_cast<uint16_t>(t[0] + 8), static_cast<uint16_t>(t[1] + 8), static_cast<uint16_t>(t[2] + 8)});
  }
  torso.verts.insert(torso.verts.end(), head.verts.begin(), head.verts.end());
  torso.material = "body_sample_skin";
  lod.surfaces.push_back(torso);
  return m;
}

std::vector<std::string> BodySampleBones() {
  std::vector<std::string> names;
  for (const BodyBone &b : kBody) names.emplace_back(b.name);
  return names;
}

}  // namespace xmodelwriter

namespace xmodelwriter {

std::vector<std::pair<std::string, std::string>> BodySampleFiles() {
  const Model body = BodySample();
  return {{"xmodel/" + body.name, WriteModelFile(body)},
          {"xmodelparts/" + body.lods[0].file, WritePartsFile(body)},
          {"xmodelsurfs/" + body.lods[0].file, WriteSurfsFile(body, 0)}};
}

std::map<std::string, std::string> FuzzSeeds() {
  std::map<std::string, std::string> seeds;
  // The fuzz input's first byte names the kind of file: model, parts, surfaces.
  const char *bodyNames[] = {"body_model", "body_parts", "body_surfaces"};
  const auto body = BodySampleFiles();
  for (size_t i = 0; i < body.size(); ++i) seeds[bodyNames[i]] = std::string(1, static_cast<char>(i)) + body[i].second;
  const Model prop = PropSample();
  seeds["prop_model"] = std::string(1, '\0') + WriteModelFile(prop);
  seeds["prop_parts"] = std::string(1, '\1') + WritePartsFile(prop);
  seeds["prop_surfaces"] = std::string(1, '\2') + WriteSurfsFile(prop, 0);
  return seeds;
}

}  // namespace xmodelwriter
