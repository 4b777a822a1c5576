// The search path: filesystem cvars, the language table, which game directories and archives are
// added in which order, restart and shutdown. Opening files is fs_files.cpp; archives fs_zip.cpp.
#include "core/filesystem.h"

#include <cstring>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/fs_local.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"
#include "plugins/plugins.h"

// Builds, reorders and frees the linked list headed here, the search path that other filesystem
// code walks. FS_InitFilesystem registers the language cvars and then calls FS_Startup, which
// reads the root paths from cvars and adds game directories through FS_AddGameDirectory.
// Non-localized nodes stay in front of localized ones, and within each group the newest node comes
// first, so the order of the calls decides precedence. FS_Restart frees the whole list and builds
// it again. Code that touches the list holds CRITSECT_FILESYSTEM, which nested calls take again.
searchpath_t *fs_searchpaths;
// Name of the non-localized directory added last. After a startup without fs_game this is
// "userraw"; with fs_game "mods/x" it is "mods/x".
char fs_gamedir[256];
int fs_packFiles;
// Must be set before archives are loaded, because their pure checksums are keyed with it.
int fs_checksumFeed;
char lastValidBase[256];
// The fs_game value of the last finished startup. FS_Restart compares it with the new value to
// notice a change of mod.
char lastValidGame[256];

cvar_record_t *fs_debug;
cvar_record_t *fs_homepath;
cvar_record_t *fs_basepath;
cvar_record_t *fs_cdpath;
cvar_record_t *fs_basegame;
cvar_record_t *fs_gameDirVar;
cvar_record_t *fs_copyfiles;
cvar_record_t *fs_ignoreLocalized;
cvar_record_t *fs_restrict;
cvar_record_t *fs_usedevdir;
cvar_record_t *loc_language;
cvar_record_t *loc_forceEnglish;
cvar_record_t *loc_translate;
cvar_record_t *loc_warnings;
cvar_record_t *loc_warningsAsErrors;

// The position is the language number that loc_language archives, so reordering entries changes
// the meaning of saved settings and of kLocalizedProbeOrder.
const char *const g_languages[FS_LANGUAGE_COUNT] = {
    "english", "french", "german",   "italian", "spanish", "british", "russian", "polish",
    "korean",  "taiwanese", "japanese", "chinese", "thai",   "leet",    "czech",
};

namespace {

// Only every second language gets a localized folder probed, from the highest index down.
constexpr int kLocalizedProbeOrder[] = {14, 12, 10, 8, 6, 4, 2, 0};
// Game directory names are built in 64 bytes.
constexpr int kGameDirNameSize = 64;
constexpr int kMapBaseNameSize = 64;
constexpr int kD3dBspExtLength = 7;  // ".d3dbsp"
// Cvar flag the registry gives no meaning; the two root paths carry it.
constexpr int kRootPathFlag = 0x200;

// Backslashes become '/', one trailing '/' goes; fs_game is also lowered. The roots keep their
// case: on this platform a path's case is part of its name.
void FS_SetDirSep(cvar_record_t *var, bool lower) {
  if (!var) return;
  char copy[256];
  // A value longer than 255 characters is cut here, and the cut form is written back to the cvar
  // below.
  Ar_strncpyz(copy, var->current.string, sizeof(copy));
  // With lower set, "Mods\Foo\" becomes "mods/foo/" in this loop and "mods/foo" once the trailing
  // separator is dropped.
  for (char *p = copy; *p; p++) {
    if (*p == '\\') *p = '/';
    if (lower && *p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
  size_t len = strlen(copy);
  // "/" alone stays: without it the root would become empty and drop out of the search path.
  if (len > 1 && copy[len - 1] == '/') copy[len - 1] = '\0';
  if (strcmp(copy, var->current.string) != 0) Cvar_SetString(var, copy);
}

// The node owns its directory record. pack is not assigned here, so the allocation must supply the
// null by which list walkers recognise a directory node; next is set by FS_InsertSearchpath.
searchpath_t *FS_NewDirectoryNode(const char *root, const char *name, int localized, int language) {
  auto *search = static_cast<searchpath_t *>(S_Malloc(sizeof(searchpath_t)));
  auto *dir = static_cast<directory_t *>(Z_Malloc(sizeof(directory_t)));
  Ar_strncpyz(dir->path, root, sizeof(dir->path));
  Ar_strncpyz(dir->gamedir, name, sizeof(dir->gamedir));
  search->dir = dir;
  search->localized = localized;
  search->language = language;
  // The whole name is compared, so the localized folder "main/english" does not count as main.
  search->isMain = Ar_stricmp(name, "main") == 0;
  search->isPlayers = Ar_stricmp(name, "players") == 0;
  return search;
}

void FS_AddGameDirectory_Single(const char *root, const char *dir, int localized, int language) {
  // A root of "" would put the directory at the top of the OS filesystem.
  if (!root || !root[0]) return;
  char name[kGameDirNameSize];
  if (localized) {
    // For dir "main" and language 2 this gives "main/german".
    Com_sprintf(name, sizeof(name), "%s/%s", dir, SEH_GetLanguageName(language));
  } else {
    Ar_strncpyz(name, dir, sizeof(name));
  }
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  // An empty list can hold no duplicate, so the first non-localized directory skips the scan.
  if (!localized && !fs_searchpaths) {
    Ar_strncpyz(fs_gamedir, name, sizeof(fs_gamedir));
  } else {
    for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
      // Archive nodes have no dir and are passed over. Root and name are compared without regard
      // to case.
      if (!sp->dir || Ar_stricmp(sp->dir->path, root) || Ar_stricmp(sp->dir->gamedir, name)) continue;
      if (sp->localized != localized) {
        Com_PrintWarning(CON_CHANNEL_FILES,
                         "WARNING: game folder %s/%s added as both localized & non-localized. Using folder as %s\n",
                         root, name, sp->localized ? "localized" : "non-localized");
      }
      if (sp->localized && sp->language != language) {
        Com_PrintWarning(CON_CHANNEL_FILES,
                         "WARNING: game folder %s/%s re-added as localized folder with different language\n", root,
                         name);
      }
      // The node added first wins. Returning here also keeps its archives from being loaded twice
      // and leaves fs_gamedir unchanged.
      return;
    }
    if (!localized) {
      Ar_strncpyz(fs_gamedir, name, sizeof(fs_gamedir));
    } else {
      char ospath[MAX_OSPATH];
      FS_BuildRootPath(root, name, ospath, qtrue);
      if (!ospath[0]) return;
      Sys_ResolvePathCase(ospath, FS_RootPrefixLength(root));
      // Only localized folders must exist with content. A non-localized directory gets its node
      // even when nothing is there yet.
      if (!Sys_DirectoryHasContent(ospath)) return;
    }
  }

  // The directory node goes in before its archives are looked up, so non-localized nodes inserted
  // afterwards stand ahead of it.
  FS_InsertSearchpath(FS_NewDirectoryNode(root, name, localized, language));
  FS_AddKxdFilesForGameDirectory(root, name);
}

// Each call lands in front of the one before, so for one root raw ends up ahead of raw_shared,
// devraw and devraw_shared.
void FS_AddDevDirectories(const char *root) {
  FS_AddGameDirectory(root, "devraw_shared");
  FS_AddGameDirectory(root, "devraw");
  FS_AddGameDirectory(root, "raw_shared");
  FS_AddGameDirectory(root, "raw");
}

// Adds dir below the cd, base and home roots under the conditions shared by fs_basegame,
// the user map folder and fs_game.
void FS_AddBelowEveryRoot(const char *dir, const char *cd, const char *base, const char *home) {
  // The home root is added last and so comes first in the list. If cd equals base, the duplicate
  // scan in FS_AddGameDirectory_Single turns the second call away.
  if (cd[0]) FS_AddGameDirectory(cd, dir);
  if (base[0]) FS_AddGameDirectory(base, dir);
  if (home[0] && Ar_stricmp(home, base)) FS_AddGameDirectory(home, dir);
}

// Frees what the node owns along with the node. The caller must have read next or unlinked the
// node beforehand.
void FS_FreeSearchpathNode(searchpath_t *search) {
  if (search->pack) FS_FreePack(search->pack);
  if (search->dir) Z_Free(search->dir);
  Z_Free(search);
}

}  // namespace

// Runs again on each FS_Startup, so everything here has to stand repetition.
void FS_InitCvars() {
  Com_StartupVariable("fs_cdpath");
  Com_StartupVariable("fs_basepath");
  Com_StartupVariable("fs_homepath");
  Com_StartupVariable("fs_game");
  Com_StartupVariable("fs_copyfiles");
  Com_StartupVariable("fs_restrict");
  Com_StartupVariable("loc_language");

  fs_debug = Cvar_RegisterInt("fs_debug", 0, 0, 2, 0, "Enable file system debugging information");
  fs_copyfiles = Cvar_RegisterBool("fs_copyfiles", 0, CVAR_WRITEPROTECTED, "Copy all used files to another location");
  const char *cdPath = Sys_DefaultCDPath();
  // An empty string stands for no CD root, and FS_Startup then skips it.
  fs_cdpath = Cvar_RegisterString("fs_cdpath", cdPath ? cdPath : "", CVAR_WRITEPROTECTED, "CD path");
  fs_basepath = Cvar_RegisterString("fs_basepath", Sys_DefaultInstallPath(), CVAR_WRITEPROTECTED | kRootPathFlag,
                                    "Base game path");
  fs_basegame = Cvar_RegisterString("fs_basegame", "", CVAR_WRITEPROTECTED, "Base game name");
  fs_gameDirVar = Cvar_RegisterString("fs_game", "", CVAR_WRITEPROTECTED | CVAR_SERVERINFO | CVAR_SYSTEMINFO,
                                      "Game data directory. Must be \"\" or a sub directory of 'mods/'.");
  const char *homePath = Sys_DefaultHomePath();
  if (!homePath || !homePath[0]) homePath = Sys_Cwd();
  fs_homepath = Cvar_RegisterString("fs_homepath", homePath, CVAR_WRITEPROTECTED | kRootPathFlag, "Game home path");
  fs_ignoreLocalized = Cvar_RegisterBool("fs_ignoreLocalized", 0, CVAR_LATCHED | CVAR_CHEAT, "Ignore localized files");
  fs_restrict = Cvar_RegisterBool("fs_restrict", 0, CVAR_WRITEPROTECTED, "Restrict file access for demos etc.");
  fs_usedevdir = Cvar_RegisterBool("fs_usedevdir", 0, CVAR_WRITEPROTECTED, "Use development directories.");

  // Normalising comes before the fs_game check and before FS_Startup compares home with base, so
  // two spellings that differ only in separators count as the same root.
  FS_SetDirSep(fs_homepath, false);
  FS_SetDirSep(fs_basepath, false);
  FS_SetDirSep(fs_gameDirVar, true);
  if (!FS_GameCheckDir(fs_gameDirVar->current.string)) {
    Com_Error(ERR_DROP, "ERROR: Invalid server value '%s' for '%s'\n\n", fs_gameDirVar->current.string, "fs_game");
  }
}

// Gives "" for an unregistered cvar, so callers can test the first character without a null check.
const char *FS_CvarString(const cvar_record_t *var) {
  return var && var->current.string ? var->current.string : "";
}

int FS_CvarInt(const cvar_record_t *var) { return var ? var->current.integer : 0; }

// Accepts an empty value (no mod) or a path below mods. The shortest accepted name is "mods/x"
// with 6 characters; "mods/" has 5 and is refused. ".." is refused anywhere, even inside a name
// such as "mods/a..b".
arboolean FS_GameCheckDir(const char *value) {
  if (!value || !value[0]) return qtrue;
  if (Ar_stricmpn(value, "mods", 4) != 0) return qfalse;
  if (strlen(value) < 6) return qfalse;
  if (value[4] != '/' && value[4] != '\\') return qfalse;
  if (strstr(value, "..") || strstr(value, "::")) return qfalse;
  return qtrue;
}

void SEH_InitLanguage() {
  // The upper limit of 14 keeps the value a valid index into g_languages.
  loc_language = Cvar_RegisterInt("loc_language", 0, 0, FS_LANGUAGE_COUNT - 1, CVAR_ARCHIVE | CVAR_LATCHED, "Language");
  loc_forceEnglish =
      Cvar_RegisterBool("loc_forceEnglish", 0, CVAR_ARCHIVE | CVAR_LATCHED, "Force english localized strings");
  loc_translate = Cvar_RegisterBool("loc_translate", 1, CVAR_LATCHED, "Enable translations");
  loc_warnings = Cvar_RegisterBool("loc_warnings", 0, 0, "Enable localization warnings");
  loc_warningsAsErrors =
      Cvar_RegisterBool("loc_warningsAsErrors", 0, 0, "Throw an error for any unlocalized string");
}

int SEH_GetCurrentLanguage() { return FS_CvarInt(loc_language); }

// An index out of range gives "english", so callers that build folder names get a usable string.
const char *SEH_GetLanguageName(int index) {
  if (index < 0 || index >= FS_LANGUAGE_COUNT) return g_languages[0];
  return g_languages[index];
}

// On failure *index is left as it was; callers must look at the result first.
arboolean SEH_GetLanguageIndexForName(const char *name, int *index) {
  for (int i = 0; i < FS_LANGUAGE_COUNT; i++) {
    if (!Ar_stricmp(name, g_languages[i])) {
      *index = i;
      return qtrue;
    }
  }
  return qfalse;
}

void FS_AddGameDirectory(const char *root, const char *dir) {
  // Each localized node goes ahead of the earlier localized ones, so probing from 14 down to 0
  // leaves english first among the folders of this directory.
  for (int language : kLocalizedProbeOrder) FS_AddGameDirectory_Single(root, dir, 1, language);
  FS_AddGameDirectory_Single(root, dir, 0, 0);
}

// The list itself is the flag: FS_Shutdown resets it to null, and the first directory added makes
// this true again.
arboolean FS_Initialized() { return fs_searchpaths != nullptr; }

arboolean FS_LanguageHasAssets(int language) {
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
    if (sp->localized && sp->language == language) return qtrue;
  }
  return qfalse;
}

// Nodes of other languages stay in the list and are filtered here. The language and
// fs_ignoreLocalized are read on each call.
arboolean FS_UseSearchPath(const searchpath_t *search) {
  if (!search->localized) return qtrue;
  if (FS_CvarInt(fs_ignoreLocalized)) return qfalse;
  return search->language == SEH_GetCurrentLanguage();
}

void FS_AddUserMapDirKXDs(const char *gamedir) {
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
    // One archive from this folder means it has been loaded already, so repeated calls add nothing
    // twice.
    if (sp->pack && !Ar_stricmp(sp->pack->gameName, gamedir)) return;
  }
  FS_AddKxdFilesForGameDirectory(FS_CvarString(fs_homepath), gamedir);
}

// The result lives in one static buffer shared by all callers, and the next call overwrites it.
// Copy it if it must last.
const char *FS_GetMapBaseName(const char *name) {
  static char baseName[kMapBaseNameSize];
  if (!Ar_stricmpn(name, "maps/mp/", 8)) name += 8;
  size_t len = strlen(name);
  // The extension is dropped only to make a long name fit. 70 characters ending in ".d3dbsp"
  // shrink to 63 and fit exactly; 75 shrink to 68 and are then cut to 63. The length test comes
  // first, which keeps name + len - 3 inside the string.
  if (len > kMapBaseNameSize - 1 && !Ar_stricmp(name + len - 3, "bsp")) len -= kD3dBspExtLength;
  // A rest still too long after that is cut: the name must stay a valid game path.
  if (len > kMapBaseNameSize - 1) len = kMapBaseNameSize - 1;
  memcpy(baseName, name, len);
  baseName[len] = '\0';
  for (char *p = baseName; *p; p++) {
    if (*p == '%') *p = '_';
  }
  return baseName;
}

void FS_DisplayPath() {
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  Com_Printf(CON_CHANNEL_FILES, "Current language: %s\n", SEH_GetLanguageName(SEH_GetCurrentLanguage()));
  Com_Printf(CON_CHANNEL_FILES, "Current fs_basepath: %s\n", FS_CvarString(fs_basepath));
  Com_Printf(CON_CHANNEL_FILES, "Current fs_homepath: %s\n", FS_CvarString(fs_homepath));
  if (FS_CvarInt(fs_ignoreLocalized)) Com_Printf(CON_CHANNEL_FILES, "    localized assets are being ignored\n");
  Com_Printf(CON_CHANNEL_FILES, "Current search path:\n");
  for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
    if (sp->pack) {
      Com_Printf(CON_CHANNEL_FILES, "%s (%i files)\n", sp->pack->fileName, sp->pack->numFiles);
      if (sp->localized) {
        Com_Printf(CON_CHANNEL_FILES, "    localized assets kxd file for %s\n", SEH_GetLanguageName(sp->language));
      }
    } else {
      // A node without a pack must have a dir, since both fields are read here unchecked.
      Com_Printf(CON_CHANNEL_FILES, "%s/%s\n", sp->dir->path, sp->dir->gamedir);
      if (sp->localized) {
        Com_Printf(CON_CHANNEL_FILES, "    localized assets game folder for %s\n", SEH_GetLanguageName(sp->language));
      }
    }
  }
  Com_Printf(CON_CHANNEL_FILES, "\nFile Handles:\n");
  // Handle 0 means no file, so the listing starts at 1.
  for (int i = 1; i < MAX_FILE_HANDLES; i++) {
    if (fsh[i].file) Com_Printf(CON_CHANNEL_FILES, "handle %i: %s\n", i, fsh[i].name);
  }
}

// Later additions take precedence. With base B, a different home H, fs_game "mods/x", no CD root,
// no development directories and no mapname, the non-localized directories run from the head:
// H/mods/x, B/mods/x, H/userraw, B/userraw, H/main, H/main_shared, B/main, B/main_shared,
// B/players.
void FS_Startup(const char *gameName) {
  Com_Printf(CON_CHANNEL_FILES, "----- FS_Startup -----\n");
  {
    CriticalSectionLock lock(CRITSECT_FILESYSTEM);
    fs_packFiles = 0;
    FS_InitCvars();
    cvar_record_t *mapname = Cvar_FindVar("mapname");

    // Copies: adding directories may change cvars (loc_language) but never these.
    char base[256], home[256], cd[256], basegame[256], game[256];
    Ar_strncpyz(base, FS_CvarString(fs_basepath), sizeof(base));
    Ar_strncpyz(home, FS_CvarString(fs_homepath), sizeof(home));
    Ar_strncpyz(cd, FS_CvarString(fs_cdpath), sizeof(cd));
    Ar_strncpyz(basegame, FS_CvarString(fs_basegame), sizeof(basegame));
    Ar_strncpyz(game, FS_CvarString(fs_gameDirVar), sizeof(game));
    bool devDirs = FS_CvarInt(fs_usedevdir) != 0;
    // When both roots are the same folder, the home pass is skipped, as it would only repeat the
    // base directories.
    bool homeDiffers = Ar_stricmp(home, base) != 0;

    if (base[0]) {
      if (devDirs) FS_AddDevDirectories(base);
      FS_AddGameDirectory(base, "players");
    }
    if (home[0] && homeDiffers && devDirs) FS_AddDevDirectories(home);
    if (cd[0] && Ar_stricmp(cd, base)) {
      if (devDirs) FS_AddDevDirectories(cd);
      FS_AddGameDirectory(cd, gameName);
    }
    if (base[0]) {
      char shared[kGameDirNameSize];
      Com_sprintf(shared, sizeof(shared), "%s_shared", gameName);
      FS_AddGameDirectory(base, shared);
      FS_AddGameDirectory(base, gameName);
      // home may be empty here; FS_AddGameDirectory_Single ignores an empty root.
      if (homeDiffers) {
        FS_AddGameDirectory(home, shared);
        FS_AddGameDirectory(home, gameName);
      }
      FS_AddGameDirectory(base, "userraw");
    }
    if (home[0] && homeDiffers) FS_AddGameDirectory(home, "userraw");

    bool isMainGame = !Ar_stricmp(gameName, "main");
    if (basegame[0] && isMainGame && Ar_stricmp(basegame, gameName)) FS_AddBelowEveryRoot(basegame, cd, base, home);
    if (game[0] && isMainGame && Ar_stricmp(game, gameName)) {
      // The type is checked before the string is read, because a cvar of another type does not
      // hold a string in current.
      if (mapname && mapname->type == CVAR_TYPE_STRING && mapname->current.string && mapname->current.string[0]) {
        char userMapDir[kGameDirNameSize];
        Com_sprintf(userMapDir, sizeof(userMapDir), "usermaps/%s", mapname->current.string);
        FS_AddBelowEveryRoot(userMapDir, cd, base, home);
      }
      // Added after the user map folder, so the mod's directories take precedence over it.
      FS_AddBelowEveryRoot(game, cd, base, home);
    }

    FS_InitLocalizedKxdPureChecksums();
    FS_AddCommands();
    FS_DisplayPath();
    // The list now reflects fs_game, so the change counts as handled.
    Cvar_ClearModified(fs_gameDirVar);
    Com_Printf(CON_CHANNEL_FILES, "----------------------\n");
    Com_Printf(CON_CHANNEL_FILES, "%d files in kxd files\n", fs_packFiles);
  }
  // This sits outside the block, so the lock taken there is released before plugins run. Under
  // FS_Restart the caller's own lock is still held.
  PHandler_Event(PLUGINS_ONFILESYSTEMSTARTED, fs_searchpaths);
}

void FS_InitFilesystem() {
  // Without a base path no game folder is searched at all: the server would run on nothing but
  // the home path's own files and fail later, far from the cause.
  if (!FS_CvarString(fs_basepath)[0]) {
    Com_Error(ERR_FATAL, "fs_basepath is empty: set it to the game folder that holds main (+set fs_basepath <folder>)");
  }
  // Must precede FS_Startup, which prints the current language and filters by it.
  SEH_InitLanguage();
  FS_Startup("main");
  Ar_strncpyz(lastValidBase, FS_CvarString(fs_basepath), sizeof(lastValidBase));
  Ar_strncpyz(lastValidGame, FS_CvarString(fs_gameDirVar), sizeof(lastValidGame));
}

void FS_Restart(int checksumFeed) {
  // Held over the whole rebuild, so no other thread that takes the lock sees the list empty or
  // half built.
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  FS_Shutdown();
  // Set between shutdown and startup, so the archives loaded next are keyed with the new feed.
  fs_checksumFeed = checksumFeed;
  FS_ClearPakReferences(0);
  FS_Startup("main");
  // lastValidGame still holds the previous value at this point. Going from "" to "mods/x" queues
  // the config, while a restart with the same mod does not; updating the copy before this test
  // would hide the change.
  if (Ar_stricmp(FS_CvarString(fs_gameDirVar), lastValidGame) && !Com_SafeMode()) {
    Cbuf_AddText("exec config_mp.cfg\n");
  }
  Ar_strncpyz(lastValidBase, FS_CvarString(fs_basepath), sizeof(lastValidBase));
  Ar_strncpyz(lastValidGame, FS_CvarString(fs_gameDirVar), sizeof(lastValidGame));
}

void FS_Shutdown() {
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  for (int i = 0; i < MAX_FILE_HANDLES; i++) {
    // Only handles that flush after every write are closed; other open handles keep their slots.
    if (fsh[i].file && fsh[i].handleSync) FS_FCloseFile(i);
  }
  searchpath_t *next;
  for (searchpath_t *sp = fs_searchpaths; sp; sp = next) {
    // Read before the node is freed, as sp is gone afterwards.
    next = sp->next;
    FS_FreeSearchpathNode(sp);
  }
  fs_searchpaths = nullptr;
  FS_RemoveCommands();
  FS_FreeAdditionalPureChecksums();
}

// Keeps the two groups apart: a non-localized node becomes the new head, a localized one goes
// behind the last non-localized node and ahead of the older localized ones. With list A, B, en,
// inserting de gives A, B, de, en.
void FS_InsertSearchpath(searchpath_t *search) {
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  if (!search->localized) {
    search->next = fs_searchpaths;
    fs_searchpaths = search;
    return;
  }
  // Walking the address of each link lets the same code insert at the head, in the middle or at
  // the end.
  searchpath_t **link = &fs_searchpaths;
  while (*link && !(*link)->localized) link = &(*link)->next;
  search->next = *link;
  *link = search;
}

// Unlinks and frees one node, found by its address. A pointer that is not in the list is neither
// changed nor freed; after a match clear must not be used again.
void FS_ShutdownSearchpath(searchpath_t *clear) {
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  for (searchpath_t **link = &fs_searchpaths; *link; link = &(*link)->next) {
    if (*link == clear) {
      *link = clear->next;
      FS_FreeSearchpathNode(clear);
      return;
    }
  }
}
