// The stream layouts of the record kinds this server loads from zone files: raw files, string
// tables, localize entries, the clip map with its brushes and dynamic entities, the entity text,
// the world's lights, the game worlds and physics presets. Types without a layout here are refused.
#include "assets/db_layout.h"

#include <cstring>

namespace {

constexpr int8_t NO_BLOCK = -1;
constexpr XCount ONE = {XC_ONE, 0, 0};
constexpr XCount I32(uint16_t at) { return {XC_I32, at, 0}; }
constexpr XCount U16(uint16_t at) { return {XC_U16, at, 0}; }

constexpr XField String(uint16_t at) {
  return {at, XF_STRING, 0, NO_BLOCK, 1, nullptr, ONE, ASSET_TYPE_COUNT, XCOND_ALWAYS, 0};
}
constexpr XField Array(uint16_t at, uint8_t alignMask, uint32_t elemSize, XCount count,
                       const XRecordLayout *elem = nullptr, int8_t block = NO_BLOCK) {
  return {at, XF_ARRAY, alignMask, block, elemSize, elem, count, ASSET_TYPE_COUNT, XCOND_ALWAYS, 0};
}
constexpr XField Shared(uint16_t at, uint8_t alignMask, uint32_t elemSize, XCount count,
                        const XRecordLayout *elem = nullptr) {
  return {at, XF_SHARED_ARRAY, alignMask, NO_BLOCK, elemSize, elem, count, ASSET_TYPE_COUNT, XCOND_ALWAYS, 0};
}
constexpr XField ScriptString(uint16_t at) {
  return {at, XF_SCRIPT_STRING, 0, NO_BLOCK, 2, nullptr, ONE, ASSET_TYPE_COUNT, XCOND_ALWAYS, 0};
}
constexpr XField Asset(uint16_t at, XAssetType type) {
  return {at, XF_ASSET, 3, NO_BLOCK, 4, nullptr, ONE, type, XCOND_ALWAYS, 0};
}
constexpr XField Embedded(uint16_t at, const XRecordLayout *layout) {
  return {at, XF_EMBEDDED, 0, NO_BLOCK, 0, layout, ONE, ASSET_TYPE_COUNT, XCOND_ALWAYS, 0};
}
constexpr XField When(XField field, XCondKind cond, uint16_t at) {
  field.cond = cond;
  field.condOffset = at;
  return field;
}

#define LAYOUT(var, name, size, push, fields) \
  const XRecordLayout var = {name, size, push, fields, static_cast<int>(sizeof(fields) / sizeof(fields[0]))}

// ---- Shared sub-records ----

const XField stringPtrFields[] = {String(0)};
LAYOUT(layoutStringPtr, "XString", 4, NO_BLOCK, stringPtrFields);

const XField primaryLightFields[] = {String(64)};
LAYOUT(layoutPrimaryLight, "ComPrimaryLight", 68, NO_BLOCK, primaryLightFields);

// ---- Clip map ----

constexpr uint32_t CPLANE_BYTES = 20;
constexpr uint32_t BORDER_BYTES = 28;

const XField staticModelFields[] = {Asset(4, ASSET_TYPE_XMODEL)};
LAYOUT(layoutStaticModel, "cStaticModel_t", 80, NO_BLOCK, staticModelFields);

const XField brushSideFields[] = {Shared(0, 3, CPLANE_BYTES, ONE)};
LAYOUT(layoutBrushSide, "cbrushside_t", 12, NO_BLOCK, brushSideFields);

const XField nodeFields[] = {Shared(0, 3, CPLANE_BYTES, ONE)};
LAYOUT(layoutNode, "cNode_t", 8, NO_BLOCK, nodeFields);

// Only leaf nodes (a positive brush count at 2) own a brush list; the bytes at 8 of other nodes
// are child data.
const XField leafBrushNodeFields[] = {When(Shared(8, 1, 2, {XC_S16, 2, 0}), XCOND_S16_POSITIVE, 2)};
LAYOUT(layoutLeafBrushNode, "cLeafBrushNode_t", 20, NO_BLOCK, leafBrushNodeFields);

const XField partitionFields[] = {Shared(8, 3, BORDER_BYTES, ONE)};
LAYOUT(layoutPartition, "CollisionPartition", 12, NO_BLOCK, partitionFields);

const XField brushFields[] = {Shared(32, 3, 12, ONE, &layoutBrushSide), Shared(48, 0, 1, ONE)};
LAYOUT(layoutBrush, "cbrush_t", 80, NO_BLOCK, brushFields);

const XField modelPieceFields[] = {Asset(0, ASSET_TYPE_XMODEL)};
LAYOUT(layoutModelPiece, "XModelPiece", 16, NO_BLOCK, modelPieceFields);

const XField modelPiecesFields[] = {String(0), Array(8, 3, 16, I32(4), &layoutModelPiece)};
LAYOUT(layoutModelPieces, "XModelPieces", 12, NO_BLOCK, modelPiecesFields);

const XField dynEntityDefFields[] = {
    Asset(32, ASSET_TYPE_XMODEL),
    Asset(40, ASSET_TYPE_FX),
    Shared(44, 3, 12, ONE, &layoutModelPieces),
    Asset(48, ASSET_TYPE_PHYSPRESET),
};
LAYOUT(layoutDynEntityDef, "DynEntityDef", 96, NO_BLOCK, dynEntityDefFields);

constexpr uint32_t DYN_POSE_BYTES = 32;
constexpr uint32_t DYN_CLIENT_BYTES = 12;
constexpr uint32_t DYN_COLL_BYTES = 20;

// Visiting order: the leaf brushes (at 76) come before the leaf-brush nodes (at 68).
const XField clipMapFields[] = {
    String(0),
    Shared(12, 3, CPLANE_BYTES, I32(8)),
    Array(20, 3, 80, I32(16), &layoutStaticModel),
    Array(28, 3, 72, I32(24)),
    Array(36, 3, 12, I32(32), &layoutBrushSide),
    Array(44, 0, 1, I32(40)),
    Array(52, 3, 8, I32(48), &layoutNode),
    Array(60, 3, 44, I32(56)),
    Array(76, 1, 2, I32(72)),
    Array(68, 3, 20, I32(64), &layoutLeafBrushNode),
    Array(84, 3, 4, I32(80)),
    Array(92, 3, 12, I32(88)),
    Array(100, 1, 6, I32(96)),
    Array(104, 0, 1, {XC_EDGE_WALKABLE, 96, 0}),
    Array(112, 3, BORDER_BYTES, I32(108)),
    Array(120, 3, 12, I32(116), &layoutPartition),
    Array(128, 3, 32, I32(124)),
    Array(136, 3, 72, I32(132)),
    Array(144, 15, 80, U16(140), &layoutBrush),
    Array(156, 0, 1, {XC_I32_TIMES_I32, 148, 152}),
    Asset(164, ASSET_TYPE_MAP_ENTS),
    Shared(168, 15, 80, ONE, &layoutBrush),
    Array(248, 3, 96, U16(244), &layoutDynEntityDef),
    Array(252, 3, 96, U16(246), &layoutDynEntityDef),
    Array(256, 3, DYN_POSE_BYTES, U16(244), nullptr, XFILE_BLOCK_RUNTIME),
    Array(260, 3, DYN_POSE_BYTES, U16(246), nullptr, XFILE_BLOCK_RUNTIME),
    Array(264, 3, DYN_CLIENT_BYTES, U16(244), nullptr, XFILE_BLOCK_RUNTIME),
    Array(268, 3, DYN_CLIENT_BYTES, U16(246), nullptr, XFILE_BLOCK_RUNTIME),
    Array(272, 3, DYN_COLL_BYTES, U16(244), nullptr, XFILE_BLOCK_RUNTIME),
    Array(276, 3, DYN_COLL_BYTES, U16(246), nullptr, XFILE_BLOCK_RUNTIME),
};

// ---- Game worlds ----

const XField pathnodeConstantFields[] = {
    ScriptString(6), ScriptString(8), ScriptString(10), ScriptString(12), ScriptString(14),
    Array(64, 3, 12, U16(62)),
};
LAYOUT(layoutPathnodeConstant, "pathnode_constant_t", 68, NO_BLOCK, pathnodeConstantFields);

const XField pathnodeFields[] = {Embedded(0, &layoutPathnodeConstant)};
LAYOUT(layoutPathnode, "pathnode_t", 128, NO_BLOCK, pathnodeFields);

const XField pathnodeTreeNodesFields[] = {Array(4, 1, 2, I32(0))};
LAYOUT(layoutPathnodeTreeNodes, "pathnode_tree_nodes_t", 8, NO_BLOCK, pathnodeTreeNodesFields);

extern const XRecordLayout layoutPathnodeTree;
const XField pathnodeTreeFields[] = {
    When(Embedded(8, &layoutPathnodeTreeNodes), XCOND_I32_NEGATIVE, 0),
    When(Shared(8, 3, 16, ONE, &layoutPathnodeTree), XCOND_I32_NOT_NEGATIVE, 0),
    When(Shared(12, 3, 16, ONE, &layoutPathnodeTree), XCOND_I32_NOT_NEGATIVE, 0),
};
LAYOUT(layoutPathnodeTree, "pathnode_tree_t", 16, NO_BLOCK, pathnodeTreeFields);

const XField pathDataFields[] = {
    Array(4, 3, 128, I32(0), &layoutPathnode),
    Array(8, 15, 16, I32(0), nullptr, XFILE_BLOCK_RUNTIME),
    Array(16, 1, 2, I32(0)),
    Array(20, 1, 2, I32(0)),
    Array(28, 0, 1, I32(24)),
    Array(36, 3, 16, I32(32), &layoutPathnodeTree),
};
LAYOUT(layoutPathData, "PathData", 40, NO_BLOCK, pathDataFields);

// ---- Asset roots ----

const XField rawFileFields[] = {String(0), Array(8, 0, 1, {XC_I32_PLUS_ONE, 4, 0})};
const XField stringTableFields[] = {String(0), Array(12, 3, 4, {XC_I32_TIMES_I32, 4, 8}, &layoutStringPtr)};
const XField localizeFields[] = {String(0), String(4)};
const XField mapEntsFields[] = {String(0), Array(4, 0, 1, I32(8))};
const XField comWorldFields[] = {String(0), Array(12, 3, 68, I32(8), &layoutPrimaryLight)};
const XField gameWorldSpFields[] = {String(0), Embedded(4, &layoutPathData)};
const XField gameWorldMpFields[] = {String(0)};
const XField physPresetFields[] = {String(0), String(28)};

LAYOUT(layoutPhysPreset, "PhysPreset", 44, XFILE_BLOCK_VIRTUAL, physPresetFields);

}  // namespace

LAYOUT(g_layoutRawFile, "RawFile", 12, XFILE_BLOCK_VIRTUAL, rawFileFields);
LAYOUT(g_layoutStringTable, "StringTable", 16, NO_BLOCK, stringTableFields);
LAYOUT(g_layoutLocalizeEntry, "LocalizeEntry", 8, XFILE_BLOCK_VIRTUAL, localizeFields);
LAYOUT(g_layoutMapEnts, "MapEnts", 12, XFILE_BLOCK_VIRTUAL, mapEntsFields);
LAYOUT(g_layoutComWorld, "ComWorld", 16, XFILE_BLOCK_VIRTUAL, comWorldFields);
LAYOUT(g_layoutGameWorldSp, "GameWorldSp", 44, XFILE_BLOCK_VIRTUAL, gameWorldSpFields);
LAYOUT(g_layoutGameWorldMp, "GameWorldMp", 4, XFILE_BLOCK_VIRTUAL, gameWorldMpFields);
LAYOUT(g_layoutClipMap, "clipMap_t", 284, XFILE_BLOCK_VIRTUAL, clipMapFields);

#undef LAYOUT

namespace {
constexpr XAssetLoadInfo NOTHING = {XASSET_LOAD_NOTHING, nullptr};
constexpr XAssetLoadInfo UNSUPPORTED = {XASSET_LOAD_UNSUPPORTED, nullptr};
constexpr XAssetLoadInfo Handle(const XRecordLayout *root) { return {XASSET_LOAD_HANDLE, root}; }
}  // namespace

const XAssetLoadInfo g_xassetLoadInfo[ASSET_TYPE_COUNT] = {
    NOTHING,                          // xmodelpieces
    Handle(&layoutPhysPreset),        // physpreset
    UNSUPPORTED,                      // xanim
    UNSUPPORTED,                      // xmodel
    UNSUPPORTED,                      // material
    UNSUPPORTED,                      // techset
    UNSUPPORTED,                      // image
    UNSUPPORTED,                      // sound
    UNSUPPORTED,                      // sndcurve
    UNSUPPORTED,                      // loaded_sound
    Handle(&g_layoutClipMap),         // col_map_sp
    Handle(&g_layoutClipMap),         // col_map_mp
    Handle(&g_layoutComWorld),        // com_map
    Handle(&g_layoutGameWorldSp),     // game_map_sp
    Handle(&g_layoutGameWorldMp),     // game_map_mp
    Handle(&g_layoutMapEnts),         // map_ents
    UNSUPPORTED,                      // gfx_map
    UNSUPPORTED,                      // lightdef
    NOTHING,                          // ui_map
    UNSUPPORTED,                      // font
    UNSUPPORTED,                      // menufile
    UNSUPPORTED,                      // menu
    Handle(&g_layoutLocalizeEntry),   // localize
    UNSUPPORTED,                      // weapon
    NOTHING,                          // snddriverglobals
    UNSUPPORTED,                      // fx
    UNSUPPORTED,                      // impactfx
    NOTHING,                          // aitype
    NOTHING,                          // mptype
    NOTHING,                          // character
    NOTHING,                          // xmodelalias
    Handle(&g_layoutRawFile),         // rawfile
    {XASSET_LOAD_POINTER, &g_layoutStringTable},  // stringtable
};

int64_t DB_LayoutCount(const XField &field, const uint8_t *base) {
  const uint8_t *p = base + field.count.offset;
  int32_t i32 = 0;
  int16_t s16 = 0;
  uint16_t u16 = 0;
  switch (field.count.kind) {
    case XC_ONE:
      return 1;
    case XC_I32:
      memcpy(&i32, p, 4);
      return i32;
    case XC_I32_PLUS_ONE:
      memcpy(&i32, p, 4);
      return i32 < 0 ? i32 : int64_t{i32} + 1;
    case XC_I32_TIMES_I32: {
      int32_t b = 0;
      memcpy(&i32, p, 4);
      memcpy(&b, base + field.count.offset2, 4);
      return i32 < 0 || b < 0 ? -1 : int64_t{i32} * b;
    }
    case XC_U16:
      memcpy(&u16, p, 2);
      return u16;
    case XC_S16:
      memcpy(&s16, p, 2);
      return s16 < 0 ? 0 : s16;
    case XC_U8:
      return *p;
    case XC_EDGE_WALKABLE:
      memcpy(&i32, p, 4);
      return i32 < 0 ? i32 : (3 * int64_t{i32} + 31) / 32 * 4;
  }
  return -1;
}

bool DB_LayoutFieldApplies(const XField &field, const uint8_t *base) {
  int32_t i32 = 0;
  int16_t s16 = 0;
  switch (field.cond) {
    case XCOND_ALWAYS:
      return true;
    case XCOND_S16_POSITIVE:
      memcpy(&s16, base + field.condOffset, 2);
      return s16 > 0;
    case XCOND_I32_NEGATIVE:
      memcpy(&i32, base + field.condOffset, 4);
      return i32 < 0;
    case XCOND_I32_NOT_NEGATIVE:
      memcpy(&i32, base + field.condOffset, 4);
      return i32 >= 0;
  }
  return false;
}

namespace {
// Layouts nest a few levels; the path-node tree refers to itself, which this depth cuts off.
constexpr int LAYOUT_SCAN_DEPTH = 8;

bool DB_LayoutCarriesMarksAt(const XRecordLayout *layout, int depth) {
  if (!layout || depth > LAYOUT_SCAN_DEPTH) return false;
  for (int i = 0; i < layout->fieldCount; ++i) {
    const XField &field = layout->fields[i];
    if (field.kind == XF_SCRIPT_STRING || field.kind == XF_ASSET) return true;
    if (DB_LayoutCarriesMarksAt(field.elem, depth + 1)) return true;
  }
  return false;
}
}  // namespace

bool DB_LayoutHasPointers(const XRecordLayout *layout) {
  if (!layout) return false;
  for (int i = 0; i < layout->fieldCount; ++i) {
    const XField &field = layout->fields[i];
    if (field.kind != XF_SCRIPT_STRING && field.kind != XF_EMBEDDED) return true;
    if (field.kind == XF_EMBEDDED && DB_LayoutHasPointers(field.elem)) return true;
  }
  return false;
}

bool DB_LayoutCarriesMarks(const XRecordLayout *layout) { return DB_LayoutCarriesMarksAt(layout, 0); }
