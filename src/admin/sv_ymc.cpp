// The hooks of the optional anti-cheat module. The server calls them at fixed points of a
// client's life and of the frame; no loader attaches a module in this system, so every callback
// stays null and each hook returns at once.
#include "admin/admin.h"
#include "server/sv_client.h"

namespace {

// The module's callbacks, filled by its loader.
struct ymcImports_t {
  void (*connect)(int clientNum);
  void (*disconnect)(int clientNum);
  void (*runFrame)();
  void (*init)();
  int (*passNetMessage)(int clientNum, msg_t *msg);
};

ymcImports_t ymc_imp;

}  // namespace

void SV_TryLoadYMC() {}

void SV_InitYMC() {
  if (ymc_imp.init) ymc_imp.init();
}

void SV_RunFrameYMC() {
  if (ymc_imp.runFrame) ymc_imp.runFrame();
}

void SV_ConnectYMC(client_s *cl) {
  if (ymc_imp.connect) ymc_imp.connect(SV_ClientNum(cl));
}

void SV_DisconnectYMC(client_s *cl) {
  if (ymc_imp.disconnect) ymc_imp.disconnect(SV_ClientNum(cl));
}

int SV_PassNETMessageYMC(client_s *cl, msg_t *msg) {
  return ymc_imp.passNetMessage ? ymc_imp.passNetMessage(SV_ClientNum(cl), msg) : 0;
}
