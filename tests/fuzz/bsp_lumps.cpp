// Fuzz target of the BSP container reader: arbitrary bytes written as a level file below a scratch
// base path, loaded, every lump asked for under several element sizes, and the world's primary
// lights built from it. Drop errors are expected; anything else is a fault.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "collision/cm_bsp.h"
#include "core/arcommon_mem.h"
#include "core/cmd.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"
#include "fuzz_engine.h"

namespace {

constexpr char kMap[] = "maps/mp/fuzz.d3dbsp";
// The level file, open for the whole run: each input is written over it in place.
int mapFile = -1;

// Every reading of the clock is a second later, so drop errors never count as an error storm.
long long SteppingClock() {
  static long long usec;
  return usec += 1000000;
}

void WriteBytes(const std::string &path, const void *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

bool Init() {
  FuzzEngine_InitThreads();
  Sys_SetClockSource(SteppingClock);
  // The small hunk of zone-file servers is plenty.
  Com_InitLoaderServices({.useFastFiles = COM_FASTFILES_ON, .hunk = true});

  const std::string base = FuzzEngine_ScratchDir("bsp");
  // The level lies in the folder searched first: a folder without it would be searched for the
  // name in any letter case, listing directories for every input.
  for (const char *dir : {"/main", "/userraw", "/userraw/maps", "/userraw/maps/mp"}) {
    if (mkdir((base + dir).c_str(), 0700) != 0) abort();
  }
  // The base game folder needs one archive: an empty zip is its end record alone.
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  WriteBytes(base + "/main/kx_00.kxd", emptyZip, sizeof(emptyZip));
  Cvar_Set("fs_basepath", base.c_str());
  Cvar_Set("fs_homepath", base.c_str());
  FS_Startup("main");
  mapFile = open((base + "/userraw/" + kMap).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (mapFile < 0) abort();
  FuzzEngine_DropConsoleText();
  return true;
}

void CheckInImage(const void *p, uint32_t count, uint32_t elemSize) {
  if (!p) {
    if (count) __builtin_trap();
    return;
  }
  const byte *b = static_cast<const byte *>(p);
  if (b < comBspGlob.image || uint64_t(b - comBspGlob.image) + uint64_t{count} * elemSize > comBspGlob.fileSize) {
    __builtin_trap();
  }
}

constexpr int kLastLump = 50;

// What the loaded file's index says of each lump number the target asks for, as the entry that
// serves it (the first one listing it) describes it.
struct LumpListing {
  bool listed[kLastLump + 1];
  bool pastEnd[kLastLump + 1];
};

void NoteEntry(LumpListing *listing, const BspLumpEntry &e) {
  if (e.lumpType < 0 || e.lumpType > kLastLump || listing->listed[e.lumpType]) return;
  listing->listed[e.lumpType] = true;
  listing->pastEnd[e.lumpType] = e.length && e.offset + e.length > comBspGlob.fileSize;
}

uint32_t ImageWord(uint64_t offset) {
  uint32_t v;
  memcpy(&v, comBspGlob.image + offset, sizeof(v));
  return v;
}

// Every entry of the loaded file. Finding entry i of a numbered index through the engine walks
// the i before it, so such an index is read here in one pass, as its layout is defined (the data
// of an entry follows that of every entry before it, each padded to 4 bytes; the load has checked
// that the index lies in the file); the engine's own entries must agree, for the first few and for
// the last, which sums every length before it.
void ListLumps(LumpListing *listing) {
  *listing = {};
  const uint32_t entries = Com_GetBspLumpEntryCount();
  BspLumpEntry e;
  if (Com_GetBspVersion() < BSP_VERSION_LUMP_INDEX) {
    for (uint32_t i = 0; i < entries; ++i) {  // a directory entry is found at once
      Com_GetBspLumpEntry(i, &e);
      NoteEntry(listing, e);
    }
    return;
  }
  constexpr uint32_t kEntriesCompared = 8;
  uint64_t offset = BSP_INDEX_OFFSET + uint64_t{BSP_LUMP_ENTRY_SIZE} * entries;
  for (uint32_t k = 0; k < entries; ++k) {
    const uint64_t at = BSP_INDEX_OFFSET + uint64_t{BSP_LUMP_ENTRY_SIZE} * k;
    const BspLumpEntry read{static_cast<int>(ImageWord(at)), offset, ImageWord(at + 4)};
    if (k < kEntriesCompared || k + 1 == entries) {
      Com_GetBspLumpEntry(k, &e);
      if (e.lumpType != read.lumpType || e.offset != read.offset || e.length != read.length) __builtin_trap();
    }
    NoteEntry(listing, read);
    offset += (uint64_t{read.length} + BSP_LUMP_ALIGN - 1) & ~uint64_t{BSP_LUMP_ALIGN - 1};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  // Written over the last input, then cut to this one's length: two calls instead of the four of
  // creating the file afresh.
  if ((size && pwrite(mapFile, data, size, 0) != static_cast<ssize_t>(size)) ||
      ftruncate(mapFile, static_cast<off_t>(size)) != 0) {
    abort();
  }
  try {
    Com_LoadBsp(kMap);
  } catch (const ComErrorJump &) {
    if (comBspGlob.image) __builtin_trap();  // a refused file leaves no image
    return 0;
  }
  // Each lump is asked for whole; the first one holding bytes is asked again under every element
  // size, and a size that does not divide a lump is asked once. The count of a sized lump is the
  // same division for every lump, and each ask walks the index, so asking every lump under every
  // size would only repeat it. A refusal unwinds as a drop error, which costs more than all the
  // rest of an input: a lump past the end of the file and a size that does not divide are each
  // asked once per input, which covers their paths as well as dozens of times would.
  constexpr int kFirstLump = -1;
  LumpListing listing;
  ListLumps(&listing);
  const bool *pastEnd = listing.pastEnd;
  static const uint32_t elemSizes[] = {4, 12, 96, 128};
  bool pastEndAsked = false;
  bool funnySizeAsked = false;
  bool sizesAsked = false;
  // A lump that no entry lists is asked once: each such ask walks the whole index.
  bool unlistedAsked = false;
  for (int lump = kFirstLump; lump <= kLastLump; ++lump) {
    if (lump >= 0 && !listing.listed[lump]) {
      if (unlistedAsked) continue;
      unlistedAsked = true;
    }
    if (lump >= 0 && pastEnd[lump]) {
      if (pastEndAsked) continue;
      pastEndAsked = true;
    }
    uint32_t bytes = 0;
    try {
      CheckInImage(Com_GetBspLump(lump, 1, &bytes), bytes, 1);
    } catch (const ComErrorJump &) {
      continue;
    }
    if (bytes == 0 || (sizesAsked && funnySizeAsked)) continue;
    const bool allSizes = !sizesAsked;
    sizesAsked = true;
    for (uint32_t elemSize : elemSizes) {
      const bool divides = bytes % elemSize == 0;
      if (divides ? !allSizes : funnySizeAsked) continue;
      funnySizeAsked |= !divides;
      try {
        uint32_t count = 0;
        const void *p = Com_GetBspLump(lump, elemSize, &count);
        CheckInImage(p, count, elemSize);
        if (!divides) __builtin_trap();  // a size that does not divide the lump is refused
      } catch (const ComErrorJump &) {
      }
    }
  }
  // The readers of the entity text and of the lights ask for lumps the loop asked already: one
  // known to lie past the end would only be refused again, so they run when it does not. Files of
  // the numbered layout have their lights read from their lump, so without one the loader's
  // refusal is as certain (files that list it empty or too short still reach that refusal).
  const bool lightsRefused = pastEnd[LUMP_PRIMARY_LIGHTS] || (Com_GetBspVersion() >= BSP_VERSION_LUMP_INDEX &&
                                                              !listing.listed[LUMP_PRIMARY_LIGHTS]);
  if (!pastEnd[LUMP_ENTITIES]) {
    try {
      int len = 0;
      const char *ents = Com_EntityString(&len);
      CheckInImage(ents, static_cast<uint32_t>(len), 1);
    } catch (const ComErrorJump &) {
    }
  }
  if (!lightsRefused) {
    try {
      Com_BspHasLump(LUMP_PRIMARY_LIGHTS);
      ComWorld *world = Com_LoadWorld_LoadObj("fuzz");
      for (uint32_t i = 0; i < world->primaryLightCount; ++i) {
        const char *name = world->primaryLights[i].defName;
        if (name && !Hunk_DataOnHunk(name)) __builtin_trap();
      }
    } catch (const ComErrorJump &) {
    }
  }
  Com_ShutdownWorld();
  if (Hunk_Used()) Hunk_Clear();  // a clear releases the whole hunk's pages, used or not
  Com_UnloadBsp();
  return 0;
}
