// Player handles as operators type them (a slot number, a name or part of one, an account ID),
// resolved to a client slot or an ID. Main thread only.
#pragma once

#include <cstdint>

struct client_s;

// The client the handle names, or null.
client_s *SV_GetPlayerClByHandle(const char *handle);
// That client's name, or "".
const char *SV_GetPlayerNameByHandle(const char *handle);
// That client's Steam ID; else the handle read as an ID when it is 0 or an individual Steam
// account; else 0.
uint64_t SV_GetPlayerSteamIDByHandle(const char *handle);
