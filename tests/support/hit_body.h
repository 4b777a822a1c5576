// A small standing body with bone hit boxes, built in memory for the hit-location tests, the
// bullet fuzz target and the bullet benchmark: eight bones (an origin tag, pelvis, torso, neck,
// head, right arm, two legs) with unrotated boxes, each bone classed by hit location. Players made
// from it stand where a game's players do (box -15..15 x -15..15 x 0..70, linked with their hit
// boxes) with the body as their animated model.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "collision/collision.h"
#include "game/g_local.h"
#include "models/models.h"
#include "script/scr_stringlist.h"

namespace hit_body {

struct BoneSpec {
  const char *name;
  int parent;
  std::array<float, 3> trans;  // from the parent
  int partClass;
  std::array<float, 3> mins;   // box in the bone's frame; all zero: no box
  std::array<float, 3> maxs;
};

// Heights: pelvis 36, torso 52, neck 62, head 68 (its box 64..72), arm at the torso's right side.
inline const std::vector<BoneSpec> &StandingBody() {
  static const std::vector<BoneSpec> bones = {
      {"tag_origin", -1, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
      {"pelvis", 0, {0, 0, 36}, 5, {-8, -10, -6}, {8, 10, 6}},
      {"torso", 1, {0, 0, 16}, 4, {-8, -10, -4}, {8, 10, 8}},
      {"neck", 2, {0, 0, 10}, 3, {-3, -3, -2}, {3, 3, 2}},
      {"head", 3, {0, 0, 6}, 2, {-4, -4, -4}, {4, 4, 4}},
      {"arm_r", 2, {0, -14, 0}, 6, {-3, -3, -8}, {3, 3, 8}},
      {"leg_r", 1, {0, -5, -18}, 12, {-4, -4, -16}, {4, 4, 12}},
      {"leg_l", 1, {0, 5, -18}, 13, {-4, -4, -16}, {4, 4, 12}},
  };
  return bones;
}

// The model's storage; names are interned in the current script string table.
struct Body {
  XModel model{};
  std::vector<uint16_t> names;
  std::vector<uint8_t> parents;
  std::vector<std::array<int16_t, 4>> rotations;
  std::vector<std::array<float, 4>> translations;
  std::vector<uint8_t> classes;
  std::vector<XBoneInfo> boneInfo;

  explicit Body(const std::vector<BoneSpec> &bones = StandingBody(), const char *name = "body_test") {
    int roots = 0;
    while (roots < static_cast<int>(bones.size()) && bones[static_cast<size_t>(roots)].parent < 0) ++roots;
    for (size_t i = 0; i < bones.size(); ++i) {
      const BoneSpec &b = bones[i];
      names.push_back(static_cast<uint16_t>(SL_GetString(b.name, 0)));
      classes.push_back(static_cast<uint8_t>(b.partClass));
      XBoneInfo info{};
      float r2 = 0.0f;
      for (int a = 0; a < 3; ++a) {
        info.bounds[0][a] = b.mins[static_cast<size_t>(a)];
        info.bounds[1][a] = b.maxs[static_cast<size_t>(a)];
        const float e = std::max(-b.mins[static_cast<size_t>(a)], b.maxs[static_cast<size_t>(a)]);
        r2 += e * e;
      }
      info.radiusSquared = r2;
      boneInfo.push_back(info);
      if (static_cast<int>(i) >= roots) {
        parents.push_back(static_cast<uint8_t>(static_cast<int>(i) - b.parent));
        rotations.push_back({0, 0, 0, 32767});
        translations.push_back({b.trans[0], b.trans[1], b.trans[2], 0.0f});
      }
    }
    model.name = name;
    model.boneCount = static_cast<uint8_t>(bones.size());
    model.rootBoneCount = static_cast<uint8_t>(roots);
    model.boneNames = names.data();
    model.parentOffsets = parents.data();
    model.rotations = reinterpret_cast<int16_t(*)[4]>(rotations.data());
    model.translations = reinterpret_cast<float(*)[4]>(translations.data());
    model.partClasses = classes.data();
    model.boneInfo = boneInfo.data();
    model.radius = 48.0f;
    model.lodCount = 1;
    model.contents = 0x2000000;
  }
  ~Body() {
    for (uint16_t id : names) SL_RemoveRefToString(id);
  }
  Body(const Body &) = delete;
  Body &operator=(const Body &) = delete;

  // The bone's index (the order of the specs).
  int Bone(const char *name) const {
    for (int i = 0; i < model.boneCount; ++i) {
      if (!strcmp(SL_ConvertToString(names[static_cast<size_t>(i)]), name)) return i;
    }
    return -1;
  }
};

constexpr int CONTENTS_BODY = 0x2000000;
constexpr int SVF_HIT_BOXES = 0x02;

// A connected, playing client entity standing at origin facing yaw, animated by the body.
inline gentity_s *SpawnPlayer(int clientNum, const float *origin, float yaw, XModel *body) {
  gentity_s *ent = &g_entities[clientNum];
  Com_SafeServerDObjFree(clientNum);
  if (ent->r.slotInUse) SV_UnlinkEntity(ent);
  G_InitGentity(ent);
  gclient_s *client = &g_clients[clientNum];
  memset(client, 0, sizeof(*client));
  ent->client = client;
  client->session.connected = CON_CONNECTED;
  client->session.sessionState = 0;
  client->ps.clientNum = clientNum;
  client->ps.viewHeightCurrent = 60.0f;
  client->ps.viewlocked_entNum = ENTITYNUM_NONE_GAME;
  for (int i = 0; i < 3; ++i) client->ps.origin[i] = origin[i];
  ent->s.eType = ET_PLAYER;
  ent->s.groundEntityNum = ENTITYNUM_NONE_GAME;
  ent->r.contents = CONTENTS_BODY;
  ent->r.svFlags = SVF_HIT_BOXES;
  const float mins[3] = {-15, -15, 0};
  const float maxs[3] = {15, 15, 70};
  for (int i = 0; i < 3; ++i) {
    ent->r.mins[i] = mins[i];
    ent->r.maxs[i] = maxs[i];
    ent->r.worldOrigin[i] = origin[i];
    ent->r.worldAngles[i] = 0.0f;
  }
  ent->r.worldAngles[1] = yaw;
  ent->damageable = 1;
  ent->health = 100;
  ent->handler = 10;
  DObjModelEntry entry{body, 0, 0};
  Com_ServerDObjCreate(&entry, 1, nullptr, clientNum);
  SV_LinkEntity(ent);
  return ent;
}

}  // namespace hit_body
