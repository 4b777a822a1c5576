// The sample's zone files. The map's clip map and world come from the server's own loaders run on
// the sample map file, so that the zone holds exactly what the server builds from the loose file;
// the zone writer then lays the records out as the zone loader reads them.
#include "sample_zones.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "assets/db_layout.h"
#include "bg/bg_weapons.h"
#include "assets/db_local.h"
#include "collision/cm_bsp.h"
#include "collision/cm_clipmap.h"
#include "collision/collision.h"
#include "core/arcommon_mem.h"
#include "core/cmd.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_thread.h"
#include "script/scr_stringlist.h"
#include "models/xanim.h"
#include "models/xmodel.h"
#include "sample_anims.h"
#include "sample_map.h"
#include "sample_models.h"
#include "sample_movement.h"
#include "sample_strings.h"
#include "zonewriter.h"

namespace {

// The zones every start loads before any map, and the map's own pair.
constexpr char kCodeZone[] = "code_post_gfx_mp";
constexpr char kLocalizedZone[] = "localized_code_post_gfx_mp";
constexpr char kCommonZone[] = "common_mp";
constexpr char kPatchZone[] = "zarvo_patchv2";
constexpr char kMapZone[] = "mp_sample";
constexpr char kMapLoadZone[] = "mp_sample_load";

// The weapons of the sample, as weapon files of the base archive and weapon assets of the common
// zone (the one zone whose weapons are kept when db_nobspweapon drops those of the others); the
// first is the default weapon every map start registers.
constexpr const char *kSampleWeapons[] = {"defaultweapon_mp", "sample_rifle_mp", "sample_pistol_mp", "sample_frag_mp",
                                          "sample_turret_mp", "sample_launcher_mp"};

// The defaults the asset database stands in for missing assets of these kinds.
constexpr char kDefaultStringTable[] = "mp/defaultStringTable.csv";
constexpr char kDefaultLocalize[] = "CGAME_UNKNOWN";
constexpr char kDefaultLocalizeText[] = "unknown";

bool EndsWith(const std::string &text, const char *end) {
  const size_t n = strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// The sample map's level script, "maps/mp/<map>.gsc".
bool IsMapScript(const std::string &name) { return name == std::string("maps/mp/") + kMapZone + ".gsc"; }

// The engine's console text would fill the build's output: it goes nowhere while the loaders run.
class QuietStdout {
 public:
  QuietStdout() : saved_(dup(STDOUT_FILENO)) {
    fflush(stdout);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
  }
  ~QuietStdout() {
    fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }
  QuietStdout(const QuietStdout &) = delete;
  QuietStdout &operator=(const QuietStdout &) = delete;

 private:
  int saved_;
};

// The engine as far as the map loaders need it, on the sample folder with zone files off.
void SampleZones_StartEngine(const std::string &base) {
  // Script strings: weapon files name their hidden tags and notetracks by them.
  Com_InitLoaderServices({.upTo = COM_LOADER_STRINGS, .useFastFiles = COM_FASTFILES_OFF, .hunk = true});
  Cvar_Set("fs_basepath", base.c_str());
  Cvar_Set("fs_homepath", base.c_str());
  FS_Startup("main");
}

// The asset the database copies into a stub for every missing asset of a kind, for the kinds the
// zones load and that the common zone does not already give: a record of the kind with its name and
// nothing else (no texture, geometry or sound behind it; a dedicated server draws and plays nothing).
void SampleZones_AddDefaults(ZoneWriter &zone) {
  for (int type = 0; type < ASSET_TYPE_COUNT; ++type) {
    if (!g_defaultAssetName[type][0] || !g_xassetLoadInfo[type].root) continue;
    if (type == ASSET_TYPE_STRINGTABLE || type == ASSET_TYPE_LOCALIZE_ENTRY || type == ASSET_TYPE_WEAPON) continue;
    const int size = DB_GetXAssetTypeSize(type);
    if (size <= 0) continue;
    XAsset asset;
    asset.type = static_cast<XAssetType>(type);
    asset.header.data = zone.KeepBytes(static_cast<size_t>(size));
    DB_SetXAssetName(&asset, zone.KeepString(g_defaultAssetName[type]));
    zone.AddAsset(asset.type, asset.header.data);
  }
}

// A weapon definition as the zone carries it: the record the loader made, its script strings
// turned into the zone's own.
void SampleZones_AddWeapon(ZoneWriter &zone, SampleModelRecords *models, const WeaponDef *weapDef, const char *name) {
  auto *record = static_cast<WeaponDef *>(zone.KeepBytes(sizeof(WeaponDef)));
  memcpy(record, weapDef, sizeof(WeaponDef));
  record->internalName = zone.KeepString(name);
  // The gun models the loader found, as the zone's own copies (the model assets' where the zone has them).
  for (XModel *&model : record->gunModel) {
    if (model) model = SampleModels_ZoneRecord(zone, models, model->name);
  }
  if (record->projectileModel) record->projectileModel = SampleModels_ZoneRecord(zone, models, record->projectileModel->name);
  auto zoneString = [&zone](uint16_t &id) {
    if (id) id = zone.AddScriptString(SL_ConvertToString(id));
  };
  for (uint16_t &id : record->hideTags) zoneString(id);
  for (uint16_t &id : record->notetrackSoundMapKeys) zoneString(id);
  for (uint16_t &id : record->notetrackSoundMapValues) zoneString(id);
  zone.AddAsset(ASSET_TYPE_WEAPON, record);
}

// The default weapon of zone files ("none", as the registry's slot 0) and every sample weapon, from
// the weapon files of the base archive through the server's own weapon loader.
bool SampleZones_AddWeapons(ZoneWriter &zone, SampleModelRecords *models) {
  BG_LoadPlayerAnimTypes();
  SampleZones_AddWeapon(zone, models, BG_LoadDefaultWeaponDef(), "none");
  for (const char *name : kSampleWeapons) {
    const WeaponDef *weapDef = BG_LoadWeaponDefInternal("mp", name);
    if (!weapDef) {
      fprintf(stderr, "samplecontent: the server's weapon loader refused weapons/mp/%s\n", name);
      return false;
    }
    SampleZones_AddWeapon(zone, models, weapDef, name);
  }
  return true;
}

bool Write(ZoneWriter &zone, const std::string &base, const std::string &name) {
  std::string error;
  const std::string path = base + "/zone/" + name + ".ff";
  if (zone.Write(path, &error)) return true;
  fprintf(stderr, "samplecontent: cannot write %s: %s\n", path.c_str(), error.c_str());
  return false;
}

}  // namespace

bool SampleZones_Write(const std::string &base, const std::vector<SampleArchiveEntry> &scripts) {
  std::error_code ec;
  std::filesystem::create_directories(base + "/zone", ec);
  ZoneWriter map;
  ZoneWriter code;
  ZoneWriter common;
  try {
    QuietStdout quiet;
    SampleZones_StartEngine(base);
    Com_LoadBsp(SAMPLE_MAP_PATH);
    int checksum = 0;
    CM_LoadMap(SAMPLE_MAP_PATH, &checksum);
    ComWorld *world = Com_LoadWorld_LoadObj(SAMPLE_MAP_PATH);
    if (!SampleModels_ZoneStaticModels(map)) return false;
    map.AddAsset(ASSET_TYPE_CLIPMAP_PVS, &cm);
    map.AddAsset(ASSET_TYPE_COMWORLD, world);
    map.AddGameWorldMp(SAMPLE_MAP_PATH);
    // The map's own script travels with the map.
    for (const SampleArchiveEntry &entry : scripts) {
      if (IsMapScript(entry.name)) map.AddRawFile(entry.name, entry.data);
    }
    if (!Write(map, base, kMapZone)) return false;
    // The models first: the weapons' gun models are their assets.
    SampleModelRecords models;
    if (!SampleModels_AddToZone(common, &models) || !SampleZones_AddWeapons(common, &models)) return false;
    if (!SampleMovement_AddClips(common) || !SampleAnims_AddAssets(common)) return false;
  } catch (const std::exception &e) {
    fprintf(stderr, "samplecontent: the server's loaders refused %s: %s\n", SAMPLE_MAP_PATH, e.what());
    return false;
  }
  ZoneWriter load;
  if (!Write(load, base, kMapLoadZone)) return false;

  // With zone files on, scripts, game type texts, shock files, the info tables, animation trees, the
  // player animation script and the vehicle definitions are raw files (a loose file still wins for
  // scripts and trees).
  for (const SampleArchiveEntry &entry : scripts) {
    if (IsMapScript(entry.name)) continue;
    if (EndsWith(entry.name, ".gsc") || EndsWith(entry.name, ".txt") || EndsWith(entry.name, ".shock") ||
        EndsWith(entry.name, ".atr") || EndsWith(entry.name, ".script") || entry.name.rfind("info/", 0) == 0 ||
        entry.name.rfind("vehicles/", 0) == 0) {
      common.AddRawFile(entry.name, entry.data);
    }
  }
  common.AddStringTable(kDefaultStringTable, 1, 1, {""});
  ZoneWriter localized;
  for (int i = 0; i < kSampleStringCount; ++i) localized.AddLocalize(kSampleStrings[i].reference, kSampleStrings[i].english);
  localized.AddLocalize(kDefaultLocalize, kDefaultLocalizeText);
  SampleZones_AddDefaults(code);
  // The looping default clip beside the default "void": one frame, no bones, looping.
  auto *voidLoop = static_cast<XAnimParts *>(code.KeepBytes(sizeof(XAnimParts)));
  voidLoop->name = code.KeepString("void_loop");
  voidLoop->looping = 1;
  code.AddAsset(ASSET_TYPE_XANIMPARTS, voidLoop);
  ZoneWriter patch;
  return Write(code, base, kCodeZone) && Write(localized, base, kLocalizedZone) && Write(common, base, kCommonZone) &&
         Write(patch, base, kPatchZone);
}
