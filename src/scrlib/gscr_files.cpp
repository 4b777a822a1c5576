// Text files that game scripts keep on the server, opened by a name below the home folder's game
// folder (a file to read may also come from the base folder's), read or written line by line:
// ten at most at once, a name never twice at the same time. A file opened for writing is written
// to a temporary that replaces the old file when the script closes it. Main thread only.
#include <cstdio>
#include <cstring>

#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_privatefile.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib_local.h"

namespace {

// Manages a fixed table of ten open files for scripts. Opening cleans the name, refuses one
// already in the table, takes the first free slot and tries the home folder, then the base folder.
// The script gets the slot index plus one as its handle, so 0 is left to mean failure, and reads,
// writes and seeks find the stream through that handle. Closing finishes the file and zeroes the
// slot, which makes both the slot and the name available again. The script functions at the end
// turn arguments and results to and from these calls.
constexpr int SCRIPT_FILE_SLOTS = 10;
constexpr int SCRIPT_FILE_NAME_CHARS = 64;
constexpr int READ_LINE_CHARS = 8192;
constexpr int WRITE_LINE_CHARS = 2048;

enum ScriptFileMode { MODE_READ = 0, MODE_WRITE = 1, MODE_APPEND = 2 };

// A slot is free exactly when stream is null. The other fields have meaning only while it is set.
struct scriptFileHandle_t {
  FILE *stream;
  int kind;
  char name[SCRIPT_FILE_NAME_CHARS];
  long startPosition;
  long size;
  bool replacing;                // written to a temporary that replaces path when closed
  char path[MAX_OSPATH];
};

scriptFileHandle_t scr_fsh[SCRIPT_FILE_SLOTS];
// Counts files held through Scr_OpenScriptFile. The brief opens of Scr_FileExists bypass it, so
// opening and closing must stay paired at the script handle level.
int scr_fopencount;

void CheckFilesystem(const char *message) {
  // Uses the fatal error level, since without the filesystem no path can be built for the calls
  // that follow.
  if (!FS_Initialized()) Com_Error(ERR_FATAL, "%s", message);
}

// Opening, testing and the open-file check on removal share this cleaning, so names are compared
// in the same form. The out buffer must hold 64 bytes; a name is cut to 63 characters.
void CleanName(const char *name, char *out) {
  Ar_strncpyz(out, name, SCRIPT_FILE_NAME_CHARS);
  FS_ConvertPath(out);
  FS_StripTrailingSeperator(out);
}

// The slot of a script handle (1..10), or null after the out-of-range error.
scriptFileHandle_t *SlotOf(int handle, const char *function) {
  if (handle < 1 || handle > SCRIPT_FILE_SLOTS) {
    Scr_Errorf("%s: Out of range filehandle\n", function);
    return nullptr;
  }
  // Handles start at 1 and slots at 0: handle 1 is slot 0, handle 10 is slot 9. The slot returned
  // may be free, so callers test its stream themselves.
  return &scr_fsh[handle - 1];
}

// Opens the name below root's game folder; the stream and its OS path, or null.
FILE *OpenBelow(const char *root, const char *rootName, const char *name, int mode, scriptFileHandle_t *slot) {
  char ospath[MAX_OSPATH];
  FS_BuildOSPathForThread(root, "", name, ospath, 1);
  if (!ospath[0]) return nullptr;
  FS_StripTrailingSeperator(ospath);
  if (Cvar_VariableIntegerValue("fs_debug"))
    Com_Printf(CON_CHANNEL_SCRIPT_WARNING, "Scr_FS_FOpenFile (%s): %s\n", rootName, ospath);
  char folder[MAX_OSPATH];
  FS_BuildOSPathForThread(root, "", "", folder, 1);
  // The finished path is compared with its root before anything is opened, because the write and
  // append branches below create folders and files.
  if (!folder[0] || !Scr_OSPathStaysInside(folder, ospath)) return nullptr;
  FILE *f = nullptr;
  if (mode == MODE_READ) {
    f = fopen(ospath, "rt");
  } else if (mode == MODE_WRITE) {
    f = Scr_BeginReplace(ospath);  // makes the folders of the path
  } else {
    Scr_CreateFoldersOf(ospath);
    f = Sys_OpenPrivateAppendFile(ospath);
  }
  // A failed attempt returns before the slot is written to, so the slot stays free and can be used
  // for the next root or the next file.
  if (!f) return nullptr;
  // Scr_FS_CloseFile relies on this flag and the path to choose between replacing the old file and
  // a plain close.
  slot->replacing = mode == MODE_WRITE;
  Ar_strncpyz(slot->path, ospath, sizeof(slot->path));
  return f;
}

}  // namespace

// Returns 1 with the slot's stream set, or 0 with the slot still free. It does not look at whether
// the slot is in use, so the caller must pass a free one, and the caller also fills in name and
// kind.
int Scr_FS_FOpenFile(const char *name, int mode, int slotIndex) {
  CheckFilesystem("Filesystem call made without initialization");
  // Names with a parent step or a double colon are turned down here, before any path is built from
  // them.
  if (strstr(name, "..") || strstr(name, "::") || !Scr_IsPlainScriptPath(name)) return 0;
  if (mode < MODE_READ || mode > MODE_APPEND) {
    Scr_Error("Scr_FS_FOpenFile: bad mode.\n");
    return 0;
  }
  scriptFileHandle_t *slot = &scr_fsh[slotIndex];
  // Copies of their own: Cvar_VariableString hands every caller the same buffer.
  char home[MAX_OSPATH];
  char base[MAX_OSPATH];
  Cvar_VariableStringBuffer("fs_homepath", home, sizeof(home));
  Cvar_VariableStringBuffer("fs_basepath", base, sizeof(base));
  FILE *f = OpenBelow(home, "fs_homepath", name, mode, slot);
  // The second root is tried only when it differs from the first, ignoring case; otherwise the
  // same path would merely be tried twice.
  if (!f && Ar_stricmp(base, home)) f = OpenBelow(base, "fs_basepath", name, mode, slot);
  if (!f) return 0;
  slot->stream = f;
  slot->startPosition = ftell(f);
  // The size is found by moving to the end and reading the position, after which the stream goes
  // back to the start.
  fseek(f, 0, SEEK_END);
  slot->size = ftell(f);
  fseek(f, 0, SEEK_SET);
  return 1;
}

int Scr_FS_CloseFile(int slotIndex) {
  scriptFileHandle_t *slot = &scr_fsh[slotIndex];
  if (!slot->stream) return 0;
  // A replacement has to be committed, not just closed: until then the written lines are only in
  // the temporary and the old file is unchanged.
  if (slot->replacing)
    Scr_CommitReplace(slot->stream, slot->path, true);
  else
    fclose(slot->stream);
  // Zeroing the stream frees the slot, and zeroing the name stops Scr_FS_AlreadyOpened from
  // matching a closed file.
  memset(slot, 0, sizeof(*slot));
  return 1;
}

int Scr_FS_AlreadyOpened(const char *name) {
  for (const scriptFileHandle_t &slot : scr_fsh) {
    // The comparison ignores case, so Log.txt and log.txt count as the same file even where the
    // file system tells them apart.
    if (!Ar_stricmp(slot.name, name)) {
      Com_PrintScriptRuntimeWarning("Script_FileOpen: Tried to open a file with the same name two times: %s\n", name);
      return 1;
    }
  }
  return 0;
}

int Scr_FileExists(const char *name) {
  char cleaned[SCRIPT_FILE_NAME_CHARS];
  CleanName(name, cleaned);
  // Tried in a free slot that is given back at once.
  for (int i = 0; i < SCRIPT_FILE_SLOTS; ++i) {
    // Slots in use are skipped, since opening into one would overwrite its stream. The name is
    // never stored, so the probe does not show up as an open file.
    if (scr_fsh[i].stream) continue;
    if (!Scr_FS_FOpenFile(cleaned, MODE_READ, i)) return 0;
    Scr_FS_CloseFile(i);
    return 1;
  }
  return 0;
}

int Scr_OpenScriptFile(const char *name, int kind, int mode) {
  char cleaned[SCRIPT_FILE_NAME_CHARS];
  CleanName(name, cleaned);
  // Checked before a slot is chosen: two streams on one name could otherwise overwrite each
  // other's output.
  if (Scr_FS_AlreadyOpened(cleaned)) return 0;
  for (int i = 0; i < SCRIPT_FILE_SLOTS; ++i) {
    if (scr_fsh[i].stream) continue;
    if (!Scr_FS_FOpenFile(cleaned, mode, i)) return 0;
    scr_fsh[i].kind = kind;
    // The name is recorded only after the open succeeded, so a failed open does not block a later
    // attempt.
    Ar_strncpyz(scr_fsh[i].name, cleaned, sizeof(scr_fsh[i].name));
    ++scr_fopencount;
    return i + 1;
  }
  Com_PrintScriptRuntimeWarning("Scr_OpenScriptFile: Exceeded limit of %i opened files\n", SCRIPT_FILE_SLOTS);
  return 0;
}

int Scr_CloseScriptFile(int handle) {
  CheckFilesystem("Filesystem call made without initialization");
  if (!SlotOf(handle, "Scr_CloseScriptFile")) return 0;
  // A handle that is in range but not open stops here, which keeps the counter from falling below
  // the number of open files.
  if (!Scr_FS_CloseFile(handle - 1)) return 0;
  --scr_fopencount;
  return 1;
}

// Returns 1 for a line, 0 at the end of the file or for an unusable handle, and -1 on a read
// error. The newline stays in the buffer, and a line longer than size - 1 characters is delivered
// in pieces by successive calls.
int Scr_FS_ReadLine(char *buffer, int size, int handle) {
  CheckFilesystem("Filesystem call made without initialization\n");
  scriptFileHandle_t *slot = SlotOf(handle, "Scr_FS_ReadLine");
  // With a size of 1 fgets has room only for the terminator and could never make progress, hence
  // the minimum of 2.
  if (!slot || !slot->stream || size < 2) return 0;
  if (!fgets(buffer, size, slot->stream)) {
    if (ferror(slot->stream)) {
      Com_PrintScriptRuntimeWarning("Scr_FS_ReadLine: couldn't read line");
      return -1;
    }
    return 0;
  }
  return 1;
}

int Scr_FS_Write(const void *data, int length, int handle) {
  CheckFilesystem("Filesystem call made without initialization");
  scriptFileHandle_t *slot = SlotOf(handle, "Scr_FS_Write");
  if (!slot || !slot->stream) return 0;
  const char *bytes = static_cast<const char *>(data);
  int remaining = length;
  bool triedOnce = false;
  // Carries on after a partial write: if 100 bytes are asked for and 60 go out, the next round
  // starts at byte 60 with 40 left. A round that writes nothing without an error is forgiven once,
  // so the loop cannot spin forever.
  while (remaining > 0) {
    const size_t n = fwrite(bytes, 1, static_cast<size_t>(remaining), slot->stream);
    if (n == 0) {
      if (ferror(slot->stream)) {
        Com_Printf(CON_CHANNEL_SCRIPT_WARNING, "Scr_FS_Write: -1 bytes written\n");
        return 0;
      }
      if (triedOnce) {
        Com_Printf(CON_CHANNEL_SCRIPT_WARNING, "Scr_FS_Write: 0 bytes written\n");
        return 0;
      }
      triedOnce = true;
    }
    bytes += n;
    remaining -= static_cast<int>(n);
  }
  return length;
}

int Scr_FS_Read(void *buffer, int length, int handle) {
  CheckFilesystem("Filesystem call made without initialization");
  scriptFileHandle_t *slot = SlotOf(handle, "Scr_FS_Read");
  if (!slot || !slot->stream || length <= 0) return 0;
  char *bytes = static_cast<char *>(buffer);
  int read = 0;
  bool triedOnce = false;
  while (read < length) {
    const size_t n = fread(bytes + read, 1, static_cast<size_t>(length - read), slot->stream);
    if (n == 0) {
      if (ferror(slot->stream)) {
        Scr_Error("Scr_FS_Read: -1 bytes read");
        return read;
      }
      // Nothing read twice, with no stream error, is taken as the end of the file; the bytes
      // gathered so far are returned, so the result may be less than length.
      if (triedOnce) break;
      triedOnce = true;
    }
    read += static_cast<int>(n);
  }
  return read;
}

int Scr_FS_Seek(int handle, int offset, int origin) {
  CheckFilesystem("Filesystem call made without initialization");
  scriptFileHandle_t *slot = SlotOf(handle, "Scr_FS_Seek");
  if (!slot) return -1;
  int whence = SEEK_CUR;
  // The script's origin numbers are mapped one by one: 0 is the current position, 1 the end and 2
  // the start. They must not be passed straight to fseek, whose constants are numbered by the C
  // library.
  switch (origin) {
    case 0: whence = SEEK_CUR; break;
    case 1: whence = SEEK_END; break;
    case 2: whence = SEEK_SET; break;
    default: Scr_Error("Bad origin in Scr_FS_Seek"); break;
  }
  if (!slot->stream) return -1;
  return fseek(slot->stream, offset, whence) == 0 ? 0 : -1;
}

// ---- Script functions ----

void GScr_FS_FOpen() {
  if (Scr_GetNumParam() != 2) {
    Scr_Error("Usage: FS_FOpen(<filename>, <mode>)\n");
    return;
  }
  const char *name = Scr_GetString(0);
  const char *modeName = Scr_GetString(1);
  int mode;
  if (!Ar_stricmp(modeName, "read")) {
    mode = MODE_READ;
  } else if (!Ar_stricmp(modeName, "write")) {
    mode = MODE_WRITE;
  } else if (!Ar_stricmp(modeName, "append")) {
    mode = MODE_APPEND;
  } else {
    Scr_Error("FS_FOpen(): invalid mode. Valid modes are: read, write, append\n");
    return;
  }
  const int handle = Scr_OpenScriptFile(name, 0, mode);
  // A failed open is not a script error: the script receives 0 and has to test the handle.
  if (!handle) Com_DPrintf(CON_CHANNEL_SCRIPT_WARNING, "Scr_FS_FOpen() failed\n");
  Scr_AddInt(handle);
}

void GScr_FS_FClose() {
  if (Scr_GetNumParam() != 1) {
    Scr_Error("Usage: FS_FClose(<filehandle>)\n");
    return;
  }
  Scr_CloseScriptFile(Scr_GetInt(0));
}

void GScr_FS_FCloseAll() {
  // Walking over free slots is harmless, because closing one returns 0 without raising an error.
  for (int handle = 1; handle <= SCRIPT_FILE_SLOTS; ++handle) Scr_CloseScriptFile(handle);
}

void GScr_FS_TestFile() {
  if (Scr_GetNumParam() != 1) {
    Scr_Error("Usage: FS_TestFile(<filename>)\n");
    return;
  }
  Scr_AddBool(Scr_FileExists(Scr_GetString(0)));
}

void GScr_FS_ReadLine() {
  if (Scr_GetNumParam() != 1) {
    Scr_Error("Usage: FS_ReadLine(<filehandle>)\n");
    return;
  }
  static char line[READ_LINE_CHARS];
  // At the end of the file or on an error nothing is pushed, so the script sees undefined and can
  // tell it from an empty line, which arrives as an empty string.
  if (Scr_FS_ReadLine(line, sizeof(line), Scr_GetInt(0)) != 1) return;
  const size_t length = strlen(line);
  // The last line of a file may lack a newline, so the final character is tested before it is
  // removed.
  if (length && line[length - 1] == '\n') line[length - 1] = 0;
  Scr_AddString(line);
}

void GScr_FS_WriteLine() {
  if (Scr_GetNumParam() != 2) {
    Scr_Error("Usage: FS_WriteLine(<filehandle>, <data>)\n");
    return;
  }
  const int handle = Scr_GetInt(0);
  char line[WRITE_LINE_CHARS];
  // The newline is added here, so scripts pass the text alone. The buffer holds up to 2046
  // characters of text together with the newline.
  snprintf(line, sizeof(line), "%s\n", Scr_GetString(1));
  const int length = static_cast<int>(strlen(line));
  if (Scr_FS_Write(line, length, handle) != length) {
    Com_DPrintf(CON_CHANNEL_SCRIPT_WARNING, "^2Scr_FS_WriteLine() failed\n");
    Scr_AddBool(0);
    return;
  }
  Scr_AddBool(1);
}

void GScr_FS_Remove() {
  if (Scr_GetNumParam() != 1) {
    Scr_Error("Usage: FS_Delete(<filename>)\n");
    return;
  }
  const char *name = Scr_GetString(0);
  char cleaned[SCRIPT_FILE_NAME_CHARS];
  CleanName(name, cleaned);
  // Runs before the path checks, so deleting a file that is still open raises a script error,
  // while a refused name only returns false.
  for (const scriptFileHandle_t &slot : scr_fsh) {
    if (slot.stream && !Ar_stricmp(slot.name, cleaned)) {
      Scr_Error("FS_Remove: Tried to delete an opened file!\n");
      return;
    }
  }
  if (strstr(name, "..") || strstr(name, "::") || !Scr_IsPlainScriptPath(name)) {
    Scr_AddBool(0);
    return;
  }
  char ospath[MAX_OSPATH];
  char folder[MAX_OSPATH];
  const char *home = Cvar_VariableString("fs_homepath");
  FS_BuildOSPathForThread(home, "", name, ospath, 1);
  FS_BuildOSPathForThread(home, "", "", folder, 1);
  const bool inside = ospath[0] && folder[0] && Scr_OSPathStaysInside(folder, ospath);
  // The removal is attempted only if both paths could be built and the file lies below the home
  // folder. The script gets true only when FS_HomeRemove reports success as well.
  Scr_AddBool(inside && FS_HomeRemove(name) ? 1 : 0);
}
