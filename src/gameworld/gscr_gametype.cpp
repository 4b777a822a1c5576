// The game-type script lifecycle: the list of game types the server offers (read at every map
// spawn), the entry points of the game type, the map and the callbacks run at their moments, and
// isvalidgametype. Compiling the scripts and finding the entry points is the script loader's.
#include <cstring>

#include "assets/assets.h"
#include "core/ar_parse.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"
#include "game/game.h"
#include "gameworld/gameworld.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"

namespace {

// The channel of the game-type list's messages.
constexpr conChannel_t CON_CHANNEL_GAMETYPES = 23;
// A description longer than this is not read.
constexpr int MAX_GAMETYPE_DESCRIPTION_CHARS = 1023;
// 4096: the packed names of the game-type scripts of the loose-file folder.
constexpr int GAMETYPE_FILE_LIST_SIZE = 4096;
constexpr int GAMETYPE_PATH_SIZE = 256;
constexpr const char *GAMETYPE_FOLDER = "maps/mp/gametypes";
constexpr const char *GAMETYPE_LIST_FILE = "maps/mp/gametypes/_gametypes.txt";
constexpr unsigned int CLASS_NUM_ENTITY = 0;

gameTypeList_t &GameTypes() { return g_scr_data.gametype; }

void Scr_PrintTooManyGameTypes() {
  Com_Printf(CON_CHANNEL_GAMETYPES, "Too many game type scripts found! Only loading the first %i\n", MAX_GAMETYPES);
}

// Adds the next entry for a game-type name, its description looked up by path. False (and one
// message) when the list is already full.
bool Scr_AddGameType(const char *name, gameTypeTextLookup_t lookup, void *context) {
  gameTypeList_t &types = GameTypes();
  if (types.iNumGameTypes >= MAX_GAMETYPES) {
    Scr_PrintTooManyGameTypes();
    return false;
  }
  gameTypeInfo_t *info = &types.list[types.iNumGameTypes];
  Ar_strncpyz(info->gameType, name, sizeof(info->gameType));
  Ar_strlwr(info->gameType);
  char path[GAMETYPE_PATH_SIZE];
  Com_sprintf(path, sizeof(path), "%s/%s.txt", GAMETYPE_FOLDER, name);
  int length = 0;
  const char *text = lookup(path, &length, context);
  if (text && length > MAX_GAMETYPE_DESCRIPTION_CHARS) {
    Com_PrintMessage(CON_CHANNEL_GAMETYPES, va("WARNING: GameType description file %s is too big to load.\n", path),
                     MSG_WARNING);
    text = nullptr;
  } else if (!text || length <= 0) {
    Com_PrintMessage(CON_CHANNEL_GAMETYPES,
                     va("WARNING: Could not load GameType description file %s for gametype %s\n", path, name),
                     MSG_WARNING);
    text = nullptr;
  }
  if (text) {
    Scr_ParseGameTypeDescription(info, text, length, path);
  } else {
    Ar_strncpyz(info->gameTypeName, info->gameType, sizeof(info->gameTypeName));
    info->isTeamBased = 0;
  }
  ++types.iNumGameTypes;
  return true;
}

const char *Scr_LookupRawFile(const char *path, int *length, void *) {
  RawFile *raw = DB_FindXAssetHeaderReal(ASSET_TYPE_RAWFILE, path).rawfile;
  if (!raw || !raw->buffer) return nullptr;
  *length = raw->len;
  return raw->buffer;
}

// The loose description file, read whole into the caller's buffer when it fits.
struct LooseDescription {
  char text[MAX_GAMETYPE_DESCRIPTION_CHARS + 1];
};

const char *Scr_LookupLooseFile(const char *path, int *length, void *context) {
  auto *description = static_cast<LooseDescription *>(context);
  FileHandle f = 0;
  const int size = FS_FOpenFileRead(path, &f);
  if (!f) return nullptr;
  *length = size;
  const char *text = nullptr;
  if (size > 0 && size <= MAX_GAMETYPE_DESCRIPTION_CHARS) {
    const int got = FS_Read(description->text, size, f);
    description->text[got > 0 ? got : 0] = '\0';
    *length = got;
    text = description->text;
  } else if (size > MAX_GAMETYPE_DESCRIPTION_CHARS) {
    text = "";  // its length alone is reported
  }
  FS_FCloseFile(f);
  return text;
}

void Scr_ParseGameTypeList_FastFile() {
  RawFile *list = DB_FindXAssetHeaderReal(ASSET_TYPE_RAWFILE, GAMETYPE_LIST_FILE).rawfile;
  if (!list || !list->buffer) return;
  Scr_ParseGameTypeListText(list->buffer, Scr_LookupRawFile, nullptr);
}

// Packs a script name into the list unless it is there already (names compared without case).
struct GameTypeFileList {
  char names[GAMETYPE_FILE_LIST_SIZE];
  int used = 0;
  int count = 0;

  void Add(const char *name) {
    const char *p = names;
    for (int i = 0; i < count; ++i, p += strlen(p) + 1) {
      if (!Ar_stricmp(p, name)) return;
    }
    const int len = static_cast<int>(strlen(name));
    if (used + len + 2 >= GAMETYPE_FILE_LIST_SIZE) return;
    memcpy(names + used, name, static_cast<size_t>(len) + 1);
    used += len + 1;
    ++count;
  }
};

// The game-type scripts of every folder and archive of the search path, in its order: a listing
// of one OS folder would depend on the process's working folder.
void Scr_ListGameTypeScripts(GameTypeFileList *list) {
  const char *prefix = "maps/mp/gametypes/";
  const size_t prefixLen = strlen(prefix);
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  for (const searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
    if (sp->pack) {
      for (int i = 0; i < sp->pack->numFiles; ++i) {
        const char *name = sp->pack->entries[i].name;
        if (!name || strncmp(name, prefix, prefixLen) || strchr(name + prefixLen, '/')) continue;
        const size_t len = strlen(name);
        if (len > prefixLen + 4 && !Ar_stricmp(name + len - 4, ".gsc")) list->Add(name + prefixLen);
      }
    } else if (sp->dir) {
      char ospath[MAX_OSPATH];
      FS_BuildOSPathForThread(sp->dir->path, sp->dir->gamedir, GAMETYPE_FOLDER, ospath, qtrue);
      if (!ospath[0]) continue;
      int count = 0;
      char **files = Sys_ListFiles(ospath, ".gsc", nullptr, &count, qfalse);
      for (int i = 0; files && i < count; ++i) list->Add(files[i]);
      if (files) Sys_FreeFileList(files);
    }
  }
}

void Scr_ParseGameTypeList_LoadObj() {
  GameTypeFileList files;
  Scr_ListGameTypeScripts(&files);
  const char *names = files.names;
  const int count = files.count;
  LooseDescription description;
  const char *name = names;
  for (int i = 0; i < count; ++i, name += strlen(name) + 1) {
    if (name[0] == '_') continue;
    char gameType[MAX_GAMETYPE_NAME_CHARS];
    Ar_strncpyz(gameType, name, sizeof(gameType));
    const size_t len = strlen(gameType);
    if (len >= 4 && !Ar_stricmp(gameType + len - 4, ".gsc")) gameType[len - 4] = '\0';
    if (!Scr_AddGameType(gameType, Scr_LookupLooseFile, &description)) break;
  }
}

void Scr_RunEntryThread(int handle) {
  if (handle) Scr_FreeThread(Scr_ExecThread(handle, 0));
}

void Scr_RunEntityEntryThread(gentity_s *self, int handle) {
  if (handle && self) Scr_FreeThread(Scr_ExecEntThreadNum(self->s.number, CLASS_NUM_ENTITY, handle, 0));
}

}  // namespace

void Scr_ParseGameTypeDescription(gameTypeInfo_t *info, const char *text, int length, const char *path) {
  // The text ends after its length, whatever the buffer holds beyond.
  char copy[MAX_GAMETYPE_DESCRIPTION_CHARS + 1];
  const int n = length < 0 ? 0 : length > MAX_GAMETYPE_DESCRIPTION_CHARS ? MAX_GAMETYPE_DESCRIPTION_CHARS : length;
  memcpy(copy, text, static_cast<size_t>(n));
  copy[n] = '\0';
  const char *cursor = copy;
  Com_BeginParseSession(path);
  Ar_strncpyz(info->gameTypeName, Com_Parse(&cursor), sizeof(info->gameTypeName));
  info->isTeamBased = !Ar_stricmp(Com_Parse(&cursor), "team") ? 1 : 0;
  Com_EndParseSession();
}

int Scr_ParseGameTypeListText(const char *listText, gameTypeTextLookup_t lookup, void *context) {
  const char *cursor = listText;
  Com_BeginParseSession("Scr_ParseGameTypeList");
  for (;;) {
    const char *token = Com_Parse(&cursor);
    if (!token || !token[0]) break;
    // The token buffer is the session's: the description read below has a session of its own.
    char name[GAMETYPE_PATH_SIZE];
    Ar_strncpyz(name, token, sizeof(name));
    if (!Scr_AddGameType(name, lookup, context)) break;
  }
  Com_EndParseSession();
  return GameTypes().iNumGameTypes;
}

void Scr_ParseGameTypeList() {
  memset(&GameTypes(), 0, sizeof(GameTypes()));
  if (com_useFastFiles && com_useFastFiles->current.enabled)
    Scr_ParseGameTypeList_FastFile();
  else
    Scr_ParseGameTypeList_LoadObj();
}

void Scr_LoadGameType() { Scr_RunEntryThread(g_scr_data.gametypescript); }
void Scr_LoadLevel() { Scr_RunEntryThread(g_scr_data.levelscript); }
void Scr_StartupGameType() { Scr_RunEntryThread(g_scr_data.startupgametype); }
void Scr_PlayerConnect(gentity_s *self) { Scr_RunEntityEntryThread(self, g_scr_data.playerconnect); }
void Scr_PlayerDisconnect(gentity_s *self) { Scr_RunEntityEntryThread(self, g_scr_data.playerdisconnect); }

// The only thing the builtins keep past a level is the tag-name cache of the entity tag queries,
// which nothing fills until those queries exist.
void GScr_Shutdown() { GScr_ReleaseTagCache(); }

bool Scr_IsKnownGameType(const char *name) {
  const gameTypeList_t &types = GameTypes();
  for (int i = 0; i < types.iNumGameTypes; ++i) {
    if (!Ar_stricmp(name, types.list[i].gameType)) return true;
  }
  return false;
}

void GScr_IsValidGameType() {
  if (!Scr_GetNumParam()) return;
  Scr_AddInt(Scr_IsKnownGameType(Scr_GetString(0)) ? 1 : 0);
}
