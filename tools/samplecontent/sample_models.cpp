// The sample's models, written by the raw model writer and loaded back through the server's own
// precache for the zone.
#include "sample_models.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "assets/assets.h"
#include "collision/cm_clipmap.h"
#include "models/physics.h"
#include "models/xmodel.h"
#include "script/scr_stringlist.h"
#include "server/server.h"
#include "xmodelwriter.h"
#include "zonewriter.h"

void SampleModels_AddFiles(std::vector<SampleArchiveEntry> *entries) {
  for (const xmodelwriter::Model &model : {xmodelwriter::BodySample(), xmodelwriter::PropSample(), xmodelwriter::TurretSample(),
                                            xmodelwriter::ProjectileSample(), xmodelwriter::DefaultVehicleSample(),
                                            xmodelwriter::GroundVehicleSample(), xmodelwriter::HelicopterSample()}) {
    for (const auto &[path, bytes] : xmodelwriter::Write(model)) entries->push_back({path, bytes});
  }
  // The barrel as a physics object: 10 units of mass, and an upright cylinder filling its box.
  entries->push_back({"physic/sample_barrel", "PHYSIC\\mass\\10\\bounce\\0.1\\friction\\0.5"});
  entries->push_back({"phys_collmaps/prop_sample_barrel.map",
                      "kxmap 4\n{\n\"classname\" \"worldspawn\"\n{\nphysics_cylinder\n{\n0 0 1 0 0 24 48 16\n}\n}\n}\n"});
}

XModel *SampleModels_ZoneRecord(ZoneWriter &zone, SampleModelRecords *records, const char *name) {
  XModel *&kept = (*records)[name];
  if (kept) return kept;
  const XModel *loaded = XModelPrecache(name, Hunk_AllocXModelPrecache, Hunk_AllocXModelPrecacheColl);
  if (!loaded || loaded->isDefault) {
    fprintf(stderr, "samplecontent: the server's model loader refused xmodel/%s\n", name);
    return nullptr;
  }
  // The loader's record with its texts and bone names made the zone's own; the arrays it points
  // to stay in the hunk until the zone is written.
  auto *record = static_cast<XModel *>(zone.KeepBytes(sizeof(XModel)));
  memcpy(record, loaded, sizeof(XModel));
  record->name = zone.KeepString(name);
  auto *bones = static_cast<uint16_t *>(zone.KeepBytes(sizeof(uint16_t) * loaded->boneCount));
  for (int b = 0; b < loaded->boneCount; ++b) bones[b] = zone.AddScriptString(SL_ConvertToString(loaded->boneNames[b]));
  record->boneNames = bones;
  kept = record;
  return record;
}

bool SampleModels_AddToZone(ZoneWriter &zone, SampleModelRecords *records) {
  for (const char *name : {"body_sample", "turret_sample", "projectile_sample", "defaultvehicle_mp",
                           "vehicle_sample_car", "vehicle_sample_heli"}) {
    XModel *record = SampleModels_ZoneRecord(zone, records, name);
    if (!record) return false;
    zone.AddAsset(ASSET_TYPE_XMODEL, record);
  }
  return true;
}

bool SampleModels_ZoneStaticModels(ZoneWriter &zone) {
  SampleModelRecords records;
  std::set<const PhysPreset *> presets;
  for (int i = 0; i < cm.numStaticModels; ++i) {
    XModel *&model = cm.staticModelList[i].xmodel;
    model = SampleModels_ZoneRecord(zone, &records, model->name);
    if (!model) return false;
    // A model's preset is an asset of its own in the zone, added once however many props use it.
    if (model->physPreset && presets.insert(model->physPreset).second) zone.AddAsset(ASSET_TYPE_PHYSPRESET, model->physPreset);
  }
  return true;
}
