// Whole-record deltas: an entity, client state or archived entity against its base as one block
// (number, removed bit, changed bit, last-changed count, the rows up to it). Rows after the last
// changed one are not sent; the reader copies them from the base.
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "core/common.h"
#include "core/cvar.h"
#include "game/game.h"
#include "net/msg_delta.h"
#include "net/msg_delta_write.h"
#include "server/server_local.h"

namespace {

constexpr int MAX_ENTITY_NUMBER = 1023;
constexpr int EVENT_ENTITY_LIST = NET_FIELD_LISTS - 1;
// The player-blocking bits of a player's solid word: cleared where players may walk through
// each other.
constexpr int SOLID_PLAYER_BLOCK_BITS = (1 << 21) | (1 << 22);
constexpr int MAX_PLAYER_ENTITIES = 64;
constexpr conChannel_t CON_CHANNEL_DELTA = 30;
constexpr conChannel_t CON_CHANNEL_SHOWNET = 16;

const byte zeroRecord[sizeof(archivedEntity_s)] = {};

}  // namespace

bool msg_delta_detail::directDeltaWrites = true;

void MSG_SetDirectDeltaWrites(bool on) { msg_delta_detail::directDeltaWrites = on; }

namespace {

int RecordNumber(const byte *record) {
  int n;
  std::memcpy(&n, record, sizeof(n));
  return n;
}

const netFieldList_t *EntityFieldList(int eType) {
  const int index = eType < 0 || eType > EVENT_ENTITY_LIST ? EVENT_ENTITY_LIST : eType;
  return &netFieldList[index];
}

// The table of an entity about to be written; its number must fit the wire form.
const netFieldList_t *CheckedEntityFieldList(const entityState_s *to) {
  if (to->number < 0 || to->number > MAX_ENTITY_NUMBER) {
    Com_Error(ERR_FATAL, "MSG_WriteDeltaEntity: Bad entity number: %i", to->number);
  }
  return EntityFieldList(to->eType);
}

}  // namespace

int MSG_PlayerBlockingSolid(const deltaInfo_s *info, const entityState_s *to) {
  if (to->number < 0 || to->number >= MAX_PLAYER_ENTITIES) return to->solid;
  const int viewerTeam = G_GetClientTeam(info->clientNum);
  if (viewerTeam != 0) {
    if (!SV_FriendlyPlayerCanBlock() && G_GetClientTeam(to->number) == viewerTeam) {
      return to->solid & ~SOLID_PLAYER_BLOCK_BITS;
    }
  } else if (!SV_FFAPlayerCanBlock()) {
    return to->solid & ~SOLID_PLAYER_BLOCK_BITS;
  }
  return to->solid;
}

bool MSG_PlayerBlockingKeepsSolid(const deltaInfo_s *info) {
  return G_GetClientTeam(info->clientNum) != 0 ? SV_FriendlyPlayerCanBlock() != 0 : SV_FFAPlayerCanBlock() != 0;
}

void MSG_ApplyPlayerBlocking(const deltaInfo_s *info, entityState_s *to) { to->solid = MSG_PlayerBlockingSolid(info, to); }

int MSG_LastChangedFieldBits(int numFields) { return msg_delta_detail::LastChangedBits(numFields); }

namespace {

// A table's rows by the word each reads, for finding the last changed row from the words that
// changed: most rows keep their word, and a scan from the last row back reads two words of every
// row passed (an entity's usual change sits in its first rows). Made on a table's first use;
// a table with two rows on one word, or too many words, is scanned.
constexpr int DELTA_INDEX_WORDS = 128;
constexpr int DELTA_INDEX_TABLES = 32;
struct deltaTableIndex_t {
  const deltaField_t *fields;  // null: a free entry
  int count;
  int words;  // one past the highest word a row reads; 0: the table is scanned
  int16_t rowOfWord[DELTA_INDEX_WORDS];  // -1: no row
  uint32_t alwaysRows[DELTA_INDEX_WORDS / 32];  // rows written whether changed or not, a bit each
  // Words whose row's kind can hold one value in two words (msg_delta_detail::KindComparesValues):
  // a change of any other word is a change of its row's value.
  uint32_t valueWords[DELTA_INDEX_WORDS / 32];
};
deltaTableIndex_t deltaTableIndexes[DELTA_INDEX_TABLES];

void MakeTableIndex(deltaTableIndex_t *index, const deltaField_t *fields, int count) {
  index->fields = fields;
  index->count = count;
  index->words = 0;
  for (int16_t &row : index->rowOfWord) row = -1;
  for (uint32_t &rows : index->alwaysRows) rows = 0;
  for (uint32_t &words : index->valueWords) words = 0;
  int words = 0;
  for (int i = 0; i < count; ++i) {
    const int w = fields[i].wordOffset;
    if (w < 0 || w >= DELTA_INDEX_WORDS || index->rowOfWord[w] != -1) return;
    index->rowOfWord[w] = static_cast<int16_t>(i);
    if (fields[i].changeHint == DELTA_HINT_ALWAYS) index->alwaysRows[i >> 5] |= 1u << (i & 31);
    if (msg_delta_detail::KindComparesValues(fields[i].kind)) index->valueWords[w >> 5] |= 1u << (w & 31);
    if (w + 1 > words) words = w + 1;
  }
  if (words >= 4) index->words = words;  // the compare below reads 16 bytes at least
}

unsigned TableIndexHome(const deltaField_t *fields) {
  return static_cast<unsigned>((reinterpret_cast<uintptr_t>(fields) >> 4) % DELTA_INDEX_TABLES);
}

[[gnu::noinline]] const deltaTableIndex_t *ProbedTableIndex(const deltaField_t *fields, int count) {
  const unsigned start = TableIndexHome(fields);
  for (unsigned probe = 0; probe < DELTA_INDEX_TABLES; ++probe) {
    deltaTableIndex_t *index = &deltaTableIndexes[(start + probe) % DELTA_INDEX_TABLES];
    if (!index->fields) MakeTableIndex(index, fields, count);
    if (index->fields == fields && index->count == count) return index->words ? index : nullptr;
  }
  return nullptr;
}

// The index of a table; null for one that is scanned (or when every entry is taken). Nearly every
// table sits in its home entry: that one is tested here, inline in every delta.
inline const deltaTableIndex_t *TableIndex(const deltaField_t *fields, int count) {
  const deltaTableIndex_t *home = &deltaTableIndexes[TableIndexHome(fields)];
  if (home->fields == fields && home->count == count && home->words) return home;
  return ProbedTableIndex(fields, count);
}

// The words of the first `words` of two records that differ, a bit each: four words a step, the
// last four read again where they overlap (never past the last word).
void ChangedWords(const byte *from, const byte *to, int words, uint32_t (&changed)[DELTA_INDEX_WORDS / 32]) {
  for (uint32_t &w : changed) w = 0;
  const auto differ = [from, to](int at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + at * 4));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(to + at * 4));
    return static_cast<uint32_t>(~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b)))) & 0xFu;
  };
  // Unrolled, every step's shift and word of changed are constants, and the words stay in registers.
  int at = 0;
#pragma GCC unroll 32
  for (int step = 0; step < DELTA_INDEX_WORDS; step += 4) {
    if (step + 4 > words) break;
    changed[step >> 5] |= differ(step) << (step & 31);
    at = step + 4;
  }
  if (at < words) {
    const int last = words - 4;
    const uint32_t bits = differ(last);
    for (int k = at - last; k < 4; ++k) {
      if ((bits >> k) & 1) changed[(last + k) >> 5] |= 1u << ((last + k) & 31);
    }
  }
}

// The last changed row of an indexed table, and (rows not null) every changed row, a bit each.
int LastChangedRow(const deltaTableIndex_t *index, const byte *from, const byte *to, const deltaField_t *fields,
                   uint32_t *rows) {
  uint32_t changed[DELTA_INDEX_WORDS / 32];
  ChangedWords(from, to, index->words, changed);
  if (rows) {
    for (int group = 0; group < DELTA_INDEX_WORDS / 32; ++group) rows[group] = 0;
  }
  int last = -1;
  const int groups = (index->words + 31) >> 5;  // the groups past them hold no changed word
  for (int group = 0; group < groups; ++group) {
    for (uint32_t bits = changed[group]; bits; bits &= bits - 1) {
      const int w = group * 32 + __builtin_ctz(bits);
      const int row = index->rowOfWord[w];
      if (row < 0 || (!rows && row <= last)) continue;
      if ((index->valueWords[group] >> (w & 31)) & 1) {
        int a, b;
        std::memcpy(&a, from + w * 4, sizeof(a));
        std::memcpy(&b, to + w * 4, sizeof(b));
        if (msg_delta_detail::ValuesAreEqual(fields[row].kind, a, b)) continue;
      }
      if (row > last) last = row;
      if (rows) rows[row >> 5] |= 1u << (row & 31);
    }
  }
  return last;
}

}  // namespace

int MSG_WriteDelta_LastChangedField(const byte *from, const byte *to, const deltaField_t *fields, int count) {
  const deltaTableIndex_t *index = TableIndex(fields, count);
  if (!index) {
    for (int i = count - 1; i >= 0; --i) {
      int a, b;
      std::memcpy(&a, from + fields[i].wordOffset * 4, sizeof(a));
      std::memcpy(&b, to + fields[i].wordOffset * 4, sizeof(b));
      if (a != b && !MSG_ValuesAreEqual(fields[i].kind, a, b)) return i;
    }
    return -1;
  }
  return LastChangedRow(index, from, to, fields, nullptr);
}

namespace {

// The body of a struct delta of lc rows through out: row by row, or, for an indexed table, from
// the rows known changed (the rest of the first lc rows are unchanged: a 0 bit each, unless always
// written).
template <class Out>
void WriteStructBody(Out &out, int time, const byte *from, const byte *to, int lc, int numFields,
                     const deltaField_t *fields, const deltaTableIndex_t *index, const uint32_t *changedRows) {
  if (!index || lc == 0) {
    msg_delta_detail::WriteDeltaStructBody(out, time, from, to, lc, numFields, fields);
    return;
  }
  uint32_t rows[DELTA_INDEX_WORDS / 32];
  for (int group = 0; group < DELTA_INDEX_WORDS / 32; ++group) rows[group] = changedRows[group] | index->alwaysRows[group];
  msg_delta_detail::WriteDeltaStructRows(out, time, from, to, lc, numFields, fields, rows);
}

// The body through the direct stores, every field form inlined into one loop.
[[gnu::flatten]] void WriteStructBodyDirect(msg_t *msg, int time, const byte *from, const byte *to, int lc,
                                            int numFields, const deltaField_t *fields,
                                            const deltaTableIndex_t *index, const uint32_t *changedRows) {
  msg_delta_detail::MsgDeltaDirectOut out{msg};
  WriteStructBody(out, time, from, to, lc, numFields, fields, index, changedRows);
  out.Finish();
}

}  // namespace

int MSG_WriteDeltaStruct(deltaInfo_s *info, msg_t *msg, int time, const byte *from, const byte *to, arboolean force,
                         int numFields, int indexBits, const deltaField_t *fields, arboolean leadBit) {
  const int before = MSG_GetUsedBitCount(msg);
  const deltaTableIndex_t *index = TableIndex(fields, numFields);
  uint32_t changedRows[DELTA_INDEX_WORDS / 32];
  const int lc = (index ? LastChangedRow(index, from, to, fields, changedRows)
                        : MSG_WriteDelta_LastChangedField(from, to, fields, numFields)) + 1;
  if (lc == 0 && !force) return 0;
  if (leadBit) MSG_WriteBit1(msg);
  MSG_WriteEntityIndex(info, msg, RecordNumber(to), indexBits);
  if (msg_delta_detail::directDeltaWrites && msg_delta_detail::DirectRoomFor(msg, numFields)) {
    WriteStructBodyDirect(msg, time, from, to, lc, numFields, fields, index, changedRows);
  } else {
    msg_delta_detail::MsgDeltaOut out{msg};
    WriteStructBody(out, time, from, to, lc, numFields, fields, index, changedRows);
  }
  return MSG_GetUsedBitCount(msg) - before;
}

int MSG_WriteEntityDelta(deltaInfo_s *info, msg_t *msg, int time, const byte *from, const byte *to, arboolean force,
                         int numFields, int indexBits, const deltaField_t *fields) {
  return MSG_WriteDeltaStruct(info, msg, time, from, to, force, numFields, indexBits, fields, qfalse);
}

void MSG_WriteEntityRemoval(deltaInfo_s *info, msg_t *msg, const byte *from, int indexBits, arboolean leadBit) {
  if (sv_shownet && info && sv_shownet->current.integer == info->clientNum) {
    Com_Printf(CON_CHANNEL_SHOWNET, "W|%3i: #%-3i remove\n", msg->curSize, RecordNumber(from));
  }
  if (leadBit) MSG_WriteBit1(msg);
  MSG_WriteEntityIndex(info, msg, RecordNumber(from), indexBits);
  MSG_WriteBit1(msg);
}

int MSG_WriteDeltaEntity(deltaInfo_s *info, msg_t *msg, int time, const entityState_s *from, entityState_s *to,
                         arboolean force) {
  if (!to) {
    const int before = MSG_GetUsedBitCount(msg);
    MSG_WriteEntityRemoval(info, msg, reinterpret_cast<const byte *>(from), ENTITY_NUM_BITS, qfalse);
    return MSG_GetUsedBitCount(msg) - before;
  }
  MSG_ApplyPlayerBlocking(info, to);
  return MSG_WriteDeltaEntityAsIs(info, msg, time, from, to, force);
}

namespace {

// A writer made for the entity tables, the bulk of every snapshot: the changed words of the 61-word
// state come from four wide compares of 16 words each, their rows from a word-to-row map of the
// table, and only those rows (and the ones always written) are coded. The maps are made once for
// each table; a table the maps cannot hold (two rows on one word, a row on the number, more than
// 64 rows) takes the general writer.
constexpr int ENTITY_STATE_WORDS = static_cast<int>(sizeof(entityState_s) / 4);
constexpr int ENTITY_LAST_BLOCK = ENTITY_STATE_WORDS - 16;  // the last 16 words, read again where they overlap
static_assert(ENTITY_STATE_WORDS > 48 && ENTITY_STATE_WORDS <= 64, "four blocks of 16 words cover the state");

// Masks of rows and words are two 32-bit halves: this 32-bit build has no 64-bit bit scans.
struct entityRow_t {
  uint8_t word;
  int8_t kind;
  uint8_t always;  // written whether changed or not
};

struct entityTableWriter_t {
  bool usable;
  int count;
  int lastChangedBits;
  uint32_t alwaysRows[2];
  int8_t rowOfWord[64];   // -1: no row
  uint8_t valueWord[64];  // 1: the row's kind can hold one value in two words
  entityRow_t rows[64];
};

struct entityTableWriters_t {
  entityTableWriter_t list[NET_FIELD_LISTS];
  entityTableWriters_t() {
    for (int t = 0; t < NET_FIELD_LISTS; ++t) Make(&list[t], netFieldList[t]);
  }
  static void Make(entityTableWriter_t *w, const netFieldList_t &table) {
    *w = {};
    for (int8_t &row : w->rowOfWord) row = -1;
    w->count = table.numFields;
    w->lastChangedBits = msg_delta_detail::LastChangedBits(table.numFields);
    if (table.numFields > 64) return;
    for (int i = 0; i < table.numFields; ++i) {
      const deltaField_t &f = table.fields[i];
      const int word = f.wordOffset;
      if (word <= 0 || word >= ENTITY_STATE_WORDS || w->rowOfWord[word] != -1 || f.kind < INT8_MIN ||
          f.kind > INT8_MAX) {
        return;
      }
      const bool always = f.changeHint == DELTA_HINT_ALWAYS;
      w->rowOfWord[word] = static_cast<int8_t>(i);
      w->valueWord[word] = msg_delta_detail::KindComparesValues(f.kind) ? 1 : 0;
      w->rows[i] = {static_cast<uint8_t>(word), static_cast<int8_t>(f.kind), static_cast<uint8_t>(always)};
      if (always) w->alwaysRows[i >> 5] |= 1u << (i & 31);
    }
    w->usable = true;
  }
};

const entityTableWriter_t &EntityTableWriter(int eType) {
  static const entityTableWriters_t writers;
  const int index = eType < 0 || eType > EVENT_ENTITY_LIST ? EVENT_ENTITY_LIST : eType;
  return writers.list[index];
}

inline __m128i EqualWords4(const byte *from, const byte *to, int at) {
  return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(from + at * 4)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(to + at * 4)));
}

// Words [at, at + 16) of two states that are equal, a bit each.
inline uint32_t EqualWords16(const byte *from, const byte *to, int at) {
  const __m128i low = _mm_packs_epi32(EqualWords4(from, to, at), EqualWords4(from, to, at + 4));
  const __m128i high = _mm_packs_epi32(EqualWords4(from, to, at + 8), EqualWords4(from, to, at + 12));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
}

// The words of two states that differ, words 0..31 in the low half. Out of line: inlined into the
// writer, the compiler runs out of vector registers and sends every compare through the stack.
[[gnu::noinline]] uint64_t ChangedStateWords(const byte *from, const byte *to) {
  const uint32_t low = ~(EqualWords16(from, to, 0) | EqualWords16(from, to, 16) << 16);
  const uint32_t high =
      ~(EqualWords16(from, to, 32) | EqualWords16(from, to, ENTITY_LAST_BLOCK) << (ENTITY_LAST_BLOCK - 32)) &
      (~0u >> (64 - ENTITY_STATE_WORDS));
  return low | static_cast<uint64_t>(high) << 32;
}

// The changed rows of a table's writer, a bit each; returns the last changed row's count (0: none).
inline int ChangedEntityRows(const entityTableWriter_t &w, const byte *from, const byte *to, uint32_t (&rows)[2]) {
  const uint64_t changed = ChangedStateWords(from, to);
  const uint32_t words[2] = {static_cast<uint32_t>(changed), static_cast<uint32_t>(changed >> 32)};
  rows[0] = rows[1] = 0;
  for (int half = 0; half < 2; ++half) {
    for (uint32_t bits = words[half]; bits; bits &= bits - 1) {
      const int word = half * 32 + __builtin_ctz(bits);
      const int row = w.rowOfWord[word];
      if (row < 0) continue;
      if (w.valueWord[word]) {
        int a, b;
        std::memcpy(&a, from + word * 4, sizeof(a));
        std::memcpy(&b, to + word * 4, sizeof(b));
        if (msg_delta_detail::ValuesAreEqual(w.rows[row].kind, a, b)) continue;
      }
      rows[row >> 5] |= 1u << (row & 31);
    }
  }
  if (rows[1]) return 64 - __builtin_clz(rows[1]);
  return rows[0] ? 32 - __builtin_clz(rows[0]) : 0;
}

// The rows an entity delta writes, a bit each: the changed ones and, up to the last changed one,
// the ones always written. Returns the last changed row's count (0: none).
inline int EntityRowsToWrite(const entityTableWriter_t &w, const byte *from, const byte *to, uint32_t (&rows)[2]) {
  const int lc = ChangedEntityRows(w, from, to, rows);
  for (int half = 0; half < 2; ++half) {
    const int below = lc - half * 32;
    rows[half] |= below >= 32 ? w.alwaysRows[half] : below > 0 ? w.alwaysRows[half] & ((1u << below) - 1) : 0;
  }
  return lc;
}

// The body of an entity delta of lc rows (rows: the ones written, all below lc).
template <class Out>
void WriteEntityBody(Out &out, const entityTableWriter_t &w, int time, const byte *from, const byte *to, int lc,
                     const uint32_t (&rows)[2]) {
  out.Bit0();
  if (lc == 0) {
    out.Bit0();
    return;
  }
  out.Bit1();
  out.Bits(lc, w.lastChangedBits);
  int next = 0;  // the first row not yet written
  for (int half = 0; half < 2; ++half) {
    for (uint32_t bits = rows[half]; bits; bits &= bits - 1) {
      const int i = half * 32 + __builtin_ctz(bits);
      const entityRow_t row = w.rows[i];
      out.ZeroBits(i - next);
      next = i + 1;
      if (!row.always) out.Bit1();
      int a, b;
      std::memcpy(&a, from + row.word * 4, sizeof(a));
      std::memcpy(&b, to + row.word * 4, sizeof(b));
      msg_delta_detail::WriteKindForm(out, time, a, b, row.kind);
    }
  }
}

[[gnu::flatten]] void WriteEntityBodyDirect(msg_t *msg, const entityTableWriter_t &w, int time, const byte *from,
                                            const byte *to, int lc, const uint32_t (&rows)[2]) {
  msg_delta_detail::MsgDeltaDirectOut out{msg};
  WriteEntityBody(out, w, time, from, to, lc, rows);
  out.Finish();
}

}  // namespace

int MSG_WriteDeltaEntityAsIs(deltaInfo_s *info, msg_t *msg, int time, const entityState_s *from,
                             const entityState_s *to, arboolean force) {
  const netFieldList_t *list = CheckedEntityFieldList(to);
  const entityTableWriter_t &w = EntityTableWriter(to->eType);
  const auto *a = reinterpret_cast<const byte *>(from);
  const auto *b = reinterpret_cast<const byte *>(to);
  if (!w.usable) {
    return MSG_WriteEntityDelta(info, msg, time, a, b, force, list->numFields, ENTITY_NUM_BITS, list->fields);
  }
  uint32_t rows[2];
  const int lc = EntityRowsToWrite(w, a, b, rows);
  if (lc == 0 && !force) return 0;
  const int before = MSG_GetUsedBitCount(msg);
  MSG_WriteEntityIndex(info, msg, to->number, ENTITY_NUM_BITS);
  if (msg_delta_detail::directDeltaWrites && msg_delta_detail::DirectRoomFor(msg, w.count)) {
    WriteEntityBodyDirect(msg, w, time, a, b, lc, rows);
  } else {
    msg_delta_detail::MsgDeltaOut out{msg};
    WriteEntityBody(out, w, time, a, b, lc, rows);
  }
  return MSG_GetUsedBitCount(msg) - before;
}

bool MSG_DeltaEntityUsesTime(const entityState_s *from, const entityState_s *to) {
  const entityTableWriter_t &w = EntityTableWriter(to->eType);
  if (!w.usable) return true;
  uint32_t rows[2];
  EntityRowsToWrite(w, reinterpret_cast<const byte *>(from), reinterpret_cast<const byte *>(to), rows);
  for (int half = 0; half < 2; ++half) {
    for (uint32_t bits = rows[half]; bits; bits &= bits - 1) {
      if (w.rows[half * 32 + __builtin_ctz(bits)].kind == msg_delta_detail::KIND_TIME) return true;
    }
  }
  return false;
}

void MSG_WriteDeltaClient(deltaInfo_s *info, msg_t *msg, int time, const clientState_s *from,
                          const clientState_s *to, arboolean force) {
  const byte *base = from ? reinterpret_cast<const byte *>(from) : zeroRecord;
  if (!to) {
    MSG_WriteEntityRemoval(info, msg, base, CLIENT_NUM_BITS, qtrue);
    return;
  }
  MSG_WriteDeltaStruct(info, msg, time, base, reinterpret_cast<const byte *>(to), force, CLIENT_STATE_FIELDS,
                       CLIENT_NUM_BITS, clientStateFields, qtrue);
}

int MSG_WriteDeltaArchivedEntity(deltaInfo_s *info, msg_t *msg, int time, const archivedEntity_s *from,
                                 const archivedEntity_s *to, int unchangedAllowed) {
  return MSG_WriteDeltaStruct(info, msg, time, reinterpret_cast<const byte *>(from),
                              reinterpret_cast<const byte *>(to), unchangedAllowed ? qfalse : qtrue,
                              ARCHIVED_ENTITY_FIELDS, ENTITY_NUM_BITS, archivedEntityFields, qfalse) != 0;
}

namespace {

void RecordDeltaStruct(deltaRecording_t *rec, int time, const byte *from, const byte *to, arboolean force,
                       int numFields, const deltaField_t *fields) {
  msg_delta_detail::MsgDeltaRecordOut out(rec);
  const deltaTableIndex_t *index = TableIndex(fields, numFields);
  uint32_t changedRows[DELTA_INDEX_WORDS / 32];
  const int lc = (index ? LastChangedRow(index, from, to, fields, changedRows)
                        : MSG_WriteDelta_LastChangedField(from, to, fields, numFields)) + 1;
  if (lc == 0 && !force) {
    rec->written = 0;
    return;
  }
  WriteStructBody(out, time, from, to, lc, numFields, fields, index, changedRows);
}

}  // namespace

void MSG_RecordDeltaEntity(deltaRecording_t *rec, int time, const entityState_s *from, const entityState_s *to,
                           arboolean force) {
  const netFieldList_t *list = CheckedEntityFieldList(to);
  const entityTableWriter_t &w = EntityTableWriter(to->eType);
  if (w.usable) {
    const auto *a = reinterpret_cast<const byte *>(from);
    const auto *b = reinterpret_cast<const byte *>(to);
    msg_delta_detail::MsgDeltaRecordOut out(rec);
    uint32_t rows[2];
    const int lc = EntityRowsToWrite(w, a, b, rows);
    if (lc == 0 && !force) {
      rec->written = 0;
      return;
    }
    WriteEntityBody(out, w, time, a, b, lc, rows);
    return;
  }
  RecordDeltaStruct(rec, time, reinterpret_cast<const byte *>(from), reinterpret_cast<const byte *>(to), force,
                    list->numFields, list->fields);
}

void MSG_RecordDeltaClient(deltaRecording_t *rec, int time, const clientState_s *from, const clientState_s *to,
                           arboolean force) {
  RecordDeltaStruct(rec, time, reinterpret_cast<const byte *>(from), reinterpret_cast<const byte *>(to), force,
                    CLIENT_STATE_FIELDS, clientStateFields);
}

void MSG_RecordDeltaArchivedEntity(deltaRecording_t *rec, int time, const archivedEntity_s *from,
                                   const archivedEntity_s *to, int unchangedAllowed) {
  RecordDeltaStruct(rec, time, reinterpret_cast<const byte *>(from), reinterpret_cast<const byte *>(to),
                    unchangedAllowed ? qfalse : qtrue, ARCHIVED_ENTITY_FIELDS, archivedEntityFields);
}

namespace {

// The layout of a phase, by replaying the runs after one open byte with freeBits free bits.
void MakePhaseLayout(deltaRecording_t *rec, int freeBits) {
  byte scratch[1 + DELTA_RECORDING_MAX_BYTES + DELTA_RECORDING_MAX_BITS / 8 + MSG_RECORDED_RUNS_SPARE_BYTES];
  msg_t m;
  MSG_BeginLayout(&m, scratch, sizeof(scratch), freeBits);
  MSG_WriteRecordedRuns(&m, rec);
  deltaPhaseLayout_t *layout = &rec->phase[freeBits];
  const int appended = m.curSize - 1;
  rec->phaseReady |= 1u << freeBits;
  if (m.overflowed || appended > DELTA_RECORDING_PHASE_BYTES) {
    layout->size = -1;
    return;
  }
  layout->size = static_cast<int16_t>(appended);
  layout->endBit = static_cast<uint16_t>(m.bitPos);
  layout->openBits = scratch[0];
  std::memcpy(layout->data, scratch + 1, appended);
}

}  // namespace

bool MSG_WriteRecordedDelta(deltaInfo_s *info, msg_t *msg, deltaRecording_t *rec, int number, int indexBits,
                            arboolean leadBit) {
  if (!rec->written) return true;
  // The lead bit and the number take at most 12 bits; MSG_WriteBits wants 4 bytes of room, a
  // layout is copied whole (what lies past a message's end is never read), and the runs' one-pass
  // writer stores whole words past its last byte.
  constexpr int MARGIN_BYTES = 2 + MSG_RECORDED_RUNS_SPARE_BYTES;
  const int runs = rec->numBytes + (rec->numBits + 7) / 8;
  const int need = (runs > DELTA_RECORDING_PHASE_BYTES ? runs : DELTA_RECORDING_PHASE_BYTES) + MARGIN_BYTES;
  if (msg->readOnly || msg->maxSize - msg->curSize < need) return false;
  if (leadBit) MSG_WriteBit1(msg);
  MSG_WriteEntityIndex(info, msg, number, indexBits);
  const int freeBits = MSG_FreeBits(msg);
  if (!(rec->phaseReady & (1u << freeBits))) MakePhaseLayout(rec, freeBits);
  const deltaPhaseLayout_t *layout = &rec->phase[freeBits];
  if (layout->size < 0) {
    MSG_WriteRecordedRuns(msg, rec);
    return true;
  }
  MSG_WriteLayout(msg, layout->openBits, layout->data, layout->size, layout->endBit);
  return true;
}

int MSG_ReadLastChangedField(msg_t *msg, int numFields) {
  return MSG_ReadBits(msg, MSG_LastChangedFieldBits(numFields));
}

void MSG_ReadDeltaFields(msg_t *msg, int time, const byte *from, byte *to, int numFields, const deltaField_t *fields) {
  if (MSG_ReadBit(msg) != 1) {
    for (int i = 0; i < numFields; ++i) std::memcpy(to + fields[i].wordOffset * 4, from + fields[i].wordOffset * 4, 4);
    return;
  }
  const int lc = MSG_ReadLastChangedField(msg, numFields);
  if (lc < 0 || lc > numFields) {
    Com_PrintError(CON_CHANNEL_DELTA, "Got lastChanged field of %i, but there are only %i fields\n", lc, numFields);
    msg->overflowed = qtrue;
    return;
  }
  for (int i = 0; i < lc; ++i) MSG_ReadDeltaField(msg, time, from, to, &fields[i], qfalse, qfalse);
  for (int i = lc; i < numFields; ++i) std::memcpy(to + fields[i].wordOffset * 4, from + fields[i].wordOffset * 4, 4);
}

int MSG_ReadDeltaStruct(msg_t *msg, int time, const void *from, void *to, unsigned int number, int numFields,
                        int /*indexBits*/, const deltaField_t *fields) {
  if (MSG_ReadBit(msg) == 1) return 1;
  const int n = static_cast<int>(number);
  std::memcpy(to, &n, sizeof(n));
  MSG_ReadDeltaFields(msg, time, static_cast<const byte *>(from), static_cast<byte *>(to), numFields, fields);
  return 0;
}

int MSG_ReadDeltaClient(msg_t *msg, int time, const clientState_s *from, clientState_s *to, unsigned int number) {
  const void *base = from ? static_cast<const void *>(from) : zeroRecord;
  return MSG_ReadDeltaStruct(msg, time, base, to, number, CLIENT_STATE_FIELDS, CLIENT_NUM_BITS, clientStateFields);
}

int MSG_ReadDeltaArchivedEntity(msg_t *msg, int time, const archivedEntity_s *from, archivedEntity_s *to,
                                unsigned int number) {
  return MSG_ReadDeltaStruct(msg, time, from, to, number, ARCHIVED_ENTITY_FIELDS, ENTITY_NUM_BITS,
                             archivedEntityFields);
}

int MSG_ReadDeltaEntity(msg_t *msg, int time, const entityState_s *from, entityState_s *to, unsigned int number) {
  if (MSG_ReadBit(msg) == 1) return 1;
  const byte *base = reinterpret_cast<const byte *>(from);
  byte *out = reinterpret_cast<byte *>(to);
  *to = *from;
  to->number = static_cast<int>(number);
  if (MSG_ReadBit(msg) != 1) return 0;
  // Every entity table starts with eType: it is read first and names the table of the rest.
  const int lc = MSG_ReadLastChangedField(msg, ENTITY_STATE_FIELDS);
  if (lc <= 0) return 0;
  MSG_ReadDeltaField(msg, time, base, out, &entityStateFields[0], qfalse, qfalse);
  const netFieldList_t *list = EntityFieldList(to->eType);
  if (lc > list->numFields) {
    Com_PrintError(CON_CHANNEL_DELTA, "Got lastChanged field of %i, but there are only %i fields\n", lc,
                   list->numFields);
    msg->overflowed = qtrue;
    return 0;
  }
  for (int i = 1; i < lc; ++i) MSG_ReadDeltaField(msg, time, base, out, &list->fields[i], qfalse, qfalse);
  return 0;
}
