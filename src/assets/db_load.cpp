// The record walk of a zone: the asset list, then each asset's records as its layout table
// orders them, with the asset-handle pattern, inline and referenced strings and arrays, script
// strings and registration of every asset read. Database thread, one zone at a time.
#include <cstring>
#include <vector>

#include "assets/db_local.h"
#include "collision/cm_clipmap.h"
#include "core/arshared.h"
#include "core/common.h"
#include "script/scr_stringlist.h"
#include "server/server.h"

namespace {

// Records nest through shared arrays (the path-node tree) as deep as a zone makes them; deeper
// than this is no zone the game's tools write.
constexpr int MAX_RECORD_DEPTH = 200;

struct XAssetList {
  int32_t stringCount;
  uint32_t strings;
  int32_t assetCount;
  uint32_t assets;
};
static_assert(sizeof(XAssetList) == 16, "asset list record of zone files");

uint32_t ReadSlot(const byte *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

void WriteSlot(byte *p, const void *ptr) { memcpy(p, &ptr, 4); }

void Load_Record(const XRecordLayout &layout, byte *record, int depth);
void Load_StringField(byte *slot);

// The asset list of the zone being read and how many of its entries are loaded: a handle may alias
// the header of an entry loaded before.
XAsset *g_assetList;
int g_assetListLoaded;

bool Load_IsAssetListSlot(XAssetType type, const byte *slot) {
  if (!g_assetList) return false;
  const byte *base = reinterpret_cast<const byte *>(g_assetList);
  if (slot < base || slot >= base + uint64_t{static_cast<uint32_t>(g_assetListLoaded)} * sizeof(XAsset)) return false;
  const size_t offset = static_cast<size_t>(slot - base);
  if (offset % sizeof(XAsset) != offsetof(XAsset, header)) return false;
  const XAsset &asset = g_assetList[offset / sizeof(XAsset)];
  return asset.type == type && asset.header.data;
}

// The clip map's and the world's in-use words belong to the running map, not to the file: a zone
// that set them would make unloading its own map a fatal error.
constexpr int IN_USE_WORD_AT = 4;

// Texts that the game reads up to their zero byte get one: the stream's own final byte is only a
// convention of the tools, and a file that broke it would let readers run past the text. A clip
// map's pre-built trees are walked unchecked by every trace, so a bad one is refused here.
void Load_CheckRecord(XAssetType type, byte *record) {
  if (type == ASSET_TYPE_CLIPMAP || type == ASSET_TYPE_CLIPMAP_PVS) {
    memset(record + IN_USE_WORD_AT, 0, 4);
    CM_Reason reason;
    if (!CM_CheckClipMapTrees(*reinterpret_cast<const clipMap_t *>(record), reason)) DB_RefuseZone("%s", reason);
  } else if (type == ASSET_TYPE_COMWORLD) {
    memset(record + IN_USE_WORD_AT, 0, 4);
  } else if (type == ASSET_TYPE_RAWFILE) {
    RawFile *file = reinterpret_cast<RawFile *>(record);
    if (file->buffer) const_cast<char *>(file->buffer)[file->len] = '\0';
  } else if (type == ASSET_TYPE_MAP_ENTS) {
    MapEnts *ents = reinterpret_cast<MapEnts *>(record);
    if (!ents->entityString) return;
    if (ents->numEntityChars <= 0) DB_RefuseZone("Fastfile has entity text without its end");
    ents->entityString[ents->numEntityChars - 1] = '\0';
  }
}

void Load_AssetHandle(XAssetType type, byte *slot, int depth);

uint64_t Load_FieldCount(const XField &field, const byte *record) {
  const int64_t count = DB_LayoutCount(field, record);
  if (count < 0) DB_RefuseZone("Fastfile has a negative count in a '%s' array", field.elem ? field.elem->name : "data");
  return static_cast<uint64_t>(count);
}

void Load_ArrayField(const XField &field, byte *record, byte *slot, int depth) {
  const uint32_t value = ReadSlot(slot);
  if (value == XFILE_PTR_NULL) return;
  const uint64_t count = Load_FieldCount(field, record);
  const uint64_t bytes = count * field.elemSize;
  const bool pointers = DB_LayoutHasPointers(field.elem);
  if (field.kind == XF_SHARED_ARRAY && value != XFILE_PTR_FOLLOWS) {
    if (bytes > XFILE_OFFSET_MASK) DB_RefuseZone("Fastfile refers to a shared array too large for any block");
    byte *p = DB_ConvertOffsetToPointer(value, static_cast<uint32_t>(bytes));
    // Shared data keeps the alignment of its kind, as where it was first loaded.
    if (reinterpret_cast<uintptr_t>(p) & field.alignMask) {
      DB_RefuseZone("Fastfile refers to misaligned '%s' data", field.elem ? field.elem->name : "array");
    }
    // Records that hold pointers are taken only where such records were loaded, so a reference
    // can never make plain bytes pass for fixed-up pointers.
    if (pointers && count && !DB_IsLoadedArray(field.elem, p, count)) {
      DB_RefuseZone("Fastfile refers to '%s' records where none were loaded", field.elem->name);
    }
    WriteSlot(slot, p);
    return;
  }
  byte *p = DB_AllocStreamPos(field.alignMask, bytes);
  WriteSlot(slot, p);
  Load_Stream(true, p, static_cast<uint32_t>(bytes));
  if (!field.elem) return;
  if (pointers) DB_RecordLoadedArray(field.elem, p, count);
  // Arrays of plain strings (a string table's cells: the bulk of its records) skip the walk.
  if (field.elem == &g_layoutStringPtr) {
    for (uint64_t i = 0; i < count; ++i) Load_StringField(p + i * field.elemSize);
    return;
  }
  for (uint64_t i = 0; i < count; ++i) Load_Record(*field.elem, p + i * field.elemSize, depth + 1);
}

void Load_StringField(byte *slot) {
  const uint32_t value = ReadSlot(slot);
  if (value == XFILE_PTR_NULL) return;
  if (value == XFILE_PTR_FOLLOWS) {
    WriteSlot(slot, Load_XStringCustom());
    return;
  }
  WriteSlot(slot, DB_ConvertOffsetToString(value));
}

// The zone-index byte of model surfaces: the slot of the zone being loaded.
uint8_t Load_GetCurrentZoneHandle() { return static_cast<uint8_t>(g_zoneIndex); }

// Alias slots of image pixels and sound data: they hold null once the data is dropped.
constexpr XAssetType TEMP_DATA_ALIAS = ASSET_TYPE_COUNT;

byte *DB_InsertPointer();

// Pixels of an image and the audio of a loaded sound: read into the temp block, handed to the
// (empty) renderer or sound hook and dropped with the temp block; the field is left null, so that
// nothing keeps pointing to data that is gone.
void Load_TempData(const XField &field, byte *record, byte *slot) {
  const uint32_t value = ReadSlot(slot);
  if (value == XFILE_PTR_NULL) return;
  DB_PushStreamPos(XFILE_BLOCK_TEMP);
  if (value == XFILE_PTR_FOLLOWS || value == XFILE_PTR_FOLLOWS_ALIASED) {
    byte *alias = value == XFILE_PTR_FOLLOWS_ALIASED ? DB_InsertPointer() : nullptr;
    if (field.elemSize) {
      byte *head = DB_AllocStreamPos(field.alignMask, field.elemSize);
      Load_Stream(true, head, field.elemSize);
      const uint64_t count = Load_FieldCount(field, head);
      byte *data = DB_AllocStreamPos(0, count);
      Load_Stream(true, data, static_cast<uint32_t>(count));
      WriteSlot(slot, head);
      Load_Texture(slot, head);
      // The load definition goes with the temp block: the image keeps no pointer to it.
      WriteSlot(slot, nullptr);
    } else {
      const uint64_t count = Load_FieldCount(field, record);
      byte *data = DB_AllocStreamPos(field.alignMask, count);
      Load_Stream(true, data, static_cast<uint32_t>(count));
      WriteSlot(slot, data);
      Load_SetSoundData(slot);
    }
    if (alias) {
      WriteSlot(alias, nullptr);
      DB_RecordAliasSlot(TEMP_DATA_ALIAS, alias);
    }
  } else {
    byte *target = DB_ConvertOffsetToPointer(value, 4);
    if (!DB_IsAliasSlot(TEMP_DATA_ALIAS, target)) DB_RefuseZone("Fastfile refers to image or sound data it did not load before");
    memcpy(slot, target, 4);
  }
  DB_PopStreamPos();
}

// A record's tail of count records that follow it at once (a technique's passes).
void Load_InlineTail(const XField &field, byte *record, int depth) {
  const uint64_t count = Load_FieldCount(field, record);
  byte *p = DB_AllocStreamPos(0, count * field.elemSize);
  if (p != record + field.offset) DB_RefuseZone("Fastfile has '%s' records apart from their head", field.elem->name);
  Load_Stream(true, p, static_cast<uint32_t>(count * field.elemSize));
  for (uint64_t i = 0; i < count; ++i) Load_Record(*field.elem, p + i * field.elemSize, depth + 1);
}

// Reads count frame indices (u16 for wide animations, else bytes) right where the stream stands.
void Load_FrameIndices(uint32_t count, bool wide) {
  const uint32_t bytes = count * (wide ? 2 : 1);
  byte *p = DB_AllocStreamPos(0, bytes);
  Load_Stream(true, p, bytes);
}

// An animation's delta part: the translation and the rotation, each a small head whose size says
// what follows it at once; frame counts are size + 1.
void Load_XAnimDeltaPart(byte *anim, byte *slot) {
  if (ReadSlot(slot) == XFILE_PTR_NULL) return;
  uint16_t frames;
  memcpy(&frames, anim + 14, 2);
  const bool wide = frames >= 256;
  byte *part = DB_AllocStreamPos(3, 8);
  WriteSlot(slot, part);
  Load_Stream(true, part, 8);
  constexpr uint32_t HEAD_BYTES = 4;
  constexpr uint32_t TRANS_FRAMES_BYTES = 28;
  constexpr uint32_t TRANS_DATA_AT = HEAD_BYTES + 24;
  if (ReadSlot(part) != XFILE_PTR_NULL) {
    byte *trans = DB_AllocStreamPos(3, HEAD_BYTES);
    WriteSlot(part, trans);
    Load_Stream(true, trans, HEAD_BYTES);
    uint16_t size;
    memcpy(&size, trans, 2);
    const bool small = trans[2] != 0;
    if (size) {
      byte *framesRecord = DB_AllocStreamPos(0, TRANS_FRAMES_BYTES);
      Load_Stream(true, framesRecord, TRANS_FRAMES_BYTES);
      Load_FrameIndices(uint32_t{size} + 1, wide);
      if (ReadSlot(trans + TRANS_DATA_AT) != XFILE_PTR_NULL) {
        const uint32_t bytes = (uint32_t{size} + 1) * (small ? 3 : 6);
        byte *data = DB_AllocStreamPos(small ? 0 : 3, bytes);
        Load_Stream(true, data, bytes);
        WriteSlot(trans + TRANS_DATA_AT, data);
      }
    } else {
      byte *frame = DB_AllocStreamPos(0, 12);
      Load_Stream(true, frame, 12);
    }
  }
  if (ReadSlot(part + 4) != XFILE_PTR_NULL) {
    byte *quat = DB_AllocStreamPos(3, HEAD_BYTES);
    WriteSlot(part + 4, quat);
    Load_Stream(true, quat, HEAD_BYTES);
    uint16_t size;
    memcpy(&size, quat, 2);
    byte *next = DB_AllocStreamPos(0, 4);
    Load_Stream(true, next, 4);
    if (size) {
      Load_FrameIndices(uint32_t{size} + 1, wide);
      if (ReadSlot(next) != XFILE_PTR_NULL) {
        const uint32_t bytes = (uint32_t{size} + 1) * 4;
        byte *data = DB_AllocStreamPos(3, bytes);
        Load_Stream(true, data, bytes);
        WriteSlot(next, data);
      }
    }
  }
}

void Load_Field(const XField &field, byte *record, int depth) {
  if (!DB_LayoutFieldApplies(field, record)) return;
  byte *slot = record + field.offset;
  if (field.block >= 0) DB_PushStreamPos(field.block);
  switch (field.kind) {
    case XF_STRING:
      Load_StringField(slot);
      break;
    case XF_ARRAY:
    case XF_SHARED_ARRAY:
      Load_ArrayField(field, record, slot, depth);
      break;
    case XF_SCRIPT_STRING: {
      uint16_t index;
      memcpy(&index, slot, 2);
      const uint16_t id = Load_ScriptStringCustom(index);
      memcpy(slot, &id, 2);
      break;
    }
    case XF_ASSET:
      Load_AssetHandle(field.assetType, slot, depth);
      break;
    case XF_EMBEDDED: {
      const int64_t count = DB_LayoutCount(field, record);
      for (int64_t i = 0; i < count; ++i) Load_Record(*field.elem, slot + i * field.elemSize, depth + 1);
      break;
    }
    case XF_NAMED_FX: {
      Load_StringField(slot);
      const char *name;
      memcpy(&name, slot, 4);
      if (name) WriteSlot(slot, DB_FindXAssetHeaderReal(ASSET_TYPE_FX, name).data);
      break;
    }
    case XF_SOUND_NAME:
      Load_SndAliasCustom(slot);
      break;
    case XF_TEMP_DATA:
      Load_TempData(field, record, slot);
      break;
    case XF_INLINE_TAIL:
      Load_InlineTail(field, record, depth);
      break;
    case XF_XANIM_DELTA:
      Load_XAnimDeltaPart(record, slot);
      break;
    case XF_CLEARED:
      Load_VertexBuffer(slot);
      break;
    case XF_ZONE_INDEX:
      *slot = Load_GetCurrentZoneHandle();
      break;
  }
  if (field.block >= 0) DB_PopStreamPos();
}

void Load_Record(const XRecordLayout &layout, byte *record, int depth) {
  if (depth > MAX_RECORD_DEPTH) DB_RefuseZone("Fastfile nests '%s' records too deeply", layout.name);
  if (layout.pushBlock >= 0) DB_PushStreamPos(layout.pushBlock);
  for (int i = 0; i < layout.fieldCount; ++i) Load_Field(layout.fields[i], record, depth);
  if (layout.pushBlock >= 0) DB_PopStreamPos();
  if (layout.loaded) layout.loaded(record);
}

byte *DB_InsertPointer() {
  DB_PushStreamPos(XFILE_BLOCK_VIRTUAL);
  byte *slot = DB_AllocStreamPos(3, 4);
  DB_IncStreamPos(4);
  DB_PopStreamPos();
  memset(slot, 0, 4);
  return slot;
}

// Weapons of map zones are dropped when db_nobspweapon asks for it; the common, mod, menu and
// overlay zones keep theirs.
bool Load_SkipWeapon(const byte *record) {
  if (!DB_DiscardBspWeapons()) return false;
  const char *zone = g_zones[g_zoneIndex].name;
  for (const char *keep : {"common_mp", "mod", "ui_mp", "dez"}) {
    if (!Ar_stricmp(zone, keep)) return false;
  }
  const char *name;
  memcpy(&name, record, 4);
  Com_Printf(CON_CHANNEL_FILES, "Skip weapon '%s' from '%s'\n", name ? name : "", zone);
  return true;
}

// The handle pattern: the asset's root record is read into the temp block, its sub-records into
// the blocks its layout names, and the record registered; the handle becomes the registered
// header. Any other value aliases an asset this zone registered before.
void Load_AssetHandle(XAssetType type, byte *slot, int depth) {
  DB_PushStreamPos(XFILE_BLOCK_TEMP);
  const uint32_t value = ReadSlot(slot);
  if (value == XFILE_PTR_FOLLOWS || value == XFILE_PTR_FOLLOWS_ALIASED) {
    const XRecordLayout *root = g_xassetLoadInfo[type].root;
    byte *record = DB_AllocStreamPos(3, root->size);
    WriteSlot(slot, record);
    byte *alias = value == XFILE_PTR_FOLLOWS_ALIASED ? DB_InsertPointer() : nullptr;
    Load_Stream(true, record, root->size);
    Load_Record(*root, record, depth + 1);
    Load_CheckRecord(type, record);
    if (type == ASSET_TYPE_WEAPON && Load_SkipWeapon(record)) {
      WriteSlot(slot, nullptr);
      if (alias) DB_RecordAliasSlot(type, alias);
      DB_PopStreamPos();
      return;
    }
    XAssetHeader header;
    header.data = record;
    header = DB_AddXAssetInternal(type, header);
    if (type == ASSET_TYPE_TECHNIQUE_SET) Material_OriginalRemapTechniqueSet(header.data);
    if (type == ASSET_TYPE_IMAGE) DB_NoteImageLoaded();
    WriteSlot(slot, header.data);
    if (alias) {
      WriteSlot(alias, header.data);
      DB_RecordAliasSlot(type, alias);
    }
  } else if (value != XFILE_PTR_NULL) {
    byte *target = DB_ConvertOffsetToPointer(value, 4);
    if (!DB_IsAliasSlot(type, target) && !Load_IsAssetListSlot(type, target)) {
      DB_RefuseZone("Fastfile refers to a '%s' asset it did not load before", g_assetNames[type]);
    }
    memcpy(slot, target, 4);
  }
  DB_PopStreamPos();
}

// String tables: a plain pointer in the asset list's block, the record read where it stands.
void Load_StringTablePtr(byte *slot) {
  const uint32_t value = ReadSlot(slot);
  if (value == XFILE_PTR_NULL) return;
  if (value != XFILE_PTR_FOLLOWS) {
    byte *p = DB_ConvertOffsetToPointer(value, g_layoutStringTable.size);
    if (!DB_IsLoadedArray(&g_layoutStringTable, p, 1)) {
      DB_RefuseZone("Fastfile refers to a 'stringtable' asset it did not load before");
    }
    WriteSlot(slot, p);
    return;
  }
  byte *record = DB_AllocStreamPos(3, g_layoutStringTable.size);
  Load_Stream(true, record, g_layoutStringTable.size);
  DB_RecordLoadedArray(&g_layoutStringTable, record, 1);
  Load_Record(g_layoutStringTable, record, 0);
  XAssetHeader header;
  header.data = record;
  header = DB_AddXAssetInternal(ASSET_TYPE_STRINGTABLE, header);
  WriteSlot(slot, header.data);
}

void Load_XAssetHeader(XAsset *asset) {
  byte *slot = reinterpret_cast<byte *>(&asset->header);
  const XAssetType type = asset->type;
  switch (g_xassetLoadInfo[type].kind) {
    case XASSET_LOAD_NOTHING:
      return;
    case XASSET_LOAD_POINTER:
      Load_StringTablePtr(slot);
      break;
    case XASSET_LOAD_HANDLE:
      Load_AssetHandle(type, slot, 0);
      break;
  }
}

void Load_ScriptStringList(const XAssetList &list, byte *listSlot) {
  if (!list.strings) return;
  if (list.stringCount < 0) DB_RefuseZone("Fastfile has a negative script string count");
  const uint64_t bytes = uint64_t{static_cast<uint32_t>(list.stringCount)} * 4;
  byte *slots = DB_AllocStreamPos(3, bytes);
  WriteSlot(listSlot, slots);
  Load_Stream(true, slots, static_cast<uint32_t>(bytes));
  std::vector<uint16_t> ids(static_cast<size_t>(list.stringCount), 0);
  for (int i = 0; i < list.stringCount; ++i) {
    byte *slot = slots + i * 4;
    const uint32_t value = ReadSlot(slot);
    if (value == XFILE_PTR_NULL) continue;
    if (value == XFILE_PTR_FOLLOWS) {
      g_zoneTouchedRegistry = true;
      g_zoneInternedStrings = true;
      const uint32_t id = static_cast<uint32_t>(SL_GetString(Load_XStringCustom(), SL_USER_XASSET));
      memcpy(slot, &id, 4);
      ids[i] = static_cast<uint16_t>(id);
    } else {
      // A referenced text is not interned, so it names no script string (structures that use its
      // index get none).
      WriteSlot(slot, DB_ConvertOffsetToString(value));
    }
  }
  DB_SetZoneStrings(ids.data(), list.stringCount);
}

void Load_XAssetArrayCustom(XAsset *assets, int count) {
  Load_Stream(true, assets, static_cast<uint32_t>(count) * sizeof(XAsset));
  g_assetList = assets;
  for (int i = 0; i < count; ++i) {
    g_assetListLoaded = i;
    // Read as a plain number first: an enum may not hold what the file says.
    uint32_t type;
    memcpy(&type, &assets[i].type, sizeof(type));
    if (type >= ASSET_TYPE_COUNT) DB_RefuseZone("Fastfile has an asset of unknown type %d", static_cast<int>(type));
    Load_XAssetHeader(&assets[i]);
  }
  g_assetList = nullptr;
  g_assetListLoaded = 0;
}

}  // namespace

const char *Load_XStringPtr(byte *slot) {
  const uint32_t value = ReadSlot(slot);
  if (value == XFILE_PTR_NULL) return nullptr;
  byte *inner;
  if (value == XFILE_PTR_FOLLOWS) {
    inner = DB_AllocStreamPos(3, 4);
    Load_Stream(true, inner, 4);
    Load_StringField(inner);
    DB_RecordLoadedArray(&g_layoutStringPtr, inner, 1);
  } else {
    // Only a string pointer that was loaded as one may be referred to, never stray bytes.
    inner = DB_ConvertOffsetToPointer(value, 4);
    if (!DB_IsLoadedArray(&g_layoutStringPtr, inner, 1)) DB_RefuseZone("Fastfile refers to a string pointer it did not load");
  }
  WriteSlot(slot, inner);
  const char *text;
  memcpy(&text, inner, 4);
  return text;
}

void Load_XAssetListCustom() {
  XAssetList list;
  g_assetList = nullptr;
  g_assetListLoaded = 0;
  DB_LoadXFileData(&list, sizeof(list));
  DB_SetZoneStrings(nullptr, 0);

  DB_PushStreamPos(XFILE_BLOCK_VIRTUAL);
  DB_PushStreamPos(XFILE_BLOCK_VIRTUAL);
  Load_ScriptStringList(list, reinterpret_cast<byte *>(&list.strings));
  DB_PopStreamPos();
  DB_PopStreamPos();

  DB_PushStreamPos(XFILE_BLOCK_VIRTUAL);
  if (list.assets) {
    if (list.assetCount < 0) DB_RefuseZone("Fastfile has a negative asset count");
    const uint64_t bytes = uint64_t{static_cast<uint32_t>(list.assetCount)} * sizeof(XAsset);
    auto *assets = reinterpret_cast<XAsset *>(DB_AllocStreamPos(3, bytes));
    Load_XAssetArrayCustom(assets, list.assetCount);
  }
  DB_PopStreamPos();
}
