// The launcher library: a game client process loads it and calls StartLauncher, which finds the
// newest installed versioned client library below the user's data folder, sets the host's flag and
// loads that library. It shares no code or data with the server and exports nothing else.
#include "launcher/launcher.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>

namespace {

// Paths are at most 259 characters, as the client's own installer writes them (buffers of 260).
constexpr int kMaxPath = 260;
// The not-found message names the bin folder in at most 511 characters, the load failure the
// path in at most 1023.
constexpr int kNotFoundMessageSize = 512;
constexpr int kLoadMessageSize = 1024;
// Candidates kept from one scan of the bin folder; more installed versions than this are not a
// layout the client's installer makes, and the largest ones are kept.
constexpr int kMaxCandidates = 64;

// A message box stands in as one line on standard error, titled as the box would be; nothing waits.
void Launcher_ShowError(const char *text) {
  fprintf(stderr, "Zarvo: %s\n", text);
  fflush(stderr);
}

// The user's data folder: $XDG_DATA_HOME, else ~/.local/share of the effective user.
bool Launcher_GetDataHome(char *out, size_t size) {
  const char *xdg = getenv("XDG_DATA_HOME");
  int n;
  if (xdg && xdg[0] == '/') {
    n = snprintf(out, size, "%s", xdg);
  } else {
    const char *home = getenv("HOME");
    if (!home || home[0] != '/') {
      const passwd *pw = getpwuid(geteuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') return false;
    n = snprintf(out, size, "%s/.local/share", home);
  }
  return n > 0 && static_cast<size_t>(n) < size;
}

// "zarvo_%d": one number after the prefix; anything may follow it ("zarvo_12x" counts as 12).
// A number that does not fit an int is a stray name, not a version.
bool Launcher_ParseVersionName(const char *name, int *version) {
  static constexpr char kPrefix[] = "zarvo_";
  if (strncmp(name, kPrefix, sizeof(kPrefix) - 1) != 0) return false;
  const char *digits = name + sizeof(kPrefix) - 1;
  if (!(*digits == '-' || *digits == '+' || (*digits >= '0' && *digits <= '9'))) return false;
  char *end = nullptr;
  errno = 0;
  const long value = strtol(digits, &end, 10);
  if (end == digits || errno == ERANGE || value > INT_MAX || value < INT_MIN) return false;
  *version = static_cast<int>(value);
  return true;
}

// The folder and the file run with the client's rights: both must belong to the user and be
// writable by nobody else, or someone else could put their code in the client.
bool Launcher_IsPrivate(const struct stat &st) {
  return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The host's flag is an exported int of the host process, looked up by name; a host without it
// gets no write, and the load goes on.
void Launcher_SetHostFlag() {
  void *symbol = dlsym(RTLD_DEFAULT, LAUNCHER_HOST_FLAG_SYMBOL);
  if (symbol) *static_cast<volatile int *>(symbol) = 1;
}

}  // namespace

extern "C" int StartLauncher(void) {
  char dataHome[kMaxPath];
  char binFolder[kMaxPath];
  if (!Launcher_GetDataHome(dataHome, sizeof(dataHome))) {
    Launcher_ShowError("Zarvo launcher: cannot resolve %LOCALAPPDATA%.");
    return 0;
  }
  const int binLength = snprintf(binFolder, sizeof(binFolder), "%s/TarqoniaGame/bin", dataHome);
  if (binLength < 1 || binLength >= kMaxPath) {
    Launcher_ShowError("Zarvo launcher: cannot resolve %LOCALAPPDATA%.");
    return 0;
  }

  // Every folder that reads as a version; the largest ones first.
  int candidates[kMaxCandidates];
  int candidateCount = 0;
  if (DIR *dir = opendir(binFolder)) {
    while (const dirent *entry = readdir(dir)) {
      int version;
      if (!Launcher_ParseVersionName(entry->d_name, &version) || version < 0) continue;
      struct stat st;
      if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
      int at = candidateCount < kMaxCandidates ? candidateCount++ : kMaxCandidates;
      if (at == kMaxCandidates) {
        if (version <= candidates[kMaxCandidates - 1]) continue;
        at = kMaxCandidates - 1;
      }
      while (at > 0 && candidates[at - 1] < version) {
        candidates[at] = candidates[at - 1];
        --at;
      }
      candidates[at] = version;
    }
    closedir(dir);
  }
  if (candidateCount == 0) {
    char message[kNotFoundMessageSize];
    snprintf(message, sizeof(message), "Zarvo launcher: no zarvo_NNN/zarvo_NNN.so found under\n%s", binFolder);
    Launcher_ShowError(message);
    return 0;
  }

  // The library is looked for under the padded name, so a folder "zarvo_7" means zarvo_007. A
  // stray folder (a larger number without its library) does not hide an installed version below
  // it: the first candidate whose library exists is taken, else the largest, whose load then fails
  // naming the path it expected.
  char path[kMaxPath];
  int chosen = -1;
  for (int i = 0; i < candidateCount && chosen < 0; ++i) {
    char probe[kMaxPath];
    const int n = snprintf(probe, sizeof(probe), "%s/zarvo_%03d/zarvo_%03d.so", binFolder, candidates[i], candidates[i]);
    struct stat st;
    if (n > 0 && n < kMaxPath && stat(probe, &st) == 0) chosen = candidates[i];
  }
  if (chosen < 0) chosen = candidates[0];
  const int pathLength = snprintf(path, sizeof(path), "%s/zarvo_%03d/zarvo_%03d.so", binFolder, chosen, chosen);
  if (pathLength < 1 || pathLength >= kMaxPath) return 0;

  Launcher_SetHostFlag();

  // The folder's name is a prefix of the path, which fits.
  char folder[kMaxPath];
  const int folderLength = snprintf(folder, sizeof(folder), "%s/zarvo_%03d", binFolder, chosen);
  struct stat folderStat;
  struct stat fileStat;
  const bool folderFound = folderLength > 0 && folderLength < kMaxPath && lstat(folder, &folderStat) == 0;
  const bool fileFound = lstat(path, &fileStat) == 0;
  if (!fileFound) {
    char message[kLoadMessageSize];
    snprintf(message, sizeof(message), "Zarvo launcher: LoadLibrary failed (%s)\n%s", strerror(errno), path);
    Launcher_ShowError(message);
    return 0;
  }
  if (!folderFound || !S_ISDIR(folderStat.st_mode) || !Launcher_IsPrivate(folderStat) ||
      !S_ISREG(fileStat.st_mode) || !Launcher_IsPrivate(fileStat)) {
    char message[kLoadMessageSize];
    snprintf(message, sizeof(message),
             "Zarvo launcher: refusing a library that is not the user's own or that others may change\n%s", path);
    Launcher_ShowError(message);
    return 0;
  }

  void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char *why = dlerror();
    char message[kLoadMessageSize];
    snprintf(message, sizeof(message), "Zarvo launcher: LoadLibrary failed (%s)\n%s", why ? why : "unknown error", path);
    Launcher_ShowError(message);
    return 0;
  }
  using GetVersionFn = const void *(*)();
  auto getVersion = reinterpret_cast<GetVersionFn>(dlsym(library, "GetZarvoVersion"));
  if (!getVersion) {
    Launcher_ShowError("Zarvo launcher: loaded DLL is missing GetZarvoVersion export.");
    dlclose(library);
    return 0;
  }
  if (!getVersion()) {
    Launcher_ShowError("Zarvo launcher: GetZarvoVersion returned NULL.");
    dlclose(library);
    return 0;
  }
  // The client library stays loaded for the life of the process.
  return 1;
}
