// Where script file builtins may reach: a name is taken only when it stays inside the folder it is
// meant for, by its text and on the disk (a link inside the folder that leads out of it is not
// followed). Whole files are rewritten through a temporary that replaces the old one only once
// everything reached the disk, so that a crash never leaves half a file.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/arshared.h"
#include "core/filesystem.h"
#include "core/sys_privatefile.h"
#include "scrlib/scrlib_local.h"

namespace {

constexpr char REPLACE_SUFFIX[] = ".tmp";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The real path of the deepest part of ospath that exists (the whole path when it exists).
bool ResolveExistingPart(const char *ospath, char *resolved) {
  char path[PATH_MAX];
  Ar_strncpyz(path, ospath, sizeof(path));
  for (;;) {
    if (realpath(path, resolved)) return true;
    if (errno != ENOENT) return false;
    char *slash = strrchr(path, '/');
    if (!slash || slash == path) return false;
    *slash = 0;
  }
}

}  // namespace

bool Scr_IsPlainScriptPath(const char *name) {
  if (!name || !name[0]) return false;
  if (IsSeparator(name[0])) return false;
  return FS_IsSafeGamePath(name) != 0 && !strstr(name, "..");
}

namespace {

// The general check: both real locations compared.
bool ResolvesInside(const char *folder, const char *ospath) {
  char root[PATH_MAX];
  char resolved[PATH_MAX];
  // A folder that does not exist yet holds nothing a link could lead out of.
  if (!ResolveExistingPart(folder, root) || !ResolveExistingPart(ospath, resolved)) return false;
  const size_t length = strlen(root);
  if (strncmp(resolved, root, length) != 0) return false;
  return resolved[length] == 0 || resolved[length] == '/';
}

}  // namespace

bool Scr_OSPathStaysInside(const char *folder, const char *ospath) {
  size_t length = strlen(folder);
  while (length > 1 && folder[length - 1] == '/') --length;
  // The usual case: ospath names plain folders and files below the folder, and no link among
  // them can lead anywhere else. One look at each part below the folder tells so.
  if (strncmp(ospath, folder, length) != 0 || (ospath[length] && ospath[length] != '/') ||
      strstr(ospath + length, "/.") || strlen(ospath) >= PATH_MAX)
    return ResolvesInside(folder, ospath);
  char path[PATH_MAX];
  Ar_strncpyz(path, ospath, sizeof(path));
  for (char *end = path + length; *end;) {
    char *next = strchr(end + 1, '/');
    if (next) *next = 0;
    struct stat st;
    if (lstat(path, &st) != 0) return errno == ENOENT;  // nothing further exists below
    if (S_ISLNK(st.st_mode)) return ResolvesInside(folder, ospath);
    if (!next) break;
    *next = '/';
    end = next;
  }
  return true;
}

void Scr_CreateFoldersOf(const char *ospath) {
  char dir[MAX_OSPATH + sizeof(REPLACE_SUFFIX)];
  Ar_strncpyz(dir, ospath, sizeof(dir));
  char *slash = strrchr(dir, '/');
  if (!slash || slash == dir) return;
  *slash = 0;
  const size_t length = strlen(dir);
  // Up from the file's own folder to the deepest one that exists (mostly the first look), then
  // each missing one made once on the way down.
  size_t existing = length;
  struct stat st;
  while (stat(dir, &st) != 0) {
    char *up = strrchr(dir, '/');
    if (!up || up == dir) {
      existing = 0;
      break;
    }
    *up = 0;
    existing = static_cast<size_t>(up - dir);
  }
  for (size_t i = existing; i < length; ++i) {
    if (!dir[i]) dir[i] = '/';
  }
  for (size_t i = existing + 1; i <= length; ++i) {
    if (i < length && dir[i] != '/') continue;
    const char kept = dir[i];
    dir[i] = 0;
    if (mkdir(dir, 0777) != 0 && errno != EEXIST) return;
    dir[i] = kept;
  }
}

FILE *Scr_BeginReplace(const char *ospath) {
  char temporary[MAX_OSPATH + sizeof(REPLACE_SUFFIX)];
  snprintf(temporary, sizeof(temporary), "%s%s", ospath, REPLACE_SUFFIX);
  Scr_CreateFoldersOf(temporary);
  return Sys_CreatePrivateFile(temporary);
}

bool Scr_CommitReplace(FILE *f, const char *ospath, bool keep) {
  char temporary[MAX_OSPATH + sizeof(REPLACE_SUFFIX)];
  snprintf(temporary, sizeof(temporary), "%s%s", ospath, REPLACE_SUFFIX);
  const bool synced = Sys_SyncFile(f) != 0;
  fclose(f);
  if (!keep || !synced || rename(temporary, ospath) != 0) {
    remove(temporary);
    return false;
  }
  Sys_SyncDirectoryOf(ospath);
  return true;
}
