// The zone writer's stream builder: the loader's record walk mirrored. Block positions, pushes,
// the temp block's rewinds and the delayed blocks are simulated exactly as the loader keeps them,
// so the block sizes written are the ones the loader checks against.
#include "zonewriter.h"

#include <zlib.h>

#include "collision/cm_clipmap.h"

#include <cstdio>
#include <cstring>

// Turns the collected assets into one compressed zone file. BuildStream writes the asset list,
// script strings and asset array, then has StreamBuilder write each asset in array order. For each
// record, Prepare replaces the pointers in a copy with markers, Emit writes that copy, and Visit
// writes the data behind the markers, recursing through the layout tables. The builder's block
// positions and its maps of written addresses are shared by all these steps, so the order of calls
// decides every reference. WrapStream then compresses the stream behind a 12-byte head, and Write
// puts the result on disk.
static_assert(sizeof(void *) == 4, "zone records hold 32-bit pointers: build the writer with -m32");

namespace {

// Where an array's elements were placed. SharedMarker needs the count, element size and layout to
// decide whether a later pointer may refer into it.
struct Emitted {
  int block;
  uint32_t offset;
  uint64_t count;
  uint32_t elemSize;
  const XRecordLayout *layout;
};

// Returns early on size 0 because data may then be null, as with an empty vector's data().
void Append(std::vector<uint8_t> &out, const void *data, size_t size) {
  if (!size) return;
  const size_t old = out.size();
  out.resize(old + size);
  memcpy(out.data() + old, data, size);
}

// The added one keeps block 0, offset 0 from encoding as 0. Block 0, offset 16 becomes 17.
uint32_t Ref(int block, uint32_t offset) { return ((static_cast<uint32_t>(block) << XFILE_BLOCK_SHIFT) | offset) + 1; }

const void *PointerAt(const void *record, uint16_t offset) {
  const void *p;
  memcpy(&p, static_cast<const uint8_t *>(record) + offset, 4);
  return p;
}

void SetSlot(uint8_t *record, uint16_t offset, uint32_t value) { memcpy(record + offset, &value, 4); }

uint32_t SlotAt(const uint8_t *record, uint16_t offset) {
  uint32_t v;
  memcpy(&v, record + offset, 4);
  return v;
}

// Where a record's bytes went in the output (none for the runtime block, which is not written), so
// that a pointer field can still be turned into a reference after the record was emitted.
struct Placed {
  std::vector<uint8_t> *out;
  size_t at;
  Placed Offset(size_t by) const { return {out, at + by}; }
  // Addresses the bytes through the vector and an index, since later appends may reallocate the
  // storage and leave a raw pointer dangling.
  void Patch(uint16_t offset, uint32_t value) const {
    if (out) memcpy(out->data() + at + offset, &value, 4);
  }
};

// Keeps one simulated position per block, separate from the output bytes: alignment and reserved
// slots move a position without adding to the stream.
class StreamBuilder {
 public:
  std::vector<uint8_t> main;
  std::vector<uint8_t> delayed;
  // The highest position each block reached. Pop does not lower it, so temp space that was rewound
  // still counts towards the block size in the header.
  uint32_t high[MAX_XFILE_COUNT] = {};
  // Once set, the loops in Visit and BuildStream stop, and BuildStream returns false with this
  // text.
  std::string error;

  void Push(int index) {
    stack_.push_back({pos_[index], cur_});
    cur_ = index;
  }
  // Only the temp block goes back to its position at the Push; other blocks keep what was written.
  // If temp stands at 0 and 100 bytes are emitted between Push and Pop, it returns to 0 while high
  // stays at 100.
  void Pop() {
    Saved saved = stack_.back();
    stack_.pop_back();
    if (cur_ == XFILE_BLOCK_TEMP) pos_[XFILE_BLOCK_TEMP] = saved.pos;
    cur_ = saved.index;
  }
  // Aligns the position and returns it, but reserves nothing: an Emit or Inc must follow to take
  // the space. No padding bytes go into the stream.
  uint32_t Alloc(uint32_t mask) {
    pos_[cur_] = DB_LayoutAlign(pos_[cur_], mask);
    Grow();
    return pos_[cur_];
  }
  Placed Emit(const void *data, uint32_t size) {
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    Placed placed = {nullptr, 0};
    // Data for these two blocks is collected apart, because BuildStream appends it after the whole
    // main part.
    if (cur_ == XFILE_BLOCK_LARGE_RUNTIME || cur_ == XFILE_BLOCK_PHYSICAL_RUNTIME) {
      placed = {&delayed, delayed.size()};
      Append(delayed, bytes, size);
    } else if (cur_ != XFILE_BLOCK_RUNTIME) {
      placed = {&main, main.size()};
      Append(main, bytes, size);
    }
    pos_[cur_] += size;
    Grow();
    return placed;
  }
  void Inc(uint32_t size) {
    pos_[cur_] += size;
    Grow();
  }
  int Block() const { return cur_; }
  uint32_t Pos() const { return pos_[cur_]; }

  // Fills dst (a copy of src) with the stream's markers for the record's pointer fields.
  void Prepare(const XRecordLayout &layout, const uint8_t *src, uint8_t *dst) {
    for (int i = 0; i < layout.fieldCount; ++i) {
      const XField &field = layout.fields[i];
      // Conditions are evaluated on src, here and in Visit, because dst's fields are being
      // overwritten with markers. Both passes must agree, or a marker would promise data that is
      // not written.
      if (!DB_LayoutFieldApplies(field, src)) continue;
      const void *p = HoldsPointer(field.kind) ? PointerAt(src, field.offset) : nullptr;
      switch (field.kind) {
        case XF_NAMED_FX:
        case XF_STRING: {
          auto it = strings_.find(p);
          SetSlot(dst, field.offset, !p ? XFILE_PTR_NULL : it != strings_.end() ? it->second : XFILE_PTR_FOLLOWS);
          break;
        }
        // These kinds are written out at each use, without a lookup for an earlier copy.
        case XF_ARRAY:
        case XF_SOUND_NAME:
        case XF_TEMP_DATA:
        case XF_XANIM_DELTA:
          SetSlot(dst, field.offset, p ? XFILE_PTR_FOLLOWS : XFILE_PTR_NULL);
          break;
        case XF_SHARED_ARRAY:
          SetSlot(dst, field.offset, SharedMarker(field, src));
          break;
        case XF_ASSET: {
          auto it = aliases_.find(p);
          // An asset not yet written asks for an alias slot, which WriteAsset reserves so that
          // later pointers to the asset can refer to it.
          SetSlot(dst, field.offset, !p ? XFILE_PTR_NULL : it != aliases_.end() ? it->second : XFILE_PTR_FOLLOWS_ALIASED);
          break;
        }
        // Embedded records lie inside the parent's own bytes, so their markers are set in the same
        // copy, before the parent is emitted.
        case XF_EMBEDDED:
          for (int64_t n = 0; n < DB_LayoutCount(field, src); ++n) {
            Prepare(*field.elem, src + field.offset + n * field.elemSize, dst + field.offset + n * field.elemSize);
          }
          break;
        // These fields keep the bytes copied from src. An inline tail gets its markers later, in
        // EmitRecords.
        case XF_SCRIPT_STRING:
        case XF_INLINE_TAIL:
        case XF_CLEARED:
        case XF_ZONE_INDEX:
          break;
      }
    }
  }

  // A shared array's marker: null, the reference to elements written before (at the start or inside
  // an earlier array), or "follows".
  uint32_t SharedMarker(const XField &field, const uint8_t *src) const {
    const void *p = PointerAt(src, field.offset);
    if (!p) return XFILE_PTR_NULL;
    // Stepping back from upper_bound finds the last array that starts at or before p, the only
    // candidate considered.
    auto it = arrays_.upper_bound(p);
    if (it == arrays_.begin()) return XFILE_PTR_FOLLOWS;
    --it;
    const Emitted &e = it->second;
    const uint64_t skip = static_cast<uint64_t>(static_cast<const uint8_t *>(p) - static_cast<const uint8_t *>(it->first));
    const uint64_t count = static_cast<uint64_t>(DB_LayoutCount(field, src));
    // The range must start on an element boundary and lie wholly inside the earlier array. With
    // ten 8-byte elements written at offset 64, a pointer 24 bytes in starts at element 3: a count
    // of 7 gives a reference to offset 88, while a count of 8 gives "follows".
    if (e.layout != field.elem || e.elemSize != field.elemSize || skip % e.elemSize != 0 || skip / e.elemSize + count > e.count) {
      return XFILE_PTR_FOLLOWS;
    }
    return Ref(e.block, e.offset + static_cast<uint32_t>(skip));
  }

  // at: where dst's bytes went, for fields whose data an earlier field of the record wrote.
  void Visit(const XRecordLayout &layout, const uint8_t *src, const uint8_t *dst, Placed at) {
    // The pushes nest: the record's block surrounds all its fields, and a field's own block
    // surrounds just that field. The matching Pops run even after an error, so the stack stays
    // balanced.
    if (layout.pushBlock >= 0) Push(layout.pushBlock);
    for (int i = 0; i < layout.fieldCount && error.empty(); ++i) {
      const XField &field = layout.fields[i];
      if (!DB_LayoutFieldApplies(field, src)) continue;
      if (field.block >= 0) Push(field.block);
      VisitField(field, src, dst, at);
      if (field.block >= 0) Pop();
    }
    if (layout.pushBlock >= 0) Pop();
  }

  // An asset's records by the handle pattern; aliased: a slot for later handles is reserved.
  void WriteAsset(XAssetType type, const void *record, bool aliased) {
    const XRecordLayout *root = g_xassetLoadInfo[type].root;
    if (!root || g_xassetLoadInfo[type].kind != XASSET_LOAD_HANDLE) {
      error = std::string("no layout to write a '") + g_assetNames[type] + "' asset";
      return;
    }
    // The root record sits in the temp block, and the final Pop frees that space for the next
    // asset. What its fields write to other blocks remains.
    Push(XFILE_BLOCK_TEMP);
    Alloc(3);
    uint32_t alias = 0;
    if (aliased) {
      // The slot takes 4 bytes of the virtual block through Inc, so it shifts later offsets but
      // puts nothing in the stream. It must be reserved before the record's data for those offsets
      // to match.
      Push(XFILE_BLOCK_VIRTUAL);
      alias = Ref(XFILE_BLOCK_VIRTUAL, Alloc(3));
      Inc(4);
      Pop();
    }
    const uint8_t *src = static_cast<const uint8_t *>(record);
    std::vector<uint8_t> dst(src, src + root->size);
    Prepare(*root, src, dst.data());
    // Emit runs as an argument, so the root's bytes are written in the temp block before Visit
    // pushes the layout's own block.
    Visit(*root, src, dst.data(), Emit(dst.data(), root->size));
    if (aliased) aliases_[record] = alias;
    Pop();
  }

  // Unlike WriteAsset, this neither enters the temp block nor records an alias: the table goes
  // straight into the caller's current block.
  void WriteStringTable(const void *record) {
    Alloc(3);
    const uint8_t *src = static_cast<const uint8_t *>(record);
    std::vector<uint8_t> dst(src, src + g_layoutStringTable.size);
    Prepare(g_layoutStringTable, src, dst.data());
    Visit(g_layoutStringTable, src, dst.data(), Emit(dst.data(), g_layoutStringTable.size));
  }

  // The first reference wins: an asset already written as another asset's dependency keeps the
  // slot it was given then.
  void NoteAssetSlot(const void *record, uint32_t offset) {
    if (!aliases_.count(record)) aliases_[record] = Ref(XFILE_BLOCK_VIRTUAL, offset);
  }
  uint32_t AliasOf(const void *record) const {
    auto it = aliases_.find(record);
    return it == aliases_.end() ? 0 : it->second;
  }

 private:
  // The two members concern different blocks: pos is the position of the block being entered,
  // index is the block to return to.
  struct Saved {
    uint32_t pos;
    int index;
  };
  uint32_t pos_[MAX_XFILE_COUNT] = {};
  int cur_ = XFILE_BLOCK_TEMP;
  std::vector<Saved> stack_;
  // Keyed by address, not by text, so equal texts at two addresses are written twice.
  std::map<const void *, uint32_t> strings_;
  // Keyed by the address of the first element. The map must be ordered, as SharedMarker searches
  // it by range.
  std::map<const void *, Emitted> arrays_;
  std::map<const void *, uint32_t> aliases_;

  void Grow() {
    if (pos_[cur_] > high[cur_]) high[cur_] = pos_[cur_];
  }

  static bool HoldsPointer(XFieldKind kind) {
    return kind != XF_SCRIPT_STRING && kind != XF_EMBEDDED && kind != XF_INLINE_TAIL && kind != XF_CLEARED &&
           kind != XF_ZONE_INDEX;
  }

  // A string at the current position, or the reference to where it was written before.
  uint32_t StringMarker(const char *text) const {
    if (!text) return XFILE_PTR_NULL;
    auto it = strings_.find(text);
    return it != strings_.end() ? it->second : XFILE_PTR_FOLLOWS;
  }
  void EmitString(const char *text) {
    // Strings in the temp block are not remembered, because a rewind lets other data reuse their
    // offsets.
    if (cur_ != XFILE_BLOCK_TEMP) strings_[text] = Ref(cur_, pos_[cur_]);
    Emit(text, static_cast<uint32_t>(strlen(text) + 1));
  }

  // Records that follow at once (a technique's passes, after its head).
  void EmitRecords(const XRecordLayout &layout, const uint8_t *elements, int64_t count, uint32_t elemSize) {
    // All records are prepared and emitted together before any of their data, and without an
    // Alloc, so they continue directly after the head.
    std::vector<uint8_t> copy(elements, elements + count * elemSize);
    for (int64_t i = 0; i < count; ++i) Prepare(layout, elements + i * elemSize, copy.data() + i * elemSize);
    const Placed at = Emit(copy.data(), static_cast<uint32_t>(copy.size()));
    for (int64_t i = 0; i < count; ++i) {
      Visit(layout, elements + i * elemSize, copy.data() + i * elemSize, at.Offset(static_cast<size_t>(i * elemSize)));
    }
  }

  // A sound name: a pointer to a string pointer, then the name.
  void EmitSoundName(const void *sound) {
    const char *name = static_cast<const char *>(PointerAt(sound, 0));
    Alloc(3);
    // Looked up before the 4-byte pointer is written. The name follows only if it is neither null
    // nor already in the stream.
    const uint32_t marker = StringMarker(name);
    Emit(&marker, 4);
    if (marker == XFILE_PTR_FOLLOWS) EmitString(name);
  }

  // Image pixels after their load definition (headBytes), or a loaded sound's audio.
  void EmitTempData(const XField &field, const uint8_t *src, const uint8_t *data) {
    Push(XFILE_BLOCK_TEMP);
    Alloc(field.alignMask);
    // With a head, the byte count is read from the head itself; without one (elemSize 0), from the
    // owning record. A 16-byte head with a count of 100 emits 116 bytes.
    const uint8_t *countBase = field.elemSize ? data : src;
    const int64_t count = DB_LayoutCount(field, countBase);
    Emit(data, field.elemSize);
    Emit(data + field.elemSize, static_cast<uint32_t>(count));
    Pop();
  }

  // An animation's delta part (see the loader): heads whose sizes say what follows them at once.
  void EmitXAnimDelta(const uint8_t *anim, const uint8_t *part) {
    uint16_t frames;
    memcpy(&frames, anim + 14, 2);
    // Indexes take one byte each up to a value of 255 and two bytes from 256. The width applies to
    // both halves of the delta.
    const uint32_t indexBytes = frames >= 256 ? 2 : 1;
    const auto *trans = static_cast<const uint8_t *>(PointerAt(part, 0));
    const auto *quat = static_cast<const uint8_t *>(PointerAt(part, 4));
    uint8_t copy[8];
    SetSlot(copy, 0, trans ? XFILE_PTR_FOLLOWS : XFILE_PTR_NULL);
    SetSlot(copy, 4, quat ? XFILE_PTR_FOLLOWS : XFILE_PTR_NULL);
    Alloc(3);
    Emit(copy, 8);
    if (trans) {
      // The stored size is one less than the number of entries, hence the additions of one below;
      // 0 selects a short form without indexes or a data array.
      uint16_t size;
      memcpy(&size, trans, 2);
      Alloc(3);
      Emit(trans, 4);
      if (size) {
        const auto *data = static_cast<const uint8_t *>(PointerAt(trans, 28));
        // Copies bytes 4 to 31 after the head, so the data pointer at offset 28 of the source is
        // at 24 in the copy.
        std::vector<uint8_t> framesRecord(trans + 4, trans + 32);
        SetSlot(framesRecord.data(), 24, data ? XFILE_PTR_FOLLOWS : XFILE_PTR_NULL);
        Emit(framesRecord.data(), 28);
        // A size of 9 with 300 frames gives 10 indexes of 2 bytes, so 20 bytes.
        Emit(trans + 32, (uint32_t{size} + 1) * indexBytes);
        const bool small = trans[2] != 0;
        if (data) {
          // Small entries are 3 bytes and need no alignment; the others are 6 bytes and start on a
          // 4-byte boundary. A size of 9 gives 30 or 60 bytes.
          Alloc(small ? 0 : 3);
          Emit(data, (uint32_t{size} + 1) * (small ? 3 : 6));
        }
      } else {
        Emit(trans + 4, 12);
      }
    }
    if (quat) {
      uint16_t size;
      memcpy(&size, quat, 2);
      Alloc(3);
      Emit(quat, 4);
      // In the short form a 4-byte value stands where the data pointer would be, so it is copied
      // as it is and not turned into a marker.
      if (!size) {
        Emit(quat + 4, 4);
        return;
      }
      const auto *data = static_cast<const uint8_t *>(PointerAt(quat, 4));
      const uint32_t marker = data ? XFILE_PTR_FOLLOWS : XFILE_PTR_NULL;
      Emit(&marker, 4);
      Emit(quat + 8, (uint32_t{size} + 1) * indexBytes);
      if (data) {
        Alloc(3);
        Emit(data, (uint32_t{size} + 1) * 4);
      }
    }
  }

  // A record's markers are set before any of its data is written, so data that two of its fields
  // name is still marked "follows" at the second one: that field becomes a reference to the first.
  void VisitField(const XField &field, const uint8_t *src, const uint8_t *dst, Placed at) {
    // The decision Prepare made, read from the copy; src still holds the real pointer.
    const uint32_t marker = HoldsPointer(field.kind) ? SlotAt(dst, field.offset) : 0;
    switch (field.kind) {
      case XF_NAMED_FX:
      case XF_STRING: {
        if (marker != XFILE_PTR_FOLLOWS) return;
        const char *text = static_cast<const char *>(PointerAt(src, field.offset));
        const uint32_t written = StringMarker(text);
        if (written != XFILE_PTR_FOLLOWS) {
          // The record's bytes are already in the output, so the marker is corrected there and not
          // in dst.
          at.Patch(field.offset, written);
          return;
        }
        EmitString(text);
        return;
      }
      case XF_SOUND_NAME:
        if (marker == XFILE_PTR_FOLLOWS) EmitSoundName(PointerAt(src, field.offset));
        return;
      case XF_TEMP_DATA:
        if (marker == XFILE_PTR_FOLLOWS) EmitTempData(field, src, static_cast<const uint8_t *>(PointerAt(src, field.offset)));
        return;
      case XF_XANIM_DELTA:
        if (marker == XFILE_PTR_FOLLOWS) EmitXAnimDelta(src, static_cast<const uint8_t *>(PointerAt(src, field.offset)));
        return;
      case XF_INLINE_TAIL:
        EmitRecords(*field.elem, src + field.offset, DB_LayoutCount(field, src), field.elemSize);
        return;
      case XF_CLEARED:
      case XF_ZONE_INDEX:
        return;
      case XF_ARRAY:
      case XF_SHARED_ARRAY: {
        if (marker != XFILE_PTR_FOLLOWS) return;
        if (field.kind == XF_SHARED_ARRAY) {
          const uint32_t written = SharedMarker(field, src);
          if (written != XFILE_PTR_FOLLOWS) {
            at.Patch(field.offset, written);
            return;
          }
        }
        const uint8_t *elements = static_cast<const uint8_t *>(PointerAt(src, field.offset));
        const int64_t count = DB_LayoutCount(field, src);
        // Checked after the marker, so a negative count beside a null pointer is no error.
        if (count < 0) {
          error = "negative count in an array that follows";
          return;
        }
        const uint64_t bytes = static_cast<uint64_t>(count) * field.elemSize;
        const uint32_t offset = Alloc(field.alignMask);
        std::vector<uint8_t> copy(elements, elements + bytes);
        // Without an element layout the array is plain data and its bytes go out unchanged.
        for (int64_t i = 0; field.elem && i < count; ++i) {
          Prepare(*field.elem, elements + i * field.elemSize, copy.data() + i * field.elemSize);
        }
        // Registered before the elements are visited, so shared arrays met deeper down can already
        // refer to it. Plain arrays are registered too. Temp offsets are left out because they are
        // reused.
        if (cur_ != XFILE_BLOCK_TEMP) {
          arrays_[elements] = {cur_, offset, static_cast<uint64_t>(count), field.elemSize, field.elem};
        }
        const Placed placed = Emit(copy.data(), static_cast<uint32_t>(bytes));
        // The whole array is in the stream before anything its elements point to, which then
        // follows element by element.
        for (int64_t i = 0; field.elem && i < count; ++i) {
          Visit(*field.elem, elements + i * field.elemSize, copy.data() + i * field.elemSize,
                placed.Offset(static_cast<size_t>(i * field.elemSize)));
        }
        return;
      }
      case XF_ASSET:
        if (marker == XFILE_PTR_FOLLOWS_ALIASED) WriteAsset(field.assetType, PointerAt(src, field.offset), true);
        return;
      case XF_EMBEDDED:
        // The elements' bytes went out with the parent; this writes only the data they point to,
        // with the parent's place shifted for patches.
        for (int64_t n = 0; n < DB_LayoutCount(field, src); ++n) {
          Visit(*field.elem, src + field.offset + n * field.elemSize, dst + field.offset + n * field.elemSize,
                at.Offset(static_cast<size_t>(field.offset + n * field.elemSize)));
        }
        return;
      case XF_SCRIPT_STRING:
        return;
    }
  }
};

// Starts the stream right after the header; strings and assets hold markers, not addresses.
struct XAssetListRecord {
  int32_t stringCount;
  uint32_t strings;
  int32_t assetCount;
  uint32_t assets;
};

}  // namespace

void ZoneWriter::AddAsset(XAssetType type, const void *record) { assets_.push_back({type, record}); }

// Growing a deque at its end does not move existing elements, so pointers returned earlier stay
// valid.
const char *ZoneWriter::KeepString(const std::string &text) { return strings_.emplace_back(text).c_str(); }

// At least one byte is allocated, so a size of 0 still gives a non-null pointer.
void *ZoneWriter::KeepBytes(size_t size) { return bytes_.emplace_back(size ? size : 1, 0).data(); }

void ZoneWriter::AddRawFile(const std::string &name, const std::string &contents) {
  auto *file = static_cast<RawFile *>(KeepBytes(sizeof(RawFile)));
  file->name = KeepString(name);
  // The length leaves out the closing zero: "main() {}" gives 9.
  file->len = static_cast<int>(contents.size());
  file->buffer = KeepString(contents);
  AddAsset(ASSET_TYPE_RAWFILE, file);
}

void ZoneWriter::AddStringTable(const std::string &name, int columns, int rows, const std::vector<std::string> &cells) {
  auto *table = static_cast<StringTable *>(KeepBytes(sizeof(StringTable)));
  table->name = KeepString(name);
  table->columnCount = columns;
  table->rowCount = rows;
  const size_t count = static_cast<size_t>(columns) * static_cast<size_t>(rows);
  auto **values = static_cast<const char **>(KeepBytes(count * sizeof(const char *)));
  // Missing cells become null pointers and surplus ones are ignored. A 2 by 2 table with three
  // cells has a null fourth value.
  for (size_t i = 0; i < count; ++i) values[i] = i < cells.size() ? KeepString(cells[i]) : nullptr;
  table->values = values;
  AddAsset(ASSET_TYPE_STRINGTABLE, table);
}

void ZoneWriter::AddLocalize(const std::string &name, const std::string &value) {
  auto *entry = static_cast<LocalizeEntry *>(KeepBytes(sizeof(LocalizeEntry)));
  entry->value = KeepString(value);
  entry->name = KeepString(name);
  AddAsset(ASSET_TYPE_LOCALIZE_ENTRY, entry);
}

void ZoneWriter::AddMapEnts(const std::string &name, const std::string &entityText) {
  auto *ents = static_cast<MapEnts *>(KeepBytes(sizeof(MapEnts)));
  ents->name = KeepString(name);
  ents->entityString = const_cast<char *>(KeepString(entityText));
  // Counts the closing zero as well, unlike a raw file's len.
  ents->numEntityChars = static_cast<int>(entityText.size() + 1);
  AddAsset(ASSET_TYPE_MAP_ENTS, ents);
}

void ZoneWriter::AddGameWorldMp(const std::string &name) {
  auto *world = static_cast<GameWorldMp *>(KeepBytes(sizeof(GameWorldMp)));
  world->name = KeepString(name);
  AddAsset(ASSET_TYPE_GAMEWORLD_MP, world);
}

uint16_t ZoneWriter::AddScriptString(const std::string &text) {
  // Equal texts are not merged; each call returns a new index.
  scriptStrings_.push_back(text);
  return static_cast<uint16_t>(scriptStrings_.size());
}

bool ZoneWriter::BuildStream(std::vector<uint8_t> *stream, std::string *error) {
  StreamBuilder b;
  // Entry 0 of the string list is null, so that index 0 in a record names no string.
  const int32_t stringCount = scriptStrings_.empty() ? 0 : static_cast<int32_t>(scriptStrings_.size() + 1);
  XAssetListRecord list = {stringCount, scriptStrings_.empty() ? 0u : XFILE_PTR_FOLLOWS,
                           static_cast<int32_t>(assets_.size()), assets_.empty() ? 0u : XFILE_PTR_FOLLOWS};
  // Appended directly and not through Emit, so the list counts towards no block size.
  Append(b.main, &list, sizeof(list));

  b.Push(XFILE_BLOCK_VIRTUAL);
  b.Push(XFILE_BLOCK_VIRTUAL);
  if (!scriptStrings_.empty()) {
    b.Alloc(3);
    std::vector<uint32_t> slots(scriptStrings_.size() + 1, XFILE_PTR_FOLLOWS);
    slots[0] = XFILE_PTR_NULL;
    b.Emit(slots.data(), static_cast<uint32_t>(slots.size() * 4));
    for (const std::string &text : scriptStrings_) b.Emit(text.c_str(), static_cast<uint32_t>(text.size() + 1));
  }
  // Popping the virtual block does not rewind it, so the asset array is placed after the strings.
  b.Pop();
  b.Pop();

  b.Push(XFILE_BLOCK_VIRTUAL);
  if (!assets_.empty()) {
    const uint32_t arrayOffset = b.Alloc(3);
    std::vector<XAsset> entries(assets_.size());
    for (size_t i = 0; i < assets_.size(); ++i) {
      entries[i].type = assets_[i].type;
      uint32_t marker = XFILE_PTR_FOLLOWS;
      // Kinds that load nothing keep their place in the array with a null header, and no record is
      // written for them.
      if (g_xassetLoadInfo[assets_[i].type].kind == XASSET_LOAD_NOTHING) marker = XFILE_PTR_NULL;
      memcpy(&entries[i].header, &marker, 4);
    }
    b.Emit(entries.data(), static_cast<uint32_t>(entries.size() * sizeof(XAsset)));
    for (size_t i = 0; i < assets_.size() && b.error.empty(); ++i) {
      const XAssetType type = assets_[i].type;
      switch (g_xassetLoadInfo[type].kind) {
        case XASSET_LOAD_NOTHING:
          break;
        case XASSET_LOAD_POINTER:
          b.WriteStringTable(assets_[i].record);
          break;
        case XASSET_LOAD_HANDLE:
          b.WriteAsset(type, assets_[i].record, false);
          // Later pointers refer to this entry's header, which follows the 4-byte type. With
          // 8-byte entries, the third asset's slot is at arrayOffset + 20.
          b.NoteAssetSlot(assets_[i].record, arrayOffset + static_cast<uint32_t>(i * sizeof(XAsset)) + 4);
          break;
      }
    }
  }
  b.Pop();
  if (!b.error.empty()) {
    if (error) *error = b.error;
    return false;
  }

  uint32_t header[2 + MAX_XFILE_COUNT];
  // The size covers everything after the header, delayed data included, but not the header itself.
  header[0] = static_cast<uint32_t>(b.main.size() + b.delayed.size());
  header[1] = 0;
  for (int i = 0; i < MAX_XFILE_COUNT; ++i) header[2 + i] = b.high[i];
  stream->clear();
  Append(*stream, header, sizeof(header));
  Append(*stream, b.main.data(), b.main.size());
  Append(*stream, b.delayed.data(), b.delayed.size());
  return true;
}

std::vector<uint8_t> ZoneWriter::WrapStream(const std::vector<uint8_t> &stream, const char *form, uint32_t version) {
  // Starts as the worst-case size for the buffer; compress2 replaces it with the real size, to
  // which the file is then cut.
  uLongf bound = compressBound(static_cast<uLong>(stream.size()));
  std::vector<uint8_t> file(12 + bound);
  memcpy(file.data(), "KXff", 4);
  memcpy(file.data() + 4, form, 4);
  memcpy(file.data() + 8, &version, 4);
  compress2(file.data() + 12, &bound, stream.data(), static_cast<uLong>(stream.size()), Z_BEST_SPEED);
  file.resize(12 + bound);
  return file;
}

// The file must be at least 12 bytes long, as the input size is found by subtraction.
int ZoneWriter::InflateFile(const std::vector<uint8_t> &file, uint8_t *out, size_t size, size_t *made) {
  z_stream z = {};
  inflateInit(&z);
  z.next_in = const_cast<Bytef *>(file.data() + 12);
  z.avail_in = static_cast<uInt>(file.size() - 12);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(size);
  const int err = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  *made = size - z.avail_out;
  return err;
}

bool ZoneWriter::BuildFile(std::vector<uint8_t> *file, std::string *error) {
  std::vector<uint8_t> stream;
  if (!BuildStream(&stream, error)) return false;
  *file = WrapStream(stream);
  return true;
}

bool ZoneWriter::Write(const std::string &path, std::string *error) {
  std::vector<uint8_t> file;
  // The build comes before fopen, so a failed build leaves an existing file at path untouched.
  if (!BuildFile(&file, error)) return false;
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) {
    if (error) *error = "cannot create " + path;
    return false;
  }
  const bool ok = fwrite(file.data(), 1, file.size(), f) == file.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, since buffered bytes may fail only when flushed.
  if (fclose(f) != 0 || !ok) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}
