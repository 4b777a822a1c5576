// Operations of the engine core on the loaded BSP container: the entity text, the lump test,
// releasing the image and rewriting the file with one lump changed. Loading and lump lookups
// belong to the collision model (collision/cm_bsp.h).
#include <cstring>

#include "collision/cm_bsp.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/filesystem.h"

namespace {

// The rewritten file always uses the numbered index of this version.
constexpr int32_t BSP_SAVE_VERSION = 22;
constexpr uint32_t BSP_SAVE_MAX_LUMPS = 100;

struct SavedLump {
  int lumpType;
  const byte *data;
  uint32_t length;
};

void Com_PutWord(byte *&out, uint32_t v) {
  memcpy(out, &v, sizeof(v));
  out += sizeof(v);
}

uint32_t Com_PaddedLength(uint32_t length) { return (length + BSP_LUMP_ALIGN - 1) & ~uint32_t{BSP_LUMP_ALIGN - 1}; }

// The lumps of the new file: those of the loaded image in their order with the given one replaced
// or left out (later entries of the same number were never served and go too), or appended.
uint32_t Com_CollectSavedLumps(int lump, const void *data, uint32_t length, SavedLump *lumps) {
  uint32_t count = 0;
  bool found = false;
  auto add = [&](int type, const byte *bytes, uint32_t len) {
    if (count == BSP_SAVE_MAX_LUMPS) {
      Com_Error(ERR_DROP, "\x15" "Com_SaveLump: %s would have more than %u lumps", comBspGlob.name,
                BSP_SAVE_MAX_LUMPS);
    }
    lumps[count++] = {type, bytes, len};
  };
  uint32_t entries = Com_GetBspLumpEntryCount();
  for (uint32_t i = 0; i < entries; ++i) {
    BspLumpEntry e;
    Com_GetBspLumpEntry(i, &e);
    if (e.lumpType == lump) {
      if (!found && length > 0) add(lump, static_cast<const byte *>(data), length);
      found = true;
      continue;
    }
    uint32_t n;
    const byte *bytes = static_cast<const byte *>(Com_ValidateBspLumpData(e.lumpType, e.offset, e.length, 1, &n));
    add(e.lumpType, bytes, e.length);
  }
  if (!found && length > 0) add(lump, static_cast<const byte *>(data), length);
  return count;
}

}  // namespace

const char *Com_EntityString(int *outLength) {
  uint32_t count;
  const char *text = static_cast<const char *>(Com_GetBspLump(LUMP_ENTITIES, 1, &count));
  if (outLength) *outLength = static_cast<int>(count);
  return text;
}

arboolean Com_BspHasLump(int lump) {
  uint32_t count;
  return Com_GetBspLump(lump, 1, &count) != nullptr && count > 0;
}

void Com_UnloadBsp() {
  if (comBspGlob.image) Z_Free(comBspGlob.image - ZONE_GARBAGE_HEADER);
  comBspGlob.image = nullptr;
  comBspGlob.fileSize = 0;
  comBspGlob.name[0] = '\0';
}

void Com_CleanupBsp() {
  if (comBspGlob.image) Com_UnloadBsp();
}

void Com_SaveLump(int lump, const void *data, int length, arboolean reload) {
  if (!comBspGlob.image) Com_Error(ERR_DROP, "\x15" "Com_SaveLump: no map file loaded");
  if (length < 0 || (length > 0 && !data)) Com_Error(ERR_DROP, "\x15" "Com_SaveLump: bad length %i", length);

  SavedLump lumps[BSP_SAVE_MAX_LUMPS];
  uint32_t count = Com_CollectSavedLumps(lump, data, static_cast<uint32_t>(length), lumps);

  // The new file is built whole before the old one is truncated: the new data may lie inside the
  // loaded image, and a partly written file would lose the map.
  uint64_t size = 12 + uint64_t{BSP_LUMP_ENTRY_SIZE} * count;
  for (uint32_t i = 0; i < count; ++i) size += Com_PaddedLength(lumps[i].length);
  if (size > 0x7fffffff) Com_Error(ERR_DROP, "\x15" "Com_SaveLump: %s would be too large", comBspGlob.name);
  byte *file = static_cast<byte *>(Z_MallocInternal(static_cast<int>(size)));
  byte *out = file;
  Com_PutWord(out, BSP_MAGIC);
  Com_PutWord(out, BSP_SAVE_VERSION);
  Com_PutWord(out, count);
  for (uint32_t i = 0; i < count; ++i) {
    Com_PutWord(out, static_cast<uint32_t>(lumps[i].lumpType));
    Com_PutWord(out, lumps[i].length);
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (lumps[i].length) memcpy(out, lumps[i].data, lumps[i].length);
    out += Com_PaddedLength(lumps[i].length);  // the fill stays zero: Z_MallocInternal clears
  }

  char name[BSP_NAME_SIZE];
  Ar_strncpyz(name, comBspGlob.name, sizeof(name));
  FileHandle f = FS_OpenFileOverwrite(name);
  if (!f) {
    Z_FreeInternal(file);
    Com_Error(ERR_DROP, "Failed to open file %s for writing", name);
  }
  int written = FS_Write(file, static_cast<int>(size), f);
  FS_FCloseFile(f);
  Z_FreeInternal(file);
  if (written != static_cast<int>(size)) Com_Error(ERR_DROP, "\x15" "Com_SaveLump: failed to write %s", name);

  Com_UnloadBsp();
  if (reload) Com_LoadBsp(name);
}
