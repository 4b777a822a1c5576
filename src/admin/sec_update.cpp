// The auto-updater over the transfer requests and the update-key signature check: the update
// query, its reply, the downloads as ".new", the backups as ".old", installation and recovery.
// Nothing in the server calls it; Sec_Update runs one update from start to finish.
#include "admin/sec_update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "admin/httpftp.h"
#include "admin/sec_crypto.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/sys_platform.h"

namespace {

// Replaces the server's files with newer signed ones and restarts it. Sec_UpdateRun drives
// everything in a fixed order: query, lock, parse, compare, download to ".new", move the present
// files to ".old", rename the new ones into place, verify again, restart. The parsed list of files
// is the shared thread: Sec_BuildNeededList marks in each entry whether it is needed and whether
// it existed, and the later steps and the recovery act on those marks. The folders and the restart
// function have to be set by Sec_SetStoreFolders before any path is built or the lock is tried.
constexpr double SEC_UPDATE_PRODUCT_VERSION = 1.8;
// The query names the platform this build runs on, so that the update server offers its files.
constexpr const char *SEC_UPDATE_OS = "linux_x86";
constexpr const char *SEC_UPDATE_LOCK_FILE = "autoupdate.lock";
constexpr const char *SEC_EXEC_NAME = "Zarvo-Morrow";

// Filled by Sec_SetStoreFolders at the start of each run; the path functions below read them
// directly.
char upd_homepath[SEC_UPDATE_PATH_SIZE];
char upd_binpath[SEC_UPDATE_PATH_SIZE];
char upd_execpath[SEC_UPDATE_PATH_SIZE];
char upd_execname[SEC_UPDATE_PATH_SIZE];
cvar_record_t *sv_updateservers;
secUpdateEnvironment_t updateEnvironment;
bool environmentSet;

// State of one tokenizer scan. While active is set, next points into the caller's text, which has
// to stay alive until the scan ends.
struct secStrTokSlot_t {
  char *next;
  bool active;
};
secStrTokSlot_t strTokSlots[SEC_STRTOK_SLOTS];

bool Sec_EndsWithI(const char *text, const char *suffix) {
  const size_t n = strlen(text), m = strlen(suffix);
  return n >= m && !Ar_stricmp(text + n - m, suffix);
}

// Picks the folder from the file name alone. The library test comes first; ".so." also catches
// versioned names such as "libx.so.6", which do not end in ".so". What matches nothing goes to the
// home folder.
const char *Sec_GetStorePath(const char *name) {
  const char *base = strrchr(name, '/');
  base = base ? base + 1 : name;
  if (strlen(base) <= 3) return upd_homepath;
  if (Sec_EndsWithI(base, ".exe") || Sec_EndsWithI(base, ".dll") || Sec_EndsWithI(base, ".so") || strstr(base, ".so.")) {
    return upd_binpath;
  }
  if (strstr(base, SEC_EXEC_NAME)) return upd_execpath;
  return upd_homepath;
}

// Uses stat, so a directory of that name counts as present too.
bool Sec_FileExists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string Sec_StorePath(const secUpdateFile_t *file) {
  char path[SEC_UPDATE_PATH_SIZE * 2];
  Sec_GetStoreFilename(file->name, path, sizeof(path));
  return path;
}

// False only when the file cannot be opened; an empty file gives true and an empty vector. Earlier
// content of out is dropped, so callers reuse one buffer in a loop.
bool Sec_ReadWholeFile(const std::string &path, std::vector<char> *out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char chunk[16384];
  size_t got;
  out->clear();
  while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0) out->insert(out->end(), chunk, chunk + got);
  fclose(f);
  return true;
}

// A listed name is one file of the folder it goes to: no separator, no "..", nothing empty.
bool Sec_IsSafeUpdateName(const char *name) {
  // The backslash matters on this platform too: Sec_GetStoreFilename turns it into '/', which
  // would make it a folder separator after this check.
  return name[0] && !strchr(name, '/') && !strchr(name, '\\') && !strstr(name, "..");
}

// Returns the open descriptor as the lock, or -1 when the caller must not go on. The lock belongs
// to the descriptor and not to the file's existence, so a lock file left on disk does not block
// the next update.
int Sec_AutoaupdateLock() {
  char path[SEC_UPDATE_PATH_SIZE * 2];
  Com_sprintf(path, sizeof(path), "%s/%s", upd_execpath, SEC_UPDATE_LOCK_FILE);
  // Held open and locked for the whole update: another process's update cannot take it.
  auto tryLock = [&]() {
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    close(fd);
    return -1;
  };
  int fd = tryLock();
  if (fd >= 0) return fd;
  // The first attempt above is silent. Getting the lock only in this loop means that somebody else
  // held it, so the version and file list fetched before may be out of date.
  for (int left = SEC_UPDATE_LOCK_WAIT_SEC; left > 0; left -= SEC_UPDATE_LOCK_RETRY_SEC) {
    Com_Printf(CON_CHANNEL_SYSTEM, "Autoupdater: waiting for %s to unlock for %d more seconds\n", path, left);
    Sys_SleepUSec(SEC_UPDATE_LOCK_RETRY_SEC * 1000000);
    fd = tryLock();
    if (fd >= 0) {
      // Another update has finished meanwhile: start again from what it installed.
      close(fd);
      Sys_SleepUSec(SEC_UPDATE_LOCK_RETRY_SEC * 1000000);
      // The lock is already closed here, so the restarted server can take it. The restart function
      // may return, and then -1 makes Sec_UpdateRun give up.
      updateEnvironment.restart("System saw an update lock. Will restart now.");
      return -1;
    }
  }
  return -1;
}

void Sec_AutoupdateUnlock(int lock) {
  // Closing the descriptor releases the flock; the file itself stays.
  if (lock >= 0) close(lock);
}

// removing and stayed are format strings with one %s for the path. Success is judged by whether
// the path is gone afterwards, so a file that was absent from the start counts as removed.
bool Sec_RemoveIfPresent(const std::string &path, const char *removing, const char *stayed) {
  if (!Sec_FileExists(path)) return true;
  Com_Printf(CON_CHANNEL_SYSTEM, removing, path.c_str());
  remove(path.c_str());
  if (!Sec_FileExists(path)) return true;
  Com_PrintWarning(CON_CHANNEL_SYSTEM, stayed, path.c_str());
  return false;
}

// Clears the ".new" files an interrupted update left behind, so that a ".new" found later comes
// from this run's download.
int Sec_RemoveOldInstallfiles(secUpdateFile_t *list) {
  for (secUpdateFile_t *f = list; f; f = f->next) {
    if (!f->needed) continue;
    if (!Sec_RemoveIfPresent(Sec_StorePath(f) + ".new", "Removing old install file %s...\n",
                             "Couldn't remove install file: %s\n")) {
      return 0;
    }
  }
  return 1;
}

// Goes over every listed file, needed or not. Sec_UndoBackup restores whatever ".old" it finds, so
// one left from an earlier update would bring back the wrong version. These backups also stay
// after a successful update, until the next one reaches this step.
int Sec_RemoveOldBackupfiles(secUpdateFile_t *list) {
  for (secUpdateFile_t *f = list; f; f = f->next) {
    if (!Sec_RemoveIfPresent(Sec_StorePath(f) + ".old", "Removing backup file %s...\n",
                             "Couldn't remove backup file: %s\n")) {
      return 0;
    }
  }
  return 1;
}

// Moves each needed file aside instead of copying it. Stops at the first failure with some files
// moved and others not; Sec_UndoBackup copes with that mixture.
int Sec_Backupfiles(secUpdateFile_t *list) {
  for (secUpdateFile_t *f = list; f; f = f->next) {
    if (!f->needed) continue;
    const std::string path = Sec_StorePath(f);
    if (!Sec_FileExists(path)) continue;  // a file new to this installation has nothing to back up
    Com_Printf(CON_CHANNEL_SYSTEM, "Backing up file %s...\n", path.c_str());
    rename(path.c_str(), (path + ".old").c_str());
    // The path has to be free now: Sec_InstallNewFiles takes a file found there as proof that its
    // own rename worked.
    if (Sec_FileExists(path)) {
      Com_PrintError(CON_CHANNEL_SYSTEM, "Couldn't backup file %s\n", path.c_str());
      return 0;
    }
  }
  return 1;
}

// Relies on Sec_Backupfiles having emptied the target paths. The ".new" file lies beside its
// target, so the rename stays within one folder.
int Sec_InstallNewFiles(secUpdateFile_t *list) {
  for (secUpdateFile_t *f = list; f; f = f->next) {
    if (!f->needed) continue;
    const std::string path = Sec_StorePath(f);
    Com_Printf(CON_CHANNEL_SYSTEM, "Install file %s...\n", path.c_str());
    rename((path + ".new").c_str(), path.c_str());
    if (!Sec_FileExists(path)) {
      Com_PrintError(CON_CHANNEL_SYSTEM, "Failed to rename file %s to %s\n", (path + ".new").c_str(), path.c_str());
      Com_PrintError(CON_CHANNEL_SYSTEM, "Update has failed!\n");
      return 0;
    }
  }
  return 1;
}

// The installed files must be the signed ones: a file changed between its check and its rename
// (or a rename that moved something else into place) fails the update.
int Sec_VerifyInstalledFiles(secUpdateFile_t *list) {
  std::vector<char> data;
  for (secUpdateFile_t *f = list; f; f = f->next) {
    if (!f->needed) continue;
    const std::string path = Sec_StorePath(f);
    // Reads the file again from its final path rather than trusting the check made on the
    // downloaded bytes.
    if (!Sec_ReadWholeFile(path, &data) || !Sec_VerifyFile(data.data(), static_cast<int>(data.size()), f->signature)) {
      Com_PrintError(CON_CHANNEL_SYSTEM, "Installed file %s does not match its signature\n", path.c_str());
      return 0;
    }
  }
  return 1;
}

// Works from any half-done state. With a ".old" present, the new file is removed and the backup
// renamed back. Without one, the file had either not been moved yet and is left alone, or it was
// new with this update and is deleted.
void Sec_UndoBackup(secUpdateFile_t *list) {
  for (secUpdateFile_t *f = list; f; f = f->next) {
    if (!f->needed) continue;
    const std::string path = Sec_StorePath(f);
    const std::string backup = path + ".old";
    Com_Printf(CON_CHANNEL_SYSTEM, "Undo backup file %s...\n", path.c_str());
    if (Sec_FileExists(backup)) {
      remove(path.c_str());
      Com_Printf(CON_CHANNEL_SYSTEM, "Rename from %s to %s\n", backup.c_str(), path.c_str());
      rename(backup.c_str(), path.c_str());
    } else {
      Com_Printf(CON_CHANNEL_SYSTEM, "Backupfile %s not found!\n", backup.c_str());
      // A file the update added is taken away again: the installation is as it was.
      if (!f->existed) remove(path.c_str());
    }
  }
}

// Adds the owner's execute bit and keeps the other permissions.
bool Sec_SetExecutable(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  // The mask drops the file-type bits that stat reports along with the permissions: a regular
  // file's 0100644 becomes 0644, and with S_IXUSR 0744.
  return chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR) == 0;
}

// Works on the ".new" file before installation; a rename keeps the mode, so the file is executable
// from the moment it is in place.
int Sec_MakeExecutable(secUpdateFile_t *file) {
  const std::string path = Sec_StorePath(file) + ".new";
  if (!Sec_FileExists(path)) {
    Com_PrintError(CON_CHANNEL_SYSTEM, "Can not find file %s\n", path.c_str());
    Com_PrintError(CON_CHANNEL_SYSTEM, "Update has failed!\n");
    return 0;
  }
  Com_Printf(CON_CHANNEL_SYSTEM, "Set permissions for: %s\n", path.c_str());
  if (!Sec_SetExecutable(path)) {
    Com_PrintError(CON_CHANNEL_SYSTEM,
                   "CRITICAL ERROR: failed to change mode of the file \"%s\"! Aborting, manual installation might be "
                   "required.\n",
                   path.c_str());
    return 0;
  }
  return 1;
}

void Sec_DefaultRestart(const char *reason) { Sys_Restart(reason); }

// Copies either the environment given by Sec_SetUpdateEnvironment or the running server's own
// paths, so that the other functions need not know which is in use.
void Sec_SetStoreFolders() {
  if (environmentSet) {
    Ar_strncpyz(upd_homepath, updateEnvironment.homePath, sizeof(upd_homepath));
    Ar_strncpyz(upd_binpath, updateEnvironment.binPath, sizeof(upd_binpath));
    Ar_strncpyz(upd_execpath, updateEnvironment.execPath, sizeof(upd_execpath));
    Ar_strncpyz(upd_execname, updateEnvironment.execName, sizeof(upd_execname));
    return;
  }
  Ar_strncpyz(upd_homepath, Cvar_VariableString("fs_homepath"), sizeof(upd_homepath));
  Ar_strncpyz(upd_binpath, Sys_BinaryPath(), sizeof(upd_binpath));
  Ar_strncpyz(upd_execpath, Sys_BinaryPath(), sizeof(upd_execpath));
  Ar_strncpyz(upd_execname, Sys_ExeFileShort(), sizeof(upd_execname));
  // Without a given environment this is what makes the restart pointer callable, and the lock code
  // may already use it.
  updateEnvironment.restart = Sec_DefaultRestart;
}

// One finished GET; null (with its message) when it did not end with a reply.
FileTransferRequest *Sec_Fetch(const char *url) {
  // The caller owns the returned request and has to release it with FileDownloadFreeRequest after
  // its last use of the reply's bytes.
  FileTransferRequest *request = FileDownloadRequest(url);
  if (!request) return nullptr;
  // 0 means still running, and the loop then waits for the connection instead of spinning; a
  // negative result is a failure, and the request is freed here.
  int result;
  while ((result = FileDownloadSendReceive(request)) == 0) FT_WaitForEvent(request, SEC_UPDATE_POLL_MSEC);
  if (result < 0) {
    FileDownloadFreeRequest(request);
    return nullptr;
  }
  return request;
}

}  // namespace

// Null goes back to the server's own paths. The next Sec_SetStoreFolders then also replaces the
// restart function.
void Sec_SetUpdateEnvironment(const secUpdateEnvironment_t *environment) {
  environmentSet = environment != nullptr;
  if (environment) updateEnvironment = *environment;
}

// A tokenizer like strtok, with its position kept per slot. It writes terminators into the text.
// For "a\n\nb" the calls give "a", "b" and then null, since runs of delimiters count as one.
char *Sec_StrTok(char *text, const char *delimiters, int slot) {
  if (slot < 0 || slot >= SEC_STRTOK_SLOTS) return nullptr;
  secStrTokSlot_t &s = strTokSlots[slot];
  // text is looked at only when the slot is idle. A scan has to be read up to its null result
  // before a new text can start in the same slot.
  if (!s.active) {
    if (!text) return nullptr;
    s.next = text;
    s.active = true;
  }
  char *p = s.next;
  while (*p && strchr(delimiters, *p)) ++p;
  // Only this end of the text frees the slot. Returning the last token does not: next then rests
  // on the terminator, and one more call is needed.
  if (!*p) {
    s.active = false;
    s.next = nullptr;
    return nullptr;
  }
  char *token = p;
  while (*p && !strchr(delimiters, *p)) ++p;
  // At the end of the text p stays on the terminator, so the next call does not read past it.
  if (*p) *p++ = '\0';
  s.next = p;
  return token;
}

// Reads "major.minor" as two whole numbers, not as a decimal: "1.10" gives 1 and 10, which is
// newer than "1.9". The outputs are written only on success.
int Sec_ParseVersion(const char *text, int *major, int *minor) {
  const char *p = text;
  if (*p < '0' || *p > '9') return 0;
  long a = strtol(p, const_cast<char **>(&p), 10);
  // The digit test after the dot keeps strtol from accepting a sign or leading spaces there, as in
  // "1.-2".
  if (*p != '.' || p[1] < '0' || p[1] > '9') return 0;
  ++p;
  long b = strtol(p, const_cast<char **>(&p), 10);
  while (*p == ' ' || *p == '\r' || *p == '\t') ++p;
  // Anything left after trailing blanks is refused. The bound also catches overflow, for which
  // strtol returns LONG_MAX.
  if (*p || a > 1000000 || b > 1000000) return 0;
  *major = static_cast<int>(a);
  *minor = static_cast<int>(b);
  return 1;
}

secUpdateFile_t *Sec_ParseLine(const char *line) {
  const char *space1 = strchr(line, ' ');
  const char *space2 = space1 ? strchr(space1 + 1, ' ') : nullptr;
  if (!space1 || !space2) {
    Com_PrintWarning(CON_CHANNEL_SYSTEM, "Sec_Update: Corrupt data from update server. Update aborted.\nDebug:\"%s\"\n",
                     line);
    return nullptr;
  }
  char sizeText[32];
  const int sizeLength = static_cast<int>(space2 - space1 - 1);
  Ar_strncpyz(sizeText, space1 + 1, sizeLength + 1 < static_cast<int>(sizeof(sizeText)) ? sizeLength + 1 : sizeof(sizeText));
  char *end = nullptr;
  const long size = strtol(sizeText, &end, 10);
  // Two spaces in a row give an empty size text, which strtol would read as 0, hence the test of
  // its first character. The last condition refuses a size text that was cut to fit the buffer.
  if (!sizeText[0] || *end || size < 0 || size > HTTP_CONTENT_BOUND || sizeLength >= static_cast<int>(sizeof(sizeText))) {
    Com_PrintWarning(CON_CHANNEL_SYSTEM,
                     "Sec_Update: Corrupt data from update server - size is not a number. Update aborted.\nDebug:\"%s\"\n",
                     space1 + 1);
    return nullptr;
  }
  const int nameLength = static_cast<int>(space1 - line);
  secUpdateFile_t *file = static_cast<secUpdateFile_t *>(calloc(1, sizeof(secUpdateFile_t)));
  if (!file) return nullptr;
  Ar_strncpyz(file->name, line, nameLength + 1 < SEC_UPDATE_NAME_SIZE ? nameLength + 1 : SEC_UPDATE_NAME_SIZE);
  // A name that is too long is refused rather than shortened, since the cut name would stand for a
  // different file.
  if (nameLength >= SEC_UPDATE_NAME_SIZE || !Sec_IsSafeUpdateName(file->name)) {
    Com_PrintWarning(CON_CHANNEL_SYSTEM, "Sec_Update: Refused file name in the update list: \"%s\"\n", file->name);
    free(file);
    return nullptr;
  }
  file->size = static_cast<int>(size);
  // The entry came from calloc, so next, needed and existed start out as zero.
  Ar_strncpyz(file->signature, space2 + 1, sizeof(file->signature));
  return file;
}

void Sec_FreeFileList(secUpdateFile_t *list) {
  while (list) {
    secUpdateFile_t *next = list->next;
    free(list);
    list = next;
  }
}

// Expects a "version: " line, then a "baseurl: " line, then one line per file. The reply is
// cleared first, so files is a list or null whatever happens, and the caller may free it in both
// cases.
int Sec_ParseUpdateReply(const char *text, int length, secUpdateReply_t *reply) {
  memset(reply, 0, sizeof(*reply));
  if (length > SEC_UPDATE_REPLY_MAX) length = SEC_UPDATE_REPLY_MAX;
  if (length < 0) length = 0;
  std::string copy(text, static_cast<size_t>(length));
  // Cuts the copy at its first null byte. The tokenizer writes into this copy, so the received
  // data stays unchanged.
  copy = copy.c_str();
  auto trim = [](char *line) {
    size_t n = strlen(line);
    while (n && (line[n - 1] == '\r' || line[n - 1] == ' ')) line[--n] = '\0';
    return line;
  };
  // The scan slot of an earlier, unfinished parse is not taken over.
  while (Sec_StrTok(nullptr, "\n", SEC_UPDATE_STRTOK_SLOT)) {
  }
  char *line = Sec_StrTok(copy.data(), "\n", SEC_UPDATE_STRTOK_SLOT);
  int ok = 0;
  // tail is the place where the next entry's address goes, which appends in the server's order
  // with no special case for the first.
  secUpdateFile_t **tail = &reply->files;
  do {
    if (!line || Ar_stricmpn(line, "version: ", 9)) {
      Com_PrintWarning(CON_CHANNEL_SYSTEM, "Sec_Update: Corrupt data from update server. Update aborted.\n");
      break;
    }
    int runningMajor, runningMinor;
    // The running version is parsed here as well, so that a success lets Sec_UpdateRun parse the
    // same string without testing the result.
    if (!Sec_ParseVersion(trim(line + 9), &reply->major, &reply->minor) ||
        !Sec_ParseVersion(Sys_GetCommonVersionString(), &runningMajor, &runningMinor)) {
      Com_PrintWarning(CON_CHANNEL_SYSTEM, "Sec_Update: Corrupt version strings. Update aborted.\n");
      break;
    }
    Com_Printf(CON_CHANNEL_SYSTEM, "New subversion %d.%d\n", reply->major, reply->minor);
    line = Sec_StrTok(nullptr, "\n", SEC_UPDATE_STRTOK_SLOT);
    if (!line || Ar_stricmpn(line, "baseurl: ", 9)) {
      Com_PrintWarning(CON_CHANNEL_SYSTEM, "Sec_Update: Corrupt data from update server. Update aborted.\n");
      break;
    }
    Ar_strncpyz(reply->baseUrl, trim(line + 9), sizeof(reply->baseUrl));
    // A reply that lists no files is valid too; Sec_BuildNeededList then finds nothing to do.
    ok = 1;
    while ((line = Sec_StrTok(nullptr, "\n", SEC_UPDATE_STRTOK_SLOT)) != nullptr) {
      trim(line);
      // The tokenizer already skips empty lines; this catches lines that held only spaces or a
      // carriage return.
      if (!line[0]) continue;
      secUpdateFile_t *file = Sec_ParseLine(line);
      if (!file) {
        Com_PrintError(CON_CHANNEL_SYSTEM, "Update has failed with: Parser error\n");
        ok = 0;
        break;
      }
      *tail = file;
      tail = &file->next;
    }
  } while (false);
  // Reads the scan to its end even after an error. The slot would otherwise keep a pointer into
  // copy, which dies with this function.
  while (Sec_StrTok(nullptr, "\n", SEC_UPDATE_STRTOK_SLOT)) {
  }
  if (!ok) {
    Sec_FreeFileList(reply->files);
    reply->files = nullptr;
  }
  return ok;
}

int Sec_VerifyFile(const void *data, int length, const char *signature) {
  return Sec_VerifyMemory(signature, data, length) ? 1 : 0;
}

// name is first reduced to what follows its last '/'. A name containing SEC_EXEC_NAME gets the
// name the running executable actually has, so a renamed server is still the one replaced.
void Sec_GetStoreFilename(const char *name, char *out, int size) {
  const char *folder = Sec_GetStorePath(name);
  const char *base = strrchr(name, '/');
  base = base ? base + 1 : name;
  Com_sprintf(out, size, "%s/%s", folder, strstr(base, SEC_EXEC_NAME) ? upd_execname : base);
  for (char *p = out; *p; ++p) {
    if (*p == '\\') *p = '/';
  }
}

// Decides by signature, not by date or size: a file that is present and already matches the
// offered signature is not downloaded. Returns 1 as soon as one file is needed, though all are
// marked.
int Sec_BuildNeededList(secUpdateFile_t *list) {
  int any = 0;
  std::vector<char> data;
  for (secUpdateFile_t *f = list; f; f = f->next) {
    const std::string path = Sec_StorePath(f);
    f->existed = Sec_ReadWholeFile(path, &data);
    f->needed = !f->existed || !Sec_VerifyFile(data.data(), static_cast<int>(data.size()), f->signature);
    any |= f->needed;
  }
  return any;
}

// Returns 1 or -1. Status, size and signature are checked on the bytes in memory, so nothing
// unverified is written to disk, and the request is freed on every path that got one.
int Sec_DownloadFile(const char *baseUrl, secUpdateFile_t *file) {
  char url[SEC_UPDATE_PATH_SIZE + SEC_UPDATE_NAME_SIZE];
  // The two parts are joined as they are, so the server's base address has to end with its own
  // '/'.
  Com_sprintf(url, sizeof(url), "%s%s", baseUrl, file->name);
  Com_Printf(CON_CHANNEL_SYSTEM, "Downloading file: \"%s\"\n\n", url);
  FileTransferRequest *request = Sec_Fetch(url);
  Com_Printf(CON_CHANNEL_SYSTEM, "\n");
  int result = -1;
  if (!request) return -1;
  const char *content = reinterpret_cast<const char *>(request->contentMsg->data) + request->contentStart;
  if (request->statusCode != 200) {
    Com_PrintError(CON_CHANNEL_SYSTEM, "Downloading has failed! Error code: %d. Update aborted.\n", request->statusCode);
  } else if (request->contentLength != file->size) {
    Com_PrintError(CON_CHANNEL_SYSTEM, "Downloading has failed! Downloaded file has a different size %d expected %d.\n",
                   request->contentLength, file->size);
  } else if (!Sec_VerifyFile(content, request->contentLength, file->signature)) {
    Com_PrintError(CON_CHANNEL_SYSTEM, "File \"%s\" is corrupt!\nUpdate aborted.\n", file->name);
  } else {
    const std::string path = Sec_StorePath(file) + ".new";
    Com_Printf(CON_CHANNEL_SYSTEM, "Successfully downloaded file \"%s\".\n", file->name);
    Com_Printf(CON_CHANNEL_SYSTEM, "Writing file to %s\n", path.c_str());
    FILE *f = fopen(path.c_str(), "wb");
    const size_t written = f ? fwrite(content, 1, static_cast<size_t>(request->contentLength), f) : 0;
    // fclose is tested before the count so that the file is closed after a short write too. Its
    // result matters as well, because buffered data may fail to reach the disk only then.
    if (f && fclose(f) == 0 && written == static_cast<size_t>(request->contentLength)) {
      result = 1;
    } else {
      Com_PrintError(CON_CHANNEL_SYSTEM, "Opening \"%s\" for writing! Update aborted.\n", path.c_str());
    }
  }
  FileDownloadFreeRequest(request);
  return result;
}

int Sec_UpdateRun() {
  // Before Sec_Init the hashing calls return 0, so every signature would look wrong.
  if (!Sec_Initialized()) return 0;
  Com_Printf(CON_CHANNEL_SYSTEM, "\n-----------------------------\n");
  Com_Printf(CON_CHANNEL_SYSTEM, " Zarvo Auto Update\n");
  Com_Printf(CON_CHANNEL_SYSTEM, " Current version: %g\n", SEC_UPDATE_PRODUCT_VERSION);
  Com_Printf(CON_CHANNEL_SYSTEM, " Current subversion: %g\n", static_cast<double>(Sys_GetCommonVersion()));
  Com_Printf(CON_CHANNEL_SYSTEM, " Current build: %d\n", Sys_GetBuild());
  Com_Printf(CON_CHANNEL_SYSTEM, "-----------------------------\n\n");
  Sec_SetStoreFolders();
  sv_updateservers = Cvar_RegisterString("sv_updateservers", "NULL", CVAR_WRITEPROTECTED, "Names of the update servers");
  char servers[SEC_UPDATE_PATH_SIZE];
  Ar_strncpyz(servers, sv_updateservers->current.string, sizeof(servers));
  // Files that will run as the server are taken only from a server that proved who it is.
  if (Ar_stricmpn(servers, "https://", 8)) {
    Com_PrintWarning(CON_CHANNEL_SYSTEM, "Sec_Update: the update server must be an https:// address; no update\n");
    return 0;
  }
  char query[SEC_UPDATE_PATH_SIZE + 64];
  Com_sprintf(query, sizeof(query), "%s?mode=11&os=%s&ver=%g", servers, SEC_UPDATE_OS,
              static_cast<double>(Sys_GetCommonVersion()));
  FileTransferRequest *request = Sec_Fetch(query);
  if (!request) return 0;
  const int status = request->statusCode;
  if (status != 200) {
    if (status <= 0) {
      Com_PrintError(CON_CHANNEL_SYSTEM, "Receiving data. Error code: %d.\n", status);
    } else if (status == 204) {
      Com_Printf(CON_CHANNEL_SYSTEM, "\nServer is up to date.\n\n");
    } else {
      Com_PrintWarning(CON_CHANNEL_SYSTEM, "The update server's malfunction.\nStatus code: %d.\n", status);
    }
    FileDownloadFreeRequest(request);
    return 0;
  }
  // Taken only once the server has something to offer, so an up-to-date installation does not wait
  // for a lock. The waits inside can last, and the request is kept until its reply is parsed.
  const int lock = Sec_AutoaupdateLock();
  if (lock < 0) {
    Com_PrintWarning(CON_CHANNEL_SYSTEM,
                     "Sec_Update: Couldn't acquire a lock for autoupdate. Autoupdate will abort here\n");
    FileDownloadFreeRequest(request);
    return 0;
  }
  secUpdateReply_t reply;
  // The parser works on its own copy, which is why the request can be freed right afterwards.
  const int parsed = Sec_ParseUpdateReply(
      reinterpret_cast<const char *>(request->contentMsg->data) + request->contentStart, request->contentLength, &reply);
  FileDownloadFreeRequest(request);
  int done = 0;
  do {
    if (!parsed) break;
    int major = 0, minor = 0;
    Sec_ParseVersion(Sys_GetCommonVersionString(), &major, &minor);
    // Both numbers count: an offer is taken only when it is newer than what runs.
    if (reply.major < major || (reply.major == major && reply.minor <= minor)) {
      Com_Printf(CON_CHANNEL_SYSTEM, "Update rejected because it is not required.\n");
      break;
    }
    if (Ar_stricmpn(reply.baseUrl, "https://", 8)) {
      Com_PrintWarning(CON_CHANNEL_SYSTEM, "Sec_Update: the files' base address must be https://; no update\n");
      break;
    }
    if (!Sec_BuildNeededList(reply.files)) {
      Com_Printf(CON_CHANNEL_SYSTEM, "Update not needed. All files are equal.\n");
      break;
    }
    if (!Sec_RemoveOldInstallfiles(reply.files)) {
      Com_PrintError(CON_CHANNEL_SYSTEM, "Update has failed\n");
      break;
    }
    bool downloaded = true;
    // Every needed file is downloaded and checked before the first installed one is touched; a
    // failure up to here leaves the installation as it was.
    for (secUpdateFile_t *f = reply.files; f && downloaded; f = f->next) {
      if (!f->needed) continue;
      downloaded = Sec_DownloadFile(reply.baseUrl, f) > 0 && (!strstr(f->name, "run") || Sec_MakeExecutable(f));
    }
    if (!downloaded) {
      Com_PrintError(CON_CHANNEL_SYSTEM, "Update has failed\n");
      break;
    }
    Com_Printf(CON_CHANNEL_SYSTEM, "All files downloaded successfully. Applying update...\n");
    // Has to come before Sec_Backupfiles, which creates the new ".old" files under the same names.
    if (!Sec_RemoveOldBackupfiles(reply.files)) {
      Com_PrintError(CON_CHANNEL_SYSTEM, "Update has failed\n");
      break;
    }
    // From here on a failure puts every installed file back; the server then goes on as it was.
    if (!Sec_Backupfiles(reply.files) || !Sec_InstallNewFiles(reply.files) || !Sec_VerifyInstalledFiles(reply.files)) {
      Com_PrintError(CON_CHANNEL_SYSTEM, "Update has failed. Trying to recover...\n");
      Sec_UndoBackup(reply.files);
      break;
    }
    char exec[SEC_UPDATE_PATH_SIZE * 2];
    Com_sprintf(exec, sizeof(exec), "%s/%s", upd_execpath, upd_execname);
    // A freshly written file normally lacks the execute bit, and the step during download covers
    // only names containing "run". The restart needs the bit on the server's executable.
    Sec_SetExecutable(exec);
    done = 1;
  } while (false);
  // Reached on every way out of the block above. The list and the lock are released before the
  // restart, which may not return.
  Sec_FreeFileList(reply.files);
  Sec_AutoupdateUnlock(lock);
  if (done) {
    Com_Printf(CON_CHANNEL_SYSTEM, "Finalizing update...\n");
    // Comes last, and only after the installed files have been verified; with a restart function
    // that does return, the caller still gets 1.
    updateEnvironment.restart("System has been updated and will restart now.");
  }
  return done;
}

void Sec_Update() { Sec_UpdateRun(); }
