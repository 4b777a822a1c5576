// Configuration files: rewriting the archived cvars when one changes, `writeconfig`, the global
// configuration with its saved copy, the cvar-list reader, and the replace-by-rename writing that
// keeps every configuration file whole. The cvar lines themselves are the cvar registry's.
#include "core/com_config.h"

#include <cstring>
#include <vector>

#include "core/ar_parse.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_privatefile.h"
#include "core/sys_thread.h"

cvar_record_t *com_globalConfigUrl;

namespace {

constexpr int CON_CHANNEL_CVARFILES = 35;
constexpr int MAX_WRITECONFIG_NAME = 64;  // writeconfig keeps at most 63 characters of the name
constexpr int HTTP_STATUS_OK = 200;
#define TEMP_SUFFIX ".tmp"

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
  // Created private first: the filesystem's open then only truncates a file nobody else can read.
  char dirs[MAX_OSPATH];
  Ar_strncpyz(dirs, ospath, sizeof(dirs));
  FS_CreatePath(dirs);
  if (!Sys_CreatePrivateFile(ospath)) return 0;
  FileHandle f = root == COM_FILE_GAMEDIR ? FS_FOpenFileWrite(tmp) : FS_SV_FOpenFileWrite(tmp);
  if (!f) Com_RemoveTemp(tmp, root);
  return f;
}

int Com_CommitFileReplace(FileHandle f, const char *name, comFileRoot_t root) {
  char tmp[MAX_OSPATH];
  if (!f) return 0;
  Com_TempName(name, tmp, sizeof(tmp));
  arboolean synced = Sys_SyncFile(FS_FileForHandle(f));
  FS_FCloseFile(f);
  if (!synced) {
    Com_RemoveTemp(tmp, root);
    return 0;
  }
  if (root == COM_FILE_GAMEDIR)
    FS_Rename(tmp, name);
  else
    FS_SV_HomeRename(tmp, name);
  return 1;
}

int Com_ReplaceFile(const char *name, comFileRoot_t root, const void *data, int length) {
  FileHandle f = Com_BeginFileReplace(name, root);
  if (!f) return 0;
  if (length > 0 && FS_Write(data, length, f) != length) {
    char tmp[MAX_OSPATH];
    FS_FCloseFile(f);
    Com_TempName(name, tmp, sizeof(tmp));
    Com_RemoveTemp(tmp, root);
    return 0;
  }
  return Com_CommitFileReplace(f, name, root);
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
  char filename[MAX_WRITECONFIG_NAME];
  Ar_strncpyz(filename, Cmd_Argv(1), sizeof(filename));
  COM_DefaultExtension(filename, sizeof(filename), ".cfg");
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
  com_globalConfigUrl = Cvar_RegisterString("com_globalConfigUrl", "", CVAR_WRITEPROTECTED,
                                            "HTTPS address of the global configuration (empty: none)");
  const char *url = com_globalConfigUrl ? com_globalConfigUrl->current.string : "";
  if (!url || !url[0]) return 0;
  if (Ar_stricmpn(url, "https://", 8) != 0) {
    Com_PrintWarning(CON_CHANNEL_SYSTEM, "The global configuration is fetched over https:// only; ignoring its address\n");
    return 0;
  }
  // The HTTPS client (with certificate verification) belongs to the administration subsystem.
  Com_Printf(CON_CHANNEL_SYSTEM, "Downloading the global configuration is not available yet; using the saved copy\n");
  return 0;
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
  for (int i = 0; i < numDvars; ++i) Cvar_Reset(dvarnames[i]);

  Com_BeginParseSession(filename);
  const char *p = buffer;
  for (;;) {
    const char *token = Com_Parse(&p);
    if (!p) break;
    if (!token[0]) continue;
    int index = -1;
    for (int i = 0; i < numDvars; ++i) {
      if (!Ar_stricmp(token, dvarnames[i])) {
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
