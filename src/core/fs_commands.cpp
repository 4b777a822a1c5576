// The filesystem's console commands: "path" (the search path and open handles), "which" (where
// a file is found) and the unbound directory listing. Added by every filesystem start, removed
// by its shutdown. Main thread.
#include "core/cmd.h"
#include "core/common.h"
#include "core/filesystem.h"
#include "core/fs_local.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"

void FS_Path_f() {
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Current search path:\n");
  for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
    if (sp->pack) {
      Com_Printf(CON_CHANNEL_DONT_FILTER, "%s (%i files)\n", sp->pack->fileName, sp->pack->numFiles);
    } else {
      Com_Printf(CON_CHANNEL_DONT_FILTER, "%s%c%s\n", sp->dir->path, '/', sp->dir->gamedir);
    }
  }
  Com_Printf(CON_CHANNEL_FILES, "\n");
  for (int i = 1; i < MAX_FILE_HANDLES; i++) {
    if (fsh[i].file) Com_Printf(CON_CHANNEL_FILES, "handle %i: %s\n", i, fsh[i].name);
  }
}

void FS_Which_f() {
  if (Cmd_Argc() < 2) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: which <file>\n");
    return;
  }
  const char *filename = Cmd_Argv(1);
  if (filename[0] == '/' || filename[0] == '\\') filename++;
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
    if (FS_Which(filename, sp)) return;
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "File not found: \"%s\"\n", filename);
}

// Not bound to a command: the listing stays available to whoever registers it.
void FS_Dir_f() {
  if (Cmd_Argc() < 2 || Cmd_Argc() > 3) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "usage: dir <directory> [extension]\n");
    return;
  }
  const char *path = Cmd_Argv(1);
  const char *extension = Cmd_Argc() == 3 ? Cmd_Argv(2) : "";
  char ospath[MAX_OSPATH];
  FS_BuildOSPathForThread(FS_CvarString(fs_basepath), fs_gamedir, path, ospath, qtrue);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Directory of %s %s\n", path, extension);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "---------------\n");
  if (!ospath[0]) return;
  int count = 0;
  char **files = Sys_ListFiles(ospath, extension, nullptr, &count, qfalse);
  for (int i = 0; i < count; i++) Com_Printf(CON_CHANNEL_DONT_FILTER, "%s\n", files[i]);
  Sys_FreeFileList(files);
}

void FS_AddCommands() {
  Cmd_AddCommand("path", FS_Path_f);
  Cmd_AddCommand("which", FS_Which_f);
}

void FS_RemoveCommands() {
  Cmd_RemoveCommand("path");
  Cmd_RemoveCommand("which");
  Cmd_RemoveCommand("fdir");
}
