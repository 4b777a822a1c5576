// The loaded BSP container: one level file held whole in memory while a map loads from loose
// files, its header checks and typed views of its numbered lumps. Exactly one image at a time.
// Main thread only, during map loading.
#pragma once

#include <cstdint>

#include "core/q_shared.h"

enum {
  BSP_NAME_SIZE = 64,
  BSP_HEADER_SIZE = 8,                  // magic and version
  BSP_VERSION_MIN = 6,
  BSP_VERSION_MAX = 45,
  BSP_VERSION_LUMP_INDEX = 19,          // first version with a lump count and numbered index
  BSP_LUMP_ENTRY_SIZE = 8,              // one directory or index entry: two 32-bit words
  BSP_LUMP_ALIGN = 4,                   // lump data of the numbered index starts on 4-byte bounds
  LUMP_ENTITIES = 39,                   // entity text
  LUMP_PRIMARY_LIGHTS = 43,
};

// "IBSP" read as a little-endian word.
constexpr uint32_t BSP_MAGIC = 0x50534249;

// Directory sizes of the old layout, versions 6 to 18 (entry i describes lump i).
constexpr uint32_t lumpsForVersion[] = {41, 41, 42, 43, 43, 43, 43, 44, 44, 44, 46, 46, 47};
static_assert(sizeof(lumpsForVersion) / sizeof(lumpsForVersion[0]) == BSP_VERSION_LUMP_INDEX - BSP_VERSION_MIN);

// Offset of the lump count of the numbered index, and of its first entry.
constexpr uint32_t BSP_LUMP_COUNT_OFFSET = 8;
constexpr uint32_t BSP_INDEX_OFFSET = 12;

struct BspGlob {
  char name[BSP_NAME_SIZE];  // file the image came from; "" when none is loaded
  byte *image;               // the whole file, ZONE_GARBAGE_HEADER bytes into a main-zone block
  uint32_t fileSize;
  uint32_t checksum;         // CRC-32 of the whole file
};

extern BspGlob comBspGlob;

// Reads the whole file through the search path and checks its header; an image already held is
// released first. Every failure is a drop error naming the file, and leaves no image.
void Com_LoadBsp(const char *filename);

// The lump's data inside the image and its element count (length / elemSize); NULL and 0 for an
// absent or empty lump, or when no image is loaded. A lump past the end of the file or whose
// length is no multiple of elemSize is a drop error.
const void *Com_GetBspLump(int lumpType, uint32_t elemSize, uint32_t *count);
const void *Com_ValidateBspLumpData(int lumpType, uint64_t offset, uint32_t length, uint32_t elemSize,
                                    uint32_t *count);

uint32_t Com_GetBspVersion();  // 0 when no image is loaded
arboolean Com_IsBspLoaded();

// Header checks of the loaded image: true when it is unacceptable.
arboolean Com_BspError();
// True when a file of comBspGlob.fileSize bytes is too short for the directory of that version.
arboolean Com_CheckVersionLumpCountError(uint32_t version);
// Directory size of an old-layout version (6 to 18).
uint32_t Com_GetBspLumpCountForVersion(uint32_t version);

// One lump as the directory describes it, for code that walks every lump (rewriting a file).
struct BspLumpEntry {
  int lumpType;
  uint64_t offset;  // from the start of the file; meaningful only when length > 0
  uint32_t length;
};
// The number of directory entries of the loaded image; entry i in out. Entries are not checked
// against the file size: Com_ValidateBspLumpData does that.
uint32_t Com_GetBspLumpEntryCount();
void Com_GetBspLumpEntry(uint32_t i, BspLumpEntry *out);
