// The operator commands that change the running map: map and devmap, map_rotate through the
// rotation cvars, gametype, map_restart, fast_restart and killserver, and downloadmap. The
// spawning itself is SV_Map / SV_MapRestart (sv_init.cpp). Output goes to channel 0.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "admin/httpftp.h"

#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_thread.h"
#include "server/sv_demo.h"
#include "server/server_local.h"
#include "server/sv_cmds.h"

namespace {

// Moves the server from one map to the next and fetches new maps. map_rotate consumes
// sv_mapRotationCurrent step by step: it applies game types, starts the first map it meets and
// stores the rest for the next call, refilling the cvar from sv_mapRotation, in order or shuffled,
// once it is empty. downloadmap hands a heap copy of the URL to a thread, which fetches up to
// three files and then queues a callback that starts the configured program. The flag
// downloadActive, guarded by a critical section, keeps a second download from running beside the
// first.
constexpr int ROTATION_CHARS = 8192;           // sv_mapRotationCurrent is read up to 8191 characters
constexpr int ROTATION_NAME_CHARS = 64;        // game type and map names: 63 characters
constexpr int SHUFFLE_MAX_ENTRIES = 1024;
constexpr size_t SHUFFLE_TEXT_LIMIT = 8092;    // a shuffled cycle stops growing past this length
constexpr int GAMETYPE_ARG_CHARS = 32;         // the gametype command's name: 31 characters
constexpr size_t URL_MIN_CHARS = 3;
constexpr size_t URL_MAX_CHARS = 1024;

// The cvar pointer is tested first, so the answer is false while the cvar does not exist.
bool SV_IsServerRunning() { return com_sv_running && com_sv_running->current.enabled; }

// A token of the rotation scanner copied out (at most 63 characters; longer ones are reported).
void SV_RotationName(const char *token, char *out, const char *oversizeMessage) {
  // The token is a pointer into the rotation text and its length has to be measured; `out` must
  // hold ROTATION_NAME_CHARS. A name of 70 characters is reported and cut to 63. The message needs
  // exactly one %s.
  int length = Com_ParseTokenLength(token);
  if (length >= ROTATION_NAME_CHARS) {
    Com_PrintError(CON_CHANNEL_DONT_FILTER, oversizeMessage, token);
    length = ROTATION_NAME_CHARS - 1;
  }
  memcpy(out, token, static_cast<size_t>(length));
  out[length] = '\0';
}

// One map together with the game type in force at its place in the rotation. Shuffling whole pairs
// keeps each map with its game type.
struct rotationEntry_t {
  char gametype[ROTATION_NAME_CHARS];
  char map[ROTATION_NAME_CHARS];
};

// A new cycle in which every map of sv_mapRotation comes once in random order; a map whose game
// type differs from the one before carries its "gametype" step. Entries without a map name (a
// word that is neither step) are left out.
void SV_BuildShuffledRotation(char *out, size_t outSize) {
  static char words[ROTATION_CHARS];
  static rotationEntry_t entries[SHUFFLE_MAX_ENTRIES];
  // strtok writes terminators into the text it splits, so it works on a copy and the cvar's own
  // string stays intact. The pointers in `list` point into this copy.
  Ar_strncpyz(words, SV_CvarString(sv_mapRotation), sizeof(words));
  // Half the text size is enough: 8191 characters hold at most 4096 words, each of one letter with
  // a blank between them.
  const char *list[ROTATION_CHARS / 2];
  int wordCount = 0;
  for (char *p = strtok(words, " "); p; p = strtok(nullptr, " ")) list[wordCount++] = p;

  char current[ROTATION_NAME_CHARS];
  // Maps listed before the first "gametype" step get the game type that is set now.
  Ar_strncpyz(current, Cvar_VariableString("g_gametype"), sizeof(current));
  int count = 0;
  for (int w = 0; w < wordCount && count < SHUFFLE_MAX_ENTRIES;) {
    rotationEntry_t &e = entries[count];
    if (!Ar_stricmp(list[w], "gametype") && w + 1 < wordCount) {
      Ar_strncpyz(current, list[w + 1], sizeof(current));
      // For "gametype dm map a map b", the first pass takes "dm" and steps to index 2, reads map a
      // and ends at 4. The second pass reads map b with "dm" still current.
      w += 2;
      if (w >= wordCount) break;
    }
    Ar_strncpyz(e.gametype, current, sizeof(e.gametype));
    e.map[0] = '\0';
    if (!Ar_stricmp(list[w], "map") && w + 1 < wordCount) {
      Ar_strncpyz(e.map, list[w + 1], sizeof(e.map));
      ++w;
    }
    ++w;
    // Without a map name the count stays put, and the next pass overwrites this slot.
    if (e.map[0]) ++count;
  }

  out[0] = '\0';
  const char *lastGametype = nullptr;
  for (int n = count; n > 0; --n) {
    // Draws without repetition: the pick comes from the first n entries, then the last of them
    // moves into the gap and n shrinks. With three entries and r = 0, entry 2 moves to slot 0 and
    // the next draw is between slots 0 and 1.
    const int r = static_cast<int>(Com_RandomInt() % static_cast<unsigned int>(n));
    if (!lastGametype || Ar_stricmp(entries[r].gametype, lastGametype)) {
      Ar_strncat(out, static_cast<int>(outSize), "gametype ");
      Ar_strncat(out, static_cast<int>(outSize), entries[r].gametype);
      Ar_strncat(out, static_cast<int>(outSize), " ");
      static char remembered[ROTATION_NAME_CHARS];
      // The name is copied because slot r is overwritten below; a pointer into the entry would
      // then show another map's game type.
      Ar_strncpyz(remembered, entries[r].gametype, sizeof(remembered));
      lastGametype = remembered;
    }
    Ar_strncat(out, static_cast<int>(outSize), "map ");
    Ar_strncat(out, static_cast<int>(outSize), entries[r].map);
    Ar_strncat(out, static_cast<int>(outSize), " ");
    entries[r] = entries[n - 1];
    // The maps not yet drawn are left out of this cycle.
    if (strlen(out) > SHUFFLE_TEXT_LIMIT) break;
  }
}

// Compares the text from the token onward, so a word passed with its blank, such as "map ", does
// not match "map_restart".
bool SV_TokenStartsWith(const char *token, const char *word) { return !Ar_stricmpn(token, word, static_cast<int>(strlen(word))); }

}  // namespace

void SV_Map_f() {
  const bool cheats = !Ar_stricmp(Cmd_Argv(0), "devmap");
  // sv_cheats is changed after the map has started; a failed start leaves it as it was. Plain map
  // turns cheats off, devmap turns them on.
  if (!SV_Map(Cmd_Argv(1))) return;
  Cvar_SetBool(sv_cheats, cheats ? qtrue : qfalse);
}

void SV_MapRestart_f() { SV_MapRestart(0); }
void SV_FastRestart_f() { SV_MapRestart(1); }

void SV_KillServer_f() {
  SV_Shutdown("killserver");
  Com_Restart();
}

void SV_MapRotate_f() {
  Com_Printf(CON_CHANNEL_DONT_FILTER, "map_rotate...\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER, "\"sv_mapRotation\" is: \"%s\"\n\n", SV_CvarString(sv_mapRotation));
  Com_Printf(CON_CHANNEL_DONT_FILTER, "\"sv_mapRotationCurrent\" is: \"%s\"\n\n", SV_CvarString(sv_mapRotationCurrent));

  static char cycle[ROTATION_CHARS];
  // An empty remainder means the last cycle is used up, or none has begun.
  if (!SV_CvarString(sv_mapRotationCurrent)[0]) {
    if (!SV_CvarBool(sv_randomMapRotation)) {
      Cvar_SetString(sv_mapRotationCurrent, SV_CvarString(sv_mapRotation));
    } else {
      SV_BuildShuffledRotation(cycle, sizeof(cycle));
      Cvar_SetString(sv_mapRotationCurrent, cycle);
      Com_Printf(CON_CHANNEL_DONT_FILTER, "Picked random map rotation:\n%s\n", cycle);
    }
  }
  // The scanner's tokens point into this copy, so the cvar can be set below while they are still
  // in use.
  Ar_strncpyz(cycle, SV_CvarString(sv_mapRotationCurrent), sizeof(cycle));

  Com_ParseReset();
  const char *token = Com_ParseGetToken(cycle);
  if (!token) {
    if (SV_IsServerRunning()) {
      Com_PrintError(CON_CHANNEL_DONT_FILTER, "\"sv_mapRotation\" is empty. Restarting current map\n");
      SV_MapRestart(0);
    } else {
      Com_PrintError(CON_CHANNEL_DONT_FILTER, "\"sv_mapRotation\" is empty. Can not start the server\n");
    }
    return;
  }
  const char *brokenAt = token;
  for (; token; token = Com_ParseGetToken(token)) {
    // Remembers the start of the step being read, because `token` is null by the time the final
    // message needs a position.
    brokenAt = token;
    char name[ROTATION_NAME_CHARS];
    if (SV_TokenStartsWith(token, "gametype ")) {
      token = Com_ParseGetToken(token);
      if (!token) break;
      SV_RotationName(token, name, "Oversize gametype name length at: %s\n");
      // Takes effect at once, so the map step that follows starts under the new game type.
      Cvar_Set("g_gametype", name);
    } else if (SV_TokenStartsWith(token, "map ")) {
      token = Com_ParseGetToken(token);
      if (!token) break;
      SV_RotationName(token, name, "Oversize map name length at: %s\n");
      const char *rest = Com_ParseGetToken(token);
      static char restText[ROTATION_CHARS];
      Ar_strncpyz(restText, rest ? rest : "", sizeof(restText));
      Com_ParseReset();
      // The remainder is stored before the map starts, so the next call goes on from there.
      // "gametype dm map a map b" sets dm, starts a and leaves "map b". After the last map the
      // remainder is empty, and the next call refills it.
      Cvar_SetString(sv_mapRotationCurrent, restText);
      if (SV_Map(name)) return;
      Com_PrintError(CON_CHANNEL_DONT_FILTER, "Invalid mapname at %s %s\nRestarting current map\n", name, restText);
      // The remainder is already past the bad name, so the next map_rotate goes on with the entry
      // after it.
      SV_MapRestart(0);
      return;
    } else {
      // An unknown word is reported and skipped; a valid map step after it still runs.
      Com_PrintError(CON_CHANNEL_DONT_FILTER, "Broken maprotation at: %s\n", token);
    }
  }
  // Reached when the text ran out before a complete map step.
  Com_ParseReset();
  if (SV_IsServerRunning()) {
    Com_PrintError(CON_CHANNEL_DONT_FILTER, "\"sv_mapRotation\" is broken at: %s.\nRestarting current map\n", brokenAt);
    SV_MapRestart(0);
  } else {
    Com_PrintError(CON_CHANNEL_DONT_FILTER, "\"sv_mapRotation\" is empty. Can not start the server\n");
  }
}

void SV_ChangeGametype_f() {
  if (Cmd_Argc() != 2) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: gametype <gametypename>\n");
    return;
  }
  char name[GAMETYPE_ARG_CHARS];
  Ar_strncpyz(name, Cmd_Argv(1), sizeof(name));
  // ';' and a line feed separate commands in command text, so a name with ';' is dropped without a
  // message and a line feed ends the name.
  if (strchr(name, ';')) return;
  char *lineEnd = strchr(name, '\n');
  if (lineEnd) *lineEnd = '\0';
  Cvar_Set("g_gametype", name);
  // Queued instead of called, so the restart runs from the command buffer and picks up the game
  // type set above.
  Cbuf_AddText("map_restart\n");
}

namespace {

constexpr int MAP_DOWNLOAD_POLL_MSEC = 20;
constexpr int MAP_DOWNLOAD_PATH_CHARS = 1024;
// 1 from the moment a download thread claims it until that thread is done.
int downloadActive;  // guarded by CRITSECT_MAPDOWNLOAD

// The three files of a map, in the order they are fetched; the archive may be missing.
constexpr const char *MAP_DOWNLOAD_SUFFIXES[] = {".ff", "_load.ff", ".kxd"};

// A map name taken from a URL becomes a folder and file names: letters, digits, '_', '-' and '.'
// only, and never a name of dots alone.
bool SV_IsDownloadMapName(const char *name) {
  // A name such as ".." would lead out of the map's own folder, while "mp.v2" passes. An empty
  // name, as from a URL without a last part, is refused too.
  if (!name[0] || strspn(name, ".") == strlen(name)) return false;
  for (const char *p = name; *p; ++p) {
    if (!isalnum(static_cast<unsigned char>(*p)) && *p != '_' && *p != '-' && *p != '.') return false;
  }
  return true;
}

// One file: fetched to memory, then written below the base path, else the home path.
bool SV_RunDownload(const char *url, const char *path) {
  FileTransferRequest *request = FileDownloadRequest(url);
  if (!request) {
    Com_PrintError(CON_CHANNEL_DONT_FILTER,
                   "Couldn't connect to download-server for downloading. Failed to download %s\n", path);
    return false;
  }
  int result;
  while ((result = FileDownloadSendReceive(request)) == 0) FT_WaitForEvent(request, MAP_DOWNLOAD_POLL_MSEC);
  bool ok = false;
  if (result < 0) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Downloading of file: \"%s\" has failed\n", path);
  } else if (request->statusCode != 200) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Downloading of file: \"%s\" has failed with the following message: %d %s\n",
               path, request->statusCode, request->statusText);
  } else {
    const byte *content = request->contentMsg->data + request->contentStart;
    const int length = request->contentLength;
    // A short write counts as a failure and leads to the attempt under the home path. The content
    // lies in the request's buffer, so the request is freed after the writing.
    ok = FS_SV_BaseWriteFile(path, content, length) >= length || FS_SV_HomeWriteFile(path, content, length) >= length;
    if (!ok) {
      Com_PrintError(CON_CHANNEL_DONT_FILTER, "Opening of \"%s\" for writing has failed! Download aborted.\n", path);
    }
  }
  FileDownloadFreeRequest(request);
  return ok;
}

void SV_MapCompletedExec(void *mapName, void *, void *, void *, void *, void *, void *, void *) {
  char *map = static_cast<char *>(mapName);
  const char *program = sv_mapDownloadCompletedCmd ? sv_mapDownloadCompletedCmd->current.string : "";
  // The program is given the map's folder, for example "usermaps/mp_mymap". With no program set,
  // the callback has nothing to do but free the name it owns.
  if (program && program[0]) SV_StartCompletedProgram(program, va("usermaps/%s", map));
  free(map);
}

void SV_DownloadMapThread(void *urlCopy, void *, void *, void *, void *, void *, void *, void *) {
  char url[MAP_DOWNLOAD_PATH_CHARS];
  Ar_strncpyz(url, static_cast<char *>(urlCopy), sizeof(url));
  // The thread owns the copy made by SV_DownloadMap_f and frees it before the first early return.
  free(urlCopy);
  {
    CriticalSectionLock lock(CRITSECT_MAPDOWNLOAD);
    if (downloadActive) {
      Com_Printf(CON_CHANNEL_DONT_FILTER, "There is already a map download running. Won't download this.\n");
      // Returns without clearing the flag, which belongs to the download already running. The lock
      // covers just the test and the claim, so a second request is turned away at once instead of
      // waiting for the first to end.
      return;
    }
    downloadActive = 1;
  }
  const size_t length = strlen(url);
  // Without this, a URL ending in "/mp_mymap/" would give an empty map name. `map` points into
  // `url`, which must not change from here on.
  if (length && url[length - 1] == '/') url[length - 1] = '\0';
  const char *slash = strrchr(url, '/');
  const char *map = slash ? slash + 1 : "";
  bool complete = false;
  if (!slash || !SV_IsDownloadMapName(map)) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Invalid map download path\n");
  } else {
    complete = true;
    for (int i = 0; i < 3 && complete; ++i) {
      char remote[MAP_DOWNLOAD_PATH_CHARS * 2];
      char local[MAP_DOWNLOAD_PATH_CHARS];
      // The map name is both folder and file name: a URL ending in "/mp_mymap" asks for
      // "/mp_mymap/mp_mymap.ff" and stores it as "usermaps/mp_mymap/mp_mymap.ff".
      Com_sprintf(remote, sizeof(remote), "%s/%s%s", url, map, MAP_DOWNLOAD_SUFFIXES[i]);
      Com_sprintf(local, sizeof(local), "usermaps/%s/%s%s", map, map, MAP_DOWNLOAD_SUFFIXES[i]);
      Com_Printf(CON_CHANNEL_DONT_FILTER, "Begin downloading of file: \"%s\"\n", local);
      const bool received = SV_RunDownload(remote, local);
      if (received) {
        Com_Printf(CON_CHANNEL_DONT_FILTER, "Received file: %s\n", local);
      } else if (i < 2) {
        Com_Printf(CON_CHANNEL_DONT_FILTER, "Aborted map download\n");
        // Ends the loop; files already received stay on disk. A failure of the third file leaves
        // `complete` true, so the map still counts as downloaded.
        complete = false;
      } else {
        Com_Printf(CON_CHANNEL_DONT_FILTER, "File %s was not downloaded. This map has maybe no .kxd file\n", local);
      }
    }
  }
  if (complete) Com_Printf(CON_CHANNEL_DONT_FILTER, "Download of map \"%s\" has been completed\n", map);
  {
    CriticalSectionLock lock(CRITSECT_MAPDOWNLOAD);
    // Each path after the claim comes through here, also the one for an invalid name. A new return
    // in between would block later downloads.
    downloadActive = 0;
  }
  if (complete) {
    // `map` lies on this thread's stack, which is gone when the callback runs, so the name goes
    // over in a heap copy. SV_MapCompletedExec frees it; if the callback can not be set up, it is
    // freed here.
    char *copy = static_cast<char *>(malloc(strlen(map) + 1));
    if (copy) {
      strcpy(copy, map);
      if (!Sys_SetupThreadCallback(SV_MapCompletedExec, copy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr)) {
        free(copy);
      }
    }
  }
}

}  // namespace

// The download runs on a callback thread of its own; the program named by
// sv_mapDownloadCompletedCmd is started from the main thread once the thread has ended.
void SV_DownloadMap_f() {
  if (Cmd_Argc() != 2) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: downloadmap <\"url\">\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER,
               "Example: downloadmap \"http://example.com/main/usermaps/mp_mymap\"\n");
    return;
  }
  const char *url = Cmd_Argv(1);
  const size_t length = strlen(url);
  if (length < URL_MIN_CHARS || length > URL_MAX_CHARS) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: downloadmap <\"url\">\n");
    return;
  }
  // The thread outlives this command and its arguments, so it gets a copy of its own.
  char *copy = static_cast<char *>(malloc(length + 1));
  if (!copy) {
    Com_PrintError(CON_CHANNEL_DONT_FILTER, "SV_DownloadMap_f(): Out of memory\n");
    return;
  }
  memcpy(copy, url, length + 1);
  if (!Sys_CreateCallbackThread(SV_DownloadMapThread, copy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr)) {
    Com_PrintError(CON_CHANNEL_DONT_FILTER, "SV_DownloadMap_f(): Failed to start download thread\n");
    // Ownership passes to the thread once it has been created; after a failure the copy is still
    // ours to free.
    free(copy);
  }
}
