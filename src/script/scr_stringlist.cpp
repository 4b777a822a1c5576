// The script string table: interning, lookup, reference counts and owner groups. Texts live in
// memory-tree blocks (the id is the block's node index); a 32,768-entry hash table of chains
// finds them. The script memory lock guards the table. Counts and owner bits change outside it:
// with plain adds while the home thread holds the memory alone, atomically otherwise.
#include "script/scr_stringlist.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "script/scr_memorytree.h"
#include "script/scr_memorytree_local.h"
#include "script/script.h"

namespace {

constexpr int SL_HASH_SIZE = SL_MAX_STRINGS + 1;  // entry 0 heads the free list
constexpr unsigned int SL_LONG_STRING = 256;      // from here the length byte no longer matches
constexpr int SL_HEADER_SIZE = 4;                 // the count, owner and length word
constexpr int SL_MAX_CONVERT_LOWERCASE = SL_MAX_LOWERCASE_LEN + 1;
constexpr int SL_NUMBER_TEXT = 128;  // "(%g, %g, %g)" of any three floats fits

// Header word of a string block.
constexpr unsigned int REF_COUNT_MASK = SL_REF_COUNT_MASK;
constexpr int REF_USER_SHIFT = 16;
constexpr unsigned int REF_USER_MASK = 0xffu << REF_USER_SHIFT;
constexpr int REF_LEN_SHIFT = 24;

// Link word of a hash entry: next index in the low 16 bits, the state above it.
constexpr unsigned int HASH_NEXT_MASK = 0xffffu;
constexpr unsigned int HASH_STAT_MASK = 0x30000u;
constexpr unsigned int HASH_STAT_FREE = 0;
constexpr unsigned int HASH_STAT_MEMBER = 0x10000u;  // in a chain whose head lies elsewhere
constexpr unsigned int HASH_STAT_HEAD = 0x20000u;

struct HashEntry {
  unsigned int status_next;
  union {
    unsigned int prev;  // free entry: previous free entry
    unsigned int str;   // used entry: the string id
  } u;
};
static_assert(sizeof(HashEntry) == 8, "hash entries are 8 bytes");

constexpr unsigned int SL_USED_WORDS = (SL_HASH_SIZE + 31) / 32;
constexpr unsigned int SL_USED_SUMMARY_WORDS = (SL_USED_WORDS + 31) / 32;

struct scrStringGlob_t {
  HashEntry *hashTable;
  HashEntry *nextFreeEntry;  // the head entry that the last free refilled from its chain
  HashEntry *emptyTable;     // a copy of the table as an init leaves it, once it started twice
  // One bit per entry in use, so that the passes over every string of an owner (each load
  // cycle ends with two) visit the few hundred strings a game holds, not all 32,767 entries. A
  // freed entry keeps its bit until a pass steps over it and clears it, so that a free costs no
  // bit work: the bits are those of the entries in use and of some free ones.
  uint32_t usedEntries[SL_USED_WORDS];
  // One bit per word of usedEntries that is not 0, so that a pass steps over empty stretches of
  // the table 1024 entries at a time.
  uint32_t usedWords[SL_USED_SUMMARY_WORDS];
  // Per string id in use (stale for others). entry: the hash entry that holds it, so that a free
  // finds it without hashing the text again; length: the length it was interned with (terminator
  // included; a string block holds at most 65,531 bytes), which a free must match. byteHash: the
  // 31-fold hash of its bytes when it is shorter than 256 bytes, so that a concatenation hashes
  // only its second half.
  struct StringInfo {
    uint32_t byteHash;
    uint16_t entry;
    uint16_t length;
  } info[MT_NUM_NODES];
  // Per owner bit: the strings that carry it. An owner release that has met them all is done,
  // and one whose owners hold nothing has nothing to visit (most passes of a load cycle).
  int ownedStrings[8];
};
static_assert(sizeof(scrStringGlob_t::StringInfo) == 8, "string records are 8 bytes");

scrStringGlob_t gScrStringGlob;

namespace {
std::atomic<unsigned int> gameStringsGeneration{0};  // read and written by the main thread and the asset thread
}  // namespace

#ifndef NDEBUG
#define SL_ASSERT_ID(id)                                                                          \
  do {                                                                                            \
    if ((id) <= 0 || (id) >= MT_NUM_NODES)                                                        \
      Assert_MyHandler("id > 0 && id < MT_NUM_NODES", __FILE__, __LINE__, __func__, "bad script string id %d", (id)); \
  } while (0)
#else
#define SL_ASSERT_ID(id) ((void)0)
#endif

// Read without a call: every id the table stores is in range.
RefString *RefOf(unsigned int id) { return reinterpret_cast<RefString *>(&mt.nodes[id]); }

std::atomic_ref<unsigned int> HeaderWord(RefString *ref) { return std::atomic_ref<unsigned int>(ref->data); }

void NoteEntry(unsigned int id, unsigned int index) { gScrStringGlob.info[id].entry = static_cast<uint16_t>(index); }

unsigned int RefCountOf(unsigned int word) { return word & REF_COUNT_MASK; }
// A count that has reached 65,535 stays there: a reference more would carry into the owner bits,
// and the count could then reach 0 and free the string while it is still named (the compiler
// holds a reference for every use of a name, and a large script set can use one name that
// often). Such a string is never freed: a leak instead of a freed string in use.
bool Saturated(unsigned int word) { return RefCountOf(word) == REF_COUNT_MASK; }
unsigned int UserOf(unsigned int word) { return (word & REF_USER_MASK) >> REF_USER_SHIFT; }

// Owner bits that strings gained and lost: plainly counted alone, atomically otherwise.
void CountOwners(unsigned int gained, unsigned int lost, bool alone) {
  for (; gained; gained &= gained - 1) {
    int &count = gScrStringGlob.ownedStrings[__builtin_ctz(gained)];
    if (alone)
      ++count;
    else
      std::atomic_ref<int>(count).fetch_add(1, std::memory_order_relaxed);
  }
  for (; lost; lost &= lost - 1) {
    int &count = gScrStringGlob.ownedStrings[__builtin_ctz(lost)];
    if (alone)
      --count;
    else
      std::atomic_ref<int>(count).fetch_sub(1, std::memory_order_relaxed);
  }
}

// The owner bits a change of a header word gained and lost, counted.
[[gnu::always_inline]] inline void NoteOwners(unsigned int old, unsigned int updated, bool alone) {
  const unsigned int before = UserOf(old);
  const unsigned int after = UserOf(updated);
  if (before != after) CountOwners(after & ~before, before & ~after, alone);
}

// One reference more, unless the count is saturated: plainly when the caller holds the memory
// alone, atomically otherwise.
[[gnu::always_inline]] inline void AddRefToHeader(RefString *ref, bool alone) {
  if (alone) {
    SL_AddRefHeldAlone(ref);
    return;
  }
  std::atomic_ref<unsigned int> word = HeaderWord(ref);
  unsigned int old = word.load(std::memory_order_relaxed);
  while (!Saturated(old) && !word.compare_exchange_weak(old, old + 1)) {
  }
}

// Whether any string may carry one of the owner bits.
bool AnyOwned(unsigned int user) {
  for (; user; user &= user - 1) {
    if (std::atomic_ref<int>(gScrStringGlob.ownedStrings[__builtin_ctz(user)]).load(std::memory_order_relaxed))
      return true;
  }
  return false;
}

unsigned int NextOf(const HashEntry &entry) { return entry.status_next & HASH_NEXT_MASK; }
unsigned int StatusOf(const HashEntry &entry) { return entry.status_next & HASH_STAT_MASK; }
void SetNext(HashEntry &entry, unsigned int next) {
  entry.status_next = (entry.status_next & HASH_STAT_MASK) | next;
}

HashEntry &Entry(unsigned int index) { return gScrStringGlob.hashTable[index]; }

// A text to intern, in one or two pieces: a concatenation is hashed, compared and copied from
// its two halves, so its joined text is never built outside its own block.
struct TextParts {
  const char *first;
  unsigned int firstLen;
  const char *second;
  unsigned int secondLen;
  unsigned int Length() const { return firstLen + secondLen; }
};

unsigned int SignedByte(const char *str, unsigned int i) {
  return static_cast<unsigned int>(static_cast<signed char>(str[i]));
}

// hash * 31 + byte for each byte; four bytes at a time the products do not wait on each other.
[[gnu::always_inline]] inline unsigned int HashBytes(unsigned int hash, const char *str, unsigned int len) {
  unsigned int i = 0;
  for (; i + 4 <= len; i += 4) {
    hash = hash * (31u * 31 * 31 * 31) + SignedByte(str, i) * (31u * 31 * 31) + SignedByte(str, i + 1) * (31u * 31) +
           SignedByte(str, i + 2) * 31u + SignedByte(str, i + 3);
  }
  // The last one to three bytes in one step.
  switch (len - i) {
    case 3:
      return hash * (31u * 31 * 31) + SignedByte(str, i) * (31u * 31) + SignedByte(str, i + 1) * 31u +
             SignedByte(str, i + 2);
    case 2:
      return hash * (31u * 31) + SignedByte(str, i) * 31u + SignedByte(str, i + 1);
    case 1:
      return hash * 31u + SignedByte(str, i);
    default:
      return hash;
  }
}

// The multiplicative inverse of 31 modulo 2^32: undoes the last step of a hash.
constexpr unsigned int InverseOf31() {
  unsigned int x = 31;  // Newton's iteration doubles the correct low bits each step
  for (int i = 0; i < 5; ++i) x *= 2 - 31 * x;
  return x;
}
constexpr unsigned int SL_INVERSE_31 = InverseOf31();
static_assert(SL_INVERSE_31 * 31u == 1u, "31 is odd, so it has an inverse");

// The hash of a short text's bytes; the home entry folds it, or the length of a long text.
unsigned int ByteHash(const TextParts &text) {
  return HashBytes(HashBytes(0, text.first, text.firstLen), text.second, text.secondLen);
}

unsigned int HomeEntry(unsigned int byteHash, unsigned int len) {
  if (len >= SL_LONG_STRING) return (len >> 2) % SL_MAX_STRINGS + 1;
  return byteHash % SL_MAX_STRINGS + 1;
}

unsigned int GetHashCode(const TextParts &text) {
  const unsigned int len = text.Length();
  return HomeEntry(len >= SL_LONG_STRING ? 0 : ByteHash(text), len);
}

// Copies without a library call: the texts here are mostly a few words long.
[[gnu::always_inline]] inline void CopyShortText(char *out, const char *in, unsigned int len) {
  unsigned int i = 0;
  for (; i + 4 <= len; i += 4) {
    uint32_t word;
    memcpy(&word, in + i, 4);
    memcpy(out + i, &word, 4);
  }
  if (len & 2) {
    uint16_t half;
    memcpy(&half, in + i, 2);
    memcpy(out + i, &half, 2);
    i += 2;
  }
  if (len & 1) out[i] = in[i];
}

// A text of 64 bytes or more goes to memcpy, called out of the way of the short texts' path:
// branches or calls inline there cost the common join of a few words more than they save.
constexpr unsigned int SL_LIBRARY_COPY_LEN = 64;

[[gnu::noinline]] void CopyLongText(char *out, const TextParts &text) {
  memcpy(out, text.first, text.firstLen);
  memcpy(out + text.firstLen, text.second, text.secondLen);
}

// Compares without a library call, as the copy above copies: a chain's head is most often a
// text of another length, and one of the same length a few words long.
[[gnu::always_inline]] inline bool SameShortText(const char *a, const char *b, unsigned int len) {
  unsigned int i = 0;
  for (; i + 4 <= len; i += 4) {
    uint32_t x;
    uint32_t y;
    memcpy(&x, a + i, 4);
    memcpy(&y, b + i, 4);
    if (x != y) return false;
  }
  for (; i < len; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

[[gnu::always_inline]] inline bool SameText(const char *a, const char *b, unsigned int len) {
  return len < SL_LIBRARY_COPY_LEN ? SameShortText(a, b, len) : !memcmp(a, b, len);
}

[[gnu::always_inline]] inline bool Matches(RefString *ref, const TextParts &text) {
  // The stored length is modulo 256, so a long text never equals it: long texts never match.
  return (HeaderWord(ref).load() >> REF_LEN_SHIFT) == text.Length() && SameText(ref->str, text.first, text.firstLen) &&
         SameText(ref->str + text.firstLen, text.second, text.secondLen);
}

// Caller holds the lock. Takes the first free entry, or ends the map when there is none.
unsigned int TakeFreeEntryIndex() {
  const unsigned int index = NextOf(Entry(0));
  if (!index) {
    Scr_DumpScriptThreads();
    Scr_DumpScriptVariablesDefault();
    Com_Error(ERR_DROP, "exceeded maximum number of script strings");
  }
  return index;
}

[[gnu::always_inline]] inline void UnlinkFree(unsigned int index) {
  gScrStringGlob.usedEntries[index / 32] |= 1u << (index % 32);
  gScrStringGlob.usedWords[index / 1024] |= 1u << (index / 32 % 32);
  HashEntry &entry = Entry(index);
  const unsigned int prev = entry.u.prev;
  const unsigned int next = NextOf(entry);
  SetNext(Entry(prev), next);
  Entry(next).u.prev = prev;
}

// Freed entries go to the front of the free list.
[[gnu::always_inline]] inline void PushFree(unsigned int index) {
  HashEntry &entry = Entry(index);
  const unsigned int next = NextOf(Entry(0));
  entry.status_next = HASH_STAT_FREE | next;
  entry.u.prev = 0;
  Entry(next).u.prev = index;
  SetNext(Entry(0), index);
}

// Caller holds the lock. The first entry marked in use after the index, in index order; 0 past
// the last.
unsigned int NextMarkedEntry(unsigned int after) {
  unsigned int index = after + 1;
  if (index >= SL_HASH_SIZE) return 0;
  unsigned int word = index / 32;
  uint32_t bits = gScrStringGlob.usedEntries[word] & (~0u << (index % 32));
  if (!bits) {
    // The next word in use, through the summary.
    ++word;
    if (word == SL_USED_WORDS) return 0;
    unsigned int summary = word / 32;
    uint32_t words = gScrStringGlob.usedWords[summary] & (~0u << (word % 32));
    while (!words) {
      if (++summary == SL_USED_SUMMARY_WORDS) return 0;
      words = gScrStringGlob.usedWords[summary];
    }
    word = summary * 32 + static_cast<unsigned int>(__builtin_ctz(words));
    bits = gScrStringGlob.usedEntries[word];
  }
  return word * 32 + static_cast<unsigned int>(__builtin_ctz(bits));
}

// Caller holds the lock. The first entry in use after the index, in index order; 0 past the last.
// The free entries stepped over lose their marks.
unsigned int NextUsedEntry(unsigned int after) {
  for (;;) {
    const unsigned int index = NextMarkedEntry(after);
    if (!index || StatusOf(Entry(index)) != HASH_STAT_FREE) return index;
    if (!(gScrStringGlob.usedEntries[index / 32] &= ~(1u << (index % 32))))
      gScrStringGlob.usedWords[index / 1024] &= ~(1u << (index / 32 % 32));
    after = index;
  }
}

// Caller holds the lock. Moves a match found further down its chain into the head entry.
[[gnu::always_inline]] inline unsigned int FindStringOfSizeLocked(const TextParts &text, unsigned int hash) {
  HashEntry &head = Entry(hash);
  if (StatusOf(head) != HASH_STAT_HEAD) return 0;
  if (Matches(RefOf(head.u.str), text)) return head.u.str;
  unsigned int prevIndex = hash;
  for (unsigned int index = NextOf(head); index != hash; index = NextOf(Entry(index))) {
    HashEntry &entry = Entry(index);
    if (Matches(RefOf(entry.u.str), text)) {
      SetNext(Entry(prevIndex), NextOf(entry));
      SetNext(entry, NextOf(head));
      SetNext(head, index);
      const unsigned int found = entry.u.str;
      entry.u.str = head.u.str;
      head.u.str = found;
      NoteEntry(entry.u.str, index);
      NoteEntry(found, hash);
      return found;
    }
    prevIndex = index;
  }
  return 0;
}

// With owners: they take one reference unless they already hold one.
void AddUserReference(RefString *ref, unsigned int user, bool alone) {
  std::atomic_ref<unsigned int> word = HeaderWord(ref);
  unsigned int old = word.load(std::memory_order_relaxed);
  if (alone) {
    if (UserOf(old) & user) return;
    const unsigned int updated = (old | (user << REF_USER_SHIFT)) + !Saturated(old);
    word.store(updated, std::memory_order_relaxed);
    NoteOwners(old, updated, true);
    return;
  }
  for (;;) {
    if (UserOf(old) & user) return;
    const unsigned int updated = (old | (user << REF_USER_SHIFT)) + !Saturated(old);
    if (word.compare_exchange_weak(old, updated)) {
      NoteOwners(old, updated, false);
      return;
    }
  }
}

void GiveReference(RefString *ref, unsigned int user, bool alone) {
  if (user)
    AddUserReference(ref, user, alone);
  else
    AddRefToHeader(ref, alone);
}

// Caller holds the lock. Returns the string to the memory tree once its count has reached 0.
// Between the release and the lock another thread may have taken a new reference (the count is no
// longer 0), or released and freed the string itself (its entry no longer holds the id, or the id
// names a new string of another length); all leave it alone.
[[gnu::always_inline]] inline void FreeStringBody(unsigned int stringValue, RefString *ref, unsigned int len) {
  const scrStringGlob_t::StringInfo &info = gScrStringGlob.info[stringValue];
  const unsigned int index = info.entry;
  HashEntry &entry = Entry(index);
  if (StatusOf(entry) == HASH_STAT_FREE || entry.u.str != stringValue || info.length != len) return;
  if (RefCountOf(HeaderWord(ref).load(std::memory_order_relaxed))) return;
  // A live string's block was made for len + 4 bytes: the class it records is that size's.
  MT_FreeLiveBlockHeld(static_cast<int>(stringValue));
  if (StatusOf(entry) == HASH_STAT_HEAD) {
    if (NextOf(entry) == index) {
      PushFree(index);
    } else {
      const unsigned int second = NextOf(entry);
      HashEntry &secondEntry = Entry(second);
      entry.u.str = secondEntry.u.str;
      NoteEntry(entry.u.str, index);
      SetNext(entry, NextOf(secondEntry));
      PushFree(second);
      gScrStringGlob.nextFreeEntry = &entry;
    }
  } else {
    // A member: its chain is a circle, so its predecessor lies ahead of it.
    unsigned int prevIndex = NextOf(entry);
    while (NextOf(Entry(prevIndex)) != index) prevIndex = NextOf(Entry(prevIndex));
    SetNext(Entry(prevIndex), NextOf(entry));
    PushFree(index);
  }
}

[[gnu::noinline]] void FreeStringLocked(unsigned int stringValue, RefString *ref, unsigned int len) {
  FreeStringBody(stringValue, ref, len);
}

[[gnu::always_inline]] inline unsigned int LengthOf(RefString *ref) {
  const unsigned int byteLen = HeaderWord(ref).load() >> REF_LEN_SHIFT;
  unsigned int pos = byteLen ? byteLen - 1 : SL_LONG_STRING - 1;
  while (ref->str[pos]) pos += SL_LONG_STRING;
  return pos + 1;
}

int GetLowercaseCopy(char *out, const char *str, int len) {
  for (int i = 0; i < len; ++i) out[i] = static_cast<char>(tolower(static_cast<unsigned char>(str[i])));
  return len;
}

bool IsSeparatorOrControl(unsigned char c) { return c == '/' || c == '\\' || (c >= 1 && c < ' '); }

}  // namespace

RefString *SL_GetRefString(int id) {
  SL_ASSERT_ID(id);
  // Out of range ids take the memory tree's checked path, which reports them.
  if (static_cast<unsigned int>(id) >= MT_NUM_NODES) return reinterpret_cast<RefString *>(MT_GetRefByIndex(id));
  return RefOf(static_cast<unsigned int>(id));
}

int SL_GetRefCount(int id) { return static_cast<int>(RefCountOf(HeaderWord(SL_GetRefString(id)).load())); }
int SL_GetUser(int id) { return static_cast<int>(UserOf(HeaderWord(SL_GetRefString(id)).load())); }

int SL_DebugHashChain(int hash, int *entries, int *ids, int max) {
  if (hash < 1 || hash > SL_MAX_STRINGS) return 0;
  ScriptMemoryLock lock;
  const unsigned int home = static_cast<unsigned int>(hash);
  if (StatusOf(Entry(home)) != HASH_STAT_HEAD) return 0;
  int count = 0;
  unsigned int index = home;
  do {
    if (count < max) {
      entries[count] = static_cast<int>(index);
      ids[count] = static_cast<int>(Entry(index).u.str);
    }
    ++count;
    index = NextOf(Entry(index));
  } while (index != home && count <= SL_MAX_STRINGS);
  return count;
}

unsigned int SL_GameStringsGeneration() { return gameStringsGeneration.load(std::memory_order_relaxed); }

void SL_Init() {
  gameStringsGeneration.fetch_add(1, std::memory_order_relaxed);
  MT_Init();
  ScriptMemoryLock lock;
  // Allocated once for the process; a second init only relinks it. A server starts the table
  // once; what starts it again (a test, a fuzzer's restart) copies the empty table kept at the
  // second start instead of linking 32,768 entries each time.
  constexpr size_t tableBytes = SL_HASH_SIZE * sizeof(HashEntry);
  if (gScrStringGlob.emptyTable) {
    memcpy(gScrStringGlob.hashTable, gScrStringGlob.emptyTable, tableBytes);
  } else {
    const bool again = gScrStringGlob.hashTable != nullptr;
    if (!again) gScrStringGlob.hashTable = static_cast<HashEntry *>(Z_TagMalloc(tableBytes, TAG_SCRIPTSTRING));
    for (unsigned int i = 0; i < SL_HASH_SIZE; ++i) {
      Entry(i).status_next = HASH_STAT_FREE | ((i + 1) % SL_HASH_SIZE);
      Entry(i).u.prev = i ? i - 1 : static_cast<unsigned int>(SL_MAX_STRINGS);
    }
    if (again) {
      gScrStringGlob.emptyTable = static_cast<HashEntry *>(Z_TagMalloc(tableBytes, TAG_SCRIPTSTRING));
      memcpy(gScrStringGlob.emptyTable, gScrStringGlob.hashTable, tableBytes);
    }
  }
  memset(gScrStringGlob.usedEntries, 0, sizeof(gScrStringGlob.usedEntries));
  memset(gScrStringGlob.usedWords, 0, sizeof(gScrStringGlob.usedWords));
  memset(gScrStringGlob.ownedStrings, 0, sizeof(gScrStringGlob.ownedStrings));
  gScrStringGlob.nextFreeEntry = nullptr;
}

int SL_FindStringOfSize(const char *str, int len) {
  const TextParts text{str, static_cast<unsigned int>(len), "", 0};
  const unsigned int hash = GetHashCode(text);
  ScriptMemoryLock lock;
  return static_cast<int>(FindStringOfSizeLocked(text, hash));
}

int SL_FindString(const char *str) { return SL_FindStringOfSize(str, static_cast<int>(strlen(str)) + 1); }

int SL_FindLowercaseString(const char *str) {
  char lower[SL_MAX_LOWERCASE_LEN];
  const int len = static_cast<int>(strlen(str)) + 1;
  if (len > SL_MAX_LOWERCASE_LEN) return 0;
  return SL_FindStringOfSize(lower, GetLowercaseCopy(lower, str, len));
}

namespace {

// Caller holds the lock; alone says whether it holds the memory alone. hash is the text's home
// entry and byteHash the hash of its bytes (for a short text).
[[gnu::always_inline]] inline unsigned int InternLocked(const TextParts &text, unsigned int hash,
                                                      unsigned int byteHash, unsigned int uuser, int type,
                                                      bool alone) {
  const unsigned int ulen = text.Length();
  const int len = static_cast<int>(ulen);
  const unsigned int found = FindStringOfSizeLocked(text, hash);
  if (found) {
    GiveReference(RefOf(found), uuser, alone);
    return found;
  }

  // Everything that can fail (no entry, no memory) comes before the table changes.
  HashEntry &home = Entry(hash);
  const unsigned int status = StatusOf(home);
  unsigned int stringValue;
  if (status == HASH_STAT_HEAD) {
    // New strings enter at the head; the old head string moves to a fresh member entry.
    const unsigned int newIndex = TakeFreeEntryIndex();
    stringValue = static_cast<unsigned int>(MT_AllocIndexHeld(len + SL_HEADER_SIZE, type));
    UnlinkFree(newIndex);
    HashEntry &member = Entry(newIndex);
    member.status_next = HASH_STAT_MEMBER | NextOf(home);
    member.u.str = home.u.str;
    NoteEntry(member.u.str, newIndex);
    SetNext(home, newIndex);
    home.u.str = stringValue;
  } else if (status == HASH_STAT_MEMBER) {
    // The home entry is borrowed by another chain: move that member out, then take the entry.
    unsigned int prevIndex = NextOf(home);
    while (NextOf(Entry(prevIndex)) != hash) prevIndex = NextOf(Entry(prevIndex));
    const unsigned int newIndex = TakeFreeEntryIndex();
    stringValue = static_cast<unsigned int>(MT_AllocIndexHeld(len + SL_HEADER_SIZE, type));
    UnlinkFree(newIndex);
    SetNext(Entry(prevIndex), newIndex);
    HashEntry &moved = Entry(newIndex);
    moved.status_next = HASH_STAT_MEMBER | NextOf(home);
    moved.u.str = home.u.str;
    NoteEntry(moved.u.str, newIndex);
    home.status_next = HASH_STAT_HEAD | hash;
    home.u.str = stringValue;
  } else {
    stringValue = static_cast<unsigned int>(MT_AllocIndexHeld(len + SL_HEADER_SIZE, type));
    UnlinkFree(hash);
    home.status_next = HASH_STAT_HEAD | hash;
    home.u.str = stringValue;
  }

  scrStringGlob_t::StringInfo &info = gScrStringGlob.info[stringValue];
  info.entry = static_cast<uint16_t>(hash);
  info.byteHash = byteHash;
  info.length = static_cast<uint16_t>(ulen);
  RefString *ref = RefOf(stringValue);
  if (ulen >= SL_LIBRARY_COPY_LEN) [[unlikely]] {
    CopyLongText(ref->str, text);
  } else {
    CopyShortText(ref->str, text.first, text.firstLen);
    CopyShortText(ref->str + text.firstLen, text.second, text.secondLen);
  }
  // Nobody else holds the new id yet: leaving the lock publishes the word.
  HeaderWord(ref).store(1u | (uuser << REF_USER_SHIFT) | ((ulen & 0xffu) << REF_LEN_SHIFT), std::memory_order_relaxed);
  if (uuser) CountOwners(uuser, 0, alone);
  return stringValue;
}

unsigned int InternParts(const TextParts &text, unsigned int uuser, int type) {
  const unsigned int len = text.Length();
  const unsigned int byteHash = len >= SL_LONG_STRING ? 0 : ByteHash(text);
  const unsigned int hash = HomeEntry(byteHash, len);
  ScriptMemoryLock lock;
  return InternLocked(text, hash, byteHash, uuser, type, lock.Alone());
}

}  // namespace

int SL_GetStringOfSize(const char *str, int user, int len, int type) {
  return static_cast<int>(InternParts(TextParts{str, static_cast<unsigned int>(len), "", 0},
                                      static_cast<unsigned int>(user) & 0xffu, type));
}

int SL_GetConcatStringOfSize(const char *first, int firstLen, const char *second, int secondLen, int type) {
  return static_cast<int>(InternParts(
      TextParts{first, static_cast<unsigned int>(firstLen), second, static_cast<unsigned int>(secondLen)}, 0, type));
}

int SL_GetString_(const char *str, int user, int type) {
  return SL_GetStringOfSize(str, user, static_cast<int>(strlen(str)) + 1, type);
}

int SL_GetString(const char *str, int user) { return SL_GetString_(str, user, MT_TYPE_EXTERNAL); }

int Scr_AllocString(const char *str) { return SL_GetString(str, SL_USER_GAME); }

int SL_GetLowercaseStringOfSize(const char *str, int user, int len, int type) {
  char lower[SL_MAX_LOWERCASE_LEN];
  if (len > SL_MAX_LOWERCASE_LEN)
    Com_Error(ERR_FATAL, "SL_GetLowercaseStringOfSize(): max string length exceeded: \"%s\"", str);
  return SL_GetStringOfSize(lower, user, GetLowercaseCopy(lower, str, len), type);
}

int SL_GetLowercaseString_(const char *str, int user, int type) {
  return SL_GetLowercaseStringOfSize(str, user, static_cast<int>(strlen(str)) + 1, type);
}

int SL_GetLowercaseString(const char *str, int user) { return SL_GetLowercaseString_(str, user, MT_TYPE_EXTERNAL); }

int SL_GetStringForFloat(float f) {
  char text[SL_NUMBER_TEXT];
  Com_sprintf(text, sizeof(text), "%g", static_cast<double>(f));
  return SL_GetString_(text, SL_USER_CALLER, MT_TYPE_SCRIPT_STRING);
}

int SL_GetStringForInt(int i) {
  char text[SL_NUMBER_TEXT];
  Com_sprintf(text, sizeof(text), "%i", i);
  return SL_GetString_(text, SL_USER_CALLER, MT_TYPE_SCRIPT_STRING);
}

int SL_GetStringForVector(const float *v) {
  char text[SL_NUMBER_TEXT];
  Com_sprintf(text, sizeof(text), "(%g, %g, %g)", static_cast<double>(v[0]), static_cast<double>(v[1]),
              static_cast<double>(v[2]));
  return SL_GetString_(text, SL_USER_CALLER, MT_TYPE_SCRIPT_STRING);
}

int SL_ConvertToLowercase(int id, int user, int type) {
  char lower[SL_MAX_CONVERT_LOWERCASE];
  const int len = SL_GetStringLen(id) + 1;
  if (len > SL_MAX_CONVERT_LOWERCASE) return id;
  const int lowerId = SL_GetStringOfSize(lower, user, GetLowercaseCopy(lower, SL_ConvertToString(id), len), type);
  SL_RemoveRefToStringOfSize(id, len);
  return lowerId;
}

void CreateCanonicalFilename(char *out, const char *name, int size) {
  const unsigned char *in = reinterpret_cast<const unsigned char *>(name);
  while (IsSeparatorOrControl(*in)) ++in;
  int count = 0;
  const unsigned char *afterCopied = in;
  while (*in) {
    const unsigned char c = *in;
    if (c < ' ') {
      // A control character inside the name vanishes together with the separators after it.
      ++in;
      while (IsSeparatorOrControl(*in)) ++in;
      continue;
    }
    if (count >= size - 1)
      Com_Error(ERR_DROP, "Filename '%s' exceeds maximum length", reinterpret_cast<const char *>(afterCopied));
    ++in;
    if (c == '/' || c == '\\') {
      out[count++] = '/';
      afterCopied = in;
      while (IsSeparatorOrControl(*in)) ++in;
    } else {
      out[count++] = static_cast<char>(tolower(c));
      afterCopied = in;
    }
  }
  out[count] = '\0';
}

int Scr_CreateCanonicalFilename(const char *filename) {
  char canonical[SL_CANONICAL_NAME_SIZE];
  CreateCanonicalFilename(canonical, filename, sizeof(canonical));
  return SL_GetString_(canonical, SL_USER_CALLER, MT_TYPE_TEMP);
}

namespace {

[[gnu::noinline]] void AddRefShared(RefString *ref) {
  ScriptCountAccess access;
  AddRefToHeader(ref, access.Alone());
}

}  // namespace

void SL_AddRefToStringShared(int id) {
  RefString *ref = SL_GetRefString(id);
  if (MT_EnterAlone()) {
    AddRefToHeader(ref, true);
    MT_LeaveAlone();
    return;
  }
  AddRefShared(ref);
}

namespace {

// One reference less, unless the count is saturated; true when it was the last, and the owner
// bits are then cleared. Alone (or holding the lock) the caller may free the string at once;
// otherwise another thread may revive or free it before the caller has the lock, which the free
// checks.
[[gnu::always_inline]] inline bool DropReference(RefString *ref, bool alone) {
  std::atomic_ref<unsigned int> word = HeaderWord(ref);
  if (alone) {
    unsigned int now = word.load(std::memory_order_relaxed);
    if (!RefCountOf(now) || Saturated(now)) return false;
    --now;
    // Owners hold no reference any more once the count is 0.
    const bool last = !RefCountOf(now);
    word.store(last ? now & ~REF_USER_MASK : now, std::memory_order_relaxed);
    if (last && UserOf(now)) [[unlikely]] CountOwners(0, UserOf(now), true);
    return last;
  }
  unsigned int before = word.load();
  do {
    if (!RefCountOf(before) || Saturated(before)) return false;
  } while (!word.compare_exchange_weak(before, before - 1));
  const unsigned int now = before - 1;
  if (RefCountOf(now)) return false;
  // Keep the owner bits if another thread revived the string. Owner bits only arrive with a
  // reference, so a count of 0 without them needs no exchange.
  unsigned int old = now;
  while (UserOf(old) && !RefCountOf(old)) {
    if (word.compare_exchange_weak(old, old & ~REF_USER_MASK)) {
      CountOwners(0, UserOf(old), false);
      break;
    }
  }
  return true;
}

[[gnu::noinline]] void ReleaseShared(unsigned int id, RefString *ref, unsigned int len) {
  ScriptCountAccess access;
  if (!DropReference(ref, access.Alone())) return;
  ScriptMemoryLock lock;
  FreeStringLocked(id, ref, len);
}

[[gnu::always_inline]] inline void ReleaseReference(unsigned int id, RefString *ref, unsigned int len) {
  if (MT_EnterAlone()) {
    const ScriptAloneExit exit;
    if (DropReference(ref, true)) FreeStringLocked(id, ref, len);
    return;
  }
  ReleaseShared(id, ref, len);
}

}  // namespace

namespace {

// The join of SL_ConcatStrings. secondHeld: the caller hands over a reference to id2 (a constant
// read from the code is joined without one). firstTwice: the caller also hands over a second
// reference to id1, that of the variable the join is stored into, released last as the store
// would release it.
[[gnu::always_inline]] inline int ConcatStrings(int id1, int id2, int maxLen, bool secondHeld, bool firstTwice) {
  RefString *ref1 = SL_GetRefString(id1);
  RefString *ref2 = SL_GetRefString(id2);
  const unsigned int len1 = LengthOf(ref1);
  const unsigned int len2 = LengthOf(ref2);
  // The second text's terminator ends the joined one.
  if (len1 + len2 - 1 > static_cast<unsigned int>(maxLen)) return 0;
  const TextParts text{ref1->str, len1 - 1, ref2->str, len2};
  const unsigned int len = text.Length();
  unsigned int byteHash = 0;
  if (len < SL_LONG_STRING) {
    // The first text's hash ended with its terminator (a 0 byte: one step of h * 31); undone, it
    // continues over the second text alone.
    const scrStringGlob_t::StringInfo &info = gScrStringGlob.info[id1];
    byteHash = info.length == len1 ? HashBytes(info.byteHash * SL_INVERSE_31, text.second, text.secondLen)
                                        : ByteHash(text);
  }
  const unsigned int hash = HomeEntry(byteHash, len);
  // One hold for the new string and the releases; the operands are released after the new
  // string is made, so that their blocks are not yet free for it.
  ScriptMemoryLock lock;
  const unsigned int id = InternLocked(text, hash, byteHash, 0, MT_TYPE_SCRIPT_STRING, lock.Alone());
  if (DropReference(ref1, lock.Alone())) FreeStringLocked(static_cast<unsigned int>(id1), ref1, len1);
  if (secondHeld && DropReference(ref2, lock.Alone())) FreeStringLocked(static_cast<unsigned int>(id2), ref2, len2);
  if (firstTwice && DropReference(ref1, lock.Alone())) FreeStringLocked(static_cast<unsigned int>(id1), ref1, len1);
  return static_cast<int>(id);
}

}  // namespace

int SL_ConcatStrings(int id1, int id2, int maxLen) { return ConcatStrings(id1, id2, maxLen, true, false); }

int SL_ConcatStringsInto(int id1, int id2, int maxLen, bool secondHeld, bool intoFirst) {
  if (secondHeld) return intoFirst ? ConcatStrings(id1, id2, maxLen, true, true) : SL_ConcatStrings(id1, id2, maxLen);
  return intoFirst ? ConcatStrings(id1, id2, maxLen, false, true) : ConcatStrings(id1, id2, maxLen, false, false);
}

void SL_RemoveRefToStringOfSize(int id, int len) {
  ReleaseReference(static_cast<unsigned int>(id), SL_GetRefString(id), static_cast<unsigned int>(len));
}

void SL_RemoveRefToString(int id) {
  RefString *ref = SL_GetRefString(id);
  if (MT_EnterAlone()) {
    // Held alone nobody else can free the string, so its length is needed only to free it.
    const ScriptAloneExit exit;
    if (DropReference(ref, true)) FreeStringBody(static_cast<unsigned int>(id), ref, LengthOf(ref));
    return;
  }
  ReleaseShared(static_cast<unsigned int>(id), ref, LengthOf(ref));
}

void Scr_SetString(unsigned short *slot, int id) {
  if (id) SL_AddRefToString(id);
  if (*slot) SL_RemoveRefToString(*slot);
  *slot = static_cast<unsigned short>(id);
}

void SL_AddUser(int id, int user) {
  RefString *ref = SL_GetRefString(id);
  ScriptCountAccess access;
  AddUserReference(ref, static_cast<unsigned int>(user) & 0xffu, access.Alone());
}

void SL_TransferRefToUser(int id, int user) {
  const unsigned int uuser = static_cast<unsigned int>(user) & 0xffu;
  std::atomic_ref<unsigned int> word = HeaderWord(SL_GetRefString(id));
  ScriptCountAccess access;
  unsigned int old = word.load(std::memory_order_relaxed);
  for (;;) {
    // Owners that already hold a reference absorb the caller's; the count cannot reach 0 here.
    const unsigned int updated =
        (UserOf(old) & uuser) ? old - !Saturated(old) : old | (uuser << REF_USER_SHIFT);
    if (access.Alone()) {
      word.store(updated, std::memory_order_relaxed);
    } else if (!word.compare_exchange_weak(old, updated)) {
      continue;
    }
    NoteOwners(old, updated, access.Alone());
    return;
  }
}

void SL_ShutdownSystem(int user) {
  const unsigned int uuser = static_cast<unsigned int>(user) & 0xffu;
  if (uuser & SL_USER_GAME) gameStringsGeneration.fetch_add(1, std::memory_order_relaxed);
  ScriptMemoryLock lock;
  // Once no string carries the owners any more, the rest of the table holds none of theirs.
  for (unsigned int hash = NextUsedEntry(0); hash && AnyOwned(uuser); hash = NextUsedEntry(hash)) {
    HashEntry *entry = &Entry(hash);
    do {
      if (StatusOf(*entry) == HASH_STAT_FREE) break;
      const int id = static_cast<int>(entry->u.str);
      std::atomic_ref<unsigned int> word = HeaderWord(SL_GetRefString(id));
      unsigned int old = word.load(std::memory_order_relaxed);
      if (!(UserOf(old) & uuser)) break;
      if (lock.Alone())
        word.store(old & ~(uuser << REF_USER_SHIFT), std::memory_order_relaxed);
      else
        old = word.fetch_and(~(uuser << REF_USER_SHIFT));
      NoteOwners(old, old & ~(uuser << REF_USER_SHIFT), lock.Alone());
      gScrStringGlob.nextFreeEntry = nullptr;
      SL_RemoveRefToString(id);
      // A freed head takes the next string of its chain: look at this entry again.
    } while (gScrStringGlob.nextFreeEntry == entry);
  }
}

void SL_TransferSystem(int from, int to) {
  const unsigned int ufrom = static_cast<unsigned int>(from) & 0xffu;
  if (ufrom & SL_USER_GAME) gameStringsGeneration.fetch_add(1, std::memory_order_relaxed);
  const unsigned int uto = static_cast<unsigned int>(to) & 0xffu;
  ScriptMemoryLock lock;
  for (unsigned int hash = NextUsedEntry(0); hash; hash = NextUsedEntry(hash)) {
    const HashEntry &entry = Entry(hash);
    std::atomic_ref<unsigned int> word = HeaderWord(SL_GetRefString(static_cast<int>(entry.u.str)));
    unsigned int old = word.load(std::memory_order_relaxed);
    while (UserOf(old) & ufrom) {
      const unsigned int users = (UserOf(old) & ~ufrom) | uto;
      const unsigned int updated = (old & ~REF_USER_MASK) | (users << REF_USER_SHIFT);
      if (lock.Alone()) {
        word.store(updated, std::memory_order_relaxed);
      } else if (!word.compare_exchange_weak(old, updated)) {
        continue;
      }
      NoteOwners(old, updated, lock.Alone());
      break;
    }
  }
}

const char *SL_ConvertToString(int id) {
  if (!id) return nullptr;
  return SL_GetRefString(id)->str;
}

int SL_GetStringLen(int id) { return static_cast<int>(LengthOf(SL_GetRefString(id))) - 1; }

int SL_ConvertFromString(const char *str) { return MT_GetIndexByRef(str - SL_HEADER_SIZE); }
