// Weapons given to players and the commands that tell a client which weapon or offhand to hold,
// with the precached menus and location selectors that player methods name.
#include "bg/bg_weapons.h"
#include "core/arshared.h"
#include "core/common.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_vm.h"
#include "server/server.h"
#include "server/sv_bots.h"

namespace {

// Gives weapons by setting bits in the player state and recording a model variant per weapon. A
// new offhand can also change the equipped one, which the client learns through a server command;
// other weapons bring their alternate chain along. Menu and location selector lookups share one
// scan over a range of configstrings and raise a script error when the name is absent.
constexpr int WEAPCLASS_TURRET = 7;
constexpr int WEAPCLASS_NON_PLAYER = 8;
constexpr int WEAPCLASS_ITEM = 9;
constexpr int CONFIGSTRING_CHARS = 1024;

// The bits are split over 32-bit words: weapon 37 is bit 5 of word 1.
void SetWeaponBit(unsigned int *bits, int weapon) { bits[weapon >> 5] |= 1u << (weapon & 31); }
void ClearWeaponBit(unsigned int *bits, int weapon) { bits[weapon >> 5] &= ~(1u << (weapon & 31)); }

}  // namespace

// Returns the offset from base of the first match, not the configstring number, or -1. Empty slots
// are skipped, so an empty name matches nothing.
int G_FindConfigstringNamed(const char *name, int base, int count) {
  char text[CONFIGSTRING_CHARS];
  for (int i = 0; i < count; ++i) {
    SV_GetConfigstring(base + i, text, sizeof(text));
    if (text[0] && !Ar_stricmp(text, name)) return i;
  }
  return -1;
}

bool G_HasGunModel(const WeaponDef *weapDef, int weaponModel) {
  if (weaponModel < 0 || weaponModel >= WEAPON_MODEL_VARIANTS) return false;
  if (weapDef->gunModel[weaponModel]) return true;
  // A weapon with no view model at all (content made for a server alone) has its plain variant.
  for (const XModel *model : weapDef->gunModel) {
    if (model) return false;
  }
  return weaponModel == 0;
}

// Returns 1 only when the weapon is newly given; a weapon already held, an ungivable class or a
// missing model variant gives 0 and leaves the state untouched.
int G_GivePlayerWeapon(playerState_s *ps, int weapon, int weaponModel) {
  if (BG_WeaponBitIsSet(ps->weapons, weapon)) return 0;
  const WeaponDef *weapDef = BG_GetWeaponDef(weapon);
  if (weapDef->weaponClass == WEAPCLASS_TURRET || weapDef->weaponClass == WEAPCLASS_NON_PLAYER) return 0;
  if (!G_HasGunModel(weapDef, weaponModel)) return 0;
  SetWeaponBit(ps->weapons, weapon);
  ClearWeaponBit(ps->weaponrechamber, weapon);
  ClearWeaponBit(ps->weaponold, weapon);
  // G_HasGunModel has already bounded the variant.
  ps->weaponModels[weapon] = static_cast<byte>(weaponModel);
  SV_PlayerStateTailWritten(ps, PS_TAIL_WEAPON_MODELS);
  if (weapDef->weaponClass == WEAPCLASS_ITEM) return 1;
  if (weapDef->offhandClass) {
    const int current = ps->offHandIndex;
    int chosen = current;
    if (!current) {
      chosen = weapon;
    } else if (BG_WeaponAmmo(ps, current) <= 0) {
      // A held offhand is replaced only when its ammo is gone, first by another the lookup finds,
      // else by the new weapon.
      chosen = BG_GetFirstAvailableOffhand(ps, BG_GetWeaponDef(current)->offhandClass);
      if (!chosen) chosen = weapon;
    }
    if (chosen != current) {
      ps->offHandIndex = chosen;
      G_SetEquippedOffHand(ps->clientNum, chosen);
    }
    return 1;
  }
  // Each bit is set before the next link is tested, so a circular chain ends: with A to B to A, B
  // is given and then A is already held.
  for (int alt = weapDef->altWeaponIndex; alt && !BG_WeaponBitIsSet(ps->weapons, alt);
       alt = BG_GetWeaponDef(alt)->altWeaponIndex) {
    SetWeaponBit(ps->weapons, alt);
    ClearWeaponBit(ps->weaponrechamber, alt);
    ps->weaponModels[alt] = static_cast<byte>(weaponModel);
  }
  return 1;
}

// The client is told its weapon; a bot slot's user commands carry it from now on.
void G_SelectWeaponIndex(int clientNum, int weapon) {
  SV_GameSendServerCommand(clientNum, 1, G_ScrText("%c %i", 'a', weapon));
  Bot_SetBotWeapon(clientNum, weapon);
}

void G_SetEquippedOffHand(int clientNum, int offHandIndex) {
  SV_GameSendServerCommand(clientNum, 1, G_ScrText("%c %i", 'C', offHandIndex));
}

// Index 0 stands for no weapon and raises the error; any other index passes through unchanged.
int Scr_VerifyWeaponIndex(int weaponIndex, const char *weaponName) {
  if (weaponIndex) return weaponIndex;
  if (!Ar_stricmp(weaponName, "none")) {
    Scr_ParamError(0, G_ScrText("Weapon name \"%s\" is not valid.\n", weaponName));
  } else {
    Scr_ParamError(
        0, G_ScrText("Unknown weapon name \"%s\": script may need to call PreCacheItem(\"%s\") during level init.\n",
                     weaponName, weaponName));
  }
  return 0;
}

int GScr_GetScriptMenuIndex(const char *name) {
  const int at = G_FindConfigstringNamed(name, CS_SCRIPT_MENUS, SCRIPT_MENU_COUNT);
  if (at < 0) Scr_Error(G_ScrText("Menu '%s' was not precached\n", name));
  return at < 0 ? 0 : at;
}

int GScr_GetLocSelIndex(const char *name) {
  if (!name[0]) return 0;
  const int at = G_FindConfigstringNamed(name, CS_LOCATION_SELECTORS, LOCATION_SELECTOR_COUNT);
  if (at < 0) {
    Scr_Error(G_ScrText("Location selector '%s' was not precached\n", name));
    return 0;
  }
  // Shifted by one because 0 means no selector: the first slot returns 1.
  return at + 1;
}
