// What the filesystem asks of the OS about file names and kinds: case-insensitive path resolution
// (game names are case-insensitive on the game's original platform, Linux names are not, so a loose
// file is found whatever its case on disk), directories among streams, the read-only attribute.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>

#include "core/fs_local.h"

namespace {

bool PathExists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// Replaces the component [comp, comp + len) of path (terminated at comp + len) with the on-disk
// spelling found in its parent directory. False when the parent holds no match.
bool MatchComponent(char *path, char *comp, size_t len) {
  char parentBuf[MAX_OSPATH];
  const char *parent;
  if (comp == path) {
    parent = ".";
  } else {
    size_t plen = static_cast<size_t>(comp - path - 1);
    if (plen == 0) {
      parent = "/";
    } else {
      if (plen >= sizeof(parentBuf)) return false;
      memcpy(parentBuf, path, plen);
      parentBuf[plen] = '\0';
      parent = parentBuf;
    }
  }
  DIR *dir = opendir(parent);
  if (!dir) return false;
  char best[MAX_OSPATH];
  bool found = false;
  while (struct dirent *ent = readdir(dir)) {
    if (strlen(ent->d_name) != len || strncasecmp(ent->d_name, comp, len) != 0) continue;
    // Several spellings may exist side by side; take the smallest so the choice is stable.
    if (!found || strcmp(ent->d_name, best) < 0) {
      memcpy(best, ent->d_name, len + 1);
      found = true;
    }
  }
  closedir(dir);
  if (found) memcpy(comp, best, len);
  return found;
}

}  // namespace

arboolean Sys_ResolvePathCase(char *path, int start) {
  if (PathExists(path)) return qtrue;
  size_t total = strlen(path);
  if (start < 0 || static_cast<size_t>(start) > total) return qfalse;
  char *p = path + start;
  while (*p) {
    while (*p == '/') p++;
    if (!*p) break;
    char *end = strchr(p, '/');
    if (!end) end = path + total;
    char saved = *end;
    *end = '\0';
    bool ok = PathExists(path) || MatchComponent(path, p, static_cast<size_t>(end - p));
    *end = saved;
    if (!ok) return qfalse;
    p = end;
  }
  return PathExists(path) ? qtrue : qfalse;
}

void Sys_ClearReadOnly(const char *path) {
  struct stat st;
  if (stat(path, &st) == 0 && !(st.st_mode & S_IWUSR)) chmod(path, st.st_mode | S_IWUSR);
}

arboolean Sys_StreamIsDirectory(FILE *f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode) ? qtrue : qfalse;
}

arboolean Sys_RegularFileSize(FILE *f, long long *size) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return qfalse;
  *size = static_cast<long long>(st.st_size);
  return qtrue;
}
