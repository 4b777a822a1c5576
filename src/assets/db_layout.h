// The stream layouts of zone records: for each record type its size in the stream and, in visiting
// order, the fields that point to further data. The zone loader, the reference marking and the zone
// writer (tools/zonewriter) all walk these tables, so a layout is defined once. Read-only data.
#pragma once

#include <cstdint>

#include "assets/assets.h"

// Memory blocks of a zone.
enum {
  XFILE_BLOCK_TEMP = 0,
  XFILE_BLOCK_RUNTIME = 1,
  XFILE_BLOCK_LARGE_RUNTIME = 2,
  XFILE_BLOCK_PHYSICAL_RUNTIME = 3,
  XFILE_BLOCK_VIRTUAL = 4,
  XFILE_BLOCK_LARGE = 5,
  XFILE_BLOCK_PHYSICAL = 6,
  XFILE_BLOCK_VERTEX = 7,
  XFILE_BLOCK_INDEX = 8,
  MAX_XFILE_COUNT = 9,
};

// Pointer markers of the stream.
constexpr uint32_t XFILE_PTR_NULL = 0;
constexpr uint32_t XFILE_PTR_FOLLOWS = 0xFFFFFFFFu;
constexpr uint32_t XFILE_PTR_FOLLOWS_ALIASED = 0xFFFFFFFEu;  // asset handles: an alias slot is reserved
constexpr int XFILE_BLOCK_SHIFT = 28;
constexpr uint32_t XFILE_OFFSET_MASK = 0x0FFFFFFFu;

enum XFieldKind : uint8_t {
  XF_STRING,         // 4-byte pointer: null, inline text, or a reference
  XF_ARRAY,          // 4-byte pointer: null or elements that follow now (a reference value too)
  XF_SHARED_ARRAY,   // 4-byte pointer: null, elements that follow, or a reference
  XF_SCRIPT_STRING,  // 2-byte zone-local string index
  XF_ASSET,          // 4-byte asset handle (assetType)
  XF_EMBEDDED,       // bytes inside the record whose own fields are visited here (count times,
                     // elemSize apart)
  XF_NAMED_FX,       // a string, then replaced by the effect asset of that name
  XF_SOUND_NAME,     // a pointer to a string pointer, then replaced by the sound asset of that name
  XF_TEMP_DATA,      // pixels or audio: read into the temp block like an asset handle's data and
                     // dropped (the field is cleared); elemSize bytes of head hold the count
  XF_INLINE_TAIL,    // count records of elemSize that follow the record at once (at offset)
  XF_XANIM_DELTA,    // an animation's delta part (its own variable layout)
  XF_CLEARED,        // a run-time word (a vertex buffer) the loader sets to 0
  XF_ZONE_INDEX,     // a byte set to the index of the zone being loaded
};

enum XCountKind : uint8_t {
  XC_ONE,                 // a single record
  XC_CONST,               // the number offset itself
  XC_I32,                 // i32 at offset
  XC_I32_PLUS_ONE,        // i32 at offset, + 1 (a raw file's terminating zero)
  XC_I32_TIMES_I32,       // i32 at offset × i32 at offset2
  XC_I32_PLUS_I32,        // i32 at offset + i32 at offset2
  XC_I32_SUM3,            // i32 at offset + i32 at offset2 + i32 at offset3
  XC_U16,                 // u16 at offset
  XC_S16,                 // s16 at offset (negative reads nothing)
  XC_U8,                  // u8 at offset
  XC_U8_PLUS_ONE,         // u8 at offset + 1
  XC_U8_MINUS_U8,         // u8 at offset − u8 at offset2 (negative: refused)
  XC_U8_SUM3,             // u8 at offset + u8 at offset2 + u8 at offset3
  XC_EDGE_WALKABLE,       // ((3 × i32 at offset) + 31) / 32 × 4: one bit per triangle edge
  XC_BLEND_INFO,          // 2, 6, 10 and 14 × the four s16 from offset: a surface's blend bytes
  XC_CELL_BITS,           // i32 at offset × ((i32 at offset + 31) / 32): a bit per cell pair
  XC_LAYERS,              // i32 at offset − i32 at offset2 − 1
  XC_LAYERS_TIMES_I32,    // (i32 at offset − i32 at offset2 − 1) × i32 at offset3
  XC_LIGHT_GRID_ROWS,     // the light grid's row span: u16 at (14 + 2r) − u16 at (8 + 2r) + 1 with r
                          // the i32 at 20, all from offset
};

// Conditions on a field: the value of width bytes at offset (unsigned, but signed for the sign
// tests) against value.
enum XCondOp : uint8_t {
  XCOND_ALWAYS,
  XCOND_IN,            // value is a bit set: the field's bit is set (values from 32 on never are)
  XCOND_NOT_IN,
  XCOND_LESS,
  XCOND_NOT_LESS,
  XCOND_POSITIVE,
  XCOND_NEGATIVE,
  XCOND_NOT_NEGATIVE,
  XCOND_NOT_ZERO,
};

struct XCond {
  XCondOp op;
  uint8_t width;
  uint16_t offset;
  uint32_t value;
};

struct XRecordLayout;

struct XCount {
  XCountKind kind;
  uint16_t offset;
  uint16_t offset2;
  uint16_t offset3;
};

struct XField {
  uint16_t offset;
  XFieldKind kind;
  uint8_t alignMask;            // arrays: 0, 1, 3, 15 or 127
  int8_t block;                 // >= 0: the field and what it points to go to this block
  uint32_t elemSize;            // arrays: bytes per element
  const XRecordLayout *elem;    // arrays and embedded records: their own fields (may be null)
  XCount count;
  XAssetType assetType;         // asset handles
  XCond cond;                   // both conditions must hold
  XCond cond2;
};

struct XRecordLayout {
  const char *name;
  uint32_t size;
  int8_t pushBlock;  // >= 0: the record's fields go to this block
  const XField *fields;
  int fieldCount;
  // The loader hands each record of this layout it has read (fields and all) to this hook; the
  // marking and the writer do not call it. Null: none.
  void (*loaded)(byte *record);
};

// How the asset list's entry of a type is read.
enum XAssetLoadKind : uint8_t {
  XASSET_LOAD_NOTHING,      // types whose zones carry nothing after the list entry
  XASSET_LOAD_HANDLE,       // the handle pattern around the root record
  XASSET_LOAD_POINTER,      // string tables: a plain pointer, registered when it follows
};

struct XAssetLoadInfo {
  XAssetLoadKind kind;
  const XRecordLayout *root;
};

// The root layout and load kind of each asset type.
extern const XAssetLoadInfo g_xassetLoadInfo[ASSET_TYPE_COUNT];

// The element count of an array field of the record at base; negative for a count that no array
// can have (the loader refuses it when the array follows).
int64_t DB_LayoutCount(const XField &field, const uint8_t *base);
// Whether the field's conditions let it be visited for the record at base.
bool DB_LayoutConditionsHold(const XField &field, const uint8_t *base);
inline bool DB_LayoutFieldApplies(const XField &field, const uint8_t *base) {
  // Most fields have no condition: the loader's inner loop asks this of every field.
  return (field.cond.op == XCOND_ALWAYS && field.cond2.op == XCOND_ALWAYS) || DB_LayoutConditionsHold(field, base);
}
// Whether records of the layout hold pointers or indexes that the loader fixes up.
bool DB_LayoutHasPointers(const XRecordLayout *layout);
// Whether records of the layout (at any depth) name assets or script strings that marking visits.
bool DB_LayoutCarriesMarks(const XRecordLayout *layout);
// The alignment of an array field that holds asset handles or strings (4) or the table's mask.
inline uint32_t DB_LayoutAlign(uint32_t pos, uint32_t mask) { return (pos + mask) & ~mask; }

extern const XRecordLayout g_layoutStringPtr;
extern const XRecordLayout g_layoutWeapon;
extern const XRecordLayout g_layoutRawFile;
extern const XRecordLayout g_layoutStringTable;
extern const XRecordLayout g_layoutLocalizeEntry;
extern const XRecordLayout g_layoutMapEnts;
extern const XRecordLayout g_layoutComWorld;
extern const XRecordLayout g_layoutGameWorldSp;
extern const XRecordLayout g_layoutGameWorldMp;
extern const XRecordLayout g_layoutClipMap;
