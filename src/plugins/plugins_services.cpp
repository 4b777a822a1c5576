// Entry points of the plugin host that start-up and the frame loop call. Plugins cannot be loaded
// yet, so no event has a receiver and no plugin callback is ever posted.
#include "plugins/plugins.h"

void PHandler_Init() {}
void PHandler_Event(int, ...) {}
void Plugin_RunThreadCallbacks() {}
