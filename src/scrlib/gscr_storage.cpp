// The script data folder ("scriptdata" in the "userraw" folder of the install root) and the
// key/value store of 512 entries that scripts keep for the whole process and may dump to and load
// from scriptstorage.kv in that folder. Main thread only.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_privatefile.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib_local.h"

namespace {

// Size of the buffer for the path below the "userraw" folder, terminator included. "scriptdata/"
// takes 11 characters of it, so a script path given without that prefix may have up to 52
// characters: 11 + 52 = 63 still fits, 53 is refused.
constexpr int RELATIVE_PATH_CHARS = 64;
constexpr int READ_LIMIT = 65000;
constexpr int COPY_BLOCK = 8192;
constexpr int STORE_ENTRIES = 512;
constexpr int KEY_CHARS = 128;
constexpr int VALUE_CHARS = 1024;
// Has to hold the longest line a dump can write: a key of 127 characters, a tab, a value of 1023
// and a newline make 1152. Raise it along with KEY_CHARS or VALUE_CHARS, or fgets would split one
// entry over two reads.
constexpr int LOAD_LINE_CHARS = 1160;  // 1159 characters and the terminator
constexpr char SCRIPT_DATA_GAME[] = "userraw";
constexpr char SCRIPT_DATA_FOLDER[] = "scriptdata";
constexpr char STORAGE_FILE[] = "scriptstorage.kv";

// What FileWrite hands the script on failure. The codes are negative because success returns the
// number of bytes written, which is 0 for an empty text.
enum FileWriteResult {
  WRITE_REFUSED = -1,
  WRITE_NO_BASE = -2,
  WRITE_OPEN_FAILED = -3,
  WRITE_SHORT = -4,
};

// A slot whose bytes are all zero is free. Removing and clearing rely on that and simply zero the
// memory.
struct StoreEntry {
  int used;
  char key[KEY_CHARS];
  char value[VALUE_CHARS];
};

// Static storage starts zeroed, so every slot is free at first. Slots are searched in order and
// hold no sorting.
StoreEntry s_store[STORE_ENTRIES];

// NO_BASE is kept apart from REFUSED only so that FileWrite can report it with its own code; the
// other callers treat both as failure.
enum class PathResult { OK, REFUSED, NO_BASE };

// Whether the real location of ospath (links followed) is inside the script data folder.
bool StaysInScriptData(const char *base, const char *ospath) {
  char folder[MAX_OSPATH];
  FS_BuildOSPathForThread(base, SCRIPT_DATA_GAME, SCRIPT_DATA_FOLDER, folder, 1);
  // An empty folder path counts as outside, so nothing is compared against an empty string.
  return folder[0] && Scr_OSPathStaysInside(folder, ospath);
}

// The OS path of a script path in the script data folder. Refusals are warned about with the
// builtin's name.
PathResult ScriptDataPath(const char *function, const char *path, char *ospath) {
  // Cleared first, so that each refusal below leaves the caller with an empty path.
  ospath[0] = 0;
  if (!path) {
    Com_PrintWarning(CON_CHANNEL_SCRIPT_WARNING, "%s: null path\n", function);
    return PathResult::REFUSED;
  }
  // Scr_IsPlainScriptPath refuses ".." as well; looking for it here first gives the script the
  // more precise warning.
  if (strstr(path, "..")) {
    Com_PrintWarning(CON_CHANNEL_SCRIPT_WARNING, "%s: directory traversal is not allowed (%s)\n", function, path);
    return PathResult::REFUSED;
  }
  if (!Scr_IsPlainScriptPath(path)) {
    Com_PrintWarning(CON_CHANNEL_SCRIPT_WARNING, "%s: only paths inside the script data folder are allowed (%s)\n",
                     function, path);
    return PathResult::REFUSED;
  }
  char relative[RELATIVE_PATH_CHARS];
  const size_t folderLength = strlen(SCRIPT_DATA_FOLDER);
  // The prefix counts only when a separator follows it. "scriptdata/a.txt" and "a.txt" name the
  // same file, while "scriptdatabase.txt" is an ordinary name and becomes
  // "scriptdata/scriptdatabase.txt".
  const bool prefixed =
      !strncmp(path, SCRIPT_DATA_FOLDER, folderLength) && (path[folderLength] == '/' || path[folderLength] == '\\');
  const size_t length = prefixed ? strlen(path) : folderLength + 1 + strlen(path);
  // A cut name would name another file: the script hears of it instead.
  if (length >= sizeof(relative)) {
    Scr_Errorf("%s: the path is longer than %d characters (%s)", function, RELATIVE_PATH_CHARS - 1, path);
    return PathResult::REFUSED;
  }
  if (prefixed)
    Ar_strncpyz(relative, path, sizeof(relative));
  else
    snprintf(relative, sizeof(relative), "%s/%s", SCRIPT_DATA_FOLDER, path);
  const char *base = Cvar_VariableString("fs_basepath");
  if (!base || !base[0]) return PathResult::NO_BASE;
  FS_BuildOSPathForThread(base, SCRIPT_DATA_GAME, relative, ospath, 1);
  if (!ospath[0]) return PathResult::REFUSED;
  // The checks above only looked at the text of the name. This one looks at the disk and needs the
  // finished OS path, so it comes last.
  if (!StaysInScriptData(base, ospath)) {
    Com_PrintWarning(CON_CHANNEL_SCRIPT_WARNING, "%s: the path leads out of the script data folder (%s)\n", function,
                     path);
    ospath[0] = 0;
    return PathResult::REFUSED;
  }
  return PathResult::OK;
}

// Raises the script error itself; a builtin has to return at once when this gives false, before it
// reads any parameter.
bool NeedArgs(unsigned int count, const char *usage) {
  if (Scr_GetNumParam() >= count) return true;
  Scr_Error(usage);
  return false;
}

// Writes the whole text to a new file that replaces ospath once it reached the disk.
int ReplaceWith(const char *ospath, const char *text, size_t length) {
  // Scr_BeginReplace also creates the missing folders. From here on the handle belongs to
  // Scr_CommitReplace, which closes it on every path.
  FILE *f = Scr_BeginReplace(ospath);
  if (!f) return WRITE_OPEN_FAILED;
  const size_t written = fwrite(text, 1, length, f);
  // The commit is called even after a short write, because with false it removes the temporary and
  // leaves the old file as it was. A full write that could not be synced or renamed reports
  // WRITE_OPEN_FAILED, a partial one WRITE_SHORT.
  if (!Scr_CommitReplace(f, ospath, written == length)) return written == length ? WRITE_OPEN_FAILED : WRITE_SHORT;
  return static_cast<int>(written);
}

// Writes straight into the existing file, without the temporary that ReplaceWith uses, so a short
// write can leave part of the text at the end.
int AppendTo(const char *ospath, const char *text, size_t length) {
  Scr_CreateFoldersOf(ospath);
  FILE *f = Sys_OpenPrivateAppendFile(ospath);
  if (!f) return WRITE_OPEN_FAILED;
  const size_t written = fwrite(text, 1, length, f);
  fclose(f);
  return written == length ? static_cast<int>(written) : WRITE_SHORT;
}

StoreEntry *FindEntry(const char *key) {
  for (StoreEntry &e : s_store) {
    if (e.used && !strcmp(e.key, key)) return &e;
  }
  return nullptr;
}

void StoreSet(const char *key, const char *value) {
  // An existing key is looked for first, so setting it again overwrites its slot and still works
  // when the store is full. Only a new key needs a free slot and can be dropped.
  StoreEntry *entry = FindEntry(key);
  if (!entry) {
    for (StoreEntry &e : s_store) {
      if (!e.used) {
        entry = &e;
        break;
      }
    }
  }
  if (!entry) {
    Com_PrintWarning(CON_CHANNEL_SCRIPT_WARNING, "[storage] full (%d entries) -- set('%s') dropped\n", STORE_ENTRIES,
                     key);
    return;
  }
  entry->used = 1;
  Ar_strncpyz(entry->key, key, sizeof(entry->key));
  Ar_strncpyz(entry->value, value, sizeof(entry->value));
}

// Builds the path without looking at links on the disk. It serves the dump and the removal of its
// temporary; loading goes through ScriptDataPath instead.
bool StoragePath(char *ospath) {
  char relative[RELATIVE_PATH_CHARS];
  snprintf(relative, sizeof(relative), "%s/%s", SCRIPT_DATA_FOLDER, STORAGE_FILE);
  const char *base = Cvar_VariableString("fs_basepath");
  if (!base || !base[0]) return false;
  FS_BuildOSPathForThread(base, SCRIPT_DATA_GAME, relative, ospath, 1);
  return ospath[0] != 0;
}

}  // namespace

void Scr_RemoveStaleStorageTemporary() {
  char ospath[MAX_OSPATH];
  if (!StoragePath(ospath)) return;
  // The suffix has to match REPLACE_SUFFIX in gscr_scriptpaths.cpp, since the file removed here is
  // the temporary that an interrupted dump left behind.
  remove(va("%s.tmp", ospath));
}

void GScr_FileWrite() {
  if (!NeedArgs(2, "FileWrite: needs (path, text [, mode])")) return;
  char ospath[MAX_OSPATH];
  const PathResult where = ScriptDataPath("FileWrite", Scr_GetString(0), ospath);
  if (where != PathResult::OK) {
    Scr_AddInt(where == PathResult::NO_BASE ? WRITE_NO_BASE : WRITE_REFUSED);
    return;
  }
  const char *text = Scr_GetString(1);
  // Any mode other than exactly "append" replaces the file, as does leaving the mode out.
  const bool append = Scr_GetNumParam() > 2 && !strcmp(Scr_GetString(2), "append");
  Scr_AddInt(append ? AppendTo(ospath, text, strlen(text)) : ReplaceWith(ospath, text, strlen(text)));
}

void GScr_FileRead() {
  if (!NeedArgs(1, "FileRead: needs (path)")) return;
  char ospath[MAX_OSPATH];
  if (ScriptDataPath("FileRead", Scr_GetString(0), ospath) != PathResult::OK) {
    Scr_AddString("");
    return;
  }
  FILE *f = fopen(ospath, "rb");
  if (!f) {
    Scr_AddString("");
    return;
  }
  std::string text(READ_LIMIT, '\0');
  // Shrinks the buffer to what was read, so a file longer than READ_LIMIT is cut there. The script
  // gets a C string, which ends at the first zero byte in the file.
  text.resize(fread(text.data(), 1, READ_LIMIT, f));
  fclose(f);
  Scr_AddString(text.c_str());
}

void GScr_FileExists() {
  if (!NeedArgs(1, "FileExists: needs (path)")) return;
  char ospath[MAX_OSPATH];
  const bool found = ScriptDataPath("FileExists", Scr_GetString(0), ospath) == PathResult::OK &&
                     FS_FileExistsOSPath(ospath);
  Scr_AddBool(found ? 1 : 0);
}

void GScr_FileRemove() {
  if (!NeedArgs(1, "FileRemove: needs (path)")) return;
  char ospath[MAX_OSPATH];
  const bool removed = ScriptDataPath("FileRemove", Scr_GetString(0), ospath) == PathResult::OK && !remove(ospath);
  Scr_AddBool(removed ? 1 : 0);
}

void GScr_FileRename() {
  if (!NeedArgs(2, "FileRename: needs (from, to)")) return;
  char from[MAX_OSPATH];
  char to[MAX_OSPATH];
  if (ScriptDataPath("FileRename", Scr_GetString(0), from) != PathResult::OK ||
      ScriptDataPath("FileRename", Scr_GetString(1), to) != PathResult::OK) {
    Scr_AddInt(-1);
    return;
  }
  // rename() does not create folders, so those of the new name have to exist beforehand.
  Scr_CreateFoldersOf(to);
  Scr_AddInt(rename(from, to) == 0 ? 1 : -1);
}

void GScr_FileCopy() {
  if (!NeedArgs(2, "FileCopy: needs (from, to)")) return;
  char from[MAX_OSPATH];
  char to[MAX_OSPATH];
  if (ScriptDataPath("FileCopy", Scr_GetString(0), from) != PathResult::OK ||
      ScriptDataPath("FileCopy", Scr_GetString(1), to) != PathResult::OK) {
    Scr_AddInt(-1);
    return;
  }
  FILE *source = fopen(from, "rb");
  if (!source) {
    Scr_AddInt(-1);
    return;
  }
  // The target is written under a temporary name, so copying a file onto itself does not truncate
  // the source while it is being read.
  FILE *target = Scr_BeginReplace(to);
  if (!target) {
    fclose(source);
    Scr_AddInt(-1);
    return;
  }
  char block[COPY_BLOCK];
  bool complete = true;
  for (size_t n; (n = fread(block, 1, sizeof(block), source)) > 0;) {
    if (fwrite(block, 1, n, target) != n) {
      complete = false;
      break;
    }
  }
  fclose(source);
  Scr_AddInt(Scr_CommitReplace(target, to, complete) ? 1 : -1);
}

void GScr_StorageSet() {
  if (!NeedArgs(2, "StorageSet: needs (key, value)")) return;
  const char *key = Scr_GetString(0);
  // An undefined value is stored as an empty string: the key then exists and StorageHas finds it.
  const char *value = Scr_GetType(1) == VAR_UNDEFINED ? "" : Scr_GetString(1);
  if (!key[0]) {
    Scr_Error("StorageSet: empty key");
    return;
  }
  // Tab and newline separate the fields and lines of the dump. A key "a\tb" would come back from a
  // load as key "a" with a value starting with "b".
  if (strpbrk(key, "\t\n") || strpbrk(value, "\t\n")) {
    Scr_Error("StorageSet: key/value cannot contain tab or newline");
    return;
  }
  StoreSet(key, value);
}

void GScr_StorageGet() {
  if (!NeedArgs(1, "StorageGet: needs (key)")) return;
  const StoreEntry *entry = FindEntry(Scr_GetString(0));
  // A missing key is a script error and not an empty result, so scripts that are unsure ask
  // StorageHas first.
  if (!entry) {
    Scr_Error("StorageGet: key not found");
    return;
  }
  Scr_AddString(entry->value);
}

void GScr_StorageHas() {
  if (!NeedArgs(1, "StorageHas: needs (key)")) return;
  Scr_AddBool(FindEntry(Scr_GetString(0)) ? 1 : 0);
}

void GScr_StorageRemove() {
  if (!NeedArgs(1, "StorageRemove: needs (key)")) return;
  StoreEntry *entry = FindEntry(Scr_GetString(0));
  // Zeroing also resets the used flag, which frees the slot. The next new key may take it, so the
  // order of a dump need not be the order of setting.
  if (entry) memset(entry, 0, sizeof(*entry));
  Scr_AddBool(entry ? 1 : 0);
}

void GScr_StorageClear() { memset(s_store, 0, sizeof(s_store)); }

void GScr_StorageDump() {
  char ospath[MAX_OSPATH];
  if (!StoragePath(ospath)) {
    Scr_AddInt(-1);
    return;
  }
  std::string text;
  int entries = 0;
  for (const StoreEntry &e : s_store) {
    if (!e.used) continue;
    text += e.key;
    text += '\t';
    text += e.value;
    text += '\n';
    ++entries;
  }
  // Only negative results are failures: an empty store writes an empty file and returns 0.
  if (ReplaceWith(ospath, text.data(), text.size()) < 0) {
    Com_PrintWarning(CON_CHANNEL_SCRIPT_WARNING, "StorageDump: fopen failed for '%s'\n", ospath);
    Scr_AddInt(-2);
    return;
  }
  Com_DPrintf(CON_CHANNEL_SCRIPT_WARNING, "[storage] dumped %d entries / %d bytes -> %s\n", entries,
              static_cast<int>(text.size()), ospath);
  Scr_AddInt(static_cast<int>(text.size()));
}

void GScr_StorageLoad() {
  char ospath[MAX_OSPATH];
  // A dump replaces a link by the file itself; a load never reads through a link out of the folder.
  FILE *f = ScriptDataPath("StorageLoad", STORAGE_FILE, ospath) == PathResult::OK ? fopen(ospath, "rb") : nullptr;
  if (!f) {
    Scr_AddInt(0);
    return;
  }
  int loaded = 0;
  char line[LOAD_LINE_CHARS];
  // Entries are merged into the store: keys that the file does not name keep their values, and
  // keys it does name are overwritten. Lines without a tab or with an empty key are skipped.
  while (fgets(line, sizeof(line), f)) {
    line[strcspn(line, "\n")] = 0;
    line[strcspn(line, "\r")] = 0;
    char *tab = strchr(line, '\t');
    if (!tab) continue;
    *tab = 0;
    if (!line[0]) continue;
    StoreSet(line, tab + 1);
    // Counts the lines handed to StoreSet, so a key that stands twice in the file counts twice.
    ++loaded;
  }
  fclose(f);
  Com_DPrintf(CON_CHANNEL_SCRIPT_WARNING, "[storage] loaded %d entries from %s\n", loaded, ospath);
  Scr_AddInt(loaded);
}
