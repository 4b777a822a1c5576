// The operator commands that change the running map: map and devmap, map_rotate through the
// rotation cvars, gametype, map_restart, fast_restart and killserver, and downloadmap. The
// spawning itself is SV_Map / SV_MapRestart (sv_init.cpp). Output goes to channel 0.
#include <cstring>

#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "server/server_local.h"
#include "server/sv_cmds.h"

namespace {

constexpr int ROTATION_CHARS = 8192;           // sv_mapRotationCurrent is read up to 8191 characters
constexpr int ROTATION_NAME_CHARS = 64;        // game type and map names: 63 characters
constexpr int SHUFFLE_MAX_ENTRIES = 1024;
constexpr size_t SHUFFLE_TEXT_LIMIT = 8092;    // a shuffled cycle stops growing past this length
constexpr int GAMETYPE_ARG_CHARS = 32;         // the gametype command's name: 31 characters
constexpr size_t URL_MIN_CHARS = 3;
constexpr size_t URL_MAX_CHARS = 1024;

bool SV_IsServerRunning() { return com_sv_running && com_sv_running->current.enabled; }

// A token of the rotation scanner copied out (at most 63 characters; longer ones are reported).
void SV_RotationName(const char *token, char *out, const char *oversizeMessage) {
  int length = Com_ParseTokenLength(token);
  if (length >= ROTATION_NAME_CHARS) {
    Com_PrintError(CON_CHANNEL_DONT_FILTER, oversizeMessage, token);
    length = ROTATION_NAME_CHARS - 1;
  }
  memcpy(out, token, static_cast<size_t>(length));
  out[length] = '\0';
}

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
  Ar_strncpyz(words, SV_CvarString(sv_mapRotation), sizeof(words));
  const char *list[ROTATION_CHARS / 2];
  int wordCount = 0;
  for (char *p = strtok(words, " "); p; p = strtok(nullptr, " ")) list[wordCount++] = p;

  char current[ROTATION_NAME_CHARS];
  Ar_strncpyz(current, Cvar_VariableString("g_gametype"), sizeof(current));
  int count = 0;
  for (int w = 0; w < wordCount && count < SHUFFLE_MAX_ENTRIES;) {
    rotationEntry_t &e = entries[count];
    if (!Ar_stricmp(list[w], "gametype") && w + 1 < wordCount) {
      Ar_strncpyz(current, list[w + 1], sizeof(current));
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
    if (e.map[0]) ++count;
  }

  out[0] = '\0';
  const char *lastGametype = nullptr;
  for (int n = count; n > 0; --n) {
    const int r = static_cast<int>(Com_RandomInt() % static_cast<unsigned int>(n));
    if (!lastGametype || Ar_stricmp(entries[r].gametype, lastGametype)) {
      Ar_strncat(out, static_cast<int>(outSize), "gametype ");
      Ar_strncat(out, static_cast<int>(outSize), entries[r].gametype);
      Ar_strncat(out, static_cast<int>(outSize), " ");
      static char remembered[ROTATION_NAME_CHARS];
      Ar_strncpyz(remembered, entries[r].gametype, sizeof(remembered));
      lastGametype = remembered;
    }
    Ar_strncat(out, static_cast<int>(outSize), "map ");
    Ar_strncat(out, static_cast<int>(outSize), entries[r].map);
    Ar_strncat(out, static_cast<int>(outSize), " ");
    entries[r] = entries[n - 1];
    if (strlen(out) > SHUFFLE_TEXT_LIMIT) break;
  }
}

bool SV_TokenStartsWith(const char *token, const char *word) { return !Ar_stricmpn(token, word, static_cast<int>(strlen(word))); }

}  // namespace

void SV_Map_f() {
  const bool cheats = !Ar_stricmp(Cmd_Argv(0), "devmap");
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
  if (!SV_CvarString(sv_mapRotationCurrent)[0]) {
    if (!SV_CvarBool(sv_randomMapRotation)) {
      Cvar_SetString(sv_mapRotationCurrent, SV_CvarString(sv_mapRotation));
    } else {
      SV_BuildShuffledRotation(cycle, sizeof(cycle));
      Cvar_SetString(sv_mapRotationCurrent, cycle);
      Com_Printf(CON_CHANNEL_DONT_FILTER, "Picked random map rotation:\n%s\n", cycle);
    }
  }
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
    brokenAt = token;
    char name[ROTATION_NAME_CHARS];
    if (SV_TokenStartsWith(token, "gametype ")) {
      token = Com_ParseGetToken(token);
      if (!token) break;
      SV_RotationName(token, name, "Oversize gametype name length at: %s\n");
      Cvar_Set("g_gametype", name);
    } else if (SV_TokenStartsWith(token, "map ")) {
      token = Com_ParseGetToken(token);
      if (!token) break;
      SV_RotationName(token, name, "Oversize map name length at: %s\n");
      const char *rest = Com_ParseGetToken(token);
      static char restText[ROTATION_CHARS];
      Ar_strncpyz(restText, rest ? rest : "", sizeof(restText));
      Com_ParseReset();
      Cvar_SetString(sv_mapRotationCurrent, restText);
      if (SV_Map(name)) return;
      Com_PrintError(CON_CHANNEL_DONT_FILTER, "Invalid mapname at %s %s\nRestarting current map\n", name, restText);
      SV_MapRestart(0);
      return;
    } else {
      Com_PrintError(CON_CHANNEL_DONT_FILTER, "Broken maprotation at: %s\n", token);
    }
  }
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
  if (strchr(name, ';')) return;
  char *lineEnd = strchr(name, '\n');
  if (lineEnd) *lineEnd = '\0';
  Cvar_Set("g_gametype", name);
  Cbuf_AddText("map_restart\n");
}

// Map download runs over the HTTP client, which this server does not have yet: the command checks
// its argument as it will and then says that it cannot download.
void SV_DownloadMap_f() {
  if (Cmd_Argc() != 2) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: downloadmap <\"url\">\n");
    Com_Printf(CON_CHANNEL_DONT_FILTER,
               "Example: downloadmap \"http://example.com/main/usermaps/mp_mymap\"\n");
    return;
  }
  const size_t length = strlen(Cmd_Argv(1));
  if (length < URL_MIN_CHARS || length > URL_MAX_CHARS) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: downloadmap <\"url\">\n");
    return;
  }
  Com_PrintError(CON_CHANNEL_DONT_FILTER, "Couldn't connect to download-server for downloading. Failed to download %s\n",
                 Cmd_Argv(1));
}
