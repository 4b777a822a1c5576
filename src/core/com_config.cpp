// Configuration files: rewriting the archived cvars when one changes, `writeconfig`, the global
// configuration with its saved copy, the cvar-list reader, and the replace-by-rename writing that
// keeps every configuration file whole. The cvar lines themselves are the cvar registry's.
#include "core/com_config.h"

#include <cstring>
#include <vector>

#include "admin/httpftp.h"
#include "core/ar_parse.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/fs_local.h"
#include "core/nvconfig.h"
#include "core/sys_platform.h"
#include "core/sys_privatefile.h"
#include "core/sys_thread.h"

cvar_record_t *com_globalConfigUrl;

namespace {

constexpr int CON_CHANNEL_CVARFILES = 35;
constexpr int MAX_WRITECONFIG_NAME = 64;  // writeconfig takes names of at most 63 characters
#define WRITECONFIG_EXTENSION ".cfg"
constexpr int HTTP_STATUS_OK = 200;
constexpr int GLOBAL_CONFIG_POLL_MSEC = 20;  // the longest wait between two steps of the download
#define TEMP_SUFFIX ".tmp"
#define DEMO_FOLDER "demos"

int Com_TempName(const char *name, char *out, int size) {
  return Com_sprintf(out, size, "%s" TEMP_SUFFIX, name) < size;
}

// OS path of a file the replace writes, built as the filesystem builds it.
bool Com_ReplaceOSPath(const char *name, comFileRoot_t root, char *ospath) {
  char home[MAX_OSPATH];
  Cvar_VariableStringBuffer("fs_homepath", home, sizeof(home));
  ospath[0] = '\0';
  if (!home[0]) return false;
  if (root == COM_FILE_GAMEDIR) {
    FS_BuildOSPathForThread(home, "", name, ospath, 1);
  } else {
    // Below the root itself: the name stands for the game directory and the separator that
    // would precede an empty file name is removed.
    FS_BuildOSPathForThread(home, name, "", ospath, 1);
    size_t len = strlen(ospath);
    if (len) ospath[len - 1] = '\0';
  }
  return ospath[0] != '\0';
}

void Com_RemoveTemp(const char *tmp, comFileRoot_t root) {
  if (root == COM_FILE_GAMEDIR)
    FS_HomeRemove(tmp);
  else
    FS_SV_HomeRemove(tmp);
}

}  // namespace

FileHandle Com_BeginFileReplace(const char *name, comFileRoot_t root) {
  char tmp[MAX_OSPATH];
  char ospath[MAX_OSPATH];
  if (!name || !name[0] || !Com_TempName(name, tmp, sizeof(tmp))) return 0;
  if (!Com_ReplaceOSPath(tmp, root, ospath)) return 0;
  char dirs[MAX_OSPATH];
  Ar_strncpyz(dirs, ospath, sizeof(dirs));
  FS_CreatePath(dirs);
  // Created private and written through the descriptor that created it: a link or another file
  // put in its place afterwards is never opened.
  FILE *stream = Sys_CreatePrivateFile(ospath);
  if (!stream) return 0;
  FileHandle f = FS_HandleForOSFile(stream, tmp, FS_POOL_MAIN);
  if (!f) Com_RemoveTemp(tmp, root);
  return f;
}

int Com_CommitFileReplace(FileHandle f, const char *name, comFileRoot_t root, comReplaceReach_t reach) {
  char tmp[MAX_OSPATH];
  if (!f) return 0;
  Com_TempName(name, tmp, sizeof(tmp));
  FILE *stream = FS_FileForHandle(f);
  const bool synced = reach == COM_REPLACE_TO_DISK ? Sys_SyncFile(stream) != 0
                                                   : stream && fflush(stream) == 0 && !ferror(stream);
  FS_FCloseFile(f);
  if (!synced) {
    Com_RemoveTemp(tmp, root);
    return 0;
  }
  if (root == COM_FILE_GAMEDIR)
    FS_Rename(tmp, name);
  else
    FS_SV_HomeRename(tmp, name);
  // The rename itself reaches the disk only with its folder.
  char ospath[MAX_OSPATH];
  if (reach == COM_REPLACE_TO_DISK && Com_ReplaceOSPath(name, root, ospath)) Sys_SyncDirectoryOf(ospath);
  return 1;
}

void Com_RemoveReplaceTemporary(const char *name, comFileRoot_t root) {
  char tmp[MAX_OSPATH];
  if (!name || !name[0] || !Com_TempName(name, tmp, sizeof(tmp))) return;
  Com_RemoveTemp(tmp, root);
}

void Com_RemoveStaleReplaceTemporaries() {
  // A writer killed between creating and renaming its temporary leaves it behind. Below the
  // game folder they are the archived cvars' and writeconfig's, all ".cfg"; below the home path
  // the fixed names.
  char ospath[MAX_OSPATH];
  if (Com_ReplaceOSPath(COM_CONFIG_FILE, COM_FILE_GAMEDIR, ospath)) {
    int count = 0;
    char **files = Sys_ListFiles(Sys_Dirname(ospath), TEMP_SUFFIX, nullptr, &count, qfalse);
    const size_t suffixLength = strlen(".cfg" TEMP_SUFFIX);
    for (int i = 0; i < count; ++i) {
      const size_t length = strlen(files[i]);
      if (length > suffixLength && !Ar_stricmp(files[i] + length - suffixLength, ".cfg" TEMP_SUFFIX)) {
        FS_HomeRemove(files[i]);
      }
    }
    if (files) Sys_FreeFileList(files);
  }
  for (const char *name : {NV_CONFIG_FILE, GLOBAL_CONFIG_FILE}) Com_RemoveReplaceTemporary(name, COM_FILE_HOMEROOT);
  // A recording cut off by a kill: "demos/<name>.dm_<n>.tmp" below the home path.
  if (Com_ReplaceOSPath(DEMO_FOLDER, COM_FILE_HOMEROOT, ospath)) {
    int count = 0;
    char **files = Sys_ListFiles(ospath, TEMP_SUFFIX, nullptr, &count, qfalse);
    for (int i = 0; i < count; ++i) {
      const char *protocol = strstr(files[i], ".dm_");
      if (!protocol) continue;
      const char *digits = protocol + strlen(".dm_");
      size_t n = 0;
      while (digits[n] >= '0' && digits[n] <= '9') ++n;
      if (n && !strcmp(digits + n, TEMP_SUFFIX)) FS_SV_HomeRemove(va(DEMO_FOLDER "/%s", files[i]));
    }
    if (files) Sys_FreeFileList(files);
  }
}

int Com_ReplaceFile(const char *name, comFileRoot_t root, const void *data, int length, comReplaceReach_t reach) {
  FileHandle f = Com_BeginFileReplace(name, root);
  if (!f) return 0;
  if (length > 0 && FS_Write(data, length, f) != length) {
    char tmp[MAX_OSPATH];
    FS_FCloseFile(f);
    Com_TempName(name, tmp, sizeof(tmp));
    Com_RemoveTemp(tmp, root);
    return 0;
  }
  return Com_CommitFileReplace(f, name, root, reach);
}

int Com_WriteConfigToFile(const char *filename) {
  FileHandle f = Com_BeginFileReplace(filename, COM_FILE_GAMEDIR);
  if (!f) {
    Com_Printf(CON_CHANNEL_SYSTEM, "Couldn't write %s.\n", filename);
    return 0;
  }
  FS_Printf(f, "%s", COM_CONFIG_HEADER);
  Cvar_WriteVariables(f);
  if (!Com_CommitFileReplace(f, filename, COM_FILE_GAMEDIR)) {
    Com_Printf(CON_CHANNEL_SYSTEM, "Couldn't write %s.\n", filename);
    return 0;
  }
  return 1;
}

void Com_WriteConfiguration() {
  if (!com_fullyInitialized) return;
  {
    CriticalSectionLock lock(CRITSECT_CVAR);
    if (!(cvar_modifiedFlags & CVAR_ARCHIVE)) return;
    cvar_modifiedFlags &= ~CVAR_ARCHIVE;
  }
  Com_WriteConfigToFile(COM_CONFIG_FILE);
}

void Com_WriteConfig_f() {
  if (Cmd_Argc() != 2) {
    Com_Printf(CON_CHANNEL_SYSTEM, "Usage: writeconfig <filename>\n");
    return;
  }
  // Only configuration files: any other name would let the command replace the admin accounts
  // (nvconfig_v3.dat) or plant an archive or library that a later start loads. A name that does
  // not fit is refused whole rather than cut into another name.
  const char *given = Cmd_Argv(1);
  const size_t givenLength = strlen(given);
  const size_t extLength = strlen(WRITECONFIG_EXTENSION);
  const bool hasExt = givenLength >= extLength && !Ar_stricmp(given + givenLength - extLength, WRITECONFIG_EXTENSION);
  if (givenLength + (hasExt ? 0 : extLength) > static_cast<size_t>(MAX_WRITECONFIG_NAME - 1)) {
    Com_Printf(CON_CHANNEL_SYSTEM, "writeconfig: the file name may have at most %d characters with its .cfg\n",
               MAX_WRITECONFIG_NAME - 1);
    return;
  }
  char filename[MAX_WRITECONFIG_NAME];
  Com_sprintf(filename, sizeof(filename), "%s%s", given, hasExt ? "" : WRITECONFIG_EXTENSION);
  Com_Printf(CON_CHANNEL_SYSTEM, "Writing %s.\n", filename);
  Com_WriteConfigToFile(filename);
}

int Com_ExecDownloadedGlobalConfig(int status, const char *body, int length) {
  if (status != HTTP_STATUS_OK) {
    Com_Printf(CON_CHANNEL_SERVER, "Downloading of global config has failed with the following http code: %d\n",
               status);
    return 0;
  }
  if (!body || length < 0 || length > GLOBAL_CONFIG_MAX_BODY) return 0;
  char text[GLOBAL_CONFIG_MAX_BODY + 1];
  memcpy(text, body, length);
  text[length] = '\0';
  // The marker may stand anywhere in the body, even after a stray NUL byte.
  bool marked = false;
  const size_t markerLen = strlen(GLOBAL_CONFIG_MARKER);
  for (int i = 0; i + static_cast<int>(markerLen) <= length && !marked; ++i) {
    marked = memcmp(text + i, GLOBAL_CONFIG_MARKER, markerLen) == 0;
  }
  if (!marked) return 0;
  Com_ReplaceFile(GLOBAL_CONFIG_FILE, COM_FILE_HOMEROOT, text, length);
  Cbuf_AddText(text);
  Cbuf_AddText("\n");
  Cbuf_Execute();
  return 1;
}

int Com_TryDownloadAndExecGlobalConfig() {
  FT_RegisterCvars();  // the transfer settings must hold before the first transfer of the process
  com_globalConfigUrl = Cvar_RegisterString("com_globalConfigUrl", "", CVAR_WRITEPROTECTED,
                                            "HTTPS address of the global configuration (empty: none)");
  const char *url = com_globalConfigUrl ? com_globalConfigUrl->current.string : "";
  if (!url || !url[0]) return 0;
  if (Ar_stricmpn(url, "https://", 8) != 0) {
    Com_PrintWarning(CON_CHANNEL_SYSTEM, "The global configuration is fetched over https:// only; ignoring its address\n");
    return 0;
  }
  FileTransferRequest *request = HTTPRequest(url, "GET", nullptr, "Accept: text/plain; charset=utf-8\r\n");
  if (!request) return 0;
  int result;
  while ((result = HTTP_SendReceiveData(request)) == 0) FT_WaitForEvent(request, GLOBAL_CONFIG_POLL_MSEC);
  int executed = 0;
  if (result > 0) {
    executed = Com_ExecDownloadedGlobalConfig(
        request->statusCode, reinterpret_cast<const char *>(request->contentMsg->data) + request->contentStart,
        request->contentLength);
  }
  FileDownloadFreeRequest(request);
  return executed;
}

void Com_DownloadAndExecGlobalConfig() {
  if (Com_TryDownloadAndExecGlobalConfig()) return;
  if (!FS_SV_HomeFileExists(GLOBAL_CONFIG_FILE)) return;
  void *buffer = nullptr;
  int length = FS_SV_ReadFile(GLOBAL_CONFIG_FILE, &buffer);
  if (length < 0 || !buffer) return;
  Cbuf_AddText(static_cast<const char *>(buffer));
  Cbuf_AddText("\n");
  FS_FreeFile(buffer);
  Cbuf_Execute();
}

int Com_LoadDvarsFromBuffer(const char *const *dvarnames, int numDvars, const char *buffer, const char *filename) {
  if (numDvars <= 0) return 1;
  std::vector<char> present(numDvars, 0);
  // A token is compared only with the names of its length: the names share long prefixes.
  std::vector<size_t> nameLengths(numDvars);
  for (int i = 0; i < numDvars; ++i) {
    Cvar_Reset(dvarnames[i]);
    nameLengths[i] = strlen(dvarnames[i]);
  }

  Com_BeginParseSession(filename);
  const char *p = buffer;
  for (;;) {
    const char *token = Com_Parse(&p);
    if (!p) break;
    if (!token[0]) continue;
    int index = -1;
    const size_t tokenLength = strlen(token);
    for (int i = 0; i < numDvars; ++i) {
      if (nameLengths[i] == tokenLength && !Ar_stricmp(token, dvarnames[i])) {
        index = i;
        break;
      }
    }
    if (index < 0) {
      if (Com_IsDeveloper()) {
        Com_PrintWarning(CON_CHANNEL_CVARFILES, "WARNING: unknown cvar '%s' in file '%s'\n", token, filename);
      }
      Com_SkipRestOfLine(&p);
      continue;
    }
    const char *value = Com_ParseOnLine(&p);
    const char *name = dvarnames[index];
    // Outside developer mode a 0 for the view-kick period or fade time keeps the default.
    bool keepDefault = !Com_IsDeveloper() && !strcmp(value, "0") &&
                       (!Ar_stricmpn(name, "bg_shock_viewKickPeriod", 23) ||
                        !Ar_stricmpn(name, "bg_shock_viewKickFadeTime", 25));
    if (!keepDefault) Cvar_SetFromStringByName(name, value);
    present[index] = 1;
    Com_SkipRestOfLine(&p);
  }
  Com_EndParseSession();

  bool all = true;
  for (int i = 0; i < numDvars; ++i) all = all && present[i];
  if (all) return 1;
  Com_PrintError(CON_CHANNEL_CVARFILES, "ERROR: the following cvars were not specified in file '%s'\n", filename);
  for (int i = 0; i < numDvars; ++i) {
    if (!present[i]) Com_PrintError(CON_CHANNEL_CVARFILES, "  %s\n", dvarnames[i]);
  }
  return 0;
}
