// Set-up shared by the fuzz targets: the engine's locks and the calling thread noted as the main
// thread, as the program has them before it reads any outside input; and scratch folders that
// never outlive their run. (Standard output is silenced for every target by support/fuzz_quiet.cpp.)
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_thread.h"

extern "C" void __sanitizer_set_death_callback(void (*callback)(void));

inline bool FuzzEngine_InitThreads() {
  Com_InitLoaderServices({.upTo = COM_LOADER_THREADS});
  return true;
}

// Threads, both zones and the cvar registry: what every reader above the string library needs.
inline bool FuzzEngine_InitCore() {
  Com_InitLoaderServices({.upTo = COM_LOADER_CVARS});
  return true;
}

namespace fuzz_engine_detail {

constexpr char kScratchPrefix[] = "zarvo-fuzz-";

inline std::string &ScratchDir() {
  static std::string dir;
  return dir;
}

inline void RemoveScratchDir() {
  if (ScratchDir().empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(ScratchDir(), ec);
  ScratchDir().clear();
}

// Folders of runs that ended without their clean-up (killed, timed out): the process id in the
// name tells whether their owner is gone.
inline void RemoveOrphanedScratchDirs(const std::filesystem::path &tmp, const std::string &prefix) {
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(tmp, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const long pid = strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid <= 0 || pid == getpid()) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code removeError;
    std::filesystem::remove_all(entry.path(), removeError);
  }
}

}  // namespace fuzz_engine_detail

// Console text of the inputs is formatted as always, then kept in a buffer that is dropped when
// full, so that writing it (and the console's own coverage) stays out of the run. With
// ZARVO_FUZZ_VERBOSE=1 it reaches the console. A reader that captures the console itself (a remote
// command's reply) ends the drop with its own capture: such targets arm it again for every input.
inline void FuzzEngine_DropConsoleText() {
  static char text[4096];
  static const bool verbose = [] {
    const char *value = getenv("ZARVO_FUZZ_VERBOSE");
    return value && value[0] == '1';
  }();
  if (verbose) return;
  Com_BeginRedirect(text, sizeof(text), [](const char *, arboolean) {});
}

// One scratch folder per run, removed at exit and when a sanitizer ends the run; folders that
// killed runs of the same target left behind are removed first. It lies in memory (/dev/shm)
// where that exists: on a disk file system, rewriting a file per input waits for the disk
// (ext4 flushes a file truncated to nothing), which slows a target tenfold. Otherwise below TMPDIR
// or /tmp.
inline std::string FuzzEngine_ScratchDir(const char *target) {
  using namespace fuzz_engine_detail;
  const char *tmpEnv = getenv("TMPDIR");
  const std::filesystem::path tmp = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm"
                                    : tmpEnv && tmpEnv[0]                ? tmpEnv
                                                                         : "/tmp";
  const std::string prefix = std::string(kScratchPrefix) + target + "-";
  RemoveOrphanedScratchDirs(tmp, prefix);
  std::string tmpl = (tmp / (prefix + std::to_string(getpid()) + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) abort();
  ScratchDir() = tmpl;
  atexit(RemoveScratchDir);
  __sanitizer_set_death_callback(RemoveScratchDir);
  return tmpl;
}

// Writes a whole file of the scratch folder (each input of the file-reading targets); aborts on
// failure, which only a broken machine gives.
inline void FuzzEngine_WriteFile(const std::string &path, const void *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

// The file an input is written into, created empty and kept open for the whole run.
inline int FuzzEngine_OpenInputFile(const std::string &path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  return fd;
}

// Writes an input over the last one in place, cut to its length: two calls instead of the open,
// write and close of a fresh file (and no stream buffer allocated per input).
inline void FuzzEngine_RewriteInputFile(int fd, const void *data, size_t size) {
  if (ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
    abort();
  }
}
