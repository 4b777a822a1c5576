// Owner-only file creation and flushing to disk for the configuration writers and for every file
// that holds players' addresses (the logs); the names, the temporary copy and the final rename are
// the callers' (through the filesystem).
#include "core/sys_privatefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

FILE *Sys_CreatePrivateFile(const char *ospath) {
  if (!ospath || !ospath[0]) return nullptr;
  // A fresh inode: nobody can hold the file open from an earlier, more permissive mode.
  if (unlink(ospath) != 0 && errno != ENOENT) return nullptr;
  int fd = open(ospath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    unlink(ospath);
  }
  return f;
}

namespace {

// Opens ospath for writing with the given extra flags, creating it with mode 0600 and narrowing an
// existing file to 0600 before anything is written (a symbolic link is refused, never followed).
FILE *OpenPrivate(const char *ospath, int flags, const char *mode) {
  if (!ospath || !ospath[0]) return nullptr;
  int fd = open(ospath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
  if (fd < 0) return nullptr;
  if (fchmod(fd, 0600) != 0) {
    close(fd);
    return nullptr;
  }
  FILE *f = fdopen(fd, mode);
  if (!f) close(fd);
  return f;
}

}  // namespace

FILE *Sys_OpenPrivateAppendFile(const char *ospath) { return OpenPrivate(ospath, O_APPEND, "ab"); }

// Emptied at its opening but written at its end all the same: a log rotated by copying and then
// truncating it (logrotate's copytruncate) goes on at its new start, not after a hole.
FILE *Sys_OpenPrivateWriteFile(const char *ospath) { return OpenPrivate(ospath, O_TRUNC | O_APPEND, "wb"); }

arboolean Sys_SyncFile(FILE *f) {
  if (!f) return qfalse;
  if (fflush(f) != 0 || ferror(f)) return qfalse;
  return fsync(fileno(f)) == 0 ? qtrue : qfalse;
}

arboolean Sys_SyncDirectoryOf(const char *ospath) {
  if (!ospath || !ospath[0]) return qfalse;
  std::string dir(ospath);
  const size_t slash = dir.find_last_of('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return qfalse;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced ? qtrue : qfalse;
}
