// Custom scripts of the operator: every ".gsc" below "userraw/scripts" of the home path is
// compiled at each script load, and its optional main and init run once as threads on the first
// server frame after it.
#include <sys/stat.h>

#include <cstring>

#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"

namespace {

// 64 custom scripts; the scripts folder and six levels of sub-folders are scanned.
constexpr int MAX_USER_SCRIPTS = 64;
// Room for the script name with its folders but without ".gsc", terminator included.
constexpr int MAX_USER_SCRIPT_NAME = 128;
// The scripts folder itself is depth 0, so depths 1 to 6 are its sub-folders.
constexpr int MAX_SCAN_DEPTH = 6;
constexpr int MAX_SCAN_PATH = 256;
constexpr int MAX_SCAN_PREFIX = 64;

// One compiled script. A handle of 0 means that the script has no such function, and it is then
// skipped at the run.
struct userScript_t {
  char name[MAX_USER_SCRIPT_NAME];
  int mainHandle;
  int initHandle;
};

userScript_t s_userScripts[MAX_USER_SCRIPTS];
int s_userScriptCount;
// Set by a load that found scripts and cleared by the run, so each load starts its scripts once.
int s_userScriptsPending;

bool ur_hasScript(const char *name) {
  for (int i = 0; i < s_userScriptCount; ++i) {
    if (!Ar_stricmp(s_userScripts[i].name, name)) return true;
  }
  return false;
}

// A link inside the folder could lead anywhere on the machine: only real folders are entered and
// only real files compiled.
bool ur_isReal(const char *path, bool folder) {
  struct stat st;
  // lstat describes a link itself where stat would follow it, so a link fails both the folder and
  // the file test.
  return lstat(path, &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
}

// Compiles the files of one folder, then goes down into its sub-folders. Scripts are recorded in
// this order and later run in it, so those of an outer folder come before those of its
// sub-folders.
void ur_scan(const char *path, const char *prefix, int depth) {
  if (depth > MAX_SCAN_DEPTH) return;
  int count = 0;
  if (char **files = Sys_ListFiles(path, "gsc", nullptr, &count, qfalse)) {
    for (int i = 0; i < count; ++i) {
      const char *file = files[i];
      const int len = static_cast<int>(strlen(file));
      // The length test drops a file named just ".gsc" and keeps the suffix pointer from starting
      // before the name.
      if (len <= 4 || Ar_stricmp(file + len - 4, ".gsc")) continue;
      char filePath[MAX_SCAN_PATH];
      Com_sprintf(filePath, sizeof(filePath), "%s/%s", path, file);
      if (!ur_isReal(filePath, false)) continue;
      char name[MAX_USER_SCRIPT_NAME];
      // The precision cuts off the extension: prefix "scripts" and file "mod.gsc" give
      // "scripts/mod".
      Com_sprintf(name, sizeof(name), "%s/%.*s", prefix, len - 4, file);
      // Names are compared without letter case, so of two files that differ only in case the first
      // one listed is used.
      if (ur_hasScript(name)) continue;
      if (s_userScriptCount >= MAX_USER_SCRIPTS) {
        Com_PrintWarning(CON_CHANNEL_SCRIPT_WARNING, "[userraw] script table full, '%s' dropped\n", name);
        // Goes on instead of leaving the loop, so each dropped script is named in the log.
        continue;
      }
      // The last argument makes the label optional: a script without main or init gives handle 0
      // and no error.
      const int mainHandle = GScr_LoadScriptAndLabel(name, "main", 0);
      const int initHandle = GScr_LoadScriptAndLabel(name, "init", 0);
      userScript_t &rec = s_userScripts[s_userScriptCount++];
      Ar_strncpyz(rec.name, name, sizeof(rec.name));
      rec.mainHandle = mainHandle;
      rec.initHandle = initHandle;
      Com_Printf(CON_CHANNEL_SCRIPT_WARNING, "[userraw] compiled '%s' (main=%d init=%d)\n", name, mainHandle,
                 initHandle);
    }
    Sys_FreeFileList(files);
  }
  if (char **dirs = Sys_ListFiles(path, "/", nullptr, &count, qfalse)) {
    for (int i = 0; i < count; ++i) {
      // Entering these would scan the same folder or its parent again.
      if (!strcmp(dirs[i], ".") || !strcmp(dirs[i], "..")) continue;
      char subPath[MAX_SCAN_PATH];
      char subPrefix[MAX_SCAN_PREFIX];
      Com_sprintf(subPath, sizeof(subPath), "%s/%s", path, dirs[i]);
      Com_sprintf(subPrefix, sizeof(subPrefix), "%s/%s", prefix, dirs[i]);
      // The listing stays allocated during the recursion because the loop still needs its names;
      // it is freed once all sub-folders are done.
      if (ur_isReal(subPath, true)) ur_scan(subPath, subPrefix, depth + 1);
    }
    Sys_FreeFileList(dirs);
  }
}

void ur_runEntry(const char *path, int handle, const char *label) {
  if (!handle) return;
  Com_Printf(CON_CHANNEL_SCRIPT_WARNING, "^3[gsc]^7 exec %s::%s()\n", path, label);
  // The thread starts without arguments, and its id is released at once because nothing here waits
  // for it.
  Scr_FreeThread(Scr_ExecThread(handle, 0));
}

}  // namespace

int ScrExt_LoadUserRawScripts() {
  // Earlier records are dropped first, since their handles belong to the previous script load.
  s_userScriptCount = 0;
  const char *home = Cvar_VariableString("fs_homepath");
  if (!home || !home[0]) {
    // Without a home path the flag must be cleared too, or a run left over from an earlier load
    // would stay pending.
    s_userScriptsPending = 0;
    return 0;
  }
  char path[MAX_SCAN_PATH];
  FS_BuildOSPathForThread(home, "userraw", "scripts", path, 0);
  if (path[0]) ur_scan(path, "scripts", 0);
  if (s_userScriptCount) {
    Com_Printf(CON_CHANNEL_SCRIPT_WARNING, "[userraw] %d custom script(s) ready\n", s_userScriptCount);
  }
  s_userScriptsPending = s_userScriptCount > 0;
  return s_userScriptCount > 0;
}

void ScrExt_RunPendingUserScripts() {
  if (!s_userScriptsPending) return;
  // Cleared before the threads start, so a call made while they run finds nothing pending and
  // cannot start them twice.
  s_userScriptsPending = 0;
  for (int i = 0; i < s_userScriptCount; ++i) {
    char path[MAX_USER_SCRIPT_NAME];
    // This path is only for the log line; the threads are started by handle.
    Scr_LogGscPath(path, sizeof(path), s_userScripts[i].name);
    // Each script's main starts before its init, and both before the next script's main, so an
    // init cannot count on the main of a later script.
    ur_runEntry(path, s_userScripts[i].mainHandle, "main");
    ur_runEntry(path, s_userScripts[i].initHandle, "init");
  }
}
