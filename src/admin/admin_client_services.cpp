// Client-related services of the administration layer: account ids as text and the anti-cheat
// module's disconnect hook. No anti-cheat module is ever loaded, so the hook has nothing to call.
#include "admin/admin.h"
#include "core/arshared.h"

namespace {
constexpr int ID_DECIMAL_MIN_BUFFER = 20;  // below this, not even most ids fit: nothing is written
}

void SV_SApiSteamIDTo64String(uint64_t steamid, char *buffer, int size) {
  if (size <= 0) return;
  if (size < ID_DECIMAL_MIN_BUFFER) {
    buffer[0] = 0;
    return;
  }
  Com_sprintf(buffer, size, "%llu", static_cast<unsigned long long>(steamid));
}

void SV_DisconnectYMC(client_s *) {}
