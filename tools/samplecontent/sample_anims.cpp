// The sample's player body animations. The bones they move are the control bones of the player
// body ("pelvis", "back_low", "back_mid", "back_up", "neck", "head"); each clip is small: a few keys
// a bone, at 30 frames a second. The run carries its root motion (170 units a second forward).
#include "sample_anims.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/arcommon_mem.h"
#include "models/xanim.h"
#include "script/scr_stringlist.h"
#include "xanimwriter.h"
#include "zonewriter.h"

namespace {

constexpr float kRunSpeed = 170.0f;  // units per second of the run's root motion

// A rotation about one axis by degrees, as the writer's key (x, y, z of the unit quaternion).
std::array<int16_t, 3> Turn(int axis, float degrees) {
  const float half = degrees * static_cast<float>(M_PI) / 360.0f;
  std::array<int16_t, 3> key{};
  key[static_cast<size_t>(axis)] = static_cast<int16_t>(std::lround(std::sin(half) * 32767.0f));
  return key;
}

// A bone swinging about one axis from -degrees to +degrees and back over the clip's frames.
xanimwriter::Bone Swing(const char *name, int axis, float degrees, uint16_t frames) {
  xanimwriter::Bone b;
  b.name = name;
  b.rot.keys = {Turn(axis, -degrees), Turn(axis, degrees), Turn(axis, -degrees)};
  b.rot.frames = {0, static_cast<uint16_t>(frames / 2), frames};
  return b;
}

xanimwriter::Bone Hold(const char *name, int axis, float degrees) {
  xanimwriter::Bone b;
  b.name = name;
  b.rot.keys = {Turn(axis, degrees)};
  return b;
}

// The pelvis held at a height below the standing one (negative: lower).
xanimwriter::Bone Pelvis(float drop, int axis = 0, float degrees = 0.0f) {
  xanimwriter::Bone b = Hold("pelvis", axis, degrees);
  b.trans.constant = true;
  b.trans.value = {0.0f, 0.0f, drop};
  return b;
}

struct SampleClip {
  const char *name;
  xanimwriter::Clip clip;
};

std::vector<SampleClip> SampleClips() {
  std::vector<SampleClip> clips;
  {
    xanimwriter::Clip idle;
    idle.frames = 60;
    idle.looping = true;
    idle.bones = {Swing("back_low", 1, 2.0f, 60), Swing("neck", 2, 3.0f, 60)};
    clips.push_back({"pb_stand_idle", idle});
  }
  {
    xanimwriter::Clip run;
    run.frames = 20;
    run.looping = true;
    run.rootMotion = true;
    run.rootTrans.small = false;
    run.rootTrans.size = {kRunSpeed * 20.0f / 30.0f, 0.0f, 0.0f};
    run.rootTrans.keys = {{0, 0, 0}, {65535, 0, 0}};
    run.rootTrans.frames = {0, 20};
    run.bones = {Swing("pelvis", 2, 8.0f, 20), Swing("back_mid", 2, 6.0f, 20), Hold("back_up", 0, 10.0f)};
    clips.push_back({"pb_run", run});
  }
  {
    xanimwriter::Clip crouch;
    crouch.frames = 30;
    crouch.looping = true;
    crouch.bones = {Pelvis(-20.0f), Hold("back_low", 1, 25.0f), Swing("neck", 2, 2.0f, 30)};
    clips.push_back({"pb_crouch_idle", crouch});
  }
  {
    xanimwriter::Clip prone;
    prone.frames = 30;
    prone.looping = true;
    prone.bones = {Pelvis(-34.0f, 1, 85.0f), Hold("neck", 1, -60.0f)};
    clips.push_back({"pb_prone_idle", prone});
  }
  {
    xanimwriter::Clip death;
    death.frames = 30;
    xanimwriter::Bone pelvis = Pelvis(0.0f);
    pelvis.trans.constant = false;
    pelvis.trans.small = true;
    pelvis.trans.mins = {0.0f, 0.0f, -36.0f};
    pelvis.trans.size = {0.0f, 0.0f, 36.0f};
    pelvis.trans.keys = {{0, 0, 255}, {0, 0, 0}};
    pelvis.trans.frames = {0, 29};
    pelvis.rot.keys = {Turn(1, 0.0f), Turn(1, -80.0f)};
    pelvis.rot.frames = {0, 29};
    death.bones = {pelvis, Hold("head", 0, 20.0f)};
    clips.push_back({"pb_death", death});
  }
  {
    xanimwriter::Clip shoot;
    shoot.frames = 6;
    xanimwriter::Bone kick;
    kick.name = "back_up";
    kick.rot.keys = {Turn(1, 0.0f), Turn(1, -6.0f), Turn(1, 0.0f)};
    kick.rot.frames = {0, 2, 5};
    shoot.bones = {kick};
    shoot.notes = {{"fire", 0}};
    clips.push_back({"pt_stand_shoot", shoot});
  }
  {
    xanimwriter::Clip reload;
    reload.frames = 75;
    reload.bones = {Swing("back_up", 0, 12.0f, 74), Hold("head", 1, 15.0f)};
    reload.notes = {{"clip_out", 20}, {"clip_in", 55}};
    clips.push_back({"pt_reload", reload});
  }
  // The gunner's poses behind a mounted gun: each stands where its root translation puts it from
  // the gun's "tag_weapon" (4 units further back, 6 to the side it turns to), the high row 24 up.
  struct TurretPose {
    const char *name;
    float y, z;
  };
  for (const TurretPose &pose : {TurretPose{"pb_turret_high_right", -6, 24}, TurretPose{"pb_turret_high_centre", 0, 24},
                                 TurretPose{"pb_turret_high_left", 6, 24}, TurretPose{"pb_turret_low_right", -6, 0},
                                 TurretPose{"pb_turret_low_centre", 0, 0}, TurretPose{"pb_turret_low_left", 6, 0}}) {
    xanimwriter::Clip stand;
    stand.frames = 30;
    stand.looping = true;
    stand.rootMotion = true;
    stand.rootTrans.constant = true;
    stand.rootTrans.value = {-4.0f, pose.y, pose.z};
    stand.bones = {Hold("back_low", 1, 10.0f)};
    clips.push_back({pose.name, stand});
  }
  return clips;
}

}  // namespace

void SampleAnims_AddFiles(std::vector<SampleArchiveEntry> *entries) {
  for (const SampleClip &c : SampleClips()) entries->push_back({std::string("xanim/") + c.name, xanimwriter::Write(c.clip)});
}

bool SampleAnims_AddAssets(ZoneWriter &zone) {
  for (const SampleClip &c : SampleClips()) {
    const XAnimParts *loaded = XAnimLoadFile(c.name, Hunk_AllocXAnimPrecache);
    if (!loaded) {
      fprintf(stderr, "samplecontent: the server's clip loader refused xanim/%s\n", c.name);
      return false;
    }
    // The record as the zone carries it: its bone and notetrack names become the zone's strings.
    auto *record = static_cast<XAnimParts *>(zone.KeepBytes(sizeof(XAnimParts)));
    memcpy(record, loaded, sizeof(XAnimParts));
    record->name = zone.KeepString(c.name);
    const int bones = record->partCounts[PART_TYPE_ALL];
    if (bones) {
      auto *names = static_cast<uint16_t *>(zone.KeepBytes(sizeof(uint16_t) * static_cast<size_t>(bones)));
      for (int b = 0; b < bones; ++b) names[b] = zone.AddScriptString(SL_ConvertToString(loaded->boneNames[b]));
      record->boneNames = names;
    }
    if (record->noteCount) {
      auto *notes = static_cast<XAnimNotifyInfo *>(zone.KeepBytes(sizeof(XAnimNotifyInfo) * record->noteCount));
      for (int n = 0; n < record->noteCount; ++n) {
        notes[n] = loaded->notes[n];
        notes[n].name = zone.AddScriptString(SL_ConvertToString(loaded->notes[n].name));
      }
      record->notes = notes;
    }
    zone.AddAsset(ASSET_TYPE_XANIMPARTS, record);
  }
  return true;
}
