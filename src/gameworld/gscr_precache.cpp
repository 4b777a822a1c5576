// The precache builtins: game type and level scripts announce, while the level initializes, the
// models, items, materials, shell shocks, effects and turrets they will use, and at any time the
// menus, status and head icons and location selectors, each a configstring of its range that
// clients read.
#include <cstring>

#include "bg/bg.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "server/server.h"
#include "server/sv_client.h"

namespace {

constexpr int CON_CHANNEL_PRECACHE = 23;
constexpr int CONFIGSTRING_CHARS = 1024;
constexpr int SHELLSHOCK_COUNT = 16;

// Raises the error of a precache made after the level's first wait; false then.
bool StillInitializing(const char *error) {
  if (level.startingUp) return true;
  Scr_Error(error);
  return false;
}

// Puts the name into the first empty slot of a range, once (letter case ignored).
void PrecacheNamed(int base, int count, const char *limitMessage, const char *duplicateMessage) {
  const char *name = Scr_GetString(0);
  if (G_FindConfigstringNamed(name, base, count) >= 0) {
    if (Cvar_VariableIntegerValue("developer")) Com_Printf(CON_CHANNEL_PRECACHE, duplicateMessage, name);
    return;
  }
  char text[CONFIGSTRING_CHARS];
  for (int i = 0; i < count; ++i) {
    SV_GetConfigstring(base + i, text, sizeof(text));
    if (!text[0]) {
      SV_SetConfigstring(base + i, name);
      return;
    }
  }
  Scr_Errorf(limitMessage, count);
}

}  // namespace

void GScr_PrecacheModel() {
  if (!StillInitializing("precacheModel must be called before any wait statements in the gametype or level script\n"))
    return;
  const char *name = Scr_GetString(0);
  if (!name[0]) {
    Scr_ParamError(0, "Model name string is empty");
    return;
  }
  G_ModelIndex(name);
}

// An item is a weapon of the registry (its variants share the weapon's name): looking it up while
// the level initializes loads and registers it.
void GScr_PrecacheItem() {
  if (!StillInitializing("precacheItem must be called before any wait statements in the gametype or level script\n"))
    return;
  const char *name = Scr_GetString(0);
  if (!G_GetWeaponIndexForName(name)) Scr_ParamError(0, G_ScrText("unknown item '%s'", name));
}

void GScr_PrecacheShader() {
  if (!StillInitializing("precacheShader must be called before any wait statements in the gametype or level script\n"))
    return;
  const char *name = Scr_GetString(0);
  if (!name[0]) {
    Scr_ParamError(0, "Shader name string is empty");
    return;
  }
  G_MaterialIndex(name);
}

void GScr_PrecacheShellShock() {
  if (!StillInitializing(
          "precacheShellShock must be called before any wait statements in the gametype or level script\n"))
    return;
  const char *name = Scr_GetString(0);
  const int index = G_ShellShockIndex(name);
  if (!BG_LoadShellShockDvars(name)) Com_Error(ERR_DROP, "couldn't find shell shock '%s' -- see console\n", name);
  if (index > 0 && index < SHELLSHOCK_COUNT) BG_SetShellShockParmsFromDvars(BG_GetShellshockParms(index));
}

void GScr_PrecacheTurret() {
  if (!StillInitializing("precacheTurret must be called before any wait statements in the level script\n")) return;
  G_GetWeaponIndexForName(Scr_GetString(0));
}

void GScr_PrecacheRumble() {}

void GScr_LoadFx() {
  const char *name = Scr_GetString(0);
  if (!Ar_stricmpn(name, "fx/", 3)) {
    Scr_ParamError(0, "effect name should start after the 'fx' folder.");
    return;
  }
  const int index = G_EffectIndex(name);
  if (!index && !level.startingUp) {
    Scr_Error("loadFx must be called before any wait statements in the level script, or on an already loaded effect\n");
    return;
  }
  Scr_AddInt(index);
}

void GScr_PrecacheMenu() {
  PrecacheNamed(CS_SCRIPT_MENUS, SCRIPT_MENU_COUNT, "Too many menus precached. Max allowed menus is %i",
                "Script tried to precache the menu '%s' more than once\n");
}

void GScr_PrecacheStatusIcon() {
  PrecacheNamed(CS_STATUS_ICONS, STATUS_ICON_COUNT, "Too many player status icons precached. Max allowed is %i",
                "Script tried to precache the player status icon '%s' more than once\n");
}

void GScr_PrecacheHeadIcon() {
  PrecacheNamed(CS_HEAD_ICONS, HEAD_ICON_COUNT, "Too many player head icons precached. Max allowed is %i",
                "Script tried to precache the player head icon '%s' more than once\n");
}

void GScr_PrecacheLocationSelector() {
  PrecacheNamed(CS_LOCATION_SELECTORS, LOCATION_SELECTOR_COUNT,
                "Too many location selectors precached. Max allowed is %i",
                "Script tried to precache the location selector '%s' more than once\n");
}
