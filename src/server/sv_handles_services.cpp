// Player handles while the operator commands are not built: clients are not looked up by slot or
// name yet, so a handle names a player only through the account ID it spells.
#include "admin/admin.h"
#include "server/sv_handles.h"

client_s *SV_GetPlayerClByHandle(const char *) { return nullptr; }

const char *SV_GetPlayerNameByHandle(const char *) { return ""; }

uint64_t SV_GetPlayerSteamIDByHandle(const char *handle) {
  const uint64_t id = SV_SApiStringToID(handle);
  return id == 0 || SV_SApiSteamIDIndividualSteamOnly(id) ? id : 0;
}
