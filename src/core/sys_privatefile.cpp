// Owner-only file creation and flushing to disk for the configuration writers; the names, the
// temporary copy and the final rename are the callers' (through the filesystem).
#include "core/sys_privatefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

arboolean Sys_CreatePrivateFile(const char *ospath) {
  if (!ospath || !ospath[0]) return qfalse;
  // A fresh inode: nobody can hold the file open from an earlier, more permissive mode.
  if (unlink(ospath) != 0 && errno != ENOENT) return qfalse;
  int fd = open(ospath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return qfalse;
  close(fd);
  return qtrue;
}

arboolean Sys_SyncFile(FILE *f) {
  if (!f) return qfalse;
  if (fflush(f) != 0 || ferror(f)) return qfalse;
  return fsync(fileno(f)) == 0 ? qtrue : qfalse;
}
