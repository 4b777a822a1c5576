// Reference marking over loaded records: every asset a record names is marked in use (and walked
// in turn) and every script string it holds gets the asset database's owner back. Walks the same
// layout tables as the loader; caller holds lock 10.
#include <cstring>

#include "assets/db_local.h"
#include "script/scr_stringlist.h"

namespace {

constexpr int MAX_MARK_DEPTH = 16;

void Mark_Record(const XRecordLayout &layout, byte *record, int depth);

void Mark_Field(const XField &field, byte *record, int depth) {
  if (!DB_LayoutFieldApplies(field, record)) return;
  byte *slot = record + field.offset;
  switch (field.kind) {
    case XF_STRING:
    case XF_NAMED_FX:  // effects named inside effects are not kept by this walk
    case XF_TEMP_DATA:
    case XF_XANIM_DELTA:
    case XF_CLEARED:
    case XF_ZONE_INDEX:
      return;
    case XF_SCRIPT_STRING: {
      uint16_t id;
      memcpy(&id, slot, 2);
      if (id) SL_AddUser(id, SL_USER_XASSET);
      return;
    }
    case XF_ASSET:
    case XF_SOUND_NAME: {
      void *header;
      memcpy(&header, slot, 4);
      if (header) DB_MarkAssetEntry(field.kind == XF_SOUND_NAME ? ASSET_TYPE_SOUND : field.assetType, header);
      return;
    }
    case XF_EMBEDDED: {
      const int64_t count = DB_LayoutCount(field, record);
      for (int64_t i = 0; i < count; ++i) Mark_Record(*field.elem, slot + i * field.elemSize, depth + 1);
      return;
    }
    case XF_INLINE_TAIL: {
      if (!DB_LayoutCarriesMarks(field.elem)) return;
      const int64_t count = DB_LayoutCount(field, record);
      for (int64_t i = 0; i < count; ++i) Mark_Record(*field.elem, slot + i * field.elemSize, depth + 1);
      return;
    }
    case XF_ARRAY:
    case XF_SHARED_ARRAY: {
      // Only records that name assets or script strings are walked: the others (planes, the
      // path-node tree, brush sides) have nothing to mark, and the tree may share its nodes.
      if (!DB_LayoutCarriesMarks(field.elem)) return;
      byte *elements;
      memcpy(&elements, slot, 4);
      const int64_t count = DB_LayoutCount(field, record);
      for (int64_t i = 0; elements && i < count; ++i) Mark_Record(*field.elem, elements + i * field.elemSize, depth + 1);
      return;
    }
  }
}

void Mark_Record(const XRecordLayout &layout, byte *record, int depth) {
  if (depth > MAX_MARK_DEPTH) return;
  for (int i = 0; i < layout.fieldCount; ++i) Mark_Field(layout.fields[i], record, depth);
}

}  // namespace

void Mark_XAsset(XAsset *asset) {
  if (!asset->header.data || static_cast<uint32_t>(asset->type) >= ASSET_TYPE_COUNT) return;
  const XRecordLayout *root = g_xassetLoadInfo[asset->type].root;
  if (root) Mark_Record(*root, static_cast<byte *>(asset->header.data), 0);
}
