// Bots: client slots without a network peer, added and removed by scripts and steered by six
// script methods; one user command per bot and server frame runs through the normal client think.
// Main thread only.
#pragma once

#include <cstdint>

#include "script/scr_variable.h"

struct client_s;
struct gentity_s;

// The steering record of one client slot.
struct botMovementInfo_t {
  int32_t buttons;    // button bits held down (botaction)
  int32_t moving;     // 1 while walking to the target
  float target[2];    // the point to walk to; its height is ignored
  int32_t lookFrames; // frames of turning left
  int16_t pitchStep;  // per-frame change of the command angles, in 65536ths of a turn
  int16_t yawStep;
  int32_t wasAlive;   // 1 while the bot was alive at the last check
  uint8_t useDelay;   // frames to wait before pressing use after death
  uint8_t weapon;     // the weapon index put into every command
};
extern botMovementInfo_t g_botai[64];

// The bot's game entity, or null when no slot from sv_privateClients on is free or the game
// refuses it. The name defaults to "bot<slot>".
gentity_s *SV_AddBotClient(const char *name);
// Drops the first bot; its game entity, or null when there is none.
gentity_s *SV_RemoveBot();
void SV_RemoveAllBots();
// Once per server frame before the game frame: one user command for every bot.
void SV_UpdateBots();
void SV_BotUserMove(client_s *cl);
// The game selected a weapon for the client: bots put it into their commands.
void Bot_SetBotWeapon(int slot, int weaponIndex);
// Turns the bot towards the point over the duration (seconds): look frames and per-frame steps.
void Bot_CalculateRotationForOrigin(gentity_s *bot, const float *point, float duration);

// The six steering methods, registered in this order by Scr_AddBotsMovement.
void ScrCmd_BotMoveTo(scr_entref_t entref);
void ScrCmd_BotLookAt(scr_entref_t entref);
void ScrCmd_BotStop(scr_entref_t entref);
void ScrCmd_BotAction(scr_entref_t entref);
void ScrCmd_BotLookAtPlayer(scr_entref_t entref);
void ScrCmd_BotWeapon(scr_entref_t entref);
