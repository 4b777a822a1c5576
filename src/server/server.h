// The server core: start-up, the server frame, shutdown and the services the engine core calls.
// Main thread.
#pragma once

#include "core/q_shared.h"

void SV_Init();
int SV_Frame(unsigned int usec);
void SV_Shutdown(const char *finalmsg);
void SV_SetGameShutdownError(int code, const char *message, void *returnAddress);
arboolean SV_GameCommand();
void SV_RemoteCmdInit();
void SV_ShutdownGameProgs();
// Records why the game module is shut down next, with the caller's source position.
void SV_SetGameShutdownReason(const char *reason, const char *file, int line);
// The centre of the running map, from which origins are sent relative; the origin when none runs.
void SV_GetMapCenterFromSVSHeader(vec3_t center);

// The renderer's cvars that a dedicated server still reads: the server has no renderer, so none
// is registered and reflection-probe generation stays off.
void R_ReflectionProbeRegisterDvars();
