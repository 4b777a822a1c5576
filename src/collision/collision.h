// The collision model (clip map) and world queries. Main thread.
#pragma once

void CM_DebugInit();
void CM_Shutdown();
