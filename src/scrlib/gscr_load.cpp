// The game's script load at every map start: the engine's utility scripts, the game type with
// its callbacks, the operator's custom scripts and the map's script, the handles the engine calls
// later, and the GSC LOAD REPORT of what was loaded and bound.
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/game.h"
#include "script/scr_animtree.h"
#include "script/scr_compiler.h"
#include "script/scr_variable.h"
#include "scrlib/scrlib.h"
#include "scrlib/scrlib_local.h"

// Runs one bracketed load per map: GScr_LoadScripts opens it, binds functions through
// GScr_LoadScriptAndLabel and closes it again. The resulting handles go to g_scr_data, where zero
// stands for a function that was not found. A missing required function raises a drop error, while
// a missing optional one only leaves its zero. Bound main and init functions are also noted in a
// table, which the report prints along with the list of loaded scripts. GScr_FreeScripts is the
// counterpart that removes the class maps set during the load.
scr_data_t g_scr_data;
// Handle of CodeCallback_ScriptCommand, the one callback that is bound as optional; it is zero
// when the callback script does not define it.
int script_CallBacks_new;

namespace {

// 64: the longest game-type or map script path.
constexpr int MAX_SCRIPT_PATH = 64;
constexpr int CVAR_MAPNAME_FLAGS = 0x28;
constexpr int CVAR_GAMETYPE_FLAGS = 0x24;
// The classes whose entity maps the game uses: entities, HUD elements, path nodes, vehicles.
constexpr unsigned int GAME_CLASS_COUNT = 4;

// One bound entry point for the report. Both texts are copied in, so a caller may reuse its path
// buffer, as the game type loader does for its fallback.
struct gscEntry_t {
  char path[MAX_GSC_PATH];
  char label[MAX_GSC_LABEL];
};

gscEntry_t s_gscEntries[MAX_GSC_ENTRIES];
// Only the slots below this count are valid. Setting it to zero empties the table; the old text
// stays behind until it is overwritten.
int s_gscEntryCount;

// Indexed directly by category number, so the titles must stay in the order of the GSC_CAT values.
const char *const s_gscCatTitle[GSC_CAT_COUNT] = {
    "ENGINE  (codescripts)",           "COMMON  (shared util)",        "GAME    (mod / gametype / bots)",
    "MAP     (map scripts / fx)",      "CHAR    (character / mptype)", "OTHER",
};

void GScr_RecordEntry(const char *filename, const char *label) {
  char path[MAX_GSC_PATH];
  Scr_LogGscPath(path, sizeof(path), filename);
  // The same function may be bound more than once in a load. Path and label are compared without
  // regard to case, so "maps/mp/A" and "maps/mp/a" with the same label give one line.
  for (int i = 0; i < s_gscEntryCount; ++i) {
    if (!Ar_stricmp(s_gscEntries[i].path, path) && !Ar_stricmp(s_gscEntries[i].label, label)) return;
  }
  // A full table drops further entries without a message. Only the report gets shorter; the
  // function's handle is still returned to the caller.
  if (s_gscEntryCount >= MAX_GSC_ENTRIES) return;
  gscEntry_t &e = s_gscEntries[s_gscEntryCount++];
  Ar_strncpyz(e.path, path, sizeof(e.path));
  Ar_strncpyz(e.label, label, sizeof(e.label));
}

void GScr_PrintLoadReport() {
  Com_Printf(CON_CHANNEL_SCRIPT_WARNING, "\n");
  Com_Printf(CON_CHANNEL_SCRIPT_WARNING, "^5========== GSC LOAD REPORT ==========\n");
  int printed = 0;
  for (int cat = 0; cat < GSC_CAT_COUNT; ++cat) {
    int count = 0;
    // The scripts are counted ahead of the listing because the heading shows the number and a
    // category without scripts gets no heading at all. Each comparison adds 1 or 0.
    for (int i = 0; i < s_gscLoadCount; ++i) count += s_gscLoads[i].category == cat;
    if (!count) continue;
    Com_Printf(CON_CHANNEL_SCRIPT_WARNING, "^5[gsc]^7 --- %s  (%d) ---\n", s_gscCatTitle[cat], count);
    for (int i = 0; i < s_gscLoadCount; ++i) {
      if (s_gscLoads[i].category != cat) continue;
      Com_Printf(CON_CHANNEL_SCRIPT_WARNING, "  ^5load^7  %s\n", s_gscLoads[i].path);
      ++printed;
    }
  }
  Com_Printf(CON_CHANNEL_SCRIPT_WARNING, "^2[gsc]^7 --- ENTRY POINTS  main() / init()  (%d) ---\n", s_gscEntryCount);
  if (!s_gscEntryCount) Com_Printf(CON_CHANNEL_SCRIPT_WARNING, "  (none bound)\n");
  for (int i = 0; i < s_gscEntryCount; ++i) {
    Com_Printf(CON_CHANNEL_SCRIPT_WARNING, "  ^2%s::%s()^7\n", s_gscEntries[i].path, s_gscEntries[i].label);
  }
  Com_Printf(CON_CHANNEL_SCRIPT_WARNING, "^5========== END GSC REPORT  (%d scripts, %d entries) ==========\n\n", printed,
             s_gscEntryCount);
}

}  // namespace

// Loads the script, then looks up the label in it, and returns the function's handle or 0. With
// bEnforceExists set, either failure raises a drop error; without it the failure is a developer
// notice and the caller must cope with the 0.
int GScr_LoadScriptAndLabel(const char *filename, const char *label, int bEnforceExists) {
  if (!Scr_LoadScript(filename)) {
    if (bEnforceExists) Com_Error(ERR_DROP, "Could not find script '%s'", filename);
    Com_DPrintf(CON_CHANNEL_SCRIPT_WARNING, "Notice: Could not find script '%s' - this part will be disabled\n",
                filename);
    return 0;
  }
  const int handle = Scr_GetFunctionHandle(filename, label);
  if (!handle) {
    if (bEnforceExists) Com_Error(ERR_DROP, "Could not find label '%s' in script '%s'", label, filename);
    Com_DPrintf(CON_CHANNEL_SCRIPT_WARNING,
                "Notice: Could not find label '%s' in script '%s' - this part will be disabled\n", label, filename);
    return 0;
  }
  // Recorded only once the handle is known to be valid, so the report lists functions that were
  // really bound.
  if (!Ar_stricmp(label, "main") || !Ar_stricmp(label, "init")) GScr_RecordEntry(filename, label);
  return handle;
}

void GScr_LoadGameTypeScript() {
  cvar_record_t *g_gametype = Cvar_RegisterString("g_gametype", "dm", CVAR_GAMETYPE_FLAGS, "Current game type");
  ScrExt_Say_Reset();
  ScrExt_ReplaceFunc_Reset();
  char path[MAX_SCRIPT_PATH];
  Com_sprintf(path, sizeof(path), "maps/mp/gametypes/%s", g_gametype->current.string);
  g_scr_data.gametypescript = GScr_LoadScriptAndLabel(path, "main", 0);
  // The configured game type is tried as optional so that a bad name can fall back to dm. The cvar
  // is changed before the path is rebuilt from it, which keeps the cvar in step with the script in
  // use. The second attempt is enforced, as there is nothing left to fall back to.
  if (!g_scr_data.gametypescript) {
    Com_PrintError(CON_CHANNEL_SCRIPT_WARNING, "Could not find script: %s\n", path);
    Com_Printf(CON_CHANNEL_SCRIPT_WARNING, "The gametype %s is not available! Will load gametype dm\n",
               g_gametype->current.string);
    Cvar_SetString(g_gametype, "dm");
    Com_sprintf(path, sizeof(path), "maps/mp/gametypes/%s", g_gametype->current.string);
    g_scr_data.gametypescript = GScr_LoadScriptAndLabel(path, "main", 1);
  }
  const char *callbacks = "maps/mp/gametypes/_callbacksetup";
  g_scr_data.startupgametype = GScr_LoadScriptAndLabel(callbacks, "CodeCallback_StartGameType", 1);
  g_scr_data.playerconnect = GScr_LoadScriptAndLabel(callbacks, "CodeCallback_PlayerConnect", 1);
  g_scr_data.playerdisconnect = GScr_LoadScriptAndLabel(callbacks, "CodeCallback_PlayerDisconnect", 1);
  g_scr_data.playerdamage = GScr_LoadScriptAndLabel(callbacks, "CodeCallback_PlayerDamage", 1);
  g_scr_data.playerkilled = GScr_LoadScriptAndLabel(callbacks, "CodeCallback_PlayerKilled", 1);
  g_scr_data.playerlaststand = GScr_LoadScriptAndLabel(callbacks, "CodeCallback_PlayerLastStand", 1);
  script_CallBacks_new = GScr_LoadScriptAndLabel(callbacks, "CodeCallback_ScriptCommand", 0);
}

void GScr_LoadScripts() {
  // Both lists start empty, so entries from an earlier load that stopped on an error cannot show
  // up in this report.
  s_gscLoadCount = 0;
  s_gscEntryCount = 0;
  Scr_BeginLoadScripts();
  Scr_InitFunctions();
  g_scr_data.deletestruct = GScr_LoadScriptAndLabel("codescripts/delete", "main", 1);
  g_scr_data.initstructs = GScr_LoadScriptAndLabel("codescripts/struct", "initstructs", 1);
  g_scr_data.createstruct = GScr_LoadScriptAndLabel("codescripts/struct", "createstruct", 1);
  GScr_LoadGameTypeScript();
  ScrExt_LoadUserRawScripts();
  cvar_record_t *mapname = Cvar_RegisterString("mapname", "", CVAR_MAPNAME_FLAGS, "The current map name");
  char path[MAX_SCRIPT_PATH];
  Com_sprintf(path, sizeof(path), "maps/mp/%s", mapname->current.string);
  // Optional: a map without its own script still loads, and levelscript is then 0.
  g_scr_data.levelscript = GScr_LoadScriptAndLabel(path, "main", 0);
  // The class maps are set before the three calls that add entity, HUD element and Radiant fields.
  for (unsigned int classnum = 0; classnum < GAME_CLASS_COUNT; ++classnum) Scr_SetClassMap(classnum);
  GScr_AddFieldsForEntity();
  GScr_AddFieldsForHudElems();
  GScr_AddFieldsForRadiant();
  if (s_gscLoadCount || s_gscEntryCount) {
    GScr_PrintLoadReport();
    s_gscLoadCount = 0;
    s_gscEntryCount = 0;
  }
  // The trees these scripts name are loaded afterwards by the game module, together with the
  // player animations that name theirs in the same trees (one load links both).
  Scr_EndLoadScripts();
}

void GScr_FreeScripts() {
  for (unsigned int classnum = 0; classnum < GAME_CLASS_COUNT; ++classnum) Scr_RemoveClassMap(classnum);
}
