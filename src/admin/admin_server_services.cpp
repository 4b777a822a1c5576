// The server's ban-list start-up and the anti-cheat module hooks while neither is built: no ban
// list is kept (no address or player is ever banned), no module is ever loaded and no account
// is undercover, so every hook does nothing.
#include "admin/admin.h"

void SV_InitBanlist() {}
void SV_TryLoadYMC() {}
void SV_InitYMC() {}
void SV_RunFrameYMC() {}
char *SV_PlayerBannedByip(const net_address_t *, char *out, int outSize) {
  if (out && outSize > 0) out[0] = 0;
  return nullptr;
}
char *SV_PlayerIsBanned(uint64_t, uint64_t, const net_address_t *, const char *, char *out, int outSize) {
  if (out && outSize > 0) out[0] = 0;
  return nullptr;
}
void SV_ConnectYMC(client_s *) {}
void Auth_ApplyUndercoverStatus(client_s *) {}
