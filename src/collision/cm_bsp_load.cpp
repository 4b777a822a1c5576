// Loading a BSP level file into comBspGlob, its header checks and the lump lookups. Releasing
// the image (Com_UnloadBsp) belongs to the engine core's data loaders.
#include <cstring>

#include "collision/cm_bsp.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/filesystem.h"

BspGlob comBspGlob;

namespace {

uint32_t Com_BspWord(uint64_t offset) {
  uint32_t v;
  memcpy(&v, comBspGlob.image + offset, sizeof(v));
  return v;
}

uint64_t Com_BspAlign(uint64_t length) { return (length + BSP_LUMP_ALIGN - 1) & ~uint64_t{BSP_LUMP_ALIGN - 1}; }

}  // namespace

uint32_t Com_GetBspLumpCountForVersion(uint32_t version) {
  if (version < BSP_VERSION_MIN || version >= BSP_VERSION_LUMP_INDEX) return 0;
  return lumpsForVersion[version - BSP_VERSION_MIN];
}

arboolean Com_CheckVersionLumpCountError(uint32_t version) {
  uint64_t size = comBspGlob.fileSize;
  if (version < BSP_VERSION_LUMP_INDEX) {
    return size < BSP_HEADER_SIZE + uint64_t{BSP_LUMP_ENTRY_SIZE} * Com_GetBspLumpCountForVersion(version);
  }
  if (size < BSP_INDEX_OFFSET) return qtrue;
  return size < BSP_INDEX_OFFSET + uint64_t{BSP_LUMP_ENTRY_SIZE} * Com_BspWord(BSP_LUMP_COUNT_OFFSET);
}

arboolean Com_BspError() {
  if (!comBspGlob.image || comBspGlob.fileSize < BSP_HEADER_SIZE) return qtrue;
  if (Com_BspWord(0) != BSP_MAGIC) return qtrue;
  uint32_t version = Com_BspWord(4);
  if (version < BSP_VERSION_MIN || version > BSP_VERSION_MAX) return qtrue;
  return Com_CheckVersionLumpCountError(version);
}

arboolean Com_IsBspLoaded() { return comBspGlob.image != nullptr; }

uint32_t Com_GetBspVersion() { return comBspGlob.image ? Com_BspWord(4) : 0; }

void Com_LoadBsp(const char *filename) {
  if (comBspGlob.image) Com_UnloadBsp();
  // The name is kept whole for rewriting and reloading the file: one that does not fit is refused.
  if (strlen(filename) >= sizeof(comBspGlob.name)) Com_Error(ERR_DROP, "EXE_ERR_COULDNT_LOAD\x15%s", filename);

  FileHandle f;
  int length = FS_FOpenFileRead(filename, &f);
  if (!f || length < 0) {
    if (f) FS_FCloseFile(f);
    Com_Error(ERR_DROP, "EXE_ERR_COULDNT_LOAD\x15%s", filename);
  }
  // A file larger than the zone can hold ends the map load, not the process.
  byte *image = static_cast<byte *>(Z_TryMallocGarbage(length));
  if (!image) {
    FS_FCloseFile(f);
    Com_Error(ERR_DROP, "EXE_ERR_COULDNT_LOAD\x15%s", filename);
  }
  comBspGlob.image = image;
  comBspGlob.fileSize = static_cast<uint32_t>(length);
  int read = FS_Read(image, length, f);
  FS_FCloseFile(f);
  if (read != length) {
    Com_UnloadBsp();
    Com_Error(ERR_DROP, "EXE_ERR_COULDNT_LOAD\x15%s", filename);
  }
  if (Com_BspError()) {
    Com_UnloadBsp();
    Com_Error(ERR_DROP, "EXE_ERR_WRONG_MAP_VERSION_NUM\x15%s", filename);
  }
  // Only a file that is kept has its checksum taken: a refused one is released unread.
  comBspGlob.checksum = static_cast<uint32_t>(Com_BlockChecksumKey32(image, length, 0));
  Ar_strncpyz(comBspGlob.name, filename, sizeof(comBspGlob.name));
}

const void *Com_ValidateBspLumpData(int lumpType, uint64_t offset, uint32_t length, uint32_t elemSize,
                                    uint32_t *count) {
  if (length == 0) {
    *count = 0;
    return nullptr;
  }
  if (offset + length > comBspGlob.fileSize) Com_Error(ERR_DROP, "LoadMap: lump %i extends past end of file", lumpType);
  if (elemSize == 0 || length % elemSize != 0) Com_Error(ERR_DROP, "\x15LoadMap: lump %i has funny size", lumpType);
  *count = length / elemSize;
  return comBspGlob.image + offset;
}

uint32_t Com_GetBspLumpEntryCount() {
  if (!comBspGlob.image) return 0;
  uint32_t version = Com_BspWord(4);
  if (version < BSP_VERSION_LUMP_INDEX) return Com_GetBspLumpCountForVersion(version);
  return Com_BspWord(BSP_LUMP_COUNT_OFFSET);
}

void Com_GetBspLumpEntry(uint32_t i, BspLumpEntry *out) {
  uint32_t version = Com_BspWord(4);
  if (version < BSP_VERSION_LUMP_INDEX) {
    uint32_t entry = BSP_HEADER_SIZE + i * BSP_LUMP_ENTRY_SIZE;
    out->lumpType = static_cast<int>(i);
    out->length = Com_BspWord(entry);
    out->offset = Com_BspWord(entry + 4);
    return;
  }
  // Numbered index: the data of entry i follows that of every entry before it, each padded.
  uint32_t lumpCount = Com_BspWord(BSP_LUMP_COUNT_OFFSET);
  uint64_t offset = BSP_INDEX_OFFSET + uint64_t{BSP_LUMP_ENTRY_SIZE} * lumpCount;
  for (uint32_t k = 0; k < i; ++k) offset += Com_BspAlign(Com_BspWord(BSP_INDEX_OFFSET + k * BSP_LUMP_ENTRY_SIZE + 4));
  uint32_t entry = BSP_INDEX_OFFSET + i * BSP_LUMP_ENTRY_SIZE;
  out->lumpType = static_cast<int>(Com_BspWord(entry));
  out->length = Com_BspWord(entry + 4);
  out->offset = offset;
}

const void *Com_GetBspLump(int lumpType, uint32_t elemSize, uint32_t *count) {
  *count = 0;
  if (!comBspGlob.image) return nullptr;
  uint32_t version = Com_BspWord(4);
  if (version < BSP_VERSION_LUMP_INDEX) {
    if (lumpType < 0 || static_cast<uint32_t>(lumpType) >= Com_GetBspLumpCountForVersion(version)) return nullptr;
    BspLumpEntry e;
    Com_GetBspLumpEntry(static_cast<uint32_t>(lumpType), &e);
    return Com_ValidateBspLumpData(lumpType, e.offset, e.length, elemSize, count);
  }
  // One walk keeps the running offset; a lump number listed twice is served by its first entry.
  uint32_t lumpCount = Com_BspWord(BSP_LUMP_COUNT_OFFSET);
  uint64_t offset = BSP_INDEX_OFFSET + uint64_t{BSP_LUMP_ENTRY_SIZE} * lumpCount;
  for (uint32_t k = 0; k < lumpCount; ++k) {
    uint32_t entry = BSP_INDEX_OFFSET + k * BSP_LUMP_ENTRY_SIZE;
    uint32_t length = Com_BspWord(entry + 4);
    if (static_cast<int>(Com_BspWord(entry)) == lumpType) {
      return Com_ValidateBspLumpData(lumpType, offset, length, elemSize, count);
    }
    offset += Com_BspAlign(length);
  }
  return nullptr;
}
