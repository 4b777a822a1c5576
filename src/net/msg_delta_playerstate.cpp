// The player-state delta: the 141 table rows, then the arrays the table leaves out (stats, ammo,
// objectives, hud elements, weapon models) with masks and whole-array comparisons. A live client's
// origin and velocity stay out when it already predicted them exactly.
#include <emmintrin.h>

#include <cstring>

#include "core/common.h"
#include "net/msg_delta.h"
#include "net/msg_delta_write.h"
#include "server/server_local.h"

namespace {

constexpr float MAX_PREDICTION_ERROR_SQUARED = 0.01f;
constexpr int KIND_ANGLE = -87;
constexpr int AMMO_GROUPS = 4;
constexpr int AMMO_CLIP_GROUPS = 8;
constexpr int AMMO_GROUP_WORDS = 16;
constexpr int OBJECTIVE_STATE_BITS = 3;
constexpr int HUD_COUNT_BITS = 5;
constexpr int HUD_ROW_BITS = 6;
constexpr int STAT_WORD3_BITS = 6;
constexpr int OTHERFLAG_VIEWANGLES = 2;  // the server sets the view angles
constexpr int EFLAG_VIEWANGLE_TOGGLE = 2;
constexpr int PM_VIEWANGLES_TYPE = 5;    // a movement type whose view the server drives
constexpr int LAST_CHANGED_BITS = 8;

const playerState_s &ZeroPlayerState() {
  static const playerState_s zero{};
  return zero;
}

const byte *Bytes(const void *p) { return static_cast<const byte *>(p); }

// Whether origin and velocity go out: always to the archive; to a live client only when its own
// prediction of them is off.
arboolean OriginAndVelocityNeeded(const deltaInfo_s *info, const playerState_s *to) {
  if (info->archived) return qtrue;
  if (!svsHeader.clientArchive) return qtrue;
  float predicted[3];
  int predictedTime;
  SV_GetPredictedOriginAndTimeForClientNum(info->clientNum, predicted, &predictedTime);
  const float dx = predicted[0] - to->origin[0];
  const float dy = predicted[1] - to->origin[1];
  const float dz = predicted[2] - to->origin[2];
  const float distance = static_cast<float>(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy +
                                            static_cast<double>(dz) * dz);
  if (!(distance <= MAX_PREDICTION_ERROR_SQUARED)) return qtrue;
  return predictedTime == to->commandTime ? qfalse : qtrue;
}

// The groups of 16 words of an array; changed(g) is the mask of the words of group g that differ.
template <class Out, class Changed>
void WriteWordGroups(Out &out, const int *to, int groups, const Changed &changed) {
  for (int g = 0; g < groups; ++g) {
    const int mask = static_cast<int>(changed(g));
    if (!mask) {
      out.Bit0();
      continue;
    }
    out.Bit1();
    out.Short(mask);
    for (uint32_t bits = static_cast<uint32_t>(mask); bits; bits &= bits - 1) {
      out.Short(to[g * AMMO_GROUP_WORDS + __builtin_ctz(bits)]);
    }
  }
}

void ReadWordGroups(msg_t *msg, int *to, int groups) {
  for (int g = 0; g < groups; ++g) {
    if (MSG_ReadBit(msg) != 1) continue;
    const int mask = MSG_ReadShort(msg) & 0xFFFF;
    for (int i = 0; i < AMMO_GROUP_WORDS; ++i) {
      if (mask & (1 << i)) to[g * AMMO_GROUP_WORDS + i] = MSG_ReadShort(msg);
    }
  }
}

// mask: the stats that differ.
template <class Out>
void WriteStats(Out &out, const playerState_s *to, int mask) {
  if (!mask) {
    out.Bit0();
    return;
  }
  out.Bit1();
  out.Bits(mask, PS_MAX_STATS);
  for (int i = 0; i < 3; ++i) {
    if (mask & (1 << i)) out.Short(to->playerStats[i]);
  }
  if (mask & 8) out.Bits(to->playerStats[3], STAT_WORD3_BITS);
  if (mask & 16) out.Byte(to->playerStats[4]);
}

void ReadStats(msg_t *msg, playerState_s *to) {
  if (MSG_ReadBit(msg) != 1) return;
  const int mask = MSG_ReadBits(msg, PS_MAX_STATS);
  for (int i = 0; i < 3; ++i) {
    if (mask & (1 << i)) to->playerStats[i] = static_cast<int16_t>(MSG_ReadShort(msg));
  }
  if (mask & 8) to->playerStats[3] = MSG_ReadBits(msg, STAT_WORD3_BITS) & 63;
  if (mask & 16) to->playerStats[4] = MSG_ReadByte(msg) & 0xFF;
}

int LastDifferingHudRow(const hudElemState_s *from, const hudElemState_s *to) {
  return MSG_WriteDelta_LastChangedField(Bytes(from), Bytes(to), hudElemFields, HUDELEM_FIELDS);
}

// Most rows of a player state stand still from one snapshot to the next, and many states do not
// change at all. A row sent by its value alone (a plain row: not a view angle, not origin or
// velocity) that kept its word is not sent, which MSG_ShouldSendPSField would find the long way; the
// words that changed are found for the whole head of the state at once (16 at a time), so only the
// plain rows whose word changed and the few other rows are looked at one by one, and the arrays
// after the table (stats and ammo) take their masks of changed words from the same bits.
bool SpecialRow(const deltaField_t &field) {
  return field.kind == KIND_ANGLE || field.changeHint == DELTA_HINT_ORIGIN_VEL;
}

// The words before the tail, in whole groups of four (the last group reads into the tail).
constexpr int HEAD_WORDS = (PS_TAIL_OFFSET / 4 + 3) & ~3;
static_assert(HEAD_WORDS * 4 <= static_cast<int>(sizeof(playerState_s)), "the last group lies in the state");

constexpr int ROW_GROUPS = (PLAYER_STATE_FIELDS + 31) / 32;

struct tableSpan_t {
  int16_t row[HEAD_WORDS];  // the plain row of each word; -1 for none
  int specials;
  int16_t special[PLAYER_STATE_FIELDS];  // the other rows, last first: looked at whatever changed
  uint32_t always[ROW_GROUPS];           // rows written whether changed or not, a bit each
};

void SetRow(uint32_t *rows, int row) { rows[row >> 5] |= 1u << (row & 31); }

tableSpan_t BuildTableSpan() {
  tableSpan_t span{};
  for (int16_t &r : span.row) r = -1;
  for (int i = PLAYER_STATE_FIELDS - 1; i >= 0; --i) {
    const deltaField_t &field = playerStateFields[i];
    if (field.wordOffset >= HEAD_WORDS) Com_Error(ERR_FATAL, "the player state's table reaches into its tail");
    if (field.changeHint == DELTA_HINT_ALWAYS) SetRow(span.always, i);
    if (SpecialRow(field)) {
      span.special[span.specials++] = static_cast<int16_t>(i);
    } else {
      // A changed word stands for one row.
      if (span.row[field.wordOffset] >= 0) Com_Error(ERR_FATAL, "two rows of the player state's table share a word");
      span.row[field.wordOffset] = static_cast<int16_t>(i);
    }
  }
  return span;
}

const tableSpan_t &TableSpan() {
  static const tableSpan_t span = BuildTableSpan();
  return span;
}

// A bit for each word of the head whose bytes differ between from and to.
constexpr int CHANGED_GROUP_WORDS = 16;
struct changedWords_t {
  uint16_t bits[(HEAD_WORDS + CHANGED_GROUP_WORDS - 1) / CHANGED_GROUP_WORDS];
  bool Has(int word) const { return (bits[word >> 4] >> (word & 15)) & 1; }
  // The bits of count (at most 16) words from word on.
  uint32_t Range(int word, int count) const {
    const int at = word >> 4;
    uint32_t two = bits[at];
    if (at + 1 < static_cast<int>(sizeof(bits) / sizeof(bits[0]))) two |= static_cast<uint32_t>(bits[at + 1]) << 16;
    return (two >> (word & 15)) & ((1u << count) - 1);
  }
  bool Any(int word, int count) const {
    for (int w = word; w < word + count; w += CHANGED_GROUP_WORDS) {
      const int n = word + count - w < CHANGED_GROUP_WORDS ? word + count - w : CHANGED_GROUP_WORDS;
      if (Range(w, n)) return true;
    }
    return false;
  }
};

__m128i SameWords(const playerState_s *from, const playerState_s *to, int word) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Bytes(from) + word * 4));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Bytes(to) + word * 4));
  return _mm_cmpeq_epi32(a, b);
}

changedWords_t ChangedWords(const playerState_s *from, const playerState_s *to) {
  static_assert(HEAD_WORDS % 4 == 0, "whole loads");
  changedWords_t changed{};
  int w = 0;
  for (; w + CHANGED_GROUP_WORDS <= HEAD_WORDS; w += CHANGED_GROUP_WORDS) {
    const __m128i low = _mm_packs_epi32(SameWords(from, to, w), SameWords(from, to, w + 4));
    const __m128i high = _mm_packs_epi32(SameWords(from, to, w + 8), SameWords(from, to, w + 12));
    changed.bits[w >> 4] = static_cast<uint16_t>(~_mm_movemask_epi8(_mm_packs_epi16(low, high)));
  }
  for (; w < HEAD_WORDS; w += 4) {
    const unsigned same = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(SameWords(from, to, w))));
    changed.bits[w >> 4] |= static_cast<uint16_t>((same ^ 0xFu) << (w & 15));
  }
  return changed;
}

constexpr int WordOf(size_t offset) { return static_cast<int>(offset / 4); }
static_assert(offsetof(playerState_s, clipAmmoCount) + sizeof(playerState_s::clipAmmoCount) <= PS_TAIL_OFFSET &&
                  AMMO_GROUPS * AMMO_GROUP_WORDS == PS_SENT_AMMO_WORDS &&
                  AMMO_CLIP_GROUPS * AMMO_GROUP_WORDS == PS_MAX_WEAPONS && PS_MAX_STATS <= CHANGED_GROUP_WORDS,
              "the stats and ammo arrays lie in the head, in whole groups");

[[gnu::always_inline]] inline bool ShouldSendRow(const deltaInfo_s *info, arboolean sendOriginAndVel,
                                                 const playerState_s *to, const playerState_s *from,
                                                 const deltaField_t *field) {
  if (field->kind == KIND_ANGLE) {
    return info->archived || (to->otherFlags & OTHERFLAG_VIEWANGLES) ||
           ((from->eFlags ^ to->eFlags) & EFLAG_VIEWANGLE_TOGGLE) || to->viewlocked_entNum != PS_VIEWLOCK_NONE ||
           to->pm_type == PM_VIEWANGLES_TYPE;
  }
  if (field->changeHint == DELTA_HINT_ORIGIN_VEL && !info->archived) return sendOriginAndVel;
  int a, b;
  std::memcpy(&a, Bytes(from) + field->wordOffset * 4, sizeof(a));
  std::memcpy(&b, Bytes(to) + field->wordOffset * 4, sizeof(b));
  return !msg_delta_detail::SameValue(field->kind, a, b);
}

// The table's last-changed count: one past the last row that is sent.
int LastSentRow(deltaInfo_s *info, arboolean sendOriginAndVel, const playerState_s *from, const playerState_s *to,
                const changedWords_t &changed) {
  const tableSpan_t &span = TableSpan();
  int lc = 0;
  for (int g = 0; g < static_cast<int>(sizeof(changed.bits) / sizeof(changed.bits[0])); ++g) {
    for (uint32_t bits = changed.bits[g]; bits; bits &= bits - 1) {
      const int row = span.row[g * CHANGED_GROUP_WORDS + __builtin_ctz(bits)];
      if (row >= lc && ShouldSendRow(info, sendOriginAndVel, to, from, &playerStateFields[row])) lc = row + 1;
    }
  }
  for (int i = 0; i < span.specials && span.special[i] >= lc; ++i) {
    if (ShouldSendRow(info, sendOriginAndVel, to, from, &playerStateFields[span.special[i]])) {
      return span.special[i] + 1;
    }
  }
  return lc;
}

// Whether a row that ShouldSendRow sends goes out with its value: a forced row always, any other
// only when its value differs (a view angle may be sent with the value it had).
bool RowValueSent(const deltaInfo_s *info, const playerState_s *from, const playerState_s *to, int row) {
  const deltaField_t *field = &playerStateFields[row];
  if (field->changeHint == DELTA_HINT_ORIGIN_VEL && !info->archived) return true;
  return !msg_delta_detail::SameValue(field->kind, msg_delta_detail::Word(Bytes(from), field),
                                      msg_delta_detail::Word(Bytes(to), field));
}

// LastSentRow's count, with the rows the direct writer writes found in the same pass, a bit each in
// write: those sent with their value, and the ones written always (all below the count). Each row
// is looked at once: the rows of the changed words and the special rows.
int RowsToWrite(const deltaInfo_s *info, arboolean sendOriginAndVel, const playerState_s *from,
                const playerState_s *to, const changedWords_t &changed, uint32_t (&write)[ROW_GROUPS]) {
  const tableSpan_t &span = TableSpan();
  uint32_t sent[ROW_GROUPS] = {};
  int lc = 0;
  // A plain row (the row of a word) is sent exactly when its value differs.
  for (int g = 0; g < static_cast<int>(sizeof(changed.bits) / sizeof(changed.bits[0])); ++g) {
    for (uint32_t bits = changed.bits[g]; bits; bits &= bits - 1) {
      const int word = g * CHANGED_GROUP_WORDS + __builtin_ctz(bits);
      const int row = span.row[word];
      if (row < 0) continue;
      const deltaField_t *field = &playerStateFields[row];
      int a, b;
      std::memcpy(&a, Bytes(from) + word * 4, sizeof(a));
      std::memcpy(&b, Bytes(to) + word * 4, sizeof(b));
      if (msg_delta_detail::SameValue(field->kind, a, b)) continue;
      if (row >= lc) lc = row + 1;
      if (field->changeHint != DELTA_HINT_ALWAYS) SetRow(sent, row);
    }
  }
  for (int i = 0; i < span.specials; ++i) {
    const int row = span.special[i];
    const deltaField_t *field = &playerStateFields[row];
    if (!ShouldSendRow(info, sendOriginAndVel, to, from, field)) continue;
    if (row >= lc) lc = row + 1;
    if (field->changeHint != DELTA_HINT_ALWAYS && RowValueSent(info, from, to, row)) SetRow(sent, row);
  }
  for (int g = 0; g < ROW_GROUPS; ++g) {
    const int below = lc - g * 32;
    const uint32_t mask = below >= 32 ? ~0u : below > 0 ? (1u << below) - 1 : 0u;
    write[g] = (sent[g] | span.always[g]) & mask;
  }
  return lc;
}

// What the head of the state may take at most: its table rows, the stats and the ammo groups
// (every word of 12 groups as a short), counted in rows of DIRECT_ROW_BYTES.
constexpr int HEAD_ROOM_ROWS = PLAYER_STATE_FIELDS + 100;
static_assert((HEAD_ROOM_ROWS - PLAYER_STATE_FIELDS) * msg_delta_detail::DIRECT_ROW_BYTES >=
                  3 + 2 * PS_MAX_STATS + (AMMO_GROUPS + AMMO_CLIP_GROUPS) * (1 + 2 + 2 * AMMO_GROUP_WORDS),
              "the head's room");

// The table's lc rows one by one, through the message layer's writers.
void WriteRowsOneByOne(msg_t *msg, deltaInfo_s *info, int time, arboolean sendOriginAndVel, const playerState_s *from,
                       const playerState_s *to, const changedWords_t &changed, int lc) {
  MSG_WriteBits(msg, lc, LAST_CHANGED_BITS);
  for (int i = 0; i < lc; ++i) {
    const deltaField_t *field = &playerStateFields[i];
    if (field->changeHint == DELTA_HINT_ALWAYS) {
      MSG_WriteDeltaField(info, msg, time, Bytes(from), Bytes(to), field, i, qfalse);
    } else if ((SpecialRow(*field) || changed.Has(field->wordOffset)) &&
               ShouldSendRow(info, sendOriginAndVel, to, from, field)) {
      const arboolean force = field->changeHint == DELTA_HINT_ORIGIN_VEL && !info->archived ? qtrue : qfalse;
      MSG_WriteDeltaField(info, msg, time, Bytes(from), Bytes(to), field, i, force);
    } else {
      MSG_WriteBit0(msg);
    }
  }
}

// The same rows, with a 0 bit for each row not sent in runs: the rows to write (RowsToWrite) one by
// one, the rest as zeros.
template <class Out>
void WriteRows(Out &out, const deltaInfo_s *info, int time, const playerState_s *from, const playerState_s *to,
               const uint32_t (&write)[ROW_GROUPS], int lc) {
  out.Bits(lc, LAST_CHANGED_BITS);
  int next = 0;  // the first row not yet written
  for (int g = 0; g < ROW_GROUPS; ++g) {
    for (uint32_t bits = write[g]; bits; bits &= bits - 1) {
      const int i = g * 32 + __builtin_ctz(bits);
      const deltaField_t *field = &playerStateFields[i];
      const int toW = msg_delta_detail::Word(Bytes(to), field);
      out.ZeroBits(i - next);
      next = i + 1;
      if (field->changeHint == DELTA_HINT_ALWAYS) {
        msg_delta_detail::WriteKindForm(out, time, msg_delta_detail::Word(Bytes(from), field), toW, field->kind);
        continue;
      }
      const bool force = field->changeHint == DELTA_HINT_ORIGIN_VEL && !info->archived;
      out.Bit1();
      msg_delta_detail::WriteKindForm(out, time, force ? 0 : msg_delta_detail::Word(Bytes(from), field), toW,
                                      field->kind);
    }
  }
  out.ZeroBits(lc - next);
}

// The stats and the ammo after the table.
template <class Out>
void WriteArrays(Out &out, const playerState_s *to, const changedWords_t &changed) {
  WriteStats(out, to, static_cast<int>(changed.Range(WordOf(offsetof(playerState_s, playerStats)), PS_MAX_STATS)));

  const int ammo = WordOf(offsetof(playerState_s, ammoCount));
  if (!changed.Any(ammo, PS_SENT_AMMO_WORDS)) {
    out.Bit0();
  } else {
    out.Bit1();
    WriteWordGroups(out, to->ammoCount, AMMO_GROUPS,
                    [&](int g) { return changed.Range(ammo + g * AMMO_GROUP_WORDS, AMMO_GROUP_WORDS); });
  }
  const int clip = WordOf(offsetof(playerState_s, clipAmmoCount));
  WriteWordGroups(out, to->clipAmmoCount, AMMO_CLIP_GROUPS,
                  [&](int g) { return changed.Range(clip + g * AMMO_GROUP_WORDS, AMMO_GROUP_WORDS); });
}

// The head through the direct stores, every field form inlined into one loop.
[[gnu::flatten]] void WriteHeadDirect(msg_t *msg, const deltaInfo_s *info, int time, const playerState_s *from,
                                      const playerState_s *to, const changedWords_t &changed,
                                      const uint32_t (&write)[ROW_GROUPS], int lc) {
  msg_delta_detail::MsgDeltaDirectOut out{msg};
  WriteRows(out, info, time, from, to, write, lc);
  WriteArrays(out, to, changed);
  out.Finish();
}

}  // namespace

arboolean MSG_WithinAllowedPredictionError(float distance) {
  return distance <= MAX_PREDICTION_ERROR_SQUARED ? qtrue : qfalse;
}

int MSG_ShouldSendPSField(deltaInfo_s *info, arboolean sendOriginAndVel, const playerState_s *to,
                          const playerState_s *from, const deltaField_t *field) {
  return ShouldSendRow(info, sendOriginAndVel, to, from, field) ? 1 : 0;
}

void MSG_WriteDeltaObjective(deltaInfo_s *info, msg_t *msg, int time, const objectiveSlot_s *from,
                             const objectiveSlot_s *to) {
  if (MSG_WriteDelta_LastChangedField(Bytes(from), Bytes(to), objectiveFields, OBJECTIVE_FIELDS) == -1) {
    MSG_WriteBit0(msg);
    return;
  }
  MSG_WriteBit1(msg);
  for (int i = 0; i < OBJECTIVE_FIELDS; ++i) {
    MSG_WriteDeltaField(info, msg, time, Bytes(from), Bytes(to), &objectiveFields[i], i, qfalse);
  }
}

void MSG_WriteDeltaHudElems(deltaInfo_s *info, msg_t *msg, int time, const hudElemState_s *from,
                            const hudElemState_s *to, int count) {
  int n = 0;
  while (n < count && to[n].type != 0) ++n;
  MSG_WriteBits(msg, n, HUD_COUNT_BITS);
  for (int i = 0; i < n; ++i) {
    int last = LastDifferingHudRow(&from[i], &to[i]);
    if (last < 0) last = 0;
    MSG_WriteBits(msg, last, HUD_ROW_BITS);
    for (int row = 0; row <= last; ++row) {
      MSG_WriteDeltaField(info, msg, time, Bytes(&from[i]), Bytes(&to[i]), &hudElemFields[row], row, qfalse);
    }
  }
}

void MSG_WriteDeltaPlayerstate(deltaInfo_s *info, msg_t *msg, int time, const playerState_s *from,
                               const playerState_s *to) {
  MSG_WriteDeltaPlayerstateKnown(info, msg, time, from, to, qfalse);
}

void MSG_WriteDeltaPlayerstateKnown(deltaInfo_s *info, msg_t *msg, int time, const playerState_s *from,
                                    const playerState_s *to, arboolean tailsEqual) {
  MSG_WriteDeltaPlayerstateParts(info, msg, time, from, to, tailsEqual ? PS_TAIL_ALL : 0);
}

void MSG_WriteDeltaPlayerstateParts(deltaInfo_s *info, msg_t *msg, int time, const playerState_s *from,
                                    const playerState_s *to, int sameParts) {
  if (!from) {
    from = &ZeroPlayerState();
    sameParts = 0;
  }
  const arboolean sendOriginAndVel = OriginAndVelocityNeeded(info, to);
  if (sendOriginAndVel) {
    MSG_WriteBit1(msg);
  } else {
    MSG_WriteBit0(msg);
  }

  const changedWords_t changed = ChangedWords(from, to);
  if (msg_delta_detail::directDeltaWrites && msg_delta_detail::DirectRoomFor(msg, HEAD_ROOM_ROWS)) {
    uint32_t write[ROW_GROUPS];
    const int lc = RowsToWrite(info, sendOriginAndVel, from, to, changed, write);
    WriteHeadDirect(msg, info, time, from, to, changed, write, lc);
  } else {
    const int lc = LastSentRow(info, sendOriginAndVel, from, to, changed);
    WriteRowsOneByOne(msg, info, time, sendOriginAndVel, from, to, changed, lc);
    msg_delta_detail::MsgDeltaOut out{msg};
    WriteArrays(out, to, changed);
  }

  if ((sameParts & PS_TAIL_OBJECTIVES) || std::memcmp(from->objectives, to->objectives, sizeof(to->objectives)) == 0) {
    MSG_WriteBit0(msg);
  } else {
    MSG_WriteBit1(msg);
    for (int i = 0; i < PS_MAX_OBJECTIVES; ++i) {
      MSG_WriteBits(msg, to->objectives[i].state, OBJECTIVE_STATE_BITS);
      MSG_WriteDeltaObjective(info, msg, time, &from->objectives[i], &to->objectives[i]);
    }
  }

  if ((sameParts & PS_TAIL_HUD_ELEMS) ||
      (std::memcmp(from->hudElems.current, to->hudElems.current, sizeof(to->hudElems.current)) == 0 &&
       std::memcmp(from->hudElems.archived, to->hudElems.archived, sizeof(to->hudElems.archived)) == 0)) {
    MSG_WriteBit0(msg);
  } else {
    MSG_WriteBit1(msg);
    MSG_WriteDeltaHudElems(info, msg, time, from->hudElems.archived, to->hudElems.archived, PS_MAX_HUDELEMS);
    MSG_WriteDeltaHudElems(info, msg, time, from->hudElems.current, to->hudElems.current, PS_MAX_HUDELEMS);
  }

  if ((sameParts & PS_TAIL_WEAPON_MODELS) ||
      std::memcmp(from->weaponModels, to->weaponModels, sizeof(to->weaponModels)) == 0) {
    MSG_WriteBit0(msg);
  } else {
    MSG_WriteBit1(msg);
    MSG_WriteData(msg, to->weaponModels, sizeof(to->weaponModels));
  }
}

void MSG_ReadDeltaObjectiveFields(msg_t *msg, int time, const objectiveSlot_s *from, objectiveSlot_s *to) {
  if (MSG_ReadBit(msg) == 1) {
    for (int i = 0; i < OBJECTIVE_FIELDS; ++i) {
      MSG_ReadDeltaField(msg, time, Bytes(from), reinterpret_cast<byte *>(to), &objectiveFields[i], qfalse, qfalse);
    }
    return;
  }
  std::memcpy(to->origin, from->origin, sizeof(to->origin));
  to->entNum = from->entNum;
  to->teamNum = from->teamNum;
  to->icon = from->icon;
}

void MSG_ReadDeltaHudElems(msg_t *msg, int time, const hudElemState_s *from, hudElemState_s *to, int count) {
  const int n = MSG_ReadBits(msg, HUD_COUNT_BITS) & 31;
  const int used = n < count ? n : count;
  for (int i = 0; i < used; ++i) {
    const int last = MSG_ReadBits(msg, HUD_ROW_BITS) & 63;
    if (last >= HUDELEM_FIELDS) {
      Com_Error(ERR_DROP, "MSG_ReadDeltaHudElems: Out of range last changed field %d\n", last);
    }
    for (int row = 0; row <= last; ++row) {
      MSG_ReadDeltaField(msg, time, Bytes(&from[i]), reinterpret_cast<byte *>(&to[i]), &hudElemFields[row], qfalse,
                         qfalse);
    }
    for (int row = last + 1; row < HUDELEM_FIELDS; ++row) {
      std::memcpy(reinterpret_cast<byte *>(&to[i]) + hudElemFields[row].wordOffset * 4,
                  Bytes(&from[i]) + hudElemFields[row].wordOffset * 4, 4);
    }
  }
  for (int i = used; i < count && to[i].type != 0; ++i) std::memset(&to[i], 0, sizeof(to[i]));
}

void MSG_ReadDeltaPlayerstate(int /*ignored*/, msg_t *msg, int time, const playerState_s *from, playerState_s *to,
                              arboolean zeroBaseOrigin) {
  if (!from) from = &ZeroPlayerState();
  std::memcpy(to, from, sizeof(*to));
  const int originBit = MSG_ReadBit(msg);
  if (originBit == 0) Com_Error(ERR_FATAL, "Cached player state without origin and velocity");

  const int lc = MSG_ReadLastChangedField(msg, PLAYER_STATE_FIELDS);
  if (lc < 0 || lc > PLAYER_STATE_FIELDS) {
    msg->overflowed = qtrue;
    return;
  }
  for (int i = 0; i < lc; ++i) {
    const deltaField_t *field = &playerStateFields[i];
    const arboolean zeroBase = field->changeHint == DELTA_HINT_ORIGIN_VEL && originBit == 1 && zeroBaseOrigin;
    MSG_ReadDeltaField(msg, time, Bytes(from), reinterpret_cast<byte *>(to), field, qfalse, zeroBase);
  }

  ReadStats(msg, to);
  if (MSG_ReadBit(msg) == 1) ReadWordGroups(msg, to->ammoCount, AMMO_GROUPS);
  ReadWordGroups(msg, to->clipAmmoCount, AMMO_CLIP_GROUPS);
  if (MSG_ReadBit(msg) == 1) {
    for (int i = 0; i < PS_MAX_OBJECTIVES; ++i) {
      to->objectives[i].state = MSG_ReadBits(msg, OBJECTIVE_STATE_BITS) & 7;
      MSG_ReadDeltaObjectiveFields(msg, time, &from->objectives[i], &to->objectives[i]);
    }
  }
  if (MSG_ReadBit(msg) == 1) {
    MSG_ReadDeltaHudElems(msg, time, from->hudElems.archived, to->hudElems.archived, PS_MAX_HUDELEMS);
    MSG_ReadDeltaHudElems(msg, time, from->hudElems.current, to->hudElems.current, PS_MAX_HUDELEMS);
  }
  if (MSG_ReadBit(msg) == 1) MSG_ReadData(msg, to->weaponModels, sizeof(to->weaponModels));
}
