// The stream layouts of the record kinds this server loads from zone files: raw files, string
// tables, localize entries, the clip map with its brushes and dynamic entities, the entity text,
// the world's lights, the game worlds and physics presets. Types without a layout here are refused.
#include "assets/db_layout.h"
#include "bg/bg_weapondef.h"
#include "server/server.h"

#include <cstring>
#include <initializer_list>

namespace {

// Describes zone records as constant tables, so that a generic walker can read them by data alone.
// Small constexpr builders make the fields, LAYOUT ties a field array to a record's size and
// block, and g_xassetLoadInfo leads from an asset type to its root layout. For each field a walker
// asks DB_LayoutConditionsHold whether it applies and DB_LayoutCount how many elements it has,
// then goes on into the elem layout. Offsets count from the record that owns the field, and array
// order is stream order, so moving a line changes what is read.
constexpr int8_t NO_BLOCK = -1;
constexpr int8_t RUNTIME = XFILE_BLOCK_RUNTIME;
// The count of a pointer to a single record; its offsets are not read.
constexpr XCount ONE = {XC_ONE, 0, 0, 0};
// The argument is where the count lies in the record that holds the field, not the count itself.
constexpr XCount I32(uint16_t at) { return {XC_I32, at, 0, 0}; }
constexpr XCount U16(uint16_t at) { return {XC_U16, at, 0, 0}; }
constexpr XCount U8(uint16_t at) { return {XC_U8, at, 0, 0}; }
// For counts computed from several values; how the offsets are used depends on the kind, and
// unused ones stay 0.
constexpr XCount Count(XCountKind kind, uint16_t at, uint16_t at2 = 0, uint16_t at3 = 0) { return {kind, at, at2, at3}; }
constexpr XCond ALWAYS = {XCOND_ALWAYS, 0, 0, 0};

// The builders below all end here. The defaults mean no alignment, one element, no inner layout,
// no change of block, no asset type (ASSET_TYPE_COUNT) and no condition.
constexpr XField Field(uint16_t at, XFieldKind kind, uint8_t alignMask = 0, uint32_t elemSize = 0,
                       XCount count = ONE, const XRecordLayout *elem = nullptr, int8_t block = NO_BLOCK,
                       XAssetType type = ASSET_TYPE_COUNT) {
  return {at, kind, alignMask, block, elemSize, elem, count, type, ALWAYS, ALWAYS};
}
// Text is read byte by byte, so it needs no alignment and has an element size of 1.
constexpr XField String(uint16_t at) { return Field(at, XF_STRING, 0, 1); }
// alignMask is the alignment minus one: with mask 3 position 5 moves up to 8, with mask 15
// position 17 moves up to 32.
constexpr XField Array(uint16_t at, uint8_t alignMask, uint32_t elemSize, XCount count,
                       const XRecordLayout *elem = nullptr, int8_t block = NO_BLOCK) {
  return Field(at, XF_ARRAY, alignMask, elemSize, count, elem, block);
}
// Takes the same arguments as Array, but the pointer may also refer to data that was read earlier.
// Use it where several records can point to one block.
constexpr XField Shared(uint16_t at, uint8_t alignMask, uint32_t elemSize, XCount count,
                        const XRecordLayout *elem = nullptr, int8_t block = NO_BLOCK) {
  return Field(at, XF_SHARED_ARRAY, alignMask, elemSize, count, elem, block);
}
constexpr XField ScriptString(uint16_t at) { return Field(at, XF_SCRIPT_STRING, 0, 2); }
// The handle is a 4-byte word in the record; assetType tells the walker which root layout its data
// has.
constexpr XField Asset(uint16_t at, XAssetType type) {
  return Field(at, XF_ASSET, 3, 4, ONE, nullptr, NO_BLOCK, type);
}
// Nothing follows in the stream for the record itself, only for its pointers. The inner layout's
// offsets start at this field: offset 8 of a record embedded at 16 is byte 24 of the outer one.
constexpr XField Embedded(uint16_t at, const XRecordLayout *layout) { return Field(at, XF_EMBEDDED, 0, 0, ONE, layout); }
// n records of one layout side by side inside the record, stride bytes apart.
constexpr XField Repeated(uint16_t at, uint16_t n, uint32_t stride, const XRecordLayout *layout) {
  // XC_CONST keeps n in the count's offset member, and DB_LayoutCount returns that member
  // unchanged.
  return Field(at, XF_EMBEDDED, 0, stride, {XC_CONST, n, 0, 0}, layout);
}
constexpr XField NamedFx(uint16_t at) { return Field(at, XF_NAMED_FX, 0, 1); }
constexpr XField SoundName(uint16_t at) { return Field(at, XF_SOUND_NAME, 3, 4); }
// headBytes > 0: a head of that many bytes comes first and the count lies in it; otherwise the
// count lies in the record.
constexpr XField TempData(uint16_t at, uint8_t alignMask, uint32_t headBytes, XCount count) {
  // The head size travels in elemSize, and whether it is zero decides where the count's offset is
  // measured from.
  return Field(at, XF_TEMP_DATA, alignMask, headBytes, count);
}
// The tail has no pointer in the record, so its offset is the record's own size.
constexpr XField InlineTail(uint16_t at, uint32_t elemSize, XCount count, const XRecordLayout *elem) {
  return Field(at, XF_INLINE_TAIL, 0, elemSize, count, elem);
}
constexpr XField Cleared(uint16_t at) { return Field(at, XF_CLEARED); }
constexpr XField ZoneIndex(uint16_t at) { return Field(at, XF_ZONE_INDEX); }

// Takes the field by value and returns a changed copy, so any builder's result can be wrapped. A
// single condition leaves the second one always true.
constexpr XField When(XField field, XCond cond, XCond cond2 = ALWAYS) {
  field.cond = cond;
  field.cond2 = cond2;
  return field;
}
// Packs small values into a set, one bit each: {1, 7} gives 2 + 128 = 130. Values must lie from 0
// to 31.
constexpr uint32_t Bits(std::initializer_list<int> values) {
  uint32_t bits = 0;
  for (int v : values) bits |= 1u << v;
  return bits;
}
// The width is part of the condition: 1 tests only the byte at this offset, and the U16 and I32
// forms below read 2 and 4 bytes.
constexpr XCond U8In(uint16_t at, uint32_t bits) { return {XCOND_IN, 1, at, bits}; }
constexpr XCond U8NotIn(uint16_t at, uint32_t bits) { return {XCOND_NOT_IN, 1, at, bits}; }
constexpr XCond U8Less(uint16_t at, uint32_t v) { return {XCOND_LESS, 1, at, v}; }
constexpr XCond U8NotLess(uint16_t at, uint32_t v) { return {XCOND_NOT_LESS, 1, at, v}; }
constexpr XCond U16In(uint16_t at, uint32_t bits) { return {XCOND_IN, 2, at, bits}; }
constexpr XCond U16Less(uint16_t at, uint32_t v) { return {XCOND_LESS, 2, at, v}; }
constexpr XCond U16NotLess(uint16_t at, uint32_t v) { return {XCOND_NOT_LESS, 2, at, v}; }
// Tests the two bytes as signed, so 0xFFFF is -1 and fails.
constexpr XCond S16Positive(uint16_t at) { return {XCOND_POSITIVE, 2, at, 0}; }
constexpr XCond I32In(uint16_t at, uint32_t bits) { return {XCOND_IN, 4, at, bits}; }
// Together with I32NotNegative this splits a record into two forms, exactly one of which applies.
constexpr XCond I32Negative(uint16_t at) { return {XCOND_NEGATIVE, 4, at, 0}; }
constexpr XCond I32NotNegative(uint16_t at) { return {XCOND_NOT_NEGATIVE, 4, at, 0}; }
constexpr XCond I32NotZero(uint16_t at) { return {XCOND_NOT_ZERO, 4, at, 0}; }

// The field count comes from sizeof, so fields must be an array and not a pointer. The
// initializers are constants, so no layout depends on the start-up order of source files.
#define LAYOUT(var, name, size, push, fields) \
  const XRecordLayout var = {name, size, push, fields, static_cast<int>(sizeof(fields) / sizeof(fields[0])), nullptr}
// As LAYOUT, but with a function that the loader calls once the record and all its fields have
// been read.
#define LAYOUT_HOOKED(var, name, size, push, fields, hook) \
  const XRecordLayout var = {name, size, push, fields, static_cast<int>(sizeof(fields) / sizeof(fields[0])), hook}

// ---- Shared sub-records ----

const XField stringPtrFields[] = {String(0)};


// The name is the last word of the 68 bytes; everything before it is plain data.
const XField primaryLightFields[] = {String(64)};
LAYOUT(layoutPrimaryLight, "ComPrimaryLight", 68, NO_BLOCK, primaryLightFields);

// ---- Clip map ----

constexpr uint32_t CPLANE_BYTES = 20;
// Size of the record that a collision partition points to, also used for the clip map's array of
// them at 112.
constexpr uint32_t BORDER_BYTES = 28;

// Only the model handle needs work; the other 76 bytes are used as they were read.
const XField staticModelFields[] = {Asset(4, ASSET_TYPE_XMODEL)};
LAYOUT(layoutStaticModel, "cStaticModel_t", 80, NO_BLOCK, staticModelFields);

// A side shares its plane with others. The clip map reads its plane array at 12 before the sides
// at 36, so a side can refer to a plane already in place.
const XField brushSideFields[] = {Shared(0, 3, CPLANE_BYTES, ONE)};
LAYOUT(layoutBrushSide, "cbrushside_t", 12, NO_BLOCK, brushSideFields);

// The plane is shared in the same way; the last four bytes hold no pointer.
const XField nodeFields[] = {Shared(0, 3, CPLANE_BYTES, ONE)};
LAYOUT(layoutNode, "cNode_t", 8, NO_BLOCK, nodeFields);

// Only leaf nodes (a positive brush count at 2) own a brush list; the bytes at 8 of other nodes
// are child data.
const XField leafBrushNodeFields[] = {When(Shared(8, 1, 2, Count(XC_S16, 2)), S16Positive(2))};
// A count of 3 at offset 2 brings 6 bytes of brush numbers. With 0 or -1 the field is skipped, and
// its bytes are left as they were read.
LAYOUT(layoutLeafBrushNode, "cLeafBrushNode_t", 20, NO_BLOCK, leafBrushNodeFields);

// The borders at 112 are read before the partitions at 120, so this pointer can refer back into
// them.
const XField partitionFields[] = {Shared(8, 3, BORDER_BYTES, ONE)};
LAYOUT(layoutPartition, "CollisionPartition", 12, NO_BLOCK, partitionFields);

// Each pointer describes one element, although a brush can have several sides. The clip map reads
// its side and byte arrays at 36 and 44 before the brushes at 144, so a brush can refer into them.
const XField brushFields[] = {Shared(32, 3, 12, ONE, &layoutBrushSide), Shared(48, 0, 1, ONE)};
LAYOUT(layoutBrush, "cbrush_t", 80, NO_BLOCK, brushFields);

// One 4-byte handle at the front of each 16-byte piece.
const XField modelPieceFields[] = {Asset(0, ASSET_TYPE_XMODEL)};
LAYOUT(layoutModelPiece, "XModelPiece", 16, NO_BLOCK, modelPieceFields);

// The name comes first in the stream, then as many pieces as the i32 at 4 says.
const XField modelPiecesFields[] = {String(0), Array(8, 3, 16, I32(4), &layoutModelPiece)};
LAYOUT(layoutModelPieces, "XModelPieces", 12, NO_BLOCK, modelPiecesFields);

// Four references: a model, an effect, a piece list and a physics preset. The piece list is not an
// asset, so it is read in place or shared rather than looked up by name.
const XField dynEntityDefFields[] = {
    Asset(32, ASSET_TYPE_XMODEL),
    Asset(40, ASSET_TYPE_FX),
    Shared(44, 3, 12, ONE, &layoutModelPieces),
    Asset(48, ASSET_TYPE_PHYSPRESET),
};
LAYOUT(layoutDynEntityDef, "DynEntityDef", 96, NO_BLOCK, dynEntityDefFields);

// These three sizes serve pairs of arrays, one per dynamic-entity count: the u16 at 244 and the
// u16 at 246 of the clip map. With 10 entities the pose array takes 320 bytes, the client array
// 120 and the collision array 200.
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
    Array(104, 0, 1, Count(XC_EDGE_WALKABLE, 96)),
    Array(112, 3, BORDER_BYTES, I32(108)),
    Array(120, 3, 12, I32(116), &layoutPartition),
    Array(128, 3, 32, I32(124)),
    Array(136, 3, 72, I32(132)),
    Array(144, 15, 80, U16(140), &layoutBrush),
    Array(156, 0, 1, Count(XC_I32_TIMES_I32, 148, 152)),
    Asset(164, ASSET_TYPE_MAP_ENTS),
    Shared(168, 15, 80, ONE, &layoutBrush),
    Array(248, 3, 96, U16(244), &layoutDynEntityDef),
    Array(252, 3, 96, U16(246), &layoutDynEntityDef),
    Array(256, 3, DYN_POSE_BYTES, U16(244), nullptr, RUNTIME),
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
// The five script strings are zone-local numbers that the loader must replace. The array at 64 has
// 12 bytes per element and its count in the two bytes just before it.
LAYOUT(layoutPathnodeConstant, "pathnode_constant_t", 68, NO_BLOCK, pathnodeConstantFields);

// Only the first 68 of the 128 bytes hold anything to fix up, so the constant part is described as
// a record of its own.
const XField pathnodeFields[] = {Embedded(0, &layoutPathnodeConstant)};
LAYOUT(layoutPathnode, "pathnode_t", 128, NO_BLOCK, pathnodeFields);

// Two bytes per node number: a count of 5 brings 10 bytes.
const XField pathnodeTreeNodesFields[] = {Array(4, 1, 2, I32(0))};
LAYOUT(layoutPathnodeTreeNodes, "pathnode_tree_nodes_t", 8, NO_BLOCK, pathnodeTreeNodesFields);

// Declared ahead because the tree's fields point to the tree's own layout, while that layout needs
// the finished field array.
extern const XRecordLayout layoutPathnodeTree;
// The i32 at 0 decides what the last eight bytes are. When negative they are a count and an array
// of node numbers; otherwise they are pointers to two child trees of the same layout. The
// conditions exclude each other, so the bytes are never read both ways.
const XField pathnodeTreeFields[] = {
    When(Embedded(8, &layoutPathnodeTreeNodes), I32Negative(0)),
    When(Shared(8, 3, 16, ONE, &layoutPathnodeTree), I32NotNegative(0)),
    When(Shared(12, 3, 16, ONE, &layoutPathnodeTree), I32NotNegative(0)),
};
LAYOUT(layoutPathnodeTree, "pathnode_tree_t", 16, NO_BLOCK, pathnodeTreeFields);

// The node count at 0 sizes four arrays. The one at 8 goes to the run-time block and has no inner
// layout. The tree at 36 comes last and has its own count at 32.
const XField pathDataFields[] = {
    Array(4, 3, 128, I32(0), &layoutPathnode),
    Array(8, 15, 16, I32(0), nullptr, XFILE_BLOCK_RUNTIME),
    Array(16, 1, 2, I32(0)),
    Array(20, 1, 2, I32(0)),
    Array(28, 0, 1, I32(24)),
    Array(36, 3, 16, I32(32), &layoutPathnodeTree),
};
LAYOUT(layoutPathData, "PathData", 40, NO_BLOCK, pathDataFields);

// ---- Models and animations ----

const XField scriptStringFields[] = {ScriptString(0)};
// Lets an array or a repeated field of 2-byte ids be visited one by one; without an inner layout
// they would be copied as plain bytes.
LAYOUT(layoutScriptString, "ScriptString", 2, NO_BLOCK, scriptStringFields);

// The count is already in bytes, so the element size is 1, while mask 1 aligns the data for 16-bit
// values.
const XField vertexInfoFields[] = {Shared(8, 1, 1, Count(XC_BLEND_INFO, 0))};
LAYOUT(layoutVertexInfo, "XSurfaceVertexInfo", 12, NO_BLOCK, vertexInfoFields);

// Each pointer has its count in the word before it: 16-byte elements aligned to 16, then 2-byte
// elements aligned to 2.
const XField collisionTreeFields[] = {Array(28, 15, 16, I32(24)), Array(36, 1, 2, I32(32))};
LAYOUT(layoutCollisionTree, "XSurfaceCollisionTree", 40, NO_BLOCK, collisionTreeFields);

// Lists can share one collision tree; the first eight bytes of the list are plain data.
const XField rigidVertListFields[] = {Shared(8, 3, 40, ONE, &layoutCollisionTree)};
LAYOUT(layoutRigidVertList, "XRigidVertList", 12, NO_BLOCK, rigidVertListFields);

// Vertices and indices go to blocks of their own. The order is the stream's, not that of the
// offsets: the pointer at 12 comes last. With 100 in the u16 at 4 it takes 600 bytes.
const XField surfaceFields[] = {
    ZoneIndex(6),
    Embedded(16, &layoutVertexInfo),
    Shared(28, 15, 32, U16(2), nullptr, XFILE_BLOCK_VERTEX),
    Shared(36, 3, 12, I32(32), &layoutRigidVertList),
    Shared(12, 15, 6, U16(4), nullptr, XFILE_BLOCK_INDEX),
};
LAYOUT(layoutSurface, "XSurface", 56, NO_BLOCK, surfaceFields);

// A wrapper for a bare 4-byte handle: arrays of handles need an inner layout, or the walker would
// take them for plain data. The model and effect wrappers below do the same.
const XField materialHandleFields[] = {Asset(0, ASSET_TYPE_MATERIAL)};
LAYOUT(layoutMaterialHandle, "MaterialHandle", 4, NO_BLOCK, materialHandleFields);

const XField modelHandleFields[] = {Asset(0, ASSET_TYPE_XMODEL)};
LAYOUT(layoutModelHandle, "XModelPtr", 4, NO_BLOCK, modelHandleFields);

const XField fxHandleFields[] = {Asset(0, ASSET_TYPE_FX)};
LAYOUT(layoutFxHandle, "FxEffectDefHandle", 4, NO_BLOCK, fxHandleFields);

// Here the pointer comes before its count, at 0 and 4.
const XField collSurfFields[] = {Array(0, 3, 48, I32(4))};
LAYOUT(layoutCollSurf, "XModelCollSurf", 44, NO_BLOCK, collSurfFields);

// Unlike the clip map's brush, this one brings all its sides itself. The i32 at 28 counts both the
// sides and the planes at 76, and the planes come last in the stream.
const XField brushWrapperFields[] = {
    Array(32, 3, 12, I32(28), &layoutBrushSide),
    Array(48, 0, 1, I32(72)),
    Shared(76, 3, CPLANE_BYTES, I32(28)),
};
LAYOUT(layoutBrushWrapper, "BrushWrapper", 80, NO_BLOCK, brushWrapperFields);

// One optional brush at the front of a 68-byte record.
const XField physGeomInfoFields[] = {Shared(0, 3, 80, ONE, &layoutBrushWrapper)};
LAYOUT(layoutPhysGeomInfo, "PhysGeomInfo", 68, NO_BLOCK, physGeomInfoFields);

// Adds one more level: a model points to a list, the list to its entries, and an entry to a brush.
const XField physGeomListFields[] = {Array(4, 3, 68, I32(0), &layoutPhysGeomInfo)};
LAYOUT(layoutPhysGeomList, "PhysGeomList", 44, NO_BLOCK, physGeomListFields);

// The u8 at 4 counts the arrays at 8, 24, 28 and 164. Those at 12, 16 and 20 have the u8 at 5
// fewer elements: with 20 and 1 they hold 19, which take 19, 152 and 304 bytes. Surfaces and their
// materials share the count at 6, so the two arrays run in parallel.
const XField modelFields[] = {
    String(0),
    Shared(8, 1, 2, U8(4), &layoutScriptString),
    Shared(12, 0, 1, Count(XC_U8_MINUS_U8, 4, 5)),
    Shared(16, 1, 8, Count(XC_U8_MINUS_U8, 4, 5)),
    Shared(20, 3, 16, Count(XC_U8_MINUS_U8, 4, 5)),
    Shared(24, 0, 1, U8(4)),
    Shared(28, 3, 32, U8(4)),
    Array(32, 3, 56, U8(6), &layoutSurface),
    Array(36, 3, 4, U8(6), &layoutMaterialHandle),
    Array(152, 3, 44, I32(156), &layoutCollSurf),
    Array(164, 3, 40, U8(4)),
    Asset(212, ASSET_TYPE_PHYSPRESET),
    Shared(216, 3, 44, ONE, &layoutPhysGeomList),
};

// Frame indices are u16 once an animation has 256 frames or more (the u16 at 14).
constexpr uint16_t XANIM_FRAME_COUNT_AT = 14;
// At 255 frames an index still fits in one byte; from 256 on it takes two.
constexpr uint32_t XANIM_WIDE_FRAMES = 256;

// The name is the first two bytes of eight; the rest is plain data.
const XField notifyFields[] = {ScriptString(0)};
LAYOUT(layoutNotify, "XAnimNotifyInfo", 8, NO_BLOCK, notifyFields);

// The stream puts the names, notifies and delta part before the number arrays. The last two fields
// describe the same pointer at 76 with the same count at 36 and differ only in element size: 40
// indices take 40 bytes below the frame limit and 80 from it on.
const XField animFields[] = {
    String(0),
    Array(48, 1, 2, U8(27), &layoutScriptString),
    Array(80, 3, 8, U8(28), &layoutNotify),
    Field(84, XF_XANIM_DELTA, 3, 8),
    Array(52, 0, 1, U16(4)),
    Array(56, 1, 2, U16(6)),
    Array(60, 3, 4, U16(8)),
    Array(64, 1, 2, I32(32)),
    Array(68, 0, 1, U16(10)),
    Array(72, 3, 4, U16(12)),
    When(Array(76, 1, 2, I32(36)), U16NotLess(XANIM_FRAME_COUNT_AT, XANIM_WIDE_FRAMES)),
    When(Array(76, 0, 1, I32(36)), U16Less(XANIM_FRAME_COUNT_AT, XANIM_WIDE_FRAMES)),
};

// ---- Materials, images, fonts ----

constexpr uint32_t TEXTURE_WATER = 11;

// Both arrays have one element per grid cell: 64 by 64 gives 4096, or 32768 bytes for the first
// and 16384 for the second.
const XField waterFields[] = {
    Array(4, 3, 8, Count(XC_I32_TIMES_I32, 12, 16)),
    Array(8, 3, 4, Count(XC_I32_TIMES_I32, 12, 16)),
    Asset(64, ASSET_TYPE_IMAGE),
};
LAYOUT(layoutWater, "water_t", 68, NO_BLOCK, waterFields);

// The pointer at 8 is either a water record or an image handle, by the byte at 7. The second
// condition is the exact opposite of the first, so one of the two always applies.
const XField textureDefFields[] = {
    When(Shared(8, 3, 68, ONE, &layoutWater), U8In(7, Bits({TEXTURE_WATER}))),
    When(Asset(8, ASSET_TYPE_IMAGE), U8NotIn(7, Bits({TEXTURE_WATER}))),
};
LAYOUT(layoutTextureDef, "MaterialTextureDef", 12, NO_BLOCK, textureDefFields);

// The three counts lie side by side at 58, 59 and 60, and their arrays follow in the same order:
// 12, 32 and 8 bytes per element.
const XField materialFields[] = {
    String(0),
    Asset(64, ASSET_TYPE_TECHNIQUE_SET),
    Shared(68, 3, 12, U8(58), &layoutTextureDef),
    Shared(72, 15, 32, U8(59)),
    Shared(76, 3, 8, U8(60)),
};

// A shader's program record sits at 4; its load definition (program words and their count) at 8.
constexpr int SHADER_LOAD_DEF_AT = 8;
// The hooks need the program words in place. They can rely on that because the loader calls them
// only after the array at 8 has been read.
void VertexShaderLoaded(byte *shader) { Load_CreateMaterialVertexShader(shader + SHADER_LOAD_DEF_AT, shader); }
void PixelShaderLoaded(byte *shader) { Load_CreateMaterialPixelShader(shader + SHADER_LOAD_DEF_AT, shader); }

// Vertex and pixel shaders have the same stream form and share this array; only their hooks
// differ. The count is in 4-byte words, so 300 means 1200 bytes.
const XField shaderFields[] = {String(0), Array(8, 3, 4, U16(12))};
LAYOUT_HOOKED(layoutVertexShader, "MaterialVertexShader", 16, NO_BLOCK, shaderFields, VertexShaderLoaded);
LAYOUT_HOOKED(layoutPixelShader, "MaterialPixelShader", 16, NO_BLOCK, shaderFields, PixelShaderLoaded);

// The 100-byte vertex declaration holds no pointers; it is a record of its own for its hook.
void VertexDeclLoaded(byte *decl) { Load_BuildVertexDecl(decl); }
// Written without the macro, which needs a field array to measure. Null fields with a count of 0
// make a walker read the 100 bytes and go straight to the hook.
const XRecordLayout layoutVertexDecl = {"MaterialVertexDeclaration", 100, NO_BLOCK, nullptr, 0, VertexDeclLoaded};

// Arguments of these kinds point to a literal vector; the others hold their value in place.
constexpr uint32_t ARG_LITERAL_KINDS = Bits({1, 7});

// For the other kinds the word at 4 is a value; following it as a pointer would misread the
// stream.
const XField shaderArgFields[] = {When(Shared(4, 3, 16, ONE), U16In(0, ARG_LITERAL_KINDS))};
LAYOUT(layoutShaderArg, "MaterialShaderArgument", 8, NO_BLOCK, shaderArgFields);

// The argument count is the sum of three bytes: 2, 1 and 4 give 7 arguments of 8 bytes.
// Declarations and shaders are shared, as many passes can use the same ones.
const XField passFields[] = {
    Shared(0, 3, 100, ONE, &layoutVertexDecl),
    Shared(4, 3, 16, ONE, &layoutVertexShader),
    Shared(8, 3, 16, ONE, &layoutPixelShader),
    Array(16, 3, 8, Count(XC_U8_SUM3, 12, 13, 14), &layoutShaderArg),
};
LAYOUT(layoutPass, "MaterialPass", 20, NO_BLOCK, passFields);

// The passes start right after the 8-byte record, so they must come before the name's text. Two
// passes take 40 bytes, each followed through its own pointers.
const XField techniqueFields[] = {InlineTail(8, 20, U16(6), &layoutPass), String(0)};
LAYOUT(layoutTechnique, "MaterialTechnique", 8, NO_BLOCK, techniqueFields);

// One word per technique, null where the set has none.
const XField techniquePtrFields[] = {Shared(0, 3, 8, ONE, &layoutTechnique)};
LAYOUT(layoutTechniquePtr, "MaterialTechniquePtr", 4, NO_BLOCK, techniquePtrFields);

// 34 pointers from byte 12 end at 148, the size of the technique set.
constexpr uint16_t TECHNIQUE_COUNT = 34;
const XField techniqueSetFields[] = {String(0), Repeated(12, TECHNIQUE_COUNT, 4, &layoutTechniquePtr)};

constexpr uint32_t IMAGE_LOAD_DEF_BYTES = 16;
// The pixel data starts with a 16-byte head, and the i32 at 12 of that head, not of the image,
// gives the byte count.
const XField imageFields[] = {String(32), TempData(4, 3, IMAGE_LOAD_DEF_BYTES, I32(12))};
// The glyph array comes last although its count at 8 precedes both handles; its 24-byte elements
// hold no pointers.
const XField fontFields[] = {String(0), Asset(12, ASSET_TYPE_MATERIAL), Asset(16, ASSET_TYPE_MATERIAL), Shared(20, 3, 24, I32(8))};
const XField lightDefFields[] = {String(0), Asset(4, ASSET_TYPE_IMAGE)};

// ---- Sounds and effects ----

constexpr uint32_t SOUND_FILE_LOADED = 1;

// Bytes 4 to 11 have two forms. A loaded sound keeps one asset handle at 4; other kinds keep two
// strings at 4 and 8. All three conditions test the byte at 0.
const XField soundFileFields[] = {
    When(Asset(4, ASSET_TYPE_LOADED_SOUND), U8In(0, Bits({SOUND_FILE_LOADED}))),
    When(String(4), U8NotIn(0, Bits({SOUND_FILE_LOADED}))),
    When(String(8), U8NotIn(0, Bits({SOUND_FILE_LOADED}))),
};
LAYOUT(layoutSoundFile, "SoundFile", 12, NO_BLOCK, soundFileFields);

// Of the 408 bytes only the name pointer at 4 needs work.
const XField speakerMapFields[] = {String(4)};
LAYOUT(layoutSpeakerMap, "SpeakerMap", 408, NO_BLOCK, speakerMapFields);

// Four strings come first, then the sound file, the curve and the speaker map. The file and the
// map are shared because several aliases can use the same one.
const XField aliasFields[] = {
    String(0), String(4), String(8), String(12),
    Shared(16, 3, 12, ONE, &layoutSoundFile),
    Asset(72, ASSET_TYPE_SOUND_CURVE),
    Shared(88, 3, 408, ONE, &layoutSpeakerMap),
};
LAYOUT(layoutAlias, "snd_alias_t", 92, NO_BLOCK, aliasFields);

const XField soundFields[] = {String(0), Shared(4, 3, 92, I32(8), &layoutAlias)};
const XField soundCurveFields[] = {String(0)};

// A head size of 0 means that the byte count is in this record, at 8; compare the image, whose
// count is in the head.
const XField mssSoundFields[] = {TempData(36, 0, 0, I32(8))};
LAYOUT(layoutMssSound, "MssSound", 40, NO_BLOCK, mssSoundFields);
const XField loadedSoundFields[] = {String(0), Embedded(4, &layoutMssSound)};

// Decals have a pair of materials per visual, so their elements take 8 bytes where the other kinds
// take 4.
const XField markVisualsFields[] = {Asset(0, ASSET_TYPE_MATERIAL), Asset(4, ASSET_TYPE_MATERIAL)};
LAYOUT(layoutMarkVisuals, "FxElemMarkVisuals", 8, NO_BLOCK, markVisualsFields);

// This and the next three layouts describe the same 4-byte word. The element's type chooses which
// is used: a model, an effect's name, a sound's name or a material.
const XField visualsModelFields[] = {Asset(0, ASSET_TYPE_XMODEL)};
LAYOUT(layoutVisualsModel, "FxElemVisuals", 4, NO_BLOCK, visualsModelFields);
const XField visualsEffectFields[] = {NamedFx(0)};
LAYOUT(layoutVisualsEffect, "FxElemVisuals", 4, NO_BLOCK, visualsEffectFields);
const XField visualsSoundFields[] = {String(0)};
LAYOUT(layoutVisualsSound, "FxElemVisuals", 4, NO_BLOCK, visualsSoundFields);
const XField visualsMaterialFields[] = {Asset(0, ASSET_TYPE_MATERIAL)};
LAYOUT(layoutVisualsMaterial, "FxElemVisuals", 4, NO_BLOCK, visualsMaterialFields);

// Two arrays with their counts just before them, of 20-byte and 2-byte elements, neither with
// inner pointers.
const XField trailFields[] = {Array(16, 3, 20, I32(12)), Array(24, 1, 2, I32(20))};
LAYOUT(layoutTrail, "FxTrailDef", 28, NO_BLOCK, trailFields);

// Element types (u8 at 176) and what their visuals are; the visual count is the u8 at 177.
constexpr uint16_t ELEM_TYPE_AT = 176;
// Below 2 the visual sits in the element itself; from 2 on offset 188 is a pointer to an array.
constexpr uint16_t ELEM_VISUALS_AT = 177;
constexpr uint32_t ELEM_MODEL = Bits({5});
constexpr uint32_t ELEM_NO_VISUAL = Bits({6, 7});
constexpr uint32_t ELEM_SOUND = Bits({8});
constexpr uint32_t ELEM_DECAL = Bits({9});
constexpr uint32_t ELEM_EFFECT = Bits({10});
// Every type that has a rule of its own. Material is the rule for all remaining types, so a type
// added above must be added here too, or it would be visited twice.
constexpr uint32_t ELEM_NOT_MATERIAL = ELEM_MODEL | ELEM_NO_VISUAL | ELEM_SOUND | ELEM_DECAL | ELEM_EFFECT;

// One visual in place below two visuals, else an array of them.
constexpr XField OneVisual(const XRecordLayout *layout, XCond type) {
  return When(Embedded(188, layout), type, U8Less(ELEM_VISUALS_AT, 2));
}
// The counterpart for 2 or more: three visuals make an array of 12 bytes, each word visited with
// the layout given. Since the count tests are opposites, an element matches only one of the two
// forms.
constexpr XField VisualArray(const XRecordLayout *layout, XCond type) {
  return When(Array(188, 3, 4, U8(ELEM_VISUALS_AT), layout), type, U8NotLess(ELEM_VISUALS_AT, 2));
}

// The sample arrays hold one more element than their count bytes say, so 178 holding 3 brings 4
// records of 96 bytes and 0 still brings one. Decals use an array even for a single visual. Types
// without visuals are followed only from a count of 2 on, as plain bytes.
const XField elemDefFields[] = {
    Array(180, 3, 96, Count(XC_U8_PLUS_ONE, 178)),
    Array(184, 3, 48, Count(XC_U8_PLUS_ONE, 179)),
    When(Array(188, 3, 8, U8(ELEM_VISUALS_AT), &layoutMarkVisuals), U8In(ELEM_TYPE_AT, ELEM_DECAL)),
    OneVisual(&layoutVisualsModel, U8In(ELEM_TYPE_AT, ELEM_MODEL)),
    OneVisual(&layoutVisualsEffect, U8In(ELEM_TYPE_AT, ELEM_EFFECT)),
    OneVisual(&layoutVisualsSound, U8In(ELEM_TYPE_AT, ELEM_SOUND)),
    OneVisual(&layoutVisualsMaterial, U8NotIn(ELEM_TYPE_AT, ELEM_NOT_MATERIAL)),
    VisualArray(&layoutVisualsModel, U8In(ELEM_TYPE_AT, ELEM_MODEL)),
    VisualArray(&layoutVisualsEffect, U8In(ELEM_TYPE_AT, ELEM_EFFECT)),
    VisualArray(&layoutVisualsSound, U8In(ELEM_TYPE_AT, ELEM_SOUND)),
    VisualArray(nullptr, U8In(ELEM_TYPE_AT, ELEM_NO_VISUAL)),
    VisualArray(&layoutVisualsMaterial, U8NotIn(ELEM_TYPE_AT, ELEM_NOT_MATERIAL)),
    NamedFx(216),
    NamedFx(220),
    NamedFx(224),
    Array(244, 3, 28, ONE, &layoutTrail),
};
LAYOUT(layoutElemDef, "FxElemDef", 252, NO_BLOCK, elemDefFields);

// The elements lie in one array, so its length is the sum of the three counts: 2, 3 and 1 bring 6
// elements.
const XField effectFields[] = {String(0), Array(28, 3, 252, Count(XC_I32_SUM3, 16, 20, 24), &layoutElemDef)};

constexpr uint16_t IMPACT_ENTRIES = 12;
constexpr uint16_t IMPACT_EFFECTS = 33;
// The table of 12 entries by 33 effects is treated as one run of 396 handles, 1584 bytes, since
// each cell is visited in the same way.
const XField impactEntriesFields[] = {Repeated(0, IMPACT_ENTRIES * IMPACT_EFFECTS, 4, &layoutFxHandle)};
LAYOUT(layoutImpactEntries, "FxImpactEntry", IMPACT_ENTRIES * IMPACT_EFFECTS * 4, NO_BLOCK, impactEntriesFields);
const XField impactTableFields[] = {String(0), Array(4, 3, IMPACT_ENTRIES * IMPACT_EFFECTS * 4, ONE, &layoutImpactEntries)};

// ---- Graphics world ----

const XField aabbTreeFields[] = {Shared(36, 1, 2, U16(34))};
LAYOUT(layoutAabbTree, "GfxAabbTree", 44, NO_BLOCK, aabbTreeFields);

// Cells hold portals and a portal points to a cell, so one of the two layouts must be declared
// before it is defined.
extern const XRecordLayout layoutCell;
// The cell pointer is shared, because the cell behind a portal may have been read already. The
// 12-byte elements at 36 are counted by the byte at 40.
const XField portalFields[] = {Shared(32, 3, 56, ONE, &layoutCell), Array(36, 3, 12, U8(40))};
LAYOUT(layoutPortal, "GfxPortal", 68, NO_BLOCK, portalFields);

// The trees come before the portals. The last two arrays hold plain numbers and need no inner
// layout.
const XField cellFields[] = {
    Array(28, 3, 44, I32(24), &layoutAabbTree),
    Array(36, 3, 68, I32(32), &layoutPortal),
    Array(44, 3, 4, I32(40)),
    Array(52, 0, 1, U8(48)),
};
LAYOUT(layoutCell, "GfxCell", 56, NO_BLOCK, cellFields);

// The light's definition is in its last word; the 60 bytes before it are plain data.
const XField gfxLightFields[] = {Asset(60, ASSET_TYPE_LIGHT_DEF)};
LAYOUT(layoutGfxLight, "GfxLight", 64, NO_BLOCK, gfxLightFields);

const XField probeFields[] = {Asset(12, ASSET_TYPE_IMAGE)};
LAYOUT(layoutProbe, "GfxReflectionProbe", 16, NO_BLOCK, probeFields);

// Two image handles and nothing else.
const XField lightmapFields[] = {Asset(0, ASSET_TYPE_IMAGE), Asset(4, ASSET_TYPE_IMAGE)};
LAYOUT(layoutLightmap, "GfxLightmapArray", 8, NO_BLOCK, lightmapFields);

const XField materialMemoryFields[] = {Asset(0, ASSET_TYPE_MATERIAL)};
LAYOUT(layoutMaterialMemory, "MaterialMemory", 8, NO_BLOCK, materialMemoryFields);

// Both counts are 16-bit and lie together in the first word, with the pointers after them.
const XField shadowGeometryFields[] = {Array(4, 1, 2, U16(0)), Array(8, 1, 2, U16(2))};
LAYOUT(layoutShadowGeometry, "GfxShadowGeometry", 12, NO_BLOCK, shadowGeometryFields);

const XField hullFields[] = {Array(76, 3, 20, I32(72))};
LAYOUT(layoutHull, "GfxLightRegionHull", 80, NO_BLOCK, hullFields);

// Hulls in turn own the array at 76, so a region is read hull by hull with each hull's data after
// the hull array.
const XField lightRegionFields[] = {Array(4, 3, 80, I32(0), &layoutHull)};
LAYOUT(layoutLightRegion, "GfxLightRegion", 8, NO_BLOCK, lightRegionFields);

const XField gfxSurfaceFields[] = {Asset(16, ASSET_TYPE_MATERIAL)};
LAYOUT(layoutGfxSurface, "GfxSurface", 48, NO_BLOCK, gfxSurfaceFields);

const XField drawInstFields[] = {Asset(56, ASSET_TYPE_XMODEL)};
LAYOUT(layoutDrawInst, "GfxStaticModelDrawInst", 76, NO_BLOCK, drawInstFields);

// The world's embedded records (planes at 240, light grid at 272, static visibility at 580,
// dynamic visibility at 684) are listed in place with offsets from the world's start, as their
// counts lie in the world record around them.
constexpr uint16_t CELL_COUNT_AT = 240;
// The lines follow the stream, so 52 to 68 come after 376. Many arrays share a count: the cell
// count at 240 sizes the cells, a 1024-byte block per cell and the cell bits. XC_LAYERS takes the
// i32 at 220 less that at 216 less 1, so 5 and 1 give 3 elements. The RUNTIME fields have no inner
// layout.
const XField gfxWorldFields[] = {
    String(0),
    String(4),
    Array(20, 1, 2, I32(16)),
    Array(36, 3, 4, I32(32)),
    Asset(40, ASSET_TYPE_IMAGE),
    Shared(200, 3, 64, ONE, &layoutGfxLight),
    Array(232, 3, 16, I32(228), &layoutProbe),
    Array(236, 3, 4, I32(228), nullptr, RUNTIME),
    Shared(244, 3, CPLANE_BYTES, I32(8)),
    Array(248, 1, 2, I32(12)),
    Array(252, 3, 1024, I32(CELL_COUNT_AT), nullptr, RUNTIME),
    Array(260, 3, 56, I32(CELL_COUNT_AT), &layoutCell),
    Array(268, 3, 8, I32(264), &layoutLightmap),
    Array(300, 1, 2, Count(XC_LIGHT_GRID_ROWS, 272)),
    Array(308, 0, 1, I32(304)),
    Array(316, 3, 4, I32(312)),
    Array(324, 3, 168, I32(320)),
    Array(328, 3, 4, I32(264), nullptr, RUNTIME),
    Array(332, 3, 4, I32(264), nullptr, RUNTIME),
    Array(340, 3, 56, I32(336)),
    Array(376, 3, 8, I32(372), &layoutMaterialMemory),
    Array(52, 3, 44, I32(48)),
    Cleared(56),
    Array(64, 0, 1, I32(60)),
    Cleared(68),
    Asset(384, ASSET_TYPE_MATERIAL),
    Asset(388, ASSET_TYPE_MATERIAL),
    Asset(540, ASSET_TYPE_IMAGE),
    Array(544, 3, 4, Count(XC_CELL_BITS, CELL_COUNT_AT), nullptr, RUNTIME),
    Array(548, 3, 6, I32(692), nullptr, RUNTIME),
    Array(552, 3, 4, I32(696), nullptr, RUNTIME),
    Array(556, 3, 16384, Count(XC_LAYERS, 220, 216), nullptr, RUNTIME),
    Array(560, 3, 4, Count(XC_LAYERS_TIMES_I32, 220, 216, 692), nullptr, RUNTIME),
    Array(564, 3, 4, Count(XC_LAYERS_TIMES_I32, 220, 216, 696), nullptr, RUNTIME),
    Array(568, 0, 1, I32(692), nullptr, RUNTIME),
    Array(572, 3, 12, I32(220), &layoutShadowGeometry),
    Array(576, 3, 8, I32(220), &layoutLightRegion),
    // Static visibility (580).
    Array(624, 0, 1, I32(580), nullptr, RUNTIME),
    Array(628, 0, 1, I32(580), nullptr, RUNTIME),
    Array(632, 0, 1, I32(580), nullptr, RUNTIME),
    Array(636, 0, 1, I32(584), nullptr, RUNTIME),
    Array(640, 0, 1, I32(584), nullptr, RUNTIME),
    Array(644, 0, 1, I32(584), nullptr, RUNTIME),
    Array(648, 127, 8, I32(616), nullptr, RUNTIME),
    Array(652, 1, 2, Count(XC_I32_PLUS_I32, 584, 588)),
    Array(656, 3, 28, I32(580)),
    Array(660, 3, 48, I32(24), &layoutGfxSurface),
    Array(664, 3, 32, I32(224)),
    Array(668, 3, 76, I32(580), &layoutDrawInst),
    Array(672, 3, 8, I32(584), nullptr, RUNTIME),
    Array(676, 127, 4, I32(620), nullptr, RUNTIME),
    // Dynamic visibility (684).
    Array(700, 3, 4, Count(XC_I32_TIMES_I32, 684, CELL_COUNT_AT), nullptr, RUNTIME),
    Array(704, 3, 4, Count(XC_I32_TIMES_I32, 688, CELL_COUNT_AT), nullptr, RUNTIME),
    Array(708, 15, 32, I32(684), nullptr, RUNTIME),
    Array(720, 15, 32, I32(688), nullptr, RUNTIME),
    Array(712, 15, 32, I32(684), nullptr, RUNTIME),
    Array(724, 15, 32, I32(688), nullptr, RUNTIME),
    Array(716, 15, 32, I32(684), nullptr, RUNTIME),
    Array(728, 15, 32, I32(688), nullptr, RUNTIME),
};

// ---- Menus ----

const XField windowFields[] = {String(0), String(52), Asset(152, ASSET_TYPE_MATERIAL)};
LAYOUT(layoutWindow, "windowDef_t", 156, NO_BLOCK, windowFields);

// A key handler points to the next one through its own layout, so the chain ends only at a null
// pointer.
extern const XRecordLayout layoutKeyHandler;
const XField keyHandlerFields[] = {String(4), Array(8, 3, 12, ONE, &layoutKeyHandler)};
LAYOUT(layoutKeyHandler, "ItemKeyHandler", 12, NO_BLOCK, keyHandlerFields);

constexpr uint32_t OPERAND_STRING = Bits({2});
// The word at 8 is a string only in one form of the record. It needs a nonzero i32 at 0 and the
// value 2 at 4; otherwise the word is plain data and stays as read.
const XField expressionFields[] = {When(String(8), I32NotZero(0), I32In(4, OPERAND_STRING))};
LAYOUT(layoutExpression, "expressionEntry", 12, NO_BLOCK, expressionFields);

// Adds the step from the statement's array of pointers to the entries behind them.
const XField expressionPtrFields[] = {Array(0, 3, 12, ONE, &layoutExpression)};
LAYOUT(layoutExpressionPtr, "expressionEntryPtr", 4, NO_BLOCK, expressionPtrFields);

// With a count of 4 the stream holds four pointers, then each entry that is not null.
const XField statementFields[] = {Array(4, 3, 4, I32(0), &layoutExpressionPtr)};
LAYOUT(layoutStatement, "statement", 8, NO_BLOCK, statementFields);

// Only the string at 288 and the material at 336 are followed.
const XField listBoxFields[] = {String(288), Asset(336, ASSET_TYPE_MATERIAL)};
LAYOUT(layoutListBox, "listBoxDef_t", 340, NO_BLOCK, listBoxFields);

// Two runs of 32 string pointers, at 0 and 128, whose null entries read nothing. The remaining 136
// bytes hold no pointers.
const XField multiFields[] = {Repeated(0, 32, 4, &g_layoutStringPtr), Repeated(128, 32, 4, &g_layoutStringPtr)};
LAYOUT(layoutMulti, "multiDef_t", 392, NO_BLOCK, multiFields);

// Item types (i32 at 180) and the data their item carries at 300.
constexpr uint16_t ITEM_TYPE_AT = 180;
// The sets below do not overlap, so an item carries at most one kind of data. A type in none of
// them leaves the word at 300 alone.
constexpr uint32_t ITEM_EDIT_FIELD = Bits({0, 4, 9, 10, 11, 14, 16, 17, 18});
constexpr uint32_t ITEM_LIST_BOX = Bits({6});
constexpr uint32_t ITEM_MULTI = Bits({12});
constexpr uint32_t ITEM_TEXT = Bits({13});

// Starts with the window embedded at 0, as a menu does. The four conditions on 300 choose among 32
// plain bytes, a list box, a multi record and a string: type 6 reads 340 bytes, type 12 reads 392.
// The eight statements from 308 on end at 372, the record's size.
const XField itemFields[] = {
    Embedded(0, &layoutWindow),
    String(224), String(236), String(240),
    String(244), String(248), String(252), String(256), String(260), String(264), String(268), String(272),
    Array(276, 3, 12, ONE, &layoutKeyHandler),
    String(280),
    Asset(288, ASSET_TYPE_SOUND),
    When(Array(300, 3, 32, ONE), I32In(ITEM_TYPE_AT, ITEM_EDIT_FIELD)),
    When(Array(300, 3, 340, ONE, &layoutListBox), I32In(ITEM_TYPE_AT, ITEM_LIST_BOX)),
    When(Array(300, 3, 392, ONE, &layoutMulti), I32In(ITEM_TYPE_AT, ITEM_MULTI)),
    When(String(300), I32In(ITEM_TYPE_AT, ITEM_TEXT)),
    Repeated(308, 8, 8, &layoutStatement),
};
LAYOUT(layoutItem, "itemDef_t", 372, NO_BLOCK, itemFields);

const XField itemPtrFields[] = {Array(0, 3, 372, ONE, &layoutItem)};
LAYOUT(layoutItemPtr, "itemDef_ptr", 4, NO_BLOCK, itemPtrFields);

// The window takes the first 156 bytes, so the menu's own fields begin there. The items come last:
// an array of pointers counted by the i32 at 164, each leading to one item.
const XField menuFields[] = {
    Embedded(0, &layoutWindow),
    String(156), String(196), String(200), String(204),
    Array(208, 3, 12, ONE, &layoutKeyHandler),
    Embedded(212, &layoutStatement),
    String(220), String(224),
    Embedded(264, &layoutStatement),
    Embedded(272, &layoutStatement),
    Array(280, 3, 4, I32(164), &layoutItemPtr),
};

const XField menuHandleFields[] = {Asset(0, ASSET_TYPE_MENU)};
LAYOUT(layoutMenuHandle, "menuDef_ptr", 4, NO_BLOCK, menuHandleFields);
// Menus are assets of their own, so the list holds handles and not menu records.
const XField menuListFields[] = {String(0), Array(8, 3, 4, I32(4), &layoutMenuHandle)};

// ---- Weapons ----

const XField soundNameFields[] = {SoundName(0)};
LAYOUT(layoutSoundName, "SndAliasCustom", 4, NO_BLOCK, soundNameFields);

constexpr uint16_t BOUNCE_SOUNDS = 29;
// 29 sound names of 4 bytes make the record's 116 bytes. It is shared, so many weapons can use one
// set.
const XField bounceSoundFields[] = {Repeated(0, BOUNCE_SOUNDS, 4, &layoutSoundName)};
LAYOUT(layoutBounceSounds, "bounceSound", BOUNCE_SOUNDS * 4, NO_BLOCK, bounceSoundFields);

// Runs of equal fields are written as one Repeated, and their ends must meet the next offset: 33
// strings from 80 end at 212, and 31 sounds from 340 end at 464. The counts at 1924 and 1928 each
// size two arrays of 8-byte elements. The string at 1904 is read after the first pair, not with
// 1900.
const XField weaponFields[] = {
    String(0), String(4), String(8),
    Repeated(12, 16, 4, &layoutModelHandle),
    Asset(76, ASSET_TYPE_XMODEL),
    Repeated(80, 33, 4, &g_layoutStringPtr),
    String(212),
    Repeated(216, 8, 2, &layoutScriptString),
    Repeated(232, 16, 2, &layoutScriptString),
    Repeated(264, 16, 2, &layoutScriptString),
    Asset(332, ASSET_TYPE_FX), Asset(336, ASSET_TYPE_FX),
    Repeated(340, 31, 4, &layoutSoundName),
    Repeated(464, 14, 4, &layoutSoundName),
    Shared(520, 3, BOUNCE_SOUNDS * 4, ONE, &layoutBounceSounds),
    Repeated(524, 4, 4, &layoutFxHandle),
    Asset(540, ASSET_TYPE_MATERIAL), Asset(544, ASSET_TYPE_MATERIAL),
    Repeated(700, 16, 4, &layoutModelHandle),
    Repeated(764, 4, 4, &layoutModelHandle),
    Asset(780, ASSET_TYPE_MATERIAL), Asset(788, ASSET_TYPE_MATERIAL),
    String(804), String(812), String(832),
    Asset(1072, ASSET_TYPE_MATERIAL), Asset(1076, ASSET_TYPE_MATERIAL),
    Asset(1304, ASSET_TYPE_MATERIAL), Asset(1316, ASSET_TYPE_MATERIAL),
    String(1340),
    Asset(1412, ASSET_TYPE_XMODEL),
    Asset(1420, ASSET_TYPE_FX), Asset(1428, ASSET_TYPE_FX),
    SoundName(1432), SoundName(1436),
    Asset(1704, ASSET_TYPE_FX), Asset(1732, ASSET_TYPE_FX),
    SoundName(1736),
    String(1900),
    Array(1908, 3, 8, I32(1924)), Array(1916, 3, 8, I32(1924)),
    String(1904),
    Array(1912, 3, 8, I32(1928)), Array(1920, 3, 8, I32(1928)),
    String(2012), String(2016), String(2036), String(2152), String(2156),
};

// ---- Asset roots ----

const XField rawFileFields[] = {String(0), Array(8, 0, 1, Count(XC_I32_PLUS_ONE, 4))};
// The cells are string pointers, rows times columns of them: 10 by 3 brings 30 words, and then
// their texts.
const XField stringTableFields[] = {String(0), Array(12, 3, 4, Count(XC_I32_TIMES_I32, 4, 8), &g_layoutStringPtr)};
const XField localizeFields[] = {String(0), String(4)};
// The text is counted by the i32 at 8 exactly; unlike a raw file, no byte is added.
const XField mapEntsFields[] = {String(0), Array(4, 0, 1, I32(8))};
const XField comWorldFields[] = {String(0), Array(12, 3, 68, I32(8), &layoutPrimaryLight)};
// The path data is embedded at 4 and its 40 bytes fill the rest of the 44-byte record.
const XField gameWorldSpFields[] = {String(0), Embedded(4, &layoutPathData)};
const XField gameWorldMpFields[] = {String(0)};
const XField physPresetFields[] = {String(0), String(28)};

// The roots below push the virtual block, so their strings and arrays go there unless a field
// names another block.
LAYOUT(layoutPhysPreset, "PhysPreset", 44, XFILE_BLOCK_VIRTUAL, physPresetFields);
LAYOUT(layoutModel, "XModel", 220, XFILE_BLOCK_VIRTUAL, modelFields);
LAYOUT(layoutAnim, "XAnimParts", 88, XFILE_BLOCK_VIRTUAL, animFields);
LAYOUT(layoutMaterial, "Material", 80, XFILE_BLOCK_VIRTUAL, materialFields);
LAYOUT(layoutTechniqueSet, "MaterialTechniqueSet", 148, XFILE_BLOCK_VIRTUAL, techniqueSetFields);
LAYOUT(layoutImage, "GfxImage", 36, XFILE_BLOCK_VIRTUAL, imageFields);
LAYOUT(layoutFont, "Font", 24, XFILE_BLOCK_VIRTUAL, fontFields);
LAYOUT(layoutLightDef, "GfxLightDef", 16, XFILE_BLOCK_VIRTUAL, lightDefFields);
LAYOUT(layoutSound, "snd_alias_list_t", 12, XFILE_BLOCK_VIRTUAL, soundFields);
LAYOUT(layoutSoundCurve, "SndCurve", 72, XFILE_BLOCK_VIRTUAL, soundCurveFields);
LAYOUT(layoutLoadedSound, "LoadedSound", 44, XFILE_BLOCK_VIRTUAL, loadedSoundFields);
LAYOUT(layoutEffect, "FxEffectDef", 32, XFILE_BLOCK_VIRTUAL, effectFields);
LAYOUT(layoutImpactTable, "FxImpactTable", 8, XFILE_BLOCK_VIRTUAL, impactTableFields);
LAYOUT(layoutGfxWorld, "GfxWorld", 732, XFILE_BLOCK_VIRTUAL, gfxWorldFields);
LAYOUT(layoutMenu, "menuDef_t", 284, XFILE_BLOCK_VIRTUAL, menuFields);
LAYOUT(layoutMenuList, "MenuList", 12, XFILE_BLOCK_VIRTUAL, menuListFields);

}  // namespace

// Defined outside the unnamed namespace, as the header declares it, though the tables above
// already take its address.
LAYOUT(g_layoutStringPtr, "XString", 4, NO_BLOCK, stringPtrFields);
// The size comes from the C++ struct, while the offsets in weaponFields are plain numbers: a
// change to WeaponDef must be matched there by hand.
LAYOUT(g_layoutWeapon, "WeaponDef", sizeof(WeaponDef), XFILE_BLOCK_VIRTUAL, weaponFields);
LAYOUT(g_layoutRawFile, "RawFile", 12, XFILE_BLOCK_VIRTUAL, rawFileFields);
// No block is pushed, unlike the other asset roots, because a string table is loaded through a
// plain pointer and not a handle.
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
constexpr XAssetLoadInfo Handle(const XRecordLayout *root) { return {XASSET_LOAD_HANDLE, root}; }
}  // namespace

// Indexed by XAssetType, so the order must follow that enum exactly: a swapped pair would read one
// type with the other's layout. An entry missing at the end would be zero, which is
// XASSET_LOAD_NOTHING with no root. Both kinds of collision map use the same layout.
const XAssetLoadInfo g_xassetLoadInfo[ASSET_TYPE_COUNT] = {
    NOTHING,                          // xmodelpieces
    Handle(&layoutPhysPreset),        // physpreset
    Handle(&layoutAnim),              // xanim
    Handle(&layoutModel),             // xmodel
    Handle(&layoutMaterial),          // material
    Handle(&layoutTechniqueSet),      // techset
    Handle(&layoutImage),             // image
    Handle(&layoutSound),             // sound
    Handle(&layoutSoundCurve),        // sndcurve
    Handle(&layoutLoadedSound),       // loaded_sound
    Handle(&g_layoutClipMap),         // col_map_sp
    Handle(&g_layoutClipMap),         // col_map_mp
    Handle(&g_layoutComWorld),        // com_map
    Handle(&g_layoutGameWorldSp),     // game_map_sp
    Handle(&g_layoutGameWorldMp),     // game_map_mp
    Handle(&g_layoutMapEnts),         // map_ents
    Handle(&layoutGfxWorld),          // gfx_map
    Handle(&layoutLightDef),          // lightdef
    NOTHING,                          // ui_map
    Handle(&layoutFont),              // font
    Handle(&layoutMenuList),          // menufile
    Handle(&layoutMenu),              // menu
    Handle(&g_layoutLocalizeEntry),   // localize
    Handle(&g_layoutWeapon),          // weapon
    NOTHING,                          // snddriverglobals
    Handle(&layoutEffect),            // fx
    Handle(&layoutImpactTable),       // impactfx
    NOTHING,                          // aitype
    NOTHING,                          // mptype
    NOTHING,                          // character
    NOTHING,                          // xmodelalias
    Handle(&g_layoutRawFile),         // rawfile
    {XASSET_LOAD_POINTER, &g_layoutStringTable},  // stringtable
};

namespace {
// The three readers copy bytes with memcpy, so a record may lie at any address and no aliasing
// rule is broken. Values are taken in the machine's own byte order.
int32_t I32At(const uint8_t *p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}
int16_t S16At(const uint8_t *p) {
  int16_t v;
  memcpy(&v, p, 2);
  return v;
}
uint16_t U16At(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
// Brings every negative result to -1, the sign of a refused count.
int64_t NonNegative(int64_t v) { return v < 0 ? -1 : v; }

// The light grid keeps its minimum and maximum as u16 triples at 8 and 14 and its row axis at 20.
constexpr int LIGHT_GRID_AXES = 3;
int64_t LightGridRows(const uint8_t *grid) {
  // The axis comes from the zone and is used to form an address, so it is checked before the two
  // reads.
  const int32_t axis = I32At(grid + 20);
  if (axis < 0 || axis >= LIGHT_GRID_AXES) return -1;
  // Both ends count, hence the + 1: with axis 1, a minimum of 5 at 10 and a maximum of 20 at 16
  // give 16 rows. A maximum two or more below the minimum gives -1.
  return NonNegative(int64_t{U16At(grid + 14 + 2 * axis)} - U16At(grid + 8 + 2 * axis) + 1);
}
}  // namespace

// Counts elements, not bytes; the caller multiplies by elemSize. Results are 64-bit so that sums
// and products of 32-bit values keep their true size, and a negative one means that the record is
// bad.
int64_t DB_LayoutCount(const XField &field, const uint8_t *base) {
  const XCount &c = field.count;
  const uint8_t *p = base + c.offset;
  switch (c.kind) {
    case XC_ONE:
      return 1;
    case XC_CONST:
      return c.offset;
    case XC_I32:
      return I32At(p);
    case XC_I32_PLUS_ONE:
      return I32At(p) < 0 ? -1 : int64_t{I32At(p)} + 1;
    case XC_I32_TIMES_I32:
      // Each factor is tested on its own, as two negative ones would give a positive product.
      // Widening before the multiplication matters: 70000 by 70000 is 4900000000, beyond 32 bits.
      return I32At(p) < 0 || I32At(base + c.offset2) < 0 ? -1 : int64_t{I32At(p)} * I32At(base + c.offset2);
    case XC_I32_PLUS_I32:
      return I32At(p) < 0 || I32At(base + c.offset2) < 0 ? -1 : int64_t{I32At(p)} + I32At(base + c.offset2);
    case XC_I32_SUM3: {
      const int64_t a = I32At(p), b = I32At(base + c.offset2), d = I32At(base + c.offset3);
      return a < 0 || b < 0 || d < 0 ? -1 : a + b + d;
    }
    case XC_U16:
      return U16At(p);
    case XC_S16:
      // Negative here means no array and is not an error, so the result is 0 and not -1.
      return S16At(p) < 0 ? 0 : S16At(p);
    case XC_U8:
      return *p;
    case XC_U8_PLUS_ONE:
      // The sum is an int, so a byte of 255 gives 256 and does not wrap to 0.
      return *p + 1;
    case XC_U8_MINUS_U8:
      return NonNegative(int64_t{*p} - base[c.offset2]);
    case XC_U8_SUM3:
      return int64_t{*p} + base[c.offset2] + base[c.offset3];
    case XC_EDGE_WALKABLE:
      // Rounds the bits up to whole 32-bit words and gives bytes: 10 triangles need 30 bits, or 4
      // bytes, and 11 need 33 bits, or 8 bytes.
      return I32At(p) < 0 ? -1 : (3 * int64_t{I32At(p)} + 31) / 32 * 4;
    case XC_BLEND_INFO: {
      const int64_t a = S16At(p), b = S16At(p + 2), d = S16At(p + 4), e = S16At(p + 6);
      // Each factor is the byte size of one vertex in its group: counts of 1, 2, 0 and 1 give 2 +
      // 12 + 0 + 14 = 28.
      return a < 0 || b < 0 || d < 0 || e < 0 ? -1 : 2 * a + 6 * b + 10 * d + 14 * e;
    }
    case XC_CELL_BITS:
      // One row of bits per cell, each rounded up to whole words: 40 cells need 2 words a row, so
      // 80 words.
      return I32At(p) < 0 ? -1 : int64_t{I32At(p)} * ((int64_t{I32At(p)} + 31) / 32);
    case XC_LAYERS:
      return NonNegative(int64_t{I32At(p)} - I32At(base + c.offset2) - 1);
    case XC_LAYERS_TIMES_I32: {
      const int64_t layers = int64_t{I32At(p)} - I32At(base + c.offset2) - 1;
      const int64_t n = I32At(base + c.offset3);
      // The layer count is tested before the product, so a bad layer count cannot be hidden by a
      // second negative factor.
      return layers < 0 || n < 0 ? -1 : layers * n;
    }
    case XC_LIGHT_GRID_ROWS:
      return LightGridRows(p);
  }
  // Reached only for a kind outside the enum, which counts as a bad record.
  return -1;
}

namespace {
// Reads the tested bytes once as both forms. For 2 bytes they differ, so 0xFFFF is 65535 for the
// set and size tests and -1 for the sign tests.
bool DB_CondHolds(const XCond &cond, const uint8_t *base) {
  if (cond.op == XCOND_ALWAYS) return true;
  const uint8_t *p = base + cond.offset;
  int64_t value = 0;
  int64_t signedValue = 0;
  if (cond.width == 1) {
    value = signedValue = *p;
  } else if (cond.width == 2) {
    value = U16At(p);
    signedValue = S16At(p);
  } else {
    value = signedValue = I32At(p);
  }
  switch (cond.op) {
    case XCOND_ALWAYS:
      return true;
    case XCOND_IN:
      // The range test comes first because a shift by 32 or more is undefined. A value outside 0
      // to 31 is in no set.
      return value >= 0 && value < 32 && ((cond.value >> value) & 1u);
    case XCOND_NOT_IN:
      // The exact opposite of XCOND_IN, so a pair of fields built on the two always has one that
      // applies: type 40 fails every set and falls to the NOT_IN field.
      return !(value >= 0 && value < 32 && ((cond.value >> value) & 1u));
    case XCOND_LESS:
      return value < cond.value;
    case XCOND_NOT_LESS:
      return value >= cond.value;
    case XCOND_POSITIVE:
      return signedValue > 0;
    case XCOND_NEGATIVE:
      return signedValue < 0;
    case XCOND_NOT_NEGATIVE:
      return signedValue >= 0;
    case XCOND_NOT_ZERO:
      return value != 0;
  }
  return false;
}
}  // namespace

// The second condition is read only when the first holds.
bool DB_LayoutConditionsHold(const XField &field, const uint8_t *base) {
  return DB_CondHolds(field.cond, base) && DB_CondHolds(field.cond2, base);
}

namespace {
// Layouts nest a few levels; the path-node tree refers to itself, which this depth cuts off.
constexpr int LAYOUT_SCAN_DEPTH = 8;

// Looks for a marked field in the layout and everything it leads to, and stops at the first. Key
// handlers and the cells with their portals also lead back to themselves, so without the depth
// limit the search would not end for a layout that has no marks.
bool DB_LayoutCarriesMarksAt(const XRecordLayout *layout, int depth) {
  if (!layout || depth > LAYOUT_SCAN_DEPTH) return false;
  for (int i = 0; i < layout->fieldCount; ++i) {
    const XField &field = layout->fields[i];
    if (field.kind == XF_SCRIPT_STRING || field.kind == XF_ASSET || field.kind == XF_SOUND_NAME) return true;
    // A field without an inner layout passes null, which the first line answers with false.
    if (DB_LayoutCarriesMarksAt(field.elem, depth + 1)) return true;
  }
  return false;
}
}  // namespace

// Goes down only through embedded records, whose bytes are part of this one; anything else already
// settles the answer. It needs no depth limit, since a record cannot contain itself.
bool DB_LayoutHasPointers(const XRecordLayout *layout) {
  if (!layout) return false;
  for (int i = 0; i < layout->fieldCount; ++i) {
    const XField &field = layout->fields[i];
    // Script-string indexes are fixed up too: a reference must not make stray bytes pass for ids.
    if (field.kind != XF_EMBEDDED) return true;
    if (DB_LayoutHasPointers(field.elem)) return true;
  }
  return false;
}

// Starts the search at depth 0. A false result lets marking pass over such records, so a new field
// kind that holds an asset must be added to the test above.
bool DB_LayoutCarriesMarks(const XRecordLayout *layout) { return DB_LayoutCarriesMarksAt(layout, 0); }
