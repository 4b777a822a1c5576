// Entry points of the server core that the engine core calls. Maps cannot be spawned yet, so the
// server is never running: a frame only waits, and shutting down has nothing to shut.
#include "server/server.h"

#include "core/sys_platform.h"

namespace {
constexpr int IDLE_FRAME_MSEC = 20;  // the frame loop's pace while no map runs
}

void SV_Init() {}

int SV_Frame(unsigned int) {
  Sys_Sleep(IDLE_FRAME_MSEC);
  return 1;
}

void SV_Shutdown(const char *) {}
void SV_SetGameShutdownError(int, const char *, void *) {}
arboolean SV_GameCommand() { return qfalse; }
void SV_RemoteCmdInit() {}
void SV_ShutdownGameProgs() {}
void SV_SetGameShutdownReason(const char *, const char *, int) {}

void SV_GetMapCenterFromSVSHeader(vec3_t center) {
  center[0] = 0.0f;
  center[1] = 0.0f;
  center[2] = 0.0f;
}
