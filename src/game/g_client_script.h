// The player methods of the script interface (damage, weapons and ammunition; view, menus,
// messages, sound, perks and buttons) and the game's message functions. Main thread only; each
// method checks that it is called on a player first ("not an entity", "entity %i is not a player").
#pragma once

#include "script/scr_variable.h"

struct gentity_s;
// The player entity a method is called on; the object errors "not an entity" and "entity %i is not
// a player" (null where script errors return).
gentity_s *G_GetPlayerEntity(scr_entref_t entref);
// Gives the weapon's start ammunition, and that of its alternate modes the player has.
void G_InitializeAmmo(gentity_s *ent, int weapon, int weaponModel, int hadWeapon);

// Damage, weapons and ammunition.
void PlayerCmd_finishPlayerDamage(scr_entref_t entref);
void PlayerCmd_suicide(scr_entref_t entref);
void PlayerCmd_ClonePlayer(scr_entref_t entref);
void PlayerCmd_dropItem(scr_entref_t entref);
void PlayerCmd_setSpawnWeapon(scr_entref_t entref);
void PlayerCmd_giveWeapon(scr_entref_t entref);
void PlayerCmd_takeWeapon(scr_entref_t entref);
void PlayerCmd_takeAllWeapons(scr_entref_t entref);
void PlayerCmd_hasWeapon(scr_entref_t entref);
void PlayerCmd_switchToWeapon(scr_entref_t entref);
void PlayerCmd_switchToOffhand(scr_entref_t entref);
void PlayerCmd_getCurrentWeapon(scr_entref_t entref);
void PlayerCmd_getCurrentOffhand(scr_entref_t entref);
void PlayerCmd_getWeaponsList(scr_entref_t entref);
void PlayerCmd_getWeaponsListPrimaries(scr_entref_t entref);
void PlayerCmd_giveStartAmmo(scr_entref_t entref);
void PlayerCmd_giveMaxAmmo(scr_entref_t entref);
void PlayerCmd_getFractionStartAmmo(scr_entref_t entref);
void PlayerCmd_getFractionMaxAmmo(scr_entref_t entref);
void PlayerCmd_setWeaponAmmoClip(scr_entref_t entref);
void PlayerCmd_setWeaponAmmoStock(scr_entref_t entref);
void PlayerCmd_getWeaponAmmoClip(scr_entref_t entref);
void PlayerCmd_getWeaponAmmoStock(scr_entref_t entref);
void PlayerCmd_AnyAmmoForWeaponModes(scr_entref_t entref);
void PlayerCmd_SetSpreadOverride(scr_entref_t entref);
void PlayerCmd_ResetSpreadOverride(scr_entref_t entref);
void PlayerCmd_setOffhandSecondaryClass(scr_entref_t entref);
void PlayerCmd_getOffhandSecondaryClass(scr_entref_t entref);

// View, menus, messages, sound, perks and buttons.
void PlayerCmd_setOrigin(scr_entref_t entref);
void PlayerCmd_GetVelocity(scr_entref_t entref);
void PlayerCmd_setAngles(scr_entref_t entref);
void PlayerCmd_GetAngles(scr_entref_t entref);
void PlayerCmd_SetViewModel(scr_entref_t entref);
void PlayerCmd_GetViewModel(scr_entref_t entref);
void PlayerCmd_BeginLocationSelection(scr_entref_t entref);
void PlayerCmd_EndLocationSelection(scr_entref_t entref);
void PlayerCmd_SayAll(scr_entref_t entref);
void PlayerCmd_SayTeam(scr_entref_t entref);
void PlayerCmd_ShowScoreboard(scr_entref_t entref);
void PlayerCmd_OpenMenu(scr_entref_t entref);
void PlayerCmd_OpenMenuNoMouse(scr_entref_t entref);
void PlayerCmd_CloseMenu(scr_entref_t entref);
void PlayerCmd_CloseInGameMenu(scr_entref_t entref);
void PlayerCmd_FreezeControls(scr_entref_t entref);
void PlayerCmd_DisableWeapons(scr_entref_t entref);
void PlayerCmd_EnableWeapons(scr_entref_t entref);
void PlayerCmd_SetReverb(scr_entref_t entref);
void PlayerCmd_DeactivateReverb(scr_entref_t entref);
void PlayerCmd_SetChannelVolumes(scr_entref_t entref);
void PlayerCmd_DeactivateChannelVolumes(scr_entref_t entref);
void PlayerCmd_IPrintLn(scr_entref_t entref);
void PlayerCmd_IPrintLnBold(scr_entref_t entref);
void PlayerCmd_SetEnterTime(scr_entref_t entref);
void PlayerCmd_SetClientDvar(scr_entref_t entref);
void PlayerCmd_SetClientDvars(scr_entref_t entref);
void PlayerCmd_PlayLocalSound(scr_entref_t entref);
void PlayerCmd_StopLocalSound(scr_entref_t entref);
void PlayerCmd_IsTalking(scr_entref_t entref);
void PlayerCmd_AllowSpectateTeam(scr_entref_t entref);
void PlayerCmd_SetActionSlot(scr_entref_t entref);
void PlayerCmd_SetPerk(scr_entref_t entref);
void PlayerCmd_UnsetPerk(scr_entref_t entref);
void PlayerCmd_HasPerk(scr_entref_t entref);
void PlayerCmd_ClearPerks(scr_entref_t entref);
void PlayerCmd_UpdateScores(scr_entref_t entref);
void PlayerCmd_UpdateDMScores(scr_entref_t entref);
void PlayerCmd_SetRank(scr_entref_t entref);
void PlayerCmd_AllowADS(scr_entref_t entref);
void PlayerCmd_AllowJump(scr_entref_t entref);
void PlayerCmd_AllowSprint(scr_entref_t entref);
void PlayerCmd_PlayerADS(scr_entref_t entref);
void PlayerCmd_IsOnGround(scr_entref_t entref);
void PlayerCmd_PingPlayer(scr_entref_t entref);
void PlayerCmd_AttackButtonPressed(scr_entref_t entref);
void PlayerCmd_UseButtonPressed(scr_entref_t entref);
void PlayerCmd_MeleeButtonPressed(scr_entref_t entref);
void PlayerCmd_FragButtonPressed(scr_entref_t entref);
void PlayerCmd_ADSButtonPressed(scr_entref_t entref);
void PlayerCmd_SecondaryOffhandButtonPressed(scr_entref_t entref);
void PlayerCmd_ButtonPressed(scr_entref_t entref);

// The entity method "placespawnpoint".
void GScr_PlaceSpawnPoint(scr_entref_t entref);

// The message functions: game message lines to everyone, announcements, obituaries.
void GScr_IPrintLn();
void GScr_IPrintLnBold();
void GScr_Announcement();
void GScr_ClientAnnouncement();
void GScr_Obituary();

// HUD elements: the functions that make them and the methods of an element ("not a hud element"
// for any other object).
void GScr_NewHudElem();
void GScr_NewClientHudElem();
void GScr_NewTeamHudElem();
void HECmd_ClearAllTextAfterHudElem(scr_entref_t entref);
void HECmd_SetShader(scr_entref_t entref);
void HECmd_SetTargetEnt(scr_entref_t entref);
void HECmd_ClearTargetEnt(scr_entref_t entref);
void HECmd_SetTimer(scr_entref_t entref);
void HECmd_SetTimerUp(scr_entref_t entref);
void HECmd_SetTenthsTimer(scr_entref_t entref);
void HECmd_SetTenthsTimerUp(scr_entref_t entref);
void HECmd_SetClock(scr_entref_t entref);
void HECmd_SetClockUp(scr_entref_t entref);
void HECmd_SetValue(scr_entref_t entref);
void HECmd_SetWaypoint(scr_entref_t entref);
void HECmd_FadeOverTime(scr_entref_t entref);
void HECmd_MoveOverTime(scr_entref_t entref);
void HECmd_Reset(scr_entref_t entref);
void HECmd_SetPlayerNameString(scr_entref_t entref);
void HECmd_SetMapNameString(scr_entref_t entref);
void HECmd_SetGameTypeString(scr_entref_t entref);
