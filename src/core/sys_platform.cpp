// Platform services on Linux: monotonic clocks, sleeping, directory listing and creation, starting
// and replacing processes without a shell, memory protection, dlopen, getrandom, the PEM root
// bundle, the user name and the program's paths. The Windows-named wrappers are in sys_winwrap.cpp.
#include "core/sys_platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <mbedtls/pem.h>
#include <mbedtls/version.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/common_private.h"
#include "core/console.h"

// Wraps Linux calls for the rest of the server and keeps a little process-wide state between them:
// the clock base, the last loaded library and fixed buffers for the paths and names. Time readings
// run from the clock source through a whole-second base that Sys_TimerInit sets once, so it
// belongs ahead of the first reading that is meant to count from the start. A command line is
// split into an argument vector, then either spawned beside the server with a reaper thread or
// executed in its place. The path getters return what WinMain and Sys_Main stored earlier. Text
// results point into static or shared buffers, so a later call of the same function can overwrite
// them.
extern char **environ;

namespace {

constexpr int MAX_OSPATH_SIZE = 256;  // the stored paths hold 255 characters
constexpr int USERNAME_SIZE = 1024;
constexpr int DIRECTORY_CONTENT_MAX_PATH = 250;
// Both splitters stop at this many words; the argv array has one slot more for the null pointer
// that exec and spawn require at its end.
constexpr int MAX_SPAWN_ARGS = 256;
constexpr int LIBRARY_ERROR_SIZE = 1024;
constexpr int ERROR_DIALOG_TEXT_SIZE = 1024;
constexpr long long USEC_PER_SEC = 1000000;
// Bundles are a few hundred kilobytes; anything far beyond is not a certificate bundle.
constexpr long CERT_BUNDLE_MAX_BYTES = 64L * 1024 * 1024;
const char *const DEFAULT_CERT_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";
const char *const DEFAULT_USERNAME = "Trq-Admin";
const char *const PEM_CERT_BEGIN = "-----BEGIN CERTIFICATE-----";
const char *const PEM_CERT_END = "-----END CERTIFICATE-----";

// ---- Clocks --------------------------------------------------------------------------------

std::atomic<sysClockFunc_t> clockSource{nullptr};
// Zero until Sys_TimerInit runs, so readings taken before it count from the clock's own origin.
std::atomic<long long> sys_timeBase{0};  // whole seconds
std::once_flag timerInitOnce;

// Everything that tells the time ends here or in Sys_MsecSince, and both look at clockSource
// first, so an installed clock moves all readings together.
long long Sys_MonotonicUsec() {
  sysClockFunc_t source = clockSource.load(std::memory_order_acquire);
  if (source) return source();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * USEC_PER_SEC + ts.tv_nsec / 1000;
}

long long Sys_UsecSinceBase() { return Sys_MonotonicUsec() - sys_timeBase.load(std::memory_order_relaxed) * USEC_PER_SEC; }

// Milliseconds since a whole second. A test's clock gives microseconds, divided as ever; the real
// clock's reading is converted without the 64-bit division, a library call on this 32-bit build
// that the script VM's loop guard would pay at every thread it wakes.
long long Sys_MsecSince(long long baseSeconds) {
  if (clockSource.load(std::memory_order_acquire)) return (Sys_MonotonicUsec() - baseSeconds * USEC_PER_SEC) / 1000;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return Sys_MillisecondsOfReading(ts.tv_sec, ts.tv_nsec, baseSeconds);
}

// Splits the time into the two fields nanosleep takes: 1500000 becomes 1 second and 500000000
// nanoseconds. Zero or less gives up the processor once and returns.
void Sys_SleepTimespec(long long usec) {
  if (usec <= 0) {
    sched_yield();
    return;
  }
  timespec ts;
  ts.tv_sec = static_cast<time_t>(usec / USEC_PER_SEC);
  ts.tv_nsec = static_cast<long>((usec % USEC_PER_SEC) * 1000);
  // nanosleep writes the unslept remainder back into ts, so after a signal the loop sleeps just
  // what is left and not the full time again.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// ---- Paths -----------------------------------------------------------------------------------

char exeFilename[MAX_OSPATH_SIZE];
char exeFilenameShort[MAX_OSPATH_SIZE];
char binaryPath[MAX_OSPATH_SIZE];
char installPath[MAX_OSPATH_SIZE];
// Holds the result of Sys_Cwd; each call overwrites what the previous one returned.
char cwdBuffer[MAX_OSPATH_SIZE];
char usernameBuffer[USERNAME_SIZE];

// ---- Libraries ---------------------------------------------------------------------------------

void *currentLibHandle;
// Text of the last failed load. A later successful load leaves it in place, so it means something
// just after Sys_LoadLibrary returned null.
char libraryError[LIBRARY_ERROR_SIZE];

// ---- Listing -----------------------------------------------------------------------------------

// Each name is a zone block of its own, released by Sys_FreeFileList.
char *Sys_CopyName(const char *text) {
  size_t len = strlen(text);
  auto *name = static_cast<char *>(Z_Malloc(static_cast<int>(len + 1)));
  memcpy(name, text, len + 1);
  return name;
}

// The type in the directory entry spares a stat for ordinary files and directories. Some
// filesystems report it as unknown, and a symbolic link must be followed to its target; those two
// cases go to fstatat, and a dangling link then counts as no directory.
bool Sys_IsDirectoryEntry(DIR *dir, const dirent *entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
  struct stat st;
  return fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// The name ends in the extension, letters compared in either case; an empty extension matches
// everything, and wildcards in it are honoured.
bool Sys_MatchesExtension(const char *name, const char *extension) {
  if (!*extension) return true;
  // A pattern such as ".cf?" is matched as "*.cf?" against the whole name, which keeps the meaning
  // of an ending.
  if (strpbrk(extension, "*?[")) {
    std::string pattern = "*";
    pattern += extension;
    return fnmatch(pattern.c_str(), name, FNM_CASEFOLD) == 0;
  }
  size_t nameLen = strlen(name);
  size_t extLen = strlen(extension);
  return nameLen >= extLen && strcasecmp(name + nameLen - extLen, extension) == 0;
}

// Walks the tree depth first; subdirs is the path below basedir and is empty at the top. The count
// in numfiles is shared by all levels and doubles as the next free slot in list. Each level keeps
// its directory open while it descends, so a deep tree holds one descriptor per level.
void Sys_ListFilteredFiles(const char *basedir, const char *subdirs, const char *filter, char **list, int *numfiles) {
  if (*numfiles >= MAX_FOUND_FILES) return;
  std::string search = *subdirs ? std::string(basedir) + "/" + subdirs : std::string(basedir);
  DIR *dir = opendir(search.c_str());
  if (!dir) return;
  while (const dirent *entry = readdir(dir)) {
    if (*numfiles >= MAX_FOUND_FILES) break;
    const char *name = entry->d_name;
    // "." and ".." name no file of the tree: neither walked nor reported.
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    // A directory is walked first and then tested against the filter itself, so its contents come
    // before it in the list and directories can be reported as well as files.
    if (Sys_IsDirectoryEntry(dir, entry)) {
      std::string newsubdirs = *subdirs ? std::string(subdirs) + "/" + name : std::string(name);
      Sys_ListFilteredFiles(basedir, newsubdirs.c_str(), filter, list, numfiles);
      // The recursion may have filled the list; without this check the store below would write
      // past its last slot.
      if (*numfiles >= MAX_FOUND_FILES) break;
    }
    // The filter sees the path with its subdirectory: "maps/a.cfg" for an entry of maps, and
    // "/a.cfg" with a leading slash for one at the top, where subdirs is empty. The same text is
    // what the caller receives.
    std::string path = std::string(subdirs) + "/" + name;
    if (!Com_FilterPath(filter, path.c_str(), 0)) continue;
    list[(*numfiles)++] = Sys_CopyName(path.c_str());
  }
  closedir(dir);
}

// Descending order by bytes compared as signed values over the shorter length; a name that is a
// prefix of its neighbour keeps its place. Passes repeat until nothing moves.
void Sys_SortFileList(char **list, int count) {
  // Bubble passes exchange neighbours when the second is greater: a, c, b becomes c, b, a. Equal
  // names are left alone, so the loop ends. Bytes of 0x80 and above are negative here and sort
  // after all ASCII letters.
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (int i = 0; i + 1 < count; ++i) {
      const signed char *a = reinterpret_cast<const signed char *>(list[i]);
      const signed char *b = reinterpret_cast<const signed char *>(list[i + 1]);
      while (*a && *b && *a == *b) {
        ++a;
        ++b;
      }
      if (*a && *b && *b > *a) {
        char *tmp = list[i];
        list[i] = list[i + 1];
        list[i + 1] = tmp;
        swapped = true;
      }
    }
  }
}

// Moves the pointers, not the texts, into a zone block of exact size. The extra slot holds the
// null by which Sys_FreeFileList finds the end, as it is given no count.
char **Sys_CopyFileList(char **found, int count) {
  auto **list = static_cast<char **>(Z_Malloc(static_cast<int>((count + 1) * sizeof(char *))));
  for (int i = 0; i < count; ++i) list[i] = found[i];
  list[count] = nullptr;
  return list;
}

// ---- Processes ---------------------------------------------------------------------------------

void *Sys_ReapChild(void *arg) {
  pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(arg));
  // A signal can interrupt the wait without the child having ended; leaving then would keep the
  // zombie.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

// Started programs are not waited for; a small detached thread collects each one's exit status so
// that finished programs do not linger as zombies.
void Sys_StartReaper(pid_t pid) {
  constexpr size_t REAPER_STACK = 64 * 1024;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, REAPER_STACK);
  pthread_t thread;
  pthread_create(&thread, &attr, Sys_ReapChild, reinterpret_cast<void *>(static_cast<intptr_t>(pid)));
  pthread_attr_destroy(&attr);
}

}  // namespace

// Descriptors of this process (sockets, logs) must not reach a replacement image.
void Sys_MarkDescriptorsCloseOnExec() {
#ifdef SYS_close_range
  constexpr unsigned int CLOSE_RANGE_CLOEXEC_FLAG = 1u << 2;
  // Descriptors 0 to 2 stay open for the next image. The rest are marked and not closed, so if the
  // exec fails the process still has its sockets and logs. An older kernel refuses the call or the
  // flag, and the loop below does the same one by one.
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC_FLAG) == 0) return;
#endif
  long maxFd = sysconf(_SC_OPEN_MAX);
  // The limit can be unknown or enormous; the cap keeps the loop short, at the price of leaving
  // higher numbers unmarked.
  if (maxFd < 0 || maxFd > 65536) maxFd = 65536;
  for (int fd = 3; fd < maxFd; ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

namespace {

// The argv entries point into storage, so the vector must not grow or be reassigned once the line
// is split, and a copied struct would still point into the original.
struct splitCommand_t {
  std::vector<char> storage;
  char *argv[MAX_SPAWN_ARGS + 1];
  int argc;
};

// Fills cmd for exec and returns false for a line that is empty, has too many words or does not
// fit.
bool Sys_SplitForExec(const char *cmdline, splitCommand_t *cmd) {
  cmd->storage.assign(strlen(cmdline) + 1 + strlen(Sys_ExeFile()) + 1, '\0');
  // The relaunch line starts with the executable's own path, which may hold blanks unquoted.
  size_t exeLen = strlen(Sys_ExeFile());
  char *storage = cmd->storage.data();
  int storageSize = static_cast<int>(cmd->storage.size());
  int offset = 0;
  int first = 0;
  // The path must be followed by a blank or the end, so "/srv/game" is not taken as the start of
  // "/srv/game2". For "/opt/my srv/zs +map a" the 14 characters of the path become argv[0] whole,
  // the zero fill terminates them, and the other words are stored from offset 15.
  if (exeLen && strncmp(cmdline, Sys_ExeFile(), exeLen) == 0 &&
      (cmdline[exeLen] == '\0' || cmdline[exeLen] == ' ' || cmdline[exeLen] == '\t')) {
    memcpy(storage, cmdline, exeLen);
    cmd->argv[0] = storage;
    offset = static_cast<int>(exeLen) + 1;
    cmdline += exeLen;
    first = 1;
  }
  int count = Sys_SplitCommandLine(cmdline, storage + offset, storageSize - offset, cmd->argv + first,
                                   MAX_SPAWN_ARGS - first);
  if (count < 0) return false;
  cmd->argc = count + first;
  cmd->argv[cmd->argc] = nullptr;
  return cmd->argc > 0;
}

}  // namespace

// ---- Clocks and sleeping -------------------------------------------------------------------------

void Sys_TimerInit() {
  // The base is cut to whole seconds, so time starts between 0 and 999 ms: a start at 12.345 s
  // gives base 12 and a first reading of 345. Running once keeps later calls from making time jump
  // back.
  std::call_once(timerInitOnce, [] { sys_timeBase = Sys_MonotonicUsec() / USEC_PER_SEC; });
}

// A null clock brings the real one back. The release store pairs with the acquire loads, so a
// thread that sees the new function also sees what was written before it was installed.
void Sys_SetClockSource(sysClockFunc_t clock) { clockSource.store(clock, std::memory_order_release); }

// (s * 10^6 + floor(ns / 1000)) / 1000 is s * 1000 + floor(ns / 10^6) for s >= 0, in a multiply
// and a 32-bit division by a constant; only a reading before the base (a test's clock set back
// past it) takes the division, which rounds toward zero.
long long Sys_MillisecondsOfReading(long long seconds, long nanoseconds, long long baseSeconds) {
  // With base 12, a reading of 15 s and 250999999 ns gives 3 * 1000 + 250 = 3250. One of 11 s and
  // 999999999 ns takes the branch below: (-1000000 + 999999) / 1000 = 0.
  const long long since = seconds - baseSeconds;
  if (since < 0) return (since * USEC_PER_SEC + nanoseconds / 1000) / 1000;
  return since * 1000 + static_cast<long>(static_cast<unsigned long>(nanoseconds) / 1000000u);
}

// The 32-bit result wraps to zero after about 49.7 days; spans must be taken as unsigned
// differences, or from Sys_MillisecondsLong.
unsigned int Sys_Milliseconds() {
  return static_cast<unsigned int>(Sys_MsecSince(sys_timeBase.load(std::memory_order_relaxed)));
}
long long Sys_MillisecondsLong() { return Sys_MsecSince(sys_timeBase.load(std::memory_order_relaxed)); }
long long Sys_MicrosecondsLong() { return Sys_UsecSinceBase(); }
int Sys_Seconds() { return static_cast<int>(Sys_MonotonicUsec() / USEC_PER_SEC - sys_timeBase.load()); }
// Counts from the clock's own origin and ignores the base, so its values must not be mixed with
// those of Sys_Milliseconds.
unsigned int Sys_MillisecondsRaw() { return static_cast<unsigned int>(Sys_MsecSince(0)); }

void Sys_SleepMSec(int msec) { Sys_SleepTimespec(static_cast<long long>(msec) * 1000); }
void Sys_Sleep(int msec) { Sys_SleepMSec(msec); }
void Sys_SleepSec(int seconds) { Sys_SleepTimespec(static_cast<long long>(seconds) * USEC_PER_SEC); }

void Sys_SleepUSec(int usec) {
  if (usec < 0) usec = 0;
  // Rounds up to whole milliseconds, so 1 sleeps 1 ms and 1001 sleeps 2 ms. Zero and negative
  // values just yield.
  long long msec = (static_cast<long long>(usec) + 999) / 1000;
  Sys_SleepTimespec(msec * 1000);
}

// ---- Files and directories -----------------------------------------------------------------------

char **Sys_ListFiles(const char *directory, const char *extension, const char *filter, int *numfiles,
                     arboolean wantsubs) {
  static_assert(MAX_FOUND_FILES == 4095, "the listing limit");
  // Collected at full size first, since the number of matches is unknown until the directory has
  // been read; the caller gets a copy of the right length.
  std::vector<char *> found(MAX_FOUND_FILES);
  int nfiles = 0;

  if (filter) {
    Sys_ListFilteredFiles(directory, "", filter, found.data(), &nfiles);
    *numfiles = nfiles;
    // Filtered names are returned in the order of the walk; the sort below applies to plain
    // listings. No match gives null and a count of zero, which Sys_FreeFileList accepts.
    return nfiles ? Sys_CopyFileList(found.data(), nfiles) : nullptr;
  }

  bool dironly = false;
  if (!extension) extension = "";
  // The extension "/" is a request for directories, not an ending to match.
  if (extension[0] == '/' && extension[1] == '\0') {
    extension = "";
    dironly = true;
  }

  DIR *dir = opendir(directory);
  if (!dir) {
    *numfiles = 0;
    return nullptr;
  }
  while (const dirent *entry = readdir(dir)) {
    if (!Sys_MatchesExtension(entry->d_name, extension)) continue;
    bool isDir = Sys_IsDirectoryEntry(dir, entry);
    // With wantsubs set, directories alone pass. Otherwise files pass, or directories if "/" was
    // asked for. The entries "." and ".." are directories too and are not filtered out here.
    if (wantsubs ? !isDir : (isDir != dironly)) continue;
    // Tested before the name is copied, so no zone block is made that the list cannot hold.
    if (nfiles == MAX_FOUND_FILES) break;
    found[nfiles++] = Sys_CopyName(entry->d_name);
  }
  closedir(dir);

  *numfiles = nfiles;
  if (!nfiles) return nullptr;
  char **list = Sys_CopyFileList(found.data(), nfiles);
  Sys_SortFileList(list, nfiles);
  return list;
}

// Takes lists from either branch of Sys_ListFiles. The names go first, because the array that
// holds their addresses is itself a zone block.
void Sys_FreeFileList(char **list) {
  if (!list) return;
  for (char **name = list; *name; ++name) Z_Free(*name);
  Z_Free(list);
}

// Returns 0 also for a directory that is missing, unreadable or has a path over 250 characters, so
// 0 does not prove that it exists and is empty.
int Sys_DirectoryHasContent(const char *dir) {
  if (!dir || !*dir || strlen(dir) > DIRECTORY_CONTENT_MAX_PATH) return 0;
  DIR *d = opendir(dir);
  if (!d) return 0;
  int result = 0;
  while (const dirent *entry = readdir(d)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      result = 1;
      break;
    }
  }
  closedir(d);
  return result;
}

// Cuts the path at each slash in turn: for "/a/b/c" it makes "/a", then "/a/b", then the whole.
// The scan starts at index 1 so that the leading slash is not cut to an empty name. Returns 1 on
// success, 0 on failure.
int Sys_Mkdir(const char *path) {
  if (!path || !*path) return 0;
  std::string buffer(path);
  // Every missing parent first; a parent that exists (or races into existence) is fine.
  for (size_t i = 1; i < buffer.size(); ++i) {
    if (buffer[i] != '/') continue;
    buffer[i] = '\0';
    if (mkdir(buffer.c_str(), 0777) != 0 && errno != EEXIST) {
      buffer[i] = '/';
      return 0;
    }
    buffer[i] = '/';
  }
  return mkdir(buffer.c_str(), 0777) == 0 || errno == EEXIST;
}

const char *Sys_Cwd() {
  // A folder whose path does not fit the 256 bytes makes getcwd fail, and the result is then empty
  // text and not a shortened path.
  if (!getcwd(cwdBuffer, sizeof(cwdBuffer))) cwdBuffer[0] = '\0';
  cwdBuffer[sizeof(cwdBuffer) - 1] = '\0';
  return cwdBuffer;
}

// Cuts at the last separator of either kind: "a/b\c" gives "a/b". A path without one is returned
// itself, while other results live in va's shared buffer.
const char *Sys_Dirname(const char *path) {
  const char *slash = strrchr(path, '/');
  const char *backslash = strrchr(path, '\\');
  const char *cut = slash > backslash ? slash : backslash;
  if (!cut) return path;
  return va("%.*s", static_cast<int>(cut - path), path);
}

int Sys_Chmod(const char *path, int mode) { return chmod(path, static_cast<mode_t>(mode)) == 0; }
int Sys_SetPermissionsExec(const char *) { return 1; }

// ---- Processes -----------------------------------------------------------------------------------

int Sys_SplitCommandLine(const char *cmdline, char *storage, int storageSize, char **argv, int maxArgs) {
  // Splits at blanks outside quotes and returns the number of words, or -1 when argv or storage is
  // too small. Quotes may open inside a word and are dropped: a"b c"d is the single word ab cd,
  // and a bare pair of quotes is an empty word.
  int argc = 0;
  int used = 0;
  const char *p = cmdline;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    if (argc == maxArgs) return -1;
    argv[argc++] = storage + used;
    bool quoted = false;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '\\') {
        int slashes = 0;
        while (*p == '\\') {
          ++slashes;
          ++p;
        }
        // Backslashes escape only a double quote (and each other right before one).
        int literal = *p == '"' ? slashes / 2 : slashes;
        for (int i = 0; i < literal; ++i) {
          if (used + 1 >= storageSize) return -1;
          storage[used++] = '\\';
        }
        // Before a quote, three backslashes leave one backslash and a literal quote. Two leave one
        // backslash, and the quote is then read by the next round as opening or closing. In C:\dir
        // the backslash is kept.
        if (*p == '"' && (slashes & 1)) {
          if (used + 1 >= storageSize) return -1;
          storage[used++] = '"';
          ++p;
        }
        continue;
      }
      if (*p == '"') {
        quoted = !quoted;
        ++p;
        continue;
      }
      // One byte is held back for the terminator that closes the word.
      if (used + 1 >= storageSize) return -1;
      storage[used++] = *p++;
    }
    if (used >= storageSize) return -1;
    storage[used++] = '\0';
  }
  return argc;
}

// Starts a program beside the server and returns 1 once it is running, without waiting for it. An
// empty line or one that cannot be split leaves ok at zero and is reported like a failed start.
int Sys_DoStartProcess(const char *cmdline) {
  splitCommand_t cmd;
  int ok = 0;
  pid_t pid = 0;
  {
    // The line's own length plus one is enough: quoting makes words shorter, and each terminator
    // takes the place of the blank after the word.
    cmd.storage.assign(strlen(cmdline) + 1, '\0');
    int count = Sys_SplitCommandLine(cmdline, cmd.storage.data(), static_cast<int>(cmd.storage.size()), cmd.argv,
                                     MAX_SPAWN_ARGS);
    if (count > 0) {
      cmd.argv[count] = nullptr;
      posix_spawn_file_actions_t actions;
      posix_spawnattr_t attr;
      posix_spawn_file_actions_init(&actions);
      posix_spawnattr_init(&attr);
      // The console reads standard input: the program gets none. While the terminal UI owns the
      // terminal, the program's output goes nowhere instead of over the screen.
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      if (CON_IsTerminalUI()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // The actions run in the order they were added, so standard error becomes a copy of the
        // output already sent to /dev/null.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
      } else {
        CON_FlushOutput();  // the program's output shares the console's: what was printed comes first
      }
      posix_spawn_file_actions_addclosefrom_np(&actions, 3);
      // The server blocks its termination signals and ignores SIGPIPE; the program starts clean.
      sigset_t none;
      sigemptyset(&none);
      sigset_t defaults;
      sigemptyset(&defaults);
      sigaddset(&defaults, SIGPIPE);
      sigaddset(&defaults, SIGTERM);
      sigaddset(&defaults, SIGINT);
      sigaddset(&defaults, SIGHUP);
      posix_spawnattr_setsigmask(&attr, &none);
      posix_spawnattr_setsigdefault(&attr, &defaults);
      // The mask and the default set above have no effect unless these flags name them.
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
      ok = posix_spawnp(&pid, cmd.argv[0], &actions, &attr, cmd.argv, environ) == 0;
      posix_spawnattr_destroy(&attr);
      posix_spawn_file_actions_destroy(&actions);
    }
  }
  if (!ok) {
    Com_PrintError(CON_CHANNEL_SYSTEM, "Could not start process: '%s'\n", cmdline);
    return 0;
  }
  Sys_StartReaper(pid);
  return 1;
}

// Replaces the running server with another program and returns to the caller on no path of its
// own: a successful exec does not come back, and anything else ends in Com_Error.
void Sys_ReplaceProcess(const char *cmdline) {
  splitCommand_t cmd;
  if (Sys_SplitForExec(cmdline, &cmd)) {
    CON_FlushOutput();  // the new image starts with nothing of ours still queued
    Sys_MarkDescriptorsCloseOnExec();
    sigset_t none;
    sigemptyset(&none);
    sigset_t old;
    // Blocked and ignored signals are inherited through exec, so a new image would otherwise start
    // deaf to SIGTERM. The old mask is kept because a failed exec returns, and the signal thread
    // needs those signals blocked again to receive them by sigwait.
    pthread_sigmask(SIG_SETMASK, &none, &old);
    signal(SIGPIPE, SIG_DFL);
    // A name with a slash is used as a path; a bare name is searched for in PATH.
    if (strchr(cmd.argv[0], '/'))
      execv(cmd.argv[0], cmd.argv);
    else
      execvp(cmd.argv[0], cmd.argv);
    signal(SIGPIPE, SIG_IGN);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  Com_Error(ERR_DROP, "Could not start process: '%s' ", cmdline);
}

void Sys_ExitForOS(int code) { Sys_ExitImmediately(code); }

// Loads the x87 control word again; the process is not ended here.
void Sys_TermProcess() { Sys_PlatformInit(); }

// ---- Memory ----------------------------------------------------------------------------------------

namespace {

// mprotect wants a start on a page boundary and changes whole pages. With 4096-byte pages, address
// 0x1010 and size 0x20 give start 0x1000 and length 0x30, and the kernel changes all of 0x1000 to
// 0x1fff. Neighbouring data in those pages gets the same protection.
int Sys_Protect(void *address, int size, int prot, const char *functionName) {
  uintptr_t page = static_cast<uintptr_t>(Sys_GetPageSize());
  uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
  uintptr_t end = reinterpret_cast<uintptr_t>(address) + static_cast<uintptr_t>(size);
  if (mprotect(reinterpret_cast<void *>(start), end - start, prot) != 0) {
    Sys_ShowErrorDialog(functionName);
    return 0;
  }
  return 1;
}

}  // namespace

int Sys_MemoryProtectWrite(void *address, int size) {
  return Sys_Protect(address, size, PROT_READ | PROT_WRITE, "Sys_MemoryProtectWrite");
}

// Takes write access away while allowing execution, so code has to be written before this call, or
// after another Sys_MemoryProtectWrite.
int Sys_MemoryProtectExec(void *address, int size) {
  return Sys_Protect(address, size, PROT_READ | PROT_EXEC, "Sys_MemoryProtectExec");
}

int Sys_MemoryProtectReadonly(void *address, int size) {
  return Sys_Protect(address, size, PROT_READ, "Sys_MemoryProtectReadonly");
}

int Sys_GetPageSize() { return static_cast<int>(sysconf(_SC_PAGESIZE)); }

// ---- Shared libraries -------------------------------------------------------------------------------

void *Sys_LoadLibrary(const char *path) {
  // RTLD_NOW resolves the functions at load time, so a missing one fails here and not at its first
  // call.
  void *handle = dlopen(path, RTLD_NOW);
  if (!handle) {
    const char *err = dlerror();
    Ar_strncpyz(libraryError, err ? err : "", sizeof(libraryError));
  }
  // Stored on failure too: a null here makes the next Sys_GetProcedure raise its error and not
  // search the library loaded before.
  currentLibHandle = handle;
  return handle;
}

// Searches the library loaded last, so its procedures must be fetched before another one is
// loaded. A name it lacks gives null.
void *Sys_GetProcedure(const char *name) {
  if (!currentLibHandle) Com_Error(ERR_FATAL, "Attempt to get ProcAddress from invalid or not loaded library");
  return dlsym(currentLibHandle, name);
}

void Sys_CloseLibrary(void *handle) {
  if (!handle) Com_Error(ERR_FATAL, "Attempt to close not loaded library");
  // Closing a different library leaves the current one selected; closing the current one clears
  // it, so that no lookup uses a dead handle.
  if (handle == currentLibHandle) currentLibHandle = nullptr;
  dlclose(handle);
}

char *Sys_LoadLibraryError(char *buffer, int size) {
  Ar_strncpyz(buffer, libraryError[0] ? libraryError : "an unknown error occurred while loading shared library",
              size);
  return buffer;
}

// ---- Other services ------------------------------------------------------------------------------------

int Sys_RandomBytes(unsigned char *buffer, int length) {
  int filled = 0;
  while (filled < length) {
    // The kernel may hand over fewer bytes than asked, so the loop goes on from where the last
    // piece ended. A real failure ends the process in Sys_Error: a caller does not get a
    // half-filled buffer.
    ssize_t got = getrandom(buffer + filled, static_cast<size_t>(length - filled), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      Sys_Error("Sys_RandomBytes: the system gave no random bytes: %s", strerror(errno));
    }
    filled += static_cast<int>(got);
  }
  return 1;
}

// Hands the binary form of each readable certificate to func and returns how many it took,
// counting a result of 0 as accepted. A refused or damaged one does not stop the rest.
int Sys_ParseCertificateBundle(const char *pem, size_t length, void *context, sysCertificateFunc_t func) {
  // The PEM reader needs a terminated text.
  std::string text(pem, length);
  const char *data = text.c_str();
  const size_t beginLen = strlen(PEM_CERT_BEGIN);
  int accepted = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const char *begin = strstr(data + pos, PEM_CERT_BEGIN);
    if (!begin) break;
    size_t start = static_cast<size_t>(begin - data);
    mbedtls_pem_context ctx;
    mbedtls_pem_init(&ctx);
    size_t used = 0;
    int err = mbedtls_pem_read_buffer(&ctx, PEM_CERT_BEGIN, PEM_CERT_END, reinterpret_cast<const unsigned char *>(begin),
                                      nullptr, 0, &used);
    if (err == 0 && used > 0) {
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
      size_t derLen = 0;
      const unsigned char *der = mbedtls_pem_get_buffer(&ctx, &derLen);
#else
      size_t derLen = ctx.buflen;
      const unsigned char *der = ctx.buf;
#endif
      // The bytes belong to ctx and are freed at the end of this round, so func must not keep the
      // pointer.
      if (func(context, der, derLen) == 0) ++accepted;
      // The reader reports how much it consumed counted from begin, not from the start of the
      // text, hence the sum.
      pos = start + used;
    } else {
      pos = start + beginLen;  // a damaged block: look for the next one
    }
    mbedtls_pem_free(&ctx);
  }
  return accepted;
}

// Feeds the bundle named by SSL_CERT_FILE, or the default one, to the parser. A file that cannot
// be opened or is too large gives 0, the same as one with no accepted certificate.
int Sys_ReadCertificate(void *context, sysCertificateFunc_t func) {
  const char *path = getenv("SSL_CERT_FILE");
  if (!path || !*path) path = DEFAULT_CERT_BUNDLE;
  FILE *f = fopen(path, "rb");
  if (!f) return 0;
  std::string bundle;
  char chunk[16384];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0) {
    bundle.append(chunk, got);
    // Checked after every chunk, so an endless source such as a device is dropped shortly past the
    // limit.
    if (static_cast<long>(bundle.size()) > CERT_BUNDLE_MAX_BYTES) {
      fclose(f);
      return 0;
    }
  }
  fclose(f);
  return Sys_ParseCertificateBundle(bundle.data(), bundle.size(), context, func);
}

const char *Sys_GetUsername() {
  passwd pw;
  passwd *result = nullptr;
  char scratch[4096];
  // A lookup can succeed with a null result when the user id has no entry, as in many containers;
  // the default name is used then. The name found lies in scratch, so it is copied before
  // returning.
  if (getpwuid_r(geteuid(), &pw, scratch, sizeof(scratch), &result) == 0 && result && result->pw_name &&
      result->pw_name[0]) {
    Ar_strncpyz(usernameBuffer, result->pw_name, sizeof(usernameBuffer));
  } else {
    Ar_strncpyz(usernameBuffer, DEFAULT_USERNAME, sizeof(usernameBuffer));
  }
  return usernameBuffer;
}

void Sys_ShowErrorDialog(const char *functionName) {
  // Read before anything else, since the calls below may change errno. Callers must likewise come
  // here directly after the failed call.
  int err = errno;
  char message[ERROR_DIALOG_TEXT_SIZE];
  Ar_strncpyz(message, err ? strerror(err) : "Unknown Error", sizeof(message));
  char text[ERROR_DIALOG_TEXT_SIZE + 256];
  Com_sprintf(text, sizeof(text), "Error in function: %s\nThe error is: %s\n", functionName, message);
  Com_PrintError(CON_CHANNEL_SYSTEM, "System Error: %s", text);
  Sys_ShowCrashMessage("System Error", text);
}

// The setters cut longer text to 255 characters; WinMain refuses paths over 254 beforehand.
void Sys_SetExeFile(const char *path) { Ar_strncpyz(exeFilename, path, sizeof(exeFilename)); }
void Sys_SetExeFileShort(const char *name) { Ar_strncpyz(exeFilenameShort, name, sizeof(exeFilenameShort)); }
void Sys_SetBinaryPath(const char *path) { Ar_strncpyz(binaryPath, path, sizeof(binaryPath)); }
void Sys_SetDefaultInstallPath(const char *path) { Ar_strncpyz(installPath, path, sizeof(installPath)); }
const char *Sys_ExeFile() { return exeFilename; }
const char *Sys_ExeFileShort() { return exeFilenameShort; }
const char *Sys_BinaryPath() { return binaryPath; }
const char *Sys_DefaultAppPath() { return binaryPath; }
// Falls back to the current folder while no install path is stored, and that result changes with
// the folder.
const char *Sys_DefaultInstallPath() { return installPath[0] ? installPath : Sys_Cwd(); }
const char *Sys_DefaultHomePath() { return nullptr; }
const char *Sys_DefaultCDPath() { return ""; }

int Sys_ReadExecutablePath(char *buffer, int size) {
  if (size <= 0) return -1;
  ssize_t len = readlink("/proc/self/exe", buffer, static_cast<size_t>(size));
  // readlink adds no terminator and cuts silently. A length equal to size may be a cut path and
  // leaves no room for the zero, so 256 bytes accept at most 255 characters.
  if (len < 0 || len >= size) {
    buffer[0] = '\0';
    return -1;
  }
  buffer[len] = '\0';
  return static_cast<int>(len);
}
