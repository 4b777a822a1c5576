// Physics presets "physic/%s": the "PHYSIC" magic, an info string of the ten preset keys, and the
// record shared by name through the hunk's file-data cache. Always read from files (only the
// raw-file road asks for them). Main thread only.
#include <cfloat>
#include <cstddef>
#include <cstring>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/filesystem.h"
#include "core/info.h"
#include "core/xml.h"
#include "models/physics.h"
#include "models/xfile_reader.h"

namespace {

// "physic/" takes 7 of these bytes and the terminator one, which leaves 56 characters for a preset
// name.
constexpr int PHYSPRESET_PATH_MAX = 64;
constexpr char PHYSPRESET_MAGIC[] = "PHYSIC";
// The file's magic has no terminator, while sizeof the array above would count one and give 7.
constexpr int PHYSPRESET_MAGIC_LEN = 6;
constexpr int PHYSPRESET_TEXT_MAX = 8191;  // the info string after the magic

// The parse record of the preset keys.
struct PhysPresetInfo {
  float mass;
  float bounce;
  float friction;
  // Overrides friction when set; the record itself has no such flag, so the loader folds it into
  // the friction value.
  int isFrictionInfinity;
  float bulletForceScale;
  float explosiveForceScale;
  const char *sndAliasPrefix;
  float piecesSpreadFraction;
  float piecesUpwardVelocity;
  int tempDefaultToCylinder;
};

// A new key needs a field above, a row here and a copy in PhysPresetLoadFile, since the record is
// not laid out like this struct.
const configStringField_t physPresetFields[] = {
    {"mass", offsetof(PhysPresetInfo, mass), F_FLOAT},
    {"bounce", offsetof(PhysPresetInfo, bounce), F_FLOAT},
    {"friction", offsetof(PhysPresetInfo, friction), F_FLOAT},
    {"isFrictionInfinity", offsetof(PhysPresetInfo, isFrictionInfinity), F_BOOL},
    {"bulletForceScale", offsetof(PhysPresetInfo, bulletForceScale), F_FLOAT},
    {"explosiveForceScale", offsetof(PhysPresetInfo, explosiveForceScale), F_FLOAT},
    {"sndAliasPrefix", offsetof(PhysPresetInfo, sndAliasPrefix), F_STRING},
    {"piecesSpreadFraction", offsetof(PhysPresetInfo, piecesSpreadFraction), F_FLOAT},
    {"piecesUpwardVelocity", offsetof(PhysPresetInfo, piecesUpwardVelocity), F_FLOAT},
    {"tempDefaultToCylinder", offsetof(PhysPresetInfo, tempDefaultToCylinder), F_BOOL},
};
constexpr int PHYSPRESET_FIELD_COUNT = sizeof(physPresetFields) / sizeof(physPresetFields[0]);

// Static storage, so any number of presets can point to it without an allocation.
const char s_physPresetEmpty[] = "";
// The allocator of the load in progress, for the string callback.
void *(*s_physPresetAlloc)(int size);

// Gives a string field a copy of its own, as the parsed value does not outlive the load. Works
// only while s_physPresetAlloc is set.
void PhysPreset_Strcpy(const char **field, const char *value) {
  if (!value[0]) {
    *field = s_physPresetEmpty;
    return;
  }
  const size_t len = strlen(value) + 1;
  char *copy = static_cast<char *>(s_physPresetAlloc(static_cast<int>(len)));
  memcpy(copy, value, len);
  *field = copy;
}

}  // namespace

// Checks the magic, reads the rest as text, parses it into a PhysPresetInfo and converts that into
// the record. The name field is left for PhysPresetPrecache to fill.
PhysPreset *PhysPresetLoadFile(const char *name, void *(*alloc)(int)) {
  if (!name[0]) return nullptr;
  char path[PHYSPRESET_PATH_MAX];
  if (!XFilePath(path, sizeof(path), "physic/%s", name)) {
    Com_PrintError(CON_CHANNEL_PHYSICS, "ERROR: filename '%s' too long\n", path);
    return nullptr;
  }
  FileHandle f = 0;
  const int len = FS_FOpenFileByMode(path, &f, FS_READ);
  // Only a negative length means no file; an empty one passes here and fails the magic check
  // below.
  if (len < 0) {
    Com_PrintError(CON_CHANNEL_PHYSICS, "ERROR: physics preset '%s' not found\n", name);
    return nullptr;
  }
  // One buffer serves all loads, so its content lasts only until the next one.
  static char text[PHYSPRESET_TEXT_MAX + 1];
  {
    FileHandleScope scope(f);
    char magic[PHYSPRESET_MAGIC_LEN];
    // The length is tested first, so a file shorter than the magic is refused without a read.
    if (len < PHYSPRESET_MAGIC_LEN || FS_Read(magic, PHYSPRESET_MAGIC_LEN, f) != PHYSPRESET_MAGIC_LEN ||
        memcmp(magic, PHYSPRESET_MAGIC, PHYSPRESET_MAGIC_LEN) != 0) {
      Com_PrintError(CON_CHANNEL_PHYSICS, "ERROR: file [%s] is not a physics preset file\n", path);
      return nullptr;
    }
    const int rest = len - PHYSPRESET_MAGIC_LEN;
    // The largest file accepted is 8191 + 6 = 8197 bytes, which leaves the last byte of text for
    // the terminator.
    if (rest > PHYSPRESET_TEXT_MAX) {
      Com_PrintError(CON_CHANNEL_PHYSICS, "ERROR: physics preset file [%s] is to big\n", path);
      return nullptr;
    }
    const int got = FS_Read(text, rest, f);
    // Ends the text at the bytes really read; a failed read gives an empty string, not the text of
    // the load before.
    text[got > 0 ? got : 0] = '\0';
  }
  // A NUL inside the text ends the info string there.
  if (!Info_Validate(text)) {
    Com_PrintError(CON_CHANNEL_PHYSICS, "ERROR: physics preset file [%s] is not valid\n", path);
    return nullptr;
  }
  PhysPresetInfo info{};
  // A file without this key then still yields a valid string instead of null.
  info.sndAliasPrefix = s_physPresetEmpty;
  s_physPresetAlloc = alloc;
  const bool parsed = ParseConfigStringToStruct(reinterpret_cast<unsigned char *>(&info), physPresetFields,
                                                PHYSPRESET_FIELD_COUNT, text, F_FIRST_SPECIAL, nullptr,
                                                PhysPreset_Strcpy);
  // Cleared before the result is tested, so neither outcome leaves the allocator behind.
  s_physPresetAlloc = nullptr;
  if (!parsed) return nullptr;
  auto *preset = static_cast<PhysPreset *>(alloc(sizeof(PhysPreset)));
  preset->mass = info.mass;
  preset->bounce = info.bounce;
  // A friction of 0.5 with the flag set becomes FLT_MAX; the 0.5 is dropped.
  preset->friction = info.isFrictionInfinity ? FLT_MAX : info.friction;
  preset->bulletForceScale = info.bulletForceScale;
  preset->explosiveForceScale = info.explosiveForceScale;
  preset->sndAliasPrefix = info.sndAliasPrefix;
  preset->piecesSpreadFraction = info.piecesSpreadFraction;
  preset->piecesUpwardVelocity = info.piecesUpwardVelocity;
  // Compared with zero before narrowing, because a plain cast would turn 256 into 0.
  preset->tempDefaultToCylinder = static_cast<uint8_t>(info.tempDefaultToCylinder != 0);
  return preset;
}

// A failed load is not cached, so the next request for that name tries the file again.
PhysPreset *PhysPresetPrecache(const char *name, void *(*alloc)(int)) {
  if (auto *cached = static_cast<PhysPreset *>(Hunk_FindDataForFile(FILEDATA_PHYSPRESET, name))) return cached;
  PhysPreset *preset = PhysPresetLoadFile(name, alloc);
  if (!preset) {
    Com_PrintError(CON_CHANNEL_PHYSICS, "ERROR: Cannot find physics preset '%s'.\n", name);
    return nullptr;
  }
  preset->name = Hunk_SetDataForFile(FILEDATA_PHYSPRESET, name, preset, alloc);
  return preset;
}
