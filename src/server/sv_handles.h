// Player handles as operators type them (a slot number, a name or part of one, an account ID),
// resolved to a client slot or an ID. Main thread only.
#pragma once

#include <cstdint>

struct client_s;

// What a handle resolved to: an account ID and a client slot, either of which may be 0 / null.
struct playerLookup_t {
  uint64_t id;
  client_s *cl;
};

// The resolver: prints its own messages (channel 0) and returns an empty result for a handle that
// names nobody, and while the server is not running.
playerLookup_t SV_GetPlayerByHandleInternal(const char *handle);
// Resolves argument 1 of the current command ("Server is not running\n" or "No player
// specified.\n" and an empty result when it cannot).
playerLookup_t SV_Cmd_GetPlayerByHandle();

// The client the handle names, or null.
client_s *SV_GetPlayerClByHandle(const char *handle);
// That client's name, or "".
const char *SV_GetPlayerNameByHandle(const char *handle);
// That client's Steam ID; else the handle read as an ID when it is 0 or an individual Steam
// account; else 0.
uint64_t SV_GetPlayerSteamIDByHandle(const char *handle);
// That client's player ID, or 0.
uint64_t SV_GetPlayerIDByHandle(const char *handle);
// Exactly 8 or 32 hexadecimal digits: lower-cased in place and returned (for 32, its last 8
// characters); null for anything else.
char *SV_IsGUID(char *text);
