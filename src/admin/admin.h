// Administration: the admin accounts (512 records of user name, password hash and salt, power,
// Steam ID and undercover flag) as kept in the non-volatile configuration file. Main thread only.
#pragma once

#include <cstdint>

#include "core/q_shared.h"

enum {
  MAX_AUTH_ADMINS = 512,
  AUTH_MAX_USERNAME = 32,  // 31 characters
  AUTH_MAX_PASSWORD = 65,  // 64 characters of the stored password hash
  AUTH_MAX_SALT = 65,      // 64 characters
  AUTH_MAX_POWER = 100,
  AUTH_DEFAULT_POWER = 1,  // the power of anyone who holds no admin account
};

// Empties every admin record.
void Auth_ClearAdminList();
// Adds or updates the admin of one "authAdmin" line of the configuration file (an info string
// with power, undercover, password, salt, username and steamid, or uid instead of steamid).
// 0, after printing the refusal, when the list does not take it.
int Auth_InfoAddAdmin(const char *line);
// Adds an admin, or updates the one with the same Steam ID (undercover flag, user name, password
// and salt when both are given, and the power when the new one is higher). Refused (0): an empty
// user name, a power above 100, Steam ID 0, a user name that another Steam ID holds (any letter
// case), a field that could not be stored in the configuration file, or a full list.
int Auth_AddAdminToList(const char *username, const char *password, const char *salt, int power,
                        uint64_t steamid, int undercover);
// Appends the header and one info-string line per admin to buffer (bounded by size).
void Auth_WriteAdminConfig(char *buffer, int size);
// The power of the admin with this Steam ID; 1 for none or ID 0.
int Auth_GetClPowerBySteamID(uint64_t steamid);

// Start-up of the administration commands; clears the admin list.
void Auth_Init();
// Whether a client's own list of allowed commands holds the command (ignoring case); false for
// slots of 64 or more.
arboolean Auth_CanPlayerUseCommand(int clientNum, const char *cmd);

// ---- Account ids as text and the anti-cheat module's client hooks ----

struct client_s;
// The id as unsigned decimal text; a buffer smaller than 20 gets the empty text.
void SV_SApiSteamIDTo64String(uint64_t steamid, char *buffer, int size);
// Tells the anti-cheat module that a client disconnects; nothing without a module.
void SV_DisconnectYMC(client_s *cl);

// ---- Player-ID formats (any thread) ----
// An ID from "STEAM_X:Y:Z", "[T:U:N]", "T:U:N" or a decimal 64-bit text; 0 when it is none.
uint64_t SV_SApiStringToID(const char *text);
uint64_t ParseSteam64ID(const char *text);
// "[T:U:N]" for a valid ID, else "[I:0:0]"; the text form of every message and log.
void SV_SApiSteamIDTo3IDString(uint64_t id, char *buffer, int size);
void SV_SApiSteamIDToString(uint64_t id, char *buffer, int size);
int SV_SApiSteamIDIndividual(uint64_t id);
int SV_SApiSteamIDIndividualSteamOnly(uint64_t id);
// The player ID derived from a 32-character GUID; 0 for any other length.
uint64_t SV_SApiGUID2PlayerID(const char *guid);

// ---- Server hooks: temporary IP bans and the optional anti-cheat module ----
struct net_address_t;
// The refusal text in out when the address is banned for more than a second longer, else null.
char *SV_PlayerBannedByip(const net_address_t *address, char *out, int outSize);
// The ban text in out when a lasting ban holds the player, else null.
char *SV_PlayerIsBanned(uint64_t playerid, uint64_t steamid, const net_address_t *address, const char *name,
                        char *out, int outSize);
// Tells the anti-cheat module that a client is about to get its gamestate; nothing without one.
void SV_ConnectYMC(client_s *cl);
// Sets the client's undercover flag from the admin account of its Steam ID.
void Auth_ApplyUndercoverStatus(client_s *cl);
// Registers the ban-list settings; once, from the server's start-up.
void SV_InitBanlist();
// The anti-cheat module's loader, start and frame hooks; without a module they do nothing.
void SV_TryLoadYMC();
void SV_InitYMC();
void SV_RunFrameYMC();
