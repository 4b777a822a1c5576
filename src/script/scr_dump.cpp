// Where the variable pool went: the thread dump (one block per distinct call stack of waiting
// threads, then per entity class, then the pool's totals), the usage measures it sums, and the
// leak report of every variable still in use at script shutdown. Everything prints on channel 24.
// Main thread only.
#include <algorithm>
#include <new>

#include "core/common.h"
#include "script/scr_vm_local.h"
#include "script/script.h"

namespace {

// Deeper stacks print their first 32 positions; the usage of the callers beyond them is still
// counted.
enum { SCR_DUMP_MAX_POSITIONS = 32 };

struct ThreadDebugInfo {
  const char *pos[SCR_DUMP_MAX_POSITIONS];  // the resume position first, then each caller's
  int posSize;
  float varUsage;
  float endonUsage;
};

const char kSeparator[] = "********************************\n";

// One status word carries both the slot's state and its value type, so each test masks out its own
// part.
bool ChildInUse(unsigned int id) { return (scrVarChildren[id].status & VAR_STAT_MASK) != VAR_STAT_FREE; }
bool ObjectInUse(unsigned int id) { return (scrVarObjects[id].status & VAR_STAT_MASK) != VAR_STAT_FREE; }
unsigned int ChildType(unsigned int id) { return scrVarChildren[id].status & VAR_MASK; }

// Puts equal stacks side by side, which the grouping in Scr_DumpScriptThreads depends on. When one
// stack is the start of another, the shorter sorts first: [A] before [A, B].
bool ComparePositions(const ThreadDebugInfo &a, const ThreadDebugInfo &b) {
  const int n = std::min(a.posSize, b.posSize);
  for (int i = 0; i < n; ++i) {
    const int pa = static_cast<int>(reinterpret_cast<uintptr_t>(a.pos[i]));
    const int pb = static_cast<int>(reinterpret_cast<uintptr_t>(b.pos[i]));
    if (pa != pb) return pa < pb;
  }
  return a.posSize < b.posSize;
}

bool SamePositions(const ThreadDebugInfo &a, const ThreadDebugInfo &b) {
  if (a.posSize != b.posSize) return false;
  for (int i = 0; i < a.posSize; ++i)
    if (a.pos[i] != b.pos[i]) return false;
  return true;
}

// A saved value's usage: arrays are split between the variables that hold them.
float ValueUsage(int type, VariableUnion u) {
  // An array with a usage of 12 and a reference count of 3 adds 4 to each holder, so summing over
  // the holders counts it once. Other objects add nothing here.
  if (type != VAR_POINTER || Scr_GetObjectType(u.pointerValue) != VAR_ARRAY) return 0.0f;
  return Scr_GetObjectUsage(u.pointerValue) / static_cast<float>(Scr_GetRefCount(u.pointerValue));
}

void Scr_GetStackThreadInfo(VariableStackBuffer *stack, ThreadDebugInfo *info) {
  const ArchivedStack a = Scr_ReadArchive(stack);
  info->pos[0] = a.pos;
  info->posSize = 1;
  unsigned int localId = a.localId;
  info->varUsage = Scr_GetObjectUsage(localId);
  info->endonUsage = Scr_GetEndonUsage(localId);
  // Walks the saved values from the last to the first; with a count of 3 it visits 2, 1, 0. A code
  // position marks the step to a caller, so localId moves to the parent there and the caller's own
  // variables join the sum.
  for (unsigned int i = a.count; i-- > 0;) {
    const VariableValue v = Scr_ReadArchiveValue(stack, i);
    if (v.type == VAR_CODEPOS) {
      if (info->posSize < SCR_DUMP_MAX_POSITIONS) info->pos[info->posSize++] = v.u.codePosValue;
      localId = GetParentLocalId(localId);
      info->varUsage += Scr_GetObjectUsage(localId);
      info->endonUsage += Scr_GetEndonUsage(localId);
    } else {
      info->varUsage += ValueUsage(v.type, v.u);
    }
  }
}

}  // namespace

float Scr_GetEntryUsage(unsigned int type, VariableUnion u) { return ValueUsage(static_cast<int>(type), u); }

// One for the object, one for each child, plus the shares of the arrays it holds. Three plain
// children give 1 + 3 = 4; if one of them is instead a two-element array held twice, its share is
// 3 / 2 and the sum 5.5. Nested arrays are followed by recursion through ValueUsage.
float Scr_GetObjectUsage(unsigned int parentId) {
  float usage = 1.0f;
  for (unsigned int id = FindFirstSibling(parentId); id; id = FindNextSibling(id)) {
    usage += 1.0f + Scr_GetEntryUsage(ChildType(id), scrVarChildren[id].w.u);
  }
  return usage;
}

float Scr_GetEndonUsage(unsigned int parentId) {
  if (!gScrVarPub.pauseLists) return 0.0f;
  // The pause lists are keyed by the thread's object id; a thread without an entry there has an
  // endon usage of 0.
  const unsigned int id = FindObjectVariable(gScrVarPub.pauseLists, parentId);
  return id ? Scr_GetObjectUsage(FindObject(id)) : 0.0f;
}

void Scr_DumpScriptThreads() {
  if (!scrVarChildren) return;  // the pool is not set up yet: no thread can wait
  int count = 0;
  for (unsigned int id = 1; id <= SCR_MAX_CHILDREN; ++id)
    if (ChildInUse(id) && ChildType(id) == VAR_STACK) ++count;
  if (!count) return;
  auto *infos = new (std::nothrow) ThreadDebugInfo[static_cast<size_t>(count)];
  if (!infos) {
    Com_Printf(CON_CHANNEL_SCRIPT, "Cannot dump script threads: out of memory\n");
    return;
  }
  int n = 0;
  // Repeats the test of the counting pass, and n < count keeps the writes inside the array.
  for (unsigned int id = 1; id <= SCR_MAX_CHILDREN && n < count; ++id) {
    if (ChildInUse(id) && ChildType(id) == VAR_STACK) Scr_GetStackThreadInfo(scrVarChildren[id].w.u.stackValue, &infos[n++]);
  }
  std::sort(infos, infos + n, ComparePositions);
  Com_Printf(CON_CHANNEL_SCRIPT, "%s", kSeparator);
  float totalVar = 0.0f, totalEndon = 0.0f;
  for (int i = 0; i < n;) {
    int j = i;
    float varUsage = 0.0f, endonUsage = 0.0f;
    // An entry matches itself, so j moves at least one on and the outer loop ends. For sorted
    // stacks A, A, B the first group is 0 to 2 with a count of 2, and the next starts at 2.
    for (; j < n && SamePositions(infos[i], infos[j]); ++j) {
      varUsage += infos[j].varUsage;
      endonUsage += infos[j].endonUsage;
    }
    totalVar += varUsage;
    totalEndon += endonUsage;
    // The fraction is dropped just for printing. Two groups of 1.5 print as 1 each, yet the total
    // below prints 3.
    Com_Printf(CON_CHANNEL_SCRIPT, "count: %d, var usage: %d, endon usage: %d\n", j - i, static_cast<int>(varUsage),
               static_cast<int>(endonUsage));
    for (int k = 0; k < infos[i].posSize; ++k) {
      if (k) Com_Printf(CON_CHANNEL_SCRIPT, "called from:\n");
      Scr_PrintPrevCodePos(CON_CHANNEL_SCRIPT, infos[i].pos[k], 0);
    }
    i = j;
  }
  delete[] infos;
  Com_Printf(CON_CHANNEL_SCRIPT, "%s", kSeparator);
  Com_Printf(CON_CHANNEL_SCRIPT, "var usage: %d, endon usage: %d\n", static_cast<int>(totalVar), static_cast<int>(totalEndon));
  Com_Printf(CON_CHANNEL_SCRIPT, "\n");
  for (const scr_classStruct_t &c : gScrClassMap) {
    if (!c.entArrayId) continue;
    int entities = 0;
    float usage = 0.0f;
    for (unsigned int id = FindFirstSibling(c.entArrayId); id; id = FindNextSibling(id)) {
      ++entities;
      // A child that is not a pointer still counts as an entity but adds no usage.
      if (ChildType(id) == VAR_POINTER) usage += Scr_GetObjectUsage(scrVarChildren[id].w.u.pointerValue);
    }
    Com_Printf(CON_CHANNEL_SCRIPT, "ent type '%s'... count: %d, var usage: %d\n", c.name, entities, static_cast<int>(usage));
  }
  Com_Printf(CON_CHANNEL_SCRIPT, "%s", kSeparator);
  Com_Printf(CON_CHANNEL_SCRIPT, "num vars:    %d\n", gScrVarPub.numScriptValues + gScrVarPub.numScriptObjects);
  Com_Printf(CON_CHANNEL_SCRIPT, "parent:    %d\n", gScrVarPub.numScriptObjects);
  Com_Printf(CON_CHANNEL_SCRIPT, "child:    %d\n", gScrVarPub.numScriptValues);
  Com_Printf(CON_CHANNEL_SCRIPT, "num threads: %d\n", gScrVarPub.numScriptThreads);
  Com_Printf(CON_CHANNEL_SCRIPT, "%s", kSeparator);
}

// No per-variable allocation records are kept, so there is nothing more to print.
void Scr_DumpScriptVariablesDefault() {}

namespace {

// The result is used as a format string, so a new state needs a line with exactly two %d. Free
// slots do not get here, because ReportRange skips them.
const char *StateLine(unsigned int status) {
  switch (status & VAR_STAT_MASK) {
    case VAR_STAT_HEAD: return "head: %d -> %d\n";
    case VAR_STAT_EXTERNAL: return "ext: %d %d\n";
    default: return "move: %d -> %d\n";
  }
}

// Prints the entries of one range still in use: slot numbers are the range start plus the id.
void ReportRange(const VariableValueInternal *range, unsigned int rangeStart, unsigned int size,
                 bool (*inUse)(unsigned int)) {
  for (unsigned int pos = 1; pos < size; ++pos) {
    // Walks by position and takes the id paired with it. The links hold positions as well, so they
    // go through pairedId before printing. With a range start of 1000, id 5 prints as slot 1005.
    const unsigned int id = range[pos].pairedId;
    if (!id || !inUse(id)) continue;
    const VariableValueInternal &entry = range[id];
    const int slot = static_cast<int>(rangeStart + id);
    Com_Printf(CON_CHANNEL_SCRIPT, StateLine(entry.status), slot, static_cast<int>(rangeStart + range[entry.linkA].pairedId));
    Com_Printf(CON_CHANNEL_SCRIPT, "%d -> %d\n", slot, static_cast<int>(range[entry.linkB].pairedId));
    Com_Printf(CON_CHANNEL_SCRIPT, "%d <- %d\n", slot, static_cast<int>(range[range[pos].posLink].pairedId));
  }
}

}  // namespace

void Scr_ShutdownVariables() {
  if (!scrVarChildren) return;
  // Released before the report, so that what is freed along with it does not show up as a leak.
  // Clearing the id keeps a second call from freeing it again.
  if (gScrVarPub.gameVariable) {
    FreeValue(gScrVarPub.gameVariable);
    gScrVarPub.gameVariable = 0;
  }
  ReportRange(scrVarObjects, SCR_OBJECT_RANGE_START, SCR_OBJECT_RANGE_SIZE, ObjectInUse);
  ReportRange(scrVarChildren, SCR_CHILD_RANGE_START, SCR_CHILD_RANGE_SIZE, ChildInUse);
}
