// The script string table: interning, lookup, reference counts and owner groups. Texts live in
// memory-tree blocks (the id is the block's node index); a 32,768-entry hash table of chains
// finds them. The script memory lock guards the table; counts and owner bits change atomically
// outside it.
#include "script/scr_stringlist.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "script/scr_memorytree.h"
#include "script/script.h"

namespace {

constexpr int SL_HASH_SIZE = SL_MAX_STRINGS + 1;  // entry 0 heads the free list
constexpr unsigned int SL_LONG_STRING = 256;      // from here the length byte no longer matches
constexpr int SL_HEADER_SIZE = 4;                 // the count, owner and length word
constexpr int SL_MAX_CONVERT_LOWERCASE = SL_MAX_LOWERCASE_LEN + 1;
constexpr int SL_NUMBER_TEXT = 128;  // "(%g, %g, %g)" of any three floats fits

// Header word of a string block.
constexpr unsigned int REF_COUNT_MASK = 0xffffu;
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
  // One bit per entry in use, so that the passes over every string of an owner (each load
  // cycle ends with two) visit the few hundred strings a game holds, not all 32,767 entries.
  uint32_t usedEntries[SL_USED_WORDS];
  // One bit per word of usedEntries that is not 0, so that a pass steps over empty stretches of
  // the table 1024 entries at a time.
  uint32_t usedWords[SL_USED_SUMMARY_WORDS];
};

scrStringGlob_t gScrStringGlob;

#ifndef NDEBUG
#define SL_ASSERT_ID(id)                                                                          \
  do {                                                                                            \
    if ((id) <= 0 || (id) >= MT_NUM_NODES)                                                        \
      Assert_MyHandler("id > 0 && id < MT_NUM_NODES", __FILE__, __LINE__, __func__, "bad script string id %d", (id)); \
  } while (0)
#else
#define SL_ASSERT_ID(id) ((void)0)
#endif

// The memory tree's nodes, read here without a call: every id the table stores is in range.
byte *const sl_nodeBytes = MT_GetRefByIndex(0);

RefString *RefOf(unsigned int id) { return reinterpret_cast<RefString *>(sl_nodeBytes + id * MT_NODE_SIZE); }

std::atomic_ref<unsigned int> HeaderWord(RefString *ref) { return std::atomic_ref<unsigned int>(ref->data); }

unsigned int RefCountOf(unsigned int word) { return word & REF_COUNT_MASK; }
unsigned int UserOf(unsigned int word) { return (word & REF_USER_MASK) >> REF_USER_SHIFT; }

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
unsigned int HashBytes(unsigned int hash, const char *str, unsigned int len) {
  unsigned int i = 0;
  for (; i + 4 <= len; i += 4) {
    hash = hash * (31u * 31 * 31 * 31) + SignedByte(str, i) * (31u * 31 * 31) + SignedByte(str, i + 1) * (31u * 31) +
           SignedByte(str, i + 2) * 31u + SignedByte(str, i + 3);
  }
  for (; i < len; ++i) hash = hash * 31 + SignedByte(str, i);
  return hash;
}

unsigned int GetHashCode(const TextParts &text) {
  const unsigned int len = text.Length();
  if (len >= SL_LONG_STRING) return (len >> 2) % SL_MAX_STRINGS + 1;
  return HashBytes(HashBytes(0, text.first, text.firstLen), text.second, text.secondLen) % SL_MAX_STRINGS + 1;
}

unsigned int GetHashCode(const char *str, unsigned int len) { return GetHashCode(TextParts{str, len, "", 0}); }

bool Matches(RefString *ref, const TextParts &text) {
  // The stored length is modulo 256, so a long text never equals it: long texts never match.
  return (HeaderWord(ref).load() >> REF_LEN_SHIFT) == text.Length() && !memcmp(ref->str, text.first, text.firstLen) &&
         !memcmp(ref->str + text.firstLen, text.second, text.secondLen);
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

void UnlinkFree(unsigned int index) {
  gScrStringGlob.usedEntries[index / 32] |= 1u << (index % 32);
  gScrStringGlob.usedWords[index / 1024] |= 1u << (index / 32 % 32);
  HashEntry &entry = Entry(index);
  const unsigned int prev = entry.u.prev;
  const unsigned int next = NextOf(entry);
  SetNext(Entry(prev), next);
  Entry(next).u.prev = prev;
}

// Freed entries go to the front of the free list.
void PushFree(unsigned int index) {
  if (!(gScrStringGlob.usedEntries[index / 32] &= ~(1u << (index % 32)))) {
    gScrStringGlob.usedWords[index / 1024] &= ~(1u << (index / 32 % 32));
  }
  HashEntry &entry = Entry(index);
  const unsigned int next = NextOf(Entry(0));
  entry.status_next = HASH_STAT_FREE | next;
  entry.u.prev = 0;
  Entry(next).u.prev = index;
  SetNext(Entry(0), index);
}

// Caller holds the lock. The first entry in use after the index, in index order; 0 past the last.
unsigned int NextUsedEntry(unsigned int after) {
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

// Caller holds the lock. Moves a match found further down its chain into the head entry.
unsigned int FindStringOfSizeLocked(const TextParts &text, unsigned int hash) {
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
      return found;
    }
    prevIndex = index;
  }
  return 0;
}

// With owners: they take one reference unless they already hold one.
void AddUserReference(RefString *ref, unsigned int user) {
  std::atomic_ref<unsigned int> word = HeaderWord(ref);
  unsigned int old = word.load();
  for (;;) {
    if (UserOf(old) & user) return;
    const unsigned int updated = (old | (user << REF_USER_SHIFT)) + 1;
    if (word.compare_exchange_weak(old, updated)) return;
  }
}

void GiveReference(RefString *ref, unsigned int user) {
  if (user)
    AddUserReference(ref, user);
  else
    HeaderWord(ref).fetch_add(1);
}

// Returns the string to the memory tree once its count has reached 0. Between the release and
// the lock another thread may have taken a new reference (the count is no longer 0) or released
// and freed the string itself (the id is no longer in its chain); both leave it alone. The text is
// hashed under the lock because a block freed by the other thread may already be reused.
void SL_FreeString(unsigned int stringValue, RefString *ref, unsigned int len) {
  ScriptMemoryLock lock;
  const unsigned int hash = GetHashCode(ref->str, len);
  HashEntry &head = Entry(hash);
  if (StatusOf(head) != HASH_STAT_HEAD) return;
  unsigned int prevIndex = 0;
  unsigned int index = hash;
  while (Entry(index).u.str != stringValue) {
    prevIndex = index;
    index = NextOf(Entry(index));
    if (index == hash) return;  // freed by the other thread already
  }
  const unsigned int word = HeaderWord(ref).load();
  if (RefCountOf(word) || (word >> REF_LEN_SHIFT) != (len & 0xffu)) return;
  MT_FreeIndexHeld(static_cast<int>(stringValue), static_cast<int>(len) + SL_HEADER_SIZE);
  if (index == hash) {
    if (NextOf(head) == hash) {
      PushFree(hash);
    } else {
      const unsigned int second = NextOf(head);
      HashEntry &secondEntry = Entry(second);
      head.u.str = secondEntry.u.str;
      SetNext(head, NextOf(secondEntry));
      PushFree(second);
      gScrStringGlob.nextFreeEntry = &head;
    }
  } else {
    SetNext(Entry(prevIndex), NextOf(Entry(index)));
    PushFree(index);
  }
}

unsigned int LengthOf(RefString *ref) {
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

void SL_Init() {
  MT_Init();
  ScriptMemoryLock lock;
  // Allocated once for the process; a second init only relinks it.
  if (!gScrStringGlob.hashTable)
    gScrStringGlob.hashTable = static_cast<HashEntry *>(Z_TagMalloc(SL_HASH_SIZE * sizeof(HashEntry), TAG_SCRIPTSTRING));
  for (unsigned int i = 0; i < SL_HASH_SIZE; ++i) {
    Entry(i).status_next = HASH_STAT_FREE | ((i + 1) % SL_HASH_SIZE);
    Entry(i).u.prev = i ? i - 1 : static_cast<unsigned int>(SL_MAX_STRINGS);
  }
  memset(gScrStringGlob.usedEntries, 0, sizeof(gScrStringGlob.usedEntries));
  memset(gScrStringGlob.usedWords, 0, sizeof(gScrStringGlob.usedWords));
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

unsigned int InternParts(const TextParts &text, unsigned int uuser, int type) {
  const unsigned int ulen = text.Length();
  const int len = static_cast<int>(ulen);
  const unsigned int hash = GetHashCode(text);
  ScriptMemoryLock lock;
  const unsigned int found = FindStringOfSizeLocked(text, hash);
  if (found) {
    GiveReference(RefOf(found), uuser);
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
    home.status_next = HASH_STAT_HEAD | hash;
    home.u.str = stringValue;
  } else {
    stringValue = static_cast<unsigned int>(MT_AllocIndexHeld(len + SL_HEADER_SIZE, type));
    UnlinkFree(hash);
    home.status_next = HASH_STAT_HEAD | hash;
    home.u.str = stringValue;
  }

  RefString *ref = RefOf(stringValue);
  memcpy(ref->str, text.first, text.firstLen);
  memcpy(ref->str + text.firstLen, text.second, text.secondLen);
  HeaderWord(ref).store(1u | (uuser << REF_USER_SHIFT) | ((ulen & 0xffu) << REF_LEN_SHIFT));
  return stringValue;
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

void SL_AddRefToString(int id) { HeaderWord(SL_GetRefString(id)).fetch_add(1); }

void SL_RemoveRefToStringOfSize(int id, int len) {
  RefString *ref = SL_GetRefString(id);
  std::atomic_ref<unsigned int> word = HeaderWord(ref);
  if (!RefCountOf(word.load())) return;
  const unsigned int now = word.fetch_sub(1) - 1;
  if (RefCountOf(now)) return;
  // Owners hold no reference any more; keep their bits if another thread revived the string.
  // Owner bits only arrive with a reference, so a count of 0 without them needs no exchange.
  unsigned int old = now;
  while (UserOf(old) && !RefCountOf(old) && !word.compare_exchange_weak(old, old & ~REF_USER_MASK)) {
  }
  SL_FreeString(static_cast<unsigned int>(id), ref, static_cast<unsigned int>(len));
}

void SL_RemoveRefToString(int id) {
  RefString *ref = SL_GetRefString(id);
  SL_RemoveRefToStringOfSize(id, static_cast<int>(LengthOf(ref)));
}

void Scr_SetString(unsigned short *slot, int id) {
  if (id) SL_AddRefToString(id);
  if (*slot) SL_RemoveRefToString(*slot);
  *slot = static_cast<unsigned short>(id);
}

void SL_AddUser(int id, int user) { AddUserReference(SL_GetRefString(id), static_cast<unsigned int>(user) & 0xffu); }

void SL_TransferRefToUser(int id, int user) {
  const unsigned int uuser = static_cast<unsigned int>(user) & 0xffu;
  std::atomic_ref<unsigned int> word = HeaderWord(SL_GetRefString(id));
  unsigned int old = word.load();
  for (;;) {
    // Owners that already hold a reference absorb the caller's; the count cannot reach 0 here.
    const unsigned int updated = (UserOf(old) & uuser) ? old - 1 : old | (uuser << REF_USER_SHIFT);
    if (word.compare_exchange_weak(old, updated)) return;
  }
}

void SL_ShutdownSystem(int user) {
  const unsigned int uuser = static_cast<unsigned int>(user) & 0xffu;
  ScriptMemoryLock lock;
  for (unsigned int hash = NextUsedEntry(0); hash; hash = NextUsedEntry(hash)) {
    HashEntry *entry = &Entry(hash);
    do {
      if (StatusOf(*entry) == HASH_STAT_FREE) break;
      const int id = static_cast<int>(entry->u.str);
      std::atomic_ref<unsigned int> word = HeaderWord(SL_GetRefString(id));
      if (!(UserOf(word.load()) & uuser)) break;
      word.fetch_and(~(uuser << REF_USER_SHIFT));
      gScrStringGlob.nextFreeEntry = nullptr;
      SL_RemoveRefToString(id);
      // A freed head takes the next string of its chain: look at this entry again.
    } while (gScrStringGlob.nextFreeEntry == entry);
  }
}

void SL_TransferSystem(int from, int to) {
  const unsigned int ufrom = static_cast<unsigned int>(from) & 0xffu;
  const unsigned int uto = static_cast<unsigned int>(to) & 0xffu;
  ScriptMemoryLock lock;
  for (unsigned int hash = NextUsedEntry(0); hash; hash = NextUsedEntry(hash)) {
    const HashEntry &entry = Entry(hash);
    std::atomic_ref<unsigned int> word = HeaderWord(SL_GetRefString(static_cast<int>(entry.u.str)));
    unsigned int old = word.load();
    while (UserOf(old) & ufrom) {
      const unsigned int users = (UserOf(old) & ~ufrom) | uto;
      if (word.compare_exchange_weak(old, (old & ~REF_USER_MASK) | (users << REF_USER_SHIFT))) break;
    }
  }
}

const char *SL_ConvertToString(int id) {
  if (!id) return nullptr;
  return SL_GetRefString(id)->str;
}

int SL_GetStringLen(int id) { return static_cast<int>(LengthOf(SL_GetRefString(id))) - 1; }

int SL_ConvertFromString(const char *str) { return MT_GetIndexByRef(str - SL_HEADER_SIZE); }
