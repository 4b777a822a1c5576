// The native function and method registries, each a list with the newest registration first:
// the compiler resolves calls through them, the pre-compile pass asks whether a name exists, and
// plugins add and remove their natives. Main thread only.
#include <cstring>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "scrlib/scrlib.h"

namespace {

// One registered native. The entry and its name share a single allocation, so one free releases
// both, and the caller's name string need not outlive the registration.
struct scr_native_entry_t {
  scr_native_entry_t *next;
  const char *name;  // the bytes stored after the entry
  // Kept untyped so that functions and methods can share this code. Each handler must be cast back
  // to the type it was registered with, which the two separate lists guarantee.
  void *function;
  int developer;
};

scr_native_entry_t *scr_functions;
scr_native_entry_t *scr_methods;

// Adds a native at the head of a list and returns 1, or returns 0 and leaves the list as it was
// when the exact name is present. A duplicate with a null handler is refused without a warning.
int AddEntry(scr_native_entry_t **list, const char *name, void *function, int developer, const char *warning) {
  for (scr_native_entry_t *e = *list; e; e = e->next) {
    if (strcmp(e->name, name)) continue;
    if (function) Com_PrintWarning(CON_CHANNEL_SCRIPT_WARNING, warning, name);
    return 0;
  }
  const size_t len = strlen(name) + 1;
  auto *entry = static_cast<scr_native_entry_t *>(S_Malloc(static_cast<int>(sizeof(scr_native_entry_t) + len)));
  // The name begins at the first byte after the entry. For "print" that is 6 extra bytes,
  // terminator included.
  char *copy = reinterpret_cast<char *>(entry + 1);
  memcpy(copy, name, len);
  entry->name = copy;
  entry->function = function;
  entry->developer = developer;
  entry->next = *list;
  *list = entry;
  return 1;
}

// Walks the links instead of the entries, so the head and a middle entry are unlinked by the same
// assignment. The spelling must match exactly, unlike in FindEntry.
int RemoveEntry(scr_native_entry_t **list, const char *name) {
  for (scr_native_entry_t **link = list; *link; link = &(*link)->next) {
    if (strcmp((*link)->name, name)) continue;
    scr_native_entry_t *gone = *link;
    *link = gone->next;
    Z_Free(gone);
    return 1;
  }
  return 0;
}

void ClearEntries(scr_native_entry_t **list) {
  while (*list) {
    scr_native_entry_t *gone = *list;
    *list = gone->next;
    // The head has already moved on, so the freed entry is no longer reachable. The list ends null
    // and can be filled again.
    Z_Free(gone);
  }
}

// Ignores letter case while AddEntry does not. If "Foo" and "foo" are both registered, either
// spelling finds the one added last.
scr_native_entry_t *FindEntry(scr_native_entry_t *list, const char *name) {
  for (scr_native_entry_t *e = list; e; e = e->next) {
    if (!Ar_stricmp(e->name, name)) return e;
  }
  return nullptr;
}

// On a hit the caller's name pointer is moved to the registry's own copy, which stays valid only
// until that entry is removed. On a miss both outputs are left untouched.
void *GetEntry(scr_native_entry_t *list, const char **pName, int *type) {
  scr_native_entry_t *e = FindEntry(list, *pName);
  if (!e) return nullptr;
  *pName = e->name;
  *type = e->developer;
  return e->function;
}

}  // namespace

int Scr_AddFunction(const char *cmdName, scr_native_function_t function, int developer) {
  return AddEntry(&scr_functions, cmdName, reinterpret_cast<void *>(function), developer,
                  "Scr_AddFunction: %s already defined\n");
}

int Scr_AddMethod(const char *cmdName, scr_native_method_t function, int developer) {
  return AddEntry(&scr_methods, cmdName, reinterpret_cast<void *>(function), developer,
                  "Scr_AddMethod: %s already defined\n");
}

int Scr_RemoveFunction(const char *cmdName) { return RemoveEntry(&scr_functions, cmdName); }
int Scr_RemoveMethod(const char *cmdName) { return RemoveEntry(&scr_methods, cmdName); }
void Scr_ClearFunctions() { ClearEntries(&scr_functions); }
void Scr_ClearMethods() { ClearEntries(&scr_methods); }

scr_native_function_t Scr_GetFunction(const char **pName, int *type) {
  return reinterpret_cast<scr_native_function_t>(GetEntry(scr_functions, pName, type));
}

scr_native_method_t Scr_GetMethod(const char **pName, int *type) {
  return reinterpret_cast<scr_native_method_t>(GetEntry(scr_methods, pName, type));
}

int Scr_IsSyscallDefined(const char *name) {
  // The || is evaluated before the ?:, so a hit in either list gives 1.
  return FindEntry(scr_methods, name) || FindEntry(scr_functions, name) ? 1 : 0;
}

// The flag outlives Scr_ClearFunctions and Scr_ClearMethods: once they have emptied the lists,
// another call here does not bring the stock tables back.
void Scr_InitFunctions() {
  static int initialized;
  if (initialized) return;
  initialized = 1;
  Scr_AddStockFunctions();
  Scr_AddStockMethods();
}
