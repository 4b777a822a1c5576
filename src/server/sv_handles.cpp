// Player handles: what operators type to name a player (an account ID, a slot number, a name or a
// part of one) resolved to a client slot and an ID. The commands that take a handle print the
// resolver's own messages.
#include "server/sv_handles.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

#include "admin/admin.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "server/server_local.h"
#include "server/sv_client.h"

namespace {

constexpr int HANDLE_MIN_NAME_CHARS = 3;  // shorter handles would match too many names
constexpr int CLEAN_NAME_CHARS = 64;

// The slot a handle of decimal digits only names, however many leading zeros it has; -1 for other
// handles and for numbers no slot can have.
int SV_HandleSlotNumber(const char *handle, int slots) {
  if (!*handle) return -1;
  int n = 0;
  for (const char *p = handle; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    // Held at the slot count so that a long number cannot overflow into a small one.
    if (n < slots) n = n * 10 + (*p - '0');
  }
  return n < slots ? n : -1;
}

// Whether the handle matches the name, or the name without colour codes and control characters.
bool SV_HandleMatchesName(const client_s *cl, const char *handle, bool exact) {
  char clean[CLEAN_NAME_CHARS];
  Ar_strncpyz(clean, cl->name, sizeof(clean));
  Ar_CleanStr(clean);
  if (exact) return !Ar_stricmp(cl->name, handle) || !Ar_stricmp(clean, handle);
  return Com_StringContains(cl->name, handle, 0) || Com_StringContains(clean, handle, 0);
}

}  // namespace

playerLookup_t SV_GetPlayerByHandleInternal(const char *handle) {
  playerLookup_t result{0, nullptr};
  if (!handle || !com_sv_running || !com_sv_running->current.enabled) return result;
  const int slots = SV_ClientSlotCount();

  const uint64_t id = SV_SApiStringToID(handle);
  if (id != 0 && SV_SApiSteamIDIndividual(id)) {
    result.id = id;
    for (int i = 0; i < slots; ++i) {
      client_s *cl = &svs.clients[i];
      if (cl->state != CS_FREE && (cl->steamId == id || cl->playerId == id)) {
        result.cl = cl;
        break;
      }
    }
    return result;
  }
  const int n = SV_HandleSlotNumber(handle, slots);
  if (n >= 0) {
    if (svs.clients[n].state != CS_FREE) {
      result.cl = &svs.clients[n];
      result.id = result.cl->steamId;
      return result;
    }
  }
  if (strlen(handle) < static_cast<size_t>(HANDLE_MIN_NAME_CHARS)) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Player %s is not on the server\n", handle);
    return result;
  }
  // Exact names first: a player whose name is the whole handle wins over those containing it.
  for (bool exact : {true, false}) {
    int matches = 0;
    client_s *last = nullptr;
    for (int i = 0; i < slots; ++i) {
      client_s *cl = &svs.clients[i];
      if (cl->state == CS_FREE || !SV_HandleMatchesName(cl, handle, exact)) continue;
      ++matches;
      last = cl;
    }
    if (matches == 1) {
      result.cl = last;
      result.id = last->steamId;
      return result;
    }
    if (matches > 1) {
      Com_Printf(CON_CHANNEL_DONT_FILTER, "Dup player matches!\n");
      return result;
    }
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Player %s is not on the server\n", handle);
  return result;
}

playerLookup_t SV_Cmd_GetPlayerByHandle() {
  if (!com_sv_running || !com_sv_running->current.enabled) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "Server is not running\n");
    return {0, nullptr};
  }
  if (Cmd_Argc() < 2) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "No player specified.\n");
    return {0, nullptr};
  }
  return SV_GetPlayerByHandleInternal(Cmd_Argv(1));
}

uint64_t SV_GetPlayerIDByHandle(const char *handle) {
  const client_s *cl = SV_GetPlayerClByHandle(handle);
  return cl ? cl->playerId : 0;
}

char *SV_IsGUID(char *text) {
  constexpr size_t SHORT_GUID_CHARS = 8;
  constexpr size_t LONG_GUID_CHARS = 32;
  if (!text) return nullptr;
  const size_t length = strlen(text);
  if (length != SHORT_GUID_CHARS && length != LONG_GUID_CHARS) return nullptr;
  for (size_t i = 0; i < length; ++i) {
    if (!isxdigit(static_cast<unsigned char>(text[i]))) return nullptr;
  }
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
  return text + (length - SHORT_GUID_CHARS);
}

client_s *SV_GetPlayerClByHandle(const char *handle) { return SV_GetPlayerByHandleInternal(handle).cl; }

const char *SV_GetPlayerNameByHandle(const char *handle) {
  const client_s *cl = SV_GetPlayerClByHandle(handle);
  return cl ? cl->name : "";
}

uint64_t SV_GetPlayerSteamIDByHandle(const char *handle) {
  const playerLookup_t found = SV_GetPlayerByHandleInternal(handle);
  if (found.cl) return found.cl->steamId;
  const uint64_t id = SV_SApiStringToID(handle);
  return id == 0 || SV_SApiSteamIDIndividualSteamOnly(id) ? id : 0;
}
