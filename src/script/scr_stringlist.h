// The script string table: every script-visible name and text is interned once and named by a
// 16-bit id (the memory-tree node index of its block; 0 = no string). Strings are freed when their
// reference count reaches 0; owner groups (SL_USER_*) each hold at most one reference.
// Threads: the main thread and the asset database thread. The memory tree's lock guards the hash
// table too (the blocks are allocated under it). Reference counts and owner bits change without
// the table lock: plainly while the main thread holds the script memory alone, atomically
// otherwise (see scr_memorytree.h).
#pragma once

#include <atomic>

#include "core/q_shared.h"
#include "script/scr_memorytree.h"

// Owner bits. 0 means the caller itself holds (and must release) the reference.
enum {
  SL_USER_CALLER = 0,
  SL_USER_GAME = 1,        // constant strings, Scr_AllocString, compiled-code literals
  SL_USER_LOAD = 2,        // names used while scripts load
  SL_USER_XASSET = 4,      // names of loaded assets
  SL_USER_XASSET_FREE = 8, // the asset database while it frees resources
};

enum {
  SL_MAX_STRINGS = 32767,       // hash entries 1..32767 hold strings
  SL_MAX_LOWERCASE_LEN = 8191,  // lower-cased interning limit, terminator included
  SL_CANONICAL_NAME_SIZE = 1024,
};

// Header of a string block in the memory tree, followed by the text. data packs the reference
// count (bits 0-15), the owner bits (16-23) and the length with terminator modulo 256 (24-31) into
// one word so they change atomically.
struct RefString {
  unsigned int data;
  char str[1];
};

void SL_Init();

// Interning: all return an id and create the string when absent. len includes the terminator.
int SL_GetStringOfSize(const char *str, int user, int len, int type);
// The concatenation of firstLen bytes and secondLen bytes (the terminator among them), interned
// for the caller (user 0) without building the joined text first.
int SL_GetConcatStringOfSize(const char *first, int firstLen, const char *second, int secondLen, int type);
// The text of id1 followed by that of id2, interned for the caller (usage type "script string"),
// with one reference of each operand released after it is made. 0, with nothing released, when
// the joined text with its terminator would be longer than maxLen bytes.
int SL_ConcatStrings(int id1, int id2, int maxLen);
// The same join for a caller that holds no reference to id2 unless secondHeld (a constant of the
// code, which holds it), and that stores the result into a variable holding id1 when intoFirst:
// the variable's reference to id1 is released after the operands', as the store would release it.
// The caller writes the result into the variable; on 0 nothing is released.
int SL_ConcatStringsInto(int id1, int id2, int maxLen, bool secondHeld, bool intoFirst);
int SL_GetString_(const char *str, int user, int type);
int SL_GetString(const char *str, int user);  // usage type "external"
int Scr_AllocString(const char *str);         // owner SL_USER_GAME
int SL_GetLowercaseStringOfSize(const char *str, int user, int len, int type);
int SL_GetLowercaseString_(const char *str, int user, int type);
int SL_GetLowercaseString(const char *str, int user);
int SL_GetStringForFloat(float f);
int SL_GetStringForInt(int i);
int SL_GetStringForVector(const float *v);
int SL_ConvertToLowercase(int id, int user, int type);
int Scr_CreateCanonicalFilename(const char *filename);
// Writes the canonical form (lower case, '/' separators, single slashes, no control characters)
// of name into out; a name that does not fit in size bytes is an ERR_DROP.
void CreateCanonicalFilename(char *out, const char *name, int size);

// Lookup without adding a reference; 0 when absent.
int SL_FindStringOfSize(const char *str, int len);
int SL_FindString(const char *str);
int SL_FindLowercaseString(const char *str);

// References and owners.
inline void SL_AddRefToString(int id);
void SL_RemoveRefToString(int id);
void SL_RemoveRefToStringOfSize(int id, int len);
void Scr_SetString(unsigned short *slot, int id);
void SL_AddUser(int id, int user);
void SL_TransferRefToUser(int id, int user);
void SL_ShutdownSystem(int user);
void SL_TransferSystem(int from, int to);

// Reading.
const char *SL_ConvertToString(int id);  // null for id 0
int SL_GetStringLen(int id);             // without the terminator
int SL_ConvertFromString(const char *str);
RefString *SL_GetRefString(int id);
int SL_GetRefCount(int id);  // for diagnostics and tests
int SL_GetUser(int id);
// A count that changes whenever the game's strings (owner SL_USER_GAME) may have gone wholesale:
// the table started again, or the game's strings released or handed to another owner. A string
// the game owns keeps its id while the count stays the same.
unsigned int SL_GameStringsGeneration();
// Diagnostics: the entries and ids of the chain whose home entry is hash (1..32767), head first.
// Returns the chain's length (0 when no chain starts there) and fills at most max slots of each.
int SL_DebugHashChain(int hash, int *entries, int *ids, int max);

// The part of SL_AddRefToString that is not inline: another thread shares the memory, or the id
// is out of range (which it reports).
void SL_AddRefToStringShared(int id);

// The reference count: the low 16 bits of a string's header word.
constexpr unsigned int SL_REF_COUNT_MASK = 0xffffu;

// One more reference to a string while the caller holds the script memory alone. A count at
// 65,535 stays there: one more would carry into the owner bits.
inline void SL_AddRefHeldAlone(RefString *ref) {
  std::atomic_ref<unsigned int> word(ref->data);
  const unsigned int old = word.load(std::memory_order_relaxed);
  if ((old & SL_REF_COUNT_MASK) != SL_REF_COUNT_MASK) [[likely]] word.store(old + 1, std::memory_order_relaxed);
}

// The interpreter adds a reference at every push of a string: held alone, that is one add here.
inline void SL_AddRefToString(int id) {
  if (static_cast<unsigned int>(id) - 1u < MT_NUM_NODES - 1u && MT_EnterAlone()) {
    SL_AddRefHeldAlone(reinterpret_cast<RefString *>(mt_nodeBytes + id * MT_NODE_SIZE));
    MT_LeaveAlone();
    return;
  }
  SL_AddRefToStringShared(id);
}
